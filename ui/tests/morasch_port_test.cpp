// The schedule dialogs as a user meets them: kvxuitest's schedule scene
// (one dialog over a record given on its command line) driven through the
// UI test port under en_US and de_DE, a PNG and a dump of each step: what
// each variant preselects, enables and writes, the dates it refuses with
// their message, and the priority and hold options.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "mora/co/tests/co_testenv.h"
#include "mora/co/tests/test_locales.h"
#include "ui/tests/dialog_margins.h"
#include "ui/tests/scene_port.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {

using kvxtest::ScenePort;
using kvxtest::Json;

constexpr int kOk = 4001, kCancel = 2, kSpecific = 4290, kSpecial = 4291, kPriority = 5145, kHold = 5369;
constexpr int kTimeBox = 4020, kDateBox = 4262, kHour = 4015, kDay = 4009, kYear = 4011;

struct Ymd {
  int year, month, day;
};

// The local date `days` from today.
Ymd day_from_today(int days) {
  std::time_t t = std::time(nullptr) + days * 86400L;
  std::tm tm{};
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

std::string record(Ymd d, int hour, int minute) {
  return std::to_string(d.year) + "," + std::to_string(d.month) + "," + std::to_string(d.day) + "," +
         std::to_string(hour) + "," + std::to_string(minute) + ",0,0";
}

class Schedules : public ScenePort {
 protected:
  Schedules() : ScenePort("schedule", 0) {}
  void TearDown() override { co_testloc::use_locale("C.UTF-8"); }
};

TEST_F(Schedules, ImmediateOpensOnItsSpecialChoiceAndWritesItOrTheDeferredTimeWithTheBoxesChecked) {
  for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"}) {
    SCOPED_TRACE(locale);
    ASSERT_TRUE(co_testloc::use_locale(locale));
    const Ymd tomorrow = day_from_today(1), today = day_from_today(0);
    {
      const Json dump = open(1203, {"variant=immediate"});
      step("immediate");
      EXPECT_EQ(control(dump, kSpecial)["text"].asString(), "&Immediately");
      EXPECT_TRUE(control(dump, kSpecial)["checked"].asBool());
      for (int id : {kHour, kDay, kYear, kTimeBox, kDateBox}) EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
      EXPECT_EQ(end_line(kOk), "schedule result=4001 record=0,0,0,255,255,255,255 checked=0 priority=0 hold=0");
    }
    {
      // Deferred by the user: the time box comes checked, the date is today's.
      open(1203, {"variant=immediate"});
      click(kSpecific);
      const Json dump = step("deferred");
      EXPECT_TRUE(control(dump, kTimeBox)["checked"].asBool());
      EXPECT_FALSE(control(dump, kDateBox)["checked"].asBool());
      EXPECT_TRUE(control(dump, kHour)["enabled"].asBool());
      EXPECT_FALSE(control(dump, kDay)["enabled"].asBool());
      const std::string line = end_line(kOk);
      const std::string date = std::to_string(today.year) + "," + std::to_string(today.month) + "," +
                               std::to_string(today.day) + ",";
      EXPECT_EQ(line.rfind("schedule result=4001 record=" + date, 0), 0u) << line;
      EXPECT_NE(line.find(" checked=2 "), std::string::npos) << line;
    }
    {
      const Json dump = open(1203, {"variant=immediate", "record=" + record(tomorrow, 14, 30)});
      EXPECT_TRUE(control(dump, kSpecific)["checked"].asBool());
      EXPECT_TRUE(control(dump, kTimeBox)["checked"].asBool());
      EXPECT_TRUE(control(dump, kDateBox)["checked"].asBool());
      EXPECT_EQ(end_line(kOk), "schedule result=4001 record=" + record(tomorrow, 14, 30) + " checked=1 priority=0 hold=0");
    }
  }
}

