// An update bracket is all or nothing on disk: a process killed at any
// write point of a bracket that changes many blocks and the header (more
// blocks than the cache holds, so some go out in the middle), or cut off as
// by a power cut that loses what was not flushed, leaves the file that the
// next opener finds exactly as before the bracket or as after it.
#include <gtest/gtest.h>

#include <cstring>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_check.h"
#include "mora/rf/rf_fault.h"
#include "mora/rf/rf_file.h"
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

struct Crash {
  const char* name;
  FaultMode mode;
};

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
  // step of the commit was a crash point.
  EXPECT_GT(points, kBlocks - 10 + 8);
}

INSTANTIATE_TEST_SUITE_P(Modes, BracketCrash,
                         ::testing::Values(Crash{"Kill", FaultMode::kill}, Crash{"PowerCut", FaultMode::powercut}),
                         [](const auto& info) { return info.param.name; });

// A bracket that fits the cache flushes once: the journal, at its commit
// point, whether it overwrites blocks or also grows the file; the file is
// flushed by the checkpoints.
TEST(BracketFlushes, ABracketFlushesTheJournalOnce) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(open4(&c, path), 0);
  auto overwrite = [&](int32_t blocks, bool grow) {
    int rc = updbeg(&c);
    if (rc == 0 && grow) rc = bextendrec(&c, 10);
    for (int32_t blk = 1; blk <= blocks && rc == 0; ++blk) {
      rc = bgetblk(&c, &nb_work, blk);
      nb_work.img[kNodeHdrSize] ^= 1;
      if (rc == 0) rc = bputblk(&c, &nb_work, blk);
    }
    int rc2 = updend(&c);
    return rc ? rc : rc2;
  };
  const struct {
    int32_t blocks;
    bool grow;
  } cases[] = {{0, false}, {1, false}, {5, false}, {5, true}};
  for (const auto& k : cases) {
    plat::fault_arm({.mode = FaultMode::fail, .at = 1L << 40, .layers = plat::kFaultEngine, .ops = plat::kFaultFlush});
    ASSERT_EQ(overwrite(k.blocks, k.grow), 0);
    EXPECT_EQ(rf_fault_points(), 1) << k.blocks << " blocks" << (k.grow ? ", growing" : "");
    rf_fault_disarm();
  }
  EXPECT_EQ(cclose(&c), 0);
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

}  // namespace
