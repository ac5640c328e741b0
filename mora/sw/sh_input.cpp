// The scheduler's input step: the classification of the entry at the head
// of "KVXSHIPT" (sh_input), failing an entry into its failure report
// (sh_ipt_log_xfer), matching an agent's report with the target's current
// request (sh_match_req), entries for other servers (sh_queue_to_send), and
// the guard against an entry that ends the scheduler whenever it is in hand.
//
// Every road of sh_input takes the entry off the input queue: moved (to the
// schedule, the ready road, KVXNGAIN, KVXRHIPT, back to the input queue's
// tail as a report), deleted, or failed. An entry left at the head would be
// read again at once by the main loop.
//
// The guard file "KVXSHINH" in the WORK AREA (16 bytes, host order):
//   0 "SHIH"  4 record id u16  6 token u16  8 generation u32
//   12 times in hand u16 (0: none)  14 0
// Written before the step and cleared after it, without a flush: a killed
// process leaves its page-cache writes behind, and only a process end is
// guarded against. The third time one entry is taken in hand with the mark
// still on it, it is moved to "KVXSHPSN" and logged instead.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_route.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_ufid.h"
#include "mora/sw/sh_cmupd.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"

namespace {

// Abort points of this module.
constexpr uint32_t kPtDelete = 50;
constexpr uint32_t kPtMoveFailed = 1004;
constexpr uint32_t kPtSchedRead = 1014;
constexpr uint32_t kPtUfidDec = 1017;
constexpr uint32_t kPtCurrOther = 1021;
constexpr uint32_t kPtConnRecord = 1027;
constexpr uint32_t kPtCancelDelete = 1020;
constexpr uint32_t kPtToGateway = 1028;
constexpr uint32_t kPtDeleteFailed = 1040;
constexpr uint32_t kPtMatchMove = 1082;
constexpr uint32_t kPtSetAside = 1090;

constexpr uint16_t kTypeUserCmd = 254;
constexpr uint16_t kTypeBadReport = 255;
constexpr uint16_t kTypeOutOfSync = 41;
constexpr uint16_t kConnSnads = 1;
constexpr uint16_t kRcNotFound = 0x2002;
constexpr uint16_t kUfidNotSet = 65017;  // -519
constexpr uint32_t kFlagsNotOnSnads = 0x3C0;
constexpr uint16_t kAutoregMsgTypeAt = 5228;


void discard(CO_CTX ctx, uint16_t recid) {
  co_trc2(ctx, 2, TRC_SH, "sh_input", "Discard message");
  if (uint16_t rc = co_delelt_secq(ctx, sh_tws(ctx)->input_q, recid); rc != 0) sh_log_and_abort(ctx, kPtDelete, rc);
}

bool same_request(CO_CTX ctx, const SR_LISTELT& e, const QUEUE_ENTRY* entry) {
  SR_REQID id{};
  sr_int_reqid(ctx, &entry->req_id, &id);
  return sr_compare_reqid(ctx, &e.req_id, e.subreq_id, &id, entry->subreq_id) != 0;
}

// A report of a target of this server goes through the report processing
// of the input queue first; every other goes to the request handler.
CO_QUEUE_REC* report_queue(CO_CTX ctx, QUEUE_ENTRY* entry) {
  SH_TWS* tws = sh_tws(ctx);
  const TGT_CONFIG* t = entry->connection[0] == '\0' ? sh_find_target(ctx, entry->destination) : nullptr;
  if (t && !(t->type & SH_REMOTE)) {
    co_trc2(ctx, 2, TRC_SH, "sh_ipt_log_xfer", "Transfer report to Scheduler Input Queue");
    entry->status = ST_WAIT;
    return tws->input_q;
  }
  co_trc2(ctx, 2, TRC_SH, "sh_ipt_log_xfer", "Transfer report to RH Input Queue");
  entry->status = ST_FOR_RH;
  return tws->rh_input_q;
}

// Reports that an SNA/DS connection cannot carry; true when refused (and
// logged).
bool snads_refuses_report(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, const char* conn) {
  const uint16_t t = entry->type;
  const bool no_rpt_data = co_v_struc_ptr(ctx, entry, length, V_REPORT_INFO) == nullptr;
  bool refused = entry->unsolicited == 2;
  switch (t) {
    case 23: case 30: case 31: case 32: case 33: case 34: case 35: case 37: case 38: case 39: case 40: case 41:
      refused = true;
      break;
    case Q_FETCH_RPT: refused = refused || (entry->flags & RR_UNCAT_RETRIEVE) || ((entry->flags & RR_RETRIEVE) && no_rpt_data); break;
    case Q_STORE_RPT: refused = refused || no_rpt_data; break;
    case Q_AUTOREG_RPT: {
      const uint32_t msg_type = co::bytes::load32le(reinterpret_cast<const uint8_t*>(entry) + kAutoregMsgTypeAt);
      if (msg_type == 1) return false;
      co_trc2(ctx, 1, TRC_SH, "sh_queue_to_send", "Unsupported message type - type = %d", static_cast<int>(msg_type));
      co_log2(ctx, msg_type == 2 ? KVXSH302W : KVXSH303W, nullptr, CO_MSG_LOG, nullptr, "%s", conn);
      return true;
    }
    default: break;
  }
  if (!refused) return false;
  co_trc2(ctx, 1, TRC_SH, "sh_queue_to_send", "report %hu with flags %lu not allowed on SNA/DS", t,
          static_cast<unsigned long>(entry->flags));
  co_log2(ctx, t == Q_STORE_RPT ? KVXSH304W : KVXSH288W, nullptr, CO_MSG_LOG, nullptr, "%s|%s",
          sh_tws(ctx)->req_type_text, conn);
  return true;
}

bool snads_refuses_request(const QUEUE_ENTRY* entry) {
  switch (entry->type) {
    case Q_RET_INV_REQ: case Q_AUTHORIZE_REQ: case Q_UNAUTHORIZE_REQ: case Q_CHKCM_REQ: case Q_UPDCM_REQ:
    case Q_OPEN_CONN_WIN_REQ: case Q_CLOSE_CONN_WIN_REQ: return true;
    default: return entry->category == QE_REQUEST && (entry->flags & kFlagsNotOnSnads) != 0;
  }
}

// An entry for a server reached through an SNA/DS connection.
void send_over_snads(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length,
                     const char* conn) {
  SH_TWS* tws = sh_tws(ctx);
  if (entry->type == Q_CANCEL_CMD) {
    co_trc2(ctx, 2, TRC_SH, "sh_queue_to_send", "Deleting cancel request");
    if (uint16_t rc = co_delelt_secq(ctx, tws->input_q, recid); rc != 0) sh_log_and_abort(ctx, kPtCancelDelete, rc);
    return;
  }
  if (snads_refuses_request(entry)) {
    co_trc2(ctx, 1, TRC_SH, "sh_queue_to_send", "request %hu with flags %lu not allowed on SNA/DS", entry->type,
            static_cast<unsigned long>(entry->flags));
    co_log2(ctx, KVXSH286E, nullptr, CO_MSG_LOG, nullptr, "%s", conn);
    sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_NOT_ON_SNADS, nullptr, tws->input_q);
    return;
  }
  if (snads_refuses_report(ctx, entry, length, conn)) {
    discard(ctx, recid);
    return;
  }
  co_log2(ctx, KVXSH268I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tws->req_type_text, conn);
  co_trc2(ctx, 2, TRC_SH, "sh_queue_to_send", "Transferring entry to NGA Input Queue");
  uint16_t id = recid;
  if (uint16_t rc = co_xfer_secq(ctx, tws->input_q, tws->nga_in_q, entry, length, &id, nullptr); rc != 0)
    sh_log_and_abort(ctx, kPtToGateway, rc);
}

