// Key entries rewritten in place: by key (cupdate, creplace) and at a
// position (cputcur), in an exclusive and in a shared open, with data that
// grows and shrinks across chunks; and key types set on a file that has
// them unused (bsetkeys).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mora/rf/rf_check.h"
#include "mora/rf/rf_file.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_lock.h"
#include "mora/rf/rf_search.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

constexpr int kNum = 1;  // key number 1: a 32-bit number
const KEYDESC kKeys[] = {{kNum, 3, nullptr}, {0, 0, nullptr}};

class Rewrite : public ::testing::TestWithParam<char> {
 protected:
  void SetUp() override {
    path_ = dir_.file("keys");
    ASSERT_EQ(bcreate(&c_, path_.c_str(), 'E', kFmtNative, kKeys), 0);
    ASSERT_EQ(cclose(&c_), 0);
    ASSERT_EQ(bopen(&c_, path_.c_str(), GetParam(), 2, kKeys), 0);
  }
  void TearDown() override {
    std::string why;
    EXPECT_EQ(bcheck(&c_, &why), 0) << why;
    EXPECT_EQ(cclose(&c_), 0);
  }
  bool shared() const { return GetParam() == 'S'; }

  int add(int32_t key, int32_t recno, const std::string& data) {
    return cadd(&c_, kNum, &key, recno, data.data(), static_cast<int>(data.size()));
  }
  int update(int32_t key, int32_t recno, const std::string& data) {
    return cupdate(&c_, kNum, &key, recno, data.data(), static_cast<int>(data.size()));
  }
  int replace(int32_t key, int32_t recno, const std::string& data) {
    return creplace(&c_, kNum, &key, recno, data.data(), static_cast<int>(data.size()));
  }
  // The data of (key, recno), or "<rc>" when it is not found.
  std::string data_of(int32_t key, int32_t recno) {
    std::vector<char> area(8192);
    int rc = cfind(&c_, kNum, &key, recno, area.data(), static_cast<int>(area.size()));
    if (rc != 0) return "<" + std::to_string(rc) + ">";
    return std::string(area.data(), static_cast<size_t>(c_.datalen));
  }

  rftest::TempDir dir_;
  std::string path_;
  CFILE_PSP c_{};
};

TEST_P(Rewrite, ByKeyReplacesOnlyAnExistingEntryAndReplaceAddsAMissingOne) {
  ASSERT_EQ(add(5, 1, "one"), 0);
  const std::string longer(700, 'L');  // several chunks
  EXPECT_EQ(update(5, 1, longer), 0);
  EXPECT_EQ(data_of(5, 1), longer);
  EXPECT_EQ(update(5, 1, "uno"), 0);
  EXPECT_EQ(data_of(5, 1), "uno");
  // No entry (key, record number): nothing is written.
  EXPECT_EQ(update(5, 2, "x"), TL_NOTFOUND);
  EXPECT_EQ(update(6, 1, "x"), TL_NOTFOUND);
  EXPECT_EQ(data_of(5, 2), "<-1>");
  EXPECT_EQ(data_of(6, 1), "<-1>");

  EXPECT_EQ(replace(5, 1, "replaced"), 0);
  EXPECT_EQ(data_of(5, 1), "replaced");
  EXPECT_EQ(replace(7, 2, "new"), 0);
  EXPECT_EQ(data_of(7, 2), "new");
  EXPECT_EQ(data_of(5, 1), "replaced");
}

TEST_P(Rewrite, AtThePositionNeedsAPositionAndInASharedOpenTheLock) {
  EXPECT_EQ(cputcur(&c_, kNum, "x", 1), TL_NOTFOUND) << "never positioned";
  ASSERT_EQ(add(5, 1, "one"), 0);
  ASSERT_EQ(add(9, 1, "nine"), 0);
  ASSERT_EQ(data_of(9, 1), "nine");
  if (shared()) {
    EXPECT_EQ(cputcur(&c_, kNum, "x", 1), TL_NEEDLOCK);
    EXPECT_EQ(data_of(9, 1), "nine");
    ASSERT_EQ(crlock(&c_, kNum), 0);
  }
  const std::string longer(600, 'N');
  EXPECT_EQ(cputcur(&c_, kNum, longer.data(), static_cast<int>(longer.size())), 0);
  if (shared()) {
    EXPECT_EQ(crunlock(&c_, kNum), 0);
  }
  EXPECT_EQ(data_of(9, 1), longer);
  EXPECT_EQ(data_of(5, 1), "one");
}

