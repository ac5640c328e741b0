// Routing table and connection records: the route line forms, refused
// routes, the text the writers print (golden), what the readers default, and
// the server name of a connection found from its next DSU.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/sema4.h"
#include "mora/db/db_route.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_testenv.h"
#include "mora/db/tests/db_trg_testutil.h"

namespace {

namespace fs = std::filesystem;
using msg_test::read_file;
using msg_test::write_file;

// Tests share one routing table held on the heap. The usual path writes a routetab file as text,
// reads it through get_rte into that table and compares the routes with ones built by make_route.
class Route : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    table_ = std::make_unique<DB_ROUTE_TABLE>();
  }
  // Replaces the whole routetab file and clears the table first, so that a route found afterwards
  // can only come from this read. Returns the code of get_rte unchanged.
  uint16_t read_table(const std::string& text) {
    write_file(db_dir() / "routetab", text);
    *table_ = DB_ROUTE_TABLE{};
    return get_rte(ctx(), 0, nullptr, table_.get(), sizeof(DB_ROUTE_TABLE));
  }
  const DB_ROUTE& route(int i) const { return table_->route[i]; }
  std::unique_ptr<DB_ROUTE_TABLE> table_;
};

// Starts from a zeroed record because the tests compare routes with memcmp: bytes behind a short
// name must be zero, just as the reader leaves them.
DB_ROUTE make_route(const char* rgn, const char* ren, const char* conn, int16_t hops) {
  DB_ROUTE r{};
  co::bytes::field_put_padded(r.rgn, rgn, '\0');
  co::bytes::field_put_padded(r.ren, ren, '\0');
  co::bytes::field_put(r.connection, conn);
  // 255 is the value of ANY, and also what a route line without these four fields yields.
  r.priority = r.protection = r.capacity = r.security = 255;
  r.hop_count = hops;
  return r;
}

TEST_F(Route, RouteLinesOfTwoThreeSixAndSevenFields) {
  ASSERT_EQ(read_table("NET1.SRV1 CONN1\n"
                       "NET2.SRV2   CONN2  -3\n"
                       "NETWORK8.SERVER08 FAST LEVEL2 16MEGABYTES LEVEL2 CONNECTION12345\n"
                       "NET4.SRV4 DATA1 ANY 0DATA ANY CONN4 12\n"),
            0)
      << log();
  EXPECT_EQ(table_->num_routes, 4);
  EXPECT_EQ(table_->protocol, RTE_TCPIP);  // no NETWORK PROTOCOL line
  DB_ROUTE want[] = {make_route("NET1", "SRV1", "CONN1", 0), make_route("NET2", "SRV2", "CONN2", -3),
                     make_route("NETWORK8", "SERVER08", "CONNECTION12345", 0),
                     make_route("NET4", "SRV4", "CONN4", 12)};
  // The same keyword has a different value in each column: LEVEL2 is 48 as protection but 32 as
  // security. The columns run priority, protection, capacity, security, so FAST gives 240 and
  // 16MEGABYTES gives 24.
  want[2].priority = 240;
  want[2].protection = 48;
  want[2].capacity = 24;
  want[2].security = 32;
  // DATA1 gives priority 8 and 0DATA gives capacity 0; the two ANY columns keep the 255 from
  // make_route.
  want[3].priority = 8;
  want[3].capacity = 0;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::memcmp(&route(i), &want[i], sizeof(DB_ROUTE)), 0) << i;
}

TEST_F(Route, ABadRouteLineRefusesTheWholeTable) {
  struct Case {
    const char* line;
    const char* message;
  } cases[] = {
      {"NET1.SRV1 ANY ANY BIGDATA ANY CONN1 1", "KVXDB024E: The keyword BIGDATA"},
      {"NET1.SRV1 ANY ANY CONN1", "KVXDB079E"},
      {"NET1.SRV1 ANY ANY ANY ANY", "KVXDB079E"},
      {"NET1.SRV1", "KVXDB079E"},
      {"NETWORK12.SRV1 CONN1", "Dest RGN"},
      {"NET1.SERVER123 CONN1", "Dest REN"},
      {"NET1.SRV1 CONNECTION123456", "Connection Name"},
      {"NET1SRV1 CONN1", "KVXDB053E"},
      {"NET1.SRV1 CONN1 many", "KVXDB023E"},
      {"NET1.SRV1 ANY ANY ANY ANY CONN1 40000", "KVXDB023E"},
  };
  for (const Case& c : cases) {
    // Marks the end of the log before each case, since several cases expect the same message
    // number and an earlier one would otherwise satisfy the check.
    size_t from = log_size();
    EXPECT_EQ(read_table(std::string("NETWORK PROTOCOL: APPC\nNET0.SRV0 CONN0\n") + c.line + "\n"), DBE_BAD_RECORD)
        << c.line;
    EXPECT_TRUE(logged(c.message, from)) << c.line << "\n" << log().substr(from);
    EXPECT_TRUE(logged("KVXDB032E: Line 3", from)) << c.line;
  }
}

