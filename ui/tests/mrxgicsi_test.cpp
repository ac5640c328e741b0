// The schedule options dialog's sequence check without a window: which
// combinations of start, not-before and not-after an OK may write back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/cmdialogs/mrxgicsi.h"
#include "ui/tests/ui_gui.h"

namespace {

sched_time sched_at(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
  return {year, month, day, hour, minute, 0, 0};
}

TEST(ScheduleSequence, AStartPastTheWindowIsRefusedOnlyWhereTheUserSetTheDatesItDependsOn) {
  ui_test::gui();
  constexpr uint16_t kBeforeDate = 0x04, kAfterDate = 0x10;
  // S later than B, both given, A undefined, origin time: the base of the
  // rows that change one thing each.
  const auto base = [] {
    ScheduleSequence s;
    s.start_special = s.before_special = false;
    s.start_later_than_before = true;
    s.date_time_checked = kBeforeDate;
    return s;
  };
  struct Case {
    std::string name;
    ScheduleSequence s;
    bool ok;
  };
  std::vector<Case> cases;
  const auto add = [&](std::string name, auto change, bool ok) {
    ScheduleSequence s = base();
    change(s);
    cases.push_back({std::move(name), s, ok});
  };
  add("layout 3, A undefined: S after a not-before date set here", [](ScheduleSequence&) {}, false);
  add("layout 3, A undefined: the not-before date not set here", [](ScheduleSequence& s) { s.date_time_checked = 0; },
      true);
  add("layout 3, A undefined: S not later than B", [](ScheduleSequence& s) { s.start_later_than_before = false; },
      true);
  add("layout 3, A undefined: B special", [](ScheduleSequence& s) { s.before_special = true; }, true);
  add("layout 3, A undefined: a special S is still checked", [](ScheduleSequence& s) { s.start_special = true; },
      false);
  add("destination time, S within a day of B",
      [](ScheduleSequence& s) {
        s.origin = false;
        s.destination = true;
      },
      true);
  add("destination time, S past B by a day",
      [](ScheduleSequence& s) {
        s.origin = false;
        s.destination = true;
        s.start_past_before_by_a_day = true;
      },
      false);
  add("layout 3, A given: B later than a not-after date set here",
      [](ScheduleSequence& s) {
        s.after_special = false;
        s.start_later_than_before = false;
        s.before_later_than_after = true;
        s.date_time_checked = kAfterDate;
      },
      false);
  add("layout 3, A given: B later than A, its date not set here",
      [](ScheduleSequence& s) {
        s.after_special = false;
        s.start_later_than_before = false;
        s.before_later_than_after = true;
        s.date_time_checked = 0;
      },
      true);
  add("layout 3, A given: S after a not-before date set here",
      [](ScheduleSequence& s) { s.after_special = false; }, false);
  add("layout 3, A given: a special S skips the start test",
      [](ScheduleSequence& s) {
        s.after_special = false;
        s.start_special = true;
      },
      true);
  add("layout 2: B later than A, no date bit needed",
      [](ScheduleSequence& s) {
        s.layout = 2;
        s.after_special = false;
        s.before_later_than_after = true;
        s.date_time_checked = 0;
      },
      false);
  add("layout 2: A special", [](ScheduleSequence& s) { s.layout = 2; }, true);
  add("layout 2: S is not looked at",
      [](ScheduleSequence& s) {
        s.layout = 2;
        s.after_special = false;
      },
      true);
  add("layout 1: anything", [](ScheduleSequence& s) {
        s.layout = 1;
        s.after_special = false;
        s.before_later_than_after = true;
        s.date_time_checked = 0x3F;
      },
      true);
  for (const Case& c : cases) EXPECT_EQ(schedule_sequence_ok(c.s), c.ok) << c.name;
}

TEST(ScheduleSequence, PastByADayCountsFromTheDayAfterNotBeforeAtItsTimeOfDay) {
  ui_test::gui();
  struct Case {
    const char* name;
    sched_time start, before;
    bool past;
  };
  const Case cases[] = {
      {"the same day, later", sched_at(2027, 3, 1, 23, 0), sched_at(2027, 3, 1, 10, 0), false},
      {"the next day, earlier time of day", sched_at(2027, 3, 2, 9, 59), sched_at(2027, 3, 1, 10, 0), false},
      {"the next day, the same time", sched_at(2027, 3, 2, 10, 0), sched_at(2027, 3, 1, 10, 0), false},
      {"the next day, a minute later", sched_at(2027, 3, 2, 10, 1), sched_at(2027, 3, 1, 10, 0), true},
      {"two days on, earlier time of day", sched_at(2027, 3, 3, 0, 0), sched_at(2027, 3, 1, 10, 0), true},
      {"over a month's end", sched_at(2027, 3, 1, 10, 1), sched_at(2027, 2, 28, 10, 0), true},
      {"over a leap day", sched_at(2028, 2, 29, 10, 1), sched_at(2028, 2, 28, 10, 0), true},
      {"a day before", sched_at(2027, 2, 28, 12, 0), sched_at(2027, 3, 1, 10, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(past_by_a_day(c.start, c.before), c.past) << c.name;
}

}  // namespace
