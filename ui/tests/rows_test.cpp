// Rows sources in-process: the defaults of the abstract source, column
// widths and the text buffer's length, the capacity set once and rebuilt,
// adding, deleting and walking the selection of a ContentsList, the
// first-letter search through a list box, and column text laid out by
// display width.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "ui/common/mrxcvmcl.h"
#include "ui/common/mrxcvrows.h"
#include "ui/tests/ui_gui.h"

using mrxcv::Range;

namespace {

using ui_test::gui;

// Tests share the one GUI process that gui() builds on its first call and returns on later ones,
// so a test must not count on a fresh App.
class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    gui();
    // LC_CTYPE is process-wide and governs how the C library decodes multibyte text. Setting it
    // after gui() makes it hold whatever locale the GUI start-up left behind.
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
};

// A ContentsList whose items are texts, shown as their first column.
class Names : public ContentsList {
 public:
  explicit Names(int capacity) : ContentsList(capacity, 0, 2, -1, 10, 5) {}
  // Items travel as untyped pointers, so the cast back is sound only while add() and AddItem() are
  // given char texts.
  void QueryItemText(TextOut& out, void* item, int column) override {
    out.put(column == 0 ? static_cast<const char*>(item) : "-");
  }
  // The return of AddItem is dropped here: a name refused for lack of room shows only in
  // GetCount(). The tests compare the pointers they get back, so the texts must outlive the list,
  // as literals do.
  void add(const std::vector<const char*>& names) {
    for (const char* n : names) AddItem(const_cast<char*>(n));
  }
};

TEST_F(Rows, TheAbstractSourceAnswersNothingAndKeepsWhatItIsGiven) {
  BaseContentsList base(2, 0);
  EXPECT_EQ(base.GetCount(), 0);
  // Seeded with 7, a value a query would not plausibly write, so that an untouched output can be
  // told from one set to 0.
  int selected = 7;
  EXPECT_EQ(base.QueryItem(0, &selected), nullptr);
  EXPECT_EQ(selected, 7);
  EXPECT_EQ(base.GetFirstSelected(), nullptr);
  EXPECT_EQ(base.GetNextSelected(nullptr), nullptr);
  EXPECT_EQ(base.GetNoSelected(), 0);
  EXPECT_EQ(base.CharacterPress('a'), 0);
  EXPECT_EQ(base.Reference(), kFirstRow);
  EXPECT_EQ(base.ReferenceCopy(), 0);
  base.SetReference(42, Range(0, 99));
  EXPECT_EQ(base.Reference(), 42);
  EXPECT_EQ(base.ReferenceCopy(), 42);
  base.SetMaxItems(3);
  EXPECT_EQ(base.MaxItems(), 3);
  // With a capacity of 3, row 2 is the last one allowed and row 3 the first beyond it; both answer
  // null.
  EXPECT_EQ(base.ItemAt(2), nullptr);
  EXPECT_EQ(base.ItemAt(3), nullptr);
}

TEST_F(Rows, ColumnWidthsOutsideTheColumnsAreRefusedAndTheTextLengthIsThirteenMoreThanTheirSum) {
  struct Case {
    const char* name;
    int horizScroll;
    int variable;  // the column asked to be variable
    int wantVariable;
  };
  // A source with horizontal scroll refuses a variable column: the same request gives column 1 in
  // the first case and -1 in the second.
  for (const Case& c : std::vector<Case>{{"no scroll", 0, 1, 1}, {"horizontal scroll", 1, 1, -1}}) {
    SCOPED_TRACE(c.name);
    BaseContentsList list(3, c.horizScroll);
    list.SetColWidth(0, 10, 0);
    list.SetColWidth(1, 20, c.variable == 1);
    list.SetColWidth(2, 30, 0);
    EXPECT_EQ(list.VariableColumn(), c.wantVariable);
    EXPECT_EQ(list.ColWidth(1), 20);
    // 10 + 20 + 30 = 60, and 13 more make 73.
    EXPECT_EQ(list.MaxTextLength(), 73);
    // The columns are 0 to 2, so 3 and -1 lie just outside on either side. Had one of these widths
    // been counted, the length would be 172 instead of 73.
    list.SetColWidth(3, 99, 0);
    list.SetColWidth(-1, 99, 0);
    EXPECT_EQ(list.ColWidth(3), 0);
    EXPECT_EQ(list.ColWidth(-1), 0);
    EXPECT_EQ(list.MaxTextLength(), 73);
  }
}

