// Entries issued elsewhere: their RGN.REN addresses become this server's
// target names, or stay in RGN.REN form and are flagged; an origin that is
// not registered here refuses the entry unless it is a report for this
// server whose addresses convert. Request ids: the same SNA correlator gets
// the same request id every time, also from another process after the first
// one ended; an originator known only by network and name takes its
// network's server; and the search for a free number starts above the one
// given.
#include <sys/wait.h>
#include <unistd.h>

#include "mora/db/db_corr.h"
#include "mora/db/db_rc.h"
#include "mora/db/tests/db_req_testenv.h"
#include "mora/rq/tests/rhmn_testenv.h"

namespace {

using rq_test::set_text;

class RqRemote : public rhmn_test::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    start_task();
    ASSERT_EQ(db_req_test::add_target(ctx(), "orgsrv", "NET3", "ORGSRV", true), 0);
  }

  // A request from orgsrv with its correlator and no request id.
  static rhmn_test::Entry remote(uint32_t sna_seq, uint8_t day = 17, const char* user = "bob") {
    rhmn_test::Entry e(QE_REQUEST, Q_INSTALL_REQ);
    set_text(e.q().originator, sizeof e.q().originator, "orgsrv");
    set_text(e.q().user, sizeof e.q().user, user);
    e.q().submitted = rq_test::when(2026, 12, day, 10, 5, 9);
    e.q().sna_seq_no = sna_seq;
    return e;
  }
  static std::string id_of(const QUEUE_ENTRY& q) {
    return std::string(co::bytes::field_get(q.req_id.user)) + "/" + std::string(co::bytes::field_get(q.req_id.server)) +
           "/" + std::to_string(q.req_id.seq_no) + "/" + std::string(co::bytes::field_get(q.subreq_id));
  }
};

TEST_F(RqRemote, TheSameCorrelatorAlwaysGetsTheSameRequestId) {
  auto first = remote(42);
  ASSERT_EQ(build_reqid(ctx(), &first.q()), 0) << log();
  EXPECT_EQ(id_of(first.q()), "bob/orgsrv/42/Y2026M12D17");

  // Again, even with another user in the entry: the registered id.
  auto again = remote(42, 17, "carol");
  ASSERT_EQ(build_reqid(ctx(), &again.q()), 0);
  EXPECT_EQ(id_of(again.q()), id_of(first.q()));

  // Another correlator of another day is a request of its own.
  auto other = remote(42, 18);
  ASSERT_EQ(build_reqid(ctx(), &other.q()), 0);
  EXPECT_EQ(id_of(other.q()), "bob/orgsrv/42/Y2026M12D18");

  // A process that starts after this task ended finds the same ids.
  end_task();
  const int same = msg_test::in_task_child("rqchild", RQ_TWS_SIZE, [&](CO_CTX c) {
    auto e = remote(42, 17, "dave");
    return build_reqid(c, &e.q()) == 0 && id_of(e.q()) == "bob/orgsrv/42/Y2026M12D17" ? 0 : 1;
  });
  EXPECT_EQ(same, 0) << log();
}

TEST_F(RqRemote, TheSearchForAFreeNumberStartsAboveTheGivenOneAndSkipsUsedOnes) {
  auto first = remote(42);
  ASSERT_EQ(build_reqid(ctx(), &first.q()), 0);
  auto taken = remote(43);
  ASSERT_EQ(build_reqid(ctx(), &taken.q()), 0);
  // The search starts above the given number and skips the used ones.
  DB_SNA_CORR r{};
  r.id = first.q().req_id;
  std::memcpy(r.subreq_id, first.q().subreq_id, sizeof r.subreq_id);
  r.id.seq_no = 41;
  ASSERT_EQ(get_new_seqno(ctx(), &r), 0);
  EXPECT_EQ(r.id.seq_no, 44u);
  // A free given number is not taken: the search starts above it.
  r.id.seq_no = 7;
  ASSERT_EQ(get_new_seqno(ctx(), &r), 0);
  EXPECT_EQ(r.id.seq_no, 8u);
}

