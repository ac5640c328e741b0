// Files: share modes between opens in one process and between processes;
// byte-range locks per open (two opens of one process conflict, closing one
// keeps the other's locks); dispositions; positional I/O and flushes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/install.h"
#include "platform/test_install.h"
#include "platform/tests/plat_child.h"

namespace plat {
namespace {

using namespace std::chrono_literals;
using test::fork_child;
using test::Gate;
using test::wait_child;

class FileTest : public ::testing::Test {
 protected:
  std::string path(const char* name = "data") const { return install_.dir() + "/" + name; }
  TestInstall install_;
};

std::span<const std::byte> bytes(const char* text) {
  return {reinterpret_cast<const std::byte*>(text), std::strlen(text)};
}

struct ShareCase {
  unsigned first_access, first_share, second_access, second_share;
  int expected;
};

// Each row: the first open holds, the second asks.
const ShareCase kShareCases[] = {
    {kRead, kShareRead, kRead, kShareRead, 0},
    {kRead, kShareRead, kRead | kWrite, kShareAll, EBUSY},     // first denies write
    {kRead, kShareAll, kRead, kShareNone, EBUSY},              // second denies the first's read
    {kRead, kShareAll, kRead | kWrite, kShareRead, 0},         // second denies write: first has none
    {kRead | kWrite, kShareAll, kRead | kWrite, kShareAll, 0},
    {kRead | kWrite, kShareAll, kRead, kShareRead, EBUSY},     // second denies the first's write
    {kRead | kWrite, kShareNone, kRead, kShareAll, EBUSY},     // exclusive
    {kWrite, kShareRead, kRead, kShareWrite, 0},
    {kWrite, kShareRead, kWrite, kShareAll, EBUSY},
};

TEST_F(FileTest, ShareModesInOneProcess) {
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(::testing::Message() << c.first_access << "/" << c.first_share << " then "
                                      << c.second_access << "/" << c.second_share);
    File first, second;
    ASSERT_EQ(first.open(path(), c.first_access, c.first_share, Disposition::open_always), 0);
    EXPECT_EQ(second.open(path(), c.second_access, c.second_share, Disposition::open_always), c.expected);
    EXPECT_EQ(second.is_open(), c.expected == 0);
    first.close();
    second.close();
    EXPECT_EQ(second.open(path(), c.second_access, c.second_share, Disposition::open_always), 0)
        << "the conflict ends with the first open";
  }
}

TEST_F(FileTest, ShareModesBetweenProcesses) {
  for (const auto& c : kShareCases) {
    SCOPED_TRACE(::testing::Message() << c.first_access << "/" << c.first_share << " then "
                                      << c.second_access << "/" << c.second_share);
    File first;
    ASSERT_EQ(first.open(path(), c.first_access, c.first_share, Disposition::open_always), 0);
    pid_t child = fork_child([&] {
      File second;
      return second.open(path(), c.second_access, c.second_share, Disposition::open_always);
    });
    EXPECT_EQ(wait_child(child), c.expected);
  }
}

// Opens that conflict with each other and start at the same moment: one of
// them has the file, never two and never none, whether they meet outside
// the namespace lock or under it (with three, one that lost under the lock
// is met by one that tried outside it).
TEST_F(FileTest, OfConflictingOpensThatRaceExactlyOneWins) {
  struct Open {
    unsigned access, share;
  };
  const std::vector<std::vector<Open>> groups = {
      {{kRead | kWrite, kShareNone}, {kRead | kWrite, kShareNone}},
      {{kRead, kShareAll}, {kRead | kWrite, kShareWrite}},  // the second denies the first's read
      {{kRead | kWrite, kShareNone}, {kRead | kWrite, kShareNone}, {kRead | kWrite, kShareNone}},
  };
  for (const std::vector<Open>& group : groups) {
    const int n = static_cast<int>(group.size());
    for (int round = 0; round < 200; ++round) {
      std::atomic<int> ready{0};
      std::vector<File> files(group.size());
      std::vector<int> rc(group.size(), -1);
      auto racer = [&](int i) {
        ready.fetch_add(1);
        while (ready.load() < n) {
        }
        rc[i] = files[i].open(path(), group[i].access, group[i].share, Disposition::open_always);
      };
      std::vector<std::thread> threads;
      for (int i = 0; i < n; ++i) threads.emplace_back(racer, i);
      for (std::thread& t : threads) t.join();
      int won = 0;
      for (int r : rc) {
        won += r == 0;
        ASSERT_TRUE(r == 0 || r == EBUSY) << "round " << round << ": " << r;
      }
      ASSERT_EQ(won, 1) << "round " << round << " of " << n << " opens";
    }
  }
}

TEST_F(FileTest, ShareModesHoldWithoutAnInstallation) {
  const std::string file = path();
  unsetenv("kvxcfg");
  install_reset();
  File first, second;
  ASSERT_EQ(first.open(file, kRead | kWrite, kShareNone, Disposition::open_always), 0);
  EXPECT_EQ(second.open(file, kRead, kShareAll, Disposition::open_existing), EBUSY);
  pid_t child = fork_child([&] {
    File third;
    return third.open(file, kRead, kShareAll, Disposition::open_existing);
  });
  EXPECT_EQ(wait_child(child), EBUSY);
}

TEST_F(FileTest, RefusedCreateAlwaysLeavesTheFileAlone) {
  File holder;
  ASSERT_EQ(holder.open(path(), kRead | kWrite, kShareRead, Disposition::create_new), 0);
  ASSERT_EQ(holder.write_at(0, bytes("keep me")), 7);
  File other;
  EXPECT_EQ(other.open(path(), kWrite, kShareAll, Disposition::create_always), EBUSY);
  EXPECT_EQ(holder.size(), 7);
  holder.close();
  ASSERT_EQ(other.open(path(), kWrite, kShareAll, Disposition::create_always), 0);
  EXPECT_EQ(other.size(), 0);
}

TEST_F(FileTest, Dispositions) {
  File f;
  EXPECT_EQ(f.open(path(), kRead, kShareAll, Disposition::open_existing), ENOENT);
  EXPECT_EQ(f.open(path(), kRead | kWrite, kShareAll, Disposition::create_new), 0);
  f.close();
  EXPECT_EQ(f.open(path(), kRead | kWrite, kShareAll, Disposition::create_new), EEXIST);
  EXPECT_EQ(f.open(path(), kRead, kShareAll, Disposition::open_existing), 0);
  EXPECT_EQ(f.open(path(), kRead, kShareAll, Disposition::create_always), EINVAL) << "truncating needs write";
  EXPECT_EQ(f.open(path(), 0, kShareAll, Disposition::open_existing), EINVAL);
}

TEST_F(FileTest, PositionalIoAndFlushes) {
  File f;
  ASSERT_EQ(f.open(path(), kRead | kWrite, kShareNone, Disposition::create_always), 0);
  ASSERT_EQ(f.write_at(1024, bytes("block")), 5);
  EXPECT_EQ(f.size(), 1029);
  std::vector<std::byte> buf(10);
  EXPECT_EQ(f.read_at(1024, buf), 5) << "short at the end of the file";
  EXPECT_EQ(std::memcmp(buf.data(), "block", 5), 0);
  EXPECT_EQ(f.read_at(0, std::span(buf).first(3)), 3);
  EXPECT_EQ(buf[0], std::byte{0});
  EXPECT_EQ(f.flush(), 0);
  EXPECT_EQ(f.truncate(1024), 0);
  EXPECT_EQ(f.size(), 1024);
  EXPECT_EQ(flush_dir(install_.dir()), 0);
  EXPECT_EQ(flush_dir(path("none")), ENOENT);
}

// A read through an open that skips access times leaves the file's alone
// (its owner opened it); through any other open it moves the time on.
TEST_F(FileTest, AReadThroughAnOpenThatSkipsAccessTimesLeavesTheFilesAlone) {
  constexpr time_t kLongAgo = 946684800;  // 2000-01-01, before the file's change
  auto access_time_after_read = [&](bool skip) {
    File f;
    EXPECT_EQ(f.open(path(), kRead | kWrite, kShareNone, Disposition::open_always), 0);
    EXPECT_EQ(f.write_at(0, bytes("data")), 4);
    const timespec times[2] = {{kLongAgo, 0}, {0, UTIME_OMIT}};
    EXPECT_EQ(::futimens(f.fd(), times), 0);
    if (skip) f.skip_access_times();
    std::vector<std::byte> buf(4);
    EXPECT_EQ(f.read_at(0, buf), 4);
    struct stat st {};
    EXPECT_EQ(::fstat(f.fd(), &st), 0);
    return st.st_atim.tv_sec;
  };
  if (access_time_after_read(false) == kLongAgo) GTEST_SKIP() << "the file system keeps no access times";
  EXPECT_EQ(access_time_after_read(true), kLongAgo);
}

// The write-back starts once a step is written, and starts over below a
// file that shrank (a transfer that began again).
TEST_F(FileTest, WriteBackIsHandedOverAStepAtATime) {
  File f;
  ASSERT_EQ(f.open(path(), kRead | kWrite, kShareNone, Disposition::create_always), 0);
  ASSERT_EQ(f.write_at(0, std::vector<std::byte>(3 << 20)), 3 << 20);
  struct Case {
    uint64_t from, end, next;
  } cases[] = {
      {0, (1 << 20) - 1, 0},        // less than a step: nothing yet
      {0, 1 << 20, 1 << 20},        // a step
      {1 << 20, 3 << 20, 3 << 20},  // more than one at once
      {3 << 20, 1 << 10, 1 << 10},  // the file began again below
  };
  for (const Case& c : cases)
    EXPECT_EQ(start_write_back(f.fd(), c.from, c.end, 1 << 20), c.next) << c.from << " " << c.end;
  EXPECT_EQ(f.flush(), 0);
}

// A flush behind its writer answers at once; the next flush or wait of the
// descriptor gives its outcome (a pipe cannot be flushed), once, and in
// this process only. The writer may close its file meanwhile: the flush of
// a file that the descriptor no longer names answers nothing.
TEST_F(FileTest, AFlushBehindGivesItsOutcomeToTheNextFlushOrWait) {
  File f;
  ASSERT_EQ(f.open(path(), kRead | kWrite, kShareNone, Disposition::create_always), 0);
  ASSERT_EQ(f.write_at(0, std::vector<std::byte>(1 << 20)), 1 << 20);
  EXPECT_EQ(flush_behind(f.fd()), 0);
  ASSERT_EQ(f.write_at(1 << 20, bytes("more")), 4) << "the writer goes on";
  EXPECT_EQ(flush_behind(f.fd()), 0);
  EXPECT_EQ(flush_behind_wait(f.fd()), 0);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_EQ(flush_behind(p[1]), 0) << "started: its outcome comes later";
  EXPECT_EQ(flush_behind(p[1]), EINVAL) << "the one before failed: none is started";
  EXPECT_EQ(flush_behind_wait(p[1]), 0) << "none runs";
  EXPECT_EQ(flush_behind(p[1]), 0);
  EXPECT_EQ(flush_behind_wait(p[1]), EINVAL);
  EXPECT_EQ(flush_behind_wait(p[1]), 0) << "given once";

  // A forked child has none of the parent's flush threads, nor their flushes.
  EXPECT_EQ(flush_behind(p[1]), 0);
  EXPECT_EQ(wait_child(fork_child([&] { return flush_behind_wait(p[1]); })), 0);
  EXPECT_EQ(flush_behind_wait(p[1]), EINVAL) << "the parent's own";

  EXPECT_EQ(flush_behind(p[1]), 0);
  ASSERT_EQ(::dup2(f.fd(), p[1]), p[1]) << "the pipe's number now names the file";
  EXPECT_EQ(flush_behind_wait(p[1]), 0);
  ::close(p[0]);
  ::close(p[1]);
}

// Two opens of the file, A holding locks, B asking: the same outcomes
// whether B is in this process or another.
struct LockCase {
  uint64_t offset, length;
  bool exclusive;
  int expected;
};
// A holds [10, 15) exclusive and [100, 110) shared.
const LockCase kLockCases[] = {
    {12, 1, false, EAGAIN}, {5, 6, true, EAGAIN},  {15, 5, true, 0},       {0, 10, true, 0},
    {105, 1, false, 0},     {105, 1, true, EAGAIN}, {90, 20, false, 0},    {110, 1, true, 0},
};

void hold_locks(const File& a) {
  ASSERT_EQ(a.try_lock(10, 5, true), 0);
  ASSERT_EQ(a.try_lock(100, 10, false), 0);
}

TEST_F(FileTest, ByteLocksConflictBetweenOpensOfOneProcess) {
  File a, b;
  ASSERT_EQ(a.open(path(), kRead | kWrite, kShareAll, Disposition::create_always), 0);
  ASSERT_EQ(b.open(path(), kRead | kWrite, kShareAll, Disposition::open_existing), 0);
  hold_locks(a);
  for (const auto& c : kLockCases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length << (c.exclusive ? " excl" : " shared"));
    EXPECT_EQ(b.try_lock(c.offset, c.length, c.exclusive), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(b.unlock(c.offset, c.length), 0);
    }
  }
}

