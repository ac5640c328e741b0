// The multi-column list box (mrxcvmcl.h).
#include "ui/common/mrxcvmcl.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ui/framework/mrxcvdlg.h"

using mrxcv::Container;
using mrxcv::Range;

namespace {

// Shows a range of rows from a contents source in a container control and keeps selection, top row
// and scroll bar in step with it. UpdateContents is the centre: it stores the ranges, sets up the
// columns once, then refills through Populate or merely scrolls, and finally sets the scroll bar.
// Rows are absolute, while records count from 0 at display_.Min(), so methods taking an index add
// that minimum back. UpdateContents fills nothing until a layer control exists and the list has
// been shown; _migrate and Show make up for updates that came too early.
bool inside(int32_t row, const Range& r) { return row >= r.Min() && row <= r.Max(); }

}  // namespace

BaseColumnListBox::BaseColumnListBox(Window* parent, Container* container, int multiple)
    : ControlWindow(container), multiple_(multiple), container_(container), parent_(parent) {
  UI_TRACE("BaseColumnListBox constructor");
  UI_TRC(3, "BaseColumnListBox constructor", "list = %p", static_cast<void*>(this));
  UI_TRC(3, "BaseColumnListBox constructor", "GetControl = %p", static_cast<void*>(container));
  container_->_setBlcb(this);
}

BaseColumnListBox::~BaseColumnListBox() {
  UI_TRACE("BaseColumnListBox destructor");
  // The handler must go while the control it listens to still exists. Left to the member's own
  // destruction, it would go after the body has deleted the container.
  if (handlerStarted_ != 0 && handler_ != nullptr) {
    UI_TRC(2, "BaseColumnListBox destructor", "About to stop handler");
    if (corbel::Container* layer = container_->_layer()) handler_->stopHandlingEventsFor(layer);
    UI_TRC(2, "BaseColumnListBox destructor", "About to delete handler");
    handler_.reset();
  }
  if (contents_ != nullptr) {
    UI_TRC(2, "BaseColumnListBox destructor", "About to set contents list owner");
    // The source outlives this list box, so its back pointer is cleared to keep it from calling a
    // deleted owner.
    contents_->SetOwnerList(nullptr);
  }
  UI_TRC(2, "BaseColumnListBox destructor", "About to delete list");
  delete container_;
}

// Needs the layer control, so the positional constructor calls it at once and the dialog form only
// from _migrate, after the control has been made.
void BaseColumnListBox::startHandler() {
  handler_ = std::make_unique<ContainerHandler>(this);
  handler_->handleEventsFor(container_->_layer());
  handlerStarted_ = 1;
}

void BaseColumnListBox::setPlace(Point position, Dimension size) {
  position_ = position;
  size_ = size;
}

void BaseColumnListBox::SetContents(BaseContentsList* list) {
  UI_TRACE("BaseColumnListBox::SetContents");
  contents_ = list;
  if (list != nullptr) list->SetOwnerList(this);
}

void BaseColumnListBox::Show(ShowState state) {
  UI_TRACE("BaseColumnListBox::Show");
  if (state != 0) return;
  container_->Show();
  // Only the first show fills the list; later ones just make the control visible again.
  if (shown_ != 0) return;
  // Set before RePosition, which fills the list only when this flag is on.
  shown_ = 1;
  if (container_->_layer() != nullptr)
    RePosition(position_, size_);
  else
    updateDeferred_ = 1;
}

void BaseColumnListBox::RePosition(Point position, Dimension size) {
  UI_TRACE("BaseColumnListBox::RePosition");
  UI_TRC(3, "BaseColumnListBox::RePosition", "New pos  = (%d, %d)", position.X(), position.Y());
  UI_TRC(3, "BaseColumnListBox::RePosition", "New size = (%d, %d)", size.Width(), size.Height());
  setPlace(position, size);
  container_->ChangeSize(size);
  container_->ChangePosition(position);
  if (shown_ != 0) {
    // The row count comes first because both the top row and the scroll thumb are worked out from
    // it. The update is forced since the ranges are unchanged and a new size still needs a refill.
    CalculateDisplayable(0);
    UpdateContents(total_, known_, 1);
  }
}

void BaseColumnListBox::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                             int rowSpan, ResID id, PlatformStyle style) {
  UI_TRACE("BaseColumnListBox::_setPositionAndStyle");
  container_->_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, id, style);
}

