// The catalog browser's rows source (swcatent.h).
#include "swprep/swcatent.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_api.h"

namespace swcat {

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;
using mrxcv::Range;

// Feeds a scrolling list with catalogue entries read from a server block by block, one buffer
// serving as both request and answer. SetView and open start a list on the server and keep its
// handle; the base class then asks GetBuffer, GetNextBuffer and GetPrevBuffer for rows, and all
// reads pass through GetBufferCommon, which reopens the list after a session restart and notices
// when the server has finished building it. Reads are positioned by entry name, so the names and
// indexes of the outermost known rows are kept together. A handle of 0 with initialised_ set means
// a list known to be empty, and disabled_ counts the holds on background reading.
constexpr int kWidths[] = {257, 66, 60};
// Min above Max stands for no rows; the tests of Max against Min elsewhere rely on that.
const Range kEmpty(1000, 999);
// Marks a range not yet known, as opposed to an empty one; GetBuffer leaves it in place while the
// server is still building the list.
const Range kUnset(kRowsUnfinished, kRowsUnfinished);
constexpr size_t kFilterBytes = 4252;
constexpr size_t kFilterTarget = 76;
constexpr size_t kFilterView = 140;
constexpr size_t kCmsName = 64;
constexpr size_t kCmsStatus = 140;
// The field's size is the distance to the next field. Copies into it take one byte less, so the
// last byte stays zero from the cleared block.
constexpr size_t kTargetField = RB_LC_VIEW - RB_LC_GROUP;

void trace(const char* function, const char* text) {
  if (co_trc_test(sw_task_context, 3, 3) != 0) co_trc2(sw_task_context, 3, 3, function, "%s", text);
}

int returned(const uint8_t* block) { return load16le(block + RB_LC_NUM); }

// Slots lie back to back after the head, so slot 2 starts two slot sizes past it. The index is not
// checked here; callers compare it with the returned count first.
CatalogSlot& slot_at(uint8_t* block, int at) {
  return *reinterpret_cast<CatalogSlot*>(block + RB_LIST_CAT_HEAD + static_cast<size_t>(at) * sizeof(CatalogSlot));
}

std::string dotted(const dc_glob& glob) {
  char text[DC_GLOB_DOT_MAX + 1] = {};
  co_glob_to_dot(sw_task_context, text, &glob);
  return text;
}

// A list that matched nothing, or that the user may not read: empty, not
// an error.
bool empty_list(uint16_t rc) { return rc == RB_RC_NO_LIST || rc == CatalogEntries::kNotFound || rc == RB_RC_NOT_AUTH; }

bool unset(Range range) { return range.Min() == kRowsUnfinished || range.Max() == kRowsUnfinished; }

}  // namespace

CatalogEntries::CatalogEntries(CatalogOwner& owner, SwServerConnection& connection)
    : VirtualContentsList(0, 1000, 1000, static_cast<int>(kBufferBytes), 5, 3, 0, kWidths),
      owner_(owner),
      connection_(connection) {
  // Remembers the session the handle will belong to, for sameSession to compare later.
  std::memcpy(session_, static_cast<const SW_TWS*>(connection_.taskWS())->session, sizeof session_);
  for (int n = 0; n < kStatuses; ++n) statusTexts_[static_cast<size_t>(n)] = owner_.text(static_cast<uint16_t>(kStatusTexts + n));
}

// The list is ended on the server while the connection can still be used; the status records are
// owned here and freed after it.
CatalogEntries::~CatalogEntries() {
  TerminateList();
  if (cms_ != nullptr) co_free_int(connection_.taskWS(), cms_, "cm_status");
}

// A handle means something only in the session that opened it, so this is asked before a handle is
// used or given out.
bool CatalogEntries::sameSession() const {
  return std::memcmp(session_, static_cast<const SW_TWS*>(connection_.taskWS())->session, sizeof session_) == 0;
}

uint32_t CatalogEntries::listHandle() const { return sameSession() ? handle_ : 0; }

