// The QLONLZW code stream: to the bit, round trips over a table of inputs,
// code widths and thinning.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mora/co/lzw_codec.h"
#include "mora/co/tests/lzw_inputs.h"

namespace {

using namespace lzw_inputs;

// Reads the codes of a stream back: the widths and escapes used.
struct StreamShape {
  unsigned max_width = 9;
  unsigned thinnings = 0;
};
StreamShape shape_of(const Bytes& stream, size_t n_codes_max) {
  StreamShape s;
  uint64_t acc = 0;
  unsigned bits = 0, width = 9;
  size_t pos = 0;
  bool esc = false;
  for (size_t i = 0; i < n_codes_max; ++i) {
    while (bits < width && pos < stream.size()) {
      acc |= uint64_t(stream[pos++]) << bits;
      bits += 8;
    }
    if (bits < width) break;
    unsigned code = unsigned(acc & ((1u << width) - 1));
    acc >>= width;
    bits -= width;
    if (esc) {
      if (code == 1) s.max_width = ++width;
      if (code == 2) ++s.thinnings;
      esc = false;
    } else if (code == 256) {
      esc = true;
    }
  }
  return s;
}

TEST(LzwCodec, GoldenStreamOfABABABA) {
  Bytes stream = kvx::lzw::encode(bytes("ABABABA"));
  EXPECT_EQ(stream, (Bytes{0x41, 0x84, 0x04, 0x1C, 0x08}));
  auto back = kvx::lzw::decode(stream, 7);
  EXPECT_TRUE(back.ok);
  EXPECT_EQ(back.data, bytes("ABABABA"));
}

TEST(LzwCodec, Crc32IsTheStandardOne) {
  EXPECT_EQ(kvx::lzw::crc32(bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(kvx::lzw::crc32({}), 0u);
}

TEST(LzwCodec, RoundTripsATableOfInputs) {
  struct Case {
    const char* name;
    Bytes data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x7F}},
      {"incompressible", random_bytes(200000, 1)},
      {"highly repetitive", repeated_sentence(5000)},
      {"large varied text", varied_text(3 << 20)},
      {"long runs", Bytes(100000, 0)},
      {"all byte values", [] { Bytes v; for (int r = 0; r < 40; ++r) for (int b = 0; b < 256; ++b) v.push_back(uint8_t(b)); return v; }()},
  };
  for (const auto& c : cases) {
    Bytes stream = kvx::lzw::encode(c.data);
    auto back = kvx::lzw::decode(stream, c.data.size());
    EXPECT_TRUE(back.ok) << c.name;
    EXPECT_EQ(back.data, c.data) << c.name;
  }
}

TEST(LzwCodec, RepetitiveDataStaysAtTenBitsAndThinsRepeatedly) {
  Bytes data = repeated_sentence(5000);
  Bytes stream = kvx::lzw::encode(data);
  auto shape = shape_of(stream, SIZE_MAX);
  EXPECT_EQ(shape.max_width, 10u);
  EXPECT_GT(shape.thinnings, 5u);
}

TEST(LzwCodec, VariedDataReachesThirteenBitsAndThinsAFullDictionary) {
  Bytes data = varied_text(3 << 20);
  Bytes stream = kvx::lzw::encode(data);
  auto shape = shape_of(stream, SIZE_MAX);
  EXPECT_EQ(shape.max_width, 13u);
  EXPECT_GT(shape.thinnings, 0u);
}

TEST(LzwCodec, FlippedBitFailsTheDecodeOrItsContent) {
  Bytes data = repeated_sentence(200);
  Bytes stream = kvx::lzw::encode(data);
  stream[stream.size() / 2] ^= 0x10;
  auto back = kvx::lzw::decode(stream, data.size());
  EXPECT_TRUE(!back.ok || back.data != data);
}

}  // namespace
