// Fault points: an armed plan counts only the layers and kinds of I/O it
// names and strikes at its point alone (fail), or ends the process there
// (kill); a power cut loses writes that were not flushed - some of them -
// and never a flushed one, while the process itself reads what it wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>
#include <csignal>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/test_install.h"
#include "platform/tests/plat_child.h"

namespace plat {
namespace {

using test::fork_child;
using test::wait_child;

class FaultTest : public ::testing::Test {
 protected:
  ~FaultTest() override { fault_disarm(); }
  std::string path(const char* name = "data") const { return install_.dir() + "/" + name; }
  TestInstall install_;
};

struct Point {
  unsigned layer, op;
};

// What `file` holds after a power cut, up to `size` bytes.
std::string left_on_disk(const std::string& file, size_t size) {
  std::string disk(size, '\0');
  const int fd = ::open(file.c_str(), O_RDONLY);
  const long got = fd < 0 ? -1 : ::pread(fd, disk.data(), size, 0);
  if (fd >= 0) ::close(fd);
  disk.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return disk;
}

TEST_F(FaultTest, FailStrikesTheChosenPointAmongThoseThePlanCounts) {
  struct Case {
    const char* what;
    FaultPlan plan;
    std::vector<Point> points;
    int failing;  // index of the point that fails, -1: none
  };
  const Case cases[] = {
      {"every point counts", {.mode = FaultMode::fail, .at = 2, .err = ENOSPC},
       {{kFaultFiles, kFaultWrite}, {kFaultEngine, kFaultFlush}, {kFaultQueues, kFaultWrite}}, 1},
      {"other layers pass uncounted",
       {.mode = FaultMode::fail, .at = 2, .layers = kFaultQueues, .err = EIO},
       {{kFaultEngine, kFaultWrite}, {kFaultQueues, kFaultWrite}, {kFaultFiles, kFaultWrite},
        {kFaultQueues, kFaultFlush}, {kFaultQueues, kFaultWrite}},
       3},
      {"other ops pass uncounted",
       {.mode = FaultMode::fail, .at = 1, .layers = kFaultFiles, .ops = kFaultDirFlush, .err = EIO},
       {{kFaultFiles, kFaultWrite}, {kFaultFiles, kFaultRename}, {kFaultFiles, kFaultDirFlush},
        {kFaultFiles, kFaultDirFlush}},
       2},
      {"a point past the last is never reached", {.mode = FaultMode::fail, .at = 9},
       {{kFaultFiles, kFaultWrite}, {kFaultFiles, kFaultWrite}}, -1},
      {"off counts nothing", {}, {{kFaultFiles, kFaultWrite}}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fault_arm(c.plan);
    for (size_t i = 0; i < c.points.size(); ++i)
      EXPECT_EQ(fault_point(c.points[i].layer, c.points[i].op), int(i) == c.failing ? c.plan.err : 0) << i;
    fault_disarm();
  }
  fault_arm({.mode = FaultMode::fail, .at = LONG_MAX, .layers = kFaultEngine});
  fault_point(kFaultEngine, kFaultWrite);
  fault_point(kFaultQueues, kFaultWrite);
  fault_point(kFaultEngine, kFaultFlush);
  EXPECT_EQ(fault_points(), 2) << "only the armed layer's points are counted";
}

// A plan that names a point counts that point's passes with its key alone:
// the I/O points and the same point with another key pass uncounted, and a
// plan of layers never strikes a named point.
struct FaultPass {
  const char* name;  // nullptr: an I/O point
  long key;
};

TEST_F(FaultTest, ANamedPlanStrikesOnlyItsPointWithItsKey) {
  struct Case {
    const char* what;
    FaultPlan plan;
    std::vector<FaultPass> passes;
    int failing;
  };
  const Case cases[] = {
      {"the second pass with the key",
       {.mode = FaultMode::fail, .at = 2, .err = EIO, .point = "call", .key = 9},
       {{"call", 9}, {nullptr, 0}, {"call", 4}, {"other", 9}, {"call", 9}, {"call", 9}}, 4},
      {"any key", {.mode = FaultMode::fail, .at = 2, .err = EIO, .point = "call"}, {{"call", 4}, {"call", 9}}, 1},
      {"a plan of layers", {.mode = FaultMode::fail, .at = 1, .err = EIO}, {{"call", 9}, {nullptr, 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fault_arm(c.plan);
    for (size_t i = 0; i < c.passes.size(); ++i) {
      const FaultPass& p = c.passes[i];
      const int got = p.name ? fault_named(p.name, p.key) : fault_point(kFaultEngine, kFaultWrite);
      EXPECT_EQ(got, int(i) == c.failing ? c.plan.err : 0) << i;
    }
    fault_disarm();
  }
}

// The second point of a fail plan fails at each of its passes without
// being counted, so the plan's own point still strikes where it was set.
TEST_F(FaultTest, ASecondNamedPointFailsAtEachPassAndLeavesTheCountAlone) {
  fault_arm({.mode = FaultMode::fail, .at = 2, .err = EIO, .point = "call", .also = "other"});
  const FaultPass passes[] = {{"other", 1}, {"call", 9}, {"other", 2}, {"call", 9}, {"call", 9}};
  const int expected[] = {EIO, 0, EIO, EIO, 0};
  for (size_t i = 0; i < std::size(passes); ++i) EXPECT_EQ(fault_named(passes[i].name, passes[i].key), expected[i]) << i;
  EXPECT_EQ(fault_points(), 3);
  fault_disarm();
  fault_arm({.mode = FaultMode::kill, .at = 5, .point = "call", .also = "other"});
  EXPECT_EQ(fault_named("other", 1), 0) << "only a fail plan fails its second point";
  fault_disarm();
}

TEST_F(FaultTest, FailedPositionalWriteAndFlushLeaveTheFileAlone) {
  int fd = ::open(path().c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  fault_arm({.mode = FaultMode::fail, .at = 1, .layers = kFaultQueues, .err = ENOSPC});
  EXPECT_EQ(fault_pwrite(kFaultQueues, fd, "abc", 3, 0), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(fault_pwrite(kFaultQueues, fd, "xyz", 3, 0), 3) << "the point after the failed one goes on";
  fault_arm({.mode = FaultMode::fail, .at = 1, .layers = kFaultQueues, .ops = kFaultFlush});
  EXPECT_EQ(fault_flush(kFaultQueues, fd), -1);
  EXPECT_EQ(errno, EIO);
  fault_disarm();
  char buf[8] = {};
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 3);
  EXPECT_STREQ(buf, "xyz");
  ::close(fd);
}

// A child writes a flushed block and then 32 blocks it never flushes, and
// reads them back while they are held; the power cut strikes at its next
// point.
TEST_F(FaultTest, PowerCutLosesSomeUnflushedWritesAndNoFlushedOne) {
  constexpr int kHeld = 32;
  const std::string file = path();
  pid_t pid = fork_child([&] {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return 1;
    fault_arm({.mode = FaultMode::powercut, .at = kHeld + 3, .layers = kFaultEngine, .seed = 7});
    if (fault_pwrite(kFaultEngine, fd, "F", 1, 0) != 1 || fault_flush(kFaultEngine, fd) != 0) return 2;
    for (int i = 1; i <= kHeld; ++i)
      if (fault_pwrite(kFaultEngine, fd, "H", 1, i) != 1) return 3;
    char seen[kHeld + 1] = {};
    if (fault_pread(fd, seen, kHeld + 1, 0) != kHeld + 1 || std::string(seen, kHeld + 1) != "F" + std::string(kHeld, 'H'))
      return 4;
    fault_point(kFaultEngine, kFaultWrite);  // the cut
    return 5;
  });
  ASSERT_EQ(wait_child(pid), 128 + SIGKILL);
  const std::string disk = left_on_disk(file, kHeld + 1);
  ASSERT_GE(disk.size(), 1u);
  EXPECT_EQ(disk[0], 'F') << "a flushed write survives";
  const auto kept = std::count(disk.begin() + 1, disk.end(), 'H');
  EXPECT_GT(kept, 0) << "a power cut keeps some of what the disk was given";
  EXPECT_LT(kept, kHeld) << "and loses some of what was not flushed";
}

// A durable write is a write point and a flush point: failed at the first
// nothing is written (-1), at the second the bytes went in but are not
// known to be on disk (-2); unarmed it writes and answers its length.
TEST_F(FaultTest, ADurableWriteIsAWriteAndAFlushPoint) {
  struct Case {
    const char* what;
    FaultPlan plan;
    long answer;
    const char* file;
  };
  const Case cases[] = {
      {"unarmed", {}, 3, "new"},
      {"armed, not struck", {.mode = FaultMode::fail, .at = 3, .layers = kFaultEngine}, 3, "new"},
      {"write point", {.mode = FaultMode::fail, .at = 1, .layers = kFaultEngine, .err = ENOSPC}, -1, "old"},
      {"flush point", {.mode = FaultMode::fail, .at = 2, .layers = kFaultEngine}, -2, "new"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int fd = ::open(path().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "old", 3, 0), 3);
    fault_arm(k.plan);
    EXPECT_EQ(fault_pwrite_durable(kFaultEngine, fd, "new", 3, 0), k.answer);
    EXPECT_EQ(fault_points(), k.plan.mode == FaultMode::off ? 0 : 2 - (k.answer == -1));
    fault_disarm();
    char buf[4] = {};
    EXPECT_EQ(::pread(fd, buf, 3, 0), 3);
    EXPECT_STREQ(buf, k.file);
    ::close(fd);
  }
}

// A power cut after a durable write keeps its bytes but not the other held
// writes of the file, which it does not flush: some of those are lost.
TEST_F(FaultTest, APowerCutKeepsADurableWriteAndLosesOtherUnflushedOnes) {
  constexpr int kHeld = 32;
  const std::string file = path();
  pid_t pid = fork_child([&] {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) return 1;
    fault_arm({.mode = FaultMode::powercut, .at = kHeld + 3, .layers = kFaultEngine, .seed = 7});
    for (int i = 0; i < kHeld; ++i)
      if (fault_pwrite(kFaultEngine, fd, "H", 1, i) != 1) return 2;
    if (fault_pwrite_durable(kFaultEngine, fd, "DD", 2, kHeld) != 2) return 3;
    fault_point(kFaultEngine, kFaultWrite);  // the cut
    return 4;
  });
  ASSERT_EQ(wait_child(pid), 128 + SIGKILL);
  const std::string disk = left_on_disk(file, kHeld + 2);
  ASSERT_EQ(disk.size(), static_cast<size_t>(kHeld + 2));
  EXPECT_EQ(disk.substr(kHeld), "DD") << "a durable write survives";
  const auto kept = std::count(disk.begin(), disk.begin() + kHeld, 'H');
  EXPECT_GT(kept, 0);
  EXPECT_LT(kept, kHeld) << "the writes beside it were not flushed";
}

TEST_F(FaultTest, KillEndsTheProcessBeforeItsPoint) {
  const std::string file = path();
  pid_t pid = fork_child([&] {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT, 0600);
    fault_arm({.mode = FaultMode::kill, .at = 2, .layers = kFaultQueues});
    fault_pwrite(kFaultQueues, fd, "1", 1, 0);
    fault_pwrite(kFaultQueues, fd, "2", 1, 1);
    return 0;
  });
  ASSERT_EQ(wait_child(pid), 128 + SIGKILL);
  int fd = ::open(file.c_str(), O_RDONLY);
  char buf[4] = {};
  EXPECT_EQ(::pread(fd, buf, sizeof buf, 0), 1) << "the write at the kill never happened";
  ::close(fd);
}

}  // namespace
}  // namespace plat
