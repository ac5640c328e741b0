// The transmission control library over its state file: one installation's
// queues seen alike by another process, the display's two forms and its
// growth check, purges that take a few polls and refuse a handle never
// given, the component's states, and a state file that does not read whole.
#include "outside/kvxtcl/kvxtcl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mora/co/tests/msg_testenv.h"

namespace {

class Kvxtcl : public ::testing::Test {
 protected:
  msg_test::Install inst_;
  msg_test::Task task_{"tcltest"};
  CO_CTX ctx() const { return task_.ctx(); }

  void queue_with(const char* conn, int n) {
    ASSERT_EQ(tc_define_queue(ctx(), conn, TCQ_RELEASED), 0);
    for (int i = 0; i < n; ++i) {
      const uint8_t togen[8] = {static_cast<uint8_t>(i + 1)};
      const char dest[] = "NET1    SRV2    ";
      ASSERT_EQ(tc_add_dist(ctx(), conn, togen, 1000u + i, 0, dest, 16, nullptr), 0);
    }
  }
};

TEST_F(Kvxtcl, TheComponentsStatesGiveTheirCodes) {
  uint16_t count = 9, status = 9;
  EXPECT_EQ(tc_get_status(ctx(), &count, &status), TC_RC_NOT_STARTED) << "no state file";
  EXPECT_EQ(tc_quiesce(ctx(), 0), TC_RC_NOT_STARTED);
  const struct {
    uint16_t state, rc;
  } cases[] = {{TC_COMP_NOT_STARTED, TC_RC_NOT_STARTED},
               {TC_COMP_NOT_AVAILABLE, TC_RC_NOT_AVAILABLE},
               {TC_COMP_HELD, 0},
               {TC_COMP_RELEASED, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(tc_set_component(ctx(), c.state), 0);
    EXPECT_EQ(tc_get_status(ctx(), &count, &status), c.rc) << c.state;
    if (c.rc == 0) {
      EXPECT_EQ(status, c.state);
    }
  }
  queue_with("CONN1", 0);
  EXPECT_EQ(tc_quiesce(ctx(), 7), 0);
  ASSERT_EQ(tc_get_status(ctx(), &count, &status), 0);
  EXPECT_EQ(status, TC_COMP_HELD);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(tc_activate(ctx()), 0);
  ASSERT_EQ(tc_get_status(ctx(), &count, &status), 0);
  EXPECT_EQ(status, TC_COMP_RELEASED);
}

TEST_F(Kvxtcl, AnotherProcessSeesTheSameQueuesAndItsHoldIsSeenHere) {
  ASSERT_EQ(tc_set_component(ctx(), TC_COMP_RELEASED), 0);
  queue_with("CONN1", 3);
  EXPECT_EQ(msg_test::in_child([] {
              msg_test::Task t("tclchild");
              uint16_t count = 0, status = 0;
              if (tc_display_q(t.ctx(), nullptr, "CONN1", nullptr, 0, nullptr, &count, &status) != TC_RC_SMALL_LIST)
                return 1;
              if (count != 3 || status != TCQ_RELEASED) return 2;
              return tc_hold_q(t.ctx(), "CONN1") == 0 ? 0 : 3;
            }),
            0);
  uint16_t count = 0, status = 0;
  EXPECT_EQ(tc_display_q(ctx(), nullptr, "CONN1", nullptr, 0, nullptr, &count, &status), TC_RC_SMALL_LIST);
  EXPECT_EQ(status, TCQ_HELD);
  EXPECT_EQ(tc_release_q(ctx(), "CONN1"), 0);
  EXPECT_EQ(tc_hold_q(ctx(), "NOSUCH"), TC_RC_NO_QUEUE);
  ASSERT_EQ(tc_define_queue(ctx(), "CONN1", TCQ_RESYNC_HELD), 0);
  EXPECT_EQ(tc_release_q(ctx(), "CONN1"), TC_RC_NOT_AVAILABLE) << "held for its resynchronisation";
}

TEST_F(Kvxtcl, TheDisplayFillsTheIdentifiersThenHandsOutEachDistribution) {
  ASSERT_EQ(tc_set_component(ctx(), TC_COMP_RELEASED), 0);
  queue_with("CONN1", 3);
  std::vector<uint8_t> work(TC_WORK_LEN, 0);
  std::vector<uint32_t> list(3 + 1, 0);
  uint16_t count = 0, status = 0;
  TC_DIST_ENTRY e{};
  // Room for two identifiers only: too small.
  EXPECT_EQ(tc_display_q(ctx(), work.data(), "CONN1", list.data(), 12, &e, &count, &status), TC_RC_SMALL_LIST);
  ASSERT_EQ(tc_display_q(ctx(), work.data(), "CONN1", list.data(), 16, &e, &count, &status), 0);
  EXPECT_EQ(list[0], 1u);
  EXPECT_EQ((std::vector<uint32_t>{list[1], list[2], list[3]}), (std::vector<uint32_t>{1, 2, 3}));
  // The second one goes before it is displayed: it is passed over.
  const uint8_t togen2[8] = {2};
  ASSERT_EQ(tc_purge_dist(ctx(), "CONN1", 2, togen2), 0);
  std::vector<uint32_t> seen;
  while (tc_display_q(ctx(), work.data(), "CONN1", list.data(), 16, &e, &count, &status) == 0) {
    seen.push_back(e.dist_id);
    EXPECT_EQ(e.bytes, 999u + e.dist_id);
    EXPECT_EQ(e.dest_len, 16);
    EXPECT_EQ(std::memcmp(e.dest, "NET1    SRV2    ", 16), 0);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3}));
  // The queue outgrows the list during a display.
  queue_with("CONN1", 3);
  EXPECT_EQ(tc_display_q(ctx(), work.data(), "CONN1", list.data(), 16, &e, &count, &status), TC_RC_SMALL_LIST);
  EXPECT_EQ(tc_display_q(ctx(), work.data(), "NOSUCH", list.data(), 16, &e, &count, &status), TC_RC_NO_QUEUE);
  const uint8_t wrong[8] = {9};
  EXPECT_EQ(tc_purge_dist(ctx(), "CONN1", 1, wrong), TC_RC_NO_MORE) << "the token must match";
}