// A rewrite of the same shape goes where the entry lies, found through the
// key number's position when that rests on it and by a search otherwise,
// whatever entry the position holds: the entry named is rewritten, no other,
// and the position rests on it afterwards.
TEST_P(Rewrite, InPlaceTheNamedEntryChangesWhereverThePositionRested) {
  const std::string a(700, 'a'), b(700, 'b'), c(700, 'c');  // chunks over several leaves
  ASSERT_EQ(add(5, 1, a), 0);
  const int32_t five = 5;
  ASSERT_EQ(cdupadd(&c_, kNum, &five, 2, b.data(), static_cast<int>(b.size())), 0);
  ASSERT_EQ(add(7, 1, c), 0);
  struct Case {
    const char* rested;
    int32_t key, recno;  // where a search puts the position first (key 0: nowhere)
  };
  const Case cases[] = {{"on the entry", 5, 2}, {"on the same key's other record", 5, 1},
                        {"on the next key", 7, 1}, {"nowhere since the open", 0, 0}};
  char fill = 'A';
  for (const Case& k : cases) {
    SCOPED_TRACE(k.rested);
    if (k.key != 0) {
      ASSERT_EQ(data_of(k.key, k.recno).size(), a.size());
    } else {
      ASSERT_EQ(cclose(&c_), 0);
      ASSERT_EQ(bopen(&c_, path_.c_str(), GetParam(), 2, kKeys), 0);
    }
    const std::string neu(700, fill++);
    ASSERT_EQ(update(5, 2, neu), 0);
    EXPECT_EQ(c_.recno, 2);
    ASSERT_EQ(cnext(&c_, kNum, nullptr, 0), 0) << "a step from the rewritten entry";
    EXPECT_EQ(c_.recno, 1);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(c_.keyptr), 7);
    EXPECT_EQ(data_of(5, 2), neu);
    EXPECT_EQ(data_of(5, 1), a);
    EXPECT_EQ(data_of(7, 1), c);
  }
}

INSTANTIATE_TEST_SUITE_P(Opens, Rewrite, ::testing::Values('E', 'S'),
                         [](const auto& info) { return info.param == 'E' ? "Exclusive" : "Shared"; });

TEST(KeyTypes, SetOnlyWhereTheKeyNumberHasNoEntriesAndKeptInTheFile) {
  rftest::TempDir dir;
  const std::string path = dir.file("types");
  CFILE_PSP c{};
  ASSERT_EQ(bcreate(&c, path.c_str(), 'E', kFmtNative, kKeys), 0);
  const int32_t key = 5;
  ASSERT_EQ(cadd(&c, kNum, &key, 1, "d", 1), 0);
  const KEYDESC text2[] = {{2, 2, nullptr}, {0, 0, nullptr}};
  EXPECT_EQ(bsetkeys(&c, text2), 0);
  struct Case {
    const char* what;
    KEYDESC desc;
    int rc;
  } refused[] = {
      {"key number with entries", {kNum, 2, nullptr}, TL_KEYINUSE},
      {"key number 16", {16, 2, nullptr}, TL_BADKEYNO},
      {"key type 21", {3, 21, nullptr}, TL_BADKEYTYPE},
  };
  for (const Case& k : refused) {
    const KEYDESC list[] = {k.desc, {0, 0, nullptr}};
    EXPECT_EQ(bsetkeys(&c, list), k.rc) << k.what;
  }
  ASSERT_EQ(cclose(&c), 0);
  CFILE_PSP again{};
  const KEYDESC now[] = {{kNum, 3, nullptr}, {2, 2, nullptr}, {0, 0, nullptr}};
  ASSERT_EQ(bopen(&again, path.c_str(), 'E', 1, now), 0);
  EXPECT_EQ(again.keytype[2], 2);
  EXPECT_EQ(again.keytype[kNum], 3) << "a refused change leaves the type";
  EXPECT_EQ(again.keytype[3], 0);
  EXPECT_EQ(cclose(&again), 0);
}

}  // namespace