TEST_F(Rows, TheCapacityIsSetOnceAndARebuildToAnotherDropsEveryItem) {
  Names list(3);
  list.add({"a", "b", "c"});
  list.SelectItem(1, 1);
  list.SetMaxItems(10);
  EXPECT_EQ(list.MaxItems(), 3);
  EXPECT_EQ(list.AddItem(const_cast<char*>("d")), -1);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetIndexFirstSelected(), 1);

  // Rebuilding to the capacity the list already has keeps both items and selection.
  list.RebuildItemList(3);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.GetIndexFirstSelected(), 1);

  list.RebuildItemList(5);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.MaxItems(), 5);
  EXPECT_EQ(list.GetNoSelected(), 0);
  // Five items fill the new capacity, so the refusal of a sixth shows that 5 has really replaced
  // 3.
  list.add({"e", "f", "g", "h", "i"});
  EXPECT_EQ(list.GetCount(), 5);
  EXPECT_EQ(list.AddItem(const_cast<char*>("j")), -1);

  // A list made without a capacity takes its first one later.
  Names later(0);
  EXPECT_EQ(later.AddItem(const_cast<char*>("a")), -1);
  later.SetMaxItems(2);
  // AddItem answers the row the item went to, here 0, or -1 when it is refused.
  EXPECT_EQ(later.AddItem(const_cast<char*>("a")), 0);
}

TEST_F(Rows, DeletingMovesTheSelectionWithItsItems) {
  Names list(3);
  const char* a = "a";
  const char* b = "b";
  const char* c = "c";
  list.add({a, b, c});
  // The selected "c" stands at row 2; deleting row 1 moves it up to row 1, and its selected state
  // must go with it.
  list.SelectItem(2, 1);
  list.DeleteItem(1);
  ASSERT_EQ(list.GetCount(), 2);
  // This compares pointers, not text: the list hands back the very item it was given.
  EXPECT_EQ(list.QueryItem(1, nullptr), c);
  int selected = 0;
  list.QueryItem(1, &selected);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(list.QueryItem(2, nullptr), nullptr);

  // Rows and items that are not in the list change nothing.
  list.DeleteItem(5);
  list.DeleteItem(const_cast<char*>("not in the list"));
  EXPECT_EQ(list.GetCount(), 2);

  list.DeleteItem(const_cast<char*>(c));
  EXPECT_EQ(list.GetIndexFirstSelected(), -1);
  EXPECT_EQ(list.GetFirstSelected(), nullptr);
}

TEST_F(Rows, TheSelectionIsWalkedFromTheFirstToTheLastSelectedItem) {
  Names list(5);
  const char* names[] = {"a", "b", "c", "d", "e"};
  list.add({names[0], names[1], names[2], names[3], names[4]});
  for (int r : {1, 3, 4}) list.SelectItem(r, 1);
  std::vector<std::string> walked;
  for (void* p = list.GetFirstSelected(); p != nullptr; p = list.GetNextSelected(p))
    walked.emplace_back(static_cast<const char*>(p));
  EXPECT_EQ(walked, (std::vector<std::string>{"b", "d", "e"}));
  EXPECT_EQ(list.GetNoSelected(), 3);
  EXPECT_EQ(list.GetNextSelected(const_cast<char*>("not in the list")), nullptr);
  // Null goes on from where the last call stopped.
  list.GetFirstSelected();
  // The restart stopped at "b" in row 1, so the next selected item is "d" in row 3.
  EXPECT_EQ(list.GetNextSelected(nullptr), names[3]);
  list.DeSelectItem(const_cast<char*>(names[3]));
  EXPECT_EQ(list.GetNoSelected(), 2);
}

