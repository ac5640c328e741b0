// A target's periods of activity and log level dialogs as a user meets
// them: kvxuitest's periods and loglevel scenes (each dialog over a record
// given on its command line) driven through the UI test port, a PNG and a
// dump of each step, and what OK, Cancel and display mode leave in the
// record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/tests/scene_port.h"

namespace {

using kvxtest::Json;
using kvxtest::ScenePort;

constexpr int kOk = 4001, kCancel = 2;
// The change-management period's controls, then the distribution period's.
constexpr int kCmAllDay = 4340, kCmRange = 4341, kCmUnavailable = 4268, kCmStartHour = 4346, kCmEndHour = 4350,
              kCmEndMinute = 4348;
constexpr int kDistAllDay = 4352, kDistRange = 4353, kDistStartHour = 4359, kDistEndHour = 4363,
              kDistEndMinute = 4361;
constexpr int kDistHeading = 4023, kRecursive = 6126, kOutstanding = 6129;

class PeriodsPort : public ScenePort {
 protected:
  PeriodsPort() : ScenePort("periods", 307, "periods dialog") {}
  bool on(const Json& dump, int id) { return control(dump, id)["checked"].asBool(); }
  int64_t value(const Json& dump, int id) { return control(dump, id)["position"].asInt(); }
};

TEST_F(PeriodsPort, TheStoredTimesChooseAllDayRangeOrUnavailable) {
  struct Case {
    std::string cm;
    int chosen;
    bool range_enabled;
  };
  const std::vector<Case> cases = {
      {"00:00:00-23:59:59", kCmAllDay, false},   {"08:00:00-17:30:00", kCmRange, true},
      {"00:00:00-00:00:00", kCmUnavailable, false}, {"00:00:00-23:58:00", kCmRange, true},
      {"00:00:00-23:59:00", kCmAllDay, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cm);
    const Json dump = open({"cm=" + c.cm});
    for (int id : {kCmAllDay, kCmRange, kCmUnavailable}) EXPECT_EQ(on(dump, id), id == c.chosen) << id;
    EXPECT_EQ(control(dump, kCmStartHour)["enabled"].asBool(), c.range_enabled);
    EXPECT_EQ(control(dump, kCmEndMinute)["enabled"].asBool(), c.range_enabled);
  }
  // All day is written back whole: its seconds become 59.
  EXPECT_EQ(end_line(kOk), "periods result=4001 cm=00:00:00.0-23:59:59.0 dist=00:00:00.0-23:59:59.0 mob=0");
}

TEST_F(PeriodsPort, ARangeChosenIsStoredWithSecondZeroAndAllDayResetsTheTimes) {
  open({"cm=00:00:00-23:59:59", "dist=01:02:03-04:05:06"});
  step("opened");
  click(kCmRange);
  EXPECT_TRUE(control(gui_.dump(), kCmStartHour)["enabled"].asBool());
  // From 00:00 - 23:59 the arrow keys step it to 08:00 - 17:59.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(gui_.act("key " + at(kCmStartHour) + " Up"));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(gui_.act("key " + at(kCmEndHour) + " Down"));
  // All day shows 00:00 - 23:59 greyed; back to Range keeps them.
  click(kDistAllDay);
  Json dump = step("all day");
  EXPECT_EQ(value(dump, kDistStartHour), 0);
  EXPECT_EQ(value(dump, kDistEndHour), 23);
  EXPECT_EQ(value(dump, kDistEndMinute), 59);
  EXPECT_FALSE(control(dump, kDistEndHour)["enabled"].asBool());
  click(kDistRange);
  EXPECT_TRUE(control(gui_.dump(), kDistEndHour)["enabled"].asBool());
  step("range");
  EXPECT_EQ(end_line(kOk), "periods result=4001 cm=08:00:00.0-17:59:00.0 dist=00:00:00.0-23:59:00.0 mob=0");
}

TEST_F(PeriodsPort, AMobilesUnsetConnectionWindowOpensAsMidnightWithoutChoices) {
  const Json dump = open({"type=12", "dist=unset", "mob=3"});
  step("mobile");
  EXPECT_EQ(control(dump, kDistHeading)["text"].asString(), "Connection Window");
  for (int id : {kDistAllDay, kDistRange}) EXPECT_FALSE(control(dump, id)["visible"].asBool()) << id;
  EXPECT_EQ(value(dump, kDistEndHour), 0);
  EXPECT_TRUE(control(dump, kDistEndHour)["enabled"].asBool());
  EXPECT_TRUE(control(dump, kRecursive)["visible"].asBool());
  EXPECT_TRUE(on(dump, kRecursive));
  EXPECT_TRUE(on(dump, kOutstanding));
  EXPECT_FALSE(control(dump, kRecursive)["enabled"].asBool());
  EXPECT_EQ(end_line(kOk), "periods result=4001 cm=00:00:00.0-23:59:59.0 dist=00:00:00.0-00:00:00.0 mob=3");
}

TEST_F(PeriodsPort, CancelDisplayModeAndAFixedChangeManagementPeriodWriteNothing) {
  // Not mobile: no "Recursive connection", the status byte untouched.
  Json dump = open({"cm=08:00:00-09:00:00", "mob=1"});
  EXPECT_FALSE(control(dump, kRecursive)["visible"].asBool());
  click(kCmAllDay);
  EXPECT_EQ(end_line(kCancel), "periods result=2 cm=08:00:00.0-09:00:00.0 dist=00:00:00.0-23:59:59.0 mob=1");
  dump = open({"cm=08:00:00-09:00:00", "mode=3"});
  step("display");
  EXPECT_FALSE(has_control(dump, kCancel));
  for (int id : {kCmAllDay, kCmRange, kCmStartHour, kDistAllDay, kDistEndHour})
    EXPECT_FALSE(control(dump, id)["enabled"].asBool()) << id;
  EXPECT_EQ(end_line(kOk), "periods result=4001 cm=08:00:00.0-09:00:00.0 dist=00:00:00.0-23:59:59.0 mob=0");
  // Not editable: the change-management window stays, even with seconds.
  dump = open({"cm=08:00:07-09:00:00", "dist=00:00:00-00:00:00", "editable=0"});
  EXPECT_FALSE(control(dump, kCmRange)["enabled"].asBool());
  EXPECT_EQ(end_line(kOk), "periods result=4001 cm=08:00:07.0-09:00:00.0 dist=00:00:00.0-00:00:00.0 mob=0");
}

TEST_F(PeriodsPort, AConnectionWindowWithoutAStopIsLeftAsItWasByCancelAndByDisplayMode) {
  // Its start 07:30, its stop unset (hour, minute and second 0xFF): the
  // dialog shows 00:00 - 00:00, and only OK outside display mode stores it.
  const std::string stored = "dist=07:30:00.0-255:255:255.0";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"type=12", "dist=07:30:00-255:255:255"},
                                               {"type=12", "dist=07:30:00-255:255:255", "mode=3"}}) {
    const bool display = args.size() == 3;
    SCOPED_TRACE(display ? "display" : "cancel");
    const Json dump = open(args);
    EXPECT_EQ(value(dump, kDistStartHour), 0);
    EXPECT_EQ(value(dump, kDistEndHour), 0);
    const std::string line = end_line(display ? kOk : kCancel);
    EXPECT_NE(line.find(stored), std::string::npos) << line;
  }
  open({"type=12", "dist=07:30:00-255:255:255"});
  EXPECT_EQ(end_line(kOk), "periods result=4001 cm=00:00:00.0-23:59:59.0 dist=00:00:00.0-00:00:00.0 mob=0");
}

