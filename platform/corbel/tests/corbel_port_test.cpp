// The layer as a user meets it: the probe (corbel_probe.cpp) driven through
// the UI test port, offscreen, with its handlers' log and the port's dump
// as the evidence. A PNG and a dump of each step are kept in
// gui-artifacts/<suite>.<test>/ of the build tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/corbel/tests/png_rows.h"
#include "platform/test_install.h"
#include "tests/support/gui_artifacts.h"
#include "tests/support/ui_driver.h"

using kvxtest::GuiProcess;
using kvxtest::Json;

namespace {

class CorbelProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    kvxtest::gui_environment();
    artifacts_ = kvxtest::current_gui_artifacts();
    log_ = install_.dir() + "/probe.log";
    set_time_scale(kTimeScale);
    std::string error;
    ASSERT_TRUE(probe_.start("kvxcorbelprobe", {log_}, error)) << error;
  }

  std::vector<std::string> log() const {
    std::ifstream in(log_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The log lines written since the last call.
  std::vector<std::string> fresh() {
    std::vector<std::string> all = log();
    std::vector<std::string> out(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
    seen_ = all.size();
    return out;
  }
  // Waits (bounded) for a log line that starts with `prefix`.
  bool logged(const std::string& prefix) {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& l : log())
        if (l.rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The GUI's intervals in every probe of the test: the probe's hour-long
  // timer ticks after 360 ms.
  static constexpr const char* kTimeScale = "0.0001";
  void set_time_scale(const std::string& value) const {
    std::filesystem::create_directories(install_.dir() + "/.platform");
    std::ofstream(install_.dir() + "/.platform/platform.ini") << "[gui]\ntime scale = " << value << "\n";
  }
  static const Json& control(const Json& dump, int id) { return dump["windows"].withId(1)["controls"].withId(id); }

  plat::TestInstall install_;
  std::string artifacts_;
  std::string log_;
  GuiProcess probe_;
  size_t seen_ = 0;
};

TEST_F(CorbelProbe, InputReachesHandlersInAttachOrderWithTheirResults) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's GUI time scale ([gui] time scale)";
#endif
  probe_.step(artifacts_, "start");
  fresh();

  // A push button's command: the first handler answers "not handled" with
  // result 0 and hands it on; the second takes it.
  ASSERT_TRUE(probe_.act("click 1 214"));
  EXPECT_EQ(fresh(), (std::vector<std::string>{
                         "pass-command msg=273 wp=d6 lp=100d6 shift=0 ctrl=0 result=0 passed",
                         "take-command msg=273 wp=d6 lp=100d6 shift=0 ctrl=0 result=0 taken",
                     }));

  // Text typed into the entry: each character climbs from the entry to the
  // frame's keyboard handler, then the entry's change reaches the canvas.
  ASSERT_TRUE(probe_.act("text 1 202 ab"));
  std::vector<std::string> typed;
  for (const std::string& l : fresh())
    if (l.rfind("key-up", 0) != 0) typed.push_back(l);
  EXPECT_EQ(typed, (std::vector<std::string>{
                       "key-char msg=258 wp=61 lp=1 shift=0 ctrl=0 result=1 passed",
                       "edit msg=273 wp=30000ca lp=100ca shift=0 ctrl=0 result=1 taken",
                       "key-char msg=258 wp=62 lp=1 shift=0 ctrl=0 result=1 passed",
                       "edit msg=273 wp=30000ca lp=100ca shift=0 ctrl=0 result=1 taken",
                   }));
  EXPECT_EQ(control(probe_.dump(), 202)["text"].asString(), "ab");

  // Shift and Ctrl: a virtual key with Shift held is passed on; Ctrl+K is
  // taken with the handler's result, so the entry never sees it.
  ASSERT_TRUE(probe_.act("key 1 202 shift+Left"));
  ASSERT_TRUE(probe_.act("key 1 202 ctrl+k"));
  std::vector<std::string> keys;
  for (const std::string& l : fresh())
    if (l.rfind("key-virtual", 0) == 0) keys.push_back(l);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "key-virtual msg=256 wp=10 lp=1 shift=1 ctrl=0 result=1 passed",  // Shift itself
                      "key-virtual msg=256 wp=25 lp=1 shift=1 ctrl=0 result=1 passed",
                      "key-virtual msg=256 wp=11 lp=1 shift=0 ctrl=1 result=1 passed",  // Ctrl itself
                      "key-virtual msg=256 wp=4b lp=1 shift=0 ctrl=1 result=7 taken",
                  }));
  EXPECT_EQ(control(probe_.dump(), 202)["text"].asString(), "ab");

  // A menu item, two menus deep, chosen by clicks on the menus: a command
  // from the menu (no source control), then the message it posts.
  ASSERT_TRUE(probe_.act("menu 1 101"));
  ASSERT_TRUE(logged("raw-user"));
  EXPECT_EQ(fresh(), (std::vector<std::string>{
                         "pass-command msg=273 wp=65 lp=0 shift=0 ctrl=0 result=0 passed",
                         "take-command msg=273 wp=65 lp=0 shift=0 ctrl=0 result=0 taken",
                         "raw-user msg=1025 wp=11 lp=2a shift=0 ctrl=0 result=1 taken",
                     }));
  ASSERT_TRUE(probe_.act("menu 1 111"));
  ASSERT_TRUE(logged("raw-timer msg=275 wp=7 "));
  fresh();

  // The system close: the system command passes, the close message is
  // taken the first time and the frame stays.
  ASSERT_TRUE(probe_.act("close 1"));
  EXPECT_EQ(fresh(), (std::vector<std::string>{
                         "pass-syscommand msg=274 wp=f060 lp=0 shift=0 ctrl=0 result=0 passed",
                         "raw-close msg=16 wp=0 lp=0 shift=0 ctrl=0 result=1 taken",
                     }));
  const Json after = probe_.step(artifacts_, "kept-open");
  EXPECT_TRUE(after["windows"].withId(1)["visible"].asBool());

  // The second close passes on: the frame closes and the program ends.
  probe_.request("close 1");
  int code = -1;
  ASSERT_EQ(probe_.wait(30000, code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log().back(), "end 0");
}

