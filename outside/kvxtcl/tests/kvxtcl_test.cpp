// The transmission control library against the real router (kvxtc as a
// process, the test driver as its gateways and as a sender): the state of
// the component from the router's status word and its quiesce, queues from
// the connection table and the transmission lists, and every command
// through the command area.
#include "outside/kvxtcl/kvxtcl.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/vector.h"
#include "mora/fs/fs_ufid.h"
#include "ng/kvxtc/tests/tc_testenv.h"
#include "tests/support/sl_entry.h"

namespace {

using namespace std::chrono_literals;
using tc_test::connection;
using tc_test::route;

class Kvxtcl : public tc_test::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    if (IsSkipped()) return;
    configure_two_connections();
  }
  // The router up and routing. The test's own attachment of its control
  // segment goes: the library attaches it for each call, and a task holds
  // one attachment per segment.
  void run_router() {
    start_router();
    ASSERT_TRUE(routing()) << log();
    let_go_ctl();
  }
  void let_go_ctl() {
    if (seen_ctl_ != nullptr) co_free_int(ctx(), seen_ctl_, "kvxtcl test");
    seen_ctl_ = nullptr;
  }
  int16_t exit_type() {
    const int16_t type = shared_ctl()->tc_exit_type;
    let_go_ctl();
    return type;
  }
  // The router ended by its stop signal: its exit routine clears the status.
  void stop_router() {
    gateway_.reset();
    router_proc_.terminate();
    ASSERT_GE(router_end(), 0);
    ASSERT_TRUE(until([] { return !co_task_runs("kvxni") && !co_task_runs("kvxno"); }));
  }
  // `n` distributions routed to NET2 (CONN1's queue).
  void queue(int n) {
    for (int i = 0; i < n; ++i) ASSERT_NE(gateway().cmd("inject 240 0 NET2.T" + std::to_string(i)), "");
    ASSERT_TRUE(until([&] { return gateway().cmd("rtq") == "0"; }));
  }
  uint16_t count(const char* conn, uint16_t* status = nullptr) {
    uint16_t n = 0xFFFF, s = 0xFFFF;
    EXPECT_EQ(tc_display_q(ctx(), nullptr, conn, nullptr, 0, nullptr, &n, &s), TC_RC_SMALL_LIST) << conn;
    if (status) *status = s;
    return n;
  }
  std::vector<TC_DIST_ENTRY> dists(const char* conn) { return router_fixture::displayed(ctx(), conn); }

  // A queue purge asked by a requester that keeps MRXNGRBA through its wait
  // and its reads, as the router allows: the progress it reads once the
  // router has answered, and the purge's handle.
  struct Progress {
    uint16_t result, total, left, active;
    uint32_t handle;
  };
  Progress purge_keeping_the_requesters_mutex(const char* conn) {
    CO_SEM_REC* rba = nullptr;
    EXPECT_EQ(co_open_sema4(ctx(), "MRXNGRBA", &rba, 0, CO_SEM_MUTEX), 0);
    EXPECT_EQ(co_req_sema4(ctx(), rba, CO_SEM_WAIT_FOREVER), 0);
    MRXNGCTL* c = shared_ctl();
    c->cmd_type = 5;
    std::memset(c->cmd_conn, 0, sizeof c->cmd_conn);
    std::memcpy(c->cmd_conn, conn, std::min<size_t>(std::strlen(conn), sizeof c->cmd_conn));
    __atomic_store_n(&c->cmd_pending, 1, __ATOMIC_RELEASE);
    EXPECT_TRUE(until([&] { return __atomic_load_n(&c->cmd_pending, __ATOMIC_ACQUIRE) == 0; }));
    const Progress p{c->cmd_result, c->purge_total, c->purge_left, c->purge_running, c->purge_gen};
    co_clear_sema4(ctx(), rba);
    co_close_sema4(ctx(), rba);
    let_go_ctl();
    return p;
  }
};

