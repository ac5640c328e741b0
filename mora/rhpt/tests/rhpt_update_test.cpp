// Hand-overs and reports applied to a request tree the real explosion
// made (targets t1, t2 of this server SRV1, r1 of srv2, q1 and x1 of srv3;
// x1 shares srv2's network NET2), and the fan-out records of a request
// that only passes this server.
#include "mora/rhpt/rhpt_tree.h"

#include <climits>

#include "mora/rf/rf_fault.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/vl/kvxvl.h"

namespace rhpt_test {
namespace {

class RhptUpdate : public RhptElement {
 protected:
  void SetUp() override {
    RhptElement::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(add_target("x1", DB_CLIENT | DB_TARGET_REMOTE, "NET2", "srv3"), 0);
    msg_test::write_file(dir() / "db" / "errtolvl", "0801:0001 ERROR\n081F:0000 NORMAL\n081F:0002 NORMAL\n");
    ASSERT_EQ(rq_init_sense_tbl(ctx()), 0);
    Entry e = request(1, {"t1", "t2", "r1", "q1", "x1"});
    expect_exploded(hand_over(e), 1);
  }

  // Every record of request 1.
  Bytes tree() {
    Bytes out;
    auto add = [&](const Bytes& r) { out.insert(out.end(), r.begin(), r.end()); };
    add(rec(DB_RQR, 1));
    add(rec(DB_RQF, 1));
    for (const char* s : {"SRV1", "srv2", "srv3"}) add(rec(DB_RQD, 1, "", s));
    for (auto [s, t] : {std::pair{"SRV1", "t1"}, {"SRV1", "t2"}, {"srv2", "r1"}, {"srv3", "q1"}, {"srv3", "x1"}})
      add(rec(DB_RQT, 1, "", s, t));
    return out;
  }
  uint16_t status(int32_t db, const char* server = nullptr, const char* target = nullptr) {
    Bytes r = rec(db, 1, "", server, target);
    if (r.empty()) return 0;
    const size_t at = db == DB_RQR ? rhdb_root::status : db == DB_RQF ? rhdb_funct::status
                      : db == DB_RQD ? rhdb_domain::status : rhdb_target::status;
    return load16le(&r[at]);
  }
};

TEST_F(RhptUpdate, HandOversAndReportsMoveTargetsDomainsFunctionAndRoot) {
  // Hand-overs of the two local targets.
  Entry h1 = handed_over(1, "t1");
  ASSERT_EQ(apply_update(h1), 0) << log();
  EXPECT_EQ(status(DB_RQT, "SRV1", "t1"), RQ_SCHEDULED);
  EXPECT_EQ(status(DB_RQD, "SRV1"), RQ_SCHEDULING);
  EXPECT_EQ(status(DB_RQF), RQ_SCHEDULING);
  EXPECT_EQ(status(DB_RQR), RQ_SCHEDULING);
  EXPECT_EQ(count(rec(DB_RQR, 1), rhdb_root::counts, RHDB_WAITING), 0);
  Entry h2 = handed_over(1, "t2");
  ASSERT_EQ(apply_update(h2), 0) << log();
  EXPECT_EQ(status(DB_RQD, "SRV1"), RQ_SCHEDULED);
  Bytes f = rec(DB_RQF, 1);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_WAITING), 2);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_WAITING), 3);

  // t1 succeeds, t2 fails at level ERROR: the local domain completes NOK.
  Entry r1 = install_report(1, 0, "t1");
  ASSERT_EQ(apply_update(r1), 0) << log();
  Entry r2 = install_report(1, 0x08010001, "t2");
  ASSERT_EQ(apply_update(r2), 0) << log();
  EXPECT_EQ(status(DB_RQT, "SRV1", "t1"), RQ_COMPLETED_OK);
  EXPECT_EQ(status(DB_RQT, "SRV1", "t2"), RQ_COMPLETED_NOK);
  Bytes t2 = rec(DB_RQT, 1, "", "SRV1", "t2");
  EXPECT_EQ(load16le(&t2[rhdb_target::error_level]), LEVEL_ERROR);
  EXPECT_EQ(co::bytes::load32le(&t2[rhdb_target::error_code]), 0x08010001u);
  Bytes d = rec(DB_RQD, 1, "", "SRV1");
  EXPECT_EQ(load16le(&d[rhdb_domain::status]), RQ_COMPLETED_NOK);
  EXPECT_EQ(load16le(&d[rhdb_domain::error_level]), LEVEL_ERROR);
  EXPECT_EQ(count(d, rhdb_domain::target_counts, RHDB_COMPLETED), 2);
  EXPECT_EQ(count(d, rhdb_domain::target_counts, RHDB_FAILED_E), 1);

  // r1 reported deleted at its destination while still waiting (33).
  Entry r3 = install_report(1, RQ_ERR_DELETED_BY_USER, "", {{"NET2.SRV2", {"R1"}}});
  ASSERT_EQ(apply_update(r3), 0) << log();
  EXPECT_EQ(status(DB_RQT, "srv2", "r1"), DELETED_BY_USER);
  EXPECT_EQ(status(DB_RQD, "srv2"), RQ_DELETED);
  f = rec(DB_RQF, 1);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_WAITING), 1);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_DELETED), 1);
  EXPECT_EQ(status(DB_RQF), RQ_SCHEDULING);

  // q1 and x1 of srv3 end by their conditions: the last server completes
  // the function and the root from their counters.
  Entry r4 = install_report(1, RQ_ERR_DELETED_BY_COND, "", {{"NET3.SRV3", {"Q1"}}});
  ASSERT_EQ(apply_update(r4), 0) << log();
  EXPECT_EQ(status(DB_RQT, "srv3", "q1"), DELETED_BY_COND);
  Entry r5 = install_report(1, RQ_ERR_DELETED_BY_COND, "x1");
  ASSERT_EQ(apply_update(r5), 0) << log();
  EXPECT_EQ(status(DB_RQT, "srv3", "x1"), DELETED_BY_COND);
  EXPECT_EQ(status(DB_RQD, "srv3"), RQ_DELETED);
  f = rec(DB_RQF, 1);
  EXPECT_EQ(load16le(&f[rhdb_funct::status]), RQ_COMPLETED_NOK);
  EXPECT_EQ(load16le(&f[rhdb_funct::error_level]), LEVEL_ERROR);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_COMPLETED), 3);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_DELETED), 2);
  Bytes root = rec(DB_RQR, 1);
  EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_COMPLETED_NOK);
  EXPECT_EQ(load16le(&root[rhdb_root::error_level]), LEVEL_ERROR);
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_COMPLETED), 1);
  EXPECT_EQ(count(root, rhdb_root::counts, RHDB_FAILED_E), 1);
  EXPECT_TRUE(logged("KVXRQ148I")) << log();
}

