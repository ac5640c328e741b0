// A terminal for a test: a detached tmux session of its own (a private
// server socket under the test's directory) that runs a command at a
// pseudo-terminal of a given size; the test types with send-keys and reads
// the pane back with capture-pane, as a person at the terminal would see it.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/tests/msg_testenv.h"

namespace tmux_pane {

// Runs tmux with the test's socket; its standard output comes back.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& dir) : socket_((dir / "tmux.sock").string()) {}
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
  // The pane with every line that scrolled off its top: what the terminal
  // still holds of the session, where a program drawn in the alternate
  // screen would have left nothing.
  std::string history() const { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "t"}); }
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

}  // namespace tmux_pane
