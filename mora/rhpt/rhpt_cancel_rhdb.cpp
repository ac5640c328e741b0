// First version of the cancel's step on the request-handler database: the
// parts of the named request that were never handed to the scheduler are
// cancelled by the command itself (upd_cmd), so this only tells whether
// some target's work is under way (65 or 66), whose cancel requests the
// command then has to send (new run). Request cancel replaces this file.
#include "mora/co/trace.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;

bool under_way(uint16_t status) { return status == RQ_SCHEDULING || status == RQ_SCHEDULED; }

}  // namespace

void rq_cancel_rhdb_req(CO_CTX ctx, const QUEUE_ENTRY* command, uint16_t, uint16_t* new_run) {
  CO_TRACE_FUNCTION(ctx);
  *new_run = 0;
  RHDB_KEY key;
  if (get_reqid(ctx, command, "", &key) != 0) return;
  uint8_t pos[332] = {};
  if (db_init_list(ctx, DB_RQT, &key, pos, sizeof pos) != 0) return;
  Record t(sizeof(DB_TARGET_SUBREQ), 0);
  while (*new_run == 0 && db_get_more(ctx, DB_RQT, pos, t.data(), static_cast<uint32_t>(t.size())) == 0)
    *new_run = under_way(load16le(&t[rhdb_target::status])) ? 1 : 0;
  co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_rhdb_req", "new run %hu", *new_run);
}
