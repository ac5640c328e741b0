// The list box's container, its records, its handler and the column title
// bar (mrxcvcnr.h).
#include "ui/common/mrxcvcnr.h"

#include <cstring>

#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvdlg.h"
#include "ui/common/mrxcvmcl.h"

using mrxcv::Container;
using mrxcv::Range;
using mrxcv::ResString;

namespace {

// The positional constructor registers the control under this number and _migrate hands the same
// one to beginMigration, so a change here reaches both paths.
constexpr int16_t kTypeContainer = 11;
// Stands in for the heading height in _viewPortHeight while headings are switched on but the
// control still reports a height of 0.
constexpr int kEstimatedTitleHeight = 30;

// Scroll codes and virtual keys the handler acts on.
constexpr uint16_t kLineUp = 0, kLineDown = 1, kThumbTrack = 5;
// These are compared with the same low 16 bits of wparam as the scroll codes above; only the
// message tells which set applies.
constexpr uint16_t kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24;

}  // namespace

// ---- ContainerRecord ----

ContainerRecord::ContainerRecord(int index, char** strings, int count) : index_(index) {
  UI_TRACE("ContainerRecord constructor");
  UI_TRC(3, "ContainerRecord constructor", "index = %d, strings = %p", index, static_cast<void*>(strings));
  // Stops at the smaller of count and kFields, so extra strings are dropped. A null array or a
  // null entry leaves the fields concerned at their initial value.
  for (int i = 0; i < count && i < kFields && strings != nullptr; ++i) {
    UI_TRC(3, "ContainerRecord constructor", "i=%d, strings[i]=%p", i, static_cast<void*>(strings[i]));
    if (strings[i] != nullptr) text_[static_cast<size_t>(i)] = strings[i];
  }
}

// An index outside 0 to kFields - 1 gives an empty string, so a caller cannot tell a missing field
// from an empty one.
std::string ContainerRecord::field(int index) const {
  return index >= 0 && index < kFields ? text_[static_cast<size_t>(index)] : std::string();
}

// ---- Container ----

Container::Container(DialogWindow* dialog, ResID id) : Control(id, dialog) {
  // No platform control is made here; _setPositionAndStyle makes it once the canvas and the style
  // are known. Until then control_ may be null, which is why _setExtended, GetCount and
  // _firstVisible test it.
  UI_TRACE("Container constructor");
  UI_TRC(3, "Container constructor", "parent=%p", static_cast<void*>(dialog));
}

// Makes the control at once instead of waiting for a cell in a canvas. The selection mode comes
// from style_ as it stands now; a later change goes through _setExtended, which updates both
// style_ and the live control.
Container::Container(Window* parent, ResID id, Point position, Dimension size) : Control(id, parent) {
  UI_TRACE("Container positional constructor");
  UI_TRC(3, "Container positional constructor", "parent=%p", static_cast<void*>(parent));
  control_ = make(clientCanvasOf(parent));
  control_->moveSizeTo(corbel::Rect{position.X(), position.Y(), size.Width(), size.Height()});
  control_->show(true);
  _thisApp->_register(this, control_.get(), kTypeContainer);
  takeControl(true);
}

Container::~Container() {
  UI_TRACE("Container::Destructor");
  dropPlatform();
}

// Builds a control but does not store it: the caller puts it in control_ or hands it to the
// migration. Columns, titles and records are not set up here.
std::unique_ptr<corbel::Container> Container::make(corbel::Window* parent) const {
  auto c = std::make_unique<corbel::Container>(static_cast<uint16_t>(static_cast<unsigned int>(id_)), parent);
  // Details view is the only one; headings appear with the first title.
  c->showHeadings(false);
  // Read from style_ rather than from an earlier control, so the control that replaces another in
  // _migrate gets the same selection mode.
  c->setExtendedSelection(style_.has(corbel::style::extendedSel));
  return c;
}

// The cast is unchecked. It holds because the controls this class installs come from make(), so a
// control of another type must not be put in control_.
corbel::Container& Container::layer() const { return static_cast<corbel::Container&>(need()); }

