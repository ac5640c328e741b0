// Dates and times: calendar arithmetic, records and the clock
// under fixed time zones (with the changes to and from summer time), the
// request window, and parsing and formatting in each locale order.
#include "mora/co/date.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "mora/co/tests/fs_testenv.h"
#include "mora/co/tests/test_locales.h"

namespace {

class Date : public ::testing::Test {
 protected:
  // The zone is state of the whole process. tzset() makes the C library take over the new value,
  // which localtime_r need not do by itself.
  void SetTZ(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  // Must stand before ctx, because members are initialised in the order of declaration and ctx is
  // taken from task.
  TaskEnv task;
  CO_CTX ctx = task.ctx();
};

struct Ymd {
  int32_t y, m, d;
};

// ---------------------------------------------------------------- day numbers

TEST_F(Date, DayNumbersTable) {
  // Day 1 is 1 January 1860. That year has a leap day, so 31 December is day 366 and the next year
  // starts at 367. In 1900 there is none, so 28 February and 1 March are neighbours, 14669 and
  // 14670. Impossible dates and dates outside 1860 to 2099 give -1.
  struct Row {
    Ymd in;
    int32_t day;
  } rows[] = {
      {{1860, 1, 1}, 1},          {{1860, 12, 31}, 366},      {{1861, 1, 1}, 367},
      {{1860, 2, 29}, 60},        {{1900, 2, 28}, 14669},     {{1900, 3, 1}, 14670},
      {{1900, 2, 29}, -1},        {{2000, 2, 29}, 51194},     {{2099, 12, 31}, 87659},
      {{2100, 1, 1}, -1},         {{1859, 12, 31}, -1},       {{2001, 2, 29}, -1},
      {{2004, 2, 29}, 52655},     {{1999, 4, 31}, -1},        {{1999, 13, 1}, -1},
      {{1999, 0, 1}, -1},         {{1999, 1, 0}, -1},         {{1970, 1, 1}, 40178},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.in.y << "-" << r.in.m << "-" << r.in.d);
    EXPECT_EQ(co_new_date(ctx, r.in.y, r.in.m, r.in.d), r.day);
  }
}

TEST_F(Date, DecompositionAndWeekdayTable) {
  // Weekdays run from 1 for Monday to 7 for Sunday. Day 366 is 365 days after a Sunday, which is
  // 52 weeks and one day, so it is a Monday, 1.
  struct Row {
    int32_t day;
    int32_t y, m, d, weekday;
  } rows[] = {
      {1, 1860, 1, 1, 7},        // a Sunday
      {60, 1860, 2, 29, 3},      // leap day of 1860, a Wednesday
      {61, 1860, 3, 1, 4},       {366, 1860, 12, 31, 1},
      {40178, 1970, 1, 1, 4},    // a Thursday
      {51194, 2000, 2, 29, 2},   // leap day of 2000, a Tuesday
      {87659, 2099, 12, 31, 4},  // the last valid day, a Thursday
      {0, 1859, 0, 0, 0},        // day 0 passes the range test (weekday not asked)
      {-1, -1, -1, -1, -1},      {87660, -1, -1, -1, -1},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.day);
    EXPECT_EQ(co_year(ctx, r.day), r.y);
    EXPECT_EQ(co_month(ctx, r.day), r.m);
    EXPECT_EQ(co_day(ctx, r.day), r.d);
    if (r.day != 0) {
      EXPECT_EQ(co_weekday(ctx, r.day), r.weekday);
    }
  }
}

TEST_F(Date, EveryDayRoundTripsAndWeekdaysFollowEachOther) {
  // The expected weekday is counted from a known Thursday, so it does not depend on the function
  // under test.
  int32_t thursday = co_new_date(ctx, 1970, 1, 1);
  for (int32_t d = 1; d <= CO_LAST_DAY; ++d) {
    int32_t y = co_year(ctx, d), m = co_month(ctx, d), dd = co_day(ctx, d);
    ASSERT_EQ(co_new_date(ctx, y, m, dd), d) << d;
    // In C++ the remainder of a negative number is negative or zero, so 7 is added before the
    // second remainder. For d = 1 the distance is -40177, the remainder -4 becomes 3, and (3 + 3)
    // % 7 + 1 gives 7, a Sunday.
    int32_t expect = (((d - thursday) % 7 + 7) % 7 + 3) % 7 + 1;
    ASSERT_EQ(co_weekday(ctx, d), expect) << d;
  }
}

TEST_F(Date, LeapYears) {
  EXPECT_EQ(co_is_leap_year(ctx, 1860), 1);
  // A century year is a leap year only when 400 divides it, which 2000 passes and 1900 and 2100 do
  // not.
  EXPECT_EQ(co_is_leap_year(ctx, 1900), 0);
  EXPECT_EQ(co_is_leap_year(ctx, 2000), 1);
  EXPECT_EQ(co_is_leap_year(ctx, 2023), 0);
  EXPECT_EQ(co_is_leap_year(ctx, 2024), 1);
  EXPECT_EQ(co_is_leap_year(ctx, 2100), 0);
}

