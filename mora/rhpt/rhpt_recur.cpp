// The scheduling pass that reports and commands run after they changed a
// request tree, and what it does when the request's instance is complete:
// the next instance of a recurring request is exploded at once (its
// element, which the main put in the ordered list, goes to 18 and through
// the explode handler), or the recursion stops (its element goes to 33
// with RQ_FLAG_DEL_STOP_REC for the main to end).
//
// Locks: every look at or change of an ordered-list element is made under
// the admin lock; the lock is given back before KVXRHORD is read or written.
#include <cstring>

#include "mora/co/kvxmsg.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/rhpt/rhpt.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"

namespace {

const QUEUE_ENTRY* work_entry(CO_CTX ctx) { return reinterpret_cast<const QUEUE_ENTRY*>(rhpt(ctx)->work_entry); }

void lock(CO_CTX ctx, uint32_t point) {
  if (uint16_t rc = rq_lock(ctx); rc != 0) rq_log_and_abort(ctx, point, rc);
}
void unlock(CO_CTX ctx, uint32_t point) {
  if (uint16_t rc = rq_unlock(ctx); rc != 0) rq_log_and_abort(ctx, point, rc);
}

// Reads record `recid` of KVXRHORD into the current entry.
void read_ordered(CO_CTX ctx, uint16_t recid, uint16_t element_recid, uint32_t point) {
  RQ_TWS* tws = rq_tws(ctx);
  uint16_t len = static_cast<uint16_t>(QE_MAX_LEN);
  if (uint16_t rc = co_getelt_secq(ctx, tws->ord_q, tws->first_entry, &len, recid, nullptr); rc != 0) {
    co_log2(ctx, KVXRQ032E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    if (element_recid != RQ_NO_WORK_RECID) rq_set_rc(ctx, element_recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, point, rc);
  }
  std::memset(tws->first_entry + len, 0, sizeof tws->first_entry - len);
  rhpt(ctx)->entry_len = len;
}

}  // namespace

void rq_schedule_all(CO_CTX ctx, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t more = 1;
  while (more == 1) {
    more = 0;
    co_trc2(ctx, 2, TRC_RHPT, "rq_schedule_all", "schedule all ready subrequests for local targets");
    uint16_t rc = rq_start_req(ctx, RQ_DEST_LOCAL);
    if (rc == 0) rc = rq_schedule_request(ctx, recid, &more);
    if (rc == 0 || rc == RQ_RC_NOTHING) {
      rc = rq_start_req(ctx, RQ_DEST_REMOTE);
      if (rc == 0) rc = rq_route_req(ctx, recid, &more);
    }
    switch (rc) {
      case 0:
      case RQ_RC_NOTHING: co_trc2(ctx, 2, TRC_RHPT, "rq_schedule_all", "all ok"); break;
      case RQ_RC_NEW_INSTANCE: rq_explode_recursive(ctx, recid); break;
      case RQ_RC_STOP_RECUR: rq_stop_recursion(ctx, recid); break;
      default:
        co_trc2(ctx, 1, TRC_RHPT, "rq_schedule_all", "unrecoverable error in rq_start_req: %hu", rc);
        rq_set_rc(ctx, recid, rc);
        rq_log_and_abort(ctx, 147, rc);
    }
  }
}

void rq_explode_recursive(CO_CTX ctx, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  lock(ctx, 198);
  ::req_id id;
  rq_get_reqid(ctx, work_entry(ctx), &id);
  ++id.recursion_no;
  uint16_t index = RQ_NO_ELEM;
  if (mr_search(ctx, &id, &index) != 1) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_explode_recursive", "Failed to explode new instance of recursive request");
    unlock(ctx, 211);
    return;
  }
  ORD_ELEM& el = rq_tws(ctx)->ord_ctl->elem[index];
  el.status = RQ_EXPLODING;
  el.flags = RQ_FLAG_RELEASED;
  const uint16_t instance = el.recptr;
  unlock(ctx, 200);
  read_ordered(ctx, instance, RQ_NO_WORK_RECID, 210);
  rhpt_entry(ctx)->req_flags = RQ_FLAG_RELEASED;
  rhpt(ctx)->recovery = 0;
  rq_explode_handler(ctx, instance);
}

void rq_stop_recursion(CO_CTX ctx, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  lock(ctx, 188);
  ::req_id id;
  rq_get_reqid(ctx, work_entry(ctx), &id);
  uint16_t index = RQ_NO_ELEM;
  bool found = mr_search(ctx, &id, &index) == 1;
  if (!found) {
    ++id.recursion_no;
    found = mr_search(ctx, &id, &index) == 1;
  }
  if (!found) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_stop_recursion", "Failed to stop recursion.");
    unlock(ctx, 189);
    return;
  }
  ORD_ELEM& el = rq_tws(ctx)->ord_ctl->elem[index];
  el.status = RQ_WAIT_FOR_SCHED;
  el.flags = RQ_FLAG_DEL_STOP_REC;
  const uint16_t stopped = el.recptr;
  unlock(ctx, 190);
  read_ordered(ctx, stopped, recid, 191);
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  e->status = RQ_WAIT_FOR_SCHED;
  e->req_flags = RQ_FLAG_DEL_STOP_REC;
  if (uint16_t rc = co_update_secq(ctx, rq_tws(ctx)->ord_q, e, rhpt(ctx)->entry_len, stopped); rc != 0) {
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, 192, rc);
  }
}
