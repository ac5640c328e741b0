// The catalog browser's rows source: the catalog windows' shared reading
// (ui/common/moracatl.h: the 'LC' list in buffers, each read placed by a
// held entry's name and a signed index, the bounded repeats, the key
// search) in buffers of up to 175 entries.
//
// Each entry arrives in a 168-byte slot: the 164-byte short entry, then
// its CM status on this machine's own target (0 to 15), filled here from
// the CM status list ('LE' of database 10) when the window lists it, then
// 3 bytes not read. The opening carries the stored status view and this
// machine's own target at +106 (the administration GUI's sets its view in
// every read and its own target only for a user limited to it).
//
// Errors are shown once, by the window, until a refresh turns background
// reading on again.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "mora/rb/rb_catalog.h"
#include "swprep/catalog/swcatflt.h"
#include "ui/common/moracatl.h"

class SwServerConnection;
namespace corbel {
class Window;
}

namespace swcat {

// One entry of a read.
struct CatalogSlot {
  short_cat_entry entry;
  uint8_t cmStatus;
  uint8_t unread[3];
};
static_assert(sizeof(CatalogSlot) == 168);

// What the rows source asks of the window that shows it.
class CatalogOwner {
 public:
  // The owner of the requests' boxes.
  virtual corbel::Window* window() = 0;
  // The filter a new list is started with after a session restart.
  virtual CatalogFilter currentFilter() const = 0;
  // Whether each new list matches its entries to the CM status list.
  virtual bool listsCmStatus() const = 0;
  // The server is building the list (wait pointer, menu bar disabled), or
  // no longer.
  virtual void listBuilding(bool building) = 0;
  virtual void RecordSelections() = 0;
  virtual void ReplaceSelections(int checkContext) = 0;
  // An error box with the message, titled 6010.
  virtual void listError(uint16_t messageId) = 0;
  // An information box with the message, titled 6010.
  virtual void listNotice(uint16_t messageId) = 0;
  // A string of the program's resources.
  virtual std::string text(uint16_t id) const = 0;
  // An entry double-clicked: the window browses it.
  virtual void DoubleClick(CatalogSlot& entry) = 0;
  // The list's split bar dragged to `position`: the description column's
  // width in the column title bar.
  virtual void sliderMoved(int position) = 0;

 protected:
  ~CatalogOwner() = default;
};

class CatalogEntries : public CatalogListRows {
 public:
  static constexpr uint16_t kTitle = 6010;
  static constexpr uint16_t kOpenFailed = 10016;
  static constexpr uint16_t kReadFailed = 10019;
  static constexpr uint16_t kViewAll = 192;
  static constexpr uint16_t kShortList = 0x2013;
  static constexpr uint32_t kBufferBytes = 0x7400;
  static constexpr int kPerRead = 175;
  static constexpr uint32_t kRebuildMs = 10000;
  static constexpr uint16_t kCmStatusDatabase = 10;
  static constexpr uint16_t kCmStatusRecord = 144;
  static constexpr uint16_t kNoMemory = 10017;
  static constexpr uint16_t kTooManySelections = 10018;
  static constexpr uint16_t kStatusTexts = 10100;
  static constexpr int kStatuses = 16;
  static constexpr int kOtherIcon = 201;

  CatalogEntries(CatalogOwner& owner, SwServerConnection& connection);
  ~CatalogEntries();

  // A new server list for `filter` (the old one ended first); a nonzero
  // `statusView` replaces the stored status view code.
  void SetView(const CatalogFilter& filter, uint16_t statusView);
  // The entry `index` places from `name` into `out` (kNotFound when none).
  uint16_t GetSingleFile(CatalogSlot* out, const std::string& name, int16_t index);
  // Columns: the description, the dotted global name, the CM status text
  // (statuses of 15 or more share text 15).
  void QueryItemText(TextOut& out, void* item, int column) override;
  // By the classification code; 201 for any code of no own icon.
  int QueryIconID(void* item) override;
  // A copy in task memory ("Cat_copy"); none, after error box 10017, when
  // memory runs out.
  void* CopyItem(void* item) override;
  void SelectionsRunOut() override;
  void ColListBoxSel(void* item, int select) override;
  void ColListBoxClk(void* item) override;
  void SliderMove(int position) override;
  void listCMS(const CatalogFilter& filter);

  uint16_t statusView() const { return statusView_; }
  uint16_t cmStatusCount() const { return cmsCount_; }

 protected:
  uint16_t submit(uint8_t* block) override;
  const uint8_t* currentSession() const override;
  void reopen() override { open(owner_.currentFilter()); }
  void listBuilding(bool building) override { owner_.listBuilding(building); }
  void recordSelections() override { owner_.RecordSelections(); }
  void replaceSelections() override { owner_.ReplaceSelections(0); }
  unsigned readFailedMessage(uint16_t) const override { return kReadFailed; }
  void showListError(unsigned messageId) override { owner_.listError(static_cast<uint16_t>(messageId)); }
  // Each entry's CM status from the list of the own target.
  void entriesRead(uint8_t* block) override;

 private:
  void open(const CatalogFilter& filter);

  CatalogOwner& owner_;
  SwServerConnection& connection_;
  uint8_t* cms_ = nullptr;
  uint16_t cmsCount_ = 0;
  uint16_t statusView_ = kViewAll;
  std::array<std::string, kStatuses> statusTexts_;
};

}  // namespace swcat
