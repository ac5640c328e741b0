// An installation made as the README's quick start says, word for word:
// its block of commands that makes an installation run by the shell in a
// fresh directory whose path is 200 characters long, the programs of its
// block that starts them started in their order, its first administrator
// made by its block of that name. On it the road of one request: BLD
// of a change file into the repository that the set-up made, INST on the
// server's own target, LSCM until it is installed and active; and the
// message log of that road holds no warning and no error.
//
// One test per process: ctest runs each test in its own process.
#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ports.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/sw/sw.h"
#include "platform/install.h"
#include "platform/process.h"
#include "platform/test_install.h"
#include "tests/road.h"

namespace {

namespace fs = std::filesystem;
using road::has;
using road::Program;
using road::Ran;
using road::wait_until;

// The port line of the README's base configuration.
constexpr const char* kReadmePort = "TCP/IP PORT: 9000";
// The names the README's base configuration gives.
constexpr const char* kServer = "MYSRV";
constexpr const char* kCf = "OWN.EDITOR.REF.1";
constexpr const char* kUser = "ADMIN";
constexpr const char* kPwd = "own-pw1";
constexpr size_t kPathLength = 200;

// The indented blocks of the README's section "Quick start", in their
// order, each without its indentation.
std::vector<std::string> readme_blocks() {
  const std::string readme = msg_test::read_file(KVX_README);
  const size_t from = readme.find("\n## Quick start\n");
  if (from == std::string::npos) return {};
  const size_t to = readme.find("\n## ", from + 1);
  std::istringstream section(readme.substr(from, to - from));
  std::vector<std::string> blocks;
  bool in_block = false;
  for (std::string line; std::getline(section, line);) {
    const bool code = line.rfind("    ", 0) == 0;
    if (code && !in_block) blocks.emplace_back();
    if (code) blocks.back() += line.substr(4) + "\n";
    in_block = code || (in_block && line.empty());
  }
  return blocks;
}

class OwnInstallRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    outer_ = std::make_unique<plat::TestInstall>();
    dir_ = road::long_path(outer_->dir(), kPathLength);
    ASSERT_EQ(dir_.string().size(), kPathLength);
    // The installation is the long directory: its named objects too.
    ::setenv("kvxcfg", dir_.c_str(), 1);
    const std::string path = road::bin() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    plat::install_reset();
    scratch_ = outer_->dir() + "/scratch";
    fs::create_directories(scratch_);
  }
  void TearDown() override {
    for (Program& p : programs_) p.stop();
    if (ctx_) coi_term_task(ctx_, 0);
    std::error_code ec;
    if (!plat::run_dir().empty()) fs::remove_all(plat::run_dir(), ec);
    ::setenv("kvxcfg", outer_->dir().c_str(), 1);
    plat::install_reset();
    outer_.reset();
  }

  fs::path data() const { return dir_ / "data"; }
  std::string log() const { return msg_test::read_file(data() / "kvxlog"); }
  Ran qlon(const std::vector<std::string>& words) const { return road::qlon(scratch_, words); }

  // A block run by the shell, `input` on its standard input, its output in
  // <name>.out: its exit code.
  int run_block(const std::string& name, const std::string& block, const std::string& input) {
    msg_test::write_file(scratch_ / (name + ".in"), input);
    msg_test::write_file(scratch_ / (name + ".sh"), block);
    const std::string command = "bash -e " + (scratch_ / (name + ".sh")).string() + " <" +
                                (scratch_ / (name + ".in")).string() + " >" + out_of(name).string() + " 2>&1";
    return std::system(command.c_str());
  }
  fs::path out_of(const std::string& name) const { return scratch_ / (name + ".out"); }

  // The second block: each line "<program> &" started in its order; each
  // program is running before the next starts (the agent asks the scheduler
  // for work once it runs).
  void start_programs(const std::string& block) {
    std::istringstream lines(block);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
      const size_t amp = line.rfind(" &");
      ASSERT_NE(amp, std::string::npos) << line;
      names.push_back(line.substr(0, amp));
    }
    ASSERT_EQ(names, (std::vector<std::string>{"kvxrhmn", "kvxschd", "kvxcmps"}));
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(programs_[i].start(road::bin() + "/" + names[i]), 0) << names[i];
      if (names[i] == "kvxrhmn") {
        ASSERT_TRUE(wait_until([&] { return has(log(), "KVXRQ001I"); }, 30)) << log();
      }
      if (names[i] == "kvxschd") {
        ctx_ = co_init_task("owntest", 0, 1);
        ASSERT_NE(ctx_, nullptr);
        ASSERT_TRUE(wait_until([&] { return sw_sched_ctl(ctx_)->running == SCHD_RUNNING; }, 30)) << log();
      }
    }
  }

  // The change file's profile: its stored file in the repository that the
  // set-up made, its object placed beside the installation (drive C: is "/"
  // by default).
  fs::path write_profile() const {
    const fs::path src = dir_ / "src";
    fs::create_directories(src);
    msg_test::write_file(src / "editor.txt", "my editor, version 1\n");
    const fs::path prof = scratch_ / "editor.prof";
    msg_test::write_file(prof, road::one_file_profile(kCf, "My editor", "$(REPOSITORY)/editor.cf",
                                                      (src / "editor.txt").string(), placed().string()));
    return prof;
  }
  fs::path placed() const { return dir_ / "placed" / "editor.txt"; }

  std::unique_ptr<plat::TestInstall> outer_;
  fs::path dir_, scratch_;
  CO_CTX ctx_ = nullptr;
  std::array<Program, 3> programs_;
};

