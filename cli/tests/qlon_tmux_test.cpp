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
  // Logs on as ALICE, typing her password when asked.
  void log_on(const std::string& first_command) {
    ASSERT_TRUE(tmux_->wait_for("qlon>")) << tmux_->pane();
    tmux_->keys(first_command);
    tmux_->key("Enter");
    ASSERT_TRUE(tmux_->wait_for("password")) << tmux_->pane();
    tmux_->keys(rh_test::kPwdAlice);
    tmux_->key("Enter");
  }
  std::unique_ptr<Tmux> tmux_;
};

TEST_F(QlonTmuxTest, LogsOnOnceAsksWithoutEchoAndRunsCommandsAtItsPrompt) {
  write_record("ALICE", "ws1", 2);
  start("-U ALICE");
  log_on("rentg NOSUCH NEWNAME");
  ASSERT_TRUE(tmux_->wait_for("does not exist")) << tmux_->pane();
  EXPECT_THAT(tmux_->pane(), Not(HasSubstr(rh_test::kPwdAlice)));
  EXPECT_EQ(tmux_->title(), "Zundar Dispersa Command Line\n");
  tmux_->keys("help rentg");
  tmux_->key("Enter");
  ASSERT_TRUE(tmux_->wait_for("RENTG")) << tmux_->pane();
  const std::string pane = tmux_->pane();
  EXPECT_EQ(pane.find("password"), pane.rfind("password")) << "the second command asks no password";
  tmux_->keys("QUIT");
  tmux_->key("Enter");
  ASSERT_TRUE(wait_file("qlon.exit")) << tmux_->pane();
  EXPECT_EQ(file("qlon.exit"), "0\n");
  ASSERT_TRUE(wait_file("stty.after"));
  EXPECT_EQ(file("stty.before"), file("stty.after")) << "the terminal's modes come back";
}

}  // namespace
