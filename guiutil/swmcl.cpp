// The library's multi-column list box and its container handler (swmcl.h).
#include "guiutil/swmcl.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/co/trace.h"
#include "platform/corbel/event.h"

// Shows a long source list through a container that holds rows for just a window of it, and keeps
// both in step. Three numberings meet here: item numbers of the source, row positions counted from
// display_.Min(), and scroll positions counted from total_.Min(). Scroll and key events enter
// through the handler, which turns them into an item for MoveTo; the source is moved first, then
// UpdateContents either rebuilds the rows in Populate or scrolls to one already held. Selections
// and double clicks go the other way, through LBSelect and LBClick to the source. Rows appear once
// Show has run, and the container belongs to the list box.
#define SW_TRC(level, function, ...) co_trc2(sw_task_context, (level), TRC_GI, (function), __VA_ARGS__)

namespace vuut {

namespace {

// Both ends belong to the range. A range whose Max is below its Min holds no item, which is how
// the range set by ResetDisplayRange matches nothing.
bool inside(int32_t item, const mrxcv::Range& r) { return item >= r.Min() && item <= r.Max(); }
constexpr const char* kQuitting = "<><><><><> QUITTING";

}  // namespace

// ---- ContainerHandler ----

ContainerHandler::ContainerHandler(BaseColumnListBox* listBox) : listBox_(listBox) {
  co_trc_scope scope(sw_task_context, "ContainerHandler constructor");
}

// Works out a new scroll position from the message, moves the list there, then moves the selection
// for the arrow keys. Events that end up neither moving the list nor being claimed go on to the
// toolkit's handler. Everything here counts from 0; total.Min() is added back just before MoveTo.
bool ContainerHandler::dispatchHandlerEvent(corbel::Event& e) {
  static constexpr const char* fn = "ContainerHandler::dispatchHandlerEvent";
  co_trc_scope scope(sw_task_context, fn);
  corbel::Container* control = listBox_->GetControl()->Control();
  if (control == nullptr || (e.msg() != corbel::kMsgVScroll && e.msg() != corbel::kMsgKeyDown)) {
    SW_TRC(1, fn, "Calling default Container handler");
    return corbel::ContainerHandler::dispatchHandlerEvent(e);
  }
  const mrxcv::Range total = listBox_->TotalRange();
  const int32_t last = total.Max() - total.Min();
  // The bar's box stops where its last page starts, short of the list's
  // last item: the position the list box gave it is its required item.
  const BaseContentsList* contents = listBox_->Contents();
  // With a total range of 10..59 and a required row of 25, pos is 15 and last is 49. The inner max
  // keeps the upper bound at 0 for an empty list, because std::clamp is undefined when its upper
  // bound is below its lower one.
  int32_t pos = contents != nullptr ? std::clamp(contents->RequiredRow() - total.Min(), 0, std::max(last, 0))
                                    : control->scrollPosition();
  bool move = false;
  int step = 0;
  bool taken = false;
  int32_t result = 0;
  const auto code = static_cast<uint16_t>(e.wparam() & 0xFFFF);
  if (e.msg() == corbel::kMsgVScroll) {
    SW_TRC(2, fn, "WM_VSCROLL");
    if (code == corbel::kScrollLineUp) {
      SW_TRC(2, fn, "SB_LINEUP");
      // At either end pos stays put and move stays false, so the event falls through to the
      // default handler.
      if (pos > 0) --pos, move = true;
    } else if (code == corbel::kScrollLineDown) {
      SW_TRC(2, fn, "SB_LINEDOWN");
      if (pos < last) ++pos, move = true;
    } else if (code == corbel::kScrollThumbTrack) {
      SW_TRC(2, fn, "SB_THUMBTRACK");
      // The whole position: the message's high half ends at 65,535 items.
      pos = std::clamp(e.scrollPosition(), 0, std::max(last, 0));
      move = true;
    } else if (code == corbel::kScrollThumbPosition) {
      SW_TRC(2, fn, "SB_THUMBPOSITION");
      // The list follows the thumb while it is being tracked, so nothing is moved here. The event
      // is merely claimed, with result 1, when lparam carries this control's id.
      if (e.lparam() == control->id()) {
        SW_TRC(4, fn, "for this scroll bar");
        taken = true;
        result = 1;
      }
    } else if (code == corbel::kScrollTop || code == corbel::kScrollBottom || code == corbel::kScrollEnd) {
      SW_TRC(2, fn, "SB_ENDSCROLL");
    }
  } else {
    SW_TRC(2, fn, "WM_KEYDOWN");
    if (code == corbel::kVkHome) {
      SW_TRC(2, fn, "VK_HOME");
      // Home and End move the list but leave `taken` false, so the default handler still receives
      // the key afterwards and can act on its own rows.
      listBox_->ToTop();
    } else if (code == corbel::kVkEnd) {
      SW_TRC(2, fn, "VK_END");
      listBox_->ToBottom();
    } else if (code == corbel::kVkPrior || code == corbel::kVkNext) {
      SW_TRC(2, fn, code == corbel::kVkPrior ? "VK_PAGEUP" : "VK_PAGEDOWN");
      SW_TRC(4, fn, "scr pos was %ld", static_cast<long>(pos));
      const int32_t page = listBox_->Displayable();
      // A page is the number of rows that fit. With last = 99 and a page of 10, page down from 95
      // stops at 99 and page up from 5 stops at 0. The outer max covers an empty list, where last
      // is negative.
      pos = code == corbel::kVkPrior ? std::max(pos - page, 0) : std::max(std::min(pos + page, last), 0);
      SW_TRC(4, fn, "scr pos is %ld", static_cast<long>(pos));
      move = true;
    } else if (code == corbel::kVkUp || code == corbel::kVkDown) {
      const bool down = code == corbel::kVkDown;
      SW_TRC(4, fn, down ? "VK_DOWN" : "VK_UP");
      if (down ? pos < last : pos > 0) {
        SW_TRC(4, fn, "scr pos was %ld", static_cast<long>(pos));
        pos += down ? 1 : -1;
        move = true;
      }
      // Set even when pos is already at an end: the list cannot scroll further, but the selection
      // may still have rows to move through.
      step = down ? 1 : -1;
    }
  }
  if (move) {
    // Back from the zero-based position to an item number of the source.
    const int32_t item = pos + total.Min();
    SW_TRC(4, fn, "Updating position; giving item pos is %ld (adjusted by %ld)", static_cast<long>(item),
           static_cast<long>(total.Min()));
    // MoveTo may replace all rows and also sets the scroll bar, so scroll drawing is held back
    // around it. The bar is then set once more with drawing on again.
    control->suspendScrollDrawing(true);
    listBox_->MoveTo(item);
    control->suspendScrollDrawing(false);
    listBox_->UpdateVertScroll();
    taken = true;
  }
  if (step != 0) {
    // Must come after the move. MoveTo may have rebuilt the rows, and stepSelection looks them up
    // afresh, so it works on the records now in the control.
    stepSelection(step > 0);
    taken = true;
  }
  if (!taken) {
    SW_TRC(1, fn, "Calling default Container handler");
    return corbel::ContainerHandler::dispatchHandlerEvent(e);
  }
  SW_TRC(3, fn, "Setting event result");
  e.setResult(result);
  return scope.ret_int(1) != 0;
}

// Moves the selection from the first selected row to its neighbour. Nothing happens when no row is
// selected or when there is no neighbour on that side. It works on control positions, not on
// ContainerRecord::Index.
void ContainerHandler::stepSelection(bool down) {
  static constexpr const char* fn = "ContainerHandler::dispatchHandlerEvent";
  Container* container = listBox_->GetControl();
  corbel::Container* control = container->Control();
  if (control == nullptr) return;
  ContainerRecord* from = nullptr;
  // The loop stops after the first hit, so with several rows selected it is the topmost in record
  // order that moves.
  for (ContainerRecord* r = container->GetRecord(nullptr); r != nullptr && from == nullptr; r = container->GetRecord(r))
    if (control->isSelected(control->positionOf(r))) from = r;
  if (from == nullptr) return;
  SW_TRC(4, fn, down ? "Move down" : "Move up");
  const int at = control->positionOf(from) + (down ? 1 : -1);
  auto* to = at >= 0 ? static_cast<ContainerRecord*>(control->record(at)) : nullptr;
  if (to == nullptr) return;
  // The new row is selected before the old one is released, so the list does not pass through a
  // state without a selected row. The cursor emphasis is set separately by _select.
  container->ChangeSelected(to, 1);
  container->ChangeSelected(from, 0);
  to->_select(1);
  // The toolkit's view follows the cursor; the list stays at the item the
  // key moved it to.
  listBox_->ScrollToRecord(listBox_->TopItem());
}

// Opens the row that was entered. The event's lparam is a position in the control; the record
// found there supplies the row position that LBClick expects. Without a record the toolkit's
// handler takes over.
bool ContainerHandler::enter(corbel::Event& e) {
  static constexpr const char* fn = "ContainerHandler::enter";
  co_trc_scope scope(sw_task_context, fn);
  corbel::Container* control = listBox_->GetControl()->Control();
  auto* record = control != nullptr ? static_cast<ContainerRecord*>(control->record(static_cast<int>(e.lparam())))
                                    : nullptr;
  if (record == nullptr) return corbel::ContainerHandler::enter(e);
  SW_TRC(3, fn, "Clicked on object position %d", record->Index());
  listBox_->LBClick(record->Index());
  return scope.ret_int(1) != 0;
}

// Passes a changed selection on to the source. Changes of another emphasis, such as the cursor,
// are left to the toolkit's handler.
bool ContainerHandler::selectedChanged(corbel::Event& e) {
  co_trc_scope scope(sw_task_context, "ContainerHandler::selectedChanged");
  corbel::Container* control = listBox_->GetControl()->Control();
  const int at = static_cast<int>(e.lparam());
  auto* record = control != nullptr ? static_cast<ContainerRecord*>(control->record(at)) : nullptr;
  if (record == nullptr || e.code() != corbel::kEmphasisSelected) return corbel::ContainerHandler::selectedChanged(e);
  // The event code tells which emphasis changed; whether the row is now selected is read back from
  // the control.
  listBox_->LBSelect(record->Index(), control->isSelected(at) ? 1 : 0);
  return scope.ret_int(1) != 0;
}

// ---- BaseColumnListBox ----

BaseColumnListBox::BaseColumnListBox(Window* parent, Container* container, int multiSelect)
    : multiSelect_(multiSelect), container_(container), parent_(parent) {
  static constexpr const char* fn = "BaseColumnListBox constructor";
  co_trc_scope scope(sw_task_context, fn);
  handler_ = std::make_unique<ContainerHandler>(this);
  SW_TRC(3, fn, multiSelect != 0 ? "Multiple selection" : "Single selection");
  container_->_setExtended(multiSelect != 0 ? 1 : 0);
  // Without a control the handler is not attached here; _migrate attaches it to the control the
  // container has afterwards.
  if (corbel::Container* control = container_->Control()) handler_->handleEventsFor(control);
  SW_TRC(3, fn, "list = %p", static_cast<void*>(this));
  SW_TRC(3, fn, "GetControl = %p", static_cast<void*>(container_));
}

// Takes ownership of the container's end of life, but not of the contents: those are just told
// that they no longer have an owner, so they keep no pointer to a deleted list box. The handler is
// detached while the control still exists, and the container goes last.
BaseColumnListBox::~BaseColumnListBox() {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox destructor");
  if (corbel::Container* control = container_->Control()) handler_->stopHandlingEventsFor(control);
  handler_.reset();
  if (contents_ != nullptr) contents_->SetOwnerList(nullptr);
  delete container_;
}

// Contents are set once: a second source is refused with a trace and the first stays. Passing null
// clears the pointer, after which another source can be set.
void BaseColumnListBox::SetContents(BaseContentsList* contents) {
  static constexpr const char* fn = "BaseColumnListBox::SetContents";
  co_trc_scope scope(sw_task_context, fn);
  if (contents == nullptr) {
    contents_ = nullptr;
    return;
  }
  if (contents_ != nullptr) {
    SW_TRC(4, fn, "Contents already set!");
    SW_TRC(0, fn, kQuitting);
    return;
  }
  contents_ = contents;
  contents->SetOwnerList(this);
}

// A state of 0 shows the list box; other values are ignored. The first time it also builds the
// rows; later calls just show the container again.
void BaseColumnListBox::Show(int state) {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::Show");
  if (state != 0) return;
  container_->Show();
  if (shown_ != 0) return;
  // Set before RePosition, which returns at once while shown_ is 0, so the first build would
  // otherwise be skipped.
  shown_ = 1;
  RePosition(position_, size_);
}

// Ignores both arguments: it recounts the rows that fit and forces a rebuild from the ranges
// already known. Before the first Show it does nothing.
void BaseColumnListBox::RePosition(Point, Dimension) {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::RePosition");
  if (shown_ == 0) return;
  CalculateDisplayable();
  UpdateContents(total_, known_, 1);
}

void BaseColumnListBox::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                             int rowSpan, ResID id, bool extended) {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::_setPositionAndStyle");
  container_->_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, id, extended);
}

