// The CONDITION keyword as a user writes it: how lines join, which
// vocabulary a profile condition may use and what each refusal logs, where
// the condition ends, and that a written condition reads back the same.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "mora/co/textread.h"
#include "mora/uc/tests/uc_proftest.h"
#include "mora/uc/tests/uc_testenv.h"
#include "mora/uc/uc_cond.h"

namespace {

using uc_test::kMinimal;
using uc_test::Record;

class CondTest : public UcTest {
 protected:
  std::string path(const char* name) const { return dir() + "/" + name; }
  uint16_t read(const std::string& text, Record& cf) {
    co_test::write_file(path("c.prof"), text);
    return uc_read_prof(ctx(), path("c.prof").c_str(), cf.get(), nullptr, nullptr, 0, 0);
  }
  static std::string cond_of(const Record& cf) {
    return cf->cond == nullptr ? std::string() : std::string(cf->cond, cf.env().cond_length);
  }
  static std::vector<uint16_t> lens_of(const Record& cf) {
    return std::vector<uint16_t>(cf->cond_lens, cf->cond_lens + cf.env().cond_lines_num);
  }
};

TEST_F(CondTest, LinesJoinWithoutSeparatorAndEndAtTheNextKeyword) {
  struct Case {
    const char* what;
    std::string lines;
    std::string cond;
    std::vector<uint16_t> lens;
  };
  const Case cases[] = {
      {"one line", "CONDITION: THW.MEMORY >= 16\n", "THW.MEMORY >= 16", {16}},
      {"an empty value, then two lines", "CONDITION:\n  THW.A = 1 &\nOPS.NAME = WINDOWS_NT\n",
       "THW.A = 1 &OPS.NAME = WINDOWS_NT", {11, 21}},
      {"a number split over two lines", "CONDITION: THW.A = 1\n2\n", "THW.A = 12", {9, 1}},
      {"runs of blanks", "CONDITION: THW.A   =  1\n", "THW.A = 1", {9}},
      {"comments and empty lines skipped", "CONDITION: THW.A = 1\n# note\n\n& THW.B = 2\n",
       "THW.A = 1& THW.B = 2", {9, 11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Record cf(ctx());
    ASSERT_EQ(read(kMinimal + c.lines + "DESCRIPTION: after\n", cf), 0) << logged();
    EXPECT_EQ(cond_of(cf), c.cond);
    EXPECT_EQ(lens_of(cf), c.lens);
    EXPECT_EQ(cf->cond[cf.env().cond_length], '\0');
    // The keyword line that ended the condition is read as itself.
    EXPECT_STREQ(cf.env().description, "after");
  }
}

// GCC 12 reports a std::string copy that an operator+ or a resize inlines
// here as out of bounds (-Warray-bounds, -Wstringop-overflow and
// -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
TEST_F(CondTest, AConditionOutsideTheProfileVocabularyIsRefusedWithItsMessages) {
  struct Case {
    const char* what;
    std::string lines;
    std::vector<std::string> logged;  // in this order
    bool cond_message;                // KVXUC568E follows the verifier's message
  };
  const Case cases[] = {
      {"no text at all", "CONDITION:\nDESCRIPTION: d\n", {"KVXUC006E"}, false},
      {"a prefix of the server", "CONDITION: TAK.KEY1 = 1\n", {"KVXSF034E", "KVXUC568E"}, true},
      {"a word for a numeric operator", "CONDITION: THW.MEMORY > big\n", {"KVXSF036E", "KVXUC568E"}, true},
      {"an unknown operating system", "CONDITION: OPS.NAME = OS9\n", {"KVXSF037E"}, false},
      {"text that does not parse", "CONDITION: (THW.A = 1\n", {"KVXUC568E"}, true},
      {"joined text of 4096 bytes or more",
       "CONDITION:\n" + [] {
         std::string s;
         for (int i = 0; i < 13; ++i) s += std::string(340, 'x') + "\n";
         return s;
       }(),
       {"KVXUC012E"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = logged().size();
    Record cf(ctx());
    EXPECT_EQ(read(kMinimal + c.lines, cf), UC_ERR_PROFILE);
    const std::string log = logged().substr(before);
    size_t at = 0;
    for (const std::string& m : c.logged) {
      at = log.find(m, at);
      EXPECT_NE(at, std::string::npos) << m << " in " << log;
    }
    if (!c.cond_message) { EXPECT_EQ(log.find("KVXUC568E"), std::string::npos) << log; }
    // A failed read empties the record, the condition included.
    EXPECT_EQ(cf->cond, nullptr);
  }
}
#pragma GCC diagnostic pop

// The reader's check as a writer asks it: each verdict, and the reader
// refusing exactly the texts the check refuses (written as a writer writes
// them, in lines of at most 340 characters).
TEST_F(CondTest, TheExportedCheckRefusesWhatTheReaderRefuses) {
  constexpr uint16_t kSoftwareType = 11;
  struct Case {
    const char* what;
    std::string cond;
    uint16_t verdict;
  };
  const Case cases[] = {
      {"two comparisons", "THW.MEMORY >= 16 & OPS.NAME = WINDOWS_NT", 0},
      {"a prefix of the server", "TAK.KEY1 = 1", UC_COND_NOT_VALID},
      {"a word for a numeric operator", "THW.MEMORY > big", UC_COND_NOT_VALID},
      {"brackets that do not close", "( THW.A = 1", UC_COND_NOT_VALID},
      {"blanks only", "  ", UC_COND_NOT_VALID},
      {"an unknown operating system", "OPS.NAME = OS9", UC_COND_UNKNOWN_SYSTEM},
      {"4095 bytes", "THW.A = " + std::string(4087, '1'), 0},
      {"4096 bytes", "THW.A = " + std::string(4088, '1'), UC_COND_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uc_check_condition(ctx(), c.cond.c_str(), kSoftwareType), c.verdict) << logged();
    std::string lines = "CONDITION:\n";
    for (size_t at = 0; at < c.cond.size(); at += 340) lines += c.cond.substr(at, 340) + "\n";
    Record cf(ctx());
    EXPECT_EQ(read(kMinimal + lines, cf), c.verdict == 0 ? 0 : UC_ERR_PROFILE) << logged();
  }
}

// A VantixINSTP package has no operating-system condition of its own; its
// records come from change files, so the handler is called as the reader
// would call it.
TEST_F(CondTest, OpsIsRefusedInAVantixInstpRecordOnly) {
  for (uint16_t type : {uint16_t{1}, uint16_t{11}}) {
    SCOPED_TRACE(type);
    co_test::write_file(path("rest"), "GLOBAL NAME: A.B.C.1\n");
    S_READ_INFO text{};
    char buf[350];
    ASSERT_EQ(co_open_text(ctx(), path("rest").c_str(), &text, buf, sizeof buf, "#", CO_TEXT_TRIM), 0);
    Record cf(ctx());
    uc_new_cf(ctx(), cf.get(), 0, type);
    char value[] = "OPS.NAME = WINDOWS_NT";
    const size_t before = logged().size();
    EXPECT_EQ(cond_parse(ctx(), "p", &text, value, cf.get(), nullptr, nullptr, 0), type == 1 ? UC_ERR_PROFILE : 0);
    if (type == 1) {
      const std::string log = logged().substr(before);
      EXPECT_LT(log.find("KVXSF034E"), log.find("KVXUC568E")) << log;
    }
    // The condition is the record's either way, and the keyword line is next.
    EXPECT_EQ(cond_of(cf), value);
    char* line = nullptr;
    EXPECT_EQ(co_get_text(ctx(), CO_TEXT_NEXT, &text, &line), 0);
    EXPECT_STREQ(line, "GLOBAL NAME: A.B.C.1");
    co_close_text(ctx(), &text);
  }
}

TEST_F(CondTest, AWrittenConditionReadsBackWithItsText) {
  Record cf(ctx());
  ASSERT_EQ(read(kMinimal + "CONDITION: THW.A = 1 &\nTHW.B = 2 &\nTHW.C = 3\n", cf), 0) << logged();
  ASSERT_EQ(uc_write_prof(ctx(), path("out.prof").c_str(), cf.get(), nullptr, 0, 0, 0, nullptr), 0);
  const std::string text = co_test::read_file(path("out.prof"));
  const size_t keyword = text.find("CONDITION:");
  ASSERT_NE(keyword, std::string::npos) << text;
  EXPECT_EQ(text.find(" \nTHW.A = 1 &\nTHW.B = 2 &\nTHW.C = 3\n", keyword), text.find('\n', keyword) - 1) << text;
  Record back(ctx());
  ASSERT_EQ(uc_read_prof(ctx(), path("out.prof").c_str(), back.get(), nullptr, nullptr, 0, 0), 0) << logged();
  EXPECT_EQ(cond_of(back), cond_of(cf));
  EXPECT_EQ(lens_of(back), lens_of(cf));

  // A line longer than a profile line (a record read from a change file)
  // is written in chunks that fit, and reads back as the same text.
  std::string longer = "THW.A = 1";
  while (longer.size() < 700) longer += " | THW.A = 1";
  Record big(ctx());
  ASSERT_EQ(read(kMinimal + "CONDITION: THW.A = 1\n", big), 0);
  co_free_int(ctx(), big->cond, "test");
  big->cond = static_cast<char*>(co_malloc(ctx(), static_cast<uint32_t>(longer.size() + 1), CO_TSKMEM, "test"));
  std::memcpy(big->cond, longer.c_str(), longer.size() + 1);
  big->cond_lens[0] = static_cast<uint16_t>(longer.size());
  big.env().cond_length = static_cast<uint16_t>(longer.size());
  ASSERT_EQ(uc_write_prof(ctx(), path("long.prof").c_str(), big.get(), nullptr, 0, 0, 0, nullptr), 0);
  std::istringstream written(co_test::read_file(path("long.prof")));
  for (std::string l; std::getline(written, l);) EXPECT_LE(l.size(), 348u);
  Record again(ctx());
  ASSERT_EQ(uc_read_prof(ctx(), path("long.prof").c_str(), again.get(), nullptr, nullptr, 0, 0), 0) << logged();
  EXPECT_EQ(cond_of(again), longer);
}

}  // namespace
