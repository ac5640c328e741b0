// Windows at the moment work goes to an agent: work that the scheduler
// handed to its target stays inside the windows the schedule pass moved it
// by (its execution window, a mobile client's connection window, the
// target's period), though one may close while the work waits for its
// agent. The clock is the installation's fixed clock, in GMT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "mora/sw/tests/sh_testenv.h"
#include "tests/support/test_clock.h"

namespace {

using namespace sh_test;

#ifdef KVX_TEST_FLAVOUR

constexpr int64_t kNoon = 1782907200;  // 2026-07-01 12:00:00 GMT
constexpr mrx_time hm(uint8_t h, uint8_t m, uint8_t s = 0) { return {h, m, s, 0}; }
constexpr date_time today(uint8_t h, uint8_t m, uint8_t s = 0) { return {{2026, 7, 1}, {h, m, s, 0}}; }

class ShHandover : public ShTest {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    ShTest::SetUp();
    ASSERT_EQ(kvx_test::set_clock(inst_.dir(), kNoon), 0);
    co_date_time(ctx_, &tws()->now_date, &tws()->now_time);
  }
  void TearDown() override {
    ShTest::TearDown();
    ::unsetenv("TZ");
    ::tzset();
  }
  // A request with the agent of its target, as the intake leaves it.
  uint16_t with_agent(const Work& w) {
    sh_test::Entry e = sh_test::make_entry(w);
    e->status = 2;
    uint16_t recid = 0;
    EXPECT_EQ(co_put_secq(ctx_, src_, e.get(), e.size(), &recid, nullptr), 0);
    EXPECT_EQ(sr_add_daca(ctx_, e.get(), src_, e.size(), recid), 0);
    return sh_find_target(ctx_, w.dest)->curr_req;
  }
  uint16_t record_status(uint16_t el) {
    QUEUE_ENTRY e{};
    uint16_t len = sizeof e;
    const uint16_t rc = co_getelt_secq(ctx_, tws()->sched_q, &e, &len, elem(el)->recptr, nullptr);
    EXPECT_TRUE(rc == 0 || rc == 259) << rc;  // 259: longer than the fixed part, which is all we read
    return e.status;
  }
  bool on_schedule_list(uint16_t el) {
    for (uint16_t i = SW_NONE;;) {
      sr_get_next(ctx_, &i);
      if (i == SW_NONE) return false;
      if (i == el) return true;
    }
  }
};