// The font has to be set before the width is measured, since charWidth_ is the unit SetColumnWidth
// turns characters into pixels with. The positional constructor passes true, _migrate false.
void Container::takeControl(bool filterRange) {
  setFont();
  charWidth_ = layer().averageCharWidth();
  UI_TRC(3, "Container::_migrate", "Finding font width: %d", charWidth_);
  UI_TRC(3, "Container::_migrate", "Getting scrollbar control");
  layer().keepOwnerRange(filterRange);
}

void Container::_setBlcb(BaseColumnListBox* list) {
  UI_TRACE("Container::_setBlcb");
  list_ = list;
}

// Only the value 1 turns extended selection on; other values turn it off. The mode is kept in
// style_ even when there is no control yet, so that make() can apply it later.
void Container::_setExtended(int extended) {
  UI_TRACE("Container::_setExtended");
  UI_TRC(3, "Container::_setExtended", extended == 1 ? "Enabling extended selection" : "Disabling multiple selection");
  style_ = extended == 1 ? style_ | corbel::style::extendedSel : style_.without(corbel::style::extendedSel);
  if (control_ != nullptr) layer().setExtendedSelection(extended == 1);
}

void Container::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                     int rowSpan, ResID, PlatformStyle style) {
  UI_TRACE("Container::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  // Must come before make(), which reads the selection mode from style_.
  style_ = style;
  control_ = make(canvas);
  Control::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan);
}

void Container::_migrate(corbel::Canvas* target, Point shift) {
  UI_TRACE("Container::_migrate");
  UI_TRC(3, "Container::_migrate", "target=%p", static_cast<void*>(target));
  UI_TRC(3, "Container::_migrate", "shift=(%d, %d)", shift.X(), shift.Y());
  need();
  UI_TRC(3, "Container::_migrate", "Creating new control on target canvas");
  UI_TRC(3, "Container::_migrate", "Transferring attributes");
  auto old = beginMigration(make(target), shift, false, kTypeContainer);
  UI_TRC(3, "Container::_migrate", "Removing old control from multicell canvas");
  UI_TRC(3, "Container::_migrate", "Deleting old control");
  endMigration(std::move(old), true);
  // Works through layer(), so it has to wait until the new control is in place; before that it
  // would set the font of, and measure, the old one.
  takeControl(false);
  applyStates();
}

// Adds columns 0 to count - 1 and gives up at the first one refused: if column 1 of 3 fails,
// column 2 is not tried and the result is 0. Calling it without a control is fatal.
int Container::SetColumns(int count) {
  UI_TRACE("Container::SetColumns");
  if (control_ == nullptr) ui_fatal();
  int result = 1;
  for (int i = 0; i < count && result == 1; ++i) {
    UI_TRC(3, "Container::SetColumns", "Creating column %d", i);
    if (!layer().addColumn(i)) {
      UI_TRC(3, "Container::SetColumns", "Error allocating columns");
      result = 0;
    } else {
      UI_TRC(3, "Container::SetColumns", "Adding column to container");
    }
  }
  columnCount_ = static_cast<int16_t>(count);
  return ui_trc_.ret_int(result);
}

// ColumnTitleBar asks this before calling SetColumns, so that a container which already has its
// columns does not get them a second time.
int Container::ColumnsInitialized() {
  UI_TRACE("Container::ColumnsInitialized");
  return ui_trc_.ret_int(columnCount_ != 0 ? 1 : 0);
}