TEST_F(Route, TheRouteAfterTheLastAllowedOneIsRefused) {
  std::string text;
  for (int i = 0; i < kMaxRoutes; ++i) text += "N.R" + std::to_string(i) + " C\n";
  ASSERT_EQ(read_table(text), 0);
  EXPECT_EQ(table_->num_routes, kMaxRoutes);
  // The file is written anew with the same full set plus one more route, so only the count can
  // cause the refusal.
  EXPECT_EQ(read_table(text + "N.LAST C\n"), DBE_BAD_RECORD);
  EXPECT_TRUE(logged("KVXDB026E"));
}

TEST_F(Route, AWrittenTableReadsBackAsItWas) {
  auto t = std::make_unique<DB_ROUTE_TABLE>();
  t->protocol = RTE_BOTH;
  t->num_routes = 2;
  t->route[0] = make_route("NET1", "SRV1", "CONN1", 2);
  // An empty REN is allowed: it prints as "NETWORK8." with nothing after the dot, and must read
  // back as empty.
  t->route[1] = make_route("NETWORK8", "", "CONN2", -1);
  t->route[1].priority = 120;
  t->route[1].security = 32;
  ASSERT_EQ(put_rte(ctx(), 0, nullptr, t.get(), sizeof(DB_ROUTE_TABLE)), 0);
  // Priority 120 prints as DATA15, which fits DATA1 being 8 (15 * 8), and 255 prints as ANY. The
  // blank line after each route must not disturb the read that follows.
  EXPECT_EQ(read_file(db_dir() / "routetab"),
            "NETWORK PROTOCOL:         BOTH\n"
            "NET1.SRV1  ANY  ANY  ANY  ANY  CONN1  2\n\n"
            "NETWORK8.  DATA15  ANY  ANY  LEVEL2  CONN2  -1\n\n");
  DB_ROUTE_TABLE* back = table_.get();
  *back = DB_ROUTE_TABLE{};
  ASSERT_EQ(get_rte(ctx(), 0, nullptr, back, sizeof(DB_ROUTE_TABLE)), 0);
  EXPECT_EQ(std::memcmp(back, t.get(), sizeof(DB_ROUTE_TABLE)), 0);

  // A caller that reads only the head gets the protocol and no routes.
  uint8_t head[20] = {};
  ASSERT_EQ(get_rte(ctx(), 0, nullptr, head, sizeof head), 0);
  // The route count fills the first two bytes and the protocol is the third. With 20 bytes there
  // is no room for a route behind the 4-byte head, so the count stays 0 although the file has two.
  EXPECT_EQ(head[2], RTE_BOTH);
  EXPECT_EQ(head[0] | head[1], 0);
}

TEST_F(Route, ARouteThatCannotBeReadBackIsNotWritten) {
  auto t = std::make_unique<DB_ROUTE_TABLE>();
  t->num_routes = 1;
  // An empty connection leaves the line a field short, a blank splits a name into two fields, and
  // a dot inside the RGN moves the split between RGN and REN.
  for (DB_ROUTE r : {make_route("NET1", "SRV1", "", 0), make_route("NET1", "SRV 1", "C1", 0),
                     make_route("NET.1", "SRV1", "C1", 0)}) {
    t->route[0] = r;
    EXPECT_EQ(put_rte(ctx(), 0, nullptr, t.get(), sizeof(DB_ROUTE_TABLE)), DBE_BAD_RECORD);
    EXPECT_FALSE(fs::exists(db_dir() / "routetab"));
  }
  // Only the routes within the caller's length count.
  t->route[0] = make_route("NET1", "SRV1", "C1", 0);
  t->num_routes = 2;
  // The count claims two routes but the length covers the 4-byte head and one route, so one is
  // written. The protocol was left at zero, which prints as APPC.
  ASSERT_EQ(put_rte(ctx(), 0, nullptr, t.get(), 4 + sizeof(DB_ROUTE)), 0);
  EXPECT_EQ(read_file(db_dir() / "routetab"), "NETWORK PROTOCOL:         APPC\nNET1.SRV1  ANY  ANY  ANY  ANY  C1  0\n\n");
}

