// The library's multi-column list box and its container handler
// in-process, offscreen, over a scripted rows source whose ranges each
// test sets: the scroll bar of an empty list, the row brought into view,
// a known range moved under the display range, the moves to the ends and
// their references, the selections (single mode, a range over rows the
// source does not hold, the display mirroring the source), the clicks a
// pending refresh drops, a second source, a missing item; and the
// handler's scroll-bar and key moves, enter and emphasis events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swmcl.h"
#include "guiutil/swsrvcon.h"
#include "guiutil/tests/sw_app.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/corbel/event.h"

namespace {

using mrxcv::Range;

// What the scripted source was told, in order: 'S' SelectItem, 'L'
// ColListBoxSel and 'C' ColListBoxClk (with the item's key), 'R'
// SetReference.
struct Told {
  char what;
  // The number is a row for 'S' and a key for 'L' and 'C'; the two agree because item i has the
  // key i. The flag is the select argument of 'S' and 'L' and 0 for the others.
  int value, flag;
  bool operator==(const Told&) const = default;
};

// A list whose item i is the key i; the test sets the known range, the
// selected keys and a key QueryItem does not find, and reads what the list
// box told it.
class ScriptedRows : public BaseContentsList {
 public:
  explicit ScriptedRows(int columns = 3) : BaseContentsList(columns, 0) {
    SetMaxItems(kMax);
    for (int c = 0; c < columns; ++c) SetColWidth(c, 10, 0);
    maxTextLength_ = 13 + 10 * columns;
    // Sized once and not again: items() holds pointers into this vector, which a reallocation
    // would leave dangling.
    keys_.resize(static_cast<size_t>(kMax));
  }
  // Holds the items of `known` (at most kMax) and gives the ranges to the
  // list box.
  void give(Range total, Range known, int force) {
    known_ = known;
    for (int i = 0; i < kMax; ++i) {
      keys_[static_cast<size_t>(i)] = known.Min() + i;
      // Slot i holds item known.Min() + i and the slots past the range are null: for 50 to 99,
      // slot 0 has key 50, slot 49 has key 99 and slot 50 is null. For the empty range 1000 to 999
      // the difference is -1, so all slots are null.
      items()[static_cast<size_t>(i)] = i <= known.Max() - known.Min() ? &keys_[static_cast<size_t>(i)] : nullptr;
    }
    if (OwnerList() != nullptr) OwnerList()->UpdateContents(total, known, force);
  }
  void SetReference(int reference, Range) override {
    reference_ = reference;
    told.push_back({'R', reference, 0});
  }
  void* QueryItem(int row, int* selected) override {
    if (row < known_.Min() || row > known_.Max() || row == missing) return nullptr;
    *selected = std::find(selectedKeys.begin(), selectedKeys.end(), row) != selectedKeys.end() ? 1 : 0;
    return ItemAt(row - known_.Min());
  }
  void QueryItemText(TextOut& out, void* item, int column) override {
    out.format("%c%d", 'a' + column, *static_cast<int*>(item));
  }
  int QueryIconID(void* item) override { return *static_cast<int*>(item) % 2 == 0 ? kIcon : 0; }
  // Logs the call and leaves selectedKeys as it is, so QueryItem goes on answering with what the
  // test set, whatever the list box selects.
  void SelectItem(int row, int select) override { told.push_back({'S', row, select}); }
  void ColListBoxSel(void* item, int select) override { told.push_back({'L', *static_cast<int*>(item), select}); }
  void ColListBoxClk(void* item) override { told.push_back({'C', *static_cast<int*>(item), 0}); }

  static constexpr int kMax = 100;
  static constexpr int kIcon = 21000;
  std::vector<Told> told;
  std::vector<int> selectedKeys;
  int missing = -1;

