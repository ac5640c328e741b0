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
#include "mora/co/trace.h"

namespace {

using qlon_test::fs::path;
using testing::HasSubstr;
using testing::Not;

// Runs tmux with the test's socket; its standard output comes back.
class Tmux {
 public:
  explicit Tmux(path dir) : socket_((dir / "tmux.sock").string()) {}
  ~Tmux() { tmux({"kill-server"}); }

  // Its output goes through a file: the server that a first command
  // starts keeps the client's standard output open.
  std::string tmux(std::vector<std::string> args) const {
    std::vector<std::string> all = {"tmux", "-S", socket_, "-f", "/dev/null"};
    all.insert(all.end(), args.begin(), args.end());
    const std::string out = socket_ + ".out";
    pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(fd, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (auto& s : all) argv.push_back(s.data());
      argv.push_back(nullptr);
      ::execvp("tmux", argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return msg_test::read_file(out);
  }
  void start(const std::string& command, int cols, int rows) {
    tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows), command});
    tmux({"set-option", "-g", "remain-on-exit", "off"});
  }
  void keys(const std::string& text) { tmux({"send-keys", "-t", "t", "-l", text}); }
  void key(const std::string& name) { tmux({"send-keys", "-t", "t", name}); }
  std::string pane() const { return tmux({"capture-pane", "-p", "-t", "t"}); }
  std::string title() const { return tmux({"display-message", "-p", "-t", "t", "#{pane_title}"}); }
  bool alive() const { return tmux({"has-session", "-t", "t"}).empty() && !tmux({"list-panes", "-t", "t"}).empty(); }
  pid_t shell_pid() const { return static_cast<pid_t>(std::atoi(tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).c_str())); }
  // Waits (at most 10 s) until the pane's first line reads `line`; the line then.
  std::string first_line_becomes(const std::string& line) const {
    std::string now;
    for (int i = 0; i < 100; ++i) {
      const std::string p = pane();
      now = p.substr(0, p.find('\n'));
      if (now == line) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return now;
  }
  // Waits (at most `seconds`) until the pane shows `text`.
  bool wait_for(const std::string& text, int seconds = 30) const {
    for (int i = 0; i < seconds * 10; ++i) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string socket_;
};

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
  // Types the first command and, when asked, ADMIN's password.
  void log_on(const std::string& first_command) {
    ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
    tmux_->keys(first_command);
    tmux_->key("Enter");
    ASSERT_TRUE(tmux_->wait_for("password")) << tmux_->pane();
    tmux_->keys(kAdminPwd);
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
  start("-U ALICE");
  ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
  pid_t pid = qlon_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGABRT), 0);
  ASSERT_TRUE(wait_file("stty.after")) << tmux_->pane();
  EXPECT_NE(file("qlon.exit"), "0\n");
  EXPECT_EQ(file("stty.before"), file("stty.after"));

  tmux_->tmux({"kill-server"});
  qlon_test::fs::remove(dir() / "stty.after");
  start("-U ALICE");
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

TEST_F(QlonTmuxTest, TheConsolesEdgeCases) {
  write_record("ALICE", "ws1", 2);
  start(std::string("-U ALICE -P ") + rh_test::kPwdAlice);
  ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
  // Enter on an empty line: a new prompt right below, nothing run.
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("qlon>\nqlon>")) << tmux_->pane();
  // Typed past column 79: the text goes on at the next line and is one command.
  const std::string word = "W" + std::string(60, 'X') + "0123456789012345678901234567890123456789";
  tmux_->keys("help " + word);
  tmux_->key("Enter");
  auto joined = [&] {
    std::string p = tmux_->pane();
    std::erase(p, '\n');
    return p;
  };
  for (int i = 0; i < 100 && joined().find("qlon> help " + word + "qlon>") == std::string::npos &&
                  joined().find(word + " ") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_THAT(joined(), HasSubstr("qlon> help " + word)) << tmux_->pane();
  EXPECT_THAT(joined(), HasSubstr("KVXCL157E: " + word + " is not")) << "the whole word is the command's\n"
                                                                       << tmux_->pane();
  // Over 80 lines of output: the oldest go, the prompt stays in view.
  tmux_->keys("help rentg");
  tmux_->key("Enter");
  for (int i = 0; i < 30; ++i) {
    tmux_->keys("help deltg");
    tmux_->key("Enter");
  }
  tmux_->keys("help lstg");  // the last command: its help shows when all have run
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("LSTG [name")) << tmux_->pane();
  std::string pane = tmux_->pane();
  EXPECT_EQ(pane.substr(pane.rfind("qlon>")), "qlon>\n") << "the last prompt is the pane's last line\n" << pane;
  const std::string bottom = pane;
  tmux_->key("PageUp");
  EXPECT_TRUE(tmux_->wait_for("qlon> help deltg\nHelp for the command DELTG:\nDELTG", 10));
  EXPECT_NE(tmux_->pane(), bottom) << "Page Up shows older lines";
  for (int i = 0; i < 5; ++i) tmux_->key("PageUp");
  // At the top (the pane stops changing): the ring's oldest kept line first.
  for (int i = 0; i < 20 && pane != tmux_->pane(); ++i) {
    pane = tmux_->pane();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_THAT(pane, HasSubstr("DELTG")) << pane;
  EXPECT_THAT(pane, Not(HasSubstr("RENTG"))) << "the oldest lines were dropped\n" << pane;
  tmux_->keys("quit");
  tmux_->key("Enter");
  ASSERT_TRUE(wait_file("qlon.exit")) << tmux_->pane();
  EXPECT_EQ(file("qlon.exit"), "0\n");
}

TEST_F(QlonTmuxTest, APaneFortyColumnsWideScrollsOverTheOtherForty) {
  write_record("ALICE", "ws1", 2);
  start(std::string("-U ALICE -P ") + rh_test::kPwdAlice, 40, 12);
  ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
  // From column 6 to 78: the cursor stands at column 79.
  tmux_->keys("help " + std::string(29, 'a') + std::string(39, 'b'));
  EXPECT_EQ(tmux_->first_line_becomes(std::string(39, 'b')), std::string(39, 'b'))
      << "the cursor's column scrolled into view: columns 40 to 79";
  tmux_->key("Home");
  EXPECT_EQ(tmux_->first_line_becomes("qlon> help " + std::string(29, 'a')), "qlon> help " + std::string(29, 'a'));
  tmux_->key("End");
  EXPECT_EQ(tmux_->first_line_becomes(std::string(39, 'b')), std::string(39, 'b')) << "the range ends at 40";
  tmux_->key("Right");
  tmux_->key("Left");
  EXPECT_EQ(tmux_->first_line_becomes("a" + std::string(39, 'b')), "a" + std::string(39, 'b'))
      << "Right at the range's end moves nothing, Left one column";
  // The pane made wider (SIGWINCH): the whole line is in view.
  tmux_->tmux({"resize-window", "-t", "t", "-x", "100"});
  const std::string whole = "qlon> help " + std::string(29, 'a') + std::string(39, 'b');
  EXPECT_EQ(tmux_->first_line_becomes(whole), whole);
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
