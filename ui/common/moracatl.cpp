// The catalog windows' shared reading (moracatl.h).
#include "ui/common/moracatl.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "mora/rb/rb_answer.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/reader.h"
#include "mora/rb/rb_api.h"

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;
using mrxcv::Range;

// Length of the blocks that end a list or read one entry. readSingle copies a whole slot out of
// such a block, so the header and one slot have to fit in it.
constexpr uint32_t kCatSingleBytes = RB_LIST_CAT_ASYNC_LEN;
// Max below Min is how an empty range is told: GetBuffer, CharacterPress and updateKnownGFNs all
// test for it.
const Range kCatEmptyRange(1000, 999);
// Says that the rows are not known yet, which differs from an empty list: GetBuffer leaves it in
// place while the server is still building.
const Range kCatUnsetRange(kRowsUnfinished, kRowsUnfinished);

uint16_t cat_returned(const uint8_t* block) { return load16le(block + RB_LC_NUM); }

// A code of the opening that means an empty list (nothing matched, or the
// user may not read the catalog), not a failure.
bool cat_empty_list(uint16_t rc) {
  return rc == RB_RC_NO_LIST || rc == CatalogListRows::kNotFound || rc == RB_RC_NOT_AUTH;
}

bool cat_unset(Range range) { return range.Min() == kRowsUnfinished || range.Max() == kRowsUnfinished; }

}  // namespace

CatalogListRows::CatalogListRows(int maxItems, int numBuffers, int columns, const int* widths, uint32_t bufferBytes,
                                 size_t slotBytes, uint16_t readView)
    : VirtualContentsList(0, maxItems, maxItems, static_cast<int>(bufferBytes), numBuffers, columns, 0, widths),
      bufferBytes_(bufferBytes),
      slotBytes_(slotBytes),
      readView_(readView) {}

