// kvxrhpt as a real process, started by the real request handler main: an
// entry put on KVXRHIPT becomes its tree; the stop signals end the task
// (a pending shutdown at once, the request handler's end within one slice)
// and the main with it; and crash tests that kill the task before and after
// an explosion's commit and before its status rewrite, then restart the
// whole installation and find the tree whole or absent and the element in
// 33 once.
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "platform/test_install.h"

namespace rhpt_test {
namespace {

TEST_F(Rhpt, AnEntryOnTheInputQueueBecomesItsTreeAndWaitsIn33) {
  start_rhmn();
  // The task is a process of its own: the main may log its start first.
  ASSERT_TRUE(rhmn_test::wait_until([&] { return logged("KVXRQ095I"); }, 60)) << log();
  put_held(1);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(1); }, 60)) << log();
  expect_whole_tree(1);
  EXPECT_EQ(list()->elem[list()->head].flags, RQ_FLAG_HELD);
  EXPECT_EQ(count_in_log("KVXRQ034I"), 1u);
}

TEST_F(Rhpt, APendingShutdownEndsTheTaskAtOnceAndTheMainWithIt) {
  start_rhmn();
  const pid_t pt = task_pid();
  ASSERT_GT(pt, 0);
  const auto start = std::chrono::steady_clock::now();
  co_set_signal(ctx(), EV_SHUT, 4);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt); }, 10)) << log();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(wait_rhmn(10), 0);
  EXPECT_EQ(count_in_log("KVXRQ090I"), 1u);
}

TEST_F(Rhpt, TheRequestHandlersEndStopsTheTaskWithinOneSlice) {
  start_rhmn();
  const pid_t pt = task_pid();
  ASSERT_GT(pt, 0);
  const auto start = std::chrono::steady_clock::now();
  co_set_signal(ctx(), EV_RHEND, 4);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt); }, 25)) << log();
  EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(RHPT_SLICE_MS + 3000));
  EXPECT_EQ(wait_rhmn(10), 0);
  EXPECT_EQ(count_in_log("KVXRQ090I"), 1u);
}

// Kills kvxrhpt at a step of the explosion of request 7, then restarts the
// whole installation with no task left in the test process.
class RhptCrash : public Rhpt, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RhptCrash, AfterAKillAndARestartTheTreeIsWholeAndTheElementIn33Once) {
  KVX_NEEDS_TEST_BUILD("kill switch of the processing task (KVX_RHPT_KILL_STEP)");
  ::setenv("KVX_RHPT_KILL_STEP", std::to_string(GetParam()).c_str(), 1);
  start_rhmn();
  const pid_t pt = task_pid();
  put_held(7);
  // Generous waits: the crash tests run beside the whole suite.
  ASSERT_TRUE(rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt); }, 60)) << log();
  ::unsetenv("KVX_RHPT_KILL_STEP");
  // Before the commit nothing of the tree is there; after it, all of it.
  if (GetParam() == RQ_STEP_BEFORE_COMMIT)
    EXPECT_FALSE(has_root(7));
  else
    expect_whole_tree(7);
  kill_all();
  end_task();
  start_rhmn(false);
  start_task();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return count_in_log("KVXRQ095I") >= 2; }, 60)) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(7); }, 60)) << log();
  expect_whole_tree(7);
  EXPECT_EQ(elements_of(7), 1u);
  EXPECT_GT(task_pid(), 0);
  EXPECT_NE(task_pid(), pt);
  EXPECT_FALSE(logged("KVXRQ054E"));
}

INSTANTIATE_TEST_SUITE_P(Steps, RhptCrash,
                         ::testing::Values(unsigned{RQ_STEP_BEFORE_COMMIT}, unsigned{RQ_STEP_EXPLODED}),
                         [](const auto& info) {
                           return info.param == RQ_STEP_BEFORE_COMMIT ? std::string("BeforeCommit")
                                                                      : std::string("AfterCommitBeforeStatus");
                         });

}  // namespace
}  // namespace rhpt_test
