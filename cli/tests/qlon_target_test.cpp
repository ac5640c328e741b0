// RENTG and DELTG on a live installation, in a task of the test process.
// Requests pending for T2 and T3 are stored in the server's request
// records, where the change-file library's check finds them.
#include <gtest/gtest.h>

#include "cli/tests/qlon_testenv.h"
#include "mora/db/db_request.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_rhdb.h"
#include "tests/support/rq_tree.h"

namespace {

using namespace qlon_test;
namespace bytes = rh_test::bytes;

// Gives the targets different fates: T2 and T3 have a pending request, T4 is the server of R2, and
// T1 and R1 are left free to be renamed or deleted.
class QlonTargetTest : public QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    add_config_admin();
    // DAN can log on but lacks the right to delete a target, which the row with 132 needs.
    add_user("DAN", "", "ADMIN", 3, true, {});
    // R2 is served through T1: the server keeps T1.
    add_target({"T4", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, 0, 1, "", "", ""});
    // R2's record names T4 as its server; this is why DELTG T4 ends with 479, even with -F.
    served_through("R2", "T4");
    pending_request(1, {"T2", "T3"});
  }
  // A scheduled request of ALICE from ws1: its root, function, server
  // subrequest and a target subrequest per target.
  void pending_request(uint32_t seq, const std::vector<std::string>& targets) {
    // The failed ASSERT ends this helper alone; the tests would then run without the pending
    // requests.
    ASSERT_EQ(rq_tree::put_tree(ctx(), "ALICE", "ws1", seq, "F1", RQ_SCHEDULED, targets), 0);
  }
  // Writes a complete target record, so one already stored under that name is replaced and not
  // merged. That is why DBE_REPLACED counts as success as well as 0.
  void served_through(const std::string& name, const std::string& server) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    std::memset(rec.get(), 0, sizeof *rec);
    rh_test::bytes::field_put(rec->fixed.target_name, name);
    std::memcpy(rec->fixed.rr.rgn, "NET", 3);
    // Copies the bare characters with no length check, so `name` has to fit the field; the zeroed
    // record supplies what follows it.
    std::memcpy(rec->fixed.rr.ren, name.data(), name.size());
    rec->fixed.type = DB_CLIENT | DB_TARGET_REMOTE;
    rh_test::bytes::field_put(rec->server_name, server);
    const char* key = rec->fixed.target_name;
    const uint16_t rc = db_put(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED);
  }
  // Any first word but RENTG goes to the delete handler. The handler is picked before `words` is
  // moved away.
  uint16_t command(const std::string& user, std::vector<std::string> words, const std::string& input) {
    const CLIM_HANDLER handler = words[0] == "RENTG" ? cfp_rentg : cfp_deltg;
    return run_handler(handler, user, std::move(words), input);
  }
};

