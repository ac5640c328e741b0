// Two servers of one host over TCP/IP, each an installation of its own with
// its own loopback address (A 127.0.0.2, B 127.0.0.3), its real router (the
// TCP/IP build, with the test driver as its gateways) and its listener
// kvxtcpl, each naming the other as the one connection's partner:
//   - B's receive rows make B's router queue CRMUs and start its receiver,
//     which allocates to A's "Quillon-snd"; A's listener starts its sender;
//     B sends the CRMUs and the turn, A's sender purges their MU_IDs, answers
//     each with a PRMU (with which B's receiver purges them too) and ends
//     the conversation; both give back what they counted.
//   - A's send row makes A's router queue a CQMU and start its sender, which
//     allocates to B's "Quillon-rcv"; B's listener starts its receiver,
//     which leaves the query on an MU_ID in use unanswered, and the idle
//     conversation ends.
//   - A distribution queued on A (an Agent Object, a Server Object, 1000
//     destinations) goes from A's sender to B's receiver, which stores its
//     objects and its entry as A sent them.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "mora/co/croca.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ufid.h"
#include "mora/fs/tests/gs_streams.h"
#include "mora/co/targetpw.h"
#include "ng/common/tu.h"
#include "ng/kvxts/ts.h"
#include "platform/process.h"
#include "tests/support/ports.h"
#include "tests/support/router_fixture.h"
#include "tests/support/servers.h"
#include "tests/support/sl_entry.h"
#include "tests/support/tcp_servers.h"
#include "platform/test_install.h"

// The router's modules that the fixture names come with the program-start
// skeleton.
extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

namespace {

namespace fs = std::filesystem;
using servers::require;
using servers::require_ok;
using tcp_servers::kStart;
using tcp_servers::new_file;
using tcp_servers::Server;

class TcpRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both routers time their checks and retries by the servers' fixed
    // clocks, which the road moves on.
    KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
    a_.configure("NETA", "SRVA", "NETB", "SRVB", "127.0.0.3");
    b_.configure("NETB", "SRVB", "NETA", "SRVA", "127.0.0.2");
    a_.start();
    b_.start();
    // The send registries have had their first reset.
    for (const Server* s : {&a_, &b_}) ASSERT_TRUE(s->reset_send_registry());
  }
  // Moves both servers' clocks past the connection's MU_ID time-outs and
  // the router's check interval.
  void later() {
    a_.set_clock(kStart + 200);
    b_.set_clock(kStart + 200);
  }
  bool both_idle() {
    return router_fixture::until([&] { return a_.idle() && b_.idle(); });
  }

  const test_ports::ReservedPort snd_reserved_, rcv_reserved_;
  const uint16_t snd_port_ = snd_reserved_.port(), rcv_port_ = rcv_reserved_.port();
  Server a_{"SRVA", "127.0.0.2", snd_port_, rcv_port_};
  Server b_{"SRVB", "127.0.0.3", snd_port_, rcv_port_};
};

TEST_F(TcpRoad, BsRouterStartsItsReceiverForItsCrmusAndAsListenerStartsTheSenderThatTakesThem) {
  // Two MU_IDs that B's side ended without ever receiving them, after its
  // receiving registry's reset.
  ASSERT_TRUE(b_.in_chain(TU_RECEIVE, [](CO_CTX c) {
    TU_TASK* t = tu_task(c);
    require_ok(tu_muid_reset(c, 0, TU_RECEIVE, t->dir_sems[TU_RECEIVE], 1, nullptr), "reset");
    for (const int32_t mu_id : {1, 2}) {
      int32_t row = -1;
      require_ok(tu_muid_term_nr(c, 0, TU_RECEIVE, t->dir_sems[TU_RECEIVE], mu_id, 1, &row), "terminated");
    }
  }));
  later();
  // A's sender purges both MU_IDs, answers each CRMU with a PRMU (with
  // which this receiver purges them too) and ends the conversation.
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXTC160I") == 1; })) << b_.log() << a_.log();
  EXPECT_TRUE(both_idle()) << b_.log() << a_.log();
  const std::string bl = b_.log(), al = a_.log();
  EXPECT_EQ(Server::tu_count(bl, "KVXTC121I"), 1u) << "B allocated";
  EXPECT_EQ(Server::tu_count(al, "KVXTC119I"), 1u) << "A's sender accepted";
  for (const char* purged : {"MU_ID 1 of connection PEER, direction 0, was purged",
                             "MU_ID 2 of connection PEER, direction 0, was purged"})
    EXPECT_EQ(Server::tu_count(al, purged), 1u) << purged;
  for (const char* purged : {"MU_ID 1 of connection PEER, direction 1, was purged",
                             "MU_ID 2 of connection PEER, direction 1, was purged"})
    EXPECT_EQ(Server::tu_count(bl, purged), 1u) << "B took the PRMU: " << purged << bl;
  EXPECT_EQ(Server::tu_count(al, "KVXTC123I"), 1u) << "A's sender deallocated";
  EXPECT_EQ(b_.queued(TU_RECEIVE), 0u) << "each CRMU left the queue once sent";
}

