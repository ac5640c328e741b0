// The rows source read piece by piece, in-process and offscreen, over a
// scripted server list whose answers each test sets: the first reading and
// the reading ahead, an empty list, a full pool giving up the buffer at the
// far end, a jump to the last row, unfinished answers, the server asking
// for a fresh read, the asynchronous line; the stored selections (order,
// a row read in before it is selected, copies of dropped rows coming back
// where their item now stands, a copy that cannot be made, the array
// running out); and the controller's turns and its ten lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "ui/framework/gi_area.h"
#include "ui/common/moravirt.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/tests/ui_gui.h"

using mrxcv::Range;

namespace {

using ui_test::gui;

// One call of the scripted list: the kind ('B' around a row, 'N' next,
// 'P' previous), the row or the adjacent buffer's edge, the continuation.
struct Call {
  char kind;
  int at;
  int continuation;
  bool operator==(const Call&) const = default;
};

// A server list of `rows` rows read `per` rows a buffer; each item is the
// row's key, its row plus `shift` (rows that moved on the server).
class Scripted : public VirtualContentsList {
 public:
  Scripted(int rows, int per, int buffers, int maxItems, int maxSelections = 16)
      : VirtualContentsList(0, maxItems, maxSelections, per * static_cast<int>(sizeof(int)), buffers, 1, 0, 10),
        rows_(rows),
        per_(per) {}

  void GetBuffer(int index, void* data, Range* range, Range* total, int continuation) override {
    calls.push_back({'B', index, continuation});
    const int first = index == kFirstRow ? 0 : index == kLastRow ? rows_ - per_ : index / per_ * per_;
    answer(std::max(first, 0), data, range, total);
  }
  void GetNextBuffer(void*, Range adjacent, void* data, Range* range, Range* total, int continuation) override {
    calls.push_back({'N', adjacent.Max(), continuation});
    answer(adjacent.Max() + 1, data, range, total);
  }
  void GetPrevBuffer(void*, Range adjacent, void* data, Range* range, Range* total, int continuation) override {
    calls.push_back({'P', adjacent.Min(), continuation});
    answer(std::max(adjacent.Min() - per_, 0), data, range, total);
  }
  void* GetItem(void* data, int offset) override { return static_cast<int*>(data) + offset; }
  void* CopyItem(void* item) override {
    if (!copies) return nullptr;
    auto* copy = static_cast<int*>(co_malloc(tws, sizeof(int), CO_TSKMEM, "vtest copy"));
    *copy = *static_cast<int*>(item);
    return copy;
  }
  int CompareItems(void* first, void* second) override {
    const int a = *static_cast<int*>(first), b = *static_cast<int*>(second);
    return a < b ? 1 : a > b ? 2 : 3;
  }
  void SelectionsRunOut() override { ++runOut; }

  // Background steps until there is nothing left to read (bounded).
  int settle(int quick = 1) {
    int steps = 0;
    while (steps < 100 && ProcessNow(quick) != 0) ++steps;
    return steps;
  }
  int key(int row) {
    void* item = QueryItem(row, nullptr);
    return item == nullptr ? -1 : *static_cast<int*>(item);
  }

  std::vector<Call> calls;
  int unfinished = 0;       // answers still to give as unfinished
  int32_t marker = 0;       // a range marker to answer once
  int shift = 0;
  bool copies = true;
  int runOut = 0;

 private:
  void answer(int first, void* data, Range* range, Range* total) {
    *total = rows_ == 0 ? Range(1000, 999) : Range(0, rows_ - 1);
    if (unfinished > 0) {
      --unfinished;
      *range = Range(first, kRowsUnfinished);
      return;
    }
    if (marker != 0) {
      *range = Range(marker, marker);
      marker = 0;
      return;
    }
    const int last = std::min(first + per_, rows_) - 1;
    for (int r = first; r <= last; ++r) static_cast<int*>(data)[r - first] = r + shift;
    *range = Range(first, last);
  }
  int rows_, per_;
};

bool same(Range a, Range b) { return a.Min() == b.Min() && a.Max() == b.Max(); }

#define EXPECT_RANGE(got, lo, hi) EXPECT_TRUE(same((got), Range((lo), (hi)))) << (got).Min() << " -> " << (got).Max()

class Virt : public ::testing::Test {
 protected:
  void SetUp() override { gui(); }
};

// A list window's list box showing a scripted list.
struct Shown {
  explicit Shown(Scripted& source) {
    top._frame()->showModeless();
    box = std::make_unique<MultiColumnListBox>(&top, 500, Point(0, 0), Dimension(600, 300));
    box->SetContents(&source);
    box->Show(0);
  }
  TopAppWindow top;
  std::unique_ptr<BaseColumnListBox> box;
};

TEST_F(Virt, TheFirstStepReadsTheStartAndTheListReadsAheadUntilMaxItemsAreKnown) {
  Scripted list(1000, 100, 4, 300);
  EXPECT_EQ(list.SearchState(), 2);
  EXPECT_EQ(list.SearchIndex(), kFirstRow);
  list.settle();
  EXPECT_EQ(list.calls, (std::vector<Call>{{'B', kFirstRow, 0}, {'N', 99, 0}, {'N', 199, 0}}));
  EXPECT_RANGE(list.KnownRange(), 0, 299);
  EXPECT_EQ(list.GetCount(), 1000);
  EXPECT_EQ(list.SearchState(), 1);
  EXPECT_EQ(list.key(250), 250);
  EXPECT_EQ(list.key(300), -1);  // not in memory
  EXPECT_EQ(list.BuffersLeft(), 1);
}

TEST_F(Virt, AnEmptyListKnowsNothingShowsNothingAndRests) {
  Scripted list(0, 100, 3, 300);
  Shown s(list);
  list.settle();
  EXPECT_RANGE(list.KnownRange(), 1000, 999);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.SearchState(), 1);
  EXPECT_EQ(s.box->GetContainer()->_layer()->recordCount(), 0);
  EXPECT_EQ(list.BuffersLeft(), 3);  // the buffer taken for the reading is free again
}