// ---- the guard of the entry in hand ----

struct GuardMark {
  char magic[4];
  uint16_t recid;
  uint16_t token;
  uint32_t gen;
  uint16_t times;
  uint16_t pad;
};
static_assert(sizeof(GuardMark) == 16);

// The guard file of the installation this process serves, kept open.
struct GuardFile {
  std::string path;
  int fd = -1;
};
GuardFile g_guard;

int guard_fd(CO_CTX ctx) {
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx, 1));
  char path[256] = {};
  co_build_objname(ctx, cfg->work_area, "KVXSHINH", path, sizeof path);
  if (g_guard.fd >= 0 && g_guard.path == path) return g_guard.fd;
  if (g_guard.fd >= 0) ::close(g_guard.fd);
  g_guard.path = path;
  g_guard.fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (g_guard.fd < 0) co_trc2(ctx, 1, TRC_SH, "sh_guard", "guard file %s not opened", path);
  return g_guard.fd;
}

void write_mark(CO_CTX ctx, const GuardMark& m) {
  const int fd = guard_fd(ctx);
  if (fd >= 0 && ::pwrite(fd, &m, sizeof m, 0) != static_cast<ssize_t>(sizeof m))
    co_trc2(ctx, 1, TRC_SH, "sh_guard", "guard mark not written");
}