TEST_F(Date, AddToDateTable) {
  // The rows agree with adding whole lengths of years and months to the day number, not with
  // changing the calendar fields. From 1 March 1863 a year is 365 days and ends on 29 February
  // 1864; from 29 February 1864 it is 366 days and ends on 1 March 1865. From 31 January 1861 a
  // month is 31 days and ends on 3 March. Years and months are unsigned, so only days can lead
  // backwards.
  struct Row {
    Ymd from;
    uint32_t years, months;
    int32_t days;
    Ymd to;
  } rows[] = {
      {{1861, 1, 31}, 0, 1, 0, {1861, 3, 3}},     // 31 January + one month: 3 March
      {{1864, 2, 29}, 1, 0, 0, {1865, 3, 1}},     // leap day + one year
      {{1863, 3, 1}, 1, 0, 0, {1864, 2, 29}},     // the year in which the day lies
      {{2000, 2, 28}, 0, 0, 1, {2000, 2, 29}},    {{1900, 2, 28}, 0, 0, 1, {1900, 3, 1}},
      {{2023, 12, 31}, 0, 0, 1, {2024, 1, 1}},    {{2024, 3, 1}, 0, 0, -1, {2024, 2, 29}},
      {{2024, 1, 15}, 0, 12, 0, {2025, 1, 15}},   {{2024, 1, 15}, 2, 1, 10, {2026, 2, 25}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.from.y << "-" << r.from.m << "-" << r.from.d);
    int32_t dn = co_add_to_date(ctx, co_new_date(ctx, r.from.y, r.from.m, r.from.d), r.years, r.months, r.days);
    EXPECT_EQ(co_year(ctx, dn), r.to.y);
    EXPECT_EQ(co_month(ctx, dn), r.to.m);
    EXPECT_EQ(co_day(ctx, dn), r.to.d);
  }
  // Day 0 comes back as it is: the start is tested against the range, the result is not. A caller
  // must test the sum itself.
  EXPECT_EQ(co_add_to_date(ctx, 1, 0, 0, -1), 0);
  // An invalid start stays -1 even if the days would lead back into the range, so a failed
  // co_new_date can be passed in directly.
  EXPECT_EQ(co_add_to_date(ctx, -1, 0, 0, 1), -1);
  EXPECT_EQ(co_add_to_date(ctx, 87660, 0, 0, 0), -1);
  EXPECT_EQ(co_add_to_date(ctx, 87659, 0, 0, 1), 87660);  // not range-tested
}

TEST_F(Date, SecondsOfTheDayTable) {
  EXPECT_EQ(co_new_time(ctx, 0, 0, 0), 0);
  EXPECT_EQ(co_new_time(ctx, 23, 59, 59), 86399);
  EXPECT_EQ(co_new_time(ctx, 24, 0, 0), -1);
  EXPECT_EQ(co_new_time(ctx, 12, 60, 0), -1);
  EXPECT_EQ(co_new_time(ctx, 12, 0, -1), -1);
  // 45296 is 12 * 3600 + 34 * 60 + 56.
  EXPECT_EQ(co_hours(ctx, 45296), 12);
  EXPECT_EQ(co_minutes(ctx, 45296), 34);
  EXPECT_EQ(co_seconds(ctx, 45296), 56);
  // The valid range ends at 86399; the first second of the next day is refused, not wrapped to 0.
  EXPECT_EQ(co_hours(ctx, 86400), -1);
  EXPECT_EQ(co_minutes(ctx, -1), -1);

  struct Row {
    int which;  // 0 hours, 1 minutes, 2 seconds
    // The result is always brought into one day, and carry tells by how many days it moved. From
    // 0, one minute less is 86340, which is 23:59:00, with carry -1. From 82800, which is 23:00,
    // two hours more give 3600 with carry 1.
    int32_t secs, add, result, carry;
  } rows[] = {
      {1, 0, -1, 86340, -1},        {2, 86399, 1, 0, 1},     {2, 0, -1, 86399, -1},
      {2, 0, -86400, 0, -1},        {0, 82800, 2, 3600, 1},  {0, -3600, 0, 82800, -1},  // negative seconds accepted
      {1, 100, 60 * 48, 100, 2},    {2, 5, 10, 15, 0},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.which << " " << r.secs << " " << r.add);
    // Starts at a value that no row expects, so a carry that was not written would show, also
    // where it has to be 0.
    int32_t carry = 99;
    int32_t got = r.which == 0   ? co_add_hours(ctx, r.secs, r.add, &carry)
                  : r.which == 1 ? co_add_minutes(ctx, r.secs, r.add, &carry)
                                 : co_add_seconds(ctx, r.secs, r.add, &carry);
    EXPECT_EQ(got, r.result);
    EXPECT_EQ(carry, r.carry);
  }
  // Refused input returns 0, which is also midnight, and leaves carry alone. The result by itself
  // therefore cannot tell a caller that the input was bad. Negative input is not treated alike:
  // co_add_hours takes -3600 in the table above, while co_add_minutes refuses -1.
  int32_t carry = 7;
  EXPECT_EQ(co_add_hours(ctx, 86400, 1, &carry), 0);
  EXPECT_EQ(carry, 7);
  EXPECT_EQ(co_add_minutes(ctx, -1, 1, &carry), 0);
  EXPECT_EQ(co_add_seconds(ctx, 86400, 1, &carry), 0);
  EXPECT_EQ(carry, 7);
}

// ---------------------------------------------------------------- the clock

