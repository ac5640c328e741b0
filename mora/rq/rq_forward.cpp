// Entries that cannot be carried out on this server, first form: nothing is
// turned into an error report or sent on to another server yet; the entry
// is named in the log with the sense code it would carry and removed from
// its queue, so that it is never taken up again.
#include "mora/co/kvxmsg.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_tws.h"

void rq_build_and_route(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t sense, uint16_t recid, uint16_t*,
                        uint16_t* removed, uint16_t source, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  co_log2(ctx, KVXRQ188W, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%lx", entry->category, entry->type,
          static_cast<unsigned long>(sense));
  if (source == RQ_FROM_INPUT) {
    uint16_t rc = rq_delelt_ufid(ctx, rq_tws(ctx)->ipt_q, recid, entry);
    if (rc != 0) rq_log_and_abort(ctx, RQ_PT_IPT_DELETE, rc);
  } else {
    rq_rem_from_order(ctx, entry, recid);
  }
  *removed = 1;
}

uint16_t rq_route_cmd(CO_CTX ctx, QUEUE_ENTRY*, CO_QUEUE_REC*, uint16_t, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(0);
}
