// The server-to-server agent function: a server that another server called
// (the 28-byte start trigger arrived on a listening task's connection)
// becomes that server's agent over the same connection. It opens a session
// on the calling server as an agent, asks once for the request scheduled
// for it, sends the requested local file with the change-file library's put
// (its blocks go over this connection through sts_our_rbx), reports the
// outcome and stops the session.
//
// Who is served: only a peer whose IPv4 address is that of a SERVER entry
// of the base configuration or of a server or single target record of this
// server (host names resolved), checked before anything is sent; a session
// whose answer names a server other than those known at that address ends
// there, as does one under TLS whose certificate is not that server's own,
// trusted for a server (co::tls::peer_fits). An agent machine, whose target
// is neither, gets nothing. The LAN stand-ins give no peer address: nobody
// is served over them. The start block carries no password: the calling
// server proves this server by the address of its own call, as it proves
// every agent. A local file name outside REPOSITORY, WORK AREA, SERVICE AREA
// and BACKUP AREA is not read (FILE PATH around them holds the database, the
// users' settings and the target password file); the report says the file
// could not be opened.
//
// Blocks (host order inside, wire form on the connection; flag byte 1):
//   'ON' 564 bytes: client kind 2, this server's target name (no password),
//        API version 3, level 2, the MACHINE TYPE; the answer gives the
//        session handle and the calling server's name (server-name field)
//   'RR' 29696 bytes: wait time 60 s at 28; the answer: request id for the
//        checkpoint at 32 (8 bytes), entry length at 40, QUEUE_ENTRY at 44
//   'PR' the entry moved to 28; for report type 26 the 16-byte status area
//        at 1948 (the 2532 bytes there moved 16 bytes back), for type 255
//        its first 8 bytes
//   'OF' 28 bytes
//
// Checkpoint file: WORK AREA / <network name of the calling server's
// target record>.sts, one 12-byte record at offset 0: the request's 8-byte
// identification, then the offset (u32) up to which the file was sent. It
// is written at most every 5 seconds with a synchronous write, outlives the
// task and is opened without sharing, so that two tasks never write one
// record. A transfer of the same request resumes at the recorded offset
// (put flags 0x10002), one of another request starts at 0 (0x10302).
//
// The agent count (croca part 17) changes under the croca lock only: up at
// the start while it is below MAX SERVER CONNS, down by the exit routine
// however the task ends.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cmdp.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/cc/cc_transfer.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/env.h"
#include "mora/co/file.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/msg/rbas.h"
#include "mora/co/qentry.h"
#include "mora/co/sysquery.h"
#include "mora/co/tls.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/rbas_unproven.h"
#include "mora/rh/rh_int.h"
#include "mora/rh/rh_request.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kBufferLen = 29696;
constexpr uint32_t kApiVersion = 3, kApiLevel = 2;
constexpr uint32_t kWaitSeconds = 60;
constexpr uint16_t kCheckpointSeconds = 5;
constexpr uint8_t kStsFlag = 1;

// How often a fetch records its checkpoint: the test build alone may
// shorten it (KVX_CHECKPOINT_SECONDS, co_env_below), so that a test of the
// resume need not wait out the product's interval.
uint16_t checkpoint_seconds() {
  return static_cast<uint16_t>(co_env_below("KVX_CHECKPOINT_SECONDS", kCheckpointSeconds));
}
constexpr uint16_t kIssueAccept = rb_code('I', 'A');
constexpr uint16_t kNameLen = 64, kLocalNameLen = 256;

constexpr uint32_t kPutFlags = CO_O_RDWR | CO_O_DENYRW;    // 0x10002
constexpr uint32_t kFreshFlags = CO_O_CREAT | CO_O_TRUNC;  // 0x300, a transfer from 0
constexpr uint32_t kNoFileStatusMask = 0x3C0;

// Entry positions (QUEUE_ENTRY).
constexpr size_t kEntryUnsolicited = offsetof(QUEUE_ENTRY, unsolicited);
constexpr size_t kEntryCategory = offsetof(QUEUE_ENTRY, category);
constexpr size_t kEntryType = offsetof(QUEUE_ENTRY, type);
constexpr size_t kEntryFlags = offsetof(QUEUE_ENTRY, flags);
constexpr size_t kEntryRemoteName = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, data_file) + 4;
constexpr size_t kEntryLocalName = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, int_source_file) + 4;
constexpr size_t kEntryFileStatus = offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, fetch_kind);
constexpr uint16_t kFileSent = 2, kFileFailed = 3;

