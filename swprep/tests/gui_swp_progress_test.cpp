// The progress window through kvxswptest driven by the kit: its place and
// size with and without the button, the button's result, the indicator's
// ticks and marks in the dump, a worker thread's values step by step, and
// a worker that reports to a window that has gone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "swprep/tests/swp_gui.h"

namespace {

using kvxtest::Json;

// Ids by which the kit's requests and dumps address the window and its controls.
constexpr int kFrame = 3000;
constexpr int kIndicator = 3;
constexpr int kText = 4;
constexpr int kButton = 6;

class GuiSwpProgress : public swp_test::SwpGui {
 protected:
  // Hides the base start so that the tests here pass only arguments; the frame waited for is fixed
  // to kFrame.
  void start(const std::vector<std::string>& args) { SwpGui::start(args, kFrame); }
  void press_button() { press(kFrame, kButton); }
  // The result refers into the dump, so the dump must outlive it, and the frame must be shown in
  // it because the lookup is dereferenced unchecked.
  const Json& indicator(const Json& dump) { return (*kvxtest::shown_frame(dump, kFrame))["controls"].withId(kIndicator); }
  // The arm's tick once the window shows `text`.
  int64_t tick_at(const std::string& step, const std::string& text) {
    // Waiting comes before the dump: a dump taken earlier could still hold the previous step's
    // text and tick.
    wait("text " + text);
    const Json dump = gui_.step(artifacts_, step);
    EXPECT_EQ((*kvxtest::shown_frame(dump, kFrame))["controls"].withId(kText)["text"].asString(), text);
    return indicator(dump)["armTick"].asInt();
  }
};

TEST_F(GuiSwpProgress, WithoutAButtonItIs400By200AndWithOne400By300BothWhereTheOneWithAButtonIsCentred) {
  struct Case {
    std::vector<std::string> args;
    int height;
    bool button;
  };
  for (const Case& c : {Case{{"progress"}, 200, false}, Case{{"progress", "button"}, 300, true}}) {
    SCOPED_TRACE(c.height);
    ASSERT_NO_FATAL_FAILURE(start(c.args));
    const Json dump = gui_.step(artifacts_, c.button ? "with-button" : "without-button");
    const Json& frame = *kvxtest::shown_frame(dump, kFrame);
    EXPECT_EQ(frame["title"].asString(), "Dispersa Software Preparation");
    // Centred at height 300, a 400 wide window at 312, 234 implies a 1024 by 768 desktop: (1024 -
    // 400) / 2 = 312 and (768 - 300) / 2 = 234. At height 200 the top stays 234, where centring
    // would give 284.
    EXPECT_EQ(frame["geometry"].ints(), (std::vector<int64_t>{312, 234, 400, c.height}));
    EXPECT_FALSE(frame["sizable"].asBool());
    EXPECT_FALSE(frame["maxBox"].asBool());
    EXPECT_EQ(frame["controls"].withId(kText)["text"].asString(), "Building the change file...");
    EXPECT_EQ(indicator(dump)["armTick"].asInt(), 0);
    const Json& button = frame["controls"].withId(kButton);
    // Without a button the control may be absent from the dump or present but hidden; both count
    // as no button.
    EXPECT_EQ(!button.isNull() && button["visible"].asBool(), c.button);
    // With nothing to press, the kit ends the program here, before the next case starts another.
    if (!c.button) {
      gui_.end();
      continue;
    }
    EXPECT_EQ(button["text"].asString(), "Stop");
    ASSERT_NO_FATAL_FAILURE(press_button());
    EXPECT_EQ(ended(), "result 1\n");
  }
}

TEST_F(GuiSwpProgress, TheTextAndTheIndicatorAreDarkBlueOnTheDialogColourWith101TicksAndMarksEveryQuarter) {
  ASSERT_NO_FATAL_FAILURE(start({"progress"}));
  const Json dump = gui_.step(artifacts_, "indicator");
  const Json& bar = indicator(dump);
  const Json& text = (*kvxtest::shown_frame(dump, kFrame))["controls"].withId(kText);
  EXPECT_EQ(text["textColours"]["foreground"].asString(), "#000080");
  EXPECT_EQ(text["textColours"]["background"].asString(), bar["colours"]["background"].asString());
  EXPECT_TRUE(bar["textColours"].isNull());
  // Ticks run from 0 to 100 with both ends counted, hence 101.
  EXPECT_EQ(bar["ticks"].asInt(), 101);
  EXPECT_EQ(bar["shaft"].asInt(), 20);
  std::vector<std::string> marks;
  // Each mark is flattened to tick:length:text, so one comparison checks order, number and
  // content.
  for (const Json& m : bar["tickMarks"].items())
    marks.push_back(std::to_string(m["tick"].asInt()) + ":" + std::to_string(m["length"].asInt()) + ":" +
                    m["text"].asString());
  EXPECT_EQ(marks, (std::vector<std::string>{"0:10:0%", "25:10:25%", "50:10:50%", "75:10:75%", "100:10:100%"}));
  EXPECT_EQ(bar["colours"]["foreground"].asString(), "#000080");
  EXPECT_EQ(bar["colours"]["border"].asString(), "#000080");
  // The background was only compared with the text's above; this makes sure dark blue does not
  // stand on dark blue.
  EXPECT_NE(bar["colours"]["background"].asString(), "#000080");
}

TEST_F(GuiSwpProgress, AWorkersValuesReachTheWindowOneByOneAndEndItsRun) {
  // Each step sets its own text, so the test sees it has arrived.
  ASSERT_NO_FATAL_FAILURE(start({"worker", gates_.string(), "20:twenty", "60:sixty", "0:back to the start",
                                 "99:ninety-nine", "-1:advanced", "-1:advanced again", "150:over", "0:reset",
                                 "-2:minus two"}));
  EXPECT_EQ(tick_at("0-building", "Building the change file..."), 0);
  struct Case {
    const char* text;
    int64_t tick;
  };
  int gate = 0;
  // The cases repeat the worker's arguments in order. After 99, the first -1 advances to 100 and
  // the second stays there; 150 is held at 100; 0 goes back to the start; -2 then jumps from 0 to
  // 100.
  for (const Case& c : {Case{"twenty", 20}, Case{"sixty", 60}, Case{"back to the start", 0}, Case{"ninety-nine", 99},
                        Case{"advanced", 100}, Case{"advanced again", 100}, Case{"over", 100}, Case{"reset", 0},
                        Case{"minus two", 100}}) {
    // Gates are named 1 to 9, one for each value, so the worker cannot overtake the dump of the
    // step before.
    open_gate(std::to_string(++gate));
    EXPECT_EQ(tick_at(std::to_string(gate) + "-" + c.text, c.text), c.tick) << c.text;
  }
  EXPECT_EQ(indicator(gui_.dump())["progress"].asInt(), 100);
  // The worker's end closes the run with result 0, unlike the button's result 1.
  open_gate("end");
  EXPECT_EQ(ended(), "result 0\n");
}

TEST_F(GuiSwpProgress, AWorkerReportingToAWindowThatHasGoneChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start({"late", gates_.string()}));
  wait("text first window");
  ASSERT_NO_FATAL_FAILURE(press_button());
  // The second window has the first one's id; the stale 50 % must not
  // reach it, so the advance that follows moves it from 0 to 1.
  wait("text second window");
  // Opened only once the second window is up, so the stale value is posted while a window with the
  // same id exists. Had it arrived, the advance would give 51 instead of 1.
  open_gate("post");
  EXPECT_EQ(tick_at("after-the-stale-post", "after the stale post"), 1);
  ASSERT_NO_FATAL_FAILURE(press_button());
  // One result line for each window, both ended by the button.
  EXPECT_EQ(ended(), "result 1\nresult 1\n");
}

}  // namespace
