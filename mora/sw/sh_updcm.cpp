// The update-CM request: the CM status of one change file on one target set
// by hand, or the target declared activated or rebooted. The transition is
// checked against the allowed-transition table of validation; the report
// that the change stands for is made in the entry, applied to the CM status
// (or only sent on, when the table names no report of its own), and sent to
// the request handler; the request itself then goes there as its update-CM
// report (type 38), or as its failure report.
//
// Update-CM request data ("+n" from 1920): +0 classification u32, +4 check
// mode u16 (0x10 forced), +6 action u8 (1 activated, 2 rebooted, else a
// status change), +8 four bytes carried along, the last (+11) the new CM
// state byte.
// Update-CM report data: +0 status part, +8 request +0 (u32), +12 request
// +4 (u16), +14 report action u8 (the request's, or 3 for a transition),
// +15 request +8 to +11.
//
// Install report data by new state byte (+464 install status, +476
// removability, +478 activation use, +486 reboot indicator):
//   2: 10 10 20 10   3: 10 20 20 10   4: 20 10 10 10   5: 20 20 10 10
//   8: 28 10 20 20   9: 28 20 20 20   10: 18 20 20 10 (unsolicited)
//   0x20: 10 30 00 30   any other: no report, the transition is refused
//
// A transition to CM_DISTRIBUTED that the table names no report for makes
// the entry itself the update-CM report (action 3): the request handler
// gets it once.
//
// Crash story. The report that the change stands for is applied without a
// checkpoint in the request's record (which must stay the request), put
// into "KVXSHUCM", and only then is the request's record rewritten with
// status 111; the report moves on to "KVXRHIPT", then the request itself.
// A scheduler that ends before the rewrite meets the request again as it
// was: whatever "KVXSHUCM" holds is dropped, and a CM status applied
// already makes the state one the file has, which is sent on by the state.
// One that ends after it finds status 111: it moves what "KVXSHUCM" still
// holds and then the request. So each report reaches the request handler
// once and the request's own report always follows.
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/co_rc.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/rs/rs.h"
#include "mora/sw/sh_cmupd.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"
#include "mora/vl/kvxvl.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;

enum : uint32_t {
  kPtCopyToRh = 1084,
  kPtAppliedToRh = 1085,
  kPtMoveToRh = 1086,
  kPtNoLock = 1089,
  kPtReportQueue = 1096,
  kPtReportReady = 1097,
  kPtReportMove = 1098,
};

constexpr uint16_t kCodeInstall = 1, kCodeRemove = 2, kCodeAccept = 3, kCodeActivate = 4, kCodeDelete = 8,
                   kCodeStore = 9, kCodeUninstall = 13, kCodeReboot = 31, kCodeAlready = VL_TRNS_ALREADY,
                   kCodeRefused = VL_TRNS_REFUSED;
constexpr uint8_t kActionActivated = 1, kActionRebooted = 2, kActionTransition = 3;
constexpr uint16_t kForcedCheck = 0x10;
constexpr uint16_t kStForRh = 17;
constexpr uint32_t kSenseRefused = 0x08380062;
constexpr size_t kSaved = 12;

// The request's data kept across the conversions of the entry.
struct Saved {
  uint32_t seq_no;
  uint16_t recursion_no;
  char subreq_id[16];
  uint8_t data[kSaved];
  uint8_t action() const { return data[6]; }
  uint8_t new_state() const { return data[11]; }
  uint16_t check_mode() const { return load16le(data + 4); }
};

class AreaLock {
 public:
  explicit AreaLock(CO_CTX ctx) : ctx_(ctx) { take(); }
  ~AreaLock() { sw_unlock(ctx_, &sh_tws(ctx_)->sw); }
  AreaLock(const AreaLock&) = delete;
  AreaLock& operator=(const AreaLock&) = delete;
  // Lets the agent-session tasks and the request-block API server in.
  void breathe() {
    sw_unlock(ctx_, &sh_tws(ctx_)->sw);
    take();
  }

 private:
  void take() {
    if (sw_lock(ctx_, &sh_tws(ctx_)->sw) != 0) sh_log_and_abort(ctx_, kPtNoLock, 0);
  }
  CO_CTX ctx_;
};

