// Reports that leave this server, in the test's own task: who gets a copy
// (focal points, origin), the acceptance report of each type, error
// reports of refused requests, forwarding from the ordered queue and the
// restart rule of the report status.
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"
#include "mora/rhpt/tests/rhpt_testenv.h"

namespace rhpt_test {
namespace {

using rhmn_test::Addresses;
using rhmn_test::rr;

// Focal points F1 = srv2 and F2 = srv3; srv4 is a plain server.
class RhptReport : public RhptElement {
 protected:
  void SetUp() override {
    RhptTest::SetUp();
    if (IsSkipped()) return;
    write_routes("NET2.* CONN2 2\nNET3.* CONN3 2\nNET4.* CONN4 2\n");
    ASSERT_EQ(db_req_test::add_target(ctx(), "srv4", "NET4", "SRV4", true), 0);
    ASSERT_EQ(rhpt_start(ctx()), 0) << log();
    ASSERT_EQ(rq_lock(ctx()), 0);
    mr_order_list(ctx());
    ASSERT_EQ(rq_unlock(ctx()), 0);
    local_ = tws()->local_rr;
  }

  void set_focals(const std::vector<RGN_REN>& focals) {
    auto* list = static_cast<uint8_t*>(tws()->focal_list);
    ASSERT_GE(co::bytes::load32le(list), focals.size());
    store32le(list + 4, static_cast<uint32_t>(focals.size()));
    for (size_t i = 0; i < focals.size(); ++i) std::memcpy(list + 8 + 80 * i + 64, &focals[i], sizeof(RGN_REN));
  }

  // A report of another server's request (origin srv4) for a local target.
  Entry report(uint16_t type, uint16_t status, Addresses a) {
    Entry e(QE_REPORT, type);
    e.q().req_id = rhmn_test::make_id("USER1", "srv4", 7);
    e.q().dc_names.data_ufid.file_id = QE_NO_UFID;
    e.q().dc_names.int_source_ufid.file_id = QE_NO_UFID;
    store16le(&e.buf[QE_TYPE_DATA_OFF], status);
    a.add_to(ctx(), e);
    return e;
  }
  Addresses from(RGN_REN origin, std::vector<RGN_REN> blocks) {
    Addresses a;
    a.origin = origin;
    a.blocks = std::move(blocks);
    return a;
  }

  // The report-to servers of the copies put into KVXSHIPT since the last
  // call, in order.
  std::vector<std::string> copies() {
    std::vector<std::string> out;
    Bytes buf(QE_MAX_LEN);
    size_t n = 0;
    for (uint16_t recid = SECQ_START; n < 1000; ++n) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), tws()->sched_q, buf.data(), &len, &recid, nullptr) != 0) break;
      if (n < seen_) continue;
      auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), buf.data(), len, V_ADDRESS_LIST));
      RGN_REN to{};
      if (v) std::memcpy(&to, v + offsetof(V_ADDRESS_HEAD, report_to), sizeof to);
      out.push_back(rhmn_test::text(to) + "@" +
                    std::string(co::bytes::field_get(reinterpret_cast<QUEUE_ENTRY*>(buf.data())->connection, 16)));
    }
    seen_ = n;
    return out;
  }
  // The first copy not yet seen.
  Bytes next_copy() {
    Bytes buf(QE_MAX_LEN);
    uint16_t recid = SECQ_START;
    for (size_t n = 0; n <= seen_; ++n) {
      uint16_t len = static_cast<uint16_t>(buf.size());
      if (co_getnxt_secq(ctx(), tws()->sched_q, buf.data(), &len, &recid, nullptr) != 0) return {};
    }
    return buf;
  }

  size_t seen_ = 0;
  RGN_REN local_{};
  const RGN_REN f1_ = rr("NET2", "SRV2"), f2_ = rr("NET3", "SRV3"), srv4_ = rr("NET4", "SRV4");
};

