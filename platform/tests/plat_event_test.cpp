// Named events and semaphores across processes: an auto-reset event set
// once releases exactly one waiter, a manual-reset event all of them; timed
// waits time out; a stop word ends waits at once; a waiter killed in its
// sleep leaves the object usable; no release is lost between processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/shm.h"
#include "platform/sync.h"
#include "platform/test_install.h"
#include "platform/tests/plat_child.h"

namespace plat {
namespace {

using namespace std::chrono_literals;
using test::fork_child;
using test::Gate;
using test::wait_child;
using Clock = std::chrono::steady_clock;

// The shared area of a test: a stop word for the waiters and a tally.
struct Area {
  // No test sets this to 0 first: they rely on a newly created area reading as zero, and the same
  // holds for the tally.
  std::atomic<uint32_t> stop;
  std::atomic<int> taken;
};

// Fixture for tests with forked waiters. The parent creates the shared area, the children open it
// by name, and results come back in two ways, the tally and the exit codes, which stop_waiters()
// compares.
class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool created;
    ASSERT_EQ(shm_.open("area", sizeof(Area), created), 0);
    area_ = static_cast<Area*>(shm_.data());
  }
  // Waiters in child processes: each opens `open` and waits once on it
  // until stopped; exit code 0 when it took the object, 1 when stopped.
  template <typename Open>
  std::vector<pid_t> start_waiters(int n, Open open) {
    std::vector<pid_t> pids;
    for (int i = 0; i < n; ++i) {
      pids.push_back(fork_child([&] {
        // The child opens the area and the object by name instead of using the parent's inherited
        // handles, so the test covers the sharing between processes. A failed EXPECT here would be
        // recorded in the child alone, so trouble has to travel as an exit code: 10, 11 or 12.
        SharedMemory shm;
        if (shm.open_existing("area") != 0) return 10;
        auto* area = static_cast<Area*>(shm.data());
        auto object = open();
        if (!object.is_open()) return 11;
        // Passed before the wait, as a sleeping child cannot report; the parent therefore adds a
        // short pause after the last pass.
        waiting_.pass();
        Wait w = object.wait(kInfinite, &area->stop);
        if (w == Wait::ok) area->taken++;
        return w == Wait::ok ? 0 : w == Wait::stopped ? 1 : 12;
      }));
    }
    // Each child writes one byte and each wait reads one, so n waits account for n children in
    // whatever order they arrive.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(waiting_.wait());
    std::this_thread::sleep_for(100ms);  // let them fall asleep
    return pids;
  }
  // Stops the waiters that are left; returns how many took the object.
  int stop_waiters(const std::vector<pid_t>& pids) {
    // The word has to change before the wake: a waiter woken first could find it unchanged and go
    // back to sleep.
    area_->stop = 1;
    stop_word_wake(&area_->stop);
    int took = 0;
    for (pid_t pid : pids) {
      int code = wait_child(pid);
      // Any other code means that a child failed to open something, got an unexpected answer, or
      // had to be killed.
      EXPECT_TRUE(code == 0 || code == 1) << code;
      took += code == 0;
    }
    EXPECT_EQ(took, area_->taken.load());
    return took;
  }
  // Gives up silently after ten seconds and returns at once when the tally is already past n, so
  // the caller has to check the count afterwards, and pause first if one release too many would be
  // wrong.
  void wait_for_taken(int n) {
    auto until = Clock::now() + 10s;
    while (area_->taken < n && Clock::now() < until) std::this_thread::sleep_for(1ms);
  }

