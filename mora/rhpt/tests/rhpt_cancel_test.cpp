// The cancel through the request tree: what was never handed over ends
// DELETED_BY_USER through its cancel report, what is under way gets one
// cancel entry per target for the scheduler (pending_cmd 10 -> 8, 9 once
// handed on), each pass taking its own targets, once whatever a kill left;
// and the failure reports' connection lists.
#include <cstring>

#include "mora/co/vector.h"
#include "mora/rhpt/tests/rhpt_command_env.h"
#include "mora/vl/kvxvl.h"

namespace rhpt_test {
namespace {

class RhptCancel : public RhptCommand {
 protected:
  // t1, t2 of this server and r1 of srv2 handed over (66), t3 waiting;
  // the request's element done with (66), as after its execution.
  void under_way(uint32_t seq, const char* originator = nullptr) {
    const uint16_t recid = explode(seq, {"t1", "t2", "t3", "r1"}, false, originator);
    Bytes buf(QE_MAX_LEN);
    uint16_t len = static_cast<uint16_t>(buf.size());
    ASSERT_EQ(co_getelt_secq(ctx(), rq_tws(ctx())->ord_q, buf.data(), &len, recid, nullptr), 0);
    rq_set_status(ctx(), reinterpret_cast<QUEUE_ENTRY*>(buf.data()), recid, RQ_SCHEDULED, 0, 0, 0);
    for (const char* t : {"t1", "t2"}) {
      Entry h = handed_over(seq, t);
      ASSERT_EQ(apply_update(h), 0) << log();
    }
    Entry r = entry(QE_REQUEST, Q_INSTALL_REQ, seq);
    add_addresses(r, {{"NET2.SRV2", {"R1"}}});
    ASSERT_EQ(apply_update(r), 0) << log();
  }
  void set_pending(uint32_t seq, const char* server, const char* target, uint16_t value) {
    Bytes t = rec(DB_RQT, seq, "", server, target);
    ASSERT_FALSE(t.empty()) << target;
    store16le(&t[rhdb_target::pending_cmd], value);
    ASSERT_EQ(rq_trans_start(ctx()), 0);
    ASSERT_EQ(rq_update_entry(ctx(), DB_RQT, t.data()), 0);
    ASSERT_EQ(rq_trans_commit(ctx()), 0);
  }
  uint16_t pending(uint32_t seq, const char* server, const char* target) {
    Bytes t = rec(DB_RQT, seq, "", server, target);
    return t.empty() ? 0 : load16le(&t[rhdb_target::pending_cmd]);
  }
  // The cancel entries in KVXSHIPT as "destination|connection|blocks".
  std::vector<std::string> cancels() {
    std::vector<std::string> out;
    for (const Scheduled& s : read_scheduled(ctx(), rq_tws(ctx())->sched_q)) {
      if (s.type != Q_CANCEL_CMD) continue;
      std::string blocks;
      for (const std::string& b : s.blocks) blocks += (blocks.empty() ? "" : " ") + b;
      out.push_back(s.destination + "|" + s.connection + "|" + blocks);
    }
    return out;
  }
  void name_servers(Entry& e, const std::vector<std::string>& servers) {
    Bytes v(4 + 64 * servers.size(), 0);
    store16le(&v[0], static_cast<uint16_t>(servers.size()));
    for (size_t i = 0; i < servers.size(); ++i)
      co::bytes::field_put(reinterpret_cast<char*>(&v[4 + 64 * i]), 64, servers[i]);
    add_vector(e, V_DOMAIN_LIST, v);
  }
};

TEST_F(RhptCancel, WhatWaitsEndsByItsReportAndEachTargetUnderWayGetsOneCancelEntryOnce) {
  under_way(7);
  Entry cancel = command(Q_CANCEL_CMD, 7);
  run(cancel);
  EXPECT_EQ(st(7, DB_RQT, "SRV1", "t3"), DELETED_BY_USER) << log();
  Bytes t3 = rec(DB_RQT, 7, "", "SRV1", "t3");
  EXPECT_EQ(co::bytes::load32le(&t3[rhdb_target::error_code]), RQ_ERR_DELETED_BY_USER);
  for (const char* t : {"t1", "t2"}) {
    EXPECT_EQ(st(7, DB_RQT, "SRV1", t), RQ_SCHEDULED) << t;
    EXPECT_EQ(pending(7, "SRV1", t), RQ_DELETE_SCHEDULED) << t;
  }
  EXPECT_EQ(pending(7, "srv2", "r1"), RQ_DELETE_SCHEDULED);
  const std::vector<std::string> sent = cancels();
  ASSERT_EQ(sent.size(), 3u) << log();
  EXPECT_EQ(sent[0].substr(0, 4), "t1||");
  EXPECT_EQ(sent[1].substr(0, 4), "t2||");
  EXPECT_EQ(sent[2], "|CONN2|NET2.SRV2:R1") << "the remote pass addresses srv2's target by its route";

  // Nothing is pending any more: the walk has nothing more in either pass.
  std::memcpy(rhpt(ctx())->work_entry, &cancel.q(), QE_EMPTY_LEN);
  for (uint16_t pass : {RQ_DEST_LOCAL, RQ_DEST_REMOTE}) {
    Entry out(QE_COMMAND, Q_CANCEL_CMD);
    EXPECT_EQ(rq_cancel_req(ctx(), &out.q(), pass), RQ_RC_NOTHING) << pass;
  }
}

// The steps of one walk, each in a transaction of its own as the task runs
// them: a step whose transaction is rolled back leaves its target to the
// next step, and each step goes on behind the entry the last one built,
// across the server whose targets are not this pass's, until nothing is
// left in either pass.
TEST_F(RhptCancel, ARolledBackStepIsTakenAgainAndEachStepGoesOnBehindTheLastEntry) {
  under_way(12);
  Entry cancel = command(Q_CANCEL_CMD, 12);
  run(cancel);
  const std::pair<const char*, const char*> under_way_targets[] = {{"SRV1", "t1"}, {"SRV1", "t2"}, {"srv2", "r1"}};
  for (const auto& [server, target] : under_way_targets) set_pending(12, server, target, RQ_DELETE_PENDING);
  std::memcpy(rhpt(ctx())->work_entry, &cancel.q(), QE_EMPTY_LEN);
  rhpt(ctx())->cancel_levels = 0;  // as the element's handling starts
  const auto step = [&](uint16_t pass, bool commit) {
    Entry out(QE_COMMAND, Q_CANCEL_CMD);
    EXPECT_EQ(rq_trans_start(ctx()), 0);
    const uint16_t rc = rq_cancel_req(ctx(), &out.q(), pass);
    EXPECT_EQ(commit ? rq_trans_commit(ctx()) : rq_trans_rollback(ctx()), 0);
    return rc == 0 ? "built " + std::string(co::bytes::field_get(out.q().destination, 64)) : std::to_string(rc);
  };
  EXPECT_EQ(step(RQ_DEST_LOCAL, false), "built t1");
  EXPECT_EQ(pending(12, "SRV1", "t1"), RQ_DELETE_PENDING) << "rolled back";
  EXPECT_EQ(step(RQ_DEST_LOCAL, true), "built t1");
  EXPECT_EQ(step(RQ_DEST_LOCAL, true), "built t2");
  EXPECT_EQ(step(RQ_DEST_LOCAL, true), std::to_string(RQ_RC_NOTHING));
  EXPECT_EQ(step(RQ_DEST_REMOTE, true), "built ") << "srv2's target, by its route";
  EXPECT_EQ(step(RQ_DEST_REMOTE, true), std::to_string(RQ_RC_NOTHING));
  for (const auto& [server, target] : under_way_targets)
    EXPECT_EQ(pending(12, server, target), RQ_DELETE_SCHEDULING) << target;
}

// The state a kill of the task left t1's cancel in, built by the test, and
// the command handed over again with recovery set (its element and record
// in 65), as the restarted main does: each target's cancel is on KVXSHIPT
// once, marked handed on (9), and the work queue is empty.
TEST_F(RhptCancel, AfterARestartEachTargetsCancelIsHandedOnOnceWhereverTheKillLeftIt) {
  enum Where { kNowhere, kWorkQueue, kScheduler };
  const struct {
    const char* state;
    uint16_t pending;  // t1's pending_cmd
    Where entry;       // where t1's cancel entry is
  } rows[] = {
      {"not built yet", RQ_DELETE_PENDING, kNowhere},
      {"built and committed, its entry not yet in the work queue", RQ_DELETE_SCHEDULING, kNowhere},
      {"its entry in the work queue, the hand-over not recorded", RQ_DELETE_SCHEDULING, kWorkQueue},
      {"the hand-over recorded, its entry still in the work queue", RQ_DELETE_SCHEDULED, kWorkQueue},
      {"its entry moved to the scheduler", RQ_DELETE_SCHEDULED, kScheduler},
  };
  uint32_t seq = 20;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.state);
    under_way(++seq);
    for (const auto& [server, target] : {std::pair{"SRV1", "t1"}, {"SRV1", "t2"}, {"srv2", "r1"}})
      set_pending(seq, server, target, RQ_DELETE_PENDING);
    Entry cancel = command(Q_CANCEL_CMD, seq);
    // t1's cancel entry as the walk builds it (first in walk order).
    std::memcpy(rhpt(ctx())->work_entry, &cancel.q(), QE_EMPTY_LEN);
    rhpt(ctx())->cancel_levels = 0;
    Entry built(QE_COMMAND, Q_CANCEL_CMD);
    ASSERT_EQ(rq_trans_start(ctx()), 0);
    ASSERT_EQ(rq_cancel_req(ctx(), &built.q(), RQ_DEST_LOCAL), 0);
    ASSERT_EQ(rq_trans_rollback(ctx()), 0);
    ASSERT_EQ(co::bytes::field_get(built.q().destination, 64), "t1");
    set_pending(seq, "SRV1", "t1", row.pending);
    CO_QUEUE_REC* to = row.entry == kWorkQueue ? rhpt(ctx())->work_q : rq_tws(ctx())->sched_q;
    uint16_t recid = 0;
    if (row.entry != kNowhere) {
      ASSERT_EQ(co_add_secq(ctx(), to, built.buf.data(), built.size(ctx()), &recid, nullptr), 0);
    }
    const uint16_t command_recid = enqueue(cancel, RQ_SCHEDULING);
    again(command_recid);
    EXPECT_EQ(record_status(command_recid), RQ_SCHEDULED) << log();
    EXPECT_EQ(work_entries(), 0u);
    std::vector<std::string> sent;
    for (const Scheduled& x : read_scheduled(ctx(), rq_tws(ctx())->sched_q))
      if (x.seq == static_cast<uint32_t>(seq) && x.type == Q_CANCEL_CMD)
        sent.push_back(x.destination.empty() ? x.connection + ":" + x.blocks.at(0) : x.destination);
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"CONN2:NET2.SRV2:R1", "t1", "t2"})) << log();
    for (const auto& [server, target] : {std::pair{"SRV1", "t1"}, {"SRV1", "t2"}, {"srv2", "r1"}})
      EXPECT_EQ(pending(seq, server, target), RQ_DELETE_SCHEDULED) << target;
  }
}

