// Execution windows of scheduled work: the one-time conversion of a new
// element's window into local time, and where the current local time lies
// against it. Both ends are inclusive to the second; an end with a date and
// no time lasts its whole day. Also the targets' periods (times of day) and
// the test, at the moment work goes to an agent, that its windows still
// hold. Touches no shared data itself: callers hold the work-area lock for
// the target and element they pass.
#include <ctime>

#include "mora/co/qentry.h"
#include "mora/co/trace.h"
#include "mora/sw/sw.h"

namespace {

// A GMT date-time in local time, with the offset in force at that moment
// (the base library's conversion uses today's offset, which is an hour off
// for a window on the other side of a daylight saving change).
void gmt_to_local(CO_CTX ctx, date_time& d) {
  if (d.time.hour == CO_NO_HOUR) return;
  struct tm g = co_to_tm(d);
  const time_t when = ::timegm(&g);
  if (when == static_cast<time_t>(-1)) return;
  co_sec_to_time(ctx, &d.date, &d.time, static_cast<int32_t>(when));
  d.time.zone = 0;
}

bool is_default(const date_time& d) { return d.date.year == 0 || d.date.year == CO_NO_YEAR; }

// The next calendar day; the date stays as it is when any step fails.
void add_one_day(CO_CTX ctx, mrx_date& d) {
  const int32_t day = co_new_date(ctx, d.year, d.month, d.day);
  if (day < 0) return;
  const int32_t next = co_add_to_date(ctx, day, 0, 0, 1);
  if (next < 0) return;
  const int32_t y = co_year(ctx, next), m = co_month(ctx, next), dd = co_day(ctx, next);
  if (y < 0 || m < 0 || dd < 0) return;
  d = {static_cast<uint16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(dd)};
}

void trace_value(CO_CTX ctx, const char* label, const date_time& d) {
  co_trc2(ctx, 3, TRC_SW, "sw_conv_exec_wnd", "%s%d/%d/%d %d:%d:%d (%d)", label, d.date.day, d.date.month,
          d.date.year, d.time.hour, d.time.minute, d.time.second, d.time.zone);
}

// Compares a date-time with now: <0 before, 0 the same second, >0 after.
int compare_with_now(CO_CTX ctx, const date_time& d, const mrx_date& today, const mrx_time& now) {
  const int16_t days = co_date_diff(ctx, &d.date, &today);
  if (days != 0) return days;
  return co_time_diff(ctx, &d.time, &now);
}

// A window end with a date but no time (a recurring instance's window
// ends on its own day) lasts to the last second of that day.
date_time end_of_window(const date_time& d) {
  date_time end = d;
  if (end.time.hour == CO_NO_HOUR) end.time = {23, 59, 59, end.time.zone};
  return end;
}

}  // namespace

void sw_conv_exec_wnd(CO_CTX ctx, SW_EXEC_WND* w, int16_t local) {
  CO_TRACE_FUNCTION(ctx);
  // A start already in local time stays as it is.
  if (is_default(w->not_before))
    co_trc2(ctx, 3, TRC_SW, "sw_conv_exec_wnd", "No conversion for start time");
  else if (w->not_before.time.zone == 1)
    gmt_to_local(ctx, w->not_before);
  if (is_default(w->not_after)) {
    co_trc2(ctx, 3, TRC_SW, "sw_conv_exec_wnd", "No conversion for end time");
  } else if (w->not_after.time.zone == 1) {
    co_trc2(ctx, 3, TRC_SW, "sw_conv_exec_wnd", "Convert end time to local time");
    gmt_to_local(ctx, w->not_after);
  } else if (local == 0) {
    // Work for another server: its local end may lie up to a day ahead of ours.
    co_trc2(ctx, 3, TRC_SW, "sw_conv_exec_wnd", "Add 1 day to end time");
    add_one_day(ctx, w->not_after.date);
  }
  trace_value(ctx, "Start time: ", w->not_before);
  trace_value(ctx, "End time:   ", w->not_after);
}

