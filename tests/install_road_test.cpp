// The road of one install request through the system's real programs: a
// server installation whose own target is its agent; a change file built
// from a profile with BLD and catalogued with its stored file; INST through
// the command line's library entry (kvxqlonrun); the request handler main
// kvxrhmn with its processing task kvxrhpt, the scheduler kvxschd and the
// agent's change-management process kvxcmps running as processes of their
// own. The agent takes its work with 'RR', installs through kvxcmi and
// reports with 'PR'; the report passes the scheduler to the processing
// task, and LSCM shows the change file installed and active. A road that
// succeeds leaves no warning or error in the log, and work given while the
// agent waits for it is taken at once. Killed from outside, the request
// handler and its task start again and the install still completes once.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgtab.h"
#include "mora/sw/sw.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "platform/test_install.h"
#include "tests/road.h"
#include "tests/support/rb_blocks.h"

namespace {

namespace fs = std::filesystem;
using road::has;
using road::Program;
using road::Ran;
using road::wait_until;

constexpr const char* kServer = "ROADSRV";
constexpr const char* kCf = "ROAD.EDITOR.REF.1";
constexpr const char* kCliUser = "ROADCLI";
constexpr const char* kCliPwd = "road-pw1";
constexpr const char* kCatUser = "ROADCAT";

class InstallRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = std::make_unique<plat::TestInstall>();
    fs::create_directories(data());
    fs::create_directories(dir() / "work");
    fs::create_directories(repos());
    fs::create_directories(sandbox());
    fs::create_directories(dir() / ".platform");
    fs::create_directories(data() / "uicfg");
    // The agent's areas, as an installation has them.
    fs::create_directories(data() / "backup");
    fs::create_directories(data() / "service");
    msg_test::write_file(dir() / "qlon.cfg", config());
    // The agent places every target name without a drive letter on drive
    // C:, here a sandbox of the test.
    msg_test::write_file(dir() / ".platform" / "platform.ini", "[drives]\nC=" + sandbox().string() + "\n");
    ASSERT_EQ(run_tool("printf 'agent-pw\\n' | " + bin() + "/kvxtgtpw"), 0);
    ASSERT_EQ(run_tool(bin() + "/kvxdbini"), 0);
    ctx_ = co_init_task("roadtest", 0, 1);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "ROADALL", {3, 3, 3, 3, 3, 3, 0, 1, 1}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, kCliUser, kCliPwd, "ROADALL", 3, true, {}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, kCatUser, "", "ROADALL", 3, true, {}), 0);
    ::setenv("KVXUSER", kCliUser, 1);
    ::setenv("KVXPASSWORD", kCliPwd, 1);
    // The usual locale of a Linux machine; every program of the road runs in it.
    ::setenv("LANG", "C.UTF-8", 1);
  }
  void TearDown() override {
    for (Program* p : {&agent_, &sched_, &rhmn_}) p->stop();
    if (ctx_) coi_term_task(ctx_, 0);
    inst_.reset();
  }

  static std::string bin() { return road::bin(); }
  fs::path dir() const { return inst_->dir(); }
  fs::path data() const { return dir() / "data"; }
  fs::path repos() const { return data() / "repos"; }
  fs::path sandbox() const { return dir() / "sandbox"; }
  std::string log() const { return msg_test::read_file(data() / "kvxlog"); }

  std::string config() const {
    return msg_test::config(std::string("WORKSTATION NAME: ") + kServer + "\nFILE PATH: " + data().string() +
                            "\nWORK AREA: " + (dir() / "work").string() + "\nREPOSITORY: " + repos().string() +
                            "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: " + kServer +
                            " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: ROADNET\nTARGET MODE: PUSH\n");
  }
  int run_tool(const std::string& command) const {
    return std::system((command + " >" + (dir() / "tool.out").string() + " 2>&1").c_str());
  }

  Ran qlon(const std::vector<std::string>& words) const { return road::qlon(dir(), words); }

  // The change file of the road, built from its profile with BLD and
  // catalogued on the server with its stored file.
  void build_and_catalogue() {
    const fs::path src = dir() / "src";
    fs::create_directories(src);
    msg_test::write_file(src / "editor.txt", "the road's editor, version 1\n");
    const fs::path prof = dir() / "editor.prof";
    msg_test::write_file(prof, road::one_file_profile(kCf, "The road's editor", (repos() / "editor.cf").string(),
                                                      (src / "editor.txt").string(), "/opt/editor/editor.txt"));
    const Ran svr = qlon({"SVR"});
    ASSERT_EQ(svr.rc, 0) << svr.out << log();
    const Ran bld = qlon({"BLD", prof.string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log();
    ASSERT_TRUE(fs::exists(repos() / "editor.cf")) << bld.out << log();
  }

  // Whether the server counts an agent session of its own target as open.
  bool agent_session_open() {
    TRG_STAT stat{};
    if (db_get_trg_stat(ctx_, kServer, &stat) != 0) return false;
    db_put_trg_stat(ctx_, kServer, &stat);
    return stat.active != 0;
  }

  // Whether the agent's session waits for work of the server's own target.
  bool agent_waits() {
    SW_HANDLE work{};
    if (sw_open(ctx_, &work) != 0) return false;
    bool waits = false;
    if (sw_lock(ctx_, &work) == 0) {
      if (const TGT_CONFIG* t = sw_find_target(ctx_, &work, kServer)) waits = (t->status_flags & SH_TASK_WAITING) != 0;
      sw_unlock(ctx_, &work);
    }
    sw_close(ctx_, &work);
    return waits;
  }

  void start_server_and_agent() {
    ASSERT_EQ(rhmn_.start(bin() + "/kvxrhmn"), 0);
    ASSERT_TRUE(wait_until([&] { return has(log(), "KVXRQ001I"); }, 30)) << log();
    ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
    // An agent that asks for work while the scheduler still loads its
    // tables is told to wait a whole session.
    ASSERT_TRUE(wait_until([&] { return sw_sched_ctl(ctx_)->running == SCHD_RUNNING; }, 30)) << log();
    ASSERT_EQ(agent_.start(bin() + "/kvxcmps"), 0);
  }

  std::unique_ptr<plat::TestInstall> inst_;
  CO_CTX ctx_ = nullptr;
  Program rhmn_, sched_, agent_;
};

TEST_F(InstallRoad, AnInstalledChangeFileEndsInstalledAndActiveOnTheServersOwnAgent) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;

  const Ran svr = qlon({"SVR"});
  EXPECT_EQ(svr.rc, 0) << svr.out;
  EXPECT_TRUE(has(svr.out, std::string("Connected to the server ") + kServer + ".")) << svr.out;

  // The agent asks for work and waits for it; the install given meanwhile
  // wakes it: the agent does not sit out its whole wait (60 s).
  ASSERT_TRUE(wait_until([&] { return agent_waits(); }, 60)) << log();
  const auto given = std::chrono::steady_clock::now();

  // The request's id, line by line in its order.
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  size_t at = 0;
  for (const std::string line : {"The request was accepted by the server.", "Request correlator: ROADSRV",
                                 "Request origin: ROADCLI", "Request number: 1", "Request sequence: 0"}) {
    at = inst.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << inst.out;
  }

  Ran lscm;
  const bool installed = wait_until(
      [&] {
        lscm = qlon({"LSCM", kCf, "-W", kServer, "-L"});
        return has(lscm.out, "Status: INSTALLED");
      },
      120);
  ASSERT_TRUE(installed) << lscm.out << log();
  EXPECT_LT(std::chrono::steady_clock::now() - given, std::chrono::seconds(30)) << log();
  for (const char* line : {"Status: INSTALLED REMOVABLY, ACTIVE", "Last request: Install Successful",
                           "Submitted by: ROADCLI ROADSRV", "Changed: "})
    EXPECT_TRUE(has(lscm.out, line)) << line << "\n" << lscm.out;
  // The agent placed the change file's object on its drive, and the
  // request handler's processing task closed the request with the report.
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/editor/editor.txt"), "the road's editor, version 1\n") << log();
  EXPECT_TRUE(wait_until([&] { return has(log(), "KVXRQ147I"); }, 30)) << log();

  // The agent ends its session when it stops, and the whole road, from the
  // build to the stop, leaves no warning or error.
  EXPECT_TRUE(agent_session_open());
  agent_.stop();
  EXPECT_FALSE(agent_session_open()) << "the agent's session is ended with 'OF'";
  EXPECT_TRUE(has(log(), "KVXCM675I")) << "the drive table at the agent's start\n" << log();
  const std::string whole = log();
  EXPECT_EQ(whole.find("KVXRQ147I"), whole.rfind("KVXRQ147I")) << "one request completes once\n" << whole;
  const std::vector<std::string> bad = road::warnings_and_errors(log());
  std::string listed;
  for (const std::string& line : bad) listed += line + "\n";
  EXPECT_TRUE(bad.empty()) << listed;
}

