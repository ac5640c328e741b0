// A calling task ("S") of server A reaches its target C: C's machine takes
// the call on a port of its own, reads the start trigger and hands the
// connection over its local socket rb.sock, as the machine's service
// program does; C's agent then opens its session through kvxrb's remote
// road on that connection, proving its target by the connection's
// address. The scheduler of A runs; the task itself runs in a process of
// A's installation, so that its end can be waited for.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/un.h>

#include <thread>

#include "mora/co/croca.h"
#include "mora/rbas/rbas.h"
#include "mora/rbas/tests/rbas_testenv.h"
#include "mora/rh/rh_request.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/fd_pass.h"

namespace {

using namespace rbas_test;
namespace bytes = co::bytes;

constexpr const char* kTarget = "TGTC";

class CallingTask : public TwoServers {
 protected:
  void SetUp() override {
    TwoServers::SetUp();
    if (HasFatalFailure()) return;
    agent_port_ = free_port();
    // C: an agent machine whose server is A.
    msg_test::write_file(c_.dir() / "qlon.cfg",
                         msg_test::config("FILE PATH: " + c_.dir().string() + "/\nWORKSTATION NAME: " + kTarget +
                                          "\nTCP/IP PORT: " + std::to_string(port_) +
                                          "\nCONFIGURATION: CLIENT\nSERVER: SRVA TCP 127.0.0.1\n"));
    ASSERT_EQ(tool(c_, "printf 'tgt-pw1\\n' | " + env(c_) + road::bin() + "/kvxtgtpw"), 0);
    put_target(a_, kTarget, CO_PROT_TCP, "127.0.0.1", agent_port_);
  }

  // C's machine: takes one call, checks the trigger, hands the connection
  // over rb.sock to the agent below, which opens its session as `as` and
  // asks for work.
  pid_t start_agent(const std::string& as) {
    return servers::start_in(c_, [this, as](CO_CTX ctx) {
      const int door = listen_at(agent_port_);
      require(door >= 0, "the agent's port");
      require(::write(ready_[1], "r", 1) == 1, "ready");
      const int call = ::accept(door, nullptr, nullptr);
      require(call >= 0, "the server's call");
      uint8_t trigger[RB_COMMON_LEN];
      require(::recv(call, trigger, sizeof trigger, MSG_WAITALL) == RB_COMMON_LEN, "the trigger");
      require(bytes::load16be(trigger) == RB_START_API && bytes::load16be(trigger + 2) == 28, "an 'ON' of 28 bytes");
      const int socket = called_socket();
      require(socket >= 0, "rb.sock");
      std::thread handing([socket, call] { hand_over(socket, call); });
      rb_blocks::On on(as, "", RB_CLIENT_AGENT, 2, 0);
      on.server = "SRVA";
      rb_blocks::Bytes b = rb_blocks::on_block(on);
      const uint16_t on_rc = rb_api(ctx, b.data());
      handing.join();
      std::printf("agent: ON %hu\n", on_rc);
      if (on_rc != 0) std::_Exit(on_rc == RB_XPORT_FAIL ? 3 : 2);
      rb_blocks::Bytes rr = rb_blocks::block(RB_RCV_REQUEST, 29696, bytes::load32le(b.data() + RB_OFF_HANDLE), 0);
      bytes::store32le(rr.data() + RB_RR_TIMEOUT, 1);
      const uint16_t rr_rc = rb_api(ctx, rr.data());
      std::printf("agent: RR %hu\n", rr_rc);
      // The server answers an 'RR' without work with 'IA' and ends the
      // session: the road reports the connection as lost.
      std::_Exit(rr_rc == RB_XPORT_FAIL ? 0 : 4);
    });
  }

  static int listen_at(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) return -1;
    return fd;
  }

  // The local socket rb.sock of the installation, listening.
  static int called_socket() {
    const std::string path = plat::called_socket_path();
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, path.c_str(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 || ::listen(fd, 1) != 0) return -1;
    return fd;
  }

  // Hands `call` to the first asker on `socket`, as the service program does.
  static void hand_over(int socket, int call) {
    const int asker = ::accept(socket, nullptr, nullptr);
    plat::send_fd(asker, call);
    ::close(asker);
    ::close(socket);
    ::close(call);
  }

  // Runs the "S" task for the target in a process of A's installation.
  bool call_target() {
    return servers::ran_well_in(a_, [](CO_CTX) {
      CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
      char* argv[] = {const_cast<char*>("kvxrbas"), const_cast<char*>("S"), const_cast<char*>(kTarget), nullptr};
      require_ok(mrxrs(task, nullptr, 3, argv), "mrxrs");
      coi_term_task(task, 0);
    });
  }

