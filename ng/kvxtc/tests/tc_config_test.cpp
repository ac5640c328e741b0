// The router's configuration: which connections the table takes by the
// routing table's network protocol and the router's build, the limit of
// SNA/DS connections, the refused protocol change, and when a new read
// asks for the recovery.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "ng/kvxtc/tests/tc_testenv.h"
#include "platform/install.h"

namespace {

namespace fs = std::filesystem;
using tc_test::connection;
using tc_test::route;

class TcConfig : public tc_test::RouterTest {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (uint16_t i = 0; i < ctl()->conns_in_use; ++i) out.emplace_back(ctl()->conns[i].name, strnlen(ctl()->conns[i].name, 16));
    return out;
  }
};

TEST_F(TcConfig, TheProtocolOfTheRoutingTableChoosesTheConnections) {
  put_conn(connection("APPC1", SCN_APPC));
  put_conn(connection("TCP1"));
  put_conn(connection("STS1", SCN_TCPIP, SCN_STS));
  put_target("SRV2", "NET2", "SRV2", true);
  put_conn(connection("UNKNOWN1", SCN_TCPIP, SCN_SNA, "NOWHERE"));
  set_snads({2, 5, 120, 300});
  start_in_process();
  // TCP/IP: the APPC connection is left out, the STS one is never taken,
  // a next DSU that is no known server is kept.
  EXPECT_EQ(names(), (std::vector<std::string>{"TCP1", "UNKNOWN1"}));
  EXPECT_EQ(logged("KVXTC266E: Connection APPC1 is not"), 1u) << log();
  EXPECT_EQ(logged("KVXTC271W: The next DSU of connection UNKNOWN1"), 1u);
  EXPECT_EQ(logged("KVXTC271W: The next DSU of connection TCP1"), 0u);
  EXPECT_EQ(ctl()->network_protocol, RTE_TCPIP);
  const TU_CONN& c = ctl()->conns[0];
  EXPECT_EQ(c.origin_hop_count, 2);
  EXPECT_EQ(c.max_crmu, 5);
  EXPECT_EQ(c.xmit_hold_time, 120u);
  EXPECT_EQ(c.alloc_retry_time, 300u);
  EXPECT_EQ(c.retry_limit, 3);
  EXPECT_STREQ(c.proto.tcp.server, "127.0.0.1");
  EXPECT_EQ(ctl()->largest_tcp_timeout, 30u);
  // The own DSU name is that of the server's own target record.
  DB_TARGET_CONFIG own{};
  const char* key = "SRV1";
  ASSERT_EQ(db_get(ctx(), DB_TRG, 1, &key, &own, sizeof own), 0);
  EXPECT_EQ(std::memcmp(ctl()->own_dsu, &own.fixed.rr, 16), 0);
  EXPECT_EQ(check(), "");
}

TEST_F(TcConfig, AChangeOfProtocolFromBothIsTakenFromOneProtocolToTheOtherRefused) {
  set_routes(RTE_BOTH, {});
  put_conn(connection("TCP1"));
  start_in_process();
  set_routes(RTE_APPC, {});
  uint16_t recovery = 9;
  EXPECT_EQ(pass(0, &recovery), 0) << log();
  EXPECT_EQ(ctl()->network_protocol, RTE_APPC);
  EXPECT_EQ(recovery, 1);  // the TCP/IP connection went
  EXPECT_TRUE(names().empty());
  set_routes(RTE_TCPIP, {});
  EXPECT_EQ(pass(0), TC_RC_ROUTES);
  EXPECT_EQ(logged("KVXTC270E"), 1u);
  EXPECT_EQ(ctl()->network_protocol, RTE_APPC);
}

TEST_F(TcConfig, TheTcpOnlyBuildRefusesARoutingTableOfBothProtocols) {
  w()->tcp_only = 1;
  set_routes(RTE_BOTH, {});
  put_conn(connection("TCP1"));
  start_in_process_without_pass();
  uint16_t needed = 0;
  EXPECT_EQ(tca_config_read(ctx(), 1, &needed), TC_RC_ROUTES);
  EXPECT_EQ(logged("KVXTC265E"), 1u) << log();
  EXPECT_EQ(ctl()->conns_in_use, 0);
}

TEST_F(TcConfig, MoreSnaDsConnectionsThanTheLimitLeaveTheRestOut) {
  put_conn(connection("STS0", SCN_TCPIP, SCN_STS));
  for (int i = 0; i < 801; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "C%04d", i);
    put_conn(connection(name));
  }
  start_in_process();
  EXPECT_EQ(ctl()->conns_in_use, 800);
  EXPECT_EQ(logged("KVXTC190E: More SNA/DS connections are configured than the 800"), 1u) << log();
  EXPECT_EQ(logged("KVXTC275E: Connection C0800 and"), 1u);
  // 20 entries per connection in the transmission list, 20 rows and 5 more
  // in the registry, 40 entries per connection in the control-MU queue.
  EXPECT_EQ(t()->tx->pool.capacity, 16000);
  EXPECT_EQ(t()->mus->pool.capacity, 16005);
  EXPECT_EQ(t()->cqs->pool.capacity, 32000);
}

