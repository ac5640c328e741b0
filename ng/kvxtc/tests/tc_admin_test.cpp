// The router's operator commands in the router's own process, through the
// command area of MRXNGCTL as a requester fills it: holds of a queue, the
// quiesce and the activate, and purges of one distribution or a queue.
#include <gtest/gtest.h>

#include <cstring>

#include "mora/co/reqid.h"
#include "ng/kvxtc/tests/tc_testenv.h"
#include "tests/support/sl_entry.h"

namespace {

using co::bytes::load16le;
using tc_test::connection;
using tc_test::route;

enum : uint16_t { kQuiesce = 0, kActivate = 1, kReleaseQ = 2, kHoldQ = 3, kPurgeDist = 4, kPurgeQ = 5 };

class TcAdmin : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    if (IsSkipped()) return;
    configure_two_connections();
    start_in_process();
  }
  // Runs one command as a requester writes it; its result.
  uint16_t command(uint16_t type, const std::string& conn = "", int32_t entry = 0, togen stamp = {}) {
    MRXNGCTL* c = ctl();
    c->cmd_type = type;
    std::memset(c->cmd_conn, 0, sizeof c->cmd_conn);
    std::memcpy(c->cmd_conn, conn.data(), std::min<size_t>(conn.size(), 16));
    c->cmd_entry = entry;
    c->cmd_togen = stamp;
    c->cmd_result = 0xFFFF;
    c->cmd_pending = 1;
    tca_admin_cmd(ctx());
    EXPECT_EQ(c->cmd_pending, 0);
    return c->cmd_result;
  }
  uint16_t quiesce(uint16_t type) {
    ctl()->cmd_type = kQuiesce;
    std::memset(ctl()->cmd_conn, 0, sizeof ctl()->cmd_conn);
    co::bytes::store16le(ctl()->cmd_conn, type);
    ctl()->cmd_pending = 1;
    tca_admin_cmd(ctx());
    return ctl()->cmd_result;
  }
  // A distribution routed to NET2 (CONN1) or NET3 (CONN2), of the request
  // `rid` or none: its transmission entry and the stamp of its secure-list
  // entry.
  std::pair<int32_t, togen> queued(const std::string& net, bool reports = false, const req_id& rid = {}) {
    std::vector<uint8_t> e = sl_test::distribution(240, reports, ctl()->own_dsu, sl_test::destinations({net + ".T"}));
    std::memcpy(&e[SL_REQ_ID], &rid, sizeof rid);
    uint16_t id = 0;
    togen tg{};
    tu_sl_add(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg);
    tc_route_dist(ctx(), id, &tg, 1000);
    const uint16_t conn = net == "NET2" ? 0 : 1;
    const TU_TX_ENTRY* pool = tu_tx_pool(t()->tx);
    for (int32_t i = t()->tx->conn[conn].chain[tu_prty_idx(ctx(), 240)].last; i >= 0;) {
      uint16_t len = SL_MAX_LEN;
      togen seen{};
      std::vector<uint8_t> buf(SL_MAX_LEN);
      EXPECT_EQ(co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, pool[i].sl_elid, &seen), 0);
      return {i, seen};
    }
    ADD_FAILURE() << "not queued";
    return {-1, {}};
  }
  uint16_t entries(uint16_t conn) const {
    uint16_t n = 0;
    for (const TU_TX_CHAIN& c : t()->tx->conn[conn].chain) n = static_cast<uint16_t>(n + c.entry_count);
    return n;
  }
  // The secure-list entries that are reports, by their sense codes.
  std::vector<uint32_t> report_senses() const {
    std::vector<uint32_t> out;
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t id = SECQ_START;
    for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(ctx(), t()->sl_q, buf.data(), &len, &id, nullptr) == 0;
         len = SL_MAX_LEN)
      if (load16le(&buf[SL_KIND]) == SL_KIND_REPORT) out.push_back(co::bytes::load32be(&buf[SL_HDR_LEN + 6]));
    return out;
  }
  uint16_t whole_tc_record_flag() const {
    uint8_t bytes[TU_HLD_REC_LEN];
    uint16_t len = sizeof bytes;
    EXPECT_EQ(co_getelt_secq(ctx(), t()->hold_q, bytes, &len, ctl()->hold.quiesce_elid, nullptr), 0);
    TU_HLD_REC r{};
    EXPECT_TRUE(tu_hld_decode(bytes, len, &r));
    EXPECT_EQ(r.kind, 1);
    return r.type;
  }
};