// Lifts one hold, not all: with an error (1) and a slider drag on top (2), the end of the drag
// leaves 1 and background reading stays off. The count does not go below 0.
void CatalogEntries::enableBackground() {
  if (disabled_ > 0) --disabled_;
  SetBackgroundDisabled(disabled_);
}

// Stamps the current session into the block at each call, so a block prepared before a session
// restart can be sent again.
uint16_t CatalogEntries::submit(uint8_t* block) {
  std::memcpy(block + RB_OFF_HANDLE, static_cast<const SW_TWS*>(connection_.taskWS())->session, 8);
  return connection_.submitRequest(block, owner_.window(), kTitle);
}

// A status view of 0 keeps the one in use. The list is reopened under the new filter, and the
// selections are put back here if it is complete; otherwise GetBufferCommon does so when the
// server reports the end.
void CatalogEntries::SetView(const CatalogFilter& filter, uint16_t statusView) {
  if (statusView != 0) statusView_ = statusView;
  if (handle_ != 0) {
    trace("CatalogEntries::SetView", "Terminating old list...");
    TerminateList();
  }
  // Must come before Refresh, as it takes the name of the top row from the rows still held; the
  // new list then opens near the same entry.
  GetRefreshGFN();
  open(filter);
  if (!initialised_) owner_.listBuilding(true);
  owner_.RecordSelections();
  Refresh(0);
  if (initialised_) owner_.ReplaceSelections(0);
}

// Starts the list asynchronously and keeps its handle. Both SetView and the recovery in
// GetBufferCommon come through here.
void CatalogEntries::open(const CatalogFilter& filter) {
  // The status records are fetched first so that they are at hand when the rows read later are
  // matched against them.
  if (owner_.listsCmStatus()) listCMS(filter);
  uint8_t b[kSingleBytes] = {};
  store16le(b + RB_OFF_CODE, RB_LIST_CAT);
  store16le(b + RB_OFF_LENGTH, kSingleBytes);
  store16le(b + RB_OFF_LIST_FLAGS, MODE_FIRST | MODE_ASYNC);
  dc_glob mask{};
  co_dot_to_glob(connection_.taskWS(), &mask, filter.mask().c_str());
  std::memcpy(b + RB_LC_GLOB, &mask, sizeof mask);
  // The view of all entries is sent as class 0.
  store32le(b + RB_LC_CLASS, filter.view() == kViewAll ? 0 : filter.view());
  store16le(b + RB_LC_VIEW, statusView_);
  // One entry is enough, since this call is made for the handle, the total and the state; the rows
  // come with later reads.
  store16le(b + RB_LC_NUM, 1);
  store16le(b + RB_LC_ENTRY_LEN, sizeof(CatalogSlot));
  store32le(b + RB_LC_WAIT, kRebuildMs);
  // The view of the CM status is this machine's own target.
  const auto* tws = static_cast<const SW_TWS*>(connection_.taskWS());
  std::memcpy(b + RB_LC_GROUP, tws->start_answer + RB_ON_TARGET, kTargetField - 1);
  const uint16_t rc = submit(b);
  // Copied after the request, because submitting may have started a new session and the handle
  // belongs to that one.
  std::memcpy(session_, tws->session, sizeof session_);
  if (rc != 0 && !empty_list(rc)) BackgroundError(kOpenFailed);
  if (rc == 0) {
    handle_ = load32le(b + RB_OFF_ANCHOR);
    totalEntries_ = load16le(b + RB_LC_TOTAL);
    // Status 1 means the server has the whole list; with another value it is still building and
    // GetBufferCommon watches for the end.
    initialised_ = load16le(b + RB_OFF_LIST_STATUS) == 1;
  } else {
    trace("CatalogEntries::SetView", "Empty list");
    handle_ = 0;
    totalEntries_ = 0;
    initialised_ = true;
  }
  // Lifts one hold on background reading, such as the one BackgroundError took when an earlier
  // list failed.
  enableBackground();
}