TEST_F(RhptReport, EachDestinationGetsOneCopyByTheFocalPointRules) {
  set_focals({f1_, f2_});
  const std::string F1 = "NET2.SRV2@CONN2", F2 = "NET3.SRV3@CONN3", ORIGIN = "NET4.SRV4@CONN4";
  struct Case {
    const char* what;
    uint16_t type, status;
    uint32_t flags;
    uint16_t sense;
    RGN_REN origin;
    std::vector<RGN_REN> blocks;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"success of a local target", Q_INSTALL_RPT, 0, 0, 0, srv4_, {local_}, {F1, F2, ORIGIN}},
      {"failure of a local target", Q_INSTALL_RPT, 2, 0, 0, srv4_, {local_}, {F1, F2, ORIGIN}},
      {"the focal point the report came from", Q_INSTALL_RPT, 0, 0, 0, srv4_, {f1_, local_}, {F2, ORIGIN}},
      {"a focal point generated the request", Q_INSTALL_RPT, 0, 0, 0, f2_, {local_}, {F1, F2}},
      {"this server is the origin", Q_INSTALL_RPT, 0, 0, 0, local_, {local_}, {F1, F2}},
      {"not attempted", Q_INSTALL_RPT, 3, 0, 0, srv4_, {local_}, {ORIGIN}},
      {"accepted", Q_INSTALL_RPT, 4, 0, 0, srv4_, {local_}, {ORIGIN}},
      {"failed store", Q_STORE_RPT, 2, 0, 0x0838, srv4_, {local_}, {ORIGIN}},
      {"failed fetch", Q_FETCH_RPT, 2, 0, 0x0838, srv4_, {local_}, {ORIGIN}},
      {"successful fetch", Q_FETCH_RPT, 0, 0, 0, srv4_, {local_}, {ORIGIN}},
      {"file-id report", Q_UFID_RPT, 0, 0, 0, srv4_, {local_}, {ORIGIN}},
      {"close window", Q_CLOSE_CONN_WIN_RPT, 0, 0, 0, srv4_, {local_}, {ORIGIN}},
      {"success on an uncatalogued resource", Q_INITIATE_RPT, 0, RR_UNCAT_INITIATE, 0, srv4_, {local_}, {ORIGIN}},
      {"failure on an uncatalogued resource", Q_INITIATE_RPT, 2, RR_UNCAT_INITIATE, 0, srv4_, {local_},
       {F1, F2, ORIGIN}},
      {"registration report", Q_AUTOREG_RPT, 0, 0, 0, srv4_, {local_}, {F1, F2}},
      {"intermediate node", Q_INSTALL_RPT, 0, 0, 0, srv4_, {f1_}, {ORIGIN}},
  };
  for (const Case& c : cases) {
    Entry e = report(c.type, c.status, from(c.origin, c.blocks));
    e.q().flags = c.flags;
    store16le(&e.buf[QE_TYPE_DATA_OFF + 4], c.sense);
    ASSERT_EQ(rq_rpt_build_trans(ctx(), &e.q(), RQ_NO_WORK_RECID, 1), 0) << c.what;
    EXPECT_EQ(copies(), c.want) << c.what;
  }

  // A focal point without a route is skipped; the others still get theirs.
  set_focals({rr("NET9", "SRV9"), f1_});
  Entry e = report(Q_INSTALL_RPT, 0, from(srv4_, {local_}));
  ASSERT_EQ(rq_rpt_build_trans(ctx(), &e.q(), RQ_NO_WORK_RECID, 1), 0);
  EXPECT_EQ(copies(), (std::vector<std::string>{F1, ORIGIN}));
  // No focal point configured: exactly one copy, to the origin.
  set_focals({});
  e = report(Q_INSTALL_RPT, 0, from(srv4_, {local_}));
  ASSERT_EQ(rq_rpt_build_trans(ctx(), &e.q(), RQ_NO_WORK_RECID, 1), 0);
  EXPECT_EQ(copies(), std::vector<std::string>{ORIGIN});
  // A report without an address list goes nowhere.
  Entry bare(QE_REPORT, Q_INSTALL_RPT);
  ASSERT_EQ(rq_rpt_build_trans(ctx(), &bare.q(), RQ_NO_WORK_RECID, 1), 0);
  EXPECT_TRUE(copies().empty());
}

