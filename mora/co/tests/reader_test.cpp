// The bounded reader and writer: every getter stops at the end, the first
// failure sticks with its offset, and both byte orders round-trip.
#include "mora/co/reader.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using co::ByteReader;
using co::ByteWriter;
using co::bytes::Order;

// Takes ints so that numbers and character literals can be mixed in one list; std::byte has no
// implicit conversion from either.
std::vector<std::byte> B(std::initializer_list<int> v) {
  std::vector<std::byte> out;
  for (int b : v) out.push_back(static_cast<std::byte>(b));
  return out;
}

TEST(ByteLayer, LoadsAndStoresInBothOrders) {
  uint8_t b[4];
  // 66051 is 0x00010203, so each byte equals its index and a wrong order shows at once.
  co::bytes::store32be(b, 66051);
  EXPECT_EQ(B({b[0], b[1], b[2], b[3]}), B({0, 1, 2, 3}));
  EXPECT_EQ(co::bytes::load32le(b), 0x03020100u);
  co::bytes::store16(b + 1, 0xA1B2, Order::little);  // unaligned
  // The low byte B2 comes first in little order, so reading the same two bytes in big order gives
  // 0xB2A1.
  EXPECT_EQ(b[1], 0xB2);
  EXPECT_EQ(co::bytes::load16(b + 1, Order::big), 0xB2A1);
  EXPECT_EQ(co::bytes::swap32(0x01020304u), 0x04030201u);
}

TEST(ByteLayer, FieldCopiesTerminateOrPadAndReportACut) {
  char f[5];
  EXPECT_TRUE(co::bytes::field_put(f, "abc"));
  EXPECT_EQ(std::string_view(f, 5), std::string_view("abc\0\0", 5));
  // Five bytes hold four characters and the terminator, so the text is cut to abcd and the cut is
  // reported by false. The padded form needs no terminator and can use all five.
  EXPECT_FALSE(co::bytes::field_put(f, "abcdef"));
  EXPECT_EQ(co::bytes::field_get(f), "abcd");
  EXPECT_TRUE(co::bytes::field_put_padded(f, "ab"));
  EXPECT_EQ(std::string_view(f, 5), "ab   ");
  EXPECT_TRUE(co::bytes::field_put_padded(f, "abcde"));
  EXPECT_EQ(co::bytes::field_get(f), "abcde");  // no terminator: the whole field
}

TEST(ByteReader, ReadsInItsOrderAndStopsAtTheEnd) {
  auto data = B({0x00, 0x01, 0x02, 0x03, 0x04});
  ByteReader r(data, Order::big);
  uint16_t a = 0;
  uint32_t b = 7;
  ASSERT_TRUE(r.u16(a));
  EXPECT_EQ(a, 0x0001);
  EXPECT_FALSE(r.u32(b));  // three bytes left
  EXPECT_EQ(b, 7u);        // untouched
  // The offset is where the failed read began, behind the two bytes already taken, not where the
  // data ends.
  EXPECT_EQ(r.error_offset(), 2u);
  uint8_t c;
  EXPECT_FALSE(r.u8(c));  // sticky, although one byte would fit
  EXPECT_EQ(r.error_offset(), 2u);
}

TEST(ByteReader, TextFieldsStringsAndCounts) {
  struct Case {
    const char* name;
    std::vector<std::byte> data;
    bool ok;
    size_t fail_at;
  };
  // The number selects the check and follows the order of the table below, so a case added in one
  // place needs its place in the other.
  auto run = [](ByteReader& r, int which) {
    std::string_view s;
    switch (which) {
      case 0: return r.text(4, s, true) && s == "ab";
      case 1: return r.text(4, s, true);
      case 2: return r.cstring(s, 8) && s == "abc" && r.offset() == 4;
      case 3: return r.cstring(s, 2);
      // Testing whether a count fits does not move the reader, so all four bytes are still there
      // to skip.
      case 4: return r.fits(2, 2) && r.offset() == 0 && r.skip(4) && r.end();
      case 5: return r.fits(3, 2);
      case 6: return r.fits(SIZE_MAX, 2);
      // The skip succeeds, and the end check then fails at offset 1 because a byte is left.
      default: return r.skip(1) && r.end();
    }
  };
  Case cases[] = {
      {"terminated field", B({'a', 'b', 0, 'x'}), true, 0},
      {"field without its NUL", B({'a', 'b', 'c', 'd'}), false, 0},
      {"string", B({'a', 'b', 'c', 0, 'z'}), true, 0},
      {"string longer than allowed", B({'a', 'b', 'c', 0}), false, 0},
      {"count that fits", B({1, 2, 3, 4}), true, 0},
      {"count past the end", B({1, 2, 3, 4}), false, 0},
      {"count that would wrap", B({1, 2, 3, 4}), false, 0},
      {"trailing bytes", B({1, 2}), false, 1},
  };
  int which = 0;
  for (auto& c : cases) {
    ByteReader r(c.data);
    EXPECT_EQ(run(r, which++), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error_offset(), c.fail_at) << c.name;
    }
  }
}

TEST(ByteReader, SubReadersAndSeeksStayInsideTheirSpan) {
  auto data = B({9, 1, 2, 3});
  ByteReader r(data);
  r.skip(1);
  ByteReader s = r.sub(2);
  // Taking a sub-reader moves the parent past its span: 1 skipped plus 2 handed over.
  EXPECT_EQ(r.offset(), 3u);
  uint16_t v;
  ASSERT_TRUE(s.u16(v));
  EXPECT_EQ(v, 0x0201);
  // The parent's data goes on with a 3, but the sub-reader ends with its own two bytes.
  EXPECT_FALSE(s.u8(*reinterpret_cast<uint8_t*>(&v)));
  // Only one byte is left, so the request fails the parent and the reader it returns alike.
  ByteReader t = r.sub(5);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(t.ok());
  ByteReader u(data);
  // Offset 4 is the end of the data and a valid position; 5 lies beyond it.
  EXPECT_TRUE(u.seek(4));
  EXPECT_FALSE(u.seek(5));
}

TEST(ByteWriter, WritesFieldsAndRefusesWhatDoesNotFit) {
  std::array<std::byte, 8> out{};
  ByteWriter w(out, Order::big);
  EXPECT_TRUE(w.u16(0x0102));
  EXPECT_TRUE(w.text(4, "abc"));
  // Two bytes are still free, but the text does not fit its field. The position stays at 6, and
  // the single byte after it is refused too.
  EXPECT_FALSE(w.text(2, "abc"));  // sticky from here
  EXPECT_FALSE(w.u8(1));
  EXPECT_EQ(w.error_offset(), 6u);
  EXPECT_EQ(w.written().size(), 6u);
  ByteReader r(w.written(), Order::big);
  uint16_t v;
  std::string_view s;
  ASSERT_TRUE(r.u16(v) && r.text(4, s, true) && r.end());
  EXPECT_EQ(v, 0x0102);
  EXPECT_EQ(s, "abc");
}

}  // namespace