// The report code when the table names none: chosen by the new state, sent
// on without a CM status update.
uint16_t code_by_state(uint8_t state) {
  switch (state) {
    case 2: case 3: case 4: case 5: case 8: case 9: case 10: return kCodeInstall;
    case 6: return kCodeRemove;
    case 7: return kCodeUninstall;
    case 11: return kCodeStore;
    default: return kCodeAlready;
  }
}

struct InstallBytes {
  uint8_t state;
  uint16_t install, removability, activation, reboot;
};
constexpr InstallBytes kInstallBytes[] = {
    {2, 0x10, 0x10, 0x20, 0x10}, {3, 0x10, 0x20, 0x20, 0x10}, {4, 0x20, 0x10, 0x10, 0x10},
    {5, 0x20, 0x20, 0x10, 0x10}, {8, 0x28, 0x10, 0x20, 0x20}, {9, 0x28, 0x20, 0x20, 0x20},
    {10, 0x18, 0x20, 0x20, 0x10}, {0x20, 0x10, 0x30, 0, 0x30},
};

void empty_coreqs(CO_CTX ctx, uint8_t* td) {
  for (size_t i = 0; i < 6; ++i) co_init_glob(ctx, reinterpret_cast<dc_glob*>(td + 8 + i * sizeof(dc_glob)));
}

// Clears the type data and converts the entry into the report of `type`,
// as a report of this server.
void convert(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t type) {
  std::memset(e->type_data, 0, QE_TYPE_DATA_LEN);
  e->type = type;
  sh_report(ctx, e);
  e->local_origin = 1;
  e->original_reqid = 1;
  e->req_id.seq_no = 0;
  e->req_id.recursion_no = 0;
  std::memset(e->subreq_id, 0, sizeof e->subreq_id);
}

void write_updcm_data(QUEUE_ENTRY* e, const Saved& s, uint8_t action) {
  uint8_t* td = e->type_data;
  std::memset(td, 0, 8);
  std::memcpy(td + 8, s.data, 4);
  std::memcpy(td + 12, s.data + 4, 2);
  td[14] = action;
  std::memcpy(td + 15, s.data + 8, 4);
}

// The entry made the update-CM report with `action`.
void to_updcm_report(CO_CTX ctx, QUEUE_ENTRY* e, const Saved& s, uint8_t action) {
  convert(ctx, e, Q_UPDCM_REQ);
  write_updcm_data(e, s, action);
}

// Makes the report of `code` in the entry (step 6): the code, or
// kCodeRefused when the new state has no install report.
uint16_t build_report(CO_CTX ctx, QUEUE_ENTRY* e, const Saved& s, uint16_t code, uint16_t length) {
  uint8_t* td = e->type_data;
  switch (code) {
    case kCodeUninstall:
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", " The transition is correct");
      convert(ctx, e, code);
      if (s.new_state() == 7) store16le(td + 8, 0x20);
      return code;
    case kCodeRemove:
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", " A remove report should be generated");
      convert(ctx, e, code);
      empty_coreqs(ctx, td);
      if (s.new_state() == 6) store16le(td + 464, 0x20);
      return code;
    case kCodeInstall:
      for (const InstallBytes& b : kInstallBytes) {
        if (b.state != s.new_state()) continue;
        convert(ctx, e, code);
        empty_coreqs(ctx, td);
        store16le(td + 464, b.install);
        store16le(td + 476, b.removability);
        store16le(td + 478, b.activation);
        store16le(td + 486, b.reboot);
        if (b.state == 10) e->unsolicited = 1;
        if (b.state == 0x20)
          co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "The type of  report is unsolicited INSTALL_RPT");
        return code;
      }
      co_trc2(ctx, 1, TRC_SH, "sh_updcm_rpt", "The type of CM Status is unrecognized");
      return kCodeRefused;
    case kCodeAccept:
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "An accept report will be generated for this transition");
      convert(ctx, e, code);
      empty_coreqs(ctx, td);
      return code;
    case kCodeActivate:
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "An activate report should be generated");
      convert(ctx, e, code);
      return code;
    case kCodeDelete:
    case kCodeStore:
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "A updcm report should be generated");
      to_updcm_report(ctx, e, s, kActionTransition);
      e->status = 1;
      return code;
    case kCodeReboot:
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "A reboot report should be generated");
      to_updcm_report(ctx, e, s, s.action());
      e->status = 1;
      sh_reboot_comp(ctx, e, nullptr, 0, length);
      return code;
    case kCodeAlready:
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "No rs_report will be executed for this transition");
      return code;
    case kCodeRefused: return code;
    default:
      co_trc2(ctx, 1, TRC_SH, "sh_updcm_rpt", "Unrecognized request type returned");
      return kCodeRefused;
  }
}