void BaseColumnListBox::_migrate(corbel::Canvas* target, Point shift) {
  UI_TRACE("BaseColumnListBox::_migrate");
  // Makes the layer control that the selection mode, the place read back and the handler below all
  // depend on, so it has to run first.
  container_->_migrate(target, shift);
  UI_TRC(3, "BaseColumnListBox::_migrate", multiple_ != 0 ? "Multiple selection" : "Single selection");
  container_->_setExtended(multiple_ != 0 ? 1 : 0);
  setPlace(container_->GetPosition(), container_->GetSize());
  startHandler();
  // Makes up for an update or a Show that found no layer control. If the list has not been shown
  // yet, this sets up the columns only, and the first Show does the filling.
  if (updateDeferred_ != 0) {
    CalculateDisplayable(0);
    UpdateContents(total_, known_, 1);
  }
}

void BaseColumnListBox::UpdateContents(Range total, Range known, int force) {
  constexpr const char* kName = "BaseColumnListBox::UpdateContents";
  UI_TRACE(kName);
  // Kept before known_ is overwritten, because take_first_required is given both the old and the
  // new range.
  const Range previous = known_;
  total_ = total;
  known_ = known;
  if (container_->_layer() == nullptr) {
    updateDeferred_ = 1;
    UI_TRC(3, kName, "Defer update because _mapped invalid");
    return ui_trc_.quit();
  }
  UI_TRC(3, kName, "total range = %d->%d", total.Min(), total.Max());
  UI_TRC(3, kName, "known range = %d->%d", known.Min(), known.Max());
  UI_TRC(3, kName, "Display range = %d->%d", display_.Min(), display_.Max());
  UI_TRC(3, kName, "displayable = %d", displayable_);
  UI_TRC(3, kName, "force =%d", force);
  UI_TRC(3, kName, "Shown %d", shown_);
  if (contents_ == nullptr) return;
  take_first_required(*contents_, previous, known, kName);
  // Runs even while the list is hidden, so the columns are ready by the first fill. Later updates
  // skip it, as the control's columns are made once.
  if (container_->ColumnsInitialized() == 0) {
    const int n = contents_->Columns();
    container_->SetColumns(n);
    container_->SetSplitbarColumn(contents_->VariableColumn());
    for (int c = 0; c < n; ++c) container_->SetColumnWidth(c, static_cast<unsigned int>(contents_->ColWidth(c)));
  }
  if (shown_ == 0) return;
  // Worked out against the display range still in the control, which is right for the scroll-only
  // branch; Populate works it out again after a refill.
  const int top = TopItem();
  const int32_t required = contents_->RequiredRow();
  const int redisplay = force != 0 || rebuild_needed(required, display_, known, displayable_, kName) ? 1 : 0;
  UI_TRC(3, kName, "redisplay = %d", redisplay);
  if (redisplay != 0) {
    // Must precede Populate, whose final TopItem call reads the new display range.
    display_ = known;
    Populate();
  } else {
    ScrollToRecord(top);
  }
  UpdateVertScroll();
}

// Gives the record index to put at the top so that the required row is visible and the last page
// stays full. With rows 100 to 149 displayed and 10 fitting, required row 120 gives 20, while 145
// gives 40, so that 140 to 149 show. When all rows fit, or the required row lies before the range,
// the answer is 0.
int BaseColumnListBox::TopItem() {
  constexpr const char* kName = "BaseColumnListBox::TopItem";
  UI_TRACE(kName);
  const int32_t required = contents_ != nullptr ? contents_->RequiredRow() : display_.Min();
  int top;
  if (required < display_.Min() || displayable_ > display_.Max() - display_.Min())
    top = 0;
  else if (required > display_.Max() - displayable_)
    top = display_.Max() - display_.Min() - displayable_ + 1;
  else
    top = required - display_.Min();
  UI_TRC(3, kName, "required item  = %d", required);
  UI_TRC(3, kName, "display range  %d -> %d", display_.Min(), display_.Max());
  UI_TRC(3, kName, "new top item   = %d", top);
  return ui_trc_.ret_int(top);
}