// Central European time with its summer time (no time-zone files needed).
constexpr const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST_F(Date, SecondsToLocalAcrossSummerTimeChanges) {
  SetTZ(kCET);
  struct Row {
    int32_t secs;
    mrx_date date;
    mrx_time time;
  } rows[] = {
      {0, {1970, 1, 1}, {1, 0, 0, 0}},
      {1616893199, {2021, 3, 28}, {1, 59, 59, 0}},   // last second of winter time
      {1616893200, {2021, 3, 28}, {3, 0, 0, 0}},     // first second of summer time
      {1635641999, {2021, 10, 31}, {2, 59, 59, 0}},  // last second of summer time
      {1635642000, {2021, 10, 31}, {2, 0, 0, 0}},    // the hour again, in winter time
      {951782400, {2000, 2, 29}, {1, 0, 0, 0}},      // leap day
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.secs);
    mrx_date d{};
    // The nines make sure that all fields are written, including zone, which must become 0 for
    // local time.
    mrx_time t{9, 9, 9, 9};
    co_sec_to_time(ctx, &d, &t, r.secs);
    EXPECT_EQ(d.year, r.date.year);
    EXPECT_EQ(d.month, r.date.month);
    EXPECT_EQ(d.day, r.date.day);
    EXPECT_EQ(t.hour, r.time.hour);
    EXPECT_EQ(t.minute, r.time.minute);
    EXPECT_EQ(t.second, r.time.second);
    EXPECT_EQ(t.zone, 0);
  }
}

TEST_F(Date, LocalToSecondsAcrossSummerTimeChanges) {
  SetTZ(kCET);
  struct Row {
    // The inverse of the table before, with two local times that have no unique answer. The gap
    // reading of 02:30 lies 1800 seconds after the change, so it equals 03:30 summer time.
    mrx_date date;
    mrx_time time;
    int32_t secs;
  } rows[] = {
      {{2021, 3, 28}, {1, 59, 59, 0}, 1616893199},
      {{2021, 3, 28}, {3, 0, 0, 0}, 1616893200},
      {{2021, 3, 28}, {2, 30, 0, 0}, 1616895000},   // in the gap: read as 03:30 summer time
      {{2021, 10, 31}, {2, 30, 0, 0}, 1635643800},  // twice that day: the C library takes winter time
      {{2021, 7, 1}, {12, 0, 0, 0}, 1625133600},    // summer: GMT + 2
      {{2021, 1, 1}, {12, 0, 0, 0}, 1609498800},    // winter: GMT + 1
      {{2000, 2, 29}, {1, 0, 0, 0}, 951782400},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.date.month) << "/" << int(r.date.day) << " " << int(r.time.hour));
    EXPECT_EQ(co_time_to_sec(ctx, &r.date, &r.time), r.secs);
  }
  mrx_date far{2100, 1, 1};
  mrx_time noon{12, 0, 0, 0};
  // Signed 32-bit seconds end in January 2038, so this date has no exact expected value.
  EXPECT_GT(co_time_to_sec(ctx, &far, &noon), -2) << "beyond 2038 gives -1 or a value, never garbage";
}

TEST_F(Date, DateTimeReadsTheClock) {
  // With UTC as the local zone, the record can be compared with gmtime_r.
  SetTZ("UTC0");
  mrx_date d{};
  mrx_time t{};
  // The clock moves between the two readings, so only the year is compared exactly and the hour is
  // merely checked for its range.
  time_t before = time(nullptr);
  co_date_time(ctx, &d, &t);
  struct tm g {};
  gmtime_r(&before, &g);
  EXPECT_EQ(d.year, g.tm_year + 1900);
  EXPECT_EQ(t.zone, 0);
  EXPECT_LE(t.hour, 23);
}

TEST_F(Date, DiffsAndSpecialValues) {
  mrx_date a{2024, 2, 29}, b{2024, 3, 1}, none{CO_NO_YEAR, 0xFF, 0xFF};
  EXPECT_EQ(co_date_diff(ctx, &a, &b), -1);
  EXPECT_EQ(co_date_diff(ctx, &b, &a), 1);
  EXPECT_EQ(co_date_diff(ctx, &a, &a), 0);
  // Dates compare by their plain values, so a missing date sorts after a real one.
  EXPECT_EQ(co_date_diff(ctx, &none, &a), 1);  // no special treatment
  mrx_time t13{13, 0, 0, 0}, t10{10, 0, 0, 0}, nt{CO_NO_HOUR, 0, 0, 0};
  // The size of the result is a difference in hours here, so callers should rely on the sign
  // alone.
  EXPECT_EQ(co_time_diff(ctx, &t13, &t10), 3);
  EXPECT_LT(co_time_diff(ctx, &t10, &t13), 0);
  // A missing time sorts before a real one, the reverse of a missing date, and two missing times
  // are equal.
  EXPECT_EQ(co_time_diff(ctx, &nt, &t10), -1);
  EXPECT_EQ(co_time_diff(ctx, &t10, &nt), 1);
  EXPECT_EQ(co_time_diff(ctx, &nt, &nt), 0);
  mrx_time s1{10, 0, 1, 0};
  EXPECT_EQ(co_time_diff(ctx, &s1, &t10), 1);
}

