// Client sessions through the connection server: installation A runs its
// scheduler, whose listener keeps connection tasks waiting at A's port; the
// command line of installation B, another server of the same host, works
// on A through them as a remote client.
#include <gtest/gtest.h>

#include "mora/rbas/tests/rbas_testenv.h"

namespace {

using namespace rbas_test;

class ClientSession : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = free_port();
    a_.configure("WORKSTATION NAME: SRVA\nTCP/IP PORT: " + std::to_string(port_) +
                 "\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: SRVA TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\n"
                 "TARGET ADDRESS: NETA\nTARGET MODE: PUSH\n");
    make_server(a_);
    if (HasFatalFailure()) return;
    // B's own SERVER entry first (its database's own target), then A's.
    msg_test::write_file(b_.dir() / "qlon.cfg",
                         msg_test::config("FILE PATH: " + b_.dir().string() + "/\nWORKSTATION NAME: SRVB\nTCP/IP PORT: " +
                                          std::to_string(port_) +
                                          "\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: SRVB TCP 127.0.0.1\n"
                                          "TARGET ADDRESS: NETB\nTARGET MODE: PUSH\n") +
                             "SERVER: SRVA TCP 127.0.0.1\n");
    make_server(b_);
    ::setenv("KVXUSER", kCliUser, 1);
    ::setenv("KVXPASSWORD", kCliPwd, 1);
  }

  void start_a() {
    ASSERT_EQ(rhmn_.start(a_, "kvxrhmn"), 0);
    ASSERT_TRUE(road::wait_until([&] { return road::has(log(a_), "KVXRQ001I"); }, 60)) << log(a_);
    ASSERT_EQ(sched_.start(a_, "kvxschd"), 0);
    ASSERT_TRUE(road::wait_until([&] { return listens(port_); }, 60)) << log(a_);
  }

  uint16_t port_ = 0;
  Server a_{"SRVA"}, b_{"SRVB"};
  Program rhmn_, sched_;
};

TEST_F(ClientSession, TheCommandLineOfAnotherServerDeletesATargetThroughTheConnectionServer) {
  put_target(a_, "SRVB");  // the client's workstation, known to A
  put_target(a_, "DOOMED");
  ASSERT_TRUE(has_target(a_, "DOOMED"));
  start_a();
  if (HasFatalFailure()) return;

  road::Ran r = qlon(b_, {"SVR", "SRVA"});
  ASSERT_EQ(r.rc, 0) << r.out << log(a_);
  EXPECT_TRUE(road::has(r.out, "Connected to the server SRVA")) << r.out;
  r = qlon(b_, {"DELTG", "DOOMED", "-F"});
  ASSERT_EQ(r.rc, 0) << r.out << log(a_);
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

}  // namespace
