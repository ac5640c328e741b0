// Rows sources read piece by piece in the background (see moravirt.h).
#include "ui/common/moravirt.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>

#include "mora/co/memory.h"

using mrxcv::Range;

namespace {

// A range is empty when its upper end lies below its lower end. This one has length 999 - 1000 + 1
// = 0 and contains no row, so the loops over `known_` do nothing with it.
const Range kEmpty(1000, 999);

bool empty(const Range& r) { return r.Max() < r.Min(); }
bool contains(const Range& r, int row) { return r.Min() <= row && row <= r.Max(); }
int length(const Range& r) { return r.Max() - r.Min() + 1; }
bool marker(int index) { return index == kFirstRow || index == kLastRow; }
bool unfinished(const Range& r) { return r.Min() == kRowsUnfinished || r.Max() == kRowsUnfinished; }

// The row a reference names within the total range.
int resolve(int row, const Range& total) {
  // With no rows the reference is handed back as it is, markers included; std::clamp also needs a
  // lower bound that is not above the upper. For a total of 1 to 50, kLastRow gives 50 and so does
  // row 70.
  if (empty(total)) return row;
  if (row == kFirstRow) return total.Min();
  if (row == kLastRow) return total.Max();
  return std::clamp(row, total.Min(), total.Max());
}

constexpr const char* kBase = "VirtualContentsList";

}  // namespace

// A failed allocation leaves `data` null. NewBuffer tests for that and deletes the object again.
ContentsBuffer::ContentsBuffer(int size) {
  data = co_malloc(rows_task(), static_cast<uint32_t>(size), CO_TSKMEM, "cont_buff");
  ROWS_TRC(3, "ContentsBuffer constructor", "allocating %d bytes for buffer", size);
  ROWS_TRC(3, "ContentsBuffer constructor", "buffer = %p", data);
}

ContentsBuffer::~ContentsBuffer() {
  if (data != nullptr) co_free_int(rows_task(), data, "ContentsBuffer destructor");
}

VirtualSelection::VirtualSelection(void* item_, int state_, int row_) : state(state_), row(row_), item(item_) {
  ROWS_TRACE("VirtualSelection Constrctor");
}

// Only a stored copy is owned by the selection. An in-memory selection points into a
// ContentsBuffer, which must not be freed through it.
VirtualSelection::~VirtualSelection() {
  ROWS_TRACE("VirtualSelection Destructor");
  if (state == kStoredCopy && item != nullptr) co_free_int(rows_task(), item, "VirtualSelection Destructor");
}

// Negative counts are taken as zero. The buffer slots start out null, and NewBuffer allocates each
// one when it is first needed.
VirtualContentsList::VirtualContentsList(int horizScroll, int maxItems, int maxSelections, int bufferSize,
                                         int numBuffers, int columns)
    : BaseContentsList(columns, horizScroll),
      selections_(static_cast<size_t>(std::max(maxSelections, 0)), nullptr),
      maxSelections_(std::max(maxSelections, 0)),
      buffers_(static_cast<size_t>(std::max(numBuffers, 0)), nullptr),
      bufferSize_(bufferSize) {
  ROWS_TRACE("VirtualContentsList constructor");
  SetMaxItems(maxItems);
}

VirtualContentsList::VirtualContentsList(int horizScroll, int maxItems, int maxSelections, int bufferSize,
                                         int numBuffers, int columns, int variableColumn, const int* widths)
    : VirtualContentsList(horizScroll, maxItems, maxSelections, bufferSize, numBuffers, columns) {
  setWidths(variableColumn, widths);
}

// The caller passes one int per column, the first as `width`, because setWidths reads `columns_`
// entries.
VirtualContentsList::VirtualContentsList(int horizScroll, int maxItems, int maxSelections, int bufferSize,
                                         int numBuffers, int columns, int variableColumn, int width, ...)
    : VirtualContentsList(horizScroll, maxItems, maxSelections, bufferSize, numBuffers, columns) {
  va_list more;
  va_start(more, width);
  const std::vector<int> widths = column_widths(columns, width, more);
  va_end(more);
  setWidths(variableColumn, widths.data());
}

void VirtualContentsList::setWidths(int variableColumn, const int* widths) {
  for (int c = 0; c < columns_; ++c) {
    ROWS_TRC(3, "VirtualContentsList constructor", "col %d, width = %d", c, widths[c]);
    SetColWidth(c, widths[c], c == variableColumn);
  }
}

// Once the buffers are gone, the in-memory selections hold dangling pointers. That does no harm,
// as their destructor frees stored copies only.
VirtualContentsList::~VirtualContentsList() {
  ROWS_TRACE("VirtualContentsList destructor");
  for (ContentsBuffer* b : buffers_) delete b;
  for (VirtualSelection* s : selections_) delete s;
}

// Without a list box a page counts as one row, which keeps the page arithmetic in SetReference
// valid.
int VirtualContentsList::displayable() const { return ownerList_ != nullptr ? ownerList_->Displayable() : 1; }

// Holds back the next three quick calls of ProcessNow, each of which takes one off the count. A
// call with `quick` 0 reads regardless.
void VirtualContentsList::Scrolling() {
  scrollDelay_ = 3;
  ROWS_TRC(3, kBase, "scroll_delay set to %d", scrollDelay_);
}

// The size of the whole list as last reported, not the number of rows in memory.
int VirtualContentsList::GetCount() { return std::max(length(total_), 0); }

