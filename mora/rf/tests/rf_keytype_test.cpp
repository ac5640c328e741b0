// Key values of the numeric types: their order (signed, unsigned and
// floating) and the byte-order swap that converts a file of the other
// order, also inside a compound value.
#include "mora/rf/rf_keytype.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Copies the value's bytes in the host's own order, which is how the comparison cases feed numbers
// to key_cmp. On a little-endian host 0x0100 becomes 00 01 and 0x00FF becomes FF 00, so a plain
// byte-by-byte compare would get that case wrong.
template <class T>
std::vector<uint8_t> bytes_of(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Reduces a comparison result to -1, 0 or 1, so the cases depend on its sign and not on its size.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(KeyTypeValues, NumbersCompareByTheirTypesValue) {
  struct Case {
    const char* what;
    int type;
    std::vector<uint8_t> a, b;
    int expected;
  } cases[] = {
      {"int32 negative below positive", 3, bytes_of<int32_t>(-2), bytes_of<int32_t>(1), -1},
      {"int32 high byte decides", 5, bytes_of<int32_t>(0x01000000), bytes_of<int32_t>(0x00FFFFFF), 1},
      {"int16 negative below positive", 4, bytes_of<int16_t>(-300), bytes_of<int16_t>(2), -1},
      {"uint16 0xFFFF above 1", 10, bytes_of<uint16_t>(0xFFFF), bytes_of<uint16_t>(1), 1},
      {"uint16 high byte decides", 10, bytes_of<uint16_t>(0x0100), bytes_of<uint16_t>(0x00FF), 1},
      {"float negative below positive", 6, bytes_of<float>(-1.5f), bytes_of<float>(0.25f), -1},
      {"float equal", 6, bytes_of<float>(3.0f), bytes_of<float>(3.0f), 0},
      {"double fraction decides", 7, bytes_of<double>(1.0000001), bytes_of<double>(1.0), 1},
      {"double negative below positive", 7, bytes_of<double>(-1e300), bytes_of<double>(1e-300), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sign(key_cmp(c.type, nullptr, c.a.data(), c.b.data())), c.expected);
    // Swapped operands must give the opposite sign; the equal case expects 0 both ways.
    EXPECT_EQ(sign(key_cmp(c.type, nullptr, c.b.data(), c.a.data())), -c.expected);
  }
}

TEST(KeyTypeValues, SwapReversesEachNumberAndLeavesTextAndSixByteValues) {
  struct Case {
    int type;
    // Written out byte by byte, not through bytes_of, so the expected result is the same on any
    // host.
    std::vector<uint8_t> in, out;
  } cases[] = {
      {4, {1, 2}, {2, 1}},
      {10, {1, 2}, {2, 1}},
      {3, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {6, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {7, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {9, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {0, {'a', 'b', 0}, {'a', 'b', 0}},
      {2, {2, 'a', 'b'}, {2, 'a', 'b'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // key_swap changes the bytes in place, so it gets a copy and the case stays intact.
    std::vector<uint8_t> v = c.in;
    key_swap(c.type, nullptr, v.data());
    EXPECT_EQ(v, c.out);
  }

  // A compound value: a 16-bit part, a string part and a 32-bit part.
  KEYSTEP prog[4]{};
  prog[0].type = 4;
  prog[1].type = 0;
  prog[2].type = 3;
  prog[3].type = kKeyStepEnd;
  // The first byte, 8, equals the number of bytes after it and must stay as it is. The string part
  // ends at its zero byte, so the 32-bit part starts at offset 5, and a wrong string length would
  // reverse the wrong four bytes.
  std::vector<uint8_t> v = {8, 1, 2, 'x', 0, 1, 2, 3, 4};
  key_swap(8, prog, v.data());
  EXPECT_EQ(v, (std::vector<uint8_t>{8, 2, 1, 'x', 0, 4, 3, 2, 1}));
}

}  // namespace
