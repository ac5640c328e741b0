// The connection work queues: the order inside the priority chains, the
// choice of the next queue, the start test, retries and the failure sweep,
// purging, reconfiguration and ids whose record number went stale.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mora/sw/sw.h"
#include "mora/sw/tests/sw_testenv.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {

// Exercises the queue library through one handle that stays locked for nearly the whole test. The
// base fixture creates the work area, then SetUp takes the lock; the base TearDown releases it if
// it is still held. Tests make schedule-list elements in use, chain them to named queues and read
// back states, chain order and the next choice. Where a test writes q_flags itself it calls
// sw_state_change afterwards, so that q_state and the queue's chain follow the flags.
class SwQueue : public sw_test::SwTest {
 protected:
  void SetUp() override {
    SwTest::SetUp();
    ASSERT_EQ(sw_lock(ctx(), &sw_), 0);
  }

  // Makes list element `i` in use with a priority and a request number.
  uint16_t elem(uint16_t i, uint16_t priority, uint32_t request_no, uint16_t flags = 0) {
    // The element is wiped, links included, so it must not be on a chain at this point. Tests that
    // reuse a number drain or unlink it first.
    SR_LISTELT* e = sr_elem(sched(), i);
    *e = SR_LISTELT{};
    sw_init_hdr(ctx(), &sw_, &e->hdr);
    e->queue = SW_NONE;
    e->flags = static_cast<uint16_t>(SR_INUSE | flags);
    e->priority = static_cast<int16_t>(priority);
    e->request_no = request_no;
    return i;
  }
  SW_Q_ID add_q(const char* name) {
    SW_Q_ID id{};
    EXPECT_EQ(sw_add_q(ctx(), &sw_, name, &id), 0);
    return id;
  }
  // The id goes in by reference because the lookup corrects a stale q_index in place.
  SW_QUEUE* q(SW_Q_ID& id) { return sw_get_q_ptr(ctx(), &sw_, &id); }
  // The element numbers in the order an STS task serves them, taking each.
  std::vector<uint16_t> drain(SW_Q_ID& id) {
    std::vector<uint16_t> out;
    // Each element is unlinked before the head is asked for again, which is what brings the loop
    // to SW_NONE once all three priority chains are empty.
    for (uint16_t e = sw_geth_q(ctx(), &sw_, &id); e != SW_NONE; e = sw_geth_q(ctx(), &sw_, &id)) {
      out.push_back(e);
      sw_unlnk_q_entry(ctx(), &sw_, e);
    }
    return out;
  }
  std::string next_queue() {
    SW_Q_ID id{};
    // A nonzero answer, meaning no queue can be served, becomes "none". Asking does not take the
    // queue, so a test may ask repeatedly.
    return sw_what_q_next(ctx(), &sw_, &id) == 0 ? std::string(id.q_name) : std::string("none");
  }
  void set_clock(int64_t now) { ASSERT_EQ(kvx_test::set_clock(dir(), now), 0); }
};

