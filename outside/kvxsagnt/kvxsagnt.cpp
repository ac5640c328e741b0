// The service program of a machine, a stand-in for the one that runs the
// system: started by the service control manager (plat::service_start) with
// the command line of its service, it starts the programs it is told to
// start, reports itself running, and on a stop control (or SIGTERM, the
// machine shutting down) ends them and reports itself stopped.
//
//   kvxsagnt <mode>     service "Quillon"
//   kvxsagn1 <mode>     service "Quillon (Act)"
// The mode is the last character of the command line: 'X' normal operation,
// 'A' activation, 'D' disabled (nothing is started; the program ends).
//
//   kvxinit, kvxinit1   the start program of a machine without services
//                       (Windows 95), which runs the program its
//                       RunServices value "Quillon" names at boot
// A start program has no service to report to or to be stopped through:
// the marker "kvxact" in the product directory ($QLONBASE), which the
// boot set-up of an activation makes and the activation manager removes,
// makes its boot the activation ('A'), else the normal one ('X'); the
// machine's shutdown (SIGTERM) ends it and its programs.
//
// Activation ('A', run at the boot that an activation set up): once the
// programs it started (the activation manager kvxcmam1) have ended, it asks
// for the restart into the normal boot (plat::request_restart), which the
// machine then carries out.
//
// What to start comes from platform.ini, section [kvxsagnt]: the key
// "normal" for 'X' and "activation" for 'A', each a list of command lines
// separated by ';' (a command line: program, blank, arguments). Nothing is
// started when the key is absent.
//
// A start configuration: a normal start may name one as its start argument
// (the words after "--", which the service control manager appends to the
// registered command line; the GUI's Start the system names "BASETCPIP",
// "CLIENT" and the like). The key of that name in [kvxsagnt] then lists what
// to start; an installation that keeps no list for the configuration starts
// its "normal" one.
//
// Ending the programs: SIGTERM first (a task of the system ends its task
// and frees its slot on it), SIGKILL after kEndGraceMs for any left. A
// program that sent the stop control itself is spared: it is the one
// restarting the machine (co_reboot stops the service, lets the programs
// end, and only then asks for the restart), and the restart ends it.
//
// The start trigger: with the key "listen" (a TCP port, or an IPv4 address,
// a colon and the port) the service takes the calls of the agent's server
// there: at every address of the machine, or at the one given (machines
// played side by side on one host each take their own loopback address).
// The server calls at its TCP/IP PORT unless the agent's target record
// names another port, so on a network this is that port. A call opens with the 28-byte
// request-block header 'ON' (network order, length 28); its connection is
// kept, the newest first, until the agent's client library asks for it on
// the local socket "rb.sock" of the run directory and gets it passed
// (platform/fd_pass.h). Whether the caller is the agent's server is the
// client library's check; a call without the trigger is closed. Calls wait
// for their trigger side by side, each at most kTriggerWaitSeconds, and at
// most kPendingCap of them at once (a newer one closes the oldest): a
// silent connection holds up neither the others nor the server's call. A
// call
// that arrives while no change-management process kvxcmps started by this
// service runs starts one (from the service program's own directory)
// before it is kept, so that the call reaches an agent. An agent that runs
// without this service (started at a terminal, say) holds its slot in the
// installation's task array: then none is started.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mora/co/task.h"
#include "platform/fd_pass.h"
#include "platform/restart.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sysinfo.h"