std::string CatalogListRows::dottedName(const void* slot) {
  char text[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(rows_task(), text, &static_cast<const short_cat_entry*>(slot)->glob);
  return text;
}

bool CatalogListRows::sameSession() const { return std::memcmp(session_, currentSession(), sizeof session_) == 0; }

uint32_t CatalogListRows::listHandle() const { return sameSession() ? handle_ : 0; }

// disabled_ is a count, not a flag, because a failure and a drag of the split bar can each raise
// it. Each call here takes back one of them.
void CatalogListRows::enableBackground() {
  if (disabled_ > 0) --disabled_;
  SetBackgroundDisabled(disabled_);
}

void CatalogListRows::beginView() {
  if (handle_ != 0) {
    ROWS_TRC(3, "CatalogEntries::SetView", "Terminating old list...");
    TerminateList();
  }
  // Has to run while the old rows are still held, since it takes the name of the top one;
  // showView's Refresh then reads from that name.
  GetRefreshGFN();
}

void CatalogListRows::showView() {
  if (!initialised_) listBuilding(true);
  recordSelections();
  Refresh(0);
  // While the list is building, the recorded selections wait: GetBufferCommon puts them back when
  // it finds the list complete.
  if (initialised_) replaceSelections();
}

void CatalogListRows::beginOpen(uint8_t* b, uint32_t length, const std::string& mask, uint32_t type, uint16_t view,
                                uint32_t rebuildMs) const {
  // Fields not set below go out as 0. The length is stored in 16 bits, so a block has to stay
  // under 65,536 bytes.
  std::memset(b, 0, length);
  store16le(b + RB_OFF_CODE, RB_LIST_CAT);
  store16le(b + RB_OFF_LENGTH, static_cast<uint16_t>(length));
  store16le(b + RB_OFF_LIST_FLAGS, MODE_FIRST | MODE_ASYNC);
  dc_glob glob{};
  co_dot_to_glob(rows_task(), &glob, mask.c_str());
  std::memcpy(b + RB_LC_GLOB, &glob, sizeof glob);
  store32le(b + RB_LC_CLASS, type);
  store16le(b + RB_LC_VIEW, view);
  store16le(b + RB_LC_NUM, 1);
  store16le(b + RB_LC_ENTRY_LEN, static_cast<uint16_t>(slotBytes_));
  store32le(b + RB_LC_WAIT, rebuildMs);
}

void CatalogListRows::listOpened(const uint8_t* b, uint16_t rc, unsigned failMessage) {
  ROWS_TRC(3, "CatalogEntries::SetView", "rc = %x", rc);
  handle_ = 0;
  // Kept for a failed opening too, so that handle and session describe the same attempt.
  std::memcpy(session_, currentSession(), sizeof session_);
  if (rc == 0) {
    handle_ = load32le(b + RB_OFF_ANCHOR);
    totalEntries_ = load16le(b + RB_LC_TOTAL);
    initialised_ = load16le(b + RB_OFF_LIST_STATUS) == 1;
    enableBackground();
    return;
  }
  totalEntries_ = 0;
  // Complete without a handle is the state in which GetBufferCommon answers "no entries" without
  // asking the server. An empty list and a failed opening both end in it, so later reads raise no
  // further boxes.
  initialised_ = true;
  if (cat_empty_list(rc))
    enableBackground();
  else
    BackgroundError(failMessage);
}

void CatalogListRows::TerminateList() {
  if (handle_ != 0 && sameSession()) {
    uint8_t b[kCatSingleBytes] = {};
    store16le(b + RB_OFF_CODE, RB_LIST_CAT);
    store16le(b + RB_OFF_LENGTH, kCatSingleBytes);
    store16le(b + RB_OFF_LIST_FLAGS, MODE_END_LIST);
    store32le(b + RB_OFF_ANCHOR, handle_);
    if (const uint16_t rc = submit(b); rc != 0)
      ROWS_TRC(3, "CatalogEntries::TerminateList", "ending the list failed rc = %x", rc);
  }
  // Dropped even when the server refused the request or the session has changed; the handle is of
  // no more use here.
  handle_ = 0;
}

void CatalogListRows::BackgroundError(unsigned messageId) {
  handle_ = 0;
  totalEntries_ = 0;
  if (disabled_ != 0) return;
  // The count goes up and the handle is cleared before the box appears, so a second failure while
  // the box is up returns above without another one.
  SetBackgroundDisabled(++disabled_);
  showListError(messageId);
  listBuilding(false);
}

uint16_t CatalogListRows::GetBufferCommon(uint8_t* block, int count) {
  constexpr const char* kFn = "CatalogEntries::GetBufferCommon";
  // An empty list, or one that was complete and then closed by a failure: the read succeeds with
  // no entries.
  if (initialised_ && handle_ == 0) {
    store16le(block + RB_LC_NUM, 0);
    return 0;
  }
  // The length this side gave the block, not the one the answer carries.
  const uint16_t length = load16le(block + RB_OFF_LENGTH);
  uint16_t rc = 0;
  // The session is checked inside the loop, so that if it changed during a lost first attempt, a
  // new list is opened before the second. The block's name and index are not set again here.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (handle_ != 0 && !sameSession()) {
      ROWS_TRC(3, kFn, "the session was started again: a new list");
      handle_ = 0;
      reopen();
      if (!initialised_) listBuilding(true);
    }
    // Reached when reopen gave no handle, or when the list was closed while still building. No box
    // is raised here; listOpened or BackgroundError has dealt with the cause.
    if (handle_ == 0) return kNoListHandle;
    store16le(block + RB_OFF_LIST_FLAGS, MODE_NEXT);
    store32le(block + RB_OFF_ANCHOR, handle_);
    store16le(block + RB_LC_NUM, static_cast<uint16_t>(count != 0 ? count : perRead()));
    store16le(block + RB_LC_ENTRY_LEN, static_cast<uint16_t>(slotBytes_));
    rc = submit(block);
    if (rc != RB_XPORT_FAIL) break;
  }
  // These two codes mean that nothing stands at the place asked for. They go on to the return of
  // 0, and callers judge by the block's count.
  if (rc != 0 && rc != RB_RC_NO_LIST && rc != kNotFound) {
    BackgroundError(readFailedMessage(rc));
    return rc;
  }
  // Every later look at the block indexes its slots by this count: one that
  // claims more slots than the block holds closes the list as a failed read.
  if (!countFits(block, length)) {
    ROWS_TRC(1, kFn, "the answer claims %u entries, more than its block holds", cat_returned(block));
    store16le(block + RB_LC_NUM, 0);
    BackgroundError(readFailedMessage(RB_RC_SHORT_BLOCK));
    return RB_RC_SHORT_BLOCK;
  }
  if (!initialised_ && load16le(block + RB_OFF_LIST_STATUS) == 1) {
    // Set before replaceSelections, because selectionsCheckable reports this flag and the
    // selections may be checked from now on.
    initialised_ = true;
    if (rc != 0) {
      handle_ = 0;
      totalEntries_ = 0;
      store16le(block + RB_LC_NUM, 0);
      enableBackground();
    }
    replaceSelections();
    listBuilding(false);
  }
  entriesRead(block);
  totalEntries_ = load16le(block + RB_LC_TOTAL);
  return 0;
}

