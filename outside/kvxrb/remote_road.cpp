// The remote road of rb_api: one connection per session to the address of
// the server's SERVER entry: TCP/IP to its host at this installation's
// TCP/IP PORT, or the platform's NetBIOS or IPX/SPX stand-in for its name
// or address (platform/lan.h).
//
// Framing (both directions): the 28-byte header, then send length - 28
// bytes (over NetBIOS and IPX/SPX as two messages); the block travels in wire form (co_xlate_rb: integers in network
// order). The answer's header is checked before anything lands in the
// caller's block: a send length below 28 or above the caller's block
// length, a block length other than the caller's, an 'IA' (the server gave
// the session up) or a connection that breaks are a lost link: the session
// is closed and the block answered with RB_XPORT_FAIL (0x3005).
//
// An agent's 'ON' whose answer asks for the target password is followed at
// once by the 'PW' with the installation's target password: the session is
// handed to the agent proven, or not at all (the refusal's code).
//
// Passwords of 'PW' blocks travel scrambled with the session key that the
// 'ON' answer gave (co_hyde_pwd). The answer's password fields are the
// server's, taken as they come: it clears them and puts the session's rights
// word in the first four bytes, which unscrambling would turn into a word
// that depends on the second the session started.
//
// The blocks' own fields are turned by the layouts that this library
// registers before the first session starts (rb_layouts.cpp), the same
// tables the server turns them by; the records inside them by their owners'
// (a sender links the request-queue and database libraries for its queue
// entries and records).
//
// TLS (mora/co/tls.h): this side opens it as the client on every TCP/IP
// connection, a new one or the one the server called on (whose start
// trigger the service program read plain); one handshake per session.
// Under [tls] plain the session runs plain, logged once (KVXRX160W). The
// NetBIOS and IPX/SPX stand-ins stay plain.
//
// The connection: the one on which the server called this agent, when the
// service program holds one (its start trigger, outside/kvxsagnt) and its
// peer is an address of the server's host; else a new connection to that
// host. A call from any other address is closed unused: an agent's session
// is opened with its configured server only, never with whoever called.
#include "outside/kvxrb/remote_road.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/recxlat.h"
#include "mora/co/tls.h"
#include "mora/co/sysquery.h"
#include "mora/co/userpwd.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rbh_conn.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/fd_pass.h"
#include "platform/lan.h"
#include "platform/stream_io.h"

