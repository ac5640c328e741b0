// An update bracket is all or nothing on disk: a process killed at any
// write point of a bracket that changes many blocks and the header (more
// blocks than the cache holds, so some go out in the middle), or cut off as
// by a power cut that loses what was not flushed, leaves the file that the
// next opener finds exactly as before the bracket or as after it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_check.h"
#include "mora/rf/rf_fault.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_journal.h"
#include "mora/rf/rf_shared.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

const KEYDESC kKeys[] = {{1, 2, nullptr}, {0, 0, nullptr}};
constexpr int kBlocks = 15;  // more than the cache's 10 entries

int open4(CFILE_PSP* c, const std::string& path) {
  int rc = bopen(c, path.c_str(), 'S', 2, kKeys);
  return rc != 0 ? rc : csetfile(c, 4);
}

// One bracket: generation g into the header's custom information and into
// the entry area of spare blocks 1..kBlocks.
int write_generation(CFILE_PSP* c, uint8_t g) {
  int rc = updbeg(c);
  if (rc != 0) return rc;
  for (int32_t blk = 1; blk <= kBlocks && rc == 0; ++blk) {
    rc = bgetblk(c, &nb_work, blk);
    if (rc == 0) {
      std::memset(nb_work.img + kNodeHdrSize, g, kEntryArea);
      rc = bputblk(c, &nb_work, blk);
    }
  }
  c->info[0] = static_cast<char>(g);
  c->infolen = 1;
  c->hdrdirty = 1;
  int rc2 = updend(c);
  return rc ? rc : rc2;
}

// The generation the file holds; -1 when the blocks and header disagree.
int read_generation(CFILE_PSP* c, std::string* why) {
  if (rdbeg(c) != 0) return -2;
  int g = c->infolen == 1 ? static_cast<uint8_t>(c->info[0]) : 0;
  for (int32_t blk = 1; blk <= kBlocks; ++blk) {
    if (bgetblk(c, &nb_work, blk) != 0) {
      *why = "block " + std::to_string(blk) + " unreadable";
      g = -1;
      break;
    }
    for (int i = kNodeHdrSize; i < kBlockSize; ++i) {
      if (nb_work.img[i] != g) {
        *why = "block " + std::to_string(blk) + " byte " + std::to_string(i) + " holds " +
               std::to_string(nb_work.img[i]) + ", header says " + std::to_string(g);
        g = -1;
        break;
      }
    }
    if (g < 0) break;
  }
  rdend(c);
  return g;
}

std::string make_file(const rftest::TempDir& dir) {
  std::string path = dir.file("f");
  CFILE_PSP c{};
  EXPECT_EQ(bcreate(&c, path.c_str(), 'E', kFmtNative, kKeys), 0);
  EXPECT_EQ(cclose(&c), 0);
  EXPECT_EQ(open4(&c, path), 0);
  EXPECT_EQ(updbeg(&c), 0);
  EXPECT_EQ(bextendrec(&c, 10), 0);  // spare blocks to scribble on
  EXPECT_EQ(updend(&c), 0);
  EXPECT_GT(c.nblocks, kBlocks);
  EXPECT_EQ(cclose(&c), 0);
  return path;
}

// Opens (recovering), checks the file and returns its generation.
int recovered_generation(const std::string& path) {
  CFILE_PSP c{};
  EXPECT_EQ(open4(&c, path), 0);
  std::string why;
  EXPECT_EQ(bcheck(&c, &why), 0) << why;
  int g = read_generation(&c, &why);
  EXPECT_GE(g, 0) << why;
  EXPECT_EQ(cclose(&c), 0);
  return g;
}

// One bracket of generation g, and the close.
void commit_generation(const std::string& path, uint8_t g) {
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  ASSERT_EQ(write_generation(&c, g), 0);
  ASSERT_EQ(cclose(&c), 0);
}

struct Crash {
  const char* name;
  FaultMode mode;
};

