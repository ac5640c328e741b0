// Fetch requests and reports at the server that keeps the fetched data
// (first version): the hand-over of such a fetch marks its function as
// scheduled for the fetch, and a successful fetch report gives the
// function the fetched file ids. Later work replaces this module whole.
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::failed;
using rq_rhdb::keyed;

constexpr uint32_t kStsFlag = 0x400;

}  // namespace

uint16_t upd_fetch_req(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  Record fn = keyed(ctx, DB_RQF, e->req_id, e->subreq_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 153));
  store16le(&fn[rhdb_funct::status], RQ_SCHEDULING);
  store16le(&fn[rhdb_funct::pending_cmd], (e->flags & kStsFlag) != 0 ? RQ_STS_FETCH_SCHED : RQ_FETCH_SCHEDULED);
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQF, fn); rc != DBE_REPLACED)
    return co_trc_fn_.ret(failed(ctx, rc, "db_put", 154));
  Record root = keyed(ctx, DB_RQR, e->req_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 155));
  store16le(&root[rhdb_root::status], RQ_SCHEDULING);
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQR, root); rc != DBE_REPLACED)
    return co_trc_fn_.ret(failed(ctx, rc, "db_put", 156));
  return co_trc_fn_.ret(0);
}

uint16_t upd_fetch_rpt(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  Record fn = keyed(ctx, DB_RQF, e->req_id, e->subreq_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 153));
  rq_upd_subreq_ufid(ctx, fn.data(), e, 0);
  store16le(&fn[rhdb_funct::pending_cmd], RQ_FETCH_PROCESSED);
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQF, fn); rc != DBE_REPLACED)
    return co_trc_fn_.ret(failed(ctx, rc, "db_put", 154));
  return co_trc_fn_.ret(0);
}
