// Fetch requests and successful fetch reports applied to the tree of a
// really exploded request whose function the test makes a retrieve: the
// pending command 1 -> 4 -> 7 (an STS fetch 5 -> 6), the root leaving 33
// once, the fetched name in every record, the replace option, and the
// updates that change nothing.
#include "mora/co/glob.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rhpt/tests/rhpt_testenv.h"
#include "mora/rq/rq_rhdb_io.h"

namespace rhpt_test {
namespace {

constexpr size_t kTypeData = rhdb_funct::subreq + rhdb_subreq::type_data;

class RhptFetch : public RhptElement {
 protected:
  // A retrieve of this server for t1 and t2 whose function waits in
  // `status` with `pending`, the root waiting with `waiting` functions.
  void retrieve(uint32_t seq, uint16_t status, uint16_t pending, uint16_t waiting = 2) {
    seq_ = seq;
    Entry e = request(seq, {"t1", "t2"});
    expect_exploded(hand_over(e), seq);
    Bytes fn = rec(DB_RQF, seq);
    store16le(&fn[rhdb_funct::type], QE_TYPE_FETCH);
    store16le(&fn[rhdb_funct::status], status);
    store16le(&fn[rhdb_funct::pending_cmd], pending);
    ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQF, fn), DBE_REPLACED);
    Bytes root = rec(DB_RQR, seq);
    store16le(&root[rhdb_root::counts + 2 * RHDB_WAITING], waiting);
    ASSERT_EQ(rq_rhdb::put(ctx(), DB_RQR, root), DBE_REPLACED);
  }
  Entry fetch_request(uint32_t flags = 0x02) {
    Entry e = entry(QE_REQUEST, QE_TYPE_FETCH, seq_);
    e.q().flags = flags;
    return e;
  }
  // A successful fetch report: the data file 7 fetched under `name`.
  Entry fetch_report(const char* name, uint16_t replace = 1, uint32_t flags = 0x02) {
    Entry e = entry(QE_REPORT, Q_FETCH_RPT, seq_);
    e.q().flags = flags;
    e.q().dc_names.data_ufid = {7, 1, 1};
    e.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
    set_text(e.q().dc_names.data_file.name, "/data/fetched.file");
    e.q().dc_names.data_file.word = 18;
    store16le(&e.q().type_data[16 + 2], replace);
    co_dot_to_glob(ctx(), reinterpret_cast<dc_glob*>(&e.q().type_data[16 + 60]), name);
    return e;
  }
  uint16_t fn_word(size_t at) { return load16le(&rec(DB_RQF, seq_)[at]); }
  uint16_t root_word(size_t at) { return load16le(&rec(DB_RQR, seq_)[at]); }
  uint16_t root_waiting() { return root_word(rhdb_root::counts + 2 * RHDB_WAITING); }
  std::string name_at(const Bytes& r, size_t at) {
    return std::string(co::bytes::field_get(reinterpret_cast<const char*>(&r[at]), 256));
  }

  uint32_t seq_ = 0;
};

TEST_F(RhptFetch, ARetrieveIsScheduledOnceThenProcessedUnderItsFetchedName) {
  retrieve(1, RQ_WAIT_FOR_SCHED, RQ_NO_PENDING_CMD);
  Entry req = fetch_request();
  ASSERT_EQ(upd_fetch_req(ctx(), &req.q(), RQ_UPD_REQUEST), 0) << log();
  EXPECT_EQ(fn_word(rhdb_funct::status), RQ_SCHEDULING);
  EXPECT_EQ(fn_word(rhdb_funct::pending_cmd), RQ_FETCH_SCHEDULED);
  EXPECT_EQ(root_word(rhdb_root::status), RQ_SCHEDULING);
  EXPECT_EQ(root_waiting(), 1);
  // Taken again: written as it is, the root keeps its count.
  ASSERT_EQ(upd_fetch_req(ctx(), &req.q(), RQ_UPD_REQUEST), 0) << log();
  EXPECT_EQ(fn_word(rhdb_funct::pending_cmd), RQ_FETCH_SCHEDULED);
  EXPECT_EQ(root_word(rhdb_root::status), RQ_SCHEDULING);
  EXPECT_EQ(root_waiting(), 1);

  Entry rpt = fetch_report("FETCHED.UNDER.NEW");
  ASSERT_EQ(upd_fetch_rpt(ctx(), &rpt.q(), RQ_UPD_REPORT), 0) << log();
  const Bytes fn = rec(DB_RQF, 1);
  EXPECT_EQ(load16le(&fn[rhdb_funct::pending_cmd]), RQ_FETCH_PROCESSED);
  EXPECT_EQ(co::bytes::load32le(&fn[rhdb_funct::data_ufid]), 7u);
  EXPECT_EQ(name_at(fn, rhdb_funct::data_file + 4), "/data/fetched.file");
  EXPECT_EQ(load16le(&fn[kTypeData]), 1);
  EXPECT_EQ(load16le(&fn[kTypeData + 2]), 1);
  for (const char* t : {"t1", "t2"})
    EXPECT_EQ(name_at(rec(DB_RQT, 1, "", "SRV1", t), rhdb_target::object_name), "FETCHED.UNDER.NEW") << t;
  EXPECT_EQ(name_at(rec(DB_RQD, 1, "", "SRV1"), rhdb_domain::object_name), "FETCHED.UNDER.NEW");
  EXPECT_EQ(name_at(rec(DB_RQR, 1), rhdb_root::object_name), "FETCHED.UNDER.NEW");

  // A second report changes nothing.
  Entry again = fetch_report("OTHER.NAME.TWO", 3);
  ASSERT_EQ(upd_fetch_rpt(ctx(), &again.q(), RQ_UPD_REPORT), 0) << log();
  EXPECT_EQ(rec(DB_RQF, 1), fn);
  EXPECT_EQ(name_at(rec(DB_RQD, 1, "", "SRV1"), rhdb_domain::object_name), "FETCHED.UNDER.NEW");
}

