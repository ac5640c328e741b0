// A distribution from server A to server B over an APPC connection, the
// whole road: queued on A as the gateway queues it, routed by A's router
// (kvxtc) to the connection, sent by the kvxts it starts, which allocates
// a conversation to B's receiver TP; B's attach side starts B's kvxtr,
// which stores it and hands it over to B's router, and B's router gives it
// to B's gateway. A takes the CRMU COMPLETED, purges the MU_ID and sends a
// PRMU, with which B purges it too; neither side keeps anything of its
// transmission. And B's receiver killed inside the Server Object: the
// distribution still arrives, once.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/ports.h"
#include "tests/support/tcp_servers.h"

namespace {

namespace fs = std::filesystem;
using servers::require_ok;
using tcp_servers::Held;
using tcp_servers::held;
using tcp_servers::kStart;
using tcp_servers::taken_by_gateway;

constexpr size_t kServerBytes = 50u << 20;

// One server over APPC: an installation (the TCP/IP road's, whose looks
// at the queues and counts serve here too) with its own LU, the router
// with CPI-C, and its attach side, which starts kvxtr for the receiver's
// TP "SNAD008" and kvxts for the sender's TP "SNAD007". Its connection
// "PEER" names the partner's receiving program by the symbolic destination
// "RCV" (its RECEIVE TP, what this server's sender allocates to) and the
// partner's sending program by "SND" (its SEND TP, for this server's
// receiver).
class AppcServer {
 public:
  AppcServer(const std::string& name, const std::string& lu, const std::string& partner_lu, std::string lus)
      : inst_(name, "127.0.0.1", 0, 0), lu_(lu), partner_lu_(partner_lu), lus_(std::move(lus)) {
    set_clock(kStart);
  }
  ~AppcServer() {
    for (plat::Process* p : {&attach_, &router_})
      if (p->pid() > 0) p->terminate();
  }
  const tcp_servers::Server& inst() const { return inst_; }
  fs::path dir() const { return inst_.dir(); }
  std::string log() const { return inst_.log(); }
  size_t logged(const std::string& text) const { return inst_.logged(text); }

  // The settings and the test clock, replaced whole: a sender starting
  // meanwhile must find its side information.
  void set_clock(uint32_t now) const {
    const fs::path programs = dir() / "programs", ini = dir() / ".platform" / "platform.ini";
    std::ofstream(ini.string() + ".new")
        << "[cpic]\nlu = " << lu_ << "\n[cpic.lu]\n" << lus_ << "[cpic.side]\nRCV = " << partner_lu_
        << " MODEX SNAD008\nSND = " << partner_lu_ << " MODEX SNAD007\n[cpic.tp]\nSNAD008 = "
        << (programs / "kvxtr").string() << "\nSNAD007 = " << (programs / "kvxts").string() << "\n[clock]\nnow = "
        << now << "\n";
    fs::rename(ini.string() + ".new", ini);
  }
  // The database: this server is (own_rgn, own_ren), its APPC connection
  // "PEER" leads to the next DSU (next_rgn, next_ren).
  void configure(const std::string& own_rgn, const std::string& own_ren, const std::string& next_rgn,
                 const std::string& next_ren, const std::vector<DB_ROUTE>& routes) const {
    DB_SNADS_CONN c = router_fixture::connection("PEER", SCN_APPC, SCN_SNA, next_rgn);
    co::bytes::field_put_padded(c.next_dsu + 8, 8, next_ren, '\0');
    std::strcpy(c.send_tp, "SND");
    std::strcpy(c.recv_tp, "RCV");
    ASSERT_TRUE(servers::ran_well_in(inst_.s(), [&](CO_CTX ctx) {
      require_ok(router_fixture::configure(ctx, {c}, own_rgn, own_ren), "configure");
      require_ok(router_fixture::put_routes(ctx, RTE_APPC, routes), "routes");
    }));
  }
  // The attach side, then the router, from a program directory that also
  // holds the sender and the receiver; running once the chain routes.
  void start() {
    const fs::path programs = dir() / "programs";
    const fs::path bin = std::getenv("KVX_BIN");
    if (!fs::exists(programs)) {
      router_fixture::make_programs(programs);
      for (const char* p : {"kvxtr", "kvxts", "kvxattach"}) fs::create_hard_link(bin / p, programs / p);
    }
    if (attach_.pid() <= 0) {
      ASSERT_EQ(inst_.spawn(attach_, (programs / "kvxattach").string()), 0);
    }
    inst_.start_router(router_, programs / "kvxtc");
  }