TEST_F(RqRemote, AnOriginatorGivenAsNetworkAndNameTakesTheServerOfItsNetwork) {
  // RGN.RGN names the network's server: NET3.NET3.
  ASSERT_EQ(db_req_test::add_target(ctx(), "net3srv", "NET3", "NET3", true), 0);
  auto e = remote(7);
  set_text(e.q().originator, sizeof e.q().originator, "NET3.UNKNOWN");
  e.q().flags |= RR_RGN_REN_ORG;
  ASSERT_EQ(build_reqid(ctx(), &e.q()), 0) << log();
  EXPECT_EQ(id_of(e.q()), "bob/net3srv/7/Y2026M12D17");

  // No server for the network: refused.
  auto lost = remote(8);
  set_text(lost.q().originator, sizeof lost.q().originator, "NET9.UNKNOWN");
  lost.q().flags |= RR_RGN_REN_ORG;
  EXPECT_EQ(build_reqid(ctx(), &lost.q()), 5);
}

TEST_F(RqRemote, AddressesBecomeTargetNamesOrStayAsNetworkAndName) {
  using rhmn_test::rr;
  for (auto [name, ren] : {std::pair{"alice", "ALICE"}, std::pair{"src1", "SRC1"}, std::pair{"isrc", "ISRC"}})
    ASSERT_EQ(db_req_test::add_target(ctx(), name, "NET3", ren, true), 0);
  ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log();
  const RGN_REN origin = rr("NET3", "ORGSRV"), unknown = rr("NET9", "SRV9"), here = rr("NET1", "NET1");
  struct Case {
    const char* what;
    uint16_t category;
    rhmn_test::Addresses a;
    uint16_t rc;
    const char *server, *originator, *source, *int_source;
    uint32_t flags;
  } cases[] = {
      {"every address registered", QE_REQUEST,
       {origin, {}, {}, rr("NET3", "ALICE"), rr("NET3", "SRC1"), rr("NET3", "ISRC")}, 0, "orgsrv", "alice", "src1",
       "isrc", 0},
      {"originator and sources not registered", QE_REQUEST,
       {origin, {}, {}, rr("NET4", "BOB"), rr("NET4", "SRCX"), rr("NET4", "ISRCX")}, 0, "orgsrv", "NET4.BOB",
       "NET4.SRCX", "", RR_RGN_REN_ORG | RR_RGN_REN_SRC},
      {"no sources given", QE_REQUEST, {origin, {}, {}, rr("NET3", "ALICE")}, 0, "orgsrv", "alice", "", "", 0},
      {"origin not registered", QE_REQUEST, {unknown, {}, {}, rr("NET3", "ALICE")}, 5, "SRV1", "", "old", "old", 0},
      {"report for another server, origin not registered", QE_REPORT, {unknown, origin, {rr("NET3", "ALICE")}}, 5,
       "SRV1", "", "old", "old", 0},
      {"report for this server whose addresses convert", QE_REPORT, {unknown, here, {rr("NET3", "ALICE")}}, 0, "SRV1",
       "", "old", "old", 0},
      {"report for this server with an unknown address", QE_REPORT, {unknown, here, {rr("NET3", "NOBODY")}}, 5,
       "SRV1", "", "old", "old", 0},
  };
  size_t refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rhmn_test::Entry e(c.category, c.category == QE_REPORT ? Q_INSTALL_RPT : Q_INSTALL_REQ);
    e.q().req_id = rq_test::make_id("USER1", "SRV1", 1);
    e.q().flags = RR_RGN_REN_ORG;  // cleared when the originator converts
    set_text(e.q().source, sizeof e.q().source, "old");
    set_text(e.q().int_source, sizeof e.q().int_source, "old");
    set_text(e.q().connection, sizeof e.q().connection, "CONNX");
    c.a.add_to(ctx(), e);
    ASSERT_EQ(trg_rr_to_names(ctx(), &e.q()), c.rc);
    refused += c.rc != 0;
    EXPECT_EQ(co::bytes::field_get(e.q().req_id.server), c.server);
    if (c.rc != 0 || c.category == QE_REPORT) continue;
    EXPECT_EQ(co::bytes::field_get(e.q().originator), c.originator);
    EXPECT_EQ(co::bytes::field_get(e.q().source), c.source);
    EXPECT_EQ(co::bytes::field_get(e.q().int_source), c.int_source);
    EXPECT_EQ(e.q().flags, c.flags);
    EXPECT_EQ(e.q().connection[0], '\0');
  }
  EXPECT_EQ(count_in_log("KVXRQ089E: The origin server NET9.SRV9 "), refused) << log();
  // An entry without address list is refused.
  rhmn_test::Entry bare(QE_REQUEST, Q_INSTALL_REQ);
  EXPECT_EQ(trg_rr_to_names(ctx(), &bare.q()), 5);
  EXPECT_TRUE(logged("KVXRQ020E: The entry has no V_ADDRESS_LIST vector.")) << log();
}

}  // namespace
