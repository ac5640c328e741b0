// The listener kvxtcpl against connections that are no partner's
// conversation, with the receiver it starts: silent connections by the
// thousand hold no process and leave the partner's ALLOC answered at once;
// so do TLS openings that never finish their handshake, and sessions that
// never send an ALLOC; an address of no configured partner starts nothing;
// an ALLOC that does not come whole within the opening time is closed; and
// a proven ALLOC recorded from one conversation is refused when it comes
// again; and only the partner's own certificate gets a receiver.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/targetpw.h"
#include "mora/co/tls.h"
#include "ng/common/tu_tcp_wire.h"
#include "ng/kvxtcpr/tests/tr_testenv.h"
#include "platform/install.h"
#include "platform/tests/plat_child.h"
#include "tests/support/tls_identity.h"

namespace {

using namespace tu_tcp;
using namespace tr_test;
using tcp_peer::Bytes;
using tcp_peer::control;
using tcp_peer::init;

constexpr size_t kSilent = 1000;
const in_addr_t kNoPartner = htonl(0x7F000009);  // 127.0.0.9: no connection's host

// The first flight of a TLS client as this system's ends send it (the
// test kit's identity): what an opening that never finishes shows.
std::string client_hello() {
  namespace tls = co::tls;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  tls::Channel client;
  (void)client.open(nullptr, ends[0], tls::Role::client, tls::Clock::now() + std::chrono::milliseconds(300),
                    tls::never, nullptr);
  std::string hello(16 * 1024, '\0');
  const ssize_t n = ::recv(ends[1], hello.data(), hello.size(), MSG_DONTWAIT);
  ::close(ends[0]);
  ::close(ends[1]);
  hello.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return hello;
}

// As many descriptors as the process may have: the tests hold connections
// by the hundred.
void allow_descriptors(size_t needed) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GE(files.rlim_cur, needed) << "the test needs a descriptor per held connection";
}

class TrListener : public TrTest {
 protected:
  bool alive(const plat::Process& p) const { return p.pid() > 0 && ::kill(p.pid(), 0) == 0; }
  uint16_t type_of(const Bytes& m) const { return m.size() == kInitLen ? co::bytes::load16be(m.data() + INIT_TYPE) : 0; }
  uint32_t reason_of(const Bytes& m) const { return co::bytes::load32be(m.data() + INIT_REASON); }
  // The receiver's conversation ended from the partner's side, and nothing
  // left counted.
  void deallocate(tcp_peer::Peer& p) {
    p.send(control(MSG_DEALLOC));
    EXPECT_TRUE(p.closed());
    EXPECT_TRUE(eventually([&] { return counts() == Counts{0, 0, 0}; })) << counts();
  }
};

// Opened, held while the partner's conversation is set up, then closed:
// connections that send nothing, and sessions of more than the receivers
// that may run (104) whose handshake finished and that send no ALLOC.
TEST_F(TrListener, HeldConnectionsLeaveThePartnersAllocAnsweredWithinTwoSeconds) {
  const struct Row {
    const char* what;
    size_t n;
    bool handshake;  // the TLS session finished, no ALLOC sent
  } rows[] = {{"silent connections", kSilent, false}, {"sessions without an ALLOC", 104, true}};
  allow_descriptors(kSilent + 200);
  if (HasFatalFailure()) return;
  start_listener();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t started = logged("KVXTC240I");
    std::vector<std::unique_ptr<tcp_peer::Peer>> held;
    for (size_t i = 0; i < row.n; ++i) {
      // From the partner's own address: the address alone lets them wait.
      auto p = to_receiver();
      ASSERT_TRUE(p) << i;
      if (row.handshake) {
        ASSERT_TRUE(p->send({})) << "handshake " << i << " finished";
      }
      held.push_back(std::move(p));
    }
    auto partner = to_receiver();
    ASSERT_TRUE(partner);
    const auto sent = std::chrono::steady_clock::now();
    partner->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
    const Bytes answer = partner->read_init(2000);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    EXPECT_EQ(answer, init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
    EXPECT_TRUE(alive(listener_));
    EXPECT_EQ(logged("KVXTC240I"), started + 1) << "one receiver started: for the partner's ALLOC alone";
    EXPECT_GE(logged("KVXTC301W"), 1u) << "the held ones pushed out are told of" << inst_.log();
    EXPECT_EQ(logged("KVXTC303W"), 0u) << "nothing refused for want of a task" << inst_.log();
    if (!answer.empty()) deallocate(*partner);
    held.clear();
    EXPECT_TRUE(alive(listener_));
  }
}

