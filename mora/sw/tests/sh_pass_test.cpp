// The schedule pass: readiness row by row (execution window, target window,
// holds, quiesce, busy target, mobile clients and their open and close
// requests), target windows over midnight and strict at both ends, one
// element moved per pass and the stop at the first element not yet due,
// the held target's message once per element, and the failing of an entry
// that sits on the schedule queue.
#include "mora/sw/tests/sh_testenv.h"

namespace {

using sh_test::kFarAhead;
using sh_test::kLongAgo;
using sh_test::kNoEnd;
using sh_test::kNoStart;
using sh_test::as_entry;
using sh_test::Work;

constexpr mrx_time kNoon = {12, 0, 0, 0};
constexpr uint16_t kBoth = SH_CONN_WIN_OPEN | SH_REPORTS_UPLOADED;

class ShPass : public sh_test::ShTest {
 protected:
  void SetUp() override {
    ShTest::SetUp();
    t_ = add_target("T");
    other_ = add_target("U");
    tws()->now_time = kNoon;
  }
  // Every element and its record off the schedule.
  void clear_schedule() {
    while (sc()->head != SW_NONE) sr_delete(ctx_, sc()->head, SW_NONE, elem(sc()->head)->recptr);
  }
  uint16_t head() const { return sc()->head; }

  uint16_t t_ = 0, other_ = 0;
};

TEST_F(ShPass, ReadinessRowByRow) {
  struct Row {
    const char* name;
    Work work;
    uint8_t type = SH_CLIENT;
    uint16_t flags = 0;
    uint8_t held = 0;
    bool busy = false, window_shut = false, quiesced = false;
    int16_t mobile_checks = 1;
    uint16_t want;
  };
  const Work cm{.dest = "T"};
  const Work dist{.dest = "T", .type = Q_RET_INV_REQ};
  const Work high{.dest = "T", .priority = 1};
  const Work later{.dest = "T", .not_before = kFarAhead};
  const Work gone{.dest = "T", .not_after = kLongAgo};
  const Work open_later{.dest = "T", .type = Q_OPEN_CONN_WIN_REQ, .not_before = kFarAhead};
  const Work from_itself{.dest = "T", .originator = "T"};
  const Work disc{.dest = "T", .type = Q_RET_INV_REQ, .disconnected = 1};
  const Work disc_later{.dest = "T", .type = Q_RET_INV_REQ, .not_before = kFarAhead, .disconnected = 1};
  const Work disc_held{.dest = "T", .type = Q_RET_INV_REQ, .disconnected = 3};
  const Work disc_gone{.dest = "T", .type = Q_RET_INV_REQ, .not_after = kLongAgo, .disconnected = 1};
  const Work close{.dest = "T", .type = Q_CLOSE_CONN_WIN_REQ};
  const Row rows[] = {
      {.name = "due change management", .work = cm, .want = SH_RC_READY},
      {.name = "due distribution", .work = dist, .want = SH_RC_READY},
      {.name = "execution window not open yet", .work = later, .want = SH_RC_NOT_YET},
      {.name = "execution window shut", .work = gone, .want = SH_RC_EXPIRED},
      {.name = "shut beats a busy target", .work = gone, .busy = true, .want = SH_RC_EXPIRED},
      {.name = "open request not yet: never stops the pass", .work = open_later, .want = SH_RC_NO},
      {.name = "target busy with another request", .work = cm, .busy = true, .want = SH_RC_NO},
      {.name = "high priority busy target", .work = high, .busy = true, .want = SH_RC_NO},
      {.name = "outside the target window", .work = cm, .window_shut = true, .want = SH_RC_NO},
      {.name = "high priority ignores the target window", .work = high, .window_shut = true, .want = SH_RC_READY},
      {.name = "queue held", .work = dist, .held = SH_QUEUE_HELD, .want = SH_RC_NO},
      {.name = "target held: change management of another originator", .work = cm, .held = SH_TARGET_HELD, .want = SH_RC_NO},
      {.name = "target held: its own change management", .work = from_itself, .held = SH_TARGET_HELD, .want = SH_RC_READY},
      {.name = "target held: distribution", .work = dist, .held = SH_TARGET_HELD, .want = SH_RC_READY},
      {.name = "quiesced transfer holds a remote target", .work = dist, .type = SH_REMOTE | SH_SERVER, .quiesced = true, .want = SH_RC_NO},
      {.name = "quiesced transfer: local target", .work = dist, .quiesced = true, .want = SH_RC_READY},
      {.name = "mobile: connected, reports not uploaded", .work = dist, .type = SH_MOBILE, .flags = SH_CONN_WIN_OPEN, .want = SH_RC_NO},
      {.name = "mobile: connected, window open", .work = dist, .type = SH_MOBILE, .flags = kBoth, .want = SH_RC_READY},
      {.name = "mobile: disconnected before its time, window open", .work = disc_later, .type = SH_MOBILE, .flags = kBoth, .want = SH_RC_READY},
      {.name = "mobile: disconnected, reports not uploaded", .work = disc, .type = SH_MOBILE, .flags = SH_CONN_WIN_OPEN, .want = SH_RC_NO},
      {.name = "mobile: disconnected and held waits for the connection window", .work = disc_held, .type = SH_MOBILE, .flags = 0, .want = SH_RC_NO},
      {.name = "mobile: disconnected and held, window open", .work = disc_held, .type = SH_MOBILE, .flags = kBoth, .want = SH_RC_READY},
      {.name = "mobile: disconnected, shut", .work = disc_gone, .type = SH_MOBILE, .flags = kBoth, .want = SH_RC_EXPIRED},
      {.name = "mobile: no checks outside the pass", .work = dist, .type = SH_MOBILE, .flags = 0, .mobile_checks = 0, .want = SH_RC_READY},
      {.name = "mobile: close request ignores every window", .work = close, .type = SH_MOBILE, .flags = 0, .window_shut = true, .want = SH_RC_READY},
  };

  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TGT_CONFIG* t = target(t_);
    t->type = r.type;
    t->status_flags = r.flags;
    t->held_status = r.held;
    t->curr_req = SW_NONE;
    const mrx_time stop = r.window_shut ? mrx_time{0, 0, 0, 0} : mrx_time{23, 59, 59, 0};
    t->cm_window_stop = t->dstn_window_stop = stop;
    tws()->daca_cntl->sts_quiesced = r.quiesced ? 1 : 0;
    const uint16_t e = schedule(r.work);
    if (r.busy) t->curr_req = static_cast<uint16_t>(e == 0 ? 1 : 0);
    EXPECT_EQ(sh_is_ready(ctx_, t, elem(e), r.mobile_checks), r.want);
    t->curr_req = SW_NONE;
    clear_schedule();
  }
}

