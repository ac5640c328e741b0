// The install request end to end in the change-management process: change
// files from the scripted server, the scripted install driver steering the
// order with its recall actions, and the report words the outcome leaves.
#include <sstream>

#include "agent/tests/cmps_install_testenv.h"

namespace cmps_test {
namespace {

TEST_F(CmpsInstallTest, CorequisitesAreCalledInTheOrderTheirRecallActionsAsk) {
  for (const char* name : {"APP.MAIN", "APP.CO1", "APP.CO2"}) offer(TestCf(name));
  script_cfs();
  // The main change file asks to come again after its corequisites, which
  // have not run yet (their cleared slots say "call again").
  driver_script("order\n@0#1 slot 2 3\n@0#2 slot 998 4\n@1 slot 998 4\n@2 slot 998 4\n");
  const Outcome o = run(install(1, "APP.MAIN", {"APP.CO1", "APP.CO2"}));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(driver_order(), (std::vector<int>{0, 1, 2, 0}));
  EXPECT_EQ(report_word(o, kEffective), 16);
  EXPECT_EQ(report_word(o, kAllInstalled), 32);
  EXPECT_EQ(report_word(o, kRStatus), 32);
  EXPECT_EQ(work_files(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(work("chngfile")));
}


struct Words {
  uint16_t alter, reboot, removability, force, accept;
  const char* remove_drv = "kvxcmr";
  const char* accept_drv = "kvxcma";
};

TEST_F(CmpsInstallTest, ReportWordsFollowTheRequestAndTheOutcome) {
  struct Case {
    const char* what;
    Words in;
    const char* script;
    std::string cm;
    uint16_t effective, rstatus, force_status, accept_status, ar_status;
  };
  // The report starts as the request manager makes it: accept and restore
  // words 255 (not asked) or 48 (to come), force status and restore 48.
  const Case cases[] = {
      {"active, not removable", {32, 0, 48, 0, 0}, "slot 998 4", "0 0000/0000", 16, 32, 48, 255, 255},
      {"service area: activation pending", {48, 1, 48, 0, 0}, "slot 998 4", "0 0000/0000", 32, 32, 48, 255, 255},
      {"a change file asks for a reboot", {32, 1, 48, 0, 0}, "slot 998 4", "0 0000/0000", 40, 32, 48, 255, 255},
      {"removable with backups, forced", {32, 0, 16, 16, 0}, "slot 998 4", "0 0000/0000", 16, 16, 16, 255, 48},
      {"removable when backups can be taken", {32, 0, 32, 0, 0}, "slot 998 4", "0 0000/0000", 16, 16, 48, 255, 48},
      // The accept driver finds the backup control file the process wrote
      // without a driver section (the scripted driver wrote none): done.
      {"accepted at once", {32, 0, 16, 0, 16}, "slot 998 4", "0 0000/0000", 16, 32, 48, 16, 48},
      {"accepted at once: the accept driver is missing", {32, 0, 16, 0, 16, "kvxcmr", "kvxcida"}, "slot 998 4",
       "0 0000/0000", 16, 32, 48, 32, 48},
      // The remove driver restores from the backup control file the process
      // wrote (the scripted driver wrote no section): status 1, restored.
      {"driver failed, backups: restored", {32, 0, 16, 16, 0}, "result 2 0838 0099\nslot 999 4", "1 0838/0099",
       16, 48, 32, 255, 16},
      {"driver failed, backups when possible: restored", {32, 0, 32, 0, 0}, "result 2 0838 0099\nslot 999 4",
       "1 0838/0099", 16, 48, 48, 255, 16},
      {"driver failed, backups: the remove driver is missing", {32, 0, 16, 16, 0, "kvxcidr"},
       "result 2 0838 0099\nslot 999 4", "2 0838/0099", 48, 16, 32, 255, 40},
      {"driver failed, not removable", {32, 0, 48, 0, 0}, "result 2 0838 0099\nslot 999 4", "2 0838/0099", 16, 48,
       48, 255, 255},
  };
  uint16_t token = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestCf cf("APP.WORDS");
    cf.reboot = c.in.reboot;
    cf.remove_drv = c.in.remove_drv;
    cf.accept_drv = c.in.accept_drv;
    // A generic change file names the system's own drivers.
    if (cf.remove_drv != "kvxcmr" || cf.accept_drv != "kvxcma") cf.cftype = 13;
    offer(cf);
    script_cfs();
    driver_script(c.script);
    FileReq req = install(++token, "APP.WORDS");
    req.word(kAlterActive, c.in.alter).word(kRemovability, c.in.removability).word(kForceExec, c.in.force);
    req.word(kAutoAccept, c.in.accept);
    const size_t logged_before = log().size();
    const Outcome o = run(req);
    EXPECT_EQ(o.cm, c.cm);
    if (c.ar_status == 16 || c.accept_status == 16) {
      EXPECT_NE(log().find("KVXCM158I", logged_before), std::string::npos) << "the short backup control file";
    }
    EXPECT_EQ(report_word(o, kEffective), c.effective);
    EXPECT_EQ(report_word(o, kRStatus), c.rstatus);
    EXPECT_EQ(report_word(o, kForceStatus), c.force_status);
    EXPECT_EQ(report_word(o, kAcceptStatus), c.accept_status);
    EXPECT_EQ(report_word(o, kArStatus), c.ar_status);
    EXPECT_EQ(report_word(o, kAllInstalled), c.cm[0] == '0' ? 32 : 48);
    if (c.cm[0] != '0') {
      EXPECT_EQ(failing_cf(o), "APP.WORDS");
    }
  }
}

TEST_F(CmpsInstallTest, AChangeFileCalledAgainIsNotCopiedAgain) {
  offer(TestCf("APP.AGAIN"));
  script_cfs();
  driver_script("order\n@0#1 slot 2 3\n@0#2 slot 998 4\n");
  const Outcome o = run(install(1, "APP.AGAIN"));
  EXPECT_EQ(o.cm, "0 0000/0000");
  EXPECT_EQ(driver_order(), (std::vector<int>{0, 0}));
  EXPECT_EQ(peer().transfer_starts(), (std::vector<uint32_t>{0, 2752})) << "one copy: envelope, then the rest";
}

TEST_F(CmpsInstallTest, ACopyThatLosesTheLinkResumesFromItsRecordedOffset) {
  TestCf cf("APP.SPLIT");
  cf.split_at = 2752 + 500;
  cf.payload = 70000;
  const std::string bytes = offer(cf);
  // The link goes in the second part's second chunk.
  script_cfs([](int chunk) { return chunk == 4 ? uint16_t(0x3005) : uint16_t(0); });
  driver_script("slot 998 4\n");
  const FileReq req = install(1, "APP.SPLIT");
  run(req, false);
  const uint32_t recorded = w()->rrs.cf_offset;
  const uint16_t state = w()->rrs.minst;
  EXPECT_EQ(recorded, 3252u) << "the first part is recorded whole";
  EXPECT_EQ(state, 1);
  ASSERT_TRUE(fs::exists(work("chngfil2")));

  // The next session resumes at the recorded offset: the second part starts
  // at its first byte, so its file is made anew.
  // (Longer than the whole file, so that a kept file would show.)
  msg_test::write_file(work("chngfil2"), std::string(100000, 'x'));
  auto size_after_one = std::make_shared<uintmax_t>(0);
  script_cfs([this, size_after_one](int chunk) {
    if (chunk == 2) *size_after_one = fs::file_size(work("chngfil2"));
    return uint16_t(0);
  });
  const size_t before = peer().transfer_starts().size();
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000");
  const auto starts = peer().transfer_starts();
  EXPECT_EQ(std::vector<uint32_t>(starts.begin() + before, starts.end()), std::vector<uint32_t>{3252});
  EXPECT_LT(*size_after_one, 3252u + 32768u) << "the second part's file was made anew";
}

TEST_F(CmpsInstallTest, ASecondPartResumedPastItsStartKeepsWhatCameBefore) {
  TestCf cf("APP.SPLIT");
  cf.split_at = 3252;
  cf.payload = 40000;
  const std::string bytes = offer(cf);
  auto kept = std::make_shared<std::string>();
  script_cfs([this, kept](int chunk) {
    if (chunk == 1) *kept = msg_test::read_file(work("chngfil2"));
    return uint16_t(0);
  });
  driver_script("slot 998 4\n");
  const FileReq req = install(1, "APP.SPLIT");
  // As a process stopped in the copy leaves it: the first part whole, the
  // second received up to 20000 and recorded there.
  leave_install(req, 1, 20000);
  msg_test::write_file(work("chngfile"), bytes.substr(0, 3252));
  std::string second(20000, 'x');  // what came before the stop, as the server sent it
  second.replace(3252, 20000 - 3252, bytes.substr(3252, 20000 - 3252));
  msg_test::write_file(work("chngfil2"), second);

  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(peer().transfer_starts(), std::vector<uint32_t>{20000});
  EXPECT_TRUE(*kept == second) << "the bytes before the recorded offset stay";
}

TEST_F(CmpsInstallTest, AStateNoStepWritesEndsTheRequestFailed) {
  offer(TestCf("APP.ODD"));
  script_cfs();
  const FileReq req = install(1, "APP.ODD");
  leave_install(req, 7, 0);
  const Outcome o = run(req);
  EXPECT_EQ(o.cm, "2 0838/0024");
  EXPECT_TRUE(logged("KVXCM010E"));
  EXPECT_EQ(peer().transfer_starts(), std::vector<uint32_t>{}) << "nothing was installed";
}

}  // namespace
}  // namespace cmps_test
