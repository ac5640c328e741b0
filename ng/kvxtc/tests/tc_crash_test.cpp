// The router killed (SIGKILL, the fault layer of the test build) at each of
// its queue writes while it fans a distribution out or while it recovers,
// and at chosen writes of a queue purge that the transmission control
// library asked for, then started again: the restart finishes what the
// killed one began, and every segment keeps its invariants.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include "ng/kvxtc/tests/tc_testenv.h"
#include "outside/kvxtcl/kvxtcl.h"
#include "tests/support/sl_entry.h"
#include "platform/test_install.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using co::bytes::store32le;
using tc_test::connection;
using tc_test::route;

constexpr int kMaxPoints = 80;

class TcCrash : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    if (IsSkipped()) return;
    for (const char* t : {"LT1", "LT2", "LT3"}) put_target(t, "NET1", t, false);
    put_conn(connection("CONN1"));
    set_routes(RTE_TCPIP, {route("NET2", "*", "CONN1")});
    set_snads({4, 0, 120, 300});
    make_programs();
    base_ini_ = msg_test::read_file(dir() / ".platform" / "platform.ini");
  }
  // The router's kill plan: at the Nth queue write from `from` (0: none);
  // with a seed, a power cut there.
  void plan(const std::string& from, long at, uint32_t seed = 0) {
    std::ofstream ini(dir() / ".platform" / "platform.ini", std::ios::trunc);
    ini << base_ini_;
    if (at > 0) ini << "[router]\nkill from = " << from << "\nkill at = " << at << "\n";
    if (at > 0 && seed > 0) ini << "kill seed = " << seed << "\n";
  }
  // Everything of the test's that keeps the chain's segments alive goes.
  void let_go() {
    gateway_.reset();
    if (seen_ctl_ != nullptr) co_free_int(ctx(), seen_ctl_, "crash test");
    seen_ctl_ = nullptr;
  }
  void kill_router() {
    if (router_end(0) < 0) ::kill(router_proc_.pid(), SIGKILL);
    router_end();
    let_go();
    // The gateway stand-ins die with the router, a moment later: until they
    // are gone they keep its control segment.
    ASSERT_TRUE(until([] { return !co_task_runs("kvxni") && !co_task_runs("kvxno"); }));
    // So does a child the router forked just before it died, until it has
    // exec'd. The test must not look at the next router's segment before
    // the dead one's is gone: attached, it would keep the stale segment for
    // the next router to take in place, and a ROUTING bit of the dead one
    // would read as the next one's.
    ASSERT_TRUE(until([&] {
      void* left = co_shmfind(ctx(), "MRXNGCTL");
      if (left != nullptr) co_free_int(ctx(), left, "crash test");
      return left == nullptr;
    })) << "a process still holds the killed router's control segment" << log();
  }
  // After the kill of round `n`: the router started again without a kill
  // plan, routing with nothing left to route and the gateway's check clean.
  void restart_after_kill(int n) {
    kill_router();
    plan("", 0);
    start_router();
    ASSERT_TRUE(routing()) << n << log();
    ASSERT_TRUE(routed()) << n << " rtq " << gateway().cmd("rtq") << log();
    EXPECT_EQ(gateway().cmd("check"), "ok") << n;
    // The dead router's segments went with their holders: nothing to attach.
    EXPECT_EQ(logged("KVXCO096E"), 0u) << n << log();
  }
  // Every entry of the secure list: element, role, parent.
  std::vector<std::array<long, 3>> stored() {
    std::vector<std::array<long, 3>> out;
    std::istringstream in(gateway().cmd("seclist"));
    for (std::string w; in >> w;) {
      std::replace(w.begin(), w.end(), ':', ' ');
      std::istringstream f(w);
      long id = 0, role = 0, kind = 0, count = 0;
      std::string conn, parent;
      f >> id >> role >> kind >> count >> conn >> parent;
      out.push_back({id, role, parent == "-" ? -1 : std::stol(parent)});
    }
    return out;
  }
  bool routed() { return until([&] { return gateway().cmd("rtq") == "0"; }); }
  // The distributions routed to CONN1 and the reports, of the secure list.
  std::pair<int, int> queued_and_reports() {
    int queued = 0, reports = 0;
    std::istringstream in(gateway().cmd("seclist"));
    for (std::string w; in >> w;) {
      std::replace(w.begin(), w.end(), ':', ' ');
      std::istringstream f(w);
      long id = 0, role = 0, kind = 0, count = 0;
      std::string conn;
      f >> id >> role >> kind >> count >> conn;
      queued += kind == SL_KIND_DIST && conn == "CONN1" ? 1 : 0;
      reports += kind == SL_KIND_REPORT ? 1 : 0;
    }
    return {queued, reports};
  }
  // The chain's queues emptied between two runs (no router runs).
  void wipe() {
    for (const auto& [name, blk, mode] : {std::tuple{"KVXNGSEQ", 512, "DX"}, std::tuple{"KVXTCMUI", 128, "DX"},
                                           std::tuple{"KVXNGRTQ", 32, "FX"}}) {
      CO_QUEUE_REC* q = nullptr;
      ASSERT_EQ(co_open_secq(ctx(), name, &q, 100, static_cast<uint16_t>(blk), mode), 0);
      ASSERT_EQ(co_purge_secq(ctx(), q), 0);
      co_close_secq(ctx(), q);
    }
  }
  // A fan-out cut after its first child, an entry being sent on a
  // connection that is no longer configured and one in flight on CONN1:
  // the parent's and the child's element ids.
  std::pair<uint16_t, uint16_t> cut_fan_out_and_deconfigured_entry() {
    CO_QUEUE_REC* q = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), "KVXNGSEQ", &q, 100, 512, "DX"), 0);
    DB_TARGET_CONFIG own{};
    const char* key = "SRV1";
    EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, &own, sizeof own), 0);
    const char* dsu = reinterpret_cast<const char*>(&own.fixed.rr);
    std::vector<uint8_t> p = sl_test::distribution(240, false, dsu, sl_test::destinations({"NET1.LT1", "NET1.LT2"}));
    uint16_t parent = 0, child = 0, sent = 0;
    togen ptg{};
    EXPECT_EQ(co_put_secq(ctx(), q, p.data(), static_cast<uint16_t>(p.size()), &parent, &ptg), 0);
    std::vector<uint8_t> c = sl_test::distribution(240, false, dsu, sl_test::destinations({"NET1.LT1"}));
    store16le(&c[SL_PARENT_ID], parent);
    std::memcpy(&c[SL_PARENT_TOGEN], &ptg, sizeof ptg);
    EXPECT_EQ(co_put_secq(ctx(), q, c.data(), static_cast<uint16_t>(c.size()), &child, nullptr), 0);
    std::vector<uint8_t> s = sl_test::distribution(240, false, dsu, sl_test::destinations({"NET1.LT3"}));
    store16le(&s[SL_MUID_LINK], 2);
    std::memcpy(&s[SL_CONN], "GONE", 4);
    store32le(&s[SL_MUID], 3);
    EXPECT_EQ(co_put_secq(ctx(), q, s.data(), static_cast<uint16_t>(s.size()), &sent, nullptr), 0);
    // A distribution sent on CONN1 whose partner had not answered yet: its
    // MU_ID 1 in TRANSFER PENDING, the registry's next MU_ID 2.
    std::vector<uint8_t> m = sl_test::distribution(240, false, dsu, sl_test::destinations({"NET2.A"}));
    store16le(&m[SL_MUID_LINK], 2);
    std::memcpy(&m[SL_CONN], "CONN1", 5);
    store32le(&m[SL_MUID], 1);
    uint16_t in_flight = 0;
    togen mtg{};
    EXPECT_EQ(co_put_secq(ctx(), q, m.data(), static_cast<uint16_t>(m.size()), &in_flight, &mtg), 0);
    CO_QUEUE_REC* mui = nullptr;
    EXPECT_EQ(co_open_secq(ctx(), "KVXTCMUI", &mui, 100, 128, "DX"), 0);
    TU_MUI_REC reg{}, rec{};
    std::memcpy(reg.conn, "CONN1", 5);
    reg.next_mu_id = 2;
    rec = reg;
    rec.mu_id = 1;
    rec.state = MU_TRANSFER_PENDING;
    rec.instance = 1;
    rec.sl_elid = in_flight;
    rec.sl_togen = mtg;
    uint8_t bytes[TU_MUI_REC_LEN];
    tu_mui_encode(reg, bytes);
    EXPECT_EQ(co_put_secq(ctx(), mui, bytes, TU_MUI_REC_LEN, nullptr, nullptr), 0);
    tu_mui_encode(rec, bytes);
    uint16_t rec_id = 0;
    EXPECT_EQ(co_put_secq(ctx(), mui, bytes, TU_MUI_REC_LEN, &rec_id, nullptr), 0);
    co_close_secq(ctx(), mui);
    store16le(&m[SL_MUI_ID], rec_id);
    EXPECT_EQ(co_update_secq(ctx(), q, m.data(), static_cast<uint16_t>(m.size()), in_flight), 0);
    co_close_secq(ctx(), q);
    return {parent, child};
  }
  // One round of a kill loop over routing: the router started to die at
  // its `n`th queue write of routing (a power cut with a seed), the
  // distribution to `targets` injected, the router killed there or done
  // routing, then started again clean. The injected element; `killed`
  // false once the routing ran to its end unkilled.
  long route_killed_at(int n, uint32_t seed, const std::string& targets, bool& killed) {
    wipe();
    plan("routing", n, seed);
    start_router();
    EXPECT_TRUE(routing()) << n << log();
    const std::string injected = gateway().cmd("inject 240 0 " + targets);
    EXPECT_FALSE(injected.empty() || !std::isdigit(injected[0])) << n << " " << injected << log();
    killed = until([&] { return router_end(0) >= 0 || gateway().cmd("rtq") == "0"; }) && router_end(0) >= 0;
    if (killed) {
      EXPECT_EQ(router_end(), 128 + SIGKILL) << n;
    }
    restart_after_kill(n);
    return injected.empty() || !std::isdigit(injected[0]) ? -1 : std::stol(injected);
  }
  std::string base_ini_;
};

