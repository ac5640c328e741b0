// The session loop of the change-management process: receiving requests
// (RB_RCV_REQUEST), connected requests run at once, disconnected requests
// queued on the CDRQ and acknowledged, the queued reports returned, and the
// due disconnected requests run without the server.
//
// A disconnected request and its writes, in order (each synchronous):
//   1. CDRQ put (the block from its start, its whole request record)
//   2. DRS save (its server togen)
//   3. acknowledgement to the server, then DRS cleared
//   4. run: RRS saved with its togen and flag 0x1000, the processor
//   5. CRQ put of its report (token definitions before it for an install)
//   6. CDRQ entry deleted
//   7. RRS togen cleared and saved
// Crash story: before 2, a resend finds the request on the CDRQ and only
// acknowledges it; between 2 and 3 the DRS says the same; during 4 the
// next start resumes it from the RRS (KVXCM665I); between 5 and 6 the
// recovery finds its report on the CRQ (by distribution id) and does not
// queue it twice; between 6 and 7 the recovery finds no entry and gives the
// RRS up (KVXCM664E), its report already queued. So every request runs
// once and every report is queued once. A report that was sent from the
// CRQ but not yet deleted when the process died is sent again at the next
// session.
//
// A processor that returns 4010 (shutdown while its driver ran) leaves the
// request in progress: no report, the entry and the RRS stay, and the next
// start finishes it.
#include <cstring>
#include <string>

#include "agent/cmps.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/agent.h"
#include "mora/co/msg/cmps.h"
#include "mora/co/qentry.h"
#include "mora/co/reqid.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "mora/vl/kvxvl.h"
#include "outside/mobc/mobc.h"
#ifdef KVX_TEST_FLAVOUR
#include "platform/sysinfo.h"
#endif

namespace {

namespace bytes = co::bytes;

constexpr uint32_t kWaitSeconds = 60;
#ifdef KVX_TEST_FLAVOUR
// The test build alone may shorten the server's wait for work that each
// 'RR' asks for ([agent] work wait seconds of platform.ini): the server
// reads the agent's next block, its 'OF' at a stop too, only once that
// wait ends.
uint32_t work_wait_seconds() {
  return static_cast<uint32_t>(plat::setting_seconds("agent", "work wait seconds", kWaitSeconds));
}
#else
uint32_t work_wait_seconds() { return kWaitSeconds; }
#endif
constexpr uint16_t kOpenReport = 39;
// The open request's kind (its first data word) and, in its report, the
// kind the agent served at data +8.
constexpr uint16_t kOpenWithReports = 0x01, kOpenResync = 0x02;
constexpr size_t kOpenKindServed = CMPS_RQ_DATA + 8;
constexpr uint16_t kCloseReport = 40;
constexpr uint16_t kOutOfSync = 41;
constexpr uint16_t kUnknownReport = 255;
constexpr uint32_t kSensesUnknown = cm_senses(0x0860, 0x0000);
constexpr uint32_t kSensesExpired = cm_senses(0x0838, 0x0009);
constexpr uint32_t kValidateFlags = 0x7E1E2;
constexpr uint32_t kForcedSkips = 0x40 | 0x40000;
constexpr uint16_t kForced = 16;
constexpr size_t kInstallForce = CMPS_RQ_DATA + 476;
constexpr size_t kSndInstallForce = CMPS_RQ_DATA + 2532 + 476;
constexpr size_t kReportDid = CMPS_RPT_REQ + CMPS_RQ_DID;

uint16_t req_type(CO_CTX ctx) { return bytes::load16le(cmps_request(ctx) + CMPS_RQ_TYPE); }

bool rrs_in_progress(const RRS& r) {
  static const uint8_t kZero[8] = {};
  return std::memcmp(r.togen, kZero, sizeof kZero) != 0;
}

void clear_rrs_togen(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  std::memset(w->rrs.togen, 0, sizeof w->rrs.togen);
  co_reg_correl(ctx, nullptr, nullptr, nullptr, 2, nullptr);
  cm_save_status(ctx, w->process.rrs_path, &w->rrs);
}

[[noreturn]] void queue_fatal(CO_CTX ctx, uint16_t msg, uint16_t rc) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%x", unsigned(rc));
  cmps_fatal(ctx);
}