TEST_F(CorbelProbe, ASystemModalBoxAnsweredRetryGivesRetry) {
  ASSERT_TRUE(probe_.act("menu 1 102"));
  const Json d = probe_.step(artifacts_, "box");
  ASSERT_EQ(d["boxes"].size(), 1u);
  const Json& box = d["boxes"][0];
  EXPECT_EQ(box["title"].asString(), "Probe question");
  EXPECT_EQ(box["text"].asString(), "Ask the user?\nRetry or cancel.");
  EXPECT_EQ(box["buttons"].strings(), (std::vector<std::string>{"retry", "cancel"}));
  EXPECT_EQ(box["icon"].asString(), "question");
  EXPECT_EQ(box["modal"].asString(), "system");
  EXPECT_EQ(box["owner"].asInt(), 1);

  // While the box is up, the frame behind it takes no input.
  fresh();
  EXPECT_EQ(probe_.request("click 1 214"), "error frame 1 is behind a modal window");
  EXPECT_EQ(probe_.request("close 1"), "error frame 1 is behind a modal window");
  EXPECT_TRUE(fresh().empty());

  ASSERT_TRUE(probe_.act("press " + std::to_string(box["id"].asInt()) + " retry"));
  ASSERT_TRUE(logged("box reply"));
  EXPECT_EQ(log().back(), "box reply retry");
  EXPECT_EQ(probe_.dump()["boxes"].size(), 0u);
  probe_.step(artifacts_, "answered");

  // Exit ends the program with its code (so "sync" finds no one to answer).
  EXPECT_EQ(probe_.request("menu 1 103"), "ok");
  int code = -1;
  ASSERT_EQ(probe_.wait(30000, code), 0);
  EXPECT_EQ(code, 3);
}