// Whether work may go now, noon: the same windows as the schedule pass.
TEST_F(ShHandover, WorkGoesOnlyInsideItsWindows) {
  constexpr uint16_t kBoth = SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED;
  struct Case {
    const char* what;
    uint8_t type = SH_CLIENT;
    uint16_t flags = 0;
    mrx_time start = hm(0, 0), stop = hm(23, 59, 59);        // distribution period
    mrx_time cm_start = hm(0, 0), cm_stop = hm(23, 59, 59);  // change-management period
    int16_t priority = SW_PR_LOW;
    uint16_t req_type = Q_INSTALL_REQ;
    bool cm = false;
    date_time not_before = kNoStart, not_after = kNoEnd;
    uint16_t disconnected = 0;
    bool goes;
  } cases[] = {
      {.what = "inside the period", .start = hm(11, 0), .stop = hm(13, 0), .goes = true},
      {.what = "the period ended a second ago", .start = hm(9, 0), .stop = hm(11, 59, 59), .goes = false},
      {.what = "the period ends now", .start = hm(9, 0), .stop = hm(12, 0), .goes = false},
      {.what = "the period starts later", .start = hm(12, 0, 1), .stop = hm(14, 0), .goes = false},
      {.what = "over midnight, ended", .start = hm(22, 0), .stop = hm(11, 0), .goes = false},
      {.what = "over midnight, inside", .start = hm(22, 0), .stop = hm(13, 0), .goes = true},
      {.what = "high priority ignores the period", .start = hm(9, 0), .stop = hm(10, 0),
       .priority = SW_PR_HIGH, .goes = true},
      {.what = "change management: its own period ended", .cm_start = hm(9, 0), .cm_stop = hm(10, 0), .cm = true,
       .goes = false},
      {.what = "change management inside its own period", .start = hm(9, 0), .stop = hm(10, 0),
       .cm_start = hm(11, 0), .cm_stop = hm(13, 0), .cm = true, .goes = true},
      {.what = "execution window shut a second ago", .not_after = today(11, 59, 59), .goes = false},
      {.what = "execution window opens in a second", .not_before = today(12, 0, 1), .goes = false},
      {.what = "inside the execution window", .not_before = today(11, 0), .not_after = today(13, 0),
       .goes = true},
      {.what = "mobile client, connection window open", .type = SH_CLIENT | SH_MOBILE, .flags = kBoth,
       .goes = true},
      {.what = "mobile client, window open, reports not uploaded", .type = SH_CLIENT | SH_MOBILE,
       .flags = SH_CONN_WIN_OPEN, .goes = false},
      {.what = "mobile client, window closed", .type = SH_CLIENT | SH_MOBILE, .goes = false},
      {.what = "mobile client, closed, high priority", .type = SH_CLIENT | SH_MOBILE, .priority = SW_PR_HIGH,
       .goes = false},
      {.what = "mobile client: the close request after its close time", .type = SH_CLIENT | SH_MOBILE,
       .flags = kBoth, .start = hm(11, 0), .stop = hm(11, 30), .req_type = Q_CLOSE_CONN_WIN_REQ, .goes = true},
      {.what = "mobile client: work after the close time", .type = SH_CLIENT | SH_MOBILE, .flags = kBoth,
       .start = hm(11, 0), .stop = hm(11, 30), .goes = false},
      {.what = "mobile client: a disconnected request before its start", .type = SH_CLIENT | SH_MOBILE,
       .flags = kBoth, .not_before = today(12, 0, 1), .disconnected = 1, .goes = true},
      {.what = "mobile client: a disconnected request, held, before its start", .type = SH_CLIENT | SH_MOBILE,
       .flags = kBoth, .not_before = today(12, 0, 1), .disconnected = 3, .goes = false},
      {.what = "mobile client: a disconnected request whose window shut", .type = SH_CLIENT | SH_MOBILE,
       .flags = kBoth, .not_after = today(11, 59, 59), .disconnected = 1, .goes = false},
      {.what = "mobile client: a disconnected request, connection window closed", .type = SH_CLIENT | SH_MOBILE,
       .disconnected = 1, .goes = false},
      {.what = "mobile client: the open request while closed", .type = SH_CLIENT | SH_MOBILE,
       .priority = SW_PR_HIGH, .req_type = Q_OPEN_CONN_WIN_REQ, .goes = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TGT_CONFIG t{};
    t.type = c.type;
    t.status_flags = c.flags;
    t.dstn_window_start = c.start;
    t.dstn_window_stop = c.stop;
    t.cm_window_start = c.cm_start;
    t.cm_window_stop = c.cm_stop;
    SR_LISTELT e{};
    e.priority = c.priority;
    e.req_type = c.req_type;
    e.flags = SR_INUSE | (c.cm ? SR_CHANGE_MGMT : 0);
    e.exec_time_wnd.not_before = c.not_before;
    e.exec_time_wnd.not_after = c.not_after;
    e.disconnected_request = c.disconnected;
    EXPECT_EQ(sw_work_may_go(ctx_, t, e), c.goes);
  }
}

// Work handed over inside the target's period, not yet taken when the
// period ends: the scan takes it back to the schedule list, waiting, and
// starts no session for it; work an agent already took stays with it.
TEST_F(ShHandover, WorkNotTakenWhenItsPeriodEndsGoesBackToTheSchedule) {
  // Remote agents: their start needs no target record (and fails here).
  const uint16_t t1 = add_target("T1", SH_CLIENT | SH_REMOTE), t2 = add_target("T2", SH_CLIENT | SH_REMOTE);
  tws()->daca_cntl->max_sdaca_tasks = 5;
  for (uint16_t i : {t1, t2}) {
    target(i)->dstn_window_start = target(i)->cm_window_start = hm(9, 0);
    target(i)->dstn_window_stop = target(i)->cm_window_stop = hm(11, 59, 59);
  }
  const uint16_t waiting = with_agent({.dest = "T1", .seq = 1});
  const uint16_t taken = with_agent({.dest = "T2", .seq = 2});
  elem(taken)->flags |= SR_STARTED;
  const size_t failed_starts = count_in_log("KVXSH220E");
  sh_start_daca(ctx_);
  EXPECT_EQ(target(t1)->curr_req, SW_NONE);
  EXPECT_FALSE(target(t1)->status_flags & SH_WORK_PENDING);
  EXPECT_EQ(elem(waiting)->comp_for, SR_FOR_SCHED);
  EXPECT_TRUE(on_schedule_list(waiting));
  EXPECT_EQ(record_status(waiting), 1u) << "waiting again";
  EXPECT_EQ(target(t2)->curr_req, taken);
  EXPECT_TRUE(target(t2)->status_flags & SH_WORK_PENDING);
  EXPECT_EQ(count_in_log("KVXSH220E"), failed_starts + 1) << "a session is tried for T2 only";
  // Back on the schedule it waits: the pass does not move it while the period is shut.
  EXPECT_EQ(sh_schedule(ctx_), 0);
  EXPECT_TRUE(on_schedule_list(waiting));
}

// A mobile client's close request comes due while the client still has
// work it has not taken: the work goes back, and the close is carried out
// at its time instead of waiting behind the work.
TEST_F(ShHandover, ACloseAtItsTimeIsNotHeldBackByWorkTheClientHasNotTaken) {
  const uint16_t m = add_target("M1", SH_CLIENT | SH_MOBILE);
  target(m)->status_flags = SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED;
  const uint16_t work = with_agent({.dest = "M1", .seq = 1});
  const uint16_t close = schedule({.dest = "M1", .type = Q_CLOSE_CONN_WIN_REQ, .not_before = today(11, 59), .seq = 2});
  EXPECT_EQ(target(m)->dstn_window_stop.minute, 59) << "the close time is the window's stop";
  target(m)->dstn_window_start = hm(11, 0);
  sh_start_daca(ctx_);
  EXPECT_EQ(target(m)->curr_req, SW_NONE) << "the work went back";
  EXPECT_TRUE(on_schedule_list(work));
  EXPECT_EQ(sh_schedule(ctx_), 1) << "the close request moves to the ready queue";
  EXPECT_EQ(target(m)->curr_req, close);
  EXPECT_TRUE(on_schedule_list(work));
}

#endif

}  // namespace
