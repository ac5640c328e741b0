// The kit's held ports: a port of the low range held for a program that
// listens there later is refused to every other pick and to a listener
// that does not share it, is taken by a listener that shares it (as the
// servers' listeners do), and is seen listening only once one listens; a
// socket bound to a low port holds it from the moment it is given.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/ports.h"

namespace {

TEST(KitPorts, ALowHeldPortIsKeptFromOtherPicksUntilASharingListenerTakesIt) {
  const test_ports::ReservedPort held(test_ports::kLowRange);
  const uint16_t port = held.port();
  EXPECT_GE(port, 20000);
  EXPECT_LT(port, 32768);
  EXPECT_FALSE(test_ports::loopback_port_free(port)) << "another pick is refused it";
  EXPECT_EQ(test_ports::loopback_socket(port, false), -1) << "so is a listener that does not share it";
  EXPECT_FALSE(test_ports::port_listening(port)) << "the hold itself does not listen";

  const int listener = test_ports::loopback_socket(port, true);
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
  EXPECT_EQ(test_ports::loopback_socket(port, true), -1) << "so is a listener that shares";
  EXPECT_FALSE(test_ports::port_listening(port));
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(test_ports::port_listening(port)) << "it listens at the port it was given";
  ::close(fd);
}

}  // namespace
