// Recurring requests, first form: no next instance is set up yet. A
// schedule stays where the entry put it, no instance counts as skipped, no
// recursion is waiting, and a local recurring request ends once its first
// instance was carried out (status 66): it is removed with its record.
#include "mora/co/trace.h"
#include "mora/rq/rhmn.h"

void rq_set_next_rec(CO_CTX ctx, uint16_t index, uint16_t, date_time* out) {
  CO_TRACE_FUNCTION(ctx);
  *out = rhmn_elem(ctx, index).sched;
}

uint16_t rq_check_exp_date(CO_CTX ctx, date_time, date_time) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(RQ_NOT_DUE);
}

uint16_t rq_rec_jump(CO_CTX ctx, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(RQ_NO_JUMP);
}

void rq_set_curr_rec(CO_CTX ctx, uint16_t) { CO_TRACE_FUNCTION(ctx); }

uint16_t rq_upd_sch_exec_tm(CO_CTX ctx, QUEUE_ENTRY*) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(0);
}

void rq_recursion_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  rq_delete_handler(ctx, removed, prev, index);
}

uint16_t chk_recursive(CO_CTX ctx, uint16_t*, uint16_t, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(0);
}
