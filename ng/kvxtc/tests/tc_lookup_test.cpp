// The route lookup of one destination: the target table first (a local
// target goes to the gateway when its agent is this server's), then the
// router table in order, with wildcards, service limits, connections that
// are not SNA/DS ones and hop counts.
#include <gtest/gtest.h>

#include <cstring>

#include "ng/kvxtc/tests/tc_testenv.h"

namespace {

using tc_test::connection;
using tc_test::dest;
using tc_test::route;

constexpr uint8_t kLocalAgent[12] = {4, 0, 0, 0, 0x23, 0xF0, 0xF0, 0xF0};
constexpr uint8_t kOtherAgent[12] = {4, 0, 0, 0, 0x23, 0xF0, 0xF0, 0xF1};

class TcLookup : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    if (IsSkipped()) return;
    put_conn(connection("CONN1"));
    put_conn(connection("CONN2"));
    put_conn(connection("STSC", SCN_TCPIP, SCN_STS));
    put_target("LT1", "NET1", "LT1", false);
    put_target("RT1", "NET2", "RT1", true);
  }
  TC_ROUTE_RESULT lookup(const std::string& d, uint8_t priority = 8, int16_t hops = 0, uint16_t here = 1,
                         const uint8_t* agent = kLocalAgent) {
    const uint8_t service[4] = {priority, 8, 8, 8};
    TC_ROUTE_RESULT r{};
    const std::string origin = dest("NET1", "SRV1");
    tc_lookup_route(ctx(), d.data(), agent, hops, service, here, origin.data(), &r);
    return r;
  }
};

