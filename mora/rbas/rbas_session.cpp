// The sessions of the connection tasks: accept_client (a listening task),
// call_client (a task that calls its target), process_rb_session (the
// server side of every session) and the reservation of the served target
// in the scheduler's work area (reserve_target, unreserve_target).
//
// Block buffer of a session: the work area's 28-byte rb_header while only
// headers have arrived; "RBAS_BUFFER" (32767 bytes) from the first block
// that is longer or that goes to the request-block API server, which may
// answer a back-level client with more than it sent and so is always
// handed a buffer of that size. Bytes behind the received send length are
// zero, never those of an earlier block.
//
// Every header is read through the bounded reader in network order before
// anything else of the block is received: a send length below 28 or above
// the block length, or a block length above 32767, ends the session with 5
// (KVXRX011W), nothing answered.
//
// NetBIOS and IPX/SPX send an answer as header and rest, two messages; the
// others send it whole.
//
// Every wait for the client's next block has a time-out: 180 seconds for a
// user interface of level 2, STS IDLE TIME for a server, DACA IDLE TIME for
// an agent (of every release); [connections] logon seconds of platform.ini
// (default 30) before the 'ON', and [connections] idle seconds (default
// 180) for a command line and an older user interface. A connection of a
// listening task is one that has not logged on until its 'ON' is answered
// with 0 (rbas_unproven.h).
//
// A server that a calling task called answers as its agent; under TLS its
// certificate must be that server's own, trusted for a server, or the 'ON'
// is answered 0x3002 (co::tls::peer_fits logs why).
//
// An agent's target is reserved only once the agent has proven it (by its
// address, or by 'PW' later in the session): an agent that names a target
// it cannot prove keeps no one out. A reservation that is refused then ends
// the session with the block that proved it, answered 0x3141.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/log_collect.h"
#include "mora/co/msg/rb.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/reader.h"
#include "mora/co/tls.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rbh_conn.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/rbas_async.h"
#include "mora/rbas/rbas_unproven.h"
#include "mora/rh/rbh_server.h"
#include "platform/sysinfo.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kIssueAccept = rb_code('I', 'A');
constexpr int32_t kUiSeconds = 180;
constexpr int32_t kLogonSeconds = 30;
constexpr int32_t kIdleSeconds = 180;
constexpr uint16_t kConnectedSeconds = 600;
constexpr uint16_t kConnectSeconds = 10;
constexpr size_t kNameLen = 64;
constexpr uint8_t kAnswerFlag = 2;
constexpr int32_t kHandBackWaitMs = 1000;

bool rxs_protocol(uint16_t protocol) {
  return protocol == CO_PROT_TCP || protocol == CO_PROT_NBI || protocol == CO_PROT_IPX;
}
bool sent_apart(uint16_t protocol) { return protocol == CO_PROT_NBI || protocol == CO_PROT_IPX; }
bool has_operations(uint16_t protocol) { return rxs_protocol(protocol) || protocol == CO_PROT_ASY; }

// The connection operations of the session's protocol: the protocol
// module's, or the serial line's (the task's line) for type 7.
uint16_t receive_data(CO_CTX ctx, RXS_CONN* conn, uint16_t protocol, void* buffer, uint32_t count, const char* what,
                      int32_t timeout_s) {
  if (protocol == CO_PROT_ASY) return asy_receive_data(ctx, rbas_tws(ctx)->line, buffer, count, what, timeout_s);
  return rxs_receive_data(ctx, conn, buffer, count, what, timeout_s);
}
uint16_t send_data(CO_CTX ctx, RXS_CONN* conn, uint16_t protocol, const void* data, uint32_t count, const char* what) {
  if (protocol == CO_PROT_ASY) return asy_send_data(ctx, rbas_tws(ctx)->line, data, count, what);
  return rxs_send_data(ctx, conn, data, count, what);
}

struct Session {
  std::string client = "UNKNOWN";
  std::string kind = "UNKNOWN";
  uint32_t level = 0, version = 0;
  uint8_t handle[8] = {};
  bool api_started = false, stopped = false, no_end_message = false;
  bool reserve_once_proven = false;     // an agent's target, not reserved yet
  uint8_t* buffer = nullptr;            // rb_header or big
  std::unique_ptr<uint8_t[]> big;
  // The waits without a value of their own, read once per session.
  int32_t logon_s = plat::setting_seconds("connections", "logon seconds", kLogonSeconds);
  int32_t idle_s = plat::setting_seconds("connections", "idle seconds", kIdleSeconds);
};

