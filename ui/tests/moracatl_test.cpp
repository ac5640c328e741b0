// The catalog windows' shared reading against a scripted server whose
// answers claim entry counts: an honest full block is taken, a count past
// the slots the block was sent with closes the list as a failed read before
// any slot is looked at (the window's own pass over the entries writes into
// each slot it is told of).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "ui/tests/catalog_rows.h"
#include "ui/tests/ui_gui.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;
using ui_test::gui;

constexpr size_t kSlot = sizeof(short_cat_entry) + 4;  // a window's slot: the entry and bytes of its own
constexpr uint32_t kBlock = RB_LIST_CAT_HEAD + 10 * kSlot;

class Scripted : public ui_test::WindowlessCatalogRows {
 public:
  Scripted() : WindowlessCatalogRows(kBlock, kSlot) {}

  uint16_t claimed = 0;
  std::vector<unsigned> boxes;
  int passes = 0;

 protected:
  uint16_t submit(uint8_t* block) override {
    store16le(block + RB_LC_NUM, claimed);
    store16le(block + RB_LC_TOTAL, claimed);
    store16le(block + RB_OFF_LIST_STATUS, 1);
    // A lying server may claim a larger block too: the length sent holds.
    store16le(block + RB_OFF_LENGTH, 0xFFFF);
    return 0;
  }
  void showListError(unsigned messageId) override { boxes.push_back(messageId); }
  // As the CM-status window does: a byte of its own in every slot read.
  void entriesRead(uint8_t* block) override {
    ++passes;
    for (int i = 0; i < load16le(block + RB_LC_NUM); ++i) slotAt(block, i)[kSlot - 1] = 1;
  }
};

struct Claim {
  uint16_t count;
  bool taken;
};

class CatalogCounts : public ::testing::TestWithParam<Claim> {
 protected:
  void SetUp() override { gui(); }
};

TEST_P(CatalogCounts, ACountPastTheBlocksSlotsClosesTheListBeforeAnySlotIsTouched) {
  Scripted rows;
  ASSERT_EQ(rows.perRead(), 10);
  rows.claimed = GetParam().count;
  // The block is exactly as large as it says, so that AddressSanitizer sees
  // a write past it.
  std::vector<uint8_t> block(kBlock);
  store16le(block.data() + RB_OFF_LENGTH, kBlock);
  const uint16_t rc = rows.GetBufferCommon(block.data(), 0);
  if (GetParam().taken) {
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rows.passes, 1);
    EXPECT_TRUE(rows.boxes.empty());
    EXPECT_EQ(load16le(block.data() + RB_LC_NUM), GetParam().count);
  } else {
    EXPECT_EQ(rc, RB_RC_SHORT_BLOCK);
    EXPECT_EQ(rows.passes, 0);
    EXPECT_EQ(rows.boxes, std::vector<unsigned>{RB_RC_SHORT_BLOCK});
    EXPECT_EQ(load16le(block.data() + RB_LC_NUM), 0);
    EXPECT_EQ(rows.listHandle(), 0u) << "a damaged answer closes the list";
  }
}

INSTANTIATE_TEST_SUITE_P(Claims, CatalogCounts,
                         ::testing::Values(Claim{0, true}, Claim{10, true}, Claim{11, false}, Claim{175, false},
                                           Claim{0xFFFF, false}));

}  // namespace
