// The progress indicator in-process, on the installation's test clock: the
// percentage of a value (out of the range, an empty range, a range whose
// product passes 32 bits), when it comes up, and what Close leaves to the
// rest of the operation.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/corbel/frame_ops.h"
#include "platform/corbel/help.h"
#include "platform/corbel/uiport.h"
#include "tests/support/test_clock.h"
#include "tests/support/ui_json.h"
#include "ui/framework/gi_area.h"
#include "ui/common/moradlg.h"
#include "ui/common/morahelp.h"
#include "ui/common/moraprog.h"
#include "ui/tests/label_dialog.h"
#include "ui/tests/ui_gui.h"
#include "platform/test_install.h"

namespace {

using kvxtest::Json;
using ui_test::gui;

constexpr int64_t kStart = 1767225600;

void set_clock(int64_t now) { ASSERT_EQ(kvx_test::set_clock(gui().install.dir(), now), 0); }

class Owner : public ui_test::LabelDialog {
 public:
  Owner() : LabelDialog(7100, 7631, 0x1) {}
};

class Click : public ProgressIndicator {
 public:
  using ProgressIndicator::ProgressIndicator;
  void click(unsigned id) { ButtonClick(ControlEvt(ResID(id))); }
};

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    gui();
    static Pointer normal(6), busy(5);
    tws->normal_pointer = &normal;
    tws->busy_pointer = &busy;
    set_clock(kStart);
    owner_ = std::make_unique<Owner>();
  }
  void TearDown() override { std::filesystem::remove(gui().install.dir() / ".platform" / "platform.ini"); }
  std::unique_ptr<Owner> owner_;
};

TEST_F(Progress, ItComesUpOnlyWhenTheOperationHasRunAWhileAndHasAWhileToGo) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  struct Case {
    int minimum, maximum;
    int64_t after_s;
    int value;
    int percent;
    bool shown;
  } cases[] = {
      {0, 200, 3, 20, 10, true},     // 30 s in all
      {0, 200, 3, 180, 90, false},   // about 3.3 s in all
      {0, 200, 0, 2, 1, false},      // nothing in the first second
      {0, 200, 1, 2, 1, false},
      {0, 200, 2, 0, 0, false},      // no estimate without progress
      {0, 200, 3, -50, 0, false},    // below the range
      {0, 200, 3, 500, 100, false},  // above it
      {100, 300, 3, 120, 10, true},
      // No range to divide by: as done as it can be.
      {5, 5, 3, 5, 100, false},
      {5, 5, 3, 9, 100, false},
      // The product of a value and 100 passes 32 bits.
      {0, INT_MAX, 3, INT_MAX / 2, 49, true},
  };
  for (const Case& c : cases) {
    set_clock(kStart);
    ProgressIndicator p(owner_.get(), 7631, c.minimum, c.maximum, 1063);
    EXPECT_EQ(owner_->_progressDisplayed(), 1);
    p.Start();
    set_clock(kStart + c.after_s);
    p.SetValue(c.value);
    const std::string at = std::to_string(c.minimum) + ".." + std::to_string(c.maximum) + " value " +
                           std::to_string(c.value) + " after " + std::to_string(c.after_s) + " s";
    EXPECT_EQ(p._percent(), c.percent) << at;
    EXPECT_EQ(p._shown(), c.shown ? 1 : 0) << at;
    EXPECT_EQ(p._frame()->isVisible(), c.shown) << at;
  }
  EXPECT_EQ(owner_->_progressDisplayed(), 0);
}

TEST_F(Progress, AfterCloseTheOperationGoesOnHiddenAndTheOwnerWaitsForItsEnd) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  {
    Click p(owner_.get(), 7631, 0, 200, 1063);
    p.Start();
    set_clock(kStart + 3);
    p.SetValue(20);
    ASSERT_TRUE(p._frame()->isVisible());
    EXPECT_EQ(p._frame()->text(), "Generate Plan");
    EXPECT_EQ(corbel::frame_owner(*p._frame()), owner_->_frame());
    p.click(4382);
    EXPECT_FALSE(p._frame()->isVisible());
    EXPECT_EQ(p._ownerDisabled(), 1);
    EXPECT_FALSE(owner_->_frame()->isEnabled());
    // Later values move the hidden scale; the dialog does not come back.
    set_clock(kStart + 4);
    p.SetValue(30);
    EXPECT_EQ(p._percent(), 15);
    EXPECT_FALSE(p._frame()->isVisible());
    p.click(4382);
    EXPECT_FALSE(owner_->_frame()->isEnabled());
    EXPECT_TRUE(corbel::frame_busy(*owner_->_frame()));
  }
  EXPECT_TRUE(owner_->_frame()->isEnabled());
  EXPECT_FALSE(corbel::frame_busy(*owner_->_frame()));
  EXPECT_EQ(owner_->_progressDisplayed(), 0);
}