// Asks the server only when the handle belongs to the current session; a list of an older session
// went with it. The handle is dropped even when the request fails, so a second call does nothing.
void CatalogEntries::TerminateList() {
  if (handle_ != 0 && sameSession()) {
    uint8_t b[kSingleBytes] = {};
    store16le(b + RB_OFF_CODE, RB_LIST_CAT);
    store16le(b + RB_OFF_LENGTH, kSingleBytes);
    store16le(b + RB_OFF_LIST_FLAGS, MODE_END_LIST);
    store32le(b + RB_OFF_ANCHOR, handle_);
    if (submit(b) != 0) trace("CatalogEntries::TerminateList", "Could not terminate list");
  }
  handle_ = 0;
}

void CatalogEntries::BackgroundError(uint16_t messageId) {
  handle_ = 0;
  totalEntries_ = 0;
  // With a hold already in place the list is still dropped, but no further message is given, so
  // repeated background failures do not repeat the box.
  if (disabled_ != 0) return;
  SetBackgroundDisabled(++disabled_);
  owner_.listError(messageId);
  owner_.listBuilding(false);
}

// Expects a block set up by prepare and adds the handle and the count, where a count of 0 asks for
// kPerRead entries. A return of 0 can still mean no entries, so callers look at the returned
// count.
uint16_t CatalogEntries::GetBufferCommon(uint8_t* block, int count) {
  // A list known to be empty is answered without a request.
  if (initialised_ && handle_ == 0) {
    store16le(block + RB_LC_NUM, 0);
    return 0;
  }
  uint16_t rc = 0;
  // A read lost to a transport failure is tried once more, on a new list
  // when the session was started again; then the user is told.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (handle_ != 0 && !sameSession()) {
      // The list went with the old session: a new one, on the server only.
      trace("CatalogEntries::GetBufferCommon", "rbapi has been restarted after RB_XPORT error");
      handle_ = 0;
      // The owner's present filter is used, so the new list shows what the lost one did.
      open(owner_.currentFilter());
      if (!initialised_) owner_.listBuilding(true);
    }
    // The reopening failed or found nothing. Callers of this method treat the code like any other
    // failed read.
    if (handle_ == 0) return kNoListHandle;
    // Written on each attempt, because a reopened list has a new handle.
    store16le(block + RB_OFF_LIST_FLAGS, MODE_NEXT);
    store32le(block + RB_OFF_ANCHOR, handle_);
    store16le(block + RB_LC_NUM, static_cast<uint16_t>(count != 0 ? count : kPerRead));
    store16le(block + RB_LC_ENTRY_LEN, sizeof(CatalogSlot));
    rc = submit(block);
    if (rc != RB_XPORT_FAIL) break;
  }
  // Finding nothing at a position is not an error; other codes drop the list and are reported.
  if (rc != 0 && rc != RB_RC_NO_LIST && rc != kNotFound) {
    BackgroundError(kReadFailed);
    return rc;
  }
  // Runs once per list, at the first answer after the server has finished: it restores the
  // selections recorded at the refresh and ends the building state. If nothing was found, the
  // handle is dropped so that later reads are answered locally.
  if (!initialised_ && load16le(block + RB_OFF_LIST_STATUS) == 1) {
    initialised_ = true;
    if (rc != 0) {
      handle_ = 0;
      totalEntries_ = 0;
      store16le(block + RB_LC_NUM, 0);
      enableBackground();
    }
    owner_.ReplaceSelections(0);
    owner_.listBuilding(false);
  }
  matchCmStatus(block);
  totalEntries_ = load16le(block + RB_LC_TOTAL);
  return 0;
}

// Sets each returned slot's status from the first record with the same name, compared byte for
// byte, and leaves 0 where none matches. Only the low four bits count, so a record byte of 0x23
// gives 3.
void CatalogEntries::matchCmStatus(uint8_t* block) const {
  if (!owner_.listsCmStatus()) return;
  for (int i = 0; i < returned(block); ++i) {
    CatalogSlot& slot = slot_at(block, i);
    slot.cmStatus = 0;
    for (uint16_t r = 0; r < cmsCount_; ++r) {
      const uint8_t* record = cms_ + static_cast<size_t>(r) * kCmStatusRecord;
      if (std::memcmp(record + kCmsName, &slot.entry.glob, sizeof(dc_glob)) != 0) continue;
      slot.cmStatus = record[kCmsStatus] & 0x0F;
      break;
    }
  }
}

