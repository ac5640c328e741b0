// The completion of really exploded requests at their origin, with the
// root made final in the test: the termination procedure created once and
// its parameter string byte for byte, its failed form, its target in the
// other pass or not defined, the plan's uncatalogue, the recurrence
// stopping, the plan's completion message once per element, and a request
// of another server left alone.
#include "mora/db/db_cmstat.h"
#include "mora/fs/kvxfs.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/rq/rq_rhdb_io.h"
#include "mora/vl/kvxvl.h"
#include "platform/fault.h"

namespace rhpt_test {
namespace {

constexpr size_t kParms = rhdb_funct::subreq + rhdb_subreq::type_data;

class RhptCompl : public RhptElement {
 protected:
  // Explodes a request (or a plan) of this server and keeps its root.
  void explode(Entry e, uint32_t seq) {
    seq_ = seq;
    expect_exploded(hand_over(e), seq);
    root_ = rec(DB_RQR, seq);
    ASSERT_FALSE(root_.empty()) << log();
  }
  Entry with_term_proc(uint32_t seq, const char* target, const char* procedure = "TERM.PROC.ONE") {
    Entry e = request(seq, {"t1", "t2"});
    co_dot_to_glob(ctx(), &e.q().term_procedure, procedure);
    set_text(e.q().term_target, target);
    return e;
  }
  void final(uint16_t status, uint16_t level = 0) {
    store16le(&root_[rhdb_root::status], status);
    store16le(&root_[rhdb_root::error_level], level);
  }
  uint16_t complete(uint16_t dest) { return rq_compl_req(ctx(), root_.data(), dest); }
  Bytes term(int32_t db, const char* server = nullptr, const char* target = nullptr) {
    return rec(db, seq_, "TERMPROC", server, target);
  }
  std::string type_text(uint16_t type) {
    char text[VL_REQ_STR_LEN + 1] = {};
    vl_get_req_str(ctx(), type, text);
    return text;
  }
  // The parameter string as its reader sees it: values four blanks apart,
  // blank-filled to 253 characters.
  static std::string parms(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : "    ") + v;
    out.resize(RQ_TERM_PARMS_LEN, ' ');
    return out;
  }
  uint16_t root_count(size_t which) { return load16le(&rec(DB_RQR, seq_)[rhdb_root::counts + 2 * which]); }
  // Completion of this pass with the `at`-th database call of record type
  // `db_id` failing (the named fault point at the database's attach).
  uint16_t complete_failing(uint16_t dest, int32_t db_id, long at) {
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = at, .point = "dbr_in", .key = db_id});
    const uint16_t rc = complete(dest);
    plat::fault_disarm();
    return rc;
  }

  Bytes root_;
  uint32_t seq_ = 0;
};

TEST_F(RhptCompl, ATerminationProcedureIsCreatedOnceWithItsParameterString) {
  catalogue("TERM.PROC.ONE", dir() / "term.proc");
  explode(with_term_proc(1, "t2"), 1);
  final(RQ_COMPLETED_NOK, 8);
  const std::string expected = parms({"SRV1", "USER1", "1", "0", type_text(Q_INSTALL_REQ), "1025", "8", "2", "0", "0", "0"});
  ASSERT_EQ(complete(RQ_DEST_LOCAL), 0) << "its entry is due in this pass\n" << log();
  EXPECT_EQ(rhpt(ctx())->term_proc, 1);
  const Bytes fn = term(DB_RQF);
  ASSERT_FALSE(fn.empty()) << log();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&fn[kParms]), RQ_TERM_PARMS_LEN), expected);
  EXPECT_EQ(fn[kParms + RQ_TERM_PARMS_LEN], 0);
  EXPECT_EQ(load16le(&fn[kParms + 254]), 1) << "catalogued";
  EXPECT_EQ(load16le(&fn[rhdb_funct::type]), Q_INITIATE_REQ);
  EXPECT_EQ(load16le(&fn[rhdb_funct::status]), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(load16le(&fn[rhdb_funct::pending_cmd]), RQ_NO_PENDING_CMD);
  EXPECT_EQ(count(fn, rhdb_funct::target_counts, RHDB_WAITING), 1);
  EXPECT_NE(co::bytes::load32le(&fn[rhdb_funct::sna_seq_no]), 0u);
  EXPECT_EQ(list_names(DB_RQT, 1, "TERMPROC", "SRV1"), (std::vector<std::string>{"t2 33"}));
  // The scan stands on the procedure's target.
  EXPECT_EQ(co::bytes::field_get(rhpt(ctx())->cur_target.function, 16), "TERMPROC");
  root_ = rec(DB_RQR, 1);
  EXPECT_EQ(load16le(&root_[rhdb_root::status]), RQ_SCHEDULING);
  EXPECT_EQ(root_count(RHDB_COUNT), 2);
  EXPECT_EQ(root_count(RHDB_WAITING), 1);

  // Not yet run: the other pass waits for it; once run, completion goes on
  // and nothing is created again.
  final(RQ_COMPLETED_NOK, 8);
  EXPECT_EQ(complete(RQ_DEST_REMOTE), RQ_RC_NOTHING) << log();
  Bytes done = term(DB_RQF);
  store16le(&done[rhdb_funct::status], RQ_COMPLETED_OK);
  ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQF, done), DBE_REPLACED);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING) << log();
  EXPECT_EQ(rhpt(ctx())->term_proc, 0);
  EXPECT_EQ(root_count(RHDB_COUNT), 2);
}

