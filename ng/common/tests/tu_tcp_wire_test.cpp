// The records of a TCP/IP conversation: init messages byte for byte, one
// record at a time with every place of a violation, the chaining of a send
// buffer, and the proof of a connection's secret.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ng/common/tu_tcp_wire.h"

namespace {

using namespace tu_tcp;

// A stream of bytes read exactly as the layer reads a socket.
struct Stream {
  // ReadExact is a callable that fills n bytes or reports failure, so a test can hand the readers
  // fixed bytes in place of a socket and afterwards see from `at` how far they got.
  std::vector<uint8_t> bytes;
  size_t at = 0;
  ReadExact reader() {
    return [this](uint8_t* to, size_t n) {
      // A read that can't be met in full takes nothing and leaves `at` where it was. The consumed
      // counts below rely on this. The subtraction can't wrap, because `at` never passes the size.
      if (bytes.size() - at < n) return false;
      std::memcpy(to, bytes.data() + at, n);
      at += n;
      return true;
    };
  }
};

// A DSU name is two fields of eight bytes, each padded with NULs. The arrays hold exactly 16 bytes
// and no terminator, so they must be compared by length and not as strings.
const char kOwn[16] = {'N', 'E', 'T', 'A', 0, 0, 0, 0, 'S', 'R', 'V', '1', 0, 0, 0, 0};
const char kNext[16] = {'N', 'E', 'T', '2', 0, 0, 0, 0, 'S', 'R', 'V', '2', 0, 0, 0, 0};

TEST(TcpWire, InitMessagesCarryTheirFieldsBigEndianAndARejectNamesNoPartner) {
  uint8_t m[kInitLen];
  build_init({MSG_ALLOC, kOwn, kNext, 1, 0}, m);
  const std::vector<uint8_t> head(m, m + 8);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x80, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(std::memcmp(m + 8, kOwn, 16), 0);
  EXPECT_EQ(std::memcmp(m + 24, kNext, 16), 0);
  // A receiving side sends the receive TP first.
  const std::vector<uint8_t> tps(m + 40, m + 52);
  EXPECT_EQ(tps, (std::vector<uint8_t>{0x21, 0xF0, 0xF0, 0xF8, 0x21, 0xF0, 0xF0, 0xF7, 0, 0, 0, 0}));
  for (size_t i = 52; i < kInitLen; ++i) ASSERT_EQ(m[i], 0) << i;

  // The same buffer is used again on purpose: bytes 24 to 39 still hold kNext from the ALLOC, so
  // the zeros below show that build_init clears them for a REJECT even though a partner name is
  // passed in. The last argument, 4, comes out in byte 51.
  build_init({MSG_REJECT, kOwn, kNext, 0, 4}, m);
  for (size_t i = 24; i < 40; ++i) ASSERT_EQ(m[i], 0) << i;
  EXPECT_EQ(std::vector<uint8_t>(m + 40, m + 52),
            (std::vector<uint8_t>{0x21, 0xF0, 0xF0, 0xF7, 0x21, 0xF0, 0xF0, 0xF8, 0, 0, 0, 4}));
  // The second argument is the checking side's own direction, not the sender's: with 1 the pair
  // must begin with the one ending in F7, with 0 that same pair is refused.
  EXPECT_TRUE(partner_tps_right(m, 1)) << "a sending side's pair is what a receiving side expects";
  EXPECT_FALSE(partner_tps_right(m, 0));
}

TEST(TcpWire, AnInitMessageOfTheWrongWordOrTypeGivesItsPlace) {
  struct Case {
    uint16_t word, type;
    bool expect_alloc;
    uint16_t place, offending;
  };
  // Place 0 means no violation. The place depends on what was expected: a wrong word gives 1 when
  // waiting for an ALLOC and 3 when waiting for its answer, a wrong type gives 2 or 4. An answer
  // may be type 2 or 3.
  const Case cases[] = {
      {0x8000, 1, true, 0, 1},  {0x8001, 1, true, 1, 0x8001}, {0x8000, 2, true, 2, 2},  {0x8000, 2, false, 0, 2},
      {0x8000, 3, false, 0, 3}, {0x0070, 2, false, 3, 0x0070}, {0x8000, 1, false, 4, 1}, {0x8000, 4, false, 4, 4},
  };
  for (const Case& c : cases) {
    uint8_t m[kInitLen] = {};
    m[0] = static_cast<uint8_t>(c.word >> 8), m[1] = static_cast<uint8_t>(c.word);
    m[3] = static_cast<uint8_t>(c.type);
    uint16_t word = 0;
    EXPECT_EQ(init_violation(m, c.expect_alloc, word), c.place) << c.word << " " << c.type;
    // The offending word is compared for violations alone; the value in the accepted rows is not
    // checked.
    if (c.place != 0) {
      EXPECT_EQ(word, c.offending);
    }
  }
}

TEST(TcpWire, OneRecordAtATimeAndOnlyX8000StartsAControlMessage) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    uint16_t type, length, place, word;
    size_t consumed;
  };
  // The word 0x8000 takes two more bytes as the type. In other words bit 15 is masked off and the
  // rest is a length that counts its own two bytes, so 0x8003 is a segment of 3 with one byte of
  // data. 0x8001 leaves a length of 1, below the minimum of 2, and is reported unmasked at place
  // 10.
  const Case cases[] = {
      {{0x80, 0, 0, 4, 0x80, 0, 0, 5}, true, MSG_CHECK, 0, 0, 0, 4},
      {{0x80, 0, 0, 7}, true, MSG_ERROR, 0, 0, 0, 4},
      {{0x80, 0, 0, 0}, false, kTypeNone, 0, 9, 0, 4},       // OK is no record of receive state
      {{0x80, 0, 0, 8}, false, kTypeNone, 0, 9, 8, 4},
      {{0, 2, 0x80, 0}, true, kTypeData, 2, 0, 0, 2},          // LL 2: nothing behind it, the next record untouched
      {{0x80, 3, 0x15}, true, kTypeData, 3, 0, 0, 3},          // bit 15 with a length: a data segment
      {{0, 0}, false, kTypeNone, 0, 10, 0, 2},
      {{0, 1}, false, kTypeNone, 0, 10, 1, 2},
      {{0x80, 1}, false, kTypeNone, 0, 10, 0x8001, 2},
      {{0, 6, 1, 2, 3}, false, kTypeNone, 0, 0, 0, 2},         // cut short: the conversation failed
  };
  for (const Case& c : cases) {
    Stream s{c.bytes};
    std::vector<uint8_t> buffer(kSegmentMax);
    const Record r = read_record(s.reader(), buffer.data());
    EXPECT_EQ(r.ok, c.ok) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.type, c.type) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.place, c.place) << testing::PrintToString(c.bytes);
    if (c.place != 0) {
      EXPECT_EQ(r.word, c.word);
    }
    // Shows that nothing of the next record is taken. In the cut-short row the length 6 asks for
    // four more bytes where three are left, so the stream refuses the read and stays at 2.
    EXPECT_EQ(s.at, c.consumed) << testing::PrintToString(c.bytes);
  }
  // With bit 15 masked off, 0xFFFF gives the largest length a segment can state, 0x7FFF or 32767.
  // A buffer of kSegmentMax must hold it whole, its length word included, as the check of the last
  // byte shows.
  Stream longest{std::vector<uint8_t>(kSegmentMax, 0xAB)};
  longest.bytes[0] = 0xFF, longest.bytes[1] = 0xFF;
  std::vector<uint8_t> buffer(kSegmentMax);
  const Record r = read_record(longest.reader(), buffer.data());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.length, kSegmentMax);
  EXPECT_EQ(buffer[kSegmentMax - 1], 0xAB);
}

