// The framework's controls in-process, offscreen, each in a dialog built
// as the GUI builds one (declared, placed in the grid, sized, migrated,
// tidied up): the remembered states and values, the scroll bar's mapping,
// the buttons' texts and states, list and combo boxes, entry fields, the
// static text, the spins, the composites and the dialog's own layout. The
// layer controls are read back for what the user would see.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <cstring>
#include <functional>

#include "mora/co/tests/test_locales.h"
#include "platform/corbel/control.h"
#include "platform/corbel/uiport.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/tests/ui_built.h"
#include "ui/tests/ui_gui.h"

using mrxcv::Range;

namespace {

using ui_test::Built;
using ui_test::gui;
using ui_test::layer;

using ui_test::kNoStyle;

// gtest runs TearDown even when an ASSERT ends a test body early, so a test that fails after
// taking a locale still hands the usual one to the next test.
class Controls : public ::testing::Test {
 protected:
  void SetUp() override { gui(); }
  // A test that takes another locale leaves the next one the usual.
  void TearDown() override { co_testloc::use_locale("C.UTF-8"); }
};

TEST_F(Controls, StatesGivenBeforePlacementReachTheMigratedControlAndTheLastCallWins) {
  // calls holds method names separated by blanks, applied in order to a control that is not yet
  // placed; visible and enabled are what the platform control must report after migration.
  struct Case {
    std::string calls;
    bool visible, enabled;
  };
  const std::vector<Case> cases{
      {"", true, true},        {"hide show", true, true},     {"show hide", false, true},
      {"disable", true, false}, {"disable enable", true, true}, {"hide disable", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("calls: " + c.calls);
    Built b;
    CheckBox box(&b.dialog, ResID(301));
    // Extraction splits the string at blanks. The empty string yields no word, so the first case
    // runs no call at all and checks the defaults.
    std::istringstream in(c.calls);
    for (std::string call; in >> call;) {
      if (call == "hide") box.Hide();
      if (call == "show") box.Show();
      if (call == "enable") box.Enable();
      if (call == "disable") box.Disable();
    }
    // The pattern used by the dialog tests: finish runs the first callback to place the controls
    // in the grid, then the second to move them to the dialog canvas, shifted by the given offset.
    // Calls made before finish can only be remembered, since _platform() is still null; calls made
    // inside the first callback reach the placed control, and calls made after finish reach the
    // migrated one.
    b.finish([&](corbel::MultiCellCanvas* g) { box._setPositionAndStyle(g, 1, 1, 1, 1, ResID(301), kNoStyle); },
             [&](corbel::Canvas* to, Point at) { box._migrate(to, at, 1); });
    EXPECT_EQ(box._platform()->isVisible(), c.visible);
    EXPECT_EQ(box._platform()->isEnabled(), c.enabled);
    // After migration a call acts at once and the remembered state stays.
    const uint8_t remembered = box._showState();
    // The call is chosen to go against the case's result, so it has to change something. For "show
    // hide" the box is hidden, Show makes it visible, and _showState() must still hold what the
    // calls before placement left.
    if (c.visible) {
      box.Hide();
    } else {
      box.Show();
    }
    EXPECT_EQ(box._platform()->isVisible(), !c.visible);
    EXPECT_EQ(box._showState(), remembered);
  }
}

TEST_F(Controls, ADeclaredControlAnswersWhatItKnowsAndLeavesTheRegistryAlone) {
  Built b;
  const uint32_t before = _thisApp->Count();
  {
    // Made on the heap so that it can be destroyed here, without ever being placed. The count
    // after the delete then covers constructor and destructor together.
    auto* box = new CheckBox(&b.dialog, ResID(42));
    EXPECT_EQ(static_cast<unsigned>(box->GetID()), 42u);
    EXPECT_EQ(box->GetParent(), &b.dialog);
    // Index 1 has no handle at any stage, while index 0 gives the platform control once there is
    // one, as checked after migration below.
    EXPECT_EQ(box->Handle(1), nullptr);
    EXPECT_EQ(box->_platform(), nullptr);
    delete box;
  }
  EXPECT_EQ(_thisApp->Count(), before);

  CheckBox box(&b.dialog, ResID(42));
  b.finish([&](corbel::MultiCellCanvas* g) { box._setPositionAndStyle(g, 1, 1, 1, 1, ResID(301), kNoStyle); },
           [&](corbel::Canvas* to, Point at) { box._migrate(to, at, 1); });
  // Placing and migrating together add one entry, not two, although the control is first set up in
  // the grid and then moved to the dialog canvas.
  EXPECT_EQ(_thisApp->Count(), before + 1);
  // The registry finds the entry by the platform pointer. It holds type 4 for a check box; further
  // tests expect 3 for a push button, 6 for a static text, 7 for an entry field, 9 for a combo box
  // and 10 for a list box.
  EXPECT_EQ(_thisApp->_va2cv(box._platform())->type, 4);
  EXPECT_EQ(box.Handle(0), box._platform());
  EXPECT_EQ(box.Handle(1), nullptr);
  const Point at = box.GetPosition();
  // ChangePosition answers the position held before the call. The position is therefore read
  // first, to compare with both the answer and the new place.
  const Point was = box.ChangePosition(Point(at.X() + 7, at.Y() + 3));
  EXPECT_EQ(was.X(), at.X());
  EXPECT_EQ(was.Y(), at.Y());
  EXPECT_EQ(box.GetPosition().X(), at.X() + 7);
  EXPECT_EQ(box.GetPosition().Y(), at.Y() + 3);
  const Dimension size = box.GetSize();
  // ChangeSize likewise answers the former size, and the new one is read back from the control.
  const Dimension old = box.ChangeSize(Dimension(120, 30));
  EXPECT_EQ(old.Width(), size.Width());
  EXPECT_EQ(old.Height(), size.Height());
  EXPECT_EQ(box.GetSize().Width(), 120);
}

TEST_F(Controls, ControlsLandAtTheirPhaseOnePlacePlusTheOffsetAndRowButtonsAtTheirRowPlace) {
  Built b(1);
  FixedText label(&b.dialog, ResID(302));
  SingleLineEdit entry(&b.dialog, ResID(303));
  // Declared outside the callbacks because the widths are compared again after finish has
  // returned.
  corbel::Rect placedLabel, placedEntry;
  b.finish(
      [&](corbel::MultiCellCanvas* g) {
        label._setPositionAndStyle(g, 1, 1, 1, 1, ResID(302), kNoStyle);
        entry._setPositionAndStyle(g, 2, 1, 2, 1, ResID(303), kNoStyle);
        // The grid keeps the cell as the four numbers passed to _setPositionAndStyle, in the same
        // order.
        EXPECT_EQ(g->cellOf(entry._platform()), (std::array<int, 4>{2, 1, 2, 1}));
      },
      [&](corbel::Canvas* to, Point at) {
        // These must be read before the _migrate calls: afterwards _platform() answers with the
        // shifted rectangle, and the place in the grid can no longer be had from it.
        placedLabel = label._platform()->rect();
        placedEntry = entry._platform()->rect();
        // With an offset of 0 the sum for the label below would hold even if _migrate ignored the
        // offset, so it must be positive for that check to mean anything.
        EXPECT_GT(at.Y(), 0);
        label._migrate(to, at);
        entry._migrate(to, at);
        EXPECT_EQ(label._platform()->rect().y, placedLabel.y + at.Y());
        EXPECT_EQ(entry._platform()->rect().x, placedEntry.x + at.X());
      });
  EXPECT_EQ(label._platform()->parent(), b.dialog._dialogCanvas());
  EXPECT_EQ(label._platform()->rect().width, placedLabel.width);
  EXPECT_EQ(entry._platform()->rect().width, placedEntry.width);
  // The row's button sits below every control of the grid, inside the
  // dialog canvas, and no cell holds it.
  const corbel::Rect button = b.dialog._button(0)->_platform()->rect();
  // y grows upwards, so the button's top edge is y + height. For whole numbers, "less than y + 1"
  // means "at most y": a button at y 5 with height 26 ends at 31, which passes for a label at 31
  // and fails for one at 30.
  EXPECT_LT(button.y + button.height, label._platform()->rect().y + 1);
  EXPECT_GE(button.y, 0);
  EXPECT_EQ(b.dialog._button(0)->_platform()->parent(), b.dialog._dialogCanvas());
}

// The platform position is the program's position minus the range's minimum plus 1. In the range 1
// to 12, thumb 12 gives 12 - 1 + 1 = 12; with no range set the minimum is 0, so thumb 5 gives 5 -
// 0 + 1 = 6. GetThumbPos undoes this and answers the program's number.
TEST_F(Controls, TheScrollBarMapsProgramPositionsOntoThePlatformsFromOne) {
  struct Case {
    bool range;
    int thumb;
    int platformThumb;
    std::pair<int, int> platformRange;
    std::pair<int, int> programRange;
  };
  const std::vector<Case> cases{
      {true, 1, 1, {0, 12}, {0, 12}},
      {true, 12, 12, {0, 12}, {0, 12}},
      {false, 5, 6, {0, 99}, {0, 99}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("thumb " + std::to_string(c.thumb));
    Built b;
    VertScrollBar bar(&b.dialog, ResID(310));
    // Without this call the bar keeps its default range, which reads 0 to 99 on both sides.
    if (c.range) bar.SetRange(Range(1, 12));
    b.finish([&](corbel::MultiCellCanvas* g) { bar._setPositionAndStyle(g, 1, 1, 1, 1); },
             [&](corbel::Canvas* to, Point at) { bar._migrate(to, at); });
    auto& l = layer<corbel::VertScrollBar>(bar);
    bar.SetThumbPos(c.thumb);
    EXPECT_EQ(l.position(), c.platformThumb);
    EXPECT_EQ(bar.GetThumbPos(), c.thumb);
    EXPECT_EQ(std::make_pair(l.minimum(), l.maximum()), c.platformRange);
    // GetRange answers in the platform's terms: after SetRange(Range(1, 12)) the program reads
    // back 0 to 12, not 1 to 12.
    const Range r = bar.GetRange();
    EXPECT_EQ(std::make_pair(r.Min(), r.Max()), c.programRange);
  }
}

TEST_F(Controls, TheScrollBarTakesWhatWasRememberedBeforePlacementNotWhatCameBetween) {
  Built b;
  VertScrollBar bar(&b.dialog, ResID(310));
  // A range that does not start at 0 or 1, so that a position passed on unmapped would show.
  bar.SetRange(Range(10, 20));
  bar.SetUnit(2);
  bar.SetBlock(5);
  bar.SetThumbPos(15);
  b.finish(
      [&](corbel::MultiCellCanvas* g) {
        bar._setPositionAndStyle(g, 1, 1, 1, 1);
        EXPECT_GE(bar._platform()->minimumSize().height, 37);
      },
      [&](corbel::Canvas* to, Point at) {
        bar.SetUnit(9);  // reaches the first scroll bar only
        bar._migrate(to, at);
      });
  // 2 and not 9: the call made between placement and migration acted on the placed bar without
  // replacing the remembered unit, and migration applies the remembered one.
  EXPECT_EQ(bar.GetUnit(), 2u);
  EXPECT_EQ(bar.GetBlock(), 5u);
  EXPECT_EQ(bar.GetThumbPos(), 15);
  // The range 10 to 20 has 20 - 10 + 1 = 11 positions, so the platform's maximum is 11. Thumb 15
  // corresponds to 15 - 10 + 1 = 6 there and must still read as 15 above.
  EXPECT_EQ(layer<corbel::VertScrollBar>(bar).maximum(), 11);
}

TEST_F(Controls, ButtonTextsComeFromTheTableUnlessTheProgramGaveOne) {
  struct Case {
    unsigned textId;
    const char* programText;  // null: none
    std::string shown;
  };
  const std::vector<Case> cases{
      {301, nullptr, "Push from the table"},
      {1, nullptr, ""},                   // the table's "--EMPTY--"
      {1, "--EMPTY--", "--EMPTY--"},      // the program's, shown as written
      {301, "Mine", "Mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text id " + std::to_string(c.textId));
    Built b;
    PushButton button(&b.dialog, ResID(320));
    // SetText is left out altogether for a null text, since giving "--EMPTY--" or any other text
    // counts as the program's own and hides the table's entry.
    if (c.programText != nullptr) button.SetText(c.programText);
    b.finish([&](corbel::MultiCellCanvas* g) { button._setPositionAndStyle(g, 1, 1, 1, 1, ResID(c.textId), kNoStyle); },
             [&](corbel::Canvas* to, Point at) { button._migrate(to, at, 1); });
    EXPECT_EQ(button._platform()->text(), c.shown);
    EXPECT_TRUE(button._platform()->isBold());
  }
  Built b;
  PushButton button(&b.dialog, ResID(320));
  b.finish([&](corbel::MultiCellCanvas* g) { button._setPositionAndStyle(g, 1, 1, 1, 1, ResID(301), kNoStyle); },
           [&](corbel::Canvas* to, Point at) { button._migrate(to, at, 1); });
  // After migration a new text replaces the one from the table at once.
  button.SetText("Cancel");
  EXPECT_EQ(button._platform()->text(), "Cancel");
  // Five bytes hold four characters and the terminator, so "Cancel" reads as "Canc". GetTextLen
  // still counts the whole text, 6, and so tells a caller how much was cut.
  char small[5];
  button.GetText(small, sizeof small);
  EXPECT_STREQ(small, "Canc");
  EXPECT_EQ(button.GetTextLen(), 6u);
  // A two-byte character that does not fit whole is left out.
  button.SetText("Größe");
  // Four bytes leave three for text: "G", "r" and only the first of the two bytes of "ö", which is
  // dropped rather than copied in half.
  button.GetText(small, 4);
  EXPECT_STREQ(small, "Gr");
}

TEST_F(Controls, DisplayOnlyTextIsReadWithoutAControl) {
  Built b;
  PushButton button(&b.dialog, ResID(320));
  // finish is not called in this test, so there is no platform control to ask. In this mode
  // SetText must keep the text in the button and GetText must answer from it.
  button._setDialogMode(3);
  button.SetText("shown only");
  char buffer[32];
  button.GetText(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "shown only");
}

TEST_F(Controls, RadioAndCheckStatesAreRememberedAndApplied) {
  struct Case {
    std::string kind;
    int value;
    bool before;  // given before placement
    int state;    // GetState / isChecked afterwards
  };
  // The two kinds treat 2 differently. For a radio button only 1 selects, and 0 and 2 both leave
  // it off; for a check box 1 and 2 both check it, and isChecked answers 1 for either.
  const std::vector<Case> cases{
      {"radio", 1, true, 1},  {"radio", 2, true, 0},  {"radio", 0, false, 0}, {"radio", 2, false, 0},
      {"check", 1, true, 1},  {"check", 2, true, 1},  {"check", 0, false, 0}, {"check", 2, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.value) + (c.before ? " before" : " after"));
    Built b;
    RadioButton radio(&b.dialog, ResID(330));
    CheckBox check(&b.dialog, ResID(331));
    auto set = [&] {
      if (c.kind == "radio") {
        radio.SetState(c.value);
      } else {
        check.SetChecked(c.value);
      }
    };
    // The answer is normalised to 0 or 1, which is why state can differ from value: a check box
    // given 2 answers 1.
    auto get = [&] { return c.kind == "radio" ? radio.GetState() : check.isChecked(); };
    // Both kinds start from 1, so that a case expecting 0 passes only if the later call really
    // took the state away.
    if (c.kind == "radio") {
      radio.SetState(1);
    } else {
      check.SetChecked(1);
    }
    // Here the answer comes from the remembered value, as there is no platform control yet. The
    // same question is asked again after migration.
    if (c.before) {
      set();
      EXPECT_EQ(get(), c.state);
    }
    b.finish(
        [&](corbel::MultiCellCanvas* g) {
          radio._setPositionAndStyle(g, 1, 1, 1, 1, ResID(301), kNoStyle);
          check._setPositionAndStyle(g, 1, 2, 1, 1, ResID(301), kNoStyle);
        },
        [&](corbel::Canvas* to, Point at) {
          radio._migrate(to, at, 1);
          check._migrate(to, at, 1);
        });
    if (!c.before) set();
    EXPECT_EQ(get(), c.state);
    // Reads the platform control itself, so that a correct answer from the framework cannot hide a
    // state that was never applied.
    const bool shown = c.kind == "radio" ? layer<corbel::RadioButton>(radio).isSelected()
                                         : layer<corbel::CheckBox>(check).isSelected();
    EXPECT_EQ(shown, c.state == 1);
  }
}

TEST_F(Controls, ListBoxesAddFindDeleteAndSelectAsTheirOperationsSay) {
  Built b;
  ListBox list(&b.dialog, ResID(340));
  MultiSelListBox multi(&b.dialog, ResID(341));
  // Without a control nothing is added or deleted.
  EXPECT_EQ(list.AddString("early", -1), 0);
  EXPECT_EQ(list.DelString(0), 0);
  b.finish(
      [&](corbel::MultiCellCanvas* g) {
        list._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), corbel::style::multipleSel);
        multi._setPositionAndStyle(g, 2, 1, 1, 1, ResID(1), corbel::style::extendedSel);
      },
      [&](corbel::Canvas* to, Point at) {
        list._migrate(to, at);
        multi._migrate(to, at);
      });
  // The style given at placement does not make a ListBox more than single: it was placed with
  // multipleSel. The MultiSelListBox was placed with extendedSel and reads as multiple.
  EXPECT_EQ(layer<corbel::ListBox>(list).selecting(), corbel::ListBox::Selecting::single);
  EXPECT_EQ(layer<corbel::ListBox>(multi).selecting(), corbel::ListBox::Selecting::multiple);
  // AddString answered 0 for "early", which is also the index of a first item, so only the count
  // shows that nothing was kept for the migrated list.
  EXPECT_EQ(list.GetCount(), 0);

