// Servers of one host, each an installation of its own (its kvxcfg
// directory with its qlon.cfg, database and files), and the steps of a
// test run in them. A process maps one installation for its life, so every
// step that needs a task runs in a new process started in its server's
// installation; a child's failed check ends it with 1 after printing why.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "mora/co/task.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/install.h"
#include "platform/test_install.h"

namespace servers {

// A child's check: a failure is printed and ends the child with 1.
inline void require(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "servers: %s\n", what.c_str());
  std::_Exit(1);
}
inline void require_ok(unsigned rc, const std::string& what) { require(rc == 0, what + " gave " + std::to_string(rc)); }

// One server: its installation directory with a database directory, and a
// qlon.cfg whose FILE PATH is that directory.
struct Server {
  plat::TestInstall inst;
  std::string name;
  explicit Server(std::string n, const std::string& cfg_lines = "CONFIGURATION: SERVER_NO_COMMS\n")
      : name(std::move(n)) {
    std::filesystem::create_directories(dir() / "db");
    configure(cfg_lines);
  }
  std::filesystem::path dir() const { return inst.dir(); }
  // The qlon.cfg of FILE PATH and `cfg_lines` (the test defaults besides).
  void configure(const std::string& cfg_lines) const {
    msg_test::write_file(dir() / "qlon.cfg", msg_test::config("FILE PATH: " + inst.dir() + "/\n" + cfg_lines));
  }
};

// How many threads this process runs now.
inline size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Runs `body` in a new process with a task of `server`'s installation (and
// a task work area of `tws_size` bytes); its pid. The child runs on without
// an exec, so it is forked only from a process of one thread: a lock that
// another thread held at the fork (the allocator's, a mutex, the
// sanitizer's thread list) would stay taken in the child for ever. A test
// that tries it anyway ends with the reason, thrown: its body fails and its
// fixture still stops the servers it started.
inline pid_t start_in(const Server& server, const std::function<void(CO_CTX)>& body, uint32_t tws_size = 0) {
  if (const size_t threads = thread_count(); threads != 1)
    throw std::logic_error("servers: a step forked from a process of " + std::to_string(threads) +
                           " threads could hang on their locks");
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The process inherited the parent's cached installation (the last one
  // the test made): forget it, or every step would run in that server.
  ::setenv("kvxcfg", server.inst.dir().c_str(), 1);
  plat::install_reset();
  CO_CTX ctx = co_init_task("servers", tws_size, 1);
  require(ctx != nullptr, "task start");
  body(ctx);
  coi_term_task(ctx, kTermNormal);
  std::_Exit(0);
}
inline bool ended_well(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
// start_in, waited for: whether the body went through.
inline bool ran_well_in(const Server& server, const std::function<void(CO_CTX)>& body, uint32_t tws_size = 0) {
  return ended_well(start_in(server, body, tws_size));
}

}  // namespace servers
