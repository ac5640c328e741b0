// The row containers: sequences of task-memory records (growth, the limit,
// removal and freeing, the sorted search with and without duplicates, a full
// sequence refusing) and the array mirrored in a list box (loading, the
// maximum, growth, a sorted list moving items, replacement, deletion with
// a refusal, handing over).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "ui/common/moraarr.h"
#include "ui/common/moraseq.h"
#include "ui/tests/ui_built.h"
#include "ui/tests/ui_gui.h"

using mrxcv::ArrayList;

namespace {

using ui_test::Built;
using ui_test::gui;

using ui_test::kNoStyle;
constexpr const char* kRowTag = "seqrow";
constexpr const char* kRowLabel = "QLonm:seqrow";  // as the task's memory chain names it

// How many blocks of the test's own rows the task still holds.
int rows_held() {
  int n = 0;
  for (const CO_MEM_REC* r = co_tcb(tws)->task_mem; r != nullptr; r = r->next)
    if (std::strncmp(r->name, kRowLabel, sizeof r->name) == 0) ++n;
  return n;
}

int* row(int value) {
  auto* p = static_cast<int*>(co_malloc(tws, sizeof(int), CO_TSKMEM, kRowTag));
  *p = value;
  return p;
}

std::vector<int> values(const Sequence& s) {
  std::vector<int> out;
  for (unsigned i = 0; i < s.count_item(); ++i) out.push_back(*static_cast<int*>(s.at(i)));
  return out;
}

struct Limits : Sequence {
  using Sequence::Sequence;
  unsigned limit() const { return limit_; }
};

class Seq : public ::testing::Test {
 protected:
  void SetUp() override { gui(); }
};

TEST_F(Seq, GrowsByItsDeltaAndKeepsItsLimitBetweenTheCountAndTheMaximum) {
  Limits s(10, 5);
  std::vector<unsigned> limits;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(s.insert(row(i)), static_cast<unsigned>(i));
    limits.push_back(s.limit());
  }
  EXPECT_EQ(limits[9], 10u);
  EXPECT_EQ(limits[10], 15u);  // the 11th insert
  EXPECT_EQ(limits[15], 20u);  // the 16th
  s.setLimit(20000);
  EXPECT_EQ(s.limit(), SEQ_MAX_LIMIT);
  for (unsigned i = 16; i > 7; --i) s.atFree(i - 1);
  ASSERT_EQ(s.count_item(), 7u);
  s.setLimit(2);
  EXPECT_EQ(s.limit(), 7u);
  EXPECT_EQ(values(s), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
}

TEST_F(Seq, RemovesFreesMovesAndPacksItsElements) {
  const int before = rows_held();
  {
    Sequence s(4, 4);
    int* r[6];
    for (int i = 0; i < 6; ++i) s.insert(r[i] = row(i));
    EXPECT_EQ(s.indexOf(r[3]), 3u);
    int other = 9;
    EXPECT_EQ(s.indexOf(&other), SEQ_NOT_FOUND);
    s.atInsert(0, row(10));
    s.atSwap(0, 6);
    EXPECT_EQ(values(s), (std::vector<int>{5, 0, 1, 2, 3, 4, 10}));
    s.remove(r[1]);  // out of the sequence, not freed
    s.free(r[2]);    // out and freed
    EXPECT_EQ(values(s), (std::vector<int>{5, 0, 3, 4, 10}));
    EXPECT_EQ(rows_held() - before, 6);
    co_free_int(tws, r[1], "test");
    s.atPut(1, nullptr);  // the old element is not freed
    s.atPut(3, nullptr);
    s.pack();
    EXPECT_EQ(values(s), (std::vector<int>{5, 3, 10}));
    co_free_int(tws, r[0], "test");
    co_free_int(tws, r[4], "test");
    // Out of range: nothing changes.
    s.atRemove(3);
    s.atFree(7);
    s.atSwap(0, 3);
    s.atPut(3, r[3]);
    EXPECT_EQ(s.at(3), nullptr);
    EXPECT_FALSE(s.atInsert(4, row(99)));
    EXPECT_EQ(values(s), (std::vector<int>{5, 3, 10}));
  }
  // The destructor freed what it held; the refused row is the test's.
  EXPECT_EQ(rows_held() - before, 1);
}

TEST_F(Seq, AFullSequenceRefusesTheNextElementAndStoresNothing) {
  Sequence s(SEQ_MAX_LIMIT, 100);
  static int cell;
  for (unsigned i = 0; i < SEQ_MAX_LIMIT; ++i) ASSERT_EQ(s.insert(&cell), i);
  int extra = 1;
  EXPECT_EQ(s.insert(&extra), SEQ_NOT_FOUND);
  EXPECT_FALSE(s.atInsert(0, &extra));
  EXPECT_EQ(s.count_item(), SEQ_MAX_LIMIT);
  EXPECT_EQ(s.at(0), &cell);
  EXPECT_EQ(s.at(SEQ_MAX_LIMIT - 1), &cell);
  s.removeAll();  // the rows were never task memory
}

struct Ints : SortedSequence {
  explicit Ints(int duplicates) : Sequence(4, 4), SortedSequence(4, 4, duplicates) {}
  int compare(void* a, void* b) override { return *static_cast<int*>(a) - *static_cast<int*>(b); }
};

TEST_F(Seq, ASortedSequenceFindsAndInsertsByKeyWithAndWithoutDuplicates) {
  struct Case {
    int duplicates;
    std::vector<int> inserts;
    std::vector<unsigned> positions;
    std::vector<int> after;
  };
  const Case cases[] = {
      {0, {5, 1, 9, 5, 3}, {0, 0, 2, 1, 1}, {1, 3, 5, 9}},
      {1, {5, 1, 9, 5, 3, 5}, {0, 0, 2, 1, 1, 2}, {1, 3, 5, 5, 5, 9}},
  };
  for (const Case& c : cases) {
    Ints s(c.duplicates);
    unsigned index = 77;
    int key = 4;
    EXPECT_EQ(s.search(&key, index), 0);
    EXPECT_EQ(index, 0u);  // empty: 0 and not found
    std::vector<int*> rows;
    for (size_t i = 0; i < c.inserts.size(); ++i) {
      rows.push_back(row(c.inserts[i]));
      EXPECT_EQ(s.insert(rows.back()), c.positions[i]) << "duplicates " << c.duplicates << " insert " << i;
    }
    EXPECT_EQ(values(s), c.after);
    key = 5;
    EXPECT_EQ(s.search(&key, index), 1);
    EXPECT_EQ(index, 2u);  // the first of the equal ones
    key = 4;
    EXPECT_EQ(s.search(&key, index), 0);
    EXPECT_EQ(index, 2u);
    // With duplicates the walk meets the pointer itself and one never
    // stored is not found; without, the key alone answers.
    EXPECT_EQ(s.indexOf(rows[3]), c.duplicates ? 3u : 2u);  // without: the key's position
    int stranger = 3;
    EXPECT_EQ(s.indexOf(&stranger), c.duplicates ? SEQ_NOT_FOUND : 1u);
    for (int* r : rows)
      if (s.indexOf(r) == SEQ_NOT_FOUND || (!c.duplicates && s.at(s.indexOf(r)) != r)) co_free_int(tws, r, "test");
  }
}

// A list whose own actions the test decides; the default display is kept.
struct Names : ArrayList {
  Names(MultiSelListBox* list, unsigned short maximum) : ArrayList(nullptr, 1, list, 8, maximum) {}
  short query_list_action(void* item, int* position) override {
    if (refuse) return 0;
    if (replace_at >= 0) {
      *position = replace_at;
      return 1;
    }
    return ArrayList::query_list_action(item, position);
  }
  // A sorted list puts each line where it sorts, whatever the position.
  int display_in_list(void* item, short action, int position) override {
    if (!sorted) return ArrayList::display_in_list(item, action, position);
    return list_->AddString(static_cast<char*>(item), -1);
  }
  int ok_to_delete(void* item, int) override { return std::strcmp(static_cast<char*>(item), keep) != 0; }
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (unsigned short i = 0; i < count(); ++i) out.emplace_back(reinterpret_cast<const char*>(item(i)));
    return out;
  }
  bool refuse = false;
  bool sorted = false;
  int replace_at = -1;
  const char* keep = "";
};

