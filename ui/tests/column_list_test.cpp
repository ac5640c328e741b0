// The multi-column list box and its container in-process, offscreen, over
// a scripted rows source whose ranges and answers each test sets: when the
// control is refilled and when it only scrolls, the top record, moves and
// their references, the scroll bar in rows times the record height, the
// selection in the control and in the source, busy, a missing row, a
// dialog shown before its list is migrated, the handler's scroll and key
// events (a thumb beyond 65,535 pixels among them), and the container's
// columns, widths, headings, split bar and scroll range.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "platform/corbel/container.h"
#include "platform/corbel/uiport.h"
#include "tests/support/ui_json.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/tests/ui_gui.h"

using mrxcv::Container;
using mrxcv::Range;

namespace {

using kvxtest::Json;
using ui_test::gui;

// Row numbers double as indexes into the source's store, so a known range has to lie within 0 to
// 9999. Range(1000, 999), with its minimum above its maximum, is how the tests write an empty
// range.
constexpr int kRows = 10000;

// A rows source whose total and known ranges the test gives; each item is
// its row number. Calls from the list box are recorded.
class Scripted : public BaseContentsList {
 public:
  // Three columns, 6, 12 and 8 characters wide. Column 1 gets 1 as its last argument, and it is
  // the one the dump test finds holding the split bar.
  Scripted() : BaseContentsList(3, 0) {
    SetColWidth(0, 6, 0);
    SetColWidth(1, 12, 1);
    SetColWidth(2, 8, 0);
    // The limit is set before any give() writes to items(). Filling the store with 0, 1, 2 and so
    // on makes an item's value equal its row, so text and journal entries can be read as row
    // numbers.
    SetMaxItems(kRows);
    std::iota(store_.begin(), store_.end(), 0);
  }
  // What the source tells the list box after its ranges changed.
  void give(Range total, Range known, int force) {
    // The range is stored before the list box is told, because QueryItem answers from it and a
    // refill asks for rows.
    known_ = known;
    // Slot 0 holds the first known row, not row 0: with 100 to 199 known, row 150 lands in slot
    // 50. An empty range skips the loop.
    for (int32_t r = known.Min(); r <= known.Max(); ++r) items()[static_cast<size_t>(r - known.Min())] = &store_[r];
    // A source that has no list box yet just keeps its ranges and items.
    if (OwnerList() != nullptr) OwnerList()->UpdateContents(total, known, force);
  }
  // The call is recorded and then passed on, so the base class still does its own work with the
  // reference.
  void SetReference(int reference, Range total) override {
    references.push_back(reference);
    BaseContentsList::SetReference(reference, total);
  }
  // A null answer means the row cannot be given now, either because it is outside the known range
  // or because the test listed it in missing. The selected flag is then left untouched. The
  // pointer returned stays owned by the source.
  void* QueryItem(int row, int* selected) override {
    if (row < known_.Min() || row > known_.Max() || missing.count(row) != 0) return nullptr;
    if (selected != nullptr) *selected = flagged.count(row) != 0 ? 1 : 0;
    return &store_[row];
  }
  // The text names its own place: column 2 of row 19 reads "c19", so a cell shifted by a row or a
  // column shows up in a comparison.
  void QueryItemText(TextOut& out, void* item, int column) override {
    out.format("%c%d", 'a' + column, *static_cast<int*>(item));
  }
  // Selections are kept in two journals: selects by row number, which needs no item, and sels by
  // item, which needs one the source holds. Comparing their lengths tells how far a selection
  // reached.
  void SelectItem(int row, int select) override { selects.push_back({row, select}); }
  void ColListBoxSel(void* item, int select) override { sels.push_back({*static_cast<int*>(item), select}); }
  void ColListBoxClk(void* item) override { clicks.push_back(*static_cast<int*>(item)); }

  // The two sets are inputs that a test fills; the vectors below are journals in order of call.
  std::set<int> missing, flagged;
  std::vector<int> references, clicks;
  std::vector<std::pair<int, int>> selects, sels;