// Both servers give the connection a secret. While B's differs, A's
// listener-started sender refuses B's receiver with reason 3 and B's
// direction is held; once both hold the same one and the allocation
// failure retry time has passed on B's clock, B's router starts the
// receiver again and the conversation is set up. No secret reaches a log.
TEST_F(TcpRoad, WithTheConnectionsSecretOnBothServersAWrongOneIsRefusedAndTheRightOneSetsUp) {
  auto secret = [](const Server& s, const std::string& text) {
    return servers::ran_well_in(s.s(), [&](CO_CTX) { require_ok(co_set_conn_secret("PEER", text), "secret"); });
  };
  ASSERT_TRUE(secret(a_, "alpha-secret-17"));
  ASSERT_TRUE(secret(b_, "guessed-secret"));
  ASSERT_TRUE(b_.in_chain(TU_RECEIVE, [](CO_CTX c) {
    int32_t row = -1;
    require_ok(tu_muid_term_nr(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, 1, &row), "terminated");
  }));
  later();
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXTC122E") == 1 && a_.logged("KVXTC290E") == 1; }))
      << b_.log() << a_.log();
  EXPECT_NE(b_.log().find("refused the conversation with reason 3"), std::string::npos) << b_.log();
  EXPECT_TRUE(both_idle()) << b_.log() << a_.log();
  EXPECT_EQ(b_.logged("KVXTC121I"), 0u);
  EXPECT_TRUE(b_.check([](CO_CTX c) {
    const auto* ctl = static_cast<const MRXNGCTL*>(co_shmfind(c, "MRXNGCTL"));
    return ctl != nullptr && ctl->conns[0].rcv_alloc_hold == kStart + 200 && ctl->conns[0].send_alloc_hold == 0;
  })) << "B's receiving direction is held from its clock's now";

  ASSERT_TRUE(secret(b_, "alpha-secret-17"));
  a_.set_clock(kStart + 200 + 300);
  b_.set_clock(kStart + 200 + 300);
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXTC160I") == 1; })) << b_.log() << a_.log();
  EXPECT_TRUE(both_idle()) << b_.log() << a_.log();
  EXPECT_EQ(b_.logged("KVXTC121I"), 1u) << "B allocated once the retry time had passed";
  EXPECT_EQ(a_.logged("KVXTC119I"), 1u);
  EXPECT_EQ(a_.logged("KVXTC023I"), 1u) << "A's sender purged the CRMU's MU_ID";
  for (const std::string& log : {a_.log(), b_.log()}) {
    EXPECT_EQ(log.find("alpha-secret-17"), std::string::npos);
    EXPECT_EQ(log.find("guessed-secret"), std::string::npos);
  }
}

TEST_F(TcpRoad, AsRouterStartsItsSenderForACqmuAndBsListenerStartsTheReceiverThatDropsIt) {
  // A distribution sent under MU_ID 1 whose answer is overdue.
  ASSERT_TRUE(a_.in_chain(TU_SEND, [](CO_CTX c) {
    TU_TASK* t = tu_task(c);
    CO_SEM_REC* snd = t->dir_sems[TU_SEND];
    require_ok(tu_tx_add(c, 0, snd, 240, 7), "tx");
    const int32_t tx = t->tx->conn[0].chain[tu_prty_idx(c, 240)].last;
    int32_t mu_id = 0, row = -1;
    const togen tg{};
    tu_muid_assign(c, 0, TU_SEND, snd, tx, 7, &tg, &mu_id, &row);
    tu_muid_unlock(c, 0, TU_SEND, snd, mu_id);
    TU_MUID_ROW image{};
    image.state = MU_TRANSFER_PENDING;
    tu_muid_update(c, 0, TU_SEND, snd, mu_id, row, MU_UPD_STATE, &image);
  }));
  // On B another task works on MU_ID 1: B's receiver leaves the query on
  // it unanswered.
  ASSERT_TRUE(b_.in_chain(TU_RECEIVE, [](CO_CTX c) {
    CO_SEM_REC* rcv = tu_task(c)->dir_sems[TU_RECEIVE];
    require_ok(tu_muid_reset(c, 0, TU_RECEIVE, rcv, 1, nullptr), "reset");
    require_ok(tu_muid_lock(c, 0, TU_RECEIVE, rcv, 1, 0), "lock");
  }));
  later();
  ASSERT_TRUE(router_fixture::until([&] { return a_.logged("KVXTC123I") == 1; }))
      << a_.log() << b_.log();
  EXPECT_TRUE(both_idle()) << a_.log() << b_.log();
  EXPECT_EQ(a_.logged("KVXTC121I"), 1u) << "A allocated";
  EXPECT_EQ(b_.logged("KVXTC119I"), 1u) << "B's receiver accepted";
  EXPECT_EQ(b_.logged("KVXTC160I"), 1u) << "B's receiver saw A's DEALLOC";
  EXPECT_EQ(a_.queued(TU_SEND), 0u);
}