TEST_F(Schedules, ImpossibleAndPastDatesAreRefusedWithTheirMessageAndTheRecordIsKept) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  // The dialogs that refuse a past date hold no year before this one, so
  // the day before must lie in this year: the scene's clock is fixed in
  // June (on the first of January yesterday would be shown a year on).
  ASSERT_EQ(kvx_test::set_clock(install_.dir(), 1813060800), 0);  // 15 June 2027, 12:00 UTC
  const Ymd yesterday{2027, 6, 14};
  const std::string tooMany = "Invalid date entered.\n\r\nThe number of days is too large for the specified month.";
  struct Case {
    std::string variant;
    int frame;
    std::string record, refused;  // "" : accepted
  } cases[] = {
      {"immediate", 1203, record(yesterday, 10, 30), "The entered date is before today."},
      {"indefinite", 1035, record(yesterday, 10, 30), "The entered date is before today."},
      {"before", 1035, record(yesterday, 10, 30), ""},
      {"after", 1035, record({2030, 2, 30}, 10, 30), tooMany},
      {"before", 1035, record({2027, 2, 29}, 10, 30), tooMany},
      {"immediate", 1203, record({2027, 2, 29}, 10, 30), tooMany},
      {"immediate", 1203, record({2028, 2, 29}, 10, 30), ""},  // a leap year
      {"special", 1333, record({2030, 4, 31}, 10, 30), tooMany},
  };
  for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"}) {
    ASSERT_TRUE(co_testloc::use_locale(locale));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.variant + " " + c.record);
      open(c.frame, {"variant=" + c.variant, "record=" + c.record});
      if (c.refused.empty()) {
        EXPECT_EQ(end_line(kOk), "schedule result=4001 record=" + c.record + " checked=1 priority=0 hold=0");
        continue;
      }
      EXPECT_EQ(refusal(), c.refused);
      EXPECT_TRUE(gui_.dump()["windows"].withId(c.frame)["visible"].asBool());
      // The day waits to be typed again.
      EXPECT_TRUE(gui_.act("sync"));
      EXPECT_TRUE(control(gui_.dump(), kDay)["focus"].asBool());
      const std::string line = end_line(kCancel);
      EXPECT_EQ(line.rfind("schedule result=2 record=" + c.record + " ", 0), 0u) << line;
    }
  }
}