// Empties the control and refills it from known_, returning 1 on success and 0 when a row or
// record could not be had. contents_ must be set, which UpdateContents checks beforehand. An empty
// range leaves the control empty and still returns 1.
int BaseColumnListBox::Populate() {
  constexpr const char* kName = "BaseColumnListBox::Populate";
  UI_TRACE(kName);
  const Range r = known_;
  const auto n = static_cast<uint16_t>(contents_->Columns());
  int result = 1;
  container_->_suspendDrawing(true);
  container_->_removeAll();
  const int32_t count = r.Max() - r.Min() + 1;
  if (count > 0) {
    corbel::RecordAllocator records(count);
    std::vector<int32_t> flags(static_cast<size_t>(count), 0);
    // At least one character, so that a buffer never has length 0 even if the source reports no
    // text.
    const auto length = static_cast<size_t>(std::max(contents_->MaxTextLength(), 1));
    std::array<std::string, ContainerRecord::kFields> buffers;
    std::array<char*, ContainerRecord::kFields> texts{};
    int32_t lastFlagged = -1;
    bool firstFlagged = false;
    for (int32_t j = r.Min(); j <= r.Max(); ++j) {
      const int32_t i = j - r.Min();
      void* item = contents_->QueryItem(j, &flags[static_cast<size_t>(i)]);
      if (item == nullptr) {
        UI_TRC(3, kName, "Item not found by QueryItem");
        result = 0;
        // The loop goes on after a failure, but result stays 0, so the records gathered are not
        // added.
        continue;
      }
      for (uint16_t k = 0; k < n && k < ContainerRecord::kFields; ++k) {
        UI_TRC(3, kName, "Extracting string for item %p col %d", item, k);
        buffers[k].assign(length, '\0');
        TextOut out(buffers[k].data(), buffers[k].size());
        contents_->QueryItemText(out, item, k);
        // Taken afresh for each row, because assign may move the string's storage.
        texts[k] = buffers[k].data();
      }
      if (!records.add(std::make_unique<ContainerRecord>(i, texts.data(), std::min<int>(n, ContainerRecord::kFields)))) {
        UI_TRC(4, kName, "Error allocating container object");
        result = 0;
      }
      if (flags[static_cast<size_t>(i)] != 0 && result == 1) {
        UI_TRC(3, kName, "This record has selection flag");
        lastFlagged = i;
        if (i == 0) {
          firstFlagged = true;
          UI_TRC(3, kName, "First record selected");
        }
      }
    }
    // All rows or none: a missing row leaves the control empty.
    if (result == 1) {
      container_->_addRecords(records);
      for (int32_t i = 0; i < count; ++i) {
        if (flags[static_cast<size_t>(i)] == 0) continue;
        UI_TRC(3, kName, "Setting item %d to state %d", i, 1);
        container_->ChangeSelected(GetRecordfromIndex(i), 1);
      }
      // Applies when rows are flagged but row 0 is not: with flags on 2 and 4, record 4 is
      // selected again, record 0 is cleared and the cursor goes to 4. Selecting before clearing
      // avoids passing through an empty selection.
      if (lastFlagged >= 0 && !firstFlagged) {
        UI_TRC(3, kName, "Deselecting first, selecting no. %d", lastFlagged);
        ContainerRecord* last = GetRecordfromIndex(lastFlagged);
        container_->ChangeSelected(last, 1);
        container_->ChangeSelected(GetRecordfromIndex(0), 0);
        container_->_setCursor(last);
      }
    }
  }
  // Done while drawing is still suspended, so the refill and the move to the top row are drawn
  // together.
  ScrollToRecord(TopItem());
  container_->_suspendDrawing(false);
  UI_TRC(0, kName, "return data = rc=%d", result);
  return result;
}