int32_t pass_timeout(CO_CTX ctx, const Session& s) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  TCB* tcb = co_tcb(ctx);
  if (s.kind == "UI" && ((s.level != 0 && s.level != 101) || s.version >= 2)) {
    tcb->rbas_accept = 1;
    return kUiSeconds;
  }
  if (s.kind == "CLI") {
    tcb->rbas_accept = 1;
    return s.idle_s;
  }
  if (s.kind == "STS") return static_cast<int32_t>(cfg->sts_idle_time);
  if (s.kind == "DACA") return static_cast<int32_t>(cfg->daca_idle_time);
  return s.kind == "UNKNOWN" ? s.logon_s : s.idle_s;
}

// The large buffer, made once; false when there is no memory.
bool ensure_big(CO_CTX ctx, Session& s) {
  if (s.big) return true;
  s.big.reset(new (std::nothrow) uint8_t[RBAS_BUFFER_LEN]);
  if (!s.big) {
    co_log2(ctx, KVXRX026E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<int16_t>(RBAS_BUFFER_LEN));
    return false;
  }
  std::memset(s.big.get(), 0, RBAS_BUFFER_LEN);
  std::memcpy(s.big.get(), s.buffer, RB_COMMON_LEN);
  s.buffer = s.big.get();
  return true;
}

uint16_t refuse_header(CO_CTX ctx, const char* field, uint16_t value) {
  co_log2(ctx, KVXRX011W, nullptr, CO_MSG_LOG, nullptr, "%s|%hd", field, static_cast<int16_t>(value));
  return RBAS_RC_FAILED;
}

// Receives one block (wire form) into the session's buffer: 0, the
// transport's code, or 5 / 6 for a refused header / no memory.
uint16_t receive_block(CO_CTX ctx, RXS_CONN* conn, uint16_t protocol, Session& s, int32_t timeout_s) {
  if (uint16_t rc = receive_data(ctx, conn, protocol, s.buffer, RB_COMMON_LEN, "header", timeout_s); rc != 0)
    return rc;
  co::ByteReader r(s.buffer, RB_COMMON_LEN, bytes::Order::big);
  uint16_t code = 0, length = 0, send_length = 0;
  r.u16(code), r.u16(length), r.u16(send_length);
  if (send_length > length) return refuse_header(ctx, "send_length", send_length);
  if (length > RBAS_BUFFER_LEN) return refuse_header(ctx, "length", length);
  if (send_length < RB_COMMON_LEN) return refuse_header(ctx, "send_length", send_length);
  if (length > RB_COMMON_LEN && !ensure_big(ctx, s)) return RBAS_RC_NO_MEMORY;
  if (s.big) std::memset(s.buffer + send_length, 0, RBAS_BUFFER_LEN - send_length);
  if (send_length > RB_COMMON_LEN)
    return receive_data(ctx, conn, protocol, s.buffer + RB_COMMON_LEN, send_length - RB_COMMON_LEN, "data",
                        timeout_s);
  return 0;
}

// Sends the answer in the buffer (host order): flag byte 2, wire form.
uint16_t send_answer(CO_CTX ctx, RXS_CONN* conn, uint16_t protocol, uint8_t* block) {
  block[RB_COMMON_LEN - 1] = kAnswerFlag;
  const uint16_t length = bytes::load16le(block + RB_OFF_LENGTH);
  uint16_t answered = bytes::load16le(block + RB_OFF_SEND_LENGTH);
  if (answered < RB_COMMON_LEN || answered > length) answered = length;
  bytes::store16le(block + RB_OFF_SEND_LENGTH, answered);
  xlate_rb(ctx, block, 1);
  if (!sent_apart(protocol)) return send_data(ctx, conn, protocol, block, answered, "answer");
  if (uint16_t rc = rxs_send_data(ctx, conn, block, RB_COMMON_LEN, "answer header"); rc != 0) return rc;
  if (answered == RB_COMMON_LEN) return 0;
  return rxs_send_data(ctx, conn, block + RB_COMMON_LEN, answered - RB_COMMON_LEN, "answer data");
}