TEST_F(FileTest, ByteLocksConflictBetweenProcesses) {
  File a;
  ASSERT_EQ(a.open(path(), kRead | kWrite, kShareAll, Disposition::create_always), 0);
  hold_locks(a);
  for (const auto& c : kLockCases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.length << (c.exclusive ? " excl" : " shared"));
    pid_t child = fork_child([&] {
      File b;
      if (b.open(path(), kRead | kWrite, kShareAll, Disposition::open_existing) != 0) return 99;
      return b.try_lock(c.offset, c.length, c.exclusive);
    });
    EXPECT_EQ(wait_child(child), c.expected);
  }
}

TEST_F(FileTest, ClosingOneOpenKeepsTheOthersLocks) {
  File a, c, probe;
  ASSERT_EQ(a.open(path(), kRead | kWrite, kShareAll, Disposition::create_always), 0);
  ASSERT_EQ(c.open(path(), kRead | kWrite, kShareAll, Disposition::open_existing), 0);
  ASSERT_EQ(probe.open(path(), kRead | kWrite, kShareAll, Disposition::open_existing), 0);
  ASSERT_EQ(a.try_lock(353, 1, true), 0);
  ASSERT_EQ(c.try_lock(354, 1, true), 0);
  c.close();
  EXPECT_EQ(probe.try_lock(353, 1, true), EAGAIN) << "a's lock survives the close of c";
  EXPECT_EQ(probe.try_lock(354, 1, true), 0) << "c's lock went with c";
  EXPECT_EQ(a.unlock(353, 1), 0);
  EXPECT_EQ(probe.try_lock(353, 1, true), 0);
}