TEST_F(RhptReport, SenseCodesOfProcessingResults) {
  const std::vector<std::pair<uint16_t, uint32_t>> table = {
      {4, 0x08380058}, {5, 0x08380056}, {21, 0x08380010}, {32, 0x08380057}, {38, 0x084F0000},
      {42, 0x081F0000}, {46, 0x084F0000}, {0, 0},          {6, 0},          {33, 0}};
  for (auto [rc, sense] : table) EXPECT_EQ(rq_check_rc(ctx(), rc), sense) << rc;
}

// The acceptance report of each request type: the form its readers expect,
// and none (logged, nothing ended) for the types that have no form.
TEST_F(RhptReport, AcceptanceReportOfEachType) {
  struct Mark {
    size_t offset;
    uint16_t width, value;
  };
  struct Case {
    uint16_t request, report;
    size_t result;
    std::vector<Mark> marks;
  };
  const std::vector<Case> cases = {
      {Q_INSTALL_REQ, Q_INSTALL_RPT, 1920, {{1920 + 496, 1, 0xFF}, {1920 + 478, 2, 32}}},
      {Q_SINSTALL_REQ, Q_SINSTALL_RPT, 1936, {{1936 + 496, 1, 0xFF}, {1936 + 478, 2, 32}}},
      {Q_REMOVE_REQ, Q_REMOVE_RPT, 1920, {{2396, 1, 0xFF}}},
      {Q_ACCEPT_REQ, Q_ACCEPT_RPT, 1920, {{2392, 1, 0xFF}}},
      {Q_ACTIVATE_REQ, Q_ACTIVATE_RPT, 1920, {{1932, 1, 0xFF}}},
      {Q_INITIATE_REQ, Q_INITIATE_RPT, 1920, {{1920 + 8, 2, 3}, {1920 + 20, 1, 0xFF}}},
      {Q_SINITIATE_REQ, Q_SINITIATE_RPT, 1936, {{1936 + 8, 2, 3}, {1936 + 20, 1, 0xFF}}},
      {Q_UNINSTALL_REQ, Q_UNINSTALL_RPT, 1920, {{1936, 1, 0xFF}}},
  };
  for (const Case& c : cases) {
    Entry e = request(3, {}, c.request);
    e.q().dc_names.data_ufid = {5, 6, 7};
    co::bytes::field_put(e.q().dc_names.data_file.name, 256, "/data/file");
    e.q().dc_names.data_file.word = 10;
    std::memset(&e.buf[QE_TYPE_DATA_OFF], 0x11, 600);
    ASSERT_EQ(rq_acceptance_report(ctx(), &e.q()), 1) << c.request;
    EXPECT_EQ(e.q().type, c.report);
    EXPECT_EQ(e.q().category, QE_REPORT);
    EXPECT_EQ(e.u16(c.result), RQ_RES_ACCEPTED) << c.request;
    for (size_t w : {2, 4, 6}) EXPECT_EQ(e.u16(c.result + w), 0) << c.request << " word " << w;
    EXPECT_EQ(co::bytes::load32le(&e.buf[8]), 0xFFFFFFFFu);
    for (const Mark& m : c.marks)
      EXPECT_EQ(m.width == 1 ? e.buf[m.offset] : e.u16(m.offset), m.value) << c.request << " at " << m.offset;
    EXPECT_EQ(e.q().dc_names.data_ufid.file_id, QE_NO_UFID);
    EXPECT_EQ(e.q().dc_names.data_file.word, 0);
    EXPECT_EQ(e.q().dc_names.data_file.name[0], '\0');
    EXPECT_EQ(e.q().dc_names.int_source_ufid.file_id, QE_NO_UFID);
  }
  // A peer's change-management update or connection-window request, or a
  // distribution request, asking for acceptance: no report, the task goes on.
  for (uint16_t type : {Q_UPDCM_REQ, Q_CLOSE_CONN_WIN_REQ, Q_DELETE_REQ, QE_TYPE_STORE}) {
    Entry e = request(4, {}, type);
    EXPECT_EQ(rq_acceptance_report(ctx(), &e.q()), 0) << type;
  }
  EXPECT_EQ(count_in_log("KVXRQ200W"), 4u) << log();
  // Types that are answered by no report at all build none, silently.
  Entry open = request(5, {}, Q_OPEN_CONN_WIN_REQ);
  EXPECT_EQ(rq_acceptance_report(ctx(), &open.q()), 0);
  EXPECT_EQ(count_in_log("KVXRQ200W"), 4u);
}

