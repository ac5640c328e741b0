// The session's edges at the connection server of a running scheduler,
// reached with raw bytes over loopback: headers that are refused before
// anything else is read, the largest block, a peer that hangs up before a
// header, and the stop of the installation ending sessions that wait.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "mora/rbas/tests/rbas_testenv.h"
#include "tests/support/tls_link.h"

namespace {

using namespace rbas_test;
namespace bytes = co::bytes;

using SessionEdges = TwoServers;

// A header in wire form: code 'DT', the lengths as given.
std::vector<uint8_t> header(uint16_t length, uint16_t send_length) {
  std::vector<uint8_t> h(RB_COMMON_LEN, 0);
  bytes::store16be(h.data(), RB_DATE_TIME);
  bytes::store16be(h.data() + RB_OFF_LENGTH, length);
  bytes::store16be(h.data() + RB_OFF_SEND_LENGTH, send_length);
  return h;
}

// What comes back within `seconds`, up to the peer's close.
std::vector<uint8_t> answer(const tls_link::Link& link, size_t at_most, int seconds) {
  std::vector<uint8_t> got;
  uint8_t buf[4096];
  while (got.size() < at_most) {
    const ssize_t n = link.recv(buf, std::min(sizeof buf, at_most - got.size()), seconds * 1000);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// Whether the server closed a connection that never sent a byte.
bool closed_by_server(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 20000) != 1) return false;
  uint8_t b;
  return ::recv(fd, &b, 1, 0) == 0;
}

// Whether the server closed the connection (a read sees its end).
bool closed_by_server(const tls_link::Link& link) {
  uint8_t b;
  return link.recv(&b, 1, 20000) == 0;
}

TEST_F(SessionEdges, RefusedHeadersEndTheSessionUnansweredAndTheLargestBlockIsServed) {
  start_a();
  if (HasFatalFailure()) return;
  struct Case {
    const char* name;
    uint16_t length, send_length;
    const char* logged;  // the refusal's inserts, or null for a served block
  };
  const Case cases[] = {
      {"send length below the header", 28, 27, "invalid send_length (27)"},
      {"send length one above the block length", 28, 29, "invalid send_length (29)"},
      {"send length far above", 40, 65535, "invalid send_length (-1)"},
      {"block length above 32767", 32768, 28, "invalid length (-32768)"},
      {"send length equal to the block length", 28, 28, nullptr},
      {"block length 32767", 32767, 28, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = dial(port_);
    ASSERT_GE(fd, 0);
    const tls_link::Link link(fd);
    const std::vector<uint8_t> h = header(c.length, c.send_length);
    ASSERT_TRUE(link.send(h.data(), h.size()));
    if (c.logged != nullptr) {
      EXPECT_TRUE(closed_by_server(link));
      EXPECT_TRUE(road::wait_until([&] { return road::has(log(a_), c.logged); }, 20)) << log(a_);
    } else {
      // No session: the server answers with its code, flag byte 2, the
      // block as long as it came.
      const std::vector<uint8_t> a = answer(link, c.length, 20);
      ASSERT_GE(a.size(), RB_COMMON_LEN);
      EXPECT_EQ(bytes::load16be(a.data()), RB_DATE_TIME);
      EXPECT_EQ(bytes::load16be(a.data() + RB_OFF_LENGTH), c.length);
      EXPECT_EQ(a[RB_COMMON_LEN - 1], 2);
      EXPECT_EQ(bytes::load16be(a.data() + RB_OFF_RC), RB_XPORT_FAIL) << "no session was started";
      EXPECT_EQ(a.size(), RB_COMMON_LEN) << "as long as the server says it answered";
    }
    ::close(fd);
  }
  EXPECT_EQ(road::count(log(a_), "KVXRX011W"), 4u) << log(a_);
}

// A connection that never logged on has no session end of its own: the
// first of them is the listeners' summary line at once. The connection
// tasks' own start and end lines wait for MESSAGE LOG LEVEL D.
TEST_F(SessionEdges, APeerThatHangsUpBeforeAHeaderEndsItsSessionAsNormal) {
  start_a();
  if (HasFatalFailure()) return;
  const int fd = dial(port_);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_TRUE(road::wait_until([&] { return road::has(log(a_), "KVXRX147I"); }, 20)) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXRX147I: 1 connections ended without a logon since the last such line; 0 of them"))
      << log(a_);
  EXPECT_FALSE(road::has(log(a_), "KVXRX006I")) << log(a_);
  EXPECT_FALSE(road::has(log(a_), "Task kvxrbas ")) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "Task rblisten started")) << "other tasks' lines stay" << log(a_);
  EXPECT_TRUE(road::warnings_and_errors(log(a_)).empty()) << log(a_);
}

// A session that waits for its 'ON' is given up after [connections] logon
// seconds, and one that stops in the middle of a block after [connections]
// block seconds: neither holds its task.
TEST_F(SessionEdges, ASilentPeerAndAHalfBlockAreGivenUp) {
  fs::create_directories(a_.dir() / ".platform");
  msg_test::write_file(a_.dir() / ".platform/platform.ini",
                       "[connections]\nlogon seconds = 2\nblock seconds = 2\n");
  start_a();
  if (HasFatalFailure()) return;
  const int silent = dial(port_);
  ASSERT_GE(silent, 0);
  const int half = dial(port_);
  ASSERT_GE(half, 0);
  const tls_link::Link half_link(half);
  const std::vector<uint8_t> h = header(40, 40);
  ASSERT_TRUE(half_link.send(h.data(), 20));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_by_server(silent));
  EXPECT_TRUE(closed_by_server(half_link));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(15));
  ::close(silent);
  ::close(half);
  EXPECT_TRUE(sched_.running()) << log(a_);
}

TEST_F(SessionEdges, TheStopEndsASessionThatWaitsAndEveryWaitingTask) {
  start_a();
  if (HasFatalFailure()) return;
  // A connection that has sent nothing is held far longer than the stop takes.
  const int fd = dial(port_);
  ASSERT_GE(fd, 0);
  shut_down(a_);
  EXPECT_TRUE(closed_by_server(fd));
  EXPECT_EQ(sched_.wait(60), 0) << log(a_);
  EXPECT_TRUE(road::has(log(a_), "KVXSH002I")) << log(a_);
  ::close(fd);
}

}  // namespace