// The files of a work area with the extension `ext`.
std::vector<std::string> stored(const fs::path& work, const std::string& ext) {
  std::vector<std::string> out;
  for (const auto& f : fs::directory_iterator(work))
    if (f.path().extension() == ext) out.push_back(msg_test::read_file(f.path()));
  return out;
}

// 1000 destinations as four servers of 250 users each: a DSU name goes only
// with the first destination of its server (an empty RGN after it), and
// short user names keep the list within what a receiver takes.
std::vector<std::string> grouped_destinations() {
  std::vector<std::string> out;
  for (int server = 1; server <= 4; ++server)
    for (int user = 1; user <= 250; ++user) {
      std::string d(32, '\0');
      const auto put = [&d](size_t at, const std::string& name) { d.replace(at, name.size(), name); };
      if (user == 1) put(0, "NETB"), put(8, "SRVB" + std::to_string(server));
      put(16, "G");
      put(24, std::to_string(user));
      out.push_back(d);
    }
  return out;
}

// The Server Object is 50 MB: several durable spans of the store, and far
// more than the loopback's socket buffers hold, so the receiver cannot end
// while the sender is held before its router's check.
TEST_F(TcpRoad, ADistributionFromAsSenderIsStoredByBsReceiverAsASentIt) {
  constexpr size_t kServerBytes = 50u << 20;
  const std::vector<std::string> dests = grouped_destinations();
  const fs::path sent_dir = a_.dir() / "sent";
  fs::create_directories(sent_dir);
  // B's receiving registry has had its reset before A's queue holds
  // anything (a registry waiting for its first resynchronisation refuses a
  // distribution), and its work area is there.
  ASSERT_TRUE(b_.in_chain(TU_RECEIVE, [](CO_CTX c) {
    const int16_t when[10] = {2026, 12, 28, 13, 45, 7, 89, 0, 0, 0};
    uint8_t resynch[20];
    std::memcpy(resynch, when, sizeof resynch);
    require_ok(tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, resynch), "reset");
  }));
  ASSERT_TRUE(a_.in_chain(TU_SEND, [&](CO_CTX c) {
    std::vector<uint8_t> e = tcp_servers::distribution(c, dests, kServerBytes, sent_dir);
    std::memcpy(&e[SL_CONN], "PEER", 4);
    co::bytes::store16le(&e[SL_HOPS], 5);  // as routing gives it
    uint16_t elid = 0;
    togen tg{};
    require_ok(tu_sl_add(c, tu_task(c)->sl_q, e.data(), static_cast<uint16_t>(e.size()), &elid, &tg), "entry");
    require_ok(tu_tx_add(c, 0, tu_task(c)->dir_sems[TU_SEND], e[SL_PRIORITY], elid), "tx");
    tcp_servers::keep(e, sent_dir);
  }));
  fs::create_directories(b_.dir() / "work");
  b_.trace_checks();
  later();
  // B's listener started the receiver, which raised the connection's
  // receive task count itself. A's sender is held once it began: the
  // receiver waits for the rest of the Server Object, holding nothing of
  // B's, while B's router checks its tasks.
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("KVXTC080I") >= 1; })) << b_.log();
  const pid_t sender = a_.pid_of("kvxtcps");
  ASSERT_GT(sender, 0);
  ASSERT_EQ(::kill(sender, SIGSTOP), 0);
  b_.set_clock(kStart + 300);
  const bool checked = router_fixture::until([&] { return b_.checked_at(kStart + 300); });
  const bool receiving = b_.check([](CO_CTX c) {
    const auto* ctl = static_cast<const MRXNGCTL*>(co_shmfind(c, "MRXNGCTL"));
    return ctl != nullptr && ctl->conns[0].rcv_task_count == 1;
  });
  // B's router waits now, so that what B's receiver stored and handed over
  // is seen before the router routes it on.
  const pid_t b_router = b_.pid_of("kvxtcp");
  ASSERT_GT(b_router, 0);
  ASSERT_EQ(::kill(b_router, SIGSTOP), 0);
  const std::unique_ptr<const pid_t, void (*)(const pid_t*)> resume(&b_router, [](const pid_t* p) {
    ::kill(*p, SIGCONT);
  });
  ::kill(sender, SIGCONT);
  ASSERT_TRUE(checked) << b_.log();
  EXPECT_EQ(b_.logged("KVXTC138E"), 0u) << b_.log();
  ASSERT_TRUE(receiving) << "the receiver ended before the check";
  constexpr const char* kCompleted = "MU_ID 1 of connection PEER, direction 1, is now in state COMPLETED";
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged(kCompleted) == 1 || b_.logged("KVXTC138E") > 0; },
                                    std::chrono::minutes(5)))
      << a_.log() << b_.log();
  EXPECT_EQ(b_.logged("KVXTC138E"), 0u) << b_.log();
  ASSERT_EQ(b_.logged(kCompleted), 1u) << b_.log();

  const fs::path work = b_.dir() / "work";
  for (const char* ext : {".ago", ".sdf"}) EXPECT_EQ(stored(work, ext), stored(sent_dir, ext)) << ext;
  // The Server Object file: its record names B's own data file, then the
  // same sizes and the same header.
  const std::vector<std::string> svo = stored(work, ".svo"), sent_svo = stored(sent_dir, ".svo");
  ASSERT_EQ(svo.size(), 1u);
  ASSERT_GE(svo[0].size(), sizeof(GS_OBJ_REC));
  ASSERT_EQ(svo[0].size(), sent_svo[0].size());
  GS_OBJ_REC got_rec{}, sent_rec{};
  std::memcpy(&got_rec, svo[0].data(), sizeof got_rec);
  std::memcpy(&sent_rec, sent_svo[0].data(), sizeof sent_rec);
  for (const auto& f : fs::directory_iterator(work))
    if (f.path().extension() == ".sdf") {
      EXPECT_EQ(std::string(got_rec.data_name), f.path().string());
    }
  EXPECT_EQ(got_rec.data_size, sent_rec.data_size);
  EXPECT_EQ(got_rec.header_len, sent_rec.header_len);
  EXPECT_EQ(got_rec.tail_len, sent_rec.tail_len);
  EXPECT_EQ(got_rec.last_byte, sent_rec.last_byte);
  EXPECT_TRUE(svo[0].substr(sizeof(GS_OBJ_REC)) == sent_svo[0].substr(sizeof(GS_OBJ_REC))) << "the header";

  // B's entry, read from its secure list.
  const std::string sent = msg_test::read_file(sent_dir / "entry");
  const fs::path got = b_.dir() / "got.bin";
  ASSERT_TRUE(b_.in_chain(TU_RECEIVE, [&](CO_CTX c) {
    std::vector<uint8_t> buf(SL_MAX_LEN);
    uint16_t id = SECQ_START, len = SL_MAX_LEN;
    require_ok(co_getnxt_secq(c, tu_task(c)->sl_q, buf.data(), &len, &id, nullptr), "B's entry");
    std::ofstream(got, std::ios::binary).write(reinterpret_cast<const char*>(buf.data()), len);
  })) << b_.log();
  const std::string entry = msg_test::read_file(got);
  ASSERT_EQ(entry.size(), sent.size());
  const struct Field {
    const char* name;
    uint16_t at, width;
  } fields[] = {
      {"kind", SL_KIND, 2},
      {"priority and service", SL_PRIORITY, 4},
      {"origin DSU", SL_ORIGIN_DSU, 16},
      {"sequence number and origin time", SL_SEQ_NO, 4 + 18},
      {"agent correlation", SL_CORREL, 4 + 128},
      {"server name and bytes", SL_SERVER_NAME, 12 + 4},
      {"origin agent", SL_ORIGIN_AGENT, 12},
      {"destination agent", SL_DEST_AGENT, 12},
      {"distribution flags", SL_DIST_FLAGS, 1},
      {"report service", SL_RPT_SERVICE, 3},
      {"destinations", SL_NDESTS, 2},
  };
  for (const Field& f : fields) EXPECT_EQ(entry.substr(f.at, f.width), sent.substr(f.at, f.width)) << f.name;
  // Each destination under its server's DSU name, which the list gave once.
  std::string dsu;
  for (size_t i = 0; i < dests.size(); ++i) {
    if (dests[i][0] != '\0') dsu = dests[i].substr(0, 16);
    EXPECT_EQ(entry.substr(SL_HDR_LEN + 32 * i, 32), dsu + dests[i].substr(16)) << "destination " << i;
  }
}

