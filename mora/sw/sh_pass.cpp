// The schedule pass: the walk of the schedule list that moves at most one
// due element per pass, to the ready queue (ready) or back to the input
// queue (its execution window has shut); the readiness test of one element
// against its execution window, its target's windows, holds, the quiesce of
// server-to-server transfer and the target's current request; the target
// window test; and the failing of an entry that sits on the schedule queue.
//
// Readiness, in this order (sh_is_ready):
//   1. the execution window: inside READY, not yet NOT_YET, shut EXPIRED
//   2. an open-connection-window request never stops the pass: NOT_YET -> NO
//   3. a ready, outstanding open request runs only beside other due work of
//      its target (sh_can_process_open); otherwise it is NO, never NOT_YET
//   4. mobile clients (pass only): connected or held requests wait for the
//      connection window (open and reports uploaded); an open request waits
//      while no close request is known; a disconnected request that is not
//      held is ready exactly when the connection window is open
//   5-8. NO while server-to-server transfer is quiesced (REMOTE targets), the
//      queue is held, or the target is held (change management from another
//      originator; KVXSH206W once per element, its record set to status 8)
//   9. NO while the target works on another request, or outside its window
//      (LOW priority requests that are not close requests only)
//
// Windows (sh_in_window) compare times of day only, strictly at both ends:
// a window whose stop comes before its start runs over midnight; one whose
// start equals its stop is never open.
//
// Lock: every function here runs under the work-area lock of its caller.
#include <algorithm>
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/trace.h"
#include "mora/sw/sh_sched2.h"

namespace {

constexpr uint16_t kStWait = 1;
constexpr uint16_t kStReady = 3;
constexpr uint16_t kStExpired = 4;
constexpr uint16_t kStHeld = 8;
constexpr uint16_t kStForRh = 17;
constexpr uint16_t kDisconnected = 0x01;
constexpr uint16_t kDisconnectedHeld = 0x02;

enum : uint32_t { kPtPassRead = 59, kPtHeldRead = 150, kPtHeldUpdate = 151 };

SR_LISTELT* element_at(CO_CTX ctx, uint16_t i) { return sr_elem(sh_tws(ctx)->sched_ctl, i); }

// The target of a list element; a bad index is a coding error.
TGT_CONFIG* target_of(CO_CTX ctx, const SR_LISTELT& e, const char* function, int line) {
  SH_TCF* tcf = sh_tws(ctx)->tcf;
  if (tcf == nullptr || e.target_idx >= tcf->max_tgt) sh_coding_error(ctx, function, "mora/mrxshsch", line);
  return sh_tgt(tcf, e.target_idx);
}

uint16_t exec_window(CO_CTX ctx, const SR_LISTELT& e) {
  const uint16_t w = sw_in_exec_wnd(ctx, &e.exec_time_wnd);
  switch (w) {
    case SW_IN_WINDOW: return SH_RC_READY;
    case SW_NOT_YET_OPEN: return SH_RC_NOT_YET;
    case SW_WINDOW_SHUT: return SH_RC_EXPIRED;
    default: return w;
  }
}

bool conn_window_open(const TGT_CONFIG& t) {
  const uint16_t both = SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED;
  return (t.status_flags & both) == both;
}

bool all_zero(const req_id& id) {
  const auto* p = reinterpret_cast<const uint8_t*>(&id);
  return std::all_of(p, p + sizeof id, [](uint8_t b) { return b == 0; });
}

// Reads an element's record from the schedule queue into the entry buffer
// and makes it the entry in hand for the log: its length.
uint16_t read_record(CO_CTX ctx, const SR_LISTELT& e, uint32_t point) {
  SH_TWS* tws = sh_tws(ctx);
  uint16_t length = SH_MAX_ENTRY;
  const uint16_t rc = co_getelt_secq(ctx, tws->sched_q, tws->q_entry, &length, e.recptr, nullptr);
  if (rc != 0) sh_log_and_abort(ctx, point, rc);
  std::memset(tws->q_entry + length, 0, SH_MAX_ENTRY - length);
  sh_reg_entry(ctx, sh_entry(ctx));
  return length;
}

// A held target: the first time for this element the hold is logged and
// the element's record marked held.
void log_held(CO_CTX ctx, const TGT_CONFIG& t, SR_LISTELT& e) {
  if (e.log_held_stat != 0) return;
  e.log_held_stat = 1;
  SH_TWS* tws = sh_tws(ctx);
  const uint16_t length = read_record(ctx, e, kPtHeldRead);
  co_log2(ctx, KVXSH206W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", tws->req_type_text, t.targetname);
  QUEUE_ENTRY* entry = sh_entry(ctx);
  entry->status = kStHeld;
  const uint16_t rc = co_update_secq(ctx, tws->sched_q, entry, length, e.recptr);
  if (rc != 0) sh_log_and_abort(ctx, kPtHeldUpdate, rc);
}

// The mobile-client checks of the pass; `close` is set for a close request.
uint16_t mobile_checks(CO_CTX ctx, const TGT_CONFIG& t, const SR_LISTELT& e, uint16_t r, bool* close) {
  const bool open = conn_window_open(t);
  const uint16_t d = e.disconnected_request;
  if (!(d & kDisconnected) || (d & kDisconnectedHeld)) {
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "Request is conn or disconn & held");
    if (r == SH_RC_READY && !open && e.req_type != Q_OPEN_CONN_WIN_REQ && e.req_type != Q_CLOSE_CONN_WIN_REQ) {
      co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "Ready but conn win not open");
      r = SH_RC_NO;
    } else if (r == SH_RC_READY && e.req_type == Q_OPEN_CONN_WIN_REQ && all_zero(t.close_req)) {
      co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "Have unmatched open on queue - don't schedule");
      r = SH_RC_NO;
    }
    *close = e.req_type == Q_CLOSE_CONN_WIN_REQ;
    return r;
  }
  co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "Request is disconn, not held");
  co_trc2(ctx, 3, TRC_SH, "sh_is_ready", open ? "Conn win open" : "Conn win not open");
  return open ? SH_RC_READY : SH_RC_NO;
}