TEST_F(Progress, HelpShowsItsPanelWhereTheOwnerHasAHelpWindowAndNothingElsewhere) {
  gi_shared_area area{};
  tws->shared_area = &area;
  {
    Click p(owner_.get(), 7631, 0, 200, 1063);
    p.click(4008);
    EXPECT_EQ(owner_->help_display(), nullptr);
  }
  area.nm_command = 1;
  {
    Click p(owner_.get(), 7631, 0, 200, 1063);
    p.click(4008);
    ASSERT_NE(owner_->help_display(), nullptr);
    EXPECT_EQ(owner_->help_display()->_viewer().shownText(), "The help file has no panel 1063.");
  }
  tws->shared_area = nullptr;
}

// The indicator's frame in the port's dump.
Json progress_frame() {
  const Json dump = Json::parse(corbel::uiport_dump());
  for (const Json& w : dump["windows"].items())
    if (w["id"].asInt() == ProgressIndicator::kDialogId) return w;
  return Json();
}

TEST_F(Progress, CloseAndHelpStandInTheirOwnGroupUnderTheScaleWithACellRightOfAndBelowAll) {
  ProgressIndicator p(owner_.get(), 7631, 0, 200, 1063);
  // No button row: the two buttons are the group's.
  EXPECT_EQ(p._buttonRow(), nullptr);
  const Json w = progress_frame();
  const Json& close = w["controls"].withId(4382);
  const Json& help = w["controls"].withId(4008);
  EXPECT_EQ(close["text"].asString(), "Close");
  EXPECT_EQ(help["text"].asString(), "Help");
  EXPECT_TRUE(close["default"].asBool());
  EXPECT_TRUE(close["group"].asBool());
  EXPECT_TRUE(close["tabStop"].asBool());
  EXPECT_TRUE(close["focusOnClick"].asBool());
  EXPECT_FALSE(help["default"].asBool());
  EXPECT_FALSE(help["focusOnClick"].asBool());
  const Json& scale = w["controls"].withId(4433)["geometry"];
  const Json& zero = w["controls"].withId(4022)["geometry"];
  const Json& heading = w["controls"].withId(4425)["geometry"];
  // Side by side in that order, below the labels under the scale.
  EXPECT_EQ(close["geometry"][1].asInt(), help["geometry"][1].asInt());
  EXPECT_LE(close["geometry"][0].asInt() + close["geometry"][2].asInt(), help["geometry"][0].asInt());
  EXPECT_LT(close["geometry"][1].asInt() + close["geometry"][3].asInt(), zero[1].asInt());
  // Twenty default cells in the scale's span, one more right of it and
  // one below the buttons, besides the margins the layout keeps.
  const corbel::Size cell = p._clientCanvas->defaultCellSize();
  EXPECT_GE(scale[2].asInt(), 20 * cell.width);
  const int64_t right = w["client"][0].asInt() - (scale[0].asInt() + scale[2].asInt());
  EXPECT_EQ(right - scale[0].asInt(), cell.width);
  const int64_t top = w["client"][1].asInt() - (heading[1].asInt() + heading[3].asInt());
  EXPECT_EQ(close["geometry"][1].asInt() - top, cell.height);
  EXPECT_EQ(w["controls"].withId(4425)["align"].asString().rfind("centre", 0), 0u);
}

TEST_F(Progress, ALibrarysStepsMoveTheIndicatorFollowedAndNoneWithout) {
  ProgressSteps steps;
  steps.step(30);  // no indicator: nothing to move
  ProgressIndicator first(owner_.get(), 7631, 0, 100, 1063);
  steps.follow(&first);
  steps.step(40);
  EXPECT_EQ(first._percent(), 40);
  steps.follow(nullptr);
  steps.step(60);
  EXPECT_EQ(first._percent(), 40);
  // A new indicator takes its first step even where it is the one the
  // last indicator was given.
  ProgressIndicator second(owner_.get(), 7631, 0, 100, 1063);
  steps.follow(&second);
  second.SetValue(0);
  steps.step(40);
  EXPECT_EQ(second._percent(), 40);
}

}  // namespace