// The width is in characters, not pixels. Returns 0 while no columns are defined, otherwise 1,
// also when the column was hidden.
int Container::SetColumnWidth(int column, unsigned int width) {
  UI_TRACE("Container::SetColumnWidth");
  UI_TRC(3, "Container::SetColumnWidth", "... column number %d, width %d", column, static_cast<int>(width));
  if (columnCount_ == 0) {
    UI_TRC(4, "Container::SetColumnWidth", "Columns not defined");
    return ui_trc_.ret_int(0);
  }
  corbel::Container& c = layer();
  // Width 0 hides a column, except the split bar's column, which stays visible and is given 0
  // pixels below. SetSplitbarColumn must therefore run before that column gets its width 0, or it
  // is hidden.
  if (width == 0 && column != splitColumn_) {
    UI_TRC(3, "Container::SetColumnWidth", "Hide Column");
    c.showColumn(column, false);
    return ui_trc_.ret_int(1);
  }
  // Two extra characters are added as room around the text: width 10 with a 7 pixel average
  // character gives (10 + 2) * 7 = 84 pixels.
  const int pixels = width == 0 ? 0 : (static_cast<int>(width) + 2) * charWidth_;
  if (width == 0)
    UI_TRC(3, "Container::SetColumnWidth", "Columns are auto-sized so set width = 0");
  else
    UI_TRC(3, "Container::SetColumnWidth", "Set col width based on font size to %d", pixels);
  c.setColumnWidth(column, pixels);
  c.showColumn(column, true);
  return ui_trc_.ret_int(1);
}

int Container::SetColumnTitle(int column, unsigned int stringId) {
  UI_TRACE("Container::SetColumnTitle");
  UI_TRC(3, "Container::SetColumnTitle", "Column = %d, Title ID = %d", column, static_cast<int>(stringId));
  if (columnCount_ == 0) {
    UI_TRC(3, "Container::SetColumnTitle", "Columns not defined");
    return ui_trc_.ret_int(0);
  }
  corbel::Container& c = layer();
  // The first title switches the headings on. The result of _recordHeight is dropped: the call is
  // there to have recordHeight_ measured if it was not yet.
  if (!c.headingsShown()) {
    c.showHeadings(true);
    _recordHeight();
  }
  c.setHeading(column, ResString(ResID(stringId), 0).Addr());
  return ui_trc_.ret_int(1);
}

int Container::SetSplitbarColumn(int column) {
  UI_TRACE("Container::SetSplitbarColumn");
  // Kept for SetColumnWidth, which treats a width of 0 differently for this column. The value -1
  // means no split bar and matches no real column.
  splitColumn_ = static_cast<int16_t>(column);
  corbel::Container& c = layer();
  if (column == -1) {
    UI_TRC(3, "Container::SetSplitbarColumn", "Hiding split bar");
    c.setSplitBar(-1, 0);
  } else {
    UI_TRC(3, "Container::SetSplitbarColumn", "Creating split bar");
    // The bar starts at a third of the control's present width: 200 pixels in a control 600 wide.
    // It is worked out once, at this call.
    c.setSplitBar(column, c.size().width / 3);
  }
  return ui_trc_.ret_int(1);
}

// Takes rows and gives the control pixels. With records 16 high, rows 0 to 100, thumb 10 and
// position 5 become 0 to 1600, 160 and 80. ContainerHandler divides by the same height to get back
// to rows, so both sides must keep using _recordHeight.
void Container::SetVertScrollBar(int min, int max, int thumb, int position) {
  UI_TRACE("Container::SetVertScrollBar");
  const int h = _recordHeight();
  UI_TRC(3, "Container::SetVertScrollBar", "Setting range %d to %d", min * h, max * h);
  UI_TRC(3, "Container::SetVertScrollBar", "Setting thumb size to %d at pos %d", thumb * h, position * h);
  layer().setScroll(min * h, max * h, thumb * h, position * h);
}

int Container::_recordHeight() {
  UI_TRACE("Container::_recordHeight");
  // The value -1 means not measured yet. The height is taken once and then reused, so the control
  // must exist by the first call.
  if (recordHeight_ == -1) {
    corbel::Container& c = layer();
    UI_TRC(3, "Container::_recordHeight", "Font height is %d", c.fontCharHeight());
    UI_TRC(3, "Container::_recordHeight", "Line spacing is %d", c.lineSpacing());
    recordHeight_ = c.fontCharHeight() + c.lineSpacing();
  }
  return ui_trc_.ret_int(recordHeight_);
}

