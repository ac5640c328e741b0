// The CID remove, accept and uninstall drivers run for real over the
// control files the install driver writes: their outcome row by row, the
// action words they refuse, a control file cut short inside and outside
// their own request, and a recall with the saved return code.
#include "agent/cid/tests/cid_testenv.h"

namespace {

using namespace cid_test;

// One call of a driver and what must come of it. Rows leave out trailing fields whose defaults
// fit, so the order of the fields matters and a new one belongs at the end. The expected state and
// senses are compared as text, so "999/4" has to match the formatting exactly.
struct Case {
  const char* what;
  const char* driver;
  uint16_t reqtype;
  const char* code;  // the program's answer (by any state)
  const char* action = "";
  uint16_t state_in = DST_STARTED;
  uint16_t word_in = 0;
  const char* state_out = "998/4";
  const char* senses = "0000/0000";
  const char* ran = "";  // first words of what ran, in order
  size_t exit_at = 0;    // the report field that holds the scripts' exit code (0: none)
};

// A test writes the control files first, then finish() runs one row's driver on them and check()
// compares the outcome with the row.
class FinishTest : public CidTest {
 protected:
  // A skip raised in the base set-up returns only from that function, so it has to be asked for
  // here before scripts are written. The scripts exit with 60 rather than 0: the value can be
  // recognised in the report, and the rows that end in 998/4 show that such an exit code does not
  // stop a driver.
  void SetUp() override {
    CidTest::SetUp();
    if (IsSkipped()) return;
    for (const char* s : {"prer", "postr", "prea", "posta", "preu", "postu"}) script_exiting(s, 60);
  }
  void script_exiting(const std::string& name, int code) { script(name, code); }
  std::string p(const std::string& name) const { return (progs() / name).string(); }

  // backup.ctl and the uninstall control file with the lines the install
  // driver writes, `cut` lines fewer.
  void write_control_files(size_t cut = 0) {
    // Each program takes five lines known by their position: pre-script, post-script, program,
    // working directory, parameters. An unused working directory keeps its empty line, or "-r"
    // would move into its place. backup.ctl holds the remove program's five and then the accept
    // program's.
    std::vector<std::string> bcf = {p("prer"), p("postr"), p("rem"), "", "-r", p("prea"), p("posta"), p("acc"), "", "-a"};
    std::vector<std::string> ucf = {p("preu"), p("postu"), p("unin"), "", "-u"};
    auto text = [&](const char* head, std::vector<std::string> lines) {
      // With cut 6 the ten lines of backup.ctl become four, ending just before the remove
      // parameters, and the five uninstall lines become none. The std::min keeps the unsigned
      // subtraction from wrapping in that second case.
      lines.resize(lines.size() - std::min(cut, lines.size()));
      std::string t = head;
      for (const std::string& l : lines) t += l + "\n";
      return t + (cut ? "" : "File List:\n");
    };
    cmi_test::write_file(backup_dir() / "backup.ctl", text(kBcfHead, bcf));
    // The local vector hides the member function of the same name, hence this->.
    cmi_test::write_file(this->ucf(), text(kUcfHead, ucf));
  }

