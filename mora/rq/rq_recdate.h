// The date arithmetic of recurring requests as pure functions of date
// records: the instance that follows a schedule (date interval, time
// interval, week mask, month mask with the month-end rules), whether an
// instance was missed, the catching up to the current instance, and the
// expiry test. Nothing here reads the clock, a queue or the ordered list:
// the request handler main (rhmn_recur.cpp) gives them what it read.
//
// Masks: the bit of day n (1-based) is the top bit shifted right by n - 1.
// A week mask has top bit 0x80 and 7 days, Monday first (bit 0x01 unused);
// a month mask has top bit 0x80000000 and 31 days (bit 0x00000001 unused).
#pragma once
#include <cstdint>

#include "mora/co/date.h"
#include "mora/co/qentry.h"

// Recursion types of a request.
inline constexpr uint16_t RQ_REC_NONE = 0, RQ_REC_DATE_INT = 1, RQ_REC_TIME_INT = 2, RQ_REC_WEEK = 3,
                          RQ_REC_MONTH = 4;
// rq_jump_continue results (rq_rec_jump gives RQ_NO_JUMP 12 or RQ_JUMPED 13).
inline constexpr uint16_t RQ_JUMP_CONT_YES = 10, RQ_JUMP_CONT_NO = 11;
inline constexpr uint16_t RQ_JUMP_NO = 12, RQ_JUMP_YES = 13;

// The recurrence of a request, as its queue entry holds it.
struct RQ_RECURRENCE {
  uint16_t type;
  uint8_t date_interval[3];  // years, months, days
  uint8_t time_interval[2];  // hours, minutes
  uint8_t week_mask;
  uint32_t month_mask;
};
RQ_RECURRENCE rq_recurrence_of(const QUEUE_ENTRY* entry);

// The instance the next one is computed from: the element's schedule, its
// recursion_no and its status.
struct RQ_INSTANCE {
  date_time sched;
  uint16_t recursion_no;
  uint16_t status;
};

// Why a recurrence cannot compute any next instance, or nullptr: a type
// other than 1 to 4, an empty mask, a zero interval. Such a recurrence
// would end the process or never move on.
const char* rq_recurrence_fault(const RQ_RECURRENCE& rec);

struct RQ_MASK {
  uint32_t top;
  uint16_t days;
};
RQ_MASK rq_build_mask(uint16_t type);

// The instance that follows `at` (reschedule 1: called for a reschedule
// command, which may keep the given day). The recurrence must be valid.
date_time rq_set_next_rec(const RQ_RECURRENCE& rec, const RQ_INSTANCE& at, uint16_t reschedule);
date_time rq_rec_date_int(const RQ_RECURRENCE& rec, date_time at);
date_time rq_rec_time_int(const RQ_RECURRENCE& rec, date_time at);
date_time rq_rec_week_month_sched(const RQ_RECURRENCE& rec, const RQ_INSTANCE& at, uint16_t reschedule);
// Month-end rule of a first instance whose day is not in the mask: 0 keeps
// the day (the mask asks for a later day that this month lacks), 1 searches.
uint16_t rq_change_sched(const RQ_INSTANCE& at, RQ_MASK mask, uint32_t bits);
// A found day index (0-based) of 28 or more for `month`: the month's last
// day stands for the days it lacks, once; an index of 31 means none this
// month.
uint16_t rq_check_rec_day(const RQ_INSTANCE& at, uint16_t index, uint8_t month);

// RQ_JUMP_NO when the next instance lies ahead of `now`, RQ_JUMP_YES when
// one was missed.
uint16_t rq_rec_jump(const RQ_RECURRENCE& rec, const RQ_INSTANCE& at, date_time now);
// RQ_JUMP_CONT_YES when `candidate` is still behind `now`, else
// RQ_JUMP_CONT_NO; a time-interval candidate of an earlier day RQ_JUMP_YES.
uint16_t rq_jump_continue(uint16_t type, date_time candidate, date_time now);
// The current instance: the last one at or before today (a time interval:
// before now).
date_time rq_set_curr_rec(const RQ_RECURRENCE& rec, const RQ_INSTANCE& at, date_time now);

// RQ_DUE (18) when `when` is at or after `expiry`, else RQ_NOT_DUE (19).
uint16_t rq_check_exp_date(date_time when, date_time expiry);

// The earliest start of a plan (its root's min_date_time_bef) when the
// window start of one function moves from old_start to new_start: a new
// start earlier than the minimum becomes it; when the function that set
// the minimum moves later, the minimum is unset (date 0, hour 0xFF) and
// true says it is to be recomputed from all functions.
bool rq_earliest_start(const date_time& old_start, const date_time& new_start, date_time* min_start);
