// Requests that another server (srv2, NET2.SRV2) sent here, exploded in
// the test's own task: this server's block becomes domain and targets, the
// blocks of srv3 (NET3.SRV3) fan-out records; what comes again is merged.
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "platform/test_install.h"

namespace rhpt_test {
namespace {

class RhptRemote : public RhptElement {
 protected:
  void SetUp() override {
    RhptTest::SetUp();
    if (IsSkipped()) return;
    write_routes("NET2.* CONN2 2\nNET3.* CONN3 2\n");
    msg_test::write_file(dir() / "db" / "errtolvl", "0801:0001 ERROR\n");
    ASSERT_EQ(rhpt_start(ctx()), 0) << log();
    ASSERT_EQ(rq_lock(ctx()), 0);
    mr_order_list(ctx());
    ASSERT_EQ(rq_unlock(ctx()), 0);
    local_ = rhmn_test::text(rq_tws(ctx())->local_rr);
  }

  static ::req_id id(uint32_t seq) { return remote_id(seq); }
  Bytes node(int32_t db, uint32_t seq, const char* fn = "F1", const char* server = nullptr,
             const char* target = nullptr) {
    return remote_node(db, seq, fn, server, target);
  }
  std::string fanout_rens(uint32_t seq, const char* fn = "F1") { return rens_of(fanout(id(seq), fn, "NET3.SRV3")); }
  // The error reports put into KVXSHIPT: "sense RGN.REN:T1,T2" per report.
  std::vector<std::string> error_reports() {
    std::vector<std::string> out;
    Bytes buf(QE_MAX_LEN);
    uint16_t recid = SECQ_START;
    for (size_t n = 0; n < 1000; ++n) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), rq_tws(ctx())->sched_q, buf.data(), &len, &recid, nullptr) != 0) break;
      auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
      if (q->category != QE_REPORT || load16le(&buf[QE_TYPE_DATA_OFF]) != 3) continue;  // failed, not attempted
      char sense[16];
      std::snprintf(sense, sizeof sense, "%04x%04x", load16le(&buf[QE_TYPE_DATA_OFF + 4]),
                    load16le(&buf[QE_TYPE_DATA_OFF + 6]));
      std::string text = sense;
      for (const Scheduled& s : read_one(buf, len)) text += " " + s.blocks.front();
      out.push_back(text);
    }
    return out;
  }
  std::vector<Scheduled> read_one(Bytes& buf, uint16_t len) {
    Scheduled s;
    auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), buf.data(), len, V_ADDRESS_LIST));
    if (!v) return {};
    const uint8_t* b = v + 84;
    std::string text = std::string(co::bytes::field_get(reinterpret_cast<const char*>(b), 8)) + "." +
                       std::string(co::bytes::field_get(reinterpret_cast<const char*>(b + 8), 8)) + ":";
    for (uint16_t t = 0; t < load16le(b + 16); ++t)
      text += (t ? "," : "") + std::string(co::bytes::field_get(reinterpret_cast<const char*>(b + 20 + 8 * t), 8));
    s.blocks.push_back(text);
    return {s};
  }
  uint16_t status_of(const Bytes& r, size_t at) { return r.empty() ? 0 : load16le(&r[at]); }
  static std::vector<std::string> rens(size_t n, const char* prefix = "A") {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%06zu", prefix, i);
      out.push_back(std::string(name).substr(0, 8));
    }
    return out;
  }

  std::string local_;
};

