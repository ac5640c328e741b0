// Execution of exploded requests in the test's own task: the hand-over of
// this server's targets one entry each, the targets behind other servers
// merged per subrequest and connection, routing failures turned into error
// reports, authorize requests carried out here with both user exits, and
// the element ending in 66.
#include <fstream>

#include "mora/co/uexit.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rhpt/tests/rhpt_testenv.h"

namespace rhpt_test {
namespace {

class RhptExec : public RhptElement {
 protected:
  void SetUp() override {
    RhptTest::SetUp();
    if (IsSkipped()) return;
    // srv2 and srv3 share CONN2, one route exact and one wildcard; srv4 has
    // no route.
    write_routes("NET2.SRV2 CONN2 2\nNET3.* CONN2 5\n");
    ASSERT_EQ(db_req_test::add_target(ctx(), "srv4", "NET4", "SRV4", true), 0);
    ASSERT_EQ(add_target("r2", DB_CLIENT | DB_TARGET_REMOTE, "NET2", "srv2"), 0);
    ASSERT_EQ(add_target("s1", DB_CLIENT | DB_TARGET_REMOTE, "NET4", "srv4"), 0);
    ASSERT_EQ(rhpt_start(ctx()), 0) << log();
    ASSERT_EQ(rq_lock(ctx()), 0);
    mr_order_list(ctx());
    ASSERT_EQ(rq_unlock(ctx()), 0);
  }

  // Explodes the request, then executes its element.
  uint16_t explode_and_execute(Entry& e, uint32_t seq) {
    const uint16_t recid = hand_over(e);
    expect_exploded(recid, seq);
    Bytes buf(QE_MAX_LEN);
    uint16_t len = static_cast<uint16_t>(buf.size());
    EXPECT_EQ(co_getelt_secq(ctx(), rq_tws(ctx())->ord_q, buf.data(), &len, recid, nullptr), 0);
    RQ_TWS* tws = rq_tws(ctx());
    EXPECT_EQ(rq_lock(ctx()), 0);
    tws->ord_ctl->recptr = recid;
    EXPECT_EQ(rq_unlock(ctx()), 0);
    rhpt_handle_element(ctx());
    return recid;
  }

  std::vector<Scheduled> scheduled() { return read_scheduled(ctx(), rq_tws(ctx())->sched_q); }
  size_t work_queue_entries() { return read_scheduled(ctx(), rhpt(ctx())->work_q).size(); }
  uint16_t target_status(uint32_t seq, const char* server, const char* target) {
    Bytes r = rec(DB_RQT, seq, "", server, target);
    return r.empty() ? 0 : load16le(&r[rhdb_target::status]);
  }
};

TEST_F(RhptExec, LocalTargetsGoOneByOneAndRemoteOnesOnePerConnection) {
  Entry e = request(1, {"t1", "t2", "r1", "r2", "q1", "s1"});
  const uint16_t recid = explode_and_execute(e, 1);
  const std::vector<Scheduled> s = scheduled();
  ASSERT_EQ(s.size(), 3u) << log();
  EXPECT_EQ(s[0].destination, "t1");
  EXPECT_EQ(s[1].destination, "t2");
  EXPECT_EQ(s[0].blocks, std::vector<std::string>{"NET1.NET1:T1"});
  // srv2's two targets in one block, srv3's beside it, on one connection
  // with the higher hop count.
  EXPECT_EQ(s[2].destination, "");
  EXPECT_EQ(s[2].connection, "CONN2");
  EXPECT_EQ(s[2].hops, 5);
  std::vector<std::string> blocks = s[2].blocks;
  std::sort(blocks.begin(), blocks.end());
  EXPECT_EQ(blocks, (std::vector<std::string>{"NET2.SRV2:R1,R2", "NET3.SRV3:Q1"}));
  EXPECT_EQ(work_queue_entries(), 0u);

  for (auto [server, target] : {std::pair{"SRV1", "t1"}, {"SRV1", "t2"}, {"srv2", "r1"}, {"srv2", "r2"},
                                {"srv3", "q1"}})
    EXPECT_EQ(target_status(1, server, target), RQ_SCHEDULED) << target;
  // No route to srv4: its target ends with the routing error.
  EXPECT_EQ(target_status(1, "srv4", "s1"), RQ_COMPLETED_NOK) << log();
  EXPECT_TRUE(logged("KVXRQ081E")) << log();
  Bytes f = rec(DB_RQF, 1);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_WAITING), 0);
  EXPECT_EQ(count(f, rhdb_funct::domain_counts, RHDB_COMPLETED), 1);
  EXPECT_EQ(count(f, rhdb_funct::target_counts, RHDB_WAITING), 0);
  EXPECT_EQ(load16le(&f[rhdb_funct::status]), RQ_SCHEDULED);
  EXPECT_EQ(load16le(&rec(DB_RQR, 1)[rhdb_root::status]), RQ_SCHEDULING);
  // The element ends in 66.
  const ORD_ELEM* el = element(recid);
  ASSERT_NE(el, nullptr);
  EXPECT_EQ(el->status, RQ_SCHEDULED);
  EXPECT_EQ(el->ret_code, 0);
  EXPECT_EQ(record_status(recid), RQ_SCHEDULED);

