// Installations of one host for the connection server's tests: a server
// whose scheduler runs its connection tasks (its listeners at a port and
// LAN names of the test's own), and programs and command lines run in any
// of them as real processes. The test process maps no installation itself:
// every step that needs a task runs in a child of its installation
// (tests/support/servers.h).
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/sema4.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_sts_records.h"
#include "platform/process.h"
#include "tests/road.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/ports.h"
#include "tests/support/servers.h"
#include "tests/support/sim_agent.h"

namespace rbas_test {

namespace fs = std::filesystem;
using servers::require;
using servers::require_ok;
using servers::Server;

inline constexpr const char* kCliUser = "RBASCLI";
inline constexpr const char* kCliPwd = "rbas-pw1";

// A name of the test's own for the LAN stand-ins (unique on the host).
inline std::string lan_name(const std::string& what) {
  return what + std::to_string(::getpid() % 100000);
}

inline std::string env(const Server& s) { return "kvxcfg=" + s.inst.dir() + " "; }
inline int tool(const Server& s, const std::string& command) {
  return std::system((command + " >" + (s.dir() / "tool.out").string() + " 2>&1").c_str());
}
inline std::string log(const Server& s) { return msg_test::read_file(s.dir() / "kvxlog"); }
// Both trace files of an installation.
inline std::string trace(const Server& s) {
  return msg_test::read_file(s.dir() / "kvxtrc1") + msg_test::read_file(s.dir() / "kvxtrc2");
}

// A command of the command line run in installation `s`.
inline road::Ran qlon(const Server& s, const std::vector<std::string>& words) {
  ::setenv("kvxcfg", s.inst.dir().c_str(), 1);
  return road::qlon(s.dir(), words);
}

// The database, target password and command-line user of an installation
// whose qlon.cfg is written: the user is the installation's first
// administrator (profile KVXADMN), made as an administrator makes it.
inline void make_server(const Server& s) {
  fs::create_directories(s.dir() / "work");
  fs::create_directories(s.dir() / "uicfg");
  ASSERT_EQ(tool(s, "printf 'tgt-pw1\\n' | " + env(s) + road::bin() + "/kvxtgtpw"), 0);
  ASSERT_EQ(tool(s, "printf '" + std::string(kCliPwd) + "\\n' | " + env(s) + road::bin() + "/kvxdbini --first-admin " +
                        kCliUser),
            0)
      << msg_test::read_file(s.dir() / "tool.out");
}

// A target record of `s`: a local client of its own (or of `type`) with
// the target password every installation of these tests has, protocol
// address as given (protocol 0: none), its distribution window always open.
inline void put_target(const Server& s, const std::string& name, uint16_t protocol = 0,
                       const std::string& address = "", uint16_t port = 0,
                       uint8_t type = DB_CLIENT | DB_TARGET_LOCAL) {
  ASSERT_TRUE(servers::ran_well_in(s, [&](CO_CTX ctx) {
    require_ok(sts_records::put_target(ctx, name, protocol, address, port, sts_records::kTargetPassword, type),
               "target " + name);
  })) << name;
}

// Target records of `s` for every target that a simulated agent plays, in
// one task: the first written as put_target writes one, the others its
// copies with their own name, network name and port, so that the target
// password's one-way form (a key derivation of about 70 ms) is worked out
// once and not once per target.
inline void put_targets(const Server& s, const std::vector<sim_agent::Target>& played) {
  ASSERT_FALSE(played.empty());
  ASSERT_TRUE(servers::ran_well_in(s, [&](CO_CTX ctx) {
    const sim_agent::Target& first = played.front();
    require_ok(sts_records::put_target(ctx, first.name, CO_PROT_TCP, "127.0.0.1", first.port), "target " + first.name);
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    co::bytes::field_put(rec->fixed.target_name, first.name);
    const char* key = rec->fixed.target_name;
    require_ok(db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec), "target " + first.name);
    for (size_t i = 1; i < played.size(); ++i) {
      const sim_agent::Target& t = played[i];
      co::bytes::field_put(rec->fixed.target_name, t.name);
      std::memset(rec->fixed.rr.ren, 0, sizeof rec->fixed.rr.ren);
      std::memcpy(rec->fixed.rr.ren, t.name.data(), std::min(t.name.size(), sizeof rec->fixed.rr.ren));
      rec->network_config.tcp_port = t.port;
      key = rec->fixed.target_name;
      require_ok(db_put(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec), "target " + t.name);
    }
  })) << "the target records";
}

