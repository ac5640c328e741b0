// The dialog's layout and the composite time, date and range entries
// in-process, offscreen: the button row's order, default and tab stops,
// the offset of the grid's controls, the client widened to the row; the
// 12- and 24-hour clocks, AM and PM, the years up to the base library's
// last one, and the range entry built both ways round.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <algorithm>
#include <functional>
#include <map>

#include "mora/co/tests/test_locales.h"
#include "platform/corbel/control.h"
#include "platform/corbel/uiport.h"
#include "tests/support/ui_json.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvctl.h"
#include "platform/corbel/frame_ops.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/tests/ui_built.h"
#include "ui/tests/ui_gui.h"

using mrxcv::Range;

namespace {

using kvxtest::Json;
using ui_test::gui;

using ui_test::kNoStyle;
constexpr int kDialog = 7000;

// Parses a fresh dump on each call and returns the first window with the dialog's id, or a null
// Json when there is none. The result is a copy, so it shows the moment of the call; callers keep
// it in a named variable while they hold references or pointers into its controls.
Json dialog_dump() {
  const Json dump = Json::parse(corbel::uiport_dump());
  for (const Json& w : dump["windows"].items())
    if (w["id"].asInt() == kDialog) return w;
  return Json();
}

class Dialog : public ::testing::Test {
 protected:
  // Runs before each test body, so gui() has been called by the time a dialog is built.
  void SetUp() override { gui(); }
};

TEST_F(Dialog, TheButtonRowStandsInListOrderWithOneGroupStartAndTheDefaultMarked) {
  // The steps keep one order: push buttons are added and controls placed on the grid first, then
  // _sizeClient returns the canvas the controls migrate to, with the offset from _getOffset, and
  // _tidyUp comes last.
  DialogWindow d(nullptr, ResID(kDialog), 0);
  d._addPushButton(ResID(4001), -1, 1);
  d._addPushButton(ResID(2), -1, 0);
  d._addPushButton(ResID(4382), -2, 0);
  d._addPushButton(ResID(4008), -1, 0);
  // Position 0 puts the button in front of those already added, while -1 appends. With 4001 and 2
  // in the list, -2 puts 4382 behind them too, so the row reads 5000, 4001, 2, 4382, 4008.
  d._addPushButton(ResID(5000), 0, 0);
  FixedText label(&d, ResID(302));
  label._setPositionAndStyle(d._clientCanvas, 1, 1, 1, 1, ResID(302), kNoStyle);
  corbel::Canvas* canvas = d._sizeClient();
  label._migrate(canvas, d._getOffset());
  d._tidyUp();
  d._frame()->showModeless();

  // The pointers refer to elements inside frame, so frame has to outlive this vector.
  std::vector<const Json*> buttons;
  const Json frame = dialog_dump();
  for (const Json& c : frame["controls"].items())
    if (c["kind"].asString() == "pushbutton") buttons.push_back(&c);
  // The geometry holds x, y, width and height. Sorting by x gives the order the user sees,
  // whatever the order of the dump.
  std::sort(buttons.begin(), buttons.end(),
            [](const Json* a, const Json* b) { return (*a)["geometry"][0].asInt() < (*b)["geometry"][0].asInt(); });
  struct Row {
    int id;
    std::string text;
    bool group, isDefault;
  };
  const std::vector<Row> rows{{5000, "Extra", true, false},
                              {4001, "&OK", false, true},
                              {2, "Delete &file", false, false},
                              {4382, "Close", false, false},
                              {4008, "Help", false, false}};
  ASSERT_EQ(buttons.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("button " + std::to_string(rows[i].id));
    const Json& b = *buttons[i];
    EXPECT_EQ(b["id"].asInt(), rows[i].id);
    EXPECT_EQ(b["text"].asString(), rows[i].text);
    EXPECT_EQ(b["group"].asBool(), rows[i].group);
    // The tab stop is expected exactly where the group starts: on 5000, the leftmost button, and
    // not on the default button 4001.
    EXPECT_EQ(b["tabStop"].asBool(), rows[i].group);
    // Help keeps the focus where it was when clicked with the mouse.
    EXPECT_EQ(b["focusOnClick"].asBool(), rows[i].id != 4008);
    EXPECT_EQ(b["default"].asBool(), rows[i].isDefault);
    EXPECT_EQ(b["parent"].asInt(), DialogWindow::kDialogCanvasId);
    EXPECT_TRUE(b["bold"].asBool());
    // Below the grid's controls.
    EXPECT_LT(b["geometry"][1].asInt(), label._platform()->rect().y);
  }
  // The row takes its height at the bottom of the client, and y grows upwards, so the grid's
  // controls are raised by exactly that height when they migrate.
  EXPECT_EQ(d._getOffset().Y(), d._buttonRow()->minimumSize().height);
}

TEST_F(Dialog, WithoutButtonsThereIsNoRowAndNoOffset) {
  DialogWindow d(nullptr, ResID(kDialog), 0);
  FixedText label(&d, ResID(302));
  label._setPositionAndStyle(d._clientCanvas, 1, 1, 1, 1, ResID(302), kNoStyle);
  corbel::Canvas* canvas = d._sizeClient();
  const Point offset = d._getOffset();
  EXPECT_EQ(offset.X(), 0);
  EXPECT_EQ(offset.Y(), 0);
  // The rectangle is copied before the migration, so that the comparison below can tell whether
  // moving to the new canvas with a zero offset shifted the label.
  const corbel::Rect placed = label._platform()->rect();
  label._migrate(canvas, offset);
  d._tidyUp();
  EXPECT_EQ(label._platform()->rect().y, placed.y);
  // With no row to stack under the grid, the canvas that _sizeClient returns is the frame's client
  // itself.
  EXPECT_EQ(d._frame()->client(), canvas);
  // Nothing here calls showModeless, so this also checks that sizing and tidying up do not show
  // the frame.
  EXPECT_FALSE(d._frame()->isVisible());
}

TEST_F(Dialog, ARowWiderThanTheGridWidensTheClientAndANarrowerOneDoesNot) {
  struct Case {
    int buttons;
    int gridColumns;
  };
  // Five buttons over one column make the row the wider part; one button under six columns makes
  // the grid the wider part.
  for (const Case& c : std::vector<Case>{{5, 1}, {1, 6}}) {
    SCOPED_TRACE(std::to_string(c.buttons) + " buttons");
    DialogWindow d(nullptr, ResID(kDialog), 0);
    for (int i = 0; i < c.buttons; ++i) d._addPushButton(ResID(5000), -1, 0);
    // Declared after the dialog, so the fields are destroyed before the dialog they were built on.
    std::vector<std::unique_ptr<SingleLineEdit>> fields;
    for (int i = 0; i < c.gridColumns; ++i) {
      fields.push_back(std::make_unique<SingleLineEdit>(&d, ResID(400 + i)));
      fields.back()->_setPositionAndStyle(d._clientCanvas, i + 1, 1, 1, 1, ResID(1), kNoStyle);
    }
    // Measured before _sizeClient, while the fields still stand on the grid, to have the grid's
    // own width to compare the final client with.
    const int grid = d._clientCanvas->minimumSize().width;
    corbel::Canvas* canvas = d._sizeClient();
    const int row = d._buttonRow()->minimumSize().width;
    for (auto& f : fields) f->_migrate(canvas, d._getOffset());
    d._tidyUp();
    // The row's size is fixed as its minimum: its width is the client's.
    EXPECT_EQ(row, canvas->size().width);
    if (c.buttons == 5) {
      EXPECT_GT(canvas->size().width, grid);
    } else {
      EXPECT_EQ(canvas->size().width, grid);
    }
  }
}

TEST_F(Dialog, AnEleventhButtonIsRefusedAndTheTenStayInTheRow) {
  DialogWindow d(nullptr, ResID(kDialog), 0);
  // Fills the list to its limit. The ASSERT stops the test at the first refusal, since the checks
  // below rely on a full list.
  for (int i = 0; i < DialogWindow::kMaxButtons; ++i) ASSERT_NE(d._addPushButton(ResID(5000), -1, 0), nullptr);
  // At the end and in front alike: nothing is written past the list.
  EXPECT_EQ(d._addPushButton(ResID(4001), -1, 1), nullptr);
  EXPECT_EQ(d._addPushButton(ResID(4001), 0, 1), nullptr);
  EXPECT_EQ(d._buttonCount(), DialogWindow::kMaxButtons);
  // The refused buttons carried 4001, so finding 5000 in every place shows that neither attempt
  // replaced or shifted an entry.
  for (int i = 0; i < d._buttonCount(); ++i) EXPECT_EQ(static_cast<unsigned>(d._button(i)->GetID()), 5000u);
  d._sizeClient();
  d._tidyUp();
  int in_row = 0;
  const Json frame = dialog_dump();
  for (const Json& c : frame["controls"].items())
    if (c["kind"].asString() == "pushbutton") ++in_row;
  // Counted in the dump as well as in the list: a refused button must not leave a stray control on
  // the frame.
  EXPECT_EQ(in_row, DialogWindow::kMaxButtons);
}

// A dialog that writes down the buttons it is told were clicked.
class Clicked : public DialogWindow {
 public:
  // Builds the whole dialog with the single button 2 but does not show it; a test that needs it
  // visible calls showModeless itself.
  Clicked() : DialogWindow(nullptr, ResID(kDialog), 0) {
    _addPushButton(ResID(2), -1, 0);
    _sizeClient();
    _tidyUp();
  }
  std::vector<unsigned> clicks;

