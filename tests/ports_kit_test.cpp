// The kit's held ports: a port of the low range held for a program that
// listens there later is refused to every other pick and to a listener
// that does not share it, is taken by a listener that shares it (as the
// servers' listeners do), and is seen listening only once one listens; a
// socket bound to a low port holds it from the moment it is given.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/ports.h"

namespace {

// A socket bound to loopback `port`, sharing it when `share`; -1 when the
// bind is refused.
int bound_at(uint16_t port, bool share) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST(KitPorts, ALowHeldPortIsKeptFromOtherPicksUntilASharingListenerTakesIt) {
  const test_ports::ReservedPort held(test_ports::kLowRange);
  const uint16_t port = held.port();
  EXPECT_GE(port, 20000);
  EXPECT_LT(port, 32768);
  EXPECT_FALSE(test_ports::loopback_port_free(port)) << "another pick is refused it";
  EXPECT_EQ(bound_at(port, false), -1) << "so is a listener that does not share it";
  EXPECT_FALSE(test_ports::port_listening(port)) << "the hold itself does not listen";

  const int listener = bound_at(port, true);
  ASSERT_GE(listener, 0) << "a listener that shares it binds it";
  EXPECT_FALSE(test_ports::port_listening(port));
  ASSERT_EQ(::listen(listener, 1), 0);
  EXPECT_TRUE(test_ports::port_listening(port));
  ::close(listener);
  EXPECT_FALSE(test_ports::port_listening(port));
}

TEST(KitPorts, ALowBoundSocketHoldsItsPortFromEveryOtherBindAndListensThere) {
  uint16_t port = 0;
  const int fd = test_ports::low_loopback_socket(port);
  ASSERT_GE(fd, 0);
  EXPECT_GE(port, 20000);
  EXPECT_LT(port, 32768);
  EXPECT_FALSE(test_ports::loopback_port_free(port)) << "another pick is refused it";
  EXPECT_EQ(bound_at(port, true), -1) << "so is a listener that shares";
  EXPECT_FALSE(test_ports::port_listening(port));
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(test_ports::port_listening(port)) << "it listens at the port it was given";
  ::close(fd);
}

}  // namespace