inline bool has_target(const Server& s, const std::string& name) {
  return servers::ran_well_in(s, [&](CO_CTX ctx) {
    TRG_CNTL h{};
    const char* key = name.c_str();
    require(db_get(ctx, DB_TRG, 1, &key, &h, 148) == 0, "no target " + name);
  });
}

// A program of installation `s` as a real process.
class Program {
 public:
  ~Program() { stop(); }
  int start(const Server& s, const std::string& program) {
    return process_.spawn("/usr/bin/env", {"kvxcfg=" + s.inst.dir(), road::bin() + "/" + program});
  }
  pid_t pid() const { return process_.pid(); }
  bool running() {
    int code = 0;
    return process_.pid() > 0 && process_.wait(0, code) == ETIMEDOUT;
  }
  // Waits for the end; its exit code, or -1 when it did not end in time.
  int wait(int seconds) {
    int code = -1;
    return process_.wait(seconds * 1000, code) == 0 ? code : -1;
  }
  void kill() {
    process_.terminate();
    int code = 0;
    process_.wait(30000, code);
  }
  void stop() {
    if (running()) {
      ::kill(process_.pid(), SIGTERM);
      if (wait(30) < 0) kill();
    }
  }

 private:
  plat::Process process_;
};

// The 28-byte start trigger of a server-to-server call, in its wire form.
inline std::string start_trigger() {
  std::string trigger(RB_COMMON_LEN, '\0');
  auto* t = reinterpret_cast<uint8_t*>(trigger.data());
  co::bytes::store16be(t + RB_OFF_CODE, RB_START_API);
  co::bytes::store16be(t + RB_OFF_LENGTH, RB_COMMON_LEN);
  co::bytes::store16be(t + RB_OFF_SEND_LENGTH, RB_COMMON_LEN);
  return trigger;
}

