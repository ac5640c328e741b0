// The road of one install request through the system's real programs: a
// server installation whose own target is its agent; a change file built
// from a profile and catalogued with its stored file; INST through the
// command line's library entry (kvxqlonrun); the request handler main
// kvxrhmn with its processing task kvxrhpt, the scheduler kvxschd and the
// agent's change-management process kvxcmps running as processes of their
// own. The agent takes its work with 'RR', installs through kvxcmi and
// reports with 'PR'; the report passes the scheduler to the processing
// task, and LSCM shows the change file installed and active.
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
#include <string>
#include <thread>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_rc.h"
#include "mora/sw/sw.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/tests/uc_proftest.h"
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

  // The change file of the road, built from its profile and catalogued on
  // the server with its stored file, as a building workstation does.
  void build_and_catalogue() {
    const fs::path src = dir() / "src";
    fs::create_directories(src);
    msg_test::write_file(src / "editor.txt", "the road's editor, version 1\n");
    const fs::path prof = dir() / "editor.prof";
    msg_test::write_file(prof, std::string("CHANGE FILE TYPE: GEN\nGLOBAL NAME: ") + kCf +
                                   "\nDESCRIPTION: The road's editor\nLOCAL NAME: " + (repos() / "editor.cf").string() +
                                   "\nOBJECT:\n  SOURCE NAME: " + (src / "editor.txt").string() +
                                   "\n  TARGET NAME: /opt/editor/editor.txt\n  TYPE: FILE\n  ACTION: COPY\n");
    rb_blocks::On who(kServer, kCatUser, RB_CLIENT_CLI, 2, 0);
    who.server = kServer;
    rb_blocks::Bytes on = rb_blocks::on_block(who);
    ASSERT_EQ(rb_api(ctx_, on.data()), 0) << log() << msg_test::read_file(dir() / "tool.out");
    uint8_t session[8];
    std::memcpy(session, on.data() + RB_OFF_HANDLE, sizeof session);
    {
      uc_test::Record cf(ctx_);
      EXPECT_EQ(uc_read_prof(ctx_, prof.c_str(), cf.get(), session, nullptr, 0, 0), 0) << log();
      EXPECT_EQ(uc_write_cf(ctx_, UC_ADD_ENTRY, session, cf.get(), nullptr, 0, 100, nullptr, nullptr), 0)
          << log();
    }
    rb_blocks::Bytes off = rb_blocks::block(RB_STOP_API, 28, rb_blocks::u32(on, RB_OFF_HANDLE), 0);
    EXPECT_EQ(rb_api(ctx_, off.data()), 0);
    ASSERT_TRUE(fs::exists(repos() / "editor.cf"));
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
  for (const char* line : {"Status: INSTALLED REMOVABLY, ACTIVE", "Last request: Install Successful",
                           "Submitted by: ROADCLI ROADSRV", "Changed: "})
    EXPECT_TRUE(has(lscm.out, line)) << line << "\n" << lscm.out;
  // The agent placed the change file's object on its drive, and the
  // request handler's processing task closed the request with the report.
  EXPECT_EQ(msg_test::read_file(sandbox() / "opt/editor/editor.txt"), "the road's editor, version 1\n") << log();
  EXPECT_TRUE(wait_until([&] { return has(log(), "KVXRQ147I"); }, 30)) << log();
}

}  // namespace
