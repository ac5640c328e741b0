// The agent-session scan of the target table in the test's own task, in a
// program whose task table has no connection-server task: every start
// fails, so the scan ends at the first entry it tries to start. Which
// entries it visited shows in a target whose retry time has passed: a visit
// clears its RETRYING.
#include <gtest/gtest.h>

#include "mora/co/ident.h"
#include "mora/co/start/start.h"
#include "mora/sw/tests/sh_testenv.h"

// This program starts no task: a start by name is refused.
const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

namespace {

using namespace sh_test;

class ShScan : public ShTest {
 protected:
  void SetUp() override {
    ShTest::SetUp();
    // Remote agents: their start needs no target record.
    for (const char* name : {"T1", "T2", "T3", "T4"}) add_target(name, SH_CLIENT | SH_REMOTE);
    target(2)->status_flags = target(4)->status_flags = SH_WORK_PENDING;
    tws()->daca_cntl->max_sdaca_tasks = 5;
  }
  // T3 waits for a retry time that has passed.
  void retry_due() {
    target(3)->status_flags = SH_RETRYING;
    target(3)->retry_timer = co_start_timer(ctx_, 0) - 1;
  }
};

TEST_F(ShScan, AFailedStartEndsTheScanAtItsEntryWhichTheNextScanVisitsLast) {
  struct Case {
    uint16_t next_idx;   // where the scan starts after
    uint16_t ends_at;    // the entry whose start failed
    bool visits_t3;
  };
  const Case cases[] = {{0, 2, false}, {2, 4, true}, {4, 2, false}, {1, 2, false}, {3, 4, false}};
  size_t failures = count_in_log("KVXSH220E");
  for (const Case& c : cases) {
    retry_due();
    tws()->daca_next_idx = c.next_idx;
    sh_start_daca(ctx_);
    EXPECT_EQ(tws()->daca_next_idx, c.ends_at) << "after " << c.next_idx;
    EXPECT_EQ((target(3)->status_flags & SH_RETRYING) == 0, c.visits_t3) << "after " << c.next_idx;
    EXPECT_EQ(tws()->daca_timer_on, 0) << "nothing started: no start timer";
    EXPECT_EQ(count_in_log("KVXSH220E"), ++failures);
  }
}

}  // namespace
