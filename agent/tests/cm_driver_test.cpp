// The driver call in real processes: kvxtcall (standing in for the
// change-management process) runs from the test's own program directory
// and calls the scripted driver kvxtdrv under a driver's name. Each case
// sets up the record, the driver's script and the pre- and post-request
// commands, and checks the result, the CM result, the messages, what ran
// and the record the caller holds afterwards.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cm_testenv.h"
#include "mora/co/croca.h"
#include "mora/co/msg/agent.h"

using namespace cm_test;

namespace {

struct CallCase {
  const char* name;
  std::string script;  // the driver's script ("args" is put in front)
  uint16_t op = CM_OP_INSTALL;
  const char* program = "kvxcmi";
  int pre_exit = -1;   // the pre-request command's exit code; -1: none
  bool post = true;    // a post-request command
  const char* act_requests = nullptr;  // KVXACTREQUESTS
  uint16_t start_dsst = DST_STARTED, start_dsact = DRA_CALL_AGAIN;
  // Expected:
  unsigned rc = 0;
  std::string senses = "0000/0000";
  std::vector<std::string> logged = {};  // texts the message log must hold
  std::vector<std::string> not_logged = {};  // texts it must not hold
  bool driver_ran = true, pre_ran = false, post_ran = true;
  bool caller_record_kept = false;  // the caller's record is the one before the call
};

class DriverCall : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    if (!IsSkipped()) program_dir();
  }
  void TearDown() override {
    ::unsetenv("KVXACTREQUESTS");
    CmTest::TearDown();
  }

  std::string command_script(const char* marker, int exit_code) {
    std::string path = at(std::string(marker) + ".sh");
    write_file(path, "echo " + std::string(marker) + " > '" + at(marker) + "'\nexit " + std::to_string(exit_code) +
                         "\n");
    return path;
  }

  // The process id the driver writes when its script says "pid"; 0 when
  // none came within 20 s.
  pid_t wait_pid_file() {
    pid_t pid = 0;
    for (int i = 0; i < 2000 && !pid; ++i) {
      std::ifstream(at("kvxtdrv.pid")) >> pid;
      if (!pid) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
  }

  void run(const CallCase& c) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work());
    fs::create_directories(work());
    auto rec = make_record();
    rec->slot[0].dsst = c.start_dsst;
    rec->slot[0].dsact = c.start_dsact;
    cm_save_status(ctx(), at("rrstatus").c_str(), rec.get());
    write_file(at("kvxtdrv.script"), "args\n" + c.script);
    if (c.act_requests) ::setenv("KVXACTREQUESTS", c.act_requests, 1);
    else ::unsetenv("KVXACTREQUESTS");
    std::string command = std::string(c.program) + " " + at("rrstatus") + (c.op == CM_OP_INSTALL ? " W" : "");
    std::string pre = c.pre_exit >= 0 ? command_script("pre", c.pre_exit) : "";
    std::string post = c.post ? command_script("post", 0) : "";
    const size_t log_before = log().size();
    co_test::Result r = call({work().string(), std::to_string(c.op), std::to_string(KVXCM044E), command, pre, post});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::string expect = "rc=" + std::to_string(c.rc) + " status=" + (c.senses == "0000/0000" ? "0" : "2") +
                         " senses=" + c.senses;
    EXPECT_NE(r.out.find(expect), std::string::npos) << "want " << expect << ", got " << r.out;
    std::string new_log = log().substr(log_before);
    for (const auto& text : c.logged) EXPECT_NE(new_log.find(text), std::string::npos) << "not logged: " << text << "\n" << new_log;
    for (const auto& text : c.not_logged) EXPECT_EQ(new_log.find(text), std::string::npos) << "logged: " << text;
    EXPECT_EQ(fs::exists(at("kvxtdrv.args")), c.driver_ran);
    EXPECT_EQ(fs::exists(at("pre")), c.pre_ran);
    EXPECT_EQ(fs::exists(at("post")), c.post_ran);
    RRS after;
    ASSERT_EQ(cm_load_status(ctx(), at("rrs.after").c_str(), &after, 1), CO_OK);
    if (c.caller_record_kept) {
      EXPECT_EQ(after.minst, rec->minst);
      EXPECT_EQ(after.cfi, rec->cfi);
      EXPECT_EQ(after.slot[0].dsst, c.start_dsst);
    }
  }
};

const std::string kDone = "slot 998 4\n";