// The first arrival files the local block and a fan-out record and answers
// with the acceptance report; the same blocks again add nothing (32); more
// targets for srv3 extend its fan-out record, the stored RENs sorted first;
// the completed function received again with nothing new is a duplicate (51).
TEST_F(RhptRemote, BlocksAreFiledThenMerged) {
  Entry first = remote(1, {{local_, {"T2", "T1"}}, {"NET3.SRV3", {"Q5", "Q1"}}});
  const uint16_t recid = hand_over(first);
  ASSERT_NE(element(recid), nullptr) << log();
  EXPECT_EQ(element(recid)->status, RQ_WAIT_FOR_SCHED);
  Bytes root = node(DB_RQR, 1, "");
  ASSERT_FALSE(root.empty()) << log();
  EXPECT_EQ(load16le(&root[rhdb_root::type]), Q_EXECPLAN_REQ);
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_COUNT), 1);
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_WAITING), 1);
  Bytes fn = node(DB_RQF, 1);
  EXPECT_EQ(status_of(fn, rhdb_funct::status), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(count(fn, rhdb_funct::domain_counts, RHDB_COUNT), 1);
  EXPECT_EQ(count(fn, rhdb_funct::target_counts, RHDB_COUNT), 2);
  EXPECT_EQ(count(fn, rhdb_funct::target_counts, RHDB_WAITING), 2);
  // One fan-out from the one explosion; the element going on may already
  // have handed it over (its count back to 0), but never two.
  EXPECT_LE(load16le(&fn[rhdb_funct::fanout_count]), 1);
  EXPECT_EQ(status_of(node(DB_RQT, 1, "F1", "SRV1", "t1"), rhdb_target::status), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(status_of(node(DB_RQT, 1, "F1", "SRV1", "t2"), rhdb_target::status), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(fanout_rens(1), "Q5,Q1");
  EXPECT_TRUE(logged("KVXRQ094I")) << "acceptance report" << log();

  Entry again_same = remote(1, {{local_, {"T2", "T1"}}, {"NET3.SRV3", {"Q5", "Q1"}}});
  const uint16_t dup = hand_over(again_same);
  EXPECT_EQ(element(dup), nullptr);
  EXPECT_TRUE(logged("KVXRQ105E") && logged("KVXRQ035E")) << log();
  EXPECT_EQ(count(node(DB_RQF, 1), rhdb_funct::target_counts, RHDB_COUNT), 2);

  Entry more = remote(1, {{"NET3.SRV3", {"Q3", "Q1", "Q2"}}});
  EXPECT_NE(element(hand_over(more)), nullptr) << log();
  EXPECT_EQ(fanout_rens(1), "Q1,Q5,Q3,Q2");
  EXPECT_EQ(load16le(&node(DB_RQF, 1)[rhdb_funct::fanout_count]), 1) << "one record, extended";

  // Completed: the same correlator with nothing new is a duplicate.
  fn = node(DB_RQF, 1);
  store16le(&fn[rhdb_funct::status], RQ_COMPLETED_OK);
  void* key = fn.data();
  ASSERT_EQ(db_put(ctx(), DB_RQF, 0, &key, fn.data(), static_cast<uint32_t>(fn.size())), DBE_REPLACED);
  const size_t reports = error_reports().size();
  Entry after = remote(1, {{local_, {"T1"}}});
  EXPECT_EQ(element(hand_over(after)), nullptr);
  EXPECT_EQ(status_of(node(DB_RQF, 1), rhdb_funct::status), RQ_COMPLETED_OK);
  EXPECT_EQ(error_reports().size(), reports) << "a duplicate is not answered";
}

// A fan-out record holds 4082 targets; the 4083rd turns the entry into its
// error report (0x084C0009), which goes to the scheduler, and nothing of
// that arrival is kept.
TEST_F(RhptRemote, AFanOutRecordHolds4082Targets) {
  Entry full = remote(2, {{"NET3.SRV3", rens(4082)}});
  EXPECT_NE(element(hand_over(full)), nullptr) << log();
  EXPECT_EQ(fanout_rens(2), "A000000,A000001,A000002,A000003...(4082)");
  Entry one_more = remote(2, {{"NET3.SRV3", {"B0"}}});
  const uint16_t recid = hand_over(one_more);
  EXPECT_EQ(element(recid), nullptr);
  EXPECT_EQ(record_status(recid), 0) << "moved to the scheduler";
  const std::vector<std::string> r = error_reports();
  ASSERT_EQ(r.size(), 1u) << log();
  EXPECT_EQ(r[0].substr(0, 8), "084c0009");
  EXPECT_EQ(fanout_rens(2), "A000000,A000001,A000002,A000003...(4082)");
}

// Targets not defined here and a new function whose window ends before it
// begins are reported with the sense the explosion set, naming only those
// targets, while the other blocks are filed. A local block whose targets
// are all undefined writes no domain, and the function counts none.
TEST_F(RhptRemote, TargetsNotFiledAreReportedWithTheirSense) {
  Entry e = remote(3, {{local_, {"T1", "ZZ", "YY"}}, {"NET3.SRV3", {"Q1"}}});
  EXPECT_NE(element(hand_over(e)), nullptr) << log();
  EXPECT_EQ(status_of(node(DB_RQT, 3, "F1", "SRV1", "t1"), rhdb_target::status), RQ_WAIT_FOR_SCHED);
  EXPECT_TRUE(logged("KVXRQ103W")) << log();
  EXPECT_EQ(error_reports(), (std::vector<std::string>{"80190002 " + local_ + ":ZZ,YY"})) << log();

  Entry bad = remote(3, {{local_, {"T2"}}, {"NET3.SRV3", {"Q4"}}}, "F2");
  bad.q().exec_time_wnd.notbef = {{2030, 1, 2}, {0, 0, 0, 0}};
  bad.q().exec_time_wnd.notaft = {{2030, 1, 1}, {0, 0, 0, 0}};
  EXPECT_NE(element(hand_over(bad)), nullptr) << log();
  EXPECT_TRUE(logged("KVXRQ141W")) << log();
  EXPECT_TRUE(node(DB_RQT, 3, "F2", "SRV1", "t2").empty());
  EXPECT_EQ(fanout_rens(3, "F2"), "Q4");
  EXPECT_EQ(error_reports().back(), "08380009 " + local_ + ":T2");

  Entry none = remote(3, {{local_, {"ZZ"}}, {"NET3.SRV3", {"Q5"}}}, "F3");
  EXPECT_NE(element(hand_over(none)), nullptr) << log();
  EXPECT_TRUE(node(DB_RQD, 3, "F3", "SRV1").empty());
  Bytes f3 = node(DB_RQF, 3, "F3");
  ASSERT_FALSE(f3.empty());
  EXPECT_EQ(count(f3, rhdb_funct::domain_counts, RHDB_COUNT), 0) << "no domain without a record";
  EXPECT_EQ(load16le(&f3[rhdb_funct::fanout_count]), 1);
}

// The list of targets not defined here holds 4082 names: of 4083 such
// targets each is logged, the first 4082 are reported and the last is left
// out of the report, nothing written past the list.
TEST_F(RhptRemote, TargetsNotDefinedPastTheListAreLoggedButNotReported) {
  Entry e = remote(5, {{local_, rens(4083, "U")}, {"NET3.SRV3", {"Q1"}}});
  EXPECT_NE(element(hand_over(e)), nullptr) << log();
  EXPECT_EQ(count_in_log("KVXRQ103W"), 4083u);
  const std::vector<std::string> r = error_reports();
  ASSERT_EQ(r.size(), 1u) << log();
  EXPECT_EQ(r[0].substr(0, 9), "80190002 ");
  EXPECT_EQ(std::count(r[0].begin(), r[0].end(), ','), 4081) << "4082 names";
  EXPECT_NE(r[0].find("U004081"), std::string::npos);
  EXPECT_EQ(r[0].find("U004082"), std::string::npos);
}

// The same function from its origin again, under a new correlator (the
// origin reset it): the existing tree is reset, its failed target back in
// 33, the successful one left, the function reopened with the new window.
TEST_F(RhptRemote, AResetFromTheOriginResetsTheExistingTree) {
  Entry first = remote(4, {{local_, {"T1", "T2"}}});
  EXPECT_NE(element(hand_over(first)), nullptr) << log();
  auto move = [&](Entry e) {
    e.q().req_id = id(4);
    set_text(e.q().subreq_id, "F1");
    e.q().dc_names.data_ufid.file_id = QE_NO_UFID;
    e.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
    ASSERT_EQ(apply_update(e), 0) << log();
  };
  for (const char* t : {"t1", "t2"}) move(handed_over(4, t));
  move(install_report(4, 0x08010001, "t1"));
  move(install_report(4, 0, "t2"));
  ASSERT_EQ(status_of(node(DB_RQF, 4), rhdb_funct::status), RQ_COMPLETED_NOK) << log();

  Entry reset = remote(4, {{local_, {"T1", "T2"}}});
  reset.q().sna_seq_no = 99;
  reset.q().exec_time_wnd.notaft = {{2098, 2, 3}, {4, 5, 6, 0}};
  EXPECT_NE(element(hand_over(reset)), nullptr) << log();
  EXPECT_EQ(status_of(node(DB_RQT, 4, "F1", "SRV1", "t1"), rhdb_target::status), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(status_of(node(DB_RQT, 4, "F1", "SRV1", "t2"), rhdb_target::status), RQ_COMPLETED_OK);
  Bytes fn = node(DB_RQF, 4);
  EXPECT_EQ(status_of(fn, rhdb_funct::status), RQ_SCHEDULING);
  EXPECT_EQ(count(fn, rhdb_funct::target_counts, RHDB_COMPLETED), 1);
  EXPECT_EQ(count(fn, rhdb_funct::target_counts, RHDB_WAITING), 1);
  EXPECT_EQ(load16le(&fn[rhdb_funct::exec_window + 8]), 2098) << "the incoming window";
  Bytes root = node(DB_RQR, 4, "");
  EXPECT_EQ(status_of(root, rhdb_root::status), RQ_SCHEDULING);
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_COMPLETED), 0);
}

// Two requests of srv2 from one user on one day whose correlators ask for
// the same request id (srv2's sequence started again): the second gets the
// next free id, so the real main and task explode them into two trees.
class RhptRemoteIds : public Rhpt {};

TEST_F(RhptRemoteIds, TwoRequestsOfOneDayAskingOneIdExplodeIntoTwoTrees) {
  const std::string local = "NET1.NET1";  // this server's network name in the test installation
  start_rhmn();
  for (uint8_t hour : {9, 10}) {
    Entry e = remote(42, {{local, {hour == 9 ? "T1" : "T2"}}});
    e.q().req_id = {};
    e.q().original_reqid = 0;
    set_text(e.q().user, "bob");
    e.q().submitted = {{2026, 12, 1}, {hour, 0, 0, 0}};
    // The originator srv2 names itself, as a server's own requests do.
    auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &e.q(), e.cap(), V_ADDRESS_LIST));
    ASSERT_NE(v, nullptr);
    const RGN_REN srv2 = rhmn_test::rr("NET2", "SRV2");
    std::memcpy(v + offsetof(V_ADDRESS_HEAD, originator), &srv2, sizeof srv2);
    put(e);
  }
  ASSERT_TRUE(rhmn_test::wait_until([&] { return count_in_log("KVXRQ034I") >= 2; }, 60)) << log();
  const std::string day = "Y2026M12D01";
  for (auto [seq, target] : {std::pair{42u, "t1"}, {43u, "t2"}}) {
    const ::req_id id = rhmn_test::make_id("bob", "srv2", seq);
    EXPECT_FALSE(rq_tree::record(ctx(), DB_RQR, id, nullptr, nullptr, nullptr, &last_rc_).empty()) << seq << log();
    std::vector<std::string> targets;
    for (const rq_tree::Node& n : rq_tree::level(ctx(), DB_RQT, id, day.c_str(), "SRV1")) targets.push_back(n.name);
    EXPECT_EQ(targets, std::vector<std::string>{target}) << seq;
  }
  EXPECT_FALSE(logged("KVXRQ035E")) << log();
}

