// Schedules and dates as text: which records are special, their order, the
// defaults that stand for today, and the schedule display's texts (the time
// of day of part 1 in the locale's own layout, whatever the date order).
#include <gtest/gtest.h>

#include <cstring>

#include "mora/co/tests/test_locales.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/common/morasdsp.h"
#include "ui/tests/ui_gui.h"

namespace {

using ui_test::gui;

class ScheduleText : public ::testing::Test {
 protected:
  void SetUp() override { gui(); }
  void TearDown() override { co_testloc::use_locale("C.UTF-8"); }
  static mrx_date today() {
    mrx_date d{};
    mrx_time t{};
    co_date_time(tws, &d, &t);
    return d;
  }
};

TEST_F(ScheduleText, TheSpecialValuesAreRecognisedByTheirFieldsAlone) {
  struct Case {
    sched_time time;
    int special;
  } cases[] = {
      {{0, 4, 29, 0, 0, 12, 0}, 1},             // year, hour, minute 0: month and day do not matter
      {{0xFFFF, 0xFF, 0xFF, 10, 30, 0, 0}, 1},
      {{0xFFFF, 0, 0, 10, 30, 0, 0}, 1},
      {{1997, 4, 29, 0xFF, 0, 0, 0}, 1},         // hour 0xFF whatever the rest
      {{0xFFFF, 3, 5, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
      {{0, 4, 29, 0, 1, 0, 0}, 0},
      {{0xFFFF, 0xFF, 0, 10, 30, 0, 0}, 0},
      {{1997, 4, 29, 0, 0, 0, 0}, 0},            // midnight of a real date
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.time.year) + "-" + std::to_string(c.time.month));
    EXPECT_EQ(sched_is_special(c.time), c.special);
  }
}

TEST_F(ScheduleText, CompareSchedGoesFieldByFieldAndIgnoresTheReservedByte) {
  struct Case {
    sched_time a, b;
    int order;
  } cases[] = {
      {{1997, 4, 29, 10, 0, 0, 0}, {1997, 4, 29, 9, 59, 59, 0}, 1},
      {{1997, 4, 29, 9, 59, 59, 0}, {1997, 4, 29, 10, 0, 0, 0}, -1},
      {{1997, 4, 29, 10, 0, 0, 7}, {1997, 4, 29, 10, 0, 0, 0}, 0},
      {{0xFFFF, 0, 0, 0, 0, 0, 0}, {2030, 12, 31, 23, 59, 59, 0}, 1},  // unsigned: 0xFFFF is the latest year
      {{1998, 1, 1, 0, 0, 0, 0}, {1997, 12, 31, 23, 59, 59, 0}, 1},
      {{1997, 4, 29, 10, 0, 1, 0}, {1997, 4, 29, 10, 0, 2, 0}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_sched(&c.a, &c.b), c.order);
}

TEST_F(ScheduleText, MissingYearMonthAndDayStandForTodaysAndTheClockTimeIsKept) {
  const mrx_date d = today();
  char expected[32];
  std::snprintf(expected, sizeof expected, "%04d-%02d-%02d 10:30:00", d.year, d.month, d.day);
  char text[SCHED_TEXT_LEN + 1];
  for (const sched_time t : {sched_time{0xFFFF, 0, 0, 10, 30, 0, 0}, sched_time{0, 0, 0, 10, 30, 0, 0}}) {
    convert_sched(&t, text, "%Y-%m-%d %H:%M:%S");
    EXPECT_STREQ(text, expected);
  }
  // A summer date keeps the clock time given.
  const sched_time summer{2026, 7, 1, 2, 30, 0, 0};
  convert_sched(&summer, text, "%Y-%m-%d %H:%M");
  EXPECT_STREQ(text, "2026-07-01 02:30");
  const mrx_date date{1997, 4, 29};
  std::strcpy(tws->date_format, "%d.%m.%Y");
  convert_date(&date, text);
  EXPECT_STREQ(text, "29.04.1997");
}

TEST_F(ScheduleText, TheDisplayShowsSpecialTextsPriorityTheWholeTimeOrItsTimeOfDay) {
  DialogWindow dialog(nullptr, ResID(7001), 0);
  ScheduleDisplay display(&dialog, ResID(900), 4001);
  EXPECT_EQ(display._storedText(), "&OK");  // the special text until a time is set
  struct Case {
    const char* locale;
    const char* format;  // the process's date-and-time format, year first
    sched_time time;
    unsigned short part;
    int priority;
    const char* shown;
  } cases[] = {
      {"en_US.UTF-8", "%Y %a %b %d %I:%M:00 %p", {1997, 4, 29, 14, 30, 0, 0}, 0, 0, "1997 Tue Apr 29 02:30:00 PM"},
      {"en_US.UTF-8", "%Y %a %b %d %I:%M:00 %p", {1997, 4, 29, 14, 30, 0, 0}, 1, 0, "02:30:00PM"},
      {"de_DE.UTF-8", "%Y %a %b %d %H:%M:00", {1997, 4, 29, 14, 30, 0, 0}, 1, 0, "14:30:00"},
      {"de_DE.UTF-8", "%a %d %b %H:%M:00 %Y", {1997, 4, 29, 14, 30, 0, 0}, 1, 1, "14:30:00"},
      {"en_US.UTF-8", "%c", {0, 0, 0, 0, 0, 0, 0}, 0, 0, "&OK"},
      {"en_US.UTF-8", "%c", {0, 0, 0, 0xFF, 0, 0, 0}, 1, 1, ""},  // "High Priority": not in this table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.shown);
    ASSERT_TRUE(co_testloc::use_locale(c.locale));
    // The test locales' own time layout: 12-hour with the designator in
    // en_US, 24-hour in de_DE.
    std::strcpy(tws->datetime_format, c.format);
    display.SetSchedule(&c.time, c.part, c.priority);
    EXPECT_EQ(display._storedText(), c.shown);
    int priority = -1;
    EXPECT_EQ(std::memcmp(display.GetSchedule(&priority), &c.time, sizeof c.time), 0);
    EXPECT_EQ(priority, c.priority);
  }
}

TEST_F(ScheduleText, ASpecialDisplayCountsAsNowAndTwoSpecialOnesAreNeverGreater) {
  DialogWindow dialog(nullptr, ResID(7001), 0);
  ScheduleDisplay a(&dialog, ResID(901), 4001), b(&dialog, ResID(902), 4001);
  const sched_time immediate{0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const sched_time past{1997, 4, 29, 10, 0, 0, 0}, future{2090, 1, 1, 0, 0, 0, 0};
  struct Case {
    sched_time left, right;
    int greater;
  } cases[] = {
      {immediate, immediate, 0}, {future, past, 1}, {past, future, 0},
      {immediate, past, 1},      {immediate, future, 0}, {future, immediate, 1}, {past, immediate, 0},
  };
  for (const Case& c : cases) {
    a.SetSchedule(&c.left, 0, 0);
    b.SetSchedule(&c.right, 0, 0);
    EXPECT_EQ(a > b, c.greater) << c.left.year << " > " << c.right.year;
  }
}

}  // namespace