 protected:
  // Appends the id, so a test can check the number and the order of the clicks and not just that
  // one came.
  void ButtonClick(ControlEvt e) override { clicks.push_back(e.GetControlID()); }
};

TEST_F(Dialog, TheFramesCloseIsAClickOnCancelAndEndDlgKeepsItsResult) {
  Clicked d;
  // The result is 0 until EndDlg sets one.
  EXPECT_EQ(d.GetResult(), 0);
  d._frame()->showModeless();
  // The close message is made by hand and dispatched to the frame directly. The dialog must turn
  // it into one ButtonClick with id 2, as if that button had been pressed.
  corbel::Event close(corbel::EventKind::raw, corbel::kMsgClose, 0, 0, d._frame());
  close.setWindow(d._frame());
  EXPECT_TRUE(d._frame()->dispatch(close));
  EXPECT_EQ(d.clicks, std::vector<unsigned>{2});
  // EndDlg hides the frame and stores the result, but the dialog object lives on, which is why
  // GetResult can still be read afterwards.
  d.EndDlg(4001);
  EXPECT_EQ(d.GetResult(), 4001);
  EXPECT_FALSE(d._frame()->isVisible());
}

TEST_F(Dialog, SetCaptionMakesOneTitleObjectAndThenOnlyChangesItsText) {
  Clicked d;
  d.SetCaption("First");
  d.SetCaption("Second");
  // Counting the title objects catches a second one made by the second call, which the text alone
  // would not show.
  EXPECT_EQ(corbel::Title::count(*d._frame()), 1);
  EXPECT_EQ(d._frame()->text(), "Second");
  // Index 0 gives the frame, and index 1 gives null for this dialog.
  EXPECT_EQ(d.Handle(0), d._frame());
  EXPECT_EQ(d.Handle(1), nullptr);
}

// The push buttons of the dialog's frame, by id.
std::map<int, Json> buttons_of(const Json& frame) {
  // Holds copies, so the map stays valid when the frame passed in is a temporary, as in
  // buttons_of(dialog_dump()). Buttons that share an id collapse into one entry, the last, so a
  // check of the size also checks that the ids differ.
  std::map<int, Json> buttons;
  for (const Json& c : frame["controls"].items())
    if (c["kind"].asString() == "pushbutton") buttons[c["id"].asInt()] = c;
  return buttons;
}

TEST_F(Dialog, ButtonsTakeTheirOwnWidthInTheRowHoweverWideTheDialog) {
  DialogWindow d(nullptr, ResID(kDialog), 0);
  d._addPushButton(ResID(4001), -1, 1);
  d._addPushButton(ResID(2), -1, 0)->SetText("A label well beyond a button's least width");
  SingleLineEdit wide(&d, ResID(400));
  wide._setPositionAndStyle(d._clientCanvas, 1, 1, 1, 1, ResID(1), kNoStyle);
  // The minimum width of 600 makes the client far wider than the two buttons need, so buttons
  // stretched to fill the row would break the bound of 450 below.
  wide._platform()->setMinimumSize(corbel::Size{600, 0});
  corbel::Canvas* canvas = d._sizeClient();
  wide._migrate(canvas, d._getOffset());
  d._tidyUp();
  std::map<int, Json> b = buttons_of(dialog_dump());
  ASSERT_EQ(b.size(), 2u);
  const int ok = b[4001]["geometry"][2].asInt(), cancel = b[2]["geometry"][2].asInt();
  // Each at its own width, together well short of the 600 pixels of the row.
  EXPECT_LT(ok, cancel);
  EXPECT_LT(ok + cancel, 450);
  // The same y for both means that they stand in one line and the long label did not wrap the row.
  EXPECT_EQ(b[4001]["geometry"][1].asInt(), b[2]["geometry"][1].asInt());
}

// A dialog with a group of two push buttons under a wide field, that writes
// down the buttons it is told were clicked.
class Grouped : public DialogWindow {
 public:
  Grouped() : DialogWindow(nullptr, ResID(kDialog), 0), field(this, ResID(400)), first(this, ResID(4001)),
              second(this, ResID(2)) {
    // The field takes three columns from column 2 in row 1, and the group takes the same columns
    // in row 2. The test can therefore use the field's left and right edges as the limits for the
    // buttons.
    field._setPositionAndStyle(_clientCanvas, 2, 1, 3, 1, ResID(1), kNoStyle);
    field._platform()->setMinimumSize(corbel::Size{500, 0});
    group = _addSetCanvas(ResID(20001), _clientCanvas, 2, 2, 3, 1);
    // The buttons go onto the group canvas and not onto the grid. The order of these two calls is
    // their order from left to right.
    first._setStyleSetCanv(group, ResID(4001), corbel::default_style(corbel::WindowKind::pushButton));
    second.SetText("A label well beyond a button's least width");
    second._setStyleSetCanv(group, ResID(0), corbel::default_style(corbel::WindowKind::pushButton));
    corbel::Canvas* canvas = _sizeClient();
    // Taken after _sizeClient has laid out the grid and before the buttons migrate away, while the
    // group still holds them. These values are what the test later compares the migrated buttons
    // with.
    groupRect = group->rect();
    groupHeight = group->minimumSize().height;
    buttonHeight = first._platform()->minimumSize().height;
    // No push button was added through _addPushButton, so there is no row and the offset is zero.
    // That is why a migrated button can be expected at exactly groupRect.y.
    const Point at = _getOffset();
    field._migrate(canvas, at);
    first._migrate(canvas, at, 0);
    second._migrate(canvas, at, 0);
    _tidyUp();
  }
  // Members are built after the DialogWindow base, so the base already exists when they receive
  // this. They are destroyed before it.
  SingleLineEdit field;
  PushButton first, second;
  corbel::SetCanvas* group = nullptr;
  corbel::Rect groupRect;
  int groupHeight = 0, buttonHeight = 0;
  std::vector<unsigned> clicks;