void VirtualContentsList::UpdateList() {
  if (ownerList_ == nullptr) return;
  ROWS_TRC(3, kBase, "About to update list");
  ownerList_->UpdateContents(total_, known_, 1);
  ownerList_->UpdateVertScroll();
}

// Null means that the row is not loaded at present; `selected` is then left untouched.
void* VirtualContentsList::QueryItem(int row, int* selected) {
  if (!contains(known_, row)) {
    ROWS_TRC(4, kBase, "Item %d not in memory", row);
    return nullptr;
  }
  if (selected != nullptr) {
    *selected = FindSelection(row) != -1 ? 1 : 0;
    ROWS_TRC(2, kBase, "Selected = %d", *selected);
  }
  return knownItem(row);
}

// Decides what ProcessNow does next, without reading anything itself. `searchState_` becomes 1 for
// nothing to do, 2 for a new reading at `searchIndex_`, 3 or 4 for extending the known rows at
// their lower or upper end. A state of 5 is a refresh set by Refresh. ProcessNow calls this again
// after each buffer it adds, so one reference can lead to several readings.
void VirtualContentsList::SetReference(int reference, Range total) {
  constexpr const char* kFn = "VirtualContentsList::SetReference";
  ROWS_TRACE(kFn);
  reference_ = reference;
  total_ = total;
  const int r = resolve(reference == kKeepRequired ? requiredRow_ : reference, total);
  // The resolved row is remembered twice: `requiredRow_` serves kKeepRequired, and
  // `referenceCopy_` serves a Refresh with row 0.
  referenceCopy_ = requiredRow_ = r;
  // A refresh not read yet holds rows that are about to go (a new filter,
  // say): a move meanwhile makes the refresh read where the move went
  // rather than keeping those rows and reading beside them.
  if (searchState_ == 5 && reference != kKeepRequired) {
    searchIndex_ = marker(reference) ? reference : r;
    ROWS_TRC(3, kFn, "refresh pending: it reads at %d", searchIndex_);
    return;
  }
  const int shown = displayable();
  ROWS_TRC(3, kFn, "required item = %d", r);
  ROWS_TRC(3, kFn, "displayable   = %d", shown);
  // The first row of the page to show. Near the end it moves up so that the last page is full:
  // with a total of 1 to 100, 20 rows shown and row 95 required, 95 + 19 passes 100 and the top
  // becomes 81. A list shorter than the page keeps the required row.
  int top = r;
  if (ownerList_ != nullptr && total.Max() < top + shown - 1 && total.Max() - shown + 1 >= total.Min())
    top = total.Max() - shown + 1;
  ROWS_TRC(3, kFn, "Top index : %d", top);

  bool move = empty(total);
  if (!move && ownerList_ != nullptr) {
    // The known rows must cover the whole page. With 1 to 50 known and 20 rows shown, tops 1 to 31
    // are covered, while 32 would need row 51. The two tests that follow can take the decision
    // back, so their order matters.
    if (known_.Min() > top || top > known_.Max() - shown + 1) {
      ROWS_TRC(3, kFn, "top item does not cover all items to bottom of display");
      move = true;
    }
    // Too few rows for a page, but the required one is among them and a buffer is free: the known
    // rows are kept, and the choice further down can extend them instead of starting over.
    if (contains(known_, r) && shown > length(known_) && BuffersLeft() > 0) {
      ROWS_TRC(3, kFn, "Items do not fill screen, but we have item");
      move = false;
    }
    if (known_.Min() <= top && known_.Max() == total.Max()) {
      ROWS_TRC(3, kFn, "We have the last item - no need to move");
      move = false;
    }
  }

  if (move) {
    // The default for a move is a new reading. Clearing `lastBuffer_` abandons any reading under
    // way, so that the next ProcessNow starts with a fresh buffer.
    searchState_ = 2;
    lastBuffer_ = -1;
    // A row less than or exactly a page before the known rows is reached by extending them. With
    // 100 to 150 known and 20 rows shown, that is rows 80 to 99. The first row of the list is left
    // out, as it is read from the start.
    if (!empty(known_) && known_.Min() - shown <= r && r < known_.Min() && r != total.Min()) {
      ROWS_TRC(2, kFn, "ADD TO MIN");
      if (BuffersLeft() == 0) {
        ROWS_TRC(2, kFn, "No buffers - throwing away highest");
        const int b = FindBuffer(known_.Max());
        if (b == -1) {
          ROWS_TRC(4, kFn, "could not find buffer with item %d", known_.Max());
          return;
        }
        ROWS_TRC(3, kFn, "Going to throw away buffer %d", b);
        // Narrowing the known range to the rows before this buffer puts it wholly outside, which
        // makes AdjustKnownRange release it.
        AdjustKnownRange(Range(known_.Min(), buffers_[b]->range.Min() - 1));
      }
      searchState_ = 3;
      return;
    }
    // The same at the upper end. With 100 to 150 known and 20 rows shown, rows 131 to 169 qualify:
    // a known row counts too when its page runs past row 150.
    if (!empty(known_) && known_.Max() - shown < r && r < known_.Max() + shown && r != total.Max()) {
      ROWS_TRC(2, kFn, "ADD TO MAX");
      if (BuffersLeft() == 0) {
        ROWS_TRC(2, kFn, "No buffers - throwing away lowest");
        const int b = FindBuffer(known_.Min());
        if (b == -1) {
          ROWS_TRC(4, kFn, "could not find buffer with item %d", known_.Min());
          return;
        }
        ROWS_TRC(3, kFn, "Going to throw away buffer %d", b);
        AdjustKnownRange(Range(buffers_[b]->range.Max() + 1, known_.Max()));
      }
      searchState_ = 4;
      return;
    }
    // An end of the list is asked for by marker instead of by number, so that ProcessNow can take
    // the row from the total that the reading returns, even if the list has grown or shrunk.
    searchIndex_ = top == total.Min() ? kFirstRow : r == total.Max() ? kLastRow : r;
    ROWS_TRC(3, kFn, "search index = %d", searchIndex_);
    return;
  }

  // The page is covered. What follows only reads ahead, and it stops on an asynchronous line or
  // once `maxItems_` rows are known.
  searchState_ = 1;
  if (rows_async_line()) {
    ROWS_TRC(1, kFn, "Async connection - do not read any more until necessary");
    return;
  }
  if (maxItems_ <= length(known_)) return;
  const bool earlier = known_.Min() > total.Min();
  const bool later = known_.Max() < total.Max();
  if (earlier && !later) {
    searchState_ = 3;
  } else if (!earlier && later) {
    searchState_ = 4;
  } else if (earlier && later) {
    // The page that starts at the search index (the required row when the
    // index is an end marker): read on the side with fewer known rows.
    const int from = marker(searchIndex_) ? r : searchIndex_;
    // With 100 to 199 known, 20 rows shown and a page from 120, there are 199 - 120 - 20 + 1 = 60
    // rows after the page and 20 before it, so the earlier rows are read next.
    searchState_ = known_.Max() - from - shown + 1 < from - known_.Min() ? 4 : 3;
  }
}

