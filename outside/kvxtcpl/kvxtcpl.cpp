// kvxtcpl: the TCP/IP listener of a server. It listens on the machine's own
// address at the ports of the services "Quillon-rcv" (conversations for
// this server's receiving side) and "Quillon-snd" (for its sending side),
// and hands each partner's conversation to a new task that speaks the
// protocol on it:
//
//   Quillon-rcv  ->  kvxtcpr ACCEPT <listening socket> <socket> [<address>]
//   Quillon-snd  ->  kvxtcps ACCEPT <listening socket> <socket> [<address>]
//
// The child keeps exactly those two descriptors. A plain conversation's
// socket is the accepted one, whose copy the listener closes once the
// child runs; under TLS it is a local socket that a thread of the listener
// relays to the partner's session (see 2 below), and the partner's address
// follows. Either way one conversation that stalls or misbehaves holds up
// neither the listener nor the others. A service that is not known is left out
// (logged); with neither the listener ends. It runs until it is stopped
// (task slot 4 or 5 of the installation's task array).
//
// What a connection must show before anything is started for it, so that
// connections alone can neither fill the task array nor hold a process:
//   1. Its peer's address is one of the configured partners': an address of
//      the REMOTE SERVER NAME of a TCP/IP connection of the router's control
//      segment (looked up again at most every kRefreshS seconds). Any other
//      is closed at once.
//   2. Within the opening time (the largest TCP/IP TIME-OUT of the
//      connections, for the whole opening and not for each read) its whole
//      ALLOC has arrived, and under TLS the partner has proven itself first.
//      Until then the connection waits here, with no process, among at most
//      kMaxOpening such connections; a newer one pushes the oldest out.
//      - A plain opening (under [tls] plain; else the task refuses it): the
//        bytes are only looked at in place (the child reads them), the
//        socket's low-water mark saying when they are all there.
//      - A TLS opening: the listener takes the handshake itself, the
//        openings' handshakes side by side in its one loop, none waiting for
//        another; then it reads the ALLOC inside the session and judges the
//        partner's certificate against the server that the ALLOC's
//        connection names (as the task would: a refusal is REJECT reason 3).
//        A session cannot be handed to another process, so the child gets
//        one end of a local socket that starts with the ALLOC, and the
//        partner's address; a thread of the listener relays the bytes both
//        ways for the conversation's life.
//   3. Fewer than kMaxTasks transmission tasks run (the router's count) and
//      fewer than kMaxTasks children of this listener still run; else the
//      listener answers for the task it did not start: REJECT reason 1 for
//      the ALLOC, as a task that takes no conversation does (under TLS in
//      the session, bounded by kRefuseTls).
// So openings never take a task's place: only a proven partner's
// conversation gets a process.
// Connections closed under 1 and 2, and those refused under 3, are logged
// as one line a minute at most for each kind, each line counting those
// since the last.
//
// The listener also keeps the segment of the ALLOC proofs taken
// (kProofSegment) attached while it runs: the conversations that record in
// it come and go, the record must stay.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/tcp.h"
#include "mora/co/sema4.h"
#include "mora/co/start/start.h"
#include "mora/co/tls.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_tcp.h"
#include "ng/common/tu_tcp_wire.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

namespace tls = co::tls;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr size_t kMaxOpening = 64;
constexpr size_t kMaxTasks = 100;  // the transmission tasks that may run at once
constexpr seconds kRefreshS{5};
constexpr seconds kSummaryS{60};
constexpr uint32_t kDefaultOpeningS = 30;  // no TCP/IP connection gives a time-out
constexpr int kLockWaitMs = 1000;
constexpr std::chrono::milliseconds kReapEvery{1000};
constexpr uint8_t kTlsHandshake = 0x16;  // the first byte of a TLS conversation
constexpr std::chrono::seconds kRefuseTls{2};

struct Service {
  const char* name;
  const char* program;
  uint16_t dir;  // the side of the tasks it starts
  int fd = -1;
};

std::string dotted(in_addr a) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// ---------------------------------------------------------------- the partners