void BaseColumnListBox::_migrate(corbel::Canvas* target, Point shift) {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::_migrate");
  // The container replaces its control: the handler follows it.
  if (corbel::Container* control = container_->Control()) handler_->stopHandlingEventsFor(control);
  container_->_migrate(target, shift);
  if (corbel::Container* control = container_->Control()) handler_->handleEventsFor(control);
}

void BaseColumnListBox::ChangeRanges(mrxcv::Range total, int shift) {
  static constexpr const char* fn = "BaseColumnListBox::ChangeRanges";
  co_trc_scope scope(sw_task_context, fn);
  total_ = total;
  SW_TRC(3, fn, "new range : %d->%d", total.Min(), total.Max());
  // With no shift only the total range has changed, and the held rows stay as they are.
  if (shift == 0) return;
  SW_TRC(3, fn, "shifting by %d", shift);
  const auto moved = [shift](const mrxcv::Range& r) { return mrxcv::Range(r.Min() + shift, r.Max() + shift); };
  known_ = moved(known_);
  display_ = moved(display_);
  visible_ = moved(visible_);
  lastSelected_ += shift;
  for (ContainerRecord* r = container_->GetRecord(nullptr); r != nullptr; r = container_->GetRecord(r))
    r->index_ += shift;
}

void BaseColumnListBox::ResetDisplayRange() {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::resetKnownRange");
  // An empty range: Max is one below Min, so no item lies inside it and TopItem answers 0 until a
  // rebuild sets display_ again.
  display_ = mrxcv::Range(1000, 999);
}

