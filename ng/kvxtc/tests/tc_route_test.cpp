// Routing and fan-out of one entry in the router's own process: sublists
// and children, reports for exceptions, the transmission list's room, the
// vector form, and entries the router's tables cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "mora/fs/fs_ufid.h"
#include "ng/kvxtc/tests/tc_testenv.h"
#include "tests/support/sl_entry.h"

namespace {

using co::bytes::load16le;
using tc_test::connection;
using tc_test::route;

// One stored entry as copied out of the queue. The accessors read the copied bytes at their SL_
// offsets, so a Stored shows the state at the time of the stored() call and has to be fetched
// again after further routing.
struct Stored {
  uint16_t elid;
  std::vector<uint8_t> bytes;
  // Role 0 is an entry still the router's own, 3 one handed to the gateway.
  uint16_t role() const { return load16le(&bytes[SL_MUID_LINK]); }
  uint16_t kind() const { return load16le(&bytes[SL_KIND]); }
  uint16_t count() const { return load16le(&bytes[SL_NDESTS]); }
  uint16_t parent() const { return load16le(&bytes[SL_PARENT_ID]); }
  // The name field holds 16 bytes and need not end in a null, so the length is bounded instead of
  // read as a C string.
  std::string conn() const { return std::string(reinterpret_cast<const char*>(&bytes[SL_CONN]), strnlen(reinterpret_cast<const char*>(&bytes[SL_CONN]), 16)); }
  // The sense code of a report's information.
  uint32_t sense() const { return co::bytes::load32be(&bytes[SL_HDR_LEN + 6]); }
};

class TcRoute : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    // A skip in the base SetUp only returns from the base, so it has to be asked for here before
    // the environment is used.
    if (IsSkipped()) return;
    for (const char* t : {"LT1", "LT2", "LT3"}) put_target(t, "NET1", t, false);
    put_conn(connection("CONN1"));
    put_conn(connection("CONN2"));
    // Destinations behind an STS connection go to the gateway one by one.
    put_conn(connection("STSC", SCN_TCPIP, SCN_STS));
    // NET2 and NET3 lead to different connections, so naming both in one entry gives two remote
    // sublists, while two names within NET2 share one.
    set_routes(RTE_TCPIP, {route("NET2", "*", "CONN1"), route("NET3", "*", "CONN2"), route("NET5", "*", "STSC")});
    // The routes above carry no hop count of their own, so the connection's 4 is what ends up in
    // SL_HOPS.
    set_snads({4, 0, 120, 300});
    start_in_process();
  }
  // A word is RGN.REN with an optional third part; "-" gives an empty RGN and "1001*NET2.T"
  // repeats a destination 1001 times.
  std::vector<std::string> dests(const std::vector<std::string>& words) const { return sl_test::destinations(words); }
  std::vector<uint8_t> dist(const std::vector<std::string>& words, bool reports = false) const {
    return sl_test::distribution(240, reports, ctl()->own_dsu, dests(words));
  }
  // Keeps the togen the queue gave the entry, because tc_route_dist takes it along with the elid.
  // An elid that did not come from here would be routed with an all-zero togen.
  uint16_t add(const std::vector<uint8_t>& e) {
    uint16_t id = 0;
    togen tg{};
    tu_sl_add(ctx(), t()->sl_q, e.data(), static_cast<uint16_t>(e.size()), &id, &tg);
    stamp_[id] = tg;
    return id;
  }
  // Routes the entry with this many free entries of the transmission list.
  void route_entry(uint16_t elid, int16_t free_entries = 1000) {
    // The default of 1000 leaves ample room, so only a test that passes a small count meets the
    // shortage.
    tc_route_dist(ctx(), elid, &stamp_[elid], free_entries);
  }
  std::vector<Stored> stored() const {
    std::vector<Stored> out;
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t id = SECQ_START;
    // len is both the room offered and the length returned, so it goes back to the full buffer
    // size before each read; otherwise an entry longer than the one before would not fit. Entries
    // come in queue order, which lets a test find a new child behind older entries.
    for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(ctx(), t()->sl_q, buf.data(), &len, &id, nullptr) == 0;
         len = SL_MAX_LEN)
      out.push_back({id, std::vector<uint8_t>(buf.begin(), buf.begin() + len)});
    return out;
  }
  int references(CO_QUEUE_REC* q) const {
    uint8_t ref[12];
    uint16_t id = SECQ_START;
    int n = 0;
    for (uint16_t len = sizeof ref; co_getnxt_secq(ctx(), q, ref, &len, &id, nullptr) == 0; len = sizeof ref) ++n;
    return n;
  }
  std::map<uint16_t, togen> stamp_;
};

