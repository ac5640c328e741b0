// The catalog browser's rows source: the server's catalog read through an
// asynchronous 'LC' list in buffers of up to 175 entries around the rows
// the list box needs, never the whole catalog. Once entries are held, every
// read is placed by a held entry's name and a signed index from it, so a
// list the server rebuilds between reads (every 10 seconds) still scrolls.
//
// Each entry arrives in a 168-byte slot: the 164-byte short entry, then
// its CM status on this machine's own target (0 to 15), filled here from
// the CM status list ('LE' of database 10) when the window lists it, then
// 3 bytes not read.
//
// States of the server list: none (no handle) -> building (a handle, not
// complete: the window shows it is busy) -> complete (entries readable) or
// empty (complete, no handle). A session the connection started again
// after a transport failure leaves the list stale: `listHandle` then says
// none, and the next read starts a new list with the window's filter on
// the server only (never a reread of the list box from inside its read);
// no end-of-list is sent for the old one.
//
// A read that fails is repeated once, after at most one session restart,
// then fails with its error (10019); a read that finds nothing while the
// server reports entries is read again from "*" once. So a dead server
// never holds the window in a loop.
//
// Errors are shown once, by the window, until a refresh turns background
// reading on again.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "mora/rb/rb_catalog.h"
#include "swprep/swcatflt.h"
#include "ui/common/moravirt.h"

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

class CatalogEntries : public VirtualContentsList {
 public:
  static constexpr uint16_t kTitle = 6010;
  static constexpr uint16_t kOpenFailed = 10016;
  static constexpr uint16_t kReadFailed = 10019;
  static constexpr uint16_t kViewAll = 192;
  static constexpr uint16_t kNotFound = 0x5005;
  static constexpr uint16_t kNoListHandle = 0x7016;
  static constexpr uint16_t kShortList = 0x2013;
  static constexpr uint32_t kBufferBytes = 0x7400;
  static constexpr uint32_t kSingleBytes = RB_LIST_CAT_ASYNC_LEN;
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
  void TerminateList();
  // The list's handle while its session is the current one, else 0.
  uint32_t listHandle() const;
  // One read of `block` (cleared, its code and length set); `count` 0
  // asks for 175 entries.
  uint16_t GetBufferCommon(uint8_t* block, int count);
  void GetBuffer(int index, void* data, mrxcv::Range* range, mrxcv::Range* total, int continuation) override;
  void GetNextBuffer(void* adjacent, mrxcv::Range adjacentRange, void* data, mrxcv::Range* range,
                     mrxcv::Range* total, int continuation) override;
  void GetPrevBuffer(void* adjacent, mrxcv::Range adjacentRange, void* data, mrxcv::Range* range,
                     mrxcv::Range* total, int continuation) override;
  void* GetItem(void* data, int offset) override;
  // Columns: the description, the dotted global name, the CM status text
  // (statuses of 15 or more share text 15).
  void QueryItemText(char* text, void* item, int column) override;
  // By the classification code; 201 for any code of no own icon.
  int QueryIconID(void* item) override;
  // By dotted global name: 1 before, 2 after, 3 the same.
  int CompareItems(void* first, void* second) override;
  // A copy in task memory ("Cat_copy"); none, after error box 10017, when
  // memory runs out.
  void* CopyItem(void* item) override;
  void SelectionsRunOut() override;
  void ColListBoxSel(void* item, int select) override;
  void ColListBoxClk(void* item) override;
  // No buffer is read while the split bar is dragged.
  void SliderStart() override;
  void SliderMove(int position) override;
  void SliderEnd() override;
  // The first entry whose name begins with the letter `key`: among the
  // held entries below the top row, then the server just below and above
  // the held ones, then the held ones above the top row. A held one is
  // moved to; one found on the server is read again from (1). Any other
  // key, or no such entry: 0.
  int CharacterPress(char key) override;
  // The entry `index` places from `name` into `out` (all zero when none).
  uint16_t GetSingleFile(CatalogSlot* out, const std::string& name, int16_t index);
  // The next read starts at the entry now at the top of the list box.
  void GetRefreshGFN();
  void UpdateKnownGFNs(const uint8_t* block, mrxcv::Range range);
  void listCMS(const CatalogFilter& filter);
  void BackgroundError(uint16_t messageId);
  // Background reading on again after an error (never below 0).
  void enableBackground();

  int32_t totalEntries() const { return totalEntries_; }
  bool initialised() const { return initialised_; }
  int backgroundDisabled() const { return disabled_; }
  uint16_t statusView() const { return statusView_; }
  uint16_t cmStatusCount() const { return cmsCount_; }

 private:
  bool sameSession() const;
  void open(const CatalogFilter& filter);
  // A read's block: 'LC', its length, placed at `name` (none: from the
  // list's start) and `index` from it.
  void prepare(uint8_t* block, uint32_t length, const std::string& name, int index) const;
  uint16_t submit(uint8_t* block);
  void matchCmStatus(uint8_t* block) const;
  void readBeside(uint8_t* block, mrxcv::Range adjacent, bool before, mrxcv::Range* range, mrxcv::Range* total);
  // The dotted name of held row `row` ("" when it is not held).
  std::string nameAt(int row);
  // The list read again from `name` (a name or a mask): 1.
  int refreshTo(const std::string& name);

  CatalogOwner& owner_;
  SwServerConnection& connection_;
  uint32_t handle_ = 0;
  uint8_t session_[8] = {};
  int32_t totalEntries_ = -1;
  uint8_t* cms_ = nullptr;
  uint16_t cmsCount_ = 0;
  bool initialised_ = false;
  uint16_t statusView_ = kViewAll;
  std::string refreshName_;
  std::string topName_, bottomName_;
  int32_t topIndex_ = kRowsUnfinished, bottomIndex_ = kRowsUnfinished;
  int disabled_ = 0;
  std::array<std::string, kStatuses> statusTexts_;
};

}  // namespace swcat