  // Whether A records the target as connected (reachable for most of 600
  // seconds) or as not connected (0 seconds).
  bool recorded(bool connected) {
    return servers::ran_well_in(a_, [connected](CO_CTX ctx) {
      TRG_STAT st{};
      require_ok(db_get_trg_stat(ctx, kTarget, &st), "status");
      db_put_trg_stat(ctx, kTarget, &st);
      if (connected) require(st.active == 1 && st.timer > 500, "connected");
      else require(st.active == 0 && st.timer == 0, "not connected");
    });
  }

  void wait_ready() {
    char c = 0;
    pollfd p{ready_[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    ASSERT_EQ(::read(ready_[0], &c, 1), 1);
  }

  uint16_t agent_port_ = 0;
  int ready_[2] = {-1, -1};
  Server c_{"TGTC"};
};

TEST_F(CallingTask, AnAgentWithoutWorkGetsOneIssueAcceptAndItsTargetCountsAsConnected) {
  ASSERT_EQ(::pipe(ready_), 0);
  start_a();
  if (HasFatalFailure()) return;
  const pid_t agent = start_agent(kTarget);
  wait_ready();
  ASSERT_TRUE(call_target()) << log(a_);
  EXPECT_TRUE(servers::ended_well(agent)) << log(a_) << log(c_);
  EXPECT_TRUE(recorded(true)) << log(a_);
  const std::string text = log(a_);
  EXPECT_TRUE(road::has(text, "KVXRX005I: A session with client TGTC (DACA) has started.")) << text;
  EXPECT_TRUE(road::has(text, "KVXRX006I: The DACA session with client TGTC has ended.")) << text;
  EXPECT_TRUE(road::warnings_and_errors(text).empty()) << text;
}

TEST_F(CallingTask, AnAgentNamingAnotherTargetGetsNoAnswerAndTheTargetCountsAsNotConnected) {
  ASSERT_EQ(::pipe(ready_), 0);
  put_target(a_, "TGTX");
  start_a();
  if (HasFatalFailure()) return;
  const pid_t agent = start_agent("TGTX");
  wait_ready();
  ASSERT_TRUE(call_target()) << log(a_);
  int st = 0;
  ASSERT_EQ(::waitpid(agent, &st, 0), agent);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 3) << "the 'ON' was never answered\n" << log(c_);
  const std::string text = log(a_);
  EXPECT_TRUE(road::has(text, "KVXRX005I: A session with client TGTX (DACA) has started.")) << text;
  EXPECT_TRUE(road::has(text, "KVXRB008E: Target TGTX is not defined to this server.")) << text;
  EXPECT_TRUE(recorded(false)) << text;
}

}  // namespace

namespace {

using namespace rbas_test;

// The reservation of a target in the scheduler's work area, by the tasks of
// a process of A's installation while A's scheduler runs.
class Reservation : public CallingTask {};

TEST_F(Reservation, CodesByTheSchedulersAnswer) {
  start_a();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(servers::ran_well_in(a_, [](CO_CTX) {
    CO_CTX first = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
    CO_CTX second = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
    struct Case {
      const char* name;
      CO_CTX task;
      const char* target;
      uint16_t rc;
    };
    const Case cases[] = {
        {"a target the scheduler does not know", first, "NOSUCH", RBAS_RC_NO_TARGET},
        {"a known target", first, kTarget, 0},
        {"the same task again: held already", first, kTarget, 0},
        {"another task while it is held", second, kTarget, RBAS_RC_IN_USE},
    };
    for (const Case& c : cases) {
      const uint16_t rc = reserve_target(c.task, c.target, CO_PROT_TCP, 1);
      require(rc == c.rc, std::string(c.name) + ": " + std::to_string(rc));
    }
    // Given back, the target can be reserved by the other task.
    unreserve_target(first, 0, CO_PROT_TCP, 1);
    require_ok(reserve_target(second, kTarget, CO_PROT_TCP, 1), "after the release");
    unreserve_target(second, 0, CO_PROT_TCP, 1);
    coi_term_task(second, 0);
    coi_term_task(first, 0);
  })) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXRX102W: Target TGTC is already in use")) << log(a_);
}

TEST_F(Reservation, WithoutASchedulerTheWorkAreaIsNotUsable) {
  EXPECT_TRUE(servers::ran_well_in(a_, [](CO_CTX) {
    CO_CTX task = co_init_task("kvxrbas", RBAS_TWS_SIZE, 0);
    require(reserve_target(task, kTarget, CO_PROT_TCP, 1) == RBAS_RC_SW_AREA, "0x3140");
    coi_term_task(task, 0);
  })) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXRX101E")) << log(a_);
}

}  // namespace