// The flag that the procedure's scan sets belongs to its element: the next
// element handed over (here another request's explosion) starts without it,
// so that a plan's exit on its error level is not skipped there.
TEST_F(RhptCompl, TheProcedureScanFlagDoesNotCarryOverToTheNextElement) {
  catalogue("TERM.PROC.ONE", dir() / "term.proc");
  explode(with_term_proc(5, "t2"), 5);
  final(RQ_COMPLETED_NOK, 8);
  ASSERT_EQ(complete(RQ_DEST_LOCAL), 0) << log();
  ASSERT_EQ(rhpt(ctx())->term_proc, 1);
  Entry next = request(6, {"t1"});
  expect_exploded(hand_over(next), 6);
  EXPECT_EQ(rhpt(ctx())->term_proc, 0);
}

// No catalog entry: the three records in the failed form at once, the root
// completed and failed with them.
TEST_F(RhptCompl, AnUncataloguedProcedureIsRecordedFailedAndTheRootCompletesNotOk) {
  explode(with_term_proc(2, "t1", "NOT.IN.CATALOG"), 2);
  final(RQ_COMPLETED_OK, 0);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING) << log();
  EXPECT_TRUE(logged("KVXRQ073W")) << log();
  uint16_t level = 0;
  rq_get_level(ctx(), 0x089A0001, &level);
  const Bytes fn = term(DB_RQF), dom = term(DB_RQD, "SRV1"), trg = term(DB_RQT, "SRV1", "t1");
  ASSERT_FALSE(fn.empty() || dom.empty() || trg.empty()) << log();
  for (auto [r, status_at, level_at] : {std::tuple{&fn, rhdb_funct::status, rhdb_funct::error_level},
                                         std::tuple{&dom, rhdb_domain::status, rhdb_domain::error_level},
                                         std::tuple{&trg, rhdb_target::status, rhdb_target::error_level}}) {
    EXPECT_EQ(load16le(&(*r)[status_at]), RQ_COMPLETED_NOK);
    EXPECT_EQ(load16le(&(*r)[level_at]), level);
  }
  EXPECT_EQ(co::bytes::load32le(&trg[rhdb_target::error_code]), 0x089A0001u);
  EXPECT_EQ(count(fn, rhdb_funct::target_counts, RHDB_FAILED_S), 1);
  EXPECT_EQ(count(dom, rhdb_domain::target_counts, RHDB_COMPLETED), 1);
  EXPECT_EQ(load16le(&fn[kParms + 254]), 0) << "not catalogued";
  root_ = rec(DB_RQR, 2);
  EXPECT_EQ(load16le(&root_[rhdb_root::status]), RQ_COMPLETED_NOK);
  EXPECT_GE(load16le(&root_[rhdb_root::error_level]), level);
  EXPECT_EQ(root_count(RHDB_FAILED_S), 1);
  // A later pass finds it executed.
  EXPECT_EQ(complete(RQ_DEST_REMOTE), RQ_RC_NOTHING) << log();
  EXPECT_EQ(root_count(RHDB_COUNT), 2);
}