TEST_F(ShPass, MobileOpenRequestWaitsForItsCloseAndForOtherWork) {
  TGT_CONFIG* t = target(t_);
  t->type = SH_MOBILE;
  t->status_flags = kBoth;
  // Not outstanding: an open request without a known close waits.
  const uint16_t open = schedule({.dest = "T", .type = Q_OPEN_CONN_WIN_REQ, .seq = 1});
  EXPECT_EQ(sh_is_ready(ctx_, t, elem(open), 1), SH_RC_NO);
  t->close_req.seq_no = 9;
  EXPECT_EQ(sh_is_ready(ctx_, t, elem(open), 1), SH_RC_READY);
  clear_schedule();

  // Outstanding: it runs only beside other due work of its own target.
  const uint16_t outstanding = schedule({.dest = "T", .type = Q_OPEN_CONN_WIN_REQ, .open_flags = 0x04, .seq = 2});
  ASSERT_EQ(elem(outstanding)->outstanding, 1);
  schedule({.dest = "U", .type = Q_RET_INV_REQ, .seq = 3});
  EXPECT_EQ(sh_is_ready(ctx_, t, elem(outstanding), 1), SH_RC_NO) << "due work of another target does not count";
  EXPECT_EQ(sh_can_process_open(ctx_, t, elem(outstanding)), SH_RC_NOT_YET);
  schedule({.dest = "T", .type = Q_RET_INV_REQ, .seq = 4});
  EXPECT_EQ(sh_can_process_open(ctx_, t, elem(outstanding)), SH_RC_READY);
  EXPECT_EQ(sh_is_ready(ctx_, t, elem(outstanding), 1), SH_RC_READY);
}