// Moves the due element at `elem` (after `prev`): ready to the ready queue
// as the target's current request, expired back to the input queue.
void move_due(CO_CTX ctx, uint16_t elem, uint16_t prev, uint16_t r) {
  SH_TWS* tws = sh_tws(ctx);
  SR_LISTELT& e = *element_at(ctx, elem);
  const uint16_t recid = e.recptr;
  const uint16_t length = read_record(ctx, e, kPtPassRead);
  QUEUE_ENTRY* entry = sh_entry(ctx);
  if (r == SH_RC_EXPIRED) {
    co_trc2(ctx, 2, TRC_SH, "sh_schedule", "Transfer expired request to Scheduler Input Queue");
    entry->status = kStExpired;
    sr_xfer(ctx, entry, length, elem, prev, tws->input_q, recid, 0);
  } else {
    co_trc2(ctx, 2, TRC_SH, "sh_schedule", "Transfer ready request to Scheduler Ready Queue");
    entry->status = kStReady;
    sr_xfer(ctx, entry, length, elem, prev, tws->ready_q, recid, 1);
  }
}

}  // namespace

void sh_coding_error(CO_CTX ctx, const char* function, const char* module, int line) {
  co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", function, module, line);
  co_exit_immediate(CO_EXIT_FATAL);
}

uint16_t sh_schedule(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t prev = SW_NONE, elem = SW_NONE;
  for (;;) {
    sr_get_next(ctx, &elem);
    if (elem == SW_NONE) {
      co_trc2(ctx, 3, TRC_SH, "sh_schedule", "Got to end of Schedule List");
      return co_trc_fn_.ret(0);
    }
    SR_LISTELT* e = element_at(ctx, elem);
    const uint16_t r = sh_is_ready(ctx, target_of(ctx, *e, "sh_schedule", 367), e, 1);
    if (r == SH_RC_NOT_YET) {
      co_trc2(ctx, 3, TRC_SH, "sh_schedule", "Scheduled time not reached for this request yet");
      co_trc2(ctx, 3, TRC_SH, "sh_schedule", "Now break (as no other requests will be ready either)");
      return co_trc_fn_.ret(0);
    }
    if (r == SH_RC_READY || r == SH_RC_EXPIRED) {
      move_due(ctx, elem, prev, r);
      return co_trc_fn_.ret(r == SH_RC_READY ? 1 : 0);
    }
    prev = elem;
  }
}

