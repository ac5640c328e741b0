// The server fixture of the tests that run the install road's programs: a
// fresh server installation of its own (qlon.cfg, target password,
// database; its agent's drive C: a sandbox of the test), a user with every
// right (rb_blocks::kEveryRight) and one with none, a task of the test process in the installation,
// and the road's programs (request handler, scheduler, the server's own
// agent) started only when a test asks, as real processes ended by their
// ids at the end: each one still running then must end on the termination
// request with exit code 0, so that a leak its sanitizer finds at its end,
// or a shutdown that fails, fails the test. The command line is the oracle
// of what the server holds.
//
// The scheduler's connection server listens at TCP/IP PORT: a loopback
// port free when the test began, so that installations run side by side.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "platform/test_install.h"
#include "tests/road.h"
#include "tests/support/ports.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/short_passes.h"

namespace road_server {

// The names of one fixture's server and users.
struct Names {
  const char* server;         // its workstation name and own target
  const char* network;        // its TARGET ADDRESS
  const char* profile;        // every right
  const char* user;           // of that profile
  const char* password;
  const char* low_profile;    // no right
  const char* low_user;       // of that profile
  const char* low_password;
};

class RoadServer : public ::testing::Test {
 protected:
  // `work_area_len`: the test task's work area, for a fixture that plays a
  // program whose state lives there.
  explicit RoadServer(const Names& names, uint32_t work_area_len = 0) : names_(names), work_area_len_(work_area_len) {}

  void SetUp() override {
    inst_ = std::make_unique<plat::TestInstall>();
    for (const std::filesystem::path& d : {data(), dir() / "work", repos(), sandbox(), dir() / ".platform",
                                           data() / "uicfg", data() / "backup", data() / "service"})
      std::filesystem::create_directories(d);
    msg_test::write_file(dir() / "qlon.cfg", config());
    // The agent places every target name without a drive letter on drive
    // C:, here a sandbox of the test.
    msg_test::write_file(dir() / ".platform" / "platform.ini", "[drives]\nC=" + sandbox().string() + "\n");
    ASSERT_EQ(run_tool("printf 'agent-pw\\n' | " + bin() + "/kvxtgtpw"), 0);
    ASSERT_EQ(run_tool(bin() + "/kvxdbini"), 0);
    ctx_ = co_init_task("roadtest", work_area_len_, 1);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(rb_blocks::put_profile(ctx_, names_.profile, rb_blocks::kEveryRight), 0);
    ASSERT_EQ(rb_blocks::put_profile(ctx_, names_.low_profile, rb_blocks::kNoRight), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, names_.user, names_.password, names_.profile, 3, true, {}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, names_.low_user, names_.low_password, names_.low_profile, 3, true, {}), 0);
    ::setenv("KVXUSER", names_.user, 1);
    ::setenv("KVXPASSWORD", names_.password, 1);
    // The usual locale of a Linux machine; every program of the road runs in it.
    ::setenv("LANG", "C.UTF-8", 1);
  }
  void TearDown() override {
    // The agent first and the request handler last, as STOP ends them.
    const std::pair<road::Program*, const char*> programs[] = {
        {&agent_, "kvxcmps"}, {&sched_, "kvxschd"}, {&rhmn_, "kvxrhmn"}};
    for (const auto& [program, name] : programs) {
      if (program->running()) {
        EXPECT_EQ(program->stop(), 0) << name << " at the test's end\n" << log();
      }
    }
    if (ctx_) coi_term_task(ctx_, 0);
    inst_.reset();
  }

  static std::string bin() { return road::bin(); }
  std::filesystem::path dir() const { return inst_->dir(); }
  std::filesystem::path data() const { return dir() / "data"; }
  std::filesystem::path repos() const { return data() / "repos"; }
  std::filesystem::path sandbox() const { return dir() / "sandbox"; }
  std::string log() const { return msg_test::read_file(data() / "kvxlog"); }
  // The fixture's TCP/IP PORT, held for the test from every other pick
  // until the server's listener binds it (never free meanwhile: whether
  // the server listens is own_port_listening()).
  std::string own_port() const { return std::to_string(own_port_.port()); }
  bool own_port_listening() const { return test_ports::port_listening(own_port_.port()); }