TEST_F(ShPass, TargetWindowsAreStrictAndMayRunOverMidnight) {
  struct Row {
    mrx_time start, stop, now;
    uint16_t in;
  };
  const Row rows[] = {
      {{22, 0, 0, 0}, {6, 0, 0, 0}, {23, 0, 0, 0}, 1},  {{22, 0, 0, 0}, {6, 0, 0, 0}, {5, 0, 0, 0}, 1},
      {{22, 0, 0, 0}, {6, 0, 0, 0}, {12, 0, 0, 0}, 0},  {{22, 0, 0, 0}, {6, 0, 0, 0}, {22, 0, 0, 0}, 0},
      {{22, 0, 0, 0}, {6, 0, 0, 0}, {6, 0, 0, 0}, 0},   {{22, 0, 0, 0}, {6, 0, 0, 0}, {0, 0, 0, 0}, 1},
      {{8, 0, 0, 0}, {8, 0, 0, 0}, {8, 0, 0, 0}, 0},    {{8, 0, 0, 0}, {8, 0, 0, 0}, {20, 0, 0, 0}, 0},
      {{8, 0, 0, 0}, {17, 0, 0, 0}, {8, 0, 0, 0}, 0},   {{8, 0, 0, 0}, {17, 0, 0, 0}, {8, 0, 1, 0}, 1},
      {{8, 0, 0, 0}, {17, 0, 0, 0}, {16, 59, 59, 0}, 1}, {{8, 0, 0, 0}, {17, 0, 0, 0}, {17, 0, 0, 0}, 0},
      {{8, 0, 0, 0}, {17, 0, 0, 0}, {7, 59, 59, 0}, 0},
  };
  TGT_CONFIG* t = target(t_);
  for (int16_t cm : {0, 1}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(testing::Message() << "cm " << cm << " " << int(r.start.hour) << "-" << int(r.stop.hour)
                                      << " at " << int(r.now.hour) << ":" << int(r.now.minute) << ":"
                                      << int(r.now.second));
      // The other window is shut, so that only the asked one can answer.
      (cm ? t->cm_window_start : t->dstn_window_start) = r.start;
      (cm ? t->cm_window_stop : t->dstn_window_stop) = r.stop;
      (cm ? t->dstn_window_start : t->cm_window_start) = {1, 0, 0, 0};
      (cm ? t->dstn_window_stop : t->cm_window_stop) = {1, 0, 0, 0};
      tws()->now_time = r.now;
      EXPECT_EQ(sh_in_window(ctx_, t, cm), r.in);
    }
  }
}

TEST_F(ShPass, ChangeManagementWindowOfAMobileClientAlsoNeedsItsConnectionWindow) {
  TGT_CONFIG* t = target(t_);
  t->type = SH_MOBILE;
  t->cm_window_start = {8, 0, 0, 0};
  t->cm_window_stop = {17, 0, 0, 0};
  t->dstn_window_start = {11, 0, 0, 0};
  t->dstn_window_stop = {13, 0, 0, 0};
  tws()->now_time = {12, 0, 0, 0};
  EXPECT_EQ(sh_in_window(ctx_, t, 1), 1);
  tws()->now_time = {14, 0, 0, 0};
  EXPECT_EQ(sh_in_window(ctx_, t, 1), 0) << "inside the CM window, outside the connection window";
  t->type = SH_CLIENT;
  EXPECT_EQ(sh_in_window(ctx_, t, 1), 1);
}

TEST_F(ShPass, EmptyListMovesNothing) {
  EXPECT_EQ(sh_schedule(ctx_), 0);
  EXPECT_TRUE(records(tws()->ready_q).empty());
  EXPECT_TRUE(records(tws()->input_q).empty());
}

TEST_F(ShPass, OnePassMovesOneReadyRequestAndKeepsItAsTheTargetsCurrentOne) {
  const uint16_t first = schedule({.dest = "T", .seq = 1});
  schedule({.dest = "T", .seq = 2});
  EXPECT_EQ(sh_schedule(ctx_), 1);
  auto ready = records(tws()->ready_q);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(as_entry(ready[0]).status, 3);
  EXPECT_EQ(as_entry(ready[0]).req_id.seq_no, 1u);
  EXPECT_EQ(target(t_)->curr_req, first);
  EXPECT_EQ(elem(first)->comp_for, SR_FOR_NONE);
  EXPECT_NE(head(), first);
  // The target is busy now: its second request waits.
  EXPECT_EQ(sh_schedule(ctx_), 0);
  EXPECT_EQ(records(tws()->ready_q).size(), 1u);
  EXPECT_EQ(records(tws()->sched_q).size(), 1u);
}

TEST_F(ShPass, ExpiredRequestsGoBackToTheInputQueueOnePerPass) {
  schedule({.dest = "T", .not_after = kLongAgo, .seq = 1});
  schedule({.dest = "U", .not_after = kLongAgo, .seq = 2});
  EXPECT_EQ(sh_schedule(ctx_), 0);
  auto in = records(tws()->input_q);
  ASSERT_EQ(in.size(), 1u);
  EXPECT_EQ(as_entry(in[0]).status, 4);
  EXPECT_EQ(sc()->count, 1u) << "the expired element is freed";
  EXPECT_EQ(target(t_)->curr_req, SW_NONE);
  EXPECT_EQ(sh_schedule(ctx_), 0);
  EXPECT_EQ(records(tws()->input_q).size(), 2u);
  EXPECT_EQ(sc()->count, 0u);
}