bool is_updcm_report(uint16_t code) { return code == kCodeDelete || code == kCodeStore || code == kCodeReboot; }

// "KVXSHUCM", opened for one update-CM request.
class ReportQueue {
 public:
  explicit ReportQueue(CO_CTX ctx) : ctx_(ctx), own_(ctx, SH_UPDCM_QUEUE, kPtReportQueue), q_(own_.get()) {}

  // What a run that ended before its request was marked left.
  void drop_leftover() {
    if (uint16_t rc = co_purge_secq(ctx_, q_); rc != 0) sh_log_and_abort(ctx_, kPtReportQueue, rc);
  }
  // The report in `e` kept, then the request (its bytes as read, `request`)
  // marked in "KVXSHIPT" as one whose report is ready.
  void keep(QUEUE_ENTRY* e, std::vector<uint8_t> request, uint16_t recid, uint32_t point) {
    e->status = kStForRh;
    if (uint16_t rc = co_put_secq(ctx_, q_, e, sh_entry_len(ctx_, e), nullptr, nullptr); rc != 0)
      sh_log_and_abort(ctx_, point, rc);
    // The transition word the request's own report carries goes with it.
    auto* marked = reinterpret_cast<QUEUE_ENTRY*>(request.data());
    marked->status = SH_ST_UPDCM_REPORT_READY;
    marked->rsstatus = e->rsstatus;
    if (uint16_t rc = co_update_secq(ctx_, sh_tws(ctx_)->input_q, request.data(),
                                     static_cast<uint16_t>(request.size()), recid);
        rc != 0)
      sh_log_and_abort(ctx_, kPtReportReady, rc);
  }
  // Everything kept, in its order, to "KVXRHIPT".
  void send_on() {
    std::vector<uint8_t> buffer(SH_MAX_ENTRY);
    for (;;) {
      uint16_t len = static_cast<uint16_t>(buffer.size()), id = 0;
      const uint16_t rc = co_geth_secq(ctx_, q_, buffer.data(), &len, &id, nullptr, 0);
      if (rc == CO_RC_SECQ_EMPTY) return;
      if (rc != 0) sh_log_and_abort(ctx_, kPtReportMove, rc);
      if (uint16_t moved = co_xfer_secq(ctx_, q_, sh_tws(ctx_)->rh_input_q, buffer.data(), len, &id, nullptr);
          moved != 0)
        sh_log_and_abort(ctx_, kPtReportMove, moved);
    }
  }

 private:
  CO_CTX ctx_;
  SH_OWN_QUEUE own_;
  CO_QUEUE_REC* q_;
};

// Step 9: the failure report of the request. An entry that is a report of
// the change already goes back to being the update-CM report first, so
// that the request handler always learns the request's own outcome.
void fail(CO_CTX ctx, QUEUE_ENTRY* e, const togen* tg, const Saved& s, uint32_t sense) {
  co_trc2(ctx, 1, TRC_SH, "sh_updcm_rpt", "a transition error has occurred or a bad rc from rs_report");
  char dotted[DC_GLOB_TEXT_LEN + 16] = {};
  co_glob_to_dot(ctx, dotted, &e->dc_names.stored_name.glob);
  char type_text[VL_REQ_STR_LEN] = {};
  vl_get_req_str(ctx, e->type, type_text);
  co_log2(ctx, KVXSH290E, nullptr, CO_MSG_LOG, nullptr, "%4.4hx|%4.4hx|%s|%s", static_cast<uint16_t>(sense >> 16),
          static_cast<uint16_t>(sense), dotted, type_text);
  if (e->category != QE_REPORT) {
    sh_bad_report(ctx, e, nullptr, tg, sense, 1);
    return;
  }
  if (e->type != Q_UPDCM_RPT) to_updcm_report(ctx, e, s, s.action());
  const DC_STATUS part = {3, 0, static_cast<uint16_t>(sense >> 16), static_cast<uint16_t>(sense)};
  std::memcpy(e->type_data, &part, sizeof part);
}

