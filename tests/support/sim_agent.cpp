// The simulated agent (sim_agent.h). The process's main thread hands calls
// over rb.sock; one thread watches the targets' ports and takes each
// target's calls one after the other, each session in a thread and a task
// of its own. A call is on offer to one
// session at a time, until that session's road has taken it, so that the
// connection handed over is the one its session was called on.
#include "tests/support/sim_agent.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/qentry.h"
#include "mora/co/sysquery.h"
#include "mora/co/vector.h"
#include "mora/rh/rh_request.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/fd_pass.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/serial_peer.h"

namespace sim_agent {
namespace {

namespace bytes = co::bytes;
using rb_blocks::Bytes;

constexpr const char* kLogName = "simagent.log";
constexpr const char* kWorksName = "simagent.works";
constexpr size_t kNameLen = 64;
constexpr const char* kReady = "- ready 0";
constexpr uint16_t kRrLen = 29696;
constexpr uint16_t kFailStatus = 2;
constexpr uint16_t kAcceptance = 4;
constexpr int kTriggerSeconds = 10;
constexpr int kRingSeconds = 3600;

// The log of the agent process: one write per line, so that the lines of
// the target threads never mix.
class Log {
 public:
  Log(const std::string& path, const std::string& works_path)
      : fd_(append_to(path)), works_fd_(append_to(works_path)) {}
  void line(const std::string& target, const char* step, uint16_t rc) const {
    char text[160];
    const int n = std::snprintf(text, sizeof text, "%s %s %x\n", target.c_str(), step, rc);
    if (n > 0 && ::write(fd_, text, static_cast<size_t>(n)) != n) std::_Exit(3);
  }
  void raw(const char* text) const {
    if (::write(fd_, text, std::strlen(text)) < 0) std::_Exit(3);
  }
  // A work that `target` took: its queue entry, in one write.
  void work(const std::string& target, const uint8_t* entry, size_t len) const {
    Bytes rec(kNameLen + 4);
    bytes::field_put(reinterpret_cast<char*>(rec.data()), kNameLen, target);
    bytes::store32le(rec.data() + kNameLen, static_cast<uint32_t>(len));
    rec.insert(rec.end(), entry, entry + len);
    if (::write(works_fd_, rec.data(), rec.size()) != static_cast<ssize_t>(rec.size())) std::_Exit(3);
  }