// Carries out the state set by SetReference or Refresh. With `quick` set it makes one pass and
// leaves an unfinished reading for the next call; with 0 it loops until that reading ends.
// `lastBuffer_` holds the slot of a reading under way and is -1 between readings. The result is 0
// when there was nothing to do or the call was held back, else 1, also when the reading failed.
int VirtualContentsList::ProcessNow(int quick) {
  constexpr const char* kFn = "VirtualContentsList::ProcessNow";
  ROWS_TRACE(kFn);
  if (backgroundDisabled_ != 0) {
    ROWS_TRC(3, kFn, "Background disabled");
    return 0;
  }
  if (scrollDelay_ > 0 && quick != 0) {
    ROWS_TRC(3, kFn, "ignoring - scroll_delay = %d", scrollDelay_);
    --scrollDelay_;
    return 0;
  }
  if (searchState_ == 1) return 0;
  ROWS_TRC(3, kFn, "search state = %d", searchState_);
  ROWS_TRC(3, kFn, "search index = %d", searchIndex_);
  ROWS_TRC(3, kFn, "quick        = %d", quick);
  const bool around = searchState_ == 2 || searchState_ == 5;
  // A new reading or a refresh starts from nothing. The test of `lastBuffer_` limits this to its
  // first pass; on a later one it would release the very buffer being filled. ClearBuffer saves
  // the selections before the rows go.
  if (lastBuffer_ == -1 && around) {
    ROWS_TRC(3, kFn, "Clearing out buffers");
    for (size_t slot = 0; slot < buffers_.size(); ++slot)
      if (buffers_[slot] != nullptr && buffers_[slot]->inUse != 0) ClearBuffer(static_cast<int>(slot));
    known_ = kEmpty;
    if (ownerList_ != nullptr) ownerList_->ResetDisplayRange();
  }
  do {
    int continuation = 1;
    // A slot kept from the previous pass means that the same reading goes on, which the read
    // functions learn from `continuation`.
    if (lastBuffer_ == -1) {
      lastBuffer_ = NewBuffer(searchIndex_);
      continuation = 0;
      if (lastBuffer_ == -1) {
        ROWS_TRC(3, kFn, "Could not get a buffer");
        return 1;
      }
    }
    ContentsBuffer* buffer = buffers_[lastBuffer_];
    Range range(0, -1);
    // A copy, so that `total_` stays as it was until the result is accepted.
    Range total = total_;
    if (searchState_ == 2 || searchState_ == 5) {
      GetBuffer(searchIndex_, buffer->data, &range, &total, continuation);
      // The true end is known only now, so the required row is corrected to it.
      if (searchIndex_ == kLastRow) referenceCopy_ = requiredRow_ = total.Max();
      if (searchIndex_ == kFirstRow) referenceCopy_ = requiredRow_ = total.Min();
    } else if (searchState_ == 3 || searchState_ == 4) {
      const int edge = searchState_ == 3 ? known_.Min() : known_.Max();
      // The buffer that holds the outermost known row tells the read function where to go on from.
      const int a = FindBuffer(edge);
      if (a == -1) {
        ROWS_TRC(4, kFn, "Could not find buffer min %d", edge);
        return 1;
      }
      ContentsBuffer* adjacent = buffers_[a];
      if (searchState_ == 3) {
        GetPrevBuffer(adjacent->data, adjacent->range, buffer->data, &range, &total, continuation);
      } else {
        GetNextBuffer(adjacent->data, adjacent->range, buffer->data, &range, &total, continuation);
      }
    } else {
      ROWS_TRC(4, kFn, "Bad search state %d", searchState_);
      return 1;
    }
    if (ownerList_ != nullptr) ownerList_->SetBusy(0);
    ROWS_TRC(3, kFn, "new buffer range %d -> %d", range.Min(), range.Max());
    ROWS_TRC(3, kFn, "new total range %d -> %d", total.Min(), total.Max());

    // In place of a row, the lower end can carry a request to start again from the first or the
    // last row. Refresh clears `lastBuffer_`, so the loop ends here and the next call does the
    // reading.
    if (range.Min() == kRowsReadFromFirst || range.Min() == kRowsReadFromLast) {
      ROWS_TRC(3, kFn, "Refresh requested");
      Refresh(range.Min() == kRowsReadFromFirst ? kFirstRow : kLastRow);
      if (ownerList_ != nullptr) ownerList_->SetBusy(1);
    } else if (empty(total) && !unfinished(range)) {
      ROWS_TRC(3, kFn, "List empty");
      // The buffer taken for the reading holds nothing: it is free again.
      buffer->inUse = 0;
      lastBuffer_ = -1;
      total_ = total;
      AdjustKnownRange(kEmpty);
      if (ownerList_ != nullptr) {
        ownerList_->UpdateContents(total_, known_, 1);
        ownerList_->UpdateVertScroll();
      }
      searchState_ = 1;
      return 1;
    } else if (unfinished(range)) {
      // `lastBuffer_` is kept, so the next pass goes on filling the same buffer.
      if (ownerList_ != nullptr) ownerList_->SetBusy(1);
      // A row past the list as the server now counts it is read at the
      // nearest end instead.
      if (around && !marker(searchIndex_)) {
        if (total.Max() < searchIndex_) {
          ROWS_TRC(3, kFn, "Adjusting search index to %d", total.Max());
          SetReference(total.Max(), total);
        } else if (searchIndex_ < total.Min()) {
          ROWS_TRC(3, kFn, "Adjusting search index to %d", total.Min());
          SetReference(total.Min(), total);
        }
      }
    } else {
      ROWS_TRC(3, kFn, "Adding buffer");
      AddBuffer(buffer, &range, &total, searchState_ == 5 ? 1 : 0);
      lastBuffer_ = -1;
      // Chooses the next step now that the new rows are known. kKeepRequired also gets past the
      // test for a pending refresh in SetReference, which would otherwise leave the state at 5.
      SetReference(kKeepRequired, total);
      ROWS_TRC(3, kFn, "new search state = %d", searchState_);
      ROWS_TRC(3, kFn, "new search index = %d", searchIndex_);
    }
  } while (quick == 0 && lastBuffer_ != -1);
  return 1;
}