int16_t Container::_viewPortHeight() {
  UI_TRACE("Container::_viewPortHeight");
  corbel::Container& c = layer();
  const int client = c.size().height;
  int title = c.headingHeight();
  const int scroll = c.horizontalBarHeight();
  UI_TRC(3, "Container::_viewPortHeight", "title height = %d", title);
  UI_TRC(3, "Container::_viewPortHeight", "horiz. scroll bar height = %d", scroll);
  UI_TRC(3, "Container::_viewPortHeight", "Container client height = %d", client);
  // Without the estimate the viewport would count the headings' space as room for rows: a client
  // height of 300 with a 16 pixel scroll bar gives 300 - 16 - 30 = 254, not 284.
  if (title == 0 && c.headingsShown()) {
    title = kEstimatedTitleHeight;
    UI_TRC(3, "Container::_viewPortHeight", "Estimating title height at %d", title);
  }
  return static_cast<int16_t>(ui_trc_.ret_int(static_cast<int16_t>(client - scroll - title)));
}

int Container::GetCount() {
  UI_TRACE("Container::GetCount");
  // Answers 0 before the control exists, where most of the other methods go straight to layer().
  return ui_trc_.ret_int(control_ != nullptr ? layer().recordCount() : 0);
}

// Walks the records: null gives the first, each record gives the one after it, and null comes back
// at the end or when the container is empty.
ContainerRecord* Container::GetRecord(ContainerRecord* previous) {
  UI_TRACE("Container::GetRecord");
  corbel::Container& c = layer();
  if (previous == nullptr) {
    UI_TRC(3, "Container::GetRecord", "NULL parameter so go to first record");
    auto* first = static_cast<ContainerRecord*>(c.record(0));
    UI_TRC(3, "Container::GetRecord", first != nullptr ? "Returning first record" : "Can't find first record so return NULL");
    return ui_trc_.ret_ptr(first);
  }
  UI_TRC(3, "Container::GetRecord", "Parameter not NULL so find next record");
  const int at = c.positionOf(previous);
  // The test for a negative position matters: with -1, at + 1 would be 0 and the walk would start
  // again at the first record.
  auto* next = at < 0 ? nullptr : static_cast<ContainerRecord*>(c.record(at + 1));
  UI_TRC(3, "Container::GetRecord", next != nullptr ? "Returning next record" : "Next record not found so returning NULL");
  return ui_trc_.ret_ptr(next);
}

// Any nonzero select marks the record. This changes the mark in the control only; the list is not
// told, which is what ContainerHandler::selectedChanged relies on to take a click back.
int Container::ChangeSelected(ContainerRecord* record, int select) {
  UI_TRACE("Container::ChangeSelected");
  corbel::Container& c = layer();
  c.setSelected(c.positionOf(record), select != 0);
  return ui_trc_.ret_int(1);
}

void Container::ScrollToRecord(ContainerRecord* record) {
  UI_TRACE("Container::ScrollToRecord");
  corbel::Container& c = layer();
  c.scrollToTop(c.positionOf(record));
}

void Container::_addRecords(corbel::RecordAllocator& records) {
  UI_TRACE("Container::_addRecord");
  layer().addRecords(records);
}

ContainerRecord* Container::_firstVisible() {
  UI_TRACE("Container::firstVisible");
  UI_TRC(3, "Container::firstVisible", "Searching for first visible item");
  // No record of this system is ever filtered out: the first one is it.
  auto* first = control_ != nullptr ? static_cast<ContainerRecord*>(layer().record(0)) : nullptr;
  if (first != nullptr) UI_TRC(3, "Container::firstVisible", "Found first visible item");
  return ui_trc_.ret_ptr(first);
}

void Container::_removeAll() { layer().removeAllRecords(); }

void Container::_setCursor(ContainerRecord* record) {
  corbel::Container& c = layer();
  c.setCursorRecord(c.positionOf(record));
}

void Container::_suspendDrawing(bool on) {
  if (on)
    layer().suspendDrawing();
  else
    layer().resumeDrawing();
}

// ---- ContainerHandler ----

