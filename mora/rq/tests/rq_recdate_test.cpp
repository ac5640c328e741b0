// The date arithmetic of recurring requests as tables: next instances by
// date interval, time interval, week mask and month mask with the
// month-end rules, the jump codes, the catching up and the expiry test.
#include <gtest/gtest.h>

#include <string>

#include "mora/rq/rq.h"
#include "mora/rq/rq_recdate.h"

namespace {

// Monday is the highest bit and the days follow downwards. The lowest bit, 0x01, stands for no
// day; a mask with that bit alone counts as a fault below.
constexpr uint8_t kMon = 0x80, kWed = 0x20, kThu = 0x10, kFri = 0x08;
// Day 1 is the highest bit and day 31 is 0x00000002, so bit 0x00000001 belongs to no day. The
// argument must be at least 1, since a negative shift is undefined.
constexpr uint32_t day(int n) { return 0x80000000u >> (n - 1); }

// The default of 10:00 keeps the time equal in rows that are about dates only.
date_time at(uint16_t y, uint8_t m, uint8_t d, uint8_t h = 10, uint8_t min = 0) { return {{y, m, d}, {h, min, 0, 0}}; }

// Comparing text makes a failed row readable, but it stops at the minute: seconds are not checked.
std::string text(const date_time& t) {
  char b[40];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute);
  return b;
}

RQ_RECURRENCE week(uint8_t mask) { return {RQ_REC_WEEK, {}, {}, mask, 0}; }
RQ_RECURRENCE month(uint32_t mask) { return {RQ_REC_MONTH, {}, {}, 0, mask}; }
// Only the part that belongs to the type is filled here and in the neighbouring helpers; the order
// is type, date interval, time interval, week mask, month mask.
RQ_RECURRENCE every(uint8_t years, uint8_t months, uint8_t days) {
  return {RQ_REC_DATE_INT, {years, months, days}, {}, 0, 0};
}
RQ_RECURRENCE hourly(uint8_t hours, uint8_t minutes) { return {RQ_REC_TIME_INT, {}, {hours, minutes}, 0, 0}; }

// A later instance (recursion_no 2, executed), or the first before its
// explosion (recursion_no 1, status 17).
RQ_INSTANCE later(date_time t) { return {t, 2, RQ_SCHEDULED}; }
// The two kinds differ in whether the date itself may be the answer: a first instance stays on an
// allowed day, a later one moves on to the next.
RQ_INSTANCE first(date_time t) { return {t, 1, RQ_NOT_STARTED}; }

