// The list box's container, its records and the column title bar (swcnr.h).
#include "guiutil/swcnr.h"

#include "guiutil/swsrvcon.h"
#include "mora/co/trace.h"
#include "platform/corbel/msgbox.h"

#define SW_TRC(level, function, ...) co_trc2(sw_task_context, (level), TRC_GI, (function), __VA_ARGS__)

namespace vuut {

namespace {

// The heading of the icon column.
constexpr unsigned kIconHeading = 10002;
// The split bar stands this far from the left edge.
constexpr int kSplitBarPixels = 200;

}  // namespace

// ---- ContainerRecord ----

ContainerRecord::ContainerRecord(int index, char** strings, int count, unsigned iconId)
    : index_(index), iconId_(iconId) {
  static constexpr const char* fn = "ContainerRecord constructor";
  co_trc_scope scope(sw_task_context, fn);
  SW_TRC(3, fn, "index = %d, strings = %p", index, static_cast<void*>(strings));
  // Texts beyond kTextColumns are dropped. A null array or a null entry leaves the text empty, so
  // a caller may pass gaps.
  for (int i = 0; strings != nullptr && i < count && i < kTextColumns; ++i) {
    SW_TRC(3, fn, "i=%d, strings[i]=%p", i, static_cast<void*>(strings[i]));
    if (strings[i] != nullptr) texts_[static_cast<size_t>(i)] = strings[i];
  }
}

ContainerRecord::~ContainerRecord() { co_trc_scope scope(sw_task_context, "ContainerRecord::Destructor"); }

// An index out of range gives an empty string instead of an error.
std::string ContainerRecord::field(int index) const {
  return index >= 0 && index < kTextColumns ? texts_[static_cast<size_t>(index)] : std::string();
}

// holder_ is set by Container::_addRecords, so this does nothing for a record not yet added. A
// flag of 1 moves the cursor here; any other value clears the cursor if it stands on this record,
// so that another record does not lose it.
void ContainerRecord::_select(int flag) {
  co_trc_scope scope(sw_task_context, "ContainerRecord::select");
  if (holder_ == nullptr) return;
  const int at = holder_->positionOf(this);
  if (at < 0) return;
  if (flag == 1)
    holder_->setCursorRecord(at);
  else if (holder_->cursorRecord() == at)
    holder_->clearCursor();
}

// ---- Container ----

Container::Container(Window* parent, unsigned id, Point cell, Dimension span) : parent_(parent), id_(id) {
  co_trc_scope scope(sw_task_context, "Container constructor");
  // -1 stands for "no width set", as 0 is a real setting that hides a column. It must be filled in
  // before the next call, which builds the columns from these widths.
  widths_.fill(-1);
  _setPositionAndStyle(parent, cell.X(), cell.Y(), span.Width(), span.Height(), ResID(id), false);
}

// No control is made here. Until one exists, the methods below store the setting, do nothing or
// report the missing control.
Container::Container(DialogWindow* parent, ResID id) : parent_(parent), id_(id.Id()) {
  co_trc_scope scope(sw_task_context, "Container constructor");
  widths_.fill(-1);
}

Container::~Container() {
  co_trc_scope scope(sw_task_context, "Container::Destructor");
  // The control takes its columns, records, cursor and scroll bar with it.
  if (control_ != nullptr) {
    // The canvas refers to the control by plain pointer, so the control is taken out of its cell
    // before the member frees it.
    if (auto* canvas = dynamic_cast<corbel::MultiCellCanvas*>(control_->parent())) canvas->removeFromCell(control_.get());
  }
}

// Used for the first control and for its replacement in _migrate, so that both get the same
// headings and selection mode.
std::unique_ptr<corbel::Container> Container::make(corbel::Window* parent) const {
  auto control = std::make_unique<corbel::Container>(static_cast<uint16_t>(id_), parent);
  control->showHeadings(true);
  control->setExtendedSelection(extended_);
  return control;
}

void Container::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                     int rowSpan, ResID, bool extended) {
  static constexpr const char* fn = "Container::_setPositionAndStyle";
  co_trc_scope scope(sw_task_context, fn);
  // Has to be set before make, which reads it.
  extended_ = extended;
  control_ = make(canvas);
  // Measured before buildColumns, because SetColumnWidth turns characters into pixels with it.
  fontWidth_ = control_->averageCharWidth();
  SW_TRC(3, fn, "Found font width as %d", fontWidth_);
  canvas->addToCell(control_.get(), column, row, columnSpan, rowSpan);
  buildColumns();
}

