// The catalog windows' shared reading (CatalogListRows) in a test, without
// a window: a list of one-column rows in slots of `slot_bytes` (an entry
// and bytes of the window's own) read in blocks of `block_bytes`, opened
// on the server under handle 7 in the test's session; the window's parts
// that show a pointer or keep selections do nothing. A test says how a
// block is sent, what a failed read shows and what a read's slots get.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "ui/common/moracatl.h"
#include "ui/framework/gi_tws.h"

namespace ui_test {

class WindowlessCatalogRows : public CatalogListRows {
 public:
  WindowlessCatalogRows(uint32_t block_bytes, size_t slot_bytes)
      : CatalogListRows(100, 3, 1, kWidths, block_bytes, slot_bytes, 0) {
    uint8_t opened[RB_LIST_CAT_HEAD] = {};
    co::bytes::store32le(opened + RB_OFF_ANCHOR, 7);
    co::bytes::store16le(opened + RB_OFF_LIST_STATUS, 1);
    listOpened(opened, 0, 1);
  }

 protected:
  const uint8_t* currentSession() const override { return tws->session_handle; }
  void reopen() override {}
  void listBuilding(bool) override {}
  void recordSelections() override {}
  void replaceSelections() override {}
  unsigned readFailedMessage(uint16_t rc) const override { return rc; }

 private:
  static constexpr int kWidths[] = {10};
};

}  // namespace ui_test
