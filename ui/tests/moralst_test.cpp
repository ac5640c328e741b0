// The list-window base in-process, offscreen: the size it opens with when
// it has neither a record nor defaults, its dispatch under a progress
// indicator, its close question handed to the controller, and Select.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "tests/support/null_controller.h"
#include "ui/listwindows/moralst.h"
#include "ui/common/moraprog.h"
#include "ui/tests/label_dialog.h"
#include "ui/tests/ui_gui.h"
#include "ui/framework/mrxcvapp.h"

// The program's parts of the App: the unit tests of the windows run no loop.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

namespace {

// A list window that counts its timer's ticks.
class Counting : public ListWnd {
 public:
  Counting() : ListWnd(3003, 51, 4, 0, nullptr, 64, nullptr, 1, 0) {}
  std::vector<unsigned> ticks;

 protected:
  // Only records the id and does not call the base, so the size of ticks is the number of ticks
  // that Dispatch let through.
  void TimerTick(TimerEvent e) override { ticks.push_back(e.TimerID()); }
};

// Answers each close question with a value the test sets, 0 to refuse and 1 to allow, and keeps
// the windows that asked in order.
class Asking : public kvxtest::NullController {
 public:
  int answer = 0;
  std::vector<Window*> asked;
  int query_close(Window* w) override {
    asked.push_back(w);
    return answer;
  }
};

// One processEvents call may leave events that were posted while it ran, so several rounds are
// made before a window's state is read.
void settle() {
  for (int i = 0; i < 5; ++i) corbel::Application::current().processEvents();
}

class ListWindow : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::install_help_file(); }
  // The controller is a local of the test that sets it, so the global pointer must not outlast
  // that test.
  void TearDown() override { list_window_controller_set(nullptr); }
};

TEST_F(ListWindow, WithoutARecordOrDefaultsItOpens400By300) {
  Counting w;  // no settings file in this process: the read fails
  // Guards the premise: had a record been read, the size below would not be the fallback.
  ASSERT_NE(w._settingsReadResult(), 0);
  const Oblong client = w.CanvasRect();
  EXPECT_EQ(client.Right() - client.Left(), 400);
  EXPECT_EQ(client.Top() - client.Bottom(), 300);
}

TEST_F(ListWindow, UnderProgressInputIsDroppedAndEverythingElseDispatched) {
  struct Case {
    uint32_t msg;
    int progress;
    int answer;
    size_t ticks;
  };
  // An answer of 0 means the message was dropped. Close still gets 1 under progress, and the timer
  // ticks once with or without it.
  const std::vector<Case> cases{
      {corbel::kMsgChar, 1, 0, 0},  {corbel::kMsgButtonDown, 1, 0, 0}, {521, 1, 0, 0},
      {corbel::kMsgTimer, 1, 1, 1}, {corbel::kMsgTimer, 0, 1, 1},      {corbel::kMsgClose, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("message " + std::to_string(c.msg) + " progress " + std::to_string(c.progress));
    Counting w;
    if (c.progress != 0) w.ProgressOn();
    EXPECT_EQ(w._list()->Busy(), c.progress);
    corbel::Event raw(corbel::EventKind::raw, c.msg, 7, 0, w._frame());
    EXPECT_EQ(w.Dispatch(Event(&raw)), c.answer);
    EXPECT_EQ(w.ticks.size(), c.ticks);
    // Also runs for the case that never called ProgressOn, so an unmatched ProgressOff must leave
    // both counts at 0.
    w.ProgressOff();
    EXPECT_EQ(w._list()->Busy(), 0);
    EXPECT_EQ(w._progress(), 0);
  }
}

TEST_F(ListWindow, TheCloseQuestionIsTheControllersAndWithoutOneTheWindowCloses) {
  Counting w;
  corbel::Event raw(corbel::EventKind::raw, corbel::kMsgClose, 0, 0, w._frame());
  EXPECT_EQ(w.QueryClose(Event(&raw)), 1);
  Asking controller;
  list_window_controller_set(&controller);
  EXPECT_EQ(w.QueryClose(Event(&raw)), 0);
  controller.answer = 1;
  EXPECT_EQ(w.QueryClose(Event(&raw)), 1);
  // Two entries for three questions: the first was asked before the controller was set.
  EXPECT_EQ(controller.asked, (std::vector<Window*>{&w, &w}));
}

TEST_F(ListWindow, SelectRestoresAMinimisedWindowAndRaisesAnyOther) {
  Counting w;
  w._frame()->showModeless();
  settle();
  corbel::frame_set_state(*w._frame(), corbel::FrameState::minimized);
  settle();
  // Without this check the test could pass on a window that was never minimised.
  ASSERT_EQ(w.isIconic(), 1);
  w.Select();
  settle();
  EXPECT_EQ(w.isIconic(), 0);
  EXPECT_TRUE(w._frame()->isVisible());
  w.Select();
  settle();
  EXPECT_EQ(corbel::frame_state(*w._frame()), corbel::FrameState::normal);
}

TEST_F(ListWindow, AProgressIndicatorOverTheWindowKeepsItAndItsListBusyUntilItGoes) {
  Pointer normal(6), busy(5);
  tws->normal_pointer = &normal;
  tws->busy_pointer = &busy;
  Counting w;
  {
    ProgressIndicator progress(&w, 3003, 0, 100, 3003);
    EXPECT_EQ(w._progress(), 1);
    EXPECT_EQ(w._list()->Busy(), 1);
    EXPECT_TRUE(corbel::frame_busy(*w._frame())) << "the wait pointer";
  }
  EXPECT_EQ(w._progress(), 0);
  EXPECT_EQ(w._list()->Busy(), 0);
  EXPECT_FALSE(corbel::frame_busy(*w._frame()));
  // Both pointers refer to locals of this test and must be cleared before they go.
  tws->normal_pointer = tws->busy_pointer = nullptr;
}

TEST_F(ListWindow, TheDialogsOfAProcessWithAListWindowShareItsHelpWindow) {
  Counting w;
  ui_test::LabelDialog before(7100, 7631, 0x3);
  EXPECT_EQ(before.help_display(), nullptr);
  tws->own_window = &w;
  // This dialog differs from the first in two ways: own_window is set by now, and its last
  // argument has the bit 0x8 as well (0x3 + 0x8 = 0xB).
  ui_test::LabelDialog dialog(7100, 7631, 0xB);
  EXPECT_EQ(dialog.help_display(), w._help());
  tws->own_window = nullptr;
}

}  // namespace