// The share modes and the open's own byte locks share one open file
// description (a write-only open excepted): the widest ranges the locks
// take, locked and unlocked again, leave the share modes held.
TEST_F(FileTest, AnOpensOwnLocksAndUnlocksLeaveItsShareModes) {
  constexpr uint64_t kLockSpace = uint64_t{INT64_MAX} - 16;  // the widest range a lock takes
  for (const unsigned access : {unsigned{kRead}, unsigned{kRead | kWrite}, unsigned{kWrite}}) {
    SCOPED_TRACE(::testing::Message() << "access " << access);
    File a, b;
    ASSERT_EQ(a.open(path(), access, kShareNone, Disposition::open_always), 0);
    const bool exclusive = access & kWrite;
    EXPECT_EQ(a.lock(0, kLockSpace, exclusive), 0);
    EXPECT_EQ(a.unlock(0, kLockSpace), 0);
    EXPECT_EQ(a.try_lock(0, kLockSpace + 1, exclusive), EINVAL) << "a range into the share bytes";
    EXPECT_EQ(b.open(path(), kRead, kShareAll, Disposition::open_existing), EBUSY);
    pid_t child = fork_child([&] {
      File c;
      return c.open(path(), kWrite, kShareAll, Disposition::open_existing);
    });
    EXPECT_EQ(wait_child(child), EBUSY);
  }
}

TEST_F(FileTest, LockWaitsUntilTheRangeIsFree) {
  File a, b;
  ASSERT_EQ(a.open(path(), kRead | kWrite, kShareAll, Disposition::create_always), 0);
  ASSERT_EQ(b.open(path(), kRead | kWrite, kShareAll, Disposition::open_existing), 0);
  ASSERT_EQ(a.try_lock(771, 1, true), 0);
  std::atomic<bool> unlocking = false;
  std::thread unlocker([&] {
    std::this_thread::sleep_for(50ms);
    unlocking = true;
    EXPECT_EQ(a.unlock(771, 1), 0);
  });
  EXPECT_EQ(b.lock(771, 1, true), 0);
  EXPECT_TRUE(unlocking) << "the lock waited for the unlock";
  unlocker.join();
  EXPECT_EQ(b.try_lock(0, 0, true), EINVAL) << "an empty range locks nothing";
}

}  // namespace
}  // namespace plat