TEST_F(Kvxtcl, TheComponentIsThereOnlyWhileARouterRunsAndItsQuiesceOutlastsARestart) {
  uint16_t count = 0, status = 0;
  EXPECT_EQ(tc_get_status(ctx(), &count, &status), TC_RC_NOT_STARTED) << "no router yet";
  EXPECT_EQ(tc_hold_q(ctx(), "CONN1"), TC_RC_NOT_STARTED);
  run_router();
  ASSERT_EQ(tc_get_status(ctx(), &count, &status), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(status, TC_COMP_RELEASED);
  EXPECT_EQ(tc_quiesce(ctx(), 7), 0) << "an option the router does not know is a normal quiesce";
  ASSERT_EQ(tc_get_status(ctx(), &count, &status), 0);
  EXPECT_EQ(status, TC_COMP_HELD);
  EXPECT_EQ(exit_type(), 1);
  EXPECT_EQ(router_end(0), -1) << "the router lives on";
  stop_router();
  EXPECT_EQ(tc_get_status(ctx(), &count, &status), TC_RC_NOT_STARTED) << "the stopped router's status is clear";
  run_router();
  ASSERT_EQ(tc_get_status(ctx(), &count, &status), 0);
  EXPECT_EQ(status, TC_COMP_HELD) << "the quiesce record brought it back";
  EXPECT_EQ(tc_activate(ctx()), 0);
  ASSERT_EQ(tc_get_status(ctx(), &count, &status), 0);
  EXPECT_EQ(status, TC_COMP_RELEASED);
}

TEST_F(Kvxtcl, AnActivateThatMeetsAReloadKeepsTheRouterStoppingUntilItsGatewaysAreBack) {
  // The product's pass: the reload must come while the router sleeps
  // through the pass that found the activate waiting.
  router_settings("pass ms = 5000\n");
  run_router();
  EXPECT_EQ(tc_quiesce(ctx(), 2), 0) << "the command line's quiesce: immediate";
  EXPECT_EQ(exit_type(), 2);
  EXPECT_EQ(tc_quiesce(ctx(), 0), 0);
  EXPECT_EQ(exit_type(), 2) << "a normal quiesce does not lower it";
  // The quiesced router sleeps through its pass, then reads its signals and
  // then the command area: an activate waiting there and a reload signalled
  // after it meet in one pass, so the gateways are stopping as it runs.
  const pid_t requester = msg_test::start_task_child("requester", 1024, [](CO_CTX c) { return tc_activate(c); });
  const MRXNGCTL* c = shared_ctl();
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while ((__atomic_load_n(&c->cmd_pending, __ATOMIC_ACQUIRE) == 0 || c->cmd_type != 1) &&
         std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  ASSERT_EQ(co_set_signal(ctx(), EV_CFG, 5), 0);
  EXPECT_EQ(msg_test::wait_child(requester), 0) << log();
  let_go_ctl();
  ASSERT_TRUE(until([&] { return logged("Task kvxni started") == 2 && logged("Task kvxno started") == 2; })) << log();
  ASSERT_TRUE(routing()) << log();
  const std::string text = log();
  ASSERT_NE(text.find("KVXTC146I"), std::string::npos);
  EXPECT_LT(text.find("KVXTC208W"), text.find("KVXTC146I")) << "the reload was read first, in the same pass";
  EXPECT_EQ(exit_type(), 0) << "routing again once the gateways are back";
  uint16_t count = 0, status = 0;
  ASSERT_EQ(tc_get_status(ctx(), &count, &status), 0);
  EXPECT_EQ(status, TC_COMP_RELEASED);
  EXPECT_EQ(router_end(0), -1) << log();
}

// A distribution as the internal-to-network gateway hands a send over: its
// request's fields in the secure-list header.
struct Sent {
  std::string target;
  uint32_t header_bytes;  // the Server Object's count in the header
  size_t file_bytes;      // its file's size, 0 for none
};

TEST_F(Kvxtcl, TheDisplayListsTheTransmissionEntriesAndHandsOutEachDistribution) {
  run_router();
  const std::vector<Sent> sent = {{"T0", 0, 5000}, {"T1", 1234, 0}, {"T2", 0, 0}};
  const std::string own = router_fixture::own_dsu(ctx());
  std::vector<std::vector<uint8_t>> entries;
  for (const Sent& s : sent) {
    std::vector<uint8_t> e = sl_test::distribution(240, false, own.data(), sl_test::destinations({"NET2." + s.target}));
    co::bytes::store16le(&e[672], 9);
    co::bytes::store32le(&e[668], 0x40);
    std::memcpy(&e[404], s.target.data(), s.target.size());
    std::memcpy(&e[SL_REQ_ID], "USER1", 5);
    const mrx_date day{2026, 12, 29};
    std::memcpy(&e[664], &day, sizeof day);
    co::bytes::store32le(&e[800], s.header_bytes);
    dc_glob name{};
    ASSERT_EQ(co_dot_to_glob(ctx(), &name, "ACME.EDITOR.PKG"), 0);
    std::memcpy(&e[SL_GLOBAL_NAME], &name, sizeof name);
    if (s.file_bytes > 0) {
      FS_UFID so{};
      char file[256] = "";
      ASSERT_EQ(db_ufid_get(ctx(), &so, nullptr, nullptr, "SO", dir().string().c_str(), nullptr, file), 0);
      std::ofstream(file, std::ios::binary) << std::string(s.file_bytes, 'x');
      std::memcpy(&e[SL_SERVER_OBJ], &so, sizeof so);
    }
    entries.push_back(e);
  }
  ASSERT_EQ(router_fixture::hand_over(ctx(), entries), 0);
  ASSERT_TRUE(router_fixture::all_routed(ctx())) << log();
  uint16_t status = 9;
  EXPECT_EQ(count("CONN1", &status), 3);
  EXPECT_EQ(status, TCQ_RELEASED);
  EXPECT_EQ(count("CONN2"), 0);
  uint16_t n = 0, s = 0;
  EXPECT_EQ(tc_display_q(ctx(), nullptr, "NOSUCH", nullptr, 0, nullptr, &n, &s), TC_RC_NO_QUEUE);

  // Each in the layout the command line and the administration window read.
  const std::vector<TC_DIST_ENTRY> all = dists("CONN1");
  ASSERT_EQ(all.size(), 3u);
  const uint32_t bytes[] = {5000, 1234, 0};
  for (size_t i = 0; i < all.size(); ++i) {
    const TC_DIST_ENTRY& e = all[i];
    EXPECT_EQ(std::string(e.dst_alias), sent[i].target) << "queue order";
    EXPECT_EQ(e.dist_status, TC_DIST_WAITING);
    EXPECT_EQ(e.type, 9);
    EXPECT_EQ(e.flags, 0x40u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.req_id)), "USER1");
    EXPECT_EQ(e.gfn_used, 1);
    EXPECT_EQ(std::string(e.origin_alias), "ACME.EDITOR.PKG");
    EXPECT_EQ(e.seq_no, bytes[i]) << "the header's count, else the Server Object's file";
    const mrx_date day{2026, 12, 29};
    EXPECT_EQ(std::memcmp(e.date, &day, sizeof day), 0);
    EXPECT_EQ(e.vector, V_LAST_VECTOR) << "no server list";
    EXPECT_EQ(e.vector_len, 0);
  }

  std::vector<uint8_t> work(TC_WORK_LEN);
  std::vector<uint32_t> list(3, 0);
  EXPECT_EQ(tc_display_q(ctx(), work.data(), "CONN1", list.data(), 12, nullptr, &n, &s), TC_RC_SMALL_LIST)
      << "three identifiers and the position do not fit in three elements";
  std::vector<uint32_t> empty(4, 0);
  EXPECT_EQ(tc_display_q(ctx(), work.data(), "CONN2", empty.data(), 16, nullptr, &n, &s), TC_RC_NO_MORE);
}

