// The QLONLZW code stream: to the bit, round trips over a table of inputs,
// code widths and thinning.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Streams that files already stored hold: today's decoder reads them and
// today's coder makes them again, byte for byte. The small ones are kept
// whole; the large ones, which cover long runs of every code width and many
// thinnings, by their length and CRC-32.
TEST(LzwCodec, StreamsOfEarlierBuildsDecodeAndAreMadeAgain) {
  struct Kept {
    const char* file;
    Bytes data;
  } kept[] = {
      {"repeated.lzw", repeated_sentence(3000)},
      {"varied.lzw", varied_text(60000)},
      {"mixed.lzw", mixed_data()},
  };
  for (const auto& k : kept) {
    std::ifstream f(std::filesystem::path(LZW_CORPUS_DIR) / k.file, std::ios::binary);
    const Bytes stream((std::istreambuf_iterator<char>(f)), {});
    ASSERT_FALSE(stream.empty()) << k.file;
    auto back = kvx::lzw::decode(stream, k.data.size());
    EXPECT_TRUE(back.ok) << k.file;
    EXPECT_TRUE(back.data == k.data) << k.file;
    EXPECT_TRUE(kvx::lzw::encode(k.data) == stream) << k.file;
  }
  struct Summed {
    const char* name;
    Bytes data;
    size_t stream_length;
    uint32_t stream_crc;
  } summed[] = {
      {"varied text", varied_text(3 << 20), 2179502, 0x34761fd7},
      {"random", random_bytes(1 << 20, 11), 1605398, 0x7ed9467c},
      {"repeated", repeated_sentence(40000), 160897, 0xc6a2d4e9},
      {"zeros", Bytes(1 << 20, 0), 57708, 0x1bb8dbf2},
  };
  for (const auto& s : summed) {
    const Bytes stream = kvx::lzw::encode(s.data);
    EXPECT_EQ(stream.size(), s.stream_length) << s.name;
    EXPECT_EQ(kvx::lzw::crc32(stream), s.stream_crc) << s.name;
  }
}

// Bit by bit, as the polynomial defines it.
uint32_t crc32_bitwise(uint32_t reg, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int b = 0; b < 8; ++b) reg = reg >> 1 ^ (0xEDB88320u & (0u - (reg & 1)));
  }
  return reg;
}

TEST(LzwCodec, Crc32IsTheStandardOne) {
  EXPECT_EQ(kvx::lzw::crc32(bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(kvx::lzw::crc32({}), 0u);
  // Long runs take another way than short ones: every length around the
  // steps of that way, at every alignment, and a run continued in pieces.
  const Bytes data = random_bytes(5000, 4);
  for (size_t length : {63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 143u, 1000u, 4097u}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = crc32_bitwise(0x12345678u, p, length);
      EXPECT_EQ(kvx::lzw::crc32_update(0x12345678u, {p, length}), expected) << length << "+" << offset;
      const size_t split = length / 3;
      const uint32_t first = kvx::lzw::crc32_update(0x12345678u, {p, split});
      EXPECT_EQ(kvx::lzw::crc32_update(first, {p + split, length - split}), expected) << length << "/" << split;
    }
  }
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

// The decoder's bulk loop stops short of the end of each output buffer, of
// the data and of each input piece: every split gives back the same bytes.
TEST(LzwCodec, EverySplitOfInputAndOutputDecodesTheSame) {
  Bytes data = mixed_data();
  const Bytes runs = Bytes(3000, 'a'), tail = varied_text(70000);
  data.insert(data.end(), runs.begin(), runs.end());
  data.insert(data.end(), tail.begin(), tail.end());
  const Bytes stream = kvx::lzw::encode(data);
  for (size_t out_size : {1u, 16u, 17u, 18u, 31u, 100u, 4099u, 64000u}) {
    for (size_t piece : {1u, 8u, 9u, 15u, 4096u, 1u << 30}) {
      kvx::lzw::Decoder d(data.size());
      Bytes back, out(out_size);
      size_t fed = 0;
      while (!d.done()) {
        if (d.wants_input()) {
          if (fed == stream.size()) break;
          const size_t n = std::min(piece, stream.size() - fed);
          d.feed({stream.data() + fed, n});
          fed += n;
        }
        const size_t n = d.run(out);
        back.insert(back.end(), out.begin(), out.begin() + n);
      }
      EXPECT_FALSE(d.bad()) << out_size << "/" << piece;
      EXPECT_EQ(back, data) << out_size << "/" << piece;
    }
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

// Nine-bit codes packed as the coder packs them.
Bytes nine_bit_stream(const std::vector<unsigned>& codes) {
  Bytes out;
  uint64_t acc = 0;
  unsigned bits = 0;
  for (unsigned c : codes) {
    acc |= uint64_t(c) << bits;
    for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
  }
  if (bits > 0) out.push_back(uint8_t(acc));
  return out;
}

// A thinning frees entries whose codes come back one at a time, lowest
// first: after it, the next free code is the entry being made (its prefix
// plus its own first byte), while a freed code above it holds nothing, though
// its old string would still fit. Enough codes follow for the decoder's bulk
// loop to meet the code in question (it leaves the last 16 bytes of the
// output to the general way).
TEST(LzwCodec, AfterAThinningOnlyTheNextFreeCodeMayComeBeforeItIsEntered) {
  // A B C D A enter 257 AB, 258 BC, 259 CD, 260 DA; the thinning frees all
  // four; B and C enter 257 AB and 258 BC again.
  const std::vector<unsigned> head = {'A', 'B', 'C', 'D', 'A', kvx::lzw::kEscape, kvx::lzw::kSubThin, 'B', 'C'};
  const std::string tail(40, 'x');
  struct Case {
    unsigned code;
    const char* decoded;  // nullptr: refused
  } cases[] = {
      {259, "ABCDABCCC"},  // the entry being made: C plus C
      {260, nullptr},      // freed; its old string was DA
      {261, nullptr},      // never entered
      {258, "ABCDABCBC"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned> codes = head;
    codes.push_back(c.code);
    codes.insert(codes.end(), tail.begin(), tail.end());
    const std::string want = std::string(c.decoded ? c.decoded : "ABCDABCDA") + tail;
    const auto back = kvx::lzw::decode(nine_bit_stream(codes), want.size());
    EXPECT_EQ(back.ok, c.decoded != nullptr) << c.code;
    if (c.decoded) { EXPECT_EQ(back.data, bytes(want)) << c.code; }
  }
}

TEST(LzwCodec, FlippedBitFailsTheDecodeOrItsContent) {
  Bytes data = repeated_sentence(200);
  Bytes stream = kvx::lzw::encode(data);
  stream[stream.size() / 2] ^= 0x10;
  auto back = kvx::lzw::decode(stream, data.size());
  EXPECT_TRUE(!back.ok || back.data != data);
}

}  // namespace
