// Two installations on one host talking through platform/cpic: A's sender
// role allocates conversations to B; B's attach program starts B's driver
// for each, which accepts it (the driver shares the attach program's pipes,
// so the test speaks to it through them).
#include <fstream>

#include "ng/common/tests/tu_testenv.h"
#include "tests/support/ports.h"

namespace tu_test {
namespace {

namespace fs = std::filesystem;

class TuConvChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // NETC.LUC's port is held but never listened on, so no other test can
    // listen there while this one runs: its allocations are refused.
    const uint16_t pa = pa_.port(), pb = pb_.port(), pc = pc_.port();
    const std::string lus = "[cpic.lu]\nNETA.LUA = 127.0.0.1:" + std::to_string(pa) +
                            "\nNETB.LUB = 127.0.0.1:" + std::to_string(pb) +
                            "\nNETC.LUC = 127.0.0.1:" + std::to_string(pc) + "\n";
    write_ini(a_.dir(), "[cpic]\nlu = NETA.LUA\n" + lus +
                            "[cpic.side]\nTOB = NETB.LUB MODEX SNAD008\nTOX = NETB.LUB MODEX SNAD999\n"
                            "TOC = NETC.LUC MODEX SNAD008\nTOQ = NETB.LUB MODEQ SNAD008\n");
    write_ini(b_.dir(), "[cpic]\nlu = NETB.LUB\n" + lus + "[cpic.side]\nTOA = NETA.LUA MODEX SNAD007\n" +
                            "[cpic.tp]\nSNAD008 = kvxttx receiver\n");
    // The router's table lists its connections in the order of their names.
    router_a_ = std::make_unique<Role>("router", std::vector<std::string>{"CONNB:TOB", "CONNC:TOC", "CONNQ:TOQ", "CONNX:TOX"},
                                       a_.dir());
    router_b_ = std::make_unique<Role>("router", std::vector<std::string>{"CONNA:TOA"}, b_.dir());
    attach_b_ = std::make_unique<Role>("", std::vector<std::string>{}, b_.dir(), "kvxattach");
    sender_ = std::make_unique<Role>("sender", std::vector<std::string>{}, a_.dir());
    ASSERT_EQ(router_a_->first(), "ready");
    ASSERT_EQ(router_b_->first(), "ready");
    ASSERT_EQ(attach_b_->first(), "ready");
    ASSERT_EQ(sender_->first(), "ready");
  }
  void TearDown() override {
    sender_.reset();
    attach_b_.reset();
  }
  static void write_ini(const fs::path& dir, const std::string& text) {
    fs::create_directories(dir / ".platform");
    std::ofstream(dir / ".platform" / "platform.ini") << text;
  }
  // B's driver that the attach program started for the last allocation.
  std::string b_started() { return attach_b_->next(); }
  std::string log_b() const { return read_text(b_.dir() / "kvxlog"); }
  std::string log_a() const { return read_text(a_.dir() / "kvxlog"); }
  static std::string read_text(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const test_ports::ReservedPort pa_, pb_, pc_;  // held until their listeners bind them
  ServerInstall a_;
  ServerInstall b_;
  std::unique_ptr<Role> router_a_, router_b_, attach_b_, sender_;
};

TEST_F(TuConvChainTest, SeventyThousandBytesCrossAndTwoIdleTicksEndTheConversation) {
  ASSERT_EQ(sender_->cmd("conv 0"), "5");
  ASSERT_EQ(b_started(), "ready");
  EXPECT_EQ(attach_b_->cmd("accept"), "5 0");  // B's connection to A
  for (const char* n : {"send 32767", "send 32767", "send 4466"}) EXPECT_EQ(sender_->cmd(n), "5") << n;
  EXPECT_EQ(sender_->cmd("idle 225"), "225");
  EXPECT_EQ(sender_->cmd("idle 225"), "31");
  EXPECT_EQ(sender_->cmd("dealloc 31"), "5");
  const auto sum = [](int n) {
    long s = 0;
    for (int i = 0; i < n; ++i) s += static_cast<uint8_t>(i);
    return std::to_string(s);
  };
  EXPECT_EQ(attach_b_->cmd("recv"), "5 32767 " + sum(32767));
  EXPECT_EQ(attach_b_->cmd("recv"), "5 32767 " + sum(32767));
  EXPECT_EQ(attach_b_->cmd("recv"), "5 4466 " + sum(4466));  // the last buffer came with the end
  EXPECT_EQ(attach_b_->cmd("recv"), "32 0 0");  // delivered without a verb
  attach_b_->say("quit");
  EXPECT_EQ(count_in(log_b(), "KVXTC119I"), 1u);
  EXPECT_EQ(count_in(log_b(), "KVXTC160I"), 1u);
  EXPECT_EQ(count_in(log_a(), "KVXTC123I"), 1u);
}

TEST_F(TuConvChainTest, FailuresOfAllocationAcceptAndThePartner) {
  // A TP that B does not know (CONNX): 29, deallocated with event 29.
  EXPECT_EQ(sender_->cmd("conv 3"), "29");
  EXPECT_EQ(sender_->cmd("dealloc 29"), "5");
  EXPECT_EQ(sender_->cmd("state"), "10086046 active=0 hold=set");
  // An LU nobody listens for (CONNC): 28, not active, the allocation hold set.
  EXPECT_EQ(sender_->cmd("conv 1"), "28");
  EXPECT_EQ(sender_->cmd("state"), "10086046 active=0 hold=set");
  // A mode that no connection of B names (CONNQ): B does not accept it.
  EXPECT_EQ(sender_->cmd("conv 2"), "5");
  ASSERT_EQ(b_started(), "ready");
  EXPECT_EQ(attach_b_->cmd("accept"), "67 0");
  attach_b_->say("quit");
  EXPECT_EQ(count_in(log_b(), "KVXTC120E"), 1u);
  EXPECT_EQ(sender_->cmd("recv"), "6 0 0");
  // B ends its conversation abnormally: A's receive gets 6 and the abend's sense.
  EXPECT_EQ(sender_->cmd("conv 0"), "5");
  ASSERT_EQ(b_started(), "ready");
  EXPECT_EQ(attach_b_->cmd("accept"), "5 0");
  EXPECT_EQ(attach_b_->cmd("dealloc 29"), "5");
  attach_b_->say("quit");
  EXPECT_EQ(sender_->cmd("recv"), "6 0 0");
  EXPECT_EQ(sender_->cmd("state"), "10086048 active=0 hold=set");
  EXPECT_EQ(count_in(log_a(), "KVXTC161E"), 2u);
}

TEST_F(TuConvChainTest, AGivenUpDistributionBecomesAReportForTheRouter) {
  Role gateway("gateway", {}, a_.dir());
  ASSERT_EQ(gateway.first(), "ready");
  const std::string elid = gateway.cmd("dist 208 2");
  EXPECT_EQ(router_a_->cmd("route 0"), elid + " free=1000");
  EXPECT_EQ(sender_->cmd("giveup " + elid + " 0x08120011"), "ok");
  EXPECT_EQ(router_a_->cmd("entries"), "1 marked=0");  // the report alone
  const std::string routed = router_a_->cmd("route 0");
  const std::string report = routed.substr(0, routed.find(' '));
  EXPECT_NE(report, elid);
  EXPECT_EQ(router_a_->cmd("report " + report), "kind=2 sense=08120011");
  // The router's own report of a distribution without a route.
  const std::string second = gateway.cmd("dist 208 1");
  EXPECT_EQ(router_a_->cmd("route 0").substr(0, second.size()), second);
  EXPECT_EQ(router_a_->cmd("noroute " + second), "ok");
  EXPECT_EQ(router_a_->cmd("entries"), "2 marked=0");
  const std::string no_route = router_a_->cmd("route 0");
  EXPECT_EQ(router_a_->cmd("report " + no_route.substr(0, no_route.find(' '))), "kind=2 sense=08a60001");
}

}  // namespace
}  // namespace tu_test