TEST_F(TcAdmin, HoldAndReleaseOfAQueueByName) {
  EXPECT_EQ(command(kHoldQ, "CONN2"), 0);
  EXPECT_EQ(tu_enquire_tx(ctx(), 1, nullptr), TU_HOLD_OPERATOR);
  EXPECT_EQ(command(kHoldQ, "NOSUCH"), TC_RC_NO_CONN);
  EXPECT_EQ(command(kReleaseQ, "NOSUCH"), TC_RC_NO_CONN);
  EXPECT_EQ(command(kReleaseQ, "CONN2"), 0);
  EXPECT_EQ(tu_enquire_tx(ctx(), 1, nullptr), TU_HOLD_NONE);
  tu_hold_tx(ctx(), 0, TU_HOLD_SENDER);  // a sender's hold ends with the operator's release too
  EXPECT_EQ(command(kReleaseQ, "CONN1"), 0);
  EXPECT_EQ(tu_enquire_tx(ctx(), 0, nullptr), TU_HOLD_NONE);
}

TEST_F(TcAdmin, AQuiesceNeverLowersTheStopLevelAndItsRecordKeepsIt) {
  const struct {
    int16_t before;
    uint16_t type;
    int16_t after;
  } cases[] = {{0, 0, 1}, {0, 2, 2}, {2, 2, 2}, {2, 0, 2}, {1, 2, 2}};
  for (const auto& c : cases) {
    ctl()->tc_exit_type = c.before;
    EXPECT_EQ(quiesce(c.type), 0);
    EXPECT_EQ(ctl()->tc_exit_type, c.after) << c.before << " " << c.type;
    EXPECT_EQ(ctl()->hold.quiesce_flag, 1);
    EXPECT_EQ(whole_tc_record_flag(), 1);
  }
  EXPECT_EQ(logged("KVXTC145I"), 5u);
  ctl()->ng_exit_type = 1;  // the gateways stop: the router stays at that level
  EXPECT_EQ(command(kActivate), 0);
  EXPECT_EQ(ctl()->tc_exit_type, 1);
  EXPECT_EQ(ctl()->hold.quiesce_flag, 0);
  EXPECT_EQ(whole_tc_record_flag(), 0);
  ctl()->ng_exit_type = 0;
  EXPECT_EQ(command(kActivate), 0);
  EXPECT_EQ(ctl()->tc_exit_type, 0);
}

TEST_F(TcAdmin, AQuiesceOutlastsARestartOfTheRouter) {
  EXPECT_EQ(quiesce(0), 0);
  ASSERT_EQ(tca_rec_tcheld(ctx()), 0);  // the hold records read again, as at a start
  EXPECT_EQ(ctl()->hold.quiesce_flag, 1);
  EXPECT_EQ(command(kActivate), 0);
  ASSERT_EQ(tca_rec_tcheld(ctx()), 0);
  EXPECT_EQ(ctl()->hold.quiesce_flag, 0);
}