TEST(TcpWire, AControlMessageIsJudgedByTheStateItArrivesIn) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint16_t state;
    bool ok;
    uint16_t place;
  };
  // Type 0 is fine in send state and a violation at place 8 in receive state; type 5 is the
  // reverse, with place 7. A first word other than 0x8000 gives place 6. Three bytes are a failed
  // read and not a violation, hence false with place 0.
  const Case cases[] = {
      {{0x80, 0, 0, 0}, CONV_SEND, true, 0},    {{0x80, 0, 0, 7}, CONV_SEND, true, 0},
      {{0x80, 0, 0, 5}, CONV_SEND, false, 7},   {{0x80, 0, 0, 4}, CONV_RECEIVE, true, 0},
      {{0x80, 0, 0, 5}, CONV_RECEIVE, true, 0}, {{0x80, 0, 0, 0}, CONV_RECEIVE, false, 8},
      {{0, 4, 0, 0}, CONV_SEND, false, 6},      {{0x80, 0, 0}, CONV_SEND, false, 0},
  };
  for (const Case& c : cases) {
    Stream s{c.bytes};
    const Record r = read_control(s.reader(), c.state);
    EXPECT_EQ(r.ok, c.ok) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.place, c.place) << testing::PrintToString(c.bytes);
  }
}

