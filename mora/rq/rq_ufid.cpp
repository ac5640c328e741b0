// File-id tracking of the request-handling processes, first form: the
// Delete and Xfer queues are opened, and a unit of work is bracketed by the
// transaction calls, but no file id is tracked yet, so the release list is
// always empty and a record is deleted from its queue directly.
#include "mora/co/trace.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_tws.h"

uint16_t rq_ufid_init(CO_CTX ctx, const char* delete_queue, const char* xfer_queue) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  for (auto [name, handle] : {std::pair{delete_queue, &tws->del_q}, std::pair{xfer_queue, &tws->xfer_q}}) {
    uint16_t rc = co_open_secq(ctx, name, handle, 128, 512, "F ");
    if (rc != 0) {
      co_trc2(ctx, 4, TRC_RHLIB, "rq_ufid_init", "co_open_secq %s returned rc = %hx", name, rc);
      return co_trc_fn_.ret(rc);
    }
  }
  return co_trc_fn_.ret(0);
}

void rq_ufid_start_trans(CO_CTX ctx) { CO_TRACE_FUNCTION(ctx); }

void rq_ufid_commit(CO_CTX ctx) { CO_TRACE_FUNCTION(ctx); }

void rq_ufid_rollback(CO_CTX ctx) { CO_TRACE_FUNCTION(ctx); }

uint16_t rq_delelt_ufid(CO_CTX ctx, CO_QUEUE_REC* queue, uint16_t recid, const QUEUE_ENTRY*) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(co_delelt_secq(ctx, queue, recid));
}