 private:
  // Empty, with the maximum below the minimum: a row is either below 1000 or above 999, so
  // QueryItem finds nothing until give sets a range.
  Range known_{1000, 999};
  std::vector<int> keys_;
};

// Puts a list box over the scripted rows. A test calls make first, as box_ is null until then, and
// then show. The list box detaches itself from its source when it goes, so rows_ is declared
// before box_ and outlives it, and TearDown releases the box before the base class tears down.
class SwListBox : public sw_test::CanvasTest {
 protected:
  SwListBox() : CanvasTest("swmcl") {}
  void TearDown() override {
    box_.reset();
    CanvasTest::TearDown();
  }
  // A list box over the scripted rows, shown with `rows` rows fitting.
  void make(bool multi, int rows = 10) {
    if (multi)
      box_ = std::make_unique<vuut::MultiColumnListBox>(canvas_.get(), 102, vuut::Point(1, 1), vuut::Dimension(1, 1));
    else
      box_ = std::make_unique<vuut::SingleSelMultiColumnListBox>(canvas_.get(), 102, vuut::Point(1, 1),
                                                                 vuut::Dimension(1, 1));
    fit(rows);
    box_->SetContents(&rows_);
  }
  // Sizes the control so that its viewport holds `rows` rows and a half.
  void fit(int rows) {
    corbel::Container& c = layer();
    const int rowHeight = c.fontCharHeight() + c.lineSpacing();
    const int overhead = c.size().height - box_->GetControl()->_viewPortHeight();
    // The overhead is what the control needs besides its rows, measured at its present size. The
    // extra half row keeps the count of whole rows clear of rounding: at a row height of 20, ten
    // rows ask for a viewport of 210, and 210 / 20 is 10 with room to either side.
    box_->GetControl()->ChangeSize(vuut::Dimension(600, overhead + rows * rowHeight + rowHeight / 2));
  }
  void show(Range total, Range known) {
    rows_.give(total, known, 1);
    box_->Show(0);
  }
  corbel::Container& layer() { return *box_->GetControl()->Control(); }
  int required() const { return rows_.RequiredRow(); }
  // Gives positions among the control's records, not item numbers: with items 10 to 19 held, item
  // 12 is position 2.
  std::vector<int> selectedPositions() {
    std::vector<int> out;
    for (int i = 0; i < layer().recordCount(); ++i)
      if (layer().isSelected(i)) out.push_back(i);
    return out;
  }

