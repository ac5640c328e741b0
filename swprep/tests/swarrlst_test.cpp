// The item array list in-process and offscreen over a real list box: the
// capacity rules, the sorting list that the array follows, the refused
// duplicate, a deletion walk that a refusal does not stop, and a hand-over
// bounded by the caller's buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "mora/co/tests/msg_testenv.h"
#include "platform/corbel/control.h"
#include "platform/corbel/window.h"
#include "swprep/common/swarrlst.h"
#include "swprep/tests/swp_offscreen.h"
#include "ui/framework/mrxcvrng.h"

namespace {

constexpr unsigned kSize = 8;

CO_CTX task_context = nullptr;

// A list whose sorting and refusals the test sets; the base's rules stand
// otherwise.
struct Names : ArrayList {
  Names(corbel::ListBox* list, unsigned short maximum) : ArrayList(nullptr, kSize, maximum) { setListBox(list); }
  int display_in_list(const void* item, uint16_t action, int position) override {
    if (!sorted) return ArrayList::display_in_list(item, action, position);
    return listBox()->insertSorted(static_cast<const char*>(item), true);
  }
  bool ok_to_delete(const void* item, int) override { return std::strcmp(static_cast<const char*>(item), keep) != 0; }
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (unsigned short i = 0; i < count(); ++i) out.emplace_back(reinterpret_cast<const char*>(item(i)));
    return out;
  }
  bool sorted = false;
  const char* keep = "";
};

std::vector<char> names(std::initializer_list<const char*> list) {
  std::vector<char> out(list.size() * kSize, '\0');
  size_t i = 0;
  for (const char* n : list) std::strncpy(&out[kSize * i++], n, kSize - 1);
  return out;
}

class SwArrayList : public ::testing::Test {
 protected:
  void SetUp() override {
    swp_test::offscreen_application("swarrlst", ::testing::TempDir());
    task_context = task_.ctx();
    rows_set_context([]() -> CO_CTX { return task_context; }, [] { return false; });
    frame_ = std::make_unique<corbel::Frame>(1, "list", corbel::Rect{0, 0, 300, 300});
    list_ = std::make_unique<corbel::ListBox>(2, frame_.get(), true);
  }
  void TearDown() override {
    list_.reset();
    frame_.reset();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i) out.push_back(list_->itemText(i));
    return out;
  }
  msg_test::Install install_;
  msg_test::Task task_{"swarrlst"};
  std::unique_ptr<corbel::Frame> frame_;
  std::unique_ptr<corbel::ListBox> list_;
};

TEST_F(SwArrayList, CapacityFollowsTheCountTheGrowthAndTheMaximum) {
  struct Case {
    unsigned short maximum, n;
    uint16_t rc;
    unsigned short capacity;
    int adds;               // then added, each a new name
    uint16_t lastRc;        // the last add's code
    unsigned short after;   // the capacity then
  };
  const Case cases[] = {
      {0, 0, 0, 20, 21, 0, 40},           // the 21st add grows to 40 places
      {5, 0, 0, 5, 6, 0x700C, 5},         // full at the maximum: refused
      {5, 6, 0x700C, 0, 1, 0, 0},         // over the maximum: nothing held, an add does nothing
      {30, 25, 0, 30, 5, 0, 30},
      // No maximum: growth stops at the largest count, then no memory to
      // give rather than a write past the array and a count back at 0.
      {0, 65530, 0, 65535, 6, 0x7001, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maximum) + "/" + std::to_string(c.n));
    list_->removeAll();
    Names a(list_.get(), c.maximum);
    std::vector<char> items(static_cast<size_t>(c.n) * kSize, '\0');
    for (unsigned short i = 0; i < c.n; ++i) std::snprintf(&items[kSize * i], kSize, "i%d", i);
    EXPECT_EQ(a.init_array(items.data(), c.n, "test items"), c.rc);
    EXPECT_EQ(a.capacity(), c.capacity);
    uint16_t rc = 0;
    for (int k = 0; k < c.adds; ++k) {
      char item[kSize] = {};
      std::snprintf(item, sizeof item, "a%hu", static_cast<unsigned short>(k));
      rc = a.add_item(item);
    }
    EXPECT_EQ(rc, c.lastRc);
    EXPECT_EQ(a.capacity(), c.after);
    EXPECT_EQ(a.items(), lines());  // item i is line i
  }
}

TEST_F(SwArrayList, ASortingListIsFollowedAndADuplicateIsRefused) {
  Names a(list_.get(), 0);
  a.sorted = true;
  auto items = names({"delta", "alpha", "charlie", "bravo"});
  ASSERT_EQ(a.init_array(items.data(), 4, "test items"), 0);
  EXPECT_EQ(lines(), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
  EXPECT_EQ(a.items(), lines());
  char echo[kSize] = "charlie";
  EXPECT_EQ(a.add_item(echo), SWP_ARRAYLIST_REFUSED);
  char added[kSize] = "beta";
  ASSERT_EQ(a.add_item(added), 0);
  EXPECT_EQ(a.items(), (std::vector<std::string>{"alpha", "beta", "bravo", "charlie", "delta"}));
  EXPECT_EQ(a.items(), lines());
}

TEST_F(SwArrayList, DeletingWalksEachSelectedLineOnceAndKeepsARefusedOneSelected) {
  Names a(list_.get(), 0);
  auto items = names({"one", "two", "three", "four", "five"});
  ASSERT_EQ(a.init_array(items.data(), 5, "test items"), 0);
  for (int line : {0, 2, 3}) list_->select(line);
  a.keep = "three";
  a.del_selected();  // returns although "three" is refused
  EXPECT_EQ(a.items(), (std::vector<std::string>{"two", "three", "five"}));
  EXPECT_EQ(lines(), a.items());
  EXPECT_EQ(list_->selections(), std::vector<int>{1});
  a.keep = "";
  list_->select(2);
  a.del_selected();
  EXPECT_EQ(a.items(), std::vector<std::string>{"two"});
}

TEST_F(SwArrayList, TheHandOverCopiesNoMoreThanTheBufferHoldsAndDetachesTheArray) {
  Names a(list_.get(), 0);
  auto items = names({"one", "two", "three"});
  ASSERT_EQ(a.init_array(items.data(), 3, "test items"), 0);
  std::vector<char> out(3 * kSize, 'z');
  unsigned short n = 99;
  a.result(out.data(), 2 * kSize, &n, 1);  // room for two
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(&out[kSize], "two");
  EXPECT_EQ(out[2 * kSize], 'z');  // nothing past the size given
  char late[kSize] = "late";
  EXPECT_EQ(a.add_item(late), 0);  // no array any more: nothing done
  EXPECT_EQ(a.count(), 0);
  EXPECT_EQ(list_->count(), 3);    // the list box keeps its lines

  Names owner(list_.get(), 0);
  ASSERT_EQ(owner.init_array(items.data(), 2, "test items"), 0);
  void* handed = nullptr;
  owner.result(&handed, sizeof handed, &n, 0);
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(static_cast<char*>(handed), "one");
  EXPECT_EQ(owner.add_item(late), 0);
  EXPECT_EQ(owner.count(), 0);
  co_free_int(task_context, handed, "test");  // the caller owns it
}

}  // namespace