// 300 connections from the partner's own address that send a ClientHello
// and nothing more, 60 a second, while the partner's conversation is set
// up: its ALLOC is answered within its time-out, and no receiver starts
// for the openings (a receiver starts only for a partner that finished
// its handshake and sent its ALLOC).
TEST_F(TrListener, ClientHellosThatNeverGoOnLeaveThePartnersAllocAnsweredAndStartNoReceiver) {
  constexpr size_t kEach = 6, kRounds = 50;  // 6 every 100 ms
  allow_descriptors(kEach * kRounds + 200);
  if (HasFatalFailure()) return;
  const std::string hello = client_hello();
  ASSERT_GT(hello.size(), kInitLen) << "a ClientHello is more than an ALLOC's bytes";
  start_listener();
  std::vector<std::unique_ptr<test_ports::OpeningBurst>> held;
  std::thread burst([&] {
    const auto begun = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kRounds; ++i) {
      held.push_back(std::make_unique<test_ports::OpeningBurst>(rcv_port_, kEach, hello));
      std::this_thread::sleep_until(begun + std::chrono::milliseconds(100) * (i + 1));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the burst well under way
  auto partner = to_receiver();
  ASSERT_TRUE(partner);
  partner->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
  const Bytes answer = partner->read_init(static_cast<int>(ctl()->conns[kTcp].proto.tcp.timeout) * 1000);
  burst.join();
  EXPECT_EQ(answer, init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
  size_t sent = 0;
  for (const auto& b : held) sent += b->n_sent();
  EXPECT_EQ(sent, kEach * kRounds);
  EXPECT_TRUE(alive(listener_));
  EXPECT_EQ(logged("KVXTC240I"), 1u) << "one receiver started: for the partner's ALLOC alone" << inst_.log();
  EXPECT_EQ(logged("KVXTC303W"), 0u) << "nothing refused for want of a task" << inst_.log();
  if (!answer.empty()) deallocate(*partner);
}

// The listener judges the partner's certificate before a receiver starts:
// only the NEXT DSU's own (CONNA's is NET2.SRV2), trusted for a server, gets
// its conversation; another proves membership only, and its ALLOC is
// refused with reason 3 as the receiver would refuse it, no receiver
// started. The partner is a process of an installation of its own.
TEST_F(TrListener, OnlyThePartnersOwnServerCertificateGetsAReceiver) {
  const struct Case {
    const char* what;
    const char* name;  // of the partner's certificate
    const char* label;
    bool proven;
  } cases[] = {
      {"an agent machine's certificate", "SRV2", "role: agent machine", false},
      {"another server's certificate", "SRV3", "role: server", false},
      {"the next DSU's own, trusted for a server", "SRV2", "role: server", true},
  };
  start_listener();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dir = inst_.dir() / "partner";
    tls_identity::make_own(dir, c.name, inst_.dir());
    tls_identity::trust_only(inst_.dir(), tls_identity::entry(dir, c.label));
    if (HasFatalFailure()) return;
    const size_t started = logged("KVXTC240I"), refusals = logged("KVXCO453E");
    // The partner's exit code: 0 for an ACCEPT (then its end), 10 + the
    // reason of a REJECT, 1 for no answer.
    const pid_t partner = plat::test::fork_child([&] {
      ::setenv("kvxcfg", dir.c_str(), 1);
      plat::install_reset();
      auto p = to_receiver();
      if (!p || !p->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND))) return 1;
      const Bytes answer = p->read_init(10000);
      if (answer.size() != kInitLen) return 1;
      if (type_of(answer) != MSG_ACCEPT) return 10 + static_cast<int>(reason_of(answer));
      p->send(control(MSG_DEALLOC));
      return p->closed() ? 0 : 2;
    });
    EXPECT_EQ(plat::test::wait_child(partner), c.proven ? 0 : 13) << inst_.log();
    EXPECT_EQ(logged("KVXTC240I"), started + (c.proven ? 1 : 0)) << inst_.log();
    EXPECT_EQ(logged("KVXCO453E"), refusals + (c.proven ? 0 : 1)) << inst_.log();
    EXPECT_TRUE(eventually([&] { return counts() == Counts{0, 0, 0}; })) << counts();
  }
  EXPECT_EQ(logged("The peer 127.0.0.1 is refused as a server named SRV2: its certificate is that of SRV3"), 1u)
      << inst_.log();
}

