// The agent-session scan of the target table in the test's own task, in a
// program whose task table has no connection-server task: every start
// fails, so the scan ends at the first entry it tries to start. Which
// entries it visited shows in a target whose retry time has passed: a visit
// clears its RETRYING.
#include <gtest/gtest.h>

#include <filesystem>

#include "mora/co/ident.h"
#include "mora/co/start/start.h"
#include "mora/sw/tests/sh_testenv.h"
#include "tests/support/test_clock.h"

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

#ifdef KVX_TEST_FLAVOUR
// The main loop's idle read waits for input, but not past the moment the
// scan's start timer (or the STS start's) fires: a scan starts when its
// timer fires, not up to one idle wait later. The clock is fixed at kNow;
// a timer fires once the clock is past its expiry second.
TEST_F(ShScan, TheIdleReadEndsWhenAStartTimerFires) {
  constexpr int64_t kNow = 1'900'000'000;
  ASSERT_EQ(kvx_test::set_clock(inst_.dir(), kNow), 0);
  ASSERT_EQ(co_start_timer(ctx_, 0), uint32_t(kNow));
  struct Case {
    const char* what;
    int daca_in, sts_in;  // seconds from now to the timer's expiry; kOff: not running
    uint32_t above_ms, at_most_ms;
  };
  constexpr int kOff = 1000;
  const Case cases[] = {
      {"no timer runs: the whole idle wait", kOff, kOff, 4999, 5000},
      {"the scan's timer fires within the wait", 2, kOff, 2000, 3000},
      {"it fires in the next second", 0, kOff, 0, 1000},
      {"it has fired: no wait", -1, kOff, 0, 0},
      {"it fires after the wait", 60, kOff, 4999, 5000},
      {"the STS start's timer fires first", 60, 1, 1000, 2000},
      {"the earlier of the two", 3, 1, 1000, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tws()->daca_timer_on = c.daca_in != kOff;
    tws()->daca_timer = uint32_t(kNow + c.daca_in);
    tws()->sts_timer_on = c.sts_in != kOff;
    ASSERT_EQ(sw_lock(ctx_, &tws()->sw), 0);
    *sw_get_sts_timer(ctx_, &tws()->sw) = uint32_t(kNow + c.sts_in);
    sw_unlock(ctx_, &tws()->sw);
    const uint32_t wait_ms = sh_scan_wait_ms(ctx_, 5000);
    if (c.at_most_ms == 0) {
      EXPECT_EQ(wait_ms, 0u);
    } else {
      EXPECT_GT(wait_ms, c.above_ms);
      EXPECT_LE(wait_ms, c.at_most_ms);
    }
  }
  tws()->daca_timer_on = tws()->sts_timer_on = 0;
}
#endif

}  // namespace