std::string name_field(const uint8_t* block, size_t offset) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(block + offset), kNameLen));
}

// An 'ON' of a client: the code to answer with before the API server sees
// it (0: pass it on); *end_silently when the session ends unanswered.
uint16_t check_start(CO_CTX ctx, Session& s, const RXS_CONN* conn, uint16_t protocol, uint16_t* agent,
                     const char* true_client, bool* end_silently) {
  uint8_t* b = s.buffer;
  s.level = bytes::load32le(b + RB_ON_LEVEL);
  s.version = bytes::load32le(b + RB_ON_VERSION);
  s.client = name_field(b, RB_ON_TARGET);
  if (b[RB_ON_SERVER] == '\0') bytes::field_put(reinterpret_cast<char*>(b + RB_ON_SERVER), kNameLen, co_tcb(ctx)->target);
  const uint16_t kind = bytes::load16le(b + RB_ON_CLIENT_KIND);
  if (kind == RB_CLIENT_AGENT) {
    s.kind = "DACA";
    *agent = 1;
    bytes::store16le(b + RB_OFF_RC, 0);
    if (true_client != nullptr && s.client != true_client) {
      co_log2(ctx, KVXRX005I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", s.client.c_str(), "DACA");
      co_log2(ctx, KVXRB008E, nullptr, CO_MSG_LOG, nullptr, "%s", s.client.c_str());
      *end_silently = true;
      return RBAS_RC_NO_TARGET;
    }
    auto rec = std::unique_ptr<TRG_CNTL>(new (std::nothrow) TRG_CNTL());
    if (!rec) return RB_RC_NO_MEMORY;
    const char* key = s.client.c_str();
    if (db_get(ctx, DB_TRG, 1, &key, rec.get(), sizeof *rec) == DBE_NOT_FOUND) return 0;
    // A server that this server called answers as its agent: under TLS only
    // with that server's own certificate, trusted for a server (one trusted
    // for an agent machine, or another server's, proves membership only).
    if (true_client != nullptr && (rec->type & DB_SERVER) && conn != nullptr && conn->socket >= 0 &&
        !co::tls::peer_fits(ctx, conn->socket, {s.client}, co::tls::kAsServer, s.client.c_str()))
      return RB_RC_NOT_AUTH;
    s.reserve_once_proven = true;
    return 0;
  }
  *agent = 0;
  s.kind = kind == RB_CLIENT_STS ? "STS" : kind == RB_CLIENT_CLI ? "CLI" : "UI";
  if (protocol != CO_PROT_ASY) return 0;
  const uint16_t rc = reserve_target(ctx, s.client.c_str(), CO_PROT_ASY, 0);
  return rc == RBAS_RC_NO_TARGET ? 0 : rc;
}

// The reservation of an agent's target once the agent has proven it: 0, or
// the refusal that ends the session.
uint16_t reserve_when_proven(CO_CTX ctx, Session& s, uint16_t protocol) {
  if (!s.reserve_once_proven || !s.api_started || rbh_task_flags(ctx).target_ok == 0) return 0;
  s.reserve_once_proven = false;
  return reserve_target(ctx, s.client.c_str(), protocol, 1);
}

// Turns the answered 'RR' into the 28-byte 'IA' that ends an agent's wait:
// code and both lengths in network order, the rest as it stands.
uint16_t issue_accept(CO_CTX ctx, RXS_CONN* conn, uint16_t protocol, uint8_t* block) {
  bytes::store16be(block + RB_OFF_CODE, kIssueAccept);
  bytes::store16be(block + RB_OFF_LENGTH, RB_COMMON_LEN);
  bytes::store16be(block + RB_OFF_SEND_LENGTH, RB_COMMON_LEN);
  return send_data(ctx, conn, protocol, block, RB_COMMON_LEN, "issue accept");
}

void stop_locally(CO_CTX ctx, Session& s) {
  if (!ensure_big(ctx, s)) return;
  uint8_t* b = s.buffer;
  std::memset(b, 0, RB_COMMON_LEN);
  bytes::store16le(b + RB_OFF_CODE, RB_STOP_API);
  bytes::store16le(b + RB_OFF_LENGTH, RB_COMMON_LEN);
  bytes::store16le(b + RB_OFF_SEND_LENGTH, RB_COMMON_LEN);
  std::memcpy(b + RB_OFF_HANDLE, s.handle, sizeof s.handle);
  rb_api_stub(ctx, b);
}

void record_status(CO_CTX ctx, const char* target, bool connected) {
  TRG_STAT stat{};
  if (db_get_trg_stat(ctx, target, &stat) != 0) return;
  stat.timer = connected ? kConnectedSeconds : 0;
  stat.active = connected ? 1 : 0;
  db_put_trg_stat(ctx, target, &stat);
}

}  // namespace