TEST(RqRecDate, NextInstance) {
  struct Row {
    const char* what;
    // In a month mask, a day the month doesn't have means the month's last day: day 31 gives 30
    // April, and 28 or 29 February.
    RQ_RECURRENCE rec;
    RQ_INSTANCE from;
    // With 1, an instance in RQ_WAIT_FOR_SCHED may keep its own date if the mask allows it. With
    // 0, Wednesday 3 January 2024 moves a week on to the 10th.
    uint16_t reschedule;
    // Date intervals carry surplus days over instead of cutting them: 31 January 2023 plus a month
    // is 31 February, three days beyond the 28th, hence 3 March. In 2024 it is two days beyond the
    // 29th, hence 2 March.
    date_time next;
  } rows[] = {
      {"Monday to Thursday", week(kMon | kThu), later(at(2024, 1, 1)), 0, at(2024, 1, 4)},
      {"Thursday to Monday", week(kMon | kThu), later(at(2024, 1, 4)), 0, at(2024, 1, 8)},
      {"Monday only: a week on", week(kMon), later(at(2024, 1, 1)), 0, at(2024, 1, 8)},
      {"Sunday to Monday over a year end", week(kMon), later(at(2023, 12, 31)), 0, at(2024, 1, 1)},
      {"first on a Wednesday moves to Friday", week(kFri), first(at(2024, 1, 3)), 0, at(2024, 1, 5)},
      {"first on a Friday stays", week(kFri), first(at(2024, 1, 5)), 0, at(2024, 1, 5)},
      {"reschedule in 33 keeps an allowed day", week(kWed), {at(2024, 1, 3), 3, RQ_WAIT_FOR_SCHED}, 1,
       at(2024, 1, 3)},
      {"reschedule in 33 moves to the next allowed day", week(kFri), {at(2024, 1, 3), 3, RQ_WAIT_FOR_SCHED}, 1,
       at(2024, 1, 5)},
      {"without the reschedule flag 33 moves on", week(kWed), {at(2024, 1, 3), 3, RQ_WAIT_FOR_SCHED}, 0,
       at(2024, 1, 10)},
      // Month day 31 through February.
      {"31 January to 29 February (leap)", month(day(31)), later(at(2024, 1, 31)), 0, at(2024, 2, 29)},
      {"29 February to 31 March (leap)", month(day(31)), later(at(2024, 2, 29)), 0, at(2024, 3, 31)},
      {"31 January to 28 February", month(day(31)), later(at(2023, 1, 31)), 0, at(2023, 2, 28)},
      {"28 February to 31 March", month(day(31)), later(at(2023, 2, 28)), 0, at(2023, 3, 31)},
      {"31 March to 30 April", month(day(31)), later(at(2023, 3, 31)), 0, at(2023, 4, 30)},
      {"30 April, a later instance, to 31 May", month(day(31)), later(at(2023, 4, 30)), 0, at(2023, 5, 31)},
      {"30 April as first instance stays", month(day(31)), first(at(2023, 4, 30)), 0, at(2023, 4, 30)},
      {"28 February as first instance stays for day 30", month(day(30)), first(at(2023, 2, 28)), 0,
       at(2023, 2, 28)},
      {"29 February as first instance stays for day 31", month(day(31)), first(at(2024, 2, 29)), 0,
       at(2024, 2, 29)},
      {"15 February to 28 February for day 31", month(day(31)), later(at(2023, 2, 15)), 0, at(2023, 2, 28)},
      {"first on 10 April moves to 30 April", month(day(31)), first(at(2023, 4, 10)), 0, at(2023, 4, 30)},
      {"day 15 from 20 December", month(day(15)), later(at(2023, 12, 20)), 0, at(2024, 1, 15)},
      {"days 1 and 15 from 1 March", month(day(1) | day(15)), later(at(2023, 3, 1)), 0, at(2023, 3, 15)},
      {"days 1 and 15 from 15 March", month(day(1) | day(15)), later(at(2023, 3, 15)), 0, at(2023, 4, 1)},
      // Date intervals: days first, then months, then years.
      {"one month from 31 January", every(0, 1, 0), later(at(2023, 1, 31)), 0, at(2023, 3, 3)},
      {"one month from 31 January (leap)", every(0, 1, 0), later(at(2024, 1, 31)), 0, at(2024, 3, 2)},
      {"a day over a year end", every(0, 0, 1), later(at(2023, 12, 31)), 0, at(2024, 1, 1)},
      {"a year from 29 February", every(1, 0, 0), later(at(2024, 2, 29)), 0, at(2025, 3, 1)},
      // Over a summer-time change the instance keeps its hour of the day.
      {"daily over the spring change", every(0, 0, 1), later(at(2021, 3, 27, 2, 30)), 0, at(2021, 3, 28, 2, 30)},
      {"daily over the autumn change", every(0, 0, 1), later(at(2021, 10, 30, 2, 30)), 0, at(2021, 10, 31, 2, 30)},
      {"two hours over the autumn change", hourly(2, 0), later(at(2021, 10, 31, 1, 30)), 0, at(2021, 10, 31, 3, 30)},
      // Time intervals.
      {"2 hours from 23:30", hourly(2, 0), later(at(2023, 12, 31, 23, 30)), 0, at(2024, 1, 1, 1, 30)},
      {"45 minutes from 10:30", hourly(0, 45), later(at(2023, 5, 5, 10, 30)), 0, at(2023, 5, 5, 11, 15)},
      {"25 hours 30 minutes", hourly(25, 30), later(at(2023, 5, 5, 23, 0)), 0, at(2023, 5, 7, 0, 30)},
  };
  // The longest time interval crosses two midnights: 5 May 23:00 plus 25:30 is 48:30 counted from
  // that day's start, hence 7 May 00:30.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(text(rq_set_next_rec(r.rec, r.from, r.reschedule)), text(r.next));
  }
}