// Gives the first slot that is null or not in use, allocating its memory if needed, and marks it
// as in use. -1 means that none could be had.
int VirtualContentsList::NewBuffer(int row) {
  constexpr const char* kFn = "VirtualContentsList::NewBuffer";
  ROWS_TRACE(kFn);
  // Each pass either takes a slot or gives up one buffer; the pool bounds
  // the passes.
  for (size_t pass = 0; pass <= buffers_.size(); ++pass) {
    for (size_t slot = 0; slot < buffers_.size(); ++slot) {
      ContentsBuffer*& b = buffers_[slot];
      if (b == nullptr) {
        ROWS_TRC(3, kFn, "Creating buffer %d", static_cast<int>(slot));
        b = new ContentsBuffer(bufferSize_);
        if (b->data == nullptr) {
          ROWS_TRC(4, kFn, "No memory for another buffer");
          delete b;
          b = nullptr;
          // Goes on after a failed allocation, since a later slot may hold a buffer that is
          // already allocated and free.
          continue;
        }
      } else if (b->inUse != 0) {
        continue;
      }
      b->inUse = 1;
      return static_cast<int>(slot);
    }
    // Only a new reading may push other rows out. Any other reading is given up, and the state
    // goes back to idle.
    if (searchState_ != 2) {
      ROWS_TRC(3, kFn, "could not find buffer, but not esential");
      searchState_ = 1;
      return -1;
    }
    // Taken in 64 bits, so that no two int values can overflow the difference.
    const int64_t toMin = std::llabs(int64_t{row} - known_.Min());
    const int64_t toMax = std::llabs(int64_t{row} - known_.Max());
    // The end farther from the wanted row is given up. For row 120 with 100 to 200 known, the
    // distances are 20 and 80, so the buffer with row 200 goes.
    const int victim = toMin < toMax ? known_.Max() : known_.Min();
    ROWS_TRC(3, kFn, "Going to throw away the buffer with %d", victim);
    const int b = FindBuffer(victim);
    if (b == -1) {
      ROWS_TRC(4, kFn, "Could not find a buffer to throw away!");
      return -1;
    }
    ROWS_TRC(3, kFn, "Going to throw away buffer %d", b);
    const Range held = buffers_[b]->range;
    // Cuts the buffer off the end it lies at. If it covers all the known rows, say 100 to 149, the
    // result is 150 to 149, an empty range.
    AdjustKnownRange(held.Min() > known_.Min() ? Range(known_.Min(), held.Min() - 1)
                                               : Range(held.Max() + 1, known_.Max()));
  }
  return -1;
}

void* VirtualContentsList::BufferData(int slot) const {
  if (slot < 0 || static_cast<size_t>(slot) >= buffers_.size() || buffers_[slot] == nullptr) return nullptr;
  return buffers_[slot]->data;
}

