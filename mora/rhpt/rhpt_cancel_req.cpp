// First version of the scan step of a cancel command: the cancel requests
// for the targets whose work is under way (marked RQ_DELETE_PENDING by the
// command) are not built yet, so there is nothing to hand over. Request
// cancel replaces this file.
#include "mora/co/trace.h"
#include "mora/rhpt/rhpt_tree.h"

uint16_t rq_cancel_req(CO_CTX ctx, QUEUE_ENTRY*, uint16_t dest_type) {
  CO_TRACE_FUNCTION(ctx);
  co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_req", "The routine has been called for a CANCEL request (%hu)", dest_type);
  return co_trc_fn_.ret(RQ_RC_NOTHING);
}