// Brings a new control to the state kept in this object. The icon column takes position 0, so text
// column i is the control's column i + 1.
void Container::buildColumns() {
  corbel::Container& c = *control_;
  c.addIconColumn();
  c.setHeading(0, ResString(ResID(kIconHeading), 0).Addr());
  c.setColumnWidth(0, 0);
  c.showColumn(0, true);
  addTextColumns();
  // Headings, widths and the split bar as they were set, column by column.
  for (int i = 0; i < columnCount_; ++i) {
    // A string id of 0 means that no title was set.
    if (titles_[static_cast<size_t>(i)] != 0) SetColumnTitle(i, titles_[static_cast<size_t>(i)]);
    // splitColumn_ is already known here, so a split column of width 0 is shown and not hidden,
    // although the bar itself is put in last.
    if (widths_[static_cast<size_t>(i)] >= 0) SetColumnWidth(i, static_cast<unsigned>(widths_[static_cast<size_t>(i)]));
  }
  if (splitColumn_ != -1) SetSplitbarColumn(splitColumn_);
}

// A failed column is traced and the loop goes on; SetColumns finds the shortfall by counting.
void Container::addTextColumns() {
  static constexpr const char* fn = "Container::SetColumns";
  for (int i = 0; i < columnCount_; ++i) {
    SW_TRC(3, fn, "Creating column %d", i);
    if (!control_->addColumn(i)) SW_TRC(3, fn, "Error allocating columns");
  }
}

// Replaces the control by a new one on another canvas. Columns, titles, widths and the split bar
// are built again from this object, but the records go with the old control and must be added
// again.
void Container::_migrate(corbel::Canvas* target, Point shift) {
  static constexpr const char* fn = "Container::_migrate";
  co_trc_scope scope(sw_task_context, fn);
  SW_TRC(3, fn, "target=%p", static_cast<void*>(target));
  SW_TRC(3, fn, "shift=(%d, %d)", shift.X(), shift.Y());
  if (control_ == nullptr || target == nullptr) return;
  SW_TRC(3, fn, "Creating new control on target canvas");
  // The old control is kept until its rectangle has been read and it has left its canvas.
  auto old = std::move(control_);
  control_ = make(target);
  SW_TRC(3, fn, "Transferring attributes");
  const corbel::Rect was = old->rect();
  SW_TRC(3, fn, "Old pos:(%d,%d)", was.x, was.y);
  SW_TRC(3, fn, "Size:(%d,%d)", was.width, was.height);
  // The shift moves the place and keeps the size: a control at (10, 20) shifted by (5, -5) comes
  // to (15, 15).
  const corbel::Rect now{was.x + shift.X(), was.y + shift.Y(), was.width, was.height};
  SW_TRC(3, fn, "New pos:(%d,%d)", now.x, now.y);
  control_->moveSizeTo(now);
  // 0 means that nothing was stored, and the new control keeps its own default; 1 turns the
  // setting on and other values turn it off.
  if (showSetting_ != 0) control_->show(showSetting_ == 1);
  if (enableSetting_ != 0) control_->enable(enableSetting_ == 1);
  SW_TRC(3, fn, "Removing old control from multicell canvas");
  if (auto* canvas = dynamic_cast<corbel::MultiCellCanvas*>(old->parent())) canvas->removeFromCell(old.get());
  SW_TRC(3, fn, "Deleting old control");
  old.reset();
  SW_TRC(3, fn, "Finding font width");
  // Measured again because the new control may have another font, and before buildColumns, which
  // uses it for the widths.
  fontWidth_ = control_->averageCharWidth();
  SW_TRC(3, fn, "Found font width as %d", fontWidth_);
  // The old control took its columns with it: the new one gets them again.
  buildColumns();
}