  // A second execution finds nothing more to hand over.
  ASSERT_EQ(rq_lock(ctx()), 0);
  rq_tws(ctx())->ord_ctl->recptr = recid;
  ASSERT_EQ(rq_unlock(ctx()), 0);
  rhpt_handle_element(ctx());
  EXPECT_EQ(scheduled().size(), 3u);
}

TEST_F(RhptExec, AuthorizeIsCarriedOutHereWithBothExitsAndNeverScheduled) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "the installation's exit library records its calls (KVXCX_RECORD) in the test build only";
#endif
  const fs::path record = dir() / "exits.txt";
  ::setenv("KVXCX_RECORD", record.c_str(), 1);
  Entry e = request(2, {"t1"}, Q_AUTHORIZE_REQ);
  const uint16_t recid = explode_and_execute(e, 2);
  ::unsetenv("KVXCX_RECORD");
  EXPECT_TRUE(scheduled().empty());
  EXPECT_EQ(work_queue_entries(), 0u);
  const uint16_t t1 = target_status(2, "SRV1", "t1");
  EXPECT_TRUE(t1 == RQ_COMPLETED_OK || t1 == RQ_COMPLETED_NOK) << t1;
  EXPECT_TRUE(logged("KVXRQ107I") || logged("KVXRQ106E")) << log();
  EXPECT_EQ(element(recid)->status, RQ_SCHEDULED);
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find(" user=")));
  EXPECT_EQ(lines, (std::vector<std::string>{"sx_server_request type=65", "sx_server_report type=33"}));
}

TEST_F(RhptExec, AnInstallCallsTheRequestExitOncePerEntry) {
#ifndef KVX_TEST_FLAVOUR
  GTEST_SKIP() << "the installation's exit library records its calls (KVXCX_RECORD) in the test build only";
#endif
  const fs::path record = dir() / "exits.txt";
  ::setenv("KVXCX_RECORD", record.c_str(), 1);
  Entry e = request(3, {"t1", "r1"});
  explode_and_execute(e, 3);
  ::unsetenv("KVXCX_RECORD");
  std::ifstream in(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find(" user=")));
  EXPECT_EQ(lines, (std::vector<std::string>{"sx_server_request type=1", "sx_server_request type=1"}));
}

TEST_F(RhptExec, AClosedWindowWithFlag1FailsTheWholeSubrequest) {
  Entry e = request(4, {"t1", "r1"});
  e.q().exec_time_wnd.notaft = {{2021, 1, 1}, {23, 0, 0, 0}};
  e.q().exec_wnd_word = 1;
  explode_and_execute(e, 4);
  EXPECT_TRUE(scheduled().empty()) << log();
  EXPECT_TRUE(logged("KVXRQ068W")) << log();
  EXPECT_EQ(target_status(4, "SRV1", "t1"), RQ_COMPLETED_NOK);
  EXPECT_EQ(target_status(4, "srv2", "r1"), RQ_COMPLETED_NOK);
}

// A window end with a date and no time, as a rescheduled recurring
// instance has it, closes when its day ends: today's lets the request on,
// a past day's fails it, the message naming the day's last second.
TEST_F(RhptExec, AWindowEndWithADateAndNoTimeClosesWhenItsDayEnds) {
  mrx_date today{};
  mrx_time now{};
  co_date_time(ctx(), &today, &now);
  Entry e = request(4, {"t1"});
  e.q().exec_time_wnd.notaft = {today, {0xFF, 0xFF, 0xFF, 0}};
  e.q().exec_wnd_word = 1;
  explode_and_execute(e, 4);
  EXPECT_FALSE(scheduled().empty()) << log();
  EXPECT_FALSE(logged("KVXRQ068W")) << log();

  Entry past = request(5, {"t1"});
  past.q().exec_time_wnd.notaft = {{2021, 1, 1}, {0xFF, 0xFF, 0xFF, 0}};
  past.q().exec_wnd_word = 1;
  explode_and_execute(past, 5);
  EXPECT_TRUE(logged("KVXRQ068W: The execution window of the subrequest closed on 01/01/21 23:59:59")) << log();
  EXPECT_EQ(target_status(5, "SRV1", "t1"), RQ_COMPLETED_NOK);
  // The target's report names a catalog message by its name and number.
  const Bytes t = rec(DB_RQT, 5, "", "SRV1", "t1");
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(load16le(&t[rhdb_target::report]), 1);
  const std::string name(reinterpret_cast<const char*>(&t[rhdb_target::report + 2]), 9);
  EXPECT_EQ(name.substr(0, 3), "KVX") << name;
  EXPECT_NE(load16le(&t[rhdb_target::report + 2 + 10]), 0);
}