 private:
  tcp_servers::Server inst_;
  std::string lu_, partner_lu_, lus_;
  plat::Process router_, attach_;
};

class AppcDistRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.configure("NETA", "SRVA", "NETB", "SRVB", {router_fixture::route("NETB", "*", "PEER", 4)});
    b_.configure("NETB", "SRVB", "NETA", "SRVA", {});
    a_.start();
    b_.start();
    for (const AppcServer* s : {&a_, &b_}) ASSERT_TRUE(s->inst().reset_send_registry());
    // B's receiving registry has had its first reset before anything is
    // queued on A (a registry still waiting for it refuses a distribution).
    ASSERT_TRUE(b_.inst().in_chain(TU_RECEIVE, [](CO_CTX c) {
      require_ok(tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, nullptr), "reset");
    }));
  }
  // B's work area made, the distribution queued on A, its objects kept in
  // `sent_`, and both clocks moved on, so that A's router routes it. The
  // work area comes first: A's router may route at once, at its first check.
  void queue_and_go() {
    fs::create_directories(b_.dir() / "work");
    fs::create_directories(sent_);
    ASSERT_TRUE(a_.inst().in_chain(TU_SEND, [&](CO_CTX c) {
      tcp_servers::queue_as_gateway(c, tcp_servers::distribution(c, tcp_servers::b_itself(), kServerBytes, sent_));
    }));
    for (const AppcServer* s : {&a_, &b_}) s->set_clock(kStart + 200);
  }
  static bool purged(const AppcServer& s, int dir) {
    return s.logged("MU_ID 1 of connection PEER, direction " + std::to_string(dir) + ", was purged") == 1;
  }
  // The size of B's stored file of extension `ext`, 0 while there is none.
  uintmax_t stored_size(const std::string& ext) const {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(b_.dir() / "work", ec))
      if (f.path().extension() == ext) return fs::file_size(f.path(), ec);
    return 0;
  }
  static std::vector<std::string> files(const fs::path& dir, const std::string& ext) {
    std::vector<std::string> out;
    for (const auto& f : fs::directory_iterator(dir))
      if (f.path().extension() == ext) out.push_back(msg_test::read_file(f.path()));
    return out;
  }
  // Both sides end clean: the distribution taken by B's gateway once, B
  // keeping only its gateway's element, A nothing, no internal error, and
  // B's objects A's.
  void both_end_clean() const {
    ASSERT_TRUE(router_fixture::until([&] { return purged(a_, 0) && purged(b_, 1); }, std::chrono::minutes(3)))
        << a_.log() << b_.log();
    ASSERT_TRUE(router_fixture::until([&] { return a_.inst().idle() && b_.inst().idle(); })) << a_.log() << b_.log();
    ASSERT_TRUE(router_fixture::until([&] { return !taken_by_gateway(b_.inst()).empty(); })) << b_.log();
    EXPECT_EQ(taken_by_gateway(b_.inst()).size(), 1u) << "received once";
    EXPECT_EQ(held(a_.inst()), (Held{{}, 0, 0})) << a_.log();
    EXPECT_EQ(held(b_.inst()), (Held{taken_by_gateway(b_.inst()), 0, 0})) << b_.log();
    for (const char* message : {"KVXTC050E", "KVXCO005E", "KVXTC044E", "KVXTC045E", "KVXTC100E"})
      EXPECT_EQ(a_.logged(message) + b_.logged(message), 0u) << message << a_.log() << b_.log();
    for (const char* ext : {".ago", ".sdf"}) EXPECT_EQ(files(b_.dir() / "work", ext), files(sent_, ext)) << ext;
  }

  const test_ports::ReservedPort a_reserved_, b_reserved_;
  const uint16_t a_port_ = a_reserved_.port(), b_port_ = b_reserved_.port();
  const std::string lus_ = "NETA.LUA = 127.0.0.2:" + std::to_string(a_port_) + "\nNETB.LUB = 127.0.0.3:" +
                           std::to_string(b_port_) + "\n";
  AppcServer a_{"SRVA", "NETA.LUA", "NETB.LUB", lus_};
  AppcServer b_{"SRVB", "NETB.LUB", "NETA.LUA", lus_};
  const fs::path sent_ = a_.dir() / "sent";
};

TEST_F(AppcDistRoad, ADistributionFromAsSenderReachesBsReceiverAndGatewayAndBothSidesForgetItsTransmission) {
  queue_and_go();
  both_end_clean();
  EXPECT_EQ(b_.logged("MU_ID 1 of connection PEER, direction 1, is now in state COMPLETED"), 1u) << b_.log();
  EXPECT_GE(b_.logged("KVXTC119I"), 1u) << "B's receiver took the conversation for PEER" << b_.log();
  EXPECT_EQ(a_.logged("KVXTC138E") + b_.logged("KVXTC138E"), 0u) << a_.log() << b_.log();
}

// B's receiver SIGKILLed once B stored some megabytes of the Server
// Object: the distribution still arrives, once, B's objects are A's, and
// neither side keeps anything of its transmission.
TEST_F(AppcDistRoad, BsReceiverKilledInTheServerObjectLeavesTheDistributionArrivingOnce) {
  queue_and_go();
  ASSERT_TRUE(router_fixture::until([&] { return stored_size(".sdf") > (8u << 20); }, std::chrono::minutes(1)))
      << a_.log() << b_.log();
  const pid_t receiver = b_.inst().pid_of("kvxtr");
  ASSERT_GT(receiver, 0);
  ASSERT_EQ(::kill(receiver, SIGKILL), 0);
  ASSERT_LT(stored_size(".sdf"), kServerBytes) << "the kill came too late to break the object";
  // B's router finds its receiver gone without its exit routine and ends
  // its chain for recovery (its clock past the check interval, so that the
  // check comes whatever the machine's load); it rebuilds the chain itself,
  // recovers what B stored, and the two sides agree on where to go on.
  const pid_t router = b_.inst().pid_of("kvxtc");
  for (const AppcServer* s : {&a_, &b_}) s->set_clock(kStart + 300);
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXTC138E") == 1; })) << b_.log();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("Task kvxno started") == 2; })) << b_.log();
  EXPECT_EQ(b_.inst().pid_of("kvxtc"), router) << "the same router routes on";
  for (const AppcServer* s : {&a_, &b_}) s->set_clock(kStart + 400);
  both_end_clean();
  EXPECT_EQ(a_.logged("KVXTC138E"), 0u) << a_.log();
  EXPECT_EQ(b_.logged("MU_ID 1 of connection PEER, direction 1, is now in state COMPLETED"), 1u) << b_.log();
}

}  // namespace