TEST_F(Date, LocalToGmtOneHourBehind) {
  // In a TZ string the offset counts westward, so the positive 1 means behind GMT, the opposite
  // sign of the name in brackets.
  SetTZ("<-01>1");  // one hour behind GMT all year
  date_time rec{{1999, 12, 31}, {23, 30, 15, 0}};
  // 23:30 plus one hour passes midnight, so the day, the month and the year all have to carry.
  co_loc_gmt(ctx, &rec, 'G');
  EXPECT_EQ(rec.date.year, 2000);
  EXPECT_EQ(rec.date.month, 1);
  EXPECT_EQ(rec.date.day, 1);
  EXPECT_EQ(rec.time.hour, 0);
  EXPECT_EQ(rec.time.minute, 30);
  EXPECT_EQ(rec.time.second, 15);
  // The zone field marks the record as GMT with 1 and as local with 0. It is what makes the second
  // conversion to GMT below do nothing; without it the hour would move to 1.
  EXPECT_EQ(rec.time.zone, 1);
  co_loc_gmt(ctx, &rec, 'G');  // already GMT: unchanged
  EXPECT_EQ(rec.time.hour, 0);
  co_loc_gmt(ctx, &rec, 'L');
  EXPECT_EQ(rec.date.year, 1999);
  EXPECT_EQ(rec.date.month, 12);
  EXPECT_EQ(rec.date.day, 31);
  EXPECT_EQ(rec.time.hour, 23);
  EXPECT_EQ(rec.time.minute, 30);
  EXPECT_EQ(rec.time.zone, 0);
}

TEST_F(Date, LocalToGmtTable) {
  // The records are written as date, then hour, minute, second and zone. The named zones need the
  // system's time-zone files, while the bracketed strings carry their offset themselves. In the
  // last row the time is still converted and marked as GMT: 23:00 plus one hour is 00:00, and only
  // the date is given up.
  struct Row {
    const char* tz;
    date_time in;
    char target;
    date_time out;
  } rows[] = {
      // Ahead of GMT: back over midnight, over a leap day.
      {"<+05>-5", {{2000, 3, 1}, {2, 0, 0, 0}}, 'G', {{2000, 2, 29}, {21, 0, 0, 1}}},
      {"<+05>-5", {{2000, 2, 29}, {21, 0, 0, 1}}, 'L', {{2000, 3, 1}, {2, 0, 0, 0}}},
      // Half-hour offsets move the minutes too, and carry over the hour and the day.
      {"Asia/Kolkata", {{2021, 6, 1}, {10, 15, 0, 0}}, 'G', {{2021, 6, 1}, {4, 45, 0, 1}}},
      {"Asia/Kolkata", {{2021, 6, 1}, {4, 45, 0, 1}}, 'L', {{2021, 6, 1}, {10, 15, 0, 0}}},
      {"Asia/Kolkata", {{2021, 6, 1}, {5, 20, 0, 0}}, 'G', {{2021, 5, 31}, {23, 50, 0, 1}}},
      {"Asia/Kolkata", {{2021, 12, 31}, {18, 40, 0, 1}}, 'L', {{2022, 1, 1}, {0, 10, 0, 0}}},
      {"<-0330>3:30", {{2021, 6, 1}, {22, 45, 0, 0}}, 'G', {{2021, 6, 2}, {2, 15, 0, 1}}},
      // A half-hour summer time change: +11 before 02:00 local on 4 April 2021, +10:30 after.
      {"Australia/Lord_Howe", {{2021, 4, 4}, {1, 0, 0, 0}}, 'G', {{2021, 4, 3}, {14, 0, 0, 1}}},
      {"Australia/Lord_Howe", {{2021, 4, 4}, {3, 0, 0, 0}}, 'G', {{2021, 4, 3}, {16, 30, 0, 1}}},
      {"Australia/Lord_Howe", {{2021, 4, 3}, {16, 30, 0, 1}}, 'L', {{2021, 4, 4}, {3, 0, 0, 0}}},
      // Special values: nothing changes.
      {"<-01>1", {{2021, 6, 1}, {CO_NO_HOUR, 0, 0, 0}}, 'G', {{2021, 6, 1}, {CO_NO_HOUR, 0, 0, 0}}},
      {"<-01>1", {{CO_NO_YEAR, 0xFF, 0xFF}, {10, 0, 0, 0}}, 'G', {{CO_NO_YEAR, 0xFF, 0xFF}, {10, 0, 0, 0}}},
      {"<-01>1", {{2021, 6, 1}, {10, 0, 0, 1}}, 'G', {{2021, 6, 1}, {10, 0, 0, 1}}},
      // Not a calendar date and a change of day: the missing date.
      {"<-01>1", {{2021, 2, 30}, {23, 0, 0, 0}}, 'G', {{CO_NO_YEAR, 0xFF, 0xFF}, {0, 0, 0, 1}}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.tz);
    SetTZ(r.tz);
    // The conversion works in place, so each row is copied first.
    date_time rec = r.in;
    co_loc_gmt(ctx, &rec, r.target);
    EXPECT_EQ(rec.date.year, r.out.date.year);
    EXPECT_EQ(rec.date.month, r.out.date.month);
    EXPECT_EQ(rec.date.day, r.out.date.day);
    EXPECT_EQ(rec.time.hour, r.out.time.hour);
    EXPECT_EQ(rec.time.minute, r.out.time.minute);
    EXPECT_EQ(rec.time.zone, r.out.time.zone);
  }
}

