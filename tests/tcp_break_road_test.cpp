// A distribution from server A to server B over TCP/IP whose conversation
// breaks off: A's sender dies in the middle of the Server Object. B keeps
// what it stored and the MU_ID suspended; once A's chain has started a new
// sender, it asks B where to go on, resumes from B's restart position, and
// B's objects end up equal to A's, received once; neither side keeps
// anything of its transmission.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "ng/common/tests/tu_hex.h"
#include "tests/support/tcp_servers.h"
#include "platform/test_install.h"

namespace {

namespace fs = std::filesystem;
using tcp_servers::Held;
using tcp_servers::kStart;
using tcp_servers::held;
using tcp_servers::Server;
using tcp_servers::taken_by_gateway;

constexpr size_t kServerBytes = 50u << 20;

class TcpBreakRoad : public tcp_servers::Road {
 protected:
  // The distribution queued on A, its objects kept in `sent_`.
  void queue() {
    fs::create_directories(sent_);
    ASSERT_TRUE(a_.in_chain(TU_SEND, [&](CO_CTX c) {
      const std::vector<uint8_t> e = tcp_servers::distribution(c, tcp_servers::b_itself(), kServerBytes, sent_);
      tcp_servers::queue_as_gateway(c, e);
    }));
  }
  // The size of B's stored file of extension `ext`, 0 while there is none.
  uintmax_t stored_size(const std::string& ext) const {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(b_.dir() / "work", ec))
      if (f.path().extension() == ext) return fs::file_size(f.path(), ec);
    return 0;
  }
  // Once B stored some megabytes of the data object, `victim`'s router is
  // killed, and started again when its chain's tasks have ended (a router
  // does not start beside a chain still present): the distribution still
  // arrives, once, and neither side keeps anything of its transmission.
  void router_killed_mid_transfer(Server& victim) {
    queue();
    go();
    ASSERT_TRUE(router_fixture::until([&] { return stored_size(".sdf") > (8u << 20); }, std::chrono::minutes(1)))
        << a_.log() << b_.log();
    const pid_t router = victim.pid_of("kvxtcp");
    ASSERT_GT(router, 0);
    ASSERT_EQ(::kill(router, SIGKILL), 0);
    ASSERT_TRUE(router_fixture::until([&] { return victim.pid_of("kvxtcps") < 0 && victim.pid_of("kvxtcpr") < 0; }))
        << victim.log();
    victim.restart();
    for (Server* s : {&a_, &b_}) s->set_clock(kStart + 400);
    ASSERT_TRUE(router_fixture::until([&] { return !taken_by_gateway(b_).empty(); }, std::chrono::seconds(40)))
        << a_.log() << b_.log();
    ASSERT_TRUE(router_fixture::until([&] {
      return a_.idle() && b_.idle() && held(a_) == Held{{}, 0, 0} && held(b_) == Held{taken_by_gateway(b_), 0, 0};
    })) << a_.log() << b_.log() << held(a_) << held(b_);
    EXPECT_EQ(taken_by_gateway(b_).size(), 1u) << "received once";
    EXPECT_EQ(a_.logged("KVXCO005E") + b_.logged("KVXCO005E"), 0u) << a_.log() << b_.log();
    for (const char* ext : {".ago", ".sdf"}) EXPECT_EQ(files(b_.dir() / "work", ext), files(sent_, ext)) << ext;
  }
  static std::vector<std::string> files(const fs::path& dir, const std::string& ext) {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(dir))
      if (f.path().extension() == ext) out.push_back(msg_test::read_file(f.path()));
    return out;
  }

  const fs::path sent_ = a_.dir() / "sent";
};