// The quick start's block that begins with `first_line`, or "".
std::string block_beginning(const std::vector<std::string>& blocks, const std::string& first_line) {
  for (const std::string& b : blocks)
    if (b.rfind(first_line + "\n", 0) == 0) return b;
  return "";
}

TEST_F(OwnInstallRoad, AnInstallationMadeAsTheReadmeSaysInstallsAChangeFileWithACleanLog) {
  const std::vector<std::string> blocks = readme_blocks();
  // The one word the test changes: the README's port, another program's
  // on many machines, becomes one that is free on this one.
  std::string make = block_beginning(blocks, "mkdir -p \"$kvxcfg/data\"");
  const size_t port_at = make.find(kReadmePort);
  ASSERT_NE(port_at, std::string::npos) << "the quick start's configuration names its port";
  const uint16_t port = test_ports::low_loopback_port();
  ASSERT_NE(port, 0);
  make.replace(port_at, std::strlen(kReadmePort), "TCP/IP PORT: " + std::to_string(port));
  const std::string admin = block_beginning(blocks, std::string("kvxdbini --first-admin ") + kUser);
  const std::string start = block_beginning(blocks, "kvxrhmn &");
  ASSERT_NE(make, "") << "the quick start makes an installation";
  ASSERT_NE(admin, "") << "the quick start makes the first administrator";
  ASSERT_NE(start, "") << "the quick start starts the server's programs";
  ASSERT_EQ(run_block("make", make, "own-target-pw\n"), 0) << msg_test::read_file(out_of("make")) << log();
  // From a pipe the password is one line.
  ASSERT_EQ(run_block("admin", admin, std::string(kPwd) + "\n"), 0) << msg_test::read_file(out_of("admin")) << log();
  ::setenv("KVXUSER", kUser, 1);
  ::setenv("KVXPASSWORD", kPwd, 1);
  start_programs(start);
  if (HasFatalFailure()) return;
  for (Program& p : programs_) EXPECT_TRUE(p.running()) << log();

  const Ran svr = qlon({"SVR"});
  EXPECT_EQ(svr.rc, 0) << svr.out;
  // The server's own status: its query loads the protocol module that the
  // build put beside the programs.
  const Ran stattg = qlon({"STATTG"});
  EXPECT_EQ(stattg.rc, 0) << stattg.out << log();
  EXPECT_TRUE(has(stattg.out, std::string("\n") + kServer + " ")) << stattg.out;
  EXPECT_FALSE(has(stattg.out, "return code")) << stattg.out;
  const Ran bld = qlon({"BLD", write_profile().string()});
  ASSERT_EQ(bld.rc, 0) << bld.out << log();
  EXPECT_TRUE(fs::exists(data() / "repos" / "editor.cf")) << bld.out;
  const Ran inst = qlon({"INST", kCf, "-W", kServer});
  ASSERT_EQ(inst.rc, 0) << inst.out << log();

  Ran lscm;
  const bool installed = wait_until(
      [&] {
        lscm = qlon({"LSCM", kCf, "-W", kServer, "-L"});
        return has(lscm.out, "Status: INSTALLED");
      },
      120);
  ASSERT_TRUE(installed) << lscm.out << log();
  EXPECT_TRUE(has(lscm.out, "Status: INSTALLED REMOVABLY, ACTIVE")) << lscm.out;
  EXPECT_EQ(msg_test::read_file(placed()), "my editor, version 1\n") << log();
  EXPECT_TRUE(wait_until([&] { return has(log(), "KVXRQ147I"); }, 30)) << log();
  for (Program& p : programs_) EXPECT_TRUE(p.running()) << log();

  std::string noted;
  for (const std::string& line : road::warnings_and_errors(log())) noted += line + "\n";
  EXPECT_EQ(noted, "") << "the road of one install logs no warning or error";
}

}  // namespace