// The `inUse` test is needed because a released buffer keeps its old range.
int VirtualContentsList::FindBuffer(int row) {
  for (size_t slot = 0; slot < buffers_.size(); ++slot) {
    const ContentsBuffer* b = buffers_[slot];
    if (b != nullptr && b->inUse != 0 && contains(b->range, row)) {
      ROWS_TRC(2, kBase, "buffer for %d in buffer%d (%d->%d)", row, static_cast<int>(slot), b->range.Min(),
             b->range.Max());
      return static_cast<int>(slot);
    }
  }
  ROWS_TRC(2, kBase, "buffer not found for index %d", row);
  return -1;
}

// Expects `known_` to be set to its new range already. With rows known from 100 and a buffer that
// starts at 80, row 105 is entry 5 of the items and entry 25 of the buffer.
void VirtualContentsList::ReadItem(int row) {
  const int s = FindBuffer(row);
  if (s == -1) {
    ROWS_TRC(4, kBase, "Could not find buffer for %d", row);
    return;
  }
  void*& item = items()[static_cast<size_t>(row - known_.Min())];
  item = GetItem(buffers_[s]->data, row - buffers_[s]->range.Min());
  ROWS_TRC(1, kBase, "items[%d] = %p", row - known_.Min(), item);
}

// Joins the new rows to the known ones if they adjoin, else replaces them. `force` reaches the
// list box as 1 for a refresh, for the first rows and for a replacement.
void VirtualContentsList::AddBuffer(ContentsBuffer* buffer, Range* range, Range* total, int force) {
  constexpr const char* kFn = "VirtualContentsList::AddBuffer";
  ROWS_TRC(3, kFn, "known range %d -> %d", known_.Min(), known_.Max());
  ROWS_TRC(3, kFn, "Adding buffer %d -> %d", range->Min(), range->Max());
  ROWS_TRC(3, kFn, "force = %d", force);
  // Must come before AdjustKnownRange, which finds the buffer of each row by its range.
  buffer->range = *range;
  const Range got = buffer->range;
  Range wanted = known_;
  if (empty(known_)) {
    ROWS_TRC(3, kFn, "No items yet..");
    wanted = got;
    force = 1;
  } else if (got.Min() == known_.Max() + 1 || got.Max() == known_.Min() - 1) {
    ROWS_TRC(3, kFn, "ranges append");
    if (got.Min() < known_.Min()) {
      wanted = Range(got.Min(), known_.Max());
    } else if (got.Max() > known_.Max()) {
      wanted = Range(known_.Min(), got.Max());
    }
  } else {
    ROWS_TRC(3, kFn, "ranges different");
    wanted = got;
    ROWS_TRC(3, kFn, "Clearing out buffers");
    for (size_t slot = 0; slot < buffers_.size(); ++slot) {
      // The new buffer is in use too, but its rows are the ones to keep.
      if (buffers_[slot] == nullptr || buffers_[slot] == buffer || buffers_[slot]->inUse == 0) continue;
      ROWS_TRC(3, kFn, "clearing %d", static_cast<int>(slot));
      ClearBuffer(static_cast<int>(slot));
    }
    known_ = kEmpty;
    if (ownerList_ != nullptr) ownerList_->ResetDisplayRange();
    force = 1;
  }
  total_ = *total;
  // The list may have changed size with this reading: a wanted range of 100 to 199 with a total of
  // 1 to 180 becomes 100 to 180.
  int low = std::min(std::max(wanted.Min(), total_.Min()), total_.Max());
  int high = std::min(std::max(wanted.Max(), total_.Min()), total_.Max());
  ROWS_TRC(3, kFn, "new known range %d -> %d", low, high);
  ROWS_TRC(3, kFn, "total range %d -> %d", total_.Min(), total_.Max());
  AdjustKnownRange(Range(low, high));
  if (ownerList_ != nullptr) ownerList_->UpdateContents(total_, known_, force);
}

// Moves the known range and keeps buffers, item pointers and selections in step with it. The order
// matters: buffers are released while the selections' pointers into them still hold, the kept
// pointers are shifted, the new rows are read, and stored selections are matched last, against the
// new rows.
void VirtualContentsList::AdjustKnownRange(Range wanted) {
  constexpr const char* kFn = "VirtualContentsList::AdjustKnownRange";
  const Range old = known_;
  ROWS_TRC(3, kFn, "Changing range from %d -> %d to %d -> %d", old.Min(), old.Max(), wanted.Min(), wanted.Max());
  // With `maxItems_` 100, a wanted range of 1 to 150 becomes 51 to 150.
  if (length(wanted) > maxItems_) {
    // The upper end stays.
    wanted = Range(wanted.Max() - maxItems_ + 1, wanted.Max());
    ROWS_TRC(3, kFn, "CLIPPING range, min = %d", wanted.Min());
  }
  if (empty(old)) {
    known_ = wanted;
    for (int r = wanted.Min(); r <= wanted.Max(); ++r) ReadItem(r);
  } else {
    for (size_t slot = 0; slot < buffers_.size(); ++slot) {
      const ContentsBuffer* b = buffers_[slot];
      if (b == nullptr || b->inUse == 0) continue;
      // A buffer that still holds one wanted row stays in use as a whole.
      if (b->range.Max() < wanted.Min() || wanted.Max() < b->range.Min()) {
        ROWS_TRC(3, kFn, "clearing buffer %d: %d -> %d", static_cast<int>(slot), b->range.Min(), b->range.Max());
        ClearBuffer(static_cast<int>(slot));
      }
    }
    known_ = wanted;
    // Each kept row's pointer moves to its new entry, in the order that
    // overwrites none before it moved.
    std::vector<void*>& item = items();
    const auto move = [&](int r) {
      if (contains(old, r)) item[static_cast<size_t>(r - wanted.Min())] = item[static_cast<size_t>(r - old.Min())];
    };
    // Going from 100-149 to 90-149, row 100 moves from entry 0 to entry 10, where row 110 still
    // is. Hence the last row moves first. With an unchanged lower end the entries are already in
    // place.
    if (wanted.Min() < old.Min()) {
      for (int r = wanted.Max(); r >= wanted.Min(); --r) move(r);
    } else if (wanted.Min() > old.Min()) {
      for (int r = wanted.Min(); r <= wanted.Max(); ++r) move(r);
    }
    for (int r = wanted.Min(); r <= wanted.Max(); ++r) {
      if (contains(old, r)) continue;
      ROWS_TRC(1, kFn, "reading in item %d", r);
      ReadItem(r);
    }
  }
  BringSelectionsBack(old);
}