TEST_F(TcLookup, EachDestinationResolvesByTheTargetsAndTheRouterTable) {
  set_routes(RTE_TCPIP, {route("NET3", "X", "CONN1", 0, 16), route("NET3", "X", "CONN2"),
                         route("ABC*", "", "CONN1"), route("NEX", "A", "CONN1"), route("", "T?", "CONN2"),
                         route("NET4", "Y", "CONN1", 0, 16), route("NET4", "Q*", "CONN1"),
                         route("NET5", "Z", "STSC"), route("NET6", "Z", "NOCONN"), route("NET7", "H", "CONN1"),
                         route("NET8", "H", "CONN1", 3), route("NET2", "*", "CONN2", 2)});
  set_snads({4, 0, 0, 0});  // routes of hop count 0 take the connection's 4
  start_in_process();
  struct Case {
    std::string dest;
    uint8_t priority;
    int16_t hops;
    uint16_t here;
    const uint8_t* agent;
    uint16_t kind;
    uint16_t conn;
    int32_t hop_count;
    uint32_t sense;
  } cases[] = {
      {dest("NET1", "LT1"), 8, 0, 1, kLocalAgent, TC_LOCAL, 0, 0, 0},
      {dest("NET1", "LT1", "USER"), 8, 0, 1, kLocalAgent, TC_EXCEPTION, 0, 0, TC_SENSE_USER},
      {dest("NET1", "LT1"), 8, 0, 1, kOtherAgent, TC_EXCEPTION, 0, 0, TC_SENSE_AGENT},
      // A remote target is routed by the table.
      {dest("NET2", "RT1"), 8, 0, 1, kLocalAgent, TC_REMOTE, 1, 2, 0},
      // The first match does not admit priority 200; the second does.
      {dest("NET3", "X"), 200, 0, 1, kLocalAgent, TC_REMOTE, 1, 4, 0},
      {dest("NET3", "X"), 8, 0, 1, kLocalAgent, TC_REMOTE, 0, 4, 0},
      {dest("ABCD", "ANY"), 8, 0, 1, kLocalAgent, TC_REMOTE, 0, 4, 0},
      // "NEX" without a wildcard does not match "NEXT"; the empty RGN
      // matches it, but its REN pattern does not match "A".
      {dest("NEXT", "A"), 8, 0, 1, kLocalAgent, TC_EXCEPTION, 0, 0, TC_SENSE_NO_REN},
      {dest("Q1", "T5"), 8, 0, 1, kLocalAgent, TC_REMOTE, 1, 4, 0},
      // Matched in RGN and REN, never admitted; the later wildcard entry
      // that does not match changes nothing.
      {dest("NET4", "Y"), 200, 0, 1, kLocalAgent, TC_EXCEPTION, 0, 0, TC_SENSE_NO_SERVICE},
      {dest("NET5", "Z"), 8, 0, 1, kLocalAgent, TC_LOCAL, 0, 0, 0},
      {dest("NET6", "Z"), 8, 0, 1, kLocalAgent, TC_EXCEPTION, 0, 0, TC_SENSE_NO_SERVICE},
      // Hop counts: a received entry's own count replaces the route's; 1
      // has run out.
      {dest("NET7", "H"), 8, 0, 1, kLocalAgent, TC_REMOTE, 0, 4, 0},
      {dest("NET7", "H"), 8, 1, 0, kLocalAgent, TC_EXCEPTION, 0, 0, TC_SENSE_HOPS},
      {dest("NET7", "H"), 8, 5, 0, kLocalAgent, TC_REMOTE, 0, 5, 0},
      {dest("NET8", "H"), 8, 0, 1, kLocalAgent, TC_REMOTE, 0, 3, 0},
      {dest("NET8", "H"), 8, 0, 0, kLocalAgent, TC_REMOTE, 0, 3, 0},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.dest.c_str()) + "." + std::string(c.dest.c_str() + 8) + " p" +
                              std::to_string(c.priority) + " h" + std::to_string(c.hops) + " here" +
                              std::to_string(c.here);
    const TC_ROUTE_RESULT r = lookup(c.dest, c.priority, c.hops, c.here, c.agent);
    EXPECT_EQ(r.kind, c.kind) << label;
    if (c.kind == TC_REMOTE) {
      EXPECT_EQ(r.conn, c.conn) << label;
      EXPECT_EQ(r.hops, c.hop_count) << label;
    }
    if (c.kind == TC_EXCEPTION) {
      EXPECT_EQ(r.sense, c.sense) << label;
      ASSERT_GE(r.snacr_len, 10) << label;
      EXPECT_EQ(co::bytes::load32be(r.snacr + 6), c.sense) << label;
    }
  }
  // The no-suitable-route report names the four service values.
  const TC_ROUTE_RESULT r = lookup(dest("NET4", "Y"), 200);
  const uint8_t want[24] = {0x00, 0x18, 0x15, 0x32, 0x06, 0x7D, 0x80, 0x19, 0x00, 0x04, 0x0E, 0x03,
                            1,    0xC0, 200,  2,    0xC0, 8,    3,    0xC0, 8,    4,    0xC0, 8};
  ASSERT_EQ(r.snacr_len, 24);
  EXPECT_EQ(std::memcmp(r.snacr, want, 24), 0);
  EXPECT_GE(logged("KVXTC137E: No route to NET4.Y admits the service parameters c8 08 08 08"), 1u) << log();
  EXPECT_GE(logged("KVXTC274E: The hop count of the distribution from NET1.SRV1 to NET7.H has run out"), 1u);
  EXPECT_GE(logged("KVXTC132E: The agent 23f0f0f100000000"), 1u);
}

TEST_F(TcLookup, WithoutARouteForTheNetworkOrAHopCountTheDestinationIsAnException) {
  set_routes(RTE_TCPIP, {route("NET3", "X", "CONN1")});
  start_in_process();
  EXPECT_EQ(lookup(dest("NETZ", "Q")).sense, TC_SENSE_NO_RGN);
  EXPECT_EQ(lookup(dest("NET3", "Q")).sense, TC_SENSE_NO_REN);
  // Route and connection both with hop count 0, originated here.
  EXPECT_EQ(lookup(dest("NET3", "X")).sense, TC_SENSE_HOPS);
  EXPECT_EQ(logged("KVXTC135E: No route is defined for the destination network NETZ"), 1u) << log();
  // The router table names the connections of the table by index; an STS
  // or unknown connection by none.
  EXPECT_EQ(co::bytes::load16le(w()->router_table->route[0].spare), 0);
}

}  // namespace
