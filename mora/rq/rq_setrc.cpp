// The return code of an ordered-list element, which tells the request
// handler main how the processing task ended with it.
#include "mora/co/trace.h"
#include "mora/rq/rq_pt.h"

void rq_set_rc(CO_CTX ctx, uint16_t recid, uint16_t ret_code) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = rq_lock(ctx);
  if (rc != 0) rq_log_and_abort(ctx, 134, rc);
  uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
  if (rq_search_recid(ctx, recid, &prev, &index) == 1)
    rq_tws(ctx)->ord_ctl->elem[index].ret_code = ret_code;
  else
    co_trc2(ctx, 3, TRC_RHPT, "rq_set_rc", "no element for record %hu", recid);
  if ((rc = rq_unlock(ctx)) != 0) rq_log_and_abort(ctx, 135, rc);
}
