// The request-block protocol module (interface in kvxrbtcp.h).
//
// A connection is made without blocking past the caller's time-out: the
// socket connects non-blocking and the connect is awaited with poll. A
// refused or unanswered connect, and a record without an address, are
// "nobody answers" (5); only a failure of this machine (no socket) is 1.
//
// Every wait polls in slices of kSliceMs and looks at the stop between
// them, so that a wait without a time-out still ends with the process.
//
// A receive's time-out bounds the whole count, not each piece of it: a peer
// that sends one byte now and then cannot hold a task past it. A receive
// without a time-out waits for its first byte without limit (the answer of
// another server), but once a count has begun its rest must follow within
// [connections] block seconds of platform.ini (default 30): a peer that
// stops in the middle of a block is given up.
//
// Connections that have not sent a byte yet: the tasks waiting on one
// listener accept every connection that arrives into one pool of that
// listener and hand a task only a connection that has something to read
// (or has ended), so that a silent connection holds no task. The pool
// keeps at most kPendingCap connections (a newer one closes the oldest
// that is still silent; when every one has spoken, as in a burst of real
// clients that the tasks have not taken yet, the newer ones wait in the
// listener's queue instead), and any one, silent or not, at most
// [connections] logon seconds (default 30) from its accept. Those it closes
// count among the connections that ended without a logon, of which one
// line a minute tells (KVXRX147I, rxs_note_unlogged_end).
//
// Lock: one mutex of the process around the pools and the counts. A task
// polls the descriptors of the pool as they were, and acts on a descriptor
// only while it is in the pool under the mutex: a number used again by
// another connection is never touched.
//
// TLS (mora/co/tls.h) on TCP/IP, one handshake per connection, the side
// that speaks first opening it:
//   accepted  the client's first byte tells: a TLS handshake is taken as
//             the TLS server. A plain 28-byte start trigger of another
//             server ('ON' of length 28) is read plain; the listening task
//             then becomes that server's agent and opens TLS as the client
//             with its first block (rxs_do_rb). Any other plain opening is
//             a plain session.
//   called    the 28-byte opening (the start trigger, the test block) goes
//             out plain: what answers the call (a server's listener, an
//             agent machine's service program) hands the connection on,
//             and whoever takes it over opens TLS as the client; this side
//             takes it as the TLS server at its first receive.
// A plain session is taken only under [tls] plain (logged once,
// KVXRX160W); else it is refused before anything of it is answered: a
// client's among the connections that end without a logon (the summary
// line, KVXRX147I), the answer to a call with KVXRX161E. Under [tls] plain this side's own first block after a start
// trigger also goes plain. The NetBIOS and IPX/SPX stand-ins, local
// sequenced-packet sockets, stay plain.
// The phase of each connection lives in a table by socket (one mutex), its
// TLS session in the base library's table of the process;
// a connection is used by one task at a time, which alone touches its
// entry between the connect (or wait) and the close. A connection that
// neither rxs_make_connect nor rxs_wait_connect made has no entry and is
// carried plain, as the stand-ins' are.
//
// Exact counts: a stream (TCP/IP) is read until the count is full; a
// sequenced-packet stand-in must deliver the count in one message (a longer
// or shorter message is a broken link).
#include "outside/kvxrbtcp/kvxrbtcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/recxlat.h"
#include "mora/co/tls.h"
#include "mora/rb/rb_api.h"
#include "platform/lan.h"
#include "platform/stream_io.h"
#include "platform/sysinfo.h"

#define KVXRBTCP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace bytes = co::bytes;

constexpr size_t kProtocol = 702, kAddress = 704, kAddressLen = 256, kPort = 976;
constexpr uint16_t kTcp = 1;
constexpr int kSliceMs = 250;
constexpr int32_t kBlockSeconds = 30;
constexpr int32_t kLogonSeconds = 30;
constexpr size_t kPendingCap = 64;
constexpr int kAcceptsPerWake = 64;
constexpr auto kSummaryEvery = std::chrono::minutes(1);

// The bound of a count's rest when its receive has no time-out of its own.
int32_t block_seconds() {
  static const int32_t seconds = plat::setting_seconds("connections", "block seconds", kBlockSeconds);
  return seconds;
}

bool is_stream(const RXS_CONN* conn) { return conn->protocol != plat::kLanNetBios && conn->protocol != plat::kLanIpx; }