// Gives the slot back but keeps its memory for the next reading. `known_` is not changed here, so
// the caller has to bring it in line afterwards.
void VirtualContentsList::ClearBuffer(int slot) {
  ContentsBuffer* b = buffers_[slot];
  ROWS_TRC(3, kBase, "current select = %d", currentSelect_);
  // From the last: a selection that cannot be kept leaves the array.
  for (int i = currentSelect_ - 1; i >= 0; --i) {
    const VirtualSelection* s = selections_[i];
    if (s->state != VirtualSelection::kInMemory || !contains(b->range, s->row)) continue;
    ROWS_TRC(3, kBase, "Copying selection %d, index %d", i, s->row);
    SelectionStateChange(i, 0, -1);
  }
  ROWS_TRC(3, kBase, "Marking buffer %d as unused", slot);
  b->inUse = 0;
}

// Null slots count as well, since NewBuffer can still fill them.
int VirtualContentsList::BuffersLeft() {
  return static_cast<int>(
      std::count_if(buffers_.begin(), buffers_.end(), [](const ContentsBuffer* b) { return b == nullptr || b->inUse == 0; }));
}

// Only records the request; ProcessNow does the reading and drops the buffers held until then. Row
// 0 stands for the last reference.
void VirtualContentsList::Refresh(int row) {
  ROWS_TRC(3, kBase, "index = %d", row);
  const int r = row == 0 ? referenceCopy_ : row;
  searchIndex_ = r;
  searchState_ = 5;
  lastBuffer_ = -1;
  // An end marker is resolved with the old total for now. ProcessNow corrects it from the total
  // that the reading returns.
  requiredRow_ = empty(total_) ? r : r == kFirstRow ? total_.Min() : r == kLastRow ? total_.Max() : r;
  referenceCopy_ = requiredRow_;
}

// --- The stored selections.

int VirtualContentsList::FindSelection(int row) {
  // Stored copies are passed over: their row number dates from when they left memory and may by
  // now belong to another row.
  for (int i = 0; i < currentSelect_; ++i) {
    if (selections_[i]->state == VirtualSelection::kInMemory && selections_[i]->row == row) {
      ROWS_TRC(3, kBase, "Found selection %d at %d", row, i);
      return i;
    }
  }
  return -1;
}

// Keeps the selections packed: the first `currentSelect_` entries are set and those after them
// null, which GetNextSelected relies on. The next selection takes over `index`, so a loop going
// forward must not step on after a removal.
void VirtualContentsList::removeSelection(int index) {
  delete selections_[index];
  std::move(selections_.begin() + index + 1, selections_.begin() + currentSelect_, selections_.begin() + index);
  selections_[--currentSelect_] = nullptr;
}

void VirtualContentsList::SelectItem(int row, int select) {
  constexpr const char* kFn = "VirtualContentsList::SelectItem";
  ROWS_TRACE(kFn);
  ROWS_TRC(3, kFn, "position = %d, select = %d", row, select);
  ROWS_TRC(3, kFn, "current select (start) = %d", currentSelect_);
  if (!contains(total_, row)) {
    ROWS_TRC(4, kFn, "bad position %d", row);
    return;
  }
  bool redraw = false;
  if (select != 0) {
    if (FindSelection(row) != -1) {
      ROWS_TRC(3, kFn, "item %d already selected", row);
      return;
    }
    ROWS_TRC(3, kFn, "selecting");
    if (currentSelect_ == maxSelections_) {
      SelectionsRunOut();
      return;
    }
    if (!contains(known_, row)) {
      ROWS_TRC(3, kFn, "Selecting an item not in memory = %d", row);
      ROWS_TRC(3, kFn, "known range = %d -> %d", known_.Min(), known_.Max());
      searchIndex_ = row;
      searchState_ = 2;
      lastBuffer_ = -1;
      // Reads to the end at once rather than in the background, because the selection needs a
      // pointer to the row.
      ProcessNow(0);
      redraw = true;
      // Nothing to point to when the reading did not bring the row in:
      // the row is not selected.
      if (!contains(known_, row)) {
        ROWS_TRC(4, kFn, "Item was not within known range!");
        return;
      }
    }
    // The place is after the leading stored copies and then after the lower rows that follow them.
    // With a stored copy and rows 5 and 12 selected, row 8 goes in at index 2.
    int place = 0;
    while (place < currentSelect_ && selections_[place]->state == VirtualSelection::kStoredCopy) ++place;
    while (place < currentSelect_ && selections_[place]->state == VirtualSelection::kInMemory &&
           selections_[place]->row < row)
      ++place;
    ROWS_TRC(3, kFn, "Inserting new selection at %d", place);
    // Needs one free entry at the end, which the test against `maxSelections_` has ensured.
    std::move_backward(selections_.begin() + place, selections_.begin() + currentSelect_,
                       selections_.begin() + currentSelect_ + 1);
    selections_[place] = new VirtualSelection(knownItem(row), VirtualSelection::kInMemory, row);
    ++currentSelect_;
  } else {
    ROWS_TRC(3, kFn, "Deselecting");
    const int i = FindSelection(row);
    if (i == -1) {
      ROWS_TRC(3, kFn, "item %d not selected", row);
      return;
    }
    removeSelection(i);
  }
  if (redraw && ownerList_ != nullptr) {
    ROWS_TRC(3, kFn, "redrawing list after selecting");
    ownerList_->UpdateContents(total_, known_, 1);
  }
  if (currentSelect_ > 0 && ownerList_ != nullptr) {
    ownerList_->SetFirstSelected(selections_[0]->row);
    ROWS_TRC(3, kFn, "Index of first selected = %d", selections_[0]->row);
  }
  ROWS_TRC(3, kFn, "current select (exit) = %d", currentSelect_);
}