std::vector<char> names(std::initializer_list<const char*> list) {
  std::vector<char> out(list.size() * 8, '\0');
  size_t i = 0;
  for (const char* n : list) std::strncpy(&out[8 * i++], n, 8);
  return out;
}

std::vector<std::string> lines(BaseListBox& list) {
  std::vector<std::string> out;
  char buffer[16];
  for (int i = 0; i < list.GetCount(); ++i) {
    list.GetString(buffer, i, sizeof buffer);
    out.emplace_back(buffer);
  }
  return out;
}

class Arr : public ::testing::Test {
 protected:
  // The GUI comes first: no window is made before the application.
  Arr() : built((gui(), 0)), list(&built.dialog, ResID(341)) {
    built.finish([&](corbel::MultiCellCanvas* g) { list._setPositionAndStyle(g, 1, 1, 1, 1, ResID(1), kNoStyle); },
                 [&](corbel::Canvas* to, Point at) { list._migrate(to, at); });
  }
  Built built;
  MultiSelListBox list;
};

TEST_F(Arr, LoadingRespectsTheMaximumAndASortedListReordersTheArray) {
  struct Case {
    unsigned short maximum, n;
    short rc;
    unsigned short capacity;
  };
  const Case cases[] = {{30, 25, 0, 30}, {20, 25, ARRAYLIST_TOO_BIG, 0}, {0, 25, 0, 45}, {0, 0, 0, 20}};
  for (const Case& c : cases) {
    Names a(&list, c.maximum);
    std::vector<char> items(c.n * 8, 'x');
    for (unsigned short i = 0; i < c.n; ++i) items[8 * i + 7] = '\0';
    EXPECT_EQ(a.init_array(items.data(), c.n, "test items"), c.rc) << c.maximum << "/" << c.n;
    EXPECT_EQ(a.capacity(), c.capacity) << c.maximum << "/" << c.n;
    list.Clear();
  }
  list.SetStdStyle(BaseListBox::SortAscending);
  Names sorted(&list, 0);
  sorted.sorted = true;
  auto items = names({"delta", "alpha", "charlie", "bravo"});
  ASSERT_EQ(sorted.init_array(items.data(), 4, "test items"), 0);
  EXPECT_EQ(lines(list), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
  EXPECT_EQ(sorted.items(), lines(list));  // item i is line i
}

TEST_F(Arr, AddingGrowsRefusesDuplicatesAndReplacesInPlace) {
  Names a(&list, 0);
  char item[8] = "late";
  EXPECT_EQ(a.add_item(item), 0);  // before init_array: nothing
  EXPECT_EQ(a.count(), 0);
  std::vector<char> ten(10 * 8, '\0');
  for (int i = 0; i < 10; ++i) ten[8 * i] = static_cast<char>('a' + i);
  ASSERT_EQ(a.init_array(ten.data(), 10, "test items"), 0);
  EXPECT_EQ(a.capacity(), 30);  // n + 20
  for (int i = 0; i < 20; ++i) ASSERT_EQ(a.add_item(std::strcpy(item, std::string(2, 'k' + i).c_str())), 0);
  EXPECT_EQ(a.capacity(), 30);
  ASSERT_EQ(a.add_item(std::strcpy(item, "new")), 0);  // full: grows to count + 20
  EXPECT_EQ(a.capacity(), 50);
  EXPECT_EQ(a.count(), 31);
  a.refuse = true;
  EXPECT_EQ(a.add_item(item), ARRAYLIST_REFUSED);
  a.refuse = false;
  a.replace_at = 2;
  ASSERT_EQ(a.add_item(std::strcpy(item, "CEE")), 0);
  a.replace_at = 31;  // past the array: refused, nothing written
  EXPECT_EQ(a.add_item(item), ARRAYLIST_REFUSED);
  EXPECT_EQ(a.count(), 31);
  EXPECT_EQ(a.items()[2], "CEE");
  EXPECT_EQ(a.items(), lines(list));

  Names capped(&list, 3);
  list.Clear();
  auto three = names({"a", "b", "c"});
  ASSERT_EQ(capped.init_array(three.data(), 3, "test items"), 0);
  EXPECT_EQ(capped.add_item(std::strcpy(item, "d")), ARRAYLIST_TOO_BIG);
  EXPECT_EQ(capped.items(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Arr, DeletingTakesTheSelectedLinesOnceAndKeepsARefusedOneSelected) {
  Names a(&list, 0);
  auto items = names({"one", "two", "three", "four", "five"});
  ASSERT_EQ(a.init_array(items.data(), 5, "test items"), 0);
  for (int line : {0, 2, 3}) list.ChangeSelected(line, 1);
  a.keep = "three";
  a.del_selected();
  EXPECT_EQ(a.items(), (std::vector<std::string>{"two", "three", "five"}));
  EXPECT_EQ(lines(list), a.items());
  EXPECT_EQ(list.GetFirstSelected(), 1);  // "three" stays selected
  EXPECT_EQ(list.GetNextSelected(), -1);

  std::vector<char> out(3 * 8, 'z');
  unsigned short n = 0;
  a.result(out.data(), 2 * 8, &n, 1);
  EXPECT_EQ(n, 2);  // the buffer's size bounds the copy
  EXPECT_STREQ(&out[8], "three");
  EXPECT_EQ(out[16], 'z');
  EXPECT_EQ(a.add_item(out.data()), 0);  // no array any more
  a.del_selected();
  EXPECT_EQ(list.GetCount(), 3);

  Names owner(&list, 0);
  ASSERT_EQ(owner.init_array(items.data(), 2, "test items"), 0);
  void* handed = nullptr;
  owner.result(&handed, sizeof handed, &n, 0);
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(static_cast<char*>(handed), "one");
  co_free_int(tws, handed, "test");  // the caller owns it
}

}  // namespace
