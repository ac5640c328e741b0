// The conversation calls over TCP/IP (tu_tcp.h): set-up by init messages,
// records one at a time, the send right passed by REVERSE, CHECK pacing,
// ERROR from either side, and the end by DEALLOC or by closing.
//
// Set-up checks beyond the names and TP names of the init messages:
//   1. The allocating side takes an ACCEPT only from the connection's NEXT
//      DSU: a partner is known by its IP address alone, so another DSU's
//      ACCEPT is an allocation failure (KVXTC291E), not a warning.
//   2. A connection for which this server holds a secret (targetpw.h) is
//      set up only with a partner that proves it: the ALLOC's keyed answer
//      and clock (within the connection's time-out, at least a minute),
//      else REJECT reason 3; the ACCEPT's keyed answer to the ALLOC's
//      challenge, else an allocation failure (KVXTC290E). Without a secret
//      bytes 52-111 are not looked at.
//   3. A proven ALLOC is taken once: its answer is recorded in the
//      installation's proof table (segment MRXTCPRF, tu_tcp_wire.h) until
//      its clock leaves the window, and a copy within the window is
//      refused with reason 3 (KVXTC298E); so is an ALLOC whose answer
//      cannot be recorded (KVXTC299E).
// The secret lives in a wiped buffer on the stack for one set-up.
//
// TLS (mora/co/tls.h) carries the whole conversation, one handshake per
// connection before the ALLOC: the allocating side opens it as the client,
// the accepting side takes it as the server when the connection opens with
// a TLS handshake record. Under [tls] plain a side speaks the plain protocol
// (each plain conversation logged once, KVXTC310W) and still takes TLS from
// a partner that opens with it; without it a plain opening is closed
// unanswered (KVXTC311E). The session of each socket lives in the base
// library's table of the process.
//
// Locks: MRXNGSSS only while names are copied from or compared with the
// control segment, and while the proof table is read and written; the
// direction semaphore only while the allocation hold time is stored.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/tc.h"
#include "mora/co/msg/tcp.h"
#include "mora/co/targetpw.h"
#include "mora/co/tls.h"
#include "mora/co/exec.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"
#include "ng/common/tu_tcp.h"
#include "ng/common/tu_tcp_wire.h"
#include "platform/net.h"

