// Rescheduling: a request's new schedule carried into its root record
// (database 17) and its function records (18), and the earliest window
// start of a plan (min_date_time_bef) kept right.
//
// Runs inside the pass's transaction on database 17 (rhmn.h): a pass that
// does not commit leaves every record as before it. A function is written
// only after the whole list has been read.
#include <cstring>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rq/rhmn.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_rhdb_io.h"
#include "mora/vl/kvxvl.h"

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

bool completed(uint16_t status) {
  return status == RQ_DELETED || status == RQ_COMPLETED_OK || status == RQ_COMPLETED_NOK;
}

// A completed function logs its completion again with its new schedule.
void rq_log_fn_compl(CO_CTX ctx, const Record& fn) {
  const uint16_t status = load16le(&fn[rhdb_funct::status]);
  if (completed(status))
    rq_log_req_compl(ctx, rq_funct_text_type(fn.data()), status, load16le(&fn[rhdb_funct::error_level]));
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

namespace {

bool names_function(const char* name) {
  const std::string_view n = co::bytes::field_get(name, 16);
  return !n.empty() && n != "*";
}

// Dates by year, month and day, times by hour, minute and second.
bool schedule_differs(const date_time& a, const date_time& b) {
  return co_date_diff(nullptr, &a.date, &b.date) != 0 || co_time_diff(nullptr, &a.time, &b.time) != 0;
}

void log_done(CO_CTX ctx, uint16_t msg, const char* type_text) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", rhmn(ctx)->reqid_text, type_text);
}

void put_or_abort(CO_CTX ctx, int32_t db_id, Record& r, int point, uint32_t abort_point) {
  if (uint16_t rc = rq_rhdb::put(ctx, db_id, r); rc != DBE_REPLACED) {
    failed(ctx, rc, "db_put", point);
    rq_log_and_abort(ctx, abort_point, rc);
  }
}

}  // namespace

RQ_CMD_DATA rq_cmd_data(const QUEUE_ENTRY* command) {
  RQ_CMD_DATA cmd;
  std::memcpy(&cmd, command->type_data, sizeof cmd);
  return cmd;
}

RQ_RECURRENCE rq_cmd_recurrence(const RQ_CMD_DATA& cmd) {
  RQ_RECURRENCE rec{};
  rec.type = cmd.rec_type;
  std::memcpy(rec.date_interval, cmd.date_interval, sizeof rec.date_interval);
  std::memcpy(rec.time_interval, cmd.time_interval, sizeof rec.time_interval);
  rec.week_mask = cmd.week_mask;
  rec.month_mask = cmd.month_mask;
  return rec;
}