TEST_F(SwQueue, ChainsServeMaxLastInFirstAndLowAndHighByRequestNumberTiesFirst) {
  struct Add {
    uint16_t priority;
    uint32_t request_no;
  };
  const struct {
    const char* what;
    std::vector<Add> adds;
    // These are element numbers, not request numbers: LOW 5, 3, 4 become elements 0, 1, 2, and
    // serving requests 3, 4, 5 gives {1, 2, 0}. In the unsigned case a signed comparison would
    // make 0x80000000 negative and serve element 0 first.
    std::vector<uint16_t> served;  // element numbers, added as 0, 1, 2 ...
  } cases[] = {
      {"two MAX: the second first", {{SW_PR_MAX, 1}, {SW_PR_MAX, 2}}, {1, 0}},
      {"two LOW of one number: the later first", {{SW_PR_LOW, 7}, {SW_PR_LOW, 7}}, {1, 0}},
      {"LOW 5, 3, 4: served 3, 4, 5", {{SW_PR_LOW, 5}, {SW_PR_LOW, 3}, {SW_PR_LOW, 4}}, {1, 2, 0}},
      {"HIGH before LOW, MAX before both", {{SW_PR_LOW, 1}, {SW_PR_HIGH, 9}, {SW_PR_MAX, 5}}, {2, 1, 0}},
      {"numbers compare unsigned", {{SW_PR_HIGH, 0x80000000u}, {SW_PR_HIGH, 1}}, {1, 0}},
  };
  // All cases share this queue, so each drain must leave it empty for the next one.
  SW_Q_ID id = add_q("CONN1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint16_t i = 0; i < c.adds.size(); ++i) sw_add_to_q(ctx(), &sw_, elem(i, c.adds[i].priority, c.adds[i].request_no), &id);
    EXPECT_EQ(sw_q_size(ctx(), &sw_, &id), c.adds.size());
    EXPECT_EQ(drain(id), c.served);
    EXPECT_EQ(q(id)->q_state, SW_QS_EMPTY);
    for (uint16_t i = 0; i < c.adds.size(); ++i) EXPECT_EQ(sr_elem(sched(), i)->queue, SW_NONE);
  }
}

TEST_F(SwQueue, TheNextQueueIsTheFirstWithMaxThenHighThenLowWorkAndNeverAHeldOne) {
  // The queues are added in the reverse of their urgency, so the order of adding cannot produce
  // the expected answers.
  SW_Q_ID low = add_q("LOWQ"), high = add_q("HIGHQ"), max = add_q("MAXQ");
  EXPECT_EQ(next_queue(), "none");
  sw_add_to_q(ctx(), &sw_, elem(0, SW_PR_LOW, 1), &low);
  sw_add_to_q(ctx(), &sw_, elem(1, SW_PR_HIGH, 2), &high);
  EXPECT_EQ(next_queue(), "HIGHQ");
  sw_add_to_q(ctx(), &sw_, elem(2, SW_PR_MAX, 3), &max);
  EXPECT_EQ(next_queue(), "MAXQ") << "MAX work wins whatever came first";
  sw_hold_q(ctx(), &sw_, &max, 1);
  EXPECT_EQ(q(max)->q_state, SW_QS_HELD);
  EXPECT_EQ(next_queue(), "HIGHQ");
  sw_hold_q(ctx(), &sw_, &high, 1);
  EXPECT_EQ(next_queue(), "LOWQ");
  sw_hold_q(ctx(), &sw_, &low, 1);
  EXPECT_EQ(next_queue(), "none");
  // Released, a queue joins the tail of its work's chain.
  SW_Q_ID low2 = add_q("LOW2");
  sw_add_to_q(ctx(), &sw_, elem(3, SW_PR_LOW, 4), &low2);
  sw_hold_q(ctx(), &sw_, &low, 0);
  // LOWQ holds request 1 and LOW2 request 4, yet LOW2 is chosen: among queues of one priority the
  // place in the chain decides, not the request number.
  EXPECT_EQ(next_queue(), "LOW2");
  EXPECT_EQ(sw_get_tail(ctx(), &sw_, &sw_.seg->q_list[SW_QS_LOW]), low.q_index);
}

