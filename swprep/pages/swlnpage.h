// What the notebook's Variables and Hardware prerequisites pages share: a
// page canvas with a group of two entry fields and a selector over Add, a
// list of lines with its label and Remove, and the page's button bar. Add
// is on while both fields hold text, Remove while a line is selected; a
// line added replaces the line of the same key in place, or goes at the
// end. Each page builds its controls in its own order, then connects the
// handlers; it reads its lines and moves a selected one back into its
// fields.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/memory.h"
#include "mora/uc/kvxuc.h"
#include "platform/corbel/event.h"
#include "platform/corbel/iclass.h"
#include "swprep/pages/swfields.h"

class PageButtonBar;

class SwpLinesPage {
 public:
  corbel::Window* canvas() const { return canvas_.get(); }
  // Add or Remove by its id; false for any other.
  bool command(uint16_t id);
  virtual void add() = 0;
  void removeSelected();
  // The selected line back into the fields (none: the fields emptied).
  virtual void selectionChanged() = 0;
  void updateButtons();

 protected:
  explicit SwpLinesPage(corbel::Frame& frame);
  // The handlers let go before the fields and the list go.
  virtual ~SwpLinesPage();
  // Once the controls are built: the list's selection and the two
  // fields' texts reach the page.
  void connectHandlers();
  // `line` in place of the first line that begins with `key`, or at the
  // end.
  void putLine(std::string_view key, const std::string& line);

  corbel::Frame& frame_;
  std::unique_ptr<corbel::IMultiCellCanvas> canvas_, group_;
  std::unique_ptr<corbel::IStaticText> listLabel_;
  // The line's first and last parts.
  std::unique_ptr<corbel::IEntryField> first_, last_;
  std::unique_ptr<corbel::IPushButton> add_, remove_;
  std::unique_ptr<corbel::ListBox> list_;
  std::unique_ptr<PageButtonBar> bar_;

 private:
  std::unique_ptr<SwpListSelect<SwpLinesPage>> listHandler_;
  std::unique_ptr<SwpFieldEdit<SwpLinesPage>> fieldHandler_;
};

// The lines as the record's new array: `items` into a task block of their
// size (one item's at least, zeroed), the record's old block `*array`
// freed, the array and both counts set; 0, or UC_ERR_NO_MEMORY with the
// record as it was.
template <class Item>
uint16_t swp_store_lines(CO_CTX ctx, const std::vector<Item>& items, Item*& array, uint16_t& count,
                         uint16_t& envelopeCount, const char* tag) {
  const size_t bytes = std::max<size_t>(items.size(), 1) * sizeof(Item);
  auto* block = static_cast<Item*>(co_malloc(ctx, static_cast<uint32_t>(bytes), CO_TSKMEM, tag));
  if (block == nullptr) return UC_ERR_NO_MEMORY;
  std::memset(block, 0, bytes);
  if (!items.empty()) std::memcpy(block, items.data(), items.size() * sizeof(Item));
  if (array != nullptr) co_free_int(ctx, array, tag);
  array = block;
  count = static_cast<uint16_t>(items.size());
  envelopeCount = static_cast<uint16_t>(items.size());
  return 0;
}
