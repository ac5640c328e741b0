// The CID install driver run for real: maintenance, backup and install
// programs across recalls, the scripts around them, response files and
// tokens, the control files' CID lines, and the failures of one program.
#include "agent/cid/tests/cid_testenv.h"

namespace {

using namespace cid_test;

TEST_F(CidTest, ThreeMaintenanceProgramsTheSecondAskingForARebootRunAgainAloneWithItsState) {
  CidFile cf;
  // Only m2 asks for another call: FF01 to state 00, then 0000 to state 01. m3 answers FE00
  // whatever its state, so running it again would ask for another reboot and the second call could
  // not reach 998/4.
  cf.maint = {Prog(program("m1", {{"*", "0000"}})),
              Prog(program("m2", {{"00", "FF01"}, {"*", "0000"}})),
              Prog(program("m3", {{"*", "FE00"}}))};
  cf.install = Prog(program("setup", {{"*", "0000"}}));
  const Outcome first = install(cf);
  EXPECT_EQ(state(first), "1001/5") << log();
  // The words from CID_WORD_MAINT on are indexed by program, counted from zero, so + 1 is m2. Its
  // FF01 is kept because the low byte is the state for its next run.
  EXPECT_EQ(first.rrs.slot[0].cid_words[CID_WORD_MAINT + 1], 0xFF01);
  EXPECT_EQ(first.rrs.slot[0].cid_words[CID_WORD_MAINT + 2], 0) << "a reboot done is not asked again";
  // All three have had their first run, so the recall does not begin again at m1; it goes only to
  // the program whose word still asks for a call.
  EXPECT_EQ(first.rrs.slot[0].cid_words[CID_WORD_STARTED], 3);
  const Outcome second = recall("kvxcidi", CM_OP_INSTALL);
  EXPECT_EQ(state(second), "998/4") << log();
  EXPECT_EQ(second.result().status, 0);
  // Without a working directory of their own the programs run in the test's current directory.
  const std::string d = " args= dir=" + fs::current_path().string();
  EXPECT_EQ(calls(), "m1 state=00" + d + "\nm2 state=00" + d + "\nm3 state=00" + d + "\nm2 state=01" + d +
                         "\nsetup state=00" + d + "\n");
}

TEST_F(CidTest, AnInstallAskingForARebootRunsItsPostInstallScriptFirstAndCompletesAfterTheRecall) {
  CidFile cf;
  cf.install = Prog(program("setup", {{"*", "FE00"}}));
  // The response is put into the change file only if a response file name is set, so both fields
  // are needed.
  cf.install.rspfile = "setup.rsp";
  cf.install.response = "user=$(WHO)\n";
  cf.scripts[cm_cf::kPostInstall] = script("post.sh");
  const Outcome first = install(cf);
  EXPECT_EQ(state(first), "998/1") << log();
  EXPECT_EQ(first.rrs.slot[0].cid_words[CID_WORD_INSTALL], 0xFE00);
  // The response file outlives the first call and is removed by the recall, which is the one thing
  // left for that call to do.
  EXPECT_EQ(rspfiles(), std::vector<std::string>{"RSPFILE1"});
  const std::string before = calls();
  EXPECT_NE(before.find("setup state=00"), std::string::npos);
  EXPECT_NE(before.find("post.sh args="), std::string::npos) << "the script runs before the reboot";
  const Outcome second = recall("kvxcidi", CM_OP_INSTALL);
  EXPECT_EQ(state(second), "998/4") << log();
  EXPECT_EQ(second.result().status, 0);
  // The program would answer FE00 again if it were run, so an unchanged call log also shows why
  // the second call can end in 998/4.
  EXPECT_EQ(calls(), before) << "after the reboot only the response files go";
  EXPECT_TRUE(rspfiles().empty());
}

TEST_F(CidTest, AnInstallAskingToBeCalledAgainGetsItsStateAndRunsThePostInstallScriptOnlyAtTheEnd) {
  CidFile cf;
  // FF03 asks to be called again with state 03. The install is not finished at that point, so the
  // post-install script must be missing after the first call, unlike after an FE00.
  cf.install = Prog(program("setup", {{"00", "FF03"}, {"*", "0000"}}));
  cf.scripts[cm_cf::kPostInstall] = script("post.sh");
  const Outcome first = install(cf);
  EXPECT_EQ(state(first), "1003/1") << log();
  EXPECT_EQ(calls().find("post.sh"), std::string::npos);
  const Outcome second = recall("kvxcidi", CM_OP_INSTALL);
  EXPECT_EQ(state(second), "998/4") << log();
  const std::string c = calls();
  EXPECT_NE(c.find("setup state=03"), std::string::npos) << c;
  EXPECT_LT(c.find("setup state=03"), c.find("post.sh args="));
}

TEST_F(CidTest, AProgramAskingAgainForTheStateItWasGivenFailsTheInstall) {
  CidFile cf;
  // The first FF03 answers state 00 and is accepted. The recall gives state 03 and gets FF03 back,
  // which would repeat without end, so the driver fails the install instead.
  cf.install = Prog(program("setup", {{"*", "FF03"}}));
  EXPECT_EQ(state(install(cf)), "1003/1") << log();
  const Outcome o = recall("kvxcidi", CM_OP_INSTALL);
  EXPECT_EQ(state(o), "999/4");
  EXPECT_EQ(o.result().status, CM_STATUS_FAILED);
  EXPECT_EQ(o.senses(), "0838/0000");
  EXPECT_TRUE(logged("KVXCM359E")) << log();
}

TEST_F(CidTest, ReturnCodesMeanSuccessErrorsWithTheirSensesOrNotInTheTable) {
  struct Case {
    uint16_t code;
    uint16_t verdict;
    const char* senses;
  };
  // Codes are matched one by one, not by range: 0x0008 and 0x0012 are successes while 0x0010
  // between them fails with the general 0838/0000, as 0x0001 does.
  const Case cases[] = {{0x0000, 0, "0000/0000"}, {0x0004, 0, "0000/0000"}, {0x0008, 0, "0000/0000"},
                        {0x0012, 0, "0000/0000"}, {0x0800, 1, "0840/0007"}, {0x0804, 1, "084B/0002"},
                        {0x0808, 1, "080F/0983"}, {0x0812, 1, "084F/0000"}, {0x0816, 1, "0838/0000"},
                        {0x1200, 1, "0879/0001"}, {0x1204, 1, "084C/0008"}, {0x1208, 1, "0812/0011"},
                        {0x1600, 1, "0838/0000"}, {0x1604, 1, "0838/0024"}, {0x0010, 1, "0838/0000"},
                        {0x0001, 1, "0838/0000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CM_RESULT r{};
    EXPECT_EQ(kvxcid::cid_set_status(ctx(), &r, c.code), c.verdict);
    char senses[16];
    std::snprintf(senses, sizeof senses, "%04X/%04X", r.sense1, r.sense2);
    // The std::string on one side makes this a comparison of text rather than of two addresses.
    EXPECT_EQ(senses, std::string(c.senses));
    EXPECT_EQ(r.status, c.verdict ? CM_STATUS_FAILED : 0);
  }
}

// A definition the list lacks goes into its sorted place (the substitution
// searches by halves); a value of 50 bytes or more fills the field without
// terminator.
TEST_F(CidTest, ATokenDefinitionIsAddedInItsPlaceAndItsValueCutToFiftyBytes) {
  std::vector<uint8_t> block(CM_TOKENS_SIZE, 0);
  auto* list = reinterpret_cast<CO_TOKEN_LIST*>(block.data());
  CO_TOKEN_DEF* defs = co_token_defs(list);
  // The list must already be sorted by name when the function is called. RSPFILE belongs between
  // APP and WHO, so WHO has to move from index 1 to index 2 without losing its definition.
  std::strcpy(defs[0].name, "APP");
  std::strcpy(defs[1].name, "WHO");
  list->count = 2;
  uint16_t added = 0;
  const std::string value(60, 'v');
  kvxcid::cid_add_def_token(ctx(), list, "RSPFILE", value.c_str(), &added);
  EXPECT_EQ(list->count, 3);
  EXPECT_EQ(added, 1);
  EXPECT_STREQ(defs[1].name, "RSPFILE");
  EXPECT_STREQ(defs[2].name, "WHO");
  // Fifty bytes fill the field with no terminator, so it is read by its size; a plain string
  // comparison would run on past its end.
  EXPECT_EQ(co::bytes::field_get(defs[1].value, sizeof defs[1].value), value.substr(0, 50));
  // The second call finds the name at index 1 and overwrites only the value. `added` is not reset
  // between the calls and still reads 1.
  kvxcid::cid_add_def_token(ctx(), list, "RSPFILE", "/w/RSPFILE2", &added);
  EXPECT_EQ(list->count, 3) << "found: replaced";
  EXPECT_EQ(added, 1);
  // The short value needs its terminator here, or the rest of the fifty v's would follow it.
  EXPECT_STREQ(defs[1].value, "/w/RSPFILE2");
}

TEST_F(CidTest, TheDriverMapsAProgramsCodeToItsStateAndResult) {
  struct Case {
    const char* code;
    const char* state;
    const char* senses;
    const char* msg;  // an error's message (the others are logged at level N)
  };
  // 0012 and FE12 differ in the high byte alone: the first completes the install, the second also
  // counts as success but leaves it waiting for a reboot, as FE00 does. 0010 is in no table and
  // fails with the general senses.
  const Case cases[] = {{"0010", "999/4", "0838/0000", "KVXCM352E"},
                        {"1204", "999/4", "084C/0008", "KVXCM352E"},
                        {"0012", "998/4", "0000/0000", nullptr},
                        {"FE12", "998/1", "0000/0000", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    CidFile cf;
    cf.install = Prog(program("setup", {{"*", c.code}}));
    const Outcome o = install(cf);
    EXPECT_EQ(state(o), c.state);
    EXPECT_EQ(o.senses(), c.senses);
    if (c.msg) {
      // The message names the program by its full path, which ties it to this test's change file.
      EXPECT_TRUE(logged(std::string(c.msg) + ": The CID program " + cf.install.program)) << log();
    }
  }
}

TEST_F(CidTest, ACommandLineOf256CharactersRunsAnd257AreRefused) {
  const std::string p = program("setup", {{"*", "0000"}});
  for (size_t length : {256u, 257u}) {
    SCOPED_TRACE(length);
    // Without this the round with 257 characters would still find the call recorded by the round
    // with 256.
    fs::remove(calls_log());
    CidFile cf;
    // The limit counts program, one blank and parameters together: for a path of 40 characters and
    // a length of 256 this gives 215 x's, and 40 + 1 + 215 = 256. The temporary path must itself
    // be shorter than 256 characters.
    cf.install = Prog(p, std::string(length - p.size() - 1, 'x'));
    const Outcome o = install(cf);
    if (length == 256) {
      EXPECT_EQ(state(o), "998/4") << log();
      EXPECT_NE(calls().find("setup state=00 args=xxx"), std::string::npos);
    } else {
      EXPECT_EQ(state(o), "999/4");
      EXPECT_EQ(o.senses(), "084C/0001");
      EXPECT_TRUE(logged("KVXCM347E")) << log();
      EXPECT_EQ(calls(), "");
    }
  }
}

TEST_F(CidTest, AWorkingDirectoryWithADriveLetterIsOnThatDriveAndStaysCurrent) {
  fs::create_directories(dir() / "d" / "inst");
  CidFile cf;
  // m2 names no directory and is expected in m1's, because the driver changes its own current
  // directory for a program and does not change it back.
  cf.maint = {Prog(program("m1", {{"*", "0000"}}), "", "D:\\inst"), Prog(program("m2", {{"*", "0000"}}))};
  cf.install = Prog(program("setup", {{"*", "0000"}}), "", "Q:\\inst");
  const Outcome o = install(cf);
  const std::string d = (dir() / "d" / "inst").string();
  // No line for setup: a directory that cannot be resolved fails the install before the program is
  // started.
  EXPECT_EQ(calls(), "m1 state=00 args= dir=" + d + "\nm2 state=00 args= dir=" + d + "\n");
  EXPECT_EQ(state(o), "999/4") << "drive Q is not mapped";
  EXPECT_EQ(o.senses(), "084F/0000");
  EXPECT_TRUE(logged("KVXCM346E: The working directory Q:\\inst")) << log();
}

// A program runs from an argument vector: what a token puts into its
// parameters reaches it as words and never runs as a command.
TEST_F(CidTest, ParametersReachTheProgramAsWordsAndNeverAsCommands) {
  CidFile cf;
  const std::string count = "echo argc=$# >> " + calls_log().string() + "\n";
  // The token's value holds a semicolon and backquotes, which a shell would act on. Split at
  // blanks it gives four words, x;touch and pwned and `touch and pwned2`, and the quoted "two
  // words" stays one, hence argc=5.
  cf.install = Prog(program("setup", {{"*", "0000"}}, count), "$(EVIL) \"two words\"", "$(PROGS)");
  const Outcome o = install(cf);
  EXPECT_EQ(state(o), "998/4") << log();
  EXPECT_NE(calls().find("argc=5\n"), std::string::npos) << calls();
  EXPECT_NE(calls().find("args=x;touch pwned `touch pwned2` two words dir="), std::string::npos) << calls();
  // The program's working directory is progs(), so that is where a file made by a stray touch
  // would appear.
  EXPECT_FALSE(fs::exists(progs() / "pwned"));
  EXPECT_FALSE(fs::exists(progs() / "pwned2"));
}

TEST_F(CidTest, AProgramThatGivesNoCodeFails) {
  struct Case {
    const char* what;
    std::string program;
    const char* senses;
    const char* msg;
  };
  // A program that cannot be started and one that ends without writing a code give the same senses
  // and message. A code of the wrong form, here five digits instead of four, is reported
  // differently.
  const Case cases[] = {
      {"cannot be started", (dir() / "nowhere" / "setup").string(), "084F/0000", "KVXCM182E"},
      {"writes no code", script("quiet"), "084F/0000", "KVXCM182E"},
      {"writes something else", program("odd", {{"*", "12345"}}), "0838/0024", "KVXCO004E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CidFile cf;
    cf.install = Prog(c.program, "-s");
    // Two rows expect the same message, so only the log written from here on is searched.
    const size_t before = log().size();
    const Outcome o = install(cf);
    EXPECT_EQ(state(o), "999/4");
    EXPECT_EQ(o.senses(), c.senses);
    EXPECT_NE(log().find(c.msg, before), std::string::npos) << log().substr(before);
  }
}

TEST_F(CidTest, AResultFileShorterThanFourBytesGivesWhatItHoldsAndZeroForTheRest) {
  struct Case {
    const char* bytes;  // printf format of the result file
    const char* state;
    const char* senses;
  };
  // The program answers FF01 each time: only the result file counts.
  const Case cases[] = {{"\\000\\000\\001", "998/4", "0000/0000"}, {"\\002\\000", "999/4", "084F/0000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const fs::path getrc = program_dir() / "cidgetrc";
    fs::remove(getrc);  // a link to the build's own program: never written through
    // The replacement writes fixed bytes to the file named by its first argument and ignores what
    // the CID program answered. The doubled backslashes in the table leave octal escapes that the
    // shell's printf turns into bytes, so a zero byte never has to pass through a C string.
    cm_test::write_file(getrc, std::string("#!/bin/sh\nprintf '") + c.bytes + "' > \"$1\"\n");
    fs::permissions(getrc, fs::perms(0755));
    CidFile cf;
    cf.install = Prog(program("setup", {{"*", "FF01"}}));
    // With FF01 taken from the program the state would ask for another call; 998/4 and 999/4 can
    // come only from the replaced result file. Two bytes alone end with the same senses as a
    // program that gave no code.
    const Outcome o = install(cf);
    EXPECT_EQ(state(o), c.state) << log();
    EXPECT_EQ(o.senses(), c.senses);
  }
}

// Response files numbered over the programs that have one, tokens in their
// contents and in every name, the control files' CID lines.
TEST_F(CidTest, ResponseFilesAndTokensReachEveryProgramAndScriptAndGoAtTheEnd) {
  // Printing the file named by the first argument right after the call's own line checks two
  // things at once: that $(RSPFILE) became a usable path and that the tokens inside the contents
  // were replaced.
  const std::string show = "cat \"$1\" >> " + calls_log().string() + "\n";
  program("m", {{"*", "0000"}}, show);
  // setup deletes its own response file, so the clean-up at the end meets a file that is already
  // gone.
  program("setup", {{"*", "0000"}}, show + "rm -f \"$1\"\n");
  program("bk", {{"*", "0000"}});
  script("pre.sh");
  script("post.sh");
  CidFile cf;
  const std::string tok = "$(PROGS)/";
  cf.install = Prog(tok + "setup", "$(RSPFILE) $(WHO)", "$(PROGS)");
  cf.install.rspfile = "setup.rsp";
  cf.install.response = "install for $(WHO)\n";
  // The first maintenance program names no response file but still uses $(RSPFILE), and is given
  // the install program's RSPFILE1. The other two get RSPFILE2 and RSPFILE3, since numbers go to
  // programs that have a file, beginning with the install program.
  cf.maint = {Prog(tok + "m", "$(RSPFILE)"), Prog(tok + "m", "$(RSPFILE)"), Prog(tok + "m", "$(RSPFILE)")};
  cf.maint[1].rspfile = cf.maint[2].rspfile = "m.rsp";
  cf.maint[1].response = "second $(APP)\n";
  cf.maint[2].response = "third\n";
  cf.backup = Prog(tok + "bk");
  cf.remove = Prog(tok + "rem", "-r $(WHO)", "$(APP)");
  cf.accept = Prog(tok + "acc", "-a");
  cf.uninstall = Prog(tok + "unin", "-u $(WHO)", "$(PROGS)");
  cf.scripts[cm_cf::kPreInstall] = tok + "pre.sh $(WHO)";
  cf.scripts[cm_cf::kPostInstall] = tok + "post.sh $(APP)";
  // These six scripts do not exist on disk and need not: an install only writes their lines, with
  // tokens replaced, into the control files for the later drivers.
  for (int s : {cm_cf::kPreRemove, cm_cf::kPostRemove, cm_cf::kPreAccept, cm_cf::kPostAccept, cm_cf::kPreUninstall,
                cm_cf::kPostUninstall})
    cf.scripts[s] = tok + "s" + std::to_string(s) + " $(WHO)";
  InstallRequest req;
  req.backups = true;
  const Outcome o = install(cf, req);
  EXPECT_EQ(state(o), "998/4") << log();
  EXPECT_EQ(o.result().status, 0);
  // Only the install program names a working directory.
  const std::string w = work().string(), p = progs().string(), d = " dir=" + fs::current_path().string();
  EXPECT_EQ(calls(), "pre.sh args=agent7\n"
                     "m state=00 args=" + w + "/RSPFILE1" + d + "\ninstall for agent7\n"
                     "m state=00 args=" + w + "/RSPFILE2" + d + "\nsecond /opt/app\n"
                     "m state=00 args=" + w + "/RSPFILE3" + d + "\nthird\n"
                     "bk state=00 args=" + d + "\n"
                     "setup state=00 args=" + w + "/RSPFILE1 agent7 dir=" + p + "\ninstall for agent7\n"
                     "post.sh args=/opt/app\n");
  EXPECT_TRUE(rspfiles().empty()) << "RSPFILE1, removed by its program, is no failure";
  const std::string who = " agent7";
  EXPECT_EQ(driver_lines(cm_test::read_file(ucf())),
            (std::vector<std::string>{p + "/s6" + who, p + "/s7" + who, p + "/unin", p, "-u agent7"}));
  // The accept program has no working directory and its empty line is still written, because the
  // finishing drivers find each value by its position among the ten lines.
  EXPECT_EQ(driver_lines(cm_test::read_file(backup_dir() / "backup.ctl")),
            (std::vector<std::string>{p + "/s2" + who, p + "/s3" + who, p + "/rem", "/opt/app", "-r agent7",
                                      p + "/s4" + who, p + "/s5" + who, p + "/acc", "", "-a"}));
}

TEST_F(CidTest, RefusalsBeforeAnyProgramRuns) {
  struct Case {
    const char* what;
    std::string program;
    uint16_t alter_active;
    const char* senses;
    const char* msg;
  };
  const std::string setup = program("setup", {{"*", "0000"}});
  // Both rows must fail before anything starts. The first program could run and would leave a line
  // in the call log, so the empty log shows that the service area was refused in time.
  const Case cases[] = {
      {"into the service area", setup, CMI_SERVICE, "080C/0007", "KVXCM353E"},
      {"a token without value", "$(NOPE)/setup", CMI_ACTIVE, "0838/0040", "KVXCM024E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CidFile cf;
    cf.install = Prog(c.program);
    InstallRequest req;
    req.alter_active = c.alter_active;
    const Outcome o = install(cf, req);
    EXPECT_EQ(state(o), "999/4");
    EXPECT_EQ(o.senses(), c.senses);
    EXPECT_TRUE(logged(c.msg)) << log();
    EXPECT_EQ(calls(), "");
  }
}

TEST_F(CidTest, WithoutBackupsNoBackupProgramRunsAndNoBackupControlFileLinesAreWritten) {
  // The file exists with its head alone, so a driver that added lines regardless of the request
  // would change it and fail the comparison below.
  cmi_test::write_file(backup_dir() / "backup.ctl", kBcfHead);
  CidFile cf;
  cf.install = Prog(program("setup", {{"*", "0000"}}));
  cf.backup = Prog(program("bk", {{"*", "0000"}}));
  const Outcome o = install(cf);
  EXPECT_EQ(state(o), "998/4") << log();
  EXPECT_EQ(calls().find("bk"), std::string::npos);
  EXPECT_EQ(cm_test::read_file(backup_dir() / "backup.ctl"), kBcfHead);
  // The uninstall lines do not depend on backups: all five are written even though the change file
  // names no uninstall program.
  EXPECT_EQ(driver_lines(cm_test::read_file(ucf())).size(), 5u);
}

TEST_F(CidTest, TheBackupProgramsRebootsAndFailures) {
  struct Case {
    const char* what;
    std::string backup;
    uint16_t removability;
    const char* state;
    uint16_t status;
    const char* msg;  // a failure's message
  };
  // After FF02 the state stays at 1002, with the backup program still to be called; after FE00 it
  // is 1003, the state also seen when an install program waits for its recall. A failed backup
  // ends the install if backups are required, but gives only a warning status of 3 if they are
  // desired.
  const Case cases[] = {
      {"stage done", program("bk1", {{"*", "FF02"}}), CMI_YES, "1002/1", 0, nullptr},
      {"reboot", program("bk2", {{"*", "FE00"}}), CMI_YES, "1003/1", 0, nullptr},
      {"failed, backups required", program("bk3", {{"*", "0800"}}), CMI_YES, "999/4", 2, "KVXCM352E"},
      {"failed, backups desired", program("bk4", {{"*", "0800"}}), CMI_DESIRED, "998/4", 3, "KVXCM036W"},
      {"no backup program, backups required", "", CMI_YES, "999/4", 2, "KVXCM622E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CidFile cf;
    cf.install = Prog(program("setup", {{"*", "0000"}}));
    cf.backup = Prog(c.backup);
    InstallRequest req;
    req.backups = true;
    req.removability = c.removability;
    const Outcome o = install(cf, req);
    EXPECT_EQ(state(o), c.state) << log();
    EXPECT_EQ(o.result().status, c.status);
    if (c.msg) {
      EXPECT_TRUE(logged(c.msg)) << log();
    }
  }
}

// The agent and its driver killed while a maintenance program runs: the
// call again resumes at the saved state with the saved words.
TEST_F(CidTest, ADriverKilledBetweenTwoStepsResumesAtTheSavedStateWithItsWords) {
  const fs::path running = dir() / "running";
  CidFile cf;
  // m2 finds no marker on its first run, creates it and sleeps, which holds the driver inside the
  // program. On the second run the marker exists and it answers at once.
  cf.maint = {Prog(program("m1", {{"*", "0000"}})),
              Prog(program("m2", {{"*", "0000"}},
                           "test -e " + running.string() + " || { touch " + running.string() + "; sleep 60; }\n")),
              Prog(program("m3", {{"*", "0000"}}))};
  cf.install = Prog(program("setup", {{"*", "0000"}}));
  prepare_install(cf);
  {
    co_test::Proc caller = start_call({work().string(), std::to_string(CM_OP_INSTALL), std::to_string(KVXCM044E),
                                       "kvxcidi " + at("rrstatus") + " 4"});
    // Waits at most 600 times 50 ms, 30 seconds, which is well within m2's sleep of 60, so the
    // kill lands while m2 is still running.
    for (int i = 0; i < 600 && !fs::exists(running); ++i) usleep(50 * 1000);
    ASSERT_TRUE(fs::exists(running)) << log();
    // SIGKILL cannot be caught, so nothing more is saved on the way out; the record holds what was
    // written before m2 started.
    kill(caller.pid(), SIGKILL);
  }
  RRS saved{};
  load(at("rrstatus"), &saved);
  EXPECT_EQ(saved.slot[0].dsst, DST_CID_MAINTENANCE);
  // m1 is counted and m2 is not, since it had not returned. The next call therefore begins again
  // at m2 with its first state.
  EXPECT_EQ(saved.slot[0].cid_words[CID_WORD_STARTED], 1);
  const Outcome o = call_driver("kvxcidi", CM_OP_INSTALL);
  EXPECT_EQ(state(o), "998/4") << log();
  std::string order;
  // Collects the name at the start of each call's line. The first line has no newline before it,
  // which is the npos case and starts at 0.
  for (size_t at = 0; (at = calls().find(" state=", at)) != std::string::npos; ++at) {
    const size_t begin = calls().rfind('\n', at);
    order += calls().substr(begin == std::string::npos ? 0 : begin + 1, at - (begin == std::string::npos ? 0 : begin + 1)) + " ";
  }
  // m2 appears twice because a program records its call before it runs the extra commands, so the
  // killed run left its line too.
  EXPECT_EQ(order, "m1 m2 m2 m3 setup ");
}

}  // namespace