// Takes over the source's ranges and brings the control into line. Without contents the ranges are
// just stored. Before the first Show the columns are prepared but no rows are built. Otherwise the
// rows are rebuilt if `force` is set or rebuild_needed asks for it, and merely scrolled if not.
void BaseColumnListBox::UpdateContents(mrxcv::Range total, mrxcv::Range known, int force) {
  static constexpr const char* fn = "BaseColumnListBox::UpdateContents";
  co_trc_scope scope(sw_task_context, fn);
  // Kept because known_ is overwritten next, and take_first_required needs the range before and
  // after.
  const mrxcv::Range previous = known_;
  total_ = total;
  known_ = known;
  SW_TRC(3, fn, "total range = %d->%d", total.Min(), total.Max());
  SW_TRC(3, fn, "known range = %d->%d", known.Min(), known.Max());
  SW_TRC(3, fn, "Display range = %d->%d", display_.Min(), display_.Max());
  SW_TRC(3, fn, "displayable = %d", displayable_);
  SW_TRC(3, fn, "force =%d", force);
  SW_TRC(3, fn, "Shown %d", shown_);
  if (contents_ == nullptr) return;
  take_first_required(*contents_, previous, known, fn);
  // Columns are set up once, as the container refuses a second SetColumns. The split column comes
  // before the widths, since a width of 0 hides a column unless it is the split column.
  if (container_->ColumnsInitialized() == 0) {
    const int n = contents_->Columns();
    container_->SetColumns(n);
    container_->SetSplitbarColumn(contents_->VariableColumn());
    for (int c = 0; c < n; ++c) container_->SetColumnWidth(c, static_cast<unsigned>(contents_->ColWidth(c)));
  }
  if (shown_ == 0) return;
  // Computed against the old display_, which describes the rows still in the control. It serves
  // the scrolling branch; Populate asks TopItem again once display_ has changed.
  const int top = TopItem();
  const int32_t required = contents_->RequiredRow();
  const int redisplay = force != 0 || rebuild_needed(required, display_, known, displayable_, fn) ? 1 : 0;
  SW_TRC(3, fn, "redisplay = %d", redisplay);
  if (redisplay != 0) {
    // Must precede Populate, which numbers rows from known_.Min(), while LBSelect and TopItem
    // count from display_.Min(). The two have to agree for a row to map to its item.
    display_ = known;
    Populate();
  } else {
    ScrollToRecord(top);
  }
  UpdateVertScroll();
}