// kvxrhpt killed inside the explosion of srv2's request, before and after
// its commit; after a restart of the whole installation the tree is whole
// or absent, and the one element goes on from 33.
class RhptRemoteCrash : public Rhpt, public ::testing::WithParamInterface<unsigned> {};

TEST_P(RhptRemoteCrash, AfterAKillTheTreeIsWholeOrAbsentAndTheElementIn33Once) {
  KVX_NEEDS_TEST_BUILD("kill switch of the processing task (KVX_RHPT_KILL_STEP)");
  const std::string local = "NET1.NET1";  // this server's network name in the test installation
  ::setenv("KVX_RHPT_KILL_STEP", std::to_string(GetParam()).c_str(), 1);
  start_rhmn();
  const pid_t pt = task_pid();
  Entry e = remote(7, {{local, {"T1", "T2"}}, {"NET3.SRV3", {"Q1"}}});
  e.q().original_reqid = 1;
  put(e);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt); }, 60)) << log();
  ::unsetenv("KVX_RHPT_KILL_STEP");
  EXPECT_EQ(remote_node(DB_RQR, 7, "").empty(), GetParam() == RQ_STEP_BEFORE_COMMIT) << log();
  kill_all();
  end_task();
  start_rhmn(false);
  start_task();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return count_in_log("KVXRQ095I") >= 2; }, 60)) << log();
  // Exploded once more after the restart (the first run's commit, when it
  // came, is taken as this entry's), never refused; the main then goes on
  // with its one element.
  const size_t exploded = GetParam() == RQ_STEP_BEFORE_COMMIT ? 1 : 2;
  ASSERT_TRUE(rhmn_test::wait_until([&] { return count_in_log("KVXRQ034I") >= exploded; }, 60)) << log();
  EXPECT_FALSE(logged("KVXRQ035E")) << log();
  EXPECT_EQ(elements_of(7), 1u);
  Bytes fn = remote_node(DB_RQF, 7);
  ASSERT_FALSE(fn.empty()) << log();
  EXPECT_EQ(count(fn, rhdb_funct::target_counts, RHDB_COUNT), 2);
  EXPECT_EQ(load16le(&fn[rhdb_funct::fanout_count]), 1);
  EXPECT_FALSE(remote_node(DB_RQT, 7, "F1", "SRV1", "t1").empty());
  EXPECT_FALSE(logged("KVXRQ104E")) << "the restart finds its own targets";
}

INSTANTIATE_TEST_SUITE_P(Steps, RhptRemoteCrash,
                         ::testing::Values(unsigned{RQ_STEP_BEFORE_COMMIT}, unsigned{RQ_STEP_EXPLODED}),
                         [](const auto& info) {
                           return info.param == RQ_STEP_BEFORE_COMMIT ? std::string("BeforeCommit")
                                                                      : std::string("AfterCommit");
                         });

}  // namespace
}  // namespace rhpt_test
