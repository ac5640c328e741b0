// The status of the element in hand: its queue entry, its record in
// KVXRHORD and its ordered-list element change together, so that the
// request handler main reads from the list what the record says.
#include <cstring>

#include "mora/co/croca.h"
#include "mora/co/trace.h"
#include "mora/rq/rq_pt.h"

void rq_set_status(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t recid, uint16_t status, uint32_t rq_flag,
                   uint16_t ret_code, uint16_t rpt_status) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  entry->status = status;
  entry->rpt_status = rpt_status;
  if (rq_flag != 0) entry->req_flags = rq_flag;
  uint16_t length = 0;
  rq_q_entry_recsize(ctx, entry, QE_MAX_LEN, &length);
  uint16_t rc = co_update_secq(ctx, tws->ord_q, entry, length, recid);
  if (rc != 0) {
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, 193, rc);
  }
  if ((rc = rq_lock(ctx)) != 0) rq_log_and_abort(ctx, 194, rc);
  uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
  if (rq_search_recid(ctx, recid, &prev, &index) != 1) rq_log_and_abort(ctx, 195, recid);
  ORD_ELEM& e = tws->ord_ctl->elem[index];
  e.status = status;
  e.ret_code = ret_code;
  if (rq_flag != 0) e.flags = rq_flag;
  if ((rc = rq_unlock(ctx)) != 0) rq_log_and_abort(ctx, 196, rc);
}
