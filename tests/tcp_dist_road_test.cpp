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
using tcp_servers::Server;

// The Server Object is 50 MB, so that the receiver stores it in many
// durable spans while B's router checks its tasks.
constexpr size_t kServerBytes = 50u << 20;

// Each record of a queue, with its element id.
void for_each_record(CO_CTX c, const char* queue, uint16_t block, const char* mode,
                     const std::function<void(uint16_t, const uint8_t*, uint16_t)>& each) {
  CO_QUEUE_REC* q = nullptr;
  require_ok(co_open_secq(c, queue, &q, 100, block, mode), queue);
  std::vector<uint8_t> buf(SL_MAX_LEN);
  uint16_t id = SECQ_START;
  for (uint16_t len = SL_MAX_LEN; co_getnxt_secq(c, q, buf.data(), &len, &id, nullptr) == 0; len = SL_MAX_LEN)
    each(id, buf.data(), len);
  co_close_secq(c, q);
}

// What a server's transmission queues hold of distributions: the elements
// of KVXNGSEQ by id, MU_ID records of KVXTCMUI, references on KVXNGRTQ.
struct Held {
  std::vector<uint16_t> elements;
  size_t mu_ids = 0, routed = 0;
  bool operator==(const Held&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Held& h) {
  o << "{MU_ID records " << h.mu_ids << ", on KVXNGRTQ " << h.routed << ", elements";
  for (uint16_t e : h.elements) o << ' ' << e;
  return o << "}";
}

Held held(const Server& s) {
  const fs::path out = s.dir() / "held.txt";
  const bool ran = s.check([&](CO_CTX c) {
    std::ofstream f(out);
    size_t mu_ids = 0, routed = 0;
    std::vector<uint16_t> elements;
    for_each_record(c, "KVXNGSEQ", 512, "DX", [&](uint16_t id, const uint8_t*, uint16_t) { elements.push_back(id); });
    for_each_record(c, "KVXTCMUI", 128, "DX", [&](uint16_t, const uint8_t* r, uint16_t len) {
      TU_MUI_REC rec{};
      if (tu_mui_decode(r, len, &rec) && rec.mu_id != 0) ++mu_ids;
    });
    for_each_record(c, "KVXNGRTQ", 32, "F ", [&](uint16_t, const uint8_t*, uint16_t) { ++routed; });
    f << mu_ids << ' ' << routed;
    for (uint16_t e : elements) f << ' ' << e;
    return true;
  });
  Held h{{}, 99, 99};
  if (!ran) return h;
  std::ifstream in(out);
  in >> h.mu_ids >> h.routed;
  for (uint16_t e = 0; in >> e;) h.elements.push_back(e);
  return h;
}

// The element ids that B's gateway stand-in took off KVXNGOUQ.
std::vector<uint16_t> taken_by_gateway(const Server& s) {
  std::vector<uint16_t> out;
  std::ifstream in(s.dir() / "ngout.refs");
  for (uint16_t e = 0; in >> e;) out.push_back(e);
  return out;
}

class TcpDistRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.configure("NETA", "SRVA", "NETB", "SRVB", "127.0.0.3");
    b_.configure("NETB", "SRVB", "NETA", "SRVA", "127.0.0.2");
    // A reaches network NETB through the connection to B, in at most 4 hops.
    ASSERT_TRUE(servers::ran_well_in(a_.s(), [](CO_CTX c) {
      require_ok(router_fixture::put_routes(c, RTE_TCPIP, {router_fixture::route("NETB", "*", "PEER", 4)}), "route");
    }));
    a_.start();
    b_.start();
    for (const Server* s : {&a_, &b_}) ASSERT_TRUE(s->reset_send_registry());
  }

  const uint16_t snd_port_ = test_ports::kernel_loopback_port(), rcv_port_ = test_ports::kernel_loopback_port();
  Server a_{"SRVA", "127.0.0.2", snd_port_, rcv_port_};
  Server b_{"SRVB", "127.0.0.3", snd_port_, rcv_port_};
};

// B itself, the distribution's one destination: its gateway takes it.
std::vector<std::string> b_itself() {
  std::string d(32, '\0');
  d.replace(0, 4, "NETB");
  d.replace(8, 4, "SRVB");
  return {d};
}

TEST_F(TcpDistRoad, ADistributionQueuedOnAReachesBsGatewayAndBothSidesForgetItsTransmission) {
  const fs::path sent_dir = a_.dir() / "sent";
  fs::create_directories(sent_dir);
  // On A, as its gateway queues it: the element of no connection, and its
  // reference for the router.
  ASSERT_TRUE(a_.in_chain(TU_SEND, [&](CO_CTX c) {
    const std::vector<uint8_t> e = tcp_servers::distribution(c, b_itself(), kServerBytes, sent_dir);
    uint16_t elid = 0;
    togen tg{};
    require_ok(tu_sl_add(c, tu_task(c)->sl_q, e.data(), static_cast<uint16_t>(e.size()), &elid, &tg), "entry");
    uint8_t ref[12] = {};
    co::bytes::store16le(ref, elid);
    std::memcpy(ref + 4, &tg, sizeof tg);
    require_ok(co_put_secq(c, tu_task(c)->rtq_q, ref, sizeof ref, nullptr, nullptr), "reference");
    tcp_servers::keep(e, sent_dir);
  }));
  // B's receiving registry has had its reset; its work area is there.
  ASSERT_TRUE(b_.in_chain(TU_RECEIVE, [](CO_CTX c) {
    require_ok(tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, nullptr), "reset");
  }));
  fs::create_directories(b_.dir() / "work");
  a_.set_clock(kStart + 200);
  b_.set_clock(kStart + 200);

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