  // Declared first so that it is destroyed last, after the shared memory has been closed.
  TestInstall install_;
  SharedMemory shm_;
  Area* area_ = nullptr;
  // The pipe exists before any fork, so every child inherits it.
  Gate waiting_;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value.
NamedEvent open_event(const char* name, NamedEvent::Reset reset, bool set = false) {
  NamedEvent e;
  bool created;
  EXPECT_EQ(e.open(name, reset, set, created), 0);
  return e;
}

NamedSemaphore open_semaphore(const char* name, int32_t initial, int32_t maximum) {
  NamedSemaphore s;
  bool created;
  EXPECT_EQ(s.open(name, initial, maximum, created), 0);
  return s;
}

TEST_F(EventTest, AutoResetSetOnceReleasesExactlyOneWaiter) {
  NamedEvent e = open_event("QLons:q.GTH", NamedEvent::Reset::automatic);
  auto pids = start_waiters(4, [] { return open_event("QLons:q.GTH", NamedEvent::Reset::automatic); });
  ASSERT_TRUE(e.set());
  wait_for_taken(1);
  std::this_thread::sleep_for(150ms);  // room for a wrong second release
  EXPECT_EQ(stop_waiters(pids), 1);
  EXPECT_EQ(e.wait(0), Wait::timeout) << "the release consumed the set";
}

TEST_F(EventTest, ManualResetReleasesAllAndStaysSet) {
  // The parent opens the event before the children do, so it is the creator and the state it gives
  // is the one that counts.
  NamedEvent e = open_event("gate", NamedEvent::Reset::manual);
  auto pids = start_waiters(4, [] { return open_event("gate", NamedEvent::Reset::manual); });
  ASSERT_TRUE(e.set());
  wait_for_taken(4);
  EXPECT_EQ(stop_waiters(pids), 4);
  // Two waits in a row succeed because taking a manual-reset event does not clear it.
  EXPECT_EQ(e.wait(0), Wait::ok);
  EXPECT_EQ(e.wait(0), Wait::ok);
  ASSERT_TRUE(e.reset());
  EXPECT_EQ(e.wait(0), Wait::timeout);
}

TEST_F(EventTest, ManualResetSetThenResetStillReleasesSleepers) {
  NamedEvent e = open_event("pulse", NamedEvent::Reset::manual);
  auto pids = start_waiters(2, [] { return open_event("pulse", NamedEvent::Reset::manual); });
  ASSERT_TRUE(e.set());
  // The reset may come before either sleeper has run again, so a waiter that only looked at the
  // state on waking would miss the set.
  ASSERT_TRUE(e.reset());
  wait_for_taken(2);
  EXPECT_EQ(stop_waiters(pids), 2);
}

TEST_F(EventTest, InitialStateAndKindBelongToTheCreator) {
  NamedEvent e = open_event("ev", NamedEvent::Reset::automatic, true);
  NamedEvent again;
  // Starts as true so that the check below proves open() wrote the answer.
  bool created = true;
  ASSERT_EQ(again.open("ev", NamedEvent::Reset::manual, false, created), 0);
  EXPECT_FALSE(created);
  EXPECT_EQ(again.wait(0), Wait::ok) << "created signalled";
  EXPECT_EQ(again.wait(0), Wait::timeout) << "and resets itself: the creator's kind holds";
}

TEST_F(EventTest, TimedWaitsTimeOutAndStopWordsEndThem) {
  NamedEvent e = open_event("ev", NamedEvent::Reset::automatic);
  NamedSemaphore s = open_semaphore("sem", 0, 5);
  for (int timeout_ms : {0, 60}) {
    auto start = Clock::now();
    EXPECT_EQ(e.wait(timeout_ms), Wait::timeout);
    EXPECT_EQ(s.wait(timeout_ms), Wait::timeout);
    // The two waits run one after the other, so for 60 ms the total is at least 120 ms.
    EXPECT_GE(Clock::now() - start, 2 * std::chrono::milliseconds(timeout_ms));
  }
  std::atomic<uint32_t> stop{0};
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop = 1;
    stop_word_wake(&stop);
  });
  auto start = Clock::now();
  EXPECT_EQ(e.wait(10000, &stop), Wait::stopped);
  // Well under the wait's own ten seconds, so a wait that merely ran out of time could not pass.
  EXPECT_LT(Clock::now() - start, 5s);
  stopper.join();
  ASSERT_TRUE(e.set());
  EXPECT_EQ(e.wait(0, &stop), Wait::stopped) << "a pending stop wins before waiting";
  // The count is 0 and the wait has no time limit, so only the stop word can end it.
  EXPECT_EQ(s.wait(kInfinite, &stop), Wait::stopped);
  EXPECT_EQ(e.wait(0), Wait::ok) << "the stopped wait left the event set";
}

