// The router's start-up recovery over what an interrupted transmission
// task leaves in the queues: unfinished fan-outs and discards, entries and
// records of connections no longer configured, MU_IDs in flight, and
// dispositions not carried out. The state is written into the queues
// before the router starts; the segments' checker runs after each start.
#include <gtest/gtest.h>

#include <cstring>

#include "ng/kvxtc/tests/tc_testenv.h"
#include "tests/support/sl_entry.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;
using tc_test::connection;
using tc_test::route;

struct Put {
  uint16_t elid = 0;
  togen tg{};
};

class TcRecover : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    if (IsSkipped()) return;
    put_target("LT1", "NET1", "LT1", false);
    put_conn(connection("CONN1"));
    set_routes(RTE_TCPIP, {route("NET2", "*", "CONN1")});
    set_snads({4, 0, 120, 300});
  }
  // A record put straight into a queue, as a task that ended left it.
  Put put(const char* queue, uint16_t blk, const std::vector<uint8_t>& bytes, const char* mode = "DX") {
    CO_QUEUE_REC* q = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), queue, &q, 100, blk, mode), 0);
    Put p;
    EXPECT_EQ(co_put_secq(ctx(), q, bytes.data(), static_cast<uint16_t>(bytes.size()), &p.elid, &p.tg), 0);
    co_close_secq(ctx(), q);
    return p;
  }
  void rewrite(const char* queue, uint16_t blk, uint16_t elid, const std::vector<uint8_t>& bytes) {
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx(), queue, &q, 100, blk, "DX"), 0);
    ASSERT_EQ(co_update_secq(ctx(), q, bytes.data(), static_cast<uint16_t>(bytes.size()), elid), 0);
    co_close_secq(ctx(), q);
  }
  std::vector<uint8_t> dist(const std::vector<std::string>& d) {
    // The own DSU as the router will read it.
    DB_TARGET_CONFIG own{};
    const char* key = "SRV1";
    db_get(ctx(), DB_TRG, 1, &key, &own, sizeof own);
    return sl_test::distribution(240, false, reinterpret_cast<const char*>(&own.fixed.rr), sl_test::destinations(d));
  }
  // An entry being sent (role 2) or received (role 1) on a connection,
  // with its MU_ID record in `state` and `disposition`.
  Put in_flight(uint16_t role, const std::string& conn, int32_t mu_id, uint16_t state, uint16_t disposition = 0,
                Put* record = nullptr) {
    std::vector<uint8_t> e = dist({"NET2.A"});
    store16le(&e[SL_MUID_LINK], role);
    std::memcpy(&e[SL_CONN], conn.c_str(), conn.size());
    store32le(&e[SL_MUID], static_cast<uint32_t>(mu_id));
    const Put entry = put("KVXNGSEQ", 512, e);
    const Put rec = put("KVXTCMUI", 128, mui(conn, role == 2 ? TU_SEND : TU_RECEIVE, mu_id, state, entry, disposition));
    store16le(&e[SL_MUI_ID], rec.elid);
    rewrite("KVXNGSEQ", 512, entry.elid, e);
    if (record) *record = rec;
    return entry;
  }
  static std::vector<uint8_t> mui(const std::string& conn, uint16_t dir, int32_t mu_id, uint16_t state,
                                  const Put& entry, uint16_t disposition = 0) {
    TU_MUI_REC r{};
    std::memcpy(r.conn, conn.c_str(), conn.size());
    r.dir = dir;
    r.mu_id = mu_id;
    r.state = state;
    r.instance = 1;
    r.sl_elid = entry.elid;
    r.sl_togen = entry.tg;
    r.pending_action = static_cast<int16_t>(disposition);
    std::vector<uint8_t> out(TU_MUI_REC_LEN);
    tu_mui_encode(r, out.data());
    return out;
  }
  static std::vector<uint8_t> registry(const std::string& conn, uint16_t dir, int32_t next) {
    TU_MUI_REC r{};
    std::memcpy(r.conn, conn.c_str(), conn.size());
    r.dir = dir;
    r.next_mu_id = next;
    std::vector<uint8_t> out(TU_MUI_REC_LEN);
    tu_mui_encode(r, out.data());
    return out;
  }
  // The stored entry, empty when it is gone.
  std::vector<uint8_t> entry(uint16_t elid) const {
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t len = SL_MAX_LEN;
    if (co_getelt_secq(ctx(), t()->sl_q, buf.data(), &len, elid, nullptr) != 0) return {};
    buf.resize(len);
    return buf;
  }
  bool record(uint16_t elid, TU_MUI_REC* r) const {
    uint8_t bytes[TU_MUI_REC_LEN];
    uint16_t len = sizeof bytes;
    return co_getelt_secq(ctx(), t()->muid_q, bytes, &len, elid, nullptr) == 0 && tu_mui_decode(bytes, len, r);
  }
  const TU_MUID_ROW* row(uint16_t dir, int32_t mu_id) const {
    int32_t r = -1;
    tu_muid_find(ctx(), 0, dir, t()->dir_sems[dir], mu_id, &r);
    return r < 0 ? nullptr : &tu_muid_rows(t()->mus)[r];
  }
  // The entries that the references on a FIFO queue name, in their order.
  std::vector<uint16_t> refs(CO_QUEUE_REC* q) const {
    std::vector<uint16_t> out;
    uint8_t ref[12];
    uint16_t id = SECQ_START;
    for (uint16_t len = sizeof ref; co_getnxt_secq(ctx(), q, ref, &len, &id, nullptr) == 0; len = sizeof ref)
      out.push_back(load16le(ref));
    return out;
  }
  std::vector<uint16_t> router_refs() const { return refs(t()->rtq_q); }
  std::vector<uint16_t> gateway_refs() const { return refs(w()->nga_out_secq); }
};

