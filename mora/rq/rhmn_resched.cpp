// Rescheduling: a request's new schedule carried into its root record
// (database 17) and its function records (18), and the earliest window
// start of a plan (min_date_time_bef) kept right.
//
// Runs inside the pass's transaction on database 17 (rhmn.h): a pass that
// does not commit leaves every record as before it. A function is written
// only after the whole list has been read.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rq/rhmn.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_rhdb_io.h"

namespace {

using co::bytes::load16le;
using rq_rhdb::failed;
using rq_rhdb::keyed;
using Record = rq_rhdb::Record;

date_time dt_at(const uint8_t* p) {
  date_time t;
  std::memcpy(&t, p, sizeof t);
  return t;
}
void put_dt(uint8_t* p, const date_time& t) { std::memcpy(p, &t, sizeof t); }

// a earlier than b: dates by year, month, day, then times by hour, minute, second.
bool earlier(const date_time& a, const date_time& b) {
  const int16_t dd = co_date_diff(nullptr, &a.date, &b.date);
  return dd < 0 || (dd == 0 && co_time_diff(nullptr, &a.time, &b.time) < 0);
}
bool same(const date_time& a, const date_time& b) { return !earlier(a, b) && !earlier(b, a); }

bool completed(uint16_t status) {
  return status == RQ_DELETED || status == RQ_COMPLETED_OK || status == RQ_COMPLETED_NOK;
}

// The earliest start rule of a plan for a function whose window start moves
// from old_start to new_start: true when the minimum must be recomputed.
bool rq_earliest_start(const date_time& old_start, const date_time& new_start, date_time* min_start) {
  if (same(old_start, *min_start) && earlier(old_start, new_start)) {
    // The function that set the earliest start moves later: recomputed from all.
    *min_start = {{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}};
    return true;
  }
  if (earlier(new_start, *min_start)) *min_start = new_start;
  return false;
}

// A completed function logs its completion again with its new schedule.
void rq_log_fn_compl(CO_CTX ctx, const Record& fn) {
  const uint16_t status = load16le(&fn[rhdb_funct::status]);
  if (completed(status))
    rq_log_req_compl(ctx, load16le(&fn[rhdb_funct::type]), status, load16le(&fn[rhdb_funct::error_level]));
}

}  // namespace

uint16_t rq_upd_sch_exec_tm(CO_CTX ctx, QUEUE_ENTRY* entry) {
  CO_TRACE_FUNCTION(ctx);
  Record root = keyed(ctx, DB_RQR, entry->req_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) {
    if (rc != DBE_NOT_FOUND) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 72));
    co_log2(ctx, KVXRQ053E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(0);
  }
  const date_time sched = entry->sched_date_time;
  put_dt(&root[rhdb_root::sched], sched);
  std::vector<Record> functions;
  if (uint16_t rc = rq_rhdb::list_all(ctx, DB_RQF, keyed(ctx, DB_RQF, entry->req_id), 74, &functions))
    return co_trc_fn_.ret(rc);
  const bool plan = load16le(&root[rhdb_root::type]) == Q_EXECPLAN_REQ;
  const uint16_t rec_type = load16le(&root[rhdb_root::rec_type]);
  bool reset = false;
  for (Record& fn : functions) {
    uint8_t* window = &fn[rhdb_funct::exec_window];
    if (plan) {
      date_time min_start = dt_at(&root[rhdb_root::min_date_time_bef]);
      reset |= rq_earliest_start(dt_at(window), sched, &min_start);
      put_dt(&root[rhdb_root::min_date_time_bef], min_start);
    }
    date_time not_before = dt_at(window), not_after = dt_at(window + sizeof(date_time));
    not_before.date = sched.date;
    if (rec_type == RQ_REC_TIME_INT) not_before.time = sched.time;
    if (rec_type != RQ_REC_NONE && not_after.date.year != CO_NO_YEAR) not_after.date = not_before.date;
    put_dt(window, not_before);
    put_dt(window + sizeof(date_time), not_after);
    put_dt(&fn[rhdb_funct::sched], sched);
    if (uint16_t rc = rq_rhdb::put(ctx, DB_RQF, fn); rc != DBE_REPLACED)
      return co_trc_fn_.ret(failed(ctx, rc, "db_put", 73));
    rq_log_fn_compl(ctx, fn);
  }
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQR, root); rc != DBE_REPLACED)
    return co_trc_fn_.ret(failed(ctx, rc, "db_put", 75));
  return co_trc_fn_.ret(reset ? rq_set_min_date(ctx, root.data()) : 0);
}

uint16_t rq_set_min_date(CO_CTX ctx, uint8_t* key) {
  CO_TRACE_FUNCTION(ctx);
  const auto* id = reinterpret_cast<const ::req_id*>(key);
  Record root = keyed(ctx, DB_RQR, *id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) {
    if (rc != DBE_NOT_FOUND) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 77));
    co_log2(ctx, KVXRQ053E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(6);
  }
  std::vector<Record> functions;
  if (uint16_t rc = rq_rhdb::list_all(ctx, DB_RQF, keyed(ctx, DB_RQF, *id), 78, &functions))
    return co_trc_fn_.ret(rc);
  date_time min_start = dt_at(&root[rhdb_root::min_date_time_bef]);
  for (const Record& fn : functions) {
    const date_time start = dt_at(&fn[rhdb_funct::exec_window]);
    rq_upd_min_date(ctx, &start, &min_start);
  }
  put_dt(&root[rhdb_root::min_date_time_bef], min_start);
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQR, root); rc != DBE_REPLACED)
    return co_trc_fn_.ret(failed(ctx, rc, "db_put", 79));
  return co_trc_fn_.ret(0);
}