GuardMark read_mark(CO_CTX ctx) {
  GuardMark m{};
  const int fd = guard_fd(ctx);
  if (fd < 0 || ::pread(fd, &m, sizeof m, 0) != static_cast<ssize_t>(sizeof m) || std::memcmp(m.magic, "SHIH", 4) != 0)
    return GuardMark{};
  return m;
}

void set_aside(CO_CTX ctx, CO_QUEUE_REC* from, uint16_t recid, uint16_t length, QUEUE_ENTRY* entry) {
  SH_TWS* tws = sh_tws(ctx);
  CO_QUEUE_REC* aside = nullptr;
  if (uint16_t rc = co_open_secq(ctx, SH_SET_ASIDE_QUEUE, &aside, 16, 512, "F "); rc != 0)
    sh_log_and_abort(ctx, kPtSetAside, rc);
  uint16_t id = recid;
  if (uint16_t rc = co_xfer_secq(ctx, from, aside, entry, length, &id, nullptr); rc != 0)
    sh_log_and_abort(ctx, kPtSetAside, rc);
  co_close_secq(ctx, aside);
  co_log2(ctx, KVXSH321E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%.72s", tws->req_type_text, SH_SET_ASIDE_QUEUE,
          from->name);
}

}  // namespace

uint16_t sh_entry_len(CO_CTX ctx, QUEUE_ENTRY* entry) {
  auto* end = static_cast<uint8_t*>(co_qend_ptr(ctx, entry, SH_MAX_ENTRY));
  return end ? static_cast<uint16_t>(end - reinterpret_cast<uint8_t*>(entry) + 4) : 0;
}

bool sh_guard_take(CO_CTX ctx, uint16_t recid, uint16_t length, const togen* tg, QUEUE_ENTRY* entry,
                   CO_QUEUE_REC* queue) {
  const GuardMark old = read_mark(ctx);
  GuardMark m{{'S', 'H', 'I', 'H'}, recid, tg->token, tg->gen, 1, 0};
  if (old.times != 0 && old.recid == recid && old.token == tg->token && old.gen == tg->gen)
    m.times = static_cast<uint16_t>(old.times + 1);
  if (m.times > 2) {
    set_aside(ctx, queue != nullptr ? queue : sh_tws(ctx)->input_q, recid, length, entry);
    sh_guard_done(ctx);
    return true;
  }
  write_mark(ctx, m);
  return false;
}

void sh_guard_done(CO_CTX ctx) { write_mark(ctx, GuardMark{{'S', 'H', 'I', 'H'}, 0, 0, 0, 0, 0}); }

void sh_input(CO_CTX ctx, uint16_t recid, uint16_t length, const togen* tg, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  if (entry->status == ST_EXPIRED) {
    // With the request's correlator, so that its report finds the reason.
    co_log_corr(ctx, KVXSH261E, "%s", tws->req_type_text);
    return sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_EXPIRED, nullptr, tws->input_q);
  }
  if (entry->status == ST_PURGED) {
    co_log2(ctx, KVXSH275E, nullptr, CO_MSG_LOG, nullptr, "%s", tws->req_type_text);
    return sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_PURGED, nullptr, tws->input_q);
  }
  if (entry->type == kTypeUserCmd) {
    co_trc2(ctx, 2, TRC_SH, "sh_input", "This is a user command indication");
    return discard(ctx, recid);
  }
  if (entry->type == Q_CANCEL_CMD) {
    co_trc2(ctx, 2, TRC_SH, "sh_input", "This is a Cancel request");
    return sh_cancel(ctx, entry, recid, length);
  }
  if (entry->connection[0] != '\0') {
    co_trc2(ctx, 2, TRC_SH, "sh_input", "This queue entry is to be sent over connection %.16s", entry->connection);
    return sh_queue_to_send(ctx, entry, tg, recid, length);
  }
  entry->status_date_time = {tws->now_date, tws->now_time};
  const uint16_t t = entry->type;
  // A request type only in a request: a report that carries one (a peer's
  // fault) would go round the schedule for ever; it is unrecognised.
  if (entry->category == QE_REQUEST && ((t >= 1 && t <= 5) || (t >= 8 && t <= 14) || t == Q_CHKCM_REQ ||
                                        t == Q_OPEN_CONN_WIN_REQ || t == Q_CLOSE_CONN_WIN_REQ)) {
    co_trc2(ctx, 2, TRC_SH, "sh_input", "This is a D&CC Request");
    return sh_dcc_req(ctx, entry, tg, recid, length);
  }
  if ((t >= 17 && t <= 21) || (t >= 24 && t <= 31) || t == 35 || t == 39 || t == 40) {
    co_trc2(ctx, 2, TRC_SH, "sh_input", "This is a D&CC report");
    sh_match_req(ctx, entry);
    return sh_dcc_rep(ctx, entry, tg, recid, length);
  }
  if (t == kTypeOutOfSync) {
    co_trc2(ctx, 2, TRC_SH, "sh_input", "This is an out-of-sync report");
    return sh_dcc_rep(ctx, entry, tg, recid, length);
  }
  if (t == Q_UPDCM_REQ) {
    co_trc2(ctx, 2, TRC_SH, "sh_input", "This is an UPDCM Request");
    return sh_updcm_rpt(ctx, entry, tg, recid, length);
  }
  char type_text[8];
  std::snprintf(type_text, sizeof type_text, "%hu", t);
  co_log2(ctx, KVXSH003E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tws->req_type_text, type_text);
  if (t == kTypeBadReport) {
    co_trc2(ctx, 2, TRC_SH, "sh_input", "This is a bad request report");
    if (sh_match_req(ctx, entry) == SH_RC_MATCH_FAILED) return discard(ctx, recid);
    return sh_dcc_rep(ctx, entry, tg, recid, length);
  }
  co_trc2(ctx, 2, TRC_SH, "sh_input", "This is an unrecognised request type");
  discard(ctx, recid);
}