void VirtualContentsList::DeSelectItem(void* item) {
  constexpr const char* kFn = "VirtualContentsList::DeSelectItem";
  ROWS_TRACE(kFn);
  ROWS_TRC(3, kFn, "current select (start) = %d", currentSelect_);
  // In a multiple-selection list box the box itself must clear its mark, so a loaded row is
  // deselected through it. Otherwise the entry is removed directly.
  for (int i = 0; i < currentSelect_;) {
    VirtualSelection* s = selections_[i];
    if (s->item != item) {
      ++i;
      continue;
    }
    ROWS_TRC(3, kFn, "Found item at %d", i);
    if (ownerList_ != nullptr && ownerList_->MultipleSelection() != 0 && s->state == VirtualSelection::kInMemory) {
      ROWS_TRC(3, kFn, "Item in memory - passing to list box");
      // If the count did not change, the entry is still there, and stepping past it keeps the loop
      // from running forever.
      const int before = currentSelect_;
      ownerList_->UpdateSelected(s->row, 0);
      // The list box deselected it through SelectItem: entry i is the next.
      if (currentSelect_ == before) ++i;
      continue;
    }
    ROWS_TRC(3, kFn, "Item not visible in a multi-sel list - deleteing by hand");
    removeSelection(i);
    break;
  }
  ROWS_TRC(3, kFn, "current select (exit) = %d", currentSelect_);
}

int VirtualContentsList::GetNoSelected() { return currentSelect_; }

void* VirtualContentsList::GetFirstSelected() {
  selectionCursor_ = 0;
  return currentSelect_ > 0 ? selections_[0]->item : nullptr;
}

// Null goes on from the cursor; an item sets the cursor to its own entry first. An item that is
// not selected puts the cursor at -1, so the walk begins with the first selection.
void* VirtualContentsList::GetNextSelected(void* after) {
  ROWS_TRC(3, kBase, "last select = %d", selectionCursor_);
  if (after != nullptr) {
    int i = 0;
    while (i < currentSelect_ && selections_[i]->item != after) ++i;
    selectionCursor_ = i < currentSelect_ ? i : -1;
  }
  // Keeps the step inside the array: with room for 10 selections, a cursor of 9 ends the walk.
  // With fewer selected, the null entry after the last one ends it.
  if (selectionCursor_ >= maxSelections_ - 1) return nullptr;
  ++selectionCursor_;
  void* item = selections_[selectionCursor_] != nullptr ? selections_[selectionCursor_]->item : nullptr;
  ROWS_TRC(3, kBase, "Returning %p", item);
  return item;
}

// A selection held as a stored copy gives 0, as its row is not in the known range.
int VirtualContentsList::IsInContext(void* item) {
  for (int i = 0; i < currentSelect_; ++i) {
    if (selections_[i]->item == item && selections_[i]->state == VirtualSelection::kInMemory) {
      ROWS_TRC(3, kBase, "Found item at %d", i);
      ROWS_TRC(3, kBase, "Item in memory - return in context");
      return 1;
    }
  }
  return 0;
}