// True once the process is asked to stop; the task's stop flag is set then.
bool stopping(void* ctx) {
  TCB* tcb = co_tcb(ctx);
  if (tcb->sig_dang != 0) return true;
  uint16_t value = 0;
  if (co_get_signal(ctx, EV_SHUT, &value) != 0 || value == 0) return false;
  tcb->sig_dang = 1;
  return true;
}

enum class Ready { yes, timeout, stop, error };

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;  // none: no limit

Deadline deadline_in(int32_t timeout_s) {
  if (timeout_s < 0) return std::nullopt;
  return Clock::now() + std::chrono::seconds(timeout_s);
}

// Waits until `fd` is readable, the deadline passes or the process stops.
Ready wait_readable(void* ctx, int fd, const Deadline& end) {
  for (;;) {
    if (stopping(ctx)) return Ready::stop;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, kSliceMs);
    if (n < 0 && errno != EINTR) return Ready::error;
    if (n > 0) return (p.revents & POLLNVAL) ? Ready::error : Ready::yes;
    if (end && Clock::now() >= *end) return Ready::timeout;
  }
}

// The connections of the listeners that have not sent a byte yet, and the
// count of connections that ended without a logon since the last summary.
struct Pending {
  int fd;
  Clock::time_point until;
};
struct Pools {
  std::mutex mutex;
  std::map<int, std::deque<Pending>> by_listener;  // oldest first
  uint32_t n_ended = 0, n_evicted = 0;
  Clock::time_point last_summary{};
  bool summarised = false;
};
Pools& pools() {
  static Pools p;
  return p;
}

// ---------------------------------------------------------------- TLS

namespace tls = co::tls;

enum class Phase {
  called,        // made by rxs_make_connect: its opening may go out plain
  accepted,      // taken by rxs_wait_connect: nothing read yet
  trigger_read,  // a plain start trigger read: the next block opens TLS
  secure,        // under TLS
  plain,         // a plain session ([tls] plain)
};
struct Link {
  Phase phase;
  bool opening_sent = false;
};
struct Links {
  std::mutex mutex;
  std::map<int, Link> by_socket;
};
Links& links() {
  static Links l;
  return l;
}

// The TLS state of a TCP/IP connection; nullptr for the stand-ins.
Link* link_of(const RXS_CONN* conn) {
  Links& l = links();
  std::lock_guard lock(l.mutex);
  const auto it = l.by_socket.find(conn->socket);
  return it == l.by_socket.end() ? nullptr : &it->second;
}

void link_add(int fd, Phase phase) {
  Links& l = links();
  std::lock_guard lock(l.mutex);
  l.by_socket.insert_or_assign(fd, Link{phase, false});
}

void link_drop(int fd) {
  tls::session_end(fd);
  Links& l = links();
  std::lock_guard lock(l.mutex);
  l.by_socket.erase(fd);
}