void sh_ipt_log_xfer(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length,
                     uint32_t sense, const dc_glob* insert, CO_QUEUE_REC* queue) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  if (entry->connection[0] == '\0' && (entry->status == ST_START_SCHED || entry->status == ST_READY)) {
    TGT_CONFIG* t = sh_find_target(ctx, entry->destination);
    if (t && t->curr_req != SW_NONE) {
      if (!same_request(ctx, tws->sched_ctl->list[t->curr_req], entry))
        sh_log_and_abort(ctx, kPtCurrOther, t->curr_req);
      co_trc2(ctx, 3, TRC_SH, "sh_ipt_log_xfer", "Delete SR_LISTELT entry");
      sr_del_entry(ctx, t->curr_req, SW_NONE);
    }
  }
  if (sh_bad_report(ctx, entry, insert, tg, sense, 0) == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_ipt_log_xfer", "Delete failed entry from Input Queue");
    if (uint16_t rc = co_delelt_secq(ctx, queue, recid); rc != 0) sh_log_and_abort(ctx, kPtDeleteFailed, rc);
    return;
  }
  CO_QUEUE_REC* to = report_queue(ctx, entry);
  const uint16_t len = sh_entry_len(ctx, entry);
  uint16_t id = recid;
  if (uint16_t rc = co_xfer_secq(ctx, queue, to, entry, len ? len : length, &id, nullptr); rc != 0)
    sh_log_and_abort(ctx, kPtMoveFailed, rc);
}

