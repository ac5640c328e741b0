// UPDBS and LSBS on a live installation (server ws1, configuration code 2:
// without communications), in a task of the test process.
#include <gtest/gtest.h>

#include "cli/tests/qlon_list_testenv.h"

namespace {

using namespace qlon_test;

// Runs the UPDBS and LSBS handlers inside the test process and uses the lines of LSBS to see what
// UPDBS stored. lsbs() returns those lines and leaves the command's code in last_rc, which the
// next call overwrites. The rows of the UPDBS table depend on their order, since a refused command
// has to leave the value that the row before it set. The other tests cover the full text, the base
// system and the refusals.
class QlonBaseTest : public QlonListTest {
 protected:
  std::string lsbs(const std::string& user, std::vector<std::string> words = {"LSBS"}) {
    // 99 is no code expected here, so an rc that lines_of left alone would be noticed.
    uint16_t rc = 99;
    const std::string lines = lines_of(cfp_lsbs, user, std::move(words), &rc);
    last_rc = rc;
    return lines;
  }
  uint16_t last_rc = 0;
};

TEST_F(QlonBaseTest, UpdbsChangesOnlyTheLanVerification) {
  // The accepted rows end with YES, so each refused row after them must still read YES; a NO would
  // mean that it had written something.
  struct Case {
    const char* name;
    std::vector<std::string> words;
    uint16_t rc;
    const char* verified;  // the LAN line's word afterwards
  } const cases[] = {
      {"verify", {"UPDBS", "-A", "V"}, 0, "YES"},           {"do not verify", {"UPDBS", "-A", "n"}, 0, "NO"},
      {"verify again", {"UPDBS", "-A", "v"}, 0, "YES"},     {"no -A", {"UPDBS"}, 11, "YES"},
      {"bad letter", {"UPDBS", "-A", "X"}, 10, "YES"},      {"too long", {"UPDBS", "-A", "VV"}, 10, "YES"},
      {"a positional word", {"UPDBS", "V"}, 0xFFFF, "YES"},
  };
  const uint16_t alerting_before = config().alerting_welkin;
  for (const Case& c : cases) {
    const uint16_t rc = run_handler(cfp_updbs, "ADM", c.words);
    // 0xFFFF is a marker in the table, not a code: any rc but 0 will do for that row.
    if (c.rc == 0xFFFF)
      EXPECT_NE(rc, 0) << c.name;
    else
      EXPECT_EQ(rc, c.rc) << c.name;
    const std::string lines = lsbs("ADM");
    ASSERT_EQ(last_rc, 0) << c.name;
    EXPECT_NE(lines.find(std::string("LAN addresses verified . . . . . : ") + c.verified), std::string::npos)
        << c.name << "\n"
        << lines;
    // The rest of the record is written back as it was read.
    EXPECT_NE(lines.find("Server name . . . . . . . . . . . : ws1"), std::string::npos) << lines;
    EXPECT_EQ(config().alerting_welkin, alerting_before);
  }
}

TEST_F(QlonBaseTest, UpdbsWithoutASessionNeverComplainsOfTheMissingOption) {
  // The session comes first: an unknown user gets the session's rc.
  const uint16_t rc = run_handler(cfp_updbs, "NOBODY", {"UPDBS"});
  EXPECT_NE(rc, 0);
  // 11 is the code for a missing -A in the table above; getting it here would mean that the
  // options were looked at before the session.
  EXPECT_NE(rc, 11);
}

TEST_F(QlonBaseTest, LsbsLinesFollowTheConfigurationCode) {
  const std::string lines = lsbs("ADM");
  ASSERT_EQ(last_rc, 0);
  EXPECT_EQ(lines,
            "This server is a distribution server.\n"
            "Server name . . . . . . . . . . . : ws1\n"
            "Remote administration  . . . . . : NO\n"
            "Communications . . . . . . . . . : NO\n"
            "LAN addresses verified . . . . . : " +
                std::string(config().lan_auth ? "YES" : "NO") +
                "\n"
                "Alerts to the alert program . . : " +
                std::string(config().alerting_welkin ? "ALL" : "NONE") + "\n");
}

TEST_F(QlonBaseTest, OnABaseSystem) {
  config().configuration = 1;
  config().alerting_welkin = 1;
  const std::string lines = lsbs("ADM");
  ASSERT_EQ(last_rc, 0);
  // Searching backwards from position 0 can match only at the start, so this is a test of the
  // first four lines.
  EXPECT_EQ(lines.rfind("This server is a base system.\nBase system name . . . . . . . . : ws1\n"
                        "Remote administration  . . . . . : NO\nCommunications . . . . . . . . . : YES\n",
                        0),
            0u)
      << lines;
  EXPECT_NE(lines.find("Alerts to the alert program . . : ALL"), std::string::npos) << lines;
  // A standalone server refuses UPDBS before reading anything.
  EXPECT_EQ(run_handler(cfp_updbs, "ADM", {"UPDBS", "-A", "V"}), 174);
}

TEST_F(QlonBaseTest, LsbsNeedsARightOfTheList) {
  const std::string lines = lsbs("NOR");
  EXPECT_EQ(last_rc, 132);
  EXPECT_EQ(lines.find("Server name"), std::string::npos) << lines;
  // The log has to name the user and the command as well as the message.
  const std::string log = log_text();
  EXPECT_NE(log.find("KVXCL246E"), std::string::npos);
  EXPECT_NE(log.find("NOR"), std::string::npos);
  EXPECT_NE(log.find("LSBS"), std::string::npos);
  // Any option word is refused by the parser.
  EXPECT_NE(run_handler(cfp_lsbs, "ADM", {"LSBS", "-L"}), 0);
}

}  // namespace
