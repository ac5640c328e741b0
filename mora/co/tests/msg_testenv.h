// Test helpers of the message log, catalog, trace, semaphores and memory: an
// installation of the test's own (qlon.cfg, optionally a message catalog
// built with extra test messages), a task of the test process, and reading
// the log back as records.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mora/co/kvxmsgsrc.h"
#include "mora/co/task.h"
#include "mora/co/tests/co_testenv.h"
#include "platform/test_install.h"
#include "tests/support/ports.h"

namespace msg_test {

namespace fs = std::filesystem;

using co_test::hand_over_file;
using co_test::read_file;
using co_test::Tree;
using co_test::tree_of;
using co_test::wait_file;
using co_test::write_file;

// The records of a message log, split at the record mark; each without it.
inline std::vector<std::string> records(const std::string& log) {
  std::vector<std::string> out;
  size_t at = log.find('\x01');
  while (at != std::string::npos) {
    size_t next = log.find('\x01', at + 1);
    out.push_back(log.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
    at = next;
  }
  return out;
}

// The part of a record after its 53-character header.
inline std::string body(const std::string& record) { return record.size() > 53 ? record.substr(53) : ""; }

// The number of a message line (decimal or hexadecimal); 0 for a comment
// or an empty line.
inline unsigned long message_number(const std::string& line) {
  return line.empty() || line[0] == '#' ? 0 : std::stoul(line.substr(0, line.find(' ')), nullptr, 0);
}

// Builds a catalog from the system's messages plus `extra` message lines
// (a number the system defines fails the build). `changed` lines replace
// the system's lines of the same numbers: a catalog of other texts, such
// as the spellings of another language.
// GCC 12 reports a std::string copy that an operator+ or a resize inlines
// here as out of bounds (-Warray-bounds, -Wstringop-overflow and
// -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
inline void build_catalog(const fs::path& dir, const std::string& extra, const std::string& changed = "") {
  fs::path extra_file = dir / "test.msg";
  write_file(extra_file, extra + (extra.empty() || extra.back() == '\n' ? "" : "\n") + changed);
  std::string sources = KVX_MESSAGE_DIR "/*.msg";
  if (!changed.empty()) {
    std::set<unsigned long> replaced;
    std::istringstream changed_lines(changed);
    for (std::string line; std::getline(changed_lines, line);) replaced.insert(message_number(line));
    const fs::path copies = dir / "msg_sources";
    fs::create_directories(copies);
    for (const auto& e : fs::directory_iterator(KVX_MESSAGE_DIR)) {
      if (e.path().extension() != ".msg") continue;
      std::istringstream in(read_file(e.path()));
      std::string kept;
      for (std::string line; std::getline(in, line);)
        if (message_number(line) == 0 || !replaced.count(message_number(line)))
          kept += line + "\n";
      write_file(copies / e.path().filename(), kept);
    }
    sources = "'" + copies.string() + "'/*.msg";
  }
  std::string cmd = std::string(KVX_MSGGEN) + " build '" + (dir / "kvxcomsg.cat").string() + "' '" +
                    (dir / "kvxmsg.h").string() + "' '" + (dir / "names.cpp").string() + "' " + sources + " '" +
                    extra_file.string() + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
}
#pragma GCC diagnostic pop

// The TCP/IP PORT of every configuration this process writes: held for the
// process's life, so that no other test's server or pick takes it between
// this process's schedulers (a port only free when it was picked was taken
// in between when many tests ran at once).
inline uint16_t process_port() {
  static const test_ports::ReservedPort held(test_ports::kLowRange);
  return held.port();
}

// A qlon.cfg: the base settings, with the keywords of `lines` replaced or
// added.
inline std::string config(const std::string& lines) {
  std::vector<std::string> out = {"WORKSTATION NAME: ws1", "MESSAGE LOG LEVEL: N", "LOG FILE SIZE: 1000000",
                                  "API TRACE FILE SIZE: 1000000", "TRACE FILE SIZE: 1000000",
                                  // A port of the test process's own, picked once: every
                                  // scheduler's connection server listens at it, and tests run
                                  // side by side.
                                  "TCP/IP PORT: " + std::to_string(process_port())};
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);) {
    std::string key = line.substr(0, line.find(':') + 1);
    bool replaced = false;
    for (auto& o : out)
      if (o.rfind(key, 0) == 0) o = line, replaced = true;
    if (!replaced) out.push_back(line);
  }
  std::string text;
  for (auto& o : out) text += o + "\n";
  return text;
}

// An installation with its qlon.cfg; messages and traces land in its
// directory (the default FILE PATH).
class Install {
 public:
  explicit Install(const std::string& cfg_lines = "", const std::string& test_messages = "",
                   const std::string& changed_messages = "") {
    write_file(dir() / "qlon.cfg", config(cfg_lines));
    if (!test_messages.empty() || !changed_messages.empty())
      build_catalog(dir(), test_messages, changed_messages);
  }
  fs::path dir() const { return inst_.dir(); }
  std::string log() const { return read_file(dir() / "kvxlog"); }
  std::vector<std::string> log_records() const { return records(log()); }

 private:
  plat::TestInstall inst_;
};

// A task of the calling process for the length of a scope.
class Task {
 public:
  explicit Task(const char* name = "msgtest", uint32_t flags = 1, uint32_t tws_size = 0)
      : ctx_(co_init_task(name, tws_size, flags)) {}
  ~Task() { end(); }
  CO_CTX ctx() const { return ctx_; }
  TCB* tcb() const { return co_tcb(ctx_); }
  void end() {
    if (ctx_) coi_term_task(ctx_, 0);
    ctx_ = nullptr;
  }

 private:
  CO_CTX ctx_;
};

// Starts `child` in a forked process and leaves it running: its pid.
inline pid_t start_child(const std::function<int()>& child) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  return pid;
}

// Waits for a child: its exit code, or 128 + the signal that ended it.
inline int wait_child(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `child` in a forked process (which starts its own task if it needs
// one) and returns its exit code, or 128 + signal.
inline int in_child(const std::function<int()>& child) {
  return wait_child(start_child(child));
}

// Runs `body` in a task of the calling process started under `name` (with
// a task work space of `tws_size` bytes) and ended after it: the body's
// result. What a forked child of a fixture runs.
inline int with_task(const char* name, uint32_t tws_size, const std::function<int(CO_CTX)>& body) {
  Task task(name, 1, tws_size);
  const int rc = body(task.ctx());
  task.end();
  return rc;
}

// Starts `body` in a forked child with a task of its own (see with_task)
// and leaves it running: its pid.
inline pid_t start_task_child(const char* name, uint32_t tws_size, const std::function<int(CO_CTX)>& body) {
  return start_child([&] { return with_task(name, tws_size, body); });
}

// The same, waited for: the child's exit code, or 128 + signal.
inline int in_task_child(const char* name, uint32_t tws_size, const std::function<int(CO_CTX)>& body) {
  return wait_child(start_task_child(name, tws_size, body));
}

}  // namespace msg_test