TEST_F(TcRoute, FewerFreeTransmissionEntriesThanSublistsLeaveTheEntryWaiting) {
  const std::vector<uint8_t> e = dist({"NET2.A", "NET3.B"});
  const uint16_t id = add(e);
  // Two sublists need two transmission entries and one is free: the need is noted in tx_needed and
  // the entry is left byte for byte as it was, so the same elid can be routed again later.
  route_entry(id, 1);
  EXPECT_EQ(w()->tx_needed, 2);
  const std::vector<Stored> s = stored();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].bytes, e);
  route_entry(id, 2);
  EXPECT_EQ(w()->tx_needed, 0);
  const std::vector<Stored> after = stored();
  // The parent has gone and its two children stand in its place.
  ASSERT_EQ(after.size(), 2u);
  std::vector<std::string> conns{after[0].conn(), after[1].conn()};
  std::sort(conns.begin(), conns.end());
  EXPECT_EQ(conns, (std::vector<std::string>{"CONN1", "CONN2"}));
  EXPECT_EQ(t()->tx->pool.in_use, 2);
  EXPECT_EQ(check(), "");
}

TEST_F(TcRoute, TwoExceptionsOfTwoSenseCodesGiveTwoReportsAndTheRemoteOneItsList) {
  // NETZ has no route, LT1 is a local target but names a user, and NET2.A is remote: two reports
  // and one child remain, and the parent is gone.
  const uint16_t id = add(dist({"NETZ.Q", "NET1.LT1.USER", "NET2.A"}, true));
  route_entry(id);
  const std::vector<Stored> s = stored();
  ASSERT_EQ(s.size(), 3u);
  std::vector<uint32_t> senses;
  for (const Stored& e : s) {
    if (e.kind() == SL_KIND_REPORT) senses.push_back(e.sense());
    if (e.kind() == SL_KIND_DIST) {
      EXPECT_EQ(e.conn(), "CONN1");
      EXPECT_EQ(e.parent(), id);
    }
  }
  // The order in which the reports are made is left open; the expected codes are listed in
  // ascending order.
  std::sort(senses.begin(), senses.end());
  EXPECT_EQ(senses, (std::vector<uint32_t>{TC_SENSE_USER, TC_SENSE_NO_RGN}));
  EXPECT_EQ(references(t()->rtq_q), 2);  // the two reports come back to the router
  EXPECT_EQ(check(), "");
}

TEST_F(TcRoute, ExceptionsNobodyAskedAReportForAreDropped) {
  const uint16_t some = add(dist({"NETZ.Q", "NET2.A"}));
  route_entry(some);
  std::vector<Stored> s = stored();
  ASSERT_EQ(s.size(), 1u);  // no fan-out: the one sublist left is the entry's own
  EXPECT_EQ(s[0].elid, some);
  EXPECT_EQ(s[0].conn(), "CONN1");
  // Routing in place does not rewrite the destination list, so the dropped NETZ.Q is still
  // counted.
  EXPECT_EQ(s[0].count(), 2);
  const uint16_t none = add(dist({"NETZ.Q", "NETY.Q"}));
  route_entry(none);
  s = stored();
  // With both destinations dropped no sublist is left, and the entry itself is discarded.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].elid, some);
}