// A distribution of a 100-byte Agent Object for one user on B, on A's
// transmission list.
void queue_small_distribution(CO_CTX c) {
  std::string dest(32, '\0');
  dest.replace(0, 4, "NETB"), dest.replace(8, 4, "SRVB"), dest.replace(16, 1, "G"), dest.replace(24, 1, "1");
  std::vector<uint8_t> e = sl_test::distribution(0x80, false, "NETA\0\0\0\0SRVA\0\0\0\0", {dest});
  std::memcpy(&e[SL_CONN], "PEER", 4);
  co::bytes::store16le(&e[SL_HOPS], 5);
  co::bytes::store16le(&e[SL_PRESENCE], 5);  // an Agent Object alone: no server named
  e[SL_PRIORITY + 1] = 16, e[SL_PRIORITY + 2] = 22, e[SL_PRIORITY + 3] = 1;
  co::bytes::store32le(&e[SL_SEQ_NO], 0x103);
  const uint16_t noon[9] = {2026, 12, 28, 12, 0, 0, 0, 0, 0};
  for (size_t i = 0; i < 9; ++i) co::bytes::store16le(&e[SL_ORIGIN_TIME + 2 * i], noon[i]);
  co::bytes::store16le(&e[SL_CORREL], 5);
  std::memcpy(&e[SL_CORREL + 4], "CORR2", 5);
  std::string agent_file;
  const FS_UFID agent = new_file(c, "AO", &agent_file);
  std::ofstream(agent_file, std::ios::binary) << std::string(100, '\x5A');
  std::memcpy(&e[SL_AGENT_OBJ], &agent, sizeof agent);
  uint16_t elid = 0;
  togen tg{};
  require_ok(tu_sl_add(c, tu_task(c)->sl_q, e.data(), static_cast<uint16_t>(e.size()), &elid, &tg), "entry");
  require_ok(tu_tx_add(c, 0, tu_task(c)->dir_sems[TU_SEND], e[SL_PRIORITY], elid), "tx");
}