void rq_exec_command(CO_CTX ctx, uint16_t index, const char* type_text) {
  CO_TRACE_FUNCTION(ctx);
  const RQ_CMD_DATA cmd = rq_cmd_data(reinterpret_cast<const QUEUE_ENTRY*>(rhmn(ctx)->second_entry));
  ORD_ELEM& e = rhmn_elem(ctx, index);
  QUEUE_ENTRY* q = rq_get_ordered(ctx, index, 'F');
  Record root = keyed(ctx, DB_RQR, q->req_id);
  if (rq_rhdb::get(ctx, DB_RQR, root) != 0) return log_done(ctx, KVXRQ071W, type_text);
  const bool sched_changed = schedule_differs(cmd.sched, e.sched);
  const bool date_changed = co_date_diff(nullptr, &cmd.sched.date, &e.sched.date) != 0;
  e.sched = cmd.sched;
  q->sched_date_time = cmd.sched;
  put_dt(&root[rhdb_root::sched], cmd.sched);
  bool reset = false, update = false, applied = true;
  if (names_function(cmd.subreq_id) || q->type != Q_EXECPLAN_REQ) {
    std::memcpy(&q->exec_time_wnd, cmd.exec_wnd, sizeof cmd.exec_wnd);
    const char* function = names_function(cmd.subreq_id) ? cmd.subreq_id : q->subreq_id;
    char name[17] = "";
    std::memcpy(name, function, 16);
    Record fn = keyed(ctx, DB_RQF, q->req_id, name);
    if (rq_rhdb::get(ctx, DB_RQF, fn) != 0) {
      log_done(ctx, KVXRQ071W, type_text);
      applied = false;
    } else {
      if (q->type == Q_EXECPLAN_REQ) {
        date_time min_start = dt_at(&root[rhdb_root::min_date_time_bef]);
        reset = rq_earliest_start(dt_at(&fn[rhdb_funct::exec_window]), dt_at(cmd.exec_wnd), &min_start);
        put_dt(&root[rhdb_root::min_date_time_bef], min_start);
      }
      std::memcpy(&fn[rhdb_funct::exec_window], cmd.exec_wnd, sizeof cmd.exec_wnd);
      put_dt(&fn[rhdb_funct::sched], e.sched);
      put_or_abort(ctx, DB_RQF, fn, 3, RHMN_PT_CMD_FN_PUT);
      rq_step(RQ_STEP_RESCHED_FN_WRITTEN);
      rq_log_fn_compl(ctx, fn);
    }
  }
  if (applied) {
    switch (cmd.rec_type) {
      case RQ_REC_DATE_INT:
        std::memcpy(q->rec_date_interval, cmd.date_interval, sizeof cmd.date_interval);
        update = date_changed;
        break;
      case RQ_REC_TIME_INT:
        std::memcpy(q->rec_time_interval, cmd.time_interval, 2);
        update = sched_changed;
        break;
      case RQ_REC_WEEK:
        q->rec_week_schedule = cmd.week_mask;
        root[rhdb_root::week_mask] = cmd.week_mask;
        break;
      case RQ_REC_MONTH:
        q->rec_month_schedule = cmd.month_mask;
        std::memcpy(&root[rhdb_root::month_mask], &cmd.month_mask, sizeof cmd.month_mask);
        break;
      default:
        break;
    }
    q->rec_type = cmd.rec_type;
    std::memcpy(&root[rhdb_root::rec_type], &cmd.rec_type, sizeof cmd.rec_type);
    if (cmd.rec_type == RQ_REC_DATE_INT || cmd.rec_type == RQ_REC_TIME_INT)
      std::memcpy(&root[rhdb_root::intervals], q->rec_date_interval, 6);
    e.sched2 = cmd.expiry;
    q->rec_expir_date_time = cmd.expiry;
    put_dt(&root[rhdb_root::rec_expiry], cmd.expiry);
    q->recgen_max_severity = cmd.rec_max_severity;
    std::memcpy(&root[rhdb_root::recgen_max_severity], &cmd.rec_max_severity, 2);
    e.recgen_continue = q->recgen_continue = cmd.recgen_continue;
    std::memcpy(&root[rhdb_root::recgen_continue], &cmd.recgen_continue, 2);
    std::memcpy(q->term_target, cmd.term_target, sizeof cmd.term_target);
    std::memcpy(&root[rhdb_root::term_target], cmd.term_target, sizeof cmd.term_target);
    std::memcpy(&q->term_procedure, cmd.term_procedure, sizeof cmd.term_procedure);
    std::memcpy(&root[rhdb_root::term_procedure], cmd.term_procedure, sizeof cmd.term_procedure);
    put_or_abort(ctx, DB_RQR, root, 5, RHMN_PT_CMD_ROOT_PUT);
    if (cmd.rec_type == RQ_REC_WEEK || cmd.rec_type == RQ_REC_MONTH) {
      // The new schedule moves to the first day the schedule allows from it.
      rq_set_next_rec(ctx, index, 1, &e.sched);
      q->sched_date_time = e.sched;
      update = true;
    }
    rq_put_ordered(ctx, index, 'F');
    log_done(ctx, KVXRQ077I, type_text);
  }
  if (reset && rq_set_min_date(ctx, root.data()) != 0) rq_log_and_abort(ctx, RHMN_PT_CMD_MIN_DATE, 6);
  if (update) {
    if (uint16_t rc = rq_upd_sch_exec_tm(ctx, q)) rq_log_and_abort(ctx, RHMN_PT_CMD_SCHED, rc);
  }
}

namespace {

// The functions a reschedule of a request no longer listed changes: those
// waiting (33), held (129), or a fetch under way (65, type 10) whose
// schedule has not been fetched yet.
bool window_open(const Record& fn) {
  const uint16_t status = load16le(&fn[rhdb_funct::status]);
  return status == RQ_WAIT_FOR_SCHED || status == RQ_HELD ||
         (status == RQ_SCHEDULING && load16le(&fn[rhdb_funct::type]) == QE_TYPE_FETCH &&
          load16le(&fn[rhdb_funct::pending_cmd]) != RQ_FETCH_SCHEDULED);
}

}  // namespace

