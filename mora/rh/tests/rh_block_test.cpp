// The request block view: the block's own bytes handed out in place.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "mora/rh/rh_int.h"

namespace {

TEST(RhBlock, ASpanIsTheBlocksOwnBytesOnlyWhenItLiesWhollyInside) {
  std::vector<uint8_t> buffer(120, 0);
  const rh::Block b(buffer.data(), 100);
  struct Case {
    size_t offset, width;
    bool inside;
  };
  constexpr size_t kHuge = std::numeric_limits<size_t>::max();
  const Case cases[] = {
      {0, 100, true},  {90, 10, true},   {100, 0, true},  {90, 11, false},
      {101, 0, false}, {1, kHuge, false}, {kHuge, 2, false},
  };
  for (const Case& c : cases) {
    const std::span<uint8_t> s = b.span(c.offset, c.width);
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", width " << c.width);
    if (!c.inside) {
      EXPECT_TRUE(s.empty());
      continue;
    }
    EXPECT_EQ(s.size(), c.width);
    EXPECT_EQ(s.data(), buffer.data() + c.offset);
  }
  // Filled in place: the block itself holds what was put through it.
  const std::span<uint8_t> piece = b.span(90, 10);
  piece[9] = 0xA5;
  EXPECT_EQ(buffer[99], 0xA5);
}

}  // namespace