DB_SNADS_CONN make_conn(const char* name, uint8_t protocol) {
  DB_SNADS_CONN c{};
  std::strncpy(c.name, name, sizeof c.name - 1);
  c.protocol = protocol;
  c.conn_type = SCN_STS;
  // The next DSU is two names of 8 bytes each, padded with zeros and without a separator.
  std::memcpy(c.next_dsu, "NET1\0\0\0\0SRV1\0\0\0\0", 16);
  c.trans_timeout = 300;
  c.retry_limit = 65535;
  c.send_muid_timeout = 60;
  // 70000 does not fit in 16 bits, so the round trip also shows that this time-out is not cut
  // short.
  c.recv_muid_timeout = 70000;
  // Only the fields of the chosen family are filled; the other family's stay zero, as the byte
  // comparison after a read requires.
  if (protocol == SCN_APPC) {
    std::strcpy(c.send_tp, "SENDTP01");
    std::strcpy(c.recv_tp, "RECVTP01");
  } else {
    std::strcpy(c.server, "remote.server.example");
    c.tcp_timeout = 120;
  }
  return c;
}

TEST_F(Route, ConnectionsOfEitherFamilyRoundTrip) {
  for (uint8_t protocol : {SCN_APPC, SCN_TCPIP}) {
    DB_SNADS_CONN c = make_conn("LINK1", protocol);
    uint16_t rc = db_put(ctx(), DB_SCN, 1, c.name, &c, sizeof c);
    // Both passes use the key LINK1, so the second put replaces the record that the first one
    // created.
    EXPECT_EQ(rc, protocol == SCN_APPC ? 0 : DBE_REPLACED);
    DB_SNADS_CONN back{};
    std::strcpy(back.send_tp, "x");  // the reader zeroes the record behind the key
    ASSERT_EQ(db_get(ctx(), DB_SCN, 1, c.name, &back, sizeof back), 0) << log();
    if (protocol == SCN_APPC) {
      // No server name in the file and no target at the next DSU.
      EXPECT_STREQ(back.server, "UNKNOWN");
      // The record that was put has no server name, so the filled-in text is cleared before the
      // two are compared byte by byte.
      std::memset(back.server, 0, sizeof back.server);
    }
    EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0) << int(protocol);
  }
  // The file holds the TCP/IP record of the second pass, with no line left from the APPC record it
  // replaced.
  EXPECT_EQ(read_file(db_dir() / "snadscon" / "LINK1"),
            "TYPE:         STS\n"
            "PROTOCOL:         TCP/IP\n"
            "REMOTE SERVER NAME:  remote.server.example\n"
            "TCP/IP TIME-OUT:  120\n"
            "NEXT DSU:  NET1.SRV1\n"
            "TRANSMISSION TIME-OUT:  300\n"
            "RETRY LIMIT:  65535\n"
            "SEND MU_ID TIME-OUT:  60\n"
            "RECEIVE MU_ID TIME-OUT:  70000\n");
}