TEST_F(EventTest, StopWordWithAGenerationEndsTheWaitWhenItChanges) {
  NamedEvent e = open_event("ev", NamedEvent::Reset::automatic);
  NamedMutex m;
  bool created;
  ASSERT_EQ(m.open("mtx", created), 0);
  std::atomic<uint32_t> word{0x00050003};  // a value and a generation, as a signal word has
  const uint32_t seen = word.load();
  // The word is not zero here. With the third argument a stop means that the word differs from the
  // value seen, not that it is set.
  EXPECT_EQ(e.wait(20, &word, seen), Wait::timeout) << "not a stop while it is what the caller saw";
  EXPECT_EQ(m.lock(0, &word, seen), Wait::ok);
  // The mutex is held by the main thread, so a second thread is needed to find it busy.
  std::thread([&] {
    EXPECT_EQ(m.lock(20, &word, seen), Wait::timeout);
    std::thread stopper([&] {
      std::this_thread::sleep_for(50ms);
      // The upper half goes from 5 to 0 and the lower half from 3 to 4.
      word = 0x00000004;  // the next generation, value 0: still a change
      stop_word_wake(&word);
    });
    auto start = Clock::now();
    EXPECT_EQ(e.wait(10000, &word, seen), Wait::stopped);
    EXPECT_LT(Clock::now() - start, 5s);
    stopper.join();
    EXPECT_EQ(m.lock(10000, &word, seen), Wait::stopped);
  }).join();
  // Unlocked by the thread that locked it, after the other one has been joined.
  EXPECT_TRUE(m.unlock());
}

TEST_F(EventTest, WaiterKilledInItsSleepLeavesTheEventUsable) {
  NamedEvent e = open_event("ev", NamedEvent::Reset::automatic);
  auto victims = start_waiters(2, [] { return open_event("ev", NamedEvent::Reset::automatic); });
  for (pid_t pid : victims) {
    kill(pid, SIGKILL);
    EXPECT_EQ(wait_child(pid), 128 + SIGKILL);
  }
  // The victims never took the event, so the tally is still 0 and this one waiter has to bring it
  // to 1. The single set must reach it and not be spent on the dead sleepers.
  auto pids = start_waiters(1, [] { return open_event("ev", NamedEvent::Reset::automatic); });
  ASSERT_TRUE(e.set());
  wait_for_taken(1);
  EXPECT_EQ(stop_waiters(pids), 1);
}