// Answers the row position, not the item number, to scroll to for the source's required row. For a
// display range of 100..149 with 10 displayable rows, item 120 gives 20 and item 139 gives 39;
// from 140 on, it gives 49, the last row. It gives 0 when the item lies before the range or when
// all rows fit at once.
int BaseColumnListBox::TopItem() {
  static constexpr const char* fn = "BaseColumnListBox::TopItem";
  co_trc_scope scope(sw_task_context, fn);
  const int32_t required = contents_ != nullptr ? contents_->RequiredRow() : display_.Min();
  int top;
  if (required < display_.Min() || display_.Max() - display_.Min() < displayable_)
    top = 0;
  else if (required > display_.Max() - displayable_)
    top = display_.Max() - display_.Min();
  else
    top = required - display_.Min();
  SW_TRC(3, fn, "required item  = %d", required);
  SW_TRC(3, fn, "display range  %d -> %d", display_.Min(), display_.Max());
  SW_TRC(3, fn, "new top item   = %d", top);
  return scope.ret_int(top);
}

// Rebuilds all rows from known_ and returns 1, or 0 on failure. Rows are collected first and added
// together, so a missing item or a failed allocation leaves the control empty rather than half
// filled. An empty known range also leaves no rows but counts as success.
int BaseColumnListBox::Populate() {
  static constexpr const char* fn = "BaseColumnListBox::Populate";
  co_trc_scope scope(sw_task_context, fn);
  corbel::Container* control = container_->Control();
  if (control == nullptr || contents_ == nullptr) return scope.ret_int(0);
  const int columns = std::min(contents_->Columns(), kTextColumns);
  // Drawing is resumed at the end, and the failures below leave through break for that reason. A
  // return placed in between would leave the control's drawing suspended.
  control->suspendDrawing();
  control->removeAllRecords();
  int result = 1;
  const int32_t count = known_.Max() - known_.Min() + 1;
  if (count > 0) {
    corbel::RecordAllocator records(count);
    // At least one byte, so that TextOut is not given a buffer of size 0.
    const auto length = static_cast<size_t>(std::max(contents_->MaxTextLength(), 1));
    std::array<std::string, kTextColumns> buffers;
    std::array<char*, kTextColumns> texts{};
    std::vector<int32_t> flagged;
    bool firstFlagged = false;
    for (int32_t j = known_.Min(); j <= known_.Max() && result == 1; ++j) {
      int selected = 0;
      void* item = contents_->QueryItem(j, &selected);
      if (item == nullptr) {
        SW_TRC(4, fn, "Item not found");
        result = 0;
        break;
      }
      const int32_t position = j - known_.Min();
      const int iconId = contents_->QueryIconID(item);
      for (int c = 0; c < columns; ++c) {
        SW_TRC(2, fn, "Extracting string for item %p col %d", item, c);
        // The buffers are reused for each row, so they are refilled with zeros; otherwise a short
        // text could be followed by the rest of a longer one. The record keeps its texts as
        // strings of its own.
        buffers[static_cast<size_t>(c)].assign(length, '\0');
        TextOut out(buffers[static_cast<size_t>(c)].data(), buffers[static_cast<size_t>(c)].size());
        contents_->QueryItemText(out, item, c);
        texts[static_cast<size_t>(c)] = buffers[static_cast<size_t>(c)].data();
      }
      SW_TRC(3, fn, "Got strings; getting record...");
      if (!records.add(std::make_unique<ContainerRecord>(position, texts.data(), columns, static_cast<unsigned>(iconId)))) {
        SW_TRC(4, fn, "Error allocating container object");
        result = 0;
        break;
      }
      SW_TRC(3, fn, "Got record");
      if (selected != 0) {
        SW_TRC(3, fn, "This record has selection flag");
        flagged.push_back(position);
        if (position == 0) {
          SW_TRC(3, fn, "First record selected");
          firstFlagged = true;
        }
      }
    }
    if (result == 1) {
      SW_TRC(3, fn, "Adding records...");
      container_->_addRecords(records);
      SW_TRC(3, fn, "... done");
      // Selection waits until the rows are in the container, because GetRecordfromIndex walks the
      // container's rows.
      for (int32_t position : flagged) container_->ChangeSelected(GetRecordfromIndex(position), 1);
      // The display mirrors the source's selection: the cursor goes to
      // the last selected row; a first row the source holds unselected
      // loses the selection the control may have given it.
      if (!flagged.empty() && !firstFlagged) {
        SW_TRC(3, fn, "Deselecting first, selecting no. %d", flagged.back());
        ContainerRecord* last = GetRecordfromIndex(flagged.back());
        container_->ChangeSelected(last, 1);
        last->_select(1);
        container_->ChangeSelected(GetRecordfromIndex(0), 0);
      }
    }
  }
  ScrollToRecord(TopItem());
  control->resumeDrawing();
  SW_TRC(0, fn, "return data = rc=%d", result);
  return result;
}