TEST_F(TcRoute, OneRemoteSublistIsRoutedInPlaceAndInVectorFormAsOneChildInListForm) {
  const uint16_t listed = add(dist({"NET2.A", "NET2.B"}));
  route_entry(listed);
  std::vector<Stored> s = stored();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].elid, listed);
  EXPECT_EQ(s[0].conn(), "CONN1");
  EXPECT_EQ(load16le(&s[0].bytes[SL_HOPS]), 4);
  const std::vector<std::string> d = dests({"NET2.A", "NET2.B"});
  const uint16_t vectored = add(sl_test::in_vector_form(dist({"NET2.A", "NET2.B"}), d, d[0]));
  route_entry(vectored);
  s = stored();
  ASSERT_EQ(s.size(), 2u);
  const Stored& child = s[1];
  EXPECT_EQ(child.parent(), vectored);
  EXPECT_EQ(child.bytes[SL_VECTOR], 0);
  EXPECT_EQ(child.count(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&child.bytes[SL_HDR_LEN + 8]), 1), "A");
  // The child is the header and two destinations of 32 bytes, with nothing left of the vector.
  EXPECT_EQ(child.bytes.size(), SL_HDR_LEN + 64u);
  EXPECT_EQ(check(), "");
}

TEST_F(TcRoute, AReportOfAVectorFormDistributionIsRoutedToItsReportToInPlace) {
  // A report keeps the vector-form byte of the distribution it was made
  // from; routing goes by its report-to alone and makes no child.
  std::vector<uint8_t> e = dist({"NET2.A"});
  co::bytes::store16le(&e[SL_KIND], SL_KIND_REPORT);
  e[SL_VECTOR] = 1;
  // The destination list said NET2.A, which would go to CONN1; role 3 below therefore shows that
  // the report-to was looked up.
  std::memcpy(&e[SL_REPORT_TO], dests({"NET1.LT1"})[0].data(), 32);
  std::memcpy(&e[SL_REPORT_AGENT], &e[SL_ORIGIN_AGENT], 12);
  // Ten bytes of report information remain, just enough for the sense code at offset 6.
  e.resize(SL_HDR_LEN + 10);
  const uint16_t id = add(e);
  route_entry(id);
  const std::vector<Stored> s = stored();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].elid, id);
  EXPECT_EQ(s[0].role(), 3);
  EXPECT_EQ(references(w()->nga_out_secq), 1);
}

// Local destinations are not grouped as remote ones on a shared connection are: each gets its own
// child and its own reference on the gateway's queue.
TEST_F(TcRoute, ThreeLocalDestinationsGoToTheGatewayEachInAChildOfItsOwn) {
  const uint16_t id = add(dist({"NET1.LT1", "NET1.LT2", "NET1.LT3"}));
  route_entry(id);
  const std::vector<Stored> s = stored();
  ASSERT_EQ(s.size(), 3u);
  for (const Stored& c : s) {
    EXPECT_EQ(c.role(), 3);
    EXPECT_EQ(c.count(), 1);
    EXPECT_EQ(c.parent(), id);
  }
  EXPECT_EQ(references(w()->nga_out_secq), 3);
}