  EXPECT_EQ(list.AddString("AB", -1), 0);
  EXPECT_EQ(list.AddString("abc", -1), 1);
  EXPECT_EQ(list.AddString("--EMPTY--", -1), 2);
  // Filled beforehand so that an empty result can be told from a buffer that was not written. A
  // list box stores "--EMPTY--" as an empty text, and GetString must write that.
  char buffer[16] = "kept";
  EXPECT_EQ(list.GetString(buffer, 2, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
  // exact 0 looks for an item that begins with the text, exact 1 for one equal to it; both heed
  // case. Among "AB" and "abc", the text "ab" finds index 1 as a beginning and nothing as a whole
  // item.
  struct Find {
    const char* text;
    int exact, index;
  };
  for (const Find& f : std::vector<Find>{{"ab", 0, 1}, {"ab", 1, -1}, {"AB", 1, 0}, {"abc", 1, 1}, {"x", 0, -1}}) {
    SCOPED_TRACE(std::string("find ") + f.text + " exact " + std::to_string(f.exact));
    EXPECT_EQ(list.FindString(f.text, f.exact), f.index);
  }
  // Nothing selected: no current string, the buffer stays; no deletion.
  std::strcpy(buffer, "kept");
  EXPECT_EQ(list.GetCurrentString(buffer), 0);
  EXPECT_STREQ(buffer, "kept");
  // An index of -1 stands for the selected item, so with no selection there is nothing to delete.
  // The same call answers 1 further down, once "abc" is selected.
  EXPECT_EQ(list.DelString(-1), 0);
  EXPECT_EQ(list.GetCount(), 3);
  // Selection changes.
  EXPECT_EQ(list.ChangeCurrentIndex(1), 1);
  EXPECT_EQ(list.ChangeCurrentIndex(1), 0);
  EXPECT_EQ(list.ChangeCurrentIndex(99), 0);
  EXPECT_EQ(list.GetCurrentIndex(), 1);
  EXPECT_EQ(list.GetCurrentString(buffer), 1);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(list.DelString(-1), 1);
  EXPECT_EQ(list.GetCount(), 2);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  // An explicit index wins over the list style.
  list.SetStdStyle(BaseListBox::SortAscending);
  // In a sorted list, -1 leaves the place to the sorting, and the answer is the index found: "b"
  // goes before "d" at 0, then "c" between them at 1. "zzz" sorts last but goes first, because
  // index 0 is given.
  EXPECT_EQ(list.AddString("d", -1), 0);
  EXPECT_EQ(list.AddString("b", -1), 0);
  EXPECT_EQ(list.AddString("c", -1), 1);
  EXPECT_EQ(list.AddString("zzz", 0), 0);
  std::vector<std::string> order;
  for (int i = 0; i < list.GetCount(); ++i) order.push_back(layer<corbel::ListBox>(list).itemText(i));
  EXPECT_EQ(order, (std::vector<std::string>{"zzz", "b", "c", "d"}));

  // The walk over the selection.
  EXPECT_EQ(multi.GetFirstSelected(), -1);
  for (const char* item : {"a", "b", "c", "d", "e", "f", "g"}) multi.AddString(item, -1);
  // An answer of 1 does not mean that anything was selected. The reversed range 5 to 3 answers 1
  // and selects nothing, and so does index 40 in a list of seven, which is why the number of
  // selected items is checked separately.
  EXPECT_EQ(multi.ChangeSelected(Range(5, 3), 1), 1);
  EXPECT_EQ(multi.GetNoSelected(), 0);
  EXPECT_EQ(multi.ChangeSelected(Range(1, 2), 1), 1);
  EXPECT_EQ(multi.ChangeSelected(5, 1), 1);
  EXPECT_EQ(multi.ChangeSelected(40, 1), 1);
  EXPECT_EQ(multi.GetNoSelected(), 3);
  // GetFirstSelected starts the walk and GetNextSelected goes on from the last answer, so the
  // order of these calls matters. The selected indexes 1, 2 and 5 come in turn, then -1 ends the
  // walk, and GetFirstSelected starts it afresh.
  EXPECT_EQ(multi.GetFirstSelected(), 1);
  EXPECT_EQ(multi.GetNextSelected(), 2);
  EXPECT_EQ(multi.GetNextSelected(), 5);
  EXPECT_EQ(multi.GetNextSelected(), -1);
  EXPECT_EQ(multi.GetFirstSelected(), 1);
  // The second argument 0 deselects. That leaves 1 and 5 selected for ClearSelected to remove.
  EXPECT_EQ(multi.ChangeSelected(2, 0), 1);
  EXPECT_EQ(multi.ClearSelected(), 1);
  EXPECT_EQ(multi.GetNoSelected(), 0);
}

// A list refilled with its drawing suspended holds every row once drawing
// resumes, and its suspension is its own: the dialog around it is not held.
TEST_F(Controls, AListBoxsDrawingIsSuspendedUntilItResumesAndTheRefillIsWhole) {
  Built b;
  MultiSelListBox multi(&b.dialog, ResID(341));
  b.finish([&](corbel::MultiCellCanvas* g) { multi._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle); },
           [&](corbel::Canvas* to, Point at) { multi._migrate(to, at); });
  // list and multi reach the same control, one through the layer and one through the framework, so
  // rows changed through multi are read back through list.
  auto& list = layer<corbel::ListBox>(multi);
  for (const char* item : {"old1", "old2"}) multi.AddString(item, -1);
  EXPECT_FALSE(list.isDrawingSuspended());
  EXPECT_TRUE(list.suspendDrawing().isDrawingSuspended());
  multi.Clear();
  for (const char* item : {"a", "b", "c"}) multi.AddString(item, -1);
  // Neither Clear nor AddString ends the suspension; only resumeDrawing does. A refill through the
  // framework can therefore stand between the two calls.
  EXPECT_TRUE(list.isDrawingSuspended());
  EXPECT_FALSE(list.resumeDrawing().isDrawingSuspended());
  std::vector<std::string> rows;
  for (int i = 0; i < list.count(); ++i) rows.push_back(list.itemText(i));
  EXPECT_EQ(rows, (std::vector<std::string>{"a", "b", "c"}));
  // Resuming a list that was never suspended leaves it drawn.
  EXPECT_FALSE(list.resumeDrawing().isDrawingSuspended());
}

TEST_F(Controls, SetTopPutsTheItemAtTheTopOfTheListAListBoxOrASimpleComboShows) {
  Built b;
  ListBox list(&b.dialog, ResID(340));
  ComboBox combo(&b.dialog, ResID(350));
  b.finish(
      [&](corbel::MultiCellCanvas* g) {
        list._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle);
        combo._setPositionAndStyle(g, 2, 1, 1, 1, ResID(1), kNoStyle);
      },
      [&](corbel::Canvas* to, Point at) {
        list._migrate(to, at);
        combo._migrate(to, at);
      });
  // Sixty items, so that many more follow item 40 when it is put at the top of the view.
  for (int i = 0; i < 60; ++i) {
    list.AddString(("item " + std::to_string(i)).c_str(), -1);
    combo.AddString(("item " + std::to_string(i)).c_str(), -1);
  }
  auto& shownList = layer<corbel::ListBox>(list);
  auto& shownCombo = layer<corbel::ComboBox>(combo);
  // Taken after the filling, because adding items to an editable combo can itself choose one. Only
  // a change made by SetTop should show at the end.
  const int chosen = combo.GetCurrentIndex();
  // kNoStyle must give a simple combo for the topIndex checks to apply, so the test stops here if
  // it does not.
  ASSERT_EQ(shownCombo.style(), corbel::ComboStyle::simple);
  EXPECT_EQ(shownList.topIndex(), 0);
  EXPECT_EQ(shownCombo.topIndex(), 0);
  // Forward, back again, and an index past the end leaves the view alone.
  for (const auto& [index, top] : std::vector<std::pair<unsigned, int>>{{40, 40}, {3, 3}, {999, 3}}) {
    // The cases build on one another: 999 is expected to leave the top at 3 only because the case
    // before it put it there.
    SCOPED_TRACE("SetTop " + std::to_string(index));
    list.SetTop(index);
    combo.SetTop(index);
    EXPECT_EQ(shownList.topIndex(), top);
    EXPECT_EQ(shownCombo.topIndex(), top);
  }
  // Scrolling chooses nothing.
  EXPECT_EQ(combo.GetCurrentIndex(), chosen);
}