// Sets the bar from the total range and the required row, not from the rows held. A total of
// 5..104 with required row 25 gives a bar of 0..99 at position 20, with the displayable rows as
// its thumb.
void BaseColumnListBox::UpdateVertScroll() {
  static constexpr const char* fn = "BaseColumnListBox::UpdateVertScroll";
  co_trc_scope scope(sw_task_context, fn);
  CalculateDisplayable();
  const int32_t minimum = total_.Min();
  // An empty total range is treated as a single position, which also keeps the bounds of the clamp
  // below in order.
  const int32_t maximum = total_.Max() > minimum ? total_.Max() : minimum;
  const int32_t thumb = std::max(displayable_, 1);
  const int32_t required = contents_ != nullptr ? contents_->RequiredRow() : minimum;
  const int32_t position = std::clamp(required, minimum, maximum);
  SW_TRC(3, fn, "minimum = %d, maximum = %d", minimum, maximum);
  SW_TRC(3, fn, "displayable = %d", displayable_);
  SW_TRC(3, fn, "position = %d", position);
  SW_TRC(3, fn, "range = %d -> %d", 0, maximum - minimum);
  SW_TRC(3, fn, "pos, thumb = %d, %d", position - minimum, thumb);
  container_->SetVertScrollBar(0, maximum - minimum, thumb, position - minimum);
}