  virtual std::string config() const {
    return msg_test::config(std::string("WORKSTATION NAME: ") + names_.server + "\nFILE PATH: " + data().string() +
                            "\nWORK AREA: " + (dir() / "work").string() + "\nREPOSITORY: " + repos().string() +
                            "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS\nTCP/IP PORT: " + own_port() +
                            "\nSERVER: " + names_.server + " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: " +
                            names_.network + "\nTARGET MODE: PUSH\n" + more_config_);
  }
  // A change file of one file object (src/<local>.txt, placed as
  // /opt/<local>.txt), built into the repository as `local` and
  // catalogued with BLD.
  void build(const std::string& cf, const std::string& local) {
    const std::filesystem::path src = dir() / "src";
    std::filesystem::create_directories(src);
    msg_test::write_file(src / (local + ".txt"), local + "\n");
    const std::filesystem::path prof = dir() / (local + ".prof");
    msg_test::write_file(prof, road::one_file_profile(cf, "A change file", (repos() / local).string(),
                                                      (src / (local + ".txt")).string(), "/opt/" + local + ".txt"));
    const road::Ran bld = qlon({"BLD", prof.string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log();
  }
  // The fixture user's profile given `rights` instead of every right
  // (rb_blocks), for a test that means a narrower user; before its session.
  void give_profile(const std::vector<uint8_t>& rights) {
    const uint16_t rc = rb_blocks::put_profile(ctx_, names_.profile, rights);
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  // A shell command in the installation, its output in tool.out: its exit code.
  int run_tool(const std::string& command) const {
    return std::system((command + " >" + (dir() / "tool.out").string() + " 2>&1").c_str());
  }
  road::Ran qlon(const std::vector<std::string>& words) const { return road::qlon(dir(), words); }

  // The request handler main with its processing task, once it has started.
  void start_request_handler() {
    ASSERT_EQ(rhmn_.start(bin() + "/kvxrhmn"), 0);
    ASSERT_TRUE(road::wait_until([&] { return road::has(log(), "KVXRQ001I"); }, 30)) << log();
  }
  // How often the scheduler has started in this installation.
  size_t scheduler_starts() const { return road::count(log(), "KVXSH001I"); }
  // Returns once the scheduler has started more often than `before`: a
  // person's request that comes earlier is taken with a warning
  // (KVXCLD48W), which a test of the road does not expect of its first.
  void await_scheduler(size_t before) {
    ASSERT_TRUE(road::wait_until([&] { return scheduler_starts() > before; }, 60)) << log();
  }
  // The test build's list task holds the first build of the next list it
  // starts until `hold` is written to (it makes the file, empty; while the
  // file is there no list waits): a test sees a list still building
  // whatever the machine's load.
  void hold_first_list_build(const std::filesystem::path& hold) {
    const std::filesystem::path ini = dir() / ".platform" / "platform.ini";
    msg_test::write_file(ini, msg_test::read_file(ini) + "[rblist]\nhold first build = " + hold.string() + "\n");
  }
  // That hold over `file` for a list a test opens later: the lists built
  // until arm() pass (the file is there, written); the first build of the
  // next list after arm() waits until go(), or until the hold ends with
  // the test.
  class LaterListHold {
   public:
    explicit LaterListHold(std::filesystem::path file) : file_(std::move(file)) {}
    LaterListHold(const LaterListHold&) = delete;
    LaterListHold& operator=(const LaterListHold&) = delete;
    ~LaterListHold() {
      if (std::filesystem::exists(file_)) go();
    }
    void arm() const { std::filesystem::remove(file_); }
    // Whether a list's build has come to the hold since arm().
    bool reached() const { return std::filesystem::exists(file_); }
    // Whether that build still waited when this was asked: not let go.
    bool still_held() const { return msg_test::read_file(file_).empty(); }
    void go() const { msg_test::write_file(file_, "go"); }

   private:
    const std::filesystem::path file_;
  };
  LaterListHold hold_later_list_build(const std::filesystem::path& file) {
    msg_test::write_file(file, "go");
    hold_first_list_build(file);
    return LaterListHold(file);
  }
  // The request handler, the scheduler and the server's own agent, once
  // the scheduler has started. The scheduler passes in the tests' short
  // pass (tests/support/short_passes.h): a hold, a release or a moved clock
  // is taken up at once instead of at the end of the product's five
  // seconds. A test that needs the product's pass sets "pass ms" in the
  // [scheduler] section of platform.ini before.
  void start_server_and_agent() {
    start_request_handler();
    if (HasFatalFailure()) return;
    test_passes::short_passes(dir(), "scheduler");
    const size_t before = scheduler_starts();
    // The agent starts while the scheduler may still load its tables: the
    // work marked once it is loaded still reaches the agent at once.
    ASSERT_EQ(sched_.start(bin() + "/kvxschd"), 0);
    ASSERT_EQ(agent_.start(bin() + "/kvxcmps"), 0);
    await_scheduler(before);
  }

  const Names names_;
  const uint32_t work_area_len_;
  const test_ports::ReservedPort own_port_{test_ports::kLowRange};
  // Lines a fixture adds to the configuration before its SetUp.
  std::string more_config_;
  std::unique_ptr<plat::TestInstall> inst_;
  CO_CTX ctx_ = nullptr;
  road::Program rhmn_, sched_, agent_;
};

}  // namespace road_server
