// 'RR' and 'PR' of an agent's session over a running kvxschd in a server
// installation made by kvxdbini: the work the scheduler's rebuild marks for
// the target is handed out, the target's status follows the agent, reports
// go to KVXSHIPT, and what is refused is neither read nor queued.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/co/userpwd.h"
#include "mora/co/vector.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/tests/sched_install_env.h"
#include "mora/sw/sw.h"
#include "platform/process.h"
#include "platform/test_install.h"

namespace {

namespace fs = std::filesystem;
namespace bytes = co::bytes;

using Bytes = std::vector<uint8_t>;

using sched_env::wait_until;

class AgentWork : public sched_env::SchedInstallTest {
 protected:
  void SetUp() override {
    SchedInstallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* t : {"AGENT1", "AGENT2"}) ASSERT_EQ(sched_env::put_agent_target(ctx_, t), 0) << t;
    put_scheduled("AGENT1", 9, Q_INSTALL_REQ);
  }
  std::string cfg_lines() const override { return "MAX REQUESTS: 200\nMAX CONNECTIONS: 6\nMAX SERVER CONNS: 2\n"; }
  bool logged(const std::string& text, size_t from) const { return log().find(text, from) != std::string::npos; }

  // The connection server's part: the agent's task is active for the target.
  void activate(const char* target) {
    SW_TRG_ID id{};
    ASSERT_EQ(sw_open(probe_, &sw_), 0);
    ASSERT_EQ(sw_activate_daca(probe_, &sw_, target, &id, 0, 0), 0);
    sw_close(probe_, &sw_);
  }
  TGT_CONFIG target(const char* name) {
    TGT_CONFIG copy{};
    EXPECT_EQ(sw_open(probe_, &sw_), 0);
    if (sw_lock(probe_, &sw_) == 0) {
      if (TGT_CONFIG* t = sw_find_target(probe_, &sw_, name)) copy = *t;
      sw_unlock(probe_, &sw_);
    }
    sw_close(probe_, &sw_);
    return copy;
  }
  TRG_STAT status(const char* name) {
    TRG_STAT s{};
    EXPECT_EQ(db_get_trg_stat(ctx_, name, &s), 0);
    db_put_trg_stat(ctx_, name, &s);
    return s;
  }
  // A remote agent's session, its target proved by its password.
  uint32_t open_agent(const char* target) {
    const uint32_t handle = sched_env::open_agent_session(ctx_, target);
    EXPECT_NE(handle, 0u) << log();
    return handle;
  }
  Bytes rr(uint32_t handle, uint32_t timeout_s) {
    Bytes b(RB_RR_ENTRY + QE_MAX_LEN - RB_RR_ENTRY, 0);
    b.resize(29696);
    bytes::store16le(b.data(), RB_RCV_REQUEST);
    bytes::store16le(b.data() + RB_OFF_LENGTH, static_cast<uint16_t>(b.size()));
    bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
    bytes::store32le(b.data() + RB_RR_TIMEOUT, timeout_s);
    return b;
  }
  Bytes pr(uint32_t handle, const char* destination, uint16_t report_kind) {
    Bytes b(RB_PR_ENTRY + QE_EMPTY_LEN, 0);
    bytes::store16le(b.data(), RB_PUT_CM_REPORT);
    bytes::store16le(b.data() + RB_OFF_LENGTH, static_cast<uint16_t>(b.size()));
    bytes::store32le(b.data() + RB_OFF_HANDLE, handle);
    uint8_t* e = b.data() + RB_PR_ENTRY;
    bytes::field_put(reinterpret_cast<char*>(e + offsetof(QUEUE_ENTRY, destination)), 64, destination);
    bytes::store16le(e + offsetof(QUEUE_ENTRY, category), QE_REPORT);
    bytes::store16le(e + offsetof(QUEUE_ENTRY, type), Q_INSTALL_RPT);
    bytes::store16le(e + offsetof(QUEUE_ENTRY, unsolicited), report_kind);
    bytes::store16le(e + QE_FIXED_LEN, V_LAST_VECTOR);
    return b;
  }
  // The reports handed in: on the scheduler's input queue, or already
  // passed on by the running scheduler to the request handler's.
  size_t reports() {
    // Read by a task that has not opened the queues. The scheduler's input
    // step moves a report on to the request handler's input queue: a queued
    // report is on one of the two.
    CO_CTX c = co_init_task2("qreader", 0, 0);
    size_t n = 0;
    for (const char* name : {"KVXSHIPT", "KVXRHIPT"}) {
      CO_QUEUE_REC* q = nullptr;
      if (co_open_secq(c, name, &q, 10, 512, "F ") != 0) continue;
      uint16_t recid = SECQ_START;
      Bytes rec(65535);
      for (;;) {
        uint16_t len = static_cast<uint16_t>(rec.size());
        if (co_getnxt_secq(c, q, rec.data(), &len, &recid, nullptr) != 0) break;
        ++n;
      }
      co_close_secq(c, q);
    }
    coi_term_task(c, 0);
    return n;
  }
  // True once `n` reports were handed in (the scheduler moves them on
  // between the two queues while they are counted).
  bool reports_reach(size_t n) {
    return wait_until([&] { return reports() == n; }, 10);
  }
  static double seconds_of(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  SW_HANDLE sw_{};
};

TEST_F(AgentWork, WorkIsHandedOutReportsQueuedAndRefusalsTouchNothing) {
  start_sched();
  const uint32_t h = open_agent("AGENT1");
  ASSERT_NE(h, 0u);
  activate("AGENT1");

  // The work of the rebuild, handed out with the target marked in work.
  ASSERT_TRUE(target("AGENT1").status_flags & SH_WORK_PENDING) << target("AGENT1").status_flags;
  Bytes work = rr(h, 5);
  ASSERT_EQ(rb_api_h(ctx_, work.data()), 0) << log();
  const uint16_t length = bytes::load16le(work.data() + RB_RR_ENTRY_LEN);
  ASSERT_GE(length, QE_FIXED_LEN);
  QUEUE_ENTRY e;
  std::memcpy(&e, work.data() + RB_RR_ENTRY, sizeof e);
  EXPECT_EQ(e.request_no, 9u);
  EXPECT_EQ(e.status, 9);
  TRG_STAT s = status("AGENT1");
  EXPECT_EQ(s.timer, 600);
  EXPECT_EQ(s.status, 1) << "in work";

  // Reports: on another target refused; unsolicited leaves the work
  // pending; the report on the work clears it.
  size_t queued = reports();
  Bytes foreign = pr(h, "AGENT2", 0);
  EXPECT_EQ(rb_api_h(ctx_, foreign.data()), RB_RC_NOT_AUTH);
  EXPECT_EQ(reports(), queued);
  EXPECT_EQ(status("AGENT1").status, 1) << "a refused report changes nothing";
  Bytes unsolicited = pr(h, "AGENT1", 3);
  EXPECT_EQ(rb_api_h(ctx_, unsolicited.data()), 0);
  EXPECT_TRUE(reports_reach(++queued));
  EXPECT_TRUE(target("AGENT1").status_flags & SH_WORK_PENDING);
  Bytes done = pr(h, "AGENT1", 0);
  EXPECT_EQ(rb_api_h(ctx_, done.data()), 0);
  EXPECT_TRUE(reports_reach(++queued));
  EXPECT_FALSE(target("AGENT1").status_flags & SH_WORK_PENDING);
  s = status("AGENT1");
  EXPECT_EQ(s.timer, 120);
  EXPECT_EQ(s.status, 0);

  // No more work: 0x3007 after the wait alone, nothing logged.
  size_t from = log().size();
  Bytes none = rr(h, 1);
  const double waited = seconds_of([&] { EXPECT_EQ(rb_api_h(ctx_, none.data()), RB_RC_NO_WORK); });
  EXPECT_LT(waited, 1.9) << "no pause after a plain time-out";
  EXPECT_FALSE(logged("KVXRB115I", from));

  // While the scheduler initialises: a pause of the time-out, then 0x3007.
  sw_sched_ctl(ctx_)->running = SCHD_LOADED;
  Bytes loading = rr(h, 1);
  const double paused = seconds_of([&] { EXPECT_EQ(rb_api_h(ctx_, loading.data()), RB_RC_NO_WORK); });
  sw_sched_ctl(ctx_)->running = SCHD_RUNNING;
  EXPECT_GE(paused, 0.9);
}

// An agent that asks while the scheduler initialises gets the work that is
// there once the scheduler is loaded, in the same call: a first request
// after a start does not wait out the agent's whole time-out.
TEST_F(AgentWork, WorkMarkedOnceTheSchedulerIsLoadedGoesOutInTheSameCall) {
  start_sched();
  const uint32_t h = open_agent("AGENT1");
  ASSERT_NE(h, 0u);
  activate("AGENT1");
  ASSERT_TRUE(target("AGENT1").status_flags & SH_WORK_PENDING);
  sw_sched_ctl(ctx_)->running = SCHD_LOADED;
  std::thread loaded([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    sw_sched_ctl(ctx_)->running = SCHD_RUNNING;
  });
  Bytes work = rr(h, 60);
  uint16_t rc = 0xFFFF;
  const double took = seconds_of([&] { rc = rb_api_h(ctx_, work.data()); });
  loaded.join();
  EXPECT_EQ(rc, 0) << log();
  EXPECT_GE(bytes::load16le(work.data() + RB_RR_ENTRY_LEN), QE_FIXED_LEN);
  EXPECT_LT(took, 30.0) << "the work went out well before the agent's time-out";
}

// The server's own agent starts beside its scheduler (the service starts
// both at once): its first 'RR' may come before the scheduler has made its
// work area. The call looks again until the area is there and hands out
// the work the scheduler then marks, instead of pausing out the whole
// time-out as for a queue that has failed.
TEST_F(AgentWork, AnAgentThatAsksBeforeTheSchedulerHasStartedGetsItsWorkInTheSameCall) {
  {
    // The own target proves the agents' password, as its agent's does.
    auto own = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = "SRV1";
    ASSERT_EQ(db_get(ctx_, DB_TRG, 1, &key, own.get(), sizeof *own), 0);
    const std::string stored = sched_env::stored_agent_pwd(ctx_);
    std::memcpy(own->fixed.password, stored.data(), std::min(stored.size(), sizeof own->fixed.password));
    ASSERT_EQ(db_put(ctx_, DB_TRG, 1, &key, own.get(), sizeof *own), DBE_REPLACED);
  }
  put_scheduled("SRV1", 10, Q_INSTALL_REQ);
  const uint32_t h = open_agent("SRV1");
  ASSERT_NE(h, 0u);
  const size_t from = log().size();
  std::thread scheduler([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    test_passes::short_passes(dir(), "scheduler");
    sched_.spawn(bin() + "/kvxschd", {});
  });
  Bytes work = rr(h, 60);
  uint16_t rc = 0xFFFF;
  const double took = seconds_of([&] { rc = rb_api_h(ctx_, work.data()); });
  scheduler.join();
  EXPECT_EQ(rc, 0) << log().substr(from);
  ASSERT_GE(bytes::load16le(work.data() + RB_RR_ENTRY_LEN), QE_FIXED_LEN);
  QUEUE_ENTRY e;
  std::memcpy(&e, work.data() + RB_RR_ENTRY, sizeof e);
  EXPECT_EQ(e.request_no, 10u);
  EXPECT_LT(took, 30.0) << "the work went out well before the agent's time-out";
  EXPECT_FALSE(logged("KVXRB115I", from)) << "a scheduler that starts is no failed queue";
}

TEST_F(AgentWork, SessionWithoutTheAgentRightReadsAndQueuesNothing) {
  start_sched();
  const uint32_t h = open_agent("AGENT1");
  ASSERT_NE(h, 0u);
  activate("AGENT1");
  rbh_conn(ctx_)->auth &= ~RB_AUTH_AGENT_SESSION;  // as a user's session holds it
  const size_t queued = reports();
  Bytes work = rr(h, 1);
  EXPECT_EQ(rb_rcv_request(ctx_, work.data()), RB_RC_NO_USER) << "the code of the rights check";
  EXPECT_EQ(bytes::load16le(work.data() + RB_RR_ENTRY_LEN), 0);
  Bytes report = pr(h, "AGENT1", 0);
  EXPECT_EQ(rb_put_cm_report(ctx_, report.data()), RB_RC_NO_USER);
  EXPECT_EQ(reports(), queued);
  EXPECT_TRUE(target("AGENT1").status_flags & SH_WORK_PENDING) << "the work stays for the agent";
  EXPECT_EQ(rbh_conn(ctx_)->sched_open, 0) << "no queue was opened";
}

// A task that starts a new session without ending the last one (an agent
// on the server machine has no connection to close) gets a whole new
// session: nothing of the last one's queues is left to break its 'RR'.
TEST_F(AgentWork, ANewStartWithoutAnEndAsksForWorkAsTheFirstSession) {
  start_sched();
  activate("AGENT2");
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE(session);
    const uint32_t h = open_agent("AGENT2");
    ASSERT_NE(h, 0u);
    Bytes none = rr(h, 1);
    EXPECT_EQ(rb_api_h(ctx_, none.data()), RB_RC_NO_WORK) << log();
  }
  EXPECT_EQ(log().find("KVXRB115I"), std::string::npos) << "no failed work queue";
}

}  // namespace