TEST_F(Controls, SortedInsertionFollowsTheLocalesCollation) {
  // The expected orders hold only under German collation, which sorts "Ä" with "A". Compared by
  // bytes, "Ä" begins with 0xC3, above "Z" at 0x5A, and "Äpfel" would come last in ascending
  // order.
  ASSERT_TRUE(co_testloc::use_locale("de_DE.UTF-8"));
  struct Case {
    BaseListBox::ListBoxStyle style;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases{
      {BaseListBox::SortAscending, {"Äpfel", "Birne", "Zitrone"}},
      {BaseListBox::SortDescending, {"Zitrone", "Birne", "Äpfel"}},
      {BaseListBox::AppendLast, {"Birne", "Zitrone", "Äpfel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.style));
    Built b;
    ListBox list(&b.dialog, ResID(340));
    b.finish([&](corbel::MultiCellCanvas* g) { list._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle); },
             [&](corbel::Canvas* to, Point at) { list._migrate(to, at); });
    list.SetStdStyle(c.style);
    // "Äpfel" is added last, so each style gives a different order and AppendLast cannot be
    // mistaken for a sorted one.
    for (const char* item : {"Birne", "Zitrone", "Äpfel"}) list.AddString(item, -1);
    std::vector<std::string> order;
    for (int i = 0; i < list.GetCount(); ++i) order.push_back(layer<corbel::ListBox>(list).itemText(i));
    EXPECT_EQ(order, c.order);
  }
  // The combo box sorts the same way.
  Built b;
  ComboBox combo(&b.dialog, ResID(350));
  // Style and items are both given before placement, so the remembered items must be in sorted
  // order by the time the migrated combo shows them.
  combo.SetStdStyle(ComboBox::SortAscending);
  for (const char* item : {"Birne", "Äpfel"}) combo.AddString(item, -1);
  b.finish([&](corbel::MultiCellCanvas* g) { combo._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle); },
           [&](corbel::Canvas* to, Point at) { combo._migrate(to, at); });
  EXPECT_EQ(layer<corbel::ComboBox>(combo).itemText(0), "Äpfel");
}

TEST_F(Controls, AComboKeepsItsItemsAndIndexUntilItIsMigrated) {
  Built b;
  ComboBox combo(&b.dialog, ResID(350));
  // Before placement AddString answers 0 for each item, not its index. The index 7 lies past the
  // end, and the items keep the order in which they were added.
  for (const char* item : {"one", "--EMPTY--", "three"}) EXPECT_EQ(combo.AddString(item, 7), 0);
  EXPECT_EQ(combo.GetCurrentIndex(), -1);
  // The answer is 0 even though the index is remembered, unlike the list box's answer of 1 for a
  // change. The last index given, 2, is the one applied at migration.
  EXPECT_EQ(combo.ChangeCurrentIndex(1), 0);
  EXPECT_EQ(combo.ChangeCurrentIndex(2), 0);
  EXPECT_EQ(combo.GetCurrentIndex(), 2);
  b.finish(
      [&](corbel::MultiCellCanvas* g) {
        combo._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), corbel::style::dropDownListCombo);
        // Items given to the placed combo stay on that first control.
        combo.AddString("lost", -1);
      },
      [&](corbel::Canvas* to, Point at) { combo._migrate(to, at); });
  // Migration hands the remembered items over and keeps none back. "lost" is not among the three,
  // as it went to the placed control only.
  EXPECT_EQ(combo._pendingCount(), 0u);
  auto& l = layer<corbel::ComboBox>(combo);
  EXPECT_EQ(l.style(), corbel::ComboStyle::dropDownList);
  ASSERT_EQ(combo.GetCount(), 3);
  // A combo keeps "--EMPTY--" as written, where a list box turns it into an empty text.
  EXPECT_EQ(l.itemText(1), "--EMPTY--");
  EXPECT_EQ(l.itemText(2), "three");
  EXPECT_EQ(combo.GetCurrentIndex(), 2);
  char buffer[4];
  EXPECT_EQ(combo.GetCurrentString(buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "thr");
  // The search by beginning heeds case here too: "THR" finds nothing, while "th" finds "three" at
  // 2.
  EXPECT_EQ(combo.FindString("THR", 0), -1);
  EXPECT_EQ(combo.FindString("th", 0), 2);
  // -1 again means the current item, here index 2.
  EXPECT_EQ(combo.DelString(-1), 1);
  EXPECT_EQ(combo.GetCount(), 2);
}