uint16_t sw_in_exec_wnd(CO_CTX ctx, const SW_EXEC_WND* w) {
  CO_TRACE_FUNCTION(ctx);
  mrx_date today{};
  mrx_time now{};
  co_date_time(ctx, &today, &now);
  // A default end is open and a default start immediate, whichever of the
  // two default years it carries.
  if (!is_default(w->not_after) && compare_with_now(ctx, end_of_window(w->not_after), today, now) < 0) {
    co_trc2(ctx, 3, TRC_SW, "sw_in_exec_wnd", "The execute window has shut");
    return co_trc_fn_.ret(SW_WINDOW_SHUT);
  }
  if (!is_default(w->not_before) && compare_with_now(ctx, w->not_before, today, now) > 0) {
    co_trc2(ctx, 3, TRC_SW, "sw_in_exec_wnd", "Execute window not yet open");
    return co_trc_fn_.ret(SW_NOT_YET_OPEN);
  }
  return co_trc_fn_.ret(SW_IN_WINDOW);
}

uint16_t sw_in_period(CO_CTX ctx, const TGT_CONFIG* target, int16_t cm, const mrx_time& now) {
  const mrx_time& start = cm ? target->cm_window_start : target->dstn_window_start;
  const mrx_time& stop = cm ? target->cm_window_stop : target->dstn_window_stop;
  const int a = co_time_diff(ctx, &now, &start);
  const int b = co_time_diff(ctx, &stop, &now);
  const int c = co_time_diff(ctx, &stop, &start);
  co_trc2(ctx, 4, TRC_SW, "sw_in_period", "Difference between start and stop times is %hd", static_cast<short>(c));
  co_trc2(ctx, 4, TRC_SW, "sw_in_period", "now - start %hd, stop - now %hd", static_cast<short>(a),
          static_cast<short>(b));
  // Over midnight (stop before start) inside means after the start or
  // before the stop: exactly one of the two differences is negative.
  const bool inside = c > 0 ? a * b > 0 : (c < 0 ? a * b < 0 : false);
  if (inside && cm && (target->type & SH_MOBILE)) {
    co_trc2(ctx, 3, TRC_SW, "sw_in_period", "CM request for mobile client - check connection window");
    return sw_in_period(ctx, target, 0, now);
  }
  return inside ? 1 : 0;
}

bool sw_work_may_go(CO_CTX ctx, const TGT_CONFIG& t, const SR_LISTELT& e) {
  // A mobile client's disconnected request that is not held runs whenever
  // the connection window is open, before its own start too.
  constexpr uint16_t kDisconnected = 0x01, kDisconnectedHeld = 0x02;
  const bool runs_in_connection_window = (t.type & SH_MOBILE) && (e.disconnected_request & kDisconnected) &&
                                         !(e.disconnected_request & kDisconnectedHeld);
  const uint16_t exec = sw_in_exec_wnd(ctx, &e.exec_time_wnd);
  if (exec == SW_WINDOW_SHUT || (exec == SW_NOT_YET_OPEN && !runs_in_connection_window)) {
    co_trc2(ctx, 2, TRC_SW, "sw_work_may_go", "The execute window is not open");
    return false;
  }
  const bool open_or_close = e.req_type == Q_OPEN_CONN_WIN_REQ || e.req_type == Q_CLOSE_CONN_WIN_REQ;
  const uint16_t both = SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED;
  if ((t.type & SH_MOBILE) && !open_or_close && (t.status_flags & both) != both) {
    co_trc2(ctx, 2, TRC_SW, "sw_work_may_go", "The connection window is not open");
    return false;
  }
  if (e.priority == SW_PR_LOW && e.req_type != Q_CLOSE_CONN_WIN_REQ) {
    mrx_date today{};
    mrx_time now{};
    co_date_time(ctx, &today, &now);
    if (sw_in_period(ctx, &t, (e.flags & SR_CHANGE_MGMT) ? 1 : 0, now) == 0) {
      co_trc2(ctx, 2, TRC_SW, "sw_work_may_go", "The target window is closed");
      return false;
    }
  }
  return true;
}
