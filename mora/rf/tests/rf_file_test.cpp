// Opening, creating and closing record files: the errors a caller can meet,
// and damaged files that must give a clear error, never a crash or a loop.
#include <gtest/gtest.h>

#include <filesystem>

#include "mora/rf/rf_block.h"
#include "mora/rf/rf_bracket.h"
#include "mora/rf/rf_check.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_search.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

// Key number, key type and key program; the entry with number 0 ends the list. Files here have one
// key, number 1 of type 2, with no program.
const KEYDESC kKeys[] = {{1, 2, nullptr}, {0, 0, nullptr}};

// Creates the file and closes it at once, so tests start from a closed file whose bytes they can
// read or rewrite. The header fills the first 1024 bytes and block n starts at 1024 * (n + 1), so
// block 0 is at 1024 and block 1 at 2048.
std::string make_file(const rftest::TempDir& dir, const char* name = "f") {
  std::string path = dir.file(name);
  CFILE_PSP c{};
  EXPECT_EQ(bcreate(&c, path.c_str(), 'E', kFmtNative, kKeys), 0);
  EXPECT_EQ(cclose(&c), 0);
  return path;
}

TEST(Open, MissingFileIsNotFound) {
  rftest::TempDir dir;
  CFILE_PSP c{};
  EXPECT_EQ(bopen(&c, dir.file("none").c_str(), 'S', 2, kKeys), TL_NOTFOUND);
  // A failed open leaves the state 'C', not the 'I' of a zeroed context that no open has touched.
  EXPECT_EQ(bstate(&c), 'C');
}

// Comparing the whole image also catches a create that reports the error but has already rewritten
// part of the file.
TEST(Create, OverAnExistingFileIsRefusedAndLeavesIt) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  auto before = rftest::slurp(path);
  CFILE_PSP c{};
  EXPECT_EQ(bcreate(&c, path.c_str(), 'E', kFmtNative, kKeys), TL_EXISTS);
  EXPECT_EQ(rftest::slurp(path), before);
}

TEST(Create, BadArgumentsLeaveNoFile) {
  rftest::TempDir dir;
  const KEYDESC key16[] = {{16, 2, nullptr}, {0, 0, nullptr}};
  const KEYDESC type21[] = {{1, 21, nullptr}, {0, 0, nullptr}};
  // The format cases use good keys and the key cases use format 1, which is valid, so each row has
  // a single fault and its code can only come from that fault.
  struct Case {
    int format;
    const KEYDESC* keys;
    int rc;
  } cases[] = {{0, kKeys, TL_BADFORMAT}, {4, kKeys, TL_BADFORMAT}, {1, key16, TL_BADKEYNO}, {1, type21, TL_BADKEYTYPE}};
  for (const Case& k : cases) {
    CFILE_PSP c{};
    EXPECT_EQ(bcreate(&c, dir.file("x").c_str(), 'E', k.format, k.keys), k.rc);
    // Checked after each row, because the rows share one path and a file left by one would be in
    // the way of the next.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
  }
}

TEST(Open, KeyDescriptorsMustMatchTheFile) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  const KEYDESC key16[] = {{16, 2, nullptr}, {0, 0, nullptr}};
  const KEYDESC other[] = {{1, 5, nullptr}, {0, 0, nullptr}};
  // A key program made of nothing but its end step; the open must refuse it although the key's
  // number and type match the file.
  const KEYSTEP empty[] = {{kKeyStepEnd, {}, 0, 0, 0, {}}};
  const KEYDESC badprog[] = {{1, 2, empty}, {0, 0, nullptr}};
  // The file has key 1 of type 2: number 16 is refused as a number, type 5 for key 1 as a type,
  // and a null list gives the type error too.
  struct Case {
    const KEYDESC* keys;
    int rc;
  } cases[] = {{key16, TL_BADKEYNO}, {other, TL_BADKEYTYPE}, {nullptr, TL_BADKEYTYPE}, {badprog, TL_BADPROG}};
  for (const Case& k : cases) {
    CFILE_PSP c{};
    EXPECT_EQ(bopen(&c, path.c_str(), 'S', 2, k.keys), k.rc);
    EXPECT_EQ(bstate(&c), 'C');
  }
}