// Clears the block and sets the position: a name and a signed distance from it. An empty name
// leaves the name field zero for the caller to fill, and a distance of -1 is stored as 0xFFFF.
void CatalogEntries::prepare(uint8_t* block, uint32_t length, const std::string& name, int index) const {
  std::memset(block, 0, length);
  store16le(block + RB_OFF_CODE, RB_LIST_CAT);
  store16le(block + RB_OFF_LENGTH, static_cast<uint16_t>(length));
  dc_glob position{};
  if (!name.empty()) co_dot_to_glob(connection_.taskWS(), &position, name.c_str());
  std::memcpy(block + RB_LC_GLOB, &position, sizeof position);
  store16le(block + RB_LC_INDEX, static_cast<uint16_t>(static_cast<int16_t>(index)));
}

// Reads the block that starts at a given row when no neighbouring block is at hand. The row is
// turned into a name and a distance, and the answer yields both the rows' range and the range of
// the whole list.
void CatalogEntries::GetBuffer(int index, void* data, Range* range, Range* total, int) {
  auto* b = static_cast<uint8_t*>(data);
  *range = kUnset;
  // On entry total still holds the caller's last known range; if that is empty, first and last row
  // both become row 0.
  const bool known = total->Min() <= total->Max();
  if (index == kFirstRow) index = known ? total->Min() : 0;
  if (index == kLastRow) index = known ? total->Max() : 0;
  // A position that finds nothing while the server has entries is read
  // again from the start, once.
  for (bool reread = false;; reread = true) {
    std::string name;
    int offset = index;
    // A name set by a refresh wins over the index and is used for one read only; the entry found
    // there is given the requested index.
    if (!refreshName_.empty()) {
      name = refreshName_;
      offset = 0;
      refreshName_.clear();
    } else if (topIndex_ != kRowsUnfinished && index > bottomIndex_) {
      name = bottomName_;
      offset = index - bottomIndex_;
    } else if (topIndex_ != kRowsUnfinished) {
      name = topName_;
      offset = index - topIndex_;
    }
    // The request carries a 16-bit distance, so the callback offers steps of that size: from a
    // name and a distance it finds the next name, and fails when no entry is there.
    rows_within_offset(name, offset, [this](const std::string& from, int16_t by, std::string& to) {
      CatalogSlot slot{};
      if (GetSingleFile(&slot, from, by) != 0 || slot.entry.glob.text[0] == '\0') return false;
      to = dotted(slot.entry.glob);
      return true;
    });
    prepare(b, kBufferBytes, name, offset);
    if (GetBufferCommon(b, 0) != 0) {
      *range = *total = kEmpty;
      return;
    }
    if (!initialised_) return;
    const int n = returned(b);
    // The list's own index of the first entry returned.
    const int first = load16le(b + RB_LC_INDEX_FIRST);
    // Fits the server's numbering to the window's. With index 40, 10 entries returned, first 25
    // and 200 entries in all, the rows are 40 to 49 and the list runs from 15 to 214.
    if (n > 0) {
      *range = Range(index, index + n - 1);
      *total = Range(index - first, index - first + totalEntries_ - 1);
      break;
    }
    if (totalEntries_ == 0 || reread) {
      *range = *total = kEmpty;
      break;
    }
    // The next pass takes this as its refresh name and so starts at the front of the list.
    refreshName_.assign(1, '*');
  }
  // This block does not adjoin the rows known before, so the old edges are forgotten and it alone
  // sets new ones.
  topIndex_ = bottomIndex_ = kRowsUnfinished;
  UpdateKnownGFNs(b, *range);
}

