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
#include <tuple>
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

// A report made at A (NETA.SRVA) for B: B's entry holds its condition
// report behind the header, its report fields as A sent them, and B's
// gateway takes it.
TEST_F(TcpDistRoad, AReportFromAReachesBsGatewayWithItsConditionReportBehindTheHeader) {
  constexpr uint16_t kSnacrLen = 14;
  std::vector<uint8_t> e = sl_test::distribution(0x80, true, "NETA\0\0\0\0SRVA\0\0\0\0", tcp_servers::b_itself());
  co::bytes::store16le(&e[SL_KIND], SL_KIND_REPORT);
  co::bytes::store16le(&e[SL_PRESENCE], 8);
  // Its service: protection 16, the capacity class of no object, security 1.
  e[SL_PRIORITY + 1] = 16, e[SL_PRIORITY + 2] = so_capacity_class(0), e[SL_PRIORITY + 3] = 1;
  std::memcpy(&e[SL_REPORT_AGENT], &e[SL_ORIGIN_AGENT], 12);
  for (const auto& [at, net, server] : {std::tuple{SL_REPORT_TO, "NETB", "SRVB"}, {SL_REPORTING_DSU, "NETA", "SRVA"}}) {
    std::memset(&e[at], 0, 16);
    std::memcpy(&e[at], net, 4);
    std::memcpy(&e[at + 8], server, 4);
  }
  co::bytes::store32le(&e[SL_SEQ_NO], 0x102);
  const uint8_t server[12] = {4, 0, 0, 0, 0x24, 0xF0, 0xF0, 0xF0};  // the reported-on Server Object's server
  std::memcpy(&e[SL_SERVER_NAME], server, sizeof server);
  const uint16_t when[9] = {2026, 12, 28, 12, 30, 15, 42, 0, 0};
  for (size_t i = 0; i < 9; ++i) {
    co::bytes::store16le(&e[SL_ORIGIN_TIME + 2 * i], when[i]);
    co::bytes::store16le(&e[SL_REPORT_TIME + 2 * i], when[i]);
  }
  e.resize(SL_HDR_LEN + kSnacrLen);
  co::bytes::store16le(&e[SL_SNACR_LEN], kSnacrLen);
  const uint8_t snacr[kSnacrLen] = {0x00, 0x0E, 0x15, 0x32, 0x08, 0x01, 0x08, 0x79, 0x00, 0x02, 0x04, 0x02, 0x00, 0x01};
  std::memcpy(&e[SL_HDR_LEN], snacr, kSnacrLen);
  ASSERT_TRUE(a_.in_chain(TU_SEND, [&](CO_CTX c) { tcp_servers::queue_as_gateway(c, e); }));
  go();

  ASSERT_TRUE(router_fixture::until([&] { return !taken_by_gateway(b_).empty(); }, std::chrono::seconds(30)))
      << a_.log() << b_.log();
  ASSERT_TRUE(router_fixture::until([&] { return a_.idle() && b_.idle() && held(a_) == Held{{}, 0, 0}; }))
      << a_.log() << b_.log();
  const std::vector<uint16_t> taken = taken_by_gateway(b_);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(held(b_), (Held{taken, 0, 0})) << b_.log();
  const fs::path got = b_.dir() / "report.bin";
  ASSERT_TRUE(b_.check([&](CO_CTX c) {
    bool found = false;
    tcp_servers::for_each_record(c, "KVXNGSEQ", 512, "DX", [&](uint16_t id, const uint8_t* r, uint16_t len) {
      if (id != taken[0]) return;
      std::ofstream(got, std::ios::binary).write(reinterpret_cast<const char*>(r), len);
      found = true;
    });
    return found;
  }));
  const std::string b_entry = msg_test::read_file(got);
  ASSERT_EQ(b_entry.size(), size_t{SL_HDR_LEN} + kSnacrLen);
  const auto field = [](const std::string& entry, size_t at, size_t n) { return entry.substr(at, n); };
  const std::string sent(e.begin(), e.end());
  EXPECT_EQ(co::bytes::load16le(reinterpret_cast<const uint8_t*>(&b_entry[SL_KIND])), SL_KIND_REPORT);
  EXPECT_EQ(field(b_entry, SL_HDR_LEN, kSnacrLen), field(sent, SL_HDR_LEN, kSnacrLen)) << "the condition report";
  EXPECT_EQ(co::bytes::load16le(reinterpret_cast<const uint8_t*>(&b_entry[SL_SNACR_LEN])), kSnacrLen);
  struct Field {
    const char* name;
    size_t at, n;
  };
  const Field fields[] = {{"report to", SL_REPORT_TO, 16},     {"reporting DSU", SL_REPORTING_DSU, 16},
                          {"report agent", SL_REPORT_AGENT, 12}, {"report time", SL_REPORT_TIME, 14},
                          {"origin", SL_ORIGIN_DSU, 16}};
  for (const auto& [name, at, n] : fields)
    EXPECT_EQ(field(b_entry, at, n), field(sent, at, n)) << name;
  EXPECT_EQ(a_.logged("KVXCO005E") + b_.logged("KVXCO005E"), 0u) << a_.log() << b_.log();
}

}  // namespace