TEST(RqRecDate, MonthEndRuleOfAFirstInstance) {
  const RQ_MASK m = rq_build_mask(RQ_REC_MONTH);
  struct Row {
    date_time on;
    uint32_t mask;
    // 0 means the date may stay under the month-end rule, 1 that the rule does not cover it. 30
    // April stands in for day 31, but 30 May does not, because May has a 31st.
    uint16_t result;
  } rows[] = {
      {at(2023, 4, 30), day(31), 0},         {at(2023, 4, 29), day(31), 1},
      {at(2023, 5, 30), day(31), 1},         {at(2024, 2, 29), day(30), 0},
      {at(2024, 2, 28), day(30), 1},         {at(2023, 2, 28), day(29), 0},
      {at(2023, 2, 28), day(31), 0},         {at(2023, 2, 28), day(15), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(text(r.on));
    EXPECT_EQ(rq_change_sched(first(r.on), m, r.mask), r.result);
  }
  // A week mask never has days beyond 7.
  EXPECT_EQ(rq_change_sched(first(at(2023, 4, 30)), rq_build_mask(RQ_REC_WEEK), 0xFF), 1);
}

TEST(RqRecDate, JumpCodes) {
  const RQ_RECURRENCE daily = every(0, 0, 1), two_hours = hourly(2, 0);
  // rq_rec_jump: the next instance of 1 May 10:00 is 2 May 10:00 (12:00 for two hours).
  struct Jump {
    const char* what;
    RQ_RECURRENCE rec;
    date_time now;
    // For a date interval the day decides: at 01:00 on 2 May the jump is due although the next
    // instance is at 10:00. For a time interval the time counts too, and an equal time is already
    // due.
    uint16_t code;
  } jumps[] = {
      {"daily, now the same day", daily, at(2023, 5, 1, 23, 0), RQ_JUMP_NO},
      {"daily, now the next day", daily, at(2023, 5, 2, 1, 0), RQ_JUMP_YES},
      {"two hours, now before the next", two_hours, at(2023, 5, 1, 11, 59), RQ_JUMP_NO},
      {"two hours, now at the next", two_hours, at(2023, 5, 1, 12, 0), RQ_JUMP_YES},
      {"two hours, now a day later", two_hours, at(2023, 5, 2, 0, 0), RQ_JUMP_YES},
      {"two hours, now the day before", two_hours, at(2023, 4, 30, 23, 0), RQ_JUMP_NO},
  };
  for (const Jump& j : jumps) {
    SCOPED_TRACE(j.what);
    EXPECT_EQ(rq_rec_jump(j.rec, later(at(2023, 5, 1)), j.now), j.code);
  }
  const date_time now = at(2023, 5, 10, 12, 0);
  struct Cont {
    uint16_t type;
    date_time candidate;
    // By date or week, a candidate of today still gives RQ_JUMP_CONT_YES, even at 23:00 with now
    // at 12:00. By time interval, an earlier day gives RQ_JUMP_YES, an earlier hour today
    // RQ_JUMP_CONT_YES, and a candidate equal to now already ends the search.
    uint16_t code;
  } conts[] = {
      {RQ_REC_DATE_INT, at(2023, 5, 9), RQ_JUMP_CONT_YES},     {RQ_REC_DATE_INT, at(2023, 5, 10, 23), RQ_JUMP_CONT_YES},
      {RQ_REC_DATE_INT, at(2023, 5, 11, 0), RQ_JUMP_CONT_NO},  {RQ_REC_WEEK, at(2023, 5, 10), RQ_JUMP_CONT_YES},
      {RQ_REC_TIME_INT, at(2023, 5, 9, 23), RQ_JUMP_YES},      {RQ_REC_TIME_INT, at(2023, 5, 10, 11), RQ_JUMP_CONT_YES},
      {RQ_REC_TIME_INT, at(2023, 5, 10, 12), RQ_JUMP_CONT_NO}, {RQ_REC_TIME_INT, at(2023, 5, 11, 1), RQ_JUMP_CONT_NO},
  };
  for (const Cont& c : conts) {
    SCOPED_TRACE(text(c.candidate) + " type " + std::to_string(c.type));
    EXPECT_EQ(rq_jump_continue(c.type, c.candidate, now), c.code);
  }
}

TEST(RqRecDate, CatchingUpEndsOnTheCurrentInstance) {
  struct Row {
    const char* what;
    RQ_RECURRENCE rec;
    // The expected instance is the last one before the search would pass now. Mondays and
    // Thursdays run 1, 4, 8, 11 January; the 11th lies beyond the 10th, so the 8th is current. By
    // date the day alone counts, so 4 May 10:00 is current at 08:00.
    date_time from, now, current;
  } rows[] = {
      {"daily, three days missed", every(0, 0, 1), at(2023, 5, 1), at(2023, 5, 4, 8, 0), at(2023, 5, 4)},
      {"daily, nothing missed", every(0, 0, 1), at(2023, 5, 1), at(2023, 5, 1, 12, 0), at(2023, 5, 1)},
      {"Mondays and Thursdays", week(kMon | kThu), at(2024, 1, 1), at(2024, 1, 10, 9, 0), at(2024, 1, 8)},
      {"day 31 over February", month(day(31)), at(2023, 1, 31), at(2023, 3, 5), at(2023, 2, 28)},
      {"two hours, the same day", hourly(2, 0), at(2023, 5, 1, 8, 0), at(2023, 5, 1, 15, 0), at(2023, 5, 1, 14, 0)},
      // Missed since an earlier day: it goes on to today's instances.
      {"two hours, two days missed", hourly(2, 0), at(2023, 5, 1, 23, 0), at(2023, 5, 3, 12, 0),
       at(2023, 5, 3, 11, 0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // Two-hour steps from 23:00 fall on odd hours, so on 3 May at 12:00 the instance of 11:00 is
    // current and the one of 13:00 is not yet reached.
    EXPECT_EQ(text(rq_set_curr_rec(r.rec, later(r.from), r.now)), text(r.current));
  }
}

TEST(RqRecDate, ExpiryAtEqualTimesHasCome) {
  const date_time expiry = at(2023, 6, 1, 12, 0);
  EXPECT_EQ(rq_check_exp_date(at(2023, 6, 1, 12, 0), expiry), RQ_DUE);
  EXPECT_EQ(rq_check_exp_date(at(2023, 6, 1, 11, 59), expiry), RQ_NOT_DUE);
  EXPECT_EQ(rq_check_exp_date(at(2023, 6, 2, 0, 0), expiry), RQ_DUE);
  // The hour 23 is later than the expiry's 12, but the day is earlier: the date must be compared
  // before the time.
  EXPECT_EQ(rq_check_exp_date(at(2023, 5, 31, 23, 0), expiry), RQ_NOT_DUE);
  // A date without year and hour stands for no expiry. Even a time far in the future must not make
  // it due.
  const date_time none{{CO_NO_YEAR, 0xFF, 0xFF}, {CO_NO_HOUR, 0, 0, 0}};
  EXPECT_EQ(rq_check_exp_date(at(2099, 12, 31, 23, 0), none), RQ_NOT_DUE);
}

// A recurrence that can compute no next instance is named, so that its
// request ends instead of the process or an endless loop.
TEST(RqRecDate, RecurrencesWithoutANextInstance) {
  struct Row {
    RQ_RECURRENCE rec;
    // True where a next instance can't be computed: an interval of zero, a mask without a day, or
    // a type that is none of the four.
    bool fault;
  } rows[] = {
      {every(0, 0, 0), true},       {every(0, 0, 1), false}, {hourly(0, 0), true},   {hourly(0, 1), false},
      {week(0), true},              {week(0x01), true},      {week(kMon), false},    {month(0), true},
      {month(0x00000001), true},    {month(day(31)), false}, {{5, {1}, {1}, 0xFF, 0xFFFFFFFF}, true},
      {{RQ_REC_NONE, {1}, {1}, 0xFF, 0xFFFFFFFF}, true},
  };
  // The last two rows have intervals and full masks, so only their type can be the reason for the
  // fault.
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "type " << r.rec.type);
    // Only the presence of a result is tested; a null pointer means that the recurrence can be
    // used.
    EXPECT_EQ(rq_recurrence_fault(r.rec) != nullptr, r.fault);
  }
}

// The earliest start of a plan as one function's window start moves.
TEST(RqRecDate, EarliestStartOfAPlan) {
  const date_time unset{{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}};
  struct Row {
    const char* what;
    date_time old_start, new_start, min, min_after;
    // True when the function that held the minimum moves later. Another function may now be the
    // earliest, which this call can't know, so it unsets the minimum and leaves the new search to
    // the caller.
    bool recompute;
  } rows[] = {
      {"another function moves earlier than the minimum", at(2030, 1, 5), at(2030, 1, 1), at(2030, 1, 3),
       at(2030, 1, 1), false},
      {"another function moves, still later", at(2030, 1, 5), at(2030, 1, 4), at(2030, 1, 3), at(2030, 1, 3), false},
      {"the earliest function moves earlier", at(2030, 1, 3), at(2030, 1, 2), at(2030, 1, 3), at(2030, 1, 2), false},
      {"the earliest function moves later", at(2030, 1, 3), at(2030, 1, 9), at(2030, 1, 3), unset, true},
      {"the earliest function moves an hour later", at(2030, 1, 3, 10), at(2030, 1, 3, 11), at(2030, 1, 3, 10), unset,
       true},
      {"the earliest function stays", at(2030, 1, 3), at(2030, 1, 3), at(2030, 1, 3), at(2030, 1, 3), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The call changes the minimum through its pointer, so it works on a copy and the row keeps
    // its starting value.
    date_time min = r.min;
    EXPECT_EQ(rq_earliest_start(r.old_start, r.new_start, &min), r.recompute);
    // Must follow the call above, which updates the copy; in the unchanged rows it proves that the
    // old minimum was left alone.
    EXPECT_EQ(text(min), text(r.min_after));
  }
}

}  // namespace
