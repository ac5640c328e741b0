// The sender over TCP/IP as a program beside a router of the test's own
// process: started by the real listener kvxtcpl for a partner's
// conversation, and started as the router starts it for a connection,
// against the scripted partner. A misbehaving partner ends only its own
// conversation: the listener and the others go on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "mora/co/start/start.h"
#include "ng/common/tests/tu_testenv.h"
#include "ng/common/tu_tcp_wire.h"
#include "platform/process.h"
#include "tests/support/ports.h"
#include "tests/support/tcp_peer.h"
#include "platform/test_install.h"

// The router's modules that these tests call come with the program-start
// skeleton.
extern const CO_TASK_ENTRY co_task_table[] = {{"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"TCP_SEND", "kvxtcps"}, {"", nullptr}};

namespace {

using namespace std::chrono_literals;
using namespace tu_tcp;
using tcp_peer::Bytes;
using tcp_peer::control;
using tcp_peer::dsu;
using tcp_peer::init;
using tcp_peer::Peer;

const std::string kOwn = "NETA    SRV1    ";  // as the router's configuration holds it
const std::string kPartner = dsu("NET2", "SRV2");
constexpr uint16_t kConn = 0;
constexpr uint32_t kNow = 1800000000;  // the test clock

template <class Pred>
bool eventually(Pred done, std::chrono::milliseconds bound = 30s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class KvxtcpsTest : public tu_test::TuTest {
 protected:
  void SetUp() override {
    start_router({router_fixture::connection("CONNA")});
    // The connection's registry has had its first reset.
    tu_muid_reset(ctx(), kConn, TU_SEND, snd(), 0, nullptr);
    tu_muid_reg_flag(ctx(), kConn, TU_SEND, snd(), 0, MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING, nullptr);
    std::filesystem::create_directories(inst_.dir() / ".platform");
    std::ofstream(inst_.dir() / ".platform" / "platform.ini")
        << "[services]\nQuillon-snd = " << snd_port_ << "\nQuillon-rcv = " << rcv_port_ << "\n[clock]\nnow = " << kNow
        << "\n";
  }
  void TearDown() override {
    if (listener_.pid() > 0) listener_.terminate();
  }

  // The listener (from `program`), ready when its port takes connections.
  void start_listener(const std::string& program = std::string(std::getenv("KVX_BIN")) + "/kvxtcpl") {
    ASSERT_EQ(listener_.spawn(program, {}), 0);
    // Its "Quillon-rcv" is the scripted partner's: it listens at "Quillon-snd".
    ASSERT_TRUE(eventually([&] { return logged("KVXTC294I") == 1; })) << inst_.log();
  }
  bool listener_runs() {
    int code = 0;
    return listener_.wait(0, code) == ETIMEDOUT;
  }
  // A conversation to the listener's "Quillon-snd": the partner connected.
  std::unique_ptr<Peer> to_sender() {
    auto p = std::make_unique<Peer>();
    return p->connect_to(snd_port_) ? std::move(p) : nullptr;
  }
  struct Counts {
    uint16_t conn_tasks, conn_convs, total;
    bool operator==(const Counts&) const = default;
  };
  Counts counts() const {
    const MRXNGCTL* c = t()->ctl;
    return {c->conns[kConn].send_task_count, c->conns[kConn].send_conv_count, c->total_send_tasks};
  }
  bool idle() const { return counts() == Counts{0, 0, 0}; }

  const test_ports::ReservedPort snd_reserved_;  // held until the listener binds it
  const uint16_t snd_port_ = snd_reserved_.port();
  Peer peer_;  // the partner's "Quillon-rcv"
  const uint16_t rcv_port_ = peer_.port();
  plat::Process listener_;
};

TEST_F(KvxtcpsTest, AListenerStartedSenderAcceptsTheReceiverAndAMisbehavingPartnerEndsOnlyItsOwnConversation) {
  start_listener();
  // A partner whose first word is no init message: closed without a word.
  auto bad = to_sender();
  ASSERT_TRUE(bad);
  Bytes garbage = init(MSG_ALLOC, kPartner, kOwn, TU_RECEIVE);
  garbage[0] = 0x12;
  bad->send(garbage);
  EXPECT_TRUE(bad->closed());
  EXPECT_TRUE(bad->read_init(100).empty());
  // A partner that connects and stays silent holds up no one, and no
  // sender either: the listener starts one only for a whole ALLOC.
  auto silent = to_sender();
  ASSERT_TRUE(silent);

  auto good = to_sender();
  ASSERT_TRUE(good);
  good->send(init(MSG_ALLOC, kPartner, kOwn, TU_RECEIVE));
  const Bytes accept = good->read_init();
  ASSERT_EQ(accept, init(MSG_ACCEPT, kOwn, kPartner, TU_SEND)) << inst_.log();
  EXPECT_TRUE(eventually([&] { return counts() == Counts{1, 1, 1}; })) << "the good one alone counts itself";
  good->send(control(MSG_DEALLOC));
  EXPECT_TRUE(good->closed());
  EXPECT_TRUE(eventually([&] { return logged("KVXTC160I") == 1; })) << inst_.log();
  EXPECT_EQ(logged("KVXTC241E: Protocol violation at place 1"), 1u);
  EXPECT_TRUE(listener_runs());

  silent->close();
  EXPECT_TRUE(eventually([&] { return idle(); })) << "every sender gave back what it counted";
  EXPECT_TRUE(listener_runs());
}

TEST_F(KvxtcpsTest, AListenerStartedSenderRefusesWithReasonOneWhileTheChainStopsOrTheTasksAreFull) {
  start_listener();
  struct Case {
    const char* what;
    int16_t exit_type;
    uint16_t rcv_tasks;
    const char* message;
  };
  const Case cases[] = {{"the chain stops", 1, 0, "KVXTC269W"}, {"100 tasks run", 0, 100, "KVXTC303W: The TCP/IP listener refused 1 conversations"}};  // the listener answers
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t()->ctl->tc_exit_type = c.exit_type;
    t()->ctl->total_rcv_tasks = c.rcv_tasks;
    auto p = to_sender();
    ASSERT_TRUE(p);
    p->send(init(MSG_ALLOC, kPartner, kOwn, TU_RECEIVE));
    const Bytes answer = p->read_init();
    ASSERT_EQ(answer.size(), kInitLen) << inst_.log();
    EXPECT_EQ(co::bytes::load16be(answer.data() + INIT_TYPE), MSG_REJECT);
    EXPECT_EQ(co::bytes::load32be(answer.data() + INIT_REASON), 1u);
    EXPECT_TRUE(p->closed());
    EXPECT_TRUE(eventually([&] { return logged(c.message) == 1 && counts() == Counts{0, 0, 0}; })) << inst_.log();
  }
  t()->ctl->tc_exit_type = 0;
  t()->ctl->total_rcv_tasks = 0;
  EXPECT_TRUE(listener_runs());
}

// A listener whose programs cannot be started closes each conversation and
// goes on listening.
TEST_F(KvxtcpsTest, AConversationWhoseProgramCannotStartIsClosedAndTheListenerGoesOn) {
  const std::filesystem::path alone = inst_.dir() / "alone";
  std::filesystem::create_directories(alone);
  std::filesystem::copy_file(std::filesystem::path(std::getenv("KVX_BIN")) / "kvxtcpl", alone / "kvxtcpl");
  // Its libraries from the build, its programs from its own folder alone.
  ::setenv("LD_LIBRARY_PATH", std::getenv("KVX_BIN"), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  start_listener((alone / "kvxtcpl").string());
  for (int i = 0; i < 2; ++i) {
    auto p = to_sender();
    ASSERT_TRUE(p);
    p->send(init(MSG_ALLOC, kPartner, kOwn, TU_RECEIVE));
    EXPECT_TRUE(p->closed()) << inst_.log();
  }
  EXPECT_TRUE(eventually([&] { return logged("KVXTC296E") == 2; })) << inst_.log();
  EXPECT_TRUE(listener_runs());
}

// Started as the router starts it, the sender allocates to the partner's
// "Quillon-rcv", finds nothing to send, passes the turn, takes it back and
// ends the idle conversation with DEALLOC.
TEST_F(KvxtcpsTest, ARouterStartedSenderAllocatesTurnsTwiceAndEndsTheIdleConversation) {
  ++t()->ctl->conns[kConn].send_task_count;  // what the router counts when it starts one
  ++t()->ctl->total_send_tasks;
  plat::Process sender;
  ASSERT_EQ(sender.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxtcps", {"AZ09", "00000"}), 0);
  ASSERT_TRUE(peer_.take()) << inst_.log();
  EXPECT_EQ(peer_.read_init(), init(MSG_ALLOC, kOwn, kPartner, TU_SEND));
  peer_.send(init(MSG_ACCEPT, kPartner, kOwn, TU_RECEIVE));
  EXPECT_EQ(peer_.read_control(), MSG_REVERSE) << "nothing to send: the turn passes";
  peer_.send(control(MSG_REVERSE));
  EXPECT_EQ(peer_.read_control(), MSG_DEALLOC) << "a second idle turn ends it";
  EXPECT_TRUE(peer_.closed());
  int code = -1;
  ASSERT_EQ(sender.wait(30000, code), 0);
  EXPECT_EQ(code, 0) << inst_.log();
  EXPECT_TRUE(idle());
  EXPECT_EQ(t()->ctl->conns[kConn].send_alloc_hold, 0u);
}

TEST_F(KvxtcpsTest, ARouterStartedSenderWhoseAllocationIsRefusedHoldsItsDirection) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  ++t()->ctl->conns[kConn].send_task_count;
  ++t()->ctl->total_send_tasks;
  plat::Process sender;
  ASSERT_EQ(sender.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxtcps", {"AZ09", "00000"}), 0);
  ASSERT_TRUE(peer_.take());
  peer_.read_init();
  peer_.send(init(MSG_ACCEPT, dsu("NET9", "SRV9"), kOwn, TU_RECEIVE));  // another DSU poses as the partner
  int code = -1;
  ASSERT_EQ(sender.wait(30000, code), 0);
  EXPECT_EQ(logged("KVXTC291E"), 1u) << inst_.log();
  EXPECT_EQ(t()->ctl->conns[kConn].send_alloc_hold, kNow) << "held from the test clock's now: the router's retry time runs from it";
  EXPECT_EQ(t()->ctl->conns[kConn].rcv_alloc_hold, 0u);
  EXPECT_TRUE(idle());
}

}  // namespace
