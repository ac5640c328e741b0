// Test helpers of the base library: an installation directory of the test's
// own (its `kvxcfg` with a qlon.cfg), and runs of the skeleton test program
// under a task name in real processes.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/test_install.h"
#include "tests/support/handshake.h"

namespace co_test {

namespace fs = std::filesystem;

inline const char* kBaseCfg =
    "WORKSTATION NAME: ws1\n"
    "LOG FILE SIZE: 100000\n"
    "API TRACE FILE SIZE: 100000\n"
    "TRACE FILE SIZE: 100000\n"
    "TCP/IP PORT: 9000\n";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every file and directory under a root, with contents (files; a symbolic
// link's target's); names relative to the root.
using Tree = std::map<std::string, std::string>;
inline Tree tree_of(const fs::path& root) {
  Tree t;
  if (!fs::exists(root)) return t;
  for (const auto& e : fs::recursive_directory_iterator(root))
    t[e.path().lexically_relative(root).string()] =
        e.is_directory() && !e.is_symlink() ? "<dir>" : read_file(e.path());
  return t;
}

// A file that another process waits for and then reads: written whole and
// renamed into place (see tests/support/handshake.h).
using kvx_test::hand_over_file;
using kvx_test::wait_file;

// The skeleton test program, beside the test binary.
inline fs::path taskprog() { return fs::canonical("/proc/self/exe").parent_path() / "co_taskprog"; }

struct Result {
  int code = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;  // standard error, then the installation's message log
};

class Proc {
 public:
  Proc() = default;
  Proc(Proc&& o) noexcept : pid_(o.pid_), out_(o.out_), err_(o.err_) { o.pid_ = -1; }
  ~Proc() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
  }
  void start(const fs::path& program, const std::vector<std::string>& args, const fs::path& dir, int seq) {
    log_ = dir / "kvxlog";
    out_ = dir / ("out." + std::to_string(seq));
    err_ = dir / ("err." + std::to_string(seq));
    pid_ = ::fork();
    if (pid_ == 0) {
      int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv;
      std::string prog = program.string();
      argv.push_back(prog.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
  }
  pid_t pid() const { return pid_; }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(err_); }
  // Waits at most `seconds`; code -1 when still running.
  Result wait(int seconds = 30) {
    Result r;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (pid_ > 0) {
      int st = 0;
      pid_t got = ::waitpid(pid_, &st, WNOHANG);
      if (got == pid_) {
        r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.out = out();
    r.err = err() + read_file(log_);
    return r;
  }
  // Waits until the program's output holds `text` (at most `seconds`).
  bool wait_output(const std::string& text, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  fs::path out_, err_, log_;
};

// An installation of the test's own with a qlon.cfg and program links.
class Install {
 public:
  // Logs at level N, so that the informational messages reach the log.
  explicit Install(const std::string& cfg = std::string(kBaseCfg) + "MESSAGE LOG LEVEL: N\n") {
    write_file(dir() / "qlon.cfg", cfg);
    fs::create_directories(dir() / "bin");
  }
  fs::path dir() const { return inst_.dir(); }
  // The test program under the name `name` (a link in the installation).
  fs::path program(const std::string& name) {
    fs::path link = dir() / "bin" / name;
    if (!fs::exists(link)) fs::create_symlink(taskprog(), link);
    return link;
  }
  Proc start(const std::string& name, const std::vector<std::string>& args) {
    Proc p;
    ::setenv("kvxcfg", dir().c_str(), 1);
    p.start(program(name), args, dir(), seq_++);
    return p;
  }
  // Runs a program to its end; the message log then holds only its records.
  Result run(const std::string& name, const std::vector<std::string>& args, int seconds = 30) {
    if (fs::exists(file("kvxlog"))) fs::resize_file(file("kvxlog"), 0);
    return start(name, args).wait(seconds);
  }
  fs::path file(const std::string& name) const { return dir() / name; }

 private:
  plat::TestInstall inst_;
  int seq_ = 0;
};

}  // namespace co_test