// A's sending registry waits for a resynchronisation when its distribution
// is queued: A's sender asks B's receiver with an RRMU, B resets its
// registry to A's next MU_ID and answers with a RAMU, A completes the
// resynchronisation (40512) and then sends the distribution, which B takes.
TEST_F(TcpRoad, AsSenderResynchronisesWithBsReceiverBeforeItsDistributionGoes) {
  ASSERT_TRUE(a_.in_chain(TU_SEND, [](CO_CTX c) {
    require_ok(tu_muid_reg_flag(c, 0, TU_SEND, tu_task(c)->dir_sems[TU_SEND], MU_REG_RESYNCH_PENDING, 0, nullptr),
               "A waits");
    queue_small_distribution(c);
  }));
  ASSERT_TRUE(b_.in_chain(TU_RECEIVE, [](CO_CTX c) {
    require_ok(tu_muid_reset(c, 0, TU_RECEIVE, tu_task(c)->dir_sems[TU_RECEIVE], 1, nullptr), "reset");
  }));
  fs::create_directories(b_.dir() / "work");
  // Only A's checks come due.
  a_.set_clock(kStart + 200);
  ASSERT_TRUE(router_fixture::until([&] { return b_.logged("direction 1, is now in state COMPLETED") == 1; }))
      << a_.log() << b_.log();
  EXPECT_EQ(a_.logged("KVXTC066I"), 1u) << "A's resynchronisation completed" << a_.log();
  EXPECT_EQ(b_.logged("KVXTC065I"), 1u) << "B answered the RRMU with a RAMU";
  EXPECT_EQ(b_.logged("next MU_ID of connection PEER, direction 1, is now 1 (resynchronisation of 2027"), 1u)
      << "B's registry reset to A's next MU_ID and A's date-time" << b_.log();
  EXPECT_TRUE(both_idle()) << a_.log() << b_.log();
}

}  // namespace