const Crash kModes[] = {{"Kill", FaultMode::kill}, {"PowerCut", FaultMode::powercut}};

class BracketCrash : public ::testing::TestWithParam<Crash> {};

TEST_P(BracketCrash, AtEveryWritePointLeavesTheOldOrTheNewGeneration) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  int g = 0;
  long points = 0;
  for (long point = 1;; ++point) {
    const uint8_t next = static_cast<uint8_t>(g + 1);
    int status = rftest::in_child([&] {
      CFILE_PSP c{};
      if (open4(&c, path) != 0) return 10;
      rf_fault_arm(GetParam().mode, point, static_cast<uint32_t>(point));
      int rc = write_generation(&c, next);
      rf_fault_disarm();
      return rc == 0 && cclose(&c) == 0 ? 0 : 11;
    });
    int now = recovered_generation(path);
    ASSERT_TRUE(now == g || now == next) << "point " << point << ": generation " << now << " after " << g;
    g = now;
    if (!rftest::killed(status)) {
      ASSERT_EQ(rftest::exit_code(status), 0);
      EXPECT_EQ(g, next);
      break;
    }
    points = point;
  }
  // Every eviction's write (the blocks beyond the cache's ten) and each
  // step of the commit was a crash point (the hint, kept in the shared
  // area's mapping, is none).
  EXPECT_GE(points, kBlocks - 10 + 8);
}

INSTANTIATE_TEST_SUITE_P(Modes, BracketCrash, ::testing::ValuesIn(kModes), [](const auto& info) { return info.param.name; });

// A bracket whose changes fit the cache flushes once: the journal, at its
// commit point, whether it overwrites blocks or also grows the file, and
// also when it reads more blocks than the cache holds besides (the changed
// ones stay cached while the read ones come and go); the file is flushed by
// the checkpoints.
TEST(BracketFlushes, ABracketFlushesTheJournalOnce) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  auto overwrite = [&](int32_t blocks, bool grow, int32_t reads) {
    int rc = updbeg(&c);
    if (rc == 0 && grow) rc = bextendrec(&c, 10);
    for (int32_t blk = 1; blk <= blocks && rc == 0; ++blk) {
      rc = bgetblk(&c, &nb_work, blk);
      nb_work.img[kNodeHdrSize] ^= 1;
      if (rc == 0) rc = bputblk(&c, &nb_work, blk);
    }
    for (int32_t blk = blocks + 1; blk <= blocks + reads && rc == 0; ++blk) rc = bgetblk(&c, &nb_work, blk);
    int rc2 = updend(&c);
    return rc ? rc : rc2;
  };
  const struct {
    int32_t blocks;
    bool grow;
    int32_t reads;
  } cases[] = {{0, false, 0}, {1, false, 0}, {5, false, 0}, {5, true, 0}, {5, false, kBlocks - 6}};
  for (const auto& k : cases) {
    plat::fault_arm({.mode = FaultMode::fail, .at = 1L << 40, .layers = plat::kFaultEngine, .ops = plat::kFaultFlush});
    ASSERT_EQ(overwrite(k.blocks, k.grow, k.reads), 0);
    EXPECT_EQ(rf_fault_points(), 1) << k.blocks << " blocks" << (k.grow ? ", growing" : "") << ", " << k.reads
                                    << " read besides";
    rf_fault_disarm();
  }
  EXPECT_EQ(cclose(&c), 0);
}

// Flips one byte of block blk's entry area (again: back as it was).
int flip(CFILE_PSP* c, int32_t blk) {
  int rc = bgetblk(c, &nb_work, blk);
  nb_work.img[kNodeHdrSize + 7] ^= 0x5A;
  return rc != 0 ? rc : bputblk(c, &nb_work, blk);
}