 protected:
  void ButtonClick(ControlEvt e) override { clicks.push_back(e.GetControlID()); }
};

TEST_F(Dialog, AGroupCanvasHoldsItsButtonsSideBySideInItsCellAndTheirClicksReachTheDialog) {
  Grouped d;
  EXPECT_EQ(d.group->id(), 20001);
  EXPECT_EQ(d._buttonRow(), nullptr);
  // No margin of its own: as high as its buttons.
  EXPECT_EQ(d.groupHeight, d.buttonHeight);
  std::map<int, Json> b = buttons_of(dialog_dump());
  ASSERT_EQ(b.size(), 2u);
  const Json& first = b[4001]["geometry"];
  const Json& second = b[2]["geometry"];
  const corbel::Rect field = d.field._platform()->rect();
  for (const Json* g : {&first, &second}) {
    SCOPED_TRACE("button at x " + std::to_string((*g)[0].asInt()));
    // Both buttons keep the y of the group's cell after their move to the dialog canvas.
    EXPECT_EQ((*g)[1].asInt(), d.groupRect.y);
    // Below the field, inside the columns of the group's cell.
    EXPECT_LT((*g)[1].asInt(), field.y);
    EXPECT_GE((*g)[0].asInt(), field.x);
    EXPECT_LE((*g)[0].asInt() + (*g)[2].asInt(), field.x + field.width);
  }
  for (int id : {4001, 2}) EXPECT_EQ(b[id]["parent"].asInt(), DialogWindow::kDialogCanvasId);
  // In call order, each at its own width.
  EXPECT_LE(first[0].asInt() + first[2].asInt(), second[0].asInt());
  EXPECT_LT(first[2].asInt(), second[2].asInt());
  // The second button is pressed first, so the expected list 2, 4001 follows the presses and not
  // the order of placement.
  ASSERT_TRUE(static_cast<corbel::PushButton*>(d.second._platform())->press());
  ASSERT_TRUE(static_cast<corbel::PushButton*>(d.first._platform())->press());
  EXPECT_EQ(d.clicks, (std::vector<unsigned>{2, 4001}));
}

TEST_F(Dialog, AFrameIsBroughtBackOverTheTopAndRightEdgesOnly) {
  // left and bottom are where the frame would stand; x and y are the lower left corner expected
  // back.
  struct Case {
    std::string what;
    int left, bottom, width, height;
    int x, y;
  };
  const Dimension screen(1024, 768);
  // An edge that sticks out is pulled back by the excess, but not past 0. Top: 120 + 698 = 818 is
  // 50 over 768, so the bottom goes from 120 to 70; 100 + 900 = 1000 is 232 over, so it stops at
  // 0. Right: 50 + 1004 = 1054 is 30 over 1024, so 50 becomes 20, but 20 stops at 0. Negative
  // corners are returned unchanged, and touching the edge exactly moves nothing.
  const std::vector<Case> cases{
      {"fits", 100, 100, 300, 200, 100, 100},
      {"900 high from bottom 100", 100, 100, 300, 900, 100, 0},
      {"top 50 over, bottom 120", 100, 120, 300, 698, 100, 70},
      {"right 30 over at x 20", 20, 100, 1034, 200, 0, 100},
      {"right 30 over at x 50", 50, 100, 1004, 200, 20, 100},
      {"off the left and bottom edges", -40, -30, 300, 200, -40, -30},
      {"exactly to the corner", 724, 568, 300, 200, 724, 568},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The Oblong is given as left, bottom, right and top, so width and height are added to the
    // corner first.
    const Point at =
        dialog_on_screen(Oblong(c.left, c.bottom, c.left + c.width, c.bottom + c.height), screen);
    EXPECT_EQ(at.X(), c.x);
    EXPECT_EQ(at.Y(), c.y);
  }
}

TEST_F(Dialog, AModelessDialogStandsOnTheCascadeAndStaysOnTheScreen) {
  std::vector<corbel::Rect> placed;
  for (int i = 0; i < 2; ++i) {
    // Each dialog is destroyed at the end of its pass, so the cascade must remember its place
    // outside the dialog for the second one to stand elsewhere.
    ModeLessDialog d(nullptr, ResID(kDialog));
    d._addPushButton(ResID(4001), -1, 1);
    d._sizeClient();
    d._tidyUp();
    d.Show(0);
    EXPECT_TRUE(d._frame()->isVisible());
    // The rectangle is stored by value because the frame does not outlive the pass.
    placed.push_back(d._frame()->rect());
  }
  // Each new one further down and right, its top below the screen's.
  EXPECT_GT(placed[1].x, placed[0].x);
  EXPECT_LT(placed[1].y, placed[0].y);
  for (const corbel::Rect& r : placed) EXPECT_LE(r.y + r.height, glbScrnHeight);
}

TEST_F(Dialog, AScrollPositionIsCountedInTheBarsOwnRange) {
  DialogWindow d(nullptr, ResID(kDialog), 0);
  VertScrollBar bar(&d, ResID(515));
  // The range starts at 10 and not at 1, so a position passed through unconverted would show up as
  // 4.
  bar.SetRange(Range(10, 20));
  bar._setPositionAndStyle(d._clientCanvas, 1, 1, 1, 1);
  corbel::Canvas* canvas = d._sizeClient();
  bar._migrate(canvas, d._getOffset());
  d._tidyUp();
  // The layer reports the position the scroll leads to, counted from 1.
  corbel::Event scroll(corbel::EventKind::scroll, corbel::kMsgVScroll, corbel::kScrollLineDown | 4u << 16, 0,
                       bar._platform());
  const ScrollEvt e(&scroll, 2);
  EXPECT_EQ(e.GetScrollBar(), &bar);
  // The upper half of the event's parameter carries 4, counted from 1, and the bar's range starts
  // at 10: 10 + 4 - 1 = 13.
  EXPECT_EQ(e.GetPos(), 13);
}

// ---- the composites ----

// The controls a dialog declares for a time, a date and a range entry.
struct Entries {
  // Declares the controls for all three composites, whichever of them a test uses. A composite
  // keeps working with these objects, so a test declares it after its Entries, and it is destroyed
  // first.
  explicit Entries(DialogWindow& d)
      : hour(&d, ResID(501)),
        minute(&d, ResID(502)),
        day(&d, ResID(503)),
        month(&d, ResID(504)),
        year(&d, ResID(505)),
        range(&d, ResID(506)),
        hourBar(&d, ResID(511)),
        minuteBar(&d, ResID(512)),
        dayBar(&d, ResID(513)),
        monthBar(&d, ResID(514)),
        yearBar(&d, ResID(515)),
        rangeBar(&d, ResID(516)),
        foreignBar(&d, ResID(517)),
        am(&d, ResID(521)),
        pm(&d, ResID(522)) {}
  SingleLineEdit hour, minute, day, month, year, range;
  VertScrollBar hourBar, minuteBar, dayBar, monthBar, yearBar, rangeBar, foreignBar;
  AM_button am;
  PM_button pm;
};

// Places and migrates the given spins, the scroll bars and the buttons.
void build(DialogWindow& d, Entries& e, std::vector<NumericSpin*> numbers, MonthSpin* month) {
  corbel::MultiCellCanvas* g = d._clientCanvas;
  // The row number runs on from the spins to the bars. With two spins and no month, the spins take
  // rows 1 and 2 of column 1 and the seven bars rows 3 to 9 of column 2; AM and PM stand apart in
  // column 3.
  int row = 1;
  for (NumericSpin* s : numbers) s->_setPositionAndStyle(g, 1, row++, 1, 1, ResID(1), kNoStyle);
  if (month != nullptr) month->_setPositionAndStyle(g, 1, row++, 1, 1, ResID(1), kNoStyle);
  std::vector<VertScrollBar*> bars{&e.hourBar, &e.minuteBar, &e.dayBar, &e.monthBar, &e.yearBar, &e.rangeBar,
                                   &e.foreignBar};
  for (VertScrollBar* b : bars) b->_setPositionAndStyle(g, 2, row++, 1, 1);
  e.am._setPositionAndStyle(g, 3, 1, 1, 1, ResID(1), kNoStyle);
  e.pm._setPositionAndStyle(g, 3, 2, 1, 1, ResID(1), kNoStyle);
  // Everything must be placed by now: _sizeClient works from the filled grid and returns the
  // canvas that the loops below migrate to.
  corbel::Canvas* canvas = d._sizeClient();
  const Point offset = d._getOffset();
  for (NumericSpin* s : numbers) s->_migrate(canvas, offset);
  if (month != nullptr) month->_migrate(canvas, offset);
  for (VertScrollBar* b : bars) b->_migrate(canvas, offset);
  e.am._migrate(canvas, offset, 1);
  e.pm._migrate(canvas, offset, 1);
  d._tidyUp();
  d._frame()->showModeless();
}

// Reads the value from the platform control and not from the composite, so it checks what is
// displayed. The tests call it after build, when the spin has been placed.
int shown(NumericSpin* s) { return static_cast<corbel::NumericSpin*>(s->_platform())->value(); }

TEST_F(Dialog, TheTwelveHourClockShowsAndReadsHoursBothWays) {
  // Set before the dialog and the TimeControl are made, since the clock follows the locale; the
  // next check stops the test if the locale gives no 12-hour clock.
  ASSERT_TRUE(co_testloc::use_locale("en_US.UTF-8"));
  ASSERT_EQ(OS_AM_PM(), 1);
  DialogWindow d(nullptr, ResID(kDialog), 0);
  Entries e(d);
  TimeControl time(&e.hour, &e.hourBar, &e.minute, &e.minuteBar, &e.am, &e.pm);
  time.SetTime(23, 59);  // before placement: remembered
  build(d, e, {time.hourSpin, time.minuteSpin}, nullptr);
  // The 23:59 given before the spins were placed appears now, as 11:59 with PM.
  EXPECT_EQ(shown(time.hourSpin), 11);
  EXPECT_EQ(shown(time.minuteSpin), 59);
  EXPECT_EQ(static_cast<corbel::NumericSpin*>(time.hourSpin->_platform())->minimum(), 1);
  EXPECT_TRUE(e.am._platform()->isVisible());
  EXPECT_EQ(e.am._platform()->text(), nl_langinfo(AM_STR));
  struct Case {
    int hour, minute, display;
    bool pm;
  };
  // Midnight and noon are both displayed as 12 and differ in the button alone; 13 is displayed as
  // 1 with PM.
  const std::vector<Case> cases{{0, 5, 12, false}, {1, 0, 1, false}, {11, 0, 11, false},
                                {12, 0, 12, true}, {13, 0, 1, true},  {23, 59, 11, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("hour " + std::to_string(c.hour));
    time.SetTime(c.hour, c.minute);
    EXPECT_EQ(shown(time.hourSpin), c.display);
    EXPECT_EQ(shown(time.minuteSpin), c.minute);
    EXPECT_EQ(e.pm.GetState(), c.pm ? 1 : 0);
    EXPECT_EQ(e.am.GetState(), c.pm ? 0 : 1);
    EXPECT_EQ(time.GetHour(), c.hour);
    EXPECT_EQ(time.GetMins(), c.minute);
    // The other way: the spin's value and the buttons as the user left them.
    time.SetTime(0, 0);
    // After the reset to midnight the state is set piece by piece, so GetHour has to combine it
    // anew: 1 with PM gives 13, 12 with AM gives 0, and 12 with PM stays 12.
    time.hourSpin->SetValue(c.display);
    e.pm.SetState(c.pm ? 1 : 0);
    e.am.SetState(c.pm ? 0 : 1);
    EXPECT_EQ(time.GetHour(), c.hour);
  }
  // A click on PM selects it; any other click yields 0 and changes nothing.
  time.SetTime(9, 0);
  // 522 is the id of the PM button. The displayed 9 stays and only the half of the day changes, so
  // the hour becomes 9 + 12 = 21.
  EXPECT_EQ(time.ButtonClick(ControlEvt(ResID(522))), 1);
  EXPECT_EQ(e.pm.GetState(), 1);
  EXPECT_EQ(e.am.GetState(), 0);
  EXPECT_EQ(time.GetHour(), 21);
  EXPECT_EQ(time.ButtonClick(ControlEvt(ResID(9999))), 0);
  EXPECT_EQ(e.pm.GetState(), 1);
  // Scroll events: its own bars are claimed, a foreign one is not.
  struct Scroll {
    VertScrollBar* bar;
    uint8_t type;
    int claimed;
  };
  // The last case sends type 0 from the hour's own bar and is not claimed, so the answer depends
  // on the type as well as on the bar.
  for (const Scroll& s : std::vector<Scroll>{{&e.hourBar, 2, 1}, {&e.minuteBar, 4, 1}, {&e.foreignBar, 2, 0},
                                             {&e.hourBar, 0, 0}}) {
    corbel::Event raw(corbel::EventKind::scroll, corbel::kMsgVScroll, 0, 0, s.bar->_platform());
    EXPECT_EQ(time.VertScroll(ScrollEvt(&raw, s.type)), s.claimed);
  }
}

TEST_F(Dialog, TheTwentyFourHourClockHidesAmAndPm) {
  ASSERT_TRUE(co_testloc::use_locale("de_DE.UTF-8"));
  ASSERT_EQ(OS_AM_PM(), 0);
  DialogWindow d(nullptr, ResID(kDialog), 0);
  Entries e(d);
  TimeControl time(&e.hour, &e.hourBar, &e.minute, &e.minuteBar, &e.am, &e.pm);
  // Without AM and PM the hour is displayed as it is, so 23 must not turn into 11.
  time.SetTime(23, 0);
  build(d, e, {time.hourSpin, time.minuteSpin}, nullptr);
  EXPECT_FALSE(e.am._platform()->isVisible());
  EXPECT_FALSE(e.pm._platform()->isVisible());
  EXPECT_EQ(shown(time.hourSpin), 23);
  EXPECT_EQ(static_cast<corbel::NumericSpin*>(time.hourSpin->_platform())->maximum(), 23);
  EXPECT_EQ(time.GetHour(), 23);
  // Disabling reaches the PM button too, although it is hidden on this clock.
  time.Disable();
  EXPECT_FALSE(time.hourSpin->_platform()->isEnabled());
  EXPECT_FALSE(e.pm._platform()->isEnabled());
}

TEST_F(Dialog, DateYearsRunFromTheMinimumYearToTheLastYearOfTheBaseLibrary) {
  ASSERT_TRUE(co_testloc::use_locale("en_US.UTF-8"));
  DialogWindow d(nullptr, ResID(kDialog), 0);
  Entries e(d);
  DateControl date(&e.day, &e.dayBar, &e.month, &e.monthBar, &e.year, &e.yearBar);
  date.SetDate(24, 12, 2040);  // a stored date after 2036 is kept
  // Read from the spin object before build, so the date is kept before there is a placed control
  // to hold it.
  EXPECT_EQ(date.yearSpin->GetValue(), 2040);
  build(d, e, {date.daySpin, date.yearSpin}, date.monthSpin);
  EXPECT_EQ(static_cast<corbel::NumericSpin*>(date.yearSpin->_platform())->maximum(), 2099);
  int day = 0, month = 0, year = 0;
  EXPECT_EQ(date.GetDate(&day, &month, &year), 1);
  EXPECT_EQ(std::vector<int>({day, month, year}), std::vector<int>({24, 12, 2040}));
  // Called after placement, so the new lower limit has to reach the existing platform spin, which
  // is checked after the loop.
  date.SetMinimumYear(2000);
  struct Case {
    int given, kept;
  };
  // A year outside the range is moved to the nearest limit: 1999 becomes 2000 and 2100 becomes
  // 2099. 2037, 2050 and the limit 2099 are kept.
  for (const Case& c : std::vector<Case>{{1999, 2000}, {2050, 2050}, {2099, 2099}, {2100, 2099}, {2037, 2037}}) {
    SCOPED_TRACE("year " + std::to_string(c.given));
    date.SetDate(1, 1, c.given);
    EXPECT_EQ(shown(date.yearSpin), c.kept);
    date.GetDate(&day, &month, &year);
    EXPECT_EQ(year, c.kept);
    EXPECT_EQ(month, 1);
  }
  EXPECT_EQ(static_cast<corbel::NumericSpin*>(date.yearSpin->_platform())->minimum(), 2000);
  // Its own bars are claimed, a foreign one is not.
  corbel::Event fromYear(corbel::EventKind::scroll, corbel::kMsgVScroll, 0, 0, e.yearBar._platform());
  corbel::Event foreign(corbel::EventKind::scroll, corbel::kMsgVScroll, 0, 0, e.foreignBar._platform());
  // Both events have the same type and differ in the bar they come from, so the bar alone decides
  // the claim here.
  EXPECT_EQ(date.VertScroll(ScrollEvt(&fromYear, 1)), 1);
  EXPECT_EQ(date.VertScroll(ScrollEvt(&foreign, 1)), 0);
}

TEST_F(Dialog, ADateWithoutAYearLeavesTheCallersYearAlone) {
  DialogWindow d(nullptr, ResID(kDialog), 0);
  Entries e(d);
  // With null for the year field and its bar no year spin is made, so yearSpin is null and must
  // not be passed to build.
  DateControl date(&e.day, &e.dayBar, &e.month, &e.monthBar, nullptr, nullptr);
  EXPECT_EQ(date.yearSpin, nullptr);
  date.SetDate(3, 4, 1990);
  build(d, e, {date.daySpin}, date.monthSpin);
  // 1234 is a marker. SetDate was given 1990 but has no spin to keep it, and GetDate must leave
  // the year variable untouched although it receives its address.
  int day = 0, month = 0, year = 1234;
  date.GetDate(&day, &month, &year);
  EXPECT_EQ(std::vector<int>({day, month, year}), std::vector<int>({3, 4, 1234}));
}

TEST_F(Dialog, ARangeEntryIsBuiltEitherWayRound) {
  struct Case {
    int first, second, value;
  };
  // The first number is the starting value as well as one end of the range, and the two ends may
  // come in either order: 100, 0 starts at 100 and 0, 100 starts at 0, both with the limits 0 to
  // 100.
  for (const Case& c : std::vector<Case>{{100, 0, 100}, {0, 100, 0}}) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.second));
    DialogWindow d(nullptr, ResID(kDialog), 0);
    Entries e(d);
    RangeControl range(&e.range, &e.rangeBar, c.first, c.second);
    // Asked before build, so the starting value does not depend on a placed spin.
    EXPECT_EQ(range.GetRange(), c.value);
    build(d, e, {range.spin}, nullptr);
    auto* s = static_cast<corbel::NumericSpin*>(range.spin->_platform());
    EXPECT_EQ(std::make_pair(s->minimum(), s->maximum()), std::make_pair(0, 100));
    EXPECT_EQ(s->value(), c.value);
    range.SetRange(40);
    EXPECT_EQ(range.GetRange(), 40);
    corbel::Event own(corbel::EventKind::scroll, corbel::kMsgVScroll, 0, 0, e.rangeBar._platform());
    corbel::Event foreign(corbel::EventKind::scroll, corbel::kMsgVScroll, 0, 0, e.hourBar._platform());
    // The range entry claims a scroll from its own bar and leaves one from the hour's bar, so
    // several composites can be asked in turn about the same event.
    EXPECT_EQ(range.VertScroll(ScrollEvt(&own, 5)), 1);
    EXPECT_EQ(range.VertScroll(ScrollEvt(&foreign, 5)), 0);
    // Migrated, the spin steps with its arrows only, until its owner lets
    // it take typed digits.
    EXPECT_TRUE(s->isFieldReadOnly());
    range.AcceptTyping();
    EXPECT_FALSE(s->isFieldReadOnly());
  }
}

}  // namespace