void CatalogEntries::GetNextBuffer(void* adjacent, Range adjacentRange, void* data, Range* range, Range* total,
                                   int) {
  auto* b = static_cast<uint8_t*>(data);
  auto* prev = static_cast<uint8_t*>(adjacent);
  *range = kUnset;
  const int count = returned(prev);
  // Position is the last entry of the block above, distance 1, so the answer starts with the entry
  // after it.
  prepare(b, kBufferBytes, {}, 1);
  if (count > 0) std::memcpy(b + RB_LC_GLOB, &slot_at(prev, count - 1).entry.glob, sizeof(dc_glob));
  readBeside(b, adjacentRange, false, range, total);
}

void CatalogEntries::GetPrevBuffer(void* adjacent, Range adjacentRange, void* data, Range* range, Range* total,
                                   int) {
  auto* b = static_cast<uint8_t*>(data);
  auto* next = static_cast<uint8_t*>(adjacent);
  *range = kUnset;
  // Steps back a full read from the first entry of the block below, so that the answer leads up to
  // it.
  prepare(b, kBufferBytes, {}, -kPerRead);
  if (returned(next) > 0) std::memcpy(b + RB_LC_GLOB, &slot_at(next, 0).entry.glob, sizeof(dc_glob));
  readBeside(b, adjacentRange, true, range, total);
}

// Places the answer against its neighbour by the number of entries that came: beside rows 50 to
// 99, 20 entries become 30 to 49 before or 100 to 119 after. If none came, the list is taken to
// end at the neighbour's edge.
void CatalogEntries::readBeside(uint8_t* b, Range adjacent, bool before, Range* range, Range* total) {
  if (GetBufferCommon(b, 0) != 0) {
    *range = *total = kEmpty;
    return;
  }
  const int n = returned(b);
  if (n > 0) {
    *range = before ? Range(adjacent.Min() - n, adjacent.Min() - 1) : Range(adjacent.Max() + 1, adjacent.Max() + n);
    const int min = range->Min() - load16le(b + RB_LC_INDEX_FIRST);
    *total = Range(min, min + totalEntries_ - 1);
  } else {
    *total = before ? Range(adjacent.Min(), total->Max()) : Range(total->Min(), adjacent.Max());
  }
  UpdateKnownGFNs(b, *range);
}

// Widens the known edges, changing a name and its index together. The block's first slot must be
// row Min and its last row Max; unset and empty ranges are passed over.
void CatalogEntries::UpdateKnownGFNs(const uint8_t* block, Range range) {
  if (unset(range) || range.Max() < range.Min()) return;
  auto* b = const_cast<uint8_t*>(block);
  if (topIndex_ == kRowsUnfinished || range.Min() < topIndex_) {
    topName_ = dotted(slot_at(b, 0).entry.glob);
    topIndex_ = range.Min();
  }
  if (bottomIndex_ == kRowsUnfinished || bottomIndex_ < range.Max()) {
    bottomName_ = dotted(slot_at(b, range.Max() - range.Min()).entry.glob);
    bottomIndex_ = range.Max();
  }
}

// Reads one entry into a buffer of its own and leaves the known edges alone. Finding nothing
// returns 0 with a cleared slot, so callers must test the name as well.
uint16_t CatalogEntries::GetSingleFile(CatalogSlot* out, const std::string& name, int16_t index) {
  uint8_t b[kSingleBytes];
  prepare(b, kSingleBytes, name, index);
  const uint16_t rc = GetBufferCommon(b, 1);
  if (rc != 0) return rc;
  *out = returned(b) > 0 ? slot_at(b, 0) : CatalogSlot{};
  return 0;
}

// The pointer goes into the block itself and lasts no longer than its contents.
void* CatalogEntries::GetItem(void* data, int offset) {
  auto* b = static_cast<uint8_t*>(data);
  if (b == nullptr || offset < 0 || offset >= returned(b)) return nullptr;
  return &slot_at(b, offset);
}