// What the router's control segment says of the partners, as last read.
class Partners {
 public:
  explicit Partners(CO_CTX ctx) : ctx_(ctx) {
    if (co_open_sema4(ctx, "MRXNGSSS", &lock_, 0, CO_SEM_MUTEX) != 0) lock_ = nullptr;
  }
  // Whether `a` is an address of a configured partner.
  bool listed(in_addr a) {
    refresh();
    return std::any_of(addresses_.begin(), addresses_.end(), [&](in_addr p) { return p.s_addr == a.s_addr; });
  }
  seconds opening_time() {
    refresh();
    return opening_;
  }
  // The NEXT DSU of the first TCP/IP connection whose NEXT DSU is the
  // DSU field `from` of an ALLOC: false when there is none (or the segment
  // or its lock is not to be had).
  bool next_dsu_of(const uint8_t* from, char next_dsu[16]) const {
    Attached attached(ctx_);
    const MRXNGCTL* ctl = attached.get();
    if (ctl == nullptr || lock_ == nullptr || co_req_sema4(ctx_, lock_, kLockWaitMs) != 0) return false;
    bool found = false;
    for (uint16_t i = 0; i < ctl->conns_in_use && i < TU_MAX_CONNS && !found; ++i) {
      const TU_CONN& c = ctl->conns[i];
      found = c.network_type == TU_NET_TCP && tu_tcp::same_dsu(from, c.next_dsu);
      if (found) std::memcpy(next_dsu, c.next_dsu, 16);
    }
    co_clear_sema4(ctx_, lock_);
    return found;
  }
  // The transmission tasks that run now, and the own DSU name: false when
  // the router's segment is not there.
  bool now(uint32_t& tasks, char own_dsu[16]) const {
    Attached ctl(ctx_);
    if (ctl.get() == nullptr) return false;
    tasks = uint32_t{ctl.get()->total_send_tasks} + ctl.get()->total_rcv_tasks;
    std::memcpy(own_dsu, ctl.get()->own_dsu, 16);
    return true;
  }

 private:
  // MRXNGCTL attached for one look: the listener never keeps the router's
  // segment alive past the router.
  class Attached {
   public:
    explicit Attached(CO_CTX ctx) : ctx_(ctx), ctl_(static_cast<const MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"))) {}
    ~Attached() {
      if (ctl_ != nullptr) co_free_int(ctx_, const_cast<MRXNGCTL*>(ctl_), "kvxtcpl");
    }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    const MRXNGCTL* get() const { return ctl_ != nullptr && ctl_->seg_valid != 0 ? ctl_ : nullptr; }

   private:
    CO_CTX ctx_;
    const MRXNGCTL* ctl_;
  };

  // Without the router's segment nothing is kept: the next connection
  // looks again, so that a router that starts meanwhile is seen at once.
  void refresh() {
    const Clock::time_point t = Clock::now();
    if (read_ && t - read_at_ < kRefreshS) return;
    std::vector<std::string> hosts;
    uint32_t timeout_s = 0;
    const Read r = hosts_of_connections(hosts, timeout_s);
    if (r == Read::busy) return;  // the last answer holds while the lock is busy
    read_ = r == Read::done;
    read_at_ = t;
    addresses_.clear();
    for (const std::string& h : hosts) {
      plat::HostAddresses found;
      if (plat::resolve_host(h, found) == plat::HostError::none && found.family == AF_INET)
        addresses_.insert(addresses_.end(), found.v4.begin(), found.v4.end());
    }
    opening_ = seconds(timeout_s != 0 ? timeout_s : kDefaultOpeningS);
  }

  // The REMOTE SERVER NAMEs of the TCP/IP connections and their largest
  // time-out: none without the router's segment, nothing while its lock
  // stays busy.
  enum class Read { done, no_segment, busy };
  Read hosts_of_connections(std::vector<std::string>& hosts, uint32_t& timeout_s) const {
    Attached attached(ctx_);
    const MRXNGCTL* ctl = attached.get();
    if (ctl == nullptr) return Read::no_segment;
    if (lock_ == nullptr || co_req_sema4(ctx_, lock_, kLockWaitMs) != 0) return Read::busy;
    for (uint16_t i = 0; i < ctl->conns_in_use && i < TU_MAX_CONNS; ++i) {
      const TU_CONN& c = ctl->conns[i];
      if (c.network_type == TU_NET_TCP)
        hosts.emplace_back(co::bytes::field_get(c.proto.tcp.server, sizeof c.proto.tcp.server));
    }
    timeout_s = ctl->largest_tcp_timeout;
    co_clear_sema4(ctx_, lock_);
    return Read::done;
  }