TEST_F(Kvxtcl, APurgeTakesAFewPollsAndOnlyItsOwnHandleIsTaken) {
  ASSERT_EQ(tc_set_component(ctx(), TC_COMP_RELEASED), 0);
  queue_with("CONN1", 5);
  uint32_t handle = 0;
  uint16_t total = 0, status = 9, remaining = 0, active = 0;
  ASSERT_EQ(tc_purge_q(ctx(), "CONN1", &handle, &total), 0);
  EXPECT_EQ(total, 5);
  EXPECT_EQ(tc_purge_q_stat(ctx(), handle + 1, &status, &total, &remaining, &active), TC_RC_NO_QUEUE);
  EXPECT_EQ(tc_purge_q_stat(ctx(), 0, &status, &total, &remaining, &active), TC_RC_NO_QUEUE);
  std::vector<uint16_t> left;
  do {
    ASSERT_EQ(tc_purge_q_stat(ctx(), handle, &status, &total, &remaining, &active), 0);
    left.push_back(remaining);
  } while (active != 0 && left.size() < 10);
  EXPECT_EQ(left, (std::vector<uint16_t>{3, 1, 0}));
  EXPECT_EQ(status, 0);
  uint16_t count = 9, qs = 0;
  EXPECT_EQ(tc_display_q(ctx(), nullptr, "CONN1", nullptr, 0, nullptr, &count, &qs), TC_RC_SMALL_LIST);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tc_purge_q_stat(ctx(), handle, &status, &total, &remaining, &active), TC_RC_NO_QUEUE)
      << "a finished purge's handle is gone";
}

TEST_F(Kvxtcl, AStateFileThatDoesNotReadWholeIsRefusedAndLeftAsItIs) {
  ASSERT_EQ(tc_set_component(ctx(), TC_COMP_RELEASED), 0);
  queue_with("CONN1", 1);
  const auto path = inst_.dir() / "kvxtclst";
  std::string bytes = msg_test::read_file(path);
  bytes.resize(bytes.size() - 3);
  msg_test::write_file(path, bytes);
  uint16_t count = 0, status = 0;
  EXPECT_EQ(tc_get_status(ctx(), &count, &status), TC_RC_STATE_FILE);
  EXPECT_EQ(tc_define_queue(ctx(), "CONN2", 0), TC_RC_STATE_FILE);
  EXPECT_EQ(msg_test::read_file(path), bytes);
}

}  // namespace
