// The sense-code table file: what loads, what is refused and with which
// line, the skipped blank last line, and a failed reload that keeps the
// table loaded before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "mora/rq/rq_sense.h"
#include "platform/process.h"
#include "rq_testenv.h"

using namespace rq_test;

namespace {

class SenseTable : public RqTest {
 protected:
  void write(const std::string& text) { msg_test::write_file(dir() / "db" / "errtolvl", text); }
  std::vector<std::pair<uint32_t, uint16_t>> table() const {
    std::vector<std::pair<uint32_t, uint16_t>> out;
    if (const RQ_SENSE_TBL* t = tws()->sense_tbl)
      for (uint32_t i = 0; i < t->count; ++i) out.emplace_back(t->entry[i].code, t->entry[i].level);
    return out;
  }
  // The level the first entry of that code gives, as the lookup takes it.
  uint16_t first_level(uint32_t code) const {
    for (auto [c, l] : table())
      if (c == code) return l;
    return 16;
  }
};

using Table = std::vector<std::pair<uint32_t, uint16_t>>;

TEST_F(SenseTable, FileCases) {
  struct Case {
    const char* what;
    std::string text;
    uint16_t rc;
    Table want;
    std::string message;  // logged on failure
  } cases[] = {
      {"one line", "0838:0024 error\n", 0, {{0x08380024, 8}}, ""},
      {"every keyword in any case, blanks and remarks",
       "# remark\n  \t0001:0002 NORMAL text after\n\n0003:0004 Warning\r\n  # another\n"
       "0005:0006 eRRoR\n0007:0008 severe\n0009:000A UNRECOV\n",
       0, {{0x00010002, 0}, {0x00030004, 4}, {0x00050006, 8}, {0x00070008, 12}, {0x0009000A, 16}}, ""},
      {"a last line without a newline is ignored", "0838:0024 ERROR\n0838:0025 WARNING", 0, {{0x08380024, 8}},
       ""},
      {"a blank last line is skipped", "0838:0024 ERROR\n   \t \n", 0, {{0x08380024, 8}}, ""},
      {"remarks only", "# one\n   # two\n", RQ_SENSE_FAILED, {}, "return code 0)"},
      {"empty file", "", RQ_SENSE_FAILED, {}, "return code 0)"},
      {"short code", "0838:0024 ERROR\n838:24 ERROR\n", RQ_SENSE_FAILED, {}, "Line 2 of"},
      {"UNRECOVERABLE is too long", "0838:0024 UNRECOVERABLE\n", RQ_SENSE_FAILED, {}, "Line 1 of"},
      {"unknown level", "\n\n0838:0024 FATAL\n", RQ_SENSE_FAILED, {}, "Line 3 of"},
  };
  for (const Case& c : cases) {
    tws()->sense_tbl = nullptr;
    write(c.text);
    size_t before = log().size();
    EXPECT_EQ(rq_init_sense_tbl(ctx()), c.rc) << c.what;
    EXPECT_EQ(table(), c.want) << c.what;
    std::string logged = log().substr(before);
    if (c.rc == 0) {
      EXPECT_EQ(logged, "") << c.what;
    } else {
      EXPECT_NE(logged.find("KVXRQ142E"), std::string::npos) << c.what;
      EXPECT_NE(logged.find(c.message), std::string::npos) << c.what << ": " << logged;
    }
  }
}

TEST_F(SenseTable, TheFirstOfTwoEqualCodesWins) {
  write("0838:0024 WARNING\n0838:0024 SEVERE\n");
  ASSERT_EQ(rq_init_sense_tbl(ctx()), 0);
  EXPECT_EQ(first_level(0x08380024), 4);
  EXPECT_EQ(table().size(), 2u);
}

TEST_F(SenseTable, AFailedReloadKeepsTheTableLoadedBefore) {
  write("0838:0024 ERROR\n");
  ASSERT_EQ(rq_init_sense_tbl(ctx()), 0);
  const RQ_SENSE_TBL* loaded = tws()->sense_tbl;
  for (std::string bad : {"0838:0024 ERROR\nxx\n", "# nothing\n"}) {
    write(bad);
    EXPECT_EQ(rq_init_sense_tbl(ctx()), RQ_SENSE_FAILED);
    EXPECT_EQ(tws()->sense_tbl, loaded);
    EXPECT_EQ(table(), (Table{{0x08380024, 8}}));
  }
  std::filesystem::remove(dir() / "db" / "errtolvl");
  EXPECT_EQ(rq_init_sense_tbl(ctx()), RQ_SENSE_FAILED) << "no file";
  EXPECT_EQ(tws()->sense_tbl, loaded);
  write("0001:0001 normal\n");
  EXPECT_EQ(rq_init_sense_tbl(ctx()), 0);
  EXPECT_EQ(table(), (Table{{0x00010001, 0}}));
}

// The table a new installation gets from kvxdbini: a unit of work deleted
// at its destination by a user's cancel or by its failed condition is no
// failure (level 0); any other failure stays unrecoverable (not listed).
TEST_F(SenseTable, TheTableOfANewInstallationCountsACancelAndAFailedConditionAsNormal) {
  std::filesystem::remove(dir() / "db" / "errtolvl");
  plat::Process dbini;
  int code = -1;
  ASSERT_EQ(dbini.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxdbini", {}), 0);
  ASSERT_EQ(dbini.wait(60000, code), 0);
  ASSERT_EQ(rq_init_sense_tbl(ctx()), 0) << log();
  struct Case {
    uint32_t code;
    uint16_t level;
  };
  for (const Case& c : {Case{0, 0}, Case{0x081F0000, 0}, Case{0x081F0002, 0}, Case{0x08380024, 16}}) {
    SCOPED_TRACE(c.code);
    uint16_t level = 99;
    EXPECT_EQ(rq_get_level(ctx(), c.code, &level), c.level == LEVEL_UNRECOV ? 6 : 0);
    EXPECT_EQ(level, c.level);
  }
}

TEST_F(SenseTable, ScannersStayInsideTheTextAndCountLines) {
  const std::string text = "  \n\n  ABCDEFGHIJKL rest\nABCDEFGHIJKLM\n\n\nlast";
  co::ByteReader r(text.data(), text.size());
  uint32_t line = 1;
  EXPECT_EQ(skip_wte_space(ctx(), r, &line), 'A');
  EXPECT_EQ(line, 3u);
  char token[14];
  EXPECT_EQ(get_token(ctx(), r, token, sizeof token), 0);
  EXPECT_STREQ(token, "ABCDEFGHIJKL");
  skip_line(ctx(), r, &line);
  EXPECT_EQ(line, 4u);
  EXPECT_NE(get_token(ctx(), r, token, sizeof token), 0) << "13 characters";
  skip_line(ctx(), r, &line);
  EXPECT_EQ(line, 7u) << "the newlines right behind count too";
  EXPECT_EQ(get_token(ctx(), r, token, sizeof token), 0);
  EXPECT_STREQ(token, "last");
  EXPECT_EQ(skip_wte_space(ctx(), r, &line), 0) << "the end";
  skip_line(ctx(), r, &line);
  EXPECT_EQ(r.offset(), text.size());
  EXPECT_TRUE(r.ok());
}

}  // namespace