TEST_F(TcRecover, AnUnfinishedFanOutLosesItsChildAndAFinishedDiscardIsCompleted) {
  // Fan-out cut after the first child: the parent stands.
  const Put parent = put("KVXNGSEQ", 512, dist({"NET1.LT1", "NET2.A"}));
  std::vector<uint8_t> c = dist({"NET1.LT1"});
  store16le(&c[SL_PARENT_ID], parent.elid);
  std::memcpy(&c[SL_PARENT_TOGEN], &parent.tg, sizeof parent.tg);
  const Put child = put("KVXNGSEQ", 512, c);
  // A discard cut after its mark: the children of that parent stay.
  std::vector<uint8_t> p2 = dist({"NET1.LT1", "NET2.B"});
  store16le(&p2[SL_DISCARD], 1);
  const Put marked = put("KVXNGSEQ", 512, p2);
  std::vector<uint8_t> c2 = dist({"NET2.B"});
  store16le(&c2[SL_PARENT_ID], marked.elid);
  std::memcpy(&c2[SL_PARENT_TOGEN], &marked.tg, sizeof marked.tg);
  const Put kept = put("KVXNGSEQ", 512, c2);
  start_in_process();
  EXPECT_TRUE(entry(child.elid).empty());
  EXPECT_FALSE(entry(parent.elid).empty());
  EXPECT_TRUE(entry(marked.elid).empty());
  EXPECT_FALSE(entry(kept.elid).empty());
  EXPECT_EQ(router_refs(), (std::vector<uint16_t>{parent.elid, kept.elid}));
  EXPECT_EQ(check(), "");
}

// The router's reference to the gateway is not flushed: a power cut may
// keep it or lose it. Either way the start refers each entry of role 3 to
// the gateway once, and nothing else.
TEST_F(TcRecover, EntriesHandedToTheGatewayAreReferredOnceWhetherOrNotTheirReferenceReachedTheDisk) {
  std::vector<uint8_t> e = dist({"NET1.LT1"});
  store16le(&e[SL_MUID_LINK], 3);
  const Put kept = put("KVXNGSEQ", 512, e);
  const Put lost = put("KVXNGSEQ", 512, e);
  put("KVXNGSEQ", 512, dist({"NET1.LT1"}));  // role 0: the router's own
  uint8_t ref[12] = {};
  store16le(ref, kept.elid);
  std::memcpy(ref + 4, &kept.tg, sizeof kept.tg);
  put("KVXNGOUQ", 32, std::vector<uint8_t>(ref, ref + sizeof ref), "FX");
  start_in_process();
  EXPECT_EQ(gateway_refs(), (std::vector<uint16_t>{kept.elid, lost.elid}));
  EXPECT_EQ(router_refs().size(), 1u);
  EXPECT_EQ(check(), "");
}