TEST_F(RhptReport, AcceptanceIsSentForThisServersBlocksOnly) {
  auto accept = [&](std::vector<RGN_REN> blocks) {
    Entry e = request(6, {}, Q_INSTALL_REQ);
    e.q().req_id = rhmn_test::make_id("USER1", "srv4", 6);
    e.q().flags = 0x4;
    from(srv4_, std::move(blocks)).add_to(ctx(), e);
    add_vector(e, V_DET_DATA, Bytes(12, 0x5A));  // a vector behind the list moves down with it
    std::memcpy(tws()->first_entry, e.buf.data(), e.size(ctx()));
    rhpt(ctx())->entry_len = e.size(ctx());
    rq_report_accept(ctx());
  };
  accept({srv4_, local_, f1_});
  Bytes buf = next_copy();
  ASSERT_FALSE(buf.empty()) << log();
  const uint16_t len = static_cast<uint16_t>(buf.size());
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  EXPECT_EQ(q->type, Q_INSTALL_RPT);
  EXPECT_EQ(load16le(&buf[QE_TYPE_DATA_OFF]), RQ_RES_ACCEPTED);
  auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), q, len, V_ADDRESS_LIST));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(load16le(v - 2), sizeof(V_ADDRESS_HEAD) + 28);
  EXPECT_EQ(load16le(v + offsetof(V_ADDRESS_HEAD, count)), 1);
  EXPECT_EQ(std::memcmp(v + sizeof(V_ADDRESS_HEAD), &local_, sizeof local_), 0);
  auto* d = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), q, len, V_DET_DATA));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Bytes(d, d + 12), Bytes(12, 0x5A));
  EXPECT_TRUE(logged("KVXRQ094I")) << log();
  EXPECT_EQ(copies().size(), 1u);

  // Every block of another server: nothing is sent.
  accept({srv4_, f1_});
  EXPECT_TRUE(copies().empty());
}

// A refused request of another server is answered by one error report to
// its origin (no focal point configured).
TEST_F(RhptReport, ARefusedRequestIsAnsweredToItsOrigin) {
  set_focals({});
  Entry e = request(8, {"t1"});
  e.q().req_id = rhmn_test::make_id("USER1", "srv4", 8);
  from(srv4_, {local_}).add_to(ctx(), e);
  const uint16_t recid = hand_over(e);
  EXPECT_EQ(element(recid), nullptr);
  EXPECT_TRUE(logged("KVXRQ035E")) << log();
  Bytes buf = next_copy();
  ASSERT_FALSE(buf.empty()) << log();
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  EXPECT_EQ(q->category, QE_REPORT);
  EXPECT_EQ(q->type, Q_INSTALL_RPT);
  EXPECT_EQ(q->status, 1);
  EXPECT_EQ(load16le(&buf[QE_TYPE_DATA_OFF]), 3);
  // Refused for its window (no not-after date): the explosion's sense.
  EXPECT_EQ(load16le(&buf[QE_TYPE_DATA_OFF + 4]), 0x0838);
  EXPECT_EQ(load16le(&buf[QE_TYPE_DATA_OFF + 6]), 0x0009);
  EXPECT_EQ(copies(), std::vector<std::string>{"NET4.SRV4@CONN4"});
}