TEST(Open, SharedOpenOfAFileCreatedExclusiveWorksAndSlotsAreDistinct) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP a{}, b{};
  ASSERT_EQ(bopen(&a, path.c_str(), 'S', 2, kKeys), 0);
  ASSERT_EQ(bopen(&b, path.c_str(), 'S', 2, kKeys), 0);
  EXPECT_EQ(a.mode, 'S');
  // Both contexts belong to this one process, so slots are given out per open context and not per
  // process.
  EXPECT_NE(a.slot, b.slot);
  EXPECT_EQ(bslotlive(&a, b.slot), 1);
  EXPECT_EQ(cclose(&b), 0);
  EXPECT_EQ(bslotlive(&a, b.slot), 0);
  EXPECT_EQ(cclose(&a), 0);
}

TEST(Open, AllSlotsTakenRefusesTheNextSharedOpen) {
  // One context more than there are slots; the last never opens, so the closing loop leaves it
  // out.
  rftest::TempDir dir;
  std::string path = make_file(dir);
  std::vector<CFILE_PSP> ctx(kSlots + 1);
  for (int i = 0; i < kSlots; ++i) ASSERT_EQ(bopen(&ctx[i], path.c_str(), 'S', 2, kKeys), 0) << i;
  EXPECT_EQ(bopen(&ctx[kSlots], path.c_str(), 'S', 2, kKeys), TL_NOSLOT);
  for (int i = 0; i < kSlots; ++i) EXPECT_EQ(cclose(&ctx[i]), 0);
}

TEST(Open, ExclusiveOpenKeepsOthersOut) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP a{}, b{};
  ASSERT_EQ(bopen(&a, path.c_str(), 'E', 2, kKeys), 0);
  // The refusal has the same code as a missing file, so a caller can't tell the two apart by the
  // code alone.
  EXPECT_EQ(bopen(&b, path.c_str(), 'S', 2, kKeys), TL_NOTFOUND);
  EXPECT_EQ(cclose(&a), 0);
}

TEST(Open, LeftOverOpenWaitMarkIsClearedAfterWaiting) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  auto img = rftest::slurp(path);
  // The mark is two bytes, set here by hand with no opener alive to take it back. The open must
  // still succeed, and both bytes must be zero on disk afterwards.
  img[kOffOpenMark] = kMarkLo;
  img[kOffOpenMark + 1] = kMarkHi;
  rftest::spit(path, img);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'S', 2, kKeys), 0);
  EXPECT_EQ(cclose(&c), 0);
  img = rftest::slurp(path);
  EXPECT_EQ(img[kOffOpenMark], 0);
  EXPECT_EQ(img[kOffOpenMark + 1], 0);
}

TEST(Context, OperationsOnAClosedOrForeignContextAreRefused) {
  CFILE_PSP c{};
  EXPECT_EQ(bstate(&c), 'I');
  EXPECT_EQ(cclose(&c), TL_NOTOPEN);
  EXPECT_EQ(csetfile(&c, 4), TL_NOTOPEN);
  EXPECT_EQ(bflush(&c), TL_NOTOPEN);
}

TEST(Context, SharedLevelsTwoAndThreeBecomeOne) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'S', 2, kKeys), 0);
  // Mode 2 in bopen is not the level: a shared file starts at level 1. Asking for 3 succeeds but
  // leaves 1, 5 is refused with -1, and 4 is taken as given.
  EXPECT_EQ(c.level, 1);
  EXPECT_EQ(csetfile(&c, 3), 0);
  EXPECT_EQ(c.level, 1);
  EXPECT_EQ(csetfile(&c, 5), -1);
  EXPECT_EQ(csetfile(&c, 4), 0);
  EXPECT_EQ(c.level, 4);
  EXPECT_EQ(bflush(&c), 0);  // shared files are written at every bracket end
  EXPECT_EQ(cclose(&c), 0);
}