TEST_F(Kvxtcl, HoldsAndPurgesGoThroughTheRoutersCommandArea) {
  run_router();
  queue(5);
  EXPECT_EQ(tc_hold_q(ctx(), "CONN1"), 0);
  uint16_t status = 0;
  EXPECT_EQ(count("CONN1", &status), 5);
  EXPECT_EQ(status, TCQ_HELD);
  EXPECT_EQ(tc_release_q(ctx(), "CONN1"), 0);
  count("CONN1", &status);
  EXPECT_EQ(status, TCQ_RELEASED);
  EXPECT_EQ(tc_hold_q(ctx(), "NOSUCH"), TC_RC_NO_QUEUE);

  // One distribution: a stamp that is no longer its entry's is refused; a
  // generation of 0 is not compared.
  const std::vector<TC_DIST_ENTRY> all = dists("CONN1");
  ASSERT_EQ(all.size(), 5u);
  // The entry's own generation one on: never 0, which would not be compared.
  uint8_t other[8];
  std::memcpy(other, all[0].togen, sizeof other);
  co::bytes::store32le(other + 4, co::bytes::load32le(other + 4) + 1);
  EXPECT_EQ(tc_purge_dist(ctx(), "CONN1", all[0].dist_id, other), TC_RC_DIST_GONE);
  EXPECT_EQ(tc_purge_dist(ctx(), "CONN2", all[0].dist_id, all[0].togen), TC_RC_DIST_GONE) << "another queue's";
  EXPECT_EQ(tc_purge_dist(ctx(), "CONN1", 0xFFFFFFFF, all[0].togen), TC_RC_DIST_GONE);
  EXPECT_EQ(tc_purge_dist(ctx(), "CONN1", all[0].dist_id, all[0].togen), 0);
  const uint8_t gen0[8] = {};
  EXPECT_EQ(tc_purge_dist(ctx(), "CONN1", all[1].dist_id, gen0), 0);
  EXPECT_EQ(count("CONN1"), 3);

  // A restart numbers the transmission entries anew: a number seen before
  // it may now name another distribution, which is not purged.
  stop_router();
  run_router();
  ASSERT_TRUE(until([&] { return count("CONN1") == 3; })) << "recovery queues them again";
  const std::vector<TC_DIST_ENTRY> renumbered = dists("CONN1");
  ASSERT_EQ(renumbered.size(), 3u);
  const TC_DIST_ENTRY* reused = nullptr;
  for (size_t i = 2; i < all.size() && reused == nullptr; ++i)
    for (const TC_DIST_ENTRY& now : renumbered)
      if (now.dist_id == all[i].dist_id && std::memcmp(now.togen, all[i].togen, sizeof now.togen) != 0) reused = &all[i];
  ASSERT_NE(reused, nullptr) << "no number now names another distribution";
  EXPECT_EQ(tc_purge_dist(ctx(), "CONN1", reused->dist_id, reused->togen), TC_RC_DIST_GONE);
  EXPECT_EQ(count("CONN1"), 3);

  // The queue: the answer first, then the progress under its handle.
  uint32_t handle = 0;
  uint16_t total = 0;
  ASSERT_EQ(tc_purge_q(ctx(), "CONN1", &handle, &total), 0);
  EXPECT_EQ(total, 3);
  uint16_t st = 9, tot = 0, remaining = 9, active = 1;
  ASSERT_TRUE(until([&] {
    return tc_purge_q_stat(ctx(), handle, &st, &tot, &remaining, &active) == 0 && active == 0;
  }));
  EXPECT_EQ(st, 0);
  EXPECT_EQ(tot, 3);
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(count("CONN1"), 0);
  uint32_t next = 0;
  EXPECT_EQ(tc_purge_q(ctx(), "CONN1", &next, &total), 0) << "an empty queue";
  EXPECT_EQ(total, 0);
  EXPECT_EQ(next, handle + 1);
  EXPECT_EQ(tc_purge_q_stat(ctx(), handle, &st, &tot, &remaining, &active), TC_RC_NO_QUEUE) << "not the current one";
  EXPECT_EQ(tc_purge_q(ctx(), "NOSUCH", &next, &total), TC_RC_NO_QUEUE);

  // Meanwhile: the router has answered and waits for the requester's mutex
  // before it counts an entry down.
  queue(3);
  const Progress meanwhile = purge_keeping_the_requesters_mutex("CONN1");
  EXPECT_EQ(meanwhile.result, 0);
  EXPECT_EQ(meanwhile.total, 3);
  EXPECT_EQ(meanwhile.left, 3);
  EXPECT_EQ(meanwhile.active, 1);
  ASSERT_TRUE(until([&] {
    return tc_purge_q_stat(ctx(), meanwhile.handle, &st, &tot, &remaining, &active) == 0 && active == 0;
  }));
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(count("CONN1"), 0);
  EXPECT_EQ(router_end(0), -1) << log();
}

