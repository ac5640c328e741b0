// The GUI's small controls as a user meets them: kvxuitest's dialog of
// small controls (frame 7200) driven through the UI test port, a PNG and a
// dump of each step: the name combos' typing, limits and display mode, the
// scale's arm, the dialog's timer, and a suggesting combo whose typed name
// the settings file keeps for the next run.
#include <gtest/gtest.h>

#include "ui/tests/uitest_session.h"

namespace {

using kvxtest::Framework;
using kvxtest::Json;

constexpr int kSmall = 7200;

class SmallControls : public Framework {
 protected:
  // Starts the scene and waits (bounded) until its dialog is shown.
  Json open() {
    start({"small"});
    for (int i = 0; i < 250; ++i) {
      const Json dump = gui_.dump();
      if (dump["windows"].withId(kSmall)["visible"].asBool()) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the dialog never came";
    return gui_.dump();
  }
  static const Json& control(const Json& dump, int id) { return dump["windows"].withId(kSmall)["controls"].withId(id); }
  void type(int id, const std::string& text) {
    ASSERT_TRUE(gui_.act("text " + std::to_string(kSmall) + " " + std::to_string(id) + " " + text));
  }
  void click(int id) { ASSERT_TRUE(gui_.act("click " + std::to_string(kSmall) + " " + std::to_string(id))); }
  // The click on 5002 ends the program: the port may go before it answers.
  void close_and_wait(const std::string& names) {
    gui_.act("click " + std::to_string(kSmall) + " 5002");
    ASSERT_TRUE(journaled(names));
    ended();
  }
  void ended() {
    int code = -1;
    ASSERT_EQ(gui_.wait(10000, code), 0);
    EXPECT_EQ(code, 0);
  }
};

TEST_F(SmallControls, NameCombosTakeLettersInCapitalsKeepTheirLimitsAndShowTheirMode) {
  open();
  const Json built = step("built");
  struct Case {
    int id;
    int64_t limit;
    bool readOnly;
    std::vector<std::string> items;
    std::string text;
  } cases[] = {
      {701, 20, false, {}, ""},          // the limit set before the control existed
      {702, 0, true, {"ONE", "X"}, "X"},  // display mode: a text not listed joins the list
      {703, 0, false, {}, "X"},           // free text: the entry's text only
      {704, 8, false, {}, ""},            // the limit set on the dialog applies at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Json& combo = control(built, c.id);
    EXPECT_EQ(combo["limit"].asInt(), c.limit);
    EXPECT_EQ(combo["readOnly"].asBool(), c.readOnly);
    EXPECT_EQ(combo["items"].strings(), c.items);
    EXPECT_EQ(combo["text"].asString(), c.text);
  }
  struct Typing {
    int id;
    std::string typed, shown;
  } typing[] = {
      {701, "a", "A"},
      {701, "A", "AA"},
      {701, "1. ", "AA"},  // digits, punctuation and blanks are dropped
      {701, "z", "AAZ"},
      {704, "abcdefghij", "ABCDEFGH"},
      {702, "q", "X"},
  };
  for (const Typing& t : typing) {
    SCOPED_TRACE(std::to_string(t.id) + " " + t.typed);
    type(t.id, t.typed);
    EXPECT_EQ(control(step("typed-" + std::to_string(t.id)), t.id)["text"].asString(), t.shown);
  }
}

TEST_F(SmallControls, TheScaleShowsItsValueOnItsArmFromOneToNinetyNineOfTwoHundredPixels) {
  open();
  struct Case {
    int value;
    int64_t arm, percent;
  } cases[] = {{0, 2, 1}, {150, 199, 100}, {37, 74, 37}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    click(5001);
    ASSERT_TRUE(journaled("Scale value=" + std::to_string(c.value)));
    const Json dump = step("scale-" + std::to_string(c.value));
    const Json& scale = control(dump, 705);
    EXPECT_EQ(scale["kind"].asString(), "progress");
    EXPECT_EQ(scale["range"][1].asInt(), 200);
    EXPECT_EQ(scale["position"].asInt(), c.arm);
    EXPECT_EQ(scale["progress"].asInt(), c.percent);
  }
}

TEST_F(SmallControls, ATimerOwnsOnlyTheEventsOfItsOwnId) {
  open();
  ASSERT_TRUE(journaled("TimerTick id=7 owns7=1 owns8=0"));
  // Timer 8 was never started: the dialog's frame has only timer 7.
  std::vector<int64_t> ids;
  const Json dump = gui_.dump();
  for (const Json& t : dump["timers"].items()) {
    if (t["owner"].asInt() != kSmall) continue;
    ids.push_back(t["id"].asInt());
    EXPECT_EQ(t["interval"].asInt(), 50);
    EXPECT_TRUE(t["running"].asBool());
  }
  EXPECT_EQ(ids, std::vector<int64_t>{7});
}

TEST_F(SmallControls, ASuggestingComboKeepsWhatWasTypedForTheNextRun) {
  open();
  type(706, "zed");
  close_and_wait("names=ZED");
  // The next run offers the name; left empty, the combo adds nothing.
  const Json again = open();
  EXPECT_EQ(control(again, 706)["items"].strings(), std::vector<std::string>{"ZED"});
  fresh();
  close_and_wait("names=ZED");
}

}  // namespace