std::string peer_text(const RXS_CONN* conn) {
  char text[INET_ADDRSTRLEN] = "?";
  in_addr a{conn->peer_ipv4};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

bool is_start_trigger(const uint8_t* b) {
  return bytes::load16be(b + RB_OFF_CODE) == RB_START_API && bytes::load16be(b + RB_OFF_LENGTH) == RB_COMMON_LEN &&
         bytes::load16be(b + RB_OFF_SEND_LENGTH) == RB_COMMON_LEN;
}

void refuse_plain(void* ctx, const RXS_CONN* conn) {
  co_log2(ctx, KVXRX161E, nullptr, CO_MSG_LOG, nullptr, "%s", peer_text(conn).c_str());
}

// The session goes plain ([tls] plain, logged once), or is refused: true
// when it may go on.
bool go_plain(void* ctx, const RXS_CONN* conn, Link& link) {
  if (!tls::plain_setting()) {
    refuse_plain(ctx, conn);
    return false;
  }
  co_log2(ctx, KVXRX160W, nullptr, CO_MSG_LOG, nullptr, "%s", peer_text(conn).c_str());
  link.phase = Phase::plain;
  return true;
}

uint16_t io_code(tls::Io io, bool begun) {
  switch (io) {
    case tls::Io::done: return RXS_RC_OK;
    case tls::Io::timeout: return begun ? RXS_RC_LOST : RXS_RC_TIMEOUT;
    case tls::Io::stop: return RXS_RC_END;
    case tls::Io::closed: return begun ? RXS_RC_LOST : RXS_RC_END;
    default: return RXS_RC_LOST;
  }
}

// Opens TLS on the connection in `role`: 0 or the code of what ended it.
// A failed handshake of a client is not logged here: it is one of the
// connections that end without a logon, which the summary line counts, so
// that a flood of them does not push the log out; the client logs why.
uint16_t secure(void* ctx, RXS_CONN* conn, Link& link, tls::Role role, const tls::Deadline& end) {
  const std::string peer = peer_text(conn);
  const tls::Io io = tls::session_open(ctx, conn->socket, role, end, [ctx] { return stopping(ctx); },
                                       link.phase == Phase::accepted ? nullptr : peer.c_str());
  if (io != tls::Io::done) return io == tls::Io::stop ? RXS_RC_END : RXS_RC_LOST;
  link.phase = Phase::secure;
  return RXS_RC_OK;
}

int32_t logon_seconds() {
  static const int32_t seconds = plat::setting_seconds("connections", "logon seconds", kLogonSeconds);
  return seconds;
}

// Counts an ended connection; the summary's inserts when a line is due.
// Under the pools' mutex.
std::optional<std::pair<uint32_t, uint32_t>> count_unlogged(Pools& p, uint32_t n_ended, uint32_t n_evicted) {
  p.n_ended += n_ended;
  p.n_evicted += n_evicted;
  const Clock::time_point now = Clock::now();
  if (p.n_ended == 0 || (p.summarised && now - p.last_summary < kSummaryEvery)) return std::nullopt;
  const std::pair<uint32_t, uint32_t> line{p.n_ended, p.n_evicted};
  p.n_ended = p.n_evicted = 0;
  p.last_summary = now;
  p.summarised = true;
  return line;
}

void log_summary(void* ctx, const std::optional<std::pair<uint32_t, uint32_t>>& line) {
  if (line) co_log2(ctx, KVXRX147I, nullptr, CO_MSG_LOG, nullptr, "%u|%u", line->first, line->second);
}

// Whether a pooled connection has bytes waiting (or has ended) for a task
// to take.
bool has_spoken(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// The oldest pooled connection that has sent nothing yet; the pool's end
// when every one has spoken.
std::deque<Pending>::iterator oldest_silent(std::deque<Pending>& pool) {
  return std::find_if(pool.begin(), pool.end(), [](const Pending& c) { return !has_spoken(c.fd); });
}

// Takes what the listener holds into its pool, closes the pooled
// connections that waited too long or must make room, and claims one that
// `polled` found with something to read: its descriptor, or -1.
int tend_pool(void* ctx, int listener, const std::vector<pollfd>& polled) {
  Pools& p = pools();
  std::optional<std::pair<uint32_t, uint32_t>> line;
  int claimed = -1;
  {
    std::lock_guard lock(p.mutex);
    std::deque<Pending>& pool = p.by_listener[listener];
    for (const pollfd& w : polled) {
      if (claimed >= 0 || w.fd == listener || w.revents == 0) continue;
      const auto it = std::find_if(pool.begin(), pool.end(), [&](const Pending& c) { return c.fd == w.fd; });
      if (it == pool.end()) continue;
      claimed = it->fd;
      pool.erase(it);
    }
    uint32_t n_expired = 0, n_evicted = 0;
    const Clock::time_point now = Clock::now();
    for (int n = 0; n < kAcceptsPerWake; ++n) {
      const auto room = pool.size() < kPendingCap ? pool.end() : oldest_silent(pool);
      if (pool.size() == kPendingCap && room == pool.end()) break;
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      if (room != pool.end()) {
        ::close(room->fd);
        pool.erase(room);
        ++n_evicted;
      }
      pool.push_back({fd, now + std::chrono::seconds(logon_seconds())});
    }
    // The opening has one deadline from its accept, whether the client has
    // spoken or not: a connection that sent a byte and holds is no more
    // entitled to wait for a task than a silent one, and a pool of them
    // must not keep every later client in the listener's queue.
    while (!pool.empty() && pool.front().until <= now) {
      ::close(pool.front().fd);
      pool.pop_front();
      ++n_expired;
    }
    line = count_unlogged(p, n_expired + n_evicted, n_evicted);
  }
  log_summary(ctx, line);
  return claimed;
}

// The listener and its pool's connections, as they stand now.
std::vector<pollfd> pool_fds(int listener) {
  Pools& p = pools();
  std::lock_guard lock(p.mutex);
  std::vector<pollfd> fds{{listener, POLLIN, 0}};
  for (const Pending& c : p.by_listener[listener]) fds.push_back({c.fd, POLLIN, 0});
  return fds;
}

// A socket connected to host:port within the time-out, or -1 with *rc set.
int connect_to(const std::string& host, uint16_t port, uint16_t timeout_s, uint16_t* rc) {
  *rc = RXS_RC_NO_ANSWER;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      *rc = RXS_RC_FAILED;
      continue;
    }
    int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      err = ::poll(&p, 1, timeout_s * 1000) == 1 ? 0 : ETIMEDOUT;
      socklen_t len = sizeof err;
      if (err == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      ::close(fd);
      fd = -1;
      *rc = RXS_RC_NO_ANSWER;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *rc = RXS_RC_OK;
  }
  return fd;
}

// The IPv4 address of the socket's peer, network order; 0 for another family.
uint32_t peer_ipv4(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return 0;
  if (peer.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr;
  if (peer.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      uint32_t v4 = 0;
      std::memcpy(&v4, a.s6_addr + 12, 4);
      return v4;
    }
  }
  return 0;
}

// The TCP port of a target record: its own, else this installation's
// TCP/IP PORT (0 when neither is known).
uint16_t port_of(void* ctx, const uint8_t* target_record) {
  if (const uint16_t own = bytes::load16le(target_record + kPort); own != 0) return own;
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  return cfg != nullptr ? cfg->port : 0;
}

uint16_t protocol_of(const char* letter) {
  if (letter == nullptr) return 0;
  switch (letter[0]) {
    case 'T': return kTcp;
    case 'N': return plat::kLanNetBios;
    case 'I': return plat::kLanIpx;
    default: return 0;
  }
}

bool is_listening(int fd) {
  int on = 0;
  socklen_t len = sizeof on;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on != 0;
}

// Receives `length` bytes within the time-out (-1: the first byte without
// limit, the rest within block_seconds); every wait ends on a stop. A rest
// that does not follow in time is a broken block.
uint16_t receive_plain(void* ctx, RXS_CONN* conn, uint8_t* p, uint32_t length, int32_t timeout_s) {
  Deadline end = deadline_in(timeout_s);
  for (uint32_t got = 0; got < length;) {
    if (got > 0 && !end) end = deadline_in(block_seconds());
    switch (wait_readable(ctx, conn->socket, end)) {
      case Ready::yes: break;
      case Ready::timeout: return got == 0 ? RXS_RC_TIMEOUT : RXS_RC_LOST;
      case Ready::stop: return RXS_RC_END;
      case Ready::error: return RXS_RC_LOST;
    }
    const int flags = is_stream(conn) ? 0 : MSG_TRUNC;
    const ssize_t n = ::recv(conn->socket, p + got, length - got, flags);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0 && got == 0) return RXS_RC_END;
    if (n <= 0) return RXS_RC_LOST;
    if (!is_stream(conn) && static_cast<uint32_t>(n) != length) return RXS_RC_LOST;
    got += static_cast<uint32_t>(n);
  }
  return RXS_RC_OK;
}