TEST_F(TcRecover, EntriesAndRecordsOfAConnectionNoLongerConfigured) {
  Put rcv_rec, snd_rec;
  const Put received = in_flight(1, "GONE", 7, MU_IN_TRANSIT, 0, &rcv_rec);
  const Put sent = in_flight(2, "GONE", 8, MU_TRANSFER_PENDING, 0, &snd_rec);
  const Put reg = put("KVXTCMUI", 128, registry("GONE", TU_SEND, 9));
  start_in_process();
  EXPECT_EQ(logged("KVXTC150W: A distribution received on connection GONE (MU_ID 7)"), 1u) << log();
  EXPECT_TRUE(entry(received.elid).empty());
  EXPECT_EQ(logged("KVXTC151W: A distribution sent on connection GONE (MU_ID 8)"), 1u);
  const std::vector<uint8_t> back = entry(sent.elid);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(load16le(&back[SL_MUID_LINK]), 0);
  EXPECT_EQ(load16le(&back[SL_MUI_ID]), TU_NONE16);
  EXPECT_EQ(router_refs(), (std::vector<uint16_t>{sent.elid}));
  TU_MUI_REC r{};
  EXPECT_FALSE(record(rcv_rec.elid, &r));
  EXPECT_FALSE(record(snd_rec.elid, &r));
  EXPECT_FALSE(record(reg.elid, &r));
  EXPECT_EQ(logged("KVXTC149I: Connection GONE"), 1u);
  EXPECT_EQ(check(), "");
}

TEST_F(TcRecover, MuIdsInFlightWaitForTheirPartnersAnswer) {
  put("KVXTCMUI", 128, registry("CONN1", TU_SEND, 5));
  put("KVXTCMUI", 128, registry("CONN1", TU_RECEIVE, 5));
  const Put pending = in_flight(2, "CONN1", 1, MU_TRANSFER_PENDING);
  const Put suspended = in_flight(2, "CONN1", 2, MU_SUSPENDED);
  const Put intact = in_flight(1, "CONN1", 3, MU_IN_TRANSIT);
  Put lost_rec;
  const Put lost = in_flight(1, "CONN1", 4, MU_IN_TRANSIT, 0, &lost_rec);
  {
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx(), "KVXNGSEQ", &q, 100, 512, "DX"), 0);
    ASSERT_EQ(co_delelt_secq(ctx(), q, lost.elid), 0);
    co_close_secq(ctx(), q);
  }
  start_in_process();
  const TU_MUID_ROW* p = row(TU_SEND, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->state, MU_CQMU_PENDING);
  EXPECT_EQ(p->sense, 0x085C0000u);
  EXPECT_NE(p->timer_start, 0u);
  const TU_MUID_ROW* s = row(TU_SEND, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->state, MU_SUSPENDED);
  EXPECT_EQ(s->timer_start, 0u);
  ASSERT_NE(row(TU_RECEIVE, 3), nullptr);
  EXPECT_EQ(row(TU_RECEIVE, 3)->state, MU_SUSPENDED);
  ASSERT_NE(row(TU_RECEIVE, 4), nullptr);
  EXPECT_EQ(row(TU_RECEIVE, 4)->state, MU_TERMINATED);
  // The entries being sent are on the transmission list: the suspended one
  // ready to restart, the other waiting for its answer.
  const TU_TX_ENTRY* tx = tu_tx_pool(t()->tx);
  ASSERT_GE(p->tx_index, 0);
  EXPECT_EQ(tx[p->tx_index].ready, TC_TX_NOT_READY);
  ASSERT_GE(s->tx_index, 0);
  EXPECT_EQ(tx[s->tx_index].ready, TC_TX_RESTART);
  (void)pending;
  (void)suspended;
  (void)intact;
  EXPECT_EQ(check(), "");
}