void CatalogEntries::QueryItemText(char* text, void* item, int column) {
  const auto* slot = static_cast<const CatalogSlot*>(item);
  std::string cell = "????";
  // The description may fill its field without a terminating zero, so the length is bounded by the
  // field.
  if (column == 0) cell.assign(slot->entry.description, strnlen(slot->entry.description, sizeof slot->entry.description));
  if (column == 1) cell = dotted(slot->entry.glob);
  // A status beyond the last text shows the last text instead of reading past the table.
  if (column == 2) cell = statusTexts_[std::min<size_t>(slot->cmStatus, kStatuses - 1)];
  std::memcpy(text, cell.c_str(), cell.size() + 1);
}

int CatalogEntries::QueryIconID(void* item) {
  struct Icon {
    uint32_t code;
    int icon;
  };
  static constexpr Icon kIcons[] = {{0x1030E301, 202}, {0x1030E302, 203}, {0x1030E401, 204}, {0x1030E402, 205},
                                    {0x1030E501, 206}, {0x1030E502, 207}, {0x1030E601, 208}, {0x1030E701, 209},
                                    {0x10301000, 210}, {0x2020E401, 211}, {0x1030E503, 212}, {0x1030E504, 213},
                                    {0x1030E801, 214}, {0x30100000, 215}};
  const uint32_t code = static_cast<const CatalogSlot*>(item)->entry.obj_type;
  for (const Icon& i : kIcons)
    if (i.code == code) return i.icon;
  return kOtherIcon;
}

int CatalogEntries::CompareItems(void* first, void* second) {
  const int c = dotted(static_cast<CatalogSlot*>(first)->entry.glob)
                    .compare(dotted(static_cast<CatalogSlot*>(second)->entry.glob));
  // The result is a code, not a sign: 1 when the first name sorts before the second, 2 when after,
  // 3 when equal. "A.B" against "A.C" gives 1.
  return c < 0 ? 1 : c == 0 ? 3 : 2;
}

// The copy has its own memory and does not depend on the block it came from; null is returned
// after the owner has been told.
void* CatalogEntries::CopyItem(void* item) {
  void* copy = co_malloc(connection_.taskWS(), sizeof(CatalogSlot), CO_TSKMEM, "Cat_copy");
  if (copy == nullptr) {
    owner_.listError(kNoMemory);
    return nullptr;
  }
  std::memcpy(copy, item, sizeof(CatalogSlot));
  return copy;
}

void CatalogEntries::SelectionsRunOut() { owner_.listError(kTooManySelections); }

void CatalogEntries::ColListBoxSel(void*, int) {}

void CatalogEntries::ColListBoxClk(void* item) { owner_.DoubleClick(*static_cast<CatalogSlot*>(item)); }

// Holds background reading during a drag; SliderEnd must follow to lift the hold.
void CatalogEntries::SliderStart() { SetBackgroundDisabled(++disabled_); }

void CatalogEntries::SliderMove(int position) { owner_.sliderMoved(position); }

void CatalogEntries::SliderEnd() { enableBackground(); }

// Turns a list row into an offset among the held rows: with 100 to 149 held, row 120 is item 20. A
// row not held gives an empty name.
std::string CatalogEntries::nameAt(int row) {
  const Range known = KnownRange();
  const void* item = row >= known.Min() && row <= known.Max() ? ItemAt(row - known.Min()) : nullptr;
  return item != nullptr ? dotted(static_cast<const CatalogSlot*>(item)->entry.glob) : std::string();
}

// Rereads the list from the given name on, keeping the selections. The 1 tells that the list was
// read anew; CharacterPress gives 0 when it merely moved or found nothing.
int CatalogEntries::refreshTo(const std::string& name) {
  refreshName_ = name;
  owner_.RecordSelections();
  Refresh(0);
  owner_.ReplaceSelections(0);
  return 1;
}

