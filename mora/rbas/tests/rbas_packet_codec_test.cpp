// The serial packet's wire form without a line: check characters, quoting,
// how much data a packet takes, and what a received packet must be to pass.
// The expected frames were worked out by hand from the frame's rules, not
// by the code under test.
#include <gtest/gtest.h>

#include "mora/rbas/tests/rbas_line_env.h"

namespace {

using line_env::Bytes;
using line_env::bytes_of;

using PacketCodec = LineTest;

// Wraps Build_Packet for the tests: the buffer starts at the full ASY_MSG_LEN, since the frame's
// length is known only when n comes back, and is then cut to n so that frames compare as whole
// vectors.
Bytes packet(CO_CTX ctx, uint8_t type, const Bytes& data, uint16_t sequence) {
  Bytes p(ASY_MSG_LEN);
  uint16_t n = 0;
  Build_Packet(ctx, p.data(), &n, type, data.data(), static_cast<uint16_t>(data.size()), sequence);
  p.resize(n);
  return p;
}

TEST_F(PacketCodec, FramesAreByteForByteTheWireForm) {
  // Three check characters and the terminating null that EXPECT_STREQ relies on.
  char check[4];
  Append_Checkdigits(ctx(), reinterpret_cast<const uint8_t*>("abc"), 3, check);
  // The check value goes out as six-bit digits, each with 32 added: 0x8E9 is 2281 = 35 * 64 + 41,
  // so 35 becomes 'C' (67) and 41 becomes 'I' (73), behind a blank for zero.
  EXPECT_STREQ(check, " CI");
  EXPECT_EQ(Calculate_CRC(ctx(), reinterpret_cast<const uint8_t*>("abc"), 3), 0x8E9);

  // Nine bytes surround the data: SOH, 32 plus the sequence, the type, two length digits (32 and
  // 35 for 3 bytes), three check characters and CR. The length counts the data field alone.
  EXPECT_EQ(packet(ctx(), 'D', bytes_of("abc"), 0), (Bytes{1, 32, 'D', 32, 35, 'a', 'b', 'c', 32, 44, 56, 13}));
  EXPECT_EQ(packet(ctx(), 'Y', {}, 5), (Bytes{1, 37, 'Y', 32, 32, 32, 83, 40, 13}));
  // The first check character is a blank whatever the packet.
  for (uint16_t seq : {0, 17, 63})
    for (const Bytes& data : {Bytes{}, Bytes(1015, 0x7E), bytes_of("#@!")})
      EXPECT_EQ(packet(ctx(), 'D', data, seq)[data.size() + 5], ' ') << "sequence " << seq;
}

TEST_F(PacketCodec, QuotingDecidesHowMuchOfTheInputAPacketTakes) {
  struct Case {
    const char* name;
    Bytes input;
    uint16_t quoted;      // bytes of the packet's data field
    uint32_t left;        // input bytes left for the next packet
  };
  Bytes ends_in_cr(1014, 'a');
  // CR has to be quoted and so needs two bytes. Behind 1014 plain ones it would end at 1016, and a
  // quoted pair is not split between packets.
  ends_in_cr.push_back(13);
  const Case cases[] = {
      {"1015 plain bytes fill one packet", Bytes(1015, 'a'), 1015, 0},
      {"the 1016th byte goes into the next packet", Bytes(1016, 'a'), 1015, 1},
      {"1015 '#' need 2030 quoted bytes: 507 per packet", Bytes(1015, '#'), 1014, 508},
      {"a quoted byte that would make 1016 waits for the next packet", ends_in_cr, 1014, 1},
      {"an empty input", Bytes{}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[ASY_DATA_MAX];
    uint16_t n = 0;
    const uint8_t* in = c.input.data();
    uint32_t left = static_cast<uint32_t>(c.input.size());
    // Encode_Data moves both in and left past what it took, so a sender can call it again with the
    // same variables until left is 0.
    Encode_Data(ctx(), out, &n, &in, &left);
    EXPECT_EQ(n, c.quoted);
    EXPECT_EQ(left, c.left);
    // The pointer advances by input bytes, not by quoted ones: for 1015 '#' it moves 507 while n
    // is 1014.
    EXPECT_EQ(in, c.input.data() + (c.input.size() - c.left));
  }
}

TEST_F(PacketCodec, ControlBytesAndTheQuoteAreQuotedAndEveryOtherByteTravelsAsItIs) {
  Bytes all(256);
  for (int b = 0; b < 256; ++b) all[b] = static_cast<uint8_t>(b);
  uint8_t out[ASY_DATA_MAX];
  uint16_t n = 0;
  const uint8_t* in = all.data();
  uint32_t left = 256;
  Encode_Data(ctx(), out, &n, &in, &left);
  Bytes expected;
  for (int b = 0; b < 256; ++b) {
    // Quoting flips bit 0x40, which takes the byte out of the control range: 13 becomes 'M' and
    // '#' itself becomes 'c'. Byte 0 is not quoted, so the 256 bytes grow by 32 to 288.
    if ((b >= 1 && b <= 31) || b == '#') expected.push_back('#'), expected.push_back(static_cast<uint8_t>(b ^ 0x40));
    else expected.push_back(static_cast<uint8_t>(b));
  }
  ASSERT_EQ(Bytes(out, out + n), expected);
  EXPECT_EQ(std::search(out, out + n, "#M", "#M" + 2), out + 1 + 2 * 12) << "byte 13 as #M, behind byte 0 and the quoted 1 to 12";
  // A receiver finds a frame by its SOH and CR, as AckingPeer does in the line test, so neither
  // may occur in the data field.
  EXPECT_EQ(std::count(out, out + n, 1), 0) << "no SOH inside a frame";

  uint8_t back[ASY_DECODED_LEN];
  uint16_t count = 0;
  Decode_Data(ctx(), out, n, back, &count, sizeof back);
  EXPECT_EQ(Bytes(back, back + count), all);
  // A quote with nothing behind it is dropped; the capacity is never passed.
  const Bytes tail = bytes_of("ab#");
  count = 0;
  Decode_Data(ctx(), tail.data(), 3, back, &count, sizeof back);
  EXPECT_EQ(Bytes(back, back + count), bytes_of("ab"));
  count = 0;
  // Bytes 64 to 163 hold no '#', so each would decode to one byte. Only the capacity of 10 stops
  // the decoding.
  Decode_Data(ctx(), all.data() + 64, 100, back, &count, 10);
  EXPECT_EQ(count, 10);
}

TEST_F(PacketCodec, AReceivedPacketPassesOnlyWithItsCheckLengthAndSequence) {
  const Bytes good = packet(ctx(), 'D', bytes_of("hello"), 0);
  Bytes flipped = good;
  // Byte 6 is the second data byte, behind five header bytes: 'e' turns into 'd'. The check
  // characters stay those of "hello", so the check is what refuses it.
  flipped[6] ^= 1;
  Bytes long_declared = good;
  long_declared[4] += 1;  // declares 6 bytes; the check is made over it again
  char check[4];
  // The check covers all but SOH, the check characters and CR: 14 - 5 = 9 bytes here. With a
  // matching check the frame gets as far as the length test, hence KVXRX141E and not KVXRX140E.
  Append_Checkdigits(ctx(), long_declared.data() + 1, long_declared.size() - 5, check);
  std::copy(check, check + 3, long_declared.end() - 4);
  struct Case {
    const char* name;
    Bytes packet;
    uint16_t expected_sequence;
    uint16_t good;
    const char* logged;
  };
  const Case cases[] = {
      {"a good packet", good, 0, 1, nullptr},
      {"eight bytes are too short", Bytes(good.begin(), good.begin() + 8), 0, 0, "KVXRX146E"},
      {"a flipped data byte", flipped, 0, 0, "KVXRX140E"},
      {"a declared length the packet does not have", long_declared, 0, 0, "KVXRX141E"},
      {"sequence character 33 where 0 is awaited", packet(ctx(), 'D', bytes_of("hello"), 1), 0, 0, "KVXRX141E"},
      {"the awaited sequence 1", packet(ctx(), 'D', bytes_of("hello"), 1), 1, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged();  // what earlier cases logged is behind us
    // The log grows from case to case, so only the text behind this offset belongs to the current
    // one.
    const size_t before = logged().size();
    uint8_t type = 0, data[ASY_DATA_MAX];
    uint16_t n = 0;
    EXPECT_EQ(Break_Packet(ctx(), c.packet.data(), static_cast<uint16_t>(c.packet.size()), &type, data, &n,
                           c.expected_sequence),
              c.good);
    const std::string now = logged().substr(before);
    if (c.logged != nullptr) EXPECT_NE(now.find(c.logged), std::string::npos) << now;
    else EXPECT_EQ(now, "");
    // Type and data are compared only for a packet that passed; for a refused one the test expects
    // nothing of them.
    if (c.good == 1) {
      EXPECT_EQ(type, 'D');
      EXPECT_EQ(Bytes(data, data + n), bytes_of("hello"));
    }
  }
}

}  // namespace