TEST_F(TcAdmin, APurgeOfOneDistributionComparesWhatTheRequesterSaw) {
  req_id rid{};
  std::memcpy(rid.user, "RADM", 4);
  std::memcpy(rid.server, "SRV1", 4);
  rid.seq_no = 12;
  const auto [plain, stamp] = queued("NET2", false, rid);
  const auto [other, other_stamp] = queued("NET3");
  const auto [moving, moving_stamp] = queued("NET2");
  tu_tx_pool(t()->tx)[moving].muid_row = 0;  // in transit: it has an MU_ID
  togen changed = stamp;
  ++changed.gen;
  EXPECT_EQ(command(kPurgeDist, "CONN1", plain, changed), TC_RC_GONE);
  EXPECT_EQ(command(kPurgeDist, "CONN1", other, other_stamp), TC_RC_GONE);  // another connection's
  EXPECT_EQ(command(kPurgeDist, "CONN1", 60000, stamp), TC_RC_GONE);
  EXPECT_EQ(command(kPurgeDist, "NOSUCH", plain, stamp), TC_RC_NO_CONN);
  EXPECT_EQ(command(kPurgeDist, "CONN1", moving, moving_stamp), TC_RC_IN_TRANSIT);
  EXPECT_EQ(entries(0), 2);
  togen unchecked = changed;
  unchecked.gen = 0;  // generation 0: not compared
  EXPECT_EQ(command(kPurgeDist, "CONN1", plain, unchecked), 0);
  EXPECT_EQ(entries(0), 1);
  // Logged for its request: the entry holds no subrequest or destination.
  EXPECT_EQ(logged("KVXTC147I: @RADM SRV1 12 0 * - : A distribution was purged by the operator."), 1u) << log();
  EXPECT_TRUE(report_senses().empty());  // no reports asked: discarded
  EXPECT_EQ(command(kPurgeDist, "CONN1", plain, stamp), TC_RC_GONE);  // its entry is free now
  // Asked for exception reports: the purge reports it.
  const auto [reporting, reporting_stamp] = queued("NET2", true);
  EXPECT_EQ(command(kPurgeDist, "CONN1", reporting, reporting_stamp), 0);
  EXPECT_EQ(report_senses(), std::vector<uint32_t>{0x085E0002});
}

TEST_F(TcAdmin, AQueuePurgeAnswersFirstAndLeavesWhatIsInTransit) {
  std::vector<int32_t> all;
  for (int i = 0; i < 10; ++i) all.push_back(queued("NET2", i == 0).first);
  TU_TX_ENTRY* pool = tu_tx_pool(t()->tx);
  pool[all[3]].muid_row = 0;
  pool[all[7]].muid_row = 1;
  // An entry that recovery gave back without its MU_ID keeps the role of a
  // distribution being sent: it is purged like the others.
  std::vector<uint8_t> buf(SL_MAX_LEN);
  uint16_t len = SL_MAX_LEN;
  ASSERT_EQ(co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, pool[all[5]].sl_elid, nullptr), 0);
  co::bytes::store16le(&buf[SL_MUID_LINK], 2);
  ASSERT_EQ(tu_sl_update(ctx(), t()->sl_q, buf.data(), len, pool[all[5]].sl_elid), 0);
  const uint32_t before = ctl()->purge_gen;
  EXPECT_EQ(command(kPurgeQ, "CONN1"), TC_RC_IN_TRANSIT);
  EXPECT_EQ(ctl()->purge_result, TC_RC_IN_TRANSIT);
  EXPECT_EQ(ctl()->purge_gen, before + 1);
  EXPECT_EQ(ctl()->purge_total, 8);
  EXPECT_EQ(ctl()->purge_left, 0);
  EXPECT_EQ(ctl()->purge_running, 0);
  EXPECT_EQ(entries(0), 2);
  EXPECT_EQ(report_senses(), std::vector<uint32_t>{0x085E0002});
  EXPECT_EQ(logged("KVXTC147I"), 8u);
  EXPECT_EQ(command(kPurgeQ, "CONN2"), 0);  // an empty queue
  EXPECT_EQ(ctl()->purge_total, 0);
  EXPECT_EQ(ctl()->purge_running, 0);
  EXPECT_EQ(command(kPurgeQ, "NOSUCH"), TC_RC_NO_CONN);
  EXPECT_EQ(ctl()->purge_result, TC_RC_NO_CONN);
  EXPECT_EQ(ctl()->purge_running, 0);
}

}  // namespace
