// An installation made as the README's quick start says, word for word:
// its block of commands that makes an installation run by the shell in a
// fresh directory whose path is 200 characters long, the programs of its
// block that starts them started in their order, its first administrator
// made by its block of that name. On it the road of one request: BLD
// of a change file into the repository that the set-up made, INST on the
// server's own target, LSCM until it is installed and active; and the
// message log of that road holds no warning and no error.
//
// The first day at a terminal: the same installation, the README's own
// change file, and qlon at a pseudo-terminal where the administrator logs
// on (a wrong password asked again) and types the quick start's commands
// word for word: the install, its remove, an install again and its
// uninstall, the stop and start through the installation's service and
// the end of the session; the screen checked after each command, the
// message log clean at the end.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/sw/sw.h"
#include "platform/install.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/test_install.h"
#include "tests/road.h"
#include "tests/support/ports.h"
#include "tests/support/tmux_pane.h"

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

// The indented blocks of a section of the README ("Quick start" unless
// named), in their order, each without its indentation.
std::vector<std::string> readme_blocks(const std::string& title = "Quick start") {
  const std::string readme = msg_test::read_file(KVX_README);
  const size_t from = readme.find("\n## " + title + "\n");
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

// The quick start's block that begins with `first_line`, or "".
std::string block_beginning(const std::vector<std::string>& blocks, const std::string& first_line) {
  for (const std::string& b : blocks)
    if (b.rfind(first_line + "\n", 0) == 0) return b;
  return "";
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
    // What the service runs after a START goes down with the test, then
    // the terminal it was started from.
    plat::ServiceState state{};
    if (plat::service_query_status("Quillon", state) == 0 && state != plat::ServiceState::stopped) {
      plat::service_control_stop("Quillon");
      wait_until([] { return !co_task_runs("kvxrhmn") && !co_task_runs("kvxschd"); }, 30);
    }
    tmux_.reset();
    agent_service_.stop();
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
  // `installation`: its kvxcfg when not the test's own; the block runs in
  // the scratch directory.
  int run_block(const std::string& name, const std::string& block, const std::string& input,
                const fs::path& installation = {}) {
    msg_test::write_file(scratch_ / (name + ".in"), input);
    msg_test::write_file(scratch_ / (name + ".sh"), block);
    const std::string env = installation.empty() ? "" : "env kvxcfg=" + installation.string() + " ";
    const std::string command = "cd " + scratch_.string() + " && " + env + "bash -e " +
                                (scratch_ / (name + ".sh")).string() + " <" + (scratch_ / (name + ".in")).string() +
                                " >" + out_of(name).string() + " 2>&1";
    return std::system(command.c_str());
  }
  fs::path out_of(const std::string& name) const { return scratch_ / (name + ".out"); }

  // Lines a case adds to the server's base configuration after its port.
  std::string server_more_;

  // The installation made by the quick start's blocks, its first
  // administrator made, its programs started. The one word changed: the
  // README's port, another program's on many machines, becomes one held
  // for the test until the server's listener binds it.
  void make_as_the_readme_says(const std::vector<std::string>& blocks) {
    std::string make = block_beginning(blocks, "mkdir -p \"$kvxcfg/data\"");
    const size_t port_at = make.find(kReadmePort);
    ASSERT_NE(port_at, std::string::npos) << "the quick start's configuration names its port";
    make.replace(port_at, std::strlen(kReadmePort), "TCP/IP PORT: " + std::to_string(port_.port()) + server_more_);
    const std::string admin = block_beginning(blocks, std::string("kvxdbini --first-admin ") + kUser);
    const std::string start = block_beginning(blocks, "kvxrhmn &");
    ASSERT_NE(admin, "") << "the quick start makes the first administrator";
    ASSERT_NE(start, "") << "the quick start starts the server's programs";
    ASSERT_EQ(run_block("make", make, "own-target-pw\n"), 0) << msg_test::read_file(out_of("make")) << log();
    // From a pipe the password is one line.
    ASSERT_EQ(run_block("admin", admin, std::string(kPwd) + "\n"), 0) << msg_test::read_file(out_of("admin")) << log();
    start_programs(start);
    if (HasFatalFailure()) return;
    for (Program& p : programs_) EXPECT_TRUE(p.running()) << log();
  }

  // The same, and the quick start's own change-file profile written by its
  // block.
  void make_with_the_readmes_profile(const std::vector<std::string>& blocks) {
    make_as_the_readme_says(blocks);
    if (HasFatalFailure()) return;
    const std::string profile = block_beginning(
        blocks, "mkdir -p \"$kvxcfg/editor\" && echo 'my editor, version 1' >\"$kvxcfg/editor/editor.txt\"");
    ASSERT_EQ(run_block("profile", profile, ""), 0) << msg_test::read_file(out_of("profile"));
  }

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
  const test_ports::ReservedPort port_{test_ports::kLowRange};
  CO_CTX ctx_ = nullptr;
  std::array<Program, 3> programs_;
  Program agent_service_;
  std::unique_ptr<tmux_pane::Tmux> tmux_;
};

TEST_F(OwnInstallRoad, AnInstallationMadeAsTheReadmeSaysInstallsAChangeFileWithACleanLog) {
  make_as_the_readme_says(readme_blocks());
  if (HasFatalFailure()) return;
  ::setenv("KVXUSER", kUser, 1);
  ::setenv("KVXPASSWORD", kPwd, 1);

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

// What the screen must show after a line typed at qlon's prompt: the
// command's first word, the text, and whether the line is typed again
// until it shows it (LSCM, while the agent works).
struct Step {
  std::string word;
  std::string shows;
  bool ask_again;
};

// The lines of the quick start's blocks that begin with `first_lines`, in
// their order.
std::vector<std::string> typed_lines(const std::vector<std::string>& blocks,
                                     const std::vector<std::string>& first_lines) {
  std::vector<std::string> lines;
  for (const std::string& first : first_lines) {
    std::istringstream block(block_beginning(blocks, first));
    for (std::string line; std::getline(block, line);)
      if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The prompt as the pane shows it: a capture drops its trailing blank.
constexpr const char* kPrompt = "qlon>";
constexpr const char* kWrongPwd = "wrong-p1";

TEST_F(OwnInstallRoad, TheFirstDayAtATerminalRunsTheQuickStartsCommandsThroughToTheServiceWithACleanLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "START and STOP are the machine administrator's (uid 0)";
  const std::vector<std::string> blocks = readme_blocks();
  make_with_the_readmes_profile(blocks);
  if (HasFatalFailure()) return;
  // The test's own task would be one more program of the installation.
  coi_term_task(ctx_, 0);
  ctx_ = nullptr;

  const std::vector<std::string> lines =
      typed_lines(blocks, {"BLD /srv/dispersa/editor.prof", "INST MY.EDITOR.REF.1 -W MYSRV", "START"});
  const std::string accepted = "The request was accepted by the server.";
  const std::string quit = "qlon-rc=0";
  const std::vector<Step> steps = {
      {"BLD", "The change file MY.EDITOR.REF.1 was built and catalogued.", false},
      {"INST", accepted, false},
      {"LSCM", "Status: INSTALLED REMOVABLY, ACTIVE", true},
      {"REM", accepted, false},
      {"LSCM", "Last request: Remove Successful", true},
      {"INST", accepted, false},
      {"LSCM", "Status: INSTALLED REMOVABLY, ACTIVE", true},
      {"UNINST", accepted, false},
      {"LSCM", "Last request: Uninstall Successful", true},
      {"QUIT", quit, false},
      {"START", "The server was started.", false},
      {"STOP", "The server is being stopped.", false},
      {"QUIT", quit, false},
  };
  ASSERT_EQ(lines.size(), steps.size()) << "the quick start types one line per step";
  for (size_t i = 0; i < steps.size(); ++i)
    ASSERT_TRUE(lines[i] == steps[i].word || lines[i].rfind(steps[i].word + " ", 0) == 0) << lines[i];

  tmux_ = std::make_unique<tmux_pane::Tmux>(outer_->dir());
  tmux_->start("env kvxcfg=" + dir_.string() + " KVXUSER= KVXPASSWORD= PS1='$ ' sh", 200, 50);
  const auto type = [&](const std::string& text) {
    tmux_->keys(text);
    tmux_->key("Enter");
  };
  const auto shown_count = [&](const std::string& text) { return road::count(tmux_->history(), text); };
  // qlon at the shell's prompt, its end code shown when it ends; the
  // password asked before its first prompt.
  const auto log_on = [&]() {
    const size_t asked = shown_count("Enter your password:");
    type(std::string("qlon -U ") + kUser + "; echo qlon-rc=$?");
    return wait_until([&] { return shown_count("Enter your password:") > asked; }, 30);
  };
  // The right password: qlon's prompt comes.
  const auto logged_on = [&]() {
    const size_t prompts = shown_count(kPrompt);
    type(kPwd);
    return wait_until([&] { return shown_count(kPrompt) > prompts; }, 30);
  };
  // Types a line and waits for what ends it (the next prompt, or the
  // shell's after QUIT): what the screen shows from the line on.
  const auto at_prompt = [&](const std::string& line, const std::string& end) {
    const size_t ends = shown_count(end);
    type(line);
    std::string shown;
    if (!wait_until([&] { return road::count(shown = tmux_->history(), end) > ends; }, 120))
      return "nothing ended the line:\n" + shown;
    const size_t typed = shown.rfind(kPrompt, shown.rfind(end) - (end == kPrompt ? 1 : 0));
    return shown.substr(typed);
  };
  const auto run_steps = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Step& step = steps[i];
      // The profile's full path: the README's example installation is this one.
      std::string line = lines[i];
      if (const size_t at = line.find("/srv/dispersa"); at != std::string::npos) line.replace(at, 13, dir_.string());
      SCOPED_TRACE(line);
      std::string shown;
      const std::string end = step.word == "QUIT" ? "qlon-rc=" : kPrompt;
      wait_until([&] { return has(shown = at_prompt(line, end), step.shows) || !step.ask_again; }, 120);
      ASSERT_TRUE(has(shown, step.shows)) << shown << log();
      EXPECT_FALSE(std::regex_search(shown, std::regex("KVX[A-Z]{2}[0-9A-Z]{3}[EW]:"))) << shown;
    }
  };

  // The first logon: a wrong password is refused and asked again.
  ASSERT_TRUE(log_on()) << tmux_->pane();
  type(kWrongPwd);
  ASSERT_TRUE(wait_until([&] { return shown_count("Enter your password:") == 2; }, 30)) << tmux_->pane();
  EXPECT_TRUE(has(tmux_->pane(), "KVXCLL59E: The password is wrong.")) << tmux_->pane();
  EXPECT_FALSE(has(tmux_->pane(), kPrompt)) << tmux_->pane();
  ASSERT_TRUE(logged_on()) << tmux_->pane();
  run_steps(0, 10);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(fs::exists(dir_ / "placed" / "editor.txt")) << "the uninstall took the editor off the target";

  // The programs started by hand stop on SIGTERM, each with its end.
  for (Program& p : programs_) p.stop();
  for (const char* task : {"kvxrhmn", "kvxschd", "kvxcmps"})
    EXPECT_TRUE(has(log(), std::string("KVXCO103I: Task ") + task + " ended by interrupt or termination request 15."))
        << task << "\n"
        << log();

  // The machine's administrator: the programs through the service.
  ASSERT_TRUE(log_on()) << tmux_->pane();
  ASSERT_TRUE(logged_on()) << tmux_->pane();
  run_steps(10, 11);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_until(
      [&] {
        return road::count(log(), "KVXRQ001I") == 2 && road::count(log(), "KVXSH001I") == 2 &&
               road::count(log(), "KVXCM675I") == 2;
      },
      60))
      << log();
  run_steps(11, 12);
  if (HasFatalFailure()) return;
  const auto none_runs = [] {
    plat::ServiceState state{};
    return plat::service_query_status("Quillon", state) == 0 && state == plat::ServiceState::stopped &&
           !co_task_runs("kvxrhmn") && !co_task_runs("kvxrhpt") && !co_task_runs("kvxschd") && !co_task_runs("kvxcmps");
  };
  EXPECT_TRUE(wait_until(none_runs, 60)) << log();
  run_steps(12, 13);

  // The whole session stays on the terminal, the refusal too; no password
  // on it or in the log.
  const std::string session = tmux_->history();
  EXPECT_TRUE(has(session, "KVXCLL59E: The password is wrong.")) << session;
  EXPECT_TRUE(has(session, std::string(kPrompt) + " BLD ")) << session;
  for (const char* secret : {kPwd, kWrongPwd}) {
    EXPECT_FALSE(has(session, secret)) << secret;
    EXPECT_FALSE(has(log(), secret)) << secret;
  }
  // Only what a step must log warns: the wrong password (the server's
  // refusal, the session's and qlon's, and at the next logon the server's
  // note of the failed one). The SIGTERM stop leaves nothing for the start
  // after it to free.
  const std::regex must_log("KVX(RB120E|CL250E|CLL59E|RB122E): ");
  std::string noted;
  for (const std::string& line : road::warnings_and_errors(log()))
    if (!std::regex_search(line, must_log)) noted += line + "\n";
  EXPECT_EQ(noted, "") << "the first day logs no other warning or error\n" << log();
  EXPECT_EQ(road::count(log(), "KVXRB120E: Wrong password for user ADMIN."), 1u) << log();
}

// One word of a block replaced: `from` must be there.
std::string replaced(std::string block, const std::string& from, const std::string& to) {
  const size_t at = block.find(from);
  if (at == std::string::npos) return "";
  return block.replace(at, from.size(), to);
}

// The words of a line typed at qlon's prompt.
std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The step of the README's agent machine that a case leaves out, or
// does otherwise than the text says.
enum class LeftOut { nothing, server_trust, service_program, other_password };

// The README's agent machine, word for word, beside the quick start's
// server on this host: its installation made by its first block, the
// certificates copied as the text says and trusted by the blocks of each
// side, its service program started, and the lines typed at the server's
// prompt: the target defined, listed, the editor installed there. The
// words changed are the addresses, the example ones of other machines
// becoming this host's (the server at 127.0.0.1, the agent machine at
// 127.0.0.2), and the port, the test's own. Its last line, LSCM, is left
// to the caller in `lscm`.
class AgentMachineReadme : public OwnInstallRoad {
 protected:
  fs::path agent() const { return outer_->dir() + "/agent"; }
  std::string agent_log() const { return msg_test::read_file(agent() / "data" / "kvxlog"); }

  void make_and_install(LeftOut left_out) {
    make_with_the_readmes_profile(readme_blocks());
    if (HasFatalFailure()) return;
    ::setenv("KVXUSER", kUser, 1);
    ::setenv("KVXPASSWORD", kPwd, 1);
    const Ran bld = qlon({"BLD", (dir_ / "editor.prof").string()});
    ASSERT_EQ(bld.rc, 0) << bld.out << log();

    const std::vector<std::string> blocks = readme_blocks("An agent on another machine");
    ASSERT_EQ(blocks.size(), 4u) << "the installation, the trust on each side, the lines typed at the server";
    const std::string port = std::to_string(port_.port());
    std::string make = replaced(blocks[0], "TCP/IP PORT: 9000", "TCP/IP PORT: " + port);
    make = replaced(make, "SERVER: MYSRV TCP 192.0.2.1", "SERVER: MYSRV TCP 127.0.0.1");
    make = replaced(make, "listen = 9000", "listen = 127.0.0.2:" + port);
    ASSERT_NE(make, "") << "the agent machine's installation names its port, its server and where it listens\n"
                        << blocks[0];
    // kvxtgtpw's password, the one ADDTG -X gives, or another.
    const std::string target_pw = left_out == LeftOut::other_password ? "otherpw1\n" : "agentpw1\n";
    ASSERT_EQ(run_block("agent", make, target_pw, agent()), 0) << msg_test::read_file(out_of("agent"));
    EXPECT_TRUE(has(msg_test::read_file(agent() / ".platform" / "platform.ini"), "[drives]"))
        << "kvxdbini keeps the drive map";

    // Each certificate carried to the other machine, as the text says.
    fs::copy_file(dir_ / "tls" / "own.pem", scratch_ / "MYSRV.pem");
    fs::copy_file(agent() / "tls" / "own.pem", scratch_ / "MYAGT.pem");
    // The agent machine's block: its shell lines run, its program started.
    std::string agent_shell;
    std::istringstream agent_lines(blocks[1]);
    bool starts_service = false;
    for (std::string line; std::getline(agent_lines, line);) {
      if (line == "kvxsagnt X &") {
        starts_service = true;
        ASSERT_EQ(run_block("agent-trust", agent_shell, "", agent()), 0)
            << msg_test::read_file(out_of("agent-trust"));
        if (left_out != LeftOut::service_program) {
          ASSERT_EQ(agent_service_.start("/usr/bin/env",
                                         {"kvxcfg=" + agent().string(), road::bin() + "/kvxsagnt", "X"}),
                    0);
        }
      } else {
        agent_shell += line + "\n";
      }
    }
    ASSERT_TRUE(starts_service) << "the agent machine's block starts its service program\n" << blocks[1];
    if (left_out != LeftOut::server_trust) {
      ASSERT_EQ(run_block("server-trust", blocks[2], "", dir_), 0) << msg_test::read_file(out_of("server-trust"));
    }

    std::istringstream typed(blocks[3]);
    for (std::string line; std::getline(typed, line);) {
      const std::string here = replaced(line, "TCP:192.0.2.7", "TCP:127.0.0.2");
      if (!line.empty()) lines_.push_back(here.empty() ? line : here);
    }
    ASSERT_EQ(lines_.size(), 4u) << blocks[3];
    ASSERT_EQ(words_of(lines_[0])[0], "ADDTG");
    for (size_t i = 0; i < 3; ++i) {
      const Ran r = qlon(words_of(lines_[i]));
      ASSERT_EQ(r.rc, 0) << lines_[i] << "\n" << r.out << log();
      if (i == 1) {
        EXPECT_TRUE(has(r.out, "MYAGT")) << r.out;
      }
    }
  }
  // LSCM as the README types it, until it shows `status` or `seconds` pass.
  bool lscm_shows(const std::string& status, int seconds) {
    return wait_until(
        [&] {
          lscm_ = qlon(words_of(lines_[3]));
          return has(lscm_.out, status);
        },
        seconds);
  }

  void left_out_is_named(LeftOut step, const std::string& name, const std::string& says);

  std::vector<std::string> lines_;
  Ran lscm_;
};

TEST_F(AgentMachineReadme, AnAgentMachineMadeAsTheReadmeSaysTakesTheServersInstall) {
  make_and_install(LeftOut::nothing);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(lscm_shows("Status: INSTALLED", 120)) << lscm_.out << log() << agent_log();
  EXPECT_TRUE(has(lscm_.out, "Status: INSTALLED REMOVABLY, ACTIVE")) << lscm_.out;
  // On the agent machine's drive C:, not over the server's own files.
  EXPECT_EQ(msg_test::read_file(agent() / "drive-c" / dir_.relative_path() / "placed" / "editor.txt"),
            "my editor, version 1\n")
      << agent_log();
  EXPECT_FALSE(fs::exists(dir_ / "placed" / "editor.txt"));
  EXPECT_GT(road::child_of(agent_service_.pid(), "kvxcmps"), 0) << "the service started the agent for the call";
}

// A step of the README left out: the install does not come, and the
// server's log says which step is missing, in the message `name` reads.
void AgentMachineReadme::left_out_is_named(LeftOut step, const std::string& name, const std::string& says) {
  make_and_install(step);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_until([&] { return has(log(), name + ": "); }, 60)) << log();
  EXPECT_TRUE(has(log(), name + ": " + says)) << log();
  EXPECT_FALSE(lscm_shows("Status: INSTALLED", 1)) << lscm_.out;
}