TEST_F(ShPass, PassStopsAtTheFirstRequestNotYetDueUnlessItIsAnOpenRequest) {
  // HIGH work comes first in the list whatever its time.
  schedule({.dest = "T", .priority = 1, .not_before = kFarAhead, .seq = 1});
  schedule({.dest = "U", .seq = 2});
  EXPECT_EQ(sh_schedule(ctx_), 0);
  EXPECT_TRUE(records(tws()->ready_q).empty()) << "the due request behind it waits for a later pass";
  clear_schedule();

  target(t_)->type = SH_MOBILE;
  schedule({.dest = "T", .type = Q_OPEN_CONN_WIN_REQ, .not_before = kFarAhead, .seq = 3});
  schedule({.dest = "U", .seq = 4});
  EXPECT_EQ(sh_schedule(ctx_), 1);
  auto ready = records(tws()->ready_q);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(as_entry(ready[0]).req_id.seq_no, 4u);
}

TEST_F(ShPass, OutstandingOpenRequestWithNothingToDoDoesNotHoldBackOtherTargets) {
  target(t_)->type = SH_MOBILE;
  target(t_)->status_flags = kBoth;
  schedule({.dest = "T", .type = Q_OPEN_CONN_WIN_REQ, .open_flags = 0x04, .seq = 1});
  schedule({.dest = "U", .seq = 2});
  EXPECT_EQ(sh_schedule(ctx_), 1);
  auto ready = records(tws()->ready_q);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(as_entry(ready[0]).req_id.seq_no, 2u);
}

TEST_F(ShPass, HeldTargetIsLoggedOncePerElementAndItsRecordMarkedHeld) {
  target(t_)->held_status = SH_TARGET_HELD;
  const uint16_t e = schedule({.dest = "T", .seq = 1});
  for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(sh_schedule(ctx_), 0);
  EXPECT_EQ(count_in_log("KVXSH206W"), 1u);
  EXPECT_EQ(elem(e)->log_held_stat, 1);
  auto sched = records(tws()->sched_q);
  ASSERT_EQ(sched.size(), 1u);
  EXPECT_EQ(as_entry(sched[0]).status, 8);
  // Released, it goes.
  target(t_)->held_status = 0;
  EXPECT_EQ(sh_schedule(ctx_), 1);
}

TEST_F(ShPass, FailedScheduleEntryGoesWhereItsTargetIsServed) {
  const uint16_t remote = add_target("R", SH_REMOTE | SH_SERVER);
  (void)remote;
  struct Row {
    const char* name;
    const char* dest;
    const char* connection;
    uint16_t category;
    CO_QUEUE_REC* want_queue;  // null: deleted
    uint16_t want_status;
  };
  const Row rows[] = {
      {"local target: back through the scheduler", "T", "", QE_REQUEST, tws()->input_q, 1},
      {"remote target: to the request handler", "R", "", QE_REQUEST, tws()->rh_input_q, 17},
      {"over a connection: to the request handler", "T", "CONN1", QE_REQUEST, tws()->rh_input_q, 17},
      {"no report for it: deleted", "T", "", QE_REPORT, nullptr, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const uint16_t e = schedule({.dest = r.dest, .seq = 7});
    uint16_t len = SH_MAX_ENTRY;
    const uint16_t recid = elem(e)->recptr;
    ASSERT_EQ(co_getelt_secq(ctx_, tws()->sched_q, tws()->q_entry, &len, recid, nullptr), 0);
    QUEUE_ENTRY* q = sh_entry(ctx_);
    co::bytes::field_put(q->connection, r.connection);
    q->category = r.category;
    const size_t before_input = records(tws()->input_q).size(), before_rh = records(tws()->rh_input_q).size();
    sh_sch_log_xfer(ctx_, q, len, nullptr, e, SW_NONE, nullptr, SH_SENSE_DECONFIGURED, recid);
    EXPECT_TRUE(records(tws()->sched_q).empty());
    EXPECT_EQ(sc()->count, 0u);
    if (r.want_queue == nullptr) {
      EXPECT_EQ(records(tws()->input_q).size(), before_input);
      EXPECT_EQ(records(tws()->rh_input_q).size(), before_rh);
      continue;
    }
    auto got = records(r.want_queue);
    ASSERT_FALSE(got.empty());
    const QUEUE_ENTRY& rpt = as_entry(got.back());
    EXPECT_EQ(rpt.category, QE_REPORT);
    EXPECT_EQ(rpt.type, Q_INSTALL_RPT);
    EXPECT_EQ(rpt.status, r.want_status);
  }
}

}  // namespace