// The times as the locale's clock shows them: 1 PM (and 12 AM) on a
// 12-hour clock are hour 13 (and 0) in the record; on a 24-hour clock the
// AM and PM buttons are hidden.
TEST_F(PeriodsPort, TheTimesFollowTheLocalesClockAndAreStoredOnTheTwentyFourHourOne) {
  constexpr int kDistStartPm = 4373, kDistEndAm = 4374;
  const struct {
    const char* locale;
    int start_hour, end_hour;
    bool am_pm;
  } cases[] = {{kvxtest::kTwelveHourLocale, 1, 12, true}, {"de_DE.UTF-8", 13, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(kvxtest::gui_locale(c.locale));
    const Json dump = open({"dist=13:30:00-00:00:00"});
    step(std::string("locale ") + c.locale);
    EXPECT_EQ(value(dump, kDistStartHour), c.start_hour);
    EXPECT_EQ(value(dump, kDistEndHour), c.end_hour);
    EXPECT_EQ(control(dump, kDistStartPm)["visible"].asBool(), c.am_pm);
    if (c.am_pm) {
      EXPECT_TRUE(on(dump, kDistStartPm));
      EXPECT_TRUE(on(dump, kDistEndAm));
    }
    EXPECT_EQ(end_line(kOk), "periods result=4001 cm=00:00:00.0-23:59:59.0 dist=13:30:00.0-00:00:00.0 mob=0");
  }
}

class LogLevelPort : public ScenePort {
 protected:
  LogLevelPort() : ScenePort("loglevel", 1015, "log level dialog") {}
};

TEST_F(LogLevelPort, TheLevelIsShownAndOnlyOkOutsideDisplayModeStoresIt) {
  constexpr int kDiagnostic = 4156, kNormal = 4155, kMinimal = 4154;
  struct Case {
    std::vector<std::string> args;
    int shown;
    int click;
    int end;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"level=2"}, kDiagnostic, kNormal, kOk, "loglevel result=4001 level=1"},
      {{"level=7"}, kMinimal, 0, kOk, "loglevel result=4001 level=0"},
      {{"level=1"}, kNormal, kDiagnostic, kCancel, "loglevel result=2 level=1"},
      {{"level=0"}, kMinimal, kMinimal, kOk, "loglevel result=4001 level=0"},
      {{"level=7", "mode=3"}, kMinimal, 0, kOk, "loglevel result=4001 level=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Json dump = open(c.args);
    for (int id : {kDiagnostic, kNormal, kMinimal})
      EXPECT_EQ(control(dump, id)["checked"].asBool(), id == c.shown) << id;
    const bool display = c.args.size() > 1;
    EXPECT_EQ(has_control(dump, kCancel), !display);
    EXPECT_EQ(control(dump, kNormal)["enabled"].asBool(), !display);
    if (c.click != 0) click(c.click);
    EXPECT_EQ(end_line(c.end), c.line);
  }
}

}  // namespace
