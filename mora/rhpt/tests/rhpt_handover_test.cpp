// The hand-over to the scheduler with the real programs: the main takes a
// request from KVXRHIPT, kvxrhpt explodes it and, once due, executes it
// into KVXSHIPT (one entry per local target, one per subrequest and
// connection for the targets behind other servers). Crash tests kill the
// task after the entry is added to KVXRQWRK, after the tree recorded the
// hand-over and after the move to KVXSHIPT, restart the whole installation
// (no task left in the test process) and find every entry on KVXSHIPT once
// and the counters right.
#include <functional>

#include "mora/fs/fs_ufid.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "platform/test_install.h"

namespace rhpt_test {
namespace {

class RhptHandover : public Rhpt {
 protected:
  void SetUp() override {
    Rhpt::SetUp();
    if (IsSkipped()) return;
    write_routes("NET2.SRV2 CONN2 2\nNET3.* CONN2 5\n");
    ASSERT_EQ(add_target("r2", DB_CLIENT | DB_TARGET_REMOTE, "NET2", "srv2"), 0);
  }
  // The request sends a data file whose use it holds (use 0).
  void put_request(uint32_t seq) {
    Entry e = request(seq, {"t1", "t2", "r1", "r2", "q1"});
    char path[256] = {};
    ASSERT_EQ(db_ufid_get(ctx(), &file_, &e.q().req_id, "", "D", nullptr, nullptr, path), 0);
    e.q().dc_names.data_ufid = {file_.element_id, file_.instance, file_.use_id};
    set_text(e.q().dc_names.data_file.name, path);
    put(e);
  }
  std::vector<Scheduled> scheduled() {
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(ctx(), "KVXSHIPT", &q, 128, 512, "F ") != 0) return {};
    std::vector<Scheduled> out = read_scheduled(ctx(), q);
    co_close_secq(ctx(), q);
    return out;
  }
  // The task holds KVXRQWRK exclusively: read it only once the task ended.
  size_t work_entries() {
    CO_QUEUE_REC* q = nullptr;
    if (co_open_secq(ctx(), "KVXRQWRK", &q, 128, 512, "FX") != 0) return 99;
    const size_t n = read_scheduled(ctx(), q).size();
    co_close_secq(ctx(), q);
    return n;
  }
  // Three entries on KVXSHIPT and the element in 66 (or ended by the main).
  bool done(uint32_t seq) {
    const ORD_ELEM* e = element_of(seq);
    return scheduled().size() >= 3 && (!e || e->status == RQ_SCHEDULED);
  }

  // Every entry on KVXSHIPT once, and the tree counting them.
  void expect_handed_over_once(uint32_t seq) {
    const std::vector<Scheduled> s = scheduled();
    std::vector<std::string> got;
    for (const Scheduled& x : s) {
      std::vector<std::string> blocks = x.blocks;
      std::sort(blocks.begin(), blocks.end());
      std::string text = x.destination + "@" + x.connection + "/" + std::to_string(x.hops);
      for (const std::string& b : blocks) text += " " + b;
      got.push_back(text);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"@CONN2/5 NET2.SRV2:R1,R2 NET3.SRV3:Q1", "t1@/0 NET1.NET1:T1",
                                             "t2@/0 NET1.NET1:T2"}))
        << log();
    for (auto [server, target] :
         {std::pair{"SRV1", "t1"}, {"SRV1", "t2"}, {"srv2", "r1"}, {"srv2", "r2"}, {"srv3", "q1"}}) {
      Bytes t = rec(DB_RQT, seq, "", server, target);
      ASSERT_FALSE(t.empty()) << target;
      EXPECT_EQ(load16le(&t[rhdb_target::status]), RQ_SCHEDULED) << target;
    }
    Bytes f = rec(DB_RQF, seq);
    EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_WAITING), 0);
    EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_WAITING), 0);
    EXPECT_EQ(load16le(&f[rhdb_funct::status]), RQ_SCHEDULED);
    for (const char* server : {"SRV1", "srv2", "srv3"}) {
      Bytes d = rec(DB_RQD, seq, "", server);
      EXPECT_EQ(count(d, rhdb_domain::target_counts, RHDB_WAITING), 0) << server;
    }
    Bytes root = rec(DB_RQR, seq);
    EXPECT_EQ(count(root, rhdb_root::counts, RHDB_WAITING), 0);
    // Each entry holds a use of the data file of its own, set; no other
    // use was registered (the next one is the fourth after the request's).
    std::vector<uint32_t> uses;
    for (const Scheduled& x : s) {
      EXPECT_EQ(x.data.file_id, file_.element_id);
      const FS_UFID h{x.data.file_id, x.data.for_value, x.data.with_value};
      EXPECT_EQ(db_ufid_test_use(ctx(), &h), FM_RC_BIT_SET);
      uses.push_back(x.data.with_value);
    }
    std::sort(uses.begin(), uses.end());
    EXPECT_EQ(uses, (std::vector<uint32_t>{file_.use_id + 1, file_.use_id + 2, file_.use_id + 3}));
    FS_UFID probe{file_.element_id, file_.instance, FM_NONE};
    ASSERT_EQ(db_ufid_reg_use(ctx(), &probe, &root_id(seq), "probe"), 0);
    EXPECT_EQ(probe.use_id, file_.use_id + 4);
  }
  // The processing task killed at hand-over step `step` while it carries
  // out what `submit` puts; then the request handler and a task started
  // again, as after a crash. Until the restart, only a kill after the move
  // to the scheduler leaves an entry there.
  void kill_at_step_then_restart(unsigned step, const std::function<void()>& submit) {
    ::setenv("KVX_RHPT_KILL_STEP", std::to_string(step).c_str(), 1);
    start_rhmn();
    const pid_t pt = task_pid();
    submit();
    ASSERT_TRUE(rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt); }, 60)) << log();
    ::unsetenv("KVX_RHPT_KILL_STEP");
    EXPECT_EQ(scheduled().size(), step == RQ_STEP_MOVED_TO_SCHED ? 1u : 0u);
    kill_all();
    end_task();
    start_rhmn(false);
    start_task();
  }
  const ::req_id& root_id(uint32_t seq) {
    id_ = rhmn_test::make_id("USER1", "SRV1", seq);
    return id_;
  }
  FS_UFID file_{FM_NONE, 0, FM_NONE};
  ::req_id id_{};
};