 private:
  static int append_to(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  int fd_, works_fd_;
};

// Non-blocking, as a listener watched with poll should be: the watch must
// never wait in accept, which would hold every other target with it.
int listen_at(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

// The local socket rb.sock through which kvxrb asks for the call, and the
// one call on offer. A call is on offer only until the road of its own
// session has taken it, so that the sessions of many calls open side by
// side while each road still takes the call its session was made for.
class Door {
 public:
  bool open() {
    const std::string path = plat::called_socket_path();
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof un.sun_path) return false;
    std::memcpy(un.sun_path, path.c_str(), path.size());
    ::unlink(path.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0 && ::listen(fd_, 4) == 0;
  }
  // Hands the call on offer (none: a refusal) to each asker, for ever.
  [[noreturn]] void serve() {
    for (;;) {
      const int asker = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (asker < 0) continue;
      {
        std::lock_guard lock(mutex_);
        if (plat::send_fd(asker, offered_) == 0 && offered_ >= 0) {
          ::close(offered_);
          offered_ = -1;
        }
      }
      free_.notify_all();
      ::close(asker);
    }
  }
  // Runs `open_session` with `call` on offer, once no other call is; a
  // call nobody asked for is closed afterwards.
  template <class F>
  auto with_offer(int call, F open_session) {
    uint64_t mine = 0;
    {
      std::unique_lock lock(mutex_);
      free_.wait(lock, [this] { return offered_ < 0; });
      offered_ = call;
      mine = ++offers_;
    }
    auto result = open_session();
    {
      std::lock_guard lock(mutex_);
      if (offered_ >= 0 && offers_ == mine) {
        ::close(offered_);
        offered_ = -1;
      }
    }
    free_.notify_all();
    return result;
  }

 private:
  int fd_ = -1;
  std::mutex mutex_;
  std::condition_variable free_;
  int offered_ = -1;
  uint64_t offers_ = 0;  // the offers made, so that a session closes only its own call
};

bool read_trigger(int call) {
  timeval tv{kTriggerSeconds, 0};
  ::setsockopt(call, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t t[RB_COMMON_LEN];
  const bool ok = ::recv(call, t, sizeof t, MSG_WAITALL) == RB_COMMON_LEN && bytes::load16be(t) == RB_START_API &&
                  bytes::load16be(t + RB_OFF_LENGTH) == RB_COMMON_LEN;
  tv = timeval{0, 0};
  ::setsockopt(call, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return ok;
}

// Waits until the server closes a call that is never answered.
void hold_until_closed(int call) {
  char byte;
  while (::recv(call, &byte, 1, 0) > 0) {
  }
}

// An install's part of its report: the corequisites of the work, the
// effective state and the removability the call gives.
void install_part(uint8_t* part, const uint8_t* work_coreqs, const Call& call) {
  std::memcpy(part + 8, work_coreqs, 6 * sizeof(dc_glob));
  bytes::store16le(part + 464, call.effective);
  bytes::store16le(part + 476, call.removability);
}

// An open report's kind served, as the change-management process names it
// at +8: with reports for an open that asks for them and is not the
// server's resynchronisation open, else 0.
void open_part(uint8_t* part, const uint8_t* open) {
  const uint16_t kind = bytes::load16le(open);
  bytes::store16le(part + 8, (kind & 0x01) && !(kind & 0x02) ? 0x01 : 0);
}

// The report of `work` (an answered 'RR'): the entry as it came with its
// vectors, made a report with `status` and the call's sense, timestamped
// now.
Bytes report_of(CO_CTX ctx, const Bytes& work, uint32_t handle, const Call& call, uint16_t status) {
  auto* record = const_cast<uint8_t*>(work.data() + RB_RR_ENTRY);
  const auto* end = static_cast<const uint8_t*>(co_qend_ptr(ctx, record, uint32_t(work.size() - RB_RR_ENTRY)));
  const size_t record_len = end != nullptr ? size_t(end - record) + 4 : QE_EMPTY_LEN;
  Bytes pr = rb_blocks::block(RB_PUT_CM_REPORT, uint16_t(RB_PR_ENTRY + record_len), handle, 0);
  QUEUE_ENTRY entry;
  std::memcpy(&entry, work.data() + RB_RR_ENTRY, sizeof entry);
  const QUEUE_ENTRY& asked = *reinterpret_cast<const QUEUE_ENTRY*>(work.data() + RB_RR_ENTRY);
  entry.category = QE_REPORT;
  entry.unsolicited = 0;
  // The report that answers the work's type (the work's own type where there
  // is none); an open of the connection window is answered by the open
  // report, as the change-management process answers it.
  const QE_TYPE_INFO* info = qe_type_info(asked.type);
  entry.type = call.report_type != 0                        ? call.report_type
               : asked.type == Q_OPEN_CONN_WIN_REQ          ? uint16_t{Q_TYPE39_RPT}
               : info != nullptr && info->report_type != 0 ? info->report_type
                                                            : entry.type;
  std::memset(entry.type_data, 0, sizeof entry.type_data);
  entry.type_data[8] = 0xFF;  // no corequisites
  if (entry.type == Q_TYPE39_RPT) open_part(entry.type_data, asked.type_data);
  if (entry.type == Q_INSTALL_RPT) install_part(entry.type_data, asked.type_data, call);
  if (entry.type == Q_SINSTALL_RPT) install_part(entry.type_data + 16, asked.type_data + 2532, call);
  bytes::store16le(entry.type_data, status);
  bytes::store16le(entry.type_data + 4, static_cast<uint16_t>(call.sense >> 16));
  bytes::store16le(entry.type_data + 6, static_cast<uint16_t>(call.sense));
  co_date_time(ctx, &entry.status_date_time.date, &entry.status_date_time.time);
  std::memcpy(pr.data() + RB_PR_ENTRY, &entry, sizeof entry);
  if (end != nullptr)
    std::memcpy(pr.data() + RB_PR_ENTRY + QE_FIXED_LEN, record + QE_FIXED_LEN, record_len - QE_FIXED_LEN);
  else
    bytes::store16le(pr.data() + RB_PR_ENTRY + QE_FIXED_LEN, V_LAST_VECTOR);
  return pr;
}

class Agent {
 public:
  Agent(CO_CTX ctx, std::string server, const Log& log, Door& door)
      : ctx_(ctx), server_(std::move(server)), log_(log), door_(door) {}

  // One call of `target`, answered as `call` says.
  void answer(const Target& target, int fd, const Call& call) {
    log_.line(target.name, "call", 0);
    if (call.answer == Answer::no_answer) {
      hold_until_closed(fd);
      ::close(fd);
      log_.line(target.name, "closed", 0);
      return;
    }
    const int own = ::dup(fd);  // the agent's hold on the line, to cut it
    const uint32_t handle = door_.with_offer(fd, [&] { return start(target, call); });
    if (handle != 0) work(target, handle, call, own);
    ::close(own);
  }

  // A session that the agent opens itself on the road of its task's own
  // installation, as the server's own agent does.
  void session(const Target& target, const Call& call) {
    if (const uint32_t handle = start(target, call)) work(target, handle, call, -1);
  }

  // One call of `target` over its serial line, answered as `call` says;
  // the line is closed at the end.
  void answer_line(const Target& target, ASYNC_DATA* line, const Call& call) {
    line_ = line;
    log_.line(target.name, "call", 0);
    if (call.answer == Answer::no_answer) {
      uint8_t b[RB_COMMON_LEN];
      while (af_receive_data(ctx_, line_, b, sizeof b, kTriggerSeconds) == 0) {
      }
      log_.line(target.name, "closed", 0);
    } else {
      uint32_t handle = 0;
      const std::string named = call.answer == Answer::other_name ? call.name : target.name;
      const uint16_t rc =
          serial_peer::start_session(ctx_, line_, RB_CLIENT_AGENT, named, server_, "", "", password_of(target), &handle);
      log_.line(target.name, "ON", rc);
      if (rc == 0) work(target, handle, call, -1);
    }
    if (line_ != nullptr) af_close(ctx_, line_);
    line_ = nullptr;
  }

 private:
  uint16_t send(const std::string& target, const char* step, Bytes& block) {
    const uint16_t rc = line_ != nullptr ? serial_peer::exchange(ctx_, line_, block) : rb_api(ctx_, block.data());
    log_.line(target, step, rc);
    return rc;
  }

  // 'ON' (and 'PW' when asked); the session's handle, 0 when refused.
  uint32_t start(const Target& target, const Call& call) {
    rb_blocks::On on(call.answer == Answer::other_name ? call.name : target.name, "", RB_CLIENT_AGENT, 2, 0);
    on.server = server_;
    Bytes b = rb_blocks::on_block(on);
    if (send(target.name, "ON", b) != 0) return 0;
    const uint32_t handle = rb_blocks::u32(b, RB_OFF_HANDLE);
    if (rb_blocks::text(b, RB_ON_TARGET_PWD, RB_ON_TARGET_PWD_LEN) != RB_PWD_ASK) return handle;
    // The road scrambles the password itself with the session key.
    Bytes pw = rb_blocks::pw_block(ctx_, handle, RB_NOPW_FLG, password_of(target), 0);
    if (send(target.name, "PW", pw) != 0) return 0;
    return handle;
  }

  std::string password_of(const Target& target) {
    if (!target.password.empty()) return target.password;
    char name[64] = {}, pwd[16] = {};
    co_get_target(ctx_, name, pwd);
    return std::string(bytes::field_get(pwd, sizeof pwd));
  }

  void work(const Target& target, uint32_t handle, const Call& call, int own) {
    Bytes last_work;
    for (unsigned n = 0; n < call.works; ++n) {
      Bytes rr = rb_blocks::block(RB_RCV_REQUEST, kRrLen, handle, 0);
      bytes::store32le(rr.data() + RB_RR_TIMEOUT, call.wait_s);
      if (send(target.name, "RR", rr) != 0) return;  // 'IA' or a lost link: the session is over
      log_.work(target.name, rr.data() + RB_RR_ENTRY, rr.size() - RB_RR_ENTRY);
      if (call.answer == Answer::hang_up) {
        if (line_ != nullptr) {
          af_close(ctx_, line_);  // the modem hangs up
          line_ = nullptr;
          log_.line(target.name, "hang-up", 0);
          return;
        }
        ::shutdown(own, SHUT_RDWR);
        log_.line(target.name, "hang-up", 0);
        Bytes of = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle, 0);
        rb_api(ctx_, of.data());  // lets the road forget the session
        return;
      }
      if (call.accept_first) {
        Bytes accepted = report_of(ctx_, rr, handle, call, kAcceptance);
        if (send(target.name, "accepted", accepted) != 0) return;
      }
      const uint16_t status = call.answer == Answer::fail && call.status == 0 ? kFailStatus : call.status;
      Bytes pr = report_of(ctx_, rr, handle, call, status);
      if (send(target.name, "PR", pr) != 0) return;
      last_work = rr;
    }
    if (call.reboot && !last_work.empty()) {
      Bytes rebooted = report_of(ctx_, last_work, handle, Call{.report_type = Q_REBOOT_COMP}, 0);
      reinterpret_cast<QUEUE_ENTRY*>(rebooted.data() + RB_PR_ENTRY)->unsolicited = 1;
      if (send(target.name, "reboot", rebooted) != 0) return;
    }
    Bytes of = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle, 0);
    send(target.name, "OF", of);
  }

  CO_CTX ctx_;
  std::string server_;
  const Log& log_;
  Door& door_;
  ASYNC_DATA* line_ = nullptr;  // the call's serial line, while one is up
};

// The calls of a target with a serial port: answered one after the other.
[[noreturn]] void serve_line(const Target& t, Agent& agent, CO_CTX ctx) {
  for (size_t n = 0;; ++n) {
    ASYNC_DATA* line = nullptr;
    if (serial_peer::answer(ctx, t.serial_port, kRingSeconds, &line) != 0) continue;
    uint8_t trigger[RB_COMMON_LEN];
    if (af_receive_data(ctx, line, trigger, sizeof trigger, kTriggerSeconds) != 0 ||
        bytes::load16be(trigger) != RB_START_API) {
      af_close(ctx, line);
      continue;
    }
    agent.answer_line(t, line, t.calls[std::min(n, t.calls.size() - 1)]);
  }
}

}  // namespace

// A call at a target's port: its trigger read, then answered in a task
// taken for the call only (the installation's task slots bound the calls
// under way, not the targets played).
void answer_call(const std::string& server, const Target& t, const Call& c, int call, const Log& log, Door& door) {
  if (!read_trigger(call)) {
    ::close(call);
    return;
  }
  CO_CTX task = co_init_task("simagent", 0, 1);
  if (task == nullptr) {
    log.line(t.name, "no-task", 0);
    ::close(call);
    return;
  }
  Agent(task, server, log, door).answer(t, call, c);
  coi_term_task(task, kTermNormal);
}

// The TCP targets' ports, watched by one thread: a call is taken at a
// port only when its target's last call has ended, so that a target's
// calls follow each other as they would at one agent, and each call runs
// in a thread for its length only (thousands of targets keep no thread
// and no stack each).
class Doors {
 public:
  Doors(const std::string& server, const std::vector<Target>& targets, const Log& log, Door& door)
      : server_(server), targets_(targets), log_(log), door_(door), calls_(targets.size(), 0) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::_Exit(5);
    for (const Target& t : targets) {
      fds_.push_back(t.serial_port.empty() ? listen_at(t.port) : -1);
      busy_.push_back(!t.serial_port.empty());
      if (fds_.back() < 0 && t.serial_port.empty()) std::_Exit(5);
    }
  }
  [[noreturn]] void watch() {
    for (;;) {
      std::vector<pollfd> ready{{wake_[0], POLLIN, 0}};
      std::vector<size_t> of;
      {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < fds_.size(); ++i)
          if (!busy_[i]) {
            ready.push_back({fds_[i], POLLIN, 0});
            of.push_back(i);
          }
      }
      if (::poll(ready.data(), ready.size(), -1) <= 0) continue;
      char drained[64];
      while (::read(wake_[0], drained, sizeof drained) > 0) {
      }
      for (size_t k = 1; k < ready.size(); ++k)
        if ((ready[k].revents & POLLIN) != 0) take(of[k - 1]);
    }
  }

