// A distribution from server A to server B over TCP/IP, the whole
// road: queued on A's secure list and router queue as the gateway queues
// it, routed by A's router to the connection, sent by the sender it
// starts, received by B's listener-started receiver and handed over to B's
// router, which gives it to B's gateway (KVXNGOUQ, taken by the gateway
// stand-in); A takes the CRMU
// COMPLETED, purges the MU_ID and sends a PRMU, with which B purges it too.
// Neither side keeps an element or an MU_ID record of it in transmission.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "tests/support/ports.h"
#include "tests/support/tcp_servers.h"

namespace {

namespace fs = std::filesystem;
using servers::require;
using servers::require_ok;
using tcp_servers::kStart;
using tcp_servers::Held;
using tcp_servers::held;
using tcp_servers::Server;
using tcp_servers::taken_by_gateway;

// The Server Object is 50 MB, so that the receiver stores it in many
// durable spans while B's router checks its tasks.
constexpr size_t kServerBytes = 50u << 20;

class TcpDistRoad : public tcp_servers::Road {};

TEST_F(TcpDistRoad, ADistributionQueuedOnAReachesBsGatewayAndBothSidesForgetItsTransmission) {
  const fs::path sent_dir = a_.dir() / "sent";
  fs::create_directories(sent_dir);
  ASSERT_TRUE(a_.in_chain(TU_SEND, [&](CO_CTX c) {
    const std::vector<uint8_t> e = tcp_servers::distribution(c, tcp_servers::b_itself(), kServerBytes, sent_dir);
    tcp_servers::queue_as_gateway(c, e);
    tcp_servers::keep(e, sent_dir);
  }));
  go();

  const auto purged = [](const Server& s, int dir) {
    return s.logged("MU_ID 1 of connection PEER, direction " + std::to_string(dir) + ", was purged") == 1;
  };
  ASSERT_TRUE(router_fixture::until([&] { return purged(a_, 0) && purged(b_, 1); }, std::chrono::minutes(3)))
      << a_.log() << b_.log();
  EXPECT_EQ(b_.logged("MU_ID 1 of connection PEER, direction 1, is now in state COMPLETED"), 1u) << b_.log();
  ASSERT_TRUE(router_fixture::until([&] { return a_.idle() && b_.idle(); })) << a_.log() << b_.log();
  ASSERT_TRUE(router_fixture::until([&] { return !taken_by_gateway(b_).empty(); })) << b_.log();
  EXPECT_EQ(held(a_), (Held{{}, 0, 0})) << a_.log();
  // B keeps the one element, its gateway's now: the gateway took its
  // reference.
  EXPECT_EQ(held(b_), (Held{taken_by_gateway(b_), 0, 0})) << b_.log();
  for (const char* message : {"KVXTC138E", "KVXTC049I", "KVXTC050E", "KVXCO005E"}) {
    EXPECT_EQ(a_.logged(message) + b_.logged(message), 0u) << message << a_.log() << b_.log();
  }
  // B's objects are A's.
  const auto files = [](const fs::path& dir, const std::string& ext) {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(dir))
      if (f.path().extension() == ext) out.push_back(msg_test::read_file(f.path()));
    return out;
  };
  for (const char* ext : {".ago", ".sdf"}) EXPECT_EQ(files(b_.dir() / "work", ext), files(sent_dir, ext)) << ext;
}

}  // namespace