void Container::_setExtended(int flag) {
  static constexpr const char* fn = "Container::_setExtended";
  co_trc_scope scope(sw_task_context, fn);
  SW_TRC(3, fn, flag != 0 ? "Enabling extended selection" : "Disabling multiple selection");
  // Kept here as well as passed on, so that a control made later gets it through make.
  extended_ = flag != 0;
  if (control_ != nullptr) control_->setExtendedSelection(extended_);
}

int Container::SetColumns(int count) {
  static constexpr const char* fn = "Container::SetColumns";
  co_trc_scope scope(sw_task_context, fn);
  // The columns can be defined once: after a count of 3 a second call is refused. A count of 0 is
  // accepted but leaves the columns undefined, so a later call may still set them.
  if (count < 0 || count > kTextColumns || columnCount_ != 0) {
    SW_TRC(3, fn, "Column count %d refused (at most %d, defined once)", count, kTextColumns);
    return scope.ret_int(0);
  }
  columnCount_ = static_cast<int16_t>(count);
  // Without a control the count is just stored, and buildColumns adds the columns when the control
  // is made.
  if (control_ != nullptr) addTextColumns();
  // The extra one is the icon column: 3 text columns make 4 in the control. With no control there
  // is nothing to compare yet, and the answer is 1.
  return scope.ret_int(control_ == nullptr || control_->columnCount() == count + 1 ? 1 : 0);
}

int Container::ColumnsInitialized() {
  co_trc_scope scope(sw_task_context, "Container::ColumnsInitialized");
  return scope.ret_int(columnCount_ != 0 ? 1 : 0);
}

// Guards the column setters. It asks for a control as well as a valid number, so a title or width
// given before the control exists is refused and not stored.
bool Container::columnInRange(const char* fn, int column) const {
  if (columnCount_ == 0 || control_ == nullptr) {
    SW_TRC(4, fn, "Columns not defined");
    return false;
  }
  if (column < 0 || column >= columnCount_) {
    SW_TRC(3, fn, "Column out of range");
    return false;
  }
  return true;
}

// Walks the records: null gives the first, a record gives the one after it, and null comes back at
// the end. The position is looked up on each call, so a record no longer in the control ends the
// walk.
ContainerRecord* Container::GetRecord(ContainerRecord* previous) {
  static constexpr const char* fn = "Container::GetRecord";
  co_trc_scope scope(sw_task_context, fn);
  if (control_ == nullptr) return scope.ret_ptr<ContainerRecord>(nullptr);
  if (previous == nullptr) {
    SW_TRC(2, fn, "NULL parameter so go to first record");
    // The cast is unchecked, so the control must hold records of this namespace's class.
    auto* first = static_cast<ContainerRecord*>(control_->record(0));
    SW_TRC(3, fn, first != nullptr ? "Returning first record" : "Can't find first record so return NULL");
    return scope.ret_ptr(first);
  }
  SW_TRC(2, fn, "Parameter not NULL so find next record");
  const int at = control_->positionOf(previous);
  auto* next = at < 0 ? nullptr : static_cast<ContainerRecord*>(control_->record(at + 1));
  if (next != nullptr)
    SW_TRC(2, fn, "Returning next record");
  else
    SW_TRC(3, fn, "Next record not found so returning NULL");
  return scope.ret_ptr(next);
}

