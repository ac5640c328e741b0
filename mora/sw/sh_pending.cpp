// Stand-ins for the report processing and the change-control hand-over
// until those modules are in this library: a report or change-control
// request is failed with a message, never left on its queue nor taken for
// done. Weak: the real modules replace them when they are linked.
#include "mora/co/kvxmsg.h"
#include "mora/co/log.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"

__attribute__((weak)) void sh_dcc_rep(CO_CTX ctx, QUEUE_ENTRY*, const togen*, uint16_t recid, uint16_t) {
  co_log2(ctx, KVXSH323E, nullptr, CO_MSG_LOG, nullptr, "%s", sh_tws(ctx)->req_type_text);
  if (co_delelt_secq(ctx, sh_tws(ctx)->input_q, recid) != 0) sh_log_and_abort(ctx, 50, recid);
}

__attribute__((weak)) void sh_cc_request(CO_CTX ctx, TGT_CONFIG*, QUEUE_ENTRY* entry, uint16_t recid,
                                         uint16_t length, const togen* tg, CO_QUEUE_REC* queue, const char*) {
  co_log2(ctx, KVXSH323E, nullptr, CO_MSG_LOG, nullptr, "%s", sh_tws(ctx)->req_type_text);
  sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_UNEXPECTED, nullptr, queue);
}