// A report of the ordered queue forwarded from its final node: copies in
// KVXSHIPT, the record and element gone. Built once already (report status
// 2, as after a kill between the build and the moves): only the moves are
// left, so no copy is doubled; a half-built queue in status 0 is rebuilt.
TEST_F(RhptReport, ForwardingIsRestartableByTheReportStatus) {
  set_focals({f1_});
  auto ordered = [&](uint32_t seq) {
    Entry e = report(Q_INSTALL_RPT, 0, from(srv4_, {local_}));
    e.q().req_id.seq_no = seq;
    const uint16_t recid = enqueue(e, RQ_SCHEDULING);
    std::memcpy(tws()->first_entry, e.buf.data(), e.size(ctx()));
    rhpt(ctx())->entry_len = e.size(ctx());
    return recid;
  };
  const std::vector<std::string> both = {"NET2.SRV2@CONN2", "NET4.SRV4@CONN4"};

  uint16_t recid = ordered(1);
  ASSERT_EQ(rq_forward_report(ctx(), recid, nullptr, false), 0) << log();
  EXPECT_EQ(copies(), both);
  EXPECT_EQ(element(recid), nullptr);
  EXPECT_EQ(record_status(recid), 0);

  // Killed after the build: the record says 2, the copies wait in KVXRQFPR.
  recid = ordered(2);
  Entry copy = report(Q_INSTALL_RPT, 0, from(srv4_, {local_}));
  ASSERT_EQ(rq_bld_report_to(ctx(), &copy.q(), recid, 1), 0);
  EXPECT_TRUE(copies().empty());
  ASSERT_NE(element(recid), nullptr);
  EXPECT_EQ(element(recid)->status, RQ_SCHEDULING);
  EXPECT_EQ(record_status(recid), RQ_SCHEDULING);
  ASSERT_EQ(rq_forward_report(ctx(), recid, nullptr, false), 0) << log();
  EXPECT_EQ(copies(), both);

  // Killed while building: a stray copy in KVXRQFPR, the record still 0.
  recid = ordered(3);
  ASSERT_EQ(co_add_secq(ctx(), rhpt(ctx())->fpr_q, copy.buf.data(), copy.size(ctx()), nullptr, nullptr), 0);
  ASSERT_EQ(rq_forward_report(ctx(), recid, nullptr, false), 0) << log();
  EXPECT_EQ(copies(), both);

  // An STS report is never forwarded, nor a file-id report at its final node.
  recid = ordered(4);
  Entry sts = report(Q_FETCH_RPT, 0, from(srv4_, {local_}));
  sts.q().flags = rhpt_int::RQ_STS_FLAG;
  EXPECT_EQ(rq_forward_report(ctx(), recid, &sts.q(), false), RQ_RC_NOT_FORWARDED);
  Entry ufid = report(Q_UFID_RPT, 0, from(srv4_, {local_}));
  EXPECT_EQ(rq_forward_report(ctx(), recid, &ufid.q(), false), RQ_RC_NOT_FORWARDED);
  EXPECT_NE(element(recid), nullptr);
}

// The old way: at an intermediate node, and for a fetch report at its
// final node (to the origin, file ids kept).
TEST_F(RhptReport, IntermediateAndFetchReportsMoveDirectly) {
  set_focals({f1_});
  Entry e = report(Q_INSTALL_RPT, 0, from(srv4_, {f1_}));
  uint16_t recid = 0;
  ASSERT_EQ(co_put_secq(ctx(), tws()->ord_q, e.buf.data(), e.size(ctx()), &recid, nullptr), 0);
  // The report-to server is F1: the copy goes there only, as one move.
  Entry copy = e;
  auto* v = static_cast<uint8_t*>(co_v_struc_ptr(ctx(), &copy.q(), copy.cap(), V_ADDRESS_LIST));
  std::memcpy(v + offsetof(V_ADDRESS_HEAD, report_to), &f1_, sizeof f1_);
  ASSERT_EQ(rq_forward_report(ctx(), recid, &copy.q(), true), 0) << log();
  EXPECT_EQ(copies(), std::vector<std::string>{"NET2.SRV2@CONN2"});
  EXPECT_EQ(record_status(recid), 0);
  EXPECT_EQ(co::bytes::field_get(copy.q().int_source, 64), co::bytes::field_get(tws()->local_server, 64));

  Entry fetch = report(Q_FETCH_RPT, 0, from(srv4_, {local_}));
  fetch.q().dc_names.data_ufid = {9, 1, 2};
  ASSERT_EQ(co_put_secq(ctx(), tws()->ord_q, fetch.buf.data(), fetch.size(ctx()), &recid, nullptr), 0);
  ASSERT_EQ(rq_forward_report(ctx(), recid, &fetch.q(), false), 0) << log();
  Bytes buf = next_copy();
  ASSERT_FALSE(buf.empty()) << log();
  EXPECT_EQ(reinterpret_cast<QUEUE_ENTRY*>(buf.data())->dc_names.data_ufid.file_id, 9u);
  EXPECT_EQ(copies(), std::vector<std::string>{"NET4.SRV4@CONN4"});
}

}  // namespace
}  // namespace rhpt_test
