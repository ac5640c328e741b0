// The list box's container in-process, offscreen: column widths and the
// columns' refusals, records, a container without control, and a move to
// another canvas that keeps every column.
#include <gtest/gtest.h>

#include "guiutil/swcnr.h"
#include "guiutil/swsrvcon.h"
#include "guiutil/tests/sw_app.h"
#include "mora/co/tests/msg_testenv.h"

namespace {

using vuut::Container;

// Drives a vuut::Container on an offscreen canvas and reads the outcome back from the control
// beneath it, so a call's answer and its effect are checked together. A test starts with a fresh
// container that has a control but no text columns, and defines those it needs first. Text columns
// count from 0 in the container and from 1 in the control. The container stands on the base
// class's canvas, so it is made after the base's set-up and released before its tear-down.
class SwContainer : public sw_test::CanvasTest {
 protected:
  SwContainer() : CanvasTest("swcnr") {}
  void SetUp() override {
    CanvasTest::SetUp();
    cnr_ = std::make_unique<Container>(canvas_.get(), 500, vuut::Point(1, 1), vuut::Dimension(1, 1));
  }
  void TearDown() override {
    cnr_.reset();
    CanvasTest::TearDown();
  }
  // Asks for the control anew at each call, because _migrate puts another one in its place; a
  // reference kept from before a move must not be used after it. It needs a control to be there,
  // so a container without one is tested through Control() itself.
  corbel::Container& layer() { return *cnr_->Control(); }
  // The control's column of text column i: the icon column is first.
  static int at(int text) { return text + 1; }

  std::unique_ptr<Container> cnr_;
};

TEST_F(SwContainer, WidthsAreCharactersPlusTwoTimesTheFontWidthAndTheLastOrAutoSizedColumnSizesItself) {
  ASSERT_EQ(cnr_->SetColumns(3), 1);
  EXPECT_EQ(layer().columnCount(), 4);
  EXPECT_EQ(layer().columnField(0), corbel::kIconField);
  const int fw = layer().averageCharWidth();
  ASSERT_GT(fw, 0);
  cnr_->SetSplitbarColumn(1);
  struct Case {
    const char* what;
    int autoSize, column;
    unsigned width;
    bool shown;
    bool fixed;  // (width + 2) x font width, else the column sizes itself
  } cases[] = {
      {"30 characters", 0, 0, 30, true, true},
      {"the last column sizes itself", 0, 2, 30, true, false},
      {"width 0 hides", 0, 0, 0, false, false},
      {"width 0 on the split column keeps it", 0, 1, 0, true, false},
      {"autoSize", 1, 0, 12, true, false},
  };
  for (const Case& c : cases) {
    cnr_->SetAutoSize(c.autoSize);
    // The width 0 case hides column 0 and the autoSize case uses that column again, so each case
    // begins with its column shown.
    layer().showColumn(at(c.column), true);
    EXPECT_EQ(cnr_->SetColumnWidth(c.column, c.width), 1) << c.what;
    EXPECT_EQ(layer().isColumnShown(at(c.column)), c.shown) << c.what;
    if (!c.shown) continue;
    // 30 characters give (30 + 2) x the font width, so 32 font widths. For a column that sizes
    // itself the test asks just that it differs from this.
    const int fixed = static_cast<int>(c.width + 2) * fw;
    if (c.fixed) {
      EXPECT_EQ(layer().columnWidth(at(c.column)), fixed) << c.what;
    } else {
      EXPECT_NE(layer().columnWidth(at(c.column)), fixed) << c.what;
    }
  }
  EXPECT_TRUE(layer().isColumnShown(0)) << "the icon column stays";
}

TEST_F(SwContainer, ColumnsOutsideTheDefinedOnesAreRefusedAndChangeNothing) {
  EXPECT_EQ(cnr_->SetColumnWidth(0, 10), 0) << "before SetColumns";
  EXPECT_EQ(cnr_->SetColumnTitle(0, 5), 0) << "before SetColumns";
  EXPECT_EQ(cnr_->SetColumns(9), 0) << "more than eight";
  EXPECT_EQ(cnr_->ColumnsInitialized(), 0);
  EXPECT_EQ(layer().columnCount(), 1);

  // Building the title bar defines the container's columns: five text columns and the icon column
  // make six. The valid text columns are then 0 to 4, so the 5 and -1 below lie just outside
  // either end.
  vuut::ColumnTitleBar bar(canvas_.get(), nullptr, cnr_.get(), 5);
  EXPECT_EQ(cnr_->ColumnsInitialized(), 1);
  EXPECT_EQ(layer().columnCount(), 6);
  bar.SetColumnTitle(5, 5);
  bar.SetColumnWidth(-1, 5);
  // Title 5 reads "Name", as the accepted call further down shows, so a title that slipped through
  // would be seen here.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(layer().heading(at(i)), "") << i;
  EXPECT_EQ(cnr_->SetColumnTitle(5, 5), 0);
  EXPECT_EQ(cnr_->SetColumnWidth(7, 5), 0);
  EXPECT_EQ(cnr_->SetSplitbarColumn(5), 0);
  EXPECT_EQ(cnr_->SplitbarColumn(), -1);
  EXPECT_EQ(cnr_->SetColumns(2), 0) << "columns are defined once";
  EXPECT_EQ(layer().columnCount(), 6);
  bar.SetColumnTitle(4, 5);
  EXPECT_EQ(layer().heading(at(4)), "Name");
  EXPECT_EQ(layer().heading(0), "Icon");
}

TEST_F(SwContainer, GetRecordWalksTheRowsAndEndsWithNull) {
  cnr_->SetColumns(2);
  EXPECT_EQ(cnr_->GetRecord(nullptr), nullptr) << "empty control";
  char a[] = "alpha", b[] = "beta";
  char* texts[] = {a, b};
  corbel::RecordAllocator rows(2);
  rows.add(std::make_unique<vuut::ContainerRecord>(0, texts, 2, 21000));
  // The count is 1 though the array holds two texts: "beta" must not turn up in this record's
  // second field.
  rows.add(std::make_unique<vuut::ContainerRecord>(1, texts, 1, 0));
  cnr_->_addRecords(rows);
  // Null asks for the first record and a record asks for the one after it, so a walk feeds each
  // answer back in until null comes.
  vuut::ContainerRecord* first = cnr_->GetRecord(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->field(1), "beta");
  EXPECT_EQ(first->icon(), 21000);
  vuut::ContainerRecord* last = cnr_->GetRecord(first);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Index(), 1);
  EXPECT_EQ(last->field(1), "") << "texts past count start empty";
  EXPECT_EQ(cnr_->GetRecord(last), nullptr);
  EXPECT_EQ(cnr_->_firstVisible(), first);
  EXPECT_EQ(cnr_->GetCount(), 2);