void exec_resch_cmd(CO_CTX ctx, const RQ_CMD_DATA& cmd) {
  CO_TRACE_FUNCTION(ctx);
  char type_text[VL_REQ_STR_LEN] = "";
  vl_get_req_str(ctx, Q_RESCHED_CMD, type_text);
  uint16_t next = RQ_NO_ELEM;
  if (cmd.req_id.recursion_no != 0) {
    ::req_id id = cmd.req_id;
    ++id.recursion_no;
    if (mr_search(ctx, &id, &next) != 1) {
      co_trc2(ctx, 2, TRC_RHMN, "exec_resch_cmd", "Recursive req not found in ordered list");
      next = RQ_NO_ELEM;
    }
  }
  Record root = keyed(ctx, DB_RQR, cmd.req_id);
  if (rq_rhdb::get(ctx, DB_RQR, root) != 0) return log_done(ctx, KVXRQ071W, type_text);
  if (const uint16_t status = load16le(&root[rhdb_root::status]); completed(status)) {
    co_trc2(ctx, 2, TRC_RHMN, "exec_resch_cmd", "Status %hu completed ... cmd not apply", status);
    return log_done(ctx, KVXRQ071W, type_text);
  }
  char function[17] = "";
  std::memcpy(function, cmd.subreq_id, 16);
  std::vector<Record> functions;
  if (rq_rhdb::list_all(ctx, DB_RQF, keyed(ctx, DB_RQF, cmd.req_id, names_function(function) ? function : nullptr),
                        10, &functions) != 0)
    return log_done(ctx, KVXRQ071W, type_text);
  bool changed = false, windows = false;
  for (Record& fn : functions) {
    if (!window_open(fn)) continue;
    std::memcpy(&fn[rhdb_funct::exec_window], cmd.exec_wnd, sizeof cmd.exec_wnd);
    put_or_abort(ctx, DB_RQF, fn, 10, RHMN_PT_RESCHED_FN_PUT);
    changed = windows = true;
  }
  if (std::memcmp(&root[rhdb_root::term_target], cmd.term_target, sizeof cmd.term_target) != 0 ||
      std::memcmp(&root[rhdb_root::term_procedure], cmd.term_procedure, sizeof cmd.term_procedure) != 0) {
    Record termproc = keyed(ctx, DB_RQF, cmd.req_id, "TERMPROC");
    if (rq_rhdb::get(ctx, DB_RQF, termproc) == 0) {
      co_log2(ctx, KVXRQ127W, nullptr, CO_MSG_LOG, nullptr, "%s", rhmn(ctx)->reqid_text);
    } else {
      std::memcpy(&root[rhdb_root::term_target], cmd.term_target, sizeof cmd.term_target);
      std::memcpy(&root[rhdb_root::term_procedure], cmd.term_procedure, sizeof cmd.term_procedure);
      changed = true;
    }
  }
  if (cmd.req_id.recursion_no != 0 &&
      (std::memcmp(&root[rhdb_root::rec_expiry], &cmd.expiry, sizeof cmd.expiry) != 0 ||
       load16le(&root[rhdb_root::recgen_max_severity]) != cmd.rec_max_severity ||
       load16le(&root[rhdb_root::recgen_continue]) != cmd.recgen_continue)) {
    if (next == RQ_NO_ELEM) {
      co_log2(ctx, KVXRQ126W, nullptr, CO_MSG_LOG, nullptr, "%s", rhmn(ctx)->reqid_text);
    } else {
      put_dt(&root[rhdb_root::rec_expiry], cmd.expiry);
      std::memcpy(&root[rhdb_root::recgen_max_severity], &cmd.rec_max_severity, 2);
      std::memcpy(&root[rhdb_root::recgen_continue], &cmd.recgen_continue, 2);
      QUEUE_ENTRY* q = rq_get_ordered(ctx, next, 'F');
      ORD_ELEM& e = rhmn_elem(ctx, next);
      e.sched2 = q->rec_expir_date_time = cmd.expiry;
      e.recgen_continue = q->recgen_continue = cmd.recgen_continue;
      rq_put_ordered(ctx, next, 'F');
      changed = true;
    }
  }
  // A plan's earliest start recomputed when a window now starts earlier.
  const bool recompute = load16le(&root[rhdb_root::type]) == Q_EXECPLAN_REQ && windows &&
                         earlier(dt_at(cmd.exec_wnd), dt_at(&root[rhdb_root::min_date_time_bef]));
  if (recompute) put_dt(&root[rhdb_root::min_date_time_bef], {{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}});
  if (changed) put_or_abort(ctx, DB_RQR, root, 12, RHMN_PT_RESCHED_ROOT_PUT);
  if (recompute && rq_set_min_date(ctx, root.data()) != 0) rq_log_and_abort(ctx, RHMN_PT_RESCHED_MIN_DATE, 6);
  log_done(ctx, changed ? KVXRQ077I : KVXRQ071W, type_text);
}