// The same under TLS.
uint16_t receive_secure(void* ctx, tls::Channel& channel, uint8_t* p, uint32_t length, int32_t timeout_s) {
  Deadline end = deadline_in(timeout_s);
  const tls::StopFn stop = [ctx] { return stopping(ctx); };
  for (uint32_t got = 0; got < length;) {
    if (got > 0 && !end) end = deadline_in(block_seconds());
    size_t n = 0;
    if (const tls::Io io = channel.read_some(p + got, length - got, n, end, stop); io != tls::Io::done)
      return io_code(io, got > 0);
    got += static_cast<uint32_t>(n);
  }
  return RXS_RC_OK;
}

// The first receive of a TCP/IP connection: its opening decides how the
// session goes on (see the header). 0 when it may go on.
uint16_t take_opening(void* ctx, RXS_CONN* conn, Link& link, int32_t timeout_s) {
  const Deadline end = deadline_in(timeout_s);
  switch (tls::peek_opening(conn->socket, end, [ctx] { return stopping(ctx); })) {
    case tls::Opening::tls: return secure(ctx, conn, link, tls::Role::server, end ? end : deadline_in(block_seconds()));
    case tls::Opening::timeout: return RXS_RC_TIMEOUT;
    case tls::Opening::stop:
    case tls::Opening::ended: return RXS_RC_END;
    case tls::Opening::plain: break;
  }
  // Without [tls] plain only another server's start trigger may open plain
  // here: receive() reads it and sees.
  if (link.phase == Phase::accepted && !tls::plain_setting()) return RXS_RC_OK;
  return go_plain(ctx, conn, link) ? RXS_RC_OK : RXS_RC_LOST;
}

