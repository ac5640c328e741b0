// Bilateral lists: elements added before and after, found by key, removed,
// and the list freed.
#include "mora/co/elist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "mora/co/task.h"
#include "mora/co/tests/task_env.h"

namespace {

// Builds a doubly linked list through the co_ list calls within a task fixture and checks its
// links after each kind of change. The add helper copies a Rec into the list and reads the new
// element's address from its neighbour's link, so that a test can use it as the next reference.
// The keys walk goes both ways, which tests next and prev together. The fixture holds the list
// head and frees the elements before the base teardown runs.
struct Rec {
  char key[8];
  int value;
};

class ElementList : public TaskTest {
 protected:
  void TearDown() override {
    co_free_list(ctx(), &list_);
    TaskTest::TearDown();
  }
  static Rec rec(const char* key, int value) {
    Rec r{};
    // Keys over seven characters are cut to keep the ending zero.
    std::snprintf(r.key, sizeof r.key, "%s", key);
    r.value = value;
    return r;
  }
  DC_LIST_ELEMENT* add(DC_LIST_ELEMENT* ref, const char* key, int value, uint16_t where) {
    Rec r = rec(key, value);
    EXPECT_EQ(co_add_element(ctx(), &list_, ref, &r, sizeof r, where), 0);
    // With a null ref the result is the list's first element, which is the new one when the list
    // was empty.
    return where == CO_LIST_BEFORE ? (ref ? ref->prev : list_.first) : (ref ? ref->next : list_.first);
  }
  // Keys from first to last, checked against the walk from last to first.
  std::string keys() {
    std::string fwd, back;
    for (auto* e = list_.first; e; e = e->next) fwd += static_cast<Rec*>(e->data)->key;
    // Putting each key at the front turns the backward walk into forward order, so a wrong prev
    // link shows up as a different string.
    for (auto* e = list_.last; e; e = e->prev) back.insert(0, static_cast<Rec*>(e->data)->key);
    EXPECT_EQ(fwd, back);
    return fwd;
  }
  DC_LIST list_{};
};

TEST_F(ElementList, AddBeforeAndAfter) {
  auto* b = add(nullptr, "b", 2, CO_LIST_AFTER);
  EXPECT_EQ(list_.first, b);
  EXPECT_EQ(list_.last, b);
  auto* d = add(b, "d", 4, CO_LIST_AFTER);  // behind the last: the new last
  EXPECT_EQ(list_.last, d);
  auto* a = add(b, "a", 1, CO_LIST_BEFORE);  // in front of the first: the new first
  EXPECT_EQ(list_.first, a);
  // The order grows from b, d and a to abd, then abcd, then abBcd.
  add(d, "c", 3, CO_LIST_BEFORE);
  add(b, "B", 5, CO_LIST_AFTER);
  EXPECT_EQ(keys(), "abBcd");
}

TEST_F(ElementList, ElementsHoldTheirOwnCopy) {
  Rec r = rec("k", 7);
  ASSERT_EQ(co_add_element(ctx(), &list_, nullptr, &r, sizeof r, CO_LIST_AFTER), 0);
  r.value = 8;
  Rec out{};
  co_get_element(ctx(), list_.first, &out, sizeof out);
  EXPECT_EQ(out.value, 7);
  EXPECT_STREQ(out.key, "k");
}

TEST_F(ElementList, FindByKey) {
  auto* x = add(nullptr, "x", 1, CO_LIST_AFTER);
  add(x, "y", 2, CO_LIST_AFTER);
  auto* z = add(list_.last, "z", 3, CO_LIST_AFTER);
  const int16_t off = offsetof(Rec, key);
  // Length 2 compares the letter and its ending zero. Here 0xFFFF means found and 0 not found;
  // co_seek_list answers the other way round.
  EXPECT_EQ(co_chkone_list(ctx(), list_.first, list_.last, off, 2, "z"), 0xFFFF);  // a later element
  EXPECT_EQ(co_chkone_list(ctx(), list_.first, list_.last, off, 2, "w"), 0);
  EXPECT_EQ(co_chkone_list(ctx(), list_.first, list_.last, off, 0, "w"), 0xFFFF);  // key length 0
  EXPECT_EQ(co_chkone_list(ctx(), nullptr, nullptr, off, 0, "w"), 0);

  DC_LIST_ELEMENT* found = nullptr;
  EXPECT_EQ(co_seek_list(ctx(), list_.first, list_.last, off, 2, "z", &found), 0);
  EXPECT_EQ(found, z);
  // found still points to z from the call before, so null proves that a miss clears it.
  EXPECT_EQ(co_seek_list(ctx(), list_.first, list_.last, off, 2, "w", &found), 0xFFFF);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(co_seek_list(ctx(), nullptr, nullptr, off, 2, "x", &found), 0xFFFF);
  EXPECT_EQ(found, nullptr);
}

TEST_F(ElementList, Remove) {
  auto* a = add(nullptr, "a", 1, CO_LIST_AFTER);
  auto* b = add(a, "b", 2, CO_LIST_AFTER);
  auto* c = add(b, "c", 3, CO_LIST_AFTER);
  co_delete_elem(ctx(), &list_, b);  // middle
  EXPECT_EQ(keys(), "ac");
  co_delete_elem(ctx(), &list_, a);  // first
  EXPECT_EQ(keys(), "c");
  EXPECT_EQ(list_.first, c);
  co_delete_elem(ctx(), &list_, c);  // the only one
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(list_.last, nullptr);
  add(nullptr, "n", 1, CO_LIST_AFTER);
  auto* m = add(list_.first, "m", 2, CO_LIST_AFTER);
  co_delete_elem(ctx(), &list_, m);  // last
  EXPECT_EQ(keys(), "n");
}

TEST_F(ElementList, FreeList) {
  // The blocks the task holds: a freed list gives back every one of its own.
  auto held = [&] {
    size_t n = 0;
    for (const CO_MEM_REC* r = co_tcb(ctx())->task_mem; r; r = r->next) ++n;
    return n;
  };
  co_free_list(ctx(), &list_);  // empty stays empty
  EXPECT_EQ(list_.first, nullptr);
  const size_t before = held();
  // list_.last is null on the first pass and the newest element after that, so the list grows at
  // its end.
  for (int i = 0; i < 100; ++i) add(list_.last, "e", i, CO_LIST_AFTER);
  EXPECT_EQ(held(), before + 200) << "an element and its data each";
  co_free_list(ctx(), &list_);
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(list_.last, nullptr);
  EXPECT_EQ(held(), before);
}

}  // namespace