 private:
  // Empty until the first give(), so QueryItem refuses whatever it is asked before then.
  Range known_{1000, 999};
  // Sized once and never resized, which keeps the pointers handed out by QueryItem and items()
  // valid for the life of the source.
  std::vector<int> store_ = std::vector<int>(kRows);
};

using Pairs = std::vector<std::pair<int, int>>;

// A list window's list box, shown, over a scripted source.
struct Shown {
  // Both kinds of box get the same id, place and size, so a test can compare extended and single
  // selection with nothing else changed. The id 500 is also what the raw events and the dump
  // search use.
  explicit Shown(bool multiple = true) {
    top._frame()->showModeless();
    if (multiple)
      box = std::make_unique<MultiColumnListBox>(&top, 500, Point(0, 0), Dimension(600, 300));
    else
      box = std::make_unique<SingleSelMultiColumnListBox>(&top, 500, Point(0, 0), Dimension(600, 300));
    box->SetContents(&source);
    box->Show(0);
  }
  corbel::Container& layer() { return *box->GetContainer()->_layer(); }
  // The argument counts records in the control, not rows of the list: when the control holds rows
  // 100 to 199, cell(0) is "a100".
  std::string cell(int record) { return layer().record(record)->field(0); }
  int height() { return box->GetContainer()->_recordHeight(); }
  // Members are destroyed in reverse order, so the box goes first, while the source and the window
  // it points to still exist. Keep this order.
  TopAppWindow top;
  Scripted source;
  std::unique_ptr<BaseColumnListBox> box;
};

class ColumnList : public ::testing::Test {
 protected:
  void SetUp() override { gui(); }
};

// Populate answers 1 here, since having nothing to show counts as success; a row the source
// refuses gives 0 instead.
TEST_F(ColumnList, AnEmptyListHoldsNoRecordAndItsScrollBarStandsAtZero) {
  Shown s;
  s.source.give(Range(1000, 999), Range(1000, 999), 1);
  EXPECT_EQ(s.layer().recordCount(), 0);
  EXPECT_EQ(s.layer().scrollMinimum(), 0);
  EXPECT_EQ(s.layer().scrollMaximum(), 0);
  EXPECT_EQ(s.layer().scrollPosition(), 0);
  EXPECT_EQ(s.box->TopItem(), 0);
  EXPECT_EQ(s.box->CurrentTop(), 0);
  EXPECT_EQ(s.box->Populate(), 1);
}

TEST_F(ColumnList, TheControlIsRefilledOnlyWhenTheRequiredRowCannotBeShownFromItsRecords) {
  struct Case {
    const char* name;
    Range known;  // what the source holds when the row is required
    int required;
    Range display;  // the rows in the control after
    int top;        // the first record shown; -1: the last full page
  };
  // Each case starts with rows 100 to 199 in the control. Row 195 is record 95, which cannot stand
  // at the top when too few records follow it: with 299 held the control is refilled and 95
  // becomes the top, without them it stops at the last full page. Row 150 already fits, so the
  // extra rows held do not cause a refill.
  const std::vector<Case> cases{
      {"before the records, earlier rows held", Range(50, 199), 60, Range(50, 199), 10},
      {"before the records, no earlier rows", Range(100, 199), 60, Range(100, 199), 0},
      {"past the last page, later rows held", Range(100, 299), 195, Range(100, 299), 95},
      {"past the last page, no later rows", Range(100, 199), 195, Range(100, 199), -1},
      {"inside the records", Range(100, 299), 150, Range(100, 199), 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s;
    s.source.give(Range(0, 999), Range(100, 199), 1);
    ASSERT_EQ(s.layer().recordCount(), 100);
    // The page size depends on the font, so it is asked for rather than assumed. Below 40 rows,
    // record 50 of the last case stays clear of the last page, which starts at 100 - d.
    const int d = s.box->Displayable();
    ASSERT_GT(d, 3);
    ASSERT_LT(d, 40);
    // The required row is set first, because the unforced update that follows decides from it
    // whether to refill or just scroll.
    s.source.SetRequiredRow(c.required);
    s.source.give(Range(0, 999), c.known, 0);
    EXPECT_EQ(s.box->DisplayRange().Min(), c.display.Min());
    EXPECT_EQ(s.box->DisplayRange().Max(), c.display.Max());
    EXPECT_EQ(s.layer().recordCount(), c.display.Max() - c.display.Min() + 1);
    EXPECT_EQ(s.cell(0), "a" + std::to_string(c.display.Min()));
    // For the last full page with, say, 15 rows displayable: 199 - 100 - 15 + 1 = 85, so records
    // 85 to 99 fill the view.
    const int top = c.top >= 0 ? c.top : c.display.Max() - c.display.Min() - d + 1;
    EXPECT_EQ(s.box->TopItem(), top);
    EXPECT_EQ(s.layer().topRecord(), top);
    // The scroll bar counts the whole list in pixels of rows.
    EXPECT_EQ(s.layer().scrollMaximum(), 999 * s.height());
    EXPECT_EQ(s.layer().scrollPage(), d * s.height());
  }
}

TEST_F(ColumnList, TheTopRecordShowsTheRequiredRowOrAFullLastPage) {
  Shown s;
  const int d = s.box->Displayable();
  struct Case {
    Range known;
    int required, top;
  };
  // Row 98 of 100 gives way to a full page, so the top is 100 - d. Three rows fit in one page, so
  // requiring the last of them still leaves the top at 0.
  const std::vector<Case> cases{
      {Range(0, 99), 98, 100 - d}, {Range(0, 99), 10, 10}, {Range(0, 99), 0, 0}, {Range(0, 2), 2, 0}, {Range(0, 0), 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("required " + std::to_string(c.required) + " of " + std::to_string(c.known.Max() + 1));
    s.source.give(c.known, c.known, 1);
    // No update follows, so TopItem has to work from the source's present required row and not
    // from a value kept at the last refill.
    s.source.SetRequiredRow(c.required);
    EXPECT_EQ(s.box->TopItem(), c.top);
  }
}

TEST_F(ColumnList, MovesAreClampedToTheTotalRangeAndNameItsEndsByMarkers) {
  struct Case {
    Range total;
    int row;
    int required, reference;
  };
  // A row below the range becomes its first row and one above becomes its last: -3 turns into 0
  // and 999 into 99. Landing on an end sends the marker instead of the row number, even without
  // clamping. Where one row is both ends, the first-row marker wins.
  const std::vector<Case> cases{
      {Range(0, 99), 50, 50, 50},        {Range(0, 99), -3, 0, kFirstRow},  {Range(0, 99), 0, 0, kFirstRow},
      {Range(0, 99), 999, 99, kLastRow}, {Range(0, 99), 99, 99, kLastRow},  {Range(5, 5), 5, 5, kFirstRow},
      // One row, or none: not clamped.
      {Range(5, 5), 9, 9, 9},            {Range(1000, 999), 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("move to " + std::to_string(c.row) + " in " + std::to_string(c.total.Min()) + ".." +
                 std::to_string(c.total.Max()));
    Shown s;
    s.source.give(c.total, c.total, 1);
    s.box->MoveTo(c.row);
    EXPECT_EQ(s.source.RequiredRow(), c.required);
    // Checked before back(), which is undefined on an empty vector.
    ASSERT_FALSE(s.source.references.empty());
    EXPECT_EQ(s.source.references.back(), c.reference);
  }
  Shown s;
  s.source.give(Range(0, 99), Range(0, 99), 1);
  s.box->ToBottom();
  EXPECT_EQ(s.source.references.back(), kLastRow);
  s.box->ToTop();
  EXPECT_EQ(s.source.references.back(), kFirstRow);
}

TEST_F(ColumnList, SelectionsReachTheSourceForEveryRowAndTheControlForHeldOnes) {
  Shown s;
  // The source knows 300 rows but holds 100. The held ones begin at row 0, so row and record
  // numbers agree in this test.
  s.source.give(Range(0, 299), Range(0, 99), 1);
  s.box->UpdateSelected(5, 1);
  EXPECT_TRUE(s.layer().isSelected(5));
  EXPECT_EQ(s.source.selects, (Pairs{{5, 1}}));
  EXPECT_EQ(s.source.sels, (Pairs{{5, 1}}));

  // A row outside the display changes nothing here.
  s.box->UpdateSelected(500, 1);
  // Row 500 is outside the total and row 150 is inside it but not held; for a single row, both are
  // ignored alike.
  s.box->UpdateSelected(150, 1);
  EXPECT_EQ(s.source.selects.size(), 1u);

  // A range behaves differently from a single row: it goes on past the held rows, so SelectItem
  // hears all 300, row 5 once more among them.
  s.box->UpdateSelected(s.box->TotalRange(), 1);
  int marked = 0;
  for (int r = 0; r < s.layer().recordCount(); ++r) marked += s.layer().isSelected(r) ? 1 : 0;
  EXPECT_EQ(marked, 100);
  EXPECT_EQ(s.source.selects.size(), 1u + 300u);
  EXPECT_EQ(s.source.selects.back(), (std::pair<int, int>{299, 1}));
  // Only rows the source holds reach the window.
  EXPECT_EQ(s.source.sels.size(), 1u + 100u);

  Shown single(false);
  single.source.give(Range(0, 299), Range(0, 99), 1);
  // A single-selection box ignores a range altogether, leaving the source's journal empty.
  single.box->UpdateSelected(single.box->TotalRange(), 1);
  EXPECT_TRUE(single.source.selects.empty());
  // A second row first deselects the previous one in the source.
  single.box->LBSelect(3, 1);
  single.box->LBSelect(7, 1);
  // The order matters: row 3 is switched off before row 7 is switched on, so the source never has
  // two rows selected in between.
  EXPECT_EQ(single.source.selects, (Pairs{{3, 1}, {3, 0}, {7, 1}}));
  single.box->UpdateSelected(9, 1);
  EXPECT_FALSE(single.layer().isSelected(7));
  EXPECT_TRUE(single.layer().isSelected(9));
}

TEST_F(ColumnList, FlaggedRowsComeBackMarkedAndTheLastOneTakesTheCursor) {
  Shown s;
  s.source.flagged = {3, 8};
  // The flags reach the control through QueryItem's second argument during the refill. Rows 3 and
  // 8 are both marked, and the cursor ends on 8, the later one.
  s.source.give(Range(0, 49), Range(0, 49), 1);
  for (int r = 0; r < 50; ++r) EXPECT_EQ(s.layer().isSelected(r), r == 3 || r == 8) << "row " << r;
  EXPECT_EQ(s.layer().cursorRecord(), 8);
  // Marks given back by the source are no user's: the source hears nothing.
  EXPECT_TRUE(s.source.selects.empty());
}

TEST_F(ColumnList, WhileBusyNeitherSelectionsNorOpensReachTheSource) {
  Shown s;
  s.source.give(Range(0, 99), Range(0, 99), 1);
  ContainerHandler handler(s.box.get());
  auto user = [&](uint32_t msg, int record, uint16_t code) {
    // The event is built by hand as the control's notification: the id 500 in the low word, the
    // code in the high word, and the record as the last number. A record of -1 stands for none.
    corbel::Event e(corbel::EventKind::raw, msg, 500u | static_cast<uint32_t>(code) << 16, static_cast<uint32_t>(record),
                    &s.layer());
    return handler.dispatchHandlerEvent(e);
  };
  s.box->SetBusy(1);
  // The control marks a row before it notifies, so the test does the same by setting the mark
  // first and then sending the event.
  s.layer().setSelected(4, true);
  // The event is consumed even while busy; what busy holds back is the call to the source.
  EXPECT_TRUE(user(corbel::kMsgContainerEmphasis, 4, corbel::kEmphasisSelected));
  EXPECT_TRUE(user(corbel::kMsgContainerOpen, 4, 0));
  EXPECT_TRUE(s.source.selects.empty());
  EXPECT_TRUE(s.source.sels.empty());
  EXPECT_TRUE(s.source.clicks.empty());
  // The mark goes back: the control shows the source's selection.
  EXPECT_FALSE(s.layer().isSelected(4));

  s.box->SetBusy(0);
  s.layer().setSelected(4, true);
  EXPECT_TRUE(user(corbel::kMsgContainerEmphasis, 4, corbel::kEmphasisSelected));
  EXPECT_TRUE(user(corbel::kMsgContainerOpen, 4, 0));
  EXPECT_EQ(s.source.selects, (Pairs{{4, 1}}));
  EXPECT_EQ(s.source.sels, (Pairs{{4, 1}}));
  EXPECT_EQ(s.source.clicks, std::vector<int>{4});
  // An open that names no record is the control's own.
  EXPECT_FALSE(user(corbel::kMsgContainerOpen, -1, 0));
  EXPECT_EQ(s.source.clicks.size(), 1u);
}

TEST_F(ColumnList, ARowTheSourceCannotGiveLeavesTheControlEmptyUntilItCan) {
  Shown s;
  s.source.missing = {103};
  // One refused row out of 100 keeps the whole range out: the control stays empty instead of
  // showing 99 rows with a gap, which would break the match between record and row.
  s.source.give(Range(0, 999), Range(100, 199), 1);
  EXPECT_EQ(s.layer().recordCount(), 0);
  // Trying again changes nothing while row 103 is still refused. Once it can be given, the same
  // call fills the control without a new update from the source.
  EXPECT_EQ(s.box->Populate(), 0);
  EXPECT_EQ(s.layer().recordCount(), 0);
  s.source.missing.clear();
  EXPECT_EQ(s.box->Populate(), 1);
  EXPECT_EQ(s.layer().recordCount(), 100);
}

TEST_F(ColumnList, TheFirstRowOfTheControlIsTheCurrentTopWhereverItIsScrolled) {
  Shown s;
  s.source.give(Range(0, 9999), Range(500, 699), 1);
  // The control is scrolled directly, behind the list box's back. CurrentTop still answers 500,
  // the first row held, and not 550, the row on screen; VisibleRange counts a page from 500 too.
  s.layer().scrollToTop(50);
  EXPECT_EQ(s.layer().topRecord(), 50);
  EXPECT_EQ(s.box->CurrentTop(), 500);
  const Range visible = s.box->VisibleRange();
  EXPECT_EQ(visible.Min(), 500);
  EXPECT_EQ(visible.Max(), 500 + s.box->Displayable() - 1);
}

TEST_F(ColumnList, ADialogsListShownBeforeItsMigrationGetsItsRowsThen) {
  // The source outlives its box, as a window's member made first does.
  Scripted source;
  DialogWindow dialog(nullptr, ResID(7100), 0);
  MultiColumnListBox box(&dialog, ResID(610));
  box.SetContents(&source);
  // The rows arrive while the box has no control to put them in, so neither this update nor Show
  // may rely on a layer.
  source.give(Range(0, 19), Range(0, 19), 1);
  box.Show(0);
  EXPECT_EQ(box.GetContainer()->_layer(), nullptr);
  // This creates the control, on the dialog's first canvas. Its minimum size is set before the
  // client is sized, and the migration then moves it to the canvas that sizing returns.
  box._setPositionAndStyle(dialog._clientCanvas, 1, 1, 1, 1, ResID(610), PlatformStyle{});
  box.GetContainer()->_layer()->setMinimumSize(corbel::Size{400, 200});
  corbel::Canvas* canvas = dialog._sizeClient();
  box._migrate(canvas, dialog._getOffset());
  dialog._tidyUp();
  corbel::Container& layer = *box.GetContainer()->_layer();
  EXPECT_EQ(layer.parent(), canvas);
  EXPECT_EQ(layer.recordCount(), 20);
  EXPECT_EQ(layer.columnCount(), 3);
  EXPECT_TRUE(layer.isExtendedSelection());
  EXPECT_EQ(layer.record(19)->field(2), "c19");
}

TEST_F(ColumnList, TheHandlerMovesByLinesPagesAndTheWholeThumbPosition) {
  enum Kind { scroll, key };
  struct Case {
    const char* name;
    Kind kind;
    uint16_t code;
    int start;      // the row required before
    int pixels;     // a thumb's position; -1: the scroll bar's own
    bool consumed;
    int required;   // after; -2: start plus a page, -3: start less a page
  };
  // Consumed means the list box did the move and the control must not add its own. Home and End
  // set the required row yet are not consumed, so the control can still move its cursor. Page Up
  // from row 2 is clamped to 0. The codes -4 and -5 stand for the row under a thumb at 70000 or
  // 500 pixels.
  const std::vector<Case> cases{
      {"line up at the first row", scroll, corbel::kScrollLineUp, 0, -1, false, 0},
      {"line up", scroll, corbel::kScrollLineUp, 10, -1, true, 9},
      {"line down", scroll, corbel::kScrollLineDown, 10, -1, true, 11},
      {"thumb past 65,535 pixels", scroll, corbel::kScrollThumbTrack, 10, 70000, true, -4},
      {"thumb", scroll, corbel::kScrollThumbTrack, 10, 500, true, -5},
      {"page down from the bar", scroll, corbel::kScrollPageDown, 10, -1, false, 10},
      {"page up from the bar", scroll, corbel::kScrollPageUp, 10, -1, false, 10},
      {"thumb let go", scroll, corbel::kScrollThumbPosition, 10, -1, false, 10},
      {"scroll end", scroll, corbel::kScrollEnd, 10, -1, false, 10},
      {"Page Down", key, corbel::kVkNext, 10, -1, true, -2},
      {"Page Up", key, corbel::kVkPrior, 100, -1, true, -3},
      {"Page Up near the top", key, corbel::kVkPrior, 2, -1, true, 0},
      {"Home", key, corbel::kVkHome, 50, -1, false, 0},
      {"End", key, corbel::kVkEnd, 50, -1, false, kRows - 1},
      {"another key", key, corbel::kVkLeft, 50, -1, false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s;
    s.source.give(Range(0, kRows - 1), Range(0, 199), 1);
    ContainerHandler handler(s.box.get());
    s.box->MoveTo(c.start);
    const int h = s.height();
    const int d = s.box->Displayable();
    // Makes sure the starting move reached the bar, since cases without a pixel value take their
    // position from it.
    ASSERT_EQ(s.layer().scrollPosition(), c.start * h);
    const int pixels = c.pixels >= 0 ? c.pixels : s.layer().scrollPosition();
    const uint32_t msg = c.kind == scroll ? corbel::kMsgVScroll : corbel::kMsgKeyDown;
    // The message carries the low 16 bits of the position: 70000 becomes 4464, which with rows of
    // 18 pixels would be row 248 instead of 3888. The full value travels in the event through
    // setScrollPosition, and the handler must read it there.
    const uint32_t wparam = c.kind == scroll ? c.code | (static_cast<uint32_t>(pixels) & 0xFFFF) << 16 : c.code;
    corbel::Event e(c.kind == scroll ? corbel::EventKind::scroll : corbel::EventKind::key, msg, wparam, 0, &s.layer());
    e.setScrollPosition(pixels);
    EXPECT_EQ(handler.dispatchHandlerEvent(e), c.consumed);
    const int want = c.required == -2   ? c.start + d
                     : c.required == -3 ? c.start - d
                     : c.required == -4 ? 70000 / h
                     : c.required == -5 ? 500 / h
                                        : c.required;
    EXPECT_EQ(s.source.RequiredRow(), want);
    if (c.consumed) {
      EXPECT_EQ(e.result(), 0);
      // The bar ends on a row's first pixel, not where the thumb was: 3888 rows of 18 pixels make
      // 69984, not 70000. Row 3888 is not held by the source, yet the bar already stands there.
      EXPECT_EQ(s.layer().scrollPosition(), want * h);
    }
  }
}

TEST_F(ColumnList, ColumnsTakeTheirWidthsInCharactersAndWidthZeroHidesAllButTheSplitBarColumn) {
  TopAppWindow top;
  top._frame()->showModeless();
  Container c(&top, ResID(700), Point(0, 0), Dimension(600, 300));
  // Until SetColumns has made the columns, the setters answer 0 and do nothing lasting, so the
  // calls must come in that order.
  EXPECT_EQ(c.SetColumnWidth(0, 10), 0);
  EXPECT_EQ(c.SetColumnTitle(0, 302), 0);
  EXPECT_EQ(c.ColumnsInitialized(), 0);
  EXPECT_EQ(c.SetColumns(3), 1);
  EXPECT_EQ(c.ColumnsInitialized(), 1);
  corbel::Container& layer = *c._layer();
  // The controls' bold font of the pinned rendering: 7 pixels a character.
  EXPECT_EQ(c._charWidth(), layer.averageCharWidth());
  ASSERT_EQ(c._charWidth(), 7);
  EXPECT_EQ(c.SetColumnWidth(0, 10), 1);
  // Two characters are added to what was asked: (10 + 2) * 7 = 84 pixels.
  EXPECT_EQ(layer.columnWidth(0), 84);

  EXPECT_EQ(c.SetSplitbarColumn(1), 1);
  EXPECT_EQ(layer.splitBarColumn(), 1);
  // The bar stands at a third of the container's width: 600 / 3 = 200.
  EXPECT_EQ(layer.splitBarPosition(), 200);
  EXPECT_EQ(c.SetColumnWidth(1, 0), 1);
  EXPECT_TRUE(layer.isColumnShown(1));
  EXPECT_GT(layer.columnWidth(1), 0);
  EXPECT_EQ(c.SetColumnWidth(2, 0), 1);
  EXPECT_FALSE(layer.isColumnShown(2));
  EXPECT_EQ(c.SetColumnWidth(2, 5), 1);
  EXPECT_TRUE(layer.isColumnShown(2));
  // With no shown column after the bar, its columns take the whole room.
  EXPECT_EQ(c.SetColumnWidth(2, 0), 1);
  // 52 characters of 7 pixels make 364, wider than the 200 pixels left of the bar, so a first
  // column that spilled over would squeeze the bar's column.
  EXPECT_EQ(c.SetColumnWidth(0, 50), 1);
  // The drawn width is read after pending events have run, so that it reflects the new widths.
  corbel::Application::current().processEvents();
  EXPECT_GT(layer.columnDrawnWidth(1), 0) << "the bar's column beside a wide first one";
  EXPECT_EQ(c.SetColumnWidth(2, 5), 1);
  EXPECT_EQ(c.SetSplitbarColumn(-1), 1);
  EXPECT_EQ(c._splitbarColumn(), -1);
  EXPECT_EQ(layer.splitBarColumn(), -1);
  // With the bar gone, column 1 is an ordinary one.
  EXPECT_EQ(c.SetColumnWidth(1, 0), 1);
  EXPECT_FALSE(layer.isColumnShown(1));

  // Headings stay hidden until the first title.
  EXPECT_FALSE(layer.headingsShown());
  EXPECT_EQ(c.SetColumnTitle(0, 302), 1);
  EXPECT_TRUE(layer.headingsShown());
  EXPECT_EQ(layer.heading(0), "Label");
  // A column past the toolkit's cannot be made; the count is what was asked.
  Container wide(&top, ResID(701), Point(0, 0), Dimension(600, 300));
  // The count keeps the number asked for even though one column could not be made. Later calls are
  // checked against that count, so SetColumnWidth answers 1 for a column the control does not
  // have; its answer is no proof that the column exists.
  EXPECT_EQ(wide.SetColumns(corbel::kContainerColumns + 1), 0);
  EXPECT_EQ(wide._columnCount(), corbel::kContainerColumns + 1);
  EXPECT_EQ(wide._layer()->columnCount(), corbel::kContainerColumns);
  EXPECT_EQ(wide.SetColumnWidth(corbel::kContainerColumns, 4), 1);
}

TEST_F(ColumnList, ATitleBarHidesItsTextAndLeavesColumnsPastItsCountAlone) {
  TopAppWindow top;
  Container c(&top, ResID(702), Point(0, 0), Dimension(600, 300));
  FixedText title(&top, ResID(703), Point(0, 310), Dimension(100, 20), const_cast<char*>("title"));
  // Building the bar is what hides the text and makes the container's two columns; no separate
  // SetColumns call is needed. The dump test passes null for the text.
  ColumnTitleBar bar(&top, &title, &c, 2);
  EXPECT_FALSE(title._platform()->isVisible());
  EXPECT_EQ(c._columnCount(), 2);
  bar.SetColumnTitle(1, 302);
  bar.SetColumnWidth(0, 4);
  EXPECT_EQ(c._layer()->heading(1), "Label");
  EXPECT_EQ(c._layer()->columnWidth(0), 6 * c._charWidth());
  // Index 2 is one past the bar's two columns, so both calls must leave the container as it was.
  bar.SetColumnTitle(2, 301);
  bar.SetColumnWidth(2, 0);
  EXPECT_EQ(c._layer()->heading(2), "");
  bar.SetVariableCol(0);
  EXPECT_EQ(c._splitbarColumn(), 0);
}

TEST_F(ColumnList, AListWindowsScrollBarKeepsTheRangeItsListBoxSets) {
  TopAppWindow top;
  Container positional(&top, ResID(704), Point(0, 0), Dimension(600, 300));
  ASSERT_EQ(positional.SetColumns(1), 1);
  // The arguments are in rows and the container multiplies them by the record height: 1999 becomes
  // 1999 * h and a page of 10 becomes 10 * h.
  positional.SetVertScrollBar(0, 1999, 10, 0);
  const int h = positional._recordHeight();
  corbel::RecordAllocator records(3);
  char text[] = "row";
  char* texts[] = {text};
  // The allocator has room for three records, the number it was built with, and refuses a fourth.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(records.add(std::make_unique<ContainerRecord>(i, texts, 1)));
  EXPECT_FALSE(records.add(std::make_unique<ContainerRecord>(3, texts, 1)));
  positional._addRecords(records);
  EXPECT_EQ(positional.GetCount(), 3);
  // Adding three records must not shrink the range to three rows; the list is far longer than what
  // the control holds.
  EXPECT_EQ(positional._layer()->scrollMaximum(), 1999 * h);
  EXPECT_EQ(positional._layer()->scrollPage(), 10 * h);

  // Without the filter the control's own range, its rows, takes over.
  corbel::Container plain(705, top.ClientCanvas());
  plain.addColumn(0);
  plain.setScroll(0, 1999 * h, 10 * h, 0);
  corbel::RecordAllocator more(3);
  for (int i = 0; i < 3; ++i) more.add(std::make_unique<ContainerRecord>(i, texts, 1));
  plain.addRecords(more);
  EXPECT_LT(plain.scrollMaximum(), 3 * h);
}

TEST_F(ColumnList, TheDumpShowsColumnsHeldRowsEmphasisSplitBarAndScrollBar) {
  Shown s;
  ColumnTitleBar bar(&s.top, nullptr, s.box->GetContainer(), 3);
  bar.SetColumnTitle(0, 302);
  s.source.flagged = {1};
  // The source holds 3 rows of 100, so the dump must list three rows while the scroll range still
  // covers 99 row heights.
  s.source.give(Range(0, 99), Range(0, 2), 1);
  const Json dump = Json::parse(corbel::uiport_dump());
  // The pointer leads into dump, which has to outlive it.
  const Json* found = nullptr;
  for (const Json& w : dump["windows"].items())
    for (const Json& c : w["controls"].items())
      if (c["kind"].asString() == "container" && c["id"].asInt() == 500) found = &c;
  ASSERT_NE(found, nullptr);
  const Json& c = *found;
  ASSERT_EQ(c["columns"].items().size(), 3u);
  EXPECT_EQ(c["columns"][0]["title"].asString(), "Label");
  EXPECT_TRUE(c["columns"][1]["shown"].asBool());
  ASSERT_EQ(c["rows"].items().size(), 3u);
  EXPECT_EQ(c["rows"][2]["cells"][1].asString(), "b2");
  EXPECT_TRUE(c["rows"][1]["selected"].asBool());
  EXPECT_FALSE(c["rows"][0]["selected"].asBool());
  EXPECT_TRUE(c["headings"].asBool());
  EXPECT_EQ(c["splitBar"][0].asInt(), 1);
  EXPECT_EQ(c["splitBar"][1].asInt(), 200);
  EXPECT_EQ(c["range"][1].asInt(), 99 * s.height());
  EXPECT_EQ(c["selectMode"].asString(), "extended");
}

// A record of the layer's own with an icon: the icon column shows it and
// counts apart from the ten text columns.
struct IconRecord : corbel::ContainerRecord {
  IconRecord(std::string text, uint16_t id) : text_(std::move(text)), id_(id) {}
  // The field number is ignored, so each text column of a record shows the same text.
  std::string field(int) const override { return text_; }
  uint16_t icon() const override { return id_; }
  std::string text_;
  uint16_t id_;
};

TEST_F(ColumnList, AnIconColumnShowsEachRecordsIconBesideTenTextColumns) {
  TopAppWindow top;
  corbel::Container c(706, top.ClientCanvas());
  ASSERT_TRUE(c.addIconColumn());
  // A container takes one icon column, and addColumn refuses the icon field as a way to a second.
  EXPECT_FALSE(c.addIconColumn());
  EXPECT_FALSE(c.addColumn(corbel::kIconField));
  // All the text columns still fit after the icon column, so it does not use up their limit; the
  // total is one more than kContainerColumns.
  for (int i = 0; i < corbel::kContainerColumns; ++i) ASSERT_TRUE(c.addColumn(0)) << i;
  EXPECT_FALSE(c.addColumn(0));
  EXPECT_EQ(c.columnCount(), corbel::kContainerColumns + 1);
  EXPECT_EQ(c.columnField(0), corbel::kIconField);
  EXPECT_EQ(c.columnField(1), 0);
  corbel::RecordAllocator records(2);
  records.add(std::make_unique<IconRecord>("first", 21000));
  records.add(std::make_unique<IconRecord>("second", 0));
  c.addRecords(records);
  const Json dump = Json::parse(corbel::uiport_dump());
  const Json& shown = dump["windows"].withId(top.ClientCanvas()->frame()->id())["controls"].withId(706);
  ASSERT_EQ(shown["rows"].items().size(), 2u);
  EXPECT_EQ(shown["rows"][0]["icon"].asInt(), 21000);
  EXPECT_EQ(shown["rows"][1]["icon"].asInt(), 0);
  // The icon column takes cell 0 and has no text there, which shifts the text fields by one: field
  // 0 is read from cell 1.
  EXPECT_EQ(shown["rows"][0]["cells"][0].asString(), "");
  EXPECT_EQ(shown["rows"][0]["cells"][1].asString(), "first");
}

}  // namespace