  CO_CTX ctx_;
  CO_SEM_REC* lock_ = nullptr;
  bool read_ = false;
  Clock::time_point read_at_;
  std::vector<in_addr> addresses_;
  seconds opening_{kDefaultOpeningS};
};

// ---------------------------------------------------------------- what is logged

// Closed connections of one kind, logged as one line a minute at most.
class Summary {
 public:
  explicit Summary(uint16_t message) : message_(message) {}
  void add(CO_CTX ctx, in_addr from) {
    ++n_;
    last_ = from;
    flush(ctx, Clock::now());
  }
  // Logs what is counted when a minute has passed since the last line.
  void flush(CO_CTX ctx, Clock::time_point t) {
    if (n_ == 0 || (logged_ && t - logged_at_ < kSummaryS)) return;
    co_log2(ctx, message_, nullptr, CO_MSG_LOG, nullptr, "%lu|%s", static_cast<unsigned long>(n_),
            dotted(last_).c_str());
    n_ = 0;
    logged_ = true;
    logged_at_ = t;
  }
  // When the next line is due, if one is.
  bool due(Clock::time_point& at) const {
    if (n_ == 0) return false;
    at = logged_at_ + kSummaryS;
    return true;
  }

 private:
  uint16_t message_;
  size_t n_ = 0;
  in_addr last_{};
  bool logged_ = false;
  Clock::time_point logged_at_;
};

// ---------------------------------------------------------------- the relay

// Sends all of `data` on the local socket: false when the task's end is gone.
bool send_local(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    const ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Carries a proven partner's conversation between its TLS session on `net`
// and the task's local socket `local` until either side ends it; then the
// session ends as the task would end it (its end sent), and both sockets
// close. A write to the partner that takes longer than `write_bound` ends
// the conversation: the task's own waits do not see the partner.
void relay(std::unique_ptr<tls::Channel> session, int net, int local, seconds write_bound) {
  std::vector<uint8_t> buffer(16 * 1024);
  for (;;) {
    pollfd polled[2] = {{net, POLLIN, 0}, {local, POLLIN, 0}};
    const bool pending = session->pending() > 0;
    if (::poll(polled, 2, pending ? 0 : -1) < 0 && errno != EINTR) break;
    if (pending || polled[0].revents != 0) {
      size_t got = 0;
      const tls::Io io = session->read_some(buffer.data(), buffer.size(), got, tls::Clock::now(), tls::never);
      if (io == tls::Io::done && !send_local(local, buffer.data(), got)) break;
      if (io != tls::Io::done && io != tls::Io::timeout) break;  // the partner ended the session
    }
    if (polled[1].revents != 0) {
      const ssize_t got = ::recv(local, buffer.data(), buffer.size(), 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;  // the task ended the conversation
      if (session->write_all(buffer.data(), static_cast<size_t>(got), tls::Clock::now() + write_bound, tls::never) !=
          tls::Io::done)
        break;
    }
  }
  session->close();
  ::close(net);
  ::close(local);
}

// ---------------------------------------------------------------- the listener

// How far a connection has come: its first byte not yet seen; a plain
// opening whose ALLOC is awaited in place; a TLS handshake under way; the
// ALLOC awaited inside the session.
enum class Stage { first, plain, handshake, alloc };
enum class Progress { wait, ready, failed };

struct Opening {
  int fd;
  const Service* service;
  in_addr from;
  Clock::time_point deadline;
  Stage stage = Stage::first;
  short wants = POLLIN;  // what the stage waits for
  std::unique_ptr<tls::Channel> session;
  uint8_t alloc[tu_tcp::kInitLen] = {};
  size_t got = 0;
};

class Listener {
 public:
  Listener(CO_CTX ctx, std::vector<Service>& services) : ctx_(ctx), services_(services), partners_(ctx) {}
  ~Listener() {
    for (const Opening& o : openings_) ::close(o.fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[noreturn]] void run() {
    for (;;) {
      std::vector<pollfd> polled;
      for (const Service& s : services_)
        if (s.fd >= 0) polled.push_back({s.fd, POLLIN, 0});
      for (const Opening& o : openings_) polled.push_back({o.fd, o.wants, 0});
      // A failed wait (EINTR) leaves every revents 0: only the time is looked at.
      (void)::poll(polled.data(), polled.size(), wait_ms());
      const size_t n_services = polled.size() - openings_.size();
      // The openings first: a connection taken below may push one out.
      std::vector<int> ready;
      for (size_t i = n_services; i < polled.size(); ++i)
        if (polled[i].revents != 0) ready.push_back(polled[i].fd);
      for (int fd : ready) opening_ready(fd);
      for (size_t i = 0; i < n_services; ++i)
        if ((polled[i].revents & POLLIN) != 0) take_all(polled[i].fd);
      end_late_openings();
      reap();
      const Clock::time_point t = Clock::now();
      not_partners_.flush(ctx_, t);
      dropped_.flush(ctx_, t);
      refused_.flush(ctx_, t);
    }
  }

 private:
  struct Relay {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> over;
  };

  // Until the next opening runs out of time or a summary line is due; a
  // second at most while children or relays run, so that each ended one is
  // reaped.
  int wait_ms() const {
    Clock::time_point next =
        children_.empty() && relays_.empty() ? Clock::time_point::max() : Clock::now() + kReapEvery, at;
    for (const Opening& o : openings_) next = std::min(next, o.deadline);
    if (not_partners_.due(at)) next = std::min(next, at);
    if (dropped_.due(at)) next = std::min(next, at);
    if (refused_.due(at)) next = std::min(next, at);
    if (next == Clock::time_point::max()) return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms) + 1;
  }

  const Service& service_of(int listen_fd) const {
    for (const Service& s : services_)
      if (s.fd == listen_fd) return s;
    return services_.front();
  }

  // Every connection waiting at the listening socket.
  void take_all(int listen_fd) {
    const Service& s = service_of(listen_fd);
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
      if (fd < 0) return;  // none waits now, or no descriptor is left now: the next one may work
      take(fd, s, from.sin_addr);
    }
  }

  void take(int fd, const Service& s, in_addr from) {
    if (!partners_.listed(from)) {
      ::close(fd);
      not_partners_.add(ctx_, from);
      return;
    }
    if (openings_.size() >= kMaxOpening) drop(openings_.begin());
    Opening o;
    o.fd = fd;
    o.service = &s;
    o.from = from;
    o.deadline = Clock::now() + partners_.opening_time();
    openings_.push_back(std::move(o));
  }

  void drop(std::deque<Opening>::iterator o) {
    ::close(o->fd);
    dropped_.add(ctx_, o->from);
    openings_.erase(o);
  }

  void end_late_openings() {
    const Clock::time_point t = Clock::now();
    for (auto o = openings_.begin(); o != openings_.end();) {
      if (o->deadline > t) {
        ++o;
        continue;
      }
      drop(o);
      o = openings_.begin();
    }
  }

  // The first byte tells a TLS opening from a plain one.
  Progress first(Opening& o) {
    uint8_t byte = 0;
    const ssize_t n = ::recv(o.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Progress::wait;
    if (n != 1) return Progress::failed;
    if (byte != kTlsHandshake) {
      // Readable only once the whole ALLOC is there (or the stream ended).
      const int whole = static_cast<int>(tu_tcp::kInitLen);
      ::setsockopt(o.fd, SOL_SOCKET, SO_RCVLOWAT, &whole, sizeof whole);
      o.stage = Stage::plain;
      return Progress::wait;  // the next wait tells, the ALLOC whole or not
    }
    // A handshake that fails is one of the openings closed, which the
    // summary line counts: no line of its own (no peer named).
    o.session = std::make_unique<tls::Channel>();
    if (o.session->begin(ctx_, o.fd, tls::Role::server, nullptr) != tls::Io::done) return Progress::failed;
    o.stage = Stage::handshake;
    return Progress::ready;
  }

  // Called once the low-water mark says the socket is readable.
  Progress plain(Opening& o) {
    uint8_t alloc[tu_tcp::kInitLen];
    const ssize_t n = ::recv(o.fd, alloc, sizeof alloc, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Progress::wait;
    // Short: the partner ended the connection before its ALLOC was whole.
    return n == static_cast<ssize_t>(sizeof alloc) ? Progress::ready : Progress::failed;
  }

  Progress handshake(Opening& o) {
    if (o.session->advance(ctx_, nullptr, o.wants) != tls::Io::done) return Progress::failed;
    if (o.wants != 0) return Progress::wait;
    o.stage = Stage::alloc;
    o.wants = POLLIN;
    return Progress::ready;
  }

  // The ALLOC as far as the session has it now.
  Progress alloc(Opening& o) {
    while (o.got < sizeof o.alloc) {
      size_t n = 0;
      const tls::Io io =
          o.session->read_some(o.alloc + o.got, sizeof o.alloc - o.got, n, tls::Clock::now(), tls::never);
      if (io == tls::Io::timeout) return Progress::wait;
      if (io != tls::Io::done) return Progress::failed;
      o.got += n;
    }
    return Progress::ready;
  }

  void opening_ready(int fd) {
    const auto o = std::find_if(openings_.begin(), openings_.end(), [&](const Opening& x) { return x.fd == fd; });
    if (o == openings_.end()) return;
    for (bool whole = false; !whole;) {
      const Stage stage = o->stage;
      const Progress p = stage == Stage::first       ? first(*o)
                         : stage == Stage::plain     ? plain(*o)
                         : stage == Stage::handshake ? handshake(*o)
                                                     : alloc(*o);
      if (p == Progress::wait) return;
      if (p == Progress::failed) {
        drop(o);
        return;
      }
      whole = stage == Stage::plain || stage == Stage::alloc;
    }
    Opening ready = std::move(*o);
    openings_.erase(o);
    if (ready.stage == Stage::alloc) {
      take_proven(ready);
      return;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);  // the task reads records of every size
    hand_over(ready);
    ::close(fd);
  }

  // Whether more transmission tasks may run; the own DSU name for a refusal.
  bool room(char own_dsu[16]) {
    reap();
    uint32_t tasks = 0;
    const bool chain = partners_.now(tasks, own_dsu);
    return !chain || (tasks < kMaxTasks && children_.size() < kMaxTasks);
  }

  // Starts the service's program for the plain conversation on the
  // partner's own socket, or refuses it when no more transmission tasks
  // may run.
  void hand_over(const Opening& o) {
    char own_dsu[16] = {};
    if (!room(own_dsu)) {
      refused_.add(ctx_, o.from);
      uint8_t msg[tu_tcp::kInitLen];
      if (::recv(o.fd, msg, sizeof msg, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof msg)) return;
      tu_tcp::build_init({tu_tcp::MSG_REJECT, own_dsu, nullptr, o.service->dir, 1}, msg);
      (void)::send(o.fd, msg, sizeof msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      return;
    }
    spawn(o, o.fd, nullptr);
  }

  bool spawn(const Opening& o, int fd, const char* relayed_from) {
    plat::SpawnOptions options;
    options.keep_fds[0] = o.service->fd;
    options.keep_fds[1] = fd;
    std::vector<std::string> args = {"ACCEPT", std::to_string(o.service->fd), std::to_string(fd)};
    if (relayed_from != nullptr) args.emplace_back(relayed_from);
    plat::Process child;
    const int err = child.spawn(o.service->program, args, options);
    if (err != 0) {
      co_log2(ctx_, KVXTC296E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", o.service->program, dotted(o.from).c_str(),
              std::strerror(err));
      return false;
    }
    co_trc2(ctx_, 2, TRC_TC, "kvxtcpl", "%s started for %s", o.service->program, dotted(o.from).c_str());
    children_.push_back(std::move(child));
    return true;
  }

  // An init message answered in the session, which then ends.
  void answer(Opening& o, const char own_dsu[16], uint32_t reason) {
    uint8_t msg[tu_tcp::kInitLen];
    tu_tcp::build_init({tu_tcp::MSG_REJECT, own_dsu, nullptr, o.service->dir, reason}, msg);
    (void)o.session->write_all(msg, sizeof msg, tls::Clock::now() + kRefuseTls, tls::never);
    o.session->close();
  }

  // Whether the partner's certificate is that of the server that the
  // connection of its ALLOC names, trusted for a server (refused: logged).
  // An ALLOC that names no connection, or that is no ALLOC, is the task's
  // to refuse, as on a plain connection.
  bool proven(const Opening& o) {
    uint16_t word = 0;
    char next_dsu[16];
    if (tu_tcp::init_violation(o.alloc, true, word) != 0 || !partners_.next_dsu_of(o.alloc + tu_tcp::INIT_FROM, next_dsu))
      return true;
    return tls::peer_fits(ctx_, *o.session, tu_tcp_partner_names(ctx_, next_dsu), tls::kAsServer,
                          dotted(o.from).c_str());
  }

  // A TLS opening whose ALLOC is there: its task started with the relay,
  // or the ALLOC refused as the task would (reason 1 when no more tasks may
  // run, reason 3 for a partner not proven).
  void take_proven(Opening& o) {
    char own_dsu[16] = {};
    if (!room(own_dsu)) {
      refused_.add(ctx_, o.from);
      answer(o, own_dsu, 1);
      ::close(o.fd);
      return;
    }
    if (!proven(o)) {
      answer(o, own_dsu, 3);
      ::close(o.fd);
      return;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      co_log2(ctx_, KVXTC296E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", o.service->program, dotted(o.from).c_str(),
              std::strerror(errno));
      ::close(o.fd);
      return;
    }
    // The ALLOC first, as the partner sent it; the local socket's buffer
    // holds it until the task reads.
    const bool started = send_local(pair[0], o.alloc, sizeof o.alloc) && spawn(o, pair[1], dotted(o.from).c_str());
    ::close(pair[1]);
    if (!started) {
      ::close(pair[0]);
      ::close(o.fd);
      return;
    }
    auto over = std::make_shared<std::atomic<bool>>(false);
    const seconds bound = partners_.opening_time();
    std::thread t([session = std::move(o.session), net = o.fd, local = pair[0], bound, over]() mutable {
      relay(std::move(session), net, local, bound);
      *over = true;
    });
    relays_.push_back({std::move(t), std::move(over)});
  }

  // Forgets the children and relays that have ended.
  void reap() {
    std::erase_if(children_, [](plat::Process& p) {
      int code = 0;
      return p.wait(0, code) == 0;
    });
    std::erase_if(relays_, [](Relay& r) {
      if (!*r.over) return false;
      r.thread.join();
      return true;
    });
  }

  CO_CTX ctx_;
  std::vector<Service>& services_;
  Partners partners_;
  std::deque<Opening> openings_;
  std::vector<plat::Process> children_;
  std::vector<Relay> relays_;
  Summary not_partners_{KVXTC300W}, dropped_{KVXTC301W}, refused_{KVXTC303W};
};

// A listening socket of `s` on the own address: false (logged) when none.
bool listen_at(CO_CTX ctx, Service& s) {
  const std::optional<uint16_t> port = plat::service_port(s.name);
  if (!port) {
    co_log2(ctx, KVXTC295E, nullptr, CO_MSG_LOG, nullptr, "%s|%d|%s", s.name, 0, "the service is not known");
    return false;
  }
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  int err = s.fd < 0 ? errno : 0;
  if (err == 0) ::setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (err == 0) err = plat::bind_own(s.fd, *port);
  if (err == 0 && ::listen(s.fd, SOMAXCONN) != 0) err = errno;
  if (err != 0) {
    co_log2(ctx, KVXTC295E, nullptr, CO_MSG_LOG, nullptr, "%s|%d|%s", s.name, *port, std::strerror(err));
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    return false;
  }
  co_log2(ctx, KVXTC294I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", s.name, dotted(plat::own_address()).c_str(), *port);
  return true;
}

uint16_t listener(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  std::vector<Service> services = {{"Quillon-rcv", "kvxtcpr", TU_RECEIVE}, {"Quillon-snd", "kvxtcps", TU_SEND}};
  bool any = false;
  for (Service& s : services) any = listen_at(ctx, s) || any;
  if (!any) {
    co_log2(ctx, KVXTC297E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return 1;
  }
  co::tls::warn_plain_start(ctx, "kvxtcpl");
  // Held for the listener's life (released by its task end).
  co_malloc(ctx, sizeof(tu_tcp::ProofTable), CO_SHRMEM, kProofSegment);
  Listener(ctx, services).run();
}

}  // namespace

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxtcpl", listener, 256, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
