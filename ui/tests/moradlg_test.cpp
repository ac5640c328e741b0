// The dialog base and the dialog monitor in-process, offscreen: the
// standard buttons a bit set makes and what each answers, titles with and
// without a logged-on user, a failed construction that Show never shows,
// the dispatch under a progress indicator, the monitor's list and its
// shut-down.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/framework/gi_area.h"
#include "ui/common/moradlg.h"
#include "ui/tests/label_dialog.h"
#include "ui/tests/ui_gui.h"
#include "ui/framework/gi_tws.h"

namespace {

using ui_test::gui;

constexpr unsigned short kDialog = 7100;
// Title 7631 resolves to "Generate Plan" and also becomes the dialog's help panel, so the title
// test compares _helpId() with this same constant.
constexpr unsigned short kTitle = 7631;

// A dialog with one label that counts its timer's ticks.
class Plain : public ui_test::LabelDialog {
 public:
  explicit Plain(unsigned short buttons, unsigned short title = kTitle) : LabelDialog(kDialog, title, buttons) {}
  std::vector<unsigned> ticks;

 protected:
  // Keeps the timer id of each tick that reaches the dialog, so the dispatch test can count ticks
  // instead of relying on the returned answer alone.
  void TimerTick(TimerEvent e) override { ticks.push_back(e.TimerID()); }
};

// Reads the buttons by index, not by their place on the screen, so a comparison with this list
// checks the order as well as the set.
std::vector<unsigned> button_ids(const DialogWindow& d) {
  std::vector<unsigned> ids;
  for (int i = 0; i < d._buttonCount(); ++i) ids.push_back(d._button(i)->GetID());
  return ids;
}

// Dialogs enter themselves in the monitor when built and leave it when destroyed. The monitor is a
// fixture member and the dialogs are locals of the test bodies, so the list outlives its entries,
// and TearDown clears the global pointers before the area and the monitor go.
class MoraDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    gui();
    // area_ has no initialiser. Zeroing it leaves logon_user empty, and an empty user is what
    // gives a title without the name in brackets.
    std::memset(&area_, 0, sizeof area_);
    tws->shared_area = &area_;
    tws->dialog_monitor = &monitor_;
  }
  void TearDown() override {
    tws->shared_area = nullptr;
    tws->dialog_monitor = nullptr;
  }
  gi_shared_area area_;
  DialogMonitor monitor_;
};

TEST_F(MoraDialog, TheButtonBitsMakeTheStandardButtonsInTheirOrder) {
  struct Case {
    unsigned short bits;
    std::vector<unsigned> ids;
  };
  // Bit 0x1 makes OK, 0x2 Cancel, 0x4 Close and 0x8 Help, while 0x10 suppresses Cancel. So 0x1B =
  // 0x10+0x8+0x2+0x1 gives OK and Help, and 0x1E gives Close and Help although its Cancel bit is
  // set.
  for (const Case& c : std::vector<Case>{{0x3, {4001, 2}},
                                         {0x13, {4001}},
                                         {0x1B, {4001, 4008}},
                                         {0x0, {}},
                                         {0xF, {4001, 2, 4382, 4008}},
                                         {0x1E, {4382, 4008}}}) {
    SCOPED_TRACE("buttons " + std::to_string(c.bits));
    Plain d(c.bits);
    EXPECT_EQ(button_ids(d), c.ids);
    EXPECT_EQ(d._okButton() != nullptr, (c.bits & 0x1) != 0);
    // Cancel needs 0x2 set and 0x10 clear, hence the mask over both bits: 0x13 & 0x12 is 0x12, not
    // 0x2, so no Cancel is expected.
    EXPECT_EQ(d._cancelButton() != nullptr, (c.bits & 0x12) == 0x2);
    EXPECT_EQ(d._closeButton() != nullptr, (c.bits & 0x4) != 0);
    EXPECT_EQ(d._helpButton() != nullptr, (c.bits & 0x8) != 0);
  }
}