TEST_F(DriverCall, CommandsAroundTheDriver) {
  const CallCase cases[] = {
      {.name = "no driver: the post-request command still runs",
       .script = kDone, .op = CM_OP_ACTIVATE, .program = "NONE", .act_requests = "NO",
       .rc = 4011, .senses = "080C/0007", .logged = {"NONE", "KVXCM044E"}, .driver_ran = false},
      {.name = "activation with KVXACTREQUESTS no: no commands", .script = kDone, .op = CM_OP_ACTIVATE,
       .program = "kvxcmt1", .pre_exit = 0, .act_requests = "no", .post_ran = false},
      {.name = "KVXACTREQUESTS leaves other operations alone", .script = kDone, .pre_exit = 0,
       .act_requests = "no", .pre_ran = true},
      {.name = "pre-request exit 1", .script = kDone, .pre_exit = 1, .rc = 4016, .senses = "0838/003E",
       .logged = {"KVXCM017E"}, .driver_ran = false, .pre_ran = true},
      {.name = "pre-request exit 51", .script = kDone, .pre_exit = 51, .pre_ran = true},
      {.name = "pre-request exit 101", .script = kDone, .pre_exit = 101, .rc = 4016, .senses = "0838/003E",
       .logged = {"KVXCM017E"}, .driver_ran = false, .pre_ran = true},
  };
  for (const auto& c : cases) run(c);
}

TEST_F(DriverCall, WhatTheDriverMayChange) {
  const CallCase cases[] = {
      {.name = "driver rewrites cfi", .script = kDone + "cfi 1\n", .rc = 4011, .senses = "0838/0024",
       .logged = {"KVXCM010E", "1002"}, .caller_record_kept = true},
      {.name = "driver rewrites minst", .script = kDone + "minst 9\n", .rc = 4011, .senses = "0838/0024",
       .logged = {"KVXCM010E", "1002"}, .caller_record_kept = true},
      {.name = "own slot, path and report", .script = kDone + "path /cf/new\nreport 100 REPORTED\n"},
  };
  for (const auto& c : cases) run(c);
  RRS after;
  ASSERT_EQ(cm_load_status(ctx(), at("rrs.after").c_str(), &after, 1), CO_OK);
  EXPECT_STREQ(after.cfname, "/cf/new");
  EXPECT_STREQ(reinterpret_cast<const char*>(after.report) + 100, "REPORTED");
  EXPECT_EQ(after.slot[0].dsst, DST_COMPLETE_OK);
  std::ifstream args(at("kvxtdrv.args"));
  std::string program, status, os;
  args >> program >> status >> os;
  EXPECT_EQ(fs::path(program).filename(), "kvxcmi");
  EXPECT_EQ(fs::path(program).parent_path(), program_dir()) << "drivers run from the program directory";
  EXPECT_EQ(status, at("rrstatus"));
  EXPECT_EQ(os, "W");
}

TEST_F(DriverCall, StateAndRecallActionChecks) {
  const CallCase cases[] = {
      {.name = "interrupted without shutdown", .script = "slot 1 0\n", .rc = 4011, .senses = "0838/0024",
       .logged = {"KVXCM190E", "0"}},
      {.name = "recall action out of range", .script = "slot 998 6\n", .rc = 4011, .senses = "0838/0024",
       .logged = {"KVXCM190E", "6"}},
      {.name = "accept after corequisites", .script = "slot 998 3\n", .op = CM_OP_ACCEPT, .program = "kvxcma",
       .rc = 4011, .senses = "0838/0024", .logged = {"KVXCM191E", "DRA_AFTER_COREQS"}},
      {.name = "install after corequisites", .script = "slot 1 3\n"},
      {.name = "activation asking a reboot", .script = "slot 998 1\n", .op = CM_OP_ACTIVATE, .program = "kvxcmt1",
       .rc = 4011, .senses = "0838/0024", .logged = {"KVXCM192E", "DRA_BOOT_RECALL"}},
      {.name = "boot only after an error", .script = "slot 999 2\n", .rc = 4011, .senses = "0838/0024",
       .logged = {"KVXCM193E", "DST_COMPLETE_ERR"}},
      {.name = "none while unbundling", .script = "slot 1 4\n", .rc = 4011, .senses = "0838/0024",
       .logged = {"KVXCM194E", "DST_UNBUNDLING"}},
      {.name = "none after an error keeps the driver's result", .script = "slot 999 4\nresult 2 838 AB\n",
       .rc = 4011, .senses = "0838/00AB"},
      {.name = "slot already finished: not started", .script = kDone, .start_dsst = DST_COMPLETE_OK,
       .start_dsact = DRA_NONE, .driver_ran = false},
  };
  for (const auto& c : cases) run(c);
}

