// Client sessions through the connection server: installation A runs its
// scheduler, whose listener keeps connection tasks waiting at A's port; the
// command line of installation B, another server of the same host, works
// on A through them as a remote client.
#include <gtest/gtest.h>

#include "mora/rbas/tests/rbas_testenv.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/lan.h"

namespace {

using namespace rbas_test;

using ClientSession = TwoServers;

TEST_F(ClientSession, TheCommandLineOfAnotherServerDeletesATargetThroughTheConnectionServer) {
  put_target(a_, "DOOMED");
  ASSERT_TRUE(has_target(a_, "DOOMED"));
  start_a();
  if (HasFatalFailure()) return;
  const TracedPrograms traced;

  road::Ran r = qlon(b_, {"SVR", "SRVA"});
  ASSERT_EQ(r.rc, 0) << r.out << log(a_) << trace(b_);
  EXPECT_TRUE(road::has(r.out, "Connected to the server SRVA")) << r.out;
  r = qlon(b_, {"DELTG", "DOOMED", "-F"});
  ASSERT_EQ(r.rc, 0) << r.out << log(a_) << trace(b_);
  EXPECT_FALSE(has_target(a_, "DOOMED"));

  // Each command was a session of its own, started and ended.
  ASSERT_TRUE(road::wait_until([&] { return road::count(log(a_), "KVXRX006I") >= 2; }, 30)) << log(a_);
  const std::string text = log(a_);
  EXPECT_TRUE(road::has(text, "KVXRX005I: A session with client SRVB (CLI) has started.")) << text;
  EXPECT_TRUE(road::has(text, "KVXRX006I: The CLI session with client SRVB has ended.")) << text;
  EXPECT_EQ(road::count(text, "KVXRX005I"), road::count(text, "KVXRX006I")) << text;
  EXPECT_TRUE(road::warnings_and_errors(text).empty()) << text;

  // The listener keeps three tasks waiting: the installation's stop ends
  // them and the listener, and the scheduler ends as it should.
  shut_down(a_);
  EXPECT_EQ(sched_.wait(60), 0) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXSH002I")) << log(a_);
}

// A server that takes the connection and never answers holds a client only
// until its installation stops: the remote road's wait for the answer ends
// on the stop, as a lost link.
TEST_F(ClientSession, TheWaitForAnAnswerThatNeverComesEndsOnTheStop) {
  const int door = ::socket(AF_INET, SOCK_STREAM, 0);
  // Shared with the fixture's hold on A's port, as A's own listener does.
  const int on = 1;
  ASSERT_EQ(::setsockopt(door, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(door, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(door, 1), 0);
  const pid_t client = servers::start_in(b_, [](CO_CTX ctx) {
    rb_blocks::On on("SRVB", kCliUser, RB_CLIENT_CLI, 3, 0);
    on.server = "SRVA";
    rb_blocks::Bytes b = rb_blocks::on_block(on);
    require(rb_api(ctx, b.data()) == RB_XPORT_FAIL, "a lost link");
  });
  const int taken = ::accept(door, nullptr, nullptr);
  ASSERT_GE(taken, 0);
  shut_down(b_);
  int st = 0;
  const bool ended = road::wait_until([&] { return ::waitpid(client, &st, WNOHANG) == client; }, 60);
  if (!ended) {
    ::kill(client, SIGKILL);
    ::waitpid(client, &st, 0);
  }
  EXPECT_TRUE(ended) << "the client still waited";
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ::close(taken);
  ::close(door);
}

// A and B over the NetBIOS and IPX/SPX stand-ins: A listens on both beside
// TCP/IP, B's SERVER entry names A by its NetBIOS name or IPX address.
class LanClientSession : public TwoServers, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    nbi_ = lan_name("RBNB");
    ipx_ = lan_name("0000000A:") + ":8060";
    a_extra_ = "PROTOCOL: NBI " + nbi_ + "\nPROTOCOL: IPX " + ipx_ + "\n";
    const bool netbios = std::string(GetParam()) == "NBI";
    b_server_a_ = std::string("SERVER: SRVA ") + GetParam() + " " + (netbios ? nbi_ : ipx_) + "\n";
    TwoServers::SetUp();
  }
  std::string nbi_, ipx_;
};

TEST_P(LanClientSession, TheCommandLineOfAnotherServerDeletesATargetOverTheStandIn) {
  put_target(a_, "DOOMED");
  start_a();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(road::wait_until([&] { return fs::exists(plat::lan_socket_path(3, nbi_)) &&
                                            fs::exists(plat::lan_socket_path(4, ipx_)); }, 30)) << log(a_);
  const TracedPrograms traced;

  road::Ran r = qlon(b_, {"SVR", "SRVA"});
  ASSERT_EQ(r.rc, 0) << r.out << log(a_) << trace(b_);
  r = qlon(b_, {"DELTG", "DOOMED", "-F"});
  ASSERT_EQ(r.rc, 0) << r.out << log(a_) << trace(b_);
  EXPECT_FALSE(has_target(a_, "DOOMED"));
  ASSERT_TRUE(road::wait_until([&] { return road::count(log(a_), "KVXRX006I") >= 2; }, 30)) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXRX005I: A session with client SRVB (CLI) has started.")) << log(a_);
  EXPECT_TRUE(road::warnings_and_errors(log(a_)).empty()) << log(a_);

  // The stop ends the listeners, whose names are gone with them.
  shut_down(a_);
  EXPECT_EQ(sched_.wait(60), 0) << log(a_);
  EXPECT_FALSE(fs::exists(plat::lan_socket_path(3, nbi_)));
  EXPECT_FALSE(fs::exists(plat::lan_socket_path(4, ipx_)));
}

INSTANTIATE_TEST_SUITE_P(Transports, LanClientSession, ::testing::Values("NBI", "IPX"));

}  // namespace