// An auto-reset event names the process that took it until it is set
// again; only a set that names that taker gives it back, once.
TEST_F(EventTest, AutoResetEventNamesItsTakerUntilItIsSet) {
  NamedEvent e = open_event("QLons:check", NamedEvent::Reset::automatic, true);
  EXPECT_EQ(e.taker(), 0) << "signalled: nobody holds it";
  Gate took;
  pid_t child = fork_child([&] {
    NamedEvent theirs = open_event("QLons:check", NamedEvent::Reset::automatic);
    if (theirs.wait(5000) != Wait::ok) return 1;
    took.pass();
    // Stays alive as the taker until the parent kills it, so the first checks see a living holder.
    pause();
    return 0;
  });
  ASSERT_TRUE(took.wait());
  EXPECT_EQ(e.taker(), child);
  EXPECT_FALSE(e.set_if_taken_by(getpid())) << "another taker's event is left alone";
  // The refused call did not set the event.
  EXPECT_EQ(e.wait(0), Wait::timeout);
  kill(child, SIGKILL);
  EXPECT_EQ(wait_child(child), 128 + SIGKILL);
  // The child has been reaped by now: the event still names a taker that has ended, which is what
  // lets another process give it back.
  EXPECT_TRUE(e.set_if_taken_by(child));
  EXPECT_FALSE(e.set_if_taken_by(child)) << "given back once";
  EXPECT_EQ(e.taker(), 0);
  EXPECT_EQ(e.wait(0), Wait::ok);
  EXPECT_EQ(e.taker(), getpid());
  EXPECT_EQ(e.wait(0), Wait::timeout) << "one set, one taker";
  EXPECT_TRUE(e.set());
  EXPECT_EQ(e.taker(), 0);
  NamedEvent manual = open_event("QLons:manual", NamedEvent::Reset::manual, true);
  EXPECT_EQ(manual.wait(0), Wait::ok);
  EXPECT_EQ(manual.taker(), 0) << "a manual-reset event is not taken";
}

TEST_F(EventTest, SemaphoreCountsAndKeepsItsMaximum) {
  NamedSemaphore s = open_semaphore("sem", 2, 3);
  EXPECT_EQ(s.wait(0), Wait::ok);
  EXPECT_EQ(s.wait(0), Wait::ok);
  EXPECT_EQ(s.wait(0), Wait::timeout);
  EXPECT_TRUE(s.release(2));
  // The count is 2 of 3, so two more would make 4. The release is refused as a whole: the single
  // one after it still fits and brings the count to 3.
  EXPECT_FALSE(s.release(2));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(s.release(1));
  EXPECT_FALSE(s.release(1)) << "at its maximum";
  NamedSemaphore bad;
  bool created;
  EXPECT_EQ(bad.open("bad", 4, 3, created), EINVAL);
  EXPECT_EQ(bad.open("bad", 0, 0, created), EINVAL);
  EXPECT_EQ(bad.open("bad", -1, 3, created), EINVAL);
}

TEST_F(EventTest, SemaphoreReleaseOfThreeReleasesThreeWaiters) {
  NamedSemaphore s = open_semaphore("sem", 0, 10);
  auto pids = start_waiters(5, [] { return open_semaphore("sem", 0, 10); });
  ASSERT_TRUE(s.release(3));
  wait_for_taken(3);
  // Time for a wrong fourth release to show in the tally.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(stop_waiters(pids), 3);
  EXPECT_EQ(s.wait(0), Wait::timeout);
}

TEST_F(EventTest, NoReleaseIsLostBetweenProcesses) {
  constexpr int kReleases = 3000;
  // The maximum equals the number of releases, so the parent can make all of them before a
  // consumer takes the first without being refused.
  NamedSemaphore s = open_semaphore("work", 0, kReleases);
  std::vector<pid_t> consumers;
  for (int i = 0; i < 3; ++i) {
    consumers.push_back(fork_child([] {
      SharedMemory shm;
      if (shm.open_existing("area") != 0) return 10;
      auto* area = static_cast<Area*>(shm.data());
      NamedSemaphore s = open_semaphore("work", 0, kReleases);
      for (;;) {
        Wait w = s.wait(kInfinite, &area->stop);
        if (w == Wait::stopped) return 0;
        if (w != Wait::ok) return 12;
        area->taken++;
      }
    }));
  }
  for (int i = 0; i < kReleases; ++i) ASSERT_TRUE(s.release(1));
  wait_for_taken(kReleases);
  EXPECT_EQ(area_->taken.load(), kReleases);
  // Only after the tally is complete: a pending stop wins over a count that is still there, so
  // stopping earlier would leave releases untaken.
  area_->stop = 1;
  stop_word_wake(&area_->stop);
  for (pid_t pid : consumers) EXPECT_EQ(wait_child(pid), 0);
}

}  // namespace
}  // namespace plat
