// The catalog filter list (swcatfls.h).
#include "swprep/catalog/swcatfls.h"

#include <vector>

#include "platform/corbel/app.h"
#include "platform/corbel/msgbox.h"
#include "platform/corbel/iprofile.h"
#include "swprep/catalog/swcatinc.h"
#include "swprep/catalog/swcatwnd.h"

using corbel::Application;

namespace {

// Shows the stored catalog filters as container records and hands the opened one to the catalog
// window. Commands, double clicks and completed dialogs lead to openEntry, which moves the open
// mark, current_ and the cursor together before it calls setFilter. Record 0 is the All entry, so
// searching for and removing named filters starts at position 1. current_ is a bare pointer to one
// of the records, so removeEntry and fill clear it when its record goes. The include dialog writes
// the profile itself; the list then changes its records to match.
constexpr uint16_t kAllEntryText = 24000, kDeleteDescription = 24001;

CatalogFilter every_entry() {
  CatalogFilter f;
  f.setMask("*");
  f.setView(CatalogFilter::kViewAll);
  return f;
}

}  // namespace

SwFilterObject::SwFilterObject(const std::string& name) : filter_(name), text_(name), icon_(kIcon) {}

SwFilterObject::SwFilterObject(const CatalogFilter& filter, const std::string& text, uint16_t icon)
    : filter_(filter), text_(text), icon_(icon) {}

// Goes through the protected constructor with a ready filter, since All has no key to load. kIcon
// here is this class's 23000, which hides the base's 23010.
SwAllFilterObject::SwAllFilterObject() : SwFilterObject(every_entry(), corbel::app_text(kAllEntryText), kIcon) {}

SwDeleteFiltersDialog::SwDeleteFiltersDialog(SwCatalogFilterList& list, std::string_view items, corbel::Window* owner)
    : SwDeleteDialog(corbel::app_text(kDeleteDescription), items, nullptr, owner), list_(list) {}

// find never gives 0, and its -1 for a name not listed skips only the list step, so the profile
// key is removed either way.
void SwDeleteFiltersDialog::deleteItem(const std::string& name) {
  if (name == corbel::app_text(kAllEntryText)) return;
  const int at = list_.find(name);
  if (at > 0) list_.removeEntry(at);
  CatalogFilter::remove(name);
}

// Commands 22201 to 22204, from the list's pop-up and the window's menu.
class SwCatalogFilterList::Commands : public corbel::CommandHandler {
 public:
  explicit Commands(SwCatalogFilterList& list) : list_(list) {}

 protected:
  bool command(corbel::Event& event) override {
    switch (event.id()) {
      case kCmdAdd:
        list_.addFilter();
        return true;
      case kCmdChange:
      case kCmdApply:
        list_.changeFilter(static_cast<uint16_t>(event.id()));
        return true;
      case kCmdDelete:
        list_.deleteFilters();
        return true;
      default:
        return false;
    }
  }

 private:
  SwCatalogFilterList& list_;
};

// The container's requests for a pop-up menu.
class SwCatalogFilterList::Popup : public corbel::Handler {
 public:
  explicit Popup(SwCatalogFilterList& list) : list_(list) {}
  bool dispatchHandlerEvent(corbel::Event& event) override {
    if (event.kind() != corbel::EventKind::raw || event.msg() != corbel::kMsgContextMenu) return false;
    // The low 16 bits are x and the high 16 are y: 0x00640032 is the point 50, 100.
    const uint32_t at = event.lparam();
    list_.showPopup(event.wparam(), corbel::Point{static_cast<int>(at & 0xFFFF), static_cast<int>(at >> 16)});
    return true;
  }

 private:
  SwCatalogFilterList& list_;
};

SwCatalogFilterList::SwCatalogFilterList(SwCatalogWindow& window, SwServerConnection& connection,
                                         corbel::Window* parent)
    : Container(kWindowId, parent), window_(window), connection_(connection) {
  addIconColumn();
  addColumn(0);
  setIconView(true);
  commands_ = std::make_unique<Commands>(*this);
  popupHandler_ = std::make_unique<Popup>(*this);
  commands_->handleEventsFor(this);
  corbel::ContainerHandler::handleEventsFor(this);
  popupHandler_->handleEventsFor(this);
  fillWithRetry();
}

// The handlers come off in the reverse order of attaching, while the container base still exists.
SwCatalogFilterList::~SwCatalogFilterList() {
  popup_.reset();
  popupHandler_->stopHandlingEventsFor(this);
  corbel::ContainerHandler::stopHandlingEventsFor(this);
  commands_->stopHandlingEventsFor(this);
}

corbel::Handler& SwCatalogFilterList::commands() { return *commands_; }

// fill starts by emptying the list, so a retry after a failure halfway leaves no doubled entries.
// Cancel asks the application to quit but still returns, so the constructor completes with
// whatever entries were loaded.
void SwCatalogFilterList::fillWithRetry() {
  for (;;) {
    try {
      fill();
      return;
    } catch (const corbel::IException& e) {
      const corbel::BoxReply reply =
          corbel::IMessageBox(this).show(e.text(), corbel::BoxButtons::retryCancel, corbel::BoxIcon::error);
      if (reply == corbel::BoxReply::retry) continue;
      if (reply == corbel::BoxReply::cancel) Application::current().quit(0);
      return;
    }
  }
}

void SwCatalogFilterList::append(std::unique_ptr<SwFilterObject> entry) {
  corbel::RecordAllocator one(1);
  one.add(std::move(entry));
  addRecords(one);
}

