// Recurring requests in the ordered list: one element (and its KVXRHORD
// record) carries the current instance of a local recurring request. When
// the instance has been carried out (66) the same element becomes the next
// instance (recursion_no + 1, status 17), released when the processing
// task asked for it (flags 4 or 128), held otherwise until the task has
// ended the instance before and explodes this one. Missed instances are
// caught up (KVXRQ006W) or end the request (KVXRQ005E), an expired
// recursion ends it (KVXRQ007E). The date arithmetic is in rq_recdate.cpp.
//
// A recurrence that gives no next instance (an unknown type, an empty mask,
// a zero interval) ends its request with status 258 and KVXRQ220E, so that
// neither the process nor the scan is held by one request.
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rq/rhmn.h"

namespace {

constexpr uint16_t kConvTextLen = 28;

QUEUE_ENTRY* first_entry(CO_CTX ctx) { return reinterpret_cast<QUEUE_ENTRY*>(rq_tws(ctx)->first_entry); }

RQ_INSTANCE instance_of(const ORD_ELEM& e) { return {e.sched, e.req_id.recursion_no, e.status}; }

// The element becomes the next instance: status 17, recursion_no + 1, in
// the element and in its record (first buffer), the record rewritten. It
// is released when the processing task asked for it (4, 128), else held
// until the task has ended the instance before; any other flags would
// leave it in 17 for ever, also after a missed instance.
void become_next(CO_CTX ctx, uint16_t index) {
  ORD_ELEM& e = rhmn_elem(ctx, index);
  QUEUE_ENTRY* q = first_entry(ctx);
  e.flags = e.flags == RQ_FLAG_NEW_INSTANCE || e.flags == RQ_FLAG_ADD_REC ? RQ_FLAG_RELEASED : RQ_FLAG_HELD;
  e.status = RQ_NOT_STARTED;
  ++e.req_id.recursion_no;
  q->req_id.recursion_no = e.req_id.recursion_no;
  q->sched_date_time = e.sched;
  q->status = RQ_NOT_STARTED;
  q->req_flags = e.flags;
  rq_put_ordered(ctx, index, 'F');
}

}  // namespace

void rq_log_expiry(CO_CTX ctx, uint16_t index) {
  const ORD_ELEM& e = rhmn_elem(ctx, index);
  char text[kConvTextLen] = "";
  const uint8_t time[3] = {e.sched2.time.hour, e.sched2.time.minute, e.sched2.time.second};
  rq_conv_dtime(ctx, &e.sched2.date, time, text, sizeof text);
  co_log2(ctx, KVXRQ007E, nullptr, CO_MSG_LOG, nullptr, "%s", text);
}

bool rq_rec_refused(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  const QUEUE_ENTRY* q = first_entry(ctx);
  const char* fault = rq_recurrence_fault(rq_recurrence_of(q));
  if (!fault) return false;
  co_log2(ctx, KVXRQ220E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", fault, q->rec_type);
  rq_update_db(ctx, index, DELETED_BY_SYSTEM);
  rq_delete_handler(ctx, removed, prev, index);
  return true;
}

void rq_set_next_rec(CO_CTX ctx, uint16_t index, uint16_t reschedule, date_time* out) {
  CO_TRACE_FUNCTION(ctx);
  *out = rq_set_next_rec(rq_recurrence_of(first_entry(ctx)), instance_of(rhmn_elem(ctx, index)), reschedule);
}

uint16_t rq_rec_jump(CO_CTX ctx, uint16_t index) {
  CO_TRACE_FUNCTION(ctx);
  const ORD_ELEM& e = rhmn_elem(ctx, index);
  const uint16_t jump =
      rq_rec_jump(rq_recurrence_of(first_entry(ctx)), instance_of(e), rq_now(ctx, e.sched.time.zone));
  return co_trc_fn_.ret(jump);
}

void rq_set_curr_rec(CO_CTX ctx, uint16_t index) {
  CO_TRACE_FUNCTION(ctx);
  ORD_ELEM& e = rhmn_elem(ctx, index);
  co_trc2(ctx, 2, TRC_RHMN, "rq_set_curr_rec", "Jump to next istance");
  e.sched = rq_set_curr_rec(rq_recurrence_of(first_entry(ctx)), instance_of(e), rq_now(ctx, e.sched.time.zone));
}

void rq_recursion_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  ORD_ELEM& e = rhmn_elem(ctx, index);
  if (rq_check_date(ctx, e.sched2) == RQ_DUE) {
    co_trc2(ctx, 2, TRC_RHMN, "rq_recursion_handler", "The rec_expir_date_time is expired: request canceled");
    rq_log_expiry(ctx, index);
    rq_update_db(ctx, index, DELETED_BY_SYSTEM);
    return rq_delete_handler(ctx, removed, prev, index);
  }
  rq_get_ordered(ctx, index, 'F');
  if (rq_rec_refused(ctx, index, removed, prev)) return;
  if (rq_rec_jump(ctx, index) == RQ_JUMP_NO) {
    co_trc2(ctx, 2, TRC_RHMN, "rq_recursion_handler", "Set next recursion");
    rq_set_next_rec(ctx, index, 0, &e.sched);
    return become_next(ctx, index);
  }
  if (e.recgen_continue == 0) {
    co_log2(ctx, KVXRQ005E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rq_update_db(ctx, index, DELETED_BY_SYSTEM);
    return rq_delete_handler(ctx, removed, prev, index);
  }
  co_log2(ctx, KVXRQ006W, nullptr, CO_MSG_LOG, nullptr, nullptr);
  rq_update_db(ctx, index, DELETED_BY_SYSTEM);
  rq_set_curr_rec(ctx, index);
  become_next(ctx, index);
}

uint16_t chk_recursive(CO_CTX ctx, uint16_t* removed, uint16_t prev, uint16_t index) {
  CO_TRACE_FUNCTION(ctx);
  ORD_ELEM& e = rhmn_elem(ctx, index);
  if (rq_check_date(ctx, e.sched2) == RQ_DUE) {
    co_trc2(ctx, 2, TRC_RHMN, "chk_recursive", "Recursion ended: Request canceled");
    rq_log_expiry(ctx, index);
    rq_delete_handler(ctx, removed, prev, index);
    return co_trc_fn_.ret(0);
  }
  QUEUE_ENTRY* q = rq_get_ordered(ctx, index, 'F');
  if (rq_rec_refused(ctx, index, removed, prev)) return co_trc_fn_.ret(0);
  if (rq_rec_jump(ctx, index) == RQ_JUMP_NO) {
    co_trc2(ctx, 2, TRC_RHMN, "chk_recursive", "Wait for previous recursion to end or explode");
    return co_trc_fn_.ret(1);
  }
  if (e.recgen_continue == 0) {
    co_log2(ctx, KVXRQ005E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rq_delete_handler(ctx, removed, prev, index);
    return co_trc_fn_.ret(0);
  }
  co_log2(ctx, KVXRQ006W, nullptr, CO_MSG_LOG, nullptr, nullptr);
  rq_set_curr_rec(ctx, index);
  q->sched_date_time = e.sched;
  rq_put_ordered(ctx, index, 'F');
  return co_trc_fn_.ret(0);
}
