// The fuzz harnesses of the sessions: byte streams sent to the connection
// server of a running scheduler, each on a connection of its own that the
// sender ends after its bytes.
//
// Streams: the corpus under tests/corpus/streams/ (a block without a
// session, a command line's start and stop, two headers back to back, the
// largest block sent short), replayed as it is, then seeded mutations of
// it, the header's code and lengths the hot bytes.
//
// Openings: the first block a listening task reads, under
// tests/corpus/openings/ (the 'ON' of a command line, an agent, a release-1
// client with its password, another server, and the 28-byte start
// trigger), replayed and mutated with the header and the 'ON' fields that
// steer the session (client kind, version, level) hot.
//
// Whatever arrives, the server answers or ends the session, stays up and
// serves the next connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <random>
#include <span>

#include "mora/rbas/tests/rbas_testenv.h"
#include "tests/support/fuzz_corpus.h"
#include "tests/support/tls_link.h"

namespace {

using namespace rbas_test;
using Bytes = std::vector<uint8_t>;

constexpr int kMutationsPerInput = 40;

// Sends the stream, ends the sending side and reads until the server
// closes (or 5 seconds pass): true when the server closed.
bool feed(uint16_t port, const Bytes& stream) {
  const int fd = dial(port);
  if (fd < 0) return false;
  const tls_link::Link link(fd);
  link.send(stream.data(), stream.size());
  ::shutdown(fd, SHUT_WR);
  uint8_t buf[4096];
  bool closed = false;
  for (;;) {
    const ssize_t n = link.recv(buf, sizeof buf, 5000);
    if (n < 0) break;
    if (n == 0) {
      closed = true;
      break;
    }
  }
  ::close(fd);
  return closed;
}

// Replays the corpus of `dir` and seeded mutations of each input, one
// connection each; then the server must run and serve a command line.
class SessionFuzz : public TwoServers {
 protected:
  void fuzz(const char* dir, std::span<const kvx_fuzz::Hot> hot, uint32_t seed) {
    start_a();
    if (HasFatalFailure()) return;
    const std::vector<Bytes> corpus = kvx_fuzz::read_corpus<Bytes>(dir);
    ASSERT_FALSE(corpus.empty());
    std::mt19937 rng(seed);
    size_t fed = 0;
    for (const Bytes& input : corpus) {
      EXPECT_TRUE(feed(port_, input)) << "corpus input " << fed;
      ++fed;
      for (int n = 0; n < kMutationsPerInput; ++n, ++fed)
        EXPECT_TRUE(feed(port_, kvx_fuzz::mutate(input, rng, hot))) << "mutation " << n << " of input " << fed;
    }
    // Every session ended (each feed saw the server close), and the server
    // still answers.
    EXPECT_TRUE(sched_.running()) << log(a_);
    road::Ran r = qlon(b_, {"SVR", "SRVA"});
    EXPECT_EQ(r.rc, 0) << r.out << log(a_);
  }
};

TEST_F(SessionFuzz, RandomStreamsEndTheirSessionsAndTheServerServesOn) {
  const kvx_fuzz::Hot hot[] = {{0, 8}, {24, 4}};
  fuzz(RBAS_CORPUS_DIR, hot, 84);
}

TEST_F(SessionFuzz, MutatedOpeningsEndTheirSessionsAndTheServerServesOn) {
  const kvx_fuzz::Hot hot[] = {{0, 8}, {24, 4}, {RB_ON_CLIENT_KIND, 2}, {RB_ON_VERSION, 8}};
  fuzz(RBAS_OPENING_CORPUS_DIR, hot, 150);
}

}  // namespace