namespace rb_remote {
namespace {

namespace bytes = co::bytes;

constexpr int kConnectSeconds = 10;
// Longer than the longest wait a block asks of the server (RB_RCV_REQUEST
// waits 60 seconds for a request).
constexpr int kAnswerSeconds = 180;
constexpr int kStopCheckMs = 250;
constexpr uint16_t kIssueAccept = rb_code('I', 'A');
// The request-block release this library speaks (RB-API version and level).
constexpr uint32_t kOwnVersion = 2, kOwnLevel = 2;

struct Session {
  int fd = -1;
  uint32_t key = 0;
  uint16_t protocol = CO_PROT_TCP;
  std::shared_ptr<co::tls::Channel> tls;  // none: a plain session
};

bool sent_apart(uint16_t protocol) { return protocol == CO_PROT_NBI || protocol == CO_PROT_IPX; }

std::mutex sessions_mutex;
std::map<uint32_t, Session>& sessions() {
  static std::map<uint32_t, Session> table;
  return table;
}

// True once the process is asked to stop (signal 2 of the installation).
bool stopping(CO_CTX ctx) {
  uint16_t value = 0;
  return co_get_signal(ctx, EV_SHUT, &value) == 0 && value != 0;
}

// Reads exactly `n` bytes within kAnswerSeconds; a stop of the process ends
// the wait as a lost link, so that a server that never answers does not
// hold this process past its shutdown.
bool read_all(CO_CTX ctx, const Session& s, uint8_t* data, size_t n) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
  if (s.tls) return s.tls->read_exact(data, n, end, [ctx] { return stopping(ctx); }) == co::tls::Io::done;
  while (n > 0) {
    if (stopping(ctx) || std::chrono::steady_clock::now() > end) return false;
    pollfd p{s.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kStopCheckMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(s.fd, data, n, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    data += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool send_all(CO_CTX ctx, const Session& s, const uint8_t* data, size_t n) {
  if (!s.tls) return plat::send_all(s.fd, data, n) == 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
  return s.tls->write_all(data, n, end, [ctx] { return stopping(ctx); }) == co::tls::Io::done;
}

// TLS on the session's TCP/IP connection, or the plain session that
// [tls] plain asks for: false when the handshake failed (logged).
bool secure(CO_CTX ctx, Session& s, const std::string& host) {
  if (co::tls::plain_setting()) {
    co_log2(ctx, KVXRX160W, nullptr, CO_MSG_LOG, nullptr, "%s", host.c_str());
    return true;
  }
  auto channel = std::make_shared<co::tls::Channel>();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kAnswerSeconds);
  if (channel->open(ctx, s.fd, co::tls::Role::client, end, [ctx] { return stopping(ctx); }, host.c_str()) !=
      co::tls::Io::done)
    return false;
  s.tls = std::move(channel);
  return true;
}

// Ends the session's connection.
void close_session(Session& s) {
  if (s.tls) s.tls->close();
  s.tls.reset();
  ::close(s.fd);
}

void set_timeout(int fd, int option, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

int dial(CO_CTX ctx, const std::string& host) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  if (cfg == nullptr) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(cfg->port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    set_timeout(fd, SO_SNDTIMEO, kConnectSeconds);  // bounds connect() as well
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) set_timeout(fd, SO_RCVTIMEO, kAnswerSeconds);
  return fd;
}

// The address bytes of an IPv4 or IPv6 socket address (an IPv4 address
// mapped into IPv6 as its four bytes).
std::string address_of(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(a);
    return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
  }
  if (a->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
    const auto* b = reinterpret_cast<const char*>(&in6->sin6_addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return std::string(b + 12, 4);
    return std::string(b, 16);
  }
  return {};
}

bool peer_is_host(int fd, const std::string& host) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  const std::string from = address_of(reinterpret_cast<const sockaddr*>(&peer));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (from.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
  bool same = false;
  for (addrinfo* a = found; a != nullptr && !same; a = a->ai_next) same = address_of(a->ai_addr) == from;
  ::freeaddrinfo(found);
  return same;
}

// The connection on which the server called, from the service program;
// -1 when there is none from the server's host.
int called_connection(const std::string& host) {
  const std::string path = plat::called_socket_path();
  sockaddr_un un{};
  un.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof un.sun_path) return -1;
  std::memcpy(un.sun_path, path.c_str(), path.size());
  const int asker = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (asker < 0) return -1;
  int fd = -1;
  if (::connect(asker, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0) fd = plat::recv_fd(asker);
  ::close(asker);
  if (fd >= 0 && !peer_is_host(fd, host)) {
    ::close(fd);
    fd = -1;
  }
  if (fd >= 0) set_timeout(fd, SO_RCVTIMEO, kAnswerSeconds);
  return fd;
}

uint16_t lost(void* block) {
  bytes::store16le(static_cast<uint8_t*>(block) + RB_OFF_RC, RB_XPORT_FAIL);
  return RB_XPORT_FAIL;
}

// Scrambles both password fields of a 'PW' as the server unscrambles them:
// nothing without a session key, and never the "nopw_flg" marker, which the
// server compares as it stands.
void hide_passwords(CO_CTX ctx, uint32_t key, uint8_t* block) {
  if (key == 0) return;
  for (size_t at : {RB_PW_USER_PWD, RB_PW_TARGET_PWD})
    if (bytes::field_get(reinterpret_cast<const char*>(block + at), RB_PW_FIELD_LEN) != RB_NOPW_FLG)
      co_hyde_pwd(ctx, key, block + at, 0);
}

// One block out and its answer back into `block`; false for a lost link.
bool carry(CO_CTX ctx, const Session& s, void* block, uint16_t length) {
  std::vector<uint8_t> wire(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + length);
  bytes::store16le(wire.data() + RB_OFF_SEND_LENGTH, length);
  const bool passwords = bytes::load16le(wire.data()) == RB_CHECK_PWD && length >= RB_CHECK_PWD_LEN;
  if (passwords) hide_passwords(ctx, s.key, wire.data());
  co_xlate_rb(ctx, wire.data(), XLAT_TO_NETWORK);
  const size_t first = sent_apart(s.protocol) ? RB_COMMON_LEN : wire.size();
  if (!send_all(ctx, s, wire.data(), first)) return false;
  if (first < wire.size() && !send_all(ctx, s, wire.data() + first, wire.size() - first)) return false;

  std::vector<uint8_t> answer(length, 0);
  if (!read_all(ctx, s, answer.data(), RB_COMMON_LEN)) return false;
  if (bytes::load16be(answer.data()) == kIssueAccept) return false;
  const uint16_t send_length = bytes::load16be(answer.data() + RB_OFF_SEND_LENGTH);
  if (send_length < RB_COMMON_LEN || send_length > length) return false;
  if (bytes::load16be(answer.data() + RB_OFF_LENGTH) != length) return false;
  if (!read_all(ctx, s, answer.data() + RB_COMMON_LEN, send_length - RB_COMMON_LEN)) return false;
  // Bytes the server did not send stay as the caller had them: taken from
  // the block as it went out, in wire form, so that the translation below
  // turns them back once rather than turning host-order bytes.
  std::memcpy(answer.data() + send_length, wire.data() + send_length, length - send_length);
  co_xlate_rb(ctx, answer.data(), XLAT_FROM_NETWORK);
  std::memcpy(block, answer.data(), length);
  return true;
}

// An agent whose connection does not come from its target's address (a
// session it opens itself after the server's call ended, from the host's
// own address) proves its target with the installation's target password
// at once: a session left unproven is refused every request, and the agent
// would only open it again and again. 0, or the refusal of the 'PW', after
// which the session is closed.
uint16_t prove_agent_target(CO_CTX ctx, uint8_t* on, uint16_t length) {
  if (length < RB_START_API_LEN) return 0;
  const uint16_t kind = bytes::load16le(on + RB_ON_CLIENT_KIND);
  if (kind != RB_CLIENT_AGENT && kind != RB_CLIENT_AGENT2) return 0;
  if (bytes::field_get(reinterpret_cast<const char*>(on + RB_ON_TARGET_PWD), RB_ON_TARGET_PWD_LEN) != RB_PWD_ASK)
    return 0;
  uint8_t pw[RB_CHECK_PWD_LEN] = {};
  bytes::store16le(pw + RB_OFF_CODE, RB_CHECK_PWD);
  bytes::store16le(pw + RB_OFF_LENGTH, RB_CHECK_PWD_LEN);
  std::memcpy(pw + RB_OFF_HANDLE, on + RB_OFF_HANDLE, 8);
  bytes::field_put(reinterpret_cast<char*>(pw + RB_PW_USER_PWD), RB_PW_FIELD_LEN, RB_NOPW_FLG);
  char password[RB_PW_FIELD_LEN + 1] = {};
  co_get_target(ctx, nullptr, password);
  bytes::field_put(reinterpret_cast<char*>(pw + RB_PW_TARGET_PWD), RB_PW_FIELD_LEN,
                   bytes::field_get(password, RB_PW_FIELD_LEN));
  const uint16_t rc = exchange(ctx, pw, RB_CHECK_PWD_LEN);
  std::memset(password, 0, sizeof password);
  std::memset(pw + RB_PW_TARGET_PWD, 0, RB_PW_FIELD_LEN);
  if (rc == 0) return 0;
  if (has(bytes::load32le(on + RB_OFF_HANDLE))) {
    uint8_t off[RB_COMMON_LEN] = {};
    bytes::store16le(off + RB_OFF_CODE, RB_STOP_API);
    bytes::store16le(off + RB_OFF_LENGTH, RB_COMMON_LEN);
    std::memcpy(off + RB_OFF_HANDLE, on + RB_OFF_HANDLE, 8);
    exchange(ctx, off, RB_COMMON_LEN);
    std::lock_guard lock(sessions_mutex);
    if (auto it = sessions().find(bytes::load32le(on + RB_OFF_HANDLE)); it != sessions().end()) {
      close_session(it->second);
      sessions().erase(it);
    }
  }
  std::memset(on + RB_OFF_HANDLE, 0, 8);
  bytes::store16le(on + RB_OFF_RC, rc);
  return rc;
}

}  // namespace

bool server_host(CO_CTX ctx, std::string_view server, std::string& host, uint16_t& protocol) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  if (cfg == nullptr) return false;
  for (const CFG_SERVER& entry : cfg->server) {
    const std::string_view name = bytes::field_get(entry.name, sizeof entry.name);
    if (name.empty() || (!server.empty() && name != server)) continue;
    host = std::string(bytes::field_get(entry.address, sizeof entry.address));
    protocol = entry.protocol;
    return !host.empty();
  }
  return false;
}

uint16_t start(CO_CTX ctx, void* block, uint16_t length, const std::string& host, uint16_t protocol) {
  rb_register_layouts();
  // The server knows a remote client by its workstation: a client that
  // names no target is this one (the local road's server fills it itself).
  auto* on = static_cast<uint8_t*>(block);
  if (length >= RB_START_API_LEN && on[RB_ON_TARGET] == '\0') {
    char name[64] = {};
    co_get_target(ctx, name, nullptr);
    bytes::field_put(reinterpret_cast<char*>(on + RB_ON_TARGET), sizeof name, bytes::field_get(name, sizeof name));
  }
  // A caller that names no release (the agent's change-management process
  // fills only its kind and system) speaks this library's: a server refuses
  // release 0.
  if (length >= RB_START_API_LEN && bytes::load32le(on + RB_ON_VERSION) == 0) {
    bytes::store32le(on + RB_ON_VERSION, kOwnVersion);
    bytes::store32le(on + RB_ON_LEVEL, kOwnLevel);
  }
  Session s;
  s.protocol = protocol;
  if (sent_apart(protocol)) {
    s.fd = plat::lan_connect(protocol, host);
    if (s.fd >= 0) set_timeout(s.fd, SO_RCVTIMEO, kAnswerSeconds);
  } else {
    s.fd = called_connection(host);
    if (s.fd < 0) s.fd = dial(ctx, host);
    if (s.fd >= 0 && !secure(ctx, s, host)) {
      close_session(s);
      return lost(block);
    }
  }
  if (s.fd < 0) return lost(block);
  if (!carry(ctx, s, block, length)) {
    close_session(s);
    return lost(block);
  }
  const auto* b = static_cast<const uint8_t*>(block);
  const uint16_t rc = bytes::load16le(b + RB_OFF_RC);
  if (rc != 0) {
    close_session(s);
    return rc;
  }
  s.key = bytes::load32le(b + RB_ON_SESSION_KEY);
  {
    std::lock_guard lock(sessions_mutex);
    auto [it, fresh] = sessions().emplace(bytes::load32le(b + RB_OFF_HANDLE), s);
    if (!fresh) {
      close_session(it->second);
      it->second = s;
    }
  }
  return prove_agent_target(ctx, static_cast<uint8_t*>(block), length);
}

bool has(uint32_t handle) {
  std::lock_guard lock(sessions_mutex);
  return sessions().count(handle) != 0;
}

uint16_t exchange(CO_CTX ctx, void* block, uint16_t length) {
  const uint32_t handle = bytes::load32le(static_cast<uint8_t*>(block) + RB_OFF_HANDLE);
  Session s;
  {
    std::lock_guard lock(sessions_mutex);
    auto it = sessions().find(handle);
    if (it == sessions().end()) return lost(block);
    s = it->second;
  }
  const uint16_t code = bytes::load16le(block);
  const bool carried = carry(ctx, s, block, length);
  const uint16_t rc = carried ? bytes::load16le(static_cast<uint8_t*>(block) + RB_OFF_RC) : RB_XPORT_FAIL;
  if (!carried || (code == RB_STOP_API && rc == 0)) {
    std::lock_guard lock(sessions_mutex);
    sessions().erase(handle);
    close_session(s);
  }
  return carried ? rc : lost(block);
}

}  // namespace rb_remote
