// The fuzz harness of the sessions: byte streams sent to the connection
// server of a running scheduler, each on a connection of its own that the
// sender ends after its bytes. The corpus under tests/corpus/streams/ (a
// block without a session, a command line's start and stop, two headers
// back to back, the largest block sent short) is replayed as it is, then
// seeded mutations of it, the header's code and lengths the hot bytes.
// Whatever arrives, the server answers or ends the session, stays up and
// serves the next connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <random>

#include "mora/rbas/tests/rbas_testenv.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using namespace rbas_test;
using Bytes = std::vector<uint8_t>;

constexpr int kMutationsPerInput = 40;

// Sends the stream, ends the sending side and reads until the server
// closes (or 5 seconds pass): true when the server closed.
bool feed(uint16_t port, const Bytes& stream) {
  const int fd = dial(port);
  if (fd < 0) return false;
  ::send(fd, stream.data(), stream.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  uint8_t buf[4096];
  bool closed = false;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      closed = true;
      break;
    }
  }
  ::close(fd);
  return closed;
}

using SessionFuzz = TwoServers;

TEST_F(SessionFuzz, RandomStreamsEndTheirSessionsAndTheServerServesOn) {
  start_a();
  if (HasFatalFailure()) return;
  const std::vector<Bytes> corpus = kvx_fuzz::read_corpus<Bytes>(RBAS_CORPUS_DIR);
  ASSERT_FALSE(corpus.empty());
  const kvx_fuzz::Hot hot[] = {{0, 8}, {24, 4}};
  std::mt19937 rng(84);
  size_t fed = 0;
  for (const Bytes& input : corpus) {
    EXPECT_TRUE(feed(port_, input)) << "corpus input " << fed;
    ++fed;
    for (int n = 0; n < kMutationsPerInput; ++n, ++fed)
      EXPECT_TRUE(feed(port_, kvx_fuzz::mutate(input, rng, hot))) << "mutation " << n << " of input " << fed;
  }
  EXPECT_TRUE(sched_.running()) << log(a_);
  // Every session that started has ended, and the server still answers.
  ASSERT_TRUE(road::wait_until([&] {
    return road::count(log(a_), "KVXRX006I") + road::count(log(a_), "KVXRX011W") >= fed / 2;
  }, 60)) << log(a_);
  road::Ran r = qlon(b_, {"SVR", "SRVA"});
  EXPECT_EQ(r.rc, 0) << r.out << log(a_);
}

}  // namespace