// Returns 1 even when the record is not found or there is no control, so the result does not show
// that anything changed.
int Container::ChangeSelected(void* record, int selected) {
  co_trc_scope scope(sw_task_context, "Container::ChangeSelected");
  if (control_ != nullptr) {
    // A cast from void* adjusts nothing: the caller must pass what was a corbel::ContainerRecord
    // pointer.
    const int at = control_->positionOf(static_cast<corbel::ContainerRecord*>(record));
    if (at >= 0) control_->setSelected(at, selected != 0);
  }
  return scope.ret_int(1);
}

void Container::ScrollToRecord(void* record) {
  co_trc_scope scope(sw_task_context, "Container::ScrollToRecord");
  if (control_ == nullptr) return;
  const int at = control_->positionOf(static_cast<corbel::ContainerRecord*>(record));
  if (at >= 0) control_->scrollToTop(at);
}

int Container::GetCount() {
  co_trc_scope scope(sw_task_context, "Container::GetCount");
  return scope.ret_int(control_ != nullptr ? control_->recordCount() : 0);
}

int Container::SetSplitbarColumn(int column) {
  static constexpr const char* fn = "Container::SetSplitbarColumn";
  co_trc_scope scope(sw_task_context, fn);
  // -1 takes the split bar away and needs no columns; any other value must be a defined column.
  if (column != -1 && !columnInRange(fn, column)) return scope.ret_int(0);
  splitColumn_ = static_cast<int16_t>(column);
  // The control counts the icon column first.
  if (control_ != nullptr) control_->setSplitBar(column == -1 ? -1 : column + 1, kSplitBarPixels);
  return scope.ret_int(1);
}

int Container::SplitbarColumn() {
  co_trc_scope scope(sw_task_context, "Container::SplitbarColumn");
  return scope.ret_int(splitColumn_);
}

// The width counts characters, not pixels. 0 hides the column unless it holds the split bar; an
// auto-sized or last column is left to the control; the rest get a width from the font.
int Container::SetColumnWidth(int column, unsigned width) {
  static constexpr const char* fn = "Container::SetColumnWidth";
  co_trc_scope scope(sw_task_context, fn);
  if (!columnInRange(fn, column)) return scope.ret_int(0);
  // Stored as given, before the cases below, so that buildColumns can make the same choice again
  // on a new control.
  widths_[static_cast<size_t>(column)] = static_cast<int>(width);
  const int at = column + 1;
  // Tested first, so the last column can be hidden too.
  if (width == 0 && column != splitColumn_) {
    SW_TRC(3, fn, "Hide Column");
    control_->showColumn(at, false);
    return scope.ret_int(1);
  }
  // For these columns the width's value does not matter beyond being zero or not.
  if (autoSize_ == 1 || column == columnCount_ - 1) {
    SW_TRC(3, fn, "Columns are auto-sized so set width = 0");
    control_->setColumnWidth(at, 0);
  } else {
    SW_TRC(3, fn, "Set column width based on font size");
    // Two characters are added as spare room: with a font width of 8, a width of 10 gives 8 * 12 =
    // 96 pixels.
    control_->setColumnWidth(at, fontWidth_ * (static_cast<int>(width) + 2));
  }
  // Brings back a column that an earlier width of 0 had hidden.
  control_->showColumn(at, true);
  return scope.ret_int(1);
}

int Container::SetColumnTitle(int column, unsigned stringId) {
  static constexpr const char* fn = "Container::SetColumnTitle";
  co_trc_scope scope(sw_task_context, fn);
  if (!columnInRange(fn, column)) return scope.ret_int(0);
  // The id is kept, not the text, and buildColumns loads the string again for a new control.
  titles_[static_cast<size_t>(column)] = stringId;
  control_->setHeading(column + 1, ResString(ResID(stringId), 0).Addr());
  return scope.ret_int(1);
}