// Counts the whole rows that fit, and at least 1, so that paging still advances. A height of 105
// with rows of 20 gives 5. Line spacing is added once the control holds records, so the count can
// change after the first fill.
void BaseColumnListBox::CalculateDisplayable() {
  static constexpr const char* fn = "BaseColumnListBox::CalculateDisplayable";
  co_trc_scope scope(sw_task_context, fn);
  corbel::Container* control = container_->Control();
  int rowHeight = container_->GetFontSize().Height();
  if (control != nullptr && control->recordCount() > 0) rowHeight += control->lineSpacing();
  displayable_ = rowHeight > 0 ? container_->_viewPortHeight() / rowHeight : 1;
  if (displayable_ < 1) displayable_ = 1;
  SW_TRC(3, fn, "displayable set to %d", displayable_);
}

void BaseColumnListBox::MoveTo(int item) {
  static constexpr const char* fn = "BaseColumnListBox::MoveTo";
  co_trc_scope scope(sw_task_context, fn);
  // Clamped only when the range has more than one item; an empty range has no valid bounds for
  // std::clamp.
  if (total_.Min() < total_.Max()) item = std::clamp<int>(item, total_.Min(), total_.Max());
  if (contents_ == nullptr) return;
  move_source_to(*contents_, item, total_, fn);
  // Not forced, so a target within the rows held can be reached by scrolling. The ranges are read
  // after the source has moved.
  UpdateContents(total_, known_, 0);
}

void BaseColumnListBox::ToTop() {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::ToTop");
  MoveTo(total_.Min());
}

// Unlike ToTop, this also selects the item it moves to, in the source.
void BaseColumnListBox::ToBottom() {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::ToBottom");
  MoveTo(total_.Max());
  if (contents_ != nullptr) contents_->SelectItem(total_.Max(), 1);
}

int BaseColumnListBox::CurrentTop() {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::CurrentTop");
  ContainerRecord* first = container_->_firstVisible();
  return scope.ret_int(first != nullptr ? first->Index() : 0);
}

mrxcv::Range BaseColumnListBox::VisibleRange() {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::VisibleRange");
  const int32_t top = CurrentTop();
  visible_ = mrxcv::Range(top, std::min(top + displayable_ - 1, display_.Max()));
  return visible_;
}