// Each record converts with the offset in force at its own moment, whatever
// the clock says: an hour apart on the two sides of a daylight-saving change.
TEST_F(Date, LocalToGmtUsesTheOffsetInForceAtTheRecordsDate) {
  SetTZ(kCET);
  // The two autumn rows start from different GMT times and end at the same local time. A local
  // record in that hour does not say which one it came from, so converting to local and back need
  // not return the same moment.
  struct Row {
    date_time in;
    char target;
    date_time out;
  } rows[] = {
      {{{2021, 1, 15}, {12, 0, 0, 0}}, 'G', {{2021, 1, 15}, {11, 0, 0, 1}}},
      {{{2021, 7, 1}, {12, 0, 0, 0}}, 'G', {{2021, 7, 1}, {10, 0, 0, 1}}},
      // The spring change at 02:00 local: before it one hour, after it two.
      {{{2021, 3, 28}, {1, 30, 0, 0}}, 'G', {{2021, 3, 28}, {0, 30, 0, 1}}},
      {{{2021, 3, 28}, {3, 30, 0, 0}}, 'G', {{2021, 3, 28}, {1, 30, 0, 1}}},
      // Summer time back to midnight and over it.
      {{{2021, 6, 1}, {1, 0, 0, 0}}, 'G', {{2021, 5, 31}, {23, 0, 0, 1}}},
      // The autumn change at 01:00 GMT: 00:30 GMT is 02:30 summer time, 01:30 GMT 02:30 winter time.
      {{{2021, 10, 31}, {0, 30, 0, 1}}, 'L', {{2021, 10, 31}, {2, 30, 0, 0}}},
      {{{2021, 10, 31}, {1, 30, 0, 1}}, 'L', {{2021, 10, 31}, {2, 30, 0, 0}}},
      {{{2021, 12, 31}, {23, 30, 0, 1}}, 'L', {{2022, 1, 1}, {0, 30, 0, 0}}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.in.date.month) << "/" << int(r.in.date.day) << " "
                                    << int(r.in.time.hour) << ":" << int(r.in.time.minute) << " " << r.target);
    date_time rec = r.in;
    co_loc_gmt(ctx, &rec, r.target);
    EXPECT_EQ(rec.date.year, r.out.date.year);
    EXPECT_EQ(rec.date.month, r.out.date.month);
    EXPECT_EQ(rec.date.day, r.out.date.day);
    EXPECT_EQ(rec.time.hour, r.out.time.hour);
    EXPECT_EQ(rec.time.minute, r.out.time.minute);
    EXPECT_EQ(rec.time.zone, r.out.time.zone);
  }
}

#ifdef KVX_TEST_FLAVOUR
// The test flavour's clock override: every reading of "now" in every process
// of the installation takes the moment that platform.ini fixes.
TEST_F(Date, InstallationClockFixesNowForEveryReading) {
  SetTZ(kCET);
  const std::filesystem::path ini = std::filesystem::path(task.dir()) / ".platform" / "platform.ini";
  // The directory is created first because writing the file does not make its parents.
  std::filesystem::create_directories(ini.parent_path());
  // Rewrites the whole file. The new value must hold from the next call on in the same process, so
  // the setting must not be read once and kept.
  auto fix = [&](const std::string& value) { co_test::write_file(ini, "[clock]\nnow = " + value + "\n"); };

  fix("1616893199");  // the last second of winter time
  EXPECT_EQ(co_time_now(ctx), 1616893199);
  mrx_date d{};
  mrx_time t{};
  co_date_time(ctx, &d, &t);
  EXPECT_EQ(d.year, 2021);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 28);
  EXPECT_EQ(t.hour, 1);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  // A summer date converts with summer time, though the clock is in winter.
  date_time rec{{2021, 7, 1}, {12, 0, 0, 0}};
  co_loc_gmt(ctx, &rec, 'G');
  EXPECT_EQ(rec.time.hour, 10);

  // The date converted below lies in winter while the fixed clock is now in summer, the mirror
  // image of the case above.
  fix("1616893200");  // a second later the summer time holds
  co_date_time(ctx, &d, &t);
  EXPECT_EQ(t.hour, 3);
  rec = date_time{{2021, 1, 15}, {12, 0, 0, 0}};
  co_loc_gmt(ctx, &rec, 'G');
  EXPECT_EQ(rec.time.hour, 11);

  // "12x" starts with digits but must be refused as a whole, not read as 12.
  for (const char* bad : {"", "12x", "soon"}) {
    SCOPED_TRACE(bad);
    fix(bad);
    // Read before the calls, so the system clock cannot be behind it. The five seconds allow for a
    // slow run.
    const int64_t real = time(nullptr);
    EXPECT_GE(co_time_now(ctx), real) << "a value that is no number leaves the system clock";
    EXPECT_LE(co_time_now(ctx), real + 5);
  }
}
#endif

// ---------------------------------------------------------------- the window