TEST(TcpWire, ASendBufferIsWholeSegmentsOnly) {
  EXPECT_TRUE(segments_chain(std::vector<uint8_t>{}));
  // The first length, 2, leads to offset 2; there 0x8003 counts as 3 and leads to offset 5,
  // exactly the end of the buffer.
  EXPECT_TRUE(segments_chain(std::vector<uint8_t>{0, 2, 0x80, 3, 9}));
  EXPECT_FALSE(segments_chain(std::vector<uint8_t>{0, 4, 1}));
  // A length of 0 must be refused, since a walk along the chain would not move on from it.
  EXPECT_FALSE(segments_chain(std::vector<uint8_t>{0, 2, 0, 0}));
  // A single byte is left over, too short for a length word.
  EXPECT_FALSE(segments_chain(std::vector<uint8_t>{0, 2, 0}));
}

TEST(TcpWire, TheSecretIsProvedByAKeyedAnswerBoundToTheAllocsChallenge) {
  const uint8_t nonce_a[kChallengeLen] = {1, 2, 3}, nonce_b[kChallengeLen] = {9, 8, 7};
  uint8_t alloc[kInitLen], accept[kInitLen];
  build_init({MSG_ALLOC, kOwn, kNext, 1, 0}, alloc);
  build_init({MSG_ACCEPT, kNext, kOwn, 0, 0}, accept);
  // The order matters: the ACCEPT's proof is computed from the finished ALLOC, so the ALLOC must
  // have its own proof before put_accept_proof reads it.
  put_alloc_proof(alloc, "s3cret", nonce_a, 1000);
  put_accept_proof(accept, "s3cret", alloc, nonce_b, 1001);
  EXPECT_TRUE(alloc_proof_right(alloc, "s3cret", 1030, 60));
  EXPECT_TRUE(accept_proof_right(accept, "s3cret", alloc));

  EXPECT_FALSE(alloc_proof_right(alloc, "other", 1030, 60)) << "another secret";
  // The ALLOC was stamped 1000, so at 1061 it is 61 seconds old against a limit of 60; at 1030
  // above it was 30.
  EXPECT_FALSE(alloc_proof_right(alloc, "s3cret", 1061, 60)) << "an old ALLOC";
  EXPECT_FALSE(accept_proof_right(accept, "other", alloc));
  uint8_t other_alloc[kInitLen];
  std::memcpy(other_alloc, alloc, kInitLen);
  // Byte 54 lies behind the 52 bytes of fixed fields, in the part build_init leaves zero and the
  // proof fills.
  other_alloc[54] ^= 1;
  EXPECT_FALSE(accept_proof_right(accept, "s3cret", other_alloc)) << "an ACCEPT replayed to another challenge";
  uint8_t renamed[kInitLen];
  std::memcpy(renamed, alloc, kInitLen);
  // Byte 8 is the first character of the sender's DSU name.
  renamed[8] = 'X';
  EXPECT_FALSE(alloc_proof_right(renamed, "s3cret", 1030, 60)) << "the names are covered";

  uint8_t plain[kInitLen];
  build_init({MSG_ALLOC, kOwn, kNext, 1, 0}, plain);
  EXPECT_FALSE(alloc_proof_right(plain, "s3cret", 1030, 60)) << "no proof where one is needed";
  EXPECT_TRUE(alloc_proof_right(alloc, "", 1030, 60)) << "a side without a secret does not look";
  put_alloc_proof(plain, "", nonce_a, 1000);
  EXPECT_FALSE(has_proof(plain)) << "no secret, no proof: the zero bytes stay zero";
}