 private:
  void take(size_t i) {
    const int call = ::accept4(fds_[i], nullptr, nullptr, SOCK_CLOEXEC);
    if (call < 0) return;
    const Target& t = targets_[i];
    const Call& c = t.calls[std::min(calls_[i]++, t.calls.size() - 1)];
    {
      std::lock_guard lock(mutex_);
      busy_[i] = true;
    }
    std::thread([this, i, &t, &c, call] {
      answer_call(server_, t, c, call, log_, door_);
      {
        std::lock_guard lock(mutex_);
        busy_[i] = false;
      }
      const char byte = 0;
      [[maybe_unused]] const ssize_t woke = ::write(wake_[1], &byte, 1);
    }).detach();
  }

  const std::string& server_;
  const std::vector<Target>& targets_;
  const Log& log_;
  Door& door_;
  std::vector<int> fds_;
  std::vector<size_t> calls_;  // the calls taken at each port: the next one's Call
  std::mutex mutex_;
  std::vector<bool> busy_;  // a call of the target under way (a serial target: never watched)
  int wake_[2] = {-1, -1};  // a call's end wakes the watch to take its port again
};

void play(const std::string& server, const std::vector<Target>& targets, const std::string& log_path) {
  static Door door;
  static const Log log(log_path, (std::filesystem::path(log_path).parent_path() / kWorksName).string());
  if (!door.open()) std::_Exit(4);
  static Doors doors(server, targets, log, door);
  for (const Target& t : targets)
    if (!t.serial_port.empty())
      // A serial port has one line: its target keeps a task while it plays.
      std::thread([&server, &t] {
        CO_CTX task = co_init_task("simagent", 0, 1);
        Agent agent(task, server, log, door);
        serve_line(t, agent, task);
      }).detach();
  std::thread([] { doors.watch(); }).detach();
  log.raw(kReady);
  log.raw("\n");
  door.serve();
}

void play_own(CO_CTX ctx, const std::string& server, const Target& target, const std::string& log_path) {
  const Log log(log_path, (std::filesystem::path(log_path).parent_path() / kWorksName).string());
  Door none;  // the local road hands no connection over
  Agent agent(ctx, server, log, none);
  for (size_t n = 0;; ++n) agent.session(target, target.calls[std::min(n, target.calls.size() - 1)]);
}

bool make_agent_machine(const servers::Server& installation, const std::string& target, const std::string& server,
                        uint16_t port, const std::string& password, const std::string& more) {
  const std::filesystem::path dir = installation.dir();
  std::string lines = "FILE PATH: " + dir.string() + "/\nWORKSTATION NAME: " + target + "\n";
  if (port != 0) lines += "TCP/IP PORT: " + std::to_string(port) + "\n";
  lines += "CONFIGURATION: CLIENT\nSERVER: " + server + " TCP 127.0.0.1\n";
  msg_test::write_file(dir / "qlon.cfg", msg_test::config(lines) + more);
  const std::string command = "printf '" + password + "\\n' | kvxcfg=" + dir.string() + " " + std::getenv("KVX_BIN") +
                              "/kvxtgtpw >" + (dir / "kvxtgtpw.out").string() + " 2>&1";
  return std::system(command.c_str()) == 0;
}

SimAgent::SimAgent(const servers::Server& installation, std::string server, std::vector<Target> targets)
    : installation_(installation), server_(std::move(server)), targets_(std::move(targets)) {}

SimAgent::~SimAgent() { stop(); }

bool SimAgent::start() {
  const std::string path = (installation_.dir() / kLogName).string();
  ::unlink(path.c_str());
  ::unlink((installation_.dir() / kWorksName).c_str());
  pid_ = servers::start_in(installation_, [this, path](CO_CTX) { play(server_, targets_, path); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void SimAgent::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  pid_ = -1;
}

bool SimAgent::ready() const {
  std::ifstream in(installation_.dir() / kLogName);
  std::string line;
  while (std::getline(in, line))
    if (line == kReady) return true;
  return false;
}

std::vector<Step> SimAgent::steps() const {
  std::ifstream in(installation_.dir() / kLogName);
  std::vector<Step> found;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    Step s;
    f >> s.target >> s.step >> std::hex >> s.rc;
    if (f && s.target != "-") found.push_back(s);
  }
  return found;
}

std::vector<Bytes> SimAgent::works_of(const std::string& target) const {
  const std::string all = msg_test::read_file(installation_.dir() / kWorksName);
  std::vector<Bytes> mine;
  for (size_t at = 0; all.size() - at >= kNameLen + 4;) {
    const auto* p = reinterpret_cast<const uint8_t*>(all.data() + at);
    const size_t len = bytes::load32le(p + kNameLen);
    if (all.size() - at - kNameLen - 4 < len) break;
    if (bytes::field_get(reinterpret_cast<const char*>(p), kNameLen) == target)
      mine.emplace_back(p + kNameLen + 4, p + kNameLen + 4 + len);
    at += kNameLen + 4 + len;
  }
  return mine;
}

std::vector<Step> SimAgent::steps_of(const std::string& target) const {
  std::vector<Step> all = steps(), mine;
  std::copy_if(all.begin(), all.end(), std::back_inserter(mine), [&](const Step& s) { return s.target == target; });
  return mine;
}

bool SimAgent::wait_for(const Step& step, int seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::vector<Step> all = steps();
    if (std::find(all.begin(), all.end(), step) != all.end()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace sim_agent