ContainerHandler::ContainerHandler(BaseColumnListBox* list) : list_(list), container_(list->GetContainer()) {
  // The container is fetched from the list once, here, so the list must already have it when the
  // handler is made.
  UI_TRACE("ContainerHandler constructor");
}

bool ContainerHandler::dispatchHandlerEvent(corbel::Event& e) {
  UI_TRACE("ContainerHandler::dispatchHandlerEvent");
  constexpr const char* kName = "ContainerHandler::dispatchHandlerEvent";
  UI_TRC(2, kName, "event id is 0x%x", e.msg());
  corbel::Container* layer = container_->_layer();
  // Only vertical scrolling and key presses are handled here; everything else, and any event that
  // comes while there is no control, goes to the base handler.
  if (layer == nullptr || (e.msg() != corbel::kMsgVScroll && e.msg() != corbel::kMsgKeyDown))
    return corbel::ContainerHandler::dispatchHandlerEvent(e);
  const int h = container_->_recordHeight();
  const int32_t pixels = layer->scrollPosition();
  UI_TRC(3, kName, "Scrollbar thumb pos = %d", pixels);
  const Range total = list_->TotalRange();
  // Rows are counted from 0 in this method and total.Min() is added back at the end. A range of
  // 1000 to 1049 gives last = 49; an empty one of 1000 to 999 gives -1, so line down does not
  // move.
  const int32_t last = total.Max() - total.Min();
  // Rounds down to the row that holds the pixel: position 85 with records 16 high is row 5.
  const int32_t start = pixels / h;
  int32_t cur = start;
  bool moved = false;
  // The low 16 bits of wparam hold the scroll code for a scroll message and the virtual key for a
  // key press.
  const uint16_t code = static_cast<uint16_t>(e.wparam() & 0xFFFF);
  if (e.msg() == corbel::kMsgVScroll) {
    UI_TRC(2, kName, "WM_VSCROLL");
    if (code == kLineUp) {
      UI_TRC(2, kName, "SB_LINEUP");
      if (cur > 0) --cur, moved = true;
    } else if (code == kLineDown) {
      UI_TRC(2, kName, "SB_LINEDOWN");
      if (cur < last) ++cur, moved = true;
    } else if (code == kThumbTrack) {
      UI_TRC(2, kName, "SB_THUMBTRACK");
      // The whole position: the message's 16 bits end at 65,535 pixels.
      cur = e.scrollPosition() / h;
      moved = true;
    } else {
      UI_TRC(3, kName, "Ignored type(end,top,bottom,thumbpos)");
    }
  } else {
    UI_TRC(2, kName, "WM_KEYDOWN");
    if (code == kVkHome) {
      UI_TRC(2, kName, "VK_HOME");
      // Home and End move the list themselves and leave moved false, so the default handler still
      // gets the key afterwards.
      list_->ToTop();
    } else if (code == kVkEnd) {
      UI_TRC(2, kName, "VK_END");
      list_->ToBottom();
    } else if (code == kVkPrior) {
      UI_TRC(2, kName, "VK_PRIOR");
      // A page is as many rows as the list can display, held at the first row: from row 5 with 10
      // displayable, 5 - 10 becomes 0.
      cur = std::max(0, cur - list_->Displayable());
      moved = true;
    } else if (code == kVkNext) {
      UI_TRC(2, kName, "VK_NEXT");
      // Held at the last row: from row 45 with 10 displayable and last = 49, the result is 49 and
      // not 55.
      cur = std::min(last, cur + list_->Displayable());
      moved = true;
    }
  }
  // Also reached when there was nowhere to go, such as line up on row 0, so the default handler
  // deals with the event then.
  if (!moved) {
    UI_TRC(3, kName, "Calling default Container handler");
    return corbel::ContainerHandler::dispatchHandlerEvent(e);
  }
  UI_TRC(3, kName, "Updating position");
  UI_TRC(3, kName, "Updating position: item pos = %ld", static_cast<long>(cur));
  UI_TRC(3, kName, "  (adjusted by %ld)", static_cast<long>(total.Min()));
  // Scroll drawing is off only while the list moves. MoveTo takes an absolute row, so 7 in a range
  // that starts at 1000 becomes 1007. The scroll bar is brought up to date after drawing is on
  // again.
  layer->suspendScrollDrawing(true);
  list_->MoveTo(cur + total.Min());
  layer->suspendScrollDrawing(false);
  list_->UpdateVertScroll();
  UI_TRC(3, kName, "Setting event result");
  e.setResult(0);
  return true;
}

