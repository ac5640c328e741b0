// What the snapshot tools' tests share: a machine whose drive C: is a
// sandbox of the test's installation (the Windows directory C:\WINDOWS on
// it), files put and read there by their sandbox path, snapupd run as a
// real process in the sandbox's work directory, the log read back as its
// lines without their time stamps, and the lead bytes of a double-byte code
// page (CP932's ranges) for the double-byte rules.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/tests/co_testenv.h"
#include "platform/test_install.h"
#include "snapshot/snp_log.h"

namespace snap_test {

namespace fs = std::filesystem;
using co_test::read_file;
using co_test::write_file;

inline bool cp932_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The lines of a log without their "[time] " stamps.
inline std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const size_t close = line.find("] ");
    out.push_back(line.size() > 1 && line[0] == '[' && close != std::string::npos ? line.substr(close + 2) : line);
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

struct Ran {
  int code = -1;  // exit code, or 128 + signal
  std::vector<std::string> log;
};

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ = std::make_unique<plat::TestInstall>();
    root_ = fs::path(install_->dir()) / "c";
    fs::create_directories(root_ / "WINDOWS");
    fs::create_directories(root_ / "WORK");
    platform_ini("");
  }
  void TearDown() override { install_.reset(); }

  // platform.ini: drive C: is the sandbox, the Windows directory on it.
  void platform_ini(const std::string& more) {
    fs::create_directories(fs::path(install_->dir()) / ".platform");
    write_file(fs::path(install_->dir()) / ".platform" / "platform.ini",
               "[drives]\nC=" + root_.string() + "\n[system]\nwindir=C:\\WINDOWS\n" + more);
  }

  fs::path at(const std::string& rel) const { return root_ / rel; }
  void put(const std::string& rel, const std::string& text) const {
    fs::create_directories(at(rel).parent_path());
    write_file(at(rel), text);
  }
  std::string get(const std::string& rel) const { return read_file(at(rel)); }
  fs::path work() const { return root_ / "WORK"; }

  static std::string bin() {
    const char* b = std::getenv("KVX_BIN");
    return b ? b : "";
  }

  // Runs a program of the build in the work directory with the words and
  // environment entries given: its exit code, or 128 + signal.
  int run_program(const std::string& name, const std::vector<std::string>& words,
                  const std::vector<std::string>& env = {}) const {
    return run_path(bin() + "/" + name, words, env);
  }
  // The same for the program at `program`.
  int run_path(const std::string& program, const std::vector<std::string>& words,
               const std::vector<std::string>& env = {}) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(work().c_str()) != 0) _exit(126);
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      _exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Runs snapupd in the work directory with the words given (a fresh log).
  Ran snapupd(const std::vector<std::string>& words, const std::vector<std::string>& env = {}) const {
    fs::remove(work() / "snapupd.log");
    Ran r;
    r.code = run_program("snapupd", words, env);
    r.log = log_lines(read_file(work() / "snapupd.log"));
    return r;
  }

  std::unique_ptr<plat::TestInstall> install_;
  fs::path root_;
};

// A machine whose tools' log, "SHTBX.LOG" of the work directory, is open
// for the test's own calls.
class LoggedMachine : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    log_ = (work() / "SHTBX.LOG").string();
    snp_log_open({log_});
  }
  void TearDown() override {
    snp_log_close();
    Machine::TearDown();
  }

  std::string log_;
};

}  // namespace snap_test