TEST_F(TrListener, AConnectionFromAnAddressOfNoConfiguredPartnerStartsNothing) {
  start_listener();
  tcp_peer::Peer stranger;
  ASSERT_TRUE(stranger.connect_to(rcv_port_, htonl(INADDR_LOOPBACK), kNoPartner));
  stranger.send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
  EXPECT_TRUE(stranger.read_init(5000).empty()) << "no answer";
  EXPECT_TRUE(stranger.closed(5000));
  EXPECT_TRUE(eventually([&] { return logged("KVXTC300W") == 1; })) << inst_.log();
  EXPECT_NE(inst_.log().find("the last from 127.0.0.9"), std::string::npos) << inst_.log();
  EXPECT_EQ(logged("KVXTC240I"), 0u) << "no receiver started";
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));

  // The partner's address is taken as before.
  auto partner = to_receiver();
  ASSERT_TRUE(partner);
  partner->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
  EXPECT_EQ(partner->read_init(), init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
  deallocate(*partner);
}

// A byte now and then keeps no opening past the largest TCP/IP TIME-OUT
// (2 s here): the time bounds the whole opening, not each read, whether
// the bytes come in clear or inside the TLS session, whose handshake and
// ALLOC the listener takes itself. No task starts for it.
TEST_F(TrListener, AnAllocThatDoesNotComeWholeWithinTheOpeningTimeIsClosedWithoutATask) {
  ctl()->largest_tcp_timeout = 2;
  start_listener();
  const Bytes alloc = init(MSG_ALLOC, kPartner, kOwn, TU_SEND);
  for (const bool in_session : {false, true}) {
    SCOPED_TRACE(in_session ? "inside the TLS session" : "bytes the listener sees");
    auto slow = to_receiver();
    ASSERT_TRUE(slow);
    // Bytes in clear are watched in clear: a read through the peer would
    // open a TLS session.
    const auto closed_in = [&](int ms) {
      if (in_session) return slow->closed(ms);
      pollfd p{slow->fd(), POLLIN, 0};
      uint8_t byte;
      return ::poll(&p, 1, ms) == 1 && ::recv(slow->fd(), &byte, 1, 0) <= 0;
    };
    const auto opened = std::chrono::steady_clock::now();
    bool closed = false;
    for (size_t i = 0; i < alloc.size() && !closed; ++i) {
      if (in_session ? !slow->send(Bytes{alloc[i]}) : ::send(slow->fd(), &alloc[i], 1, MSG_NOSIGNAL) != 1) break;
      closed = closed_in(500);
    }
    closed = closed || closed_in(3000);
    EXPECT_TRUE(closed);
    const auto took = std::chrono::steady_clock::now() - opened;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    // One summary line for both within the minute.
    EXPECT_TRUE(eventually([&] { return logged("KVXTC301W") == 1; })) << inst_.log();
    EXPECT_EQ(logged("KVXTC240I"), 0u) << "no receiver started";
  }
}

// The listener keeps the record of the proofs taken: a recording of the
// partner's ALLOC, sent again after its conversation ended, is refused.
TEST_F(TrListener, AReplayedAllocIsRefusedOnceItsConversationHasEnded) {
  ASSERT_EQ(co_set_conn_secret("CONNA", "partners-secret"), 0);
  start_listener();
  Bytes alloc = init(MSG_ALLOC, kPartner, kOwn, TU_SEND);
  const uint8_t nonce[kChallengeLen] = {0x5A, 1};
  put_alloc_proof(alloc.data(), "partners-secret", nonce, static_cast<uint32_t>(std::time(nullptr)));
  auto partner = to_receiver();
  ASSERT_TRUE(partner);
  partner->send(alloc);
  const Bytes accept = partner->read_init();
  ASSERT_EQ(type_of(accept), MSG_ACCEPT) << inst_.log();
  EXPECT_TRUE(accept_proof_right(accept.data(), "partners-secret", alloc.data()));
  deallocate(*partner);

  auto replay = to_receiver();
  ASSERT_TRUE(replay);
  replay->send(alloc);
  const Bytes answer = replay->read_init();
  ASSERT_EQ(type_of(answer), MSG_REJECT) << inst_.log();
  EXPECT_EQ(reason_of(answer), 3u);
  EXPECT_TRUE(replay->closed());
  EXPECT_TRUE(eventually([&] { return logged("KVXTC298E") == 1; })) << inst_.log();
  EXPECT_EQ(logged("KVXTC119I"), 1u) << "one conversation accepted";
  EXPECT_EQ(inst_.log().find("partners-secret"), std::string::npos);
}

}  // namespace