// ---- damaged files ---------------------------------------------------------------------

struct Damage {
  const char* name;
  // Edits the whole file image in place and may also change its length.
  std::function<void(std::vector<uint8_t>&)> damage;
  int open_rc;    // result of bopen
  int32_t blk;    // then this block is fetched ...
  int fetch_rc;   // ... with this result
};

class DamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, GivesAClearError) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  auto img = rftest::slurp(path);
  GetParam().damage(img);
  rftest::spit(path, img);
  CFILE_PSP c{};
  // Read-only: the open itself reads no block (no lock purge).
  ASSERT_EQ(bopen(&c, path.c_str(), 'S', 1, kKeys), GetParam().open_rc);
  // When the open is meant to fail, the row's block and fetch result are unused and stay 0 in the
  // table.
  if (GetParam().open_rc != 0) {
    EXPECT_EQ(bstate(&c), 'C');
    return;
  }
  ASSERT_EQ(rdbeg(&c), 0);
  EXPECT_EQ(bgetblk(&c, &nb_work, GetParam().blk), GetParam().fetch_rc);
  EXPECT_EQ(rdend(&c), 0);
  EXPECT_EQ(cclose(&c), 0);
}

// Offsets count from the start of the file: a header field is used as it is, a field of block 0
// needs 1024 added.
void set32(std::vector<uint8_t>& img, size_t off, int32_t v) { st32(img.data() + off, static_cast<uint32_t>(v)); }

// The range check and the read fail differently. Block 3 of an intact file lies past its last
// block, 2, and is damage. With the header claiming 1 << 30 blocks, block 1 << 20 passes the range
// check and the read runs off the end, a short read. Cutting the file to 1024 + 512 bytes keeps
// the header whole, so the open succeeds and only block 0 comes up short.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(
        Damage{"Empty", [](auto& img) { img.clear(); }, TL_SHORTREAD, 0, 0},
        Damage{"ShorterThanHeader", [](auto& img) { img.resize(200); }, TL_SHORTREAD, 0, 0},
        Damage{"BadSignature", [](auto& img) { img[kHdrSigL] = 'X'; }, TL_NOTTREELOK, 0, 0},
        Damage{"AllZero", [](auto& img) { std::fill(img.begin(), img.end(), 0); }, TL_NOTTREELOK, 0, 0},
        Damage{"TruncatedBlocks", [](auto& img) { img.resize(1024 + 512); }, 0, 0, TL_SHORTREAD},
        Damage{"BlockBeyondTheFile", [](auto&) {}, 0, 3, TL_DAMAGED},
        Damage{"NegativeBlock", [](auto&) {}, 0, -2, TL_NEGBLOCK},
        Damage{"CountTooLarge", [](auto& img) { st16(img.data() + 1024 + kNodeCount, 200); }, 0, 0, TL_DAMAGED},
        Damage{"FreeBytesTooLarge", [](auto& img) { st16(img.data() + 1024 + kNodeFree, 2000); }, 0, 0, TL_DAMAGED},
        Damage{"LevelNonsense", [](auto& img) { st16(img.data() + 1024 + kNodeLevel, -9); }, 0, 0, TL_DAMAGED},
        Damage{"HugeBlockCount", [](auto& img) { set32(img, kHdrNBlocks, 1 << 30); }, 0, 1 << 20, TL_SHORTREAD}),
    [](const auto& info) { return info.param.name; });