bool CatalogListRows::countFits(const uint8_t* block, uint16_t length) const {
  // A length above the buffer size is refused first, since rb_entries would otherwise be given a
  // span reaching past the buffer.
  if (length > bufferBytes_) return false;
  RbEntries slots;
  return rb_entries({block, length}, RB_LC_NUM, RB_LIST_CAT_HEAD, slotBytes_, slots);
}

void CatalogListRows::prepare(uint8_t* block, uint32_t length, const std::string& name, int index) const {
  std::memset(block, 0, length);
  store16le(block + RB_OFF_CODE, RB_LIST_CAT);
  store16le(block + RB_OFF_LENGTH, static_cast<uint16_t>(length));
  dc_glob position{};
  // Without a name the position stays all zero, which places the read at the list's start.
  if (!name.empty()) co_dot_to_glob(rows_task(), &position, name.c_str());
  std::memcpy(block + RB_LC_GLOB, &position, sizeof position);
  // The index travels as 16 signed bits, so -1 goes out as 0xFFFF and a distance beyond 32,767
  // would wrap; GetBuffer shortens long ones first.
  store16le(block + RB_LC_INDEX, static_cast<uint16_t>(static_cast<int16_t>(index)));
  if (readView_ != 0) store16le(block + RB_LC_VIEW, readView_);
}

uint16_t CatalogListRows::readSingle(void* out, const std::string& name, int16_t offset) {
  uint8_t b[kCatSingleBytes];
  prepare(b, kCatSingleBytes, name, offset);
  const uint16_t rc = GetBufferCommon(b, 1);
  if (rc != 0) return rc;
  // A read that found nothing returns 0 from GetBufferCommon, so the count decides. `out` is left
  // untouched in every failing case.
  if (cat_returned(b) == 0) return kNotFound;
  std::memcpy(out, slotAt(b, 0), slotBytes_);
  return 0;
}

void CatalogListRows::GetBuffer(int index, void* data, Range* range, Range* total, int) {
  auto* b = static_cast<uint8_t*>(data);
  *range = kCatUnsetRange;
  // On entry *total holds what the list box knew so far. If that is empty, first and last row both
  // become row 0.
  const bool known = total->Min() <= total->Max();
  if (index == kFirstRow) index = known ? total->Min() : 0;
  if (index == kLastRow) index = known ? total->Max() : 0;
  // A position that finds nothing while the server has entries is read
  // again from the start, once.
  for (bool reread = false;; reread = true) {
    std::string name;
    int offset = index;
    if (!refreshName_.empty()) {
      // Used for one read and then cleared, so later reads are placed by row number again. The
      // entry found takes row `index`, whatever its place on the server.
      name = refreshName_;
      offset = 0;
      refreshName_.clear();
    } else if (topIndex_ != kRowsUnfinished && index > bottomIndex_) {
      // The nearest useful held name is the anchor. With rows 20 to 40 known, row 55 is read 15
      // past the bottom name, row 5 is read -15 from the top name, and row 30 is read 10 past it.
      name = bottomName_;
      offset = index - bottomIndex_;
    } else if (topIndex_ != kRowsUnfinished) {
      name = topName_;
      offset = index - topIndex_;
    }
    // End past a catalog of more than 32,767 entries: hops from row to row.
    rows_within_offset(name, offset, [this](const std::string& from, int16_t by, std::string& to) {
      std::string slot(slotBytes_, '\0');
      if (readSingle(slot.data(), from, by) != 0) return false;
      to = dottedName(slot.data());
      return true;
    });
    prepare(b, bufferBytes_, name, offset);
    if (GetBufferCommon(b, 0) != 0) {
      *range = *total = kCatEmptyRange;
      return;
    }
    // Still building: *range stays unset and *total as it came.
    if (!initialised_) return;
    const int n = cat_returned(b);
    // The list's own index of the first entry returned.
    const int first = load16le(b + RB_LC_INDEX_FIRST);
    // Rows are numbered from where the read was asked, so they can be negative. For row 0, with 30
    // entries returned, the first being number 120 of 500, the range is 0 to 29 and the total -120
    // to 379.
    if (n > 0) {
      *range = Range(index, index + n - 1);
      *total = Range(index - first, index - first + totalEntries_ - 1);
      break;
    }
    if (totalEntries_ == 0 || reread) {
      *range = *total = kCatEmptyRange;
      break;
    }
    refreshName_.assign(1, '*');  // not = "*": g++ 12 warns falsely (-Wrestrict) on that here
  }
  // This buffer starts a new run of rows, so the old anchors go. updateKnownGFNs sets both from
  // this block, or leaves them unset when nothing was read.
  topIndex_ = bottomIndex_ = kRowsUnfinished;
  updateKnownGFNs(b, *range);
}