TEST(TcpWire, DsuNamesAreTheSameOnlyWhenBothWholeFieldsAre) {
  struct Case {
    const char* what;
    char field[16];
    bool same;
  };
  const Case cases[] = {
      {"the configured name", {'N', 'E', 'T', '2', 0, 0, 0, 0, 'S', 'R', 'V', '2', 0, 0, 0, 0}, true},
      {"a byte behind the RGN's NUL", {'N', 'E', 'T', '2', 0, 'X', 0, 0, 'S', 'R', 'V', '2', 0, 0, 0, 0}, false},
      {"a byte behind the REN's NUL", {'N', 'E', 'T', '2', 0, 0, 0, 0, 'S', 'R', 'V', '2', 0, 0, 0, 'Y'}, false},
      {"blanks for the padding", {'N', 'E', 'T', '2', ' ', ' ', ' ', ' ', 'S', 'R', 'V', '2', 0, 0, 0, 0}, false},
      {"a longer REN", {'N', 'E', 'T', '2', 0, 0, 0, 0, 'S', 'R', 'V', '2', '2', 0, 0, 0}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_dsu(reinterpret_cast<const uint8_t*>(c.field), kNext), c.same) << c.what;
  // Both fields are full, so there is no NUL anywhere in the 16 bytes; the comparison has to stop
  // by count.
  char full[16];
  std::memcpy(full, "NETWORK1SERVER01", 16);
  EXPECT_TRUE(same_dsu(reinterpret_cast<const uint8_t*>(full), full)) << "eight characters each, no padding";
}

TEST(TcpWire, AProvenAllocIsTakenOnceWhileItsClockIsWithinTheWindow) {
  auto table = std::make_unique<ProofTable>();
  // An all-zero table stands for a segment just created. proof_table_ready has to run on it before
  // the first proof_use.
  std::memset(table.get(), 0, sizeof *table);
  ASSERT_TRUE(proof_table_ready(*table)) << "a new segment is made a table";
  const uint8_t nonce_a[kChallengeLen] = {1}, nonce_b[kChallengeLen] = {2};
  uint8_t first[kInitLen], other[kInitLen];
  build_init({MSG_ALLOC, kNext, kOwn, 0, 0}, first);
  std::memcpy(other, first, kInitLen);
  // `other` was copied before either proof was put in, so the two messages differ in nothing but
  // their proofs.
  put_alloc_proof(first, "s3cret", nonce_a, 1000);
  put_alloc_proof(other, "s3cret", nonce_b, 1000);
  EXPECT_EQ(proof_use(*table, first, 1010, 60), ProofUse::first);
  EXPECT_EQ(proof_use(*table, other, 1010, 60), ProofUse::first) << "another challenge is another proof";
  uint8_t copy[kInitLen];
  std::memcpy(copy, first, kInitLen);
  copy[kInitLen - 1] ^= 0xFF;  // behind the answer: covered by nothing
  EXPECT_EQ(proof_use(*table, copy, 1059, 60), ProofUse::again);
  EXPECT_EQ(proof_use(*table, first, 1060, 60), ProofUse::again) << "the window's last second";
  EXPECT_EQ(proof_use(*table, first, 1061, 60), ProofUse::first)
      << "out of the window the entry is free (the proof check refuses such an ALLOC first)";

  // Every entry within its window: the next proof is refused, not recorded
  // over one of them.
  for (uint32_t i = 0; i < kProofsKept; ++i) {
    uint8_t m[kInitLen], nonce[kChallengeLen] = {};
    std::memcpy(m, first, kInitLen);
    // The counter in the first bytes makes each nonce different, and the 7 in byte 8 keeps them
    // apart from nonce_b, which the late ALLOC uses. At 2000 the entries stamped 1000 are long out
    // of their window, so all kProofsKept places can be filled.
    std::memcpy(nonce, &i, sizeof i);
    nonce[8] = 7;
    put_alloc_proof(m, "s3cret", nonce, 2000);
    ASSERT_EQ(proof_use(*table, m, 2000, 60), ProofUse::first) << i;
  }
  uint8_t late[kInitLen];
  std::memcpy(late, first, kInitLen);
  put_alloc_proof(late, "s3cret", nonce_b, 2001);
  EXPECT_EQ(proof_use(*table, late, 2001, 60), ProofUse::no_room);
  // At 2061 the entries stamped 2000 are 61 seconds old and free, while the late ALLOC, stamped
  // 2001, is 60 and still counts. The answer `first` also shows that the refused attempt above
  // left no entry; otherwise this would be `again`.
  EXPECT_EQ(proof_use(*table, late, 2061, 60), ProofUse::first) << "once the others have left their window";

  // A size that is neither that of a fresh zeroed segment nor the table's own is refused, not
  // initialised anew.
  table->size = 12;
  EXPECT_FALSE(proof_table_ready(*table)) << "a segment of another size is no table";
}

}  // namespace