TEST_F(TcConfig, TheTaskCountsTakeTheControlLockOutsideTheDirectionLocks) {
  put_conn(connection("TCP1"));
  start_in_process();
  CO_SEM_REC* snd = t()->dir_sems[TU_SEND];
  CO_SEM_REC* rcv = t()->dir_sems[TU_RECEIVE];
  tu_sem_take(ctx(), snd, "test");
  tu_sem_take(ctx(), rcv, "test");
  EXPECT_EQ(tc_inc_task_count(ctx(), 0, TU_SEND), 1u);
  EXPECT_EQ(tc_inc_task_count(ctx(), 0, TU_RECEIVE), 2u);
  EXPECT_EQ(tc_get_tot_tasks(ctx()), 2u);
  // The caller holds both directions again, and the control lock not.
  EXPECT_TRUE(co_sema4_held(ctx(), snd));
  EXPECT_TRUE(co_sema4_held(ctx(), rcv));
  EXPECT_FALSE(co_sema4_held(ctx(), t()->ctl_sem));
  EXPECT_EQ(ctl()->total_send_tasks, 1);
  EXPECT_EQ(ctl()->total_rcv_tasks, 1);
  EXPECT_EQ(ctl()->conns[0].send_task_count, 1);
  EXPECT_EQ(ctl()->conns[0].rcv_task_count, 1);
  tu_sem_give(ctx(), rcv, "test");
  tu_sem_give(ctx(), snd, "test");
}

TEST_F(TcConfig, WithoutConnectionsTheSegmentsHaveTheirSmallestSizes) {
  start_in_process();
  EXPECT_EQ(ctl()->conns_in_use, 0);
  EXPECT_EQ(t()->tx->pool.capacity, 1000);
  EXPECT_EQ(t()->mus->pool.capacity, 5);
  EXPECT_EQ(t()->cqs->pool.capacity, 361);
}

// A directory where a segment's named object goes: the segment cannot be
// made.
void block_segment(const char* name) {
  ASSERT_TRUE(fs::create_directory(fs::path(plat::run_dir()) / (std::string("shm.QLonm%3A") + name)));
}

TEST_F(TcConfig, AControlSegmentThatCannotBeMadeEndsTheStartWithItsMessage) {
  block_segment("MRXNGCTL");
  EXPECT_EQ(tc_router_start(ctx()), 1);
  EXPECT_EQ(logged("KVXTC140E: No memory for a work buffer or for the control segment MRXNGCTL."), 1u) << log();
  EXPECT_EQ(ctl(), nullptr);
}

// The control-MU queue fails as the other segments of a pass do: X'1109'
// and its name logged, so that the router ends (or keeps its old pass)
// instead of stopping with an internal error.
TEST_F(TcConfig, AControlMuQueueThatCannotBeMadeEndsThePassWithTheSegmentCode) {
  put_conn(connection("TCP1"));
  start_in_process_without_pass();
  block_segment("MRXTCCQS");
  EXPECT_EQ(pass(1), TC_RC_SEGMENT);
  EXPECT_EQ(logged("KVXTC154E: No memory for MRXTCCQS."), 1u) << log();
  EXPECT_EQ(t()->cqs, nullptr);
}

TEST_F(TcConfig, ARecoveryIsNeededWhenWhatTheSendersDependOnChanged) {
  put_conn(connection("TCP1"));
  put_conn(connection("TCP2"));
  start_in_process();
  struct Case {
    const char* what;
    std::function<void()> change;
    uint16_t needed;
  } cases[] = {
      {"nothing", [] {}, 0},
      {"hold time", [&] { set_snads({0, 0, 999, 0}); }, 0},
      {"origin hop count", [&] { set_snads({7, 0, 0, 0}); }, 0},
      {"retry limit", [&] { auto c = connection("TCP2"); c.retry_limit = 9; put_conn(c); }, 1},
      {"transmission time-out", [&] { auto c = connection("TCP2"); c.trans_timeout = 61; put_conn(c); }, 1},
      {"send MU_ID time-out", [&] { auto c = connection("TCP2"); c.send_muid_timeout = 61; put_conn(c); }, 1},
      {"receive MU_ID time-out", [&] { auto c = connection("TCP2"); c.recv_muid_timeout = 61; put_conn(c); }, 1},
      {"next DSU", [&] { put_conn(connection("TCP2", SCN_TCPIP, SCN_SNA, "NET9")); }, 1},
      {"server name", [&] { auto c = connection("TCP2"); std::strcpy(c.server, "other"); put_conn(c); }, 1},
      {"TCP/IP time-out", [&] { auto c = connection("TCP2"); c.tcp_timeout = 31; put_conn(c); }, 1},
      {"a connection more", [&] { put_conn(connection("TCP3")); }, 1},
      {"a connection less", [&] { del_conn("TCP3"); }, 1},
  };
  for (const Case& c : cases) {
    put_conn(connection("TCP1"));
    put_conn(connection("TCP2"));
    set_snads({});
    ASSERT_EQ(pass(0), 0) << "reset before " << c.what;
    c.change();
    uint16_t needed = 9;
    ASSERT_EQ(pass(0, &needed), 0) << c.what;
    EXPECT_EQ(needed, c.needed) << c.what;
  }
  EXPECT_EQ(check(), "");
}

}  // namespace