TEST_F(MoraDialog, TheClosingButtonsEndTheDialogWithTheirIdAndHelpAndOthersDoNot) {
  struct Case {
    unsigned id;
    int result;
    bool ends;
  };
  // Mask 0xF makes 4001, 2, 4382 and 4008. Id 4437 is not among them and still ends the dialog, so
  // the closing rule goes by the id, not by which standard buttons exist. A click that does not
  // end the dialog leaves the result at 0.
  for (const Case& c : std::vector<Case>{{4001, 4001, true},
                                         {2, 2, true},
                                         {4382, 4382, true},
                                         {4437, 4437, true},
                                         {4008, 0, false},
                                         {5000, 0, false}}) {
    SCOPED_TRACE("button " + std::to_string(c.id));
    Plain d(0xF);
    // Shown without a modal loop, so the test can click and then look at the frame itself; ending
    // the dialog is seen as the frame being hidden.
    d._frame()->showModeless();
    d.click(c.id);
    EXPECT_EQ(d.GetResult(), c.result);
    EXPECT_EQ(d._frame()->isVisible(), !c.ends);
  }
}

TEST_F(MoraDialog, TitlesCarryTheLoggedOnUserAndNoneKeepsTheHelpPanel) {
  Plain d(0x3, 302);
  EXPECT_EQ(d._frame()->text(), "Label");
  d.ChangeTitle(kTitle);
  EXPECT_EQ(d._frame()->text(), "Generate Plan");
  std::strcpy(area_.logon_user, "ADMIN");
  // The title id is the same as before and only the user has changed: ChangeTitle has to build the
  // text anew at each call, even for an unchanged id.
  d.ChangeTitle(kTitle);
  EXPECT_EQ(d._frame()->text(), "Generate Plan (ADMIN)");
  EXPECT_EQ(d._helpId(), kTitle);
  // Title 3001 reads "None" and has no help panel to offer. The current title id moves to 3001,
  // but the help id stays at 7631 from the title before.
  d.ChangeTitle(3001);
  EXPECT_EQ(d._frame()->text(), "None (ADMIN)");
  EXPECT_EQ(d._currentTitleId(), 3001u);
  EXPECT_EQ(d._helpId(), kTitle);
  // A user id that fills its whole field is read no further.
  std::memset(area_.logon_user, 'U', sizeof area_.logon_user);
  d.ChangeTitle(kTitle);
  EXPECT_EQ(d._frame()->text(), "Generate Plan (" + std::string(sizeof area_.logon_user, 'U') + ")");
}

TEST_F(MoraDialog, HideCancelPutsHelpInCancelsPlaceOnlyWhenOkCancelAndHelpAllExist) {
  // 0xB is OK, Cancel and Help together, the one combination in which Help has a gap to move into.
  Plain full(0xB);
  full._frame()->showModeless();
  // Taken before the call, because the expected place of Help is where Cancel stood until then.
  const Point cancel_at = full._cancelButton()->GetPosition();
  full.hide_cancel();
  EXPECT_EQ(full._helpButton()->GetPosition().X(), cancel_at.X());
  EXPECT_EQ(full._helpButton()->GetPosition().Y(), cancel_at.Y());
  EXPECT_FALSE(full._cancelButton()->_platform()->isVisible());

  Plain no_help(0x3);
  // With the frame shown, a visible Cancel afterwards proves that hide_cancel left it alone;
  // without Help there is nothing to put in its place.
  no_help._frame()->showModeless();
  no_help.hide_cancel();
  EXPECT_TRUE(no_help._cancelButton()->_platform()->isVisible());
}

TEST_F(MoraDialog, AFailedConstructionIsNeverShown) {
  Plain d(0x3);
  d.ErrConstruction(0x7001, 0, 0);
  EXPECT_EQ(d._constructionError(), 0x7001);
  // Returns at once: no modal loop runs for it.
  d.Show(0);
  EXPECT_FALSE(d._frame()->isVisible());
  EXPECT_EQ(d.GetResult(), 0);
}