void Container::SetVertScrollBar(int min, int max, int thumb, int position) {
  static constexpr const char* fn = "Container::SetVertScrollBar";
  co_trc_scope scope(sw_task_context, fn);
  SW_TRC(4, fn, "Setting range %d to %d", min, max);
  SW_TRC(4, fn, "Setting thumb size to %d at pos %d", thumb, position);
  if (control_ == nullptr) return;
  // The values are not stored in this object, so after _migrate the caller has to set the scroll
  // bar again.
  control_->keepOwnerRange(true);
  control_->setScroll(min, max, thumb, position);
}

// Takes ownership of the record, which must come from new; the caller must not delete it.
void Container::_addRecord(ContainerRecord* record) {
  co_trc_scope scope(sw_task_context, "Container::_addRecord");
  corbel::RecordAllocator one(1);
  one.add(std::unique_ptr<corbel::ContainerRecord>(record));
  _addRecords(one);
}

void Container::_addRecords(corbel::RecordAllocator& records) {
  co_trc_scope scope(sw_task_context, "Container::_addRecords");
  if (control_ == nullptr) return;
  // The new records are expected after the old ones, so the count before the call is the position
  // of the first new one.
  const int before = control_->recordCount();
  control_->addRecords(records);
  // Gives the records their way back to the control, which _select needs.
  for (int at = before; at < control_->recordCount(); ++at)
    if (auto* added = dynamic_cast<ContainerRecord*>(control_->record(at))) added->holder_ = control_.get();
}

ContainerRecord* Container::_firstVisible() {
  static constexpr const char* fn = "Container::firstVisible";
  co_trc_scope scope(sw_task_context, fn);
  // Nothing here filters records: the first one is the first visible.
  auto* first = control_ != nullptr ? static_cast<ContainerRecord*>(control_->record(0)) : nullptr;
  if (first != nullptr) SW_TRC(3, fn, "Found first visible item");
  return scope.ret_ptr(first);
}

int16_t Container::_viewPortHeight() {
  co_trc_scope scope(sw_task_context, "Container::_viewPortHeight");
  if (control_ == nullptr) return 0;
  // What is left for records: a control 300 high with headings of 20 and a scroll bar of 16 leaves
  // 264.
  const int h = control_->size().height - control_->headingHeight() - control_->horizontalBarHeight();
  return static_cast<int16_t>(scope.ret_int(static_cast<int16_t>(h)));
}

// Shows the user an error for calls that cannot do their work without a control. Methods that may
// be called earlier test control_ themselves and stay quiet.
bool Container::haveControl(const char* operation) const {
  if (control_ != nullptr) return true;
  corbel::MessageBox(nullptr, "").setIcon(corbel::BoxIcon::error)
      .show(std::string("_mapped pointer invalid in function ") + operation);
  return false;
}

// Action 0 returns the control itself, still owned by this object; any other action gives null.
void* Container::Handle(unsigned short action) {
  static constexpr const char* fn = "Container::Handle";
  co_trc_scope scope(sw_task_context, fn);
  SW_TRC(3, fn, "action = %d", static_cast<int>(action));
  if (action != 0) {
    SW_TRC(3, fn, "Returning NULL");
    return scope.ret_ptr<void>(nullptr);
  }
  if (!haveControl(fn)) return scope.ret_ptr<void>(nullptr);
  SW_TRC(3, fn, "Calling IWindow::handle()");
  return scope.ret_ptr<void>(control_.get());
}

void Container::Show() {
  static constexpr const char* fn = "Container::Show";
  co_trc_scope scope(sw_task_context, fn);
  if (control_ == nullptr) {
    SW_TRC(3, fn, "Storing setting");
    showSetting_ = 1;
    return;
  }
  SW_TRC(3, fn, "Calling IWindow::show");
  control_->show(true);
}

void Container::setFocus() {
  static constexpr const char* fn = "Container::setFocus";
  co_trc_scope scope(sw_task_context, fn);
  if (control_ == nullptr) return;
  SW_TRC(3, fn, "Calling IWindow::setFocus");
  control_->setFocus();
}

