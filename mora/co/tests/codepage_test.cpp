// Code pages: the native CCSID from the locale's country and code set, the
// CCSID and code page tables, and the language identifier of LANG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/codepage.h"
#include "mora/co/tests/bare_task.h"

namespace {

// Sets the locale variables for one case (the C library reads them when
// the country information is taken).
void use_locale(const char* lang) {
  unsetenv("LC_ALL");
  unsetenv("LC_CTYPE");
  if (lang) setenv("LANG", lang, 1);
  else unsetenv("LANG");
}

TEST(CodePage, NativeCcsidFromCountryAndCodeSet) {
  struct Case {
    const char* lang;
    uint16_t ccsid;
  } cases[] = {
      {"ru_RU.CP866", 25013},   // country 7: not in the country table
      {"de_DE.CP850", 25426},   // second code page of Germany
      {"de_DE.IBM437", 37301},  // first code page
      {"de_DE.CP852", 37301},   // neither: the first CCSID
      {"is_IS.CP861", 25437},
      {"en_US.UTF-8", CO_CCSID_UTF8},  // UTF-8 has a CCSID of its own
      {"C", 25013},
  };
  for (const auto& c : cases) {
    use_locale(c.lang);
    BareTask task;  // a new task: the cache is empty
    EXPECT_EQ(co_get_ccsid(task.ctx()), c.ccsid) << c.lang;
  }
}

TEST(CodePage, NativeCcsidIsCachedForTheTask) {
  use_locale("de_DE.CP850");
  BareTask task;
  EXPECT_EQ(co_get_ccsid(task.ctx()), 25426);
  use_locale("en_US.UTF-8");
  EXPECT_EQ(co_get_ccsid(task.ctx()), 25426);
}

TEST(CodePage, CountryInformation) {
  use_locale("de_DE.CP850");
  BareTask task;
  country_info info;
  get_cinfo(task.ctx(), &info);
  EXPECT_EQ(info.country_code, 49);
  EXPECT_EQ(info.code_page, 850u);
  ASSERT_NE(info.row, nullptr);
  EXPECT_EQ(info.row->ccsid2, 25426);
  EXPECT_EQ(info.time_separator[1], '\0');
}

TEST(CodePage, CcsidToCodePage) {
  BareTask task;
  struct Case {
    uint16_t ccsid;
    const char* text;
  } cases[] = {{61697, "850"}, {37, "037"}, {1, "850"}, {61699, "813"}, {61700, "367"}, {29715, "1043"}};
  for (const auto& c : cases) {
    char out[8];
    EXPECT_STREQ(co_ccs_to_cpage(task.ctx(), c.ccsid, out), c.text) << c.ccsid;
  }
}

TEST(CodePage, CodePageToCcsidForTheLocalesCountry) {
  use_locale("is_IS.CP850");
  BareTask task;
  uint16_t out = 1;
  EXPECT_EQ(co_cpage_to_ccs(task.ctx(), "850", &out), 25426);
  EXPECT_EQ(out, 25426);
  EXPECT_EQ(co_cpage_to_ccs(task.ctx(), "861", nullptr), 25437);
  EXPECT_EQ(co_cpage_to_ccs(task.ctx(), "437", &out), 0);
  EXPECT_EQ(out, 0);
  use_locale("ja_JP.UTF-8");
  EXPECT_EQ(co_cpage_to_ccs(task.ctx(), "850", nullptr), 0);
}

TEST(CodePage, EnumeratesTheDistinctCodePages) {
  BareTask task;
  uint16_t index = 0;
  char out[8];
  std::vector<std::string> pages;
  while (co_list_cpage(task.ctx(), out, &index)) pages.push_back(out);
  ASSERT_EQ(pages.size(), 85u);
  EXPECT_EQ(pages.front(), "037");
  EXPECT_EQ(pages[1], "256");
  EXPECT_EQ(pages.back(), "1043");
  EXPECT_EQ(index, 233);
  index = 232;
  EXPECT_STREQ(co_list_cpage(task.ctx(), out, &index), "1043");
  EXPECT_EQ(index, 233);
  EXPECT_EQ(co_list_cpage(task.ctx(), out, &index), nullptr);
  EXPECT_EQ(index, 233);
}

TEST(CodePage, LanguageIdentifier) {
  struct Case {
    const char* lang;
    uint16_t rc;
    const char* id;
  } cases[] = {
      {"c", CO_OK, "ENU"}, {"ZH_CN", CO_OK, "CHT"}, {"en_us", CO_OK, "ENU"},
      {"C.UTF-8", CO_OK, "ENU"}, {"C.utf8", CO_OK, "ENU"}, {"POSIX", CO_OK, "ENU"},
      {"en_US.850", CO_RC_NO_LANG, "old"}, {"DE_AT", CO_RC_NO_LANG, "old"}, {nullptr, CO_RC_NO_LANG, "old"},
  };
  for (const auto& c : cases) {
    use_locale(c.lang);
    BareTask task;
    char id[4] = "old";
    testing::internal::CaptureStderr();
    EXPECT_EQ(co_get_lang_id(task.ctx(), id), c.rc) << (c.lang ? c.lang : "unset");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(id, c.id);
    bool unknown = c.rc != CO_OK && c.lang;
    EXPECT_EQ(log.find("KVXCO070E") != std::string::npos, unknown) << log;
  }
}

TEST(CodePage, LanguageIsKeptOnceFound) {
  use_locale("FR_CA");
  BareTask task;
  char id[4];
  ASSERT_EQ(co_get_lang_id(task.ctx(), id), CO_OK);
  use_locale(nullptr);
  EXPECT_EQ(co_get_lang_id(task.ctx(), id), CO_OK);
  EXPECT_STREQ(id, "FRC");
}

}  // namespace
