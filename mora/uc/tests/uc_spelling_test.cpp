// Translated spellings: a catalog of another language (here every keyword,
// constant and type name in lower case) lets a profile use either spelling;
// the writer uses the translated ones unless bit 0 of the task's spelling
// flags asks for the built-in ones; messages about a missing keyword follow
// the spelling in which the profile names its type.
//
// The spellings are loaded once per process, so the whole program runs in
// one installation with that catalog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <set>

#include "mora/co/tests/msg_testenv.h"
#include "mora/uc/kvxuc.h"
#include "mora/uc/tests/uc_proftest.h"

namespace {

using uc_test::Record;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Catalog lines that give every spelling of the tables its lower-case form.
std::string lower_case_catalog() {
  std::set<uint16_t> done;
  std::string lines;
  auto add = [&](uint16_t msg_no, const char* name) {
    if (msg_no == 0 || !done.insert(msg_no).second) return;
    // The system's names of these texts are KVXUC609I (41169) onwards.
    lines += std::to_string(msg_no) + " ------x- KVXUC" + std::to_string(msg_no - 40960 + 400) + "I: " + lower(name) +
             "\n";
  };
  for (const prof_entry* t : {static_cast<const prof_entry*>(prof_tbl), static_cast<const prof_entry*>(rdir_tbl)})
    for (const prof_entry* r = t; r->name[0] != '\0'; ++r) add(r->msg_no, r->name);
  for (const prof_const* t : {uc_yes_no_const, uc_os_const, uc_compress_const, uc_writer_words})
    for (const prof_const* c = t; c->name[0] != '\0'; ++c) add(c->msg_no, c->name);
  for (const cf_type_entry& e : cf_type_table) add(e.msg_no, e.name);
  // The flag constants have messages of their own, in the same YES/NO/NONE/ALL words.
  const std::pair<uint16_t, const char*> flag_words[] = {{41171, "YES"}, {41172, "NO"},  {41173, "YES"},
                                                         {41174, "NO"},  {41175, "NO"},  {41176, "YES"},
                                                         {41177, "NO"},  {41178, "YES"}, {41179, "NONE"},
                                                         {41180, "ALL"}};
  for (auto [n, word] : flag_words) add(n, word);
  return lines;
}

// A table of another part of the library, in the row form of the plan
// tables: two 60-byte spellings and the message number lead a longer row.
struct PlanRow {
  char nls_name[60];
  char name[60];
  uint16_t msg_no;
  uint8_t rest[14];
};
PlanRow plan_rows[] = {{{}, "DESCRIPTION", 41204, {}}, {}};

struct Env {
  Env() : install("", "", lower_case_catalog()) {
    std::setlocale(LC_ALL, "C.UTF-8");
    uc_add_spelling_table({plan_rows, sizeof(PlanRow), 60});
  }
  msg_test::Install install;
  msg_test::Task task{"spelltest"};
};

Env& env() {
  static Env e;
  return e;
}

class SpellingTest : public ::testing::Test {
 protected:
  CO_CTX ctx() { return env().task.ctx(); }
  std::string path(const char* name) { return (env().install.dir() / name).string(); }
  uint16_t read(const std::string& file, Record& cf) {
    return uc_read_prof(ctx(), file.c_str(), cf.get(), nullptr, nullptr, 0, 0);
  }
  uint16_t write(const std::string& file, Record& cf) {
    return uc_write_prof(ctx(), file.c_str(), cf.get(), nullptr, 0, 0, 0, nullptr);
  }
  void TearDown() override { uc_set_spelling_flags(ctx(), 0); }
};

// Every base keyword this library reads, alternately in the translated and
// the built-in spelling.
const std::string kMixed =
    "global name: SW.EDITOR.REF.1\n"
    "DESCRIPTION: An editor\n"
    "local name: /repo/editor.cf\n"
    "CHANGE FILE TYPE: gen\n"
    "compression type: sna\n"
    "SOFTWARE PREREQUISITE: SW.BASE.REF.1\n"
    "hardware prerequisite: MEMORY >= 64\n"
    "DEFAULT TOKEN: DIR(windows_nt) = /opt/edit\n"
    "prereq command: check.sh\n"
    "POSTREQ COMMAND: done.sh\n"
    "reboot required: yes\n"
    "REMOVABLE: no\n"
    "activable: NO\n"
    "INTERACTIVE: yes\n"
    "authorize: all\n"
    "SW HISTORY RESET: YES\n"
    "data access key: PAYROLL\n"
    "REMOTE DIRECTORY:\n"
    "  server name: files1\n"
    "  EXPORTED DIRECTORY: /export/tools\n"
    "  mounted file system: /mnt/tools\n"
    "installation duration: 01:00:00\n"
    "COST: 12\n";

TEST_F(SpellingTest, EitherSpellingReadsAndTheWriterUsesTheOneAskedFor) {
  co_test::write_file(path("mixed.prof"), kMixed);
  Record first(ctx());
  ASSERT_EQ(read(path("mixed.prof"), first), 0) << co_test::read_file(env().install.dir() / "kvxlog");
  EXPECT_EQ(first.env().cftype, 11);
  EXPECT_EQ(first.env().flags, CF_FLAG_NOT_REMOVABLE | CF_FLAG_NOT_ACTIVABLE | CF_FLAG_INTERACTIVE |
                                   CF_FLAG_AUTHORIZE_ALL | CF_FLAG_SW_HISTORY_RESET);
  EXPECT_EQ(first.env().compression.kind, DC_COMP_SCB);

  struct Case {
    uint16_t flags;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, {"global name:                   SW.EDITOR.REF.1\n", "change file type:              gen\n",
           "reboot required:               yes\n", "  mounted file system:         /mnt/tools\n",
           "default token:                 DIR(windows_nt) = /opt/edit\n", "compression type:              sna\n"}},
      {UC_SPELL_BUILTIN,
       {"GLOBAL NAME:                   SW.EDITOR.REF.1\n", "CHANGE FILE TYPE:              GEN\n",
        "REBOOT REQUIRED:               YES\n", "  MOUNTED FILE SYSTEM:         /mnt/tools\n",
        "DEFAULT TOKEN:                 DIR(WINDOWS_NT) = /opt/edit\n", "COMPRESSION TYPE:              SNA\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    uc_set_spelling_flags(ctx(), c.flags);
    ASSERT_EQ(write(path("out.prof"), first), 0);
    const std::string text = co_test::read_file(path("out.prof"));
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
    Record again(ctx());
    ASSERT_EQ(read(path("out.prof"), again), 0);
    EXPECT_EQ(std::memcmp(&first.env(), &again.env(), sizeof first.env()), 0);
    EXPECT_EQ(std::memcmp(again->rdir, first->rdir, RDIR_LEN), 0);
    EXPECT_EQ(std::memcmp(again->tok, first->tok, DC_TOKEN_LEN), 0);
  }
}

TEST_F(SpellingTest, RegisteredTablesGetTheirSpellingsWithTheProfileTables) {
  read_keywords(ctx());
  EXPECT_STREQ(plan_rows[0].nls_name, "description");
  EXPECT_STREQ(prof_tbl[UC_ROW_GLOBAL_NAME].nls_name, "global name");
  EXPECT_STREQ(cf_type_table[11].nls_name, "gen");
  EXPECT_STREQ(cf_type_table[15].nls_name, "");  // APPLSHARE keeps its built-in name: GEN's would make it GEN
}

TEST_F(SpellingTest, AMissingKeywordIsNamedInTheSpellingTheTypeWasGivenIn) {
  struct Case {
    const char* profile;
    const char* named;
  };
  for (Case c : {Case{"CHANGE FILE TYPE: GEN\n", "keyword GLOBAL NAME is"},
                 Case{"change file type: GEN\n", "keyword global name is"}}) {
    co_test::write_file(path("p.prof"), c.profile);
    Record cf(ctx());
    EXPECT_EQ(read(path("p.prof"), cf), UC_ERR_PROFILE);
    EXPECT_NE(co_test::read_file(env().install.dir() / "kvxlog").find(c.named), std::string::npos) << c.named;
    EXPECT_EQ(uc_spelling_flags(ctx()), 0);  // bit 1 lives only during the read
  }
}

}  // namespace