// The rows run in order on one installation and share its state. The declined delete of R1 has to
// come before the forced one, and the rows on T1 rely on no earlier row having renamed it.
TEST_F(QlonTargetTest, RenameAndDeleteOutcomes) {
  struct Case {
    const char* name;
    std::string user;
    std::vector<std::string> words;
    std::string input;
    uint16_t rc;
    const char* shown;   // in what the command showed, or null
    bool asked;          // the confirmation question was shown
  };
  // Some rows fix the order of the checks. NOPE to MySelf gives 564, so that name is refused
  // before the target is looked up; NOPE to A\B gives 212, so the lookup comes before the check of
  // characters. T2 and T3 are refused without a question although "yes" is waiting. End of input
  // counts as no, and an unknown answer is followed by another try.
  const Case cases[] = {
      {"new name MYSELF in any case", "ADM", {"RENTG", "NOPE", "MySelf"}, "", 564, "MYSELF", false},
      {"unknown target", "ADM", {"RENTG", "NOPE", "NEW"}, "", 212, "NOPE", false},
      {"backslash, unknown current", "ADM", {"RENTG", "NOPE", "A\\B"}, "", 212, nullptr, false},
      {"backslash", "ADM", {"RENTG", "T1", "A\\B"}, "", 284, nullptr, false},
      {"wildcards", "ADM", {"RENTG", "T1", "A*B"}, "", 284, nullptr, false},
      {"question mark", "ADM", {"RENTG", "T1", "A?B"}, "", 284, nullptr, false},
      {"pending requests", "ADM", {"RENTG", "T2", "NEW"}, "yes\n", 556, "T2", false},
      {"missing new name", "ADM", {"RENTG", "T1"}, "", 63, nullptr, false},
      {"name too long", "ADM", {"RENTG", std::string(64, 'L'), "NEW"}, "", 51, nullptr, false},
      {"answered no", "ADM", {"RENTG", "T1", "T1NEW"}, "no\n", 0, nullptr, true},
      {"end of input", "ADM", {"RENTG", "T1", "T1NEW"}, "", 0, nullptr, true},
      {"not recognised, then no", "ADM", {"RENTG", "T1", "T1NEW"}, "maybe\nno\n", 0, nullptr, true},
      {"delete without the right", "DAN", {"DELTG", "T1", "-F"}, "", 132, "DELTG", false},
      {"delete unknown", "ADM", {"DELTG", "NOPE"}, "", 259, "NOPE", false},
      {"delete pending", "ADM", {"DELTG", "T3"}, "yes\n", 521, "T3", false},
      {"delete a server of others", "ADM", {"DELTG", "T4", "-F"}, "", 479, nullptr, false},
      {"delete answered no", "ADM", {"DELTG", "R1"}, "n\n", 0, nullptr, true},
      {"delete forced", "ADM", {"DELTG", "R1", "-F"}, "", 0, nullptr, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // shown() keeps growing over the rows, so the text is cut from here; otherwise a question
    // asked in an earlier row would count for this one.
    const size_t before = shown().size();
    EXPECT_EQ(command(k.user, k.words, k.input), k.rc);
    const std::string text = shown().substr(before);
    if (k.shown) {
      EXPECT_NE(text.find(k.shown), std::string::npos) << text;
    }
    const bool asked = text.find("? (Yes/No)") != std::string::npos;
    EXPECT_EQ(asked, k.asked) << text;
  }
  // A declined command returns 0 just as a completed one does, so the target records have to show
  // what really happened.
  EXPECT_TRUE(is_target("T1")) << "no rename was confirmed";
  EXPECT_TRUE(is_target("T4"));
  EXPECT_FALSE(is_target("R1"));
}

TEST_F(QlonTargetTest, AConfirmedRenameRenamesAndForcedOnesAskNothing) {
  // The first command asks the server for its kind, says so and keeps it.
  EXPECT_EQ(command("ADM", {"RENTG", "T1", "t1new"}, "yes\n"), 0);
  EXPECT_NE(shown().find("Connected to the server ws1"), std::string::npos) << shown();
  EXPECT_NE(shown().find("Checking the passwords for the server ws1"), std::string::npos) << shown();
  // The name takes 64 bytes and the type one. With this record in place the next command need not
  // ask the server again.
  EXPECT_EQ(msg_test::read_file(record_path("ADM")).size(), 65u);
  EXPECT_FALSE(is_target("T1"));
  EXPECT_TRUE(is_target("t1new"));  // as typed
  const size_t before = shown().size();
  EXPECT_EQ(command("ADM", {"RENTG", "t1new", "T1", "-F"}, ""), 0);
  EXPECT_TRUE(is_target("T1"));
  // Searched from `before`, as the first command's question and connection message are still in
  // the text.
  EXPECT_EQ(shown().find("Yes/No", before), std::string::npos);
  EXPECT_EQ(shown().find("Connected to the server", before), std::string::npos);
  // The short answer "y" is accepted as well as "yes".
  EXPECT_EQ(command("ADM", {"DELTG", "T1"}, "y\n"), 0);
  EXPECT_FALSE(is_target("T1"));
}

TEST_F(QlonTargetTest, TheInteractiveSessionKeepsOneServerSessionForAllItsCommands) {
  // The API trace shows every block of the command line's sessions.
  add_target({"ws1", DB_SERVER | DB_TARGET_LOCAL, 0, 3, 1, rh_test::kPwdServer, "", ""});
  // Reads the trace anew at each call and counts from its beginning, so the numbers add up over
  // all sessions so far.
  auto count = [&](const char* what) {
    const std::string t = msg_test::read_file(dir() / "kvxapi");
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  };
  // Measures one command with a session of its own. What it leaves in the trace is the unit for
  // the comparison at the end, so the test need not know how often one block is mentioned there.
  ASSERT_EQ(command("ADM", {"RENTG", "T1", "T1X", "-F"}, ""), 0);
  const size_t on_one = count("RB_START_API"), off_one = count("RB_STOP_API");
  // With an empty trace the final comparisons would be 0 against 0 and prove nothing.
  ASSERT_GT(on_one, 0u);
  CO_CTX c = cl_task();
  // The target is called T1X at this point; three renames in turn bring it back to T1, and each
  // needs the one before it to have worked.
  msg_test::write_file(dir() / "stdin", "RENTG T1X T1 -F\nRENTG T1 T1X -F\nRENTG T1X T1 -F\nquit\n");
  // The interactive session reads the standard input of this process, so the file is put in its
  // place.
  ASSERT_NE(std::freopen((dir() / "stdin").c_str(), "r", stdin), nullptr);
  // argv wants characters that can be written to, hence an array and not a literal. With no word
  // after the program name, parse_command reads its commands from the input.
  char prog[] = "qlon";
  char* argv[] = {prog, nullptr};
  EXPECT_EQ(parse_command(c, 1, argv), 0);
  EXPECT_TRUE(is_target("T1"));
  // A handle of 0 after quit shows that the kept session was given up.
  EXPECT_EQ(tws_of(c)->rbapi_handle.rbh, 0u);
  // Three commands, one session: started once and stopped once.
  EXPECT_EQ(count("RB_START_API"), 2 * on_one);
  // One unit comes from the measured command and one from the interactive session. A session per
  // command would have made it four.
  EXPECT_EQ(count("RB_STOP_API"), 2 * off_one);
}

}  // namespace
