// The date arithmetic of recurring requests (rq_recdate.h). The base
// library's calendar functions do not use their context, so none is
// passed.
#include "mora/rq/rq_recdate.h"

#include <cstring>

#include "mora/rq/rq.h"

namespace {

constexpr uint16_t kWeekDays = 7, kMonthDays = 31;
// The last day index of a search: no such day this month.
constexpr uint16_t kNoDay = kMonthDays;

int32_t day_number(const mrx_date& d) { return co_new_date(nullptr, d.year, d.month, d.day); }

mrx_date date_of(int32_t dn) {
  return {static_cast<uint16_t>(co_year(nullptr, dn)), static_cast<uint8_t>(co_month(nullptr, dn)),
          static_cast<uint8_t>(co_day(nullptr, dn))};
}

mrx_date add_days(const mrx_date& d, int32_t days) { return date_of(co_add_to_date(nullptr, day_number(d), 0, 0, days)); }

bool leap(uint16_t year) { return co_is_leap_year(nullptr, year) != 0; }

bool short_month(uint8_t m) { return m == 4 || m == 6 || m == 9 || m == 11; }

// The bit of day index i (day i + 1) in a mask.
bool has_index(RQ_MASK mask, uint32_t bits, uint16_t i) { return i < mask.days && (bits & (mask.top >> i)) != 0; }

uint32_t mask_bits(const RQ_RECURRENCE& rec) { return rec.type == RQ_REC_WEEK ? rec.week_mask : rec.month_mask; }

int16_t date_cmp(const mrx_date& a, const mrx_date& b) { return co_date_diff(nullptr, &a, &b); }
int16_t time_cmp(const mrx_time& a, const mrx_time& b) { return co_time_diff(nullptr, &a, &b); }

// Strictly later: the date first, then the time of day.
bool later(const date_time& a, const date_time& b) {
  const int16_t dd = date_cmp(a.date, b.date);
  return dd > 0 || (dd == 0 && time_cmp(a.time, b.time) > 0);
}

}  // namespace

RQ_RECURRENCE rq_recurrence_of(const QUEUE_ENTRY* q) {
  RQ_RECURRENCE rec{};
  rec.type = q->rec_type;
  std::memcpy(rec.date_interval, q->rec_date_interval, sizeof rec.date_interval);
  std::memcpy(rec.time_interval, q->rec_time_interval, sizeof rec.time_interval);
  rec.week_mask = q->rec_week_schedule;
  rec.month_mask = q->rec_month_schedule;
  return rec;
}

const char* rq_recurrence_fault(const RQ_RECURRENCE& rec) {
  switch (rec.type) {
    case RQ_REC_DATE_INT:
      return rec.date_interval[0] | rec.date_interval[1] | rec.date_interval[2] ? nullptr : "a date interval of 0";
    case RQ_REC_TIME_INT:
      return rec.time_interval[0] | rec.time_interval[1] ? nullptr : "a time interval of 0";
    case RQ_REC_WEEK:
      return (rec.week_mask & 0xFE) != 0 ? nullptr : "no day of the week";
    case RQ_REC_MONTH:
      return (rec.month_mask & 0xFFFFFFFEu) != 0 ? nullptr : "no day of the month";
    default:
      return "an unknown recursion type";
  }
}

RQ_MASK rq_build_mask(uint16_t type) {
  return type == RQ_REC_WEEK ? RQ_MASK{0x80, kWeekDays} : RQ_MASK{0x80000000u, kMonthDays};
}

date_time rq_set_next_rec(const RQ_RECURRENCE& rec, const RQ_INSTANCE& at, uint16_t reschedule) {
  switch (rec.type) {
    case RQ_REC_DATE_INT: return rq_rec_date_int(rec, at.sched);
    case RQ_REC_TIME_INT: return rq_rec_time_int(rec, at.sched);
    default: return rq_rec_week_month_sched(rec, at, reschedule);
  }
}

date_time rq_rec_date_int(const RQ_RECURRENCE& rec, date_time at) {
  const int32_t dn = co_add_to_date(nullptr, day_number(at.date), rec.date_interval[0], rec.date_interval[1],
                                    rec.date_interval[2]);
  return {date_of(dn), at.time};
}

date_time rq_rec_time_int(const RQ_RECURRENCE& rec, date_time at) {
  int32_t carry_h = 0, carry_m = 0;
  int32_t s = co_new_time(nullptr, at.time.hour, at.time.minute, at.time.second);
  s = co_add_hours(nullptr, s, rec.time_interval[0], &carry_h);
  s = co_add_minutes(nullptr, s, rec.time_interval[1], &carry_m);
  date_time out = at;
  out.time.hour = static_cast<uint8_t>(co_hours(nullptr, s));
  out.time.minute = static_cast<uint8_t>(co_minutes(nullptr, s));
  out.time.second = static_cast<uint8_t>(co_seconds(nullptr, s));
  if (carry_h + carry_m > 0) out.date = add_days(at.date, carry_h + carry_m);
  return out;
}

uint16_t rq_change_sched(const RQ_INSTANCE& at, RQ_MASK mask, uint32_t bits) {
  const uint8_t m = at.sched.date.month, d = at.sched.date.day;
  const auto has_day = [&](uint16_t day) { return has_index(mask, bits, static_cast<uint16_t>(day - 1)); };
  if (short_month(m) && d == 30 && has_day(31)) return 0;
  if (m == 2 && leap(at.sched.date.year) && d == 29 && (has_day(30) || has_day(31))) return 0;
  if (m == 2 && !leap(at.sched.date.year) && d == 28 && (has_day(29) || has_day(30) || has_day(31))) return 0;
  return 1;
}