// The report ('PR' block positions).
constexpr size_t kReportStatus = RB_PR_ENTRY + QE_TYPE_DATA_OFF;  // 1948
constexpr size_t kReportMoved = 2532;
constexpr uint16_t kFetchReport = Q_FETCH_RPT;  // 26
constexpr uint16_t kOtherReport = 255;

// Report status area: the CM result (status, a word that stays 0, two
// senses), three further words and a last word that stays 0.
struct STS_STATUS {
  CM_RESULT result{3, 0, 0, 0};
  uint16_t further[3] = {2, 2, 1};
  uint16_t last = 0;
};
static_assert(sizeof(STS_STATUS) == 16);
constexpr uint16_t kNotAFetchSense = 0x0860;

static_assert(RB_RR_ENTRY + QE_FIXED_LEN <= kBufferLen);
static_assert(kReportStatus + 16 + kReportMoved <= RB_PR_ENTRY + QE_FIXED_LEN);

bool rxs_protocol(uint16_t protocol) {
  return protocol == CO_PROT_TCP || protocol == CO_PROT_NBI || protocol == CO_PROT_IPX;
}

const BN_CFG& config(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }
uint16_t& agent_count(CO_CTX ctx) { return *static_cast<uint16_t*>(co_croca(ctx, 17)); }

std::string text_at(const uint8_t* b, size_t offset, size_t length) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(b + offset), length));
}

