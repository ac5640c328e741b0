// Commands on queued requests (cancel, reschedule, hold, release, reset),
// first form: a command is not yet carried out; it is named in the log
// (KVXRQ188W) and removed with its record, so that it never blocks the
// list.
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rq/rhmn.h"

void rq_command_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  QUEUE_ENTRY* command = rq_get_ordered(ctx, index, 'S');
  co_log2(ctx, KVXRQ188W, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%lx", command->category, command->type, 0ul);
  rq_delete_handler(ctx, removed, prev, index);
}

void rq_check_cmd_reset(CO_CTX ctx, uint16_t) { CO_TRACE_FUNCTION(ctx); }