// A drop-down list, and an editable combo filled without a choice, choose
// none of the items added to them: the list shows nothing, the editable one
// keeps the text it had, until an item is chosen, which stays chosen as
// more are added. An editable combo left as it is shows its first item.
TEST_F(Controls, ACombosItemsChooseNoneOfThemWhereItIsFilledWithoutAChoice) {
  // typed is the text put into the field before the items are added, with "" meaning that none is
  // set. index and shown are what must hold after two items were added and before one is chosen.
  struct Case {
    corbel::Style style;
    bool without_choice;
    const char* typed;
    int index;
    const char* shown;
  };
  for (const Case c : {Case{corbel::style::dropDownListCombo, false, "", -1, ""},
                       Case{corbel::style::dropDownCombo, true, "", -1, ""},
                       Case{corbel::style::dropDownCombo, true, "typed", -1, "typed"},
                       Case{corbel::style::simpleCombo, true, "typed", -1, "typed"},
                       Case{corbel::style::dropDownCombo, false, "", 0, "one"}}) {
    SCOPED_TRACE(std::string("style ") + std::to_string(c.style.more) + (c.without_choice ? " without choice " : " ") +
                 c.typed);
    Built b;
    ComboBox combo(&b.dialog, ResID(350));
    b.finish([&](corbel::MultiCellCanvas* g) { combo._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), c.style); },
             [&](corbel::Canvas* to, Point at) { combo._migrate(to, at); });
    auto& l = layer<corbel::ComboBox>(combo);
    // This has to come before the first AddString. In an editable combo without it, the first item
    // added is chosen, as the last case shows with index 0 and "one".
    if (c.without_choice) l.setFilledWithoutChoice();
    if (*c.typed != '\0') l.setText(c.typed);
    for (const char* item : {"one", "two"}) combo.AddString(item, -1);
    EXPECT_EQ(combo.GetCurrentIndex(), c.index);
    EXPECT_EQ(l.text(), c.shown);
    // "two" is chosen at index 1, then "three" is put in front of it and moves it to index 2. The
    // text is compared, not the index, as the choice must follow the item.
    l.select(1);
    combo.AddString("three", 0);
    EXPECT_EQ(l.text(), "two") << "the chosen item stays chosen";
  }
}

