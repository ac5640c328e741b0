// Routing data and route lookup: which connection serves a destination for
// a priority and a size, the hop count rules, the messages and sense codes
// of a failed lookup, the reload on EV_CFG 5 (and a failed one that keeps
// the table), the table's size limit, and configurations without
// communications.
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/task.h"
#include "mora/db/db_route.h"
#include "mora/rq/tests/rhmn_testenv.h"

namespace rhmn_test {
namespace {

class Route : public ServerTest {
 protected:
  struct Lookup {
    uint16_t rc = 0;
    std::string connection;
    int16_t hops = 0;
    uint32_t sense = 0;
  };
  Lookup lookup(const char* rgn, const char* ren, bool priority, uint32_t size, int16_t hops = 0) {
    Entry e(QE_REQUEST, Q_INSTALL_REQ);
    e.q().priority = priority ? 1 : 0;
    char dest[16] = {};
    co::bytes::field_put_padded(dest, 8, rgn, '\0');
    co::bytes::field_put_padded(dest + 8, 8, ren, '\0');
    char connection[17] = {};
    Lookup out;
    out.hops = hops;
    out.sense = 0xDEADBEEF;
    out.rc = rq_get_route(ctx(), &e.q(), dest, size, connection, &out.hops, &out.sense);
    out.connection = connection;
    return out;
  }
};

TEST_F(Route, TheFirstRouteThatMatchesAndOffersTheServiceIsTaken) {
  write_routes(
      "NETA.SRVA DATA8 ANY ANY ANY CONNA\n"
      "NETB.SRVB ANY ANY 1MEGABYTE ANY CONNB1 3\n"
      "NETB.SRVB ANY ANY 4MEGABYTES ANY CONNB4\n"
      "NETB.SRVB ANY ANY ANY ANY CONNB16\n"
      "NETW*.* CONNW\n");
  start_task();
  ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log();
  ASSERT_EQ(std::string(tws()->local_server), "SRV1");
  ASSERT_EQ(std::string(tws()->local_rr.rgn, 4), "NET1");
  struct Case {
    const char *rgn, *ren;
    bool priority;
    uint32_t size;
    int16_t hops_in;
    uint16_t rc;
    const char* connection;
    int16_t hops_out;
    uint32_t sense;
    const char* message;
  };
  // The refusals name the request they are about: the task's correlator
  // comes first.
  ::req_id id = make_id("ALICE", "SRV1", 42);
  co_reg_correl(ctx(), &id, "F1", "DEST", QE_REQUEST, nullptr);
  const std::string cor = co_tcb(ctx())->cor;
  ASSERT_FALSE(cor.empty());
  const Case cases[] = {
      // Origin: the route's hop count, else the configured one (7).
      {"NETA", "SRVA", false, 0, 0, 0, "CONNA", 7, 0, nullptr},
      {"NETB", "SRVB", false, 1048576, 0, 0, "CONNB1", 3, 0, nullptr},
      {"NETB", "SRVB", false, 1048577, 0, 0, "CONNB4", 7, 0, nullptr},
      {"NETB", "SRVB", false, 4194304, 0, 0, "CONNB4", 7, 0, nullptr},
      {"NETB", "SRVB", false, 4194305, 0, 0, "CONNB16", 7, 0, nullptr},
      // Passing through: the hop count goes down by one, and ends at 0.
      {"NETA", "SRVA", false, 0, 5, 0, "CONNA", 4, 0, nullptr},
      {"NETA", "SRVA", false, 0, 1, RQ_NO_ROUTE, "", 0, 0x801C0001, "KVXRQ096E|The hop count of the transmission to NETA.SRVA"},
      // DATA8 serves normal requests only.
      {"NETA", "SRVA", true, 0, 0, RQ_NO_ROUTE, "", 0, 0x80190004, "KVXRQ083E|No route to NETA.SRVA offers the service asked for (priority 60, capacity 00)"},
      {"NETW1", "ANY", true, 99, 0, 0, "CONNW", 7, 0, nullptr},
      // The exact route matched the network: the later wild cards do not change that.
      {"NETA", "OTHER", false, 0, 0, RQ_NO_ROUTE, "", 0, 0x80190002, "KVXRQ082E|No route is defined for the destination NETA.OTHER"},
      {"NETX", "SRVX", false, 0, 0, RQ_NO_ROUTE, "", 0, 0x80190001, "KVXRQ081E|No route is defined for the network NETX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rgn) + "." + c.ren + " size " + std::to_string(c.size));
    Lookup got = lookup(c.rgn, c.ren, c.priority, c.size, c.hops_in);
    EXPECT_EQ(got.rc, c.rc);
    EXPECT_EQ(got.connection, c.connection);
    EXPECT_EQ(got.hops, c.hops_out);
    EXPECT_EQ(got.sense, c.sense);
    if (c.message) {
      const std::string m = c.message;
      const size_t bar = m.find('|');
      EXPECT_TRUE(logged(m.substr(0, bar) + ": " + cor + " " + m.substr(bar + 1))) << log();
    }
  }
}

TEST_F(Route, AWildCardRouteFirstTakesWhatItServesAndAReloadChangesTheTable) {
  write_routes("*.* DATA8 ANY ANY ANY CONNALL\nNETA.SRVA CONNA\n");
  start_task();
  ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log();
  EXPECT_EQ(lookup("NETA", "SRVA", false, 0).connection, "CONNALL");
  EXPECT_EQ(lookup("NETQ", "R", false, 0).connection, "CONNALL");
  EXPECT_EQ(lookup("NETA", "SRVA", true, 0).connection, "CONNA");

  // EV_CFG 5 reloads the table; the next lookup sees the new one.
  write_routes("NETA.SRVA CONNNEW\n");
  co_set_signal(ctx(), EV_CFG, 5);
  EXPECT_EQ(rq_chk_signals(ctx()), 0);
  EXPECT_EQ(lookup("NETA", "SRVA", false, 0).connection, "CONNNEW");
  EXPECT_EQ(lookup("NETQ", "R", false, 0).rc, RQ_NO_ROUTE);

  // A table that cannot be read leaves the one in use.
  write_routes("NETA.SRVA ANY ANY ANY NOSUCHWORD CONNBAD\n");
  co_set_signal(ctx(), EV_CFG, 5);
  EXPECT_EQ(rq_chk_signals(ctx()), 0);
  EXPECT_TRUE(logged("KVXRQ087E")) << log();
  EXPECT_EQ(lookup("NETA", "SRVA", false, 0).connection, "CONNNEW");
}

TEST_F(Route, ATableOfMoreRoutesThanTheLimitStopsTheStart) {
  std::string routes;
  for (int i = 0; i < kMaxRoutes; ++i) routes += "N.R" + std::to_string(i) + " C" + std::to_string(i) + "\n";
  write_routes(routes);
  start_task();
  ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log();
  EXPECT_EQ(lookup("N", "R1599", false, 0).connection, "C1599");
  write_routes(routes + "N.LAST CLAST\n");
  EXPECT_EQ(rq_data_init(ctx(), 1), RQ_DATA_FAILED);
  EXPECT_TRUE(logged("KVXRQ087E")) << log();
}

TEST_F(Route, StopSignalsEndTheLoopAndOthersDoNot) {
  start_task();
  ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log();
  EXPECT_EQ(rq_chk_signals(ctx()), 0);
  co_set_signal(ctx(), EV_RHEND, 3);
  EXPECT_EQ(rq_chk_signals(ctx()), 0);
  co_set_signal(ctx(), EV_RHEND, 4);
  EXPECT_EQ(rq_chk_signals(ctx()), 1);
  // Each post acts once for the task.
  EXPECT_EQ(rq_chk_signals(ctx()), 0);
}

// Configurations without communications load no routing table.
class ClientRoute : public Route {
 protected:
  void SetUp() override {
    Route::SetUp();
    write_cfg("CLIENT");
  }
};
class NoCommsRoute : public Route {
 protected:
  void SetUp() override {
    Route::SetUp();
    write_cfg("SERVER_NO_COMMS");
  }
};

TEST_F(ClientRoute, NoRouteIsLoaded) {
  start_task();
  ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log();
  EXPECT_EQ(tws()->route_table, nullptr);
  Lookup got = lookup("NET2", "SRV2", false, 0);
  EXPECT_EQ(got.rc, RQ_NO_ROUTE);
  EXPECT_EQ(got.sense, 0x80190001u);
}

TEST_F(NoCommsRoute, NoRouteIsLoaded) {
  start_task();
  ASSERT_EQ(rq_data_init(ctx(), 1), 0) << log();
  EXPECT_EQ(tws()->route_table, nullptr);
  EXPECT_EQ(lookup("NET2", "SRV2", false, 0).sense, 0x80190001u);
}

}  // namespace
}  // namespace rhmn_test