TEST_F(TcRecover, ASendRecordToBePurgedWhoseEntryIsGoneIsPurged) {
  put("KVXTCMUI", 128, registry("CONN1", TU_SEND, 5));
  for (uint16_t disposition : {2, 4}) {
    Put rec;
    const Put gone = in_flight(2, "CONN1", disposition, MU_COMPLETED, disposition, &rec);
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx(), "KVXNGSEQ", &q, 100, 512, "DX"), 0);
    ASSERT_EQ(co_delelt_secq(ctx(), q, gone.elid), 0);
    co_close_secq(ctx(), q);
  }
  start_in_process();
  // Purged below the next MU_ID: row and record go.
  EXPECT_EQ(row(TU_SEND, 2), nullptr);
  EXPECT_EQ(row(TU_SEND, 4), nullptr);
  EXPECT_EQ(check(), "");
}

TEST_F(TcRecover, ADispositionOfAReceivedDistributionIsCarriedOut) {
  put("KVXTCMUI", 128, registry("CONN1", TU_RECEIVE, 9));
  Put to_router_rec, discard_rec, terminate_rec;
  const Put handed = in_flight(1, "CONN1", 1, MU_IN_TRANSIT, 1, &to_router_rec);
  const Put dropped = in_flight(1, "CONN1", 2, MU_IN_TRANSIT, 2, &discard_rec);
  const Put ended = in_flight(1, "CONN1", 3, MU_IN_TRANSIT, 3, &terminate_rec);
  start_in_process();
  const std::vector<uint8_t> e = entry(handed.elid);
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(load16le(&e[SL_MUID_LINK]), 0);
  EXPECT_EQ(router_refs(), (std::vector<uint16_t>{handed.elid}));
  EXPECT_TRUE(entry(dropped.elid).empty());
  EXPECT_TRUE(entry(ended.elid).empty());
  ASSERT_NE(row(TU_RECEIVE, 1), nullptr);
  EXPECT_EQ(row(TU_RECEIVE, 1)->state, MU_COMPLETED);
  EXPECT_EQ(row(TU_RECEIVE, 2), nullptr);  // purged below the next MU_ID
  ASSERT_NE(row(TU_RECEIVE, 3), nullptr);
  EXPECT_EQ(row(TU_RECEIVE, 3)->state, MU_TERMINATED);
  EXPECT_EQ(check(), "");
}

}  // namespace

namespace {

TEST_F(TcRecover, AReportsDispositionWhoseDistributionStillStandsWaitsForThePartnerAgain) {
  put("KVXTCMUI", 128, registry("CONN1", TU_SEND, 5));
  Put rec;
  const Put sent = in_flight(2, "CONN1", 3, MU_TRANSFER_PENDING, 4, &rec);
  // The sender stopped after the report's add, before the distribution's
  // discard: the report is a child of a parent that stands.
  CO_QUEUE_REC* q = nullptr;
  ASSERT_EQ(co_open_secq(ctx(), "KVXNGSEQ", &q, 100, 512, "DX"), 0);
  std::vector<uint8_t> e(SL_MAX_LEN);
  uint16_t len = SL_MAX_LEN;
  togen stamp{};
  ASSERT_EQ(co_getelt_secq(ctx(), q, e.data(), &len, sent.elid, &stamp), 0);
  co_close_secq(ctx(), q);
  std::vector<uint8_t> r = dist({"NET2.A"});
  store16le(&r[SL_KIND], SL_KIND_REPORT);
  store16le(&r[SL_PARENT_ID], sent.elid);
  std::memcpy(&r[SL_PARENT_TOGEN], &stamp, sizeof stamp);
  const Put report = put("KVXNGSEQ", 512, r);
  start_in_process();
  EXPECT_TRUE(entry(report.elid).empty()) << "the unfinished report went";
  const std::vector<uint8_t> kept = entry(sent.elid);
  ASSERT_FALSE(kept.empty()) << "no report was made: the distribution stays";
  EXPECT_EQ(co::bytes::load32le(&kept[SL_MUID]), 3u);
  const TU_MUID_ROW* p = row(TU_SEND, 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->state, MU_CQMU_PENDING);
  EXPECT_EQ(p->pending_action, 0);
  ASSERT_GE(p->tx_index, 0);
  EXPECT_EQ(tu_tx_pool(t()->tx)[p->tx_index].ready, TC_TX_NOT_READY);
  TU_MUI_REC on_file{};
  ASSERT_TRUE(record(rec.elid, &on_file));
  EXPECT_EQ(on_file.pending_action, 0);
  EXPECT_EQ(check(), "");
}

}  // namespace