void CatalogListRows::GetNextBuffer(void* adjacent, Range adjacentRange, void* data, Range* range, Range* total, int) {
  auto* b = static_cast<uint8_t*>(data);
  const auto* prev = static_cast<const uint8_t*>(adjacent);
  *range = kCatUnsetRange;
  const int count = cat_returned(prev);
  prepare(b, bufferBytes_, {}, 1);
  // A slot begins with its global name in binary form, so it is copied as it is, without going
  // through the dotted text. Index 1 then means the entry after the last one held.
  if (count > 0) std::memcpy(b + RB_LC_GLOB, slotAt(prev, count - 1), sizeof(dc_glob));
  readBeside(b, adjacentRange, false, range, total);
}

void CatalogListRows::GetPrevBuffer(void* adjacent, Range adjacentRange, void* data, Range* range, Range* total, int) {
  auto* b = static_cast<uint8_t*>(data);
  const auto* next = static_cast<const uint8_t*>(adjacent);
  *range = kCatUnsetRange;
  // Starts one buffer's worth of entries before the first held one, so the block ends just above
  // it.
  prepare(b, bufferBytes_, {}, -perRead());
  if (cat_returned(next) > 0) std::memcpy(b + RB_LC_GLOB, slotAt(next, 0), sizeof(dc_glob));
  readBeside(b, adjacentRange, true, range, total);
}

// Reads the rows that follow `adjacent`, or precede it when `before`, and
// says where they stand in the list.
void CatalogListRows::readBeside(uint8_t* b, Range adjacent, bool before, Range* range, Range* total) {
  if (GetBufferCommon(b, 0) != 0) {
    *range = *total = kCatEmptyRange;
    return;
  }
  const int n = cat_returned(b);
  // The new rows are numbered against the neighbour: beside rows 100 to 129, 30 entries become 130
  // to 159 after it or 70 to 99 before it. If row 130 is the server's number 250 of 500, the total
  // is -120 to 379. With no entries, the neighbour's edge becomes the end of the list.
  if (n > 0) {
    *range = before ? Range(adjacent.Min() - n, adjacent.Min() - 1) : Range(adjacent.Max() + 1, adjacent.Max() + n);
    const int min = range->Min() - load16le(b + RB_LC_INDEX_FIRST);
    *total = Range(min, min + totalEntries_ - 1);
  } else {
    *total = before ? Range(adjacent.Min(), total->Max()) : Range(total->Min(), adjacent.Max());
  }
  updateKnownGFNs(b, *range);
}

void CatalogListRows::updateKnownGFNs(const uint8_t* block, Range range) {
  // An unset or empty range has no slots to take names from.
  if (cat_unset(range) || range.Max() < range.Min()) return;
  // The anchors only widen here; a block inside the known rows changes nothing. Both indexes are
  // set together the first time, so testing topIndex_ alone tells GetBuffer whether both names
  // exist.
  if (topIndex_ == kRowsUnfinished || range.Min() < topIndex_) {
    topName_ = dottedName(slotAt(block, 0));
    topIndex_ = range.Min();
  }
  if (bottomIndex_ == kRowsUnfinished || range.Max() > bottomIndex_) {
    bottomName_ = dottedName(slotAt(block, range.Max() - range.Min()));
    bottomIndex_ = range.Max();
  }
}