// A block that a bracket changes and then changes back (as a record lock
// added and taken off within one commit leaves its leaf) is neither logged
// nor written: the bracket costs the write points of one that never touched
// it, while a second block really changed costs more; the file keeps it.
TEST(UnchangedBlocks, ABlockChangedBackIsNeitherLoggedNorWritten) {
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  // Write points of one bracket: blocks flipped once, blocks flipped twice.
  auto points = [&](std::initializer_list<int32_t> changed, std::initializer_list<int32_t> back) {
    plat::fault_arm({.mode = FaultMode::fail,
                     .at = 1L << 40,
                     .layers = plat::kFaultEngine,
                     .ops = plat::kFaultWrite | plat::kFaultFlush});
    int rc = updbeg(&c);
    for (int32_t blk : changed)
      if (rc == 0) rc = flip(&c, blk);
    for (int32_t blk : back)
      for (int i = 0; i < 2 && rc == 0; ++i) rc = flip(&c, blk);
    const int rc2 = updend(&c);
    const long n = rf_fault_points();
    rf_fault_disarm();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rc2, 0);
    return n;
  };
  const long two = points({2, 4}, {});
  EXPECT_EQ(points({2, 4}, {6}), two);
  EXPECT_EQ(points({}, {6, 8}), points({}, {}));
  EXPECT_GT(points({2, 4, 6}, {}), two);  // 2 and 4 flipped back, now again, and 6
  EXPECT_EQ(cclose(&c), 0);

  CFILE_PSP r{};
  ASSERT_EQ(open4(&r, path), 0);
  const struct {
    int32_t blk;
    uint8_t flipped;
  } cases[] = {{2, 0x5A}, {4, 0x5A}, {6, 0x5A}, {8, 0}};
  for (const auto& k : cases) {
    ASSERT_EQ(bgetblk(&r, &nb_work, k.blk), 0);
    EXPECT_EQ(nb_work.img[kNodeHdrSize + 7], k.flipped) << "block " << k.blk;
  }
  EXPECT_EQ(cclose(&r), 0);
}

TEST(BracketCrash, ACrashDuringRecoveryIsRecoveredAgain) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  const std::string jpath = path + ".jnl";
  auto mark_set = [&] { return rftest::slurp(path)[kOffWriteMark] == kMarkLo; };
  // Leave a bracket half-written: killed among its block writes, its mark set.
  for (long point = 1; !mark_set(); ++point) {
    int status = rftest::in_child([&] {
      CFILE_PSP c{};
      if (open4(&c, path) != 0) return 10;
      rf_fault_arm(FaultMode::kill, point + 8);
      return write_generation(&c, 1);
    });
    ASSERT_TRUE(rftest::killed(status));
  }
  const auto file = rftest::slurp(path), journal = rftest::slurp(jpath);
  // From that state, kill the recovering opener at each of its write points.
  for (long point = 1;; ++point) {
    rftest::spit(path, file);
    rftest::spit(jpath, journal);
    int status = rftest::in_child([&] {
      rf_fault_arm(FaultMode::kill, point);
      CFILE_PSP c{};
      int rc = open4(&c, path);
      rf_fault_disarm();
      return rc == 0 && cclose(&c) == 0 ? 0 : 11;
    });
    ASSERT_EQ(recovered_generation(path), 0) << "point " << point;
    if (!rftest::killed(status)) {
      ASSERT_EQ(rftest::exit_code(status), 0);
      break;
    }
  }
}

// ---- the log: the commit point, the checkpoint, the replay ----------------------

// What the data file holds, read raw (not through the engine): how many of
// blocks 1..kBlocks hold generation g, and the header's generation.
int raw_blocks_of(const std::vector<uint8_t>& file, uint8_t g) {
  int n = 0;
  for (int32_t blk = 1; blk <= kBlocks; ++blk) n += file.at(block_offset(blk) + kNodeHdrSize) == g ? 1 : 0;
  return n;
}
bool raw_mark(const std::vector<uint8_t>& file) { return file.at(kOffWriteMark) == kMarkLo; }