// Goes to the next entry beginning with the letter and wraps round at the end. The held rows below
// the top are tried first, then the server beyond them, then the entries before them, and last the
// held rows above the top.
int CatalogEntries::CharacterPress(char key) {
  if (std::isalpha(static_cast<unsigned char>(key)) == 0) return 0;
  const char k = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  const std::string mask = std::string(1, k) + "*";
  const auto starts = [k](const std::string& name) { return !name.empty() && name[0] == k; };
  const Range known = KnownRange();
  if (known.Max() < known.Min() || OwnerList() == nullptr) return refreshTo(mask);
  const int top = std::clamp(OwnerList()->CurrentTop(), known.Min(), known.Max());
  // One bit each for the first held name, the row at the top of the window and the last held name;
  // the tests below ask only whether any bit is set.
  const int state = (starts(topName_) ? 1 : 0) | (starts(nameAt(top)) ? 2 : 0) | (starts(bottomName_) ? 4 : 0);
  CatalogSlot found{};
  // No held name begins with the letter: does any entry?
  if (state == 0 && GetSingleFile(&found, mask, 0) == 0) return starts(dotted(found.entry.glob)) ? refreshTo(mask) : 0;
  for (int row = top + 1; row <= known.Max(); ++row) {
    const std::string name = nameAt(row);
    if (starts(name)) {
      OwnerList()->MoveTo(row);
      return 0;
    }
    // The names are taken to be in ascending order, so past the letter no later row can match.
    if (!name.empty() && name[0] > k) break;
  }
  const Range total = TotalRange();
  // The held rows are used up but the list goes on, so the entry just after the last held one is
  // asked for.
  if (state != 0 && total.Max() != known.Max() && GetSingleFile(&found, bottomName_, 1) == 0 &&
      starts(dotted(found.entry.glob)))
    return refreshTo(dotted(found.entry.glob));
  // Wrapping round: if the entry just before the held rows has the letter, its first entry lies
  // further up, and the mask finds it.
  if (state != 0 && total.Min() != known.Min() && GetSingleFile(&found, topName_, -1) == 0 &&
      starts(dotted(found.entry.glob)))
    return refreshTo(mask);
  for (int row = known.Min(); row < top; ++row)
    if (starts(nameAt(row))) {
      OwnerList()->MoveTo(row);
      return 0;
    }
  return 0;
}

// Keeps the name of the top visible row for the next GetBuffer; if that row is not held,
// refreshName_ stays as it was.
void CatalogEntries::GetRefreshGFN() {
  const Range known = KnownRange();
  if (known.Max() < known.Min() || OwnerList() == nullptr) return;
  const int top = OwnerList()->CurrentTop();
  if (top < known.Min() || top > known.Max()) return;
  if (const void* item = ItemAt(top - known.Min()))
    refreshName_ = dotted(static_cast<const CatalogSlot*>(item)->entry.glob);
}

// Fetches the status records under the same mask as the list, so that they cover the names
// matchCmStatus will look for.
void CatalogEntries::listCMS(const CatalogFilter& filter) {
  uint8_t f[kFilterBytes] = {};
  dc_glob mask{};
  co_dot_to_glob(connection_.taskWS(), &mask, filter.mask().c_str());
  std::memcpy(f, &mask, sizeof mask);
  const auto* tws = static_cast<const SW_TWS*>(connection_.taskWS());
  std::memcpy(f + kFilterTarget, tws->start_answer + RB_ON_TARGET, kTargetField - 1);
  store16le(f + kFilterView, kViewAll);
  if (cms_ != nullptr) co_free_int(connection_.taskWS(), cms_, "cm_status");
  // Pointer and count are cleared together after the old records are freed, so neither refers to
  // them during the call.
  cms_ = nullptr;
  cmsCount_ = 0;
  void* records = nullptr;
  const uint16_t rc = connection_.rbapi_list_entry(&records, &cmsCount_, f, kCmStatusDatabase, kCmStatusRecord,
                                                   kCmStatusRecord, "cm_status", owner_.window(), kTitle);
  cms_ = static_cast<uint8_t*>(records);
  // A short list is a notice, not an error; the records that came are kept and used.
  if (rc == kShortList) owner_.listNotice(kOpenFailed);
}

}  // namespace swcat
