// The real router (kvxtc, kvxtcp) on one installation: its gateway
// stand-ins, distributions injected by the test driver's gateway role and
// routed to the gateway or onto a connection's transmission list, its
// signals, and the starts it refuses.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "ng/kvxtc/tests/tc_testenv.h"
#include "platform/liveness.h"
#include "tests/support/sl_entry.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

namespace {

using namespace std::chrono_literals;
using tc_test::connection;
using tc_test::route;

// The entries of the driver's "seclist" answer.
struct Entry {
  uint16_t elid, role, kind, count;
  std::string conn, parent;
};
std::vector<Entry> entries(const std::string& answer) {
  std::vector<Entry> out;
  if (answer == "empty") return out;
  std::istringstream in(answer);
  for (std::string word; in >> word;) {
    Entry e{};
    std::replace(word.begin(), word.end(), ':', ' ');
    std::istringstream f(word);
    f >> e.elid >> e.role >> e.kind >> e.count >> e.conn >> e.parent;
    out.push_back(e);
  }
  return out;
}

class TcRun : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    if (IsSkipped()) return;
    put_target("LT1", "NET1", "LT1", false);
    put_target("LT2", "NET1", "LT2", false);
    put_target("LT3", "NET1", "LT3", false);
    put_conn(connection("CONN1"));
    set_routes(RTE_TCPIP, {route("NET2", "*", "CONN1")});
    set_snads({4, 0, 120, 300});
  }
  // The router running, its gateways started.
  void run_router(const std::string& program = "kvxtc") {
    start_router(program);
    ASSERT_TRUE(routing()) << log();
    ASSERT_TRUE(until([&] { return logged("KVXNG001I") == 1; })) << log();
  }
  // Waits until the router took every reference off KVXNGRTQ.
  bool routed() { return until([&] { return gateway().cmd("rtq") == "0"; }); }
  // The process id of the last start of `program` that the log shows, or 0.
  int started_pid(const std::string& program) const {
    const std::string text = log(), key = "Task " + program + " started, process id ";
    const size_t at = text.rfind(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
  }
  // The router's clock past its check interval.
  void pass_check() { ASSERT_EQ(kvx_test::set_clock(dir(), std::time(nullptr) + 100), 0); }
  std::vector<Entry> seclist() { return entries(gateway().cmd("seclist")); }
  void stop(uint16_t value = 3) { ASSERT_EQ(co_set_signal(ctx(), EV_SHUT, value), 0); }
};

TEST_F(TcRun, ALocalTargetGoesToTheGatewayAndThreeLocalDestinationsAsThreeChildren) {
  run_router();
  const std::string one = gateway().cmd("inject 240 0 NET1.LT1");
  ASSERT_TRUE(until([&] { return nga_out_refs() == std::vector<std::string>{one}; })) << log();
  std::vector<Entry> e = seclist();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].role, 3);
  EXPECT_EQ(e[0].parent, "-");  // no fan-out for one local destination
  const std::string three = gateway().cmd("inject 240 0 NET1.LT1 NET1.LT2 NET1.LT3");
  ASSERT_TRUE(until([&] { return nga_out_refs().size() == 4; })) << log();
  e = seclist();
  ASSERT_EQ(e.size(), 4u);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(e[i].role, 3) << i;
    EXPECT_EQ(e[i].count, 1) << i;
    EXPECT_EQ(e[i].parent, three) << i;
  }
  EXPECT_EQ(gateway().cmd("check"), "ok");
  stop();
  EXPECT_EQ(router_end(), 0) << log();
  EXPECT_EQ(logged("KVXTC157W"), 1u);
  EXPECT_EQ(logged("KVXNG002E"), 0u);
}

TEST_F(TcRun, ThreeHundredDestinationsOnOneConnectionGiveTwoChildrenOnThePriorityChain) {
  run_router();
  const std::string parent = gateway().cmd("inject 240 0 300*NET2.T");
  ASSERT_TRUE(routed()) << log();
  const std::vector<Entry> e = seclist();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].count + e[1].count, 300);
  EXPECT_EQ(std::max(e[0].count, e[1].count), 256);
  for (const Entry& c : e) {
    EXPECT_EQ(c.role, 0);
    EXPECT_EQ(c.conn, "CONN1");
    EXPECT_EQ(c.parent, parent);
  }
  // Priority 240 is chain 0: two entries, both ready.
  EXPECT_EQ(gateway().cmd("chains 0").substr(0, 6), "0:2/2 ");
  EXPECT_EQ(gateway().cmd("check"), "ok");
}