TEST_F(TcRoute, AnEntryTheTablesCannotHoldIsReportedOrDiscardedAndRoutingGoesOn) {
  const std::vector<std::string> d = dests({"NET2.A"});
  std::vector<std::string> many_local;
  // NET5 is behind the STS connection, so L0 to L1000 make 1001 sublists of one destination each.
  for (int i = 0; i < 1001; ++i) many_local.push_back(dests({"NET5.L" + std::to_string(i)})[0]);
  struct Case {
    const char* what;
    std::vector<uint8_t> entry;
  } cases[] = {
      {"1001 destinations in list form", dist({"1001*NET2.T"})},
      {"an empty first RGN", dist({"-", "NET2.A"})},
      {"a vector that is not an address list",
       [&] { auto e = sl_test::in_vector_form(dist({"NET2.A"}), d, d[0]); e[SL_HDR_LEN] = 11; return e; }()},
      {"a vector over 32768 bytes",
       [&] { auto e = sl_test::in_vector_form(dist({"NET2.A"}), d, d[0]); co::bytes::store16le(&e[SL_HDR_LEN + 2], 32769); return e; }()},
      {"a block without targets",
       [&] { auto e = sl_test::in_vector_form(dist({"NET2.A"}), d, d[0]); co::bytes::store16le(&e[SL_HDR_LEN + 104], 0); return e; }()},
      {"4001 vector destinations",
       [&] { std::vector<std::string> v(4001, d[0]); return sl_test::in_vector_form(dist({"NET2.A"}), v, d[0]); }()},
      {"1001 local sublists", sl_test::in_vector_form(dist({"NET1.LT1"}), many_local, many_local[0])},
  };
  for (bool reports : {true, false}) {
    for (const Case& c : cases) {
      std::vector<uint8_t> e = c.entry;
      // Overrides the flag dist() set, so each case runs once asking for a report and once not.
      e[SL_DIST_FLAGS] = reports ? 0x80 : 0;
      const size_t logged_before = logged("KVXTC166E");
      // Counted as a difference, so references left by earlier cases do not matter.
      const int refs_before = references(t()->rtq_q);
      const uint16_t id = add(e);
      route_entry(id);
      const std::vector<Stored> s = stored();
      ASSERT_EQ(s.size(), reports ? 1u : 0u) << c.what;
      if (reports) {
        EXPECT_EQ(s[0].kind(), SL_KIND_REPORT) << c.what;
        EXPECT_EQ(s[0].sense(), TC_SENSE_FAN_OUT) << c.what;
        EXPECT_EQ(references(t()->rtq_q), refs_before + 1) << c.what;
        // The report is removed by hand because the size checks expect the next case to start from
        // an empty queue. loaded_elid is cleared first so that it does not go on naming the
        // discarded entry.
        t()->loaded_elid = TU_NONE16;
        tu_sl_discard(ctx(), s[0].elid, 0);
      } else {
        EXPECT_EQ(logged("KVXTC166E"), logged_before + 1) << c.what;
      }
    }
  }
  // The next entry is routed as ever.
  const uint16_t id = add(dist({"NET2.A"}));
  route_entry(id);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].conn(), "CONN1");
}

TEST_F(TcRoute, AFailedObjectUseUndoesTheChildrenAndReportsOrDiscardsTheParent) {
  for (bool reports : {true, false}) {
    std::vector<uint8_t> e = dist({"NET1.LT1", "NET1.LT2"}, reports);
    // An agent object whose file entry does not exist: its use cannot be
    // registered for a child.
    FS_UFID bogus{};
    bogus.element_id = 999999;
    bogus.instance = 1;
    bogus.use_id = 0xFFFFFFFF;
    std::memcpy(&e[SL_AGENT_OBJ], &bogus, sizeof bogus);
    const uint16_t id = add(e);
    route_entry(id);
    const std::vector<Stored> s = stored();
    // Neither child survives: what is left is the report, or nothing when none was asked for.
    ASSERT_EQ(s.size(), reports ? 1u : 0u);
    if (reports) {
      EXPECT_EQ(s[0].kind(), SL_KIND_REPORT);
      EXPECT_EQ(s[0].sense(), TC_SENSE_FAN_OUT);
      // The report still names its parent's elid although the parent is gone.
      EXPECT_EQ(s[0].parent(), id);
      t()->loaded_elid = TU_NONE16;
      tu_sl_discard(ctx(), s[0].elid, 0);
    }
    // A reference left here would hand the gateway a child that has been undone.
    EXPECT_EQ(references(w()->nga_out_secq), 0);
  }
}

}  // namespace
