// The simulated agent of the tests: one process, in an agent installation
// of its own, plays the agents of many targets. Each target listens at a
// loopback port of its own (the TCP port of its target record on the
// server): a call opens with the server's start trigger (a 28-byte 'ON'),
// and the connection reaches the agent's session as it reaches the
// change-management process on a machine: handed over the installation's
// local socket "rb.sock" (platform/fd_pass.h) when the client library
// kvxrb asks for it. The session is opened through kvxrb's remote road as
// an agent ('ON' of client kind 2, then 'PW' with the target's password
// when the server asks for it), takes work with 'RR', reports each work
// with 'PR' (status, sense and the time of the report) and ends with 'OF'.
//
// What the n-th call of a target meets is the n-th entry of its calls (the
// last one repeats):
//   report      the session as above; the report says `status` (0: done)
//   fail        the same with a failure: `status` (2 unless given) and `sense`
//   no_answer   the call is taken, the trigger read, and no session opened:
//               the connection stays until the server closes it
//   hang_up     'ON', 'RR', and the connection is cut before any report
//   other_name  'ON' names `name`, another target, instead of its own
//
// Change-management work (install, send install, remove, accept, activate,
// initiate, send initiate, uninstall, the connection-window requests) gets
// the report of its type; an install's report carries the effective state
// and removability the call gives, and the corequisites of the work. A
// call may send an acceptance report (status 4) before the outcome, and a
// reboot-completed report of the target after its works.
//
// Every step is written to "simagent.log" in the installation directory,
// one line "<target> <step> <code>" (step: call, ON, PW, RR, PR, accepted,
// reboot, OF, hang-up, closed; code in hex), so that the test sees what
// each agent met; an 'RR' the server ended with 'IA' (no work) reads
// "RR 3005", the lost link. The queue entry of every work taken goes to
// "simagent.works" beside it (works_of). A
// call takes a task of the agent installation for its length only; a call
// that finds every task slot taken is closed unanswered ("no-task").
//
// Use: link kvxsimagent; put each target on the server with protocol TCP/IP,
// address 127.0.0.1 and the port given here; start() forks the process and
// returns once every port listens; the destructor ends it.
//
// A target with a serial port is called over a serial line instead (the
// server's protocol type 7, the port a modem line of the agent's
// installation, tests/support/kvxmodem.cpp): its modem answers the call,
// the 28-byte trigger arrives in packets, and the session's blocks travel
// over the same line (tests/support/serial_peer.h), the target password
// proven with 'PW'. A hang-up is the modem's; after each call the port is
// made ready for the next.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "tests/support/servers.h"

namespace sim_agent {

enum class Answer { report, fail, no_answer, hang_up, other_name };

struct Call {
  Answer answer = Answer::report;
  uint16_t status = 0;   // the report's status word (fail: 2 when left 0)
  uint32_t sense = 0;    // the report's sense (fail)
  std::string name = {};  // the target that 'ON' names (other_name)
  unsigned works = 1;    // works taken with 'RR' before 'OF'
  uint32_t wait_s = 1;   // how long each 'RR' asks the server to wait for work
  uint16_t report_type = 0;  // the report's type (0: the one that answers the work's type)
  uint16_t effective = 16;   // an install's effective state (16 active, 32 inactive, 40 reboot pending)
  uint16_t removability = 16;  // an install's removability (16 removable, 32 not)
  bool accept_first = false;   // an acceptance report (status 4) before the outcome
  bool reboot = false;         // a reboot-completed report after the works
};

struct Target {
  std::string name;
  uint16_t port = 0;
  std::vector<Call> calls = {Call{}};
  std::string password;  // proven with 'PW'; empty: the installation's own target password
  std::string serial_port = {};  // called over this serial port, not at `port`
};

// One line of the log.
struct Step {
  std::string target;
  std::string step;
  uint16_t rc = 0;
  bool operator==(const Step&) const = default;
};

// The agent process's body, run in the installation that kvxcfg names (a
// program of its own, or the process that SimAgent forks): listens at every
// target's port, logs to `log_path` and plays the calls until it is ended.
[[noreturn]] void play(const std::string& server, const std::vector<Target>& targets, const std::string& log_path);

// The server's own target, whose agent is not called but opens its
// sessions itself on the server's local road: run in a process of the
// server's installation (servers::start_in), it plays the target's calls
// one session each ('RR' waits for work), its steps logged to `log_path`
// and its works to "simagent.works" beside it (in the simulated agent's
// installation directory, works_of shows them), until it is ended.
[[noreturn]] void play_own(CO_CTX ctx, const std::string& server, const Target& target, const std::string& log_path);

// Makes `installation` the agent machine of `target`, a client of
// `server` on the loopback: its qlon.cfg (the connection server at `port`;
// 0: the test defaults' port) with the lines `more` after the others, and
// its target password. False when the password was not written.
bool make_agent_machine(const servers::Server& installation, const std::string& target, const std::string& server,
                        uint16_t port, const std::string& password, const std::string& more = "");

class SimAgent {
 public:
  // `server`: the server's name as the installation's SERVER entry gives it.
  SimAgent(const servers::Server& installation, std::string server, std::vector<Target> targets);
  ~SimAgent();
  SimAgent(const SimAgent&) = delete;
  SimAgent& operator=(const SimAgent&) = delete;

  // Forks the agent process; false when its ports do not listen within 30 s.
  bool start();
  // Ends the process (SIGTERM) and waits for it.
  void stop();
  pid_t pid() const { return pid_; }

  std::vector<Step> steps() const;
  // The steps of one target, in order.
  std::vector<Step> steps_of(const std::string& target) const;
  // The queue entries of the works one target took, in order.
  std::vector<std::vector<uint8_t>> works_of(const std::string& target) const;
  // Waits (at most `seconds`) until the log holds `step`.
  bool wait_for(const Step& step, int seconds = 60) const;

 private:
  bool ready() const;

  const servers::Server& installation_;
  std::string server_;
  std::vector<Target> targets_;
  pid_t pid_ = -1;
};

}  // namespace sim_agent