TEST_F(TcCrash, AKillAtAnyWriteOfAFanOutEndsInThreeChildrenAfterTheRestart) {
  KVX_NEEDS_TEST_BUILD("router's kill switch ([router] kill at)");
  int survived_at = 0;
  for (int n = 1; n <= kMaxPoints && survived_at == 0; ++n) {
    bool killed = false;
    const long parent = route_killed_at(n, 0, "NET1.LT1 NET1.LT2 NET1.LT3", killed);
    ASSERT_FALSE(HasFatalFailure()) << n;
    if (!killed) survived_at = n;
    // The parent is gone; its three children, and no more, went to the
    // gateway.
    const auto entries = stored();
    EXPECT_EQ(entries.size(), 3u) << n;
    for (const auto& e : entries) {
      EXPECT_EQ(e[1], 3) << n << " entry " << e[0];
      EXPECT_EQ(e[2], parent) << n << " entry " << e[0];
    }
    kill_router();
  }
  EXPECT_GT(survived_at, 5) << "the fan-out has that many queue writes at least";
}

// A power cut of the router at each queue write of routing a distribution
// to one local target, the writes it had not flushed kept or lost as the
// seed chooses: after the restart the distribution is with the gateway,
// once.
TEST_F(TcCrash, APowerCutAtAnyWriteOfRoutingToOneLocalTargetLeavesItWithTheGatewayOnce) {
  KVX_NEEDS_TEST_BUILD("router's kill switch ([router] kill at)");
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    int survived_at = 0;
    for (int n = 1; n <= kMaxPoints && survived_at == 0; ++n) {
      bool killed = false;
      const long elid = route_killed_at(n, seed, "NET1.LT1", killed);
      ASSERT_FALSE(HasFatalFailure()) << n;
      if (!killed) survived_at = n;
      const auto entries = stored();
      ASSERT_EQ(entries.size(), 1u) << n;
      EXPECT_EQ(entries[0][0], elid) << n;
      EXPECT_EQ(entries[0][1], 3) << n;
      kill_router();
    }
    EXPECT_GT(survived_at, 1) << "routing to one target has its queue writes";
  }
}

