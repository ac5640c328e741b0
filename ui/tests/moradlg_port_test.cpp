// The dialog base as a user meets it: kvxuitest's mora scene driven through
// the UI test port, a PNG and a dump of each step: the title with the
// logged-on user, the title bar's close ending the dialog as Cancel, a
// dialog taller than the screen brought down to its bottom edge, a failed
// construction that shows its box and never the dialog, and the monitor's
// shut-down ending two nested dialogs with 0 while a box stays up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ui/tests/uitest_session.h"
#include "tests/support/test_clock.h"

namespace {

using kvxtest::Framework;
using kvxtest::Json;

constexpr int kFirst = 7100, kSecond = 7101;
// The help viewer's frame carries the id of the help table it serves.
constexpr int kHelpWindow = 32767;
constexpr int kProgress = 1063;

class MoraDialogPort : public Framework {
 protected:
  const Json& frame(const Json& dump, int id) { return dump["windows"].withId(id); }
  // Waits (bounded) until frame `id` is shown.
  Json shown(int id) {
    Json dump;
    for (int i = 0; i < 250; ++i) {
      dump = gui_.dump();
      if (frame(dump, id)["visible"].asBool()) return dump;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "frame " << id << " never shown";
    return dump;
  }
  // Waits (bounded) for a box and answers its id.
  int box_up() {
    for (int i = 0; i < 250; ++i) {
      const Json dump = gui_.dump();
      if (dump["boxes"].size() == 1) return static_cast<int>(dump["boxes"][0]["id"].asInt());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no box";
    return -1;
  }
  std::vector<int> buttons(const Json& dump, int id) {
    std::vector<std::pair<int64_t, int>> at;
    for (const Json& c : frame(dump, id)["controls"].items())
      if (c["kind"].asString() == "pushbutton" && c["visible"].asBool())
        at.emplace_back(c["geometry"][0].asInt(), static_cast<int>(c["id"].asInt()));
    std::sort(at.begin(), at.end());
    std::vector<int> ids;
    for (const auto& [x, button] : at) ids.push_back(button);
    return ids;
  }
};

TEST_F(MoraDialogPort, TheTitleCarriesTheUserAndTheTitleBarsCloseEndsItAsCancel) {
  start({"mora", "buttons=3", "user=ADMIN"});
  const Json dump = shown(kFirst);
  step("shown");
  const Json& f = frame(dump, kFirst);
  EXPECT_EQ(f["title"].asString(), "Generate Plan (ADMIN)");
  EXPECT_EQ(f["modal"].asString(), "application");
  // The user does not resize a dialog.
  EXPECT_FALSE(f["sizable"].asBool());
  EXPECT_EQ(buttons(dump, kFirst), (std::vector<int>{5001, 4001, 2}));
  EXPECT_TRUE(f["controls"].withId(4001)["default"].asBool());
  // On the screen: its top and right edges inside it.
  EXPECT_LE(f["geometry"][1].asInt() + f["geometry"][3].asInt(), dump["screen"][1].asInt());
  EXPECT_LE(f["geometry"][0].asInt() + f["geometry"][2].asInt(), dump["screen"][0].asInt());
  ASSERT_TRUE(gui_.act("close " + std::to_string(kFirst)));
  EXPECT_TRUE(journaled("7100 Show returned result=2"));
}

TEST_F(MoraDialogPort, ADialogTallerThanTheScreenStandsOnItsBottomEdgeUnderThePlainTitle) {
  start({"mora", "height=900"});
  const Json dump = shown(kFirst);
  step("tall");
  const Json& f = frame(dump, kFirst);
  EXPECT_EQ(f["title"].asString(), "Generate Plan");
  EXPECT_EQ(f["geometry"][1].asInt(), 0);
  EXPECT_EQ(f["geometry"][3].asInt(), 900);
  EXPECT_EQ(buttons(dump, kFirst), (std::vector<int>{5001, 4001, 2, 4382, 4008}));
  // Help shows nothing while there is no help window; OK ends it.
  ASSERT_TRUE(gui_.act("click 7100 4008"));
  ASSERT_TRUE(gui_.act("click 7100 4001"));
  EXPECT_TRUE(journaled("7100 Show returned result=4001"));
  for (const std::string& line : journal()) EXPECT_EQ(line.find("Show returned result=4008"), std::string::npos);
}

TEST_F(MoraDialogPort, HelpShowsTheDialogsPanelInItsOwnHelpWindowOverTheModalDialog) {
  const char* bin = std::getenv("KVX_BIN");
  ASSERT_NE(bin, nullptr);
  std::filesystem::copy_file(std::filesystem::path(bin) / "qlongui.hlp", install_.dir() / "bin" / "qlongui.hlp");
  start({"mora", "nm=1"});
  shown(kFirst);
  ASSERT_TRUE(gui_.act("click 7100 4008"));
  const Json dump = shown(kHelpWindow);
  step("help");
  EXPECT_EQ(dump["help"].asInt(), 7631);
  const Json& viewer = frame(dump, kHelpWindow);
  EXPECT_EQ(viewer["title"].asString(), "Help");
  EXPECT_EQ(viewer["controls"].withId(1)["text"].asString(), "Generate Plan");
  EXPECT_EQ(viewer["controls"].withId(2)["text"].asString().rfind("Builds a plan", 0), 0u);
  // The user reads and closes it; the dialog is the user's again.
  ASSERT_TRUE(gui_.act("close " + std::to_string(kHelpWindow)));
  ASSERT_TRUE(gui_.act("click 7100 4001"));
  EXPECT_TRUE(journaled("7100 Show returned result=4001"));
}

TEST_F(MoraDialogPort, AProgressIndicatorComesUpOverItsDialogOnceTheOperationHasRunAWhile) {
  auto clock = [&](int64_t now) { ASSERT_EQ(kvx_test::set_clock(install_.dir(), now), 0); };
  clock(1767225600);
  start({"mora", "progress=1"});
  shown(kFirst);
  ASSERT_TRUE(gui_.act("click 7100 5001"));
  ASSERT_TRUE(journaled("progress started"));
  // Its first second: the ticks feed it and it stays away.
  EXPECT_FALSE(frame(gui_.dump(), kProgress)["visible"].asBool());
  clock(1767225603);
  ASSERT_TRUE(journaled("progress shown percent=10"));
  const Json dump = shown(kProgress);
  step("progress");
  const Json& p = frame(dump, kProgress);
  EXPECT_EQ(p["title"].asString(), "Generate Plan");
  EXPECT_EQ(p["controls"].withId(4425)["text"].asString(), "Percentage Complete");
  EXPECT_EQ(p["controls"].withId(4433)["progress"].asInt(), 10);
  EXPECT_EQ(buttons(dump, kProgress), (std::vector<int>{4382, 4008}));
  // Close hides it; the dialog under it stays disabled while the operation runs.
  ASSERT_TRUE(gui_.act("click " + std::to_string(kProgress) + " 4382"));
  const Json after = step("closed");
  EXPECT_FALSE(frame(after, kProgress)["visible"].asBool());
  EXPECT_FALSE(frame(after, kFirst)["controls"].withId(4001)["enabled"].asBool());
}

TEST_F(MoraDialogPort, AFailedConstructionShowsItsBoxAndNeverTheDialog) {
  start({"mora", "fail=1"});
  const int box = box_up();
  const Json dump = step("error-box");
  EXPECT_EQ(dump["boxes"][0]["title"].asString(), "Generate Plan");
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "The dialog could not be built");
  EXPECT_EQ(dump["boxes"][0]["icon"].asString(), "error");
  EXPECT_FALSE(frame(dump, kFirst)["visible"].asBool());
  ASSERT_EQ(gui_.request("press " + std::to_string(box) + " ok"), "ok");
  EXPECT_TRUE(journaled("7100 Show returned result=0"));
}

TEST_F(MoraDialogPort, ShutDownEndsTheTwoDialogsWithZeroAndLeavesTheBoxToTheUser) {
  start({"mora", "buttons=3"});
  shown(kFirst);
  ASSERT_TRUE(gui_.act("click 7100 5001"));
  shown(kSecond);
  step("nested");
  ASSERT_TRUE(gui_.act("click 7101 5002"));
  const int box = box_up();
  ASSERT_TRUE(journaled("ShutDown done"));
  const Json dump = step("shut-down");
  ASSERT_EQ(dump["boxes"].size(), 1u);
  EXPECT_EQ(dump["boxes"][0]["text"].asString(), "Still here");
  EXPECT_FALSE(frame(dump, kFirst)["visible"].asBool());
  EXPECT_FALSE(frame(dump, kSecond)["visible"].asBool());
  for (const std::string& line : journal()) EXPECT_EQ(line.find("Show returned"), std::string::npos);
  ASSERT_EQ(gui_.request("press " + std::to_string(box) + " ok"), "ok");
  EXPECT_TRUE(journaled("7101 Show returned result=0"));
  EXPECT_TRUE(journaled("7100 Show returned result=0"));
  const std::vector<std::string> all = journal();
  const auto second = std::find(all.begin(), all.end(), "7101 Show returned result=0");
  const auto first = std::find(all.begin(), all.end(), "7100 Show returned result=0");
  EXPECT_LT(second, first);
}

TEST_F(MoraDialogPort, DialogsOpenedOnCommandFromTheTopWindowCascadeOrHoldItsInput) {
  start({"top", "user=OPER1"});
  std::vector<std::pair<int, int>> at;
  for (int i = 0; i < 2; ++i) {
    op("modeless");
    int x = 0, y = 0, w = 0, h = 0;
    const std::string line = [&] {
      for (const std::string& l : fresh())
        if (l.rfind("modeless at ", 0) == 0) return l;
      return std::string();
    }();
    ASSERT_EQ(std::sscanf(line.c_str(), "modeless at %d,%d size %dx%d", &x, &y, &w, &h), 4) << line;
    EXPECT_LE(y + h, 768);
    at.emplace_back(x, y);
  }
  step("two-modeless");
  EXPECT_TRUE(top(gui_.dump())["sizable"].asBool());
  EXPECT_GT(at[1].first, at[0].first);
  EXPECT_LT(at[1].second, at[0].second);
  // One of them ended by its OK: hidden, the other still up.
  ASSERT_TRUE(gui_.act("click 7200 4001"));
  EXPECT_TRUE(journaled("7200 ButtonClick id=4001"));

  // Modal over the top window, titled with the user, only OK (Cancel
  // suppressed); the top window takes no input meanwhile.
  op("dialog 13");
  const Json dump = shown(kFirst);
  step("modal-over-top");
  EXPECT_EQ(frame(dump, kFirst)["title"].asString(), "Generate Plan (OPER1)");
  EXPECT_EQ(buttons(dump, kFirst), (std::vector<int>{5001, 4001}));
  EXPECT_FALSE(gui_.act("click 1000 201"));
  ASSERT_TRUE(gui_.act("click 7100 4001"));
  EXPECT_TRUE(journaled("7100 Show returned result=4001"));
  EXPECT_TRUE(gui_.act("click 1000 201"));
}

}  // namespace