uint16_t receive(void* ctx, RXS_CONN* conn, uint8_t* p, uint32_t length, int32_t timeout_s) {
  Link* link = link_of(conn);
  if (link == nullptr) return receive_plain(ctx, conn, p, length, timeout_s);
  if (link->phase == Phase::called || link->phase == Phase::accepted) {
    if (uint16_t rc = take_opening(ctx, conn, *link, timeout_s); rc != 0) return rc;
    if (link->phase == Phase::accepted) {
      // Exactly a start trigger's 28 bytes, read plain, or nothing is
      // taken. What else opens plain (a plain client, a call's test block)
      // ends unanswered among the connections that end without a logon,
      // which the summary line counts: one line each could push the log
      // out.
      uint16_t rc = length == RB_COMMON_LEN ? receive_plain(ctx, conn, p, length, timeout_s) : RXS_RC_LOST;
      if (rc == RXS_RC_OK && !is_start_trigger(p)) rc = RXS_RC_LOST;
      if (rc == RXS_RC_OK) link->phase = Phase::trigger_read;
      return rc;
    }
  }
  switch (link->phase) {
    case Phase::secure: return receive_secure(ctx, *tls::session_of(conn->socket), p, length, timeout_s);
    case Phase::plain: return receive_plain(ctx, conn, p, length, timeout_s);
    default:
      // After a start trigger this side speaks first.
      refuse_plain(ctx, conn);
      return RXS_RC_LOST;
  }
}

// Sends all of `data` as the connection's phase asks.
uint16_t send(void* ctx, RXS_CONN* conn, const void* data, uint32_t length) {
  Link* link = link_of(conn);
  if (link != nullptr && link->phase == Phase::trigger_read) {
    if (tls::plain_setting()) {
      co_log2(ctx, KVXRX160W, nullptr, CO_MSG_LOG, nullptr, "%s", peer_text(conn).c_str());
      link->phase = Phase::plain;
    } else if (secure(ctx, conn, *link, tls::Role::client, deadline_in(block_seconds())) != 0) {
      return RXS_RC_FAILED;
    }
  }
  if (link != nullptr && link->phase == Phase::secure) {
    const tls::Io io = tls::session_of(conn->socket)
                           ->write_all(data, length, deadline_in(block_seconds()), [ctx] { return stopping(ctx); });
    return io == tls::Io::done ? RXS_RC_OK : RXS_RC_FAILED;
  }
  // Plain: the stand-ins, a plain session, or the 28-byte opening of a call.
  if (link != nullptr && link->phase != Phase::plain) {
    if (link->phase != Phase::called || link->opening_sent || length != RB_COMMON_LEN) {
      refuse_plain(ctx, conn);
      return RXS_RC_FAILED;
    }
    link->opening_sent = true;
  }
  return plat::send_all(conn->socket, data, length) == 0 ? RXS_RC_OK : RXS_RC_FAILED;
}

}  // namespace

KVXRBTCP_EXPORT uint16_t rxs_make_connect(void* ctx, RXS_CONN* conn, const char*, const void* target_record,
                                          uint16_t timeout_s) {
  conn->socket = -1;
  conn->peer_ipv4 = 0;
  const auto* r = static_cast<const uint8_t*>(target_record);
  conn->protocol = bytes::load16le(r + kProtocol);
  const std::string address(bytes::field_get(reinterpret_cast<const char*>(r + kAddress), kAddressLen));
  if (address.empty()) return RXS_RC_NO_ANSWER;
  if (conn->protocol == plat::kLanNetBios || conn->protocol == plat::kLanIpx) {
    conn->socket = plat::lan_connect(conn->protocol, address);
    return conn->socket < 0 ? RXS_RC_NO_ANSWER : RXS_RC_OK;
  }
  if (conn->protocol != kTcp) return RXS_RC_NO_ANSWER;
  const uint16_t port = port_of(ctx, r);
  if (port == 0) return RXS_RC_NO_ANSWER;
  uint16_t rc = RXS_RC_NO_ANSWER;
  conn->socket = connect_to(address, port, timeout_s, &rc);
  if (conn->socket >= 0) {
    conn->peer_ipv4 = peer_ipv4(conn->socket);
    link_add(conn->socket, Phase::called);
  }
  return rc;
}