TEST_F(Virt, AFullPoolGivesUpTheBufferAtTheFarEndBeforeReadingTheNextPiece) {
  Scripted list(10000, 100, 3, 300);
  Shown s(list);
  list.settle();
  EXPECT_RANGE(list.KnownRange(), 0, 299);
  ASSERT_EQ(list.BuffersLeft(), 0);
  list.calls.clear();
  // One page down past the known rows.
  s.box->MoveTo(300);
  EXPECT_EQ(list.SearchState(), 4);
  EXPECT_RANGE(list.KnownRange(), 100, 299);  // the lowest rows went first
  list.settle();
  EXPECT_EQ(list.calls.front(), (Call{'N', 299, 0}));
  EXPECT_RANGE(list.KnownRange(), 100, 399);
  EXPECT_EQ(list.key(350), 350);
}

TEST_F(Virt, AJumpToTheLastRowDropsEveryBufferAndReadsFromTheEnd) {
  Scripted list(10000, 100, 3, 300);
  Shown s(list);
  list.settle();
  list.calls.clear();
  s.box->MoveTo(9999);
  EXPECT_EQ(list.SearchState(), 2);
  EXPECT_EQ(list.SearchIndex(), kLastRow);
  list.settle();
  ASSERT_FALSE(list.calls.empty());
  EXPECT_EQ(list.calls.front(), (Call{'B', kLastRow, 0}));
  EXPECT_EQ(list.RequiredRow(), 9999);
  EXPECT_EQ(list.key(9999), 9999);
  EXPECT_EQ(list.key(0), -1);
}

TEST_F(Virt, AnUnfinishedAnswerIsAskedAgainIntoTheSameBuffer) {
  struct Case {
    int quick;
    int steps;  // steps that had work before the first buffer was in
  };
  for (const Case c : {Case{1, 3}, Case{0, 1}}) {
    SCOPED_TRACE(c.quick);
    Scripted list(1000, 100, 3, 100);
    list.unfinished = 2;
    int steps = 0;
    while (list.KnownRange().Max() < list.KnownRange().Min() && steps < 10) steps += list.ProcessNow(c.quick);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(list.calls, (std::vector<Call>{{'B', kFirstRow, 0}, {'B', kFirstRow, 1}, {'B', kFirstRow, 1}}));
    EXPECT_RANGE(list.KnownRange(), 0, 99);
  }
}

TEST_F(Virt, TheServerAskingForAFreshReadRereadsFromThatEnd) {
  Scripted list(1000, 100, 3, 300);
  Shown s(list);
  list.settle();
  list.calls.clear();
  list.Refresh(0);
  EXPECT_EQ(list.SearchState(), 5);
  list.marker = kRowsReadFromLast;
  list.ProcessNow(1);
  EXPECT_EQ(list.SearchState(), 5);
  EXPECT_EQ(list.SearchIndex(), kLastRow);
  list.settle();
  EXPECT_EQ(list.calls[1], (Call{'B', kLastRow, 0}));
  EXPECT_EQ(list.key(999), 999);
}

// A move made before a refresh has read anything (End right after a new
// filter): the refresh reads where the move went, and no row read before
// the refresh stays beside the new ones.
TEST_F(Virt, AMoveWhileARefreshWaitsIsWhereTheRefreshReads) {
  Scripted list(1000, 100, 3, 300);
  Shown s(list);
  list.settle();
  list.calls.clear();
  list.Refresh(0);
  list.shift = 5000;  // the rows the refresh reads are not the rows before it
  s.box->MoveTo(999);
  EXPECT_EQ(list.SearchState(), 5);
  EXPECT_EQ(list.SearchIndex(), kLastRow);
  list.settle();
  ASSERT_FALSE(list.calls.empty());
  EXPECT_EQ(list.calls.front(), (Call{'B', kLastRow, 0}));
  const Range known = list.KnownRange();
  ASSERT_LE(known.Min(), known.Max());
  for (int r = known.Min(); r <= known.Max(); ++r) ASSERT_EQ(list.key(r), r + 5000) << r;
}

