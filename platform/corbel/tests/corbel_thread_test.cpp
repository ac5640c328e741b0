// Threads beside the GUI thread: a call made on the GUI thread from a
// worker, served by a nested wait and by a join (a GUI thread waiting for
// a worker that waits for one of its calls ends), a user message posted by
// handle from a worker, and the lock with a time limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/corbel/app.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"
#include "platform/corbel/tests/in_process_app.h"
#include "platform/corbel/thread.h"
#include "platform/corbel/window.h"

namespace {

using corbel::Application;
using GuiThread = corbel_test::InProcessApp;

TEST_F(GuiThread, AWorkersCallsRunOnTheGuiThreadInOrderServedByANestedWaitOrAJoin) {
  for (const bool byJoin : {false, true}) {
    std::vector<int> ran;
    std::vector<bool> onGui;
    std::atomic<bool> returned{false};
    corbel::Thread worker([&] {
      for (int i = 0; i < 3; ++i)
        corbel::call_on_gui([&, i] {
          ran.push_back(i);
          onGui.push_back(Application::onGuiThread());
        });
      returned = true;
    });
    // The condition changes with the last call, an event of the loop.
    if (!byJoin) app_->waitUntil([&] { return ran.size() == 3; });
    // Without serving, this join would wait for ever for a worker that
    // waits for its next call.
    worker.join();
    EXPECT_TRUE(worker.finished());
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2})) << (byJoin ? "join" : "nested wait");
    EXPECT_EQ(onGui, std::vector<bool>(3, true));
  }
}

TEST_F(GuiThread, ACallThatThrowsOnTheGuiThreadThrowsInItsCallerAndTheGuiThreadGoesOn) {
  for (const bool byJoin : {false, true}) {
    std::atomic<int> caught{0};
    std::string text;
    int ranAfter = 0;
    corbel::Thread worker([&] {
      try {
        corbel::call_on_gui([] { throw corbel::IException("no such string", 7); });
      } catch (const corbel::IException& e) {
        text = e.what();
        ++caught;
      }
      corbel::call_on_gui([&] { ++ranAfter; });
    });
    if (!byJoin) app_->waitUntil([&] { return ranAfter == 1; });
    worker.join();
    EXPECT_EQ(caught, 1) << (byJoin ? "join" : "nested wait");
    EXPECT_EQ(text, "no such string");
    EXPECT_EQ(ranAfter, 1);
  }
}

TEST_F(GuiThread, OnTheGuiThreadACallRunsAtOnce) {
  int ran = 0;
  corbel::call_on_gui([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(corbel::serve_gui_calls(), 0);
}

class Catcher : public corbel::Handler {
 public:
  bool dispatchHandlerEvent(corbel::Event& e) override {
    if (e.kind() != corbel::EventKind::raw || e.msg() != 1025) return false;
    params.emplace_back(e.wparam(), e.lparam());
    return true;
  }
  std::vector<std::pair<uint32_t, uint32_t>> params;
};

TEST_F(GuiThread, AUserMessagePostedByHandleFromAWorkerReachesItsWindowAndNotOneThatHasGone) {
  corbel::Frame frame(10, "target", corbel::Rect{0, 0, 100, 100});
  Catcher catcher;
  catcher.handleEventsFor(&frame);
  auto gone = std::make_unique<corbel::Frame>(11, "gone", corbel::Rect{0, 0, 100, 100});
  const uint64_t to = app_->handleOf(&frame), toGone = app_->handleOf(gone.get());
  gone.reset();
  std::thread worker([&] {
    Application::post(toGone, 1025, 1, 1);
    Application::post(to, 1025, 0xFFFF3006u, 0);
  });
  worker.join();
  app_->waitUntil([&] { return !catcher.params.empty(); });
  app_->processEvents();
  EXPECT_EQ(catcher.params, (std::vector<std::pair<uint32_t, uint32_t>>{{0xFFFF3006u, 0}}));
  catcher.stopHandlingEventsFor(&frame);
}

TEST(TimedLock, ALimitRunsOutWhileAnotherThreadHoldsItAndATakeWaitsForItsRelease) {
  corbel::TimedLock lock;
  ASSERT_TRUE(lock.take());
  std::atomic<int> state{0};
  std::thread other([&] {
    state = lock.take(20) ? 1 : 2;
    const bool got = lock.take(corbel::TimedLock::kNoLimit);
    state = got ? 3 : 4;
    lock.release();
  });
  while (state == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(state, 2) << "20 ms ran out";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state, 2) << "no limit waits";
  lock.release();
  other.join();
  EXPECT_EQ(state, 3);
}

}  // namespace
