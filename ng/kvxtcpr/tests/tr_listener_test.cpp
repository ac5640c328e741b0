// The listener kvxtcpl against connections that are no partner's
// conversation, with the receiver it starts: silent connections by the
// thousand hold no process and leave the partner's ALLOC answered at once;
// an address of no configured partner starts nothing; an ALLOC that does
// not come whole within the opening time is closed; and a proven ALLOC
// recorded from one conversation is refused when it comes again.
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/targetpw.h"
#include "ng/common/tu_tcp_wire.h"
#include "ng/kvxtcpr/tests/tr_testenv.h"

namespace {

using namespace tu_tcp;
using namespace tr_test;
using tcp_peer::Bytes;
using tcp_peer::control;
using tcp_peer::init;

constexpr size_t kSilent = 1000;
const in_addr_t kNoPartner = htonl(0x7F000009);  // 127.0.0.9: no connection's host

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

// Opened, held while the partner's conversation is set up, then closed.
TEST_F(TrListener, AThousandSilentConnectionsLeaveThePartnersAllocAnsweredWithinTwoSeconds) {
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GE(files.rlim_cur, kSilent + 200) << "the test needs a descriptor per silent connection";
  start_listener();
  std::vector<std::unique_ptr<tcp_peer::Peer>> silent;
  for (size_t i = 0; i < kSilent; ++i) {
    // From the partner's own address: the address alone lets them wait.
    auto p = to_receiver();
    ASSERT_TRUE(p) << i;
    silent.push_back(std::move(p));
  }
  auto partner = to_receiver();
  ASSERT_TRUE(partner);
  const auto sent = std::chrono::steady_clock::now();
  partner->send(init(MSG_ALLOC, kPartner, kOwn, TU_SEND));
  const Bytes answer = partner->read_init(2000);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
  EXPECT_EQ(answer, init(MSG_ACCEPT, kOwn, kPartner, TU_RECEIVE)) << inst_.log();
  EXPECT_TRUE(alive(listener_));
  EXPECT_EQ(logged("KVXTC240I"), 1u) << "one receiver started: for the partner's ALLOC alone";
  EXPECT_GE(logged("KVXTC301W"), 1u) << "the silent ones pushed out are told of" << inst_.log();
  deallocate(*partner);
  silent.clear();
  EXPECT_TRUE(alive(listener_));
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
// (2 s here): the time bounds the whole opening, not each read. The
// listener bounds what it sees of the connection (bytes in clear: the
// opening of a TLS session, or a plain ALLOC) and starts no task for it;
// inside a TLS session, which only the receiver sees, the receiver bounds
// the handshake and the ALLOC together.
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
    if (in_session) {
      EXPECT_TRUE(eventually([&] { return logged("KVXTC219E") == 1; })) << inst_.log();
    } else {
      EXPECT_TRUE(eventually([&] { return logged("KVXTC301W") == 1; })) << inst_.log();
      EXPECT_EQ(logged("KVXTC240I"), 0u) << "no receiver started";
    }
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