namespace {

using namespace tu_tcp;
constexpr const char* kModule = "ng/mrxtutcp";
constexpr uint16_t kTries = 3;
constexpr uint32_t kMinProofWindowS = 60;

const uint8_t kOk[] = {0x80, 0, 0, MSG_OK}, kCheck[] = {0x80, 0, 0, MSG_CHECK}, kReverse[] = {0x80, 0, 0, MSG_REVERSE},
              kDealloc[] = {0x80, 0, 0, MSG_DEALLOC}, kError[] = {0x80, 0, 0, MSG_ERROR};

TU_TASK* task(CO_CTX ctx) { return tu_task(ctx); }

// The partner's address when the listener relays the conversation (see
// tu_tcp_start), empty otherwise: a process takes one accepted
// conversation, so one value serves it.
std::string relayed_from;

struct Secret {
  char text[CO_CONN_SECRET_MAX + 1] = {};
  ~Secret() { explicit_bzero(text, sizeof text); }
  std::string_view view() const { return text; }
};

void set_name(CO_CTX ctx, const char* name) { co::bytes::field_put(task(ctx)->conv_name, name); }

void name_connection(CO_CTX ctx) {
  char name[17];
  set_name(ctx, tu_conn_name(ctx, task(ctx)->conn, name));
}

const char* conv_name(CO_CTX ctx) { return task(ctx)->conv_name; }

void set_sense(CO_CTX ctx, uint32_t sense) {
  task(ctx)->sense = sense;
  task(ctx)->rpt_info_len = 0;
}

// ---------------------------------------------------------------- errors and trace

struct ErrorMessage {
  int err;
  uint16_t message;
};
constexpr ErrorMessage kErrorMessages[] = {
    {EMFILE, KVXTC236E},       {ENFILE, KVXTC236E},        {ENOBUFS, KVXTC236E},     {ESOCKTNOSUPPORT, KVXTC224E},
    {EAFNOSUPPORT, KVXTC224E}, {EADDRINUSE, KVXTC225E},    {EADDRNOTAVAIL, KVXTC226E}, {ENETDOWN, KVXTC227E},
    {ENETUNREACH, KVXTC228E},  {ENETRESET, KVXTC229E},     {ECONNABORTED, KVXTC230E}, {ECONNRESET, KVXTC231E},
    {EPIPE, KVXTC231E},        {ETIMEDOUT, KVXTC232E},     {ECONNREFUSED, KVXTC233E}, {EHOSTDOWN, KVXTC234E},
    {EHOSTUNREACH, KVXTC235E},
};

// The text of a socket error, logged as its own line too; valid until the
// next call.
const char* tcpip_error(CO_CTX ctx, int err) {
  static char text[CO_LOG_TEXT_MAX];
  uint16_t message = KVXTC238E;
  for (const ErrorMessage& m : kErrorMessages)
    if (m.err == err) message = m.message;
  if (message == KVXTC238E)
    co_log2_notest(ctx, message, text, CO_MSG_LOG, nullptr, "%d", err);
  else
    co_log2_notest(ctx, message, text, CO_MSG_LOG, nullptr, nullptr);
  // The text proper starts behind the message name and its colon.
  if (const char* colon = std::strstr(text, ": "); colon != nullptr)
    std::memmove(text, colon + 2, std::strlen(colon + 2) + 1);
  return text;
}

void trace_buffer(CO_CTX ctx, const char* what, const uint8_t* buffer, size_t length) {
  if (co_trc_test(ctx, 1, TRC_TC) == 0 || length == 0) return;
  co_trc2(ctx, 1, TRC_TC, "trace_buffer", "%s", what);
  // Whole lines of 16 bytes while more than 16 remain, then the last 1 to
  // 16 bytes, each followed by a blank.
  const size_t shown = length < 64 ? length : 64;
  size_t at = 0;
  for (; shown - at > 16; at += 16) {
    const uint8_t* b = buffer + at;
    co_trc2(ctx, 1, TRC_TC, "trace_buffer",
            "%2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x", b[0], b[1],
            b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  }
  char line[16 * 3 + 1] = {};
  for (size_t i = at; i < shown; ++i) std::snprintf(line + 3 * (i - at), 4, "%2.2x ", buffer[i]);
  co_trc2(ctx, 1, TRC_TC, "trace_buffer", "%s", line);
}

// ---------------------------------------------------------------- TLS

namespace tls = co::tls;

// ---------------------------------------------------------------- the socket

void tcpip_close(CO_CTX ctx, bool reset) {
  TU_TASK* t = task(ctx);
  if (t->sock >= 0) {
    tls::session_end(t->sock);
    ::close(t->sock);
  }
  if (!reset) return;
  t->sock = -1;
  t->conv_state = CONV_RESET;
  t->conv_active = 0;
}

uint32_t timeout_s(CO_CTX ctx) {
  TU_TASK* t = task(ctx);
  if (t->conn == TU_NONE16) return t->ctl->largest_tcp_timeout;
  const TU_CONN& c = t->ctl->conns[t->conn];
  if (c.network_type != TU_NET_TCP) tu_internal_error(ctx, "tcpip_wait", kModule, 1);
  return c.proto.tcp.timeout;
}

// Waits until the socket may be read (or written): true when it may.
bool tcpip_wait(CO_CTX ctx, bool for_read) {
  TU_TASK* t = task(ctx);
  pollfd p{t->sock, static_cast<short>(for_read ? POLLIN : POLLOUT), 0};
  const uint64_t ms = uint64_t{timeout_s(ctx)} * 1000;
  int n;
  while ((n = ::poll(&p, 1, ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms))) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    co_log2(ctx, KVXTC218E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conv_name(ctx), tcpip_error(ctx, errno));
    if (for_read) set_sense(ctx, TU_SENSE_RESOURCE);
    return false;
  }
  if (n == 0) {
    co_log2(ctx, KVXTC219E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
    return false;
  }
  return true;
}

// Part of `length` bytes under TLS, each wait bounded as tcpip_wait's:
// false (logged) when the conversation failed.
bool tls_transfer(CO_CTX ctx, tls::Channel& channel, uint8_t* buffer, size_t length, size_t& done, bool receive) {
  const tls::Deadline end = tls::deadline_in(static_cast<int32_t>(std::min<uint32_t>(timeout_s(ctx), INT32_MAX)));
  size_t n = 0;
  const tls::Io io = receive ? channel.read_some(buffer + done, length - done, n, end, tls::never)
                             : channel.write_all(buffer + done, length - done, end, tls::never);
  if (io == tls::Io::done) {
    done += receive ? n : length - done;
    return true;
  }
  if (io == tls::Io::timeout)
    co_log2(ctx, KVXTC219E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
  else if (io == tls::Io::closed && receive)
    co_log2(ctx, KVXTC221E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
  else
    co_log2(ctx, receive ? KVXTC220E : KVXTC222E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conv_name(ctx),
            tcpip_error(ctx, io == tls::Io::closed ? ECONNRESET : EPROTO));
  return false;
}

// Exactly `length` bytes: 5, or 6 with the socket closed.
uint16_t tcpip_transfer(CO_CTX ctx, uint8_t* buffer, size_t length, bool receive) {
  TU_TASK* t = task(ctx);
  if (!receive) trace_buffer(ctx, "sending data:", buffer, length);
  tls::Channel* channel = tls::session_of(t->sock);
  size_t done = 0;
  while (done < length) {
    if (channel != nullptr) {
      if (!tls_transfer(ctx, *channel, buffer, length, done, receive)) break;
      continue;
    }
    if (!tcpip_wait(ctx, receive)) break;
    const ssize_t n = receive ? ::recv(t->sock, buffer + done, length - done, 0)
                              : ::send(t->sock, buffer + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) {
      co_log2(ctx, receive ? KVXTC220E : KVXTC222E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conv_name(ctx),
              tcpip_error(ctx, errno));
      break;
    }
    if (n == 0 && receive) {
      co_log2(ctx, KVXTC221E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (done != length) {
    tcpip_close(ctx, true);
    return TU_EV_CONV_FAILURE;
  }
  if (receive) trace_buffer(ctx, "received data:", buffer, length);
  return TU_EV_OK;
}

uint16_t tcpip_rcv(CO_CTX ctx, uint8_t* buffer, size_t length) { return tcpip_transfer(ctx, buffer, length, true); }
uint16_t tcpip_send(CO_CTX ctx, const uint8_t* buffer, size_t length) {
  return tcpip_transfer(ctx, const_cast<uint8_t*>(buffer), length, false);
}

ReadExact reader(CO_CTX ctx) {
  return [ctx](uint8_t* to, size_t length) { return tcpip_rcv(ctx, to, length) == TU_EV_OK; };
}

void protocol_violation(CO_CTX ctx, const Record& r) {
  co_log2(ctx, KVXTC241E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%4.4hx", r.place, conv_name(ctx), r.word);
  tcpip_close(ctx, true);
}

// What a read record gives: 5 with its type, else 6 (a violation logged
// and the conversation closed).
uint16_t taken(CO_CTX ctx, const Record& r, uint16_t& type) {
  if (r.place != 0) protocol_violation(ctx, r);
  type = r.ok ? r.type : kTypeNone;
  return r.ok ? TU_EV_OK : TU_EV_CONV_FAILURE;
}

// One control message: 5 with its type, else 6.
uint16_t rcv_msg(CO_CTX ctx, uint16_t& type) {
  return taken(ctx, read_control(reader(ctx), task(ctx)->conv_state), type);
}

// One record in receive state: 5 with its type (kTypeData for a segment
// in the data buffer), else 6.
uint16_t rcv_msg_or_data(CO_CTX ctx, uint16_t& type) {
  TU_TASK* t = task(ctx);
  const Record r = read_record(reader(ctx), t->conv_buf);
  if (taken(ctx, r, type) != TU_EV_OK) return TU_EV_CONV_FAILURE;
  if (type == kTypeData) {
    t->conv_len = r.length;
  } else if (type == MSG_REVERSE) {
    t->conv_state = CONV_SEND;
    t->byte_count = 0;
    t->check_time = 0;
  } else if (type == MSG_DEALLOC) {
    co_log2(ctx, KVXTC160I, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
    tcpip_close(ctx, true);
  }
  return TU_EV_OK;
}

// Whether an init message has the first word and a type that may come
// here; a violation is logged (the caller closes the connection).
bool init_expected(CO_CTX ctx, const uint8_t msg[kInitLen], bool expect_alloc) {
  uint16_t word = 0;
  const uint16_t place = init_violation(msg, expect_alloc, word);
  if (place == 0) return true;
  co_log2(ctx, KVXTC241E, nullptr, CO_MSG_LOG, nullptr, "%d|%s|%4.4hx", place, conv_name(ctx), word);
  return false;
}

// No delay, keep-alive and non-blocking mode: warnings only for the last two.
void socket_modes(CO_CTX ctx, bool keepalive, bool nonblocking) {
  TU_TASK* t = task(ctx);
  const int on = 1;
  // Each record goes at once: a unit's last record, and then the turn,
  // must not wait for the acknowledgement of the one before, which the
  // partner delays while it waits for the turn.
  (void)::setsockopt(t->sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (keepalive && ::setsockopt(t->sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
    co_log2(ctx, KVXTC216W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conv_name(ctx), tcpip_error(ctx, errno));
  if (nonblocking) {
    const int flags = ::fcntl(t->sock, F_GETFL);
    if (flags < 0 || ::fcntl(t->sock, F_SETFL, flags | O_NONBLOCK) != 0)
      co_log2(ctx, KVXTC217W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conv_name(ctx), tcpip_error(ctx, errno));
  }
}

// ---------------------------------------------------------------- names and init messages

void build_init_msg(CO_CTX ctx, uint16_t type, uint32_t reason, uint8_t out[kInitLen]) {
  TU_TASK* t = task(ctx);
  InitFields f;
  f.type = type;
  f.dir = t->dir;
  f.reason = reason;
  tu_sem_take(ctx, t->ctl_sem, "build_init_msg");
  f.from_dsu = t->ctl->own_dsu;
  f.to_dsu = type == MSG_REJECT || t->conn == TU_NONE16 ? nullptr : t->ctl->conns[t->conn].next_dsu;
  build_init(f, out);
  tu_sem_give(ctx, t->ctl_sem, "build_init_msg");
}

struct NameCheck {
  bool partner_is_next_dsu = true;
  uint16_t result = 0;  // 0 good, 4 wrong TP names
};

NameCheck check_init_msg(CO_CTX ctx, uint16_t type, const uint8_t msg[kInitLen]) {
  TU_TASK* t = task(ctx);
  NameCheck check;
  char received[18], configured[18];
  tu_sem_take(ctx, t->ctl_sem, "check_init_msg");
  const char* next = t->ctl->conns[t->conn].next_dsu;
  if (!same_dsu(msg + INIT_FROM, next)) {
    check.partner_is_next_dsu = false;
    dsu_text(msg + INIT_FROM, received);
    dsu_text(reinterpret_cast<const uint8_t*>(next), configured);
    co_log2(ctx, KVXTC247W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", conv_name(ctx), received, configured);
  }
  if (type != MSG_REJECT && !same_dsu(msg + INIT_TO, t->ctl->own_dsu)) {
    dsu_text(msg + INIT_TO, received);
    dsu_text(reinterpret_cast<const uint8_t*>(t->ctl->own_dsu), configured);
    co_log2(ctx, KVXTC248W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", conv_name(ctx), received, configured);
  }
  tu_sem_give(ctx, t->ctl_sem, "check_init_msg");
  if (!partner_tps_right(msg, t->dir)) {
    co_log2(ctx, KVXTC245E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
    check.result = 4;
  }
  return check;
}

// The connection's secret: false when it cannot be used (logged).
bool load_secret(CO_CTX ctx, Secret& secret) {
  char name[17];
  if (co_conn_secret(ctx, tu_conn_name(ctx, task(ctx)->conn, name), secret.text)) return true;
  co_log2(ctx, KVXTC293E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
  return false;
}

void challenge(uint8_t out[kChallengeLen]) {
  if (::getrandom(out, kChallengeLen, 0) != static_cast<ssize_t>(kChallengeLen)) std::memset(out, 0, kChallengeLen);
}

uint32_t proof_window_s(CO_CTX ctx) {
  const uint32_t s = timeout_s(ctx);
  return s > kMinProofWindowS ? s : kMinProofWindowS;
}

uint32_t wall_clock_s() { return static_cast<uint32_t>(std::time(nullptr)); }

// Whether the proven ALLOC is the first use of its answer, recorded now:
// false (logged) for a copy, or when the answer cannot be recorded.
bool proof_first_use(CO_CTX ctx, const uint8_t alloc[kInitLen]) {
  TU_TASK* t = task(ctx);
  void* segment = co_malloc(ctx, sizeof(ProofTable), CO_SHRMEM, kProofSegment);
  if (segment == nullptr) {
    co_log2(ctx, KVXTC299E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
    return false;
  }
  auto* table = static_cast<ProofTable*>(segment);
  tu_sem_take(ctx, t->ctl_sem, "tu_accept_conv");
  const bool ready = proof_table_ready(*table);
  const ProofUse use = ready ? proof_use(*table, alloc, wall_clock_s(), proof_window_s(ctx)) : ProofUse::no_room;
  tu_sem_give(ctx, t->ctl_sem, "tu_accept_conv");
  co_free_int(ctx, segment, "tu_accept_conv");
  if (use == ProofUse::again) co_log2(ctx, KVXTC298E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
  if (use == ProofUse::no_room) co_log2(ctx, KVXTC299E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
  return use == ProofUse::first;
}

// ---------------------------------------------------------------- host names

// The addresses of the connection's partner host, up to three tries while
// the resolver asks to try again: false (logged) when none is had.
bool resolve_partner(CO_CTX ctx, const std::string& host, plat::HostAddresses& out) {
  plat::HostError e = plat::HostError::none;
  for (uint16_t i = 0; i < kTries; ++i) {
    e = plat::resolve_host(host, out);
    if (e != plat::HostError::try_again) break;
    co_delay(ctx, 1000);
  }
  if (e == plat::HostError::none && out.family == AF_INET && !out.v4.empty()) return true;
  const bool unknown = e == plat::HostError::none || e == plat::HostError::not_found || e == plat::HostError::no_data;
  co_log2(ctx, unknown ? KVXTC209E : KVXTC210E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conv_name(ctx), host.c_str());
  return false;
}

std::string partner_host(CO_CTX ctx) {
  const TU_CONN& c = task(ctx)->ctl->conns[task(ctx)->conn];
  return std::string(co::bytes::field_get(c.proto.tcp.server, sizeof c.proto.tcp.server));
}

// The names of the connection's partner server, which its certificate
// gives (tu_tcp_partner_names).
std::vector<std::string> partner_names(CO_CTX ctx) {
  TU_TASK* t = task(ctx);
  char dsu[16];
  tu_sem_take(ctx, t->ctl_sem, "partner_names");
  std::memcpy(dsu, t->ctl->conns[t->conn].next_dsu, sizeof dsu);
  tu_sem_give(ctx, t->ctl_sem, "partner_names");
  return tu_tcp_partner_names(ctx, dsu);
}

// Under TLS, whether the partner's certificate is that server's own, trusted
// for a server: a certificate trusted for an agent machine, or another
// server's, proves membership only (the refusal is logged).
bool partner_proven(CO_CTX ctx) {
  return tls::peer_fits(ctx, task(ctx)->sock, partner_names(ctx), tls::kAsServer, conv_name(ctx));
}

// ---------------------------------------------------------------- TLS set-up

tls::Deadline set_up_deadline(CO_CTX ctx) {
  return tls::deadline_in(static_cast<int32_t>(std::min<uint32_t>(timeout_s(ctx), INT32_MAX)));
}

// The allocating side: TLS as the client, or the plain protocol under
// [tls] plain. False when the conversation cannot go on (logged).
bool open_allocated(CO_CTX ctx) {
  if (!tls::plain_setting())
    return tls::session_open(ctx, task(ctx)->sock, tls::Role::client, set_up_deadline(ctx), tls::never,
                             conv_name(ctx)) == tls::Io::done &&
           partner_proven(ctx);
  co_log2(ctx, KVXTC310W, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
  return true;
}

// The accepting side: TLS when the partner opens with it, a plain
// conversation only under [tls] plain; then the partner's first init
// message into `msg`. Under TLS the listener saw only the handshake, so the
// whole opening, handshake and init message, must be done within one
// time-out (the largest while no connection is known), and a partner that
// sends its ALLOC a byte now and then holds the task no longer. False when
// the conversation cannot go on (logged; nothing sent, or the socket
// closed).
bool open_accepted(CO_CTX ctx, uint8_t msg[kInitLen]) {
  // The listener proved the partner in its TLS session: the ALLOC comes
  // first on the local socket, in clear.
  if (!relayed_from.empty()) return tcpip_rcv(ctx, msg, kInitLen) == TU_EV_OK;
  const tls::Deadline end = set_up_deadline(ctx);
  switch (tls::peek_opening(task(ctx)->sock, end, tls::never)) {
    case tls::Opening::tls: break;
    case tls::Opening::plain: {
      const bool plain = tls::plain_setting();
      co_log2(ctx, plain ? KVXTC310W : KVXTC311E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
      return plain && tcpip_rcv(ctx, msg, kInitLen) == TU_EV_OK;
    }
    case tls::Opening::timeout:
      co_log2(ctx, KVXTC219E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
      return false;
    default:
      co_log2(ctx, KVXTC221E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
      return false;
  }
  const int sock = task(ctx)->sock;
  if (tls::session_open(ctx, sock, tls::Role::server, end, tls::never, conv_name(ctx)) != tls::Io::done) return false;
  const tls::Io io = tls::session_of(sock)->read_exact(msg, kInitLen, end, tls::never);
  if (io == tls::Io::done) {
    trace_buffer(ctx, "received data:", msg, kInitLen);
    return true;
  }
  co_log2(ctx, io == tls::Io::timeout ? KVXTC219E : KVXTC221E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
  tcpip_close(ctx, true);
  return false;
}

// ---------------------------------------------------------------- allocation

int reserved_socket(CO_CTX ctx) {
  static bool ordinary_told = false;
  uint16_t port = 0;
  bool ordinary = false;
  const int fd = plat::rresvport(port, ordinary);
  if (fd < 0) {
    co_log2(ctx, KVXTC212E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conv_name(ctx), tcpip_error(ctx, errno));
    return -1;
  }
  if (ordinary && !ordinary_told) {
    ordinary_told = true;
    char own[INET_ADDRSTRLEN];
    const in_addr a = plat::own_address();
    inet_ntop(AF_INET, &a, own, sizeof own);
    co_log2(ctx, KVXTC292W, nullptr, CO_MSG_LOG, nullptr, "%s", own);
  }
  co_trc2(ctx, 3, TRC_TC, "tu_allocate_conv", "local port %hu", port);
  return fd;
}

// Connects the task's socket to the partner's service: false (logged).
bool connect_partner(CO_CTX ctx) {
  TU_TASK* t = task(ctx);
  const char* service = t->dir == TU_RECEIVE ? "Quillon-snd" : "Quillon-rcv";
  const std::optional<uint16_t> port = plat::service_port(service);
  if (!port) {
    co_log2(ctx, KVXTC211E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", conv_name(ctx), service);
    return false;
  }
  if (t->ctl->conns[t->conn].network_type != TU_NET_TCP) tu_internal_error(ctx, "tu_allocate_conv", kModule, 2);
  const std::string host = partner_host(ctx);
  plat::HostAddresses addresses;
  if (!resolve_partner(ctx, host, addresses)) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(*port);
  a.sin_addr = addresses.v4.front();
  char dotted[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a.sin_addr, dotted, sizeof dotted);
  co_log2(ctx, KVXTC239I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s|%d", conv_name(ctx), host.c_str(), dotted, service,
          *port);
  int rc;
  while ((rc = ::connect(t->sock, reinterpret_cast<const sockaddr*>(&a), sizeof a)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    co_log2(ctx, KVXTC213E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s|%s|%d", conv_name(ctx), tcpip_error(ctx, errno),
            host.c_str(), dotted, service, *port);
    return false;
  }
  socket_modes(ctx, false, true);
  return true;
}

// ALLOC sent and the answer judged: true when the conversation is set up.
bool exchange_alloc(CO_CTX ctx) {
  TU_TASK* t = task(ctx);
  Secret secret;
  if (!load_secret(ctx, secret)) return false;
  uint8_t alloc[kInitLen], answer[kInitLen], nonce[kChallengeLen];
  build_init_msg(ctx, MSG_ALLOC, 0, alloc);
  challenge(nonce);
  put_alloc_proof(alloc, secret.view(), nonce, wall_clock_s());
  if (tcpip_send(ctx, alloc, kInitLen) != TU_EV_OK || tcpip_rcv(ctx, answer, kInitLen) != TU_EV_OK) return false;
  if (!init_expected(ctx, answer, false)) return false;
  const uint16_t type = co::bytes::load16be(answer + INIT_TYPE);
  const NameCheck check = check_init_msg(ctx, type, answer);
  if (type == MSG_REJECT) {
    co_log2(ctx, KVXTC246E, nullptr, CO_MSG_LOG, nullptr, "%s|%d", conv_name(ctx),
            static_cast<int>(co::bytes::load32be(answer + INIT_REASON)));
    return false;
  }
  if (check.result != 0) return false;
  if (!check.partner_is_next_dsu) {
    char received[18], configured[18];
    dsu_text(answer + INIT_FROM, received);
    tu_sem_take(ctx, t->ctl_sem, "tu_allocate_conv");
    dsu_text(reinterpret_cast<const uint8_t*>(t->ctl->conns[t->conn].next_dsu), configured);
    tu_sem_give(ctx, t->ctl_sem, "tu_allocate_conv");
    co_log2(ctx, KVXTC291E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", conv_name(ctx), received, configured);
    return false;
  }
  if (!accept_proof_right(answer, secret.view(), alloc)) {
    co_log2(ctx, KVXTC290E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- acceptance

// The partner's dotted address into `out`: false (logged, the socket
// given up when it is not one).
bool partner_address(CO_CTX ctx, char out[INET_ADDRSTRLEN], in_addr& address) {
  TU_TASK* t = task(ctx);
  if (!relayed_from.empty()) {
    if (::inet_pton(AF_INET, relayed_from.c_str(), &address) != 1) {
      co_log2(ctx, KVXTC214E, nullptr, CO_MSG_LOG, nullptr, "%d", t->sock);
      return false;
    }
    inet_ntop(AF_INET, &address, out, INET_ADDRSTRLEN);
    return true;
  }
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getpeername(t->sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (errno == EBADF || errno == ENOTSOCK || errno == ENOTCONN) {
      co_log2(ctx, KVXTC214E, nullptr, CO_MSG_LOG, nullptr, "%d", t->sock);
      if (errno != ENOTCONN) t->sock = -1;
    } else {
      co_log2(ctx, KVXTC215E, nullptr, CO_MSG_LOG, nullptr, "%s", tcpip_error(ctx, errno));
    }
    return false;
  }
  address = a.sin_addr;
  inet_ntop(AF_INET, &a.sin_addr, out, INET_ADDRSTRLEN);
  co_trc2(ctx, 3, TRC_TC, "tu_accept_conv", "partner port %hu", ntohs(a.sin_port));
  return true;
}

// The first TCP/IP connection whose NEXT DSU sent the ALLOC, or TU_NONE16.
uint16_t find_connection(CO_CTX ctx, const uint8_t alloc[kInitLen]) {
  TU_TASK* t = task(ctx);
  uint16_t found = TU_NONE16;
  tu_sem_take(ctx, t->ctl_sem, "tu_accept_conv");
  for (uint16_t i = 0; i < t->ctl->conns_in_use && i < TU_MAX_CONNS && found == TU_NONE16; ++i) {
    const TU_CONN& c = t->ctl->conns[i];
    if (c.network_type == TU_NET_TCP && same_dsu(alloc + INIT_FROM, c.next_dsu)) found = i;
  }
  tu_sem_give(ctx, t->ctl_sem, "tu_accept_conv");
  return found;
}

// The reason to refuse the ALLOC of the partner at `address`, 0 none.
uint32_t judge_alloc(CO_CTX ctx, const uint8_t alloc[kInitLen], const char* dotted, in_addr address, Secret& secret) {
  TU_TASK* t = task(ctx);
  const uint16_t conn = find_connection(ctx, alloc);
  if (conn == TU_NONE16) {
    char dsu[18];
    dsu_text(alloc + INIT_FROM, dsu);
    co_log2(ctx, KVXTC243E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted, dsu);
    return 2;
  }
  t->conn = conn;
  name_connection(ctx);
  const std::string host = partner_host(ctx);
  plat::HostAddresses addresses;
  if (!resolve_partner(ctx, host, addresses)) return 3;
  bool listed = false;
  for (const in_addr& a : addresses.v4) listed = listed || a.s_addr == address.s_addr;
  if (!listed) {
    co_log2(ctx, KVXTC244E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", conv_name(ctx), dotted, host.c_str());
    return 3;
  }
  if (!partner_proven(ctx)) return 3;
  if (const NameCheck check = check_init_msg(ctx, MSG_ALLOC, alloc); check.result != 0) return check.result;
  if (!load_secret(ctx, secret)) return 3;
  if (!alloc_proof_right(alloc, secret.view(), wall_clock_s(), proof_window_s(ctx))) {
    co_log2(ctx, KVXTC290E, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
    return 3;
  }
  // Without a secret there is no proof, and nothing a copy could take over.
  if (!secret.view().empty() && !proof_first_use(ctx, alloc)) return 3;
  return 0;
}

void close_listener(CO_CTX ctx) {
  TU_TASK* t = task(ctx);
  if (t->listen_sock >= 0) ::close(t->listen_sock);
  t->listen_sock = -1;
}

void require(CO_CTX ctx, bool condition, const char* function, int position) {
  if (!condition) tu_internal_error(ctx, function, kModule, position);
}

}  // namespace

// ---------------------------------------------------------------- the calls

int tu_tcp_handle(const char* text) {
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && fd >= 0 && fd <= INT32_MAX ? static_cast<int>(fd) : -1;
}

std::vector<std::string> tu_tcp_partner_names(CO_CTX ctx, const char next_dsu[16]) {
  std::vector<std::string> names;
  auto target = std::make_unique<DB_TARGET_CONFIG>();
  char dsu[16];
  std::memcpy(dsu, next_dsu, sizeof dsu);
  if (db_trg_from_rr(ctx, dsu, target.get(), sizeof target->fixed) == 0)
    names.emplace_back(co::bytes::field_get(target->fixed.target_name, sizeof target->fixed.target_name));
  std::string ren(co::bytes::field_get(dsu + 8, 8));
  while (!ren.empty() && ren.back() == ' ') ren.pop_back();
  names.push_back(ren);
  return names;
}

void tu_tcp_start(CO_CTX ctx, int listen_sock, int sock, const char* relayed) {
  TU_TASK* t = task(ctx);
  relayed_from = relayed != nullptr ? relayed : "";
  t->conv_network = TU_NET_TCP;
  t->conv_state = CONV_RESET;
  t->listen_sock = listen_sock;
  t->sock = sock;
  t->byte_count = 0;
  t->check_time = 0;
  t->conv_name[0] = '\0';
}

uint16_t tu_tcp_allocate_conv(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = task(ctx);
  require(ctx, t->conv_active == 0 && t->conv_state == CONV_RESET && t->conn != TU_NONE16, "tu_allocate_conv", 3);
  t->sock = -1;
  name_connection(ctx);
  t->sock = reserved_socket(ctx);
  bool ok = false;
  if (t->sock >= 0) {
    socket_modes(ctx, true, false);
    ok = connect_partner(ctx) && open_allocated(ctx) && exchange_alloc(ctx);
  }
  if (ok) {
    t->conv_state = CONV_SEND;
    t->conv_active = 1;
    co_log2(ctx, KVXTC121I, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
    return co_trc_fn_.ret(TU_EV_OK);
  }
  set_sense(ctx, TU_SENSE_ALLOC_FAILURE);
  co_log2(ctx, KVXTC122E, nullptr, CO_MSG_LOG, nullptr, "%s|%04hx|%04hx", conv_name(ctx),
          static_cast<uint16_t>(t->sense >> 16), static_cast<uint16_t>(t->sense));
  if (t->sock >= 0) tcpip_close(ctx, true);
  tu_set_alloc_hold(ctx);
  return co_trc_fn_.ret(TU_EV_ALLOC_FAILURE);
}

uint16_t tu_tcp_accept_conv(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = task(ctx);
  require(ctx, t->conv_active == 0 && t->conv_state == CONV_RESET, "tu_accept_conv", 4);
  // The ALLOC names the connection; until then none is known, and every
  // wait is bounded by the largest time-out.
  t->conn = TU_NONE16;
  close_listener(ctx);
  uint32_t reason = 0;
  char dotted[INET_ADDRSTRLEN] = {};
  in_addr address{};
  uint8_t alloc[kInitLen];
  Secret secret;
  if (partner_address(ctx, dotted, address)) {
    co_log2(ctx, KVXTC240I, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
    set_name(ctx, dotted);
    socket_modes(ctx, relayed_from.empty(), true);  // a local socket keeps no TCP/IP modes
    if (open_accepted(ctx, alloc)) {
      if (init_expected(ctx, alloc, true) && (reason = judge_alloc(ctx, alloc, dotted, address, secret)) == 0) {
        uint8_t accept[kInitLen], nonce[kChallengeLen];
        build_init_msg(ctx, MSG_ACCEPT, 0, accept);
        challenge(nonce);
        put_accept_proof(accept, secret.view(), alloc, nonce, wall_clock_s());
        if (tcpip_send(ctx, accept, kInitLen) == TU_EV_OK) {
          t->conv_state = CONV_RECEIVE;
          t->conv_active = 1;
          co_log2(ctx, KVXTC119I, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
          return co_trc_fn_.ret(TU_EV_OK);
        }
      }
    }
  }
  if (reason != 0 && t->sock >= 0) {
    uint8_t reject[kInitLen];
    build_init_msg(ctx, MSG_REJECT, reason, reject);
    tcpip_send(ctx, reject, kInitLen);
  }
  if (t->sock >= 0) tcpip_close(ctx, true);
  return co_trc_fn_.ret(TU_EV_NOT_ACCEPTED);
}

void tu_tcp_reject_conv(CO_CTX ctx, uint16_t answer) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = task(ctx);
  t->conn = TU_NONE16;  // a refused conversation is matched to no connection
  close_listener(ctx);
  char dotted[INET_ADDRSTRLEN] = {};
  in_addr address{};
  if (answer != 0 && t->sock >= 0 && partner_address(ctx, dotted, address)) {
    co_log2(ctx, KVXTC242W, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
    set_name(ctx, dotted);
    socket_modes(ctx, relayed_from.empty(), true);  // a local socket keeps no TCP/IP modes
    uint8_t msg[kInitLen];
    if (open_accepted(ctx, msg)) {
      build_init_msg(ctx, MSG_REJECT, 1, msg);
      tcpip_send(ctx, msg, kInitLen);
    }
  }
  if (t->sock >= 0) tcpip_close(ctx, true);
  co_trc_fn_.ret(0);
}

uint16_t tu_tcp_dealloc_conv(CO_CTX ctx, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = task(ctx);
  // A failed call has already closed and reset the conversation; an
  // abnormal end of it has nothing left to do.
  if (t->conv_active == 0 && kind == TU_EV_DEALLOC_ABEND) return co_trc_fn_.ret(TU_EV_OK);
  require(ctx, t->conv_active != 0 && t->conn != TU_NONE16, "tu_dealloc_conv", 5);
  require(ctx, kind == TU_EV_DEALLOC_ABEND || (kind == TU_EV_IDLE_END && t->conv_state == CONV_SEND),
          "tu_dealloc_conv", 6);
  if (kind == TU_EV_IDLE_END) tcpip_send(ctx, kDealloc, sizeof kDealloc);
  if (t->sock >= 0) tcpip_close(ctx, true);
  t->conv_state = CONV_RESET;
  t->conv_active = 0;
  co_log2(ctx, KVXTC123I, nullptr, CO_MSG_LOG, nullptr, "%s", conv_name(ctx));
  return co_trc_fn_.ret(TU_EV_OK);
}

void tu_tcp_close_exit(CO_CTX ctx) {
  close_listener(ctx);
  if (task(ctx)->sock >= 0) tcpip_close(ctx, true);
}

uint16_t tu_tcp_rcv_buf_mgr(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = task(ctx);
  require(ctx, t->conv_active != 0 && t->conv_state != CONV_RESET && t->conn != TU_NONE16, "tu_rcv_buf_mgr", 7);
  uint16_t result = TU_EV_CONV_FAILURE;
  t->conv_len = 0;
  if (t->conv_state == CONV_SEND) {
    if (tcpip_send(ctx, kReverse, sizeof kReverse) != TU_EV_OK) {
      set_sense(ctx, TU_SENSE_RESOURCE);
      return co_trc_fn_.ret(result);
    }
    t->conv_state = CONV_RECEIVE;
  }
  for (;;) {
    uint16_t type = kTypeNone;
    if (rcv_msg_or_data(ctx, type) != TU_EV_OK) break;
    if (type == MSG_CHECK) {
      if (tcpip_send(ctx, kOk, sizeof kOk) != TU_EV_OK) break;
      continue;
    }
    if (type == kTypeData) result = TU_EV_OK;
    else if (type == MSG_REVERSE) result = TU_EV_CHANGE_DIRECTION;
    else if (type == MSG_DEALLOC) result = TU_EV_DEALLOC_NORMAL;
    else if (type == MSG_ERROR) result = tcpip_send(ctx, kOk, sizeof kOk) == TU_EV_OK ? uint16_t{TU_EV_PROGRAM_ERROR} : result;
    else tu_internal_error(ctx, "tu_rcv_buf_mgr", kModule, 8);
    break;
  }
  if (result == TU_EV_CONV_FAILURE) set_sense(ctx, TU_SENSE_RESOURCE);
  return co_trc_fn_.ret(result);
}

uint16_t tu_tcp_send_conv_mgr(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = task(ctx);
  require(ctx, t->conv_active != 0 && t->conv_state == CONV_SEND && t->conn != TU_NONE16, "tu_send_conv_mgr", 9);
  require(ctx, t->conv_len <= kSegmentMax && segments_chain({t->conv_buf, t->conv_len}), "tu_send_conv_mgr", 10);
  uint16_t result = TU_EV_OK;
  if (t->byte_count >= 4096) {
    const uint32_t now = tu_now(ctx);
    if (t->check_time == 0 || now >= t->check_time + 1) {
      uint16_t type = kTypeNone;
      if (tcpip_send(ctx, kCheck, sizeof kCheck) != TU_EV_OK || rcv_msg(ctx, type) != TU_EV_OK) {
        result = TU_EV_CONV_FAILURE;
      } else if (type == MSG_OK) {
        t->byte_count = 0;
        t->check_time = now;
      } else {
        result = tcpip_send(ctx, kReverse, sizeof kReverse) == TU_EV_OK ? TU_EV_PROGRAM_ERROR : TU_EV_CONV_FAILURE;
        if (result == TU_EV_PROGRAM_ERROR) t->conv_state = CONV_RECEIVE;
      }
    }
  }
  if (result == TU_EV_OK) {
    result = tcpip_send(ctx, t->conv_buf, t->conv_len);
    t->byte_count += t->conv_len;
  }
  t->conv_len = 0;
  if (result == TU_EV_CONV_FAILURE) set_sense(ctx, TU_SENSE_RESOURCE);
  return co_trc_fn_.ret(result);
}

uint16_t tu_tcp_send_error(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = task(ctx);
  require(ctx, t->conv_active != 0 && t->conv_state != CONV_RESET && t->conn != TU_NONE16, "tu_send_error", 11);
  uint16_t result = TU_EV_CONV_FAILURE;
  uint16_t type = kTypeNone;
  bool stopped = false;  // a record that lets this side report its error
  while (t->conv_state == CONV_RECEIVE && !stopped) {
    if (rcv_msg_or_data(ctx, type) != TU_EV_OK) break;
    if (type == MSG_DEALLOC) return co_trc_fn_.ret(TU_EV_DEALLOC_NORMAL);
    stopped = type == MSG_CHECK || type == MSG_REVERSE || type == MSG_ERROR;
  }
  const bool may_report = t->conv_state == CONV_SEND || stopped;
  if (may_report && tcpip_send(ctx, kError, sizeof kError) == TU_EV_OK && rcv_msg(ctx, type) == TU_EV_OK) {
    if (t->conv_state == CONV_SEND) {
      if (type == MSG_OK) {
        result = TU_EV_OK;
      } else if (tcpip_send(ctx, kReverse, sizeof kReverse) == TU_EV_OK) {
        t->conv_state = CONV_RECEIVE;
        result = TU_EV_PROGRAM_ERROR;
      }
    } else if (type == MSG_REVERSE) {
      t->conv_state = CONV_SEND;
      result = TU_EV_OK;
    } else {
      protocol_violation(ctx, Record{false, type, 0, 5, type});
    }
  }
  return co_trc_fn_.ret(result == TU_EV_CONV_FAILURE ? uint16_t{TU_EV_RESOURCE_FAILURE} : result);
}
