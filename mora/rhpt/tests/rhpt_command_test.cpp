// Commands handed to the task as the main hands them over (the command's
// record in 17, its element in 65), applied to trees the real explosion
// made: t1..t4 of this server SRV1 and r1 of srv2.
#include "mora/rhpt/tests/rhpt_command_env.h"
#include "platform/test_install.h"

namespace rhpt_test {
namespace {

// Hold with a target already scheduled holds the waiting ones and leaves
// the root; release gives them back. A hold of a request none of whose
// targets was handed over holds the root too (22), a release releases it
// (23), and the request's element takes the flags.
TEST_F(RhptCommand, HoldAndReleaseMoveWaitingTargetsAndTheLevelsAllOfWhoseMembersMoved) {
  const uint16_t req = explode(1, {"t1", "t2", "r1"});
  Entry h = handed_over(1, "t1");
  ASSERT_EQ(apply_update(h), 0) << log();
  Entry hold = command(Q_HOLD_CMD, 1);
  run(hold);
  EXPECT_EQ(st(1, DB_RQT, "SRV1", "t1"), RQ_SCHEDULED);
  EXPECT_EQ(st(1, DB_RQT, "SRV1", "t2"), RQ_HELD);
  EXPECT_EQ(st(1, DB_RQT, "srv2", "r1"), RQ_HELD);
  EXPECT_EQ(st(1, DB_RQD, "SRV1"), RQ_SCHEDULING);
  EXPECT_EQ(st(1, DB_RQD, "srv2"), RQ_HELD);
  EXPECT_EQ(st(1, DB_RQF), RQ_SCHEDULING);
  EXPECT_EQ(st(1, DB_RQR), RQ_SCHEDULING);
  EXPECT_EQ(counts(1, DB_RQD, rhdb_domain::target_counts, "SRV1"), "2 0 0 0 0 0 0 1 0 0");
  EXPECT_EQ(counts(1, DB_RQF, rhdb_funct::target_counts), "3 0 0 0 0 0 0 2 0 0");
  EXPECT_EQ(counts(1, DB_RQF, rhdb_funct::domain_counts), "2 0 0 0 0 0 0 1 0 0");
  EXPECT_EQ(counts(1, DB_RQR, rhdb_root::counts), "1 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(flags_of(req) & RQ_FLAG_RELEASED, RQ_FLAG_RELEASED);
  EXPECT_TRUE(logged("KVXRQ075I") && logged("KVXRQ077I")) << log();

  Entry release = command(Q_RELEASE_CMD, 1);
  run(release);
  EXPECT_EQ(st(1, DB_RQT, "SRV1", "t2"), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(st(1, DB_RQD, "srv2"), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(counts(1, DB_RQD, rhdb_domain::target_counts, "SRV1"), "2 0 0 0 0 0 0 0 0 1");
  EXPECT_EQ(counts(1, DB_RQF, rhdb_funct::target_counts), "3 0 0 0 0 0 0 0 0 2");
  EXPECT_EQ(counts(1, DB_RQF, rhdb_funct::domain_counts), "2 0 0 0 0 0 0 0 0 1");

  const uint16_t whole = explode(2, {"t1", "r1"});
  Entry hold2 = command(Q_HOLD_CMD, 2);
  run(hold2);
  EXPECT_EQ(st(2, DB_RQR), RQ_HELD);
  EXPECT_EQ(counts(2, DB_RQR, rhdb_root::counts), "1 0 0 0 0 0 0 1 0 0");
  EXPECT_EQ(flags_of(whole), RQ_FLAG_HELD) << "22 replaces the flags";
  Entry release2 = command(Q_RELEASE_CMD, 2);
  run(release2);
  EXPECT_EQ(st(2, DB_RQR), RQ_WAIT_FOR_SCHED);
  EXPECT_EQ(counts(2, DB_RQR, rhdb_root::counts), "1 0 0 0 0 0 0 0 0 1");
  EXPECT_EQ(flags_of(whole), RQ_FLAG_RELEASED);
}

// Reset at error level 8: the target at level 4 stays; those at 8, 12 and
// 16 and the one a condition ended (260) are reopened, their level, report and
// error code cleared, and handed to the scheduler again at once; srv2's
// completed domain is untouched; every counter leaves "completed" for what
// was reopened, and the levels follow what is still completed.
TEST_F(RhptCommand, ResetAtLevel8ReopensFailedAndEndedTargetsOnly) {
  explode(3, {"t1", "t2", "t3", "t4", "t5", "r1"});
  report_on(3, "t1", 0x08020001);        // warning: stays
  report_on(3, "t2", 0x08010001);        // error
  report_on(3, "t3", 0x08030001);        // severe
  report_on(3, "t4", RQ_ERR_DELETED_BY_COND);  // 260
  report_on(3, "t5", 0x08040001);        // unrecoverable
  report_on(3, "r1", 0);                 // 513
  ASSERT_EQ(st(3, DB_RQR), RQ_COMPLETED_NOK) << log();
  Entry reset = command(Q_RESET_PLAN_CMD, 3, LEVEL_ERROR);
  run(reset);
  EXPECT_EQ(st(3, DB_RQT, "SRV1", "t1"), RQ_COMPLETED_NOK);
  for (const char* t : {"t2", "t3", "t4", "t5"}) EXPECT_EQ(st(3, DB_RQT, "SRV1", t), RQ_SCHEDULED) << t;
  EXPECT_EQ(st(3, DB_RQT, "srv2", "r1"), RQ_COMPLETED_OK);
  Bytes t2 = rec(DB_RQT, 3, "", "SRV1", "t2");
  EXPECT_EQ(load16le(&t2[rhdb_target::error_level]), 0);
  EXPECT_EQ(load16le(&t2[rhdb_target::report]), RHDB_NO_REPORT);
  EXPECT_EQ(co::bytes::load32le(&t2[rhdb_target::error_code]), 0u);
  EXPECT_EQ(st(3, DB_RQD, "SRV1"), RQ_SCHEDULED);
  EXPECT_EQ(st(3, DB_RQD, "srv2"), RQ_COMPLETED_OK);
  EXPECT_EQ(st(3, DB_RQF), RQ_SCHEDULED);
  EXPECT_EQ(st(3, DB_RQR), RQ_SCHEDULING);
  EXPECT_EQ(counts(3, DB_RQD, rhdb_domain::target_counts, "SRV1"), "5 1 0 1 0 0 0 0 0 0");
  Bytes dom = rec(DB_RQD, 3, "", "SRV1");
  EXPECT_EQ(load16le(&dom[rhdb_domain::error_level]), LEVEL_WARNING);
  EXPECT_EQ(counts(3, DB_RQF, rhdb_funct::target_counts), "6 2 1 1 0 0 0 0 0 0");
  EXPECT_EQ(counts(3, DB_RQF, rhdb_funct::domain_counts), "2 1 1 0 0 0 0 0 0 0");
  EXPECT_EQ(counts(3, DB_RQR, rhdb_root::counts), "1 0 0 0 0 0 0 0 0 0");
  Bytes root = rec(DB_RQR, 3);
  EXPECT_EQ(load16le(&root[rhdb_root::error_level]), LEVEL_OK) << "no function is completed";
  EXPECT_EQ(read_scheduled(ctx(), rq_tws(ctx())->sched_q).size(), 4u);

  // A second reset finds nothing at level 8 or above: 35, logged.
  Entry again_reset = command(Q_RESET_PLAN_CMD, 3, LEVEL_ERROR);
  run(again_reset);
  EXPECT_TRUE(logged("KVXRQ071W")) << log();
}

// Conditioned functions that name each other: the reset visits each
// function once and ends.
TEST_F(RhptCommand, AResetOfFunctionsConditionedOnEachOtherEnds) {
  explode(4, {"t1"});
  report_on(4, "t1", 0x08010001);
  Bytes fn = rec(DB_RQF, 4);
  ASSERT_FALSE(fn.empty());
  // The single request's function names itself as conditioned, twice.
  store16le(&fn[rhdb_funct::plan_block], 2);
  void* key = fn.data();
  ASSERT_EQ(db_put(ctx(), DB_RQF, 0, &key, fn.data(), static_cast<uint32_t>(fn.size())), DBE_REPLACED);
  Entry reset = command(Q_RESET_PLAN_CMD, 4, LEVEL_ERROR);
  run(reset);
  EXPECT_EQ(st(4, DB_RQT, "SRV1", "t1"), RQ_SCHEDULED) << "reset once and handed over";
  EXPECT_EQ(counts(4, DB_RQF, rhdb_funct::target_counts), "1 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(counts(4, DB_RQR, rhdb_root::counts), "1 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(read_scheduled(ctx(), rq_tws(ctx())->sched_q).size(), 1u);
}

// The reset of a recurring request queues its next instance (when none
// waits in the ordered list) and schedules nothing itself; a reset that
// then finds nothing to reset queues none.
TEST_F(RhptCommand, AResetOfARecurringRequestQueuesItsNextInstanceOnce) {
  const ::req_id first = rhmn_test::make_id("USER1", "SRV1", 8, 1);
  Entry e = request(8, {"t1"});
  e.q().req_id = first;
  e.q().rec_type = 1;
  e.q().recgen_max_severity = LEVEL_UNRECOV;
  const uint16_t recid = hand_over(e);
  ASSERT_NE(element(recid), nullptr) << log();
  Entry h = handed_over(8, "t1");
  Entry r = install_report(8, 0x08010001, "t1");
  for (Entry* x : {&h, &r}) {
    x->q().req_id = first;
    ASSERT_EQ(apply_update(*x), 0) << log();
  }
  auto t1_status = [&] {
    Bytes t = rq_tree::record(ctx(), DB_RQT, first, "", "SRV1", "t1", &last_rc_);
    return t.empty() ? 0 : load16le(&t[rhdb_target::status]);
  };
  ASSERT_EQ(t1_status(), RQ_COMPLETED_NOK);
  ASSERT_EQ(rq_lock(ctx()), 0);
  uint16_t prev = 0, index = 0;
  ASSERT_EQ(rq_search_recid(ctx(), recid, &prev, &index), 1);
  mr_delete(ctx(), index, prev, recid);
  ASSERT_EQ(rq_unlock(ctx()), 0);
  const size_t before = entries_of(rq_tws(ctx())->ord_q);
  Entry reset = command(Q_RESET_PLAN_CMD, 8, LEVEL_ERROR);
  reset.q().type_data[offsetof(::req_id, recursion_no)] = 1;
  run(reset);
  EXPECT_EQ(entries_of(rq_tws(ctx())->ord_q), before + 2) << "the command and the new instance";
  EXPECT_EQ(t1_status(), RQ_WAIT_FOR_SCHED) << "not scheduled by the reset";
  EXPECT_EQ(read_scheduled(ctx(), rq_tws(ctx())->sched_q).size(), 0u);
  Entry second = command(Q_RESET_PLAN_CMD, 8, LEVEL_ERROR);
  second.q().type_data[offsetof(::req_id, recursion_no)] = 1;
  run(second);
  EXPECT_EQ(entries_of(rq_tws(ctx())->ord_q), before + 3) << "only the second command";
}

// Cancel: a waiting and a held target end 259, a scheduled one is marked
// to be deleted (its status stays); a second cancel changes nothing
// (42575), in recovery it counts as applied (42574).
TEST_F(RhptCommand, CancelEndsWaitingAndHeldTargetsAndMarksScheduledOnes) {
  explode(5, {"t1", "t2", "r1"});
  Entry h = handed_over(5, "t1");
  ASSERT_EQ(apply_update(h), 0) << log();
  Entry hold = command(Q_HOLD_CMD, 5);
  add_targets(hold, {"r1"});
  run(hold);
  ASSERT_EQ(st(5, DB_RQT, "srv2", "r1"), RQ_HELD);
  ASSERT_EQ(st(5, DB_RQT, "SRV1", "t2"), RQ_WAIT_FOR_SCHED);
  Entry cancel = command(Q_CANCEL_CMD, 5);
  run(cancel);
  EXPECT_EQ(st(5, DB_RQT, "SRV1", "t1"), RQ_SCHEDULED);
  Bytes t1 = rec(DB_RQT, 5, "", "SRV1", "t1");
  EXPECT_EQ(load16le(&t1[rhdb_target::pending_cmd]), RQ_DELETE_PENDING);
  EXPECT_EQ(st(5, DB_RQT, "SRV1", "t2"), DELETED_BY_USER);
  EXPECT_EQ(st(5, DB_RQT, "srv2", "r1"), DELETED_BY_USER);
  EXPECT_EQ(st(5, DB_RQD, "srv2"), RQ_DELETED);
  EXPECT_EQ(st(5, DB_RQD, "SRV1"), RQ_SCHEDULING);
  EXPECT_EQ(counts(5, DB_RQD, rhdb_domain::target_counts, "SRV1"), "2 1 1 0 0 0 0 0 1 0");
  EXPECT_EQ(counts(5, DB_RQF, rhdb_funct::target_counts), "3 2 2 0 0 0 0 0 2 0");
  EXPECT_EQ(counts(5, DB_RQF, rhdb_funct::domain_counts), "2 1 1 0 0 0 0 0 1 0");
  EXPECT_TRUE(logged("KVXRQ076I")) << log();

  Entry second = command(Q_CANCEL_CMD, 5);
  run(second);
  EXPECT_TRUE(logged("KVXRQ079W")) << log();
  EXPECT_TRUE(logged("KVXRQ071W")) << "a cancel that sent no report and applied to nothing says so";
  EXPECT_EQ(counts(5, DB_RQF, rhdb_funct::target_counts), "3 2 2 0 0 0 0 0 2 0");

  // In recovery (the command's record already in 65) the same counts as applied.
  Entry third = command(Q_CANCEL_CMD, 5);
  const uint16_t recid = enqueue(third, RQ_SCHEDULING);
  again(recid);
  EXPECT_TRUE(logged("KVXRQ078I")) << log();
  EXPECT_EQ(element(recid)->status, RQ_SCHEDULED);
}

// A request cancelled whole ends deleted (24); a reschedule never applies;
// a cancel for another domain's block of a request issued elsewhere
// changes nothing; a type outside the table is answered and done.
TEST_F(RhptCommand, CommandsThatChangeNothingEndIn66) {
  explode(6, {"t1", "r1"});
  struct Case {
    const char* what;
    uint16_t type;
    const char* logs;
  } cases[] = {{"reschedule", Q_RESCHED_CMD, nullptr}, {"type outside the table", 99, "KVXRQ017E"}};
  for (const Case& c : cases) {
    Entry cmd = command(c.type, 6);
    run(cmd);
    EXPECT_EQ(st(6, DB_RQR), RQ_WAIT_FOR_SCHED) << c.what;
    if (c.logs) {
      EXPECT_TRUE(logged(c.logs)) << c.what << log();
    }
  }
  Entry other = command(Q_CANCEL_CMD, 6);
  const ::req_id elsewhere = rhmn_test::make_id("USER1", "srv2", 6);
  std::memcpy(other.q().type_data, &elsewhere, sizeof elsewhere);
  add_addresses(other, {{"NET2.SRV2", {"R1"}}});
  run(other);
  EXPECT_EQ(st(6, DB_RQT, "srv2", "r1"), RQ_WAIT_FOR_SCHED);

  Entry cancel = command(Q_CANCEL_CMD, 6);
  run(cancel);
  EXPECT_EQ(st(6, DB_RQR), RQ_DELETED);
  EXPECT_EQ(counts(6, DB_RQR, rhdb_root::counts), "1 1 1 0 0 0 0 0 1 0");
  Bytes root = rec(DB_RQR, 6);
  EXPECT_EQ(load16le(&root[rhdb_root::full_cancel]), 1);
}

// After a restart the reports left in KVXRQWRK go on only while the
// server and first target of their first address block are configured
// here; the others, and a report with no address at all, are deleted.
// The command checkpoints share the queue.
TEST_F(RhptCommand, ReportsLeftInTheWorkQueueGoOnOnlyForWhatIsStillConfigured) {
  const uint16_t req = explode(9, {"r1", "q1"});
  for (const char* t : {"r1", "q1"}) {
    Entry h = handed_over(9, t);
    ASSERT_EQ(apply_update(h), 0) << log();
  }
  Entry here = install_report(9, 0, "", {{"NET2.SRV2", {"R1"}}});
  Entry gone_server = install_report(9, 0, "", {{"NET9.SRV9", {"Q1"}}});
  Entry gone_target = install_report(9, 0, "", {{"NET3.SRV3", {"Q9"}}});
  Entry no_address = install_report(9, 0, "");
  for (Entry* e : {&gone_server, &here, &gone_target, &no_address}) {
    e->q().dc_names.data_ufid.file_id = QE_NO_UFID;
    e->q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
    uint16_t recid = 0;
    ASSERT_EQ(co_add_secq(ctx(), rhpt(ctx())->work_q, e->buf.data(), e->size(ctx()), &recid, nullptr), 0);
  }
  // The request handed over again after the restart, as the main's recovery does.
  ASSERT_EQ(rq_lock(ctx()), 0);
  uint16_t prev = 0, index = 0;
  ASSERT_EQ(rq_search_recid(ctx(), req, &prev, &index), 1);
  rq_tws(ctx())->ord_ctl->elem[index].status = RQ_SCHEDULING;
  ASSERT_EQ(rq_unlock(ctx()), 0);
  Entry as_left = request(9, {"r1", "q1"});
  as_left.q().status = RQ_SCHEDULING;
  uint16_t len = static_cast<uint16_t>(as_left.size(ctx()));
  ASSERT_EQ(co_update_secq(ctx(), rq_tws(ctx())->ord_q, as_left.buf.data(), len, req), 0);
  again(req);
  EXPECT_EQ(work_entries(), 0u) << log();
  EXPECT_EQ(st(9, DB_RQT, "srv2", "r1"), RQ_COMPLETED_OK) << log();
  EXPECT_EQ(st(9, DB_RQT, "srv3", "q1"), RQ_SCHEDULED) << "its reports were not passed on";
  EXPECT_FALSE(logged("KVXRQ063W")) << "no report for what is not here reached the tree";
}

}  // namespace
}  // namespace rhpt_test

namespace rhpt_test {
namespace {

// The real programs: kvxrhpt killed after a release's commit, before the
// command ended; the restarted main hands the command over again, the
// handler now finds nothing held (35), and the checkpointed result (23)
// still decides: the request's element is released.
class RhptCommandCrash : public Rhpt {};

TEST_F(RhptCommandCrash, TheRepeatedCommandFollowsItsCheckpointedResult) {
  KVX_NEEDS_TEST_BUILD("kill switch of the processing task (KVX_RHPT_KILL_STEP)");
  start_rhmn();
  put_held(7);
  ASSERT_TRUE(rhmn_test::wait_until([&] { return waits_in_33(7); }, 60)) << log();
  kill_all();
  // The release as the main left it when it handed it over: in 65.
  Entry release(QE_COMMAND, Q_RELEASE_CMD);
  release.q().req_id = rhmn_test::make_id("USER1", "SRV1", 907);
  const ::req_id named = rhmn_test::make_id("USER1", "SRV1", 7);
  std::memcpy(release.q().type_data, &named, sizeof named);
  release.q().status = RQ_SCHEDULING;
  put_ordered(release);
  ::setenv("KVX_RHPT_KILL_STEP", std::to_string(RQ_STEP_CMD_COMMITTED).c_str(), 1);
  const pid_t before = task_pid();
  start_rhmn();
  pid_t pt = 0;
  ASSERT_TRUE(rhmn_test::wait_until([&] { return (pt = task_pid()) > 0 && pt != before; }, 60)) << log();
  ASSERT_TRUE(rhmn_test::wait_until([&] { return rhmn_test::process_gone(pt); }, 60)) << log();
  EXPECT_EQ(count_in_log("KVXRQ077I"), 1u) << "applied once before the kill";
  ::unsetenv("KVX_RHPT_KILL_STEP");
  EXPECT_EQ(list_names(DB_RQT, 7, "", "srv2"), (std::vector<std::string>{"r1 33"})) << "committed";
  ASSERT_NE(element_of(7), nullptr);
  EXPECT_EQ(element_of(7)->flags, RQ_FLAG_HELD) << "not yet released";
  kill_all();
  end_task();
  start_rhmn(false);
  start_task();
  // The restarted main rebuilds its list after it starts: until then the
  // command's element is missing too, so the wait is for the handler's
  // answer to the repeated command (35) as well as for its end.
  ASSERT_TRUE(rhmn_test::wait_until([&] { return logged("KVXRQ071W") && !element_of(907); }, 60))
      << "the command, answered 35 by the handler now, ended" << log();
  // Released: its element flags say so, or the main already executed it.
  const ORD_ELEM* e = element_of(7);
  EXPECT_TRUE(!e || e->flags != RQ_FLAG_HELD) << log();
  EXPECT_LE(elements_of(7), 1u);
}

// The element of the request a hold names has lost its record (a task
// killed between a record's delete and its element's unlink leaves that).
// Either the hold meets it (it says so once, takes the element out and
// ends as its command; before, the task stopped there at every start), or
// the queue gives the freed id to the hold itself, which then takes the
// element out (before, the hold read itself as the request).
TEST_F(RhptCommand, AnElementThatLostItsRecordGoesWithoutStoppingTheTask) {
  struct Case {
    uint32_t seq;
    bool id_given_again;
    const char* message;
  } const cases[] = {{9, false, "KVXRQ213W"}, {10, true, "KVXRQ214W"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const uint16_t req = explode(c.seq, {"t1", "t2"});
    Entry h = handed_over(c.seq, "t1");
    ASSERT_EQ(apply_update(h), 0) << log();
    auto lose_record = [&] { ASSERT_EQ(co_delelt_secq(ctx(), rq_tws(ctx())->ord_q, req), 0); };
    if (c.id_given_again) lose_record();
    Entry hold = command(Q_HOLD_CMD, c.seq);
    const uint16_t cmd = run(hold, c.id_given_again ? std::function<void()>{} : lose_record);
    if (c.id_given_again) {
      ASSERT_EQ(cmd, req) << "the queue gives the freed id again";
    }
    const ORD_ELEM* left = element(req);
    EXPECT_TRUE(left == nullptr || left->category == QE_COMMAND) << "the request's element is gone";
    EXPECT_EQ(count_in_log(c.message), 1u) << log();
  }
  EXPECT_FALSE(logged("KVXRQ004E")) << log();
}

}  // namespace
}  // namespace rhpt_test