namespace {

// A stop ends an 'RR' that waits for the scheduler to initialise or pauses
// after its work queue failed (the scheduler's own stop fails it): the
// session never outlasts the stop by the agent's time-out.
TEST_F(AgentWork, AStopEndsTheWaitWhileTheSchedulerInitialisesAndThePauseAfterAFailedQueue) {
  start_sched();
  const uint32_t h = open_agent("AGENT2");
  ASSERT_NE(h, 0u);
  sw_sched_ctl(ctx_)->running = SCHD_LOADED;
  std::thread stop([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    co_set_signal(ctx_, EV_SHUT, 4);
  });
  Bytes loading = rr(h, 120);
  const double waited = seconds_of([&] { EXPECT_EQ(rb_api_h(ctx_, loading.data()), RB_RC_NO_WORK); });
  stop.join();
  EXPECT_LT(waited, 60.0) << "ended by the stop, not by the time-out";
  ASSERT_TRUE(wait_until([&] { return logged("KVXSH002I", 0); }, 60)) << log();

  // The scheduler has gone: the queue fails, and the pause is cut short.
  const uint32_t late = open_agent("AGENT1");
  if (late == 0) return;  // a session refused at the stop waits for nothing
  const size_t from = log().size();
  Bytes failed = rr(late, 120);
  const double paused = seconds_of([&] { EXPECT_EQ(rb_api_h(ctx_, failed.data()), RB_RC_NO_WORK); });
  EXPECT_TRUE(logged("KVXRB115I", from)) << log().substr(from);
  EXPECT_LT(paused, 60.0) << "the pause ends at the stop";
}

}  // namespace