TEST_F(CorbelProbe, ASyncIsAnsweredWhileABoxThatAQueuedEventOpenedWaits) {
  // The menu request and the sync go in one write on a connection of their
  // own, so the port reads the sync while the menu's events are still
  // queued: the box they open (as a child's end posted from a thread does)
  // must not hold back the sync's answer, and the other connection still
  // answers the box.
  std::string error;
  GuiProcess other;
  ASSERT_TRUE(other.attach(probe_.pid(), error)) << error;
  ASSERT_EQ(other.request("menu 1 102\nsync"), "ok");
  EXPECT_EQ(other.next_answer(), "ok") << "the sync's answer, with the box up";
  const Json d = probe_.dump();
  ASSERT_EQ(d["boxes"].size(), 1u) << kvxtest::shown_summary(d);
  for (const std::string& line : log()) EXPECT_NE(line.rfind("box reply", 0), 0u) << "answered before the press";
  ASSERT_TRUE(probe_.act("press " + std::to_string(d["boxes"][0]["id"].asInt()) + " cancel"));
  ASSERT_TRUE(logged("box reply"));
  EXPECT_EQ(log().back(), "box reply cancel");
}

TEST_F(CorbelProbe, AModalFrameTakesInputWhileItsOwnerWaits) {
  ASSERT_TRUE(probe_.act("menu 1 104"));
  const Json d = probe_.step(artifacts_, "dialog");
  const Json& dialog = d["windows"].withId(2);
  EXPECT_EQ(dialog["title"].asString(), "Probe dialog");
  EXPECT_EQ(dialog["modal"].asString(), "application");
  EXPECT_TRUE(dialog["visible"].asBool());
  EXPECT_EQ(probe_.request("click 1 214"), "error frame 1 is behind a modal window");
  ASSERT_TRUE(probe_.act("click 2 4001"));
  ASSERT_TRUE(logged("dialog result"));
  EXPECT_EQ(log().back(), "dialog result 4001");
  // The dialog is gone from the screen and the owner takes input again.
  EXPECT_TRUE(probe_.dump()["windows"].withId(2).isNull());
  fresh();
  ASSERT_TRUE(probe_.act("click 1 214"));
  EXPECT_EQ(fresh().size(), 2u);
}

TEST_F(CorbelProbe, LayerCoordinatesGrowUpwardFromTheBottomEdge) {
  const Json d = probe_.step(artifacts_, "layout");
  const Json& frame = d["windows"].withId(1);
  EXPECT_EQ(d["screen"].ints(), (std::vector<int64_t>{1024, 768}));
  // The frame stands 100 above the screen's bottom edge.
  EXPECT_EQ(frame["geometry"].ints(), (std::vector<int64_t>{20, 100, 900, 560}));
  // The plain canvas is 400 high; its button 10 above the canvas's bottom.
  EXPECT_EQ(control(d, 300)["geometry"].ints(), (std::vector<int64_t>{620, 60, 250, 400}));
  EXPECT_EQ(control(d, 301)["geometry"].ints(), (std::vector<int64_t>{20, 10, 100, 30}));
  // The button row lies below the grid, at the bottom of the client area.
  const auto row = control(d, 400)["geometry"].ints();
  const auto grid = control(d, 200)["geometry"].ints();
  EXPECT_EQ(row[1], 10);
  EXPECT_LT(row[1] + row[3], grid[1]);
  // A click at the flipped place reaches the low button.
  fresh();
  ASSERT_TRUE(probe_.act("click 1 301"));
  const auto lines = fresh();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("take-command msg=273 wp=12d ", 0), 0u) << lines[1];
}