TEST_F(RhptHandover, ARequestOnTheInputQueueReachesTheSchedulerAndItsElementEndsIn66) {
  start_rhmn();
  put_request(1);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return done(1); }, 60)) << log();
  stop_everything();
  EXPECT_EQ(work_entries(), 0u);
  expect_handed_over_once(1);
}

// A request whose record cannot be read (the test build's fault: every read
// of request 3 fails) ends the task at each hand-over: after its fifth end
// it is set aside, with its reason, and the request behind it reaches the
// scheduler; the main does not stop. The test build alone has the fault.
TEST_F(RhptHandover, ARequestThatCannotBeReadIsSetAsideAndTheNextReachesTheScheduler) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "the fault KVX_RHPT_FAIL_READ is in the test build only";
#endif
  ::setenv("KVX_RHPT_FAIL_READ", "3", 1);
  start_rhmn();
  ::unsetenv("KVX_RHPT_FAIL_READ");
  Entry poison = request(3, {"t1"});
  put(poison);
  put_request(1);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return done(1) && logged("KVXRQ215E"); }, 90)) << log();
  EXPECT_TRUE(logged("KVXRQ215E: The processing task ended 5 times in a row while it held the entry of record "))
      << log();
  EXPECT_EQ(count_in_log("KVXRQ032E"), 5u) << log();
  EXPECT_EQ(count_in_log("KVXRQ211W"), 5u) << log();
  EXPECT_FALSE(logged("KVXRQ212E")) << log();
  ASSERT_NE(element_of(3), nullptr) << "set aside, its element kept";
  EXPECT_FALSE(rhmn_test::process_gone(rhmn_.pid())) << log();
  stop_everything();
  expect_handed_over_once(1);
}

class RhptHandoverCrash : public RhptHandover, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RhptHandoverCrash, AfterAKillAndARestartEveryEntryIsOnTheSchedulerQueueOnce) {
  KVX_NEEDS_TEST_BUILD("kill switch of the processing task (KVX_RHPT_KILL_STEP)");
  kill_at_step_then_restart(GetParam(), [&] { put_request(2); });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(rhmn_test::wait_until([&] { return done(2); }, 90)) << log();
  stop_everything();
  EXPECT_EQ(work_entries(), 0u);
  expect_handed_over_once(2);
}

