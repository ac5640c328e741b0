// Reports with the real programs, the test playing the scheduler and the
// agents: an install to three local targets whose reports carry success,
// a warning and an error ends the request in 1025 at level 8, and each
// report goes to both configured focal points (fp1, fp2), never to the
// origin (this server). Crash tests kill the task while the first report's
// copies are being queued (report status still 0) and once they all are
// (report status 2), restart the whole installation (no task left in the
// test process) and find every copy on KVXSHIPT once; a task killed after
// a report left KVXRHORD, its element still listed, is followed by one
// that drops the element and goes on; a report that reaches the main while
// the task is between sending one on and taking its element out is handled.
#include "mora/co/croca.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/rq/rq_int.h"
#include "platform/test_install.h"

namespace rhpt_test {
namespace {

class RhptReportFlow : public Rhpt {
 protected:
  void SetUp() override {
    Rhpt::SetUp();
    if (IsSkipped()) return;
    write_routes("NET5.* CONN5 2\nNET6.* CONN6 2\n");
    msg_test::write_file(dir() / "db" / "errtolvl", "0801:0001 ERROR\n0801:0002 WARNING\n");
    ASSERT_EQ(add_target("t3", DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
    for (auto [name, rgn] : {std::pair{"fp1", "NET5"}, {"fp2", "NET6"}})
      ASSERT_EQ(trg_test::put(ctx(), *trg_test::target(name, upper(name), DB_SERVER | DB_TARGET_REMOTE,
                                                       DB_TARGET_PUSH | DB_TARGET_RTFOCAL, rgn, name)),
                0);
    const auto* focals = static_cast<const DB_FOCAL_LIST*>(co_croca(ctx(), 24));
    ASSERT_EQ(focals->count, 2u);
  }

  static const QUEUE_ENTRY& q(const Bytes& b) { return *reinterpret_cast<const QUEUE_ENTRY*>(b.data()); }

  // The request executed: its three entries on KVXSHIPT.
  std::vector<Bytes> run_request(uint32_t seq) {
    Entry e = request(seq, {"t1", "t2", "t3"});
    e.q().original_reqid = 1;  // numbered by this system, as the request-block API does
    put(e);
    std::vector<Bytes> work;
    EXPECT_TRUE(rhmn_test::wait_until([&] { return (work = shipped()).size() >= 3; }, 60)) << log();
    return work;
  }
  // The agents' reports: success, warning, error, in target order.
  void report_all(const std::vector<Bytes>& work) {
    const std::map<std::string, uint32_t> sense = {{"t1", 0}, {"t2", 0x08010002}, {"t3", 0x08010001}};
    for (const Bytes& w : work) {
      Entry r;
      std::memcpy(r.buf.data(), w.data(), w.size());
      ASSERT_EQ(rq_report(ctx(), &r.q()), 1);
      const uint32_t s = sense.at(std::string(co::bytes::field_get(r.q().destination, 64)));
      store16le(&r.q().type_data[0], s ? 2 : 0);
      store16le(&r.q().type_data[4], static_cast<uint16_t>(s >> 16));
      store16le(&r.q().type_data[6], static_cast<uint16_t>(s & 0xFFFF));
      r.q().status = RQ_NOT_STARTED;
      put(r);
    }
  }
  bool finished(uint32_t seq) {
    Bytes root = rec(DB_RQR, seq);
    return !root.empty() && load16le(&root[rhdb_root::status]) == RQ_COMPLETED_NOK && shipped().size() >= 9 &&
           elements_of(seq) <= 1;
  }

  // The ending the issue's road asks for, each copy once.
  void expect_reported_once(uint32_t seq) {
    EXPECT_EQ(load16le(&rec(DB_RQT, seq, "", "SRV1", "t1")[rhdb_target::status]), RQ_COMPLETED_OK);
    EXPECT_EQ(load16le(&rec(DB_RQT, seq, "", "SRV1", "t2")[rhdb_target::status]), RQ_COMPLETED_NOK);
    EXPECT_EQ(load16le(&rec(DB_RQT, seq, "", "SRV1", "t3")[rhdb_target::status]), RQ_COMPLETED_NOK);
    Bytes root = rec(DB_RQR, seq);
    EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_COMPLETED_NOK);
    EXPECT_EQ(load16le(&root[rhdb_root::error_level]), LEVEL_ERROR);
    EXPECT_TRUE(logged("KVXRQ148I")) << log();
    std::vector<std::string> copies;
    for (Bytes& b : shipped()) {
      if (q(b).category != QE_REPORT) continue;
      // The copy names its target in its address block, its focal point in
      // the report-to server and the connection.
      auto* v = static_cast<const uint8_t*>(co_v_struc_ptr(ctx(), b.data(), static_cast<uint32_t>(b.size()), V_ADDRESS_LIST));
      ASSERT_NE(v, nullptr);
      RGN_REN to;
      std::memcpy(&to, v + offsetof(V_ADDRESS_HEAD, report_to), sizeof to);
      const char* target = reinterpret_cast<const char*>(v + sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT));
      copies.push_back(std::string(co::bytes::field_get(target, 8)) + "@" + rhmn_test::text(to) + "@" +
                       std::string(co::bytes::field_get(q(b).connection, 16)));
    }
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"T1@NET5.FP1@CONN5", "T1@NET6.FP2@CONN6", "T2@NET5.FP1@CONN5",
                                                "T2@NET6.FP2@CONN6", "T3@NET5.FP1@CONN5", "T3@NET6.FP2@CONN6"}))
        << log();
  }
};