namespace {

constexpr int kPollMs = 200;
constexpr int kEndGraceMs = 5000;
constexpr size_t kTriggerLen = 28;
constexpr size_t kCallsKept = 4;
constexpr int kTriggerWaitSeconds = 10;
constexpr size_t kPendingCap = 32;
constexpr int kAcceptsPerPoll = 64;

volatile sig_atomic_t g_shutdown = 0;

void on_shutdown(int) { g_shutdown = 1; }

// The programs started, and their names (base names) in the same order.
std::vector<plat::Process> start_programs(const std::string& list, std::vector<std::string>* names) {
  std::vector<plat::Process> started;
  for (std::vector<std::string> words : plat::command_lines(list)) {
    std::string program = words.front();
    words.erase(words.begin());
    plat::Process process;
    if (int err = process.spawn(program, words)) {
      std::fprintf(stderr, "kvxsagnt: cannot start %s: %s\n", program.c_str(), std::strerror(err));
      continue;
    }
    started.push_back(std::move(process));
    names->push_back(program.substr(program.rfind('/') + 1));
  }
  return started;
}

// Ends every program but the one of process id `spared` (0: none).
void end_programs(std::vector<plat::Process>& programs, pid_t spared) {
  int code;
  std::erase_if(programs, [spared](const plat::Process& p) { return spared != 0 && p.pid() == spared; });
  for (plat::Process& p : programs)
    if (p.wait(0, code) == ETIMEDOUT) kill(p.pid(), SIGTERM);  // still our unreaped child: the id is its own
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGraceMs);
  for (plat::Process& p : programs) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (p.wait(static_cast<int>(std::max<long>(left.count(), 0)), code) == ETIMEDOUT) {
      p.terminate();
      p.wait(-1, code);
    }
  }
}

// The door through which the server's calls reach the agent.
class TriggerDoor {
 public:
  ~TriggerDoor() {
    for (int fd : {tcp_, local_}) if (fd >= 0) ::close(fd);
    for (int fd : calls_) ::close(fd);
    for (const Pending& p : pending_) ::close(p.fd);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // `where`: the value of the key "listen".
  bool open(std::string_view where) {
    sockaddr_in in{};
    if (!listen_address(where, &in)) return false;
    tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (tcp_ < 0 || ::bind(tcp_, reinterpret_cast<sockaddr*>(&in), sizeof in) != 0 || ::listen(tcp_, 128) != 0)
      return false;
    path_ = plat::called_socket_path();
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (path_.empty() || path_.size() >= sizeof un.sun_path) return false;
    std::memcpy(un.sun_path, path_.c_str(), path_.size());
    ::unlink(path_.c_str());
    local_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return local_ >= 0 && ::bind(local_, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0 && ::listen(local_, 4) == 0;
  }
  // Serves what arrives within `ms`: true when a call was kept.
  bool poll_once(int ms) {
    drop_expired();
    std::vector<pollfd> fds = {{tcp_, POLLIN, 0}, {local_, POLLIN, 0}};
    for (const Pending& p : pending_) fds.push_back({p.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), std::min(ms, ms_to_next_expiry())) <= 0) return false;
    bool called = false;
    // The pending calls first, by descriptor: accepting may close some.
    for (size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents != 0) called |= read_trigger(fds[i].fd);
    if (fds[0].revents & POLLIN) accept_calls();
    if (fds[1].revents & POLLIN) hand_over();
    return called;
  }

 private:
  // "port" or "address:port"; the port 1 to 65535.
  static bool listen_address(std::string_view where, sockaddr_in* in) {
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_ANY);
    if (const size_t colon = where.rfind(':'); colon != std::string_view::npos) {
      const std::string host(where.substr(0, colon));
      if (::inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1) return false;
      where.remove_prefix(colon + 1);
    }
    unsigned port = 0;
    const auto [end, err] = std::from_chars(where.data(), where.data() + where.size(), port);
    if (err != std::errc() || end != where.data() + where.size() || port == 0 || port > 65535) return false;
    in->sin_port = htons(static_cast<uint16_t>(port));
    return true;
  }
  using Clock = std::chrono::steady_clock;
  // A call whose trigger has not arrived whole yet.
  struct Pending {
    int fd;
    Clock::time_point until;
    size_t got = 0;
    uint8_t header[kTriggerLen] = {};
  };