// The event carries a position among the records in the control, while the list is given the
// record's own Index(); the two need not be equal. A position with no record goes to the base
// handler.
bool ContainerHandler::enter(corbel::Event& e) {
  UI_TRACE("ContainerHandler::enter");
  corbel::Container* layer = container_->_layer();
  auto* record = layer != nullptr ? static_cast<ContainerRecord*>(layer->record(static_cast<int>(e.lparam()))) : nullptr;
  if (record == nullptr) return corbel::ContainerHandler::enter(e);
  UI_TRC(3, "ContainerHandler::enter", "Clicked on object position %d", record->Index());
  list_->LBClick(record->Index());
  return true;
}

bool ContainerHandler::selectedChanged(corbel::Event& e) {
  UI_TRACE("ContainerHandler::selectedChanged");
  corbel::Container* layer = container_->_layer();
  const int at = static_cast<int>(e.lparam());
  auto* record = layer != nullptr ? static_cast<ContainerRecord*>(layer->record(at)) : nullptr;
  // Other changes of emphasis arrive here too and are left to the base handler; only a change of
  // the selected mark concerns the list.
  if (record == nullptr || e.code() != corbel::kEmphasisSelected) return corbel::ContainerHandler::selectedChanged(e);
  if (list_->Busy() != 0) {
    // A busy list takes no selection: the mark the user's click changed
    // goes back, so that the control shows what the rows source holds.
    container_->ChangeSelected(record, layer->isSelected(at) ? 0 : 1);
    return true;
  }
  // The control has already changed the mark when this runs, so the state read here is the new
  // one: 1 for a record just selected, 0 for one just released.
  list_->LBSelect(record->Index(), layer->isSelected(at) ? 1 : 0);
  return true;
}

// ---- ColumnTitleBar ----

ColumnTitleBar::ColumnTitleBar(Window*, FixedText* title, Container* container, int columns)
    : container_(container), columns_(columns) {
  // The container's own headings serve as the title bar, so the separate text is hidden when there
  // is one. Columns are created only if the container has none yet.
  UI_TRACE("ColumnTitleBar constructor");
  if (title != nullptr) title->Hide();
  if (container_->ColumnsInitialized() == 0) container_->SetColumns(columns);
}

// Not checked against columns_ here; -1 is a valid value and takes the split bar away. Call this
// before giving the same column a width of 0.
void ColumnTitleBar::SetVariableCol(int column) {
  UI_TRACE("ColumnTitleBar::SetVariableCol");
  UI_TRC(3, "ColumnTitleBar::SetVariableCol", "Column specified is %d", column);
  container_->SetSplitbarColumn(column);
}

void ColumnTitleBar::SetColumnTitle(int column, unsigned int stringId) {
  UI_TRACE("ColumnTitleBar::SetColumnTitle");
  // Columns count from 0, so with 3 columns number 3 is refused. The caller hears nothing of it,
  // nor of a 0 returned by the container: only the trace shows it.
  if (column >= columns_) {
    UI_TRC(3, "ColumnTitleBar::SetColumnTitle", "Column out of range");
    return;
  }
  container_->SetColumnTitle(column, stringId);
}

// The width is in characters, and 0 hides the column unless SetVariableCol named it first.
void ColumnTitleBar::SetColumnWidth(int column, unsigned int width) {
  UI_TRACE("ColumnTitleBar::SetColumnWidth");
  if (column >= columns_) {
    UI_TRC(3, "ColumnTitleBar::SetColumnWidth", "Column out of range");
    return;
  }
  container_->SetColumnWidth(column, width);
}