TEST(DamagedFile, CheckerFindsLoopsAndLostBlocksWithoutLooping) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"free list loop",
       [](auto& img) {
         // The free list starts at block 1, whose right link names block 1 again, so following
         // links without a visited check would never end. The next-block field of 2 brings block 1
         // into the range in use.
         set32(img, kHdrFreeBlk, 1);
         set32(img, kHdrNextBlk, 2);
         set32(img, 2048 + kNodeRight, 1);
         st16(img.data() + 2048 + kNodeLevel, -1);
       }},
      {"lost block", [](auto& img) { set32(img, kHdrNextBlk, 2); }},
      {"sibling to itself", [](auto& img) { set32(img, 1024 + kNodeRight, 0); }},
      {"free bytes disagree", [](auto& img) { st16(img.data() + 1024 + kNodeFree, 1000); }},
  };
  // Each case damages a fresh copy, so faults don't add up and each must be found by itself.
  auto good = rftest::slurp(path);
  for (const Case& k : cases) {
    auto img = good;
    k.damage(img);
    rftest::spit(path, img);
    CFILE_PSP c{};
    ASSERT_EQ(bopen(&c, path.c_str(), 'S', 1, kKeys), 0) << k.what;
    std::string why;
    EXPECT_EQ(bcheck(&c, &why), TL_DAMAGED) << k.what;
    EXPECT_NE(why.find("block"), std::string::npos) << why;
    EXPECT_EQ(cclose(&c), 0);
  }
  // The undamaged bytes must pass, which shows that the refusals above came from the damage and
  // not from the checker refusing every file.
  rftest::spit(path, good);
  CFILE_PSP c{};
  ASSERT_EQ(bopen(&c, path.c_str(), 'S', 1, kKeys), 0);
  std::string why;
  EXPECT_EQ(bcheck(&c, &why), 0) << why;
  EXPECT_EQ(cclose(&c), 0);
}

// Damage met by an ordinary search is reported with the file, the block and
// the fault, and the search answers -30.
struct Report {
  std::string file;
  int32_t blk;
  std::string what;
};
std::vector<Report> g_reports;
// Handed over as a plain function pointer, so it can't capture and keeps its reports in a global.
// The strings are copied into the report and stay valid after the call.
void keep_report(const char* file, int32_t blk, const char* what) { g_reports.push_back({file, blk, what}); }

TEST(DamagedFile, SearchReportsTheFileTheBlockAndTheFault) {
  rftest::TempDir dir;
  std::string path = make_file(dir);
  const auto good = rftest::slurp(path);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    // The block the report must name. For the root link it is the link's target, 5, which the file
    // doesn't have; the other faults lie in block 0 itself.
    int32_t blk;
    const char* fault;
  } cases[] = {
      {"free bytes", [](auto& img) { st16(img.data() + 1024 + kNodeFree, 1000); }, 0,
       "entry count and free bytes disagree"},
      {"tree level", [](auto& img) { st16(img.data() + 1024 + kNodeLevel, 3); }, 0, "node on the wrong tree level"},
      {"root link", [](auto& img) { set32(img, kHdrRoot0, 5); }, 5, "node link outside the blocks present"},
      {"implausible", [](auto& img) { st16(img.data() + 1024 + kNodeCount, 200); }, 0, "implausible node header"},
  };
  rf_set_damage_reporter(keep_report);
  for (const Case& k : cases) {
    auto img = good;
    k.damage(img);
    rftest::spit(path, img);
    // Emptied for each case, so a size of 1 means that this search reported its fault exactly
    // once.
    g_reports.clear();
    CFILE_PSP c{};
    ASSERT_EQ(bopen(&c, path.c_str(), 'S', 1, kKeys), 0) << k.name;
    char data[16];
    EXPECT_EQ(cfirst(&c, 1, data, sizeof data), TL_DAMAGED) << k.name;
    // Must stop the test on failure, since the lines below index the first report.
    ASSERT_EQ(g_reports.size(), 1u) << k.name;
    EXPECT_EQ(g_reports[0].file, path) << k.name;
    EXPECT_EQ(g_reports[0].blk, k.blk) << k.name;
    EXPECT_EQ(g_reports[0].what, k.fault) << k.name;
    EXPECT_EQ(cclose(&c), 0);
  }
  // The reporter is set for the whole process, so it is taken out again before other tests run.
  rf_set_damage_reporter(nullptr);
}

}  // namespace