TEST_F(RhptReportFlow, ThreeReportsEndTheRequestAndReachEachFocalPoint) {
  start_rhmn();
  report_all(run_request(1));
  ASSERT_TRUE(rhmn_test::wait_until([&] { return finished(1); }, 90)) << log();
  stop_everything();
  expect_reported_once(1);
}

// The task killed after each report left KVXRHORD and before its element
// left the ordered list, the main left running: every such element goes
// once (the next task finds its record gone, or the main gives its record
// id to a new entry first) and the road goes on.
TEST_F(RhptReportFlow, AnElementWhoseRecordLeftBeforeTheKillIsDroppedAndTheTaskGoesOn) {
  KVX_NEEDS_TEST_BUILD("kill switch of the processing task (KVX_RHPT_KILL_STEP)");
  ::setenv("KVX_RHPT_KILL_STEP", std::to_string(RQ_STEP_REPORT_LEFT_ORDER).c_str(), 1);
  start_rhmn();
  ::unsetenv("KVX_RHPT_KILL_STEP");
  report_all(run_request(3));
  ASSERT_TRUE(rhmn_test::wait_until([&] { return finished(3); }, 90)) << log();
  stop_everything();
  expect_reported_once(3);
  const size_t kills = count_in_log("KVXRQ211W");
  EXPECT_GE(kills, 1u) << log();
  // Each element left behind goes once: offered to the next task, or when
  // the main's intake gives its record id to a new report first.
  EXPECT_EQ(count_in_log("KVXRQ213W") + count_in_log("KVXRQ214W"), kills) << log();
  EXPECT_FALSE(logged("KVXRQ032E")) << log();
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
  EXPECT_FALSE(logged("KVXRQ212E")) << log();
}

// The task held after a report left KVXRHORD, its element still listed,
// while the next report reaches the main: the main must not give the freed
// record id to the new report meanwhile, or the task, taking its element
// out by record id, takes the new report's and that report is never
// handled (its record left in KVXRHORD until a restart). Nothing is killed.
TEST_F(RhptReportFlow, AReportThatArrivesWhileTheTaskSendsAnotherOnIsHandledToo) {
  KVX_NEEDS_TEST_BUILD("hold of the processing task at a step (KVX_RHPT_HOLD_STEP)");
  const fs::path held = dir() / "task.held";
  ::setenv("KVX_RHPT_HOLD_STEP", (std::to_string(RQ_STEP_REPORT_LEFT_ORDER) + ":" + held.string()).c_str(), 1);
  start_rhmn();
  ::unsetenv("KVX_RHPT_HOLD_STEP");
  const std::vector<Bytes> work = run_request(4);
  ASSERT_EQ(work.size(), 3u);
  // KVXRHORD empty, so that the first report takes the record id that the
  // queue gives again to the next record once that report has left it.
  ASSERT_TRUE(rhmn_test::wait_until([&] { return records("KVXRHORD") == 0 && elements_of(4) == 0; }, 60)) << log();
  report_all({work[0]});
  ASSERT_TRUE(rhmn_test::wait_until([&] { return fs::exists(held); }, 60)) << log();
  report_all({work[1]});
  // The main takes the report into KVXRHORD at once where the task leaves
  // it the list, and waits for the admin lock where it does not: either way
  // it has had its chance to step into the gap.
  rhmn_test::wait_until([&] { return records("KVXRHIPT") == 0; }, 3);
  msg_test::write_file(held, "go");
  report_all({work[2]});
  ASSERT_TRUE(rhmn_test::wait_until([&] { return finished(4); }, 60)) << log();
  stop_everything();
  expect_reported_once(4);
  EXPECT_FALSE(logged("KVXRQ214W")) << log();
  EXPECT_FALSE(logged("KVXRQ213W")) << log();
}

class RhptReportCrash : public RhptReportFlow, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RhptReportCrash, AfterAKillAndARestartEachCopyReachesTheSchedulerOnce) {
  KVX_NEEDS_TEST_BUILD("kill switch of the processing task (KVX_RHPT_KILL_STEP)");
  ::setenv("KVX_RHPT_KILL_STEP", std::to_string(GetParam()).c_str(), 1);
  start_rhmn();
  const pid_t pt = task_pid();
  const std::vector<Bytes> work = run_request(2);
  ASSERT_EQ(work.size(), 3u);
  report_all(work);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt); }, 60)) << log();
  ::unsetenv("KVX_RHPT_KILL_STEP");
  EXPECT_EQ(shipped().size(), 3u) << "no copy left KVXRQFPR before the kill";
  kill_all();
  end_task();
  start_rhmn(false);
  start_task();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return finished(2); }, 90)) << log();
  stop_everything();
  expect_reported_once(2);
}

INSTANTIATE_TEST_SUITE_P(Steps, RhptReportCrash,
                         ::testing::Values(unsigned{RQ_STEP_FPR_COPY_ADDED}, unsigned{RQ_STEP_FPR_BUILT}),
                         [](const auto& info) {
                           return std::string(info.param == RQ_STEP_FPR_BUILT ? "AfterTheQueueIsBuilt"
                                                                              : "WhileTheQueueIsBuilt");
                         });

}  // namespace
}  // namespace rhpt_test