// Finds a row by its stored position through a walk over all rows, so its cost grows with the rows
// held. Returns null when no row has that position, which callers must expect.
ContainerRecord* BaseColumnListBox::GetRecordfromIndex(int position) {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::GetRecordfromIndex");
  for (ContainerRecord* r = container_->GetRecord(nullptr); r != nullptr; r = container_->GetRecord(r))
    if (r->Index() == position) return scope.ret_ptr(r);
  return scope.ret_ptr<ContainerRecord>(nullptr);
}

void BaseColumnListBox::ScrollToRecord(int position) {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::ScrolltoRecord");
  if (ContainerRecord* record = GetRecordfromIndex(position)) container_->ScrollToRecord(record);
}

// Turns a row position into an item number and hands the selection to the source: row 3 of a
// display range starting at 200 is item 203. Dropped with a trace while a refresh is pending or
// without contents.
void BaseColumnListBox::LBSelect(int position, int selected) {
  static constexpr const char* fn = "BaseColumnListBox::LBSelect";
  co_trc_scope scope(sw_task_context, fn);
  if (refreshPending_ != 0 || contents_ == nullptr) {
    SW_TRC(0, fn, kQuitting);
    return;
  }
  SW_TRC(3, fn, "position %d, select %d", position, selected);
  SW_TRC(3, fn, "display range = %d->%d", display_.Min(), display_.Max());
  select_in_source(*contents_, display_.Min() + position, selected, multiSelect_, lastSelected_, known_, fn);
}

void BaseColumnListBox::LBClick(int position) {
  static constexpr const char* fn = "BaseColumnListBox::LBClick";
  co_trc_scope scope(sw_task_context, fn);
  SW_TRC(3, fn, "Double click %d", position);
  if (refreshPending_ != 0 || contents_ == nullptr) {
    SW_TRC(0, fn, kQuitting);
    return;
  }
  open_in_source(*contents_, display_.Min() + position, known_);
}

// Sets the selection in both the row and the source. An item outside the display range, or without
// a row, changes neither, unlike in the overload for a range.
void BaseColumnListBox::UpdateSelected(int item, int selected) {
  co_trc_scope scope(sw_task_context, "BaseColumnListBox::UpdateSelected");
  if (!inside(item, display_)) return;
  ContainerRecord* record = GetRecordfromIndex(item - display_.Min());
  if (record == nullptr) return;
  container_->ChangeSelected(record, selected);
  LBSelect(item - display_.Min(), selected);
}

void BaseColumnListBox::UpdateSelected(mrxcv::Range items, int selected) {
  static constexpr const char* fn = "BaseColumnListBox::UpdatedSelected(range)";
  co_trc_scope scope(sw_task_context, fn);
  if (multiSelect_ == 0) {
    SW_TRC(3, fn, "single select list");
    SW_TRC(0, fn, kQuitting);
    return;
  }
  // The rows held are those of the display range; every item of the range
  // reaches the source, which marks the ones it holds no row for.
  for (ContainerRecord* r = container_->GetRecord(nullptr); r != nullptr; r = container_->GetRecord(r)) {
    const int32_t item = display_.Min() + r->Index();
    if (inside(item, items) && inside(item, known_)) container_->ChangeSelected(r, selected);
  }
  // LBSelect adds display_.Min() again, so the position may be negative here: with a display range
  // starting at 100, item 90 is passed as -10 and reaches the source as 90.
  for (int32_t item = items.Min(); item <= items.Max(); ++item) LBSelect(item - display_.Min(), selected);
}

// ---- the two list boxes ----

MultiColumnListBox::MultiColumnListBox(Window* parent, unsigned id, Point cell, Dimension span)
    : BaseColumnListBox(parent, new Container(parent, id, cell, span), 1) {
  parentWindow_ = parent;
}

MultiColumnListBox::MultiColumnListBox(DialogWindow* dialog, ResID id)
    : BaseColumnListBox(nullptr, new Container(dialog, id), 1) {
  parentDialog_ = dialog;
}

SingleSelMultiColumnListBox::SingleSelMultiColumnListBox(Window* parent, unsigned id, Point cell, Dimension span)
    : BaseColumnListBox(parent, new Container(parent, id, cell, span), 0) {
  parentWindow_ = parent;
}

SingleSelMultiColumnListBox::SingleSelMultiColumnListBox(DialogWindow* dialog, ResID id)
    : BaseColumnListBox(nullptr, new Container(dialog, id), 0) {
  parentDialog_ = dialog;
}

}  // namespace vuut