TEST_F(Schedules, SpecialRecordsReopenAsTheirChoiceAndEachVariantWritesItsOwnSpecialValue) {
  struct Case {
    std::string variant;
    int frame;
    std::string record;
    int mode;
    std::vector<int> clicks;
    int button;
    std::string line;
  } cases[] = {
      // "Undefined" keeps the month and day the record held.
      {"indefinite", 1035, "2030,3,5,10,30,0,0", 0, {kSpecial}, kOk,
       "result=4001 record=65535,3,5,255,255,255,255 checked=0"},
      {"after", 1035, "2030,3,5,10,30,0,0", 0, {kSpecial}, kOk, "result=4001 record=65535,3,5,255,255,255,255 checked=0"},
      {"before", 1035, "2030,3,5,10,30,0,0", 0, {kSpecial}, kOk, "result=4001 record=0,0,0,255,255,255,255 checked=0"},
      // No time set: hour and minute become 0 at once, also after Cancel.
      {"immediate", 1203, "0,0,0,255,255,255,255", 0, {}, kCancel, "result=2 record=0,0,0,0,0,255,255 checked=0"},
      // Mode 2 never lets the specific choice be taken.
      {"immediate", 1203, "2030,3,5,10,30,0,0", 2, {kSpecific}, kOk, "result=4001 record=0,0,0,255,255,255,255 checked=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant + " " + c.record);
    const Json dump = open(c.frame, {"variant=" + c.variant, "record=" + c.record, "mode=" + std::to_string(c.mode)});
    EXPECT_EQ(control(dump, kSpecific)["enabled"].asBool(), c.mode != 2);
    for (int id : c.clicks) gui_.act("click " + std::to_string(c.frame) + " " + std::to_string(id));
    step(c.variant);
    const std::string line = end_line(c.button);
    EXPECT_EQ(line.substr(0, 9 + c.line.size()), "schedule " + c.line) << line;
  }
  // A record of year 0xFFFF with every other byte 0xFF reopens on the
  // specific choice with today's date.
  const Ymd today = day_from_today(0);
  const Json dump = open(1203, {"variant=immediate", "record=65535,255,255,255,255,255,255"});
  EXPECT_TRUE(control(dump, kSpecific)["checked"].asBool());
  EXPECT_EQ(control(dump, kYear)["position"].asInt(), today.year);
  EXPECT_EQ(control(dump, kDay)["position"].asInt(), today.day);
}

TEST_F(Schedules, TheFullLayoutOffersPriorityAndHoldAndHandsBothBack) {
  const Json dump = open(1333, {"variant=special"});
  EXPECT_EQ(control(dump, kHold)["text"].asString(), "Hold execution");
  EXPECT_EQ(control(dump, kPriority)["text"].asString(), "Priority");
  click(kPriority);
  click(kHold);
  const Json chosen = step("priority-hold");
  EXPECT_TRUE(control(chosen, kPriority)["checked"].asBool());
  EXPECT_FALSE(control(chosen, kSpecial)["checked"].asBool());
  EXPECT_FALSE(control(chosen, kSpecific)["checked"].asBool());
  EXPECT_EQ(end_line(kOk), "schedule result=4001 record=0,0,0,255,255,255,255 checked=0 priority=1 hold=1");
  // Reopened on a special record with the priority result set, the
  // priority choice is the selected one.
  const Json again = open(1333, {"variant=special", "priority=1"});
  EXPECT_TRUE(control(again, kPriority)["checked"].asBool());
  EXPECT_FALSE(control(again, kSpecial)["checked"].asBool());
}

TEST_F(Schedules, BothLayoutsOpenOnTheirFirstChoiceAndLeaveOneDefaultCellRightOfAndBelowTheirControls) {
  struct Case {
    int frame;
    const char* variant;
    int focus;
  };
  for (const Case& c : {Case{1333, "special", kPriority}, Case{1203, "immediate", kSpecial}}) {
    SCOPED_TRACE(c.variant);
    open(c.frame, {std::string("variant=") + c.variant});
    const Json dump = step(std::string("margins-") + c.variant);
    EXPECT_TRUE(control(dump, c.focus)["focus"].asBool()) << "the dialog opens with the focus on its first choice";
    const kvxtest::DialogMargins m = kvxtest::dialog_margins(dump["windows"].withId(c.frame));
    // Beyond the canvas's own edge: a line high below, a character wide
    // at the right.
    EXPECT_EQ(m.bottom - m.top, m.charHeight);
    EXPECT_GT(m.right - m.left, 0);
    EXPECT_LT(m.right - m.left, m.charHeight);
    end_line(kCancel);
  }
}

TEST_F(Schedules, TheYearAndMonthSpinsAreLaidOutWideEnoughForTheirTexts) {
  constexpr int kMinute = 4016, kMonth = 4010;
  const auto width = [](const Json& c) { return static_cast<int>(c["geometry"][2].asInt()); };
  for (const char* locale : {"en_US.UTF-8", "de_DE.UTF-8"}) {
    ASSERT_TRUE(co_testloc::use_locale(locale));
    for (const auto& [frame, variant] : {std::pair{1333, "special"}, std::pair{1203, "immediate"}}) {
      SCOPED_TRACE(std::string(locale) + " " + variant);
      const Json dump = open(frame, {std::string("variant=") + variant});
      const int line = static_cast<int>(control(dump, kYear)["charHeight"].asInt());
      // Two digits more than the minute, and a month name longer than a year.
      EXPECT_GT(width(control(dump, kYear)) - width(control(dump, kMinute)), line / 2);
      EXPECT_GT(width(control(dump, kMonth)) - width(control(dump, kYear)), line);
      end_line(kCancel);
    }
  }
}

}  // namespace
