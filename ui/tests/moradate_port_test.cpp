// The date-only dialogs as a user meets them: kvxuitest's date scene driven
// through the UI test port, a PNG and a dump of each step: today's date for
// an empty record, a day beyond its month refused with its message, and the
// log-bound forms' special choice that disables the date and empties the
// record.
#include <gtest/gtest.h>

#include <ctime>

#include "ui/tests/scene_port.h"

namespace {

using kvxtest::ScenePort;
using kvxtest::Json;

constexpr int kFrame = 7400, kOk = 4001, kCancel = 2, kSpecial = 4291, kDated = 4290, kDay = 4009, kYear = 4011;

class DateDialogs : public ScenePort {
 protected:
  DateDialogs() : ScenePort("date", kFrame) {}
};

TEST_F(DateDialogs, AnEmptyRecordOpensOnTodayAndAnImpossibleDayIsRefusedWithTheRecordKept) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  const Json dump = open({});
  step("today");
  EXPECT_EQ(control(dump, kDay)["position"].asInt(), tm.tm_mday);
  EXPECT_EQ(control(dump, kYear)["position"].asInt(), tm.tm_year + 1900);
  EXPECT_EQ(end_line(kOk), "date result=4001 record=" + std::to_string(tm.tm_year + 1900) + "," +
                               std::to_string(tm.tm_mon + 1) + "," + std::to_string(tm.tm_mday));
  for (const char* impossible : {"2030,4,31", "2027,2,29"}) {
    SCOPED_TRACE(impossible);
    open({"variant=wnd", std::string("record=") + impossible});
    click(kOk);
    Json boxed = gui_.dump();
    for (int i = 0; i < 250 && boxed["boxes"].size() == 0; ++i) boxed = gui_.dump();
    ASSERT_EQ(boxed["boxes"].size(), 1u);
    step("refused");
    EXPECT_EQ(boxed["boxes"][0]["text"].asString(),
              "Invalid date entered.\n\r\nThe number of days is too large for the specified month.");
    ASSERT_EQ(gui_.request("press " + std::to_string(boxed["boxes"][0]["id"].asInt()) + " ok"), "ok");
    EXPECT_TRUE(gui_.dump()["windows"].withId(kFrame)["visible"].asBool());
    EXPECT_EQ(end_line(kCancel), std::string("date result=2 record=") + impossible);
  }
  open({"variant=wnd", "record=2028,2,29"});
  EXPECT_EQ(end_line(kOk), "date result=4001 record=2028,2,29");
}

TEST_F(DateDialogs, TheLogBoundFormsSpecialChoiceDisablesTheDateAndEmptiesTheRecord) {
  struct Case {
    std::string variant, special;
  } cases[] = {{"before", "From Beginning of Log"}, {"after", "At End of Log"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const Json dump = open({"variant=" + c.variant, "record=2020,6,15"});
    EXPECT_EQ(control(dump, kSpecial)["text"].asString(), c.special);
    EXPECT_EQ(control(dump, kDated)["text"].asString(), "Specific Date");
    EXPECT_TRUE(control(dump, kDated)["checked"].asBool());
    EXPECT_TRUE(control(dump, kDay)["enabled"].asBool());
    EXPECT_EQ(control(dump, kYear)["range"].ints()[0], 1993);
    click(kSpecial);
    const Json chosen = step(c.variant);
    EXPECT_FALSE(control(chosen, kDay)["enabled"].asBool());
    EXPECT_EQ(end_line(kOk), "date result=4001 record=0,0,0");
  }
  // An empty record opens on the special choice.
  const Json dump = open({"variant=before"});
  EXPECT_TRUE(control(dump, kSpecial)["checked"].asBool());
  EXPECT_FALSE(control(dump, kYear)["enabled"].asBool());
}

}  // namespace