// A file at generation 1, and the same file with generation 2 committed to
// its log only: the data file as a power cut that lost every write since the
// checkpoint leaves it (the bracket's writes reached it, the test puts the
// bytes of before back).
struct LogAhead {
  std::string path;
  std::vector<uint8_t> file, journal;
};

LogAhead log_ahead(const rftest::TempDir& dir) {
  LogAhead a;
  a.path = make_file(dir);
  commit_generation(a.path, 1);
  a.file = rftest::slurp(a.path);
  CFILE_PSP c{};
  EXPECT_EQ(open4(&c, a.path), 0);
  EXPECT_EQ(write_generation(&c, 2), 0);
  EXPECT_EQ(cdrop(&c), 0);  // no close: no checkpoint
  a.journal = rftest::slurp(a.path + ".jnl");
  rftest::spit(a.path, a.file);
  return a;
}

class LogCrash : public ::testing::TestWithParam<Crash> {};

// Killed at every write point of a bracket that fits the cache (the mark,
// the commit record, its flush, the hint, the blocks, the header, the mark
// again): the next opener finds the old generation or the new one, and
// every point after the commit point gives the new one, also where the
// data file had none of the bracket's blocks or only some of them.
TEST_P(LogCrash, ABracketKilledAfterItsCommitPointIsWrittenWholeFromTheLog) {
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  int g = 0;
  bool committed_seen = false;
  int from_log_only = 0, half_written = 0;
  for (long point = 1;; ++point) {
    const uint8_t next = static_cast<uint8_t>(g + 1);
    int status = rftest::in_child([&] {
      if (bsetcache(64) != 0) return 9;  // no eviction: every block goes out after the commit point
      CFILE_PSP c{};
      if (open4(&c, path) != 0) return 10;
      rf_fault_arm(GetParam().mode, point, static_cast<uint32_t>(point));
      int rc = write_generation(&c, next);
      rf_fault_disarm();
      return rc == 0 ? 0 : 11;  // no close: the log stays
    });
    const auto raw = rftest::slurp(path);
    const int now = recovered_generation(path);
    ASSERT_TRUE(now == g || now == next) << "point " << point << ": generation " << now << " after " << g;
    if (!rftest::killed(status)) {
      ASSERT_EQ(rftest::exit_code(status), 0);
      break;
    }
    if (now == next) {
      committed_seen = true;
      const int in_file = raw_blocks_of(raw, next);
      if (in_file == 0 && raw.at(kHdrInfo) != next) ++from_log_only;
      if (in_file > 0 && (in_file < kBlocks || raw.at(kHdrInfo) != next || raw_mark(raw))) ++half_written;
    } else {
      ASSERT_FALSE(committed_seen) << "point " << point << ": a later point lost a bracket an earlier one kept";
    }
    g = now;
  }
  EXPECT_GT(from_log_only, 0) << "no kill fell between the commit point and the data writes";
  if (GetParam().mode == FaultMode::kill) {
    EXPECT_GT(half_written, 0) << "no kill fell among the data writes";
  }
}

// Runs body in a child killed (or cut off) at write point 1, 2, ... of it,
// each time from the same file and journal, until it finishes; after each
// the generation the next opener finds must be 0 up to some point and 1
// from there on (then `after` checks the file). The first point that gave
// 1, and the last point.
std::pair<long, long> at_every_point(const std::string& path, FaultMode mode, const std::function<int()>& body,
                                     const std::function<void(long)>& after = nullptr) {
  const auto file = rftest::slurp(path), journal = rftest::slurp(path + ".jnl");
  long first_after = 0;
  for (long point = 1;; ++point) {
    rftest::spit(path, file);
    rftest::spit(path + ".jnl", journal);
    int status = rftest::in_child([&] {
      rf_fault_arm(mode, point, static_cast<uint32_t>(point));
      int rc = body();
      rf_fault_disarm();
      return rc == 0 ? 0 : 11;
    });
    const int now = recovered_generation(path);
    if (now == 1 && first_after == 0) first_after = point;
    EXPECT_EQ(now, first_after != 0 ? 1 : 0) << "point " << point;
    if (now == 1 && after) after(point);
    if (!rftest::killed(status)) {
      EXPECT_EQ(rftest::exit_code(status), 0);
      EXPECT_EQ(now, 1);
      return {first_after, point};
    }
    if (::testing::Test::HasFailure()) return {first_after, point};
  }
}