// The bar covers the whole list, not just the rows held, and starts at 0. A total of 1 to 200 with
// required row 50 and 10 rows fitting gives range 0 to 199, thumb 10 and position 49.
void BaseColumnListBox::UpdateVertScroll() {
  constexpr const char* kName = "BaseColumnListBox::UpdateVertScroll";
  UI_TRACE(kName);
  if (container_->_layer() == nullptr) {
    UI_TRC(3, kName, "Don't update because _mapped invalid");
    return ui_trc_.quit();
  }
  const int32_t minimum = total_.Min();
  // An empty total is treated as a single row, which keeps the bounds of the clamp below in order.
  const int32_t maximum = total_.Max() > minimum ? total_.Max() : minimum;
  const int32_t required = contents_ != nullptr ? contents_->RequiredRow() : minimum;
  const int32_t position = std::clamp(required, minimum, maximum);
  const int32_t thumb = std::max(displayable_, 1);
  UI_TRC(3, kName, "minimum = %d, maximum = %d", minimum, maximum);
  UI_TRC(3, kName, "displayable = %d", displayable_);
  UI_TRC(3, kName, "position = %d", position);
  UI_TRC(3, kName, "range = %d -> %d", 0, maximum - minimum);
  UI_TRC(3, kName, "pos, thumb = %d, %d", position - minimum, thumb);
  container_->SetVertScrollBar(0, maximum - minimum, thumb, position - minimum);
}

void BaseColumnListBox::MoveTo(int row) {
  UI_TRACE("BaseColumnListBox::MoveTo");
  // A total of one row or none skips the clamp, which would be undefined with its bounds reversed.
  if (total_.Min() < total_.Max()) row = std::clamp<int>(row, total_.Min(), total_.Max());
  if (contents_ == nullptr) return;
  move_source_to(*contents_, row, total_, "BaseColumnListBox::MoveTo");
  // Not forced, so a move within the rows already held can end in a mere scroll.
  UpdateContents(total_, known_, 0);
}

void BaseColumnListBox::ToTop() {
  UI_TRACE("BaseColumnListBox::ToTop");
  MoveTo(total_.Min());
}

void BaseColumnListBox::ToBottom() {
  UI_TRACE("BaseColumnListBox::ToBottom");
  MoveTo(total_.Max());
}

void BaseColumnListBox::CalculateDisplayable(int value) {
  constexpr const char* kName = "BaseColumnListBox::CalculateDisplayable";
  UI_TRACE(kName);
  if (value != 0) {
    UI_TRC(3, kName, "value supplied");
    displayable_ = value;
  } else {
    UI_TRC(3, kName, "need to calculate");
    // Whole rows only: 205 pixels at a record height of 20 give 10, and the partly visible row is
    // not counted.
    displayable_ = container_->_viewPortHeight() / container_->_recordHeight();
  }
  if (displayable_ < 1) displayable_ = 1;
  UI_TRC(3, kName, "displayable set to %d", displayable_);
}

// Answers an absolute row: with a display minimum of 100 and record 7 first in view, 107. With no
// visible record it answers 0.
int BaseColumnListBox::CurrentTop() {
  UI_TRACE("BaseColumnListBox::CurrentTop");
  ContainerRecord* first = container_->_firstVisible();
  return ui_trc_.ret_int(first != nullptr ? display_.Min() + first->Index() : 0);
}

Range BaseColumnListBox::VisibleRange() {
  const int32_t top = CurrentTop();
  // Cut at the end of the display range: top row 145 with 10 fitting and a maximum of 149 gives
  // 145 to 149.
  visible_ = Range(top, std::min(top + displayable_ - 1, display_.Max()));
  return visible_;
}

void BaseColumnListBox::ScrollToRecord(int index) {
  UI_TRACE("BaseColumnListBox::ScrolltoRecord");
  // An index without a record is ignored, which covers an empty control and one not yet made.
  if (ContainerRecord* record = GetRecordfromIndex(index)) container_->ScrollToRecord(record);
}

// Walks the records from the first and compares the index each one stores, so the cost grows with
// the rows held. Callers must expect null.
ContainerRecord* BaseColumnListBox::GetRecordfromIndex(int index) {
  UI_TRACE("BaseColumnListBox::GetRecordfromIndex");
  if (container_->_layer() == nullptr) return ui_trc_.ret_ptr<ContainerRecord>(nullptr);
  for (ContainerRecord* r = container_->GetRecord(nullptr); r != nullptr; r = container_->GetRecord(r))
    if (r->Index() == index) return ui_trc_.ret_ptr(r);
  return ui_trc_.ret_ptr<ContainerRecord>(nullptr);
}

void BaseColumnListBox::UpdateSelected(int row, int select) {
  UI_TRACE("BaseColumnListBox::UpdateSelected");
  if (!inside(row, display_)) return;
  ContainerRecord* record = GetRecordfromIndex(row - display_.Min());
  if (record == nullptr) return;
  container_->ChangeSelected(record, select);
  // The source is told as well as the control, so that the selection survives the next refill,
  // which takes its flags from the source.
  LBSelect(row - display_.Min(), select);
}