KVXRBTCP_EXPORT uint16_t rxs_wait_connect(void* ctx, RXS_CONN* conn, int argc, char** argv) {
  conn->socket = -1;
  conn->peer_ipv4 = 0;
  conn->protocol = argc > 1 ? protocol_of(argv[1]) : 0;
  char* end = nullptr;
  const long listener = argc > 2 && argv[2] != nullptr ? std::strtol(argv[2], &end, 10) : -1;
  if (conn->protocol == 0 || listener < 0 || end == nullptr || *end != '\0' || !is_listening(static_cast<int>(listener)))
    return RXS_RC_FAILED;
  // Three tasks wait on one listener and each is woken by a connection
  // that only one of them takes: the others must not block in accept.
  const int fd_listener = static_cast<int>(listener);
  ::fcntl(fd_listener, F_SETFL, ::fcntl(fd_listener, F_GETFL) | O_NONBLOCK);
  for (;;) {
    if (stopping(ctx)) return RXS_RC_END;
    std::vector<pollfd> fds = pool_fds(fd_listener);
    const int n = ::poll(fds.data(), fds.size(), kSliceMs);
    if (n < 0 && errno != EINTR) return RXS_RC_FAILED;
    if (fds[0].revents & POLLNVAL) return RXS_RC_FAILED;
    const int fd = tend_pool(ctx, fd_listener, fds);
    if (fd < 0) continue;
    conn->socket = fd;
    if (conn->protocol == kTcp) {
      conn->peer_ipv4 = peer_ipv4(fd);
      link_add(fd, Phase::accepted);
    }
    return RXS_RC_OK;
  }
}

KVXRBTCP_EXPORT void rxs_note_unlogged_end(void* ctx, int evicted) {
  Pools& p = pools();
  std::optional<std::pair<uint32_t, uint32_t>> line;
  {
    std::lock_guard lock(p.mutex);
    line = count_unlogged(p, 1, evicted != 0 ? 1 : 0);
  }
  log_summary(ctx, line);
}

KVXRBTCP_EXPORT uint16_t rxs_send_data(void* ctx, RXS_CONN* conn, const void* data, uint32_t length, const char*) {
  return send(ctx, conn, data, length);
}

KVXRBTCP_EXPORT uint16_t rxs_receive_data(void* ctx, RXS_CONN* conn, void* buffer, uint32_t length, const char*,
                                          int32_t timeout_s) {
  if (conn->socket < 0) return RXS_RC_LOST;
  return receive(ctx, conn, static_cast<uint8_t*>(buffer), length, timeout_s);
}

// The block's own length is its buffer: an answer longer than that, or
// with a send length outside [28, length], is a broken link.
KVXRBTCP_EXPORT uint16_t rxs_do_rb(void* ctx, void* block, RXS_CONN* conn) {
  auto* b = static_cast<uint8_t*>(block);
  const uint16_t length = bytes::load16be(b + RB_OFF_LENGTH);
  const uint16_t send_length = bytes::load16be(b + RB_OFF_SEND_LENGTH);
  if (send_length < RB_COMMON_LEN || send_length > length) return RXS_RC_NO_ANSWER;
  const bool apart = !is_stream(conn);
  if (rxs_send_data(ctx, conn, b, apart ? RB_COMMON_LEN : send_length, "rxs_do_rb") != 0) return RXS_RC_LOST;
  if (apart && send_length > RB_COMMON_LEN &&
      rxs_send_data(ctx, conn, b + RB_COMMON_LEN, send_length - RB_COMMON_LEN, "rxs_do_rb") != 0)
    return RXS_RC_LOST;
  uint8_t header[RB_COMMON_LEN];
  if (receive(ctx, conn, header, sizeof header, -1) != 0) return RXS_RC_LOST;
  const uint16_t answer_length = bytes::load16be(header + RB_OFF_LENGTH);
  const uint16_t answered = bytes::load16be(header + RB_OFF_SEND_LENGTH);
  if (answered < RB_COMMON_LEN || answered > length || answer_length > length) return RXS_RC_LOST;
  std::memcpy(b, header, sizeof header);
  if (answered > RB_COMMON_LEN && receive(ctx, conn, b + RB_COMMON_LEN, answered - RB_COMMON_LEN, -1) != 0)
    return RXS_RC_LOST;
  return RXS_RC_OK;
}

KVXRBTCP_EXPORT uint16_t rxs_close_connect(void*, RXS_CONN* conn) {
  if (conn->socket >= 0) {
    link_drop(conn->socket);
    ::close(conn->socket);
  }
  conn->socket = -1;
  return RXS_RC_OK;
}

KVXRBTCP_EXPORT void xlate_rb(void* ctx, void* block, uint16_t direction) {
  co_xlate_rb(ctx, block, static_cast<uint8_t>(direction));
}