// Killed at every write point of a bracket and the close after it (the
// close's bracket and its checkpoint: the file's flush, the new head, the
// journal's flush): the old generation until the bracket's commit point,
// the new one from there on, at every later point.
TEST_P(LogCrash, ACloseKilledInItsCheckpointKeepsEveryCommittedBracket) {
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  auto [first_after, last] = at_every_point(path, GetParam().mode, [&] {
    CFILE_PSP c{};
    if (open4(&c, path) != 0) return 10;
    int rc = write_generation(&c, 1);
    return rc != 0 ? rc : cclose(&c);
  });
  EXPECT_GT(last - first_after, 3) << "the close's checkpoint was no crash point";
}

// A bracket that appends many blocks writes them to the file and flushes it
// before its commit record: killed at any point, the next opener finds it
// whole (its appended blocks too) or absent.
TEST_P(LogCrash, ABracketThatAppendsManyBlocksIsWholeOrAbsent) {
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  constexpr int32_t kAppended = 300;
  int32_t start = 0;
  {
    CFILE_PSP c{};
    ASSERT_EQ(open4(&c, path), 0);
    start = c.nblocks;
    ASSERT_EQ(cclose(&c), 0);
  }
  auto [first_after, last] = at_every_point(
      path, GetParam().mode,
      [&] {
        if (bsetcache(2 * kAppended) != 0) return 9;
        CFILE_PSP c{};
        if (open4(&c, path) != 0 || updbeg(&c) != 0) return 10;
        int rc = bextendrec(&c, kAppended);
        for (int32_t blk = start; blk < start + kAppended && rc == 0; ++blk) {
          rc = bgetblk(&c, &nb_work, blk);
          std::memset(nb_work.img + kNodeHdrSize, 1, kEntryArea);
          if (rc == 0) rc = bputblk(&c, &nb_work, blk);
        }
        if (rc == 0) rc = write_generation(&c, 1);
        int rc2 = updend(&c);
        return rc ? rc : rc2;
      },
      [&](long point) {
        const auto file = rftest::slurp(path);
        for (int32_t blk = start; blk < start + kAppended; ++blk)
          ASSERT_EQ(file.at(block_offset(blk) + kNodeHdrSize), 1) << "point " << point << ", block " << blk;
      });
  EXPECT_GT(first_after, 3) << "the appended blocks' writes and flush were no crash points";
  EXPECT_GT(last, first_after);
}

// A block changed, written out early (the bracket changes more blocks than
// the cache holds) and then changed back is what it was before the bracket
// at every kill point after the commit point: what the file holds of it is
// the early write, so it is logged and written again.
TEST_P(LogCrash, ABlockChangedBackAfterItWentOutEarlyIsWhatItWas) {
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  constexpr int32_t kBack = kBlocks + 1;  // outside the blocks of a generation
  const uint8_t before = rftest::slurp(path).at(block_offset(kBack) + kNodeHdrSize + 7);
  auto [first_after, last] = at_every_point(
      path, GetParam().mode,
      [&] {
        CFILE_PSP c{};
        if (open4(&c, path) != 0 || updbeg(&c) != 0) return 10;
        int rc = flip(&c, kBack);
        if (rc == 0) rc = write_generation(&c, 1);  // pushes kBack out of the cache
        if (rc == 0) rc = flip(&c, kBack);
        int rc2 = updend(&c);
        return rc ? rc : rc2;
      },
      [&](long point) {
        EXPECT_EQ(rftest::slurp(path).at(block_offset(kBack) + kNodeHdrSize + 7), before) << "point " << point;
      });
  EXPECT_GT(last, first_after);
}