void* CatalogListRows::GetItem(void* data, int offset) {
  auto* b = static_cast<uint8_t*>(data);
  // The count was checked against the block's size when it was read, so an offset below it lies
  // within the block.
  if (b == nullptr || offset < 0 || offset >= cat_returned(b)) return nullptr;
  return slotAt(b, offset);
}

int CatalogListRows::CompareItems(void* first, void* second) {
  const int c = dottedName(first).compare(dottedName(second));
  return c < 0 ? 1 : c == 0 ? 3 : 2;
}

// Has to be paired with SliderEnd. While the count is up, BackgroundError closes the list without
// showing its box.
void CatalogListRows::SliderStart() { SetBackgroundDisabled(++disabled_); }

void CatalogListRows::SliderEnd() { enableBackground(); }

std::string CatalogListRows::nameAt(int row) {
  const Range known = KnownRange();
  // ItemAt counts from the first held row: with rows 20 to 40 held, row 25 is item 5.
  const void* item = row >= known.Min() && row <= known.Max() ? ItemAt(row - known.Min()) : nullptr;
  return item != nullptr ? dottedName(item) : std::string();
}

int CatalogListRows::refreshTo(const std::string& name) {
  // Set before Refresh, because GetBuffer takes its starting place from it; the selections are
  // recorded before the rows are read again.
  refreshName_ = name;
  recordSelections();
  Refresh(0);
  replaceSelections();
  return 1;
}

int CatalogListRows::CharacterPress(char key) {
  // The cast matters: isalpha and toupper are undefined for a negative char.
  if (std::isalpha(static_cast<unsigned char>(key)) == 0) return 0;
  const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  const std::string mask = std::string(1, k) + "*";
  const auto starts = [k](const std::string& name) { return !name.empty() && name[0] == k; };
  const Range known = KnownRange();
  if (known.Max() < known.Min() || OwnerList() == nullptr) return refreshTo(mask);
  const int top = std::clamp(OwnerList()->CurrentTop(), known.Min(), known.Max());
  // Whether the letter is met at the first known name, the top row or the last known name. The
  // steps below ask only whether it is 0.
  const int state = (starts(topName_) ? 1 : 0) | (starts(nameAt(top)) ? 2 : 0) | (starts(bottomName_) ? 4 : 0);
  std::string found(slotBytes_, '\0');
  // No held name begins with the letter: does any entry?
  if (state == 0 && readSingle(found.data(), mask, 0) == 0)
    return starts(dottedName(found.data())) ? refreshTo(mask) : 0;
  // Starts below the top row, so pressing the same letter again steps on to the next match. Names
  // ascend, so the first one past the letter ends the search.
  for (int row = top + 1; row <= known.Max(); ++row) {
    const std::string name = nameAt(row);
    if (starts(name)) {
      OwnerList()->MoveTo(row);
      return 0;
    }
    if (!name.empty() && name[0] > k) break;
  }
  // The server is asked only where the list goes on past the held rows.
  const Range total = TotalRange();
  // If the entry right after the last known one has the letter, the run goes on there and the list
  // is read from that entry.
  if (state != 0 && total.Max() != known.Max() && readSingle(found.data(), bottomName_, 1) == 0 &&
      starts(dottedName(found.data())))
    return refreshTo(dottedName(found.data()));
  // If the entry just above the first known one has the letter, its run began further up, so the
  // mask is used to start at the run's first entry.
  if (state != 0 && total.Min() != known.Min() && readSingle(found.data(), topName_, -1) == 0 &&
      starts(dottedName(found.data())))
    return refreshTo(mask);
  // Last, the search wraps round to the held rows above the top one.
  for (int row = known.Min(); row < top; ++row)
    if (starts(nameAt(row))) {
      OwnerList()->MoveTo(row);
      return 0;
    }
  return 0;
}

void CatalogListRows::GetRefreshGFN() {
  const Range known = KnownRange();
  if (known.Max() < known.Min() || OwnerList() == nullptr) return;
  const int top = OwnerList()->CurrentTop();
  // When the top row is not held, an earlier refreshName_ stays as it was.
  if (top < known.Min() || top > known.Max()) return;
  if (const void* item = ItemAt(top - known.Min())) refreshName_ = dottedName(item);
}