TEST_F(Date, CheckBeforeAfter) {
  date_time nb{{2024, 5, 5}, {10, 0, 0, 0}};
  date_time na{{2024, 5, 5}, {9, 59, 59, 0}};  // one second before
  // 1 reports a contradiction: the "not after" moment lies before the "not before" moment.
  EXPECT_EQ(co_check_befaft(ctx, &nb, &na, 0), 1);
  // With 1 as the last argument, an earlier time on the same day is accepted. The day before is
  // still reported, as the check with the previous date shows.
  EXPECT_EQ(co_check_befaft(ctx, &nb, &na, 1), 0);
  EXPECT_EQ(co_check_befaft(ctx, &nb, &nb, 0), 0);  // equal moments are consistent
  date_time earlier{{2024, 5, 4}, {23, 0, 0, 0}};
  EXPECT_EQ(co_check_befaft(ctx, &nb, &earlier, 1), 1);
  date_time none{{CO_NO_YEAR, 0xFF, 0xFF}, {CO_NO_HOUR, 0, 0, 0}};
  // A missing end sets no limit, so nothing can contradict it.
  EXPECT_EQ(co_check_befaft(ctx, &nb, &none, 0), 0);
}

TEST_F(Date, DefaultsOfTheWindowTable) {
  // Two references on the same day, one later and one earlier than the 10:00 of the first rows, to
  // get both the next day and the same day.
  const date_time ref{{1998, 5, 5}, {12, 0, 0, 0}};
  const date_time ref9{{1998, 5, 5}, {9, 0, 0, 0}};
  const date_time no_after{{CO_NO_YEAR, 0xFF, 0xFF}, {CO_NO_HOUR, 0, 0, 0}};
  struct Row {
    const char* what;
    // Missing dates are written in two ways: zeros in the "not before" record, CO_NO_YEAR in the
    // "not after" record. A missing time has CO_NO_HOUR in both.
    date_time nb, na, ref;
    uint16_t recursion;
    // A missing date is filled in so that the time lies ahead of its base. The base of "not after"
    // is the "not before" record if that has a time, otherwise the reference: 08:00 after 1 June
    // 20:00 falls on 2 June, while 13:00 after the reference's 12:00 stays on 5 May.
    date_time nb_out, na_out;
  } rows[] = {
      {"time 10:00 before the reference's 12:00: next day", {{0, 0, 0}, {10, 0, 0, 0}}, no_after, ref, 0,
       {{1998, 5, 6}, {10, 0, 0, 0}}, no_after},
      {"time 10:00 after the reference's 09:00: same day", {{0, 0, 0}, {10, 0, 0, 0}}, no_after, ref9, 0,
       {{1998, 5, 5}, {10, 0, 0, 0}}, no_after},
      {"recursion: nothing", {{0, 0, 0}, {10, 0, 0, 0}}, no_after, ref, 1, {{0, 0, 0}, {10, 0, 0, 0}}, no_after},
      {"after time only, from the before record", {{1998, 6, 1}, {20, 0, 0, 0}},
       {{CO_NO_YEAR, 0xFF, 0xFF}, {8, 0, 0, 0}}, ref, 0, {{1998, 6, 1}, {20, 0, 0, 0}},
       {{1998, 6, 2}, {8, 0, 0, 0}}},
      {"no before time: after date from the reference", {{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}},
       {{CO_NO_YEAR, 0xFF, 0xFF}, {13, 0, 0, 0}}, ref, 0, {{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}},
       {{1998, 5, 5}, {13, 0, 0, 0}}},
      {"neither date nor time: unchanged", {{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}}, no_after, ref, 0,
       {{0, 0, 0}, {CO_NO_HOUR, 0, 0, 0}}, no_after},
      {"leap day: 28 Feb 2000 23:00 default past midnight", {{0, 0, 0}, {1, 0, 0, 0}}, no_after,
       {{2000, 2, 28}, {23, 0, 0, 0}}, 0, {{2000, 2, 29}, {1, 0, 0, 0}}, no_after},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    date_time nb = r.nb, na = r.na;
    EXPECT_EQ(co_set_datime_deflt(ctx, &nb, &na, &r.ref, r.recursion), 0);
    // Only dates are compared, since the defaults concern the dates; the rows expect the times to
    // stay as given.
    EXPECT_EQ(nb.date.year, r.nb_out.date.year);
    EXPECT_EQ(nb.date.month, r.nb_out.date.month);
    EXPECT_EQ(nb.date.day, r.nb_out.date.day);
    EXPECT_EQ(na.date.year, r.na_out.date.year);
    EXPECT_EQ(na.date.month, r.na_out.date.month);
    EXPECT_EQ(na.date.day, r.na_out.date.day);
  }
}

// ---------------------------------------------------------------- text

class DateText : public Date {
 protected:
  void Use(const char* locale) {
    // A failed assertion leaves only this helper, not the test that called it, which then goes on
    // in the previous locale. The message names the locale so that later failures can be traced to
    // it.
    ASSERT_TRUE(co_testloc::use_locale(locale)) << locale;
  }
  // The locale is state of the whole process, like the time zone, so both are put back; the base
  // class does the zone.
  void TearDown() override {
    unsetenv("LC_ALL");
    setlocale(LC_ALL, "C.UTF-8");
    Date::TearDown();
  }
};