TEST_F(Controls, EntryStylesAndLimitsBeforeAndAfterPlacement) {
  struct Case {
    std::vector<Edit::EditStyle> before, after;
    bool masked, readOnly, upper;
  };
  using E = Edit;
  // Each SetStdStyle call replaces the one before: read-only followed by framed is no longer
  // read-only, nor is read-only followed after placement by upper case. Masking and upper case
  // take effect only if set before placement, so the same style in the second list leaves the
  // field plain, while read-only works from either list.
  const std::vector<Case> cases{
      {{E::EditUnreadable}, {}, true, false, false},
      {{}, {E::EditUnreadable}, false, false, false},
      {{E::EditReadOnly, E::EditFramed}, {}, false, false, false},
      {{E::EditReadOnly}, {}, false, true, false},
      {{}, {E::EditReadOnly}, false, true, false},
      {{E::EditReadOnly}, {E::EditUpperCase}, false, false, false},
      {{E::EditUpperCase}, {}, false, false, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    Built b;
    SingleLineEdit entry(&b.dialog, ResID(360));
    for (auto s : c.before) entry.SetStdStyle(s);
    b.finish([&](corbel::MultiCellCanvas* g) { entry._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle); },
             [&](corbel::Canvas* to, Point at) { entry._migrate(to, at); });
    for (auto s : c.after) entry.SetStdStyle(s);
    auto& f = layer<corbel::EntryField>(entry);
    EXPECT_EQ(f.isMasked(), c.masked);
    EXPECT_EQ(f.isReadOnly(), c.readOnly);
    EXPECT_EQ(f.isUpperCase(), c.upper);
  }
}