TEST_F(Virt, OverTheAsynchronousLineOnlyTheRowsOnShowAreRead) {
  auto area = std::make_unique<gi_shared_area>();
  gi_shared_area* before = tws->shared_area;
  tws->shared_area = area.get();
  for (const uint32_t async : {0u, 1u}) {
    area->async_line = async;
    Scripted list(1000, 100, 4, 400);
    list.settle();
    EXPECT_EQ(list.calls.size(), async ? 1u : 4u) << async;
  }
  tws->shared_area = before;
}

TEST_F(Virt, SelectionsKeepRowOrderAndARowNotInMemoryIsReadFirst) {
  Scripted list(1000, 100, 2, 200);
  Shown s(list);
  list.settle();
  for (int row : {5, 2, 9}) list.SelectItem(row, 1);
  list.SelectItem(5, 1);  // already selected
  EXPECT_EQ(list.GetNoSelected(), 3);
  std::vector<int> walked;
  for (void* p = list.GetFirstSelected(); p != nullptr; p = list.GetNextSelected(p)) walked.push_back(*static_cast<int*>(p));
  EXPECT_EQ(walked, (std::vector<int>{2, 5, 9}));
  int selected = 0;
  list.QueryItem(5, &selected);
  EXPECT_EQ(selected, 1);
  EXPECT_EQ(s.box->FirstSelected(), 2);
  // Not selected any more: the walk starts again at the first.
  void* five = list.QueryItem(5, nullptr);
  list.SelectItem(5, 0);
  EXPECT_EQ(*static_cast<int*>(list.GetNextSelected(five)), 2);

  list.calls.clear();
  list.SelectItem(750, 1);
  EXPECT_EQ(list.calls.front(), (Call{'B', 750, 0}));
  EXPECT_EQ(list.GetNoSelected(), 3);
  EXPECT_EQ(list.IsInContext(list.QueryItem(750, nullptr)), 1);
  // Rows 2 and 9 went with their buffers: stored copies, still counted.
  walked.clear();
  for (void* p = list.GetFirstSelected(); p != nullptr; p = list.GetNextSelected(p)) walked.push_back(*static_cast<int*>(p));
  EXPECT_EQ(walked, (std::vector<int>{2, 9, 750}));
}

TEST_F(Virt, ACopyOfADroppedRowComesBackWhereItsItemNowStands) {
  Scripted list(1000, 100, 1, 100);
  list.settle();
  list.SelectItem(40, 1);
  list.shift = -3;  // on the server every row moved three down
  list.SelectItem(500, 1);
  ASSERT_EQ(list.GetNoSelected(), 2);
  list.SelectItem(500, 0);
  list.Refresh(kFirstRow);
  list.settle();
  // Key 40 is read at row 43 now: the selection is in memory there.
  int selected = 0;
  list.QueryItem(43, &selected);
  EXPECT_EQ(selected, 1);
  list.QueryItem(40, &selected);
  EXPECT_EQ(selected, 0);
  EXPECT_EQ(list.GetNoSelected(), 1);
}

TEST_F(Virt, ASelectionWhoseCopyCannotBeMadeIsDroppedAndAFullArrayRunsOut) {
  Scripted list(1000, 100, 1, 100, 2);
  list.settle();
  list.copies = false;
  list.SelectItem(10, 1);
  list.SelectItem(600, 1);  // row 10's buffer is refilled
  EXPECT_EQ(list.GetNoSelected(), 1);
  EXPECT_EQ(*static_cast<int*>(list.GetFirstSelected()), 600);
  list.SelectItem(601, 1);
  list.SelectItem(602, 1);
  EXPECT_EQ(list.GetNoSelected(), 2);
  EXPECT_EQ(list.runOut, 1);
}

TEST_F(Virt, TheControllerServesOneListWithWorkATurnAndHoldsTenLists) {
  VirtualController controller(10);
  std::vector<std::unique_ptr<Scripted>> lists;
  for (int i = 0; i < 11; ++i) {
    lists.push_back(std::make_unique<Scripted>(100, 100, 1, 100));
    controller.AddVirtual(lists.back().get());
  }
  for (int turn = 0; turn < 10; ++turn) controller.ProcessNow();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lists[i]->calls.size(), 1u) << i;
  EXPECT_TRUE(lists[10]->calls.empty());  // the eleventh was refused
  controller.RemoveVirtual(lists[0].get());
  lists[0]->Refresh(0);
  controller.ProcessNow();
  EXPECT_EQ(lists[0]->calls.size(), 1u);
}

}  // namespace