TEST_F(RhptUpdate, ReportsForWhatIsNotHereChangeNothing) {
  Entry h1 = handed_over(1, "t1");
  ASSERT_EQ(apply_update(h1), 0);
  Entry first = install_report(1, 0, "t1");
  ASSERT_EQ(apply_update(first), 0);
  ASSERT_EQ(add_target("gone", DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
  // Deleted by its condition, and by a delete command at its server.
  Entry cond = install_report(1, RQ_ERR_DELETED_BY_COND, "t2");
  ASSERT_EQ(apply_update(cond), 0);
  Entry deleted = install_report(1, RQ_ERR_DELETED_BY_USER, "", {{"NET3.SRV3", {"Q1"}}});
  ASSERT_EQ(apply_update(deleted), 0);
  ASSERT_EQ(status(DB_RQT, "srv3", "q1"), DELETED_BY_USER);
  const Bytes before = tree();
  struct Case {
    const char* what;
    Entry report;
    const char* message;
  };
  Case cases[] = {
      {"a duplicate report", install_report(1, 0, "t1"), "KVXRQ066W"},
      {"a target no longer configured", install_report(1, 0, "nosuch"), "KVXRQ085W"},
      {"an unknown server", install_report(1, 0, "", {{"NET9.SRV9", {"R1"}}}), "KVXRQ063W"},
      {"an unknown target of a known server", install_report(1, 0, "", {{"NET2.SRV2", {"ZZ"}}}), "KVXRQ063W"},
      // x1 lies at srv2's network but is served by srv3: a block of srv2
      // must neither count it into srv2 nor change its record.
      {"a target of another server", install_report(1, 0, "", {{"NET2.SRV2", {"X1"}}}), "KVXRQ063W"},
      {"a target without a record", install_report(1, 0, "gone"), "KVXRQ063W"},
      // A condition's failure report that the scan scheduled twice.
      {"a deletion by its condition again", install_report(1, RQ_ERR_DELETED_BY_COND, "t2"), "KVXRQ066W"},
      {"a deletion by a command again", install_report(1, RQ_ERR_DELETED_BY_USER, "", {{"NET3.SRV3", {"Q1"}}}),
       "KVXRQ066W"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t n = count_in_log(c.message);
    EXPECT_EQ(apply_update(c.report), 0) << log();
    EXPECT_GT(count_in_log(c.message), n) << log();
    EXPECT_EQ(tree(), before);
  }
}

// t2 is deleted from the configuration while its work is out. The
// scheduler's failure of it (X'08060001') ends its record, which only its
// stored number reaches now, and with the others reported the request
// completes. Its other reports, and the same failure again, are left.
TEST_F(RhptUpdate, AFailureOfADeletedTargetEndsItsRecordAndTheRequestCompletes) {
  for (const char* t : {"t1", "t2"}) {
    Entry h = handed_over(1, t);
    ASSERT_EQ(apply_update(h), 0) << log();
  }
  const Bytes head = rec(DB_RQT, 1, "", "SRV1", "t2");
  ASSERT_FALSE(head.empty());
  ASSERT_EQ(trg_test::del(ctx(), "t2"), 0);
  auto gone_record = [&] {
    Bytes r(head.size(), 0);
    uint32_t number = 0;
    EXPECT_EQ(db_get_rqt_gone(ctx(), head.data(), &number, r.data(), static_cast<uint32_t>(r.size())), 0);
    return r;
  };
  const Bytes before = gone_record();
  Entry other = install_report(1, 0, "t2");
  ASSERT_EQ(apply_update(other), 0) << log();
  EXPECT_EQ(count_in_log("KVXRQ085W"), 1u) << log();
  EXPECT_EQ(gone_record(), before);

  Entry failed = install_report(1, VL_SENSE_NO_TARGET, "t2");
  ASSERT_EQ(apply_update(failed), 0) << log();
  const Bytes t2 = gone_record();
  EXPECT_EQ(load16le(&t2[rhdb_target::status]), RQ_COMPLETED_NOK);
  EXPECT_EQ(co::bytes::load32le(&t2[rhdb_target::error_code]), VL_SENSE_NO_TARGET);
  EXPECT_EQ(count(rec(DB_RQD, 1, "", "SRV1"), rhdb_domain::target_counts, RHDB_COMPLETED), 1);
  Entry again = install_report(1, VL_SENSE_NO_TARGET, "t2");
  ASSERT_EQ(apply_update(again), 0) << log();
  EXPECT_EQ(count_in_log("KVXRQ085W"), 2u) << log();
  EXPECT_EQ(count(rec(DB_RQD, 1, "", "SRV1"), rhdb_domain::target_counts, RHDB_COMPLETED), 1);

  Entry reports[] = {install_report(1, 0, "t1"), install_report(1, 0, "", {{"NET2.SRV2", {"R1"}}}),
                     install_report(1, 0, "", {{"NET3.SRV3", {"Q1"}}}), install_report(1, 0, "x1")};
  for (Entry& r : reports) ASSERT_EQ(apply_update(r), 0) << log();
  EXPECT_EQ(status(DB_RQD, "SRV1"), RQ_COMPLETED_NOK);
  EXPECT_EQ(status(DB_RQF), RQ_COMPLETED_NOK);
  EXPECT_EQ(status(DB_RQR), RQ_COMPLETED_NOK);
  EXPECT_TRUE(logged("KVXRQ148I")) << log();
}

TEST_F(RhptUpdate, AnInstallReportMatchesItsRequestTypeOnly) {
  struct Case {
    uint16_t report, target_type, rc;
    const char* message;
  };
  const Case cases[] = {
      {Q_INSTALL_RPT, Q_INSTALL_REQ, 0, nullptr},        {Q_INSTALL_RPT, Q_RET_INV_REQ, 6, nullptr},
      {Q_INSTALL_RPT, Q_REMOVE_REQ, 6, "KVXRQ065E"},     {Q_DISTRIB_RPT, Q_REMOVE_REQ, 0, nullptr},
      {Q_FETCH_RPT, QE_TYPE_STORE, 0, nullptr},          {Q_REBOOT_COMP, Q_INSTALL_REQ, 6, "KVXRQ064E"},
      {Q_UNINSTALL_RPT, Q_UPDCM_REQ, 6, nullptr},        {Q_AUTHORIZE_RPT, Q_AUTHORIZE_REQ, 0, nullptr},
  };
  Bytes target(sizeof(DB_TARGET_SUBREQ), 0);
  for (const Case& c : cases) {
    Entry e = entry(QE_REPORT, c.report, 1);
    store16le(&target[rhdb_target::type], c.target_type);
    const size_t before = c.message ? count_in_log(c.message) : 0;
    const size_t errors = count_in_log("KVXRQ06");
    EXPECT_EQ(match_rpt_req(ctx(), &e.q(), target.data()), c.rc) << c.report << " for " << c.target_type;
    if (c.message) EXPECT_GT(count_in_log(c.message), before);
    else EXPECT_EQ(count_in_log("KVXRQ06"), errors);
  }
}

TEST_F(RhptUpdate, AReportForATargetInHandOverIsAnInvalidTransitionAndRollsBack) {
  // A target cannot be in 65; write one so and report it.
  Bytes t = rec(DB_RQT, 1, "", "SRV1", "t1");
  store16le(&t[rhdb_target::status], RQ_SCHEDULING);
  void* key = t.data();
  ASSERT_EQ(db_put(ctx(), DB_RQT, 0, &key, t.data(), static_cast<uint32_t>(t.size())), DBE_REPLACED);
  const Bytes before = tree();
  Entry r = install_report(1, 0, "", {{"NET2.SRV2", {"R1"}}, {"NET1.NET1", {"T1"}}});
  EXPECT_EQ(apply_update(r), RQ_RC_BAD_STATUS);
  EXPECT_TRUE(logged("KVXRQ062E")) << log();
  // r1, applied before t1 failed, is rolled back with it.
  EXPECT_EQ(tree(), before);
}

// A write of the record engine that fails (a full disk, an I/O error) at
// a point of a hand-over: the answer tells what the tree holds - a failure,
// and the tree as before, or success, and the target handed over (a
// failure after the change was on disk, in clearing the engine's write
// mark, undoes nothing). The first point always fails.
TEST_F(RhptUpdate, AHandOverWhoseEngineWriteFailsReportsItAndKeepsTheTree) {
  struct Rec {
    int32_t db;
    const char* server;
    const char* target;
  };
  const Rec changed[] = {{DB_RQR, nullptr, nullptr}, {DB_RQF, nullptr, nullptr}, {DB_RQD, "SRV1", nullptr},
                         {DB_RQT, "SRV1", "t1"}};
  std::vector<Bytes> saved;
  for (const Rec& r : changed) saved.push_back(rec(r.db, 1, "", r.server, r.target));
  const Bytes before = tree();
  long failed = 0;
  // Every point, until the hand-over passes fewer: a transaction writes its
  // blocks at its end, so there are few.
  for (long p = 1; p < 20000; ++p) {
    SCOPED_TRACE("engine write point " + std::to_string(p));
    Entry h = handed_over(1, "t1");
    rf_fault_arm(FaultMode::fail, p);
    const uint16_t rc = apply_update(h);
    const bool struck = rf_fault_points() >= p;
    rf_fault_disarm();
    if (p == 1) {
      ASSERT_NE(rc, 0) << "the first write failed, the hand-over reported done";
    }
    if (rc != 0) {
      ++failed;
      ASSERT_EQ(tree(), before) << "a failed hand-over left records changed";
      continue;
    }
    ASSERT_EQ(status(DB_RQT, "SRV1", "t1"), RQ_SCHEDULED) << "a hand-over reported done is not there";
    if (!struck) break;
    for (size_t i = 0; i < saved.size(); ++i) {  // the tree as before, for the next point
      void* key = saved[i].data();
      ASSERT_EQ(db_put(ctx(), changed[i].db, 0, &key, saved[i].data(), static_cast<uint32_t>(saved[i].size())),
                DBE_REPLACED);
    }
    ASSERT_EQ(tree(), before);
  }
  EXPECT_GT(failed, 3);
}

// ---- fan-out records of a request that only passes this server ----

class RhptFanout : public RhptUpdate {
 protected:
  // A root, a function that exists only as fan-out, its saved vectors and
  // one fan-out record toward NET2.SRV2 with targets A, B, C.
  void SetUp() override {
    RhptUpdate::SetUp();
    if (IsSkipped()) return;
    id_ = rhmn_test::make_id("USER1", "srv2", 7);
    Bytes root = key_of(DB_RQR, sizeof(DB_REQ));
    store16le(&root[rhdb_root::subreq_fanout_count], 1);
    store16le(&root[rhdb_root::status], RQ_SCHEDULING);
    put(root);
    Bytes fn = key_of(DB_RQF, sizeof(DB_SUBREQ));
    store16le(&fn[rhdb_funct::fanout_count], 1);
    store16le(&fn[rhdb_funct::status], RQ_SCHEDULING);
    put(fn);
    Bytes v = key_of(DB_RQV, sizeof(rhdb_qvector));
    co::bytes::store32le(&v[rhdb_qvector_at::length], 4);
    store16le(&v[rhdb_qvector_at::vectors], 0xFFFF);
    put(v);
    Bytes fan = key_of(DB_FAN, sizeof(rhdb_fanout));
    const Bytes s = block_rr("NET2.SRV2");
    std::memcpy(&fan[rhdb_fanout_at::rgn], s.data(), 16);
    store16le(&fan[rhdb_fanout_at::status], RQ_WAIT_FOR_SCHED);
    store16le(&fan[rhdb_fanout_at::fan_blk_len], 84 + 20 + 24);
    store16le(&fan[rhdb_fanout_at::addr_head + 80], 1);
    std::memcpy(&fan[rhdb_fanout_at::addr_block], s.data(), 16);
    store16le(&fan[rhdb_fanout_at::addr_block + 16], 3);
    std::memcpy(&fan[rhdb_fanout_at::addr_block + 20], "C\0\0\0\0\0\0\0A\0\0\0\0\0\0\0B\0\0\0\0\0\0\0", 24);
    put(fan);
  }
  Bytes key_of(int32_t db, size_t size) {
    RHDB_KEY key;
    rq_set_rhdb_key(ctx(), static_cast<uint16_t>(db), &id_, "", nullptr, nullptr, db == DB_FAN ? "NET2\0\0\0\0SRV2\0\0\0\0" : nullptr, &key);
    Bytes r(size, 0);
    std::memcpy(r.data(), &key, std::min(size, sizeof key));
    if (db == DB_RQR) std::memset(&r[88], 0, sizeof key - 88);
    return r;
  }
  void put(Bytes& r) {
    void* k = r.data();
    const int32_t db = r.size() == sizeof(DB_REQ) ? DB_RQR : r.size() == sizeof(DB_SUBREQ) ? DB_RQF
                       : r.size() == sizeof(rhdb_qvector) ? DB_RQV : DB_FAN;
    const uint16_t rc = db_put(ctx(), db, 0, &k, r.data(), static_cast<uint32_t>(r.size()));
    ASSERT_TRUE(rc == 0 || rc == DBE_REPLACED) << rc;
  }
  Bytes read(int32_t db, size_t size) {
    Bytes r = key_of(db, size);
    void* k = r.data();
    return db_get(ctx(), db, 0, &k, r.data(), static_cast<uint32_t>(size)) == 0 ? r : Bytes();
  }
  Entry passing_report(const std::vector<std::string>& targets) {
    Entry e = entry(QE_REPORT, Q_INSTALL_RPT, 7);
    e.q().req_id = id_;
    add_addresses(e, {{"NET2.SRV2", targets}}, "NET2.SRV2");
    return e;
  }
  ::req_id id_{};
};

TEST_F(RhptFanout, TargetsLeaveTheRecordAndTheLastTakesFunctionAndRootAlong) {
  Entry first = passing_report({"C", "A", "Z"});
  ASSERT_EQ(apply_update(first), 0) << log();
  Bytes fan = read(DB_FAN, sizeof(rhdb_fanout));
  ASSERT_FALSE(fan.empty());
  EXPECT_EQ(load16le(&fan[rhdb_fanout_at::addr_block + 16]), 1);
  EXPECT_EQ(load16le(&fan[rhdb_fanout_at::fan_blk_len]), 84 + 20 + 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&fan[rhdb_fanout_at::addr_block + 20])), "B");
  Entry last = passing_report({"B"});
  ASSERT_EQ(apply_update(last), 0) << log();
  EXPECT_TRUE(read(DB_FAN, sizeof(rhdb_fanout)).empty());
  EXPECT_TRUE(read(DB_RQF, sizeof(DB_SUBREQ)).empty());
  EXPECT_TRUE(read(DB_RQV, sizeof(rhdb_qvector)).empty());
  EXPECT_TRUE(read(DB_RQR, sizeof(DB_REQ)).empty());
  // A report for a fan-out that is gone changes nothing.
  Entry late = passing_report({"B"});
  EXPECT_EQ(apply_update(late), 0) << log();
}

TEST_F(RhptFanout, ABlockOfAllTargetsInAnotherOrderEndsTheFanOutAtOnce) {
  Entry all = passing_report({"B", "C", "A"});
  ASSERT_EQ(apply_update(all), 0) << log();
  EXPECT_TRUE(read(DB_FAN, sizeof(rhdb_fanout)).empty());
  EXPECT_TRUE(read(DB_RQR, sizeof(DB_REQ)).empty());
}

TEST_F(RhptFanout, AFunctionWithTargetsOfItsOwnStaysAndCountsIntoTheRoot) {
  Bytes fn = read(DB_RQF, sizeof(DB_SUBREQ));
  store16le(&fn[rhdb_funct::domain_counts], 1);  // a server of its own
  store16le(&fn[rhdb_funct::domain_counts + 2 * RHDB_WAITING], 1);
  store16le(&fn[rhdb_funct::target_counts], 1);
  store16le(&fn[rhdb_funct::target_counts + 2 * RHDB_WAITING], 1);
  put(fn);
  Bytes root = read(DB_RQR, sizeof(DB_REQ));
  store16le(&root[rhdb_root::counts], 1);
  store16le(&root[rhdb_root::subreq_fanout_count], 0);
  put(root);
  Entry all = passing_report({"A", "B", "C"});
  ASSERT_EQ(apply_update(all), 0) << log();
  fn = read(DB_RQF, sizeof(DB_SUBREQ));
  ASSERT_FALSE(fn.empty());
  EXPECT_EQ(load16le(&fn[rhdb_funct::fanout_count]), 0);
  EXPECT_EQ(load16le(&fn[rhdb_funct::status]), RQ_SCHEDULING);
  root = read(DB_RQR, sizeof(DB_REQ));
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_SCHEDULING);
}

}  // namespace
}  // namespace rhpt_test