TEST_F(TcpBreakRoad, ASenderKilledInTheServerObjectResumesFromBsRestartPositionAndBsObjectsEqualAs) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now) and the sender's kill switch ([sender] kill point)");
  // A's sender is killed at its 300th segment of the Server Object, some
  // megabytes in: a kill from outside once B has stored that much can come
  // after the whole object on a loaded machine.
  a_.set_platform_more("[sender]\nkill point = ts_server_segment\nkill at = 300\n");
  queue();
  go();
  // B suspends the MU_ID and queues a REMU for it: retry action 3 (resume
  // from a restart position) and the partner's abnormal end as its sense.
  constexpr const char* kSuspended = "MU_ID 1 of connection PEER, direction 1, is now in state SUSPENDED";
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXTC082I") == 1; }, std::chrono::minutes(1)))
      << a_.log() << b_.log();
  a_.set_platform_more("");  // the sender that goes on runs whole
  const uintmax_t at_kill = stored_size(".sdf");
  EXPECT_GT(at_kill, 1u << 20) << "some megabytes stored before the kill";
  ASSERT_LT(at_kill, kServerBytes) << "the kill came too late to break the object";
  EXPECT_EQ(b_.logged(kSuspended), 1u) << b_.log();
  const std::vector<std::string> answers = b_.cmus(TU_RECEIVE);
  ASSERT_EQ(answers.size(), 1u);
  const std::vector<uint8_t> remu = tu_test::unhex(answers[0]);
  ASSERT_GE(remu.size(), 17u);
  EXPECT_EQ(co::bytes::load16be(&remu[2]), 0x1577) << answers[0];
  EXPECT_EQ(remu[6], 3) << answers[0];
  EXPECT_EQ(co::bytes::load16be(&remu[7]), 0x0603) << answers[0];
  EXPECT_EQ(co::bytes::load32be(&remu[9]), 1u) << answers[0];
  EXPECT_NE(answers[0].find("10086047"), std::string::npos) << answers[0];
  // A's router ends its chain for recovery and rebuilds it itself, its
  // gateways started again: it recovers the distribution, and once the
  // MU_ID's timer has run out a new sender asks B how it stands.
  // Its clock past the check interval, so that the check comes whatever
  // the machine's load.
  const pid_t router = a_.pid_of("kvxtcp");
  a_.set_clock(kStart + 300);
  ASSERT_TRUE(router_fixture::until([&] { return a_.logged("KVXTC138E") == 1; })) << a_.log();
  ASSERT_TRUE(router_fixture::until([&] { return a_.logged("Task kvxno started") == 2; })) << a_.log();
  EXPECT_EQ(a_.pid_of("kvxtcp"), router) << "the same router routes on";
  a_.set_clock(kStart + 400);

  constexpr const char* kCompleted = "MU_ID 1 of connection PEER, direction 1, is now in state COMPLETED";
  const auto purged = [](const Server& s, int dir) {
    return s.logged("MU_ID 1 of connection PEER, direction " + std::to_string(dir) + ", was purged") == 1;
  };
  ASSERT_TRUE(router_fixture::until([&] { return purged(a_, 0) && purged(b_, 1); }, std::chrono::minutes(3)))
      << a_.log() << b_.log();
  EXPECT_EQ(b_.logged(kCompleted), 1u) << a_.log() << b_.log();
  // B's CRMU told A where it stood; the second instance continued the
  // first: A restarted the MU_ID, B took it.
  EXPECT_EQ(a_.logged("MU_ID 1 of connection PEER, direction 0, is now in state SUSPENDED"), 1u) << a_.log();
  EXPECT_EQ(a_.logged("MU_ID 1 of connection PEER was restarted with instance 2"), 1u) << a_.log();
  EXPECT_EQ(b_.logged("MU_ID 1 of connection PEER took the higher instance 2"), 1u) << b_.log();
  ASSERT_TRUE(router_fixture::until([&] { return a_.idle() && b_.idle(); })) << a_.log() << b_.log();
  ASSERT_TRUE(router_fixture::until([&] { return !taken_by_gateway(b_).empty(); })) << b_.log();
  EXPECT_EQ(taken_by_gateway(b_).size(), 1u) << "received once";
  EXPECT_EQ(held(a_), (Held{{}, 0, 0})) << a_.log();
  EXPECT_EQ(held(b_), (Held{taken_by_gateway(b_), 0, 0})) << b_.log();
  EXPECT_EQ(a_.logged("KVXTC138E"), 1u) << a_.log();
  EXPECT_EQ(b_.logged("KVXTC138E"), 0u) << b_.log();
  // No internal error, and every use of A's files given back.
  for (const char* message : {"KVXCO005E", "KVXTC044E", "KVXTC045E", "KVXTC100E"})
    EXPECT_EQ(a_.logged(message) + b_.logged(message), 0u) << message << a_.log() << b_.log();
  for (const char* ext : {".ago", ".sdf"}) EXPECT_EQ(files(b_.dir() / "work", ext), files(sent_, ext)) << ext;
}

TEST_F(TcpBreakRoad, AsRouterKilledMidTransferLeavesTheDistributionArrivingOnce) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  router_killed_mid_transfer(a_);
}

TEST_F(TcpBreakRoad, BsRouterKilledMidTransferLeavesTheDistributionArrivingOnce) { router_killed_mid_transfer(b_); }

}  // namespace