TEST_F(TcCrash, AKillAtAnyWriteOfTheRecoveryIsRecoveredByTheNextStart) {
  KVX_NEEDS_TEST_BUILD("router's kill switch ([router] kill at)");
  int survived_at = 0;
  for (int n = 1; n <= kMaxPoints && survived_at == 0; ++n) {
    wipe();
    const uint16_t parent = cut_fan_out_and_deconfigured_entry().first;
    plan("start", n);
    start_router();
    const bool killed = !routing();
    if (!killed) survived_at = n;
    ASSERT_NO_FATAL_FAILURE(restart_after_kill(n));
    // In the end: the parent's two children and the returned entry, each
    // handed to the gateway once routed, the cut child gone; the entry in
    // flight waits on CONN1 for its partner's answer, its MU_ID in CQMU
    // PENDING with a running timer.
    int of_parent = 0, others = 0, sending = 0;
    for (const auto& e : stored()) {
      if (e[1] == 2) {
        ++sending;
        continue;
      }
      EXPECT_EQ(e[1], 3) << n << " entry " << e[0];
      (e[2] == parent ? of_parent : others)++;
    }
    EXPECT_EQ(of_parent, 2) << n;
    EXPECT_EQ(others, 1) << n;
    EXPECT_EQ(sending, 1) << n;
    EXPECT_EQ(gateway().cmd("reg 0 0"), "next=2 flags=0 rows=1:8t") << n;
    kill_router();
  }
  EXPECT_GT(survived_at, 3);
  EXPECT_GE(logged("KVXTC151W: A distribution sent on connection GONE (MU_ID 3)"), 1u);
}