// The catalog cannot be read (its list, after the exact name was not
// found): nothing is set up, the answer is 5, and a later pass, with the
// catalog readable, records the procedure as not catalogued.
TEST_F(RhptCompl, ACatalogLookupThatFailsSetsNothingUpAndALaterPassGoesOn) {
  explode(with_term_proc(11, "t1", "NOT.IN.CATALOG"), 11);
  final(RQ_COMPLETED_OK);
  const Bytes before = rec(DB_RQR, 11);
  EXPECT_EQ(complete_failing(RQ_DEST_LOCAL, DB_CAT, 2), 5) << log();
  EXPECT_TRUE(logged("KVXRQ074E: The catalog lookup of the termination procedure NOT.IN.CATALOG failed (return code " +
                     std::to_string(FS_RC_FAILURE) + ")"))
      << log();
  EXPECT_FALSE(logged("KVXRQ073W")) << "a failed lookup is no missing entry\n" << log();
  EXPECT_TRUE(term(DB_RQF).empty());
  EXPECT_EQ(rec(DB_RQR, 11), before);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING) << log();
  EXPECT_TRUE(logged("KVXRQ073W")) << log();
  EXPECT_EQ(root_count(RHDB_FAILED_S), 1);
}

// No correlator can be registered: the procedure's records in the failed
// form with X'08380061', the root completed and failed with them.
TEST_F(RhptCompl, AProcedureWithoutACorrelatorIsRecordedFailed) {
  catalogue("TERM.PROC.ONE", dir() / "term.proc");
  explode(with_term_proc(12, "t1"), 12);
  final(RQ_COMPLETED_OK);
  EXPECT_EQ(complete_failing(RQ_DEST_LOCAL, DB_COO, 1), RQ_RC_NOTHING) << log();
  EXPECT_TRUE(logged("KVXRQ150E: No SNA correlator could be registered for the termination procedure TERM.PROC.ONE "
                     "on target t1"))
      << log();
  uint16_t level = 0;
  rq_get_level(ctx(), 0x08380061, &level);
  const Bytes fn = term(DB_RQF), trg = term(DB_RQT, "SRV1", "t1");
  ASSERT_FALSE(fn.empty() || trg.empty()) << log();
  EXPECT_EQ(load16le(&fn[rhdb_funct::status]), RQ_COMPLETED_NOK);
  EXPECT_EQ(load16le(&trg[rhdb_target::status]), RQ_COMPLETED_NOK);
  EXPECT_EQ(co::bytes::load32le(&trg[rhdb_target::error_code]), 0x08380061u);
  EXPECT_EQ(load16le(&trg[rhdb_target::error_level]), level);
  EXPECT_EQ(load16le(&fn[kParms + 254]), 1) << "catalogued all the same";
  root_ = rec(DB_RQR, 12);
  EXPECT_EQ(load16le(&root_[rhdb_root::status]), RQ_COMPLETED_NOK);
  EXPECT_GE(load16le(&root_[rhdb_root::error_level]), level);
}

TEST_F(RhptCompl, AProcedureTargetOfTheOtherPassOrNotDefinedWaitsOrIsSkipped) {
  catalogue("TERM.PROC.ONE", dir() / "term.proc");
  explode(with_term_proc(3, "r1"), 3);
  final(RQ_COMPLETED_OK);
  // r1 is served by srv2: created in the local pass, run from the remote one.
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING) << log();
  EXPECT_EQ(list_names(DB_RQT, 3, "TERMPROC", "srv2"), (std::vector<std::string>{"r1 33"}));
  EXPECT_EQ(rhpt(ctx())->term_proc, 1);
  final(RQ_COMPLETED_OK);
  EXPECT_EQ(complete(RQ_DEST_REMOTE), RQ_RC_NOTHING) << log();
  EXPECT_EQ(root_count(RHDB_COUNT), 2);

  explode(with_term_proc(4, "nosuch"), 4);
  final(RQ_COMPLETED_OK);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING);
  EXPECT_FALSE(logged("KVXRQ086E")) << log();
  EXPECT_EQ(complete(RQ_DEST_REMOTE), RQ_RC_NOTHING);
  EXPECT_TRUE(logged("KVXRQ086E: The termination procedure TERM.PROC.ONE cannot run: its target nosuch")) << log();
  EXPECT_TRUE(term(DB_RQF).empty());
}