// A connection to loopback `port` (from the loopback address `from` when
// given: another machine of the test), or -1.
inline int dial(uint16_t port, const char* from = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  if (from != nullptr && (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
                          ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)) {
    ::close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// While it lives, the programs that start are traced from level 3
// (kvxitrc, read when a process makes its installation's shared area) into
// the trace files of their installation: a command that fails shows how its
// session went, the rights word it took among it.
struct TracedPrograms {
  TracedPrograms() { ::setenv("kvxitrc", "3", 1); }
  ~TracedPrograms() { ::unsetenv("kvxitrc"); }
  TracedPrograms(const TracedPrograms&) = delete;
  TracedPrograms& operator=(const TracedPrograms&) = delete;
};

// Signal 2 (shut down) for every program of installation `s`.
inline void shut_down(const Server& s) {
  ASSERT_TRUE(servers::ran_well_in(s, [](CO_CTX ctx) { require_ok(co_set_signal(ctx, EV_SHUT, 4), "signal"); }));
}

// Server A with its request handler and scheduler (the connection server
// listening at a port of the test's own), and server B beside it, whose
// SERVER entry for A is that port on loopback; both know the command-line
// user, and A knows B's workstation as a target.
// The TCP/IP listener's side of a slot hand-back, in a task of its own (a
// task holds one record per semaphore name, which its first close frees):
// its two events open, "RBL New Task#1" taken of whatever an earlier
// listener left, and "RBL Synchro#1" answered before each wait for it, so
// that no hand-back waits its 300 seconds. Run in a process of the
// installation.
struct Listener {
  CO_CTX task = co_init_task("rblisten", 0, 1);
  CO_SEM_REC* synchro = nullptr;
  CO_SEM_REC* next = nullptr;
  Listener() {
    servers::require_ok(co_open_sema4(task, "RBL Synchro#1", &synchro, 1, CO_SEM_EVENT), "synchro");
    servers::require_ok(co_open_sema4(task, "RBL New Task#1", &next, 1, CO_SEM_EVENT), "new task");
    co_req_sema4(task, next, 0);
    answer();
  }
  ~Listener() { coi_term_task(task, 0); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  void answer() { co_clear_sema4(task, synchro); }
  // Whether a task told the listener to start the next one since the last ask.
  bool told() { return co_req_sema4(task, next, 0) == 0; }
};

// The slot bytes of croca part 12 as the task's installation holds them.
inline std::vector<uint8_t> slots(CO_CTX ctx) {
  const auto* b = static_cast<const uint8_t*>(co_croca(ctx, 12));
  return {b, b + 12};
}

// mrxrs in a task of its own, with a work area of `tws` bytes and the
// arguments given.
inline uint16_t run_task(uint32_t tws, std::vector<std::string> args) {
  CO_CTX task = co_init_task("kvxrbas", tws, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const uint16_t rc = mrxrs(task, nullptr, static_cast<int>(args.size()), argv.data());
  coi_term_task(task, 0);
  return rc;
}

class TwoServers : public ::testing::Test {
 protected:
  void SetUp() override {
    msg_test::write_file(a_.dir() / "qlon.cfg",
                         msg_test::config("FILE PATH: " + a_.dir().string() + "/\nWORKSTATION NAME: SRVA\nTCP/IP PORT: " +
                                          std::to_string(port_) +
                                          "\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: SRVA TCP 127.0.0.1\n"
                                          "PROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: NETA\nTARGET MODE: PUSH\n") +
                             a_extra_);
    make_server(a_);
    if (HasFatalFailure()) return;
    // B's own SERVER entry first (its database's own target), then A's.
    msg_test::write_file(b_.dir() / "qlon.cfg",
                         msg_test::config("FILE PATH: " + b_.dir().string() + "/\nWORKSTATION NAME: SRVB\nTCP/IP PORT: " +
                                          std::to_string(port_) +
                                          "\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: SRVB TCP 127.0.0.1\n"
                                          "TARGET ADDRESS: NETB\nTARGET MODE: PUSH\n") +
                             (b_server_a_.empty() ? "SERVER: SRVA TCP 127.0.0.1\n" : b_server_a_));
    make_server(b_);
    if (HasFatalFailure()) return;
    put_target(a_, "SRVB");
    ::setenv("KVXUSER", kCliUser, 1);
    ::setenv("KVXPASSWORD", kCliPwd, 1);
  }

  void start_a() {
    ASSERT_EQ(rhmn_.start(a_, "kvxrhmn"), 0);
    ASSERT_TRUE(road::wait_until([&] { return road::has(log(a_), "KVXRQ001I"); }, 60)) << log(a_);
    ASSERT_EQ(sched_.start(a_, "kvxschd"), 0);
    ASSERT_TRUE(road::wait_until([&] { return test_ports::port_listening(port_); }, 60)) << log(a_);
  }

  // A's port, held from every other pick until its connection server
  // binds it.
  const test_ports::ReservedPort reserved_{test_ports::kLowRange};
  const uint16_t port_ = reserved_.port();
  std::string a_extra_;     // further lines of A's qlon.cfg (more PROTOCOL entries)
  std::string b_server_a_;  // B's SERVER line for A, when not TCP/IP
  Server a_{"SRVA"}, b_{"SRVB"};
  Program rhmn_, sched_;
};

}  // namespace rbas_test
