// qlon at a real terminal: a detached tmux session of its own (a private
// server socket per test) runs it in a shell that records `stty -a` before
// and after; the tests type with send-keys and read the pane back with
// capture-pane, as a person at the terminal would see it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/tests/qlon_testenv.h"
#include "tests/support/tmux_pane.h"
#include "mora/co/trace.h"

namespace {

using qlon_test::fs::path;
using testing::HasSubstr;
using testing::Not;
using tmux_pane::Tmux;

class QlonTmuxTest : public qlon_test::QlonTest {
 protected:
  void SetUp() override {
    QlonTest::SetUp();
    if (IsSkipped()) return;
    tmux_ = std::make_unique<Tmux>(dir());
  }
  void TearDown() override {
    tmux_.reset();
    QlonTest::TearDown();
  }
  // Starts `qlon <args>` in the pane, inside a shell that keeps `stty -a`
  // before and after it and the exit status.
  void start(const std::string& args, int cols = 80, int rows = 24, const std::string& env = "") {
    const std::string d = dir().string();
    const std::string command = "env kvxcfg=" + d + " KVXPASSWORD= " + env + " sh -c 'stty -a > " + d +
                                "/stty.before; " + bin("qlon") + " " + args + "; echo $? > " + d +
                                "/qlon.exit; stty -a > " + d + "/stty.after; sleep 30'";
    tmux_->start(command, cols, rows);
  }
  // The pid of qlon, the pane shell's child (0 when it has none).
  pid_t qlon_pid() const {
    const pid_t sh = tmux_->shell_pid();
    std::ifstream children("/proc/" + std::to_string(sh) + "/task/" + std::to_string(sh) + "/children");
    pid_t pid = 0;
    children >> pid;
    return pid;
  }
  bool wait_file(const std::string& name, int seconds = 20) const {
    for (int i = 0; i < seconds * 10; ++i) {
      if (qlon_test::fs::exists(dir() / name) && qlon_test::fs::file_size(dir() / name) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string file(const std::string& name) const { return msg_test::read_file(dir() / name); }
  // ADMIN: a user with a password and the rights to change targets.
  static constexpr const char* kAdminPwd = "admpass1";
  void add_admin() {
    add_profile("TGADM", {2, 1, 1, 1, 1, 1, 0, 1, 1});
    add_user("ADMIN", kAdminPwd, "TGADM", 3, true, {});
    write_record("ADMIN", "ws1", 2);
  }
  // Answers the password question, which comes before the first prompt,
  // with ADMIN's password, and types the first command at the prompt.
  void log_on(const std::string& first_command) {
    ASSERT_TRUE(tmux_->wait_for("Enter your password:")) << tmux_->pane();
    EXPECT_THAT(tmux_->pane(), Not(HasSubstr("qlon>"))) << "no prompt before the logon";
    tmux_->keys(kAdminPwd);
    tmux_->key("Enter");
    ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
    tmux_->keys(first_command);
    tmux_->key("Enter");
  }
  std::unique_ptr<Tmux> tmux_;
};

TEST_F(QlonTmuxTest, LogsOnOnceAsksWithoutEchoAndRunsCommandsAtItsPrompt) {
  // Everything traced: no password may reach the trace either.
  uint16_t masks[CO_TRC_MASKS] = {};
  co_put_trclvl(ctx(), masks, 0);
  add_admin();
  start("-U ADMIN");
  log_on("rentg T1 T1NEW");
  ASSERT_TRUE(tmux_->wait_for("Rename the target T1? (Yes/No)")) << tmux_->pane();
  EXPECT_EQ(tmux_->title(), "Zundar Dispersa Command Line\n");
  tmux_->keys("yes");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("yes\nqlon>")) << tmux_->pane();
  tmux_->keys("lstg T1NEW");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("qlon> lstg T1NEW")) << tmux_->pane();
  EXPECT_TRUE(tmux_->wait_for(": T1NEW\n", 10)) << tmux_->pane();
  const std::string pane = tmux_->pane();
  EXPECT_EQ(pane.find("password"), pane.rfind("password")) << "the second command asks no password\n" << pane;
  EXPECT_TRUE(is_target("T1NEW")) << "the question was answered at the console";
  tmux_->keys("QUIT");
  tmux_->key("Enter");
  ASSERT_TRUE(wait_file("qlon.exit")) << tmux_->pane();
  EXPECT_EQ(file("qlon.exit"), "0\n");
  ASSERT_TRUE(wait_file("stty.after"));
  EXPECT_EQ(file("stty.before"), file("stty.after")) << "the terminal's modes come back";
  EXPECT_THAT(tmux_->pane(), Not(HasSubstr(kAdminPwd)));
  for (const char* f : {"kvxlog", "kvxtrc1", "kvxtrc2"})
    EXPECT_THAT(file(f), Not(HasSubstr(kAdminPwd))) << f;
  EXPECT_THAT(file("kvxtrc1"), HasSubstr("RENTG")) << "the session was traced";
}

// UPDPWD without -N asks the new password twice at the console, hidden;
// the user logs on with it afterwards, and no password shows or is kept.
TEST_F(QlonTmuxTest, UpdpwdAsksTwiceWithoutEcho) {
  uint16_t masks[CO_TRC_MASKS] = {};
  co_put_trclvl(ctx(), masks, 0);
  add_admin();
  start("-U ADMIN");
  log_on("updpwd");
  ASSERT_TRUE(tmux_->wait_for("Enter the new password:")) << tmux_->pane();
  tmux_->keys("chnged12");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("Enter the new password again:")) << tmux_->pane();
  tmux_->keys("chnged12");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("again:\nqlon>")) << tmux_->pane();
  EXPECT_THAT(tmux_->pane(), Not(HasSubstr("KVXCL"))) << "no message: the change is made";
  tmux_->keys("QUIT");
  tmux_->key("Enter");
  ASSERT_TRUE(wait_file("qlon.exit")) << tmux_->pane();
  const qlon_test::RunResult r = run({{"LSTG", "T1"}, {{"KVXUSER", "ADMIN"}, {"KVXPASSWORD", "chnged12"}}, "", ""});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_THAT(tmux_->pane(), Not(HasSubstr("chnged12")));
  for (const char* f : {"kvxlog", "kvxtrc1", "kvxtrc2"}) {
    EXPECT_THAT(file(f), Not(HasSubstr("chnged12"))) << f;
    EXPECT_THAT(file(f), Not(HasSubstr(kAdminPwd))) << f;
  }
}

