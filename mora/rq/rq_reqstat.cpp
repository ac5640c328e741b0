// Request status in the request-handler database, first form: the end of a
// request is recorded in the message log; the records of the request are
// not changed yet.
#include "mora/co/kvxmsg.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_rhdb.h"

uint16_t rq_chg_plan_stat(CO_CTX ctx, const void* request, uint16_t status, uint32_t, uint16_t, void*) {
  CO_TRACE_FUNCTION(ctx);
  // Either form starts with the request id.
  const auto* id = static_cast<const ::req_id*>(request);
  co_log2(ctx, KVXRQ187W, nullptr, CO_MSG_LOG, nullptr, "%.16s|%.64s|%lu|%hu", id->user, id->server,
          static_cast<unsigned long>(id->seq_no), status);
  return co_trc_fn_.ret(0);
}
