// The check of a compacted file: sound files pass untouched, entries out of
// order are moved to the salvage file (alone, or with the open record they
// interrupt), malformed trees are reported, bad arguments refused.
#include "mora/db/prog/ccheck.h"

#include <gtest/gtest.h>

#include <map>

#include "mora/db/prog/tests/rfraw.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_search.h"
#include "mora/rf/tests/rf_records_util.h"

namespace {

using rfraw::Entry;
using rfraw::last;

const KEYDESC kIntKey[] = {{1, 5, nullptr}, {0, 0, nullptr}};

// A new file with key 1 of type 5, in native order.
void make_file(const std::string& path) {
  CFILE_PSP c{};
  ASSERT_EQ(bcreate(&c, path.c_str(), 'E', kFmtNative, kIntKey), 0);
  ASSERT_EQ(cclose(&c), 0);
}

// key -> data of every key-1 entry, read through the engine.
std::map<int32_t, std::string> key_entries(const std::string& path) {
  CFILE_PSP c{};
  std::map<int32_t, std::string> out;
  EXPECT_EQ(bopen(&c, path.c_str(), 'E', 2, kIntKey), 0);
  std::vector<char> buf(31232);
  for (int rc = cfirst(&c, 1, buf.data(), 31232); rc == 0; rc = cnext(&c, 1, buf.data(), 31232))
    out[ld32(c.keybuf)] = std::string(buf.data(), c.datalen);
  cclose(&c);
  return out;
}

class CcheckTest : public ::testing::Test {
 protected:
  rftest::TempDir dir_;
  std::string file_ = dir_.file("trgcfg.new");
  std::string err_ = dir_.file("trgcfg.err");
};

TEST_F(CcheckTest, CompactedRecordFilePassesAndLeavesAnEmptySalvageFile) {
  rftest::Records r;
  ASSERT_EQ(r.create(file_), 0);
  rftest::Model model;
  for (int i = 0; i < 150; ++i) {
    auto [k, v] = rftest::population(i);
    ASSERT_EQ(r.add(k, v), 0);
    model[k] = v;
  }
  ASSERT_EQ(r.close(), 0);

  EXPECT_EQ(ccheck(file_.c_str(), err_.c_str()), 0);

  ASSERT_EQ(r.open(file_), 0);
  rftest::Model back;
  EXPECT_EQ(r.read_all(back), 0);
  EXPECT_EQ(back, model);
  ASSERT_EQ(r.close(), 0);
  EXPECT_TRUE(rfraw::entries(err_).empty());
}

struct LeafCase {
  const char* name;
  std::vector<Entry> planted;
  int result;
  std::vector<Entry> kept;
  std::vector<Entry> salvaged;
};

TEST_F(CcheckTest, OneLeafCases) {
  const Entry a{1, 5, 1, last(0), "a"}, b{1, 10, 1, last(0), "b"}, c{1, 20, 1, last(0), "c"};
  const Entry open0{1, 10, 2, 0, "x0"}, open1{1, 10, 2, 1, "x1"};
  const LeafCase cases[] = {
      {"in order", {a, b, c}, 0, {a, b, c}, {}},
      {"empty tree", {}, 0, {}, {}},
      {"smaller key after a greater one", {b, a, c}, kCheckBad, {b, c}, {a}},
      {"same key and record twice", {a, b, b, c}, kCheckBad, {a, b, c}, {b}},
      {"smaller key interrupts an open record", {open0, open1, a, c}, kCheckBad, {a, c}, {open0, open1}},
      {"chunk skipped in an open record", {a, open0, Entry{1, 10, 2, last(2), "x2"}, c}, kCheckBad,
       {a, c}, {open0, Entry{1, 10, 2, last(2), "x2"}}},
      {"last record of the tree does not end", {a, open0}, kCheckBad, {a, open0}, {}},
      {"further chunk of another key", {a, Entry{1, 7, 1, 1, "y"}, c}, kCheckBad, {a, c},
       {Entry{1, 7, 1, 1, "y"}}},
  };
  for (const LeafCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove(file_);
    std::filesystem::remove(err_);
    make_file(file_);
    rfraw::write_leaf(file_, k.planted);
    EXPECT_EQ(ccheck(file_.c_str(), err_.c_str()), k.result);
    EXPECT_EQ(rfraw::entries(file_), k.kept);
    auto salvaged = rfraw::entries(err_);
    std::sort(salvaged.begin(), salvaged.end(), [](const Entry& x, const Entry& y) {
      return std::tie(x.key, x.recno, x.chunk) < std::tie(y.key, y.recno, y.chunk);
    });
    EXPECT_EQ(salvaged, k.salvaged);
  }
}

// Entries of 2000 bytes span several leaves; a chunk number skipped at the
// start of a later leaf moves the whole record, from chunk 0 in an earlier
// leaf on, and nothing else.
TEST_F(CcheckTest, RecordInterruptedInALaterLeafMovesAcrossBlocks) {
  CFILE_PSP c{};
  ASSERT_EQ(bcreate(&c, file_.c_str(), 'E', kFmtNative, kIntKey), 0);
  std::map<int32_t, std::string> model;
  for (int32_t k = 1; k <= 40; ++k) {
    std::string data(2000, static_cast<char>('a' + k % 26));
    data[0] = static_cast<char>(k);
    ASSERT_EQ(cdupadd(&c, 1, &k, k, data.data(), static_cast<int>(data.size())), 0);
    model[k] = data;
  }
  ASSERT_EQ(cclose(&c), 0);

  auto f = rftest::slurp(file_);
  auto leaves = rfraw::leaves(f);
  ASSERT_GT(leaves.size(), 4u);
  size_t victim = leaves[3].front();  // a continuation chunk opens leaf 3
  ASSERT_NE(f[victim + 2] & 0x7f, 0);
  const int32_t damaged = ld32(f.data() + victim + 7);
  f[victim + 2] = static_cast<uint8_t>(f[victim + 2] + 1);
  rftest::spit(file_, f);

  EXPECT_EQ(ccheck(file_.c_str(), err_.c_str()), kCheckBad);
  model.erase(damaged);
  EXPECT_EQ(key_entries(file_), model);
  for (const Entry& e : rfraw::entries(err_)) EXPECT_EQ(e.key, damaged);
  EXPECT_EQ(rfraw::entries(err_).size(), (2000u + 239) / 240) << "chunks of 244 - 4 bytes";

  std::filesystem::remove(err_);
  EXPECT_EQ(ccheck(file_.c_str(), err_.c_str()), 0) << "the salvaged file is in order";
}

TEST_F(CcheckTest, RootLevelThatDoesNotMatchTheHeightIsReported) {
  make_file(file_);
  rfraw::write_leaf(file_, {Entry{1, 5, 1, last(0), "a"}});
  auto f = rftest::slurp(file_);
  st32(f.data() + kHdrHeight0, 2);
  rftest::spit(file_, f);
  EXPECT_EQ(ccheck(file_.c_str(), err_.c_str()), kCheckBad);
  EXPECT_TRUE(rfraw::entries(err_).empty());
}

TEST_F(CcheckTest, MissingPathsAndFilesAreRefused) {
  EXPECT_EQ(ccheck(nullptr, err_.c_str()), -2);
  EXPECT_EQ(ccheck(file_.c_str(), ""), -2);
  EXPECT_NE(ccheck(file_.c_str(), err_.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(err_));
  make_file(file_);
  make_file(err_);
  EXPECT_EQ(ccheck(file_.c_str(), err_.c_str()), TL_EXISTS) << "the salvage file is created exclusively";
}

}  // namespace