uint16_t process_rb_session(CO_CTX ctx, RXS_CONN* conn, uint16_t protocol, uint16_t* agent,
                            const char* true_client) {
  CO_TRACE_FUNCTION(ctx);
  if (!has_operations(protocol)) {
    co_trc2(ctx, 1, TRC_RX, "process_rb_session", "No connection operations for protocol type %hu", protocol);
    return co_trc_fn_.ret(RBAS_RC_FAILED);
  }
  TCB* tcb = co_tcb(ctx);
  Session s;
  s.buffer = rbas_tws(ctx)->rb_header;
  uint16_t rc = 0;
  bool work_handed = false;  // the last block answered was an 'RR' with work
  while (tcb->sig_dang == 0) {
    const int32_t timeout_s = pass_timeout(ctx, s);
    rc = receive_block(ctx, conn, protocol, s, timeout_s);
    if (rc == 0) work_handed = false;
    // A peer that hangs up between blocks ends the session as normal; an
    // API it left started is still stopped here, so that the API server
    // gives back its session and agent work before the target is released.
    if (rc == RXS_RC_END && tcb->sig_dang == 0) {
      rc = 0;
      break;
    }
    if (rc != 0) break;
    xlate_rb(ctx, s.buffer, 2);
    const uint16_t code = bytes::load16le(s.buffer + RB_OFF_CODE);
    const bool start = code == RB_START_API;
    if (start && bytes::load16le(s.buffer + RB_OFF_LENGTH) == RB_COMMON_LEN) {
      rbas_tws(ctx)->sts_protocol = protocol;
      // The server-to-server agent function is a session of its own; its
      // connection counts as logged on once the calling server is proven
      // (rbas_sts.cpp), not for the trigger alone.
      rx_sts_daca(ctx, conn);
      s.no_end_message = true;
      break;
    }
    if (!ensure_big(ctx, s)) {
      rc = RBAS_RC_NO_MEMORY;
      break;
    }
    if (start) {
      bool end_silently = false;
      rc = check_start(ctx, s, conn, protocol, agent, true_client, &end_silently);
      if (end_silently) break;
      if (rc == 0) {
        co_log2(ctx, KVXRX005I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", s.client.c_str(), s.kind.c_str());
        rb_api_stub(ctx, s.buffer);
        std::memcpy(s.handle, s.buffer + RB_OFF_HANDLE, sizeof s.handle);
        s.api_started = bytes::load16le(s.buffer + RB_OFF_RC) == 0;
      } else {
        bytes::store16le(s.buffer + RB_OFF_RC, rc);
      }
    } else {
      rb_api_stub(ctx, s.buffer);
      if (code == RB_RCV_REQUEST && bytes::load16le(s.buffer + RB_OFF_RC) == RBAS_RC_NO_WORK) {
        rc = issue_accept(ctx, conn, protocol, s.buffer);
        break;
      }
    }
    const uint16_t refused = code == RB_STOP_API ? 0 : reserve_when_proven(ctx, s, protocol);
    if (refused != 0) bytes::store16le(s.buffer + RB_OFF_RC, refused);
    const uint16_t answered_rc = bytes::load16le(s.buffer + RB_OFF_RC);
    work_handed = code == RB_RCV_REQUEST && answered_rc == 0;
    if ((rc = send_answer(ctx, conn, protocol, s.buffer)) != 0) break;
    if (refused != 0) {
      rc = refused;
      break;
    }
    if (start) {
      if ((rc = answered_rc) != 0) break;
      rbas::unproven_logged_on(ctx);
    } else if (code == RB_STOP_API) {
      s.stopped = true;
      break;
    }
  }
  if (s.api_started && !s.stopped) stop_locally(ctx, s);
  // An agent that ended while its 'RR' waited (killed, its connection
  // dead) is answered into the void: its work goes back to the target.
  if (work_handed && rc != 0 && rc != RXS_RC_TIMEOUT) rc = RBAS_RC_WORK_UNTAKEN;
  // A called target that never opened its session is given up with the
  // reason: the end line alone would not tell a silent agent from a refusal.
  if (rc == RXS_RC_TIMEOUT && true_client != nullptr && s.kind == "UNKNOWN")
    co_log2(ctx, KVXRX162W, nullptr, CO_MSG_LOG, nullptr, "%s|%d", true_client, static_cast<int>(s.logon_s));
  // A connection that never logged on is counted in the listeners' summary
  // line instead (rbas_unproven.h).
  if (!s.no_end_message && !rbas::unproven_listed(ctx))
    co_log2(ctx, KVXRX006I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", s.kind.c_str(), s.client.c_str());
  return co_trc_fn_.ret(rc);
}

namespace {

// The reason of a failed call, for the scheduler: the first error or
// warning it logged (the cause; what follows it is its consequence).
void note_failed_call(const char* target, uint16_t rc, const std::vector<std::string>& logged) {
  if (rc == 0 || rc == RBAS_RC_WORK_UNTAKEN) return;
  char fallback[64];
  std::snprintf(fallback, sizeof fallback, "the session ended with return code %04X", static_cast<unsigned>(rc));
  sw_note_call_failure(target, logged.empty() ? std::string(fallback) : logged.front());
}

}  // namespace

void accept_client(CO_CTX ctx, int argc, char** argv) {
  CO_TRACE_FUNCTION(ctx);
  const char letter = argc > 1 && argv[1] != nullptr ? argv[1][0] : '\0';
  const uint16_t protocol = letter == 'T'   ? CO_PROT_TCP
                            : letter == 'N' ? CO_PROT_NBI
                            : letter == 'I' ? CO_PROT_IPX
                            : letter == 'A' ? CO_PROT_ASY
                                            : CO_PROT_SNA;
  uint16_t done = protocol == CO_PROT_SNA ? 1 : 0;
  RXS_CONN conn{-1, 0, 0, 0};
  RBAS_TWS* tws = rbas_tws(ctx);
  tws->line = nullptr;
  uint16_t rc = rxs_protocol(protocol)        ? rxs_wait_connect(ctx, &conn, argc, argv)
                : protocol == CO_PROT_ASY ? asy_wait_connect(ctx, &tws->line, argc, argv)
                                          : RBAS_RC_FAILED;
  uint16_t agent = 0;
  if (rc == 0) {
    // The connection counts among those not yet logged on from its accept,
    // before anything waits for it: the cap holds however long the hand-back
    // below takes.
    std::optional<rbas::UnprovenConnection> unproven;
    if (conn.socket >= 0) unproven.emplace(ctx, conn.socket);
    // A serial port is given back only after its session. The client is
    // not held while the listener cannot start the next task (a full task
    // array): the wait for that start is short, and the listener starts it
    // on a later wake.
    if (protocol != CO_PROT_ASY) clear_sem(ctx, &done, protocol, nullptr, kHandBackWaitMs);
    rbh_set_peer_addr(ctx, conn.peer_ipv4);
    rc = process_rb_session(ctx, &conn, protocol, &agent, nullptr);
  }
  unreserve_target(ctx, rc != 0 && rc != RBAS_RC_WORK_UNTAKEN, protocol, agent);
  if (conn.socket >= 0) rxs_close_connect(ctx, &conn);
  asy_close_connect(ctx, tws->line);
  tws->line = nullptr;
  clear_sem(ctx, &done, protocol, argc > 2 ? argv[2] : nullptr);
}

void call_client(CO_CTX ctx, const char* target, uint16_t protocol, void* target_record) {
  CO_TRACE_FUNCTION(ctx);
  RXS_CONN conn{-1, 0, 0, 0};
  RBAS_TWS* tws = rbas_tws(ctx);
  tws->line = nullptr;
  uint16_t rc = reserve_target(ctx, target, protocol, 1);
  if (rc == 0) {
    // What the call logs as it fails (a refused TLS session, nothing at the
    // address) is the reason the scheduler gives the request it could not
    // deliver.
    co_log_collect_begin(ctx);
    rc = rxs_protocol(protocol)        ? rxs_make_connect(ctx, &conn, target, target_record, kConnectSeconds)
         : protocol == CO_PROT_ASY ? asy_make_connect(ctx, &tws->line, target, target_record, kConnectSeconds)
                                   : RBAS_RC_FAILED;
    if (rc != 0) {
      co_log2(ctx, KVXRX100W, nullptr, CO_MSG_LOG, nullptr, "%s", target);
      rc = RBAS_RC_FAILED;
    } else {
      uint8_t trigger[RB_COMMON_LEN] = {};
      bytes::store16be(trigger + RB_OFF_CODE, RB_START_API);
      bytes::store16be(trigger + RB_OFF_LENGTH, RB_COMMON_LEN);
      bytes::store16be(trigger + RB_OFF_SEND_LENGTH, RB_COMMON_LEN);
      rc = send_data(ctx, &conn, protocol, trigger, sizeof trigger, "start trigger");
      uint16_t agent = 0;
      rbh_set_peer_addr(ctx, conn.peer_ipv4);
      if (rc == 0) rc = process_rb_session(ctx, &conn, protocol, &agent, target);
    }
    record_status(ctx, target, rc == 0);
    note_failed_call(target, rc, co_log_collect_end(ctx));
  }
  if (conn.socket >= 0) rxs_close_connect(ctx, &conn);
  asy_close_connect(ctx, tws->line);
  tws->line = nullptr;
  unreserve_target(ctx, rc != 0 && rc != RBAS_RC_WORK_UNTAKEN, protocol, 1);
}

uint16_t reserve_target(CO_CTX ctx, const char* target, uint16_t protocol, uint16_t keep) {
  RBAS_TWS* tws = rbas_tws(ctx);
  if (tws->target_reserved == 1) return 0;
  if (uint16_t rc = sw_open(ctx, &tws->sw_handle); rc != 0) {
    co_log2(ctx, KVXRX101E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return RBAS_RC_SW_AREA;
  }
  const uint16_t sw = sw_activate_daca(ctx, &tws->sw_handle, target, &tws->target_id, static_cast<int16_t>(protocol),
                                       static_cast<int16_t>(keep));
  const uint16_t rc = sw == 0                              ? 0
                      : sw == SW_RC_BUSY || sw == SW_RC_LIMIT ? RBAS_RC_IN_USE
                      : sw == SW_RC_NO_TARGET                 ? RBAS_RC_NO_TARGET
                                                              : RBAS_RC_SW_AREA;
  if (rc == RBAS_RC_SW_AREA) co_log2(ctx, KVXRX101E, nullptr, CO_MSG_LOG, nullptr, "%hx", sw);
  if (rc == RBAS_RC_IN_USE) co_log2(ctx, KVXRX102W, nullptr, CO_MSG_LOG, nullptr, "%s", target);
  // The work area is closed again even when the reservation counts as kept
  // open: the request-block server of the same task opens and closes the
  // same named semaphores for its agent work, and a handle of this task
  // would not survive its close. unreserve_target opens it anew.
  sw_close(ctx, &tws->sw_handle);
  if (rc == 0) tws->target_reserved = 1;
  return rc;
}

void unreserve_target(CO_CTX ctx, uint16_t error, uint16_t protocol, uint16_t open) {
  RBAS_TWS* tws = rbas_tws(ctx);
  if (tws->target_reserved != 1) return;
  if (uint16_t rc = sw_open(ctx, &tws->sw_handle); rc != 0) {
    co_log2(ctx, KVXRX101E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return;
  }
  sw_deact_daca(ctx, &tws->sw_handle, &tws->target_id, static_cast<int16_t>(error), static_cast<int16_t>(protocol),
                static_cast<int16_t>(open));
  sw_close(ctx, &tws->sw_handle);
  tws->target_reserved = 0;
}