  // Runs one driver on a fresh status record. The record must be saved before the call, since the
  // driver is given nothing of the row directly: action, state and saved return code reach it
  // through that file. The program is rewritten for each row with the row's answer.
  Outcome finish(const Case& c, bool backups = true) {
    const std::string name = std::string(c.driver) == "kvxcidr" ? "rem" : std::string(c.driver) == "kvxcida" ? "acc" : "unin";
    program(name, {{"*", c.code}});
    auto r = cm_test::make_record(c.reqtype, 0);
    r->slot[0].dsst = c.state_in;
    r->slot[0].dsact = DRA_CALL_AGAIN;
    // Each driver has its own word for the return code of an earlier call. A saved 0xFF02 makes a
    // recalled program run with state 02.
    r->slot[0].cid_words[std::string(c.driver) == "kvxcidr" ? CID_WORD_REMOVE
                         : std::string(c.driver) == "kvxcida" ? CID_WORD_ACCEPT
                                                              : CID_WORD_UNINSTALL] = c.word_in;
    r->take_backups = backups ? 1 : 0;
    set_paths(r.get(), backups);
    std::snprintf(r->drv_action, sizeof r->drv_action, "%s", c.action);
    // Starting from zeros, a 60 found in the report afterwards was put there during this row.
    std::memset(r->report, 0, sizeof r->report);
    cm_save_status(ctx(), at("rrstatus").c_str(), r.get());
    // Drops the calls of the row before, so ran() sees this row alone; removing a file that does
    // not exist is no error.
    fs::remove(calls_log());
    return call_driver(c.driver, operation(c.driver));
  }
  static uint16_t operation(const std::string& driver) {
    return driver == "kvxcidr" ? CM_OP_REMOVE : driver == "kvxcida" ? CM_OP_ACCEPT : CM_OP_UNINSTALL;
  }
  // The first word of each line of the calls.
  std::string ran() const {
    // Takes the text up to the first blank of each finished line, so "rem state=00 args=-r" gives
    // "rem". Programs and scripts both have to record their name first, followed by a blank.
    std::string out, c = calls();
    for (size_t at = 0, end; (end = c.find('\n', at)) != std::string::npos; at = end + 1)
      out += (out.empty() ? "" : " ") + c.substr(at, c.find(' ', at) - at);
    return out;
  }
  // Copied with memcpy because the offset into the report need not be aligned for a 32-bit read.
  static uint32_t exit_field(const Outcome& o, size_t at) {
    uint32_t v;
    std::memcpy(&v, o.rrs.report + at, 4);
    return v;
  }
  void check(const Case& c, const Outcome& o) {
    EXPECT_EQ(state(o), c.state_out) << log();
    EXPECT_EQ(o.senses(), c.senses);
    EXPECT_EQ(ran(), c.ran) << calls();
    if (c.exit_at) {
      EXPECT_EQ(exit_field(o, c.exit_at), 60u);
    }
  }
};

TEST_F(FinishTest, OutcomesOfEachDriverRowByRow) {
  write_control_files();
  // The program's code decides whether the post-script runs: after FE00 it does and the state is
  // 998/2, after FF02 it waits for the recall and the state is 1003/1. Rows that start at a later
  // state skip the pre-script, as "rem postr" shows.
  const Case cases[] = {
      {"remove done", "kvxcidr", REMOVE_REQ, "0000", "", 0, 0, "998/4", "0000/0000", "prer rem postr", 472},
      {"remove, reboot", "kvxcidr", REMOVE_REQ, "FE00", "", 0, 0, "998/2", "0000/0000", "prer rem postr", 472},
      {"remove, call again", "kvxcidr", REMOVE_REQ, "FF02", "", 0, 0, "1003/1", "0000/0000", "prer rem", 472},
      {"remove, failed", "kvxcidr", REMOVE_REQ, "0800", "", 0, 0, "999/4", "0840/0007", "prer rem", 472},
      {"remove refuses DELETE_SERVICE", "kvxcidr", REMOVE_REQ, "0000", "DELETE_SERVICE", 0, 0, "999/4", "0838/0014", ""},
      {"remove refuses RESTORE_SERVICE", "kvxcidr", REMOVE_REQ, "0000", "RESTORE_SERVICE", 0, 0, "999/4", "0838/0014", ""},
      {"remove takes DELSERV_RESTACT", "kvxcidr", REMOVE_REQ, "0000", "DELSERV_RESTACT", 0, 0, "998/4", "0000/0000",
       "prer rem postr"},
      // Inside an install the install's result stays; only the state fails.
      {"remove inside an install, failed", "kvxcidr", INSTALL_REQ, "0800", "", 0, 0, "999/4", "0000/0000", "prer rem"},
      // A state the driver does not act on ends it.
      {"remove after a restart", "kvxcidr", REMOVE_REQ, "0000", "", DST_RESTARTED, 0, "999/4", "0000/0000", ""},
      {"remove recalled", "kvxcidr", REMOVE_REQ, "0000", "", DST_CID_PROGRAM, 0xFF02, "998/4", "0000/0000", "rem postr"},
      {"accept done", "kvxcida", ACCEPT_REQ, "0004", "", 0, 0, "998/4", "0000/0000", "prea acc posta", 468},
      {"accept cannot be recalled", "kvxcida", ACCEPT_REQ, "FF01", "", 0, 0, "999/4", "0838/0000", "prea acc"},
      {"accept cannot reboot", "kvxcida", ACCEPT_REQ, "FE00", "", 0, 0, "999/4", "0838/0000", "prea acc"},
      {"accept takes any action", "kvxcida", ACCEPT_REQ, "0000", "DELETE_SERVICE", 0, 0, "998/4", "0000/0000",
       "prea acc posta"},
      {"uninstall done", "kvxcidu", UNINSTALL_REQ, "0000", "", 0, 0, "998/4", "0000/0000", "preu unin postu", 12},
      {"uninstall, reboot", "kvxcidu", UNINSTALL_REQ, "FE00", "", 0, 0, "998/2", "0000/0000", "preu unin postu", 12},
      {"uninstall, call again", "kvxcidu", UNINSTALL_REQ, "FF01", "", 0, 0, "1003/1", "0000/0000", "preu unin", 12},
      {"uninstall refuses DELSERV_RESTACT", "kvxcidu", UNINSTALL_REQ, "0000", "DELSERV_RESTACT", 0, 0, "999/4",
       "0838/0014", ""},
      {"uninstall after a restart", "kvxcidu", UNINSTALL_REQ, "0000", "", DST_RESTARTED, 0xFF05, "998/4", "0000/0000",
       "unin postu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = finish(c);
    check(c, o);
    // The low byte of the saved word is the state the program must be given: 0xFF05 gives 05. Any
    // other word is expected to give 02, so a row with a new word needs this line extended.
    if (c.word_in) {
      EXPECT_NE(calls().find("state=" + std::string(c.word_in == 0xFF05 ? "05" : "02")), std::string::npos) << calls();
    }
  }
  // The log runs on over all rows, so these two checks show that some row logged each message, not
  // which one.
  EXPECT_TRUE(logged("KVXCM353E")) << log();
  EXPECT_TRUE(logged("KVXCM364E")) << log();
}

// The accept program succeeds and its post-script cannot be started: in
// its own request the failure is the report's; inside another request
// that request's result is put back and only the state fails.
TEST_F(FinishTest, AFailedPostScriptOfAnAcceptInsideAnotherRequestLeavesThatRequestsResult) {
  write_control_files();
  fs::remove(progs() / "posta");
  for (const uint16_t reqtype : {uint16_t{ACCEPT_REQ}, uint16_t{INSTALL_REQ}}) {
    SCOPED_TRACE(reqtype);
    // The expected calls and senses stay at their defaults here because they are not compared
    // through check(); the senses depend on the request type and are tested below.
    const Case c{"accept, post-script failed", "kvxcida", reqtype, "0000", "", 0, 0, "999/4"};
    const Outcome o = finish(c);
    EXPECT_EQ(state(o), "999/4") << log();
    EXPECT_EQ(ran(), "prea acc") << calls();
    if (reqtype == ACCEPT_REQ)
      EXPECT_NE(o.senses(), "0000/0000");
    else
      EXPECT_EQ(o.senses(), "0000/0000");
  }
}

TEST_F(FinishTest, ControlFilesCutShortOrMissing) {
  struct Edge {
    Case c;
    size_t cut;
    bool backups;
    const char* msg;
  };
  // Cut 6 takes the remove parameters away, cut 3 leaves the accept program's two scripts without
  // a program line, and cut 1 takes the uninstall parameters. The same shortened file fails the
  // driver's own request but only gives an information message inside an install.
  const Edge edges[] = {
      {{"remove, own request", "kvxcidr", REMOVE_REQ, "0000", "", 0, 0, "999/4", "0838/0024"}, 6, true, "KVXCM014E"},
      {{"remove inside an install", "kvxcidr", INSTALL_REQ, "0000", "", 0, 0, "998/4", "0000/0000"}, 6, true,
       "KVXCM158I"},
      {{"accept inside an install", "kvxcida", INSTALL_REQ, "0000", "", 0, 0, "998/4", "0000/0000"}, 3, true,
       "KVXCM158I"},
      {{"uninstall", "kvxcidu", UNINSTALL_REQ, "0000", "", 0, 0, "999/4", "0838/0024"}, 1, true, "KVXCM014E"},
      {{"remove without backups", "kvxcidr", REMOVE_REQ, "0000", "", 0, 0, "999/4", "089A/0001"}, 0, false,
       "backup.ctl"},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.c.what);
    write_control_files(e.cut);
    // Two messages occur in more than one row, so the search begins where this row's log begins.
    const size_t before = log().size();
    const Outcome o = finish(e.c, e.backups);
    EXPECT_EQ(state(o), e.c.state_out) << log();
    EXPECT_EQ(o.senses(), e.c.senses);
    // The pre-script's line survives cut 6, yet the script does not run: the lines are found
    // incomplete before anything is started.
    EXPECT_EQ(ran(), "");
    EXPECT_NE(log().find(e.msg, before), std::string::npos) << log().substr(before);
  }
}

TEST_F(FinishTest, ARemoveProgramWithoutNameFailsWithBothMessages) {
  // Ten lines, the first naming the pre-script and nine empty ones, so the section is complete and
  // only the names are missing. That is why "prer" still runs before the failure, unlike with a
  // file cut short.
  cmi_test::write_file(backup_dir() / "backup.ctl",
                       std::string(kBcfHead) + p("prer") + "\n\n\n\n\n\n\n\n\n\nFile List:\n");
  cmi_test::write_file(ucf(), kUcfHead);
  const Outcome o = finish({"no program", "kvxcidr", REMOVE_REQ, "0000"});
  EXPECT_EQ(state(o), "999/4");
  EXPECT_EQ(o.senses(), "0838/0024");
  EXPECT_EQ(ran(), "prer");
  EXPECT_TRUE(logged("KVXCM348E")) << log();
  EXPECT_TRUE(logged("KVXCM623E")) << log();
}

}  // namespace
