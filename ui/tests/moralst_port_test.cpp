// The list windows as a user meets them: kvxuitest's listwnd scene (each
// of the six windows in its least form) driven through the UI test port,
// a PNG and a dump of each step: the band and the list in the client
// area, the titles with user and server, the window commands reaching the
// controller, the quit question and its flag, input dropped under a
// progress indicator while its timer ticks, select and deselect all, the
// product information, the information box that waits for the Show, and
// the missing help file's notice.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ui/tests/help_port.h"

namespace {

using kvxtest::HelpPort;
using kvxtest::Json;

// The act commands below write these ids out as digits: "click 1000 4000 2" is row 2 of kList in
// window 1000, and "click 1062 2" is control 2 of kProductInfo, so a changed id must be changed in
// both places.
constexpr int kList = 4000, kTitleText = 4430, kProductInfo = 1062;

class ListWindowPort : public HelpPort {
 protected:
  // Starts the scene and waits (bounded) until the window is shown.
  void open(std::vector<std::string> args) {
    // The scene's name has to stand before its options. Tests that must not wait for the window
    // call start themselves and put "listwnd" first by hand.
    args.insert(args.begin(), "listwnd");
    start(args);
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's own
    // checks still run afterwards.
    ASSERT_TRUE(journaled_prefix("shown ")) << "the window never showed";
  }
  // Polls up to 500 times, 20 ms apart, so about ten seconds at most. A line already in the
  // journal counts too, and rfind from position 0 accepts the prefix only at the start of a line.
  bool journaled_prefix(const std::string& prefix) {
    for (int i = 0; i < 500; ++i) {
      for (const std::string& l : journal())
        if (l.rfind(prefix, 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Reads the journal once without waiting and returns the first match, or an empty string. Call
  // it after open, which has already waited for the "shown " line.
  std::string line_with(const std::string& prefix) {
    for (const std::string& l : journal())
      if (l.rfind(prefix, 0) == 0) return l;
    return "";
  }
  // Waits about five seconds for exactly one message box. On a timeout it records a failure but
  // still hands back a dump, so the caller goes on.
  Json box_up() {
    for (int i = 0; i < 250; ++i) {
      const Json dump = gui_.dump();
      if (dump["boxes"].size() == 1) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no box";
    return gui_.dump();
  }
  // One flag for each row in the list's order, so index 2 is the row that "click 1000 4000 2"
  // hits. Comparing the whole vector also checks the number of rows.
  static std::vector<bool> selected(const Json& dump) {
    std::vector<bool> out;
    for (const Json& r : top(dump)["controls"].withId(kList)["rows"].items()) out.push_back(r["selected"].asBool());
    return out;
  }
};

TEST_F(ListWindowPort, TheListFillsTheClientBelowTheTitleTextAndAboveTheBand) {
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    std::string caption;
  };
  // The rectangles are left, bottom, width and height, with the origin at the lower left. With the
  // band the list starts at 50 and is 350 high, and 50 + 350 = 400 still reaches the client's top.
  const std::vector<Case> cases{
      {{"window=CAT", "band=1"}, "shown list=0,50,600,350 client=600x400 logo=0", "Catalog"},
      {{"window=CAT"}, "shown list=0,0,600,400 client=600x400 logo=0", "Catalog"},
      {{"window=TAR"}, "shown list=0,0,600,400 client=600x400 logo=0", "Targets"},
      {{"window=LOG"}, "shown list=0,0,600,400 client=600x400 logo=0", "Message Log"},
      {{"window=REQ"}, "shown list=0,0,600,400 client=600x400 logo=0", "Requests"},
      {{"window=LQU"}, "shown list=0,0,600,300 client=600x300 logo=0", "Local Queues"},
      {{"window=RQU", "server=MYSELF", "user=ADMIN"}, "shown list=0,0,600,300 client=600x300 logo=0",
       "Remote Queues (ADMIN at MYSELF)"},
  };
  for (const Case& c : cases) {
    // The second argument goes into the trace because CAT appears twice, with and without the
    // band.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Each case needs a new process and an empty journal, since line_with takes the first "shown "
    // line and could otherwise find the previous case's. Removing a journal that does not exist
    // yet is no error.
    gui_.end();
    seen_ = 0;
    std::filesystem::remove(journal_);
    open(c.args);
    EXPECT_EQ(line_with("shown "), c.shown);
    const Json dump = step("window-" + c.args[0].substr(7));
    // A reference into dump, which is why the result of step is kept in a named variable for as
    // long as w is used.
    const Json& w = top(dump);
    EXPECT_EQ(w["title"].asString(), c.caption);
    EXPECT_TRUE(w["taskList"].asBool());
    EXPECT_TRUE(w["maxBox"].asBool());
    EXPECT_TRUE(w["sizable"].asBool());
    const Json& title = w["controls"].withId(kTitleText);
    EXPECT_EQ(title["text"].asString(), "");
    // Heights count from the bottom: in a client 400 high the 20 high title text starts at 380, in
    // one 300 high at 280.
    const int64_t client_height = w["client"][1].asInt();
    EXPECT_EQ(title["geometry"][1].asInt(), client_height - 20);
    EXPECT_EQ(title["geometry"][3].asInt(), 20);
  }
}

TEST_F(ListWindowPort, TheWindowCommandsAskTheControllerForThatKindsWindow) {
  struct Case {
    std::string window;
    std::string rights;
    std::vector<std::pair<int, int>> items;  // item, kind
  };
  const std::vector<Case> cases{
      {"LOG", "ffffffff", {{6401, 4}, {6402, 2}, {6409, 0}, {6407, 5}}},
      {"TAR", "e3f2", {{6411, 0}, {6412, 1}, {6404, 3}}},
      {"LQU", "c000", {{6410, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    gui_.end();
    std::filesystem::remove(journal_);
    seen_ = 0;
    open({"window=" + c.window, "rights=" + c.rights});
    // Takes the lines written while opening out of the way, so that the comparison below sees only
    // what the menu command wrote.
    fresh();
    for (const auto& [item, kind] : c.items) {
      ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(item))) << item;
      const std::string line = "set_front_window kind=" + std::to_string(kind);
      // The line has to be found before fresh is compared: the first check shows that the request
      // came, the second that it was the only one.
      EXPECT_TRUE(journaled(line)) << item;
      EXPECT_EQ(fresh(), std::vector<std::string>{line}) << item;
    }
  }
}

TEST_F(ListWindowPort, CloseAllAsksOnceAndOnlyYesEndsTheGui) {
  // Another process's question is up: the command does nothing.
  open({"window=TAR", "closing=1"});
  fresh();
  ASSERT_TRUE(gui_.act("menu 1000 6405"));
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
  EXPECT_EQ(fresh(), std::vector<std::string>{});

  // closing=1 is given at the start of the scene, so testing without it takes a new process and a
  // new journal.
  gui_.end();
  std::filesystem::remove(journal_);
  seen_ = 0;
  open({"window=TAR"});
  fresh();
  ASSERT_TRUE(gui_.act("menu 1000 6405"));
  Json dump = box_up();
  step("quit-question");
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "Are you sure you want to quit?");
  EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Welkin Zundar Dispersa");
  // The box's id is taken from the dump, and after the second question from a new dump, because it
  // belongs to the box that is up at that moment.
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " no"));
  EXPECT_EQ(fresh(), std::vector<std::string>{});
  EXPECT_TRUE(top(gui_.dump())["visible"].asBool());
  // No cleared the flag: the question comes again, and Yes quits.
  ASSERT_TRUE(gui_.act("menu 1000 6405"));
  dump = box_up();
  // Yes ends the process, which may be gone before a sync could answer.
  ASSERT_EQ(gui_.request("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " yes"), "ok");
  EXPECT_TRUE(journaled("quit"));
}

TEST_F(ListWindowPort, UnderAProgressIndicatorAClickIsDroppedWhileTheTimerTicks) {
  open({"window=TAR", "rows=20", "progress=1"});
  // The tick shows that the timer gets through while the indicator is on, before the click is
  // tried.
  EXPECT_TRUE(journaled("TimerTick id=7"));
  ASSERT_TRUE(gui_.act("click 1000 4000 2"));
  step("progress-click");
  // Further ticks may be in the journal, so this looks for selection lines only and does not
  // expect an empty list.
  for (const std::string& l : fresh()) EXPECT_EQ(l.rfind("select row=", 0), std::string::npos) << l;
  EXPECT_EQ(selected(gui_.dump())[2], false);

  gui_.end();
  std::filesystem::remove(journal_);
  seen_ = 0;
  // The same click without the indicator selects row 2, which shows that the first half failed to
  // select because of the indicator and not because the click missed.
  open({"window=TAR", "rows=20"});
  fresh();
  ASSERT_TRUE(gui_.act("click 1000 4000 2"));
  EXPECT_TRUE(journaled("select row=2 on=1"));
  EXPECT_EQ(selected(gui_.dump())[2], true);
}

TEST_F(ListWindowPort, SelectAllMarksEveryRowAndDeselectAllClearsThem) {
  open({"window=TAR", "rows=5"});
  ASSERT_TRUE(gui_.act("menu 1000 6302"));  // nothing selected: nothing changes
  EXPECT_EQ(selected(gui_.dump()), std::vector<bool>(5, false));
  ASSERT_TRUE(gui_.act("menu 1000 6301"));
  EXPECT_EQ(selected(step("all")), std::vector<bool>(5, true));
  ASSERT_TRUE(gui_.act("menu 1000 6302"));
  EXPECT_EQ(selected(step("none")), std::vector<bool>(5, false));
  // The pointer must be the arrow again once the commands are done; a wait pointer left behind
  // would show here.
  EXPECT_EQ(top(gui_.dump())["pointer"].asString(), "arrow");
}

TEST_F(ListWindowPort, TheHelpCommandsShowTheWindowsPanelTheKeysTheIndexAndHelpOnHelp) {
  struct Case {
    int item;
    std::string heading;
  };
  open({"window=TAR"});
  for (const Case& c :
       std::vector<Case>{{6502, "Targets"}, {6503, "Keys"}, {6501, "Help index"}, {6504, "Using help"}}) {
    SCOPED_TRACE(c.item);
    ASSERT_TRUE(gui_.act("menu 1000 " + std::to_string(c.item)));
    const Json dump = gui_.dump();
    const Json& viewer = dump["windows"].withId(32767);
    ASSERT_TRUE(viewer["visible"].asBool());
    EXPECT_EQ(viewer["controls"].withId(1)["text"].asString(), c.heading);
    // Closing the viewer each time makes the next visible check prove that the next command
    // brought it up, as one process serves all four cases.
    ASSERT_TRUE(gui_.act("close 32767"));
  }
}

TEST_F(ListWindowPort, ProductInformationComesUpOverTheWindowAndOkEndsIt) {
  open({"window=TAR"});
  ASSERT_TRUE(gui_.act("menu 1000 6505"));
  Json dump;
  // The first test runs on an empty Json, which has to answer false for a window it does not hold.
  // If the 250 rounds run out, the ASSERT on visible below reports it.
  for (int i = 0; i < 250 && !dump["windows"].withId(kProductInfo)["visible"].asBool(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dump = gui_.dump();
  }
  step("product-information");
  const Json& info = dump["windows"].withId(kProductInfo);
  ASSERT_TRUE(info["visible"].asBool());
  EXPECT_EQ(info["title"].asString(), "Welkin Zundar Dispersa Client for Windows 3.1 - Product Information");
  EXPECT_EQ(info["controls"].withId(4501)["text"].asString(), "Version 3.1.3");
  ASSERT_TRUE(gui_.act("click 1062 2"));
  EXPECT_FALSE(gui_.dump()["windows"].withId(kProductInfo)["visible"].asBool());
}

TEST_F(ListWindowPort, APendingInformationBoxComesWithTheNextShow) {
  // Not open: that would wait for the "shown " line, which this test looks for only after the box
  // has been answered.
  start({"listwnd", "window=LQU", "pending=1"});
  const Json dump = box_up();
  step("pending");
  EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Local Queues");
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "No queues match the specified filters");
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  EXPECT_TRUE(journaled_prefix("shown "));
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
}

TEST_F(ListWindowPort, WithoutAHelpFileTheFirstShowTellsSo) {
  // The file has to go before the process starts, so that the first Show already finds it missing.
  // As with the pending box, start is called directly because the notice must be answered first.
  std::filesystem::remove(install_.dir() / "bin" / "qlongui.hlp");
  start({"listwnd", "window=TAR"});
  const Json dump = box_up();
  step("no-help");
  EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Help Installation.");
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "The help file is unavailable. \nThere is no on-line help.");
  ASSERT_TRUE(gui_.act("press " + std::to_string(dump["boxes"][0]["id"].asInt()) + " ok"));
  EXPECT_TRUE(journaled_prefix("shown "));
  EXPECT_EQ(gui_.dump()["boxes"].size(), 0u);
}

}  // namespace