TEST_F(MoraDialog, UnderProgressInputIsLeftToTheOtherHandlersAndTimersStillTick) {
  struct Case {
    uint32_t msg;
    int progress;
    int answer;
    size_t ticks;
  };
  // An answer of 0 leaves the message to other handlers. A timer message is answered with 1 and
  // ticks once whether or not progress is displayed; a character is answered with 0 in both
  // states.
  const std::vector<Case> cases{
      {corbel::kMsgChar, 1, 0, 0},        {corbel::kMsgButtonDown, 1, 0, 0}, {521, 1, 0, 0},
      {corbel::kMsgTimer, 1, 1, 1},       {512, 1, 0, 0},                    {corbel::kMsgTimer, 0, 1, 1},
      {corbel::kMsgChar, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("message " + std::to_string(c.msg) + " progress " + std::to_string(c.progress));
    // A new dialog for each row, so neither the tick count nor the progress flag carries over from
    // the row before.
    Plain d(0x3);
    d._setProgressDisplayed(c.progress);
    corbel::Event raw(corbel::EventKind::raw, c.msg, 7, 0, d._frame());
    EXPECT_EQ(d.Dispatch(Event(&raw)), c.answer);
    EXPECT_EQ(d.ticks.size(), c.ticks);
  }
  for (uint32_t msg : {corbel::kMsgChar, 513u, 515u, 521u}) {
    corbel::Event raw(corbel::EventKind::raw, msg, 0, 0, nullptr);
    EXPECT_TRUE(isInputEvent(Event(&raw))) << msg;
  }
  // The near misses: 512 and 522 lie just outside the accepted numbers 513 to 521 tried above, and
  // a key-down is not input although a character is.
  for (uint32_t msg : {512u, 522u, corbel::kMsgKeyDown, corbel::kMsgTimer}) {
    corbel::Event raw(corbel::EventKind::raw, msg, 0, 0, nullptr);
    EXPECT_FALSE(isInputEvent(Event(&raw))) << msg;
  }
}

TEST_F(MoraDialog, DialogsAreListedNewestFirstUntilTheyAreDeleted) {
  auto listed = [this] {
    std::vector<const MoraDlg*> out;
    for (const DialogList* n = monitor_.Head(); n != nullptr; n = n->next) out.push_back(n->dialog);
    return out;
  };
  // Held by pointer so they can be deleted out of order: the middle entry first, then the head,
  // then the last one, which must leave the list empty.
  auto first = std::make_unique<Plain>(0x3);
  auto second = std::make_unique<Plain>(0x3);
  auto third = std::make_unique<Plain>(0x3);
  EXPECT_EQ(listed(), (std::vector<const MoraDlg*>{third.get(), second.get(), first.get()}));
  second.reset();
  EXPECT_EQ(listed(), (std::vector<const MoraDlg*>{third.get(), first.get()}));
  // One not listed: nothing changes.
  monitor_.RemoveDialog(nullptr);
  EXPECT_EQ(listed(), (std::vector<const MoraDlg*>{third.get(), first.get()}));
  third.reset();
  first.reset();
  EXPECT_EQ(monitor_.Head(), nullptr);
}

TEST_F(MoraDialog, ShutDownEndsEveryListedDialogWithZeroAndDisableReachesEach) {
  Plain a(0x3), b(0x3);
  for (Plain* d : {&a, &b}) {
    d->_frame()->showModeless();
    // The click gives each dialog the result 4001 and hides it, so it is shown again. Without this
    // a result of 0 after ShutDown would prove nothing, since a dialog that has not been ended
    // answers 0 as well.
    d->click(4001);
    d->_frame()->showModeless();
    ASSERT_EQ(d->GetResult(), 4001);
  }
  monitor_.Disable();
  EXPECT_FALSE(a._frame()->isEnabled());
  EXPECT_FALSE(b._frame()->isEnabled());
  monitor_.Enable();
  EXPECT_TRUE(a._frame()->isEnabled());
  monitor_.ShutDown();
  for (Plain* d : {&a, &b}) {
    EXPECT_EQ(d->GetResult(), 0);
    EXPECT_FALSE(d->_frame()->isVisible());
  }
}

}  // namespace