  ScriptedRows rows_;
  std::unique_ptr<vuut::BaseColumnListBox> box_;
};

TEST_F(SwListBox, OnlyTheKnownRowsBecomeRowsWithTheirTextsAndIconsAndTheBarCountsTheWholeList) {
  make(true);
  // The source holds 50 of 2000 items, so the control gets 50 records while its bar runs over the
  // whole list. A bar built from the records would end at 49.
  show(Range(0, 1999), Range(0, 49));
  ASSERT_EQ(box_->Displayable(), 10);
  ASSERT_EQ(layer().recordCount(), 50);
  auto* fifth = static_cast<vuut::ContainerRecord*>(layer().record(4));
  EXPECT_EQ(fifth->Index(), 4);
  EXPECT_EQ(fifth->field(0), "a4");
  EXPECT_EQ(fifth->field(2), "c4");
  EXPECT_EQ(fifth->icon(), ScriptedRows::kIcon);
  EXPECT_EQ(static_cast<vuut::ContainerRecord*>(layer().record(5))->icon(), 0) << "no icon";
  EXPECT_EQ(layer().scrollMinimum(), 0);
  EXPECT_EQ(layer().scrollMaximum(), 1999);
  EXPECT_EQ(layer().scrollPage(), 10);
  EXPECT_EQ(layer().scrollPosition(), 0);
}

TEST_F(SwListBox, AnEmptyListSetsTheBarToZeroAndNothingIsBuiltBeforeTheFirstShow) {
  make(true);
  rows_.give(Range(1000, 999), Range(1000, 999), 1);
  EXPECT_EQ(layer().recordCount(), 0) << "not shown yet";
  box_->Show(0);
  box_->UpdateVertScroll();
  EXPECT_EQ(layer().scrollMinimum(), 0);
  EXPECT_EQ(layer().scrollMaximum(), 0);
  EXPECT_EQ(layer().scrollPosition(), 0);
  EXPECT_EQ(layer().recordCount(), 0);
}

TEST_F(SwListBox, TheRowBroughtIntoViewKeepsAFullLastPage) {
  make(true);
  struct Case {
    Range display;
    // The top is a position in the display range, not an item. Ten rows fit: a page from 45 would
    // run to 54, past the end, so the last row, 49, is brought into view instead; from 20 it ends
    // at 29, and 20 stands. Item 5 lies before 10 to 59, which gives position 0.
    int required, top;
  } cases[] = {
      {Range(0, 49), 45, 49},
      {Range(0, 49), 20, 20},
      {Range(10, 59), 5, 0},
      {Range(0, 5), 3, 0},  // all rows fit
  };
  show(Range(0, 99), Range(0, 49));
  for (const Case& c : cases) {
    rows_.give(Range(0, 99), c.display, 1);
    rows_.SetRequiredRow(c.required);
    EXPECT_EQ(box_->TopItem(), c.top) << c.display.Min() << "->" << c.display.Max() << " required " << c.required;
  }
}

TEST_F(SwListBox, AKnownRangeMovedUnderTheDisplayRebuildsTheRowsAndAnInsideMoveOnlyScrolls) {
  make(true);
  show(Range(0, 99), Range(0, 49));
  rows_.SetRequiredRow(20);
  rows_.give(Range(0, 99), Range(0, 49), 0);
  EXPECT_EQ(box_->DisplayRange().Min(), 0) << "the required row is shown from the rows there";
  // Item 55 is outside the rows held, so the new known range has to rebuild them from a50 on. The
  // scroll position is still counted over the whole list, 55, although the row is at position 5
  // among the records.
  rows_.SetRequiredRow(55);
  rows_.give(Range(0, 99), Range(50, 99), 0);
  EXPECT_EQ(box_->DisplayRange().Min(), 50);
  EXPECT_EQ(box_->DisplayRange().Max(), 99);
  ASSERT_EQ(layer().recordCount(), 50);
  EXPECT_EQ(layer().record(0)->field(0), "a50");
  EXPECT_EQ(layer().scrollPosition(), 55);
}

TEST_F(SwListBox, MovesToTheEndsGiveTheMarkersAndAreClampedOnlyOnARealRange) {
  make(true);
  struct Case {
    Range total;
    // Clamping comes before the ends are recognised: -5 over 0 to 99 becomes 0 and gives the
    // first-row marker. With the one item 0 both ends match and the first wins. Over 3 to 3 the -5
    // is passed on as it is.
    int to, required, reference;
  } cases[] = {
      {Range(0, 99), 0, 0, kFirstRow},
      {Range(0, 99), 99, 99, kLastRow},
      {Range(0, 0), 0, 0, kFirstRow},
      {Range(0, 99), -5, 0, kFirstRow},
      {Range(3, 3), -5, -5, -5},
      {Range(0, 99), 40, 40, 40},
  };
  show(Range(0, 99), Range(0, 49));
  for (const Case& c : cases) {
    rows_.give(c.total, Range(0, 49), 1);
    rows_.told.clear();
    box_->MoveTo(c.to);
    EXPECT_EQ(required(), c.required) << c.to;
    EXPECT_EQ(rows_.told, (std::vector<Told>{{'R', c.reference, 0}})) << c.to;
  }
  rows_.give(Range(0, 99), Range(50, 99), 1);
  rows_.told.clear();
  box_->ToBottom();
  EXPECT_EQ(rows_.told, (std::vector<Told>{{'R', kLastRow, 0}, {'S', 99, 1}})) << "the end selects the last item";
  rows_.told.clear();
  box_->ToTop();
  EXPECT_EQ(rows_.told, (std::vector<Told>{{'R', kFirstRow, 0}})) << "the start selects nothing";
}

TEST_F(SwListBox, SingleSelectionDeselectsTheLastItemFirstAndIgnoresRanges) {
  make(false);
  show(Range(0, 199), Range(100, 149));
  // Positions 2 and 4 over a range from 100 are items 102 and 104. The source hears of the old
  // item's deselection before the new selection, and that deselection brings an 'S' but no 'L'.
  box_->LBSelect(2, 1);
  box_->LBSelect(4, 1);
  EXPECT_EQ(rows_.told, (std::vector<Told>{{'S', 102, 1}, {'L', 102, 1}, {'S', 102, 0}, {'S', 104, 1}, {'L', 104, 1}}));
  rows_.told.clear();
  box_->UpdateSelected(Range(100, 105), 1);
  EXPECT_TRUE(rows_.told.empty());
  EXPECT_TRUE(selectedPositions().empty());
}

TEST_F(SwListBox, ARangeBeyondTheHeldRowsOnlyMarksThoseItemsInTheSource) {
  make(true);
  show(Range(0, 99), Range(10, 19));
  box_->UpdateSelected(Range(5, 22), 1);
  std::vector<Told> want;
  // Items 5 to 22 give 18 'S' entries; the ten held ones, 10 to 19, add an 'L' each right after
  // their 'S', 28 in all.
  for (int item = 5; item <= 22; ++item) {
    want.push_back({'S', item, 1});
    if (item >= 10 && item <= 19) want.push_back({'L', item, 1});
  }
  EXPECT_EQ(rows_.told, want);
  EXPECT_EQ(selectedPositions(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(SwListBox, TheRowsMirrorTheSourcesSelectionWithTheCursorOnTheLastSelected) {
  make(true);
  rows_.selectedKeys = {3, 5};
  show(Range(0, 99), Range(0, 49));
  EXPECT_EQ(selectedPositions(), (std::vector<int>{3, 5}));
  EXPECT_EQ(layer().cursorRecord(), 5);
}

TEST_F(SwListBox, ClicksAndSelectionsDuringAPendingRefreshAreDropped) {
  make(true);
  show(Range(0, 99), Range(0, 49));
  box_->SetBusy(1);
  box_->LBClick(3);
  box_->LBSelect(3, 1);
  EXPECT_TRUE(rows_.told.empty());
  // The log then holds just the new click: what came while busy was dropped, not kept for later.
  box_->SetBusy(0);
  box_->LBClick(3);
  EXPECT_EQ(rows_.told, (std::vector<Told>{{'C', 3, 0}}));
}

TEST_F(SwListBox, ASecondSourceIsRefusedAndAMissingItemLeavesTheContainerEmpty) {
  make(true);
  // Local to the test, so it goes before the list box does; a list box that had taken it would be
  // left with a dead source.
  ScriptedRows other;
  box_->SetContents(&other);
  EXPECT_EQ(box_->Contents(), &rows_);
  EXPECT_EQ(other.OwnerList(), nullptr);
  show(Range(0, 99), Range(0, 49));
  ASSERT_EQ(layer().recordCount(), 50);
  // The gap is in the middle: items 0 to 29 can be found before it, yet no row may stay and
  // Populate answers 0.
  rows_.missing = 30;
  EXPECT_EQ(box_->Populate(), 0);
  EXPECT_EQ(layer().recordCount(), 0);
}

TEST_F(SwListBox, TheListBoxGoingDetachesItsSource) {
  make(true);
  box_.reset();
  EXPECT_EQ(rows_.OwnerList(), nullptr);
}

// ---- the container handler ----

// A scroll-bar event (`thumb`: the thumb position, whole and in the high
// half) or a key event; an event keeps its result in itself, so each is
// made where it is dispatched.
struct Move {
  uint32_t msg;
  uint16_t code;
  int thumb;
};
constexpr Move scroll(uint16_t code, int thumb = 0) { return {corbel::kMsgVScroll, code, thumb}; }
constexpr Move key(uint16_t vk) { return {corbel::kMsgKeyDown, vk, 0}; }

bool dispatch(corbel::Container& control, const Move& m) {
  const bool isScroll = m.msg == corbel::kMsgVScroll;
  // The high half takes 16 bits of the thumb, so 90000 arrives there as 24464. The whole value
  // goes in through setScrollPosition, and a handler has to use that one to reach item 90000.
  corbel::Event e(isScroll ? corbel::EventKind::scroll : corbel::EventKind::key, m.msg,
                  m.code | (static_cast<uint32_t>(m.thumb & 0xFFFF) << 16), 0, nullptr);
  e.setScrollPosition(m.thumb);
  return control.dispatch(e);
}

TEST_F(SwListBox, TheHandlerMovesTheRequiredItemByScrollBarAndKeys) {
  make(true);
  struct Case {
    const char* what;
    Range total;
    int at;  // the required item before the event
    Move event;
    int required;
    bool taken;
  } cases[] = {
      {"SB_LINEUP at 0", Range(0, 49), 0, scroll(corbel::kScrollLineUp), 0, false},
      {"SB_LINEDOWN at 49 of 0 to 49", Range(0, 49), 49, scroll(corbel::kScrollLineDown), 49, false},
      {"SB_LINEDOWN", Range(0, 49), 10, scroll(corbel::kScrollLineDown), 11, true},
      {"VK_NEXT from 45", Range(0, 49), 45, key(corbel::kVkNext), 49, true},
      {"VK_PRIOR from 3", Range(0, 49), 3, key(corbel::kVkPrior), 0, true},
      {"SB_THUMBTRACK 20 over 100 to 199", Range(100, 199), 100, scroll(corbel::kScrollThumbTrack, 20), 120, true},
      {"SB_THUMBTRACK beyond 16 bits", Range(0, 99999), 0, scroll(corbel::kScrollThumbTrack, 90000), 90000, true},
      {"VK_HOME moves and passes the key on", Range(0, 49), 30, key(corbel::kVkHome), 0, false},
      {"VK_END moves and passes the key on", Range(0, 49), 30, key(corbel::kVkEnd), 49, false},
      {"another key", Range(0, 49), 30, key(corbel::kVkLeft), 30, false},
  };
  show(Range(0, 49), Range(0, 49));
  for (const Case& c : cases) {
    rows_.give(c.total, Range(c.total.Min(), c.total.Min() + 49), 1);
    box_->MoveTo(c.at);
    EXPECT_EQ(dispatch(layer(), c.event), c.taken) << c.what;
    EXPECT_EQ(required(), c.required) << c.what;
    // The box stops where the last page starts.
    EXPECT_EQ(layer().scrollPosition(), std::min(c.required - c.total.Min(), c.total.Max() - c.total.Min() - 9))
        << c.what;
  }
}

TEST_F(SwListBox, AnArrowOnTheLastItemStillStepsTheSelection) {
  make(true);
  show(Range(0, 49), Range(0, 49));
  box_->MoveTo(49);
  // The selected item and the required item are separate: 45 is selected while the list stands at
  // 49. Down steps the selection alone, to 46; Up then moves both, to 45 and 48.
  box_->UpdateSelected(45, 1);
  EXPECT_TRUE(dispatch(layer(), key(corbel::kVkDown)));
  EXPECT_EQ(required(), 49) << "the list does not move";
  EXPECT_EQ(selectedPositions(), (std::vector<int>{46}));
  EXPECT_EQ(layer().cursorRecord(), 46);
  EXPECT_TRUE(dispatch(layer(), key(corbel::kVkUp)));
  EXPECT_EQ(required(), 48);
  EXPECT_EQ(selectedPositions(), (std::vector<int>{45}));
}

TEST_F(SwListBox, EnterAndEmphasisEventsReachTheListByPosition) {
  make(true);
  show(Range(0, 99), Range(20, 69));
  corbel::Event open(corbel::EventKind::enter, corbel::kMsgContainerOpen, 102, 3, nullptr);
  EXPECT_TRUE(layer().dispatch(open));
  EXPECT_EQ(rows_.told, (std::vector<Told>{{'C', 23, 0}}));
  rows_.told.clear();
  // The event carries the position and the kind of emphasis but not whether it was set or cleared,
  // so the row is marked in the control first.
  layer().setSelected(3, true);
  corbel::Event emphasis(corbel::EventKind::raw, corbel::kMsgContainerEmphasis,
                         102 | (static_cast<uint32_t>(corbel::kEmphasisSelected) << 16), 3, nullptr);
  layer().dispatch(emphasis);
  EXPECT_EQ(rows_.told, (std::vector<Told>{{'S', 23, 1}, {'L', 23, 1}}));
}

}  // namespace

namespace {

TEST_F(SwListBox, AfterAMoveToAnotherCanvasTheHandlerServesTheNewControl) {
  make(true);
  show(Range(0, 99), Range(20, 69));
  corbel::MultiCellCanvas other(2, nullptr);
  other.moveSizeTo(corbel::Rect{0, 0, 600, 300});
  // Kept to compare addresses; it must not be followed after the move.
  corbel::Container* before = &layer();
  box_->_migrate(&other, vuut::Point(0, 0));
  ASSERT_NE(&layer(), before);
  box_->Populate();
  corbel::Event open(corbel::EventKind::enter, corbel::kMsgContainerOpen, 102, 3, nullptr);
  EXPECT_TRUE(layer().dispatch(open));
  EXPECT_EQ(rows_.told, (std::vector<Told>{{'C', 23, 0}}));
  // The control now stands on a canvas local to this test, which goes before TearDown runs.
  box_.reset();
}

}  // namespace
