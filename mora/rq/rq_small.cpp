// Small services of the request-queue library: the fatal stop, the
// scheduler input queue, request-handler database keys, the request id a
// command refers to, and two date services.
//
// A fatal stop ends the process at once with CO_EXIT_FATAL: no task end
// runs, so a held admin lock is left abandoned and its next taker is told.
#include <cstring>
#include <ctime>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_tws.h"

namespace {

// A bounded copy: shorter names are padded with NUL bytes, a name of the
// full width is not terminated; an absent name is "*".
void put_name(char* field, size_t width, const char* name) {
  co::bytes::field_put_padded(field, width, co::bytes::field_get(name ? name : "*", width), '\0');
}

bool is_command_type(uint16_t type) {
  switch (type) {
    case Q_CANCEL_CMD: case Q_RESCHED_CMD: case Q_HOLD_CMD: case Q_RELEASE_CMD: case Q_RESET_PLAN_CMD:
      return true;
    default:
      return false;
  }
}

}  // namespace

void rq_log_and_abort(CO_CTX ctx, uint32_t point, uint32_t value) {
  co_log2(ctx, KVXRQ004E, nullptr, CO_MSG_LOG, nullptr, "%ld|%lx", static_cast<long>(point),
          static_cast<unsigned long>(value));
  co_exit_immediate(CO_EXIT_FATAL);
}

void rq_open_sched(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = co_open_secq(ctx, "KVXSHIPT", &rq_tws(ctx)->sched_q, 128, 512, "F ");
  if (rc != 0) rq_log_and_abort(ctx, RQ_PT_SCHED_OPEN, rc);
}

void rq_set_rhdb_key(CO_CTX ctx, uint16_t db_id, const ::req_id* id, const char* function, const char* server,
                     const char* target, const char* rgn_ren, RHDB_KEY* key) {
  CO_TRACE_FUNCTION(ctx);
  if (!(db_id >= 17 && db_id <= 21) && db_id != 30) {
    co_trc2(ctx, 5, TRC_RHLIB, "rq_set_rhdb_key", "Invalid database id %lu in rq_set_rhdb",
            static_cast<unsigned long>(db_id));
    rq_log_and_abort(ctx, RQ_PT_RHDB_ID, db_id);
  }
  std::memset(key, 0, sizeof *key);
  key->req_id = *id;
  if (db_id == 17) return;
  put_name(key->function, sizeof key->function, function);
  switch (db_id) {
    case 19:
      put_name(key->server, 8, rgn_ren);
      put_name(key->server + 8, 8, rgn_ren ? rgn_ren + 8 : nullptr);
      break;
    case 21:
      put_name(key->target, sizeof key->target, target);
      [[fallthrough]];
    case 20:
      put_name(key->server, sizeof key->server, server);
      break;
    default:
      break;
  }
}

void rq_get_reqid(CO_CTX ctx, const QUEUE_ENTRY* entry, ::req_id* id) {
  CO_TRACE_FUNCTION(ctx);
  if (is_command_type(entry->type)) {
    std::memcpy(id, entry->type_data, sizeof *id);
    return;
  }
  co_log2(ctx, KVXRQ008E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  *id = entry->req_id;
}

date_time rq_now(CO_CTX ctx, uint8_t zone) {
  RQ_TWS* tws = rq_tws(ctx);
  co_date_time(ctx, &tws->cur_date, &tws->cur_time);
  date_time now{tws->cur_date, tws->cur_time};
  now.time.zone = 0;
  // GMT straight from the clock: a local time of the hour that a change
  // back from summer time repeats names two moments.
  if (zone == 1) {
    const time_t clock = static_cast<time_t>(co_time_now(ctx));
    struct tm g {};
    gmtime_r(&clock, &g);
    now = {{static_cast<uint16_t>(g.tm_year + 1900), static_cast<uint8_t>(g.tm_mon + 1), static_cast<uint8_t>(g.tm_mday)},
           {static_cast<uint8_t>(g.tm_hour), static_cast<uint8_t>(g.tm_min), static_cast<uint8_t>(g.tm_sec), 1}};
  }
  return now;
}

uint16_t rq_check_date(CO_CTX ctx, date_time when) {
  CO_TRACE_FUNCTION(ctx);
  if (when.date.year == CO_NO_YEAR) return co_trc_fn_.ret(RQ_NOT_DUE);
  const date_time now = rq_now(ctx, when.time.zone);
  int16_t dd = co_date_diff(ctx, &now.date, &when.date);
  bool due = dd > 0 || (dd == 0 && co_time_diff(ctx, &now.time, &when.time) >= 0);
  return co_trc_fn_.ret(due ? RQ_DUE : RQ_NOT_DUE);
}

void rq_conv_dtime(CO_CTX ctx, const mrx_date* date, const uint8_t time[3], char* text, uint16_t size) {
  CO_TRACE_FUNCTION(ctx);
  auto build = [&](int dst) {
    struct tm t {};
    t.tm_year = date->year - 1900;
    t.tm_mon = date->month - 1;
    t.tm_mday = date->day;
    t.tm_hour = time[0];
    t.tm_min = time[1];
    t.tm_sec = time[2];
    t.tm_isdst = dst;
    std::mktime(&t);
    return t;
  };
  // Built as standard time first; a summer-time result is built again as
  // summer time, so that the text shows the stored wall-clock time.
  struct tm t = build(0);
  if (t.tm_isdst > 0) t = build(1);
  co_strftime(ctx, text, size, "%x %X", &t);
}