TEST_F(DateText, ParseDateMonthDayYear) {
  Use("en_US.UTF-8");
  // The limits 1980 to 2079 hold for years written with four digits. Two digits are completed
  // first and 79 becomes 1979, so "1/1/79" passes while "1/1/1979" fails. Blanks before a number
  // are skipped, and text after a complete date is ignored.
  struct Row {
    const char* text;
    uint16_t rc;
    mrx_date out;
  } rows[] = {
      {"12/31/99", 0, {1999, 12, 31}},  {"2/29/00", 0, {2000, 2, 29}},  {"2/29/01", CO_RC_BAD_DATE, {}},
      {"1/0/1999", CO_RC_BAD_DATE, {}}, {"13/1/1999", CO_RC_BAD_DATE, {}},
      {"1/1/1979", CO_RC_BAD_DATE, {}},  // four-digit 1979 is outside 1980..2079
      {"1/1/79", 0, {1979, 1, 1}},      {"1/1/2080", CO_RC_BAD_DATE, {}}, {"1/1/2079", 0, {2079, 1, 1}},
      {" 7/ 4/1980 and more", 0, {1980, 7, 4}}, {"4/31/2020", CO_RC_BAD_DATE, {}}, {"7/4", CO_RC_BAD_DATE, {}},
      {"", CO_RC_BAD_DATE, {}},        {"1-1-99", CO_RC_BAD_DATE, {}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.text);
    // Recognisable values, to show that a refused text leaves the caller's date alone.
    mrx_date d{1, 2, 3};
    EXPECT_EQ(co_parse_date(ctx, r.text, &d), r.rc);
    if (r.rc == 0) {
      EXPECT_EQ(d.year, r.out.year);
      EXPECT_EQ(d.month, r.out.month);
      EXPECT_EQ(d.day, r.out.day);
    } else {
      EXPECT_EQ(d.year, 1);  // left unchanged
    }
  }
}

TEST_F(DateText, ParseDateDayMonthYear) {
  Use("de_DE.UTF-8");
  mrx_date d{};
  EXPECT_EQ(co_parse_date(ctx, "31.12.99", &d), 0);
  EXPECT_EQ(d.year, 1999);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  // Checks the leap day with the day in front: read as month and day, 29.2 would be refused.
  EXPECT_EQ(co_parse_date(ctx, "29.2.2000", &d), 0);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 29);
  EXPECT_EQ(co_parse_date(ctx, "12/31/99", &d), CO_RC_BAD_DATE);  // wrong separator
  EXPECT_EQ(co_parse_date(ctx, "31.2.2000", &d), CO_RC_BAD_DATE);
}

TEST_F(DateText, ParseDateYearMonthDay) {
  Use("sv_SE.UTF-8");
  mrx_date d{};
  EXPECT_EQ(co_parse_date(ctx, "98-12-31", &d), 0);
  EXPECT_EQ(d.year, 1998);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.day, 31);
  // The year comes first here, with two digits or four.
  EXPECT_EQ(co_parse_date(ctx, "1998-12-31", &d), 0);
  EXPECT_EQ(d.year, 1998);
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(co_parse_date(ctx, "2026-3-10", &d), 0);
  EXPECT_EQ(d.year, 2026);
  EXPECT_EQ(d.month, 3);
  // The lower limit for four-digit years also holds when the year comes first.
  EXPECT_EQ(co_parse_date(ctx, "1979-01-01", &d), CO_RC_BAD_DATE);
  EXPECT_EQ(co_parse_date(ctx, "00-02-29", &d), 0);
  EXPECT_EQ(d.year, 2000);
}

TEST_F(DateText, ParseTimeTwelveHour) {
  Use("en_US.UTF-8");
  // 12 is the special hour: 12:30am becomes 00:30 and 12pm stays 12:00, while 1pm to 11pm gain 12.
  // An hour above 12 with a suffix is refused. A blank may stand before the suffix, but a single p
  // is not enough, and a dot separates as well as a colon.
  struct Row {
    const char* text;
    uint16_t rc;
    mrx_time out;
  } rows[] = {
      {"12:30am", 0, {0, 30, 0, 0}},      {"1:05pm", 0, {13, 5, 0, 0}},   {"12pm", 0, {12, 0, 0, 0}},
      {"13:30pm", CO_RC_BAD_TIME, {}},    {"10:30 am", 0, {10, 30, 0, 0}}, {"2:05 pm", 0, {14, 5, 0, 0}},
      {"7.15.30", 0, {7, 15, 30, 0}},     {"24:00", CO_RC_BAD_TIME, {}},  {"", CO_RC_BAD_TIME, {}},
      {"  9:07:05 \n", 0, {9, 7, 5, 0}},  {"11:61", CO_RC_BAD_TIME, {}},  {"9:", CO_RC_BAD_TIME, {}},
      {"11:30PM", 0, {23, 30, 0, 0}},     {"11:30xy", CO_RC_BAD_TIME, {}},  // no other suffix
      {"11:30 p", CO_RC_BAD_TIME, {}},
      {"x9", CO_RC_BAD_TIME, {}},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.text);
    // The zone starts at 4, so the check for 0 proves that a parsed time is marked as local.
    mrx_time t{1, 2, 3, 4};
    EXPECT_EQ(co_parse_time(ctx, r.text, &t), r.rc);
    if (r.rc == 0) {
      EXPECT_EQ(t.hour, r.out.hour);
      EXPECT_EQ(t.minute, r.out.minute);
      EXPECT_EQ(t.second, r.out.second);
      EXPECT_EQ(t.zone, 0);
    }
  }
}

