// What this sender does not do yet, answered so that a conversation runs:
// a CRMU or a REMU is logged and passed over (204, 205), and a connection that needs
// its MU_IDs resynchronised ends the conversation abnormally (29), its
// registry left as it was for a sender that can.
#include "mora/co/log.h"
#include "mora/co/msg/sender.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

uint16_t ts_crmu_handler(CO_CTX ctx, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  char name[17];
  co_log2(ctx, KVXTC278I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%hu", tu_conn_name(ctx, t->conn, name),
          static_cast<long>(t->mu_id), ts_tws(ctx)->rcvr_state);
  return co_trc_fn_.ret(TS_IN_CRMU_DONE);
}

uint16_t ts_remu_handler(CO_CTX ctx, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  char name[17];
  co_log2(ctx, KVXTC279I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%08lx", tu_conn_name(ctx, t->conn, name),
          static_cast<long>(t->mu_id), static_cast<unsigned long>(t->sense));
  return co_trc_fn_.ret(TS_IN_REMU_DONE);
}

uint16_t ts_mu_id_resynch(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  char name[17];
  co_log2(ctx, KVXTC280E, nullptr, CO_MSG_LOG, nullptr, "%s", tu_conn_name(ctx, tu_task(ctx)->conn, name));
  return co_trc_fn_.ret(TU_EV_DEALLOC_ABEND);
}
