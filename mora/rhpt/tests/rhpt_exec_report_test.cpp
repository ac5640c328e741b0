// Reports that reach this server, in the test's own task playing the
// scheduler and the agents: final reports end the targets, the request and
// go to the focal points; an intermediate node only logs and forwards; an
// acceptance report is not applied; a repeated report only ends in 66
// unless recovery finds it in 65; received files are checked or
// catalogued, their local names kept inside REPOSITORY.
#include "mora/co/croca.h"
#include "mora/co/sysquery.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_autoreg.h"
#include "mora/rhpt/tests/rhpt_report_env.h"

namespace rhpt_test {
namespace {

class RhptExecReport : public RhptReportEnv {};

TEST_F(RhptExecReport, SuccessWarningAndErrorEndTheRequestAndGoToEachFocalPoint) {
  set_focals({f1_, f2_});
  Entry e = request(1, {"t1", "t2", "t3"});
  execute(e, 1);
  std::vector<Bytes> work = shipped();
  ASSERT_EQ(work.size(), 3u) << log();
  const uint32_t senses[] = {0, 0x08010002, 0x08010001};
  for (size_t i = 0; i < work.size(); ++i) {
    Entry r = agent_report(work[i], senses[i]);
    const uint16_t recid = hand_over(r);
    EXPECT_EQ(element(recid), nullptr) << "forwarded and gone " << i << log();
  }
  EXPECT_EQ(target_status(1, "SRV1", "t1"), RQ_COMPLETED_OK);
  EXPECT_EQ(target_status(1, "SRV1", "t2"), RQ_COMPLETED_NOK);
  EXPECT_EQ(target_status(1, "SRV1", "t3"), RQ_COMPLETED_NOK);
  Bytes root = rec(DB_RQR, 1);
  EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_COMPLETED_NOK);
  EXPECT_EQ(load16le(&root[rhdb_root::error_level]), LEVEL_ERROR);
  EXPECT_TRUE(logged("KVXRQ148I: The install request completed with errors (highest error level 8)")) << log();
  EXPECT_EQ(count_in_log("KVXRQ148I"), 1u) << "one request, one completion message\n" << log();
  EXPECT_TRUE(logged("KVXRQ108I: The install request report was received.")) << log();
  EXPECT_EQ(count_in_log("KVXRQ080I: The install request report was received with error code 0801:000"), 2u) << log();
  EXPECT_FALSE(logged("report report")) << log();
  // Two copies of each report, one per focal point, none to the origin.
  std::vector<Bytes> copies = shipped(3);
  ASSERT_EQ(copies.size(), 6u) << log();
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(q(copies[i]).type, Q_INSTALL_RPT);
    EXPECT_EQ(report_to(copies[i]), i % 2 == 0 ? "NET2.SRV2" : "NET3.SRV3");
    EXPECT_EQ(co::bytes::field_get(q(copies[i]).connection, 16), i % 2 == 0 ? "CONN2" : "CONN3");
  }
  // The error report carries the detail data of its message.
  EXPECT_NE(co_v_struc_ptr(ctx(), copies[4].data(), static_cast<uint32_t>(copies[4].size()), V_DET_DATA), nullptr);
}