// The request handler killed from outside while an install goes: its
// processing task killed before the request comes (the main starts another
// at once), then the main itself killed while the request is on its way (its
// task dies with it) and started again. The request completes once, with
// its file's bytes, and the request handler never stops on its own.
TEST_F(InstallRoad, AnInstallCompletesOnceWhenTheRequestHandlerAndItsTaskAreKilled) {
  build_and_catalogue();
  if (HasFatalFailure()) return;
  start_server_and_agent();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return agent_waits(); }, 60)) << log();

  const pid_t first_task = road::child_of(rhmn_.pid(), "kvxrhpt");
  ASSERT_GT(first_task, 0);
  ASSERT_EQ(::kill(first_task, SIGKILL), 0);
  pid_t task = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        task = road::child_of(rhmn_.pid(), "kvxrhpt");
        return task > 0 && task != first_task;
      },
      10))
      << log();

  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();
  rhmn_.kill();
  EXPECT_TRUE(wait_until([&] { return road::ended(task); }, 1)) << "the task ends with its main";
  ASSERT_EQ(rhmn_.start(bin() + "/kvxrhmn"), 0);

  Ran lscm;
  ASSERT_TRUE(wait_until(
      [&] {
        lscm = qlon({"LSCM", kCf, "-W", kServer, "-L"});
        return has(lscm.out, "Status: INSTALLED");
      },
      120))
      << lscm.out << log();
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/editor/editor.txt"), "the road's editor, version 1\n") << log();
  EXPECT_TRUE(wait_until([&] { return has(log(), "KVXRQ147I"); }, 30)) << log();
  const std::string l = log();
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = l.find(what); at != std::string::npos; at = l.find(what, at + 1)) ++n;
    return n;
  };
  // Scheduled once and installed once on the agent.
  EXPECT_EQ(count("KVXSH058I"), 1u) << l;
  EXPECT_EQ(count("KVXCM051I"), 1u) << l;
  EXPECT_EQ(count("KVXRQ211W"), 1u) << l;
  EXPECT_EQ(count("KVXRQ004E"), 0u) << l;
  EXPECT_TRUE(rhmn_.running());
}

}  // namespace