void BaseColumnListBox::UpdateSelected(Range rows, int select) {
  constexpr const char* kName = "BaseColumnListBox::UpdatedSelected(range)";
  UI_TRACE(kName);
  if (multiple_ == 0) {
    UI_TRC(3, kName, "single select list");
    return;
  }
  if (container_->_layer() != nullptr)
    for (ContainerRecord* r = container_->GetRecord(nullptr); r != nullptr; r = container_->GetRecord(r)) {
      const int32_t row = display_.Min() + r->Index();
      // Only rows that have a record can change in the control; the loop below reports the whole
      // range to the source, held or not.
      if (inside(row, rows) && inside(row, known_)) container_->ChangeSelected(r, select);
    }
  // The index may be negative here: row 90 with a display minimum of 100 passes -10, and LBSelect
  // turns it back into 90.
  for (int32_t row = rows.Min(); row <= rows.Max(); ++row) LBSelect(row - display_.Min(), select);
}

void BaseColumnListBox::LBSelect(int index, int select) {
  constexpr const char* kName = "BaseColumnListBox::LBSelect";
  UI_TRACE(kName);
  // While busy_ is set, selection changes are dropped and do not reach the source.
  if (busy_ != 0 || contents_ == nullptr) return ui_trc_.quit();
  UI_TRC(3, kName, "position %d, select %d", index, select);
  UI_TRC(3, kName, "display range = %d->%d", display_.Min(), display_.Max());
  select_in_source(*contents_, display_.Min() + index, select, multiple_, lastSelected_, known_, kName);
}

void BaseColumnListBox::LBClick(int index) {
  constexpr const char* kName = "BaseColumnListBox::LBClick";
  UI_TRACE(kName);
  UI_TRC(3, kName, "Double click %d", index);
  if (busy_ != 0 || contents_ == nullptr) return ui_trc_.quit();
  // Opening uses the same conversion as selecting: index 5 with a display minimum of 100 opens row
  // 105.
  open_in_source(*contents_, display_.Min() + index, known_);
}

// ---- the two list boxes ----

BaseColumnListBox::BaseColumnListBox(Window* owner, unsigned int id, Point position, Dimension size, int multiple,
                                     const char* name)
    : BaseColumnListBox(owner, new Container(owner, ResID(id), position, size), multiple) {
  // The shared constructor has already tied the container to this list, and the positional control
  // exists by now, so selection mode and handler can be set here.
  UI_TRACE(name);
  ownerWindow_ = owner;
  setPlace(position, size);
  UI_TRC(3, name, multiple_ != 0 ? "Multiple selection" : "Single selection");
  container_->_setExtended(multiple_);
  startHandler();
}

// Starts no handler and sets no selection mode, since the dialog form has no layer control yet;
// _migrate does both.
BaseColumnListBox::BaseColumnListBox(DialogWindow* dialog, ResID id, int multiple)
    : BaseColumnListBox(dialog, new Container(dialog, id), multiple) {
  ownerDialog_ = dialog;
}

// The 1 allows multiple selection, which the range form of UpdateSelected requires.
MultiColumnListBox::MultiColumnListBox(Window* owner, unsigned int id, Point position, Dimension size)
    : BaseColumnListBox(owner, id, position, size, 1, "MultiColumnListBox positional constructor") {}

MultiColumnListBox::MultiColumnListBox(DialogWindow* dialog, ResID id) : BaseColumnListBox(dialog, id, 1) {}

MultiColumnListBox::~MultiColumnListBox() = default;

// The 0 means single selection, so UpdateSelected with a range returns without changing anything.
SingleSelMultiColumnListBox::SingleSelMultiColumnListBox(Window* owner, unsigned int id, Point position,
                                                         Dimension size)
    : BaseColumnListBox(owner, id, position, size, 0, "SingleSelMultiColumnListBox positional constructor") {}

SingleSelMultiColumnListBox::SingleSelMultiColumnListBox(DialogWindow* dialog, ResID id)
    : BaseColumnListBox(dialog, id, 0) {}

SingleSelMultiColumnListBox::~SingleSelMultiColumnListBox() = default;