// A plan's member completes as the request it is, and the plan as a whole
// once: each completion message appears one time. The member names no
// catalogued object, so it fails on this server without an agent.
TEST_F(RhptExecReport, APlanAndItsMemberEachLogTheirCompletionOnce) {
  Entry e = plan_request(9, "PLAN.DONE", encode_plan({{"INST1", Q_INSTALL_REQ, 0, {"t1"}, "", {}}}));
  execute(e, 9);
  Bytes root = rec(DB_RQR, 9);
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(load16le(&root[rhdb_root::status]), RQ_COMPLETED_NOK) << log();
  EXPECT_EQ(count_in_log("KVXRQ148I: The install request completed with errors"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXRQ148I: The execute plan request completed with errors"), 1u) << log();
  EXPECT_EQ(count_in_log("KVXRQ148I"), 2u) << log();
}

// A report whose address list names another report-to server passes
// through: logged, moved on unchanged in the tree. An acceptance report is
// logged with its target and not applied.
TEST_F(RhptExecReport, IntermediateAndAcceptanceReportsChangeNoTree) {
  Entry e = request(2, {"t1", "r1"});
  execute(e, 2);
  const size_t before = shipped().size();
  const Bytes tree_before = rec(DB_RQT, 2, "", "srv2", "r1");

  Entry passing(QE_REPORT, Q_INSTALL_RPT);
  passing.q().req_id = rhmn_test::make_id("USER1", "SRV1", 2);
  passing.q().status = RQ_NOT_STARTED;
  passing.q().dc_names.data_ufid.file_id = QE_NO_UFID;
  passing.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
  Addresses a;
  a.origin = tws()->local_rr;
  a.report_to = f1_;
  a.blocks = {rr("NET3", "SRV3")};
  a.add_to(ctx(), passing);
  const uint16_t recid = hand_over(passing);
  EXPECT_TRUE(logged("KVXRQ117I")) << log();
  EXPECT_EQ(element(recid), nullptr);
  std::vector<Bytes> moved = shipped(before);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(report_to(moved[0]), "NET2.SRV2");
  EXPECT_EQ(co::bytes::field_get(q(moved[0]).int_source, 64), co::bytes::field_get(tws()->local_server, 64));

  Entry accepted(QE_REPORT, Q_INSTALL_RPT);
  accepted.q().req_id = rhmn_test::make_id("USER1", "SRV1", 2);
  store16le(&accepted.q().type_data[0], RQ_RES_ACCEPTED);
  Addresses b;
  b.origin = b.report_to = tws()->local_rr;
  b.blocks = {rr("NET2", "SRV2")};
  b.add_to(ctx(), accepted);
  hand_over(accepted);
  EXPECT_TRUE(logged("KVXRQ118I")) << log();
  EXPECT_NE(log().find("srv2"), std::string::npos);
  EXPECT_EQ(rec(DB_RQT, 2, "", "srv2", "r1"), tree_before);
  EXPECT_EQ(target_status(2, "srv2", "r1"), RQ_SCHEDULED);
  EXPECT_EQ(shipped(before).size(), 1u) << "no copy of an acceptance at its origin";
}

// A report that report services call a repeat is only marked 66; the same
// report found in 65 by a restart is processed again (its exit called).
TEST_F(RhptExecReport, ARepeatedReportEndsIn66AndRecoveryProcessesItAgain) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "the installation's exit library records its calls (KVXCX_RECORD) in the test build only";
#endif
  cat_entry cat{};
  ASSERT_EQ(co_dot_to_glob(ctx(), &cat.glob, "SOFT.WARE.ONE"), 0);
  cat.obj_type = CLASS_SOFTWARE;
  cat.subtree = DC_GLOB_NONE;
  co::bytes::field_put(cat.local_names[0], (dir() / "soft.one").string());
  void* key = &cat.glob;
  const uint16_t put = db_put(ctx(), DB_CAT, 1, &key, &cat, sizeof cat);
  ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
  Entry e = request(3, {"t1", "r1"});
  co::bytes::field_put(e.q().originator, 64, co::bytes::field_get(tws()->local_server, 64));
  execute(e, 3);
  std::vector<Bytes> work = shipped();
  ASSERT_EQ(work.size(), 2u) << log();
  // srv2's answer for r1: no local target name, addressed to this server.
  Entry r = agent_report(work[1], 0);
  std::memset(r.q().destination, 0, sizeof r.q().destination);
  co::bytes::field_put(r.q().originator, 64, co::bytes::field_get(tws()->local_server, 64));
  const fs::path record = dir() / "exits.txt";
  ::setenv("KVXCX_RECORD", record.c_str(), 1);
  const uint16_t first = hand_over(r);
  EXPECT_EQ(target_status(3, "srv2", "r1"), RQ_COMPLETED_OK) << log();
  EXPECT_EQ(element(first), nullptr) << "forwarded (no copy at the origin) and gone";
  const size_t exits_after_first = exits(record).size();
  EXPECT_EQ(exits_after_first, 1u);

  const uint16_t repeat = hand_over(r);
  ASSERT_NE(element(repeat), nullptr);
  EXPECT_EQ(element(repeat)->status, RQ_SCHEDULED);
  EXPECT_EQ(record_status(repeat), RQ_SCHEDULED);
  EXPECT_EQ(exits(record).size(), exits_after_first) << "a repeat is not applied";

  const uint16_t recovered = hand_over(r, RQ_SCHEDULING);
  EXPECT_EQ(element(recovered), nullptr);
  EXPECT_EQ(exits(record).size(), exits_after_first + 1) << "processed again in recovery";
  ::unsetenv("KVXCX_RECORD");
  EXPECT_EQ(target_status(3, "srv2", "r1"), RQ_COMPLETED_OK);
}

// A registration report of another server about a target it manages is
// applied through the report step: the target is registered here.
TEST_F(RhptExecReport, ARegistrationReportIsAppliedThroughTheReportStep) {
  BN_CFG& cfg = *static_cast<BN_CFG*>(co_croca(ctx(), 1));
  cfg.autom_targ_reg = 1;
  ASSERT_EQ(trg_test::put(ctx(), *trg_test::target("srvb", "NETB", DB_SERVER | DB_TARGET_REMOTE, DB_TARGET_PUSH,
                                                    "NETB")),
            0);
  auto config = trg_test::target("nb1", "NB1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH, "NETB", "srvb");
  co::bytes::field_put(config->server_name, "srvb");
  Entry r(QE_REPORT, Q_AUTOREG_RPT);
  r.q().req_id = rhmn_test::make_id("USER1", "srvb", 5);
  r.q().dc_names.data_ufid.file_id = QE_NO_UFID;
  r.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
  set_text(r.q().originator, "srvb");
  Bytes v(16 + sizeof *config);
  store32le(&v[0], 1);  // add
  store32le(&v[4], 1);
  store32le(&v[8], S_TARGET_CONFIG);
  store32le(&v[12], static_cast<uint32_t>(sizeof *config));
  std::memcpy(&v[16], config.get(), sizeof *config);
  add_vector(r, V_AUTOREG_VECTOR, v);
  Addresses a;
  a.origin = rr("NETB", "NETB");
  a.report_to = tws()->local_rr;
  a.blocks = {rr("NETB", "NETB")};
  a.add_to(ctx(), r);
  const size_t before = shipped().size();
  const uint16_t recid = hand_over(r);
  auto stored = std::make_unique<DB_TARGET_CONFIG>();
  ASSERT_EQ(trg_test::get(ctx(), "nb1", stored.get(), sizeof *stored), 0) << log();
  EXPECT_EQ(stored->fixed.type, DB_CLIENT | DB_TARGET_REMOTE);
  EXPECT_EQ(co::bytes::field_get(stored->server_name), "srvb");
  EXPECT_EQ(element(recid), nullptr) << "sent on (to no one: no origin copy of a registration report)";
  EXPECT_EQ(shipped().size(), before);
}

// ---- received files -------------------------------------------------------------------------

class RhptCatalog : public RhptExecReport {
 protected:
  void SetUp() override {
    RhptExecReport::SetUp();
    if (IsSkipped()) return;
    co::bytes::field_put(croca->bn_cfg.repository, (dir() / "repos").string());
    fs::create_directories(repository());
  }
  // A received-file part naming `name` with the local name `local`.
  Bytes received(const std::string& name, const std::string& local, uint16_t tgt = 0, uint16_t src = 0) {
    Bytes part(RQ_RCV_CAT_ENTRY + sizeof(cat_entry), 0);
    store16le(&part[RQ_RCV_TGT_COMPRESS], tgt);
    store16le(&part[RQ_RCV_SRC_COMPRESS], src);
    cat_entry c{};
    EXPECT_EQ(co_dot_to_glob(ctx(), &c.glob, name.c_str()), 0);
    c.obj_type = CLASS_SOFTWARE;
    c.subtree = DC_GLOB_NONE;
    co::bytes::field_put(c.local_names[co_get_filesys(ctx())], local);
    std::memcpy(&part[RQ_RCV_CAT_ENTRY], &c, sizeof c);
    return part;
  }
  bool catalogued(const std::string& name, cat_entry* out) {
    dc_glob g{};
    co_dot_to_glob(ctx(), &g, name.c_str());
    return fs_match_name(ctx(), &g, out) == 0;
  }
  fs::path repository() const { return fs::path(croca->bn_cfg.repository); }
};

TEST_F(RhptCatalog, ANewFileIsCataloguedWithItsProvedLocalName) {
  const fs::path local = repository() / "new" / "deep" / "file.one";
  Bytes part = received("NEW.FILE.ONE", (repository() / "new\\deep\\file.one").string());
  ASSERT_EQ(rq_catalog(ctx(), part.data()), 0) << log();
  cat_entry c{};
  ASSERT_TRUE(catalogued("NEW.FILE.ONE", &c)) << log();
  EXPECT_EQ(std::string(c.local_names[co_get_filesys(ctx())]), local.string());
  EXPECT_FALSE(fs::exists(repository() / "new")) << "the proof leaves nothing behind";
}

TEST_F(RhptCatalog, ANameThatCannotBeCreatedIsCataloguedWithoutIt) {
  msg_test::write_file(repository() / "plain", "a file in the way");
  const std::string local = (repository() / "plain" / "file.two").string();
  Bytes part = received("NEW.FILE.TWO", local);
  ASSERT_EQ(rq_catalog(ctx(), part.data()), 0) << log();
  EXPECT_TRUE(logged("KVXRQ155W")) << log();
  cat_entry c{};
  ASSERT_TRUE(catalogued("NEW.FILE.TWO", &c));
  EXPECT_NE(std::string(c.local_names[co_get_filesys(ctx())]), local);
}

// A peer's local name outside REPOSITORY is refused before anything is made.
TEST_F(RhptCatalog, ALocalNameOutsideTheRepositoryIsRefusedAndCreatesNothing) {
  const fs::path outside = dir() / "elsewhere";
  for (const std::string& local : {(outside / "x" / "file").string(),
                                   (repository() / ".." / "elsewhere" / "file").string()}) {
    Bytes part = received("BAD.FILE.ONE", local);
    EXPECT_NE(rq_catalog(ctx(), part.data()), 0) << local;
    EXPECT_FALSE(fs::exists(outside)) << local;
  }
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, repository() / "link");
  Bytes part = received("BAD.FILE.ONE", (repository() / "link" / "sub" / "file").string());
  EXPECT_NE(rq_catalog(ctx(), part.data()), 0);
  EXPECT_FALSE(fs::exists(outside / "sub"));
  cat_entry c{};
  EXPECT_FALSE(catalogued("BAD.FILE.ONE", &c));
  EXPECT_EQ(count_in_log("KVXRQ111E"), 3u) << log();
}

// A file in the catalog is checked through the compression table.
TEST_F(RhptCatalog, ACataloguedFileIsCheckedThroughTheCompressionTable) {
  Bytes first = received("OLD.FILE.ONE", "");
  ASSERT_EQ(rq_catalog(ctx(), first.data()), 0) << log();
  struct Case {
    uint16_t tgt, src;
    bool accepted;
  };
  // Compress an uncompressed entry: refused; nothing to do, or a value out
  // of range taken as none: accepted.
  for (Case c : {Case{1, 0, false}, Case{0, 1, false}, Case{0, 0, true}, Case{7, 9, true}, Case{2, 2, true}}) {
    Bytes part = received("OLD.FILE.ONE", "", c.tgt, c.src);
    EXPECT_EQ(rq_catalog(ctx(), part.data()) == 0, c.accepted) << c.tgt << "," << c.src << log();
  }
  EXPECT_EQ(count_in_log("KVXRQ112E"), 2u);
}

// A contradicting STS fetch report fails the request's waiting local targets.
TEST_F(RhptCatalog, ACatalogueFailureFailsTheLocalTargets) {
  Bytes first = received("OLD.FILE.TWO", "");
  ASSERT_EQ(rq_catalog(ctx(), first.data()), 0) << log();
  Entry e = request(4, {"t1"});
  expect_exploded(hand_over(e), 4);
  Entry fetch(QE_REPORT, Q_FETCH_RPT);
  fetch.q().req_id = rhmn_test::make_id("USER1", "SRV1", 4);
  fetch.q().flags = rhpt_int::RQ_STS_FLAG | RR_SEND;
  set_text(fetch.q().destination, "t1");
  Bytes part = received("OLD.FILE.TWO", "", 1, 0);
  std::memcpy(&fetch.q().type_data[QE_RPT_HEAD_LEN], part.data(), part.size());
  hand_over(fetch);
  EXPECT_TRUE(logged("KVXRQ112E")) << log();
  Bytes t1 = rec(DB_RQT, 4, "", "SRV1", "t1");
  ASSERT_FALSE(t1.empty());
  EXPECT_EQ(load16le(&t1[rhdb_target::status]), RQ_COMPLETED_NOK) << log();
  EXPECT_EQ(co::bytes::load32le(&t1[rhdb_target::error_code]), 0x085A0000u);
}

}  // namespace
}  // namespace rhpt_test
