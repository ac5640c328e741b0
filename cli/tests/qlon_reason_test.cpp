// Refusals of the built commands as the user sees them, through kvxqlonrun
// against the installation's own server: the command line's message, and
// the reason that the server or a library logged beside it, never only a
// return code; messages that carry the name or option they are about; the
// syntax that HELP gives for every command that is built.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "cli/tests/qlon_catalog_env.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"

namespace {

using namespace qlon_test;

class QlonReasonTest : public QlonCatalogTest {
 protected:
  void SetUp() override {
    QlonCatalogTest::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(dir() / "files");
    fs::create_directories(dir() / "repos");
  }
  void TearDown() override {
    if (!IsSkipped()) fs::remove_all(beside());
    QlonCatalogTest::TearDown();
  }
  // A directory beside the installation: outside every file area of the server.
  fs::path beside() const { return dir().string() + "-beside"; }
  std::string file_in(const fs::path& where, const std::string& name, const std::string& text) {
    fs::create_directories(where);
    const fs::path p = where / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // Runs the words as CADM through the program; what the user reads.
  RunResult as_cadm(std::vector<std::string> words) {
    return run({std::move(words), {{"KVXUSER", "CADM"}, {"KVXPASSWORD", ""}}, "", ""});
  }
  // The target's CM status says it has the refresh `name` installed,
  // removable and active.
  void installed_on(const std::string& target, const std::string& name) {
    CM_STATUS rec{};
    rh_test::bytes::field_put(rec.target, target);
    ASSERT_EQ(co_dot_to_glob(ctx(), &rec.glob, name.c_str()), 0);
    rec.status = kInstalledRemovablyActive;
    rec.data[CMS_KIND_OFF - offsetof(CM_STATUS, data)] = DB_CF_REFRESH;
    CMS_KEY key{rec.target, &rec.glob};
    ASSERT_EQ(db_put(ctx(), DB_CMS, 0, &key, &rec, sizeof rec), 0);
  }
  static constexpr uint8_t kInstalledRemovablyActive = 2;
  static constexpr uint32_t kSoftware = 0x10300000;
};

// Each refusal names why: the reason the server logged follows the command
// line's own message, which itself says more than a return code. A local
// name outside the server's file areas is refused, not catalogued.
TEST_F(QlonReasonTest, ARefusalShowsTheReasonBesideTheCommandLinesMessage) {
  const std::string inside = file_in(dir() / "files", "r.dat", "data\n");
  const std::string bad_profile = file_in(dir(), "bad.prof", "CHANGE FILE TYPE: GEN\nGLOBAL NAME:\n");
  const std::string outside = file_in(beside(), "o.dat", "data\n");
  ASSERT_EQ(as_cadm({"CAT", "R.KEPT", inside}).exit_code, 0);
  catalog("R.APP.REF.1", kSoftware);
  installed_on("T1", "R.APP.REF.1");

  struct Case {
    std::string what;
    std::vector<std::string> words;
    std::vector<std::string> shown;  // each must appear
  };
  const std::vector<Case> cases = {
      {"catalogued already", {"CAT", "R.KEPT", inside}, {"already catalogued"}},
      {"unknown target", {"INST", "R.KEPT", "-W", "NOSUCH"}, {"KVXCL129E", "NOSUCH is not a target"}},
      {"a profile that does not parse", {"BLD", bad_profile}, {"KVXUC006E", "GLOBAL NAME", "has no value"}},
      {"an option given twice", {"UNCAT", "R.KEPT", "-F", "-F"}, {"The option -F is given more than 1 times"}},
      {"installed already",
       {"INST", "R.APP.REF.1", "-W", "T1"},
       {"KVXVL024E: Sense 08380004: R.APP.REF.1 is installed already"}},
      {"a pull-mode target",
       {"INST", "R.APP.REF.1", "-W", "T3"},
       {"KVXVL005E: The target is in pull mode and does not accept the install request"}},
      {"still needed by a target", {"UNCAT", "R.APP.REF.1", "-F"}, {"KVXRB055E", "target T1 still needs it"}},
      {"a local name outside the file areas",
       {"CAT", "R.OUT", outside},
       {"KVXFS034E", "outside the server's file areas"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = as_cadm(c.words);
    const std::string seen = r.output + r.err;
    EXPECT_NE(r.exit_code, 0) << seen;
    for (const std::string& text : c.shown) EXPECT_NE(seen.find(text), std::string::npos) << seen;
    EXPECT_EQ(seen.find("The command failed with return code"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("unexpected return code"), std::string::npos) << seen;
  }
  EXPECT_FALSE(stored("R.OUT")) << "nothing is catalogued from outside";
}

// HELP of every command that is built (every row of the command table with
// a handler) that this server offers answers with its syntax; words that
// share a handler (OPEN and SVR) may answer with the syntax of either. A built word the server does not offer (HELP lists what it
// offers) is refused as no command of this server.
TEST_F(QlonReasonTest, HelpGivesTheSyntaxOfEveryBuiltCommand) {
  const RunResult listed = as_cadm({"HELP"});
  ASSERT_EQ(listed.exit_code, 0) << listed.output << listed.err;
  const std::string offered = listed.output.substr(listed.output.find(':') + 1);
  const auto offers = [&](const std::string& word) {
    return offered.find(" " + word + " ") != std::string::npos || offered.find(" " + word + ".") != std::string::npos;
  };
  std::map<CLIM_HANDLER, std::vector<std::string>> words_of;
  for (const CommandTableEntry* row = clim_command_table; row->word != nullptr; ++row)
    if (row->handler != nullptr) words_of[row->handler].push_back(row->word);
  // Whether the help text has a line that starts with one of the words.
  const auto starts_a_line = [](const std::string& text, const std::vector<std::string>& words) {
    for (const std::string& word : words)
      for (size_t at = text.find("\n" + word); at != std::string::npos; at = text.find("\n" + word, at + 1))
        if (const char after = text[at + 1 + word.size()]; after == ' ' || after == '\n') return true;
    return false;
  };
  int shown = 0;
  for (const CommandTableEntry* row = clim_command_table; row->word != nullptr; ++row) {
    if (row->handler == nullptr) continue;
    SCOPED_TRACE(row->word);
    const RunResult r = as_cadm({"HELP", row->word});
    if (!offers(row->word)) {
      EXPECT_NE(r.output.find(std::string(row->word) + " is not a command of this server"), std::string::npos)
          << r.output;
      continue;
    }
    ++shown;
    EXPECT_EQ(r.exit_code, 0) << r.output << r.err;
    EXPECT_EQ(r.output.find("see the command reference"), std::string::npos) << r.output;
    EXPECT_TRUE(starts_a_line(r.output, words_of[row->handler])) << r.output;
  }
  EXPECT_GT(shown, 0) << listed.output;
}

}  // namespace