TEST_F(DateText, ParseTimeTwentyFourHour) {
  Use("de_DE.UTF-8");
  mrx_time t{};
  EXPECT_EQ(co_parse_time(ctx, "23:15", &t), 0);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(co_parse_time(ctx, "1:05pm", &t), CO_RC_BAD_TIME);  // no suffix in a 24-hour locale
  // The dot is accepted as a separator in this locale too.
  EXPECT_EQ(co_parse_time(ctx, "07.30", &t), 0);
  EXPECT_EQ(t.minute, 30);
}

TEST_F(DateText, StrftimeInEachLocale) {
  struct tm tm {};
  // struct tm counts years from 1900 and months from 0, so this is 29 February 2024.
  tm.tm_year = 124;
  tm.tm_mon = 1;
  tm.tm_mday = 29;
  tm.tm_hour = 15;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  char buf[64];
  Use("en_US.UTF-8");
  // The result is the length without the terminator: 10 characters of time, a blank and 8 of date.
  EXPECT_EQ(co_strftime(ctx, buf, sizeof buf, "%X %x", &tm), 19);
  EXPECT_STREQ(buf, "03:04:05PM 02/29/24");
  Use("de_DE.UTF-8");
  EXPECT_GT(co_strftime(ctx, buf, sizeof buf, "Max %x", &tm), 0);
  EXPECT_STREQ(buf, "Mad/02/24 29/02/24");  // "Mad/%m/%y %d/%m/%y": every x is replaced
  EXPECT_GT(co_strftime(ctx, buf, sizeof buf, "%X", &tm), 0);
  EXPECT_STREQ(buf, "15:04:05");
  Use("sv_SE.UTF-8");
  EXPECT_GT(co_strftime(ctx, buf, sizeof buf, "%x", &tm), 0);
  // The locale decides the order of the fields, not the separator: the output has slashes although
  // dates are parsed with hyphens in this locale.
  EXPECT_STREQ(buf, "24/02/29");
  // Eight characters and the terminator need 9 bytes. As with strftime, 0 means that the text did
  // not fit, and the buffer must not be used then.
  EXPECT_EQ(co_strftime(ctx, buf, 4, "%x", &tm), 0);  // does not fit
}

// Upper-casing keeps the string in its own bytes, by the locale's rules:
// ASCII and multi-byte letters alike; in Turkish the i's upper case (two
// bytes) would not fit, so the i stays, while the dotless i's (one byte
// from two) is taken.
TEST_F(DateText, UpperCaseStaysInTheStringsBytes) {
  struct Row {
    const char* locale;
    const char* in;
    const char* want;
  } rows[] = {
      {"en_US.UTF-8", "deb.libc6-dev.ref.1", "DEB.LIBC6-DEV.REF.1"},
      {"en_US.UTF-8", "abc \xc3\xa9t\xc3\xa9", "ABC \xc3\x89T\xc3\x89"},
      {"en_US.UTF-8", "", ""},
      {"tr_TR.UTF-8", "istanbul", "iSTANBUL"},
      {"tr_TR.UTF-8", "k\xc4\xb1sa", "KISA"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.locale) + " " + r.in);
    Use(r.locale);
    char buf[32];
    // Fills the buffer with a marker, so that a write behind the string can be seen.
    std::memset(buf, '#', sizeof buf);
    std::memcpy(buf, r.in, std::strlen(r.in) + 1);
    co_upper_string(ctx, buf);
    EXPECT_STREQ(buf, r.want);
    // Starts behind the terminator of the input, not of the result, because the result may be
    // shorter: the dotless i gives back one byte, so five bytes become the four of "KISA".
    for (size_t i = std::strlen(r.in) + 1; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << "written past the string at " << i;
  }
}

TEST_F(DateText, UpperAndYesNo) {
  Use("en_US.UTF-8");
  char s[] = "abc \xc3\xa9t\xc3\xa9";  // "abc été"
  co_upper_string(ctx, s);
  EXPECT_STREQ(s, "ABC \xc3\x89T\xc3\x89");
  // Only the first character is converted, but with both its bytes; the x behind it must stay
  // small.
  char c[] = "\xc3\xa9x";
  co_upper_char(ctx, c);
  EXPECT_STREQ(c, "\xc3\x89x");
  char a[] = "q";
  co_upper_char(ctx, a);
  EXPECT_STREQ(a, "Q");

  // The answer is 1 for yes, 0 for no and 2 for neither. Case does not matter, a shortened word
  // such as "Ye" counts, and a newline at the end is ignored, as a line read from a terminal has
  // one. Extra letters, as in "yess", make the reply unclear.
  struct Row {
    const char* reply;
    uint16_t answer;
  } rows[] = {{"y", 1}, {"YES", 1}, {"yes\n", 1}, {"Ye", 1}, {"no", 0}, {"N", 0},
              {"", 2},  {"maybe", 2}, {"yess", 2}, {"\n", 2}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.reply);
    uint16_t ans = 9;
    // An unclear reply is not an error: the return code stays 0 and callers have to look at the
    // answer for 2.
    EXPECT_EQ(co_check_yesno(ctx, r.reply, &ans), 0);
    EXPECT_EQ(ans, r.answer);
  }
}

}  // namespace