// The log ahead of the file: killed at every write point of the replay, the
// next opener replays again and finds the committed generation.
TEST_P(LogCrash, AReplayKilledAtAnyPointIsReplayedAgain) {
  rftest::TempDir dir;
  const LogAhead a = log_ahead(dir);
  for (long point = 1;; ++point) {
    rftest::spit(a.path, a.file);
    rftest::spit(a.path + ".jnl", a.journal);
    int status = rftest::in_child([&] {
      rf_fault_arm(GetParam().mode, point, static_cast<uint32_t>(point));
      CFILE_PSP c{};
      int rc = open4(&c, a.path);
      rf_fault_disarm();
      return rc == 0 && cclose(&c) == 0 ? 0 : 11;
    });
    ASSERT_EQ(recovered_generation(a.path), 2) << "point " << point;
    if (!rftest::killed(status)) {
      ASSERT_EQ(rftest::exit_code(status), 0);
      EXPECT_GT(point, kBlocks) << "a replay writes every block of the log";
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LogCrash, ::testing::ValuesIn(kModes), [](const auto& info) { return info.param.name; });

TEST(LogAheadOfTheFile, AReadOnlyOpenIsRefusedUntilAReadWriteOpenerReplays) {
  rftest::TempDir dir;
  const LogAhead a = log_ahead(dir);
  CFILE_PSP ro{};
  EXPECT_EQ(bopen(&ro, a.path.c_str(), 'S', 1, kKeys), TL_INTERRUPTED);
  // The read/write open replays the log (no other opener lives), and then
  // read-only opens find the file whole, while it lives and after it.
  CFILE_PSP rw{};
  ASSERT_EQ(open4(&rw, a.path), 0);
  ASSERT_EQ(bopen(&ro, a.path.c_str(), 'S', 1, kKeys), 0);
  std::string why;
  EXPECT_EQ(read_generation(&ro, &why), 2) << why;
  EXPECT_EQ(cclose(&ro), 0);
  EXPECT_EQ(cclose(&rw), 0);
  ASSERT_EQ(bopen(&ro, a.path.c_str(), 'S', 1, kKeys), 0);
  EXPECT_EQ(read_generation(&ro, &why), 2) << why;
  EXPECT_EQ(cclose(&ro), 0);
}

// The log is checkpointed by the first bracket that finds it holding 4 MiB
// or more (the data file's flush and the new head's, then the bracket's
// own record), by none before: brackets of sixteen images each, counted in
// flushes, until one flushes more than its record. The journal grew with
// its log up to there, but not past the limit by more than the records
// that may cross it: zeros further on would be written for nothing. Every
// bracket, the one in the new log too, survives the reopen.
TEST(LogLimit, TheFirstBracketThatFindsTheLogPastFourMebibytesCheckpointsIt) {
  constexpr uint32_t kLimit = 4u << 20;
  constexpr uint64_t kCrossing = 64 << 10;  // room for the records that cross the limit
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  ASSERT_EQ(bsetcache(64), 0);  // the bracket's blocks stay cached: no record but its commit
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  auto log_end = [&] { return ldu32(rfsh_hint(&c) + 8); };
  auto bracket = [&](uint8_t g) {
    plat::fault_arm({.mode = FaultMode::fail, .at = 1L << 40, .layers = plat::kFaultEngine, .ops = plat::kFaultFlush});
    int rc = updbeg(&c);
    for (int32_t blk = 1; blk <= kBlocks && rc == 0; ++blk) rc = flip(&c, blk);
    c.info[0] = static_cast<char>(g);
    c.infolen = 1;
    c.hdrdirty = 1;
    const int rc2 = updend(&c);
    const long flushes = rf_fault_points();
    rf_fault_disarm();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rc2, 0);
    return flushes;
  };
  uint32_t found = 0;
  long flushes = 1;
  int n = 0;
  while (flushes == 1 && n < 1000 && !::testing::Test::HasFailure()) {
    found = log_end();
    flushes = bracket(static_cast<uint8_t>(++n));
    if (flushes == 1) {
      EXPECT_LT(found, kLimit) << "bracket " << n << " left a full log as it was";
    }
  }
  EXPECT_EQ(flushes, 3) << "bracket " << n;
  EXPECT_GE(found, kLimit) << "bracket " << n << " checkpointed a log below the limit";
  EXPECT_LT(log_end(), 20000u) << "the new log holds more than the one bracket";
  const uint64_t log_start = kSharedAreaSize + 2 * kBlockSize;
  EXPECT_GE(std::filesystem::file_size(path + ".jnl"), log_start + found);
  EXPECT_LE(std::filesystem::file_size(path + ".jnl"), log_start + kLimit + kCrossing);
  EXPECT_EQ(cdrop(&c), 0);  // no close: the reopen replays the new log
  ASSERT_EQ(bsetcache(10), 0);
  CFILE_PSP r{};
  ASSERT_EQ(open4(&r, path), 0);
  EXPECT_EQ(r.infolen, 1);
  EXPECT_EQ(static_cast<uint8_t>(r.info[0]), static_cast<uint8_t>(n));
  for (int32_t blk = 1; blk <= kBlocks; ++blk) {
    ASSERT_EQ(bgetblk(&r, &nb_work, blk), 0);
    EXPECT_EQ(nb_work.img[kNodeHdrSize + 7], n % 2 ? 0x5A : 0) << "block " << blk;
  }
  std::string why;
  EXPECT_EQ(bcheck(&r, &why), 0) << why;
  EXPECT_EQ(cclose(&r), 0);
}

// A bracket at a level other than 4 writes the file past the log: the log
// is checkpointed first, so that no later replay writes its older images
// over that bracket's changes.
TEST(MixedLevels, ABracketPastTheLogIsNotOverwrittenByALaterReplay) {
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  ASSERT_EQ(write_generation(&c, 1), 0);  // in the log, not flushed in the file
  ASSERT_EQ(csetfile(&c, 1), 0);
  ASSERT_EQ(write_generation(&c, 2), 0);  // written and flushed past the log
  ASSERT_EQ(cdrop(&c), 0);                // no close, no checkpoint: the next opener is alone
  EXPECT_EQ(recovered_generation(path), 2);
}

// A bracket larger than the cache writes blocks before its end; aborted, it
// puts them back without a flush. A power cut right after (a seeded half of
// the unflushed writes lost: the early writes may land, their put-back not)
// still leaves the file as before: the log holds the before-images of a
// bracket that never committed.
TEST(EvictedBlocks, AnAbortedBracketIsPutBackAlsoAfterAPowerCut) {
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  commit_generation(path, 1);
  const auto file = rftest::slurp(path), journal = rftest::slurp(path + ".jnl");
  // The bracket and its abort; its write points (the child's exit code).
  auto aborted = [](CFILE_PSP* c) {
    if (updbeg(c) != 0) return 11;
    for (int32_t blk = 1; blk <= kBlocks; ++blk) {
      if (bgetblk(c, &nb_work, blk) != 0) return 12;
      std::memset(nb_work.img + kNodeHdrSize, 7, kEntryArea);
      if (bputblk(c, &nb_work, blk) != 0) return 13;
    }
    if (!c->markwritten) return 14;  // nothing went out early
    if (updabort(c) != 0) return 15;
    std::string why;
    return read_generation(c, &why) == 1 ? 0 : 16;
  };
  const int points = rftest::exit_code(rftest::in_child([&] {
    CFILE_PSP c{};
    if (open4(&c, path) != 0) return 255;
    plat::fault_arm({.mode = FaultMode::fail, .at = 1L << 40, .layers = plat::kFaultEngine});
    return aborted(&c) == 0 ? static_cast<int>(rf_fault_points()) : 254;
  }));
  ASSERT_GT(points, kBlocks - 10) << "the early writes and their put-back";
  ASSERT_LT(points, 250);
  int early = 0;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    rftest::spit(path, file);
    rftest::spit(path + ".jnl", journal);
    int status = rftest::in_child([&] {
      CFILE_PSP c{};
      if (open4(&c, path) != 0) return 10;
      rf_fault_arm(FaultMode::powercut, points + 1, seed);  // the next bracket's first write
      if (int rc = aborted(&c)) return rc;
      write_generation(&c, 9);
      return 17;
    });
    ASSERT_TRUE(rftest::killed(status)) << "seed " << seed << ": " << rftest::exit_code(status);
    early += raw_blocks_of(rftest::slurp(path), 7) > 0 ? 1 : 0;
    EXPECT_EQ(recovered_generation(path), 1) << "seed " << seed;
  }
  EXPECT_GT(early, 0) << "no power cut left an early write of the aborted bracket in the file";
}