// A function that cannot go to its destinations (an install of an object
// catalogued compressed): each target gets its failure report with the
// reason's sense code and completes, and nothing is scheduled. Without the
// report a target would wait for ever.
TEST_F(RhptExec, AFunctionThatCannotGoToItsDestinationsFailsEachOfThem) {
  catalogue("PACKED.ONE", dir() / "packed", 1);
  Entry e = request(5, {"t1", "t2"});
  co_dot_to_glob(ctx(), &e.q().dc_names.stored_name.glob, "PACKED.ONE");
  const uint16_t recid = explode_and_execute(e, 5);
  EXPECT_TRUE(scheduled().empty()) << log();
  for (const char* t : {"t1", "t2"}) {
    Bytes r = rec(DB_RQT, 5, "", "SRV1", t);
    ASSERT_FALSE(r.empty()) << t;
    EXPECT_EQ(load16le(&r[rhdb_target::status]), RQ_COMPLETED_NOK) << t << log();
    EXPECT_EQ(co::bytes::load32le(&r[rhdb_target::error_code]), 0x08380008u) << t;
  }
  EXPECT_EQ(load16le(&rec(DB_RQR, 5)[rhdb_root::status]), RQ_COMPLETED_NOK);
  EXPECT_TRUE(logged("KVXRQ133E")) << log();
  EXPECT_EQ(element(recid)->status, RQ_SCHEDULED);
}

TEST_F(RhptExec, TheStartFindsACandidateOnlyWhereTheRulesAllowOne) {
  Entry e = request(5, {"t1"});
  expect_exploded(hand_over(e), 5);
  // The start reads the request's entry from the work entry, as the execution leaves it.
  std::memcpy(rhpt(ctx())->work_entry, e.buf.data(), e.size(ctx()));
  auto set = [&](int32_t db, size_t at, uint16_t value) {
    Bytes r = rec(db, 5);
    store16le(&r[at], value);
    void* key = r.data();
    ASSERT_EQ(db_put(ctx(), db, 0, &key, r.data(), static_cast<uint32_t>(r.size())), DBE_REPLACED);
  };
  struct Case {
    const char* what;
    uint16_t root_status, fn_pending, dest, rc;
  };
  const Case cases[] = {
      {"waiting, local targets", RQ_WAIT_FOR_SCHED, RQ_NO_PENDING_CMD, RQ_DEST_LOCAL, 0},
      {"waiting, no remote targets", RQ_WAIT_FOR_SCHED, RQ_NO_PENDING_CMD, RQ_DEST_REMOTE, RQ_RC_NOTHING},
      {"scheduled", RQ_SCHEDULED, RQ_NO_PENDING_CMD, RQ_DEST_LOCAL, RQ_RC_NOTHING},
      {"held", RQ_HELD, RQ_NO_PENDING_CMD, RQ_DEST_LOCAL, RQ_RC_NOTHING},
      {"a fetch scheduled", RQ_WAIT_FOR_SCHED, RQ_FETCH_SCHEDULED, RQ_DEST_LOCAL, RQ_RC_NOTHING},
      {"a fetch processed", RQ_SCHEDULING, RQ_FETCH_PROCESSED, RQ_DEST_LOCAL, 0},
      {"an unknown status", RQ_EXPLODING, RQ_NO_PENDING_CMD, RQ_DEST_LOCAL, RQ_RC_INVALID},
  };
  for (const Case& c : cases) {
    set(DB_RQR, rhdb_root::status, c.root_status);
    set(DB_RQF, rhdb_funct::pending_cmd, c.fn_pending);
    EXPECT_EQ(rq_start_req(ctx(), c.dest), c.rc) << c.what;
  }
  // Rewriting a record that is not there fails, and is rolled back.
  Bytes gone = rec(DB_RQR, 5);
  gone[80] = 99;  // another sequence number
  ASSERT_EQ(rq_trans_start(ctx()), 0);
  EXPECT_EQ(rq_update_entry(ctx(), DB_RQR, gone.data()), RQ_RC_FAILED);
  ASSERT_EQ(rq_trans_rollback(ctx()), 0);
  EXPECT_FALSE(has_root(99));
}

TEST_F(RhptExec, TwentyThreeHoursAreAddedForRemoteTargetsOnly) {
  date_time when{{2024, 2, 28}, {23, 0, 0, 0}};
  rq_add_hour(ctx(), &when);
  EXPECT_EQ(when.date.day, 29);
  EXPECT_EQ(when.time.hour, 22);
  when = {{2023, 12, 31}, {0, 30, 0, 0}};
  rq_add_hour(ctx(), &when);
  EXPECT_EQ(when.date.day, 31);
  EXPECT_EQ(when.time.hour, 23);
  when = {{2023, 12, 31}, {1, 0, 0, 0}};
  rq_add_hour(ctx(), &when);
  EXPECT_EQ(when.date.year, 2024);
  EXPECT_EQ(when.date.month, 1);
  EXPECT_EQ(when.date.day, 1);
  EXPECT_EQ(when.time.hour, 0);
}

}  // namespace
}  // namespace rhpt_test
