// The fuzz harness of what the serial line reads from outside: the packet
// breaker, the decoder and both classifiers, fed the corpus under
// tests/corpus/packets/ (data, acknowledgement and negative packets, a full
// packet, modem lines, a packet cut by NO CARRIER) as it is, then seeded
// mutations of it, the frame's sequence, type and length bytes the hot
// ones. Nothing may read or write past its buffers (the sanitizers watch),
// and what each finds must lie inside what it was given.
#include <gtest/gtest.h>

#include <random>

#include "mora/rbas/tests/rbas_line_env.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using line_env::Bytes;

constexpr int kMutationsPerInput = 400;

using LineFuzz = LineTest;

void feed(CO_CTX ctx, const Bytes& input) {
  const auto length = static_cast<uint16_t>(std::min<size_t>(input.size(), ASY_READ_MAX));
  uint8_t type = 0, data[ASY_DATA_MAX];
  uint16_t n = 0;
  if (Break_Packet(ctx, input.data(), length, &type, data, &n, 0) == 1) {
    ASSERT_EQ(n + 9u, length);
    uint8_t decoded[ASY_DECODED_LEN];
    uint16_t count = 0;
    Decode_Data(ctx, data, n, decoded, &count, sizeof decoded);
    ASSERT_LE(count, n);
  }
  uint8_t decoded[ASY_DECODED_LEN];
  uint16_t count = 0;
  Decode_Data(ctx, input.data(), length, decoded, &count, sizeof decoded);
  ASSERT_LE(count, sizeof decoded);
  for (ASY_CLASSIFIER classify : {MG_Is_Modem, MG_Is_Packet}) {
    // The reader's buffer: the data, room for the terminating zero.
    std::vector<uint8_t> buffer(ASY_READ_LEN, 0xEE);
    std::copy(input.begin(), input.begin() + length, buffer.begin());
    uint8_t* start = nullptr;
    uint16_t found = 0;
    const uint16_t t = classify(ctx, buffer.data(), length, &start, &found);
    if (t == ASY_NOTHING) {
      ASSERT_EQ(found, 0);
      continue;
    }
    ASSERT_TRUE(t >= ASY_BUSY && t <= ASY_PACKET);
    ASSERT_GE(start, buffer.data());
    ASSERT_LE(start + found, buffer.data() + length);
  }
}

TEST_F(LineFuzz, PacketsAndModemLinesOfAnyShapeStayInsideTheirBuffers) {
  const std::vector<Bytes> corpus = kvx_fuzz::read_corpus<Bytes>(RBAS_PACKET_CORPUS_DIR);
  ASSERT_FALSE(corpus.empty());
  const kvx_fuzz::Hot hot[] = {{0, 5}};
  std::mt19937 rng(90);
  for (size_t i = 0; i < corpus.size(); ++i) {
    SCOPED_TRACE("corpus input " + std::to_string(i));
    feed(ctx(), corpus[i]);
    for (int m = 0; m < kMutationsPerInput && !HasFatalFailure(); ++m) feed(ctx(), kvx_fuzz::mutate(corpus[i], rng, hot));
  }
}

}  // namespace