// One RB_RCV_REQUEST exchange into daca_req.
uint16_t receive(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  uint8_t* block = w->daca_req;
  cc_rb_init(block, RB_RCV_REQUEST, DACA_BLOCK_LEN, w->startapi + RB_OFF_HANDLE);
  std::memset(block + DACA_BLOCK_LEN, 0, DACA_BUFFER_SIZE - DACA_BLOCK_LEN);
  bytes::store32le(block + CMPS_BLK_WAIT, work_wait_seconds());
  std::snprintf(co_tcb(ctx)->cor, sizeof co_tcb(ctx)->cor, "\"?\"");
  uint16_t rc = cp_rb_api(ctx, block);
  std::memcpy(w->startapi + RB_OFF_HANDLE, block + RB_OFF_HANDLE, 8);
  if (rc == 0 && cmps_request_len(ctx) == 0) {
    co_log2(ctx, KVXCM010E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%hu", 2001u, "RB_RCV_REQUEST",
            bytes::load16le(block + CMPS_BLK_REQLEN));
    rc = CMPS_BAD_BLOCK;
  }
  if (cmps_shutdown_signalled(ctx)) rc = CM_RC_SHUTDOWN;
  return rc;
}

bool crq_empty(CO_CTX ctx) {
  uint8_t probe[40];
  uint16_t length = sizeof probe;
  return co_geth_secq(ctx, cmps_keep(ctx).crq, probe, &length, nullptr, nullptr, 0) == CO_RC_SECQ_EMPTY;
}

bool transitory(uint16_t rc) {
  switch (rc) {
    case 0x3005: case 0x3007: case 0x3080: case 0x3102: case 0x3107:
    case 0x3140: case 0x3141: case 0x3142: case 0x3144: return true;
    default: return false;
  }
}

// Whether the CDRQ holds a request that the server sent with `token`.
bool cdrq_holds(CO_CTX ctx, uint16_t token) {
  std::vector<uint8_t> record(DACA_BLOCK_LEN);
  uint16_t recid = SECQ_START;
  for (;;) {
    uint16_t length = static_cast<uint16_t>(record.size());
    const uint16_t rc = co_getnxt_secq(ctx, cmps_keep(ctx).cdrq, record.data(), &length, &recid, nullptr);
    if (rc == CO_RC_SECQ_EMPTY) return false;
    if (rc != 0 && rc != CO_RC_SECQ_TRUNCATED) queue_fatal(ctx, KVXCM647E, rc);
    if (length >= CMPS_BLK_TOGEN + 2 && bytes::load16le(record.data() + CMPS_BLK_TOGEN) == token) return true;
  }
}

// Whether the CRQ already holds the report of the disconnected request
// with this distribution id.
bool crq_holds_report(CO_CTX ctx, uint32_t did) {
  std::vector<uint8_t> record(DACA_BLOCK_LEN);
  uint16_t recid = SECQ_START;
  for (;;) {
    uint16_t length = static_cast<uint16_t>(record.size());
    const uint16_t rc = co_getnxt_secq(ctx, cmps_keep(ctx).crq, record.data(), &length, &recid, nullptr);
    if (rc == CO_RC_SECQ_EMPTY) return false;
    if (rc != 0 && rc != CO_RC_SECQ_TRUNCATED) queue_fatal(ctx, KVXCM646E, rc);
    if (length >= kReportDid + 4 && bytes::load16le(record.data()) == rb_code('P', 'R') &&
        bytes::load32le(record.data() + kReportDid) == did)
      return true;
  }
}