TEST_F(CorbelProbe, ControlsReportTheirStateAndNotifications) {
  fresh();
  ASSERT_TRUE(probe_.act("select 1 204 2"));
  ASSERT_TRUE(probe_.act("dblclick 1 204 1"));
  ASSERT_TRUE(probe_.act("select 1 207 1"));
  ASSERT_TRUE(probe_.act("select 1 212 2"));
  ASSERT_TRUE(probe_.act("click 1 208"));
  ASSERT_TRUE(probe_.act("click 1 210"));
  ASSERT_TRUE(probe_.act("scroll 1 213 linedown"));
  ASSERT_TRUE(probe_.act("scroll 1 213 pagedown"));
  ASSERT_TRUE(probe_.act("key 1 211 Up"));
  const Json d = probe_.step(artifacts_, "controls");
  EXPECT_EQ(control(d, 204)["lines"].strings(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(control(d, 204)["selection"].ints(), (std::vector<int64_t>{1}));  // the double click's row
  EXPECT_EQ(control(d, 207)["selection"].ints(), (std::vector<int64_t>{1}));
  EXPECT_EQ(control(d, 207)["text"].asString(), "beta");
  EXPECT_EQ(control(d, 212)["position"].asInt(), 2);
  EXPECT_EQ(control(d, 212)["text"].asString(), "gamma");
  EXPECT_TRUE(control(d, 208)["checked"].asBool());
  EXPECT_TRUE(control(d, 210)["checked"].asBool());
  EXPECT_FALSE(control(d, 209)["checked"].asBool());
  EXPECT_EQ(control(d, 213)["range"].ints(), (std::vector<int64_t>{0, 50}));
  EXPECT_EQ(control(d, 213)["position"].asInt(), 11);
  EXPECT_EQ(control(d, 211)["position"].asInt(), 6);
  EXPECT_TRUE(control(d, 211)["lines"].isNull());
  EXPECT_TRUE(control(d, 204)["range"].isNull());

  std::vector<std::string> kinds;
  for (const std::string& l : fresh()) {
    const std::string who = l.substr(0, l.find(' '));
    if (who != "key-char" && who != "key-virtual" && who != "key-up") kinds.push_back(l.substr(0, l.find(" shift")));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{
                       "select msg=273 wp=100cc lp=100cc",   // list row 2 clicked
                       "select msg=273 wp=100cc lp=100cc",   // the double click's first press
                       "enter msg=273 wp=200cc lp=100cc",
                       "select msg=273 wp=100cf lp=100cf",   // drop-down list row
                       "edit msg=273 wp=30000d4 lp=100d4",   // text spin, one step
                       "edit msg=273 wp=30000d4 lp=100d4",
                       "select msg=273 wp=d0 lp=100d0",      // check box
                       "select msg=273 wp=d2 lp=100d2",      // radio button
                       "scroll-linedown msg=277 wp=10001 lp=100d5",
                       "scroll-pagedown msg=277 wp=b0003 lp=100d5",
                       "edit msg=273 wp=30000d3 lp=100d3",   // spin up
                   }));
}

// The rows of a PNG that the selection colour of the pinned style fills
// across at least `min_width` pixels.
std::vector<int> highlighted_rows(const std::string& png, int min_width) {
  return corbel_test::rows_of_colour(png, 0xff308cc6, min_width);
}

// The simple combo keeps its list open below its entry, over the whole
// height of its cell (the drop-down beside it is one line), the selected
// row marked; a row picked in it as a user picks it, with no drop-down,
// becomes the selection and the entry's text and is notified.
TEST_F(CorbelProbe, TheSimpleCombosListStaysOpenBelowItsEntry) {
  fresh();
  const Json before = probe_.step(artifacts_, "simple-open");
  ASSERT_TRUE(control(before, 204)["selection"].ints().empty()) << "no other list shows a selection";
  EXPECT_EQ(control(before, 205)["geometry"][3].asInt(), control(before, 204)["geometry"][3].asInt());
  EXPECT_LT(control(before, 206)["geometry"][3].asInt(), 2 * control(before, 205)["geometry"][3].asInt() / 5);
  const int width = static_cast<int>(control(before, 205)["geometry"][2].asInt());
  const std::vector<int> first = highlighted_rows(artifacts_ + "/01-simple-open-1.png", width / 2);
  ASSERT_FALSE(first.empty()) << "the open list shows its selected row";

  ASSERT_TRUE(probe_.act("select 1 205 2"));
  const Json after = probe_.step(artifacts_, "simple-picked");
  EXPECT_EQ(control(after, 205)["selection"].ints(), (std::vector<int64_t>{2}));
  EXPECT_EQ(control(after, 205)["text"].asString(), "gamma");
  const std::vector<int> third = highlighted_rows(artifacts_ + "/02-simple-picked-1.png", width / 2);
  ASSERT_EQ(third.size(), first.size());
  EXPECT_EQ(third.front() - first.front(), 2 * static_cast<int>(first.size())) << "two rows further down";
  std::vector<std::string> selects;
  for (const std::string& l : fresh())
    if (l.rfind("select ", 0) == 0) selects.push_back(l.substr(0, l.find(" shift")));
  EXPECT_EQ(selects, (std::vector<std::string>{"select msg=273 wp=100cd lp=100cd"}));
}

// The test build's time scale of the GUI's own intervals, from the
// installation's platform.ini: the probe's hour-long timer ticks within the
// test's wait under the fixture's scale. A value that is no factor above 0
// and at most 1000 is refused on standard error and leaves 1.
TEST_F(CorbelProbe, TheTestBuildsTimeScaleShortensTheGuisOwnIntervals) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "needs the test build's GUI time scale ([gui] time scale)";
#endif
  ASSERT_TRUE(probe_.act("menu 1 111"));
  EXPECT_TRUE(logged("raw-timer msg=275 wp=7 ")) << "an hour at the scale " << kTimeScale;

  const std::string output = install_.dir() + "/other.out";
  for (const char* value : {"0", "-2", "abc", "2x", "1001", "0.5", "1000"}) {
    set_time_scale(value);
    GuiProcess other;
    std::string error;
    ASSERT_TRUE(other.start("kvxcorbelprobe", {install_.dir() + "/other.log"}, error, output)) << error;
    other.end();
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const bool refused = std::string(value) != "0.5" && std::string(value) != "1000";
    EXPECT_EQ(said.find(std::string("[gui] time scale \"") + value + "\" is not a factor above 0; 1 is used") !=
                  std::string::npos,
              refused)
        << value << ": " << said;
  }
}