// Step 10: the request to "KVXRHIPT".
void move_to_rh(CO_CTX ctx, QUEUE_ENTRY* e, const Saved& s, uint16_t recid, uint16_t length) {
  e->unsolicited = 0;
  e->status = kStForRh;
  e->req_id.seq_no = s.seq_no;
  e->req_id.recursion_no = s.recursion_no;
  std::memcpy(e->subreq_id, s.subreq_id, sizeof s.subreq_id);
  co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "report action %d", e->type_data[14]);
  const uint16_t out_len = sh_entry_len(ctx, e);
  uint16_t id = recid;
  if (uint16_t rc = co_xfer_secq(ctx, sh_tws(ctx)->input_q, sh_tws(ctx)->rh_input_q, e, out_len ? out_len : length,
                                 &id, nullptr);
      rc != 0)
    sh_log_and_abort(ctx, kPtMoveToRh, rc);
}

}  // namespace

void sh_updcm_rpt(CO_CTX ctx, QUEUE_ENTRY* e, const togen* tg, uint16_t recid, uint16_t length) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  AreaLock lock(ctx);
  Saved s{e->req_id.seq_no, e->req_id.recursion_no, {}, {}};
  std::memcpy(s.subreq_id, e->subreq_id, sizeof s.subreq_id);
  std::memcpy(s.data, e->type_data, kSaved);
  ReportQueue reports(ctx);
  if (e->status == SH_ST_UPDCM_REPORT_READY) {
    co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "The report of the change is ready: sent on");
    reports.send_on();
    to_updcm_report(ctx, e, s, s.action());
    return move_to_rh(ctx, e, s, recid, length);
  }
  reports.drop_leftover();
  const auto* bytes = reinterpret_cast<const uint8_t*>(e);
  const std::vector<uint8_t> request(bytes, bytes + length);

  uint16_t code = kCodeRefused;
  if (s.action() == kActionActivated) {
    code = kCodeActivate;
  } else if (s.action() == kActionRebooted) {
    code = kCodeReboot;
  } else {
    co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "Here the CM status is: %hx", s.new_state());
    const bool forced = s.check_mode() == kForcedCheck;
    uint16_t value = 0;
    if (vl_chk_allwd_trns(ctx, e, forced ? 1 : 0, &value, &code) == 0) code = kCodeRefused;
    e->rsstatus = forced ? 2 : value;
  }
  uint32_t sense = code == kCodeRefused ? kSenseRefused : 0;
  if (sense == 0 && code != kCodeAlready && code != kCodeReboot && code != kCodeActivate) {
    uint16_t result = 0;
    rs_request(ctx, e, length, tg, RS_AT_DISPATCH, &tws->rs, &result);
    if (result != 0) sense = SH_SENSE_UNEXPECTED;
  }
  lock.breathe();
  if (sense == 0) {
    bool send_only = false;
    if (code == kCodeAlready) {
      code = code_by_state(s.new_state());
      send_only = code != kCodeAlready;
    }
    code = build_report(ctx, e, s, code, length);
    if (code == kCodeRefused) sense = kSenseRefused;
    uint16_t len = sh_entry_len(ctx, e);
    if (sense == 0 && send_only && !is_updcm_report(code)) {
      reports.keep(e, request, recid, kPtCopyToRh);
    } else if (sense == 0 && !send_only && code != kCodeAlready && code != kCodeReboot) {
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "Update CM status");
      e->status = kStForRh;
      uint16_t result = 0;
      // No checkpoint in the input queue: that record stays the request.
      rs_report(ctx, e, tg, tws->vector_file, nullptr, 0, &len, SH_MAX_ENTRY, &tws->rs, &result);
      if (result != 0) {
        sense = SH_SENSE_UNEXPECTED;
      } else {
        e->rsstatus = 0;
        if (!is_updcm_report(code)) reports.keep(e, request, recid, kPtAppliedToRh);
      }
    }
    if (sense == 0 && !is_updcm_report(code)) {
      co_trc2(ctx, 3, TRC_SH, "sh_updcm_rpt", "Transfer report to RH Input Queue");
      to_updcm_report(ctx, e, s, s.action());
    }
  }
  if (sense != 0) fail(ctx, e, tg, s, sense);
  reports.send_on();
  move_to_rh(ctx, e, s, recid, length);
}