void SwCatalogFilterList::fill() {
  removeAllRecords();
  current_ = nullptr;
  append(std::make_unique<SwAllFilterObject>());
  corbel::IProfile profile(CatalogFilter::kProfile, CatalogFilter::kApplication);
  if (profile.containsApplication(CatalogFilter::kApplication))
    for (const std::string& name : profile.keys()) append(std::make_unique<SwFilterObject>(name));
  setOpen(0, true);
  putCursor(0);
}

void SwCatalogFilterList::putCursor(int position) {
  setCursorRecord(position);
  setSelected(position, true);
}

// Starts at 1, so All's own entry is never the answer. changeFilter passes the entry being changed
// as except, to find only another one of the same name.
int SwCatalogFilterList::find(const std::string& text, int except) const {
  for (int at = 1; at < recordCount(); ++at)
    if (at != except && entry(at)->text() == text) return at;
  return -1;
}

// Position 0 and find's -1 are ignored, so a search result can be passed in unchecked.
void SwCatalogFilterList::removeEntry(int position) {
  if (position <= 0) return;
  if (entry(position) == current_) current_ = nullptr;
  removeRecord(position);
}

bool SwCatalogFilterList::isAllSelected() const { return isSelected(0); }

// An entry that is already open skips the marking, but its filter is still handed to the window.
// Otherwise all marks are cleared before the new one is set, which keeps one entry open at a time.
void SwCatalogFilterList::openEntry(int position) {
  SwFilterObject* opened = entry(position);
  if (opened == nullptr) return;
  if (!isOpen(position)) {
    for (int at = 0; at < recordCount(); ++at) setOpen(at, false);
    setOpen(position, true);
  }
  current_ = position == 0 ? nullptr : opened;
  // The cursor follows what is in effect, so that the menu's Change and
  // Delete act on the entry just opened.
  putCursor(position);
  // The list takes no input while the catalog starts its new list, and
  // takes it again however that ends.
  enable(false);
  try {
    window_.setFilter(opened->filter());
  } catch (...) {
    enable(true);
    throw;
  }
  enable(true);
}

bool SwCatalogFilterList::enter(corbel::Event& event) {
  openEntry(static_cast<int>(event.lparam()));
  return true;
}

// Moving the cursor changes only current_; the filter in effect stays until an entry is opened.
bool SwCatalogFilterList::selectedChanged(corbel::Event&) {
  const int at = cursorRecord();
  current_ = at > 0 ? entry(at) : nullptr;
  return true;
}

// kNoRecord, the pointer over empty space, becomes -1 and leaves only Add; the cursor then goes to
// All as well. The items are a copy, so erasing from them leaves the resource's menu whole.
void SwCatalogFilterList::showPopup(uint32_t position, const corbel::Point& at) {
  const int over = position == corbel::kNoRecord ? -1 : static_cast<int>(position);
  current_ = over > 0 ? entry(over) : nullptr;
  std::vector<corbel::MenuItem> items;
  if (const auto* menu = Application::current().resources().menu(kPopupMenu)) items = *menu;
  std::erase_if(items, [over](const corbel::MenuItem& item) {
    if (over < 0) return item.id != kCmdAdd;
    if (over == 0) return item.id == kCmdChange || item.id == kCmdDelete;
    return item.id == kCmdAdd;
  });
  putCursor(over > 0 ? over : 0);
  popup_ = std::make_unique<corbel::PopupMenu>(kPopupMenu, this, items);
  popup_->show(at);
}

void SwCatalogFilterList::addFilter() {
  CatalogFilter filter = every_entry();
  SwIncludeCat dialog(SwIncludeCat::newFilter, filter, &window_, connection_);
  if (dialog.showModally() != 1) return;
  // Only a replaced name can be listed already. Without a listed entry a new one is appended, and
  // its constructor loads what the dialog has just stored.
  const int existing = dialog.replaced() ? find(filter.name()) : -1;
  if (existing > 0) {
    entry(existing)->filter() = filter;
    openEntry(existing);
    return;
  }
  append(std::make_unique<SwFilterObject>(filter.name()));
  openEntry(recordCount() - 1);
}

void SwCatalogFilterList::changeFilter(uint16_t command) {
  if (current_ == nullptr) {
    openEntry(0);
    return;
  }
  if (command == kCmdApply) {
    openEntry(positionOf(current_));
    return;
  }
  SwFilterObject* changed = current_;
  SwIncludeCat dialog(SwIncludeCat::changeFilter, changed->filter(), &window_, connection_);
  if (dialog.showModally() != 1) return;
  const std::string name = changed->filter().name();
  // A filter saved under its own name sets replaced too; the search leaves that entry out, gives
  // -1, and nothing is removed.
  if (dialog.replaced()) removeEntry(find(name, positionOf(changed)));
  changed->setText(name);
  // Asked for only after the removal, which can shift the entry: changed at 3 with its namesake at
  // 1 ends at 2.
  const int at = positionOf(changed);
  refreshRecord(at);
  openEntry(at);
}

void SwCatalogFilterList::deleteFilters() {
  const int at = cursorRecord();
  if (at < 0) return;
  const std::string items = entry(at)->text() + SwDeleteDialog::kItemEnd;
  SwDeleteFiltersDialog dialog(*this, items, &window_);
  // The deleted entry may have carried the open mark, so All is opened to put a listed filter in
  // effect again.
  if (dialog.showModally() == 1) openEntry(0);
}