void local_status_request(CO_CTX ctx, const togen& tg) {
  DACA_TWS* w = daca(ctx);
  uint16_t rs_result = 0;
  rs_request(ctx, reinterpret_cast<const QUEUE_ENTRY*>(cmps_request(ctx)), cmps_request_len(ctx), &tg,
             RS_AT_DISPATCH, &w->rs_ws, &rs_result);
}

void local_status_report(CO_CTX ctx, const togen& tg) {
  // The agent of the server's own target shares the server's database: the
  // server applies the report it receives, and a second pass here would
  // find the status changed already.
  if (cmps_keep(ctx).local_session) return;
  DACA_TWS* w = daca(ctx);
  uint8_t* block = w->daca_req;
  uint16_t length = static_cast<uint16_t>(bytes::load16le(block + RB_OFF_LENGTH) - CMPS_RPT_REQ);
  uint16_t rs_result = 0;
  rs_report(ctx, reinterpret_cast<QUEUE_ENTRY*>(block + CMPS_RPT_REQ), &tg, w->vector_file, nullptr, 0, &length,
            DACA_BUFFER_SIZE - CMPS_RPT_REQ, &w->rs_ws, &rs_result);
}

uint16_t send_ack(CO_CTX ctx, uint16_t type, uint16_t a, uint16_t b, uint32_t senses, uint16_t flag) {
  return mobc_send_report(ctx, daca(ctx)->daca_req, type, a, b, senses, flag);
}

uint16_t current_rpttype(CO_CTX ctx) {
  const DCRP_ROW* row = cmps_keep(ctx).row;
  return row != nullptr ? row->rpttype : kUnknownReport;
}