// A journal of the earlier version (two slots of before-images) whose
// bracket was cut short after its blocks reached the file, before its
// header did: a read-only open is refused, the read/write open puts it
// back as that version did, and the journal is a log from then on.
TEST(OldJournal, ABracketCutShortUnderTheEarlierVersionIsPutBackAndTheJournalBecomesALog) {
  rftest::TempDir dir;
  const std::string path = make_file(dir);
  commit_generation(path, 1);
  const auto before = rftest::slurp(path);
  commit_generation(path, 2);
  // The file: the old header, the new blocks.
  auto file = rftest::slurp(path);
  std::copy_n(before.begin(), kHdrSize, file.begin());
  rftest::spit(path, file);
  // The journal as the earlier version left it: the slot of the cut
  // bracket's generation with the old header and the old blocks' images.
  const auto generation = static_cast<uint32_t>(ld32(rftest::slurp(path).data() + kHdrChgCount)) + 1;
  const uint32_t s = generation & 1;
  std::vector<uint8_t> j(kSharedAreaSize + 2 * kBlockSize + (2 * kBlocks + 2) * (24 + kBlockSize), 0);
  uint8_t* slot = j.data() + kSharedAreaSize + kBlockSize * s;
  std::copy_n(before.begin(), kHdrSize, slot);
  st32(slot + 988, generation);
  st32(slot + 1016, kBlocks);
  st32(slot + 1020, jchecksum(slot, 992));
  for (uint32_t i = 0; i < kBlocks; ++i) {
    uint8_t* rec = j.data() + kSharedAreaSize + 2 * kBlockSize + (24 + kBlockSize) * (2 * i + s);
    const int32_t blk = static_cast<int32_t>(i) + 1;
    std::copy_n(before.begin() + block_offset(blk), kBlockSize, rec + 24);
    st32(rec + 8, blk);
    st32(rec + 12, jchecksum(rec + 24, kBlockSize));
    st32(rec + 20, generation);
  }
  rftest::spit(path + ".jnl", j);
  CFILE_PSP ro{};
  EXPECT_EQ(bopen(&ro, path.c_str(), 'S', 1, kKeys), TL_INTERRUPTED);
  EXPECT_EQ(recovered_generation(path), 1);
  const auto log = rftest::slurp(path + ".jnl");
  EXPECT_EQ(ldu32(log.data() + kSharedAreaSize + 512), 0x324A4652u) << "the journal carries the version mark";
  commit_generation(path, 3);
  EXPECT_EQ(recovered_generation(path), 3);
}

}  // namespace