TEST_F(Kvxtcl, DistributionsInTransitStayAndTheQueuePurgeSaysSo) {
  run_router();
  queue(4);
  tu_test::Role sender("sender", {"CONN1"}, dir().string());
  sender.cmd("reset 0 0 1");  // the send registry synchronised: MU_ID 1 next
  std::vector<TC_DIST_ENTRY> all = dists("CONN1");
  ASSERT_EQ(all.size(), 4u);
  for (int i = 0; i < 2; ++i) {
    const std::string taken = sender.cmd("take 0");
    ASSERT_NE(taken, "none");
    sender.cmd("assign 0 " + taken.substr(0, taken.find(' ')));
  }
  all = dists("CONN1");
  ASSERT_EQ(all.size(), 4u);
  std::vector<TC_DIST_ENTRY> moving;
  for (const TC_DIST_ENTRY& e : all)
    if (e.dist_status == TC_DIST_IN_TRANSIT) moving.push_back(e);
  ASSERT_EQ(moving.size(), 2u);
  EXPECT_EQ(tc_purge_dist(ctx(), "CONN1", moving[0].dist_id, moving[0].togen), TC_RC_DIST_IN_TRANSIT);
  uint32_t handle = 0;
  uint16_t total = 0;
  EXPECT_EQ(tc_purge_q(ctx(), "CONN1", &handle, &total), TC_RC_DIST_IN_TRANSIT);
  EXPECT_EQ(total, 2);
  uint16_t st = 0, tot = 0, remaining = 9, active = 1;
  ASSERT_TRUE(until([&] {
    return tc_purge_q_stat(ctx(), handle, &st, &tot, &remaining, &active) == 0 && active == 0;
  }));
  EXPECT_EQ(st, TC_RC_DIST_IN_TRANSIT);
  EXPECT_EQ(remaining, 0);
  all = dists("CONN1");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].dist_status == TC_DIST_IN_TRANSIT && all[1].dist_status == TC_DIST_IN_TRANSIT);
  EXPECT_EQ(router_end(0), -1) << log();
}

}  // namespace
