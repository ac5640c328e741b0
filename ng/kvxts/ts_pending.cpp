// What this sender does not do yet, answered so that a conversation runs:
// no distribution is taken from the transmission list (195).
#include "mora/co/trace.h"
#include "ng/kvxts/ts.h"

uint16_t ts_send_dist(CO_CTX ctx, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(TS_IN_NO_DIST);
}