TEST_F(CorbelProbe, TwoRunsDumpAlike) {
  auto run = [&](GuiProcess& p) {
    std::vector<std::string> dumps;
    for (const char* input : {"text 1 202 hello", "select 1 204 1", "click 1 208", "scroll 1 213 pagedown"}) {
      EXPECT_TRUE(p.act(input)) << input;
      dumps.push_back(p.request("dump"));
    }
    return dumps;
  };
  const auto first = run(probe_);
  GuiProcess second;
  std::string error;
  ASSERT_TRUE(second.start("kvxcorbelprobe", {install_.dir() + "/second.log"}, error)) << error;
  EXPECT_EQ(run(second), first);
  probe_.step(artifacts_, "first");
  second.step(artifacts_, "second");
}

TEST_F(CorbelProbe, ThePortRefusesWhatIsNotOnTheScreen) {
  struct Case {
    const char* request;
    const char* answer;
  };
  for (const Case& c : {Case{"click 9 214", "error no control 214 in frame 9"},
                        Case{"click 1 999", "error no control 999 in frame 1"},
                        Case{"menu 1 4242", "error frame 1 has no menu item 4242"},
                        Case{"select 1 204 3", "error no row 3"},
                        Case{"select 1 214 0", "error control 214 has no rows"},
                        Case{"scroll 1 204 linedown", "error control 204 is no scroll bar"},
                        Case{"scroll 1 213 pageup", "error nothing to pageup on control 213"},
                        Case{"scroll 1 213 sideways", "error scroll lineup|linedown|pageup|pagedown|thumb <position>"},
                        Case{"key 1 202 hyper+x", "error unknown key hyper+x"},
                        Case{"press 1 ok", "error no box 1"},
                        Case{"frobnicate 1 2", "error unknown request frobnicate"}}) {
    EXPECT_EQ(probe_.request(c.request), c.answer) << c.request;
  }
  // Nothing reached a handler, and the probe still answers.
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(probe_.request("sync"), "ok");
}

}  // namespace