TEST_F(Rows, ChangesReachTheListBoxOnlyWhileUpdatesAreEnabled) {
  TopAppWindow top;
  MultiColumnListBox box(&top, 500, Point(0, 0), Dimension(300, 200));
  Names list(4);
  // The list is declared after the box and so destroyed before it, which relies on the detaching
  // tested below.
  box.SetContents(&list);
  list.add({"a", "b"});
  EXPECT_EQ(box.TotalRange().Max(), 1);
  list.DisableUpdates();
  list.add({"c"});
  EXPECT_EQ(box.TotalRange().Max(), 1);
  // Enabling updates is enough to bring the box up to date: its last row goes from 1 to 2 without
  // another add.
  list.EnableUpdates();
  EXPECT_EQ(box.TotalRange().Max(), 2);
  list.Clear();
  // An empty list is the range 0 to -1, so that max - min + 1 still gives the count, 0.
  EXPECT_EQ(box.TotalRange().Min(), 0);
  EXPECT_EQ(box.TotalRange().Max(), -1);
}

TEST_F(Rows, ARowsSourceDeletedFirstDetachesItsListBox) {
  TopAppWindow top;
  MultiColumnListBox box(&top, 500, Point(0, 0), Dimension(300, 200));
  {
    // The inner scope ends the source while the box lives on. The calls after it have no result to
    // compare; the test passes by getting through them.
    Names list(2);
    box.SetContents(&list);
    list.add({"a"});
  }
  // The box no longer asks the gone source.
  box.MoveTo(0);
  box.UpdateSelected(Range(0, 0), 1);
  SUCCEED();
}

TEST_F(Rows, ALetterStepsThroughTheItemsThatBeginWithItAndWrapsADigitDoesNothing) {
  TopAppWindow top;
  top._frame()->showModeless();
  SingleSelMultiColumnListBox box(&top, 501, Point(0, 0), Dimension(300, 200));
  Names list(5);
  list.add({"alpha", "Bravo", "charlie", "bongo", "beta"});
  box.SetContents(&list);
  box.Show(0);
  struct Step {
    char key;
    int selected;  // the first selected row after it
  };
  // The b rows are 1, 3 and 4, in either case of letter. From 4 the next 'b' wraps to 1; '7' and
  // the unmatched 'z' leave the selection alone, and 'a' wraps from 2 to 0.
  const std::vector<Step> steps{{'b', 1}, {'b', 3}, {'B', 4}, {'b', 1}, {'7', 1}, {'c', 2}, {'z', 2}, {'a', 0}};
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i) + ": " + steps[i].key);
    EXPECT_EQ(list.CharacterPress(steps[i].key), 0);
    EXPECT_EQ(list.GetIndexFirstSelected(), steps[i].selected);
    // One selected row after each key shows that the selection moves and does not pile up.
    EXPECT_EQ(list.GetNoSelected(), 1);
    EXPECT_EQ(box.FirstSelected(), steps[i].selected);
  }
}

TEST_F(Rows, ColumnTextIsCutOrPaddedToItsDisplayWidth) {
  struct Case {
    const char* line;
    const char* next;
    int width;
    const char* want;
  };
  // Widths count display columns, not bytes: the last text has five bytes but three columns, so a
  // width of 4 adds one blank. In the case before it the second wide character would need columns
  // 5 and 6 of 5, so it is dropped and padded over.
  const std::vector<Case> cases{
      {"abc", "X", 5, "abc  X"},
      {"abcdefg", nullptr, 5, "abcde"},
      {"", "next", 3, "   next"},
      {"abcde", "|", 5, "abcde|"},
      // The fifth column would be the first half of a wide character: it
      // goes whole and a blank takes its place.
      {"abcd\xE6\xBC\xA2", nullptr, 5, "abcd "},
      {"ab\xE6\xBC\xA2\xE5\xAD\x97", "|", 5, "ab\xE6\xBC\xA2 |"},
      {"\xC3\xA9t\xC3\xA9", "|", 4, "\xC3\xA9t\xC3\xA9 |"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The text is changed in place, so it needs a writable buffer with room for the padding and
    // the appended text.
    char text[64] = {};
    std::strcpy(text, c.line);
    char next[16] = {};
    if (c.next != nullptr) std::strcpy(next, c.next);
    build_column_text(text, c.next != nullptr ? next : nullptr, c.width);
    EXPECT_STREQ(text, c.want);
  }
  // Built column by column as the windows do.
  char line[64] = "12";
  char unit[] = "MB";
  char name[] = "name";
  // The width is that of the whole line so far, not of the last column: "12" is padded to 7, "MB"
  // brings it to 9, and five blanks reach 14, where "name" starts.
  build_column_text(line, unit, 7);
  build_column_text(line, name, 14);
  EXPECT_STREQ(line, "12     MB     name");
}

}  // namespace