TEST_F(Controls, ATextLimitCutsTheTextAndARememberedOneReachesTheMigratedField) {
  Built b;
  SingleLineEdit placed(&b.dialog, ResID(360));
  SingleLineEdit remembered(&b.dialog, ResID(361));
  SingleLineEdit plain(&b.dialog, ResID(362));
  remembered.SetTextLimit(8);
  // The limit a field has when none was given. It is read from the placed control and compared
  // after migration, so the test depends on no particular number.
  int defaultLimit = 0;
  b.finish(
      [&](corbel::MultiCellCanvas* g) {
        placed._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle);
        remembered._setPositionAndStyle(g, 1, 2, 1, 1, ResID(1), kNoStyle);
        plain._setPositionAndStyle(g, 1, 3, 1, 1, ResID(1), kNoStyle);
        defaultLimit = layer<corbel::EntryField>(plain).limit();
      },
      [&](corbel::Canvas* to, Point at) {
        placed._migrate(to, at);
        remembered._migrate(to, at);
        plain._migrate(to, at);
      });
  placed.SetText("abcdefgh");
  // Lowering the limit also cuts the text already in the field: eight characters become five.
  placed.SetTextLimit(5);
  EXPECT_EQ(placed._platform()->text(), "abcde");
  EXPECT_EQ(layer<corbel::EntryField>(placed).limit(), 5);
  EXPECT_EQ(layer<corbel::EntryField>(remembered).limit(), 8);
  EXPECT_EQ(layer<corbel::EntryField>(plain).limit(), defaultLimit);
  // Characters, not bytes: the cut keeps whole ones.
  placed.SetTextLimit(10);
  // Ten characters in 13 bytes, so the limit is raised to 10 first. Cut to 4, "Größ" takes six
  // bytes; a limit counted in bytes would have stopped after "Grö".
  placed.SetText("Größe über");
  placed.SetTextLimit(4);
  EXPECT_EQ(placed._platform()->text(), "Größ");
  placed.SetText("abcdef");
  // The limit of 4 is still in force, and the selection from 1 to 4 stays within it.
  placed.ChangeSelection(Selection(1, 4));
  EXPECT_EQ(placed.GetSelection().Start(), 1);
  EXPECT_EQ(placed.GetSelection().End(), 4);
}

TEST_F(Controls, APositionalEntryWithTheLastArgumentSetEchoesMasks) {
  // top is declared first so that it outlives the controls made on it, since locals are destroyed
  // in reverse order.
  TopAppWindow top;
  // This constructor takes a position and a size and makes the platform control at once, so no
  // finish is needed before it is read. The last argument is the only setting in which the two
  // fields differ in kind: 1 masks, 0 does not.
  SingleLineEdit secret(&top, ResID(370), Point(10, 10), Dimension(120, 24), 1);
  SingleLineEdit open(&top, ResID(371), Point(10, 40), Dimension(120, 24), 0);
  EXPECT_TRUE(layer<corbel::EntryField>(secret).isMasked());
  EXPECT_FALSE(layer<corbel::EntryField>(open).isMasked());
  EXPECT_EQ(_thisApp->_va2cv(secret._platform())->type, 7);
  EXPECT_EQ(secret._platform()->rect().x, 10);
}