TEST_F(RhptFetch, AnStsFetchGoesFromReadyToScheduledAndTheWrongRoadChangesNothing) {
  retrieve(2, RQ_SCHEDULING, RQ_STS_FETCH_READY);
  Entry sts = fetch_request(0x400);
  ASSERT_EQ(upd_fetch_req(ctx(), &sts.q(), RQ_UPD_REQUEST), 0) << log();
  EXPECT_EQ(fn_word(rhdb_funct::pending_cmd), RQ_STS_FETCH_SCHED);
  EXPECT_EQ(root_word(rhdb_root::status), RQ_SCHEDULING);
  EXPECT_EQ(root_waiting(), 2) << "the function did not leave 33";
  // A source fetch for an STS function, and the other way round.
  const Bytes before = rec(DB_RQF, 2);
  Entry source = fetch_request();
  ASSERT_EQ(upd_fetch_req(ctx(), &source.q(), RQ_UPD_REQUEST), 0);
  EXPECT_EQ(rec(DB_RQF, 2), before);
}

// Functions past fetching or in no fetching state are left as they are.
TEST_F(RhptFetch, UpdatesForFunctionsNoLongerFetchingChangeNothing) {
  struct Case {
    const char* what;
    uint16_t status, pending;
    bool request;  // else a report
  } cases[] = {
      {"request for a completed function", RQ_COMPLETED_OK, RQ_NO_PENDING_CMD, true},
      {"request for a held function", RQ_HELD, RQ_NO_PENDING_CMD, true},
      {"report for a completed function", RQ_COMPLETED_OK, RQ_FETCH_SCHEDULED, false},
      {"report for a processed fetch", RQ_SCHEDULING, RQ_FETCH_PROCESSED, false},
  };
  uint32_t seq = 3;
  for (const Case& c : cases) {
    retrieve(seq++, c.status, c.pending);
    const Bytes fn = rec(DB_RQF, seq_), root = rec(DB_RQR, seq_);
    Entry req = fetch_request();
    Entry rpt = fetch_report("NEVER.TAKEN.NAME");
    const uint16_t rc = c.request ? upd_fetch_req(ctx(), &req.q(), RQ_UPD_REQUEST)
                                  : upd_fetch_rpt(ctx(), &rpt.q(), RQ_UPD_REPORT);
    EXPECT_EQ(rc, 0) << c.what;
    EXPECT_EQ(rec(DB_RQF, seq_), fn) << c.what;
    EXPECT_EQ(rec(DB_RQR, seq_), root) << c.what;
  }
}

// A held function takes its report; a replace option outside 1 to 3 is
// stored as 2.
TEST_F(RhptFetch, TheReportsReplaceOptionIsKeptOrDefaulted) {
  const std::pair<uint16_t, uint16_t> cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 3}, {7, 2}};
  uint32_t seq = 10;
  for (auto [given, stored] : cases) {
    retrieve(seq++, RQ_HELD, RQ_FETCH_SCHEDULED);
    Entry rpt = fetch_report("SOME.FETCHED.NAME", given, 0);  // a send's fetch: its name stays
    ASSERT_EQ(upd_fetch_rpt(ctx(), &rpt.q(), RQ_UPD_REPORT), 0) << log();
    EXPECT_EQ(fn_word(kTypeData + 2), stored) << given;
    EXPECT_EQ(fn_word(rhdb_funct::pending_cmd), RQ_FETCH_PROCESSED) << given;
    EXPECT_EQ(name_at(rec(DB_RQD, seq_, "", "SRV1"), rhdb_domain::object_name), "SOFT.WARE.ONE") << given;
  }
}

// The retrieve of another server: its target's update, and the report
// goes on naming this server as the intermediate source.
TEST_F(RhptFetch, AReportOfARetrieveIssuedElsewhereNamesThisServerAsIntermediateSource) {
  Entry request = remote(20, {{"NET1.NET1", {"T1"}}});
  hand_over(request);
  ASSERT_FALSE(remote_node(DB_RQT, 20, "F1", "SRV1", "t1").empty()) << log();
  Entry rpt = fetch_report("FETCHED.ELSEWHERE");
  rpt.q().req_id = remote_id(20);
  set_text(rpt.q().subreq_id, "F1");
  set_text(rpt.q().destination, "t1");
  add_addresses(rpt, {{"NET1.NET1", {"T1"}}}, "NET2.SRV2");
  upd_fetch_rpt(ctx(), &rpt.q(), RQ_UPD_REPORT);
  EXPECT_EQ(co::bytes::field_get(rpt.q().int_source), "SRV1");
  auto* head = static_cast<V_ADDRESS_HEAD*>(co_v_struc_ptr(ctx(), &rpt.q(), QE_MAX_LEN, V_ADDRESS_LIST));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(rhmn_test::text(head->int_source), "NET1.NET1");
  // One that names its intermediate source keeps it.
  Entry named = fetch_report("FETCHED.ELSEWHERE");
  named.q().req_id = remote_id(20);
  set_text(named.q().destination, "t1");
  named.q().dc_names.int_source_ufid.file_id = 9;
  set_text(named.q().int_source, "srv3");
  upd_fetch_rpt(ctx(), &named.q(), RQ_UPD_REPORT);
  EXPECT_EQ(co::bytes::field_get(named.q().int_source), "srv3");
}

}  // namespace
}  // namespace rhpt_test