uint16_t rq_check_rec_day(const RQ_INSTANCE& at, uint16_t i, uint8_t month) {
  const uint8_t d = at.sched.date.day;
  const bool later_instance = at.recursion_no >= 1;
  if (short_month(month) && i == 30) return d == 30 && later_instance ? kNoDay : 29;
  if (month == 2 && leap(at.sched.date.year) && i >= 29) return d == 29 && later_instance ? kNoDay : 28;
  if (month == 2 && !leap(at.sched.date.year) && i >= 28) return d == 28 && later_instance ? kNoDay : 27;
  return i;
}

date_time rq_rec_week_month_sched(const RQ_RECURRENCE& rec, const RQ_INSTANCE& at, uint16_t reschedule) {
  const RQ_MASK mask = rq_build_mask(rec.type);
  const uint32_t bits = mask_bits(rec);
  const bool week = rec.type == RQ_REC_WEEK;
  const int32_t dn = day_number(at.sched.date);
  uint16_t c = static_cast<uint16_t>(week ? co_weekday(nullptr, dn) : at.sched.date.day);
  date_time out = at.sched;
  const bool first = (at.recursion_no == 1 && at.status == RQ_NOT_STARTED) ||
                     (at.status == RQ_WAIT_FOR_SCHED && reschedule == 1);
  if (first && (has_index(mask, bits, static_cast<uint16_t>(c - 1)) || rq_change_sched(at, mask, bits) == 0))
    return out;
  // The days after the current one, in this week or month.
  for (uint16_t i = c; i < mask.days; ++i) {
    if (!has_index(mask, bits, i)) continue;
    if (i >= 28) i = rq_check_rec_day(at, i, at.sched.date.month);
    if (i == mask.days) break;
    out.date = add_days(at.sched.date, i + 1 - c);
    return out;
  }
  // From the start of the next week or month.
  uint8_t month = at.sched.date.month;
  if (!week) {
    c = mask.days;
    month = static_cast<uint8_t>(month == 12 ? 1 : month + 1);
    out.date.year = static_cast<uint16_t>(at.sched.date.month == 12 ? at.sched.date.year + 1 : at.sched.date.year);
    out.date.month = month;
  }
  for (uint16_t i = 0; i < c; ++i) {
    if (!has_index(mask, bits, i)) continue;
    if (i >= 28) i = rq_check_rec_day(at, i, month);
    if (week)
      out.date = add_days(at.sched.date, mask.days + i + 1 - c);
    else
      out.date.day = static_cast<uint8_t>(i + 1);
    break;
  }
  return out;
}

uint16_t rq_rec_jump(const RQ_RECURRENCE& rec, const RQ_INSTANCE& at, date_time now) {
  const date_time next = rq_set_next_rec(rec, at, 0);
  const int16_t dd = date_cmp(now.date, next.date);
  if (rec.type == RQ_REC_TIME_INT) {
    if (dd > 0) return RQ_JUMP_YES;
    return dd < 0 || time_cmp(now.time, next.time) < 0 ? RQ_JUMP_NO : RQ_JUMP_YES;
  }
  return dd < 0 ? RQ_JUMP_NO : RQ_JUMP_YES;
}

uint16_t rq_jump_continue(uint16_t type, date_time candidate, date_time now) {
  const int16_t dd = date_cmp(candidate.date, now.date);
  if (type == RQ_REC_TIME_INT) {
    if (dd < 0) return RQ_JUMP_YES;
    return time_cmp(candidate.time, now.time) >= 0 || dd != 0 ? RQ_JUMP_CONT_NO : RQ_JUMP_CONT_YES;
  }
  return dd <= 0 ? RQ_JUMP_CONT_YES : RQ_JUMP_CONT_NO;
}

date_time rq_set_curr_rec(const RQ_RECURRENCE& rec, const RQ_INSTANCE& at, date_time now) {
  RQ_INSTANCE cur = at;
  for (;;) {
    const date_time candidate = rq_set_next_rec(rec, cur, 0);
    // A time-interval instance of an earlier day is still behind: going on
    // from it reaches today, where staying would run the missed instance
    // again and again. A candidate that does not move on (a date beyond
    // the calendar) ends the catching up.
    if (rq_jump_continue(rec.type, candidate, now) == RQ_JUMP_CONT_NO || !later(candidate, cur.sched)) break;
    cur.sched = candidate;
  }
  return cur.sched;
}

uint16_t rq_check_exp_date(date_time when, date_time expiry) {
  const int16_t dd = date_cmp(when.date, expiry.date);
  return dd > 0 || (dd == 0 && time_cmp(when.time, expiry.time) >= 0) ? RQ_DUE : RQ_NOT_DUE;
}

bool rq_earliest_start(const date_time& old_start, const date_time& new_start, date_time* min_start) {
  const bool same = !later(old_start, *min_start) && !later(*min_start, old_start);
  if (same && later(new_start, old_start)) {
    *min_start = {{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}};
    return true;
  }
  if (later(*min_start, new_start)) *min_start = new_start;
  return false;
}