  // The cursor emphasis goes where _select puts it, and off again.
  last->_select(1);
  EXPECT_EQ(layer().cursorRecord(), 1);
  first->_select(0);
  EXPECT_EQ(layer().cursorRecord(), 1) << "a record without the cursor loses nothing";
  last->_select(0);
  EXPECT_EQ(layer().cursorRecord(), -1);
  vuut::ContainerRecord loose(7, texts, 2, 0);
  loose._select(1);  // held by no container: nothing happens
  EXPECT_EQ(layer().cursorRecord(), -1);
}

TEST_F(SwContainer, SizesComeBackInTheirOrder) {
  // The first change sets a size the test knows; the second has to answer 310 x 130. The four
  // numbers differ, so a swapped width and height would show.
  cnr_->ChangeSize(vuut::Dimension(310, 130));
  vuut::Dimension before = cnr_->ChangeSize(vuut::Dimension(300, 120));
  EXPECT_EQ(before.Width(), 310) << "ChangeSize gives back the size it had";
  EXPECT_EQ(before.Height(), 130);
  cnr_->ChangePosition(vuut::Point(7, 9));
  vuut::Point was = cnr_->ChangePosition(vuut::Point(11, 13));
  EXPECT_EQ(was.X(), 7);
  EXPECT_EQ(was.Y(), 9);
  vuut::Point now = cnr_->GetPosition();
  EXPECT_EQ(now.X(), 11);
  EXPECT_EQ(now.Y(), 13);
  vuut::Dimension size = cnr_->GetSize();
  EXPECT_EQ(size.Width(), 300);
  EXPECT_EQ(size.Height(), 120);
  vuut::Dimension font = cnr_->GetFontSize();
  EXPECT_EQ(font.Width(), layer().averageCharWidth());
  EXPECT_EQ(font.Height(), layer().fontCharHeight());
}

TEST_F(SwContainer, WithoutControlShowAndFocusWaitAndAMovedControlKeepsItsId) {
  {
    corbel::MultiCellCanvas target(2, nullptr);  // outlives the control moved onto it
    target.moveSizeTo(corbel::Rect{0, 0, 400, 200});
    target.show(true);
    Container bare(static_cast<vuut::DialogWindow*>(nullptr), vuut::ResID(501));
    EXPECT_EQ(bare.Control(), nullptr);
    // There is no control to show yet. The request must be kept, since the control that comes with
    // the move is expected to be visible.
    bare.Show();
    bare.setFocus();
    EXPECT_EQ(bare.GetRecord(nullptr), nullptr);
    EXPECT_EQ(bare.GetCount(), 0);
    EXPECT_EQ(bare.Handle(1), nullptr) << "an action but 0 is no handle, and no box";
    bare._setPositionAndStyle(canvas_.get(), 1, 1, 1, 1, vuut::ResID(0), false);
    bare._migrate(&target, vuut::Point(0, 0));
    ASSERT_NE(bare.Control(), nullptr);
    EXPECT_TRUE(bare.Control()->isVisible());
    EXPECT_EQ(bare.Control()->id(), 501);
  }
}

TEST_F(SwContainer, MigrateRebuildsEveryColumnForTheNewControl) {
  cnr_->SetColumns(3);
  cnr_->SetColumnTitle(0, 5);
  cnr_->SetColumnWidth(0, 0);
  cnr_->SetColumnWidth(1, 10);
  cnr_->SetSplitbarColumn(1);
  cnr_->_setExtended(1);
  // Copied before the move, since layer() answers for the new control afterwards.
  const corbel::Rect was = layer().rect();
  corbel::MultiCellCanvas target(2, nullptr);
  cnr_->_migrate(&target, vuut::Point(4, 6));
  corbel::Container& now = layer();
  EXPECT_EQ(now.parent(), &target);
  // The point given to _migrate is an offset added to the old position, not a new position.
  EXPECT_EQ(now.rect().x, was.x + 4);
  EXPECT_EQ(now.rect().y, was.y + 6);
  ASSERT_EQ(now.columnCount(), 4);
  EXPECT_EQ(now.columnField(0), corbel::kIconField);
  EXPECT_EQ(now.heading(0), "Icon");
  EXPECT_EQ(now.heading(at(0)), "Name");
  EXPECT_FALSE(now.isColumnShown(at(0)));
  EXPECT_EQ(now.columnWidth(at(1)), 12 * now.averageCharWidth());
  EXPECT_EQ(now.splitBarColumn(), at(1));
  EXPECT_TRUE(now.isExtendedSelection());
  cnr_.reset();  // before the canvas it now stands on
}

}  // namespace