INSTANTIATE_TEST_SUITE_P(Steps, RhptHandoverCrash,
                         ::testing::Values(unsigned{RQ_STEP_WORK_ADDED}, unsigned{RQ_STEP_HANDOVER_RECORDED},
                                           unsigned{RQ_STEP_MOVED_TO_SCHED}),
                         [](const auto& info) {
                           switch (info.param) {
                             case RQ_STEP_WORK_ADDED: return std::string("InTheWorkQueue");
                             case RQ_STEP_HANDOVER_RECORDED: return std::string("AfterTheDatabaseCommit");
                             default: return std::string("AfterTheMoveToTheScheduler");
                           }
                         });

// The local targets of a request are handed over in a batch: a kill after
// the batch is recorded, or after its first entry moved on, leaves several
// entries in KVXRQWRK, and the restart moves every one of them on once.
class RhptHandoverBatchCrash : public RhptHandover, public ::testing::WithParamInterface<unsigned> {
 protected:
  static constexpr const char* kLocal[] = {"t1", "t2", "t3", "t4", "t5", "t6"};
  void SetUp() override {
    RhptHandover::SetUp();
    if (IsSkipped()) return;
    for (const char* t : {"t3", "t4", "t5", "t6"}) ASSERT_EQ(add_target(t, DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
  }
  std::vector<std::string> destinations() {
    std::vector<std::string> out;
    for (const Scheduled& x : scheduled()) out.push_back(x.destination);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(RhptHandoverBatchCrash, EveryEntryLeftInTheWorkQueueReachesTheSchedulerOnce) {
  KVX_NEEDS_TEST_BUILD("kill switch of the processing task (KVX_RHPT_KILL_STEP)");
  kill_at_step_then_restart(GetParam(), [&] {
    Entry e = request(3, std::vector<std::string>(std::begin(kLocal), std::end(kLocal)));
    put(e);
  });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(rhmn_test::wait_until([&] {
    const ORD_ELEM* el = element_of(3);
    return scheduled().size() >= 6 && (!el || el->status == RQ_SCHEDULED);
  }, 90)) << log();
  stop_everything();
  EXPECT_EQ(work_entries(), 0u);
  EXPECT_EQ(destinations(), std::vector<std::string>(std::begin(kLocal), std::end(kLocal)));
  for (const char* t : kLocal) {
    Bytes rec_t = rec(DB_RQT, 3, "", "SRV1", t);
    ASSERT_FALSE(rec_t.empty()) << t;
    EXPECT_EQ(load16le(&rec_t[rhdb_target::status]), RQ_SCHEDULED) << t;
  }
  Bytes d = rec(DB_RQD, 3, "", "SRV1");
  EXPECT_EQ(count(d, rhdb_domain::target_counts, RHDB_WAITING), 0);
  Bytes f = rec(DB_RQF, 3);
  ASSERT_FALSE(f.empty());
  EXPECT_EQ(load16le(&f[rhdb_funct::status]), RQ_SCHEDULED);
}

INSTANTIATE_TEST_SUITE_P(Steps, RhptHandoverBatchCrash,
                         ::testing::Values(unsigned{RQ_STEP_HANDOVER_RECORDED}, unsigned{RQ_STEP_MOVED_TO_SCHED}),
                         [](const auto& info) {
                           return std::string(info.param == RQ_STEP_HANDOVER_RECORDED ? "AfterTheBatchCommit"
                                                                                      : "AfterTheFirstMove");
                         });


// A cancel of a request whose five targets are under way (t1, t2 of this
// server; r1, r2 of srv2 and q1 of srv3, behind CONN2): the task is killed
// at its Nth step of the cancel, for N from 1 until the cancel ends without
// a kill, and the request handler started again. After each, every
// target's cancel is on KVXSHIPT once, the target waits for its delete to
// be reported (8), the work queue is empty and the command has ended.
class RhptCancelCrash : public RhptHandover {
 protected:
  static constexpr unsigned kMostSteps = 80;
  static constexpr uint32_t kCommand = 500;  // added to the request's sequence number
  static constexpr const char* kTargets[] = {"t1", "t2", "r1", "r2", "q1"};

  // Exploded and executed: its three entries on KVXSHIPT, the element in 66.
  void hand_over_request(uint32_t seq) {
    Entry e = request(seq, std::vector<std::string>(std::begin(kTargets), std::end(kTargets)));
    put(e);
    ASSERT_TRUE(rhmn_test::wait_until([&] {
      const ORD_ELEM* el = element_of(seq);
      return of_type(seq, Q_INSTALL_REQ).size() == 3 && (!el || el->status == RQ_SCHEDULED);
    }, 60)) << log();
  }
  std::vector<Scheduled> of_type(uint32_t seq, uint16_t type) {
    std::vector<Scheduled> out;
    for (const Scheduled& s : scheduled())
      if (s.seq == seq && s.type == type) out.push_back(s);
    return out;
  }
  // The targets the cancel entries of request `seq` address, sorted: a
  // local one by its destination, those behind other servers by their
  // address blocks.
  std::vector<std::string> cancelled(uint32_t seq) {
    std::vector<std::string> out;
    for (const Scheduled& s : of_type(seq, Q_CANCEL_CMD)) {
      if (!s.destination.empty()) {
        out.push_back(upper(s.destination));
        continue;
      }
      for (const std::string& b : s.blocks) {
        const std::string targets = b.substr(b.find(':') + 1);
        for (size_t at = 0; at <= targets.size();) {
          const size_t comma = std::min(targets.find(',', at), targets.size());
          out.push_back(targets.substr(at, comma - at));
          at = comma + 1;
        }
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string server_of(const char* target) {
    return target[0] == 't' ? "SRV1" : target[0] == 'r' ? "srv2" : "srv3";
  }
  void expect_cancelled_once(uint32_t seq) {
    EXPECT_EQ(cancelled(seq), (std::vector<std::string>{"Q1", "R1", "R2", "T1", "T2"})) << log();
    for (const char* t : kTargets) {
      Bytes r = rec(DB_RQT, seq, "", server_of(t).c_str(), t);
      ASSERT_FALSE(r.empty()) << t;
      EXPECT_EQ(load16le(&r[rhdb_target::status]), RQ_SCHEDULED) << t;
      EXPECT_EQ(load16le(&r[rhdb_target::pending_cmd]), RQ_DELETE_SCHEDULED) << t;
    }
    EXPECT_EQ(of_type(seq, Q_INSTALL_REQ).size(), 3u) << "the request itself is not handed over again";
  }
  // The cancel of request `seq` carried out by a task that kills itself at
  // its `nth` step; true when it was killed. Then the request handler and
  // a task started again, as after a crash, until the command ended.
  bool cancel_killed_at(uint32_t seq, unsigned nth) {
    ::setenv("KVX_RHPT_KILL_STEP", ("0:" + std::to_string(nth)).c_str(), 1);
    start_rhmn();
    const pid_t pt = task_pid();
    Entry cancel = command(seq);
    put(cancel);
    const auto ended = [&] { return !element_of(seq + kCommand); };
    EXPECT_TRUE(rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt) || ended(); }, 60)) << log();
    // The element leaves the list as the task ends its handling: a kill
    // behind that comes at once. A killed task is started again by the
    // main at once, with the same kill step: it is stopped first.
    bool killed = rhmn_test::process_gone(pt);
    if (killed) stop_everything();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    killed = killed || rhmn_test::process_gone(pt);
    ::unsetenv("KVX_RHPT_KILL_STEP");
    stop_everything();
    start_rhmn();
    EXPECT_TRUE(rhmn_test::wait_until(ended, 60)) << log();
    stop_everything();
    return killed;
  }
  Entry command(uint32_t seq) {
    Entry c(QE_COMMAND, Q_CANCEL_CMD);
    c.q().req_id = rhmn_test::make_id("USER1", "SRV1", seq + kCommand);
    c.q().sched_date_time = rhmn_test::when(2020, 1, 1, 0);
    c.q().status = RQ_NOT_STARTED;
    const ::req_id named = rhmn_test::make_id("USER1", "SRV1", seq);
    std::memcpy(c.q().type_data, &named, sizeof named);
    return c;
  }
};

TEST_F(RhptCancelCrash, AKillAtAnyStepOfACancelLeavesEachTargetsCancelOnTheSchedulerQueueOnce) {
  KVX_NEEDS_TEST_BUILD("kill switch of the processing task (KVX_RHPT_KILL_STEP)");
  bool ended_unkilled = false;
  for (unsigned nth = 1; nth <= kMostSteps && !ended_unkilled && !HasFailure(); ++nth) {
    SCOPED_TRACE("killed at its step " + std::to_string(nth));
    const uint32_t seq = 100 + nth;
    start_rhmn();
    hand_over_request(seq);
    stop_everything();
    if (HasFatalFailure()) return;
    ended_unkilled = !cancel_killed_at(seq, nth);
    EXPECT_EQ(work_entries(), 0u);
    expect_cancelled_once(seq);
  }
  EXPECT_TRUE(ended_unkilled) << "a cancel of five targets passes fewer than " << kMostSteps << " steps";
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}

}  // namespace
}  // namespace rhpt_test