TEST_F(QlonTmuxTest, KvxuserStarAsksTheUserIdAtTheConsole) {
  add_admin();
  start("", 80, 24, "KVXUSER='*'");
  ASSERT_TRUE(tmux_->wait_for("Enter your user ID:")) << tmux_->pane();
  tmux_->keys("ADMIN");
  tmux_->key("Enter");
  log_on("lstg T1");
  ASSERT_TRUE(tmux_->wait_for(": T1\n")) << tmux_->pane();
  EXPECT_THAT(tmux_->pane(), HasSubstr("Enter your user ID: ADMIN\n")) << "the user id is shown as typed";
  EXPECT_THAT(tmux_->pane(), Not(HasSubstr(kAdminPwd)));
}

TEST_F(QlonTmuxTest, ThePasswordOptionLeavesTheProcessListingAndSigtermClosesWithTheTerminalSane) {
  write_record("ALICE", "ws1", 2);
  start(std::string("-U ALICE -P ") + rh_test::kPwdAlice);
  ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
  const pid_t pid = qlon_pid();
  ASSERT_GT(pid, 0);
  std::string cmdline = file("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_THAT(cmdline, HasSubstr("ALICE"));
  EXPECT_THAT(cmdline, Not(HasSubstr(rh_test::kPwdAlice)));
  tmux_->keys("lstg T1");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for(": T1\n")) << tmux_->pane();
  EXPECT_THAT(tmux_->pane(), Not(HasSubstr("password"))) << "-P answered the server";
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(wait_file("stty.after")) << tmux_->pane();
  EXPECT_EQ(file("qlon.exit"), "0\n");
  EXPECT_EQ(file("stty.before"), file("stty.after"));
}

TEST_F(QlonTmuxTest, AFatalSignalAndAKilledPaneLeaveNoTerminalInRawMode) {
  write_record("ALICE", "ws1", 2);
  start(std::string("-U ALICE -P ") + rh_test::kPwdAlice);
  ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
  pid_t pid = qlon_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGABRT), 0);
  ASSERT_TRUE(wait_file("stty.after")) << tmux_->pane();
  EXPECT_NE(file("qlon.exit"), "0\n");
  EXPECT_EQ(file("stty.before"), file("stty.after"));

  tmux_->tmux({"kill-server"});
  qlon_test::fs::remove(dir() / "stty.after");
  start(std::string("-U ALICE -P ") + rh_test::kPwdAlice);
  ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
  pid = qlon_pid();
  ASSERT_GT(pid, 0);
  tmux_->tmux({"kill-pane", "-t", "t"});
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = ::kill(pid, 0) != 0 || file("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(ended) << "the pane's end (SIGHUP) ends qlon";
}