uint16_t sh_match_req(CO_CTX ctx, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  if (entry->unsolicited != 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_match_req", "Unsolicited report");
    return co_trc_fn_.ret(0);
  }
  SH_TWS* tws = sh_tws(ctx);
  if (sw_lock(ctx, &tws->sw) != 0) return co_trc_fn_.ret(0);
  uint16_t result = 0;
  bool matched = false;
  TGT_CONFIG* t = sh_find_target(ctx, entry->destination);
  const uint16_t elem = t ? t->curr_req : SW_NONE;
  if (!t) {
    co_trc2(ctx, 2, TRC_SH, "sh_match_req", "No matching target");
  } else if (elem == SW_NONE) {
    co_trc2(ctx, 2, TRC_SH, "sh_match_req", "No current request");
  } else if (tws->sched_ctl->list[elem].recptr == SW_NONE) {
    co_trc2(ctx, 2, TRC_SH, "sh_match_req", "No Schedule Secure Queue entry");
  } else {
    const uint16_t recptr = tws->sched_ctl->list[elem].recptr;
    auto* scheduled = reinterpret_cast<QUEUE_ENTRY*>(tws->q_entry2);
    uint16_t len = SH_MAX_ENTRY;
    togen stg{};
    if (uint16_t rc = co_getelt_secq(ctx, tws->sched_q, scheduled, &len, recptr, &stg); rc != 0)
      sh_log_and_abort(ctx, kPtSchedRead, rc);
    std::memset(tws->q_entry2 + len, 0, SH_MAX_ENTRY - len);
    if (std::memcmp(&scheduled->req_id, &entry->req_id, sizeof entry->req_id) != 0 ||
        std::strncmp(scheduled->subreq_id, entry->subreq_id, sizeof entry->subreq_id) != 0) {
      co_trc2(ctx, 2, TRC_SH, "sh_match_req", "Request and subrequest ids don't match");
    } else {
      matched = true;
      const ufid_triple& held = scheduled->dc_names.data_ufid;
      const ufid_triple& got = entry->dc_names.data_ufid;
      if (held.file_id != QE_NO_UFID &&
          (got.file_id == QE_NO_UFID || std::memcmp(&held, &got, sizeof held) != 0)) {
        co_trc2(ctx, 2, TRC_SH, "sh_match_req", "Decrement ufid use by request");
        FS_UFID u{};
        std::memcpy(&u, &held, sizeof u);
        const uint16_t rc = db_ufid_dec_use(ctx, &u, &scheduled->req_id, scheduled->subreq_id);
        if (rc != 0 && rc != kUfidNotSet && rc != FM_RC_BAD_HANDLE) sh_log_and_abort(ctx, kPtUfidDec, rc);
      }
      if (entry->type == kTypeBadReport && sh_bad_report(ctx, scheduled, nullptr, &stg, SH_SENSE_BAD_REQUEST, 0)) {
        CO_QUEUE_REC* to = report_queue(ctx, scheduled);
        const uint16_t slen = sh_entry_len(ctx, scheduled);
        uint16_t id = recptr;
        if (uint16_t rc = co_xfer_secq(ctx, tws->sched_q, to, scheduled, slen ? slen : len, &id, nullptr); rc != 0)
          sh_log_and_abort(ctx, kPtMatchMove, rc);
        co_trc2(ctx, 3, TRC_SH, "sh_match_req", "deleting SR_LISTELT entry");
        sr_del_entry(ctx, elem, SW_NONE);
        result = SH_RC_MATCH_FAILED;
      } else {
        sr_delete(ctx, elem, SW_NONE, recptr);
      }
    }
  }
  if (!matched) co_trc2(ctx, 2, TRC_SH, "sh_match_req", "No matching request");
  sw_unlock(ctx, &tws->sw);
  return co_trc_fn_.ret(result);
}

namespace {

// Work for a server-to-server connection waits on the connection's queue
// (its record in the schedule queue) until an STS task carries it.
void queue_to_sts(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length, const char* conn,
                  SW_Q_ID* queue) {
  SH_TWS* tws = sh_tws(ctx);
  co_log2(ctx, KVXSH267I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tws->req_type_text, conn);
  const uint16_t rc = sr_add_sts(ctx, entry, tws->input_q, length, recid, queue);
  if (rc == 0) return;
  if (rc != SR_FULL) sh_coding_error(ctx, "sh_queue_to_send", "mora/mrxshipt", 929);
  co_trc2(ctx, 1, TRC_SH, "sh_queue_to_send", "Failed to transfer entry to STS queue");
  co_log2(ctx, KVXSH055E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", tws->req_type_text, tws->sched_ctl->dim);
  sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_LIST_FULL, nullptr, tws->input_q);
}

}  // namespace

void sh_queue_to_send(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  char conn[17] = {};
  std::memcpy(conn, entry->connection, sizeof entry->connection);
  if (sw_lock(ctx, &tws->sw) != 0) return;
  SW_Q_ID queue{};
  if (sw_find_q(ctx, &tws->sw, conn, &queue) != nullptr) {
    queue_to_sts(ctx, entry, tg, recid, length, conn, &queue);
    sw_unlock(ctx, &tws->sw);
    return;
  }
  DB_SNADS_CONN rec{};
  const uint16_t rc = db_get(ctx, DB_SCN, 1, conn, &rec, sizeof rec);
  if (rc != 0 && rc != kRcNotFound) sh_log_and_abort(ctx, kPtConnRecord, rc);
  if (rc == kRcNotFound) {
    co_trc2(ctx, 1, TRC_SH, "sh_queue_to_send", "No connection record");
    co_log2(ctx, KVXSH263E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tws->req_type_text, conn);
    sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_NO_CONNECTION, nullptr, tws->input_q);
  } else if (rec.conn_type != kConnSnads) {
    co_trc2(ctx, 1, TRC_SH, "sh_queue_to_send", "Not SNA/DS connection");
    co_log2(ctx, KVXSH264E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tws->req_type_text, conn);
    sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_NO_CONNECTION, nullptr, tws->input_q);
  } else {
    send_over_snads(ctx, entry, tg, recid, length, conn);
  }
  sw_unlock(ctx, &tws->sw);
}
