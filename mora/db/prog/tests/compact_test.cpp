// Compaction of one file: after heavy churn the copy is smaller and holds
// the same records, in order, with the header facts carried over; an empty
// file gets next record number 2; the byte order is kept; the messages are
// formatted as the program shows them.
#include "mora/db/prog/compact.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "mora/co/tests/task_env.h"
#include "mora/db/prog/ccheck.h"
#include "mora/rf/rf_key.h"
#include "mora/rf/rf_record.h"
#include "mora/rf/rf_search.h"
#include "mora/rf/tests/rf_records_util.h"
#include "mora/rf/tests/rf_test_util.h"

namespace {

class CompactTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    in_ = dir() + "/catalog";
    out_ = in_ + ".new";
  }
  std::string in_, out_;
};

struct Header {
  int32_t nextrec, nfreerec, nrecs;
  std::string info;
};

Header header_of(const std::string& path) {
  CFILE_PSP c{};
  EXPECT_EQ(_bopen(&c, path.c_str(), 'E', 1), 0);
  Header h{c.nextrec, c.nfreerec, c.nrecs, std::string(c.info, c.infolen)};
  cclose(&c);
  return h;
}

TEST_F(CompactTest, ChurnedFileShrinksAndKeepsEveryRecord) {
  rftest::Records r;
  ASSERT_EQ(r.create(in_), 0);
  rftest::Model model;
  for (int i = 0; i < 240; ++i) {
    auto [k, v] = rftest::population(i);
    ASSERT_EQ(r.add(k, v), 0);
    model[k] = v;
  }
  for (int i = 0; i < 240; i += 2) {
    auto [k, v] = rftest::population(i, 1);
    ASSERT_EQ(r.update(k, v), 0);
    model[k] = v;
  }
  for (int i = 0; i < 240; i += 3) {
    auto [k, v] = rftest::population(i);
    ASSERT_EQ(r.remove(k), 0);
    model.erase(k);
  }
  ASSERT_EQ(csetinfo(r.ctx(), "custom", 6), 0);
  ASSERT_EQ(r.close(), 0);
  const Header before = header_of(in_);
  ASSERT_GT(before.nfreerec, 0);

  ASSERT_EQ(compact(ctx(), in_.c_str(), out_.c_str()), 0);

  EXPECT_LT(std::filesystem::file_size(out_), std::filesystem::file_size(in_));
  const Header after = header_of(out_);
  EXPECT_EQ(after.nextrec, before.nextrec);
  EXPECT_EQ(after.nrecs, before.nrecs);
  EXPECT_EQ(after.nfreerec, 0) << "freed record numbers are not carried over";
  EXPECT_EQ(after.info, "custom");
  EXPECT_EQ(ccheck(out_.c_str(), (out_ + ".err").c_str()), 0);

  ASSERT_EQ(r.open(out_), 0);
  rftest::Model back;
  std::vector<std::pair<int32_t, std::string>> by_group;
  EXPECT_EQ(r.read_all(back, &by_group), 0);
  EXPECT_EQ(back, model);
  EXPECT_EQ(by_group, rftest::group_order(model));
  std::string why;
  EXPECT_EQ(r.check(&why), 0) << why;
  auto [k, v] = rftest::population(999);
  EXPECT_EQ(r.add(k, v), 0) << "the copy takes new records";
  EXPECT_EQ(r.close(), 0);
}

TEST_F(CompactTest, EmptyFileGetsNextRecordNumberTwoAndSaysSo) {
  rftest::Records r;
  ASSERT_EQ(r.create(in_), 0);
  ASSERT_EQ(r.close(), 0);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(compact(ctx(), in_.c_str(), out_.c_str()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Maximum number of records reset to 2.\n");
  EXPECT_EQ(header_of(out_).nextrec, 2);
}

TEST_F(CompactTest, OldOutputIsReplacedAndAMissingInputFails) {
  rftest::spit(out_, {1, 2, 3});
  EXPECT_EQ(compact(ctx(), in_.c_str(), out_.c_str()), 0x2107);
  rftest::Records r;
  ASSERT_EQ(r.create(in_), 0);
  ASSERT_EQ(r.close(), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(compact(ctx(), in_.c_str(), out_.c_str()), 0);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(ccheck(out_.c_str(), (out_ + ".err").c_str()), 0);
}

// Record data chunks hold numbers in their file's order, so a big-endian
// file must stay big-endian.
TEST_F(CompactTest, ByteOrderOfTheInputIsKept) {
  const KEYDESC keys[] = {{1, 5, nullptr}, {2, 2, nullptr}, {0, 0, nullptr}};
  CFILE_PSP c{};
  ASSERT_EQ(bcreate(&c, in_.c_str(), 'E', kFmtBig, keys), 0);
  std::map<int32_t, std::string> model;
  for (int32_t k = 1; k <= 30; ++k) {
    std::string data(k * 37, static_cast<char>('a' + k % 26));
    ASSERT_EQ(cdupadd(&c, 1, &k, k, data.data(), static_cast<int>(data.size())), 0);
    model[k] = data;
  }
  const uint32_t order = c.byteorder;
  ASSERT_EQ(cclose(&c), 0);
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(compact(ctx(), in_.c_str(), out_.c_str()), 0);
  ::testing::internal::GetCapturedStdout();

  ASSERT_EQ(bopen(&c, out_.c_str(), 'E', 2, keys), 0);
  EXPECT_EQ(c.byteorder, order);
  std::map<int32_t, std::string> back;
  std::vector<char> buf(31232);
  for (int rc = cfirst(&c, 1, buf.data(), 31232); rc == 0; rc = cnext(&c, 1, buf.data(), 31232)) {
    EXPECT_EQ(c.recno, ld32(c.keybuf));
    back[ld32(c.keybuf)] = std::string(buf.data(), c.datalen);
  }
  EXPECT_EQ(back, model);
  EXPECT_EQ(c.keytype[2], 2) << "key types come from the input's header";
  cclose(&c);
}

TEST(DisplayMsg, FillsInsertsInOrderAndRefusesLongTexts) {
  struct Case {
    const char* text;
    std::string inserts;
    std::string shown;
  };
  const std::string long_insert(2100, 'x');
  const Case cases[] = {
      {"File %s compressed successfully.", "/db/auth", "File /db/auth compressed successfully.\n"},
      {"Open file for %s record returned %s.", "/db/users|-5", "Open file for /db/users record returned -5.\n"},
      {"%s and %s", "only", "only and \n"},
      {"no places", "extra", "no places\n"},
      {"Big %s", long_insert, "Message Big %s too long\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    display_msg(c.text, c.inserts);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.shown);
  }
}

}  // namespace
