// The operator's commands of the command line (kvxqlonrun) against the real
// router (kvxtcp as a process, the test driver as its gateway stand-ins and
// as a sender that has two distributions in transit): STAT and LSQ show the
// router's queue, HLDQ and RELQ hold and release it, HLDC and RELC quiesce
// and activate the router (the quiesce outlasting its restart), PRGQ
// purges one distribution and then the queue, whose distributions in
// transit stay.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ng/common/tests/tu_testenv.h"
#include "outside/kvxtcl/kvxtcl.h"
#include "tests/support/road_server.h"
#include "tests/support/router_fixture.h"
#include "tests/support/sl_entry.h"

namespace {

constexpr road_server::Names kNames{"SRV1", "NET1", "RADM", "RADM", "radmpw1", "RLOW", "RLOW", "rlowpw1"};

class RouterRoad : public road_server::RoadServer {
 protected:
  RouterRoad() : RoadServer(kNames) {}
  void SetUp() override {
    RoadServer::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(router_fixture::put_conn(ctx_, router_fixture::connection("SNA1")), 0);
    ASSERT_EQ(router_fixture::put_routes(ctx_, RTE_TCPIP, {router_fixture::route("NET2", "*", "SNA1")}), 0);
    ASSERT_EQ(router_fixture::put_snads(ctx_, {4, 0, 120, 300}), 0);
    start_router();
  }
  void TearDown() override {
    sender_.reset();
    router_.reset();
    RoadServer::TearDown();
  }
  void start_router() {
    router_ = std::make_unique<router_fixture::Process>(dir());
    ASSERT_TRUE(router_->start(ctx_, "kvxtcp")) << log();
  }
  // `n` distributions to NET2.T<i>, routed onto SNA1's queue.
  void queue(int n) {
    const std::string own = router_fixture::own_dsu(ctx_);
    std::vector<std::vector<uint8_t>> entries;
    for (int i = 0; i < n; ++i)
      entries.push_back(
          sl_test::distribution(240, false, own.data(), sl_test::destinations({"NET2.T" + std::to_string(i)})));
    ASSERT_EQ(router_fixture::hand_over(ctx_, entries), 0);
    ASSERT_TRUE(router_fixture::all_routed(ctx_)) << log();
  }
  // `n` of the queue's distributions taken by a sender, each with its MU_ID.
  void in_transit(int n) {
    sender_ = std::make_unique<tu_test::Role>("sender", std::vector<std::string>{"SNA1"}, dir().string());
    sender_->cmd("reset 0 0 1");
    for (int i = 0; i < n; ++i) {
      const std::string taken = sender_->cmd("take 0");
      ASSERT_NE(taken, "none");
      sender_->cmd("assign 0 " + taken.substr(0, taken.find(' ')));
    }
  }
  uint16_t count(uint16_t* status = nullptr) {
    uint16_t n = 0, s = 0;
    tc_display_q(ctx_, nullptr, "SNA1", nullptr, 0, nullptr, &n, &s);
    if (status) *status = s;
    return n;
  }
  uint16_t component() {
    uint16_t n = 0, s = 0;
    return tc_get_status(ctx_, &n, &s) == 0 ? s : 0;
  }
  static size_t times(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::unique_ptr<router_fixture::Process> router_;
  std::unique_ptr<tu_test::Role> sender_;
};

const std::vector<std::string> kSna1{"-C", "SNA1", "-T", "SNADS"};
std::vector<std::string> words(const std::string& command, const std::vector<std::string>& more = {}) {
  std::vector<std::string> w{command};
  w.insert(w.end(), kSna1.begin(), kSna1.end());
  w.insert(w.end(), more.begin(), more.end());
  return w;
}

TEST_F(RouterRoad, QueueAndRouterCommandsActOnTheRunningRouter) {
  queue(10);
  in_transit(2);
  road::Ran r = qlon(words("STAT"));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_NE(r.out.find("Transmission control: RELEASED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SNADS               10 RELEASED"), std::string::npos) << r.out;
  r = qlon(words("LSQ"));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(times(r.out, "Distribution:"), 10u) << r.out;

  // HLDQ and RELQ: the router's operator hold of the connection.
  size_t from = log().size();
  r = qlon(words("HLDQ"));
  EXPECT_EQ(r.rc, 0) << r.out;
  uint16_t status = 0;
  count(&status);
  EXPECT_EQ(status, TCQ_HELD);
  EXPECT_NE(log().find("KVXTC197I: Connection SNA1 is held by the operator", from), std::string::npos);
  r = qlon(words("RELQ"));
  EXPECT_EQ(r.rc, 0) << r.out;
  count(&status);
  EXPECT_EQ(status, TCQ_RELEASED);

  // PRGQ of one distribution: one waiting goes, one in transit stays.
  const std::vector<TC_DIST_ENTRY> all = router_fixture::displayed(ctx_, "SNA1");
  ASSERT_EQ(all.size(), 10u);
  const auto moving = std::find_if(all.begin(), all.end(), [](const TC_DIST_ENTRY& e) { return e.dist_status == TC_DIST_IN_TRANSIT; });
  const auto waiting = std::find_if(all.begin(), all.end(), [](const TC_DIST_ENTRY& e) { return e.dist_status == TC_DIST_WAITING; });
  ASSERT_TRUE(moving != all.end() && waiting != all.end());
  r = qlon(words("PRGQ", {"-D", std::to_string(moving->dist_id), "-F"}));
  EXPECT_NE(r.rc, 0) << "in transit: " << r.out;
  EXPECT_EQ(count(), 10);
  r = qlon(words("PRGQ", {"-D", std::to_string(waiting->dist_id), "-F"}));
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(count(), 9);

  // PRGQ of the queue: the router answers that some are in transit (the
  // command says the queue could not be purged) and purges the 7 others.
  r = qlon(words("PRGQ", {"-F"}));
  EXPECT_EQ(r.rc, 184) << r.out;
  EXPECT_NE(r.out.find("(return code 4103)"), std::string::npos) << r.out;
  EXPECT_TRUE(router_fixture::until([&] { return count() == 2; })) << count();
  for (const TC_DIST_ENTRY& e : router_fixture::displayed(ctx_, "SNA1")) EXPECT_EQ(e.dist_status, TC_DIST_IN_TRANSIT) << e.dist_id;

  // HLDC quiesces the router; the quiesce outlasts its restart; RELC ends it.
  r = qlon({"HLDC", "SNADS"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(component(), TC_COMP_HELD);
  sender_.reset();
  router_.reset();
  start_router();
  r = qlon(words("STAT"));
  EXPECT_NE(r.out.find("Transmission control: HELD"), std::string::npos) << r.out;
  r = qlon({"RELC", "SNADS"});
  EXPECT_EQ(r.rc, 0) << r.out;
  EXPECT_EQ(component(), TC_COMP_RELEASED);
  EXPECT_EQ(router_->ended(0), -1) << log();
}

}  // namespace
