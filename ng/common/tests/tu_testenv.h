// Test fixture of the transmission common services: a server installation
// of the test's own, the test process as the router (the router's own start
// and first pass over the connections put into the database,
// tests/support/router_fixture.h), helpers for
// a body run in a forked process with a task block of its own, and the
// driver's roles (tests/support/kvxttx) as real processes spoken to line by
// line.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mora/co/tests/msg_testenv.h"
#include "ng/common/tu.h"
#include "ng/common/tu_check.h"
#include "tests/support/router_fixture.h"

namespace tu_test {

inline size_t count_in(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

using router_fixture::connection;

// A server installation, logging everything, whose database the router
// reads.
class ServerInstall : public msg_test::Install {
 public:
  ServerInstall() : Install("MESSAGE LOG LEVEL: D\nCONFIGURATION: SERVER_NO_COMMS\n") {
    std::filesystem::create_directories(dir() / "db");
  }
};

inline constexpr uint32_t kTws = sizeof(TU_TASK) + 256;

// A program of the build with its arguments and its environment (`kvxcfg`
// set when given), all made in the parent: the test process has threads
// (partners, peers), and a child of fork that allocates or changes its
// environment before exec can wait for ever on a lock another thread held
// at the fork. run() only execs, which is safe there.
class Exec {
 public:
  Exec(const std::string& program, const std::vector<std::string>& args, const std::string& kvxcfg) {
    words_.push_back(std::string(std::getenv("KVX_BIN")) + "/" + program);
    words_.insert(words_.end(), args.begin(), args.end());
    for (char** e = environ; *e != nullptr; ++e)
      if (kvxcfg.empty() || std::strncmp(*e, "kvxcfg=", 7) != 0) env_.emplace_back(*e);
    if (!kvxcfg.empty()) env_.push_back("kvxcfg=" + kvxcfg);
    for (auto& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    for (auto& e : env_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  [[noreturn]] void run() {
    ::execve(argv_[0], argv_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  std::vector<std::string> words_, env_;
  std::vector<char*> argv_, envp_;
};

// One role of the driver (or another program of the test's: `program`) as
// a process with a pipe each way, in the installation `kvxcfg` when given.
class Role {
 public:
  Role(const std::string& role, const std::vector<std::string>& conns, const std::string& kvxcfg = "",
       const std::string& program = "kvxttx") {
    // A role that ended must not end the test with it.
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    std::vector<std::string> args;
    if (!role.empty()) args.push_back(role);
    args.insert(args.end(), conns.begin(), conns.end());
    Exec exec(program, args, kvxcfg);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      exec.run();
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
    first_ = line();
  }
  ~Role() {
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Role(const Role&) = delete;
  Role& operator=(const Role&) = delete;

  const std::string& first() const { return first_; }
  // The next line the process writes without being asked (a program it
  // started that shares its pipes).
  std::string next() { return line(); }
  // A line that gets no answer (to a process that ends on it).
  void say(const std::string& text) {
    std::fprintf(to_, "%s\n", text.c_str());
    std::fflush(to_);
  }
  // One command and its answer ("" when the process ended instead).
  std::string cmd(const std::string& text) {
    std::fprintf(to_, "%s\n", text.c_str());
    std::fflush(to_);
    return line();
  }
  // Ends the role (quit) or collects its end: its exit code, 128 + signal.
  int end(bool quit = true) {
    if (quit) {
      std::fprintf(to_, "quit\n");
      std::fflush(to_);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string line() {
    char buf[4096];
    if (std::fgets(buf, sizeof buf, from_) == nullptr) return "";
    std::string s(buf);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::string first_;
  bool ended_ = false;
};

// A program of the build started in the installation: its process id.
inline pid_t start_program(const std::filesystem::path& install, const std::string& program,
                           const std::vector<std::string>& args) {
  Exec exec(program, args, install);
  const pid_t pid = ::fork();
  if (pid == 0) exec.run();
  return pid;
}

// Where a process that does not end is: the program it runs (the test's
// own before its exec), its state and the kernel function it sleeps in.
inline std::string where_is(pid_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(proc / "exe", ec);
  std::string stat, wchan;
  std::getline(std::ifstream(proc / "stat"), stat);
  std::getline(std::ifstream(proc / "wchan"), wchan);
  const size_t close = stat.rfind(')');
  const std::string state = close == std::string::npos ? "?" : stat.substr(close + 2, 1);
  return exe.string() + ", state " + state + ", waiting in " + (wchan.empty() ? "?" : wchan);
}

// Its exit code, or 128 + the signal that ended it; killed after `bound`,
// which fails the test: a program that hangs is never taken for one that a
// kill hook ended.
inline int wait_program(pid_t pid, std::chrono::seconds bound = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "process " << pid << " did not end within " << bound.count() << " s: " << where_is(pid);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int run_program(const std::filesystem::path& install, const std::string& program,
                       const std::vector<std::string>& args) {
  return wait_program(start_program(install, program, args));
}

class TuTest : public ::testing::Test {
 protected:
  void SetUp() override { start_router({connection("CONNA"), connection("CONNB")}); }

  // The router with exactly these connections (in the order of their names).
  void start_router(const std::vector<DB_SNADS_CONN>& conns) {
    task_ = std::make_unique<msg_test::Task>("kvxtc", 1, TC_TWS_SIZE);
    ASSERT_EQ(router_fixture::configure(ctx(), conns), 0);
    ASSERT_EQ(router_fixture::start(ctx()), 0) << inst_.log();
  }
  // The router's end and a new start over the same queues.
  void restart_router(const std::vector<DB_SNADS_CONN>& conns = {connection("CONNA"), connection("CONNB")}) {
    task_.reset();
    start_router(conns);
  }

  CO_CTX ctx() const { return task_->ctx(); }
  TU_TASK* t() const { return tu_task(ctx()); }
  CO_SEM_REC* snd() const { return t()->dir_sems[TU_SEND]; }
  CO_SEM_REC* rcv() const { return t()->dir_sems[TU_RECEIVE]; }
  size_t logged(const std::string& text) const { return count_in(inst_.log(), text); }
  std::string check() const { return tu_check_segments(ctx()); }
  // The receiving registry of connection `conn` anew: every MU_ID purged,
  // next MU_ID `next`, the last resynchronisation 2026-12-28 13:45:07.89 in
  // the zone `zone_h`:`zone_m`. The reset's code.
  uint16_t receive_registry_anew(int32_t next, uint16_t conn = 0, int16_t zone_h = 0, int16_t zone_m = 0) {
    TU_MUID_REG g{};
    tu_muid_reg_insp(ctx(), conn, TU_RECEIVE, rcv(), &g);
    const TU_MUID_ROW* all = tu_muid_rows(t()->mus);
    for (int32_t i = g.head; i >= 0;) {
      const int32_t after = all[i].next;
      if (all[i].state != MU_PURGED) tu_muid_purge(ctx(), conn, TU_RECEIVE, rcv(), 0, all[i].mu_id, i);
      i = after;
    }
    const int16_t when[10] = {2026, 12, 28, 13, 45, 7, 89, zone_h, zone_m, 0};
    uint8_t resynch[20];
    std::memcpy(resynch, when, sizeof resynch);
    return tu_muid_reset(ctx(), conn, TU_RECEIVE, rcv(), next, resynch);
  }
  // Runs `body` in a forked process with a task block of its own attached
  // to the chain: its exit code, or 128 + signal.
  static int in_child(uint16_t dir, const std::function<int(CO_CTX)>& body) {
    return msg_test::in_task_child("tutask", kTws, [&](CO_CTX c) {
      if (tu_open_chain(c, dir) != 0) return 90;
      if (tu_get_free_q(c) != 0) return 91;
      return body(c);
    });
  }

  ServerInstall inst_;
  std::unique_ptr<msg_test::Task> task_;
};

}  // namespace tu_test