uint16_t sh_is_ready(CO_CTX ctx, TGT_CONFIG* target, SR_LISTELT* element, int16_t mobile) {
  CO_TRACE_FUNCTION(ctx);
  const TGT_CONFIG& t = *target;
  SR_LISTELT& e = *element;
  const int16_t cm = (e.flags & SR_CHANGE_MGMT) ? 1 : 0;
  uint16_t r = exec_window(ctx, e);
  if (r == SH_RC_NOT_YET && e.req_type == Q_OPEN_CONN_WIN_REQ) {
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "OPEN CONNECTION request found but not yet ready - returns SH_RC_NO instead of SH_RC_NOT_YET");
    return co_trc_fn_.ret(SH_RC_NO);
  }
  if (r == SH_RC_READY && e.req_type == Q_OPEN_CONN_WIN_REQ && e.outstanding == 1) {
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "Ready OPEN CONNECTION request found and outstand.");
    if (sh_can_process_open(ctx, target, element) == 0) {
      co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "OPEN CONN. request can be executed");
      return co_trc_fn_.ret(SH_RC_READY);
    }
    // Nothing else of its target is due yet: the open request waits, but
    // must not hold back the work of every other target behind it.
    r = SH_RC_NO;
  }
  bool close = false;
  if (r != SH_RC_EXPIRED && (t.type & SH_MOBILE) && mobile == 1) r = mobile_checks(ctx, t, e, r, &close);
  if (r != SH_RC_READY) {
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "The execute window is not open - quit");
    return co_trc_fn_.ret(r);
  }
  if (sh_tws(ctx)->daca_cntl->sts_quiesced && (t.type & SH_REMOTE)) {
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "STS File Transfer is Quiesced");
    return co_trc_fn_.ret(SH_RC_NO);
  }
  if (t.held_status & SH_QUEUE_HELD) {
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "Queue is held");
    return co_trc_fn_.ret(SH_RC_NO);
  }
  if (cm && e.target_idx != e.origin_idx && (t.held_status & SH_TARGET_HELD)) {
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "CM request from different originator");
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "Target is held");
    log_held(ctx, t, e);
    return co_trc_fn_.ret(SH_RC_NO);
  }
  if (t.curr_req != SW_NONE || (!close && e.priority == SW_PR_LOW && sh_in_window(ctx, target, cm) == 0)) {
    co_trc2(ctx, 3, TRC_SH, "sh_is_ready", "Target window is closed - cannot execute");
    return co_trc_fn_.ret(SH_RC_NO);
  }
  return co_trc_fn_.ret(SH_RC_READY);
}

uint16_t sh_in_window(CO_CTX ctx, const TGT_CONFIG* target, int16_t cm) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t inside = sw_in_period(ctx, target, cm, sh_tws(ctx)->now_time);
  co_trc2(ctx, 3, TRC_SH, "sh_in_window", "In window ? %d", inside);
  return co_trc_fn_.ret(inside);
}

uint16_t sh_can_process_open(CO_CTX ctx, const TGT_CONFIG* target, const SR_LISTELT*) {
  CO_TRACE_FUNCTION(ctx);
  for (uint16_t i = SW_NONE;;) {
    sr_get_next(ctx, &i);
    if (i == SW_NONE) return co_trc_fn_.ret(SH_RC_NOT_YET);
    SR_LISTELT* x = element_at(ctx, i);
    if (x->req_type == Q_OPEN_CONN_WIN_REQ) {
      co_trc2(ctx, 4, TRC_SH, "sh_can_process_open", "Open Conn. found: skip if");
      continue;
    }
    TGT_CONFIG* xt = target_of(ctx, *x, "sh_can_process_open", 2983);
    const uint16_t r = sh_is_ready(ctx, xt, x, 0);
    if (r == SH_RC_NOT_YET) return co_trc_fn_.ret(SH_RC_NOT_YET);
    if (r == SH_RC_READY && std::strncmp(xt->targetname, target->targetname, sizeof xt->targetname) == 0) {
      co_trc2(ctx, 3, TRC_SH, "sh_can_process_open", "OPEN CONNECTION request can be processed");
      return co_trc_fn_.ret(SH_RC_READY);
    }
  }
}

void sh_sch_log_xfer(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, const togen* tg, uint16_t element,
                     uint16_t prev, const dc_glob* insert, uint32_t sense, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 2, TRC_SH, "sh_sch_log_xfer", "Building bad report with sense %lx", static_cast<unsigned long>(sense));
  if (sh_bad_report(ctx, entry, insert, tg, sense, 0) == 0) {
    co_trc2(ctx, 2, TRC_SH, "sh_sch_log_xfer", "Delete failed entry from Schedule");
    sr_delete(ctx, element, prev, recid);
    return;
  }
  const TGT_CONFIG* t = entry->connection[0] == '\0' ? sh_find_target(ctx, entry->destination) : nullptr;
  const bool local = t != nullptr && !(t->type & SH_REMOTE);
  entry->status = local ? kStWait : kStForRh;
  sr_xfer(ctx, entry, length, element, prev, local ? tws->input_q : tws->rh_input_q, recid, 0);
}