  void accept_calls() {
    for (int n = 0; n < kAcceptsPerPoll; ++n) {
      const int fd = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (pending_.size() == kPendingCap) {
        ::close(pending_.front().fd);
        pending_.pop_front();
      }
      pending_.push_back({fd, Clock::now() + std::chrono::seconds(kTriggerWaitSeconds)});
    }
  }
  void drop_expired() {
    const Clock::time_point now = Clock::now();
    std::erase_if(pending_, [now](const Pending& p) {
      if (p.until > now) return false;
      ::close(p.fd);
      return true;
    });
  }
  int ms_to_next_expiry() const {
    if (pending_.empty()) return kTriggerWaitSeconds * 1000;
    const auto left = pending_.front().until - Clock::now();
    return static_cast<int>(std::max<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0));
  }
  // Reads what a pending call sent: true when its trigger is whole and the
  // call kept. A call that ends, or sends anything but the trigger, is
  // closed.
  bool read_trigger(int fd) {
    const auto it = std::find_if(pending_.begin(), pending_.end(), [fd](const Pending& p) { return p.fd == fd; });
    if (it == pending_.end()) return false;
    const ssize_t n = ::recv(fd, it->header + it->got, kTriggerLen - it->got, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n > 0) it->got += static_cast<size_t>(n);
    const uint8_t* h = it->header;
    const bool whole = n > 0 && it->got == kTriggerLen;
    const bool trigger = whole && h[0] == 'O' && h[1] == 'N' && h[2] == 0 && h[3] == kTriggerLen;
    if (n > 0 && !whole) return false;
    pending_.erase(it);
    if (!trigger) {
      ::close(fd);
      return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    calls_.push_front(fd);
    if (calls_.size() > kCallsKept) {
      ::close(calls_.back());
      calls_.pop_back();
    }
    return true;
  }
  void hand_over() {
    const int asker = ::accept4(local_, nullptr, nullptr, SOCK_CLOEXEC);
    if (asker < 0) return;
    const int call = calls_.empty() ? -1 : calls_.front();
    if (plat::send_fd(asker, call) == 0 && call >= 0) {
      calls_.pop_front();
      ::close(call);
    }
    ::close(asker);
  }

  int tcp_ = -1;
  int local_ = -1;
  std::string path_;
  std::deque<int> calls_;
  std::deque<Pending> pending_;  // oldest first
};

bool running(plat::Process& p) {
  int code;
  return p.wait(0, code) == ETIMEDOUT;
}

// Starts kvxcmps unless one runs: one that this service started, or a task
// of that name in the installation's task array.
void agent_for_call(std::vector<plat::Process>& programs, std::vector<std::string>& names,
                    const std::string& own_dir) {
  for (size_t i = 0; i < programs.size(); ++i)
    if (names[i] == "kvxcmps" && running(programs[i])) return;
  if (co_task_runs("kvxcmps")) return;
  plat::Process agent;
  if (int err = agent.spawn(own_dir + "/kvxcmps", {})) {
    std::fprintf(stderr, "kvxsagnt: cannot start kvxcmps: %s\n", std::strerror(err));
    return;
  }
  programs.push_back(std::move(agent));
  names.push_back("kvxcmps");
}

// Waits up to `ms` for a stop: true when one came (the service's stop
// control; a start program has none, only the machine's SIGTERM).
using StopWait = std::function<bool(int ms)>;

// The activation boot: the programs end, then the machine restarts.
void finish_activation(std::vector<plat::Process>& programs, const StopWait& stopped) {
  int code;
  for (plat::Process& p : programs) p.wait(-1, code);
  if (int err = plat::request_restart("Activation complete", plat::kRestartForce | plat::kRestartReboot))
    std::fprintf(stderr, "kvxsagnt: cannot restart after the activation: %s\n", std::strerror(err));
  while (!g_shutdown && !stopped(kPollMs)) {
  }
}

// The door of the server's calls, when platform.ini names one: true when
// it is open.
bool open_door(TriggerDoor& door) {
  const std::optional<std::string> listen = plat::platform_setting("kvxsagnt", "listen");
  const bool calls = listen.has_value() && door.open(*listen);
  if (listen.has_value() && !calls) std::fprintf(stderr, "kvxsagnt: cannot take calls at %s\n", listen->c_str());
  return calls;
}

