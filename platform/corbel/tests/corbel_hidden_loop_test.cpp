// The hidden window on the GUI loop: each signal and the timer arrive as
// their message on the loop's own thread, only while the loop runs, and the
// procedure may destroy the window from inside a message.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/corbel/app.h"
#include "platform/corbel/hidden_loop.h"
#include "platform/corbel/tests/in_process_app.h"

namespace {

struct Seen {
  uint32_t msg;
  uintptr_t wparam;
  std::thread::id thread;
};

std::vector<Seen> g_seen;
bool g_destroy_on_close = false;
corbel::HiddenLoopWindow* g_window = nullptr;

void record(plat::HiddenWindow&, uint32_t msg, uintptr_t wparam, void*) {
  if (msg == plat::kWmCreate || msg == plat::kWmDestroy) return;
  g_seen.push_back({msg, wparam, std::this_thread::get_id()});
  if (msg == plat::kWmClose && g_destroy_on_close) g_window->destroy();
}

class HiddenLoop : public corbel_test::InProcessApp {
 protected:
  void SetUp() override {
    g_seen.clear();
    g_destroy_on_close = false;
    g_window = &window_;
    ASSERT_EQ(window_.create("KvxHidden", "hidden", record, nullptr), 0);
  }

  // Runs the loop until `n` messages have arrived (bounded: 5 s).
  void run_until(size_t n) {
    for (int i = 0; i < 500 && g_seen.size() < n; ++i) {
      app_->processEvents();
      if (g_seen.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  corbel::HiddenLoopWindow window_;
};

TEST_F(HiddenLoop, EachSignalArrivesAsItsMessageOnTheLoopThread) {
  struct Case {
    int sig;
    uint32_t msg;
    uintptr_t wparam;
  };
  const Case cases[] = {
      {SIGTERM, plat::kWmClose, 0},
      {SIGHUP, plat::kWmEndSession, 1},
      {SIGUSR1, plat::kWmUser + 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    g_seen.clear();
    ASSERT_EQ(::kill(::getpid(), c.sig), 0);
    // Nothing runs the procedure until the loop does: no thread of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(g_seen.empty());
    run_until(1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].msg, c.msg);
    EXPECT_EQ(g_seen[0].wparam, c.wparam);
    EXPECT_EQ(g_seen[0].thread, std::this_thread::get_id());
  }
}

TEST_F(HiddenLoop, SignalsArriveInTheirOrder) {
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  ASSERT_EQ(::kill(::getpid(), SIGUSR1), 0);
  run_until(3);
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].msg, plat::kWmUser + 1);
  EXPECT_EQ(g_seen[1].msg, plat::kWmEndSession);
  EXPECT_EQ(g_seen[2].msg, plat::kWmUser + 1);
}

TEST_F(HiddenLoop, TimerOneRunsUntilStopped) {
  ASSERT_EQ(window_.window().set_timer(5), 0);
  run_until(2);
  ASSERT_GE(g_seen.size(), 2u);
  for (const Seen& s : g_seen) {
    EXPECT_EQ(s.msg, plat::kWmTimer);
    EXPECT_EQ(s.wparam, 1u);
    EXPECT_EQ(s.thread, std::this_thread::get_id());
  }
  ASSERT_EQ(window_.window().set_timer(0), 0);
  app_->processEvents();
  g_seen.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  app_->processEvents();
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(HiddenLoop, ProcedureDestroysTheWindowOnCloseAndSignalsGoBack) {
  // What the process did with SIGUSR1 before the window comes back after it.
  window_.destroy();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &before), 0);
  ASSERT_EQ(window_.create("KvxHidden", "hidden", record, nullptr), 0);

  g_destroy_on_close = true;
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  run_until(1);
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_FALSE(window_.window().exists());
  app_->processEvents();  // the notifiers go without touching a closed queue

  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGUSR1, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGUSR1, &before, nullptr);

  // The process may make its hidden window again, one at a time.
  EXPECT_EQ(window_.create("KvxHidden", "hidden", record, nullptr), 0);
  corbel::HiddenLoopWindow second;
  EXPECT_EQ(second.create("KvxHidden", "two", record, nullptr), EEXIST);
}

}  // namespace