// The console as a terminal program: an empty line gives a new prompt and
// runs nothing; a mistyped word gets its message and a one-line hint, and
// the word reaches no log; a line continued with a backslash is one
// command; Up recalls the session's commands and Left edits within one;
// output breaks between words at the pane's width; Ctrl-D leaves as "quit"
// does, and what the session showed stays on the terminal.
TEST_F(QlonTmuxTest, TheConsoleEditsRecallsWrapsAndLeavesItsTextOnCtrlD) {
  write_record("ALICE", "ws1", 2);
  start(std::string("-U ALICE -P ") + rh_test::kPwdAlice, 40, 30);
  ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("qlon>\nqlon>")) << tmux_->pane();
  tmux_->keys("sekret12");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("HELP lists the commands")) << tmux_->pane();
  EXPECT_THAT(tmux_->pane(), HasSubstr("KVXCL157E: SEKRET12 is not a")) << tmux_->pane();
  EXPECT_THAT(tmux_->pane(), Not(HasSubstr("LSTG"))) << "no list of every command";
  // A continued line, then the first line recalled and edited: "help lstg"
  // from "help lsxtg".
  tmux_->keys("help \\");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("qlon\\>")) << tmux_->pane();
  tmux_->keys("deltg");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("DELTG")) << tmux_->pane();
  tmux_->keys("help lsxtg");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("KVXCL157E: LSXTG")) << tmux_->pane();
  tmux_->key("Up");
  for (int i = 0; i < 2; ++i) tmux_->key("Left");
  tmux_->key("BSpace");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("LSTG [")) << tmux_->pane();
  // The help as the pane shows it, row by row within its 40 columns, has
  // the words of the help unwrapped, in their order: none split.
  auto words = [](const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  };
  const std::string pane = tmux_->pane();
  const size_t from = pane.find("qlon> help lstg\n");
  ASSERT_NE(from, std::string::npos) << pane;
  const std::string shown = pane.substr(from + 16, pane.rfind("qlon>") - from - 16);
  std::istringstream rows(shown);
  for (std::string row; std::getline(rows, row);) EXPECT_LE(row.size(), 40u) << row;
  const qlon_test::RunResult help = run({{"HELP", "LSTG"}, alice(), "", ""});
  EXPECT_EQ(words(shown), words(help.output)) << shown;
  tmux_->key("C-d");
  ASSERT_TRUE(wait_file("qlon.exit")) << tmux_->pane();
  EXPECT_EQ(file("qlon.exit"), "0\n");
  ASSERT_TRUE(wait_file("stty.after"));
  EXPECT_EQ(file("stty.before"), file("stty.after"));
  EXPECT_THAT(tmux_->pane(), HasSubstr("KVXCL157E: SEKRET12 is not a")) << "the session's text stays";
  EXPECT_THAT(file("kvxlog"), Not(HasSubstr("SEKRET12"))) << "nothing typed in a command's place is logged";
  EXPECT_THAT(file("kvxlog"), Not(HasSubstr("sekret12")));
}

TEST_F(QlonTmuxTest, WithoutATerminalQlonSaysSoAndEndsAnyNameOfItSelectsItsTask) {
  const path other = dir() / "elsewhere";
  qlon_test::fs::create_directories(other);
  qlon_test::fs::create_symlink(bin("qlon"), other / "QLON.EXE");
  qlon_test::fs::create_symlink(bin("qlon"), other / "qlonx");
  struct Case {
    path program;
    int code;
    const char* err;
  } cases[] = {
      {bin("qlon"), 87, "KVXCLS01E"},
      {other / "QLON.EXE", 87, "KVXCLS01E"},
      {other / "qlonx", 99, "KVXCO014E: Task qlonx not found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const path err = dir() / "notty.err";
    pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(e, 2);
      ::execl(c.program.c_str(), c.program.c_str(), "-U", "ALICE", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code);
    EXPECT_THAT(msg_test::read_file(err), HasSubstr(c.err));
  }
}

}  // namespace