TEST_F(RhptCompl, ARequestOfAnotherServerIsLeftAlone) {
  explode(with_term_proc(5, "t1"), 5);
  final(RQ_COMPLETED_OK);
  set_text(reinterpret_cast<::req_id*>(root_.data())->server, "srv2");
  const Bytes before = root_;
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING);
  EXPECT_EQ(complete(RQ_DEST_REMOTE), RQ_RC_NOTHING);
  EXPECT_EQ(root_, before);
  EXPECT_TRUE(term(DB_RQF).empty());
}

// 4 functions: 2 successful, 1 at ERROR, 1 deleted; a single request
// counts its function's targets.
TEST_F(RhptCompl, TheParameterStringCountsFunctionsOfAPlanAndTargetsOfARequest) {
  explode(request(6, {"t1", "t2"}), 6);
  store16le(&root_[rhdb_root::type], Q_EXECPLAN_REQ);
  final(RQ_COMPLETED_NOK, 8);
  for (auto [i, v] : {std::pair{RHDB_COUNT, 4}, {RHDB_COMPLETED, 3}, {RHDB_COMPL_SUCC, 2}, {RHDB_FAILED_E, 1},
                      {RHDB_DELETED, 1}})
    store16le(&root_[rhdb_root::counts + 2 * i], static_cast<uint16_t>(v));
  char out[RQ_TERM_PARMS_LEN + 1];
  ASSERT_EQ(build_iparms(ctx(), root_.data(), out), 0);
  EXPECT_EQ(std::string(out), parms({"SRV1", "USER1", "6", "0", type_text(Q_EXECPLAN_REQ), "1025", "8", "4", "2", "1", "1"}));

  store16le(&root_[rhdb_root::type], Q_INSTALL_REQ);
  Bytes fn = rec(DB_RQF, 6);
  for (auto [i, v] : {std::pair{RHDB_COUNT, 5}, {RHDB_COMPL_SUCC, 1}, {RHDB_FAILED_W, 1}, {RHDB_FAILED_S, 1},
                      {RHDB_FAILED_C, 1}, {RHDB_DELETED, 1}})
    store16le(&fn[rhdb_funct::target_counts + 2 * i], static_cast<uint16_t>(v));
  ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQF, fn), DBE_REPLACED);
  ASSERT_EQ(build_iparms(ctx(), root_.data(), out), 0);
  EXPECT_EQ(std::string(out), parms({"SRV1", "USER1", "6", "0", type_text(Q_INSTALL_REQ), "1025", "8", "5", "1", "3", "1"}));

  ASSERT_EQ(rq_rhdb::del(ctx(), DB_RQF, fn), 0);
  EXPECT_EQ(build_iparms(ctx(), root_.data(), out), RQ_RC_FAILED);
  EXPECT_TRUE(logged("KVXRQ018E")) << log();
}

// Completion option 3: the plan file leaves the catalog with its CM
// status records; one no longer catalogued goes on as if it had.
TEST_F(RhptCompl, ASuccessfulPlanWithOption3IsUncatalogued) {
  explode(request(7, {"t1"}), 7);
  catalogue("PLAN.SEVEN", dir() / "plan.seven");
  CM_STATUS cms{};
  set_text(cms.target, "t1");
  co_dot_to_glob(ctx(), &cms.glob, "PLAN.SEVEN");
  cms.status = CMS_AUTHORISED;
  CMS_KEY key{cms.target, &cms.glob};
  ASSERT_EQ(db_put(ctx(), DB_CMS, 0, &key, &cms, sizeof cms), 0);
  store16le(&root_[rhdb_root::type], Q_EXECPLAN_REQ);
  co::bytes::field_put(reinterpret_cast<char*>(&root_[rhdb_root::object_name]), 256, "PLAN.SEVEN");
  store16le(&root_[rhdb_root::type_data + 254], 3);
  final(RQ_COMPLETED_NOK, 8);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING);
  cat_entry cat{};
  void* k = &cms.glob;
  EXPECT_EQ(db_get(ctx(), DB_CAT, 1, &k, &cat, sizeof cat), 0) << "kept: the plan did not complete successfully";
  final(RQ_COMPLETED_OK);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING) << log();
  k = &cms.glob;
  EXPECT_EQ(db_get(ctx(), DB_CAT, 1, &k, &cat, sizeof cat), DBE_NOT_FOUND) << log();
  CM_STATUS back{};
  CMS_KEY again{cms.target, &cms.glob};
  EXPECT_NE(db_get(ctx(), DB_CMS, 0, &again, &back, sizeof back), 0);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING) << "already out of the catalog\n" << log();
}