Point Container::GetPosition() {
  co_trc_scope scope(sw_task_context, "Container::GetPosition");
  if (!haveControl("Control::GetPosition")) return Point(0, 0);
  SW_TRC(3, "Container::GetPosition", "Calling IWindow::position()");
  const corbel::Rect r = control_->rect();
  return Point(r.x, r.y);
}

Dimension Container::GetSize() {
  co_trc_scope scope(sw_task_context, "Container::GetSize");
  if (!haveControl("Container::GetSize")) return Dimension(0, 0);
  SW_TRC(3, "Container::GetSize", "Calling IWindow::size()");
  const corbel::Size s = control_->size();
  return Dimension(s.width, s.height);
}

// Does the work of ChangePosition and ChangeSize. A null position or size leaves that part as it
// was, and the rectangle from before the change is returned, or nothing if there is no control.
std::optional<corbel::Rect> Container::reshape(const char* operation, const char* call, Point* position,
                                              Dimension* size) {
  co_trc_scope scope(sw_task_context, operation);
  if (!haveControl(operation)) return std::nullopt;
  SW_TRC(3, operation, call);
  const corbel::Rect was = control_->rect();
  corbel::Rect to = was;
  if (position != nullptr) to.x = position->X(), to.y = position->Y();
  if (size != nullptr) to.width = size->Width(), to.height = size->Height();
  control_->moveSizeTo(to);
  return was;
}

// Returns the old position. (0, 0) can also mean that there was no control, so the value alone
// does not tell.
Point Container::ChangePosition(Point position) {
  const auto was = reshape("Container::ChangePosition", "Calling IContainer::moveTo", &position, nullptr);
  return was ? Point(was->x, was->y) : Point(0, 0);
}

Dimension Container::ChangeSize(Dimension size) {
  const auto was = reshape("Container::ChangeSize", "Calling IContainer::sizeTo", nullptr, &size);
  return was ? Dimension(was->width, was->height) : Dimension(0, 0);
}

// Asks the control afresh instead of using fontWidth_, and gives (0, 0) without a message if there
// is none.
Dimension Container::GetFontSize() {
  co_trc_scope scope(sw_task_context, "Container::GetFontSize");
  if (control_ == nullptr) return Dimension(0, 0);
  return Dimension(control_->averageCharWidth(), control_->fontCharHeight());
}

// ---- ColumnTitleBar ----

ColumnTitleBar::ColumnTitleBar(Window*, FixedText*, Container* container, int columns)
    : container_(container), columns_(columns) {
  co_trc_scope scope(sw_task_context, "ColumnTitleBar constructor");
  // The bar has no columns of its own and passes everything to the container, which must not be
  // null and must outlive it. The container refuses this count if its columns are already defined.
  container_->SetColumns(columns);
}

void ColumnTitleBar::SetVariableCol(int column) {
  co_trc_scope scope(sw_task_context, "ColumnTitleBar::SetVariableCol");
  // Passed on without inRange, since -1 is allowed here to take the split bar away; the container
  // checks the rest.
  container_->SetSplitbarColumn(column);
}

// Checks against the count this bar was given; the container then checks against its own, which
// may differ.
bool ColumnTitleBar::inRange(int column) const {
  if (column >= 0 && column < columns_) return true;
  SW_TRC(3, "ColumnTitleBar", "Column out of range");
  return false;
}

void ColumnTitleBar::SetColumnTitle(int column, unsigned stringId) {
  co_trc_scope scope(sw_task_context, "ColumnTitleBar::SetColumnTitle");
  // The container's result is dropped, so a refused title shows up in the trace alone.
  if (inRange(column)) container_->SetColumnTitle(column, stringId);
}

void ColumnTitleBar::SetColumnWidth(int column, unsigned width) {
  co_trc_scope scope(sw_task_context, "ColumnTitleBar::SetColumnWidth");
  if (inRange(column)) container_->SetColumnWidth(column, width);
}

}  // namespace vuut