TEST_F(TcRun, AnUnknownNetworkGivesAReportThatTheRouterRoutesToTheOriginator) {
  run_router();
  const std::string dist = gateway().cmd("inject 240 1 NETZ.Q");
  ASSERT_TRUE(until([&] { return nga_out_refs().size() == 1; })) << log();
  EXPECT_EQ(logged("KVXTC135E: No route is defined for the destination network NETZ"), 1u);
  const std::vector<Entry> e = seclist();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, 2);
  EXPECT_EQ(e[0].parent, dist);
  EXPECT_EQ(gateway().cmd("report " + nga_out_refs()[0]), "kind=2 sense=80190001");
}

TEST_F(TcRun, ASecondRouterOfEitherBuildDoesNotStart) {
  run_router();
  // Both builds take the router's task slot: the base library ends the
  // second one before it looks at the chain.
  for (const char* program : {"kvxtc", "kvxtcp"}) {
    plat::Process second;
    ASSERT_EQ(second.spawn((programs() / program).string(), {}), 0);
    int code = -1;
    ASSERT_EQ(second.wait(20000, code), 0);
    EXPECT_NE(code, 0) << program;
  }
  EXPECT_EQ(logged("KVXCO033E"), 2u) << log();
  EXPECT_EQ(router_end(0), -1);  // the first one runs on
  EXPECT_NE(shared_ctl()->status & TC_ST_ROUTING, 0);
  const std::string one = gateway().cmd("inject 240 0 NET1.LT1");
  EXPECT_TRUE(until([&] { return nga_out_refs() == std::vector<std::string>{one}; })) << log();
}

TEST_F(TcRun, SegmentsStillHeldBySendersStopANewRouter) {
  run_router();
  tu_test::Role sender("sender", {}, dir().string());
  ASSERT_EQ(sender.first(), "ready");
  ASSERT_EQ(co_set_signal(ctx(), EV_SHUT, 4), 0);
  ASSERT_EQ(router_end(), 0);
  start_router();
  EXPECT_EQ(router_end(), 1);
  EXPECT_EQ(logged("KVXTC142E"), 1u) << log();
}

TEST_F(TcRun, ANetworkGatewayThatNeverReportsItsStartEndsTheRouter) {
  KVX_NEEDS_TEST_BUILD("short wait for a gateway's start ([router] gateway start ms)");
  ::setenv("KVXTTX_SILENT_NGA_IN", "1", 1);
  router_settings("gateway start ms = 1500\n");
  start_router();
  // Attached while the router waits, to see its shutdown flag after it.
  ASSERT_TRUE(until([&] { return shared_ctl() != nullptr; }));
  EXPECT_EQ(router_end(), 1) << log();
  ::unsetenv("KVXTTX_SILENT_NGA_IN");
  EXPECT_EQ(logged("KVXTC203E"), 1u) << log();
  EXPECT_EQ(logged("KVXNG002E"), 1u);
  EXPECT_NE(shared_ctl()->shutdown, 0);
}