// The catalog entry cannot be removed (its delete fails): KVXRQ072E, the
// answer 6 for the caller to roll back, and the plan stays catalogued
// until a later completion takes it out.
TEST_F(RhptCompl, APlanThatCannotBeUncataloguedFailsTheCompletion) {
  explode(request(13, {"t1"}), 13);
  catalogue("PLAN.THIRTEEN", dir() / "plan.thirteen");
  store16le(&root_[rhdb_root::type], Q_EXECPLAN_REQ);
  co::bytes::field_put(reinterpret_cast<char*>(&root_[rhdb_root::object_name]), 256, "PLAN.THIRTEEN");
  store16le(&root_[rhdb_root::type_data + 254], 3);
  final(RQ_COMPLETED_OK);
  // The first catalog call reads the entry, the second deletes it.
  EXPECT_EQ(complete_failing(RQ_DEST_LOCAL, DB_CAT, 2), RQ_RC_FAILED) << log();
  EXPECT_TRUE(logged("KVXRQ072E: The plan PLAN.THIRTEEN cannot be taken out of the catalog after its completion "
                     "(return code " + std::to_string(FS_RC_FAILURE) + ")"))
      << log();
  dc_glob plan{};
  co_dot_to_glob(ctx(), &plan, "PLAN.THIRTEEN");
  cat_entry cat{};
  void* k = &plan;
  EXPECT_EQ(db_get(ctx(), DB_CAT, 1, &k, &cat, sizeof cat), 0) << "still catalogued";
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING) << log();
  k = &plan;
  EXPECT_EQ(db_get(ctx(), DB_CAT, 1, &k, &cat, sizeof cat), DBE_NOT_FOUND) << log();
}

TEST_F(RhptCompl, ARecurringRequestStopsOnItsLevelOrExpiryAndSaysSoOnce) {
  Entry e = request(8, {"t1"});
  e.q().rec_type = 1;
  e.q().recgen_max_severity = LEVEL_WARNING;
  explode(e, 8);
  final(RQ_COMPLETED_NOK, LEVEL_ERROR);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_STOP_RECUR);
  EXPECT_EQ(load16le(&rec(DB_RQR, 8)[rhdb_root::recurs_stopped]), 1);

  Entry x = request(9, {"t1"});
  x.q().rec_type = 1;
  x.q().recgen_max_severity = LEVEL_UNRECOV;
  x.q().rec_expir_date_time = {{2021, 1, 1}, {0, 0, 0, 0}};
  explode(x, 9);
  final(RQ_COMPLETED_OK);
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING);
  EXPECT_EQ(load16le(&rec(DB_RQR, 9)[rhdb_root::recurs_stopped]), 1);
}

// The plan's message in the remote pass, once per element however often
// completion is reached there.
TEST_F(RhptCompl, APlansCompletionMessageComesOncePerElementInTheRemotePass) {
  explode(request(10, {"t1"}), 10);
  store16le(&root_[rhdb_root::type], Q_EXECPLAN_REQ);
  final(RQ_COMPLETED_NOK, 8);
  rhpt(ctx())->compl_logged = 0;
  EXPECT_EQ(complete(RQ_DEST_LOCAL), RQ_RC_NOTHING);
  EXPECT_EQ(count_in_log("KVXRQ148I"), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(complete(RQ_DEST_REMOTE), RQ_RC_NOTHING);
  EXPECT_EQ(count_in_log("KVXRQ148I: The " + type_text(Q_EXECPLAN_REQ) + " completed with errors (highest error level 8)"),
            1u)
      << log();
  rhpt(ctx())->compl_logged = 0;  // the next element
  final(RQ_COMPLETED_OK);
  EXPECT_EQ(complete(RQ_DEST_REMOTE), RQ_RC_NOTHING);
  EXPECT_EQ(count_in_log("KVXRQ147I"), 1u) << log();
}

}  // namespace
}  // namespace rhpt_test
