// The catalog filter list (1011), beside the catalog in the catalog
// browser: the All entry (icon 23000, text 24000: every entry, never
// stored) first, then one entry per filter of "CATFLTR.INI" (icon 23010,
// its name) in the profile's order, in the container's icon view.
//
// Exactly one entry carries the open mark: the filter in effect in the
// catalog window, All at the start. Opening an entry (double click,
// Enter, or Apply) marks it, puts the cursor on it and applies its filter; the current entry,
// the one Change and Apply act on, is the named filter last cursored,
// opened or under the pop-up, none for All.
//
// Pop-up menu 1200 by what is under the pointer: empty space, Add
// (22201); All, Add and Apply (22204); a named filter, Change (22202),
// Delete (22203) and Apply. The same commands come from the catalog
// window's Filters menu: the list's command handler serves both. Add and
// Change open the include filter dialog (a name confirmed onto another
// filter leaves one entry of that name); Delete opens the deletion window
// over the cursored entry (description 24001), and All is open again
// after it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/corbel/container.h"
#include "platform/corbel/popup.h"
#include "swprep/catalog/swcatflt.h"
#include "swprep/common/swdelete.h"

class SwCatalogWindow;
class SwCatalogFilterList;
class SwServerConnection;

// A named filter's entry: it owns the filter, loaded by its name.
class SwFilterObject : public corbel::ContainerRecord {
 public:
  static constexpr uint16_t kIcon = 23010;
  explicit SwFilterObject(const std::string& name);
  std::string field(int) const override { return text_; }
  uint16_t icon() const override { return icon_; }
  const std::string& text() const { return text_; }
  void setText(const std::string& text) { text_ = text; }
  CatalogFilter& filter() { return filter_; }

 protected:
  SwFilterObject(const CatalogFilter& filter, const std::string& text, uint16_t icon);

 private:
  CatalogFilter filter_;
  std::string text_;
  uint16_t icon_;
};

// The All entry: mask "*", view 0xC0.
class SwAllFilterObject : public SwFilterObject {
 public:
  static constexpr uint16_t kIcon = 23000;
  SwAllFilterObject();
};

// The deletion window over filters: the All entry's text is never deleted.
class SwDeleteFiltersDialog : public SwDeleteDialog {
 public:
  SwDeleteFiltersDialog(SwCatalogFilterList& list, std::string_view items, corbel::Window* owner);

 protected:
  void deleteItem(const std::string& name) override;

 private:
  SwCatalogFilterList& list_;
};

class SwCatalogFilterList : public corbel::Container, public corbel::ContainerHandler {
 public:
  static constexpr uint16_t kWindowId = 1011;
  static constexpr uint16_t kPopupMenu = 1200;
  static constexpr uint16_t kCmdAdd = 22201, kCmdChange = 22202, kCmdDelete = 22203, kCmdApply = 22204;

  SwCatalogFilterList(SwCatalogWindow& window, SwServerConnection& connection, corbel::Window* parent);
  ~SwCatalogFilterList() override;

  // The All entry and every stored filter; profile errors pass on.
  void fill();
  void addFilter();
  // Change (kCmdChange) or apply (kCmdApply) the current entry.
  void changeFilter(uint16_t command);
  void deleteFilters();
  bool isAllSelected() const;
  // The entry of that text and its position; -1 when none.
  int find(const std::string& text, int except = -1) const;
  // The named entry at `position` gone (its key left to the caller).
  void removeEntry(int position);
  // The command handler the catalog window attaches to itself as well.
  corbel::Handler& commands();

 protected:
  bool enter(corbel::Event& event) override;
  bool selectedChanged(corbel::Event& event) override;

 private:
  class Commands;
  class Popup;
  void fillWithRetry();
  void openEntry(int position);
  void putCursor(int position);
  void showPopup(uint32_t position, const corbel::Point& at);
  SwFilterObject* entry(int position) const { return static_cast<SwFilterObject*>(record(position)); }
  void append(std::unique_ptr<SwFilterObject> entry);

  SwCatalogWindow& window_;
  SwServerConnection& connection_;
  // The current entry; none for All or nothing.
  SwFilterObject* current_ = nullptr;
  std::unique_ptr<Commands> commands_;
  std::unique_ptr<Popup> popupHandler_;
  std::unique_ptr<corbel::PopupMenu> popup_;
};