// A target list that names a target without record cancels the others it
// names; a server list naming a server the function does not use still
// cancels on the servers it does.
TEST_F(RhptCancel, NamesWithoutRecordsArePassedOverAndTheOthersCancelled) {
  ASSERT_EQ(add_target("t9", DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
  under_way(8);
  Entry by_target = command(Q_CANCEL_CMD, 8);
  add_targets(by_target, {"t9", "t1", "t3"});
  run(by_target);
  EXPECT_EQ(pending(8, "SRV1", "t1"), RQ_DELETE_SCHEDULED) << log();
  EXPECT_EQ(st(8, DB_RQT, "SRV1", "t3"), DELETED_BY_USER);
  EXPECT_EQ(pending(8, "SRV1", "t2"), RQ_NO_PENDING_CMD);
  EXPECT_EQ(st(8, DB_RQT, "srv2", "r1"), RQ_SCHEDULED);
  ASSERT_EQ(cancels().size(), 1u);

  under_way(9);
  Entry by_server = command(Q_CANCEL_CMD, 9);
  name_servers(by_server, {"srv3", "SRV1"});
  run(by_server);
  for (const char* t : {"t1", "t2"}) EXPECT_EQ(pending(9, "SRV1", t), RQ_DELETE_SCHEDULED) << t << log();
  EXPECT_EQ(pending(9, "srv2", "r1"), RQ_NO_PENDING_CMD);
  EXPECT_EQ(cancels().size(), 3u);
}

// t2, handed over, is deleted from the configuration: the cancel passes its
// record over (no name reaches it) and cancels the others, t3 behind it in
// the walk too; the scheduler's failure of t2's work then ends it.
TEST_F(RhptCancel, TheRecordOfADeletedTargetIsPassedOverAndTheOthersCancelled) {
  under_way(10);
  const Bytes head = rec(DB_RQT, 10, "", "SRV1", "t2");
  ASSERT_EQ(trg_test::del(ctx(), "t2"), 0);
  Entry cancel = command(Q_CANCEL_CMD, 10);
  run(cancel);
  EXPECT_EQ(pending(10, "SRV1", "t1"), RQ_DELETE_SCHEDULED) << log();
  EXPECT_EQ(st(10, DB_RQT, "SRV1", "t3"), DELETED_BY_USER);
  EXPECT_EQ(pending(10, "srv2", "r1"), RQ_DELETE_SCHEDULED);
  const std::vector<std::string> sent = cancels();
  ASSERT_EQ(sent.size(), 2u) << log();
  EXPECT_EQ(sent[0].substr(0, 4), "t1||");
  auto gone = [&] {
    Bytes t(head.size(), 0);
    uint32_t number = 0;
    EXPECT_EQ(db_get_rqt_gone(ctx(), head.data(), &number, t.data(), static_cast<uint32_t>(t.size())), 0);
    return t;
  };
  EXPECT_EQ(load16le(&gone()[rhdb_target::pending_cmd]), RQ_NO_PENDING_CMD);
  Entry failed = install_report(10, VL_SENSE_NO_TARGET, "t2");
  ASSERT_EQ(apply_update(failed), 0) << log();
  EXPECT_EQ(load16le(&gone()[rhdb_target::status]), RQ_COMPLETED_NOK);
}

// The request's originator is deleted from the configuration while its
// targets are under way: the cancel still reaches each of them, in this
// server's name, and the task goes on (before, it stopped at every start).
TEST_F(RhptCancel, ARequestWhoseOriginatorWasDeletedIsStillCancelled) {
  ASSERT_EQ(add_target("o1", DB_TARGET_LOCAL, "NET1", "SRV1"), 0);
  under_way(11, "o1");
  ASSERT_EQ(trg_test::del(ctx(), "o1"), 0);
  Entry cancel = command(Q_CANCEL_CMD, 11);
  run(cancel);
  for (const char* t : {"t1", "t2"}) EXPECT_EQ(pending(11, "SRV1", t), RQ_DELETE_SCHEDULED) << t << log();
  EXPECT_EQ(pending(11, "srv2", "r1"), RQ_DELETE_SCHEDULED);
  EXPECT_EQ(st(11, DB_RQT, "SRV1", "t3"), DELETED_BY_USER);
  const std::vector<std::string> sent = cancels();
  ASSERT_EQ(sent.size(), 3u) << log();
  EXPECT_EQ(sent[2], "|CONN2|NET2.SRV2:R1");
  for (const Scheduled& s : read_scheduled(ctx(), rq_tws(ctx())->sched_q)) {
    if (s.type == Q_CANCEL_CMD) {
      EXPECT_EQ(s.originator, "SRV1");
    }
  }
}

TEST_F(RhptCancel, ACancelOfARequestNoLongerThereHasNothingToDo) {
  Entry cancel = command(Q_CANCEL_CMD, 99);
  run(cancel);
  EXPECT_TRUE(cancels().empty());
  std::memcpy(rhpt(ctx())->work_entry, &cancel.q(), QE_EMPTY_LEN);
  Entry out(QE_COMMAND, Q_CANCEL_CMD);
  EXPECT_EQ(rq_cancel_req(ctx(), &out.q(), RQ_DEST_LOCAL), RQ_RC_NOTHING);
}

// A failure report's connection list: this server's waiting and held
// targets in one block, another server's in its own, a completed target
// left out; this server alone when asked.
TEST_F(RhptCancel, FailureReportsReachEachServersWaitingAndHeldTargetsInOneBlock) {
  explode(3, {"t1", "t2", "t3", "t4", "r1"});
  report_on(3, "t4", 0);
  Entry hold = command(Q_HOLD_CMD, 3);
  add_targets(hold, {"t2"});
  run(hold);
  ASSERT_EQ(st(3, DB_RQT, "SRV1", "t2"), RQ_HELD);
  Bytes root = rec(DB_RQR, 3), fn = rec(DB_RQF, 3);
  auto blocks_of = [&](bool this_server_only) {
    Entry e(QE_REPORT, Q_INSTALL_RPT);
    bld_queue_com(ctx(), &e.q(), fn.data(), root.data());
    RQ_CONN_LIST list;
    EXPECT_EQ(bld_conn_lst_com(ctx(), &e.q(), nullptr, fn.data(), list, nullptr, nullptr, this_server_only), 0)
        << log();
    EXPECT_EQ(co_v_struc_ptr(ctx(), &e.q(), e.cap(), V_ADDRESS_LIST), nullptr) << "no address list is left";
    std::vector<std::string> out;
    for (const RQ_CONN_BLOCK& b : list)
      for (const std::string& s : address_blocks(b.addresses.data())) out.push_back(s);
    return out;
  };
  const RGN_REN& here = rq_tws(ctx())->local_rr;
  const std::string local = std::string(co::bytes::field_get(here.rgn, 8)) + "." +
                            std::string(co::bytes::field_get(here.ren, 8)) + ":T1,T2,T3";
  EXPECT_EQ(blocks_of(false), (std::vector<std::string>{local, "NET2.SRV2:R1"}));
  EXPECT_EQ(blocks_of(true), (std::vector<std::string>{local}));
}

// The ordered list's return code of a record no longer listed changes
// nothing; a status with flags 0 leaves the record's and the element's flags.
TEST_F(RhptCancel, StatusAndReturnCodeOfTheOrderedList) {
  Entry e = request(4, {"t1"});
  e.q().req_flags = 0x40;
  const uint16_t recid = enqueue(e);
  ASSERT_EQ(rq_lock(ctx()), 0);
  uint16_t prev = 0, index = 0;
  ASSERT_EQ(rq_search_recid(ctx(), recid, &prev, &index), 1);
  rq_tws(ctx())->ord_ctl->elem[index].flags = 0x80;
  ASSERT_EQ(rq_unlock(ctx()), 0);
  rq_set_rc(ctx(), static_cast<uint16_t>(recid + 100), 6);
  EXPECT_EQ(element(recid)->ret_code, 0);
  rq_set_status(ctx(), &e.q(), recid, RQ_SCHEDULED, 0, 12, 3);
  EXPECT_EQ(element(recid)->status, RQ_SCHEDULED);
  EXPECT_EQ(element(recid)->ret_code, 12);
  EXPECT_EQ(element(recid)->flags, 0x80u);
  Bytes buf(QE_MAX_LEN);
  uint16_t len = static_cast<uint16_t>(buf.size());
  ASSERT_EQ(co_getelt_secq(ctx(), rq_tws(ctx())->ord_q, buf.data(), &len, recid, nullptr), 0);
  const auto* stored = reinterpret_cast<const QUEUE_ENTRY*>(buf.data());
  EXPECT_EQ(stored->status, RQ_SCHEDULED);
  EXPECT_EQ(stored->req_flags, 0x40u);
}

// An entry that cannot be routed goes back to its origin (srv2, over
// CONN2) as its error report, without the file use the entry held.
TEST_F(RhptCancel, ARoutingFailureReportGoesBackWithoutFileUses) {
  Entry e = remote(12, {{"NET3.SRV3", {"Q1"}}});
  e.q().dc_names.data_ufid = {5, 6, 7};
  e.q().dc_names.int_source_ufid = {8, 9, 10};
  set_text(e.q().dc_names.data_file.name, "/data/held.file");
  uint16_t scheduled = 0;
  rq_fail_qentry(ctx(), 0, &e.q(), 0, 0x801C0001, &scheduled);
  EXPECT_EQ(scheduled, 1);
  std::vector<Scheduled> reports;
  for (const Scheduled& s : read_scheduled(ctx(), rq_tws(ctx())->sched_q))
    if (s.type == Q_INSTALL_RPT) reports.push_back(s);
  ASSERT_EQ(reports.size(), 1u) << log();
  EXPECT_EQ(reports[0].connection, "CONN2");
  EXPECT_EQ(reports[0].data.file_id, QE_NO_UFID);
}

// A function of another server's request whose window shut here fails for
// this server's targets: recorded in the tree, and its error report goes
// on toward the origin (srv2, over CONN2).
TEST_F(RhptCancel, AFailedSubrequestsReportGoesOnTowardItsOrigin) {
  const RGN_REN& here = rq_tws(ctx())->local_rr;
  const std::string local =
      std::string(co::bytes::field_get(here.rgn, 8)) + "." + std::string(co::bytes::field_get(here.ren, 8));
  Entry e = remote(13, {{local, {"T1", "T2"}}});
  e.q().exec_time_wnd.notaft = {{2020, 1, 1}, {0, 0, 0, 0}};
  const uint16_t recid = hand_over(e);
  ASSERT_NE(element(recid), nullptr) << log();
  again(recid);
  for (const char* t : {"t1", "t2"}) {
    Bytes r = remote_node(DB_RQT, 13, "F1", "SRV1", t);
    ASSERT_FALSE(r.empty()) << t << log();
    EXPECT_EQ(co::bytes::load32le(&r[rhdb_target::error_code]), RQ_ERR_WINDOW_CLOSED) << t;
  }
  size_t to_origin = 0;
  for (const Scheduled& s : read_scheduled(ctx(), rq_tws(ctx())->sched_q))
    to_origin += s.type == Q_INSTALL_RPT && s.connection == "CONN2";
  EXPECT_GE(to_origin, 1u) << log();
}

}  // namespace
}  // namespace rhpt_test