TEST_F(SwQueue, AnotherStsTaskMayStartOnlyBelowTheLimitUnquiescedAndWithAQueueToServe) {
  SW_Q_ID id = add_q("CONN1");
  EXPECT_EQ(sw_ok_start_task(ctx(), &sw_), 0) << "no work";
  sw_add_to_q(ctx(), &sw_, elem(0, SW_PR_LOW, 1), &id);
  // This 1 is the baseline: each later 0 comes from the one condition its case changes.
  EXPECT_EQ(sw_ok_start_task(ctx(), &sw_), 1);
  const struct {
    const char* what;
    uint16_t flags;
    bool quiesced;
    bool at_limit;
  } cases[] = {
      {"tasks at MAX STS", 0, false, true}, {"quiesced", 0, true, false},  {"held", SW_QF_HELD, false, false},
      {"retrying", SW_QF_RETRY, false, false}, {"active", SW_QF_ACTIVE, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    q(id)->q_flags = c.flags;
    sw_state_change(ctx(), &sw_, &id);
    sw_quiesce(ctx(), &sw_, c.quiesced ? 1 : 0);
    // A task count equal to max_sts already refuses. Flags, quiesce and count are all set afresh
    // in every pass, so no case inherits the previous one's condition.
    sw_.seg->sts_tasks = c.at_limit ? sw_.seg->max_sts : 0;
    EXPECT_EQ(sw_ok_start_task(ctx(), &sw_), 0);
  }
  q(id)->q_flags = 0;
  sw_state_change(ctx(), &sw_, &id);
  sw_quiesce(ctx(), &sw_, 0);
  sw_.seg->sts_tasks = 0;
  EXPECT_EQ(sw_ok_start_task(ctx(), &sw_), 1);
}

TEST_F(SwQueue, AFailedQueueRetriesAfterItsTimeAndThePollStopsAtTheFirstThatHasNotCome) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  set_clock(1'700'000'000);
  SW_Q_ID a = add_q("CONNA"), b = add_q("CONNB");
  sw_add_to_q(ctx(), &sw_, elem(0, SW_PR_LOW, 1), &a);
  sw_add_to_q(ctx(), &sw_, elem(1, SW_PR_HIGH, 2), &b);
  // An STS task serves both and fails on both.
  for (SW_Q_ID* id : {&a, &b}) {
    // The queue is marked failed while still active; the next poll clears both flags and leaves
    // only SW_QF_RETRY.
    q(*id)->q_flags |= SW_QF_ACTIVE | SW_QF_FAILED;
    sw_state_change(ctx(), &sw_, id);
  }
  sw_poll(ctx(), &sw_);
  EXPECT_EQ(q(a)->q_state, SW_QS_RETRY);
  EXPECT_EQ(q(b)->q_state, SW_QS_RETRY);
  EXPECT_EQ(q(a)->q_flags, SW_QF_RETRY);
  EXPECT_EQ(count_in_log("KVXSV010I"), 2u);
  EXPECT_EQ(next_queue(), "none");
  // A's retry ends later than B's, yet A heads the chain: the poll stops at it.
  q(a)->retry_timer = 1'700'000'400;
  // At second 200 B has been due for 100 s while A has 200 s to go, so a poll that looked past A
  // would release B.
  q(b)->retry_timer = 1'700'000'100;
  set_clock(1'700'000'200);
  sw_poll(ctx(), &sw_);
  EXPECT_EQ(q(a)->q_state, SW_QS_RETRY);
  EXPECT_EQ(q(b)->q_state, SW_QS_RETRY);
  // One second past A's time both are due, and a single poll returns each to the state of its own
  // work, A to LOW and B to HIGH.
  set_clock(1'700'000'401);
  sw_poll(ctx(), &sw_);
  EXPECT_EQ(q(a)->q_state, SW_QS_LOW);
  EXPECT_EQ(q(b)->q_state, SW_QS_HIGH);
  EXPECT_EQ(next_queue(), "CONNB");
}

TEST_F(SwQueue, RetryUsesTheConfiguredStsRetryTime) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  set_clock(1'700'000'000);
  SW_Q_ID id = add_q("CONN1");
  sw_retry_q(ctx(), &sw_, &id);
  // The fixture's configuration has no STS RETRY TIME line, so the default applies.
  EXPECT_EQ(q(id)->retry_timer, 1'700'000'000u + 300u) << "STS RETRY TIME defaults to 300 s";
}

TEST_F(SwQueue, PurgeTakesTheLeastUrgentButNeverTheElementAnActiveQueueServes) {
  SW_Q_ID id = add_q("CONN1");
  sw_add_to_q(ctx(), &sw_, elem(0, SW_PR_MAX, 1), &id);
  sw_add_to_q(ctx(), &sw_, elem(1, SW_PR_LOW, 2), &id);
  sw_add_to_q(ctx(), &sw_, elem(2, SW_PR_LOW, 3), &id);
  sw_add_to_q(ctx(), &sw_, elem(3, SW_PR_HIGH, 4), &id);
  // Within LOW the highest request number goes first: element 2 (request 3), then 1 (request 2),
  // then HIGH element 3. Each call also takes the element off the queue.
  EXPECT_EQ(sw_get_purge_qe(ctx(), &sw_, &id), 2);
  EXPECT_EQ(sw_get_purge_qe(ctx(), &sw_, &id), 1);
  EXPECT_EQ(sw_get_purge_qe(ctx(), &sw_, &id), 3);
  EXPECT_EQ(sr_elem(sched(), 3)->queue, SW_NONE);
  // The last element is the one an STS task serves.
  sw_unlnk_q_entry(ctx(), &sw_, 0);
  // SR_STARTED makes the element the queue's curr_entry as it is added.
  sw_add_to_q(ctx(), &sw_, elem(0, SW_PR_MAX, 1, SR_STARTED), &id);
  EXPECT_EQ(q(id)->curr_entry, 0);
  q(id)->q_flags |= SW_QF_ACTIVE;
  sw_state_change(ctx(), &sw_, &id);
  EXPECT_EQ(sw_get_purge_qe(ctx(), &sw_, &id), SW_NONE);
  EXPECT_EQ(sw_q_size(ctx(), &sw_, &id), 1);
  // Not active, the queue gives it up.
  q(id)->q_flags &= ~SW_QF_ACTIVE;
  sw_state_change(ctx(), &sw_, &id);
  EXPECT_EQ(sw_get_purge_qe(ctx(), &sw_, &id), 0);
  EXPECT_EQ(q(id)->curr_entry, SW_NONE);
  EXPECT_EQ(sw_get_purge_qe(ctx(), &sw_, &id), SW_NONE);
}

TEST_F(SwQueue, AStaleIdFindsItsQueueByNameAndIsRepaired) {
  add_q("FIRST");
  SW_Q_ID id = add_q("SECOND");
  const uint16_t right = id.q_index;
  id.q_index = 0;  // the record of another name
  ASSERT_NE(q(id), nullptr);
  EXPECT_EQ(id.q_index, right);
  EXPECT_STREQ(id.q_name, "SECOND");
  id.q_index = 999;  // past the records
  ASSERT_NE(q(id), nullptr);
  EXPECT_EQ(id.q_index, right);
  // The zeroed index points at a record in use, so only the name comparison can reject this id.
  SW_Q_ID gone{};
  std::strcpy(gone.q_name, "GONE");
  EXPECT_EQ(q(gone), nullptr);
  EXPECT_EQ(sw_q_size(ctx(), &sw_, &gone), 0);
  EXPECT_EQ(sw_geth_q(ctx(), &sw_, &gone), SW_NONE);
  EXPECT_EQ(sw_find_q(ctx(), &sw_, "SECON", &gone), nullptr) << "names compare exactly";
}

TEST_F(SwQueue, NamesAreCutToFifteenBytesWithoutSplittingACharacter) {
  SW_Q_ID id{};
  // 14 ASCII bytes and a two-byte character: the character does not fit.
  ASSERT_EQ(sw_add_q(ctx(), &sw_, "ABCDEFGHIJKLMN\xC3\xA9", &id), 0);
  // The character would end at byte 16; a plain cut at 15 would leave its first byte, 0xC3, alone
  // at the end.
  EXPECT_STREQ(id.q_name, "ABCDEFGHIJKLMN");
}

TEST_F(SwQueue, AddingAnswersOneWhenEveryRecordIsInUse) {
  const uint16_t records = sw_.seg->num_queues;
  for (uint16_t i = 0; i < records; ++i) add_q(("C" + std::to_string(i)).c_str());
  SW_Q_ID id{};
  EXPECT_EQ(sw_add_q(ctx(), &sw_, "ONEMORE", &id), 1);
}

TEST_F(SwQueue, AReconfigurationKeepsAServedQueueActiveAndDropsOneNoLongerConfigured) {
  SW_Q_ID served = add_q("SERVED"), idle = add_q("IDLE"), gone = add_q("GONE");
  q(served)->q_flags |= SW_QF_ACTIVE;
  sw_state_change(ctx(), &sw_, &served);
  sw_hold_q(ctx(), &sw_, &idle, 1);
  sw_deconfig(ctx(), &sw_);
  // Only SERVED is saved. IDLE was held but not active, so its held flag is lost.
  EXPECT_EQ(sw_.seg->num_saved, 1);
  // The names return in another order than before, so the saved flags have to be matched by name,
  // and the old ids are looked up again through q().
  for (const char* name : {"IDLE", "SERVED"}) {
    SW_Q_ID id{};
    ASSERT_EQ(sw_add_q(ctx(), &sw_, name, &id), 0);
  }
  sw_deconfig_end(ctx(), &sw_);
  EXPECT_EQ(sw_.seg->num_saved, 0);
  ASSERT_NE(q(served), nullptr);
  EXPECT_EQ(q(served)->q_state, SW_QS_ACTIVE);
  ASSERT_NE(q(idle), nullptr);
  EXPECT_EQ(q(idle)->q_state, SW_QS_EMPTY) << "only an active queue's flags are kept";
  EXPECT_EQ(q(gone), nullptr);
}

TEST_F(SwQueue, FinishedWorkLeavesTheCompletionChainInArrivalOrder) {
  // The numbers are neither ascending nor descending, and each request number equals its element
  // number, so sorting by either would show.
  for (uint16_t i : {4, 2, 7}) {
    elem(i, SW_PR_LOW, i, SR_COMPLETED);
    sw_add_to_tail(ctx(), &sw_, &sw_.seg->comp_chain, i);
  }
  std::vector<uint16_t> got;
  // Fetching also removes the element, so unlike drain this loop needs no unlink.
  for (uint16_t e = sw_get_comp_work(ctx(), &sw_); e != SW_NONE; e = sw_get_comp_work(ctx(), &sw_)) got.push_back(e);
  EXPECT_EQ(got, (std::vector<uint16_t>{4, 2, 7}));
}

TEST_F(SwQueue, AnElementThatIsChainedAlreadyEndsTheProcess) {
  SW_Q_ID id = add_q("CONN1");
  sw_add_to_q(ctx(), &sw_, elem(0, SW_PR_LOW, 1), &id);
  // The child takes the lock through its own handle, so the parent gives it up before the fork.
  sw_unlock(ctx(), &sw_);
  const int rc = in_child([](CO_CTX c, SW_HANDLE* h) {
    if (sw_lock(c, h) != 0) return 91;
    SW_Q_ID child{};
    if (sw_find_q(c, h, "CONN1", &child) == nullptr) return 92;
    // Clearing the queue field makes the element look free while it still stands in the chain, so
    // the add has to notice the chain itself. Codes 90 to 92 mark a failed setup, and 0 means the
    // add returned.
    sr_elem(sw_sched_ctl(c), 0)->queue = SW_NONE;
    sw_add_to_q(c, h, 0, &child);
    return 0;
  });
  EXPECT_EQ(rc, CO_EXIT_FATAL);
  EXPECT_EQ(count_in_log("KVXCO005E"), 1u);
  // The child ended while holding the lock; the parent must still be able to take it.
  ASSERT_EQ(sw_lock(ctx(), &sw_), 0);
}

}  // namespace