TEST_F(AgentMachineReadme, TheServersTrustLeftOutIsNamedInItsLog) {
  left_out_is_named(LeftOut::server_trust, "KVXCO451E",
                    "No TLS session could be set up with 127.0.0.2: self-signed certificate: the peer's tls/own.pem "
                    "is not in this installation's tls/trusted.pem.");
}

TEST_F(AgentMachineReadme, TheServiceProgramLeftOutIsNamedInTheServersLog) {
  left_out_is_named(LeftOut::service_program, "KVXRX100W",
                    "The connection to target MYAGT could not be made: nothing answers at its address (its -TP; on "
                    "an agent machine, the service program kvxsagnt listens there).");
}

// kvxtgtpw given another password than ADDTG -X: the server's call is
// proven by the agent machine's address and installs, but once it ends the
// agent's own session, which comes from another address of the host, is
// refused, and the server's log says which two passwords must agree.
TEST_F(AgentMachineReadme, AnotherPasswordThanAddtgsIsNamedWhenTheAgentsOwnSessionIsRefused) {
  server_more_ = "\nDACA IDLE TIME: 10";
  make_and_install(LeftOut::other_password);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(lscm_shows("Status: INSTALLED", 120)) << lscm_.out << log() << agent_log();
  EXPECT_TRUE(wait_until([&] { return has(log(), "KVXRB118E: "); }, 150)) << log() << agent_log();
  EXPECT_TRUE(has(log(),
                  "KVXRB118E: Wrong target password for target MYAGT: the password kvxtgtpw set on the target's "
                  "machine must be the one ADDTG -X or UPDTG -X gave the target on this server."))
      << log();
  // The agent says that the server refused its password, not that no
  // server answers.
  EXPECT_TRUE(wait_until(
      [&] { return has(agent_log(), " refused the target password of MYAGT: the password is wrong."); }, 30))
      << agent_log();
  EXPECT_TRUE(has(agent_log(), "KVXCM691E: The server ")) << agent_log();
  EXPECT_FALSE(has(agent_log(), "KVXCM004W")) << agent_log();
}

}  // namespace
