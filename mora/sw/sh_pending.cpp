// A stand-in for the change-control hand-over until that module defines
// it: the request is failed with a message, never left on its queue nor
// taken for done. Weak, so that the real definition replaces it: the
// module that will hold it (sh_dccrep.cpp) is always linked, for the
// report processing that the input step calls.
#include "mora/co/kvxmsg.h"
#include "mora/co/log.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"

__attribute__((weak)) void sh_cc_request(CO_CTX ctx, TGT_CONFIG*, QUEUE_ENTRY* entry, uint16_t recid,
                                         uint16_t length, const togen* tg, CO_QUEUE_REC* queue, const char*) {
  co_log2(ctx, KVXSH323E, nullptr, CO_MSG_LOG, nullptr, "%s", sh_tws(ctx)->req_type_text);
  sh_ipt_log_xfer(ctx, entry, tg, recid, length, SH_SENSE_UNEXPECTED, nullptr, queue);
}
