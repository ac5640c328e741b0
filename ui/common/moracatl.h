// The reading both catalog windows share: the server's catalog as an
// asynchronous 'LC' list, read a buffer of entries at a time around the
// rows the list box needs. Every read after the first is placed by the
// dotted name of an entry already held and a signed index from it (past
// 16 bits in hops), so entries added or removed meanwhile do not shift the
// rows shown. An entry lies in a slot of a fixed size whose first bytes
// are the server's 164-byte short entry.
//
// Life: closed (no handle) -> open and building (a handle, not
// initialised: the window shows it is busy) -> open and complete -> closed
// by TerminateList, by a failing read (BackgroundError: one box, background
// reading stopped until the window turns it on again) or by a restarted
// session: the next read opens a new list with the window's filter on the
// server only and goes on where it stood (a reread of the list box from
// inside its own read would replace the buffer being filled); the old list
// died with its session and is not ended.
//
// Bounds, so that a dead server never holds the window in a loop: a read
// lost to a transport failure is tried once more, after at most one session
// restart, then fails with its box; a read that finds nothing while the
// server reports entries is read again from "*" once.
//
// What differs between the two windows (the opening's fields, how a block
// is sent, the boxes, the pointer, the selections, a slot's own bytes) is
// each window's list's, through the virtual operations below.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "mora/rb/rb_catalog.h"
#include "ui/common/moravirt.h"

class CatalogListRows : public VirtualContentsList {
 public:
  static constexpr uint16_t kNotFound = 0x5005;
  static constexpr uint16_t kNoListHandle = 0x7016;

  // Ends the open list on the server (a list of an older session is only
  // forgotten).
  void TerminateList();
  // The open list's handle while its session is the current one, else 0.
  uint32_t listHandle() const;
  // The next read starts at the entry now at the top of the list box.
  void GetRefreshGFN();
  // Closes the list; unless background reading is already off, turns it
  // off and shows the message once.
  void BackgroundError(unsigned messageId);
  // Background reading on again after a failure (never below 0).
  void enableBackground();
  // One MODE_NEXT read into `block` (its code, length and place set);
  // `count` 0 asks for a buffer's worth.
  uint16_t GetBufferCommon(uint8_t* block, int count);
  // The slot `offset` entries from the dotted `name` (a name or a mask)
  // into `out` (a slot's bytes); kNotFound when there is none.
  uint16_t readSingle(void* out, const std::string& name, int16_t offset);

  void GetBuffer(int index, void* data, mrxcv::Range* range, mrxcv::Range* total, int continuation) override;
  void GetNextBuffer(void* adjacent, mrxcv::Range adjacentRange, void* data, mrxcv::Range* range, mrxcv::Range* total,
                     int continuation) override;
  void GetPrevBuffer(void* adjacent, mrxcv::Range adjacentRange, void* data, mrxcv::Range* range, mrxcv::Range* total,
                     int continuation) override;
  void* GetItem(void* data, int offset) override;
  // By dotted global name: 1 before, 2 after, 3 the same.
  int CompareItems(void* first, void* second) override;
  // No buffer is read while the split bar is dragged.
  void SliderStart() override;
  void SliderEnd() override;
  // The first entry whose name begins with the letter `key`: among the
  // held entries below the top row, then on the server just below and
  // above the held ones (when the list goes on there), then the held ones
  // above the top row. A held one is moved to; one found on the server is
  // read again from (1). Any other key, or no such entry: 0.
  int CharacterPress(char key) override;

  int32_t totalEntries() const { return totalEntries_; }
  bool initialised() const { return initialised_; }
  // Whether the server's view check of a window's selections can be taken
  // at its word: a list whose first build has not ended answers every name
  // hidden, and its verdict would drop the user's selections for nothing.
  // The read that finds the list complete checks them (replaceSelections).
  bool selectionsCheckable() const { return initialised_; }
  int backgroundDisabled() const { return disabled_; }
  // Entries per buffer read.
  int perRead() const { return static_cast<int>((bufferBytes_ - RB_LIST_CAT_HEAD) / slotBytes_); }
  size_t slotBytes() const { return slotBytes_; }

  // The dotted name of a slot (or a short entry).
  static std::string dottedName(const void* slot);

 protected:
  // `slotBytes` per entry in buffers of `bufferBytes`; `readView`, when not
  // 0, is written into every read's view field.
  CatalogListRows(int maxItems, int numBuffers, int columns, const int* widths, uint32_t bufferBytes, size_t slotBytes,
                  uint16_t readView);

  // A new list: the old one ended and the top row kept for the reread.
  void beginView();
  // After the new list was opened: the list box read again around the
  // kept row, the selections kept across it.
  void showView();
  // An opening's block: 'LC' MODE_FIRST | MODE_ASYNC for `mask` of class
  // `type` (0 all) with `view`, one entry of a slot's length, waiting
  // `rebuildMs` for a list still building.
  void beginOpen(uint8_t* block, uint32_t length, const std::string& mask, uint32_t type, uint16_t view,
                 uint32_t rebuildMs) const;
  // The opening's answer `rc` taken in; the session it was made in kept. A
  // failure other than an empty list closes the list with `failMessage`.
  void listOpened(const uint8_t* block, uint16_t rc, unsigned failMessage);
  // The slot `at` of a read's block.
  uint8_t* slotAt(uint8_t* block, int at) const { return block + RB_LIST_CAT_HEAD + static_cast<size_t>(at) * slotBytes_; }
  const uint8_t* slotAt(const uint8_t* block, int at) const {
    return block + RB_LIST_CAT_HEAD + static_cast<size_t>(at) * slotBytes_;
  }

  // The block sent in the current session: its answer code.
  virtual uint16_t submit(uint8_t* block) = 0;
  // The current session's 8-byte handle.
  virtual const uint8_t* currentSession() const = 0;
  // A new list on the server with the window's filter (listOpened called).
  virtual void reopen() = 0;
  // The server is building the list (the busy pointer), or no longer.
  virtual void listBuilding(bool building) = 0;
  virtual void recordSelections() = 0;
  virtual void replaceSelections() = 0;
  // The message of a failed read's code.
  virtual unsigned readFailedMessage(uint16_t rc) const = 0;
  // The error box of BackgroundError.
  virtual void showListError(unsigned messageId) = 0;
  // A read's entries arrived (a window fills a slot's own bytes here).
  virtual void entriesRead(uint8_t* /*block*/) {}

 private:
  bool sameSession() const;
  // Whether the count of a read's answer fits the slots of the `length`
  // bytes the block was sent with.
  bool countFits(const uint8_t* block, uint16_t length) const;
  // A read's block: 'LC', its length, placed at `name` (none: from the
  // list's start) and `index` from it.
  void prepare(uint8_t* block, uint32_t length, const std::string& name, int index) const;
  void readBeside(uint8_t* block, mrxcv::Range adjacent, bool before, mrxcv::Range* range, mrxcv::Range* total);
  void updateKnownGFNs(const uint8_t* block, mrxcv::Range range);
  // The dotted name of held row `row` ("" when it is not held).
  std::string nameAt(int row);
  // The list read again from `name` (a name or a mask): 1.
  int refreshTo(const std::string& name);

  uint32_t bufferBytes_;
  size_t slotBytes_;
  uint16_t readView_;
  uint32_t handle_ = 0;
  uint8_t session_[8] = {};
  int32_t totalEntries_ = -1;
  bool initialised_ = false;
  std::string refreshName_;
  std::string topName_, bottomName_;
  int32_t topIndex_ = kRowsUnfinished, bottomIndex_ = kRowsUnfinished;
  int disabled_ = 0;
};