TEST_F(Controls, PositionalControlsAreMadeRegisteredAndPlacedAtOnce) {
  TopAppWindow top;
  // Counted after the window is made, so that the difference of 4 at the end belongs to the four
  // controls alone.
  const uint32_t before = _thisApp->Count();
  char own[] = "own text";
  PushButton push(&top, ResID(301), Point(10, 10), Dimension(90, 26));
  ListBox list(&top, ResID(390), Point(10, 50), Dimension(90, 60));
  ComboBox combo(&top, ResID(391), Point(120, 10), Dimension(90, 26), DropDownListCombo);
  FixedText text(&top, ResID(392), Point(120, 50), Dimension(90, 26), own);
  struct Case {
    Control* control;
    int16_t type;
    int x, y;
  };
  for (const Case& c : std::vector<Case>{{&push, 3, 10, 10}, {&list, 10, 10, 50}, {&combo, 9, 120, 10}, {&text, 6, 120, 50}}) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    // An ASSERT, because the checks below go through this pointer.
    ASSERT_NE(c.control->_platform(), nullptr);
    EXPECT_EQ(c.control->_platform()->parent(), top.ClientCanvas());
    EXPECT_EQ(_thisApp->_va2cv(c.control->_platform())->type, c.type);
    EXPECT_EQ(c.control->GetPosition().X(), c.x);
    EXPECT_EQ(c.control->GetPosition().Y(), c.y);
    EXPECT_TRUE(c.control->_platform()->isBold());
  }
  EXPECT_EQ(_thisApp->Count(), before + 4);
  // No text id is passed here, so the control's own id, 301, finds the text in the table.
  EXPECT_EQ(push._platform()->text(), "Push from the table");
  EXPECT_EQ(text._platform()->text(), "own text");
  EXPECT_EQ(layer<corbel::ComboBox>(combo).style(), corbel::ComboStyle::dropDownList);
}

TEST_F(Controls, AStaticTextInALowRowIsGivenOneLineOfItsFont) {
  Built b;
  FixedText label(&b.dialog, ResID(302));
  b.finish(
      [&](corbel::MultiCellCanvas* g) {
        label._setPositionAndStyle(g, 1, 1, 1, 1, ResID(302), kNoStyle);
        // Makes sure the next comparison is not met by 0 on both sides.
        EXPECT_GT(label._platform()->fontCharHeight(), 0);
        EXPECT_EQ(label._platform()->minimumSize().height, label._platform()->fontCharHeight());
      },
      [&](corbel::Canvas* to, Point at) { label._migrate(to, at); });
  EXPECT_EQ(label._platform()->text(), "Label");
  // The row may be given more height than the minimum but not less, or the line of text would be
  // cut off.
  EXPECT_GE(label._platform()->rect().height, label._platform()->fontCharHeight());
}

TEST_F(Controls, SpinsRememberTheirRangeAndValueAndTheirFieldsRefuseTyping) {
  Built b;
  NumericSpin empty(&b.dialog, ResID(380));
  NumericSpin spin(&b.dialog, ResID(381));
  TextSpin text(&b.dialog, ResID(382));
  MonthSpin month(&b.dialog, ResID(383));
  // A spin with neither range nor value set answers 0.
  EXPECT_EQ(empty.GetValue(), 0);
  spin.SetRange(Range(1, 12));
  spin.SetValue(5);
  EXPECT_EQ(spin.GetValue(), 5);
  text.SetValue("free");
  EXPECT_STREQ(text.GetValue(), "free");
  month.SetIntValue(12);
  b.finish(
      [&](corbel::MultiCellCanvas* g) {
        empty._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle);
        spin._setPositionAndStyle(g, 1, 2, 1, 1, ResID(1), kNoStyle);
        text._setPositionAndStyle(g, 1, 3, 1, 1, ResID(1), kNoStyle);
        month._setPositionAndStyle(g, 1, 4, 1, 1, ResID(1), kNoStyle);
      },
      [&](corbel::Canvas* to, Point at) {
        empty._migrate(to, at);
        spin._migrate(to, at);
        text._migrate(to, at);
        month._migrate(to, at);
      });
  auto& s = layer<corbel::NumericSpin>(spin);
  EXPECT_EQ(std::make_pair(s.minimum(), s.maximum()), std::make_pair(1, 12));
  EXPECT_EQ(s.value(), 5);
  EXPECT_TRUE(s.isFieldReadOnly());
  EXPECT_TRUE(layer<corbel::TextSpin>(text).isFieldReadOnly());
  // A text set by the program need not be one of the spin's entries. It has no place among them,
  // so GetIntValue answers 0.
  EXPECT_STREQ(text.GetValue(), "free");
  EXPECT_EQ(text.GetIntValue(), 0);
  // Positions in AddString count from 0 and -1 appends, but SetIntValue and GetIntValue count from
  // 1. "x" is appended, "w" goes in front of it and the 9 for "y" lies past the end, so value 2 is
  // "x".
  text.AddString("x", -1);
  text.AddString("w", 0);
  text.AddString("y", 9);
  text.SetIntValue(2);
  EXPECT_STREQ(text.GetValue(), "x");
  EXPECT_EQ(text.GetIntValue(), 2);
  EXPECT_EQ(month.GetIntValue(), 12);
  // The name for 12, set before placement, in the usual locale that this test leaves in force.
  EXPECT_STREQ(month.GetValue(), "December");
  month.SetIntValue(1);
  EXPECT_STREQ(month.GetValue(), "January");
  text.SetTextLimit(10);
  spin.SetTextLimit(2);
  EXPECT_EQ(s.fieldLimit(), 2);
}