TEST_F(TcRun, TheTargetSignalRereadsTheOwnNameAndAReloadWaitsForTheSenders) {
  run_router();
  ASSERT_EQ(co_set_signal(ctx(), EV_CFG, 1), 0);
  ASSERT_TRUE(until([&] { return logged("KVXTC158W") == 1; })) << log();
  EXPECT_EQ(shared_ctl()->conns_in_use, 1);
  auto sender = std::make_unique<tu_test::Role>("sender", std::vector<std::string>{}, dir().string());
  ASSERT_EQ(sender->first(), "ready");
  put_conn(connection("CONN2"));
  ASSERT_EQ(co_set_signal(ctx(), EV_CFG, 5), 0);
  ASSERT_TRUE(until([&] { return logged("KVXTC208W") == 1; })) << log();
  // The gateways end; the router waits for the sender to detach.
  ASSERT_TRUE(until([&] { return (shared_ctl()->status & TC_ST_ROUTING) == 0; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(shared_ctl()->conns_in_use, 1);
  EXPECT_EQ(sender->end(), 0);
  ASSERT_TRUE(until([&] { return shared_ctl()->conns_in_use == 2 && (shared_ctl()->status & TC_ST_ROUTING); }))
      << log();
  EXPECT_EQ(shared_ctl()->tc_exit_type, 0);
  EXPECT_EQ(logged("KVXNG001I"), 1u);  // only at the first start
}

TEST_F(TcRun, AQuiescedRouterReloadsQuiescedAndAnImmediateStopDrains) {
  // The whole-TC hold record of an operator's quiesce.
  {
    CO_QUEUE_REC* q = nullptr;
    ASSERT_EQ(co_open_secq(ctx(), "KVXTCHLD", &q, 100, 64, "DX"), 0);
    uint8_t rec[TU_HLD_REC_LEN];
    tu_hld_encode(TU_HLD_REC{1, 1, {}, 0}, rec);
    ASSERT_EQ(co_put_secq(ctx(), q, rec, sizeof rec, nullptr, nullptr), 0);
    co_close_secq(ctx(), q);
  }
  run_router();
  EXPECT_EQ(shared_ctl()->hold.quiesce_flag, 1);
  EXPECT_NE(shared_ctl()->tc_exit_type, 0);
  ASSERT_EQ(co_set_signal(ctx(), EV_CFG, 5), 0);
  ASSERT_TRUE(until([&] { return logged("KVXTC208W") == 1; }));
  // The second pass has started its gateways again.
  ASSERT_TRUE(until([&] { return logged("Task kvxno started") == 2 && logged("Task kvxni started") == 2; }));
  ASSERT_TRUE(until([&] { return (shared_ctl()->status & TC_ST_ROUTING) != 0 && shared_ctl()->ng_exit_type == 0; }));
  // The router sees their start events within a few polls of its waits; a
  // stop signal before that would end its start wait instead.
  std::this_thread::sleep_for(2s);
  EXPECT_NE(shared_ctl()->tc_exit_type, 0);
  stop(4);
  EXPECT_EQ(router_end(), 0) << log();
  EXPECT_EQ(shared_ctl()->status, 0);
  EXPECT_EQ(logged("KVXNG003I"), 1u);
}

TEST_F(TcRun, AnInternalErrorStopEndsTheRouterWithAnErrorCode) {
  // An entry held by the router that names an MU_ID record: no task leaves
  // that behind, so the recovery stops.
  std::vector<uint8_t> e = sl_test::gateway_entry(240, 1);
  co::bytes::store16le(&e[SL_MUI_ID], 7);
  CO_QUEUE_REC* q = nullptr;
  ASSERT_EQ(co_open_secq(ctx(), "KVXNGSEQ", &q, 100, 512, "DX"), 0);
  ASSERT_EQ(co_put_secq(ctx(), q, e.data(), static_cast<uint16_t>(e.size()), nullptr, nullptr), 0);
  co_close_secq(ctx(), q);
  start_router();
  EXPECT_EQ(router_end(), CO_EXIT_FATAL) << log();
  EXPECT_EQ(logged("KVXCO005E: Fatal error in function tca_rec_seclist"), 1u);
}

TEST_F(TcRun, TheTcpOnlyBuildRoutesLikeTheOther) {
  run_router("kvxtcp");
  const std::string one = gateway().cmd("inject 240 0 NET1.LT1");
  ASSERT_TRUE(until([&] { return nga_out_refs() == std::vector<std::string>{one}; })) << log();
}

TEST_F(TcRun, TheTcpOnlyBuildDoesNotStartOnAnAppcRoutingTable) {
  set_routes(RTE_APPC, {});
  start_router("kvxtcp");
  EXPECT_EQ(router_end(), 1);
  EXPECT_EQ(logged("KVXTC265E"), 1u) << log();
}

// The router killed while a receiver that the listener started still runs:
// the receiver keeps the chain's segments, the dead router's up bit among
// them. The next router asks that receiver to end, waits for it and
// starts; a router that ended normally still does not start beside the
// tasks it left (SegmentsStillHeldBySendersStopANewRouter).
TEST_F(TcRun, ARouterStartedAfterOneThatDiedEndsTheReceiverItLeftAndStarts) {
  make_programs();
  std::filesystem::create_hard_link(std::filesystem::path(std::getenv("KVX_BIN")) / "kvxttx", programs() / "kvxtcpr");
  run_router();
  plat::Process receiver;
  ASSERT_EQ(receiver.spawn((programs() / "kvxtcpr").string(), {"ACCEPT", "0"}), 0);
  ASSERT_TRUE(until([&] { return std::filesystem::exists(dir() / "tasks.args"); })) << log();
  ASSERT_EQ(::kill(router_proc_.pid(), SIGKILL), 0);
  EXPECT_EQ(router_end(), 128 + SIGKILL);
  // Nothing of the test's keeps the segments: the receiver alone does.
  gateway_.reset();
  co_free_int(ctx(), seen_ctl_, "test");
  seen_ctl_ = nullptr;
  ASSERT_TRUE(until([] { return !co_task_runs("kvxni") && !co_task_runs("kvxno"); }));
  int code = -1;
  ASSERT_NE(receiver.wait(0, code), 0) << "the receiver runs on after the router's death";
  start_router();
  EXPECT_EQ(receiver.wait(20000, code), 0) << "asked to end";
  // The old control segment, routing still on, goes with the receiver.
  ASSERT_TRUE(until([&] { return logged("KVXNG001I") == 2; })) << log();
  ASSERT_TRUE(routing()) << log();
  EXPECT_EQ(logged("KVXTC333W"), 1u) << log();
  EXPECT_EQ(logged("KVXTC142E"), 0u) << log();
  stop();
  EXPECT_EQ(router_end(), 0) << log();
}

// A gateway killed while the router routes: its task end never ran, so
// nothing tells the router. The router's next check finds it gone and starts
// it again, and what it routes for this server reaches the gateway again.
TEST_F(TcRun, AKilledGatewayIsStartedAgainAtTheRoutersNextCheckAndTakesTheNextDistribution) {
  run_router();
  const std::string one = gateway().cmd("inject 240 0 NET1.LT1");
  ASSERT_TRUE(until([&] { return nga_out_refs() == std::vector<std::string>{one}; })) << log();
  const int killed = started_pid("kvxno");
  ASSERT_GT(killed, 0) << log();
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_TRUE(until([] { return !co_task_runs("kvxno"); }));
  pass_check();
  // The new gateway holds its task slot a moment before its start line
  // reaches the log: the line of another process is what is awaited.
  ASSERT_TRUE(until([&] { return logged("KVXTC334W") == 1 && co_task_runs("kvxno") && started_pid("kvxno") != killed; }))
      << log();
  const std::string two = gateway().cmd("inject 240 0 NET1.LT1");
  EXPECT_TRUE(until([&] { return nga_out_refs() == std::vector<std::string>{one, two}; })) << log();
  EXPECT_NE(log().find("KVXTC334W: The gateway kvxno no longer runs"), std::string::npos);
  EXPECT_EQ(logged("KVXTC334W"), 1u) << "the other gateway runs on";
  stop();
  EXPECT_EQ(router_end(), 0) << log();
}

// A gateway that ends after the router started it and before it reported
// its start, at the router's start or when its check starts a killed one
// again. Its process is gone, so the router's wait for the report ends at
// once (its limit, 300 s by default, is not shortened here): one killed is
// started again and the router routes on; one that ended by itself failed
// its start, and the router ends as after any gateway that did not report.
struct GatewayEnd {
  const char* how;  // the stand-in's "gateway.ends": "kill" or "exit"
  bool at_check;    // at the check's start of a killed gateway, not at the router's start
};

void PrintTo(const GatewayEnd& c, std::ostream* out) { *out << c.how << (c.at_check ? " at the check" : " at the start"); }

class TcGatewayStart : public TcRun, public testing::WithParamInterface<GatewayEnd> {
 protected:
  void end_next_start() const { std::ofstream(dir() / "gateway.ends") << "kvxno " << GetParam().how << "\n"; }
};

TEST_P(TcGatewayStart, AGatewayKilledBeforeItReportsIsStartedAgainAndOneThatFailsEndsTheRouterAtOnce) {
  const GatewayEnd& c = GetParam();
  const bool killed = std::string(c.how) == "kill";
  if (c.at_check) {
    run_router();
    const int first = started_pid("kvxno");
    ASSERT_GT(first, 0) << log();
    end_next_start();
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    ASSERT_TRUE(until([] { return !co_task_runs("kvxno"); }));
    pass_check();
  } else {
    end_next_start();
    start_router();
  }
  if (!killed) {
    EXPECT_EQ(router_end(), 1) << log();
    EXPECT_EQ(logged("KVXTC202E"), 1u) << log();
    EXPECT_EQ(logged("KVXTC334W"), 0u) << log();
    return;
  }
  // One KVXTC334W for each start after a kill: the check's, and the one
  // after the kill before the report.
  const size_t restarts = c.at_check ? 2 : 1;
  ASSERT_TRUE(until([&] { return logged("KVXTC334W") == restarts && logged("KVXNG001I") == 1; }, 30s)) << log();
  EXPECT_FALSE(std::filesystem::exists(dir() / "gateway.ends")) << "the stand-in never met its end";
  const std::string one = gateway().cmd("inject 240 0 NET1.LT1");
  EXPECT_TRUE(until([&] { return nga_out_refs() == std::vector<std::string>{one}; }, 30s)) << log();
  EXPECT_EQ(logged("KVXTC202E"), 0u) << log();
  stop();
  EXPECT_EQ(router_end(), 0) << log();
}

INSTANTIATE_TEST_SUITE_P(Ends, TcGatewayStart,
                         testing::Values(GatewayEnd{"kill", false}, GatewayEnd{"kill", true}, GatewayEnd{"exit", false}),
                         [](const auto& info) {
                           return std::string(info.param.at_check ? "AtTheCheck" : "AtTheStart") +
                                  (std::string(info.param.how) == "kill" ? "Killed" : "Failing");
                         });

// A sender that the router started, killed: it never gives its count back.
// The router's check finds it lost, ends the chain's tasks and gateways,
// rebuilds the chain as a start would and routes on; its next check starts
// a sender again for the distribution still waiting.
//
// The router's clock stands still between the test's moves. Each move is
// past the check interval (30 s) since the last check, yet within the
// minute that a sender started by that check has to announce itself, for
// in real time the sender may still be starting; only the move after the
// kill goes past that minute.
TEST_F(TcRun, ASenderKilledEndsTheChainWhichTheRouterRebuildsAndStartsAgain) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  make_programs();
  std::filesystem::create_hard_link(std::filesystem::path(std::getenv("KVX_BIN")) / "kvxttx", programs() / "kvxtcps");
  const auto senders_started = [&] {
    std::ifstream in(dir() / "tasks.args");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind("kvxtcps", 0) == 0;
    return n;
  };
  run_router();
  const auto set_clock = [&](std::time_t now) { ASSERT_EQ(kvx_test::set_clock(dir(), now), 0); };
  gateway().cmd("inject 240 0 NET2.T");
  ASSERT_TRUE(routed()) << log();
  const std::time_t start = std::time(nullptr) + 40;
  set_clock(start);
  ASSERT_TRUE(until([&] { return senders_started() == 1; })) << log();
  const int sender = started_pid("kvxtcps");
  ASSERT_GT(sender, 0) << log();
  ASSERT_EQ(::kill(sender, SIGKILL), 0);
  // The kill returns before the process has gone. A check that still finds
  // it running rightly counts it, and with the clock held no later check
  // would come: the clock moves once the router can no longer see it.
  ASSERT_TRUE(until([&] { return !plat::process_alive(sender); }));
  gateway_.reset();  // the test's own hold of the chain's segments goes, as a task's would
  set_clock(start + 62);  // past the minute a started task has to announce itself
  ASSERT_TRUE(until([&] { return logged("Task kvxno started") == 2; })) << "the gateways started again\n" << log();
  ASSERT_TRUE(routing()) << log();
  EXPECT_EQ(logged("KVXTC138E"), 1u) << log();
  EXPECT_EQ(router_end(0), -1) << "the router routes on";
  set_clock(start + 93);
  EXPECT_TRUE(until([&] { return senders_started() == 2; })) << log();
  EXPECT_EQ(logged("KVXTC073W"), 0u) << log();
  std::ofstream(dir() / "tasks.stop") << "";
  stop();
  EXPECT_EQ(router_end(), 0) << log();
  EXPECT_EQ(logged("KVXTC138E"), 1u) << "the new sender was taken for lost\n" << log();
}

}  // namespace