// A purge of a queue of distributions whose originators asked for exception
// reports, the router killed at its Nth queue write from the start of
// routing (N over a bounded set of points; routing the distributions comes
// first, then the purge that the transmission control library asks for):
// after the restart every distribution is either still on the queue or
// gone with its report, never both and never neither.
TEST_F(TcCrash, AKillDuringAQueuePurgeLeavesEachDistributionQueuedOrGoneWithItsReport) {
  KVX_NEEDS_TEST_BUILD("router's kill switch ([router] kill at)");
  constexpr int kDists = 4;
  int purged_at = 0, cut = 0;
  for (int n : {1, 3, 6, 10, 14, 20, 26, 33, 40, 48, 56, 65, 75, 86, 98}) {
    wipe();
    plan("routing", n);
    start_router();
    ASSERT_TRUE(routing()) << n << log();
    for (int i = 0; i < kDists; ++i) gateway().cmd("inject 240 1 NET2.T" + std::to_string(i));
    const bool killed = !until([&] { return router_end(0) >= 0 || gateway().cmd("rtq") == "0"; }) || router_end(0) >= 0;
    if (!killed) {
      let_go();  // the library attaches the control segment itself
      uint32_t handle = 0;
      uint16_t total = 0;
      // The router answers before the purge's first write.
      ASSERT_EQ(tc_purge_q(ctx(), "CONN1", &handle, &total), 0) << n;
      EXPECT_EQ(total, kDists) << n;
      until([&] {
        uint16_t st = 0, tot = 0, left = 0, active = 1;
        return router_end(0) >= 0 ||
               (tc_purge_q_stat(ctx(), handle, &st, &tot, &left, &active) == 0 && active == 0);
      });
    }
    ASSERT_NO_FATAL_FAILURE(restart_after_kill(n));
    const int reports = queued_and_reports().second;
    let_go();
    uint16_t queued = 0, status = 0;
    EXPECT_EQ(tc_display_q(ctx(), nullptr, "CONN1", nullptr, 0, nullptr, &queued, &status), TC_RC_SMALL_LIST) << n;
    EXPECT_EQ(queued + reports, kDists) << n << " " << gateway().cmd("seclist");
    cut += reports > 0 && reports < kDists ? 1 : 0;
    kill_router();
    if (reports == kDists) {
      purged_at = n;
      break;
    }
  }
  EXPECT_GT(purged_at, kDists) << "each purged distribution takes a queue write at least";
  EXPECT_GT(cut, 0) << "some kill fell inside the purge";
}

}  // namespace
