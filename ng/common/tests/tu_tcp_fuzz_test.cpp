// Fuzz harness of the reader of a TCP/IP conversation's records and init
// messages: an entry in the form a coverage-guided fuzzer calls, run here
// over the corpus under tests/corpus/tcp/ and then seeded mutations of it.
// Each input's first byte says what the rest is:
//   0  an init message read by an accepting side (an ALLOC expected)
//   1  an init message read by an allocating side (an answer expected)
//   2  records read one at a time in receive state
//   3  control messages read where only they may come (bit 2: receive state)
// The reader must never read past what the stream holds nor write past the
// 32,767-byte segment buffer (the sanitizers of the test build watch), and
// what it gives must agree with the bytes: a violation names its place and
// word, a segment its length, and nothing is read ahead of the record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mora/co/bytes.h"
#include "ng/common/tu_tcp_wire.h"
#include "tests/support/fuzz_corpus.h"

namespace {

using namespace tu_tcp;
using Bytes = std::vector<uint8_t>;

constexpr int kMutationsPerFile = 400;

// Exactly what the stream holds; a read past its end fails as a closed
// connection does.
struct Stream {
  const uint8_t* data;
  size_t size, at = 0;
  bool read(uint8_t* to, size_t n) {
    if (size - at < n) return false;
    std::memcpy(to, data + at, n);
    at += n;
    return true;
  }
};

void init_message(const uint8_t* data, size_t size, bool expect_alloc) {
  if (size < kInitLen) return;
  const Bytes msg(data, data + kInitLen);  // a buffer of exactly its size
  uint16_t word = 0;
  const uint16_t place = init_violation(msg.data(), expect_alloc, word);
  if (co::bytes::load16be(msg.data()) != kControlWord) {
    ASSERT_EQ(place, expect_alloc ? 1 : 3);
    ASSERT_EQ(word, co::bytes::load16be(msg.data()));
  } else if (place != 0) {
    ASSERT_EQ(place, expect_alloc ? 2 : 4);
  }
  char text[18];
  dsu_text(msg.data() + INIT_FROM, text);
  ASSERT_LE(std::strlen(text), 17u);
  ASSERT_TRUE(same_dsu(msg.data() + INIT_FROM, reinterpret_cast<const char*>(msg.data() + INIT_FROM)));
  const Bytes alloc(kInitLen, 0);
  ASSERT_FALSE(accept_proof_right(msg.data(), "secret", alloc.data()) && !has_proof(msg.data()));
  ASSERT_FALSE(alloc_proof_right(msg.data(), "secret", 0, 60) && !has_proof(msg.data()));
}

void records(const uint8_t* data, size_t size) {
  Stream s{data, size};
  std::vector<uint8_t> buffer(kSegmentMax);
  const ReadExact read = [&](uint8_t* to, size_t n) {
    // The reader asks only for what fits its buffer.
    EXPECT_LE(static_cast<size_t>(to - buffer.data()) + n, buffer.size());
    return s.read(to, n);
  };
  for (;;) {
    const size_t start = s.at;
    const Record r = read_record(read, buffer.data());
    if (!r.ok) {
      if (r.place != 0) {
        ASSERT_TRUE(r.place == 9 || r.place == 10);
      }
      return;
    }
    const uint16_t word = co::bytes::load16be(data + start);
    if (r.type == kTypeData) {
      ASSERT_NE(word, kControlWord);
      ASSERT_EQ(r.length, word & 0x7FFF);
      ASSERT_GE(r.length, 2);
      ASSERT_EQ(s.at - start, r.length) << "exactly one record is read";
      ASSERT_EQ(std::memcmp(buffer.data(), data + start, r.length), 0);
    } else {
      ASSERT_EQ(word, kControlWord);
      ASSERT_GE(r.type, MSG_CHECK);
      ASSERT_LE(r.type, MSG_ERROR);
      ASSERT_EQ(s.at - start, kControlLen);
    }
  }
}

void controls(const uint8_t* data, size_t size, uint16_t state) {
  Stream s{data, size};
  const ReadExact read = [&](uint8_t* to, size_t n) { return s.read(to, n); };
  for (;;) {
    const Record r = read_control(read, state);
    if (!r.ok) {
      if (r.place != 0) {
        ASSERT_TRUE(r.place == 6 || r.place == (state == CONV_SEND ? 7 : 8));
      }
      return;
    }
    ASSERT_EQ(s.at % kControlLen, 0u);
    ASSERT_TRUE(state == CONV_SEND ? r.type == MSG_OK || r.type == MSG_ERROR : r.type >= MSG_CHECK && r.type <= MSG_ERROR);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  switch (mode & 3) {
    case 0: init_message(data + 1, size - 1, true); break;
    case 1: init_message(data + 1, size - 1, false); break;
    case 2: records(data + 1, size - 1); break;
    default: controls(data + 1, size - 1, (mode & 4) != 0 ? CONV_RECEIVE : CONV_SEND); break;
  }
  return 0;
}

namespace {

// Half of the edits in the mode, the first words and the names.
const kvx_fuzz::Hot kHot[] = {{0, 5}, {5, 40}};

TEST(TcpWireFuzz, RecordsAndInitMessagesAreReadWithinTheirBytesWhateverTheyHold) {
  const std::vector<Bytes> files = kvx_fuzz::read_corpus<Bytes>(TU_TCP_CORPUS);
  ASSERT_GE(files.size(), 8u);
  std::mt19937 rng(109);
  for (const Bytes& f : files) {
    LLVMFuzzerTestOneInput(f.data(), f.size());
    if (HasFatalFailure()) return;
    for (int i = 0; i < kMutationsPerFile; ++i) {
      const Bytes m = kvx_fuzz::mutate(f, rng, kHot);
      LLVMFuzzerTestOneInput(m.data(), m.size());
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