std::string dotted(uint32_t ipv4) {
  char text[INET_ADDRSTRLEN] = "";
  in_addr a{ipv4};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// Takes one agent place: false (35050 logged) at MAX SERVER CONNS.
bool count_in(CO_CTX ctx) {
  co_req_croca_sema4();
  const bool room = agent_count(ctx) < config(ctx).max_server_conns;
  if (room) ++agent_count(ctx);
  co_clear_croca_sema4();
  if (!room) co_log2(ctx, KVXCM603E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return room;
}

// The names this server knows at `peer`: its SERVER entries and its target
// records of servers and single systems (its own name excluded).
std::vector<std::string> names_at(CO_CTX ctx, uint32_t peer) {
  std::vector<std::string> names;
  if (peer == 0) return names;
  char own[kNameLen] = {};
  co_get_target(ctx, own, nullptr);
  const std::string self(bytes::field_get(own, sizeof own));
  auto add = [&](const std::string& name) {
    if (!name.empty() && name != self && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  };
  for (const CFG_SERVER& s : config(ctx).server) {
    const std::string name(bytes::field_get(s.name, sizeof s.name));
    if (s.protocol == CO_PROT_TCP && rh::name_has_addr(std::string(bytes::field_get(s.address, kLocalNameLen)), peer))
      add(name);
  }
  DB_TRG_SELECT all{};
  uint8_t state[DB_TRG_LIST_SIZE] = {};
  if (db_init_list(ctx, DB_TRG, &all, state, sizeof state) != 0) return names;
  for (;;) {
    TRG_CNTL head{};
    if (db_get_more(ctx, DB_TRG, state, &head, sizeof head) != 0) break;
    const std::string name(bytes::field_get(head.target_name, sizeof head.target_name));
    if (head.type & (DB_SERVER | DB_BASE_SYS) && rh::target_has_addr(ctx, name.c_str(), peer)) add(name);
  }
  return names;
}

// One run of the agent function over the task's connection.
class StsAgent {
 public:
  explicit StsAgent(CO_CTX ctx) : ctx_(ctx), tws_(rbas_tws(ctx)) {}

  void run() {
    if (!count_in(ctx_)) return;
    co_reg_exit(ctx_, sts_exit_proc);
    const uint32_t peer = tws_->connection.peer_ipv4;
    known_ = names_at(ctx_, peer);
    if (known_.empty()) {
      // A trigger from a listener's connection that has not logged on is
      // one of those that end without a logon: the summary line counts it,
      // so that a flood of triggers does not push the log out.
      if (!rbas::unproven_listed(ctx_))
        co_log2(ctx_, KVXRX104W, nullptr, CO_MSG_LOG, nullptr, "%s", peer ? dotted(peer).c_str() : "(no address)");
      return;
    }
    co::TaskMemory memory(ctx_, kBufferLen, "STS_BUFFER");
    buffer_ = memory.get<uint8_t>();
    if (buffer_ == nullptr) {
      co_log2(ctx_, KVXCM005E, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(kBufferLen));
      return;
    }
    if (start_api()) {
      // A server known at the address answered under TLS: the connection
      // is a session now, no longer one of those waiting for a logon.
      rbas::unproven_logged_on(ctx_);
      serve();
    }
    if (api_started_) stop_api();
    if (tws_->chkp_handle != -1) co_close(ctx_, tws_->chkp_handle);
    tws_->chkp_handle = -1;
    if (!server_.empty()) co_log2(ctx_, KVXCM606I, nullptr, CO_MSG_LOG, nullptr, "%s", server_.c_str());
  }

 private:
  // 'ON' as this server's agent: true when the session is open with a
  // server known at the peer's address.
  bool start_api() {
    uint8_t on[RB_START_API_LEN];
    cc_rb_init(on, RB_START_API, RB_START_API_LEN, nullptr);
    char name[kNameLen] = {};
    co_get_target(ctx_, name, nullptr);
    bytes::field_put(reinterpret_cast<char*>(on + RB_ON_TARGET), kNameLen, bytes::field_get(name, sizeof name));
    bytes::store16le(on + RB_ON_CLIENT_KIND, RB_CLIENT_AGENT);
    bytes::store16le(on + RB_ON_TARGET_OS, config(ctx_).machine_type);
    bytes::store32le(on + RB_ON_VERSION, kApiVersion);
    bytes::store32le(on + RB_ON_LEVEL, kApiLevel);
    const uint16_t rc = sts_our_rbx(ctx_, on);
    if (rc != 0) {
      co_log2(ctx_, KVXCM605E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
      return false;
    }
    std::memcpy(session_, on + RB_OFF_HANDLE, sizeof session_);
    api_started_ = true;
    const std::string answered = text_at(on, RB_ON_SERVER, kNameLen);
    if (std::find(known_.begin(), known_.end(), answered) == known_.end()) {
      co_log2(ctx_, KVXRX105W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted(tws_->connection.peer_ipv4).c_str(),
              answered.c_str());
      // Nothing more goes to a peer that is not the server it should be.
      api_started_ = false;
      return false;
    }
    // Under TLS the certificate must be that server's own, trusted as a
    // server's: a certificate trusted for an agent machine, or another
    // server's, proves membership only (the refusal is logged).
    if (!co::tls::peer_fits(ctx_, tws_->connection.socket, {answered}, co::tls::kAsServer,
                            dotted(tws_->connection.peer_ipv4).c_str())) {
      api_started_ = false;
      return false;
    }
    server_ = answered;
    co_log2(ctx_, KVXCM604I, nullptr, CO_MSG_LOG, nullptr, "%s", server_.c_str());
    return true;
  }

  // The request and, for a fetch, its file; then the report.
  void serve() {
    if (!receive_request()) return;
    uint8_t* e = entry();
    auto* qe = reinterpret_cast<QUEUE_ENTRY*>(e);
    co_reg_correl(ctx_, &qe->req_id, qe->subreq_id, qe->final_destination, bytes::load16le(e + kEntryCategory),
                  nullptr);
    const uint16_t type = bytes::load16le(e + kEntryType);
    STS_STATUS area;
    uint16_t report_type = kFetchReport;
    if (type == QE_TYPE_FETCH) {
      if (!fetch(e, area)) return;
    } else {
      co_log2(ctx_, KVXCM011E, nullptr, CO_MSG_LOG, nullptr, "%hu", type);
      area.result = {255, 0, kNotAFetchSense, 0};
      report_type = kOtherReport;
    }
    report(report_type, area);
  }

  // 'RR' once: true with the entry in the buffer.
  bool receive_request() {
    cc_rb_init(buffer_, RB_RCV_REQUEST, kBufferLen, session_);
    bytes::store32le(buffer_ + RB_RR_TIMEOUT, kWaitSeconds);
    const uint16_t rc = sts_our_rbx(ctx_, buffer_);
    if (rc == RB_XPORT_FAIL || rc == RBAS_RC_CALLER_DONE) {
      api_started_ = false;
      return false;
    }
    // An entry that does not fit the block, or is shorter than its fixed
    // part, is as unusable as a failed exchange.
    const uint16_t length = bytes::load16le(buffer_ + RB_RR_ENTRY_LEN);
    const uint16_t code = rc != 0 ? rc : length < QE_FIXED_LEN || RB_RR_ENTRY + length > kBufferLen ? RBAS_RC_FAILED : 0;
    if (code != 0) co_log2(ctx_, KVXCM019E, nullptr, CO_MSG_LOG, nullptr, "%hx", code);
    return code == 0;
  }

  uint8_t* entry() const { return buffer_ + RB_RR_ENTRY; }

  // Steps of a fetch up to the report: false when the task ends without one.
  bool fetch(uint8_t* e, STS_STATUS& area) {
    const std::string local = text_at(e, kEntryLocalName, kLocalNameLen);
    const std::string remote = text_at(e, kEntryRemoteName, kLocalNameLen);
    if (!open_checkpoint()) return false;
    uint32_t offset = bytes::load32le(tws_->chkp_record + 8);
    const RB_HOOK previous = cc_set_rb_hook(ctx_, sts_our_rbx);
    tws_->chkp_timer = co_start_timer(ctx_, checkpoint_seconds());
    char path[kLocalNameLen] = {};
    uint16_t rc = fs_confine_sent_name(ctx_, local.c_str(), remote.c_str(), path) == 0 ? 0 : CO_RC_ACCESS_DENIED;
    if (rc == 0) {
      const uint32_t flags = kPutFlags | (offset == 0 ? kFreshFlags : 0);
      rc = cc_put_file(ctx_, session_, path, nullptr, remote.c_str(), flags, offset, 0, nullptr, sts_chkp_put,
                       0, 1);
    }
    cc_set_rb_hook(ctx_, previous);
    const bool keeps_status = (bytes::load32le(e + kEntryFlags) & kNoFileStatusMask) == 0;
    if (rc == 0) {
      if (keeps_status) bytes::store16le(e + kEntryFileStatus, kFileSent);
      area.result.status = 0;
      return true;
    }
    if (rc == RB_XPORT_FAIL || rc == RB_RC_NO_SESSION) {
      co_log2(ctx_, KVXCM006W, nullptr, CO_MSG_LOG, nullptr, "%s", server_.c_str());
      api_started_ = false;
      return false;
    }
    cm_log_file_err(ctx_, rc, local.c_str(), remote.c_str(), &area.result, CM_SENSE_SET_TRANSFER);
    if (keeps_status) {
      bytes::store16le(e + kEntryFileStatus, kFileFailed);
      area.further[2] = 4;
    }
    area.further[0] = 1;
    return true;
  }

  // The checkpoint of the calling server: open, its record read, reset
  // for another request. False (35054 logged) when it cannot be used.
  bool open_checkpoint() {
    TRG_CNTL head{};
    const char* key = server_.c_str();
    if (uint16_t rc = db_get(ctx_, DB_TRG, 1, &key, &head, 148); rc != 0) return checkpoint_failed(rc);
    const std::string network(bytes::field_get(head.rr.ren, sizeof head.rr.ren));
    if (uint16_t rc = checkpoint_name(network); rc != 0) return checkpoint_failed(rc);
    int32_t handle = -1;
    if (uint16_t rc = co_open(ctx_, tws_->chkpfile, CO_O_RDWR | CO_O_CREAT | CO_O_DENYRW, &handle); rc != 0)
      return checkpoint_failed(rc);
    uint8_t record[sizeof tws_->chkp_record] = {};
    uint16_t got = sizeof record;
    if (uint16_t rc = co_read(ctx_, handle, record, &got); rc != 0) {
      co_close(ctx_, handle);
      return checkpoint_failed(rc);
    }
    tws_->chkp_handle = handle;
    const uint8_t* id = buffer_ + RB_RR_TOGEN;
    if (got < sizeof record || std::memcmp(record, id, 8) != 0) {
      std::memcpy(record, id, 8);
      bytes::store32le(record + 8, 0);
    }
    std::memcpy(tws_->chkp_record, record, sizeof record);
    return true;
  }

  // WORK AREA / <network name>.sts, kept a file of WORK AREA itself: a
  // network name that is no plain file name, or a place that leaves the
  // work area through a link, is refused.
  uint16_t checkpoint_name(const std::string& network) {
    tws_->chkpfile[0] = '\0';
    if (network.empty() || network == "." || network == ".." || network.find('/') != std::string::npos ||
        network.find('\\') != std::string::npos)
      return CO_RC_ACCESS_DENIED;
    char area[kLocalNameLen] = {};
    bytes::field_put(area, sizeof area, bytes::field_get(config(ctx_).work_area, sizeof config(ctx_).work_area));
    const std::string file = network + ".sts";
    co_build_objname(ctx_, area, file.c_str(), tws_->chkpfile, sizeof tws_->chkpfile);
    return co_check_beneath(ctx_, area, tws_->chkpfile);
  }

  bool checkpoint_failed(uint16_t rc) {
    co_log2(ctx_, KVXCM607E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", tws_->chkpfile, rc);
    return false;
  }

  // 'PR' of the entry with the status area.
  void report(uint16_t report_type, const STS_STATUS& area) {
    const uint16_t length = bytes::load16le(buffer_ + RB_RR_ENTRY_LEN);
    std::memmove(buffer_ + RB_PR_ENTRY, entry(), length);
    std::memset(buffer_ + RB_PR_ENTRY + length, 0, kBufferLen - RB_PR_ENTRY - length);
    uint8_t* e = buffer_ + RB_PR_ENTRY;
    const size_t area_len = report_type == kFetchReport ? 16 : 8;
    if (report_type == kFetchReport) std::memmove(buffer_ + kReportStatus + 16, buffer_ + kReportStatus, kReportMoved);
    const uint16_t words[8] = {area.result.status, area.result.destructive, area.result.sense1, area.result.sense2,
                               area.further[0], area.further[1], area.further[2], area.last};
    for (size_t i = 0; i < area_len / 2; ++i) bytes::store16le(buffer_ + kReportStatus + 2 * i, words[i]);
    bytes::store16le(e + kEntryUnsolicited, 0);
    bytes::store16le(e + kEntryCategory, QE_REPORT);
    bytes::store16le(e + kEntryType, report_type);
    bytes::store16le(buffer_ + RB_OFF_CODE, RB_PUT_CM_REPORT);
    bytes::store16le(buffer_ + RB_OFF_LENGTH, static_cast<uint16_t>(length + RB_PR_ENTRY));
    bytes::store16le(buffer_ + RB_OFF_RC, 0);
    const uint16_t rc = sts_our_rbx(ctx_, buffer_);
    if (rc == RB_XPORT_FAIL) api_started_ = false;
    else if (rc != 0) co_log2(ctx_, KVXCM020E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hu", rc, report_type);
  }

  void stop_api() {
    cc_rb_init(buffer_, RB_STOP_API, RB_COMMON_LEN, session_);
    sts_our_rbx(ctx_, buffer_);
    api_started_ = false;
  }

  CO_CTX ctx_;
  RBAS_TWS* tws_;
  uint8_t* buffer_ = nullptr;
  uint8_t session_[8] = {};
  bool api_started_ = false;
  std::string server_;
  std::vector<std::string> known_;
};

}  // namespace

uint16_t sts_our_rbx(CO_CTX ctx, void* block) {
  RBAS_TWS* tws = rbas_tws(ctx);
  auto* b = static_cast<uint8_t*>(block);
  if (!rxs_protocol(tws->sts_protocol)) return RBAS_RC_FAILED;
  b[RB_COMMON_LEN - 1] = kStsFlag;
  bytes::store16le(b + RB_OFF_SEND_LENGTH, bytes::load16le(b + RB_OFF_LENGTH));
  xlate_rb(ctx, b, 1);
  const uint16_t rc = rxs_do_rb(ctx, b, &tws->connection);
  xlate_rb(ctx, b, 2);
  if (bytes::load16le(b + RB_OFF_CODE) == kIssueAccept) {
    bytes::store16le(b + RB_OFF_CODE, RB_RCV_REQUEST);
    bytes::store16le(b + RB_OFF_RC, RBAS_RC_CALLER_DONE);
  }
  if (rc != 0) {
    bytes::store16le(b + RB_OFF_RC, rc);
    return rc;
  }
  return bytes::load16le(b + RB_OFF_RC);
}

void sts_chkp_put(CO_CTX ctx, uint32_t offset, uint16_t) {
  RBAS_TWS* tws = rbas_tws(ctx);
  if (tws->chkp_handle == -1 || co_test_timer(ctx, tws->chkp_timer) == 0) return;
  bytes::store32le(tws->chkp_record + 8, cc_durable_offset(offset));  // what the receiver has on disk
  int32_t at = 0;
  uint16_t rc = co_lseek(ctx, tws->chkp_handle, 0, 0, &at);
  if (rc == 0) rc = co_write_sync(ctx, tws->chkp_handle, tws->chkp_record, sizeof tws->chkp_record);
  if (rc != 0) co_log2(ctx, KVXCM607E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", tws->chkpfile, rc);
  tws->chkp_timer = co_start_timer(ctx, checkpoint_seconds());
}

void sts_exit_proc(CO_CTX ctx, int) {
  co_req_croca_sema4();
  uint16_t& count = agent_count(ctx);
  if (count > 0) --count;
  co_clear_croca_sema4();
}

void rx_sts_daca(CO_CTX ctx, RXS_CONN* conn) {
  CO_TRACE_FUNCTION(ctx);
  RBAS_TWS* tws = rbas_tws(ctx);
  tws->connection = *conn;
  tws->chkp_handle = -1;
  StsAgent(ctx).run();
  // The socket stays the caller's: it closes it when the session ends.
  conn->socket = tws->connection.socket;
}