// Switches a selection between pointing into a buffer and owning a copy. The entry is replaced by
// a new object in the same place, except that it is removed when the copy fails.
void VirtualContentsList::SelectionStateChange(int selection, int comingIn, int row) {
  ROWS_TRC(3, kBase, "index = %d", selection);
  VirtualSelection* s = selection < currentSelect_ ? selections_[selection] : nullptr;
  if (s == nullptr) {
    ROWS_TRC(4, kBase, "selection %d, does not exit!", selection);
    return;
  }
  if (comingIn != 0) {
    ROWS_TRC(3, kBase, "Item (now) %d coming into range", row);
    if (!contains(known_, row)) {
      ROWS_TRC(4, kBase, "Item was not within known range!");
      return;
    }
    // Deleting the old object frees the copy, so pointers to it that were handed out earlier are
    // no longer valid.
    if (s->state == VirtualSelection::kStoredCopy) {
      selections_[selection] = new VirtualSelection(knownItem(row), VirtualSelection::kInMemory, row);
      delete s;
    }
    return;
  }
  ROWS_TRC(3, kBase, "Item %d going out of range", s->row);
  ROWS_TRC(3, kBase, "state %d", s->state);
  if (s->state != VirtualSelection::kInMemory) return;
  ROWS_TRC(3, kBase, "Copying item %d", s->row);
  // The selection's own pointer is its row's item in the buffer, also when
  // a clipped known range no longer covers the row.
  void* copy = CopyItem(s->item);
  if (copy == nullptr) {
    // Its buffer is about to be refilled with other rows: a selection that
    // kept pointing into it would name another item. It is dropped.
    ROWS_TRC(4, kBase, "Could not copy selection - will probably loose it");
    removeSelection(selection);
    return;
  }
  ROWS_TRC(3, kBase, "Copied item to %p", copy);
  selections_[selection] = new VirtualSelection(copy, VirtualSelection::kStoredCopy, s->row);
  delete s;
}

// Compares each stored copy with the rows that have just come in; rows of the old range are
// skipped. A result of 3 means the same item and ties the selection to the row, 1 ends the search
// for that selection, and other values go on to the next row. Ending on 1 requires CompareItems to
// follow the order of the list.
void VirtualContentsList::BringSelectionsBack(Range old) {
  ROWS_TRC(3, kBase, "current select = %d", currentSelect_);
  ROWS_TRC(3, kBase, "old range : %d -> %d", old.Min(), old.Max());
  ROWS_TRC(3, kBase, "known range : %d -> %d", known_.Min(), known_.Max());
  for (int i = 0; i < currentSelect_; ++i) {
    if (selections_[i]->state != VirtualSelection::kStoredCopy) continue;
    for (int r = known_.Min(); r <= known_.Max(); ++r) {
      void* item = knownItem(r);
      if (contains(old, r) || item == nullptr) continue;
      ROWS_TRC(3, kBase, "index for selection[%d] = %d", i, r);
      const int c = CompareItems(selections_[i]->item, item);
      if (c == 3) {
        ROWS_TRC(3, kBase, "throwing away copy of selection %d", i);
        SelectionStateChange(i, 1, r);
        break;
      }
      if (c == 1) {
        ROWS_TRC(3, kBase, "Item after, stop searching");
        break;
      }
    }
  }
}

// --- The base versions of the concrete list's operations.

void VirtualContentsList::GetBuffer(int, void*, Range*, Range*, int) {
  ROWS_TRC(4, kBase, "Base virtual function called!");
}

void VirtualContentsList::GetNextBuffer(void*, Range, void*, Range*, Range*, int) {
  ROWS_TRC(4, kBase, "Base virtual function called!");
}

void VirtualContentsList::GetPrevBuffer(void*, Range, void*, Range*, Range*, int) {
  ROWS_TRC(4, kBase, "Base virtual function called!");
}

void* VirtualContentsList::GetItem(void*, int) {
  ROWS_TRC(4, kBase, "Base virtual function called!");
  return nullptr;
}

// Without an override a selection is dropped when its buffer is released, because
// SelectionStateChange gets no copy.
void* VirtualContentsList::CopyItem(void*) {
  ROWS_TRC(4, kBase, "Base virtual function called!");
  return nullptr;
}

// 4 is neither a match nor a reason to stop, so a stored copy stays one.
int VirtualContentsList::CompareItems(void*, void*) {
  ROWS_TRC(4, kBase, "Base virtual function called!");
  return 4;
}

void VirtualContentsList::SelectionsRunOut() { ROWS_TRC(4, kBase, "No more room for selections!"); }

// --- The controller.

VirtualController::VirtualController(int maxLists) : lists_(static_cast<size_t>(std::max(maxLists, 0)), nullptr) {
  ROWS_TRC(3, "VirtualController constructor", "max lists = %d", maxLists);
}

// The list is not owned. It must be taken out with RemoveVirtual before it is destroyed, since
// ProcessNow calls through the pointer.
void VirtualController::AddVirtual(VirtualContentsList* list) {
  const auto slot = std::find(lists_.begin(), lists_.end(), nullptr);
  if (slot == lists_.end()) {
    ROWS_TRC(4, "VirtualController::AddVirtual", "No more room for virtual lists");
    return;
  }
  ROWS_TRC(3, "VirtualController::AddVirtual", "Adding list at %d", static_cast<int>(slot - lists_.begin()));
  *slot = list;
}

// Clears the slot without moving the others, so `current_` stays valid.
void VirtualController::RemoveVirtual(VirtualContentsList* list) {
  bool found = false;
  for (VirtualContentsList*& l : lists_) {
    if (l != list) continue;
    l = nullptr;
    found = true;
  }
  if (!found) ROWS_TRC(4, "VirtualController::RemoveVirtual", "Virtual controller was not in list");
}

// Serves the lists in turn and returns after the first that had something to do, so that a busy
// list cannot hold up the rest. With three slots and `current_` at 1, the order is 2, 0, 1.
void VirtualController::ProcessNow() {
  reserved_ = 0;
  if (lists_.empty()) return;
  const int32_t start = current_;
  const int32_t n = static_cast<int32_t>(lists_.size());
  do {
    current_ = (current_ + 1) % n;
    if (lists_[current_] != nullptr && lists_[current_]->ProcessNow(1) != 0) return;
  } while (current_ != start);
}