// Reaps the programs that ended (an agent that was killed, or that ended
// after its session) as soon as they end, not at the next call, which may
// never come: none is left a zombie.
void reap_ended(std::vector<plat::Process>& programs, std::vector<std::string>& names) {
  for (size_t i = programs.size(); i-- > 0;) {
    if (running(programs[i])) continue;
    programs.erase(programs.begin() + static_cast<std::ptrdiff_t>(i));
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// The normal boot: the server's calls taken until a stop.
void take_calls(TriggerDoor& door, bool calls, std::vector<plat::Process>& programs, std::vector<std::string>& names,
                const StopWait& stopped) {
  const std::string own_dir = plat::program_dir();
  while (!g_shutdown && !stopped(calls ? 0 : kPollMs)) {
    if (calls && door.poll_once(kPollMs)) agent_for_call(programs, names, own_dir);
    reap_ended(programs, names);
  }
}

void on_machine_shutdown() {
  struct sigaction sa {};
  sa.sa_handler = on_shutdown;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

std::vector<plat::Process> start_mode(char mode, std::vector<std::string>* names, std::string_view configuration) {
  std::optional<std::string> list;
  if (mode == 'X' && !configuration.empty()) list = plat::platform_setting("kvxsagnt", configuration);
  if (!list) list = plat::platform_setting("kvxsagnt", mode == 'A' ? "activation" : "normal");
  return start_programs(list.value_or(""), names);
}

int run_service(bool activation_service, char mode, std::string_view configuration) {
  const char* service = activation_service ? "Quillon (Act)" : "Quillon";
  plat::ServiceRun run;
  if (int err = run.begin(service)) {
    std::fprintf(stderr, "kvxsagnt: service %s cannot run: %s\n", service, std::strerror(err));
    return 1;
  }
  on_machine_shutdown();
  const StopWait stopped = [&run](int ms) { return run.wait_stop(ms); };
  std::vector<std::string> names;
  std::vector<plat::Process> programs = start_mode(mode, &names, configuration);
  if (mode == 'A') {
    run.set_state(plat::ServiceState::running);
    finish_activation(programs, stopped);
    run.end();
    return 0;
  }
  TriggerDoor door;
  const bool calls = open_door(door);
  run.set_state(plat::ServiceState::running);
  take_calls(door, calls, programs, names, stopped);
  const pid_t stopper = g_shutdown ? 0 : run.stopper();
  run.set_state(plat::ServiceState::stop_pending);
  end_programs(programs, stopper);
  run.end();
  return 0;
}

// The start program of a machine without services: the marker of a pending
// activation in the product directory picks the boot.
int run_start_program() {
  const char* base = std::getenv("QLONBASE");
  struct stat st {};
  const char mode = base != nullptr && ::stat((std::string(base) + "/kvxact").c_str(), &st) == 0 ? 'A' : 'X';
  on_machine_shutdown();
  const StopWait stopped = [](int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
  };
  std::vector<std::string> names;
  std::vector<plat::Process> programs = start_mode(mode, &names, {});
  if (mode == 'A') {
    finish_activation(programs, stopped);
    return 0;
  }
  TriggerDoor door;
  take_calls(door, open_door(door), programs, names, stopped);
  end_programs(programs, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view self = argv[0];
  self.remove_prefix(std::min(self.rfind('/') + 1, self.size()));
  if (self.starts_with("kvxinit")) return run_start_program();
  // The registered command line ends at "--"; the start arguments follow.
  int registered = 1;
  while (registered < argc && std::strcmp(argv[registered], "--") != 0) ++registered;
  const std::string_view last = registered > 1 ? argv[registered - 1] : "";
  const char mode = last.empty() ? 'X' : last.back();
  if (mode == 'D') return 0;
  const std::string_view configuration = registered + 1 < argc ? argv[registered + 1] : "";
  return run_service(self.starts_with("kvxsagn1"), mode, configuration);
}
