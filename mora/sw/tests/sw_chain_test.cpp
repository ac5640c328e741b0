// Chains in the shared areas: a table of operation sequences checked by
// walking both ways, the sentinels the walks and the ends return, and the
// broken uses that end the process with KVXCO005E and a failure code.
#include <vector>

#include "mora/sw/tests/sw_testenv.h"

namespace {

using sw_test::SwTest;

// The anchor is read for 'b' and 'a' alone; the other kinds carry a 0 there that has no effect.
struct Op {
  char kind;  // 'h' head, 't' tail, 'b' before, 'a' after, 'u' unlink
  uint16_t obj, anchor;
};

struct ChainCase {
  const char* name;
  std::vector<Op> ops;
  std::vector<uint16_t> expected;
};

// Keeps the lock for the whole test, because chain calls without it end the process. The root is a
// member of the fixture, while the chained objects are schedule elements 0 to 9 in the shared
// area, named by index.
class SwChain : public SwTest {
 protected:
  void SetUp() override {
    SwTest::SetUp();
    ASSERT_EQ(sw_lock(ctx(), &sw_), 0);
    sw_init_chn_root(ctx(), &sw_, &root_, SW_OBJ_LISTELT);
    // A fresh header counts as not chained, which the add functions insist on.
    for (uint16_t i = 0; i < 10; ++i) sw_init_hdr(ctx(), &sw_, &sr_elem(sched(), i)->hdr);
  }
  void apply(const Op& op) {
    switch (op.kind) {
      case 'h': sw_add_to_head(ctx(), &sw_, &root_, op.obj); break;
      case 't': sw_add_to_tail(ctx(), &sw_, &root_, op.obj); break;
      case 'b': sw_add_before(ctx(), &sw_, &root_, op.obj, op.anchor); break;
      case 'a': sw_add_after(ctx(), &sw_, &root_, op.obj, op.anchor); break;
      case 'u': sw_unlink(ctx(), &sw_, &root_, op.obj); break;
    }
  }
  std::vector<uint16_t> forward() {
    std::vector<uint16_t> out;
    for (uint16_t i = sw_get_head(ctx(), &sw_, &root_); i != SW_NONE; i = sw_get_next(ctx(), &sw_, &root_, i))
      out.push_back(i);
    return out;
  }
  // Each index goes in at the front, so the walk from the tail yields a list in head-to-tail order
  // that can be compared with the same expected value as forward().
  std::vector<uint16_t> backward() {
    std::vector<uint16_t> out;
    for (uint16_t i = sw_get_tail(ctx(), &sw_, &root_); i != SW_NONE; i = sw_get_prev(ctx(), &sw_, &root_, i))
      out.insert(out.begin(), i);
    return out;
  }
  SW_CHN_ROOT root_{};
};

// Every sequence is checked in both directions because a wrong prev link does not show in a
// forward walk. For example, tails 1 and 2 followed by 5 before 2 must read 1, 5, 2 either way.
TEST_F(SwChain, OperationSequencesKeepBothDirectionsAndTheCountInStep) {
  const ChainCase cases[] = {
      {"head into empty", {{'h', 3, 0}}, {3}},
      {"tail into empty", {{'t', 4, 0}}, {4}},
      {"heads reverse", {{'h', 1, 0}, {'h', 2, 0}, {'h', 3, 0}}, {3, 2, 1}},
      {"tails keep order", {{'t', 1, 0}, {'t', 2, 0}, {'t', 3, 0}}, {1, 2, 3}},
      {"before the head is the new head", {{'t', 1, 0}, {'t', 2, 0}, {'b', 5, 1}}, {5, 1, 2}},
      {"before a middle member", {{'t', 1, 0}, {'t', 2, 0}, {'b', 5, 2}}, {1, 5, 2}},
      {"after the tail is the new tail", {{'t', 1, 0}, {'t', 2, 0}, {'a', 5, 2}}, {1, 2, 5}},
      {"after a middle member", {{'t', 1, 0}, {'t', 2, 0}, {'a', 5, 1}}, {1, 5, 2}},
      {"unlink the head", {{'t', 1, 0}, {'t', 2, 0}, {'t', 3, 0}, {'u', 1, 0}}, {2, 3}},
      {"unlink the middle", {{'t', 1, 0}, {'t', 2, 0}, {'t', 3, 0}, {'u', 2, 0}}, {1, 3}},
      {"unlink the tail", {{'t', 1, 0}, {'t', 2, 0}, {'t', 3, 0}, {'u', 3, 0}}, {1, 2}},
      {"unlink the only member, chain it again", {{'t', 7, 0}, {'u', 7, 0}, {'h', 7, 0}}, {7}},
      {"unlink everything", {{'t', 1, 0}, {'t', 2, 0}, {'u', 2, 0}, {'u', 1, 0}}, {}},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    sw_init_chn_root(ctx(), &sw_, &root_, SW_OBJ_LISTELT);
    // Resetting the root alone is not enough: members of the previous case would still carry
    // links, and adding one of them again would end the process.
    for (uint16_t i = 0; i < 10; ++i) sw_init_hdr(ctx(), &sw_, &sr_elem(sched(), i)->hdr);
    for (const Op& op : c.ops) apply(op);
    EXPECT_EQ(forward(), c.expected);
    EXPECT_EQ(backward(), c.expected);
    EXPECT_EQ(sw_chn_count(ctx(), &sw_, &root_), c.expected.size());
    EXPECT_EQ(sw_is_chn_empty(ctx(), &sw_, &root_), c.expected.empty() ? 1 : 0);
    if (!c.expected.empty()) {
      // The outer links of the two end members hold SW_END, whereas the walk functions answer
      // SW_NONE when they run past an end.
      EXPECT_EQ(sr_elem(sched(), c.expected.front())->hdr.prev, SW_END);
      EXPECT_EQ(sr_elem(sched(), c.expected.back())->hdr.next, SW_END);
    }
    // All ten objects are asked, so an unlinked one is covered too: after "unlink the middle" 1
    // and 3 are members, while 2 and the seven never added are not.
    for (uint16_t i = 0; i < 10; ++i) {
      bool member = std::find(c.expected.begin(), c.expected.end(), i) != c.expected.end();
      EXPECT_EQ(sw_is_in_chain(ctx(), &sw_, &root_, i), member ? 1 : 0) << "object " << i;
    }
  }
}

TEST_F(SwChain, QueueRecordsStartOnTheFreeChainInAscendingOrder) {
  SW_SEG* seg = sw_.seg;
  ASSERT_EQ(seg->num_queues, 30u);  // MAX STS ROUTES default
  EXPECT_EQ(seg->total_slots, 40u);
  EXPECT_EQ(seg->initialised, 1u);
  EXPECT_EQ(sw_is_chn_empty(ctx(), &sw_, &seg->comp_chain), 1);
  // Rises in step with the walk, so it checks the ascending order inside the loop and afterwards
  // shows that the chain held every queue record.
  uint16_t expect = 0;
  for (uint16_t q = sw_get_head(ctx(), &sw_, &seg->q_list[0]); q != SW_NONE;
       q = sw_get_next(ctx(), &sw_, &seg->q_list[0], q), ++expect) {
    ASSERT_EQ(q, expect);
    EXPECT_EQ(sw_queue(seg, q)->q_flags, SW_QF_FREE);
    EXPECT_EQ(sw_queue(seg, q)->curr_entry, SW_NONE);
  }
  EXPECT_EQ(expect, seg->num_queues);
}

// Each broken use ends a process of its own with KVXCO005E and a failure code.
TEST_F(SwChain, BrokenUsesEndTheProcessWithAFailureCode) {
  // SetUp took the lock in this process; each child below needs it for itself.
  sw_unlock(ctx(), &sw_);
  const struct {
    const char* name;
    std::function<void(CO_CTX, SW_HANDLE*, SW_CHN_ROOT*)> body;
  } cases[] = {
      {"add an object already chained",
       [](CO_CTX c, SW_HANDLE* h, SW_CHN_ROOT* r) {
         sw_add_to_tail(c, h, r, 1);
         sw_add_to_head(c, h, r, 1);
       }},
      {"unlink an object not chained", [](CO_CTX c, SW_HANDLE* h, SW_CHN_ROOT* r) { sw_unlink(c, h, r, 2); }},
      {"empty test of a root with count 0 and a head",
       [](CO_CTX c, SW_HANDLE* h, SW_CHN_ROOT* r) {
         // The root was just initialised with count 0, so a head of 3 contradicts the count.
         r->head = 3;
         sw_is_chn_empty(c, h, r);
       }},
      {"a neighbour whose back link is wrong",
       [](CO_CTX c, SW_HANDLE* h, SW_CHN_ROOT* r) {
         sw_add_to_tail(c, h, r, 1);
         sw_add_to_tail(c, h, r, 2);
         sw_add_to_tail(c, h, r, 3);
         // Object 3 should name 2 as its predecessor. With 1 there, unlinking 2 finds that its
         // next neighbour does not point back.
         sr_elem(sw_sched_ctl(c), 3)->hdr.prev = 1;
         sw_unlink(c, h, r, 2);
       }},
      {"a header with one link", [](CO_CTX c, SW_HANDLE* h, SW_CHN_ROOT* r) {
         // Only next is set while prev stays as initialised, so the header is neither chained nor
         // unchained.
         sr_elem(sw_sched_ctl(c), 4)->hdr.next = 1;
         sw_is_in_chain(c, h, r, 4);
       }},
      {"a walk without the lock", [](CO_CTX c, SW_HANDLE* h, SW_CHN_ROOT* r) {
         sw_unlock(c, h);
         sw_get_head(c, h, r);
       }},
      {"lock twice", [](CO_CTX c, SW_HANDLE* h, SW_CHN_ROOT*) { sw_lock(c, h); }},
      {"close a locked handle", [](CO_CTX c, SW_HANDLE* h, SW_CHN_ROOT*) { sw_close(c, h); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps the messages of earlier cases, so each case is measured against the count
    // before it.
    const size_t before = count_in_log("KVXCO005E");
    int rc = in_child([&](CO_CTX cc, SW_HANDLE* h) {
      // A code of its own tells a refused lock apart from the fatal exit the case expects.
      if (sw_lock(cc, h) != 0) return 91;
      SW_CHN_ROOT root{};
      sw_init_chn_root(cc, h, &root, SW_OBJ_LISTELT);
      // The elements lie in shared memory and keep the links that the previous child left, so each
      // child starts by clearing them.
      for (uint16_t i = 0; i < 10; ++i) sw_init_hdr(cc, h, &sr_elem(sw_sched_ctl(cc), i)->hdr);
      c.body(cc, h, &root);
      // Reached only if the broken use was tolerated; the comparison with CO_EXIT_FATAL then
      // fails.
      return 0;
    });
    EXPECT_EQ(rc, CO_EXIT_FATAL);
    EXPECT_EQ(count_in_log("KVXCO005E"), before + 1);
  }
}

}  // namespace