// The stop signal is raised while the driver runs, as a shutdown would.
TEST_F(DriverCall, InterruptedDriverDuringShutdown) {
  auto rec = make_record();
  cm_save_status(ctx(), at("rrstatus").c_str(), rec.get());
  write_file(at("kvxtdrv.script"), "pid\npause 2000\nslot 1 0\n");
  co_test::Proc caller = start_call({work().string(), "1", std::to_string(KVXCM044E), "kvxcmi " + at("rrstatus")});
  ASSERT_GT(wait_pid_file(), 0);
  co_set_signal(ctx(), 2, 4);
  co_test::Result r = caller.wait(60);
  co_set_signal(ctx(), 2, 0);
  EXPECT_NE(r.out.find("rc=4010 status=0 senses=0000/0000"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("KVXCM195W"));
}

TEST_F(DriverCall, DriversThatDoNotStart) {
  const CallCase cases[] = {
      // A driver that ran and failed is told apart from one that never
      // started, with the end of what it wrote.
      {.name = "driver exit 1", .script = kDone + "stderr first line\nstderr the disk is on fire\nexit 1\n",
       .rc = 4011, .senses = "0838/002B",
       .logged = {"KVXCM690E", "kvxcmi ran and ended with exit code 1", "first line / the disk is on fire"},
       .not_logged = {"KVXCM044E"}},
      {.name = "driver exit 101, silent", .script = kDone + "exit 101\n", .rc = 4011, .senses = "0838/002B",
       .logged = {"KVXCM690E", "exit code 101", "What it wrote last: (none)"}, .not_logged = {"KVXCM044E"}},
      {.name = "driver exit 7 is no start failure", .script = kDone + "exit 7\n"},
      {.name = "a program that is no driver", .script = kDone, .program = "kvxtdrv", .rc = 4011,
       .senses = "0838/002B", .logged = {"KVXCM044E", "kvxtdrv"}, .not_logged = {"KVXCM690E"},
       .driver_ran = false},
      {.name = "a path on the command line", .script = kDone, .program = "/bin/true", .rc = 4011,
       .senses = "0838/002B", .driver_ran = false},
  };
  for (const auto& c : cases) run(c);
  fs::remove(program_dir() / "kvxcmu");
  run({.name = "driver missing from the program directory", .script = kDone, .op = CM_OP_UNINSTALL,
       .program = "kvxcmu", .rc = 4011, .senses = "0838/002B", .logged = {"KVXCM044E", "kvxcmu"},
       .driver_ran = false});
}

TEST_F(DriverCall, DriverMessagesAreCopiedAndTheirFileDeleted) {
  run({.name = "three messages",
       .script = kDone + "log 34830 /first/file\nlog 34998 /second|2101\nlog 34825 /third|2103\n"});
  EXPECT_TRUE(logged("/first/file"));
  EXPECT_NE(log().find("KVXCM182E"), std::string::npos);
  EXPECT_NE(log().find("/third"), std::string::npos);
  EXPECT_EQ(count_in_log("KVXCM014E") + count_in_log("KVXCM182E") + count_in_log("KVXCM009E"), 3u);
  EXPECT_FALSE(fs::exists(at("drvmlog")));
}

// A crash of the caller is a crash of its driver too: a restarted agent
// never meets a driver still running.
TEST_F(DriverCall, DriverDiesWithItsCaller) {
  auto rec = make_record();
  cm_save_status(ctx(), at("rrstatus").c_str(), rec.get());
  write_file(at("kvxtdrv.script"), "pid\npause 30000\n" + kDone);
  co_test::Proc caller = start_call({work().string(), "1", std::to_string(KVXCM044E), "kvxcmi " + at("rrstatus")});
  pid_t driver = wait_pid_file();
  ASSERT_GT(driver, 0);
  ASSERT_EQ(::kill(caller.pid(), SIGKILL), 0);
  caller.wait(10);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = ::kill(driver, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the driver outlived its caller";
}

}  // namespace

namespace {

// Lines the base services never write: none is lost silently.
TEST_F(CmTest, DriverLogLinesWithoutANumberAreLoggedAsInvalid) {
  auto rec = make_record();
  register_process(rec.get());
  write_file(at("drvmlog"), "34830 /with/inserts\nno number here\n34830\n\n99999999 too big\n-5 negative\n");
  log_drv_messages(ctx());
  EXPECT_EQ(count_in_log("KVXCM014E"), 2u);
  EXPECT_EQ(count_in_log("KVXCM010E"), 3u);
  EXPECT_TRUE(logged("no number here"));
  EXPECT_TRUE(logged("99999999 too big"));
  EXPECT_FALSE(fs::exists(at("drvmlog")));
  log_drv_messages(ctx());  // no file: nothing happens
  EXPECT_EQ(count_in_log("KVXCM010E"), 3u);
}

}  // namespace