TEST_F(Controls, TheMonthSpinShowsTheLocalesNamesWhateverTheirLength) {
  // An empty december means that no name is spelled out for that locale; it is then checked only
  // against the system's own names in the loop below.
  struct Case {
    std::string locale;
    std::string december;
  };
  const std::vector<Case> cases{{"de_DE.UTF-8", "Dezember"}, {"el_GR.UTF-8", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_TRUE(co_testloc::use_locale(c.locale));
    Built b;
    MonthSpin month(&b.dialog, ResID(383));
    month.SetIntValue(12);
    b.finish([&](corbel::MultiCellCanvas* g) { month._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle); },
             [&](corbel::Canvas* to, Point at) { month._migrate(to, at); });
    if (!c.december.empty()) {
      EXPECT_STREQ(month.GetValue(), c.december.c_str());
    }
    // MON_1 to MON_12 follow one another, so month m is MON_1 + m - 1: 1 gives MON_1 and 12 gives
    // MON_12. The check for an empty name is needed as well, since two empty texts would compare
    // equal.
    for (int m = 1; m <= 12; ++m) {
      month.SetIntValue(m);
      const std::string shown = month.GetValue();
      EXPECT_EQ(shown, nl_langinfo(static_cast<nl_item>(MON_1 + m - 1))) << "month " << m;
      EXPECT_FALSE(shown.empty()) << "month " << m;
      EXPECT_EQ(month.GetIntValue(), m);
    }
  }
}

}  // namespace

namespace {

TEST_F(Controls, ALayerControlWhoseWidgetWentWithItsParentAnswersAsOneWithout) {
  // On the heap so that it can be destroyed while the controls on it still exist. Destroying the
  // canvas takes their widgets with it and leaves the layer objects without one.
  auto canvas = std::make_unique<corbel::Canvas>(900, nullptr);
  corbel::ListBox list(901, canvas.get());
  corbel::ComboBox combo(902, canvas.get(), corbel::ComboStyle::dropDown);
  corbel::EntryField entry(903, canvas.get());
  corbel::TextSpin spin(904, canvas.get());
  corbel::NumericSpin number(905, canvas.get());
  corbel::VertScrollBar bar(906, canvas.get());
  corbel::RadioButton radio(907, canvas.get(), "r");
  // Items are added first, so that the counts of 0 and the empty answers below cannot come from
  // lists that were empty to begin with.
  list.addItem("a");
  combo.addItem("a");
  spin.addItem("a");
  canvas.reset();
  for (corbel::Window* w : std::initializer_list<corbel::Window*>{&list, &combo, &entry, &spin, &number, &bar, &radio}) {
    EXPECT_FALSE(w->hasWidget());
    EXPECT_EQ(w->text(), "");
    // Setters without a widget do nothing but still return the window, so a chain of calls goes
    // through.
    w->setText("x").show(true).enable(true);
  }
  // Each question has a fixed answer when the widget is gone: 0 for counts and values, -1 for
  // indexes, and an empty text or list.
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.addItem("b"), -1);
  EXPECT_EQ(list.findPrefix("a", 0), -1);
  EXPECT_TRUE(list.selections().empty());
  EXPECT_EQ(combo.insertSorted("b", true), -1);
  EXPECT_EQ(combo.selection(), -1);
  EXPECT_EQ(spin.insertItem(0, "b"), -1);
  EXPECT_EQ(spin.position(), -1);
  EXPECT_FALSE(entry.isMasked());
  EXPECT_EQ(entry.selection(), std::make_pair(0, 0));
  EXPECT_EQ(number.value(), 0);
  bar.setPosition(3).setLineStep(2);
  // Still 0 after setPosition(3): the layer object does not keep the value for itself.
  EXPECT_EQ(bar.position(), 0);
  radio.select(false);
  EXPECT_FALSE(radio.isSelected());
}

TEST_F(Controls, AMaskedFieldsTextReachesNeitherTheDumpNorTheTrace) {
  const std::string secret = "pw-Zq7xY";
  Built b;
  SingleLineEdit entry(&b.dialog, ResID(360));
  // Set before placement, because this style has no effect on a field that is already placed, as
  // the entry style cases above show.
  entry.SetStdStyle(Edit::EditUnreadable);
  entry.SetText(secret.c_str());
  b.finish([&](corbel::MultiCellCanvas* g) { entry._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle); },
           [&](corbel::Canvas* to, Point at) { entry._migrate(to, at); });
  char back[32];
  // The program still reads the real text. The call must also come before the trace is read, since
  // it is what leaves the GetText entry looked for below.
  entry.GetText(back, sizeof back);
  EXPECT_EQ(std::string(back), secret);
  const std::string dump = corbel::uiport_dump();
  EXPECT_EQ(dump.find(secret), std::string::npos);
  // The field must appear in the dump with eight asterisks for its eight characters; otherwise the
  // secret could be absent merely because the field was not dumped.
  EXPECT_NE(dump.find("\"text\":\"********\""), std::string::npos) << dump;
  const std::string traced = co_test::read_file(gui().install.dir() / "kvxtrc1");
  // For the same reason the trace must hold the call itself before the missing text proves
  // anything.
  EXPECT_NE(traced.find("TextControl::GetText"), std::string::npos);
  EXPECT_EQ(traced.find(secret), std::string::npos);
}

TEST_F(Controls, ATextCopiedIntoABufferIsCutBeforeACharacterThatDoesNotFitWhole) {
  // length is the size of the buffer with the terminator included, so 4 leaves room for three
  // bytes of text. "ab" and "ü" need four bytes and fit in 5, but in 4 the whole "ü" is dropped. A
  // length of 1 has room for the terminator alone.
  struct Case {
    const char* text;
    size_t length;
    const char* want;
  };
  // "ü" and "€" take two and three bytes in UTF-8.
  const Case cases[] = {
      {"abc", 4, "abc"},        {"abcd", 4, "abc"},     {"ab\xC3\xBC", 5, "ab\xC3\xBC"}, {"ab\xC3\xBC", 4, "ab"},
      {"abc\xC3\xBC", 4, "abc"}, {"a\xE2\x82\xAC", 3, "a"}, {"", 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[8];
    // Every byte starts as 'x', so a write past the given length would show. The longest length
    // used is 5, which keeps buffer[c.length] inside the eight bytes.
    std::memset(buffer, 'x', sizeof buffer);
    copy_cut(c.text, buffer, c.length);
    EXPECT_STREQ(buffer, c.want) << c.text << " in " << c.length;
    EXPECT_EQ(buffer[c.length], 'x') << "nothing past the buffer's length";
  }
}

}  // namespace
