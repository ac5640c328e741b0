// Named mutexes: recursive and owned by a thread; timed waits time out; a
// stop word ends a wait; two processes exclude each other; an owner that
// dies holding it (killed process or ended thread) leaves it abandoned, and
// the next waiter owns it and is told, with the dead owner's process id,
// again after each such death.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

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

class MutexTest : public ::testing::Test {
 protected:
  NamedMutex open_mutex(const char* name = "QLons:test") {
    NamedMutex m;
    bool created = false;
    EXPECT_EQ(m.open(name, created), 0);
    return m;
  }
  TestInstall install_;
};

TEST_F(MutexTest, RecursiveAndReleasedOnlyByItsOwner) {
  NamedMutex m = open_mutex();
  ASSERT_EQ(m.lock(), Wait::ok);
  ASSERT_EQ(m.lock(0), Wait::ok);
  std::thread([&] {
    NamedMutex other = open_mutex();
    EXPECT_FALSE(other.unlock());
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(other.lock(0), Wait::timeout);
  }).join();
  EXPECT_TRUE(m.unlock());
  std::thread([&] { EXPECT_EQ(open_mutex().lock(0), Wait::timeout) << "still held once"; }).join();
  EXPECT_TRUE(m.unlock());
  EXPECT_FALSE(m.unlock()) << "not held any more";
  std::thread([&] {
    NamedMutex other = open_mutex();
    EXPECT_EQ(other.lock(0), Wait::ok);
    EXPECT_TRUE(other.unlock());
  }).join();
}

TEST_F(MutexTest, TimedWaitTimesOutAndStopWordEndsWait) {
  NamedMutex m = open_mutex();
  ASSERT_EQ(m.lock(), Wait::ok);
  std::thread waiter([] {
    NamedMutex other;
    bool created;
    ASSERT_EQ(other.open("QLons:test", created), 0);
    auto start = Clock::now();
    EXPECT_EQ(other.lock(60), Wait::timeout);
    EXPECT_GE(Clock::now() - start, 60ms);

    std::atomic<uint32_t> stop{0};
    std::thread stopper([&] {
      std::this_thread::sleep_for(50ms);
      stop = 1;
    });
    start = Clock::now();
    EXPECT_EQ(other.lock(kInfinite, &stop), Wait::stopped);
    EXPECT_LT(Clock::now() - start, 2s);
    stopper.join();
    EXPECT_EQ(other.lock(kInfinite, &stop), Wait::stopped) << "a pending stop ends the wait at once";
  });
  waiter.join();
  EXPECT_TRUE(m.unlock());
}

TEST_F(MutexTest, TwoProcessesExcludeEachOther) {
  SharedMemory area;
  bool created = false;
  ASSERT_EQ(area.open("counter", sizeof(long), created), 0);
  constexpr int kRounds = 3000;
  auto work = [] {
    SharedMemory area;
    NamedMutex m;
    bool created = false;
    if (area.open("counter", sizeof(long), created) != 0 || m.open("QLons:count", created) != 0) return 1;
    volatile long* counter = static_cast<long*>(area.data());
    for (int i = 0; i < kRounds; ++i) {
      if (m.lock() != Wait::ok) return 2;
      long seen = *counter;
      if (i % 100 == 0) std::this_thread::yield();
      *counter = seen + 1;
      if (!m.unlock()) return 3;
    }
    return 0;
  };
  pid_t a = fork_child(work), b = fork_child(work);
  EXPECT_EQ(wait_child(a), 0);
  EXPECT_EQ(wait_child(b), 0);
  EXPECT_EQ(*static_cast<long*>(area.data()), 2 * kRounds);
}

TEST_F(MutexTest, KilledOwnerLeavesItAbandonedToTheNextWaiter) {
  NamedMutex m = open_mutex("QLons:CROCA");
  Gate holding;
  auto die_holding = [&](Wait expected) {
    return fork_child([&, expected] {
      NamedMutex theirs;
      bool created;
      if (theirs.open("QLons:CROCA", created) != 0) return 1;
      if (theirs.lock(5000) != expected) return 2;
      theirs.lock();  // twice: recursion dies with the owner
      holding.pass();
      pause();
      return 0;
    });
  };
  pid_t first = die_holding(Wait::ok);
  ASSERT_TRUE(holding.wait());
  // The parent is already waiting when the owner is killed.
  std::thread killer([&] {
    std::this_thread::sleep_for(100ms);
    kill(first, SIGKILL);
  });
  EXPECT_EQ(m.lock(10000), Wait::abandoned);
  killer.join();
  EXPECT_EQ(wait_child(first), 128 + SIGKILL);
  EXPECT_EQ(m.abandoned_by(), first) << "the new owner learns who died";
  EXPECT_TRUE(m.unlock());
  EXPECT_FALSE(m.unlock()) << "the abandoned mutex was taken once, not with the dead owner's count";

  // The next owner is told too, and dies holding it as well.
  pid_t second = die_holding(Wait::ok);
  ASSERT_TRUE(holding.wait());
  kill(second, SIGKILL);
  EXPECT_EQ(wait_child(second), 128 + SIGKILL);
  pid_t third = die_holding(Wait::abandoned);
  ASSERT_TRUE(holding.wait());
  kill(third, SIGKILL);
  EXPECT_EQ(wait_child(third), 128 + SIGKILL);
  EXPECT_EQ(m.lock(0), Wait::abandoned);
  EXPECT_EQ(m.abandoned_by(), third);
  EXPECT_TRUE(m.unlock());
  EXPECT_EQ(m.lock(0), Wait::ok) << "a good release ends the abandonment";
  EXPECT_TRUE(m.unlock());
}

TEST_F(MutexTest, EndedThreadLeavesItAbandoned) {
  NamedMutex kept;  // the handle outlives the thread, as a process's handle does
  std::thread([&kept] {
    NamedMutex m;
    bool created;
    ASSERT_EQ(m.open("QLons:test", created), 0);
    ASSERT_EQ(m.lock(), Wait::ok);
    kept = std::move(m);
  }).join();
  NamedMutex m = open_mutex();
  EXPECT_EQ(m.lock(1000), Wait::abandoned);
  EXPECT_TRUE(m.unlock());
}

TEST_F(MutexTest, ClosingAHeldMutexReleasesIt) {
  NamedMutex keep = open_mutex();  // keeps the mutex in being
  {
    NamedMutex m = open_mutex();
    ASSERT_EQ(m.lock(), Wait::ok);
    ASSERT_EQ(m.lock(), Wait::ok);
  }
  std::thread([&] { EXPECT_EQ(open_mutex().lock(0), Wait::ok); }).join();
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(MutexTest, HandlesComeAndGoWhileAnotherThreadHoldsTheMutex) {
  NamedMutex held = open_mutex();
  ASSERT_EQ(held.lock(), Wait::ok);
  std::thread([&] {
    const int before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
      NamedMutex m = open_mutex();
      EXPECT_EQ(m.lock(0), Wait::timeout);
    }
    EXPECT_EQ(open_descriptors(), before) << "closed handles are really closed";
  }).join();
  // A second handle of the owner: closing it leaves the hold of the first.
  {
    NamedMutex second = open_mutex();
    EXPECT_EQ(second.lock(0), Wait::ok);
  }
  std::thread([&] { EXPECT_EQ(open_mutex().lock(0), Wait::timeout) << "still held through the first"; }).join();
  EXPECT_TRUE(held.unlock());
  std::thread([&] { EXPECT_EQ(open_mutex().lock(0), Wait::ok); }).join();
}

}  // namespace
}  // namespace plat