// Queues a newly downloaded disconnected request and records it in the DRS.
void queue_download(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  uint8_t* block = w->daca_req;
  uint32_t did = 0;
  uint16_t rc = mobc_set_up_did(ctx);
  if (rc == 0) rc = mobc_next_did(ctx, &did);
  if (rc != 0) queue_fatal(ctx, KVXCM649E, rc);
  bytes::store32le(cmps_request(ctx) + CMPS_RQ_DID, did);
  const uint16_t length = static_cast<uint16_t>(CMPS_BLK_REQ + cmps_request_len(ctx));
  rc = co_put_secq(ctx, cmps_keep(ctx).cdrq, block, length, nullptr, nullptr);
  if (rc != 0) queue_fatal(ctx, KVXCM647E, rc);
  w->drs.token = bytes::load16le(block + CMPS_BLK_TOGEN);
  w->drs.generation = bytes::load32le(block + CMPS_BLK_TOGEN + 4);
  cm_save_dis_status(ctx, w->drs_path, &w->drs);
  char type_text[VL_REQ_STR_LEN] = {};
  vl_get_req_str(ctx, req_type(ctx), type_text);
  req_id rid;
  std::memcpy(&rid, cmps_request(ctx) + CMPS_RQ_REQID, sizeof rid);
  char rid_text[CO_REQID_TEXT_LEN + 1] = {};
  co_bld_reqid(ctx, &rid, rid_text);
  co_log2(ctx, KVXCM642I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", type_text, rid_text);
}

uint16_t downloaded_disconnected(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  uint16_t found = 0;
  mobc_match_dis_req(ctx, req_type(ctx), &found);
  if (!found) {
    co_log2(ctx, KVXCM011E, nullptr, CO_MSG_LOG, nullptr, "%d", int(req_type(ctx)));
    return send_ack(ctx, kUnknownReport, 2, 0, kSensesUnknown, 1);
  }
  const uint16_t token = bytes::load16le(w->daca_req + CMPS_BLK_TOGEN);
  const bool recorded = w->drs.generation != 0 && w->drs.token == token;
  if (!recorded && !cdrq_holds(ctx, token)) queue_download(ctx);
  const uint16_t rc = send_ack(ctx, current_rpttype(ctx), 0, 0, 0, 1);
  if (rc == 0) {
    co_trc2(ctx, 3, TRC_CM, "mobc_process_down_req", "Report sent successfully - clear DRS");
    w->drs = DRS{};
    cm_save_dis_status(ctx, w->drs_path, &w->drs);
  }
  return rc;
}

// A date-time record of the request, in local time.
date_time request_time(CO_CTX ctx, size_t offset) {
  date_time t;
  std::memcpy(&t, cmps_request(ctx) + offset, sizeof t);
  co_loc_gmt(ctx, &t, 'L');
  return t;
}

// -1 before now, 0 the same second, 1 after; an unset time of day counts as
// the start of its day.
int compare_with_now(CO_CTX ctx, const date_time& t, const mrx_date& today, const mrx_time& now) {
  const int16_t days = co_date_diff(ctx, &t.date, &today);
  if (days != 0) return days;
  if (t.time.hour == CO_NO_HOUR) return -1;
  return co_time_diff(ctx, &t.time, &now);
}

uint32_t validate_flags(CO_CTX ctx) {
  const uint8_t* rq = cmps_request(ctx);
  const uint16_t type = req_type(ctx);
  const bool forced = (type == INSTALL_REQ && bytes::load16le(rq + kInstallForce) == kForced) ||
                      (type == SND_INSTALL_REQ && bytes::load16le(rq + kSndInstallForce) == kForced);
  return forced ? kValidateFlags & ~kForcedSkips : kValidateFlags;
}

enum class Entry { drop, stop };

struct Texts {
  char type[VL_REQ_STR_LEN] = {};
  char rid[CO_REQID_TEXT_LEN + 1] = {};
};

Texts request_texts(CO_CTX ctx) {
  Texts t;
  vl_get_req_str(ctx, req_type(ctx), t.type);
  req_id rid;
  std::memcpy(&rid, cmps_request(ctx) + CMPS_RQ_REQID, sizeof rid);
  co_bld_reqid(ctx, &rid, t.rid);
  return t;
}

// A queued request found due: 0 run; else the entry is dropped with a
// failure report.
Entry check_queued(CO_CTX ctx, bool* run) {
  *run = false;
  uint16_t found = 0;
  mobc_match_dis_req(ctx, req_type(ctx), &found);
  if (!found) {
    co_log2(ctx, KVXCM011E, nullptr, CO_MSG_LOG, nullptr, "%d", int(req_type(ctx)));
    send_ack(ctx, kUnknownReport, 2, 0, kSensesUnknown, 0);
    return Entry::drop;
  }
  mrx_date today;
  mrx_time now;
  co_date_time(ctx, &today, &now);
  const Texts texts = request_texts(ctx);
  if (compare_with_now(ctx, request_time(ctx, CMPS_RQ_EXPIRY), today, now) < 0 &&
      request_time(ctx, CMPS_RQ_EXPIRY).date.year != CO_NO_YEAR) {
    co_log2(ctx, KVXCM658E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", texts.type, texts.rid);
    mobc_init_report(ctx);
    send_ack(ctx, current_rpttype(ctx), 0, 3, kSensesExpired, 0);
    return Entry::drop;
  }
  const date_time due = request_time(ctx, CMPS_RQ_DUE);
  if (due.date.year != CO_NO_YEAR && compare_with_now(ctx, due, today, now) >= 0) return Entry::stop;
  uint32_t senses = 0;
  dc_glob failing;
  const int32_t checked = static_cast<int32_t>(vl_validate(
      ctx, reinterpret_cast<QUEUE_ENTRY*>(cmps_request(ctx)), &senses, &failing, validate_flags(ctx), 0, 0, ""));
  if (checked < 0) queue_fatal(ctx, KVXCM652E, static_cast<uint16_t>(checked));
  if (checked > 0) {
    co_log2(ctx, KVXCM659E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", texts.type, texts.rid);
    mobc_init_report(ctx);
    send_ack(ctx, current_rpttype(ctx), 0, 3, senses, 0);
    return Entry::drop;
  }
  *run = true;
  return Entry::drop;
}

// Runs a queued request: 0 or the result of its report; 4010 leaves it in
// progress (entry kept).
uint16_t run_queued(CO_CTX ctx, const togen& tg, bool* keep_entry) {
  uint8_t* rq = cmps_request(ctx);
  bytes::store32le(rq + CMPS_RQ_FLAGS, bytes::load32le(rq + CMPS_RQ_FLAGS) | CMPS_DISCONNECTED);
  local_status_request(ctx, tg);
  const uint16_t managed = request_manager(ctx);
  if (managed == CM_RC_SHUTDOWN) {
    *keep_entry = true;
    return managed;
  }
  // Recovered after its report was queued: the report is not queued twice.
  const uint32_t did = bytes::load32le(rq + CMPS_RQ_DID);
  if (crq_holds_report(ctx, did)) return 0;
  cmps_keep(ctx).defer_clear = true;
  const uint16_t result = send_report(ctx);
  cmps_keep(ctx).defer_clear = false;
  local_status_report(ctx, tg);
  return result;
}

}  // namespace

void cmps_stop_session(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  uint8_t block[RB_COMMON_LEN];
  cc_rb_init(block, RB_STOP_API, sizeof block, w->startapi + RB_OFF_HANDLE);
  const uint16_t rc = cc_send_rb(ctx, block);
  co_trc2(ctx, 3, TRC_CM, "cmps_stop_session", "RB_STOP_API rc = %hx", rc);
  std::memset(w->startapi + RB_OFF_CONN_HANDLE, 0, 4);
  cmps_keep(ctx).local_session = false;
}

void mobc_match_dis_req(CO_CTX ctx, uint16_t type, uint16_t* found) {
  const DCRP_ROW* row = cmps_find_row(type);
  *found = row != nullptr ? 1 : 0;
  if (row != nullptr) cmps_keep(ctx).row = row;
}

void mobc_init_report(CO_CTX ctx) {
  const DCRP_ROW* row = cmps_keep(ctx).row;
  if (row == nullptr || row->rpttype < 17 || row->rpttype > 20) return;
  uint8_t* data = cmps_request(ctx) + CMPS_RQ_DATA;
  uint8_t report[3072];
  row->init_report(ctx, data, report);
  std::memcpy(data, report, 3016);
}

uint16_t mobc_session(CO_CTX ctx, uint16_t restart) {
  DACA_TWS* w = daca(ctx);
  const bool interrupted = rrs_in_progress(w->rrs);
  bool close_asked = false;
  uint16_t result = 0;
  while (restart == 0 && result == 0) {
    result = receive(ctx);
    if (result != 0) break;
    cmps_reg_correl(ctx);
    if (req_type(ctx) == OPEN_CONN_WIN_REQ) {
      // The server's resynchronisation open keeps the first open's "with
      // reports" bit beside its own: it resynchronises. Its report says at
      // +8 which kind was served, so that the server makes the
      // resynchronisation open after an open with reports only.
      uint8_t* request = cmps_request(ctx);
      const uint16_t kind = bytes::load16le(request + CMPS_RQ_DATA);
      const bool with_reports = (kind & kOpenWithReports) && !(kind & kOpenResync);
      bytes::store16le(request + kOpenKindServed, with_reports ? kOpenWithReports : 0);
      if (interrupted) {
        co_trc2(ctx, 3, TRC_CM, "mobc_session", "Recovering ... just return report");
      } else if (with_reports) {
        co_log2(ctx, KVXCM662I, nullptr, CO_MSG_LOG, nullptr, nullptr);
        result = mobc_return_crq(ctx);
      } else {
        co_log2(ctx, KVXCM663I, nullptr, CO_MSG_LOG, nullptr, nullptr);
        result = mobc_resynch_dbs(ctx);
      }
      if (result == 0) result = send_ack(ctx, kOpenReport, 255, 0, 0, 1);
      continue;
    }
    if (interrupted || req_type(ctx) == CLOSE_CONN_WIN_REQ || crq_empty(ctx)) {
      while (result == 0) {
        cmps_reg_correl(ctx);
        if (req_type(ctx) == CLOSE_CONN_WIN_REQ) close_asked = true;
        result = mobc_process_down_req(ctx);
        if (result == 0) result = receive(ctx);
      }
    } else {
      result = mobc_return_crq(ctx);
      if (result == 0) result = send_ack(ctx, kOutOfSync, 1, 0, 0, 1);
    }
  }
  if (restart == 0) {
    if (cmps_session_open(ctx) && result != CMPS_XPORT_FAIL) cmps_stop_session(ctx);
    if (result == CMPS_RESTART && !close_asked && rrs_in_progress(w->rrs)) {
      co_trc2(ctx, 3, TRC_CM, "mobc_session", "Clear unrecoverable togen");
      clear_rrs_togen(ctx);
    }
  }
  if (!rrs_in_progress(w->rrs) && result != CM_RC_SHUTDOWN) {
    co_log2(ctx, KVXCM645I, nullptr, CO_MSG_LOG, nullptr, nullptr);
    const uint16_t cdrq = mobc_process_cdrq(ctx);
    co_trc2(ctx, 3, TRC_CM, "mobc_session", "mobc_process_cdrq rc = %hu", cdrq);
  }
  return result;
}

uint16_t mobc_process_down_req(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  const uint16_t type = req_type(ctx);
  const bool disconnected =
      vl_is_cm(ctx, type) != 0 && bytes::load16le(cmps_request(ctx) + CMPS_RQ_DISC_MODE) != 0;
  if (type == CLOSE_CONN_WIN_REQ) {
    const uint16_t rc = send_ack(ctx, kCloseReport, 255, 0, 0, 1);
    return rc == 0 || rc == CMPS_XPORT_FAIL ? CMPS_RESTART : rc;
  }
  if (disconnected) return downloaded_disconnected(ctx);
  togen tg;
  std::memcpy(&tg, w->daca_req + CMPS_BLK_TOGEN, sizeof tg);
  local_status_request(ctx, tg);
  uint16_t result = request_manager(ctx);
  if (result == CM_RC_SHUTDOWN || result == CMPS_XPORT_FAIL) return result;
  result = send_report(ctx);
  if (result == 0) local_status_report(ctx, tg);
  return result;
}

uint16_t mobc_return_crq(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  CO_QUEUE_REC* crq = cmps_keep(ctx).crq;
  uint8_t* buffer = nullptr;
  uint32_t room = 0;
  uint16_t result = 0;
  while (result == 0) {
    uint8_t probe[40];
    uint16_t length = sizeof probe;
    uint16_t recid = SECQ_START;
    uint16_t rc = co_getnxt_secq(ctx, crq, probe, &length, &recid, nullptr);
    if (rc == CO_RC_SECQ_EMPTY) break;
    if (rc != 0 && rc != CO_RC_SECQ_TRUNCATED) queue_fatal(ctx, KVXCM646E, rc);
    if (room < length) {
      if (buffer != nullptr) co_free_int(ctx, buffer, "mobc_return_crq");
      room = uint32_t{length} + 100;
      buffer = static_cast<uint8_t*>(co_malloc(ctx, room, CO_TSKMEM, "CRQ buffer"));
      if (buffer == nullptr) queue_fatal(ctx, KVXCM648E, CM_RC_NO_MEMORY);
    }
    length = static_cast<uint16_t>(std::min<uint32_t>(room, 0xFFFF));
    rc = co_getelt_secq(ctx, crq, buffer, &length, recid, nullptr);
    if (rc != 0) queue_fatal(ctx, KVXCM646E, rc);
    // A record that cannot hold its block, or whose block says another
    // length, is refused for good as the server would refuse it.
    if (length >= RB_COMMON_LEN && bytes::load16le(buffer + RB_OFF_LENGTH) == length) {
      std::memcpy(buffer + RB_OFF_HANDLE, w->startapi + RB_OFF_HANDLE, 8);
      rc = cp_rb_api(ctx, buffer);
    } else {
      rc = CMPS_BAD_BLOCK;
    }
    if (transitory(rc)) {
      co_log2(ctx, KVXCM667E, nullptr, CO_MSG_LOG, nullptr, "%x", unsigned(rc));
      result = rc;
      break;
    }
    if (rc != 0) co_log2(ctx, KVXCM668E, nullptr, CO_MSG_LOG, nullptr, "%x", unsigned(rc));
    if (uint16_t del = co_delelt_secq(ctx, crq, recid); del != 0) queue_fatal(ctx, KVXCM646E, del);
    if (cmps_shutdown_signalled(ctx)) result = CM_RC_SHUTDOWN;
  }
  if (buffer != nullptr) co_free_int(ctx, buffer, "mobc_return_crq");
  return result;
}

uint16_t mobc_process_cdrq(CO_CTX ctx) {
  DACA_TWS* w = daca(ctx);
  CO_QUEUE_REC* cdrq = cmps_keep(ctx).cdrq;
  MOBC_LIST_ENTRY* list = nullptr;
  uint16_t first = MOBC_LIST_END;
  if (uint16_t rc = mobc_construct_list(ctx, cdrq, &list, &first); rc != 0) queue_fatal(ctx, KVXCM647E, rc);
  const bool recovery = rrs_in_progress(w->rrs) && (w->rrs.reqflags & CMPS_DISCONNECTED);
  bool found_interrupted = false;
  bool go_on = true;
  uint16_t result = 0;
  for (uint16_t at = first; at != MOBC_LIST_END && go_on && result == 0; at = list[at].next) {
    const uint16_t recid = list[at].recid;
    uint16_t length = DACA_BLOCK_LEN;
    togen tg{};
    std::memset(w->daca_req, 0, DACA_BUFFER_SIZE);
    if (uint16_t rc = co_getelt_secq(ctx, cdrq, w->daca_req, &length, recid, &tg); rc != 0)
      queue_fatal(ctx, KVXCM647E, rc);
    std::memcpy(w->daca_req + CMPS_BLK_TOGEN, &tg, sizeof tg);
    bool run = false, keep_entry = false;
    if (cmps_request_len(ctx) == 0 || length < CMPS_BLK_REQ + cmps_request_len(ctx)) {
      co_log2(ctx, KVXCM010E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%hu", 2002u, "KVXCMCDR", length);
      if (recovery) continue;
    } else if (recovery) {
      if (std::memcmp(w->rrs.togen, &tg, sizeof tg) != 0) continue;
      cmps_reg_correl(ctx);
      found_interrupted = true;
      run = true;
      go_on = false;
    } else {
      cmps_reg_correl(ctx);
      if (check_queued(ctx, &run) == Entry::stop) break;
    }
    if (run) result = run_queued(ctx, tg, &keep_entry);
    if (keep_entry) break;
    if (uint16_t rc = co_delelt_secq(ctx, cdrq, recid); rc != 0) queue_fatal(ctx, KVXCM647E, rc);
    // The report is queued and the entry gone: only now is the request over.
    if (run && rrs_in_progress(w->rrs)) clear_rrs_togen(ctx);
    if (result == 0 && cmps_shutdown_signalled(ctx)) result = CM_RC_SHUTDOWN;
  }
  if (recovery && !found_interrupted) {
    co_log2(ctx, KVXCM664E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    clear_rrs_togen(ctx);
  }
  if (list != nullptr) co_free_int(ctx, list, "mobc_process_cdrq");
  return result;
}