TEST_F(Route, AConnectionWithoutServerNameNamesTheTargetAtItsNextDsu) {
  // This target is what the lookup for LINK1 must find through next DSU NET1.SRV1. LINK2 points at
  // a DSU without a target and gets UNKNOWN, while LINK3 keeps the name stored in its own file.
  ASSERT_EQ(trg_test::put(ctx(), *trg_test::target("SERVER1", "SRV1", DB_SERVER | DB_TARGET_REMOTE)), 0);
  DB_SNADS_CONN known = make_conn("LINK1", SCN_APPC);  // next DSU NET1.SRV1
  DB_SNADS_CONN unknown = make_conn("LINK2", SCN_APPC);
  std::memcpy(unknown.next_dsu, "NET1\0\0\0\0NOSUCH\0\0", 16);
  DB_SNADS_CONN named = make_conn("LINK3", SCN_TCPIP);  // names its server
  for (DB_SNADS_CONN* c : {&known, &unknown, &named})
    ASSERT_EQ(db_put(ctx(), DB_SCN, 1, c->name, c, sizeof *c), 0) << log();
  struct Case {
    const char* name;
    const char* server;
  } cases[] = {{"LINK1", "SERVER1"}, {"LINK2", "UNKNOWN"}, {"LINK3", "remote.server.example"}};
  for (const Case& c : cases) {
    DB_SNADS_CONN back{};
    ASSERT_EQ(db_get(ctx(), DB_SCN, 1, const_cast<char*>(c.name), &back, sizeof back), 0) << c.name;
    EXPECT_STREQ(back.server, c.server) << c.name;
  }
  // The list reads fill it the same way.
  char list[3 * 16];
  uint16_t count = 0, index = 0;
  ASSERT_EQ(db_start_list(ctx(), DB_SCN, nullptr, list, sizeof list, &count, &index), 0);
  DB_SNADS_CONN back{};
  ASSERT_EQ(db_get_next(ctx(), DB_SCN, list, count, &index, &back, sizeof back), 0);
  EXPECT_STREQ(back.name, "LINK1");
  EXPECT_STREQ(back.server, "SERVER1");
  // The semaphore must be free again once the reads that look up a target have returned.
  EXPECT_FALSE(co_sema4_held(ctx(), "DBR_MEM"));
}

TEST_F(Route, AConnectionFileWithoutProtocolAndTypeReadsAsSna) {
  // The fixture creates only the database directory, and this test writes the connection file by
  // hand instead of through db_put.
  fs::create_directories(db_dir() / "snadscon");
  write_file(db_dir() / "snadscon" / "C1", "REMOTE SERVER NAME: srv\n");
  DB_SNADS_CONN c{};
  ASSERT_EQ(get_scn(ctx(), 0, const_cast<char*>("C1"), &c, sizeof c), 0);
  EXPECT_EQ(c.protocol, SCN_APPC);
  EXPECT_EQ(c.conn_type, SCN_SNA);
  EXPECT_STREQ(c.name, "C1");
  // An empty name finds no record, even though the snadscon directory itself exists.
  EXPECT_EQ(get_scn(ctx(), 0, const_cast<char*>(""), &c, sizeof c), DBE_NOT_FOUND);
}

TEST_F(Route, ConnectionsThroughTheRecordApi) {
  // Stored out of order on purpose, so that the sorted list further down cannot simply be the
  // order of the puts.
  for (const char* name : {"LINK2", "LINK1", "LINK3"}) {
    DB_SNADS_CONN c = make_conn(name, SCN_TCPIP);
    ASSERT_EQ(db_put(ctx(), DB_SCN, 1, c.name, &c, sizeof c), 0) << log();
  }
  DB_SNADS_CONN c = make_conn("LINK1", SCN_TCPIP);
  c.retry_limit = 5;
  EXPECT_EQ(db_put(ctx(), DB_SCN, 1, c.name, &c, sizeof c), DBE_REPLACED);
  EXPECT_TRUE(logged("KVXDB001I"));
  // A null buffer of length 0 is accepted and asks only whether the record exists.
  EXPECT_EQ(db_get(ctx(), DB_SCN, 1, c.name, nullptr, 0), 0);

  char list[4 * 16];
  // Both start at 9 to show that db_start_list sets them: a stale index would make the loop below
  // miss the first names.
  uint16_t count = 9, index = 9;
  ASSERT_EQ(db_start_list(ctx(), DB_SCN, nullptr, list, sizeof list, &count, &index), 0);
  ASSERT_EQ(count, 3);
  std::vector<std::string> names;
  DB_SNADS_CONN back{};
  while (db_get_next(ctx(), DB_SCN, list, count, &index, &back, sizeof back) == 0) names.emplace_back(back.name);
  EXPECT_EQ(names, (std::vector<std::string>{"LINK1", "LINK2", "LINK3"}));

  ASSERT_EQ(db_get(ctx(), DB_SCN, 1, c.name, &back, sizeof back), 0);
  EXPECT_EQ(back.retry_limit, 5);
  EXPECT_EQ(db_del(ctx(), DB_SCN, 1, c.name), 0);
  EXPECT_EQ(db_get(ctx(), DB_SCN, 1, c.name, &back, sizeof back), DBE_NOT_FOUND);
}

}  // namespace
