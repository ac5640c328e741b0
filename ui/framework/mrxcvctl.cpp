// The framework's controls (mrxcvctl.h).
#include "ui/framework/mrxcvctl.h"

#include <langinfo.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "mora/co/date.h"
#include "mora/co/mbs.h"
#include "platform/corbel/app.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvdlg.h"

using mrxcv::Range;

namespace {

// Marks a text that nobody has set yet. The TextControl constructor puts it in text_, and
// resolveText() swaps it for the string table's entry; a text set earlier with SetText() no longer
// equals the marker and so wins over the table.
constexpr const char* kDefaultText = "--DEFAULT--";
// Stands for an empty string where a text is expected: as a string table entry in resolveText()
// and as an item in BaseListBox::AddString().
constexpr const char* kEmptyText = "--EMPTY--";
// Lower end of the year spin's range until SetMinimumYear() replaces it.
constexpr int kFirstYear = 1900;
// Type codes handed to _thisApp->_register() along with the platform object. Button also keeps its
// code in type_ and compares it with kCtlTypePush to decide whether the click handler and a
// selection state apply.
constexpr int16_t kTypeScrollBar = 1, kCtlTypeRadio = 2, kCtlTypePush = 3, kCtlTypeCheck = 4, kTypeStatic = 6,
                  kTypeEntry = 7, kTypeMle = 8, kCtlTypeCombo = 9, kCtlTypeList = 10, kTypeNumSpin = 15,
                  kTypeTextSpin = 16;

// Narrows an id to the 16 bits used for platform window ids and string table lookups. Ids that
// differ by a multiple of 65536 become the same number: 70000 turns into 4464.
uint16_t ctl_wid(ResID id) { return static_cast<uint16_t>(static_cast<unsigned int>(id)); }

// The base library's last year: that of its last day, CO_LAST_DAY.
int last_year() { return co_year(tws, CO_LAST_DAY); }

corbel::Rect rect_of(Point p, Dimension d) { return corbel::Rect{p.X(), p.Y(), d.Width(), d.Height()}; }

}  // namespace

// ---- Control ----

Control::Control(ResID id, Window* parent) : parent_(parent), id_(id) { UI_TRACE("Control Constructor"); }

// The platform object is not deregistered here: the derived destructors do that through
// dropPlatform() before this one runs.
Control::~Control() { UI_TRACE("Control Destructor"); }

// Access for calls that cannot be deferred. There is no platform object before layout or a
// positional constructor has made one, and such a call then ends in ui_fatal(). The dereference
// below relies on ui_fatal() not returning.
corbel::Window& Control::need() const {
  if (control_ == nullptr) ui_fatal();
  return *control_;
}

// Only 0 asks for the platform object, which must then exist. Another value gives null, with or
// without a platform object.
void* Control::Handle(unsigned short which) {
  UI_TRACE("Control::Handle");
  if (which != 0) return ui_trc_.ret_ptr<void>(nullptr);
  return ui_trc_.ret_ptr<void>(&need());
}

// Without a platform object the wish is recorded: 1 for shown, 2 for hidden, while 0 means that
// nobody asked. applyStates() replays it on the object made by the migration. With a platform
// object the call goes straight to it and showState_ stays as it was.
void Control::Show() {
  UI_TRACE("Control::Show");
  if (control_ != nullptr)
    control_->show(true);
  else
    showState_ = 1;
}

void Control::Hide() {
  UI_TRACE("Control::Hide");
  if (control_ != nullptr)
    control_->show(false);
  else
    showState_ = 2;
}

// Works as Show() does, with enableState_: 1 for enabled, 2 for disabled, 0 for not asked.
void Control::Enable() {
  UI_TRACE("Control::Enable");
  if (control_ != nullptr)
    control_->enable(true);
  else
    enableState_ = 1;
}

void Control::Disable() {
  UI_TRACE("Control::Disable");
  if (control_ != nullptr)
    control_->enable(false);
  else
    enableState_ = 2;
}

Window* Control::GetParent() {
  UI_TRACE("Control::GetParent");
  return ui_trc_.ret_ptr(parent_);
}

ResID Control::GetID() {
  UI_TRACE("Control::GetID");
  return ResID(static_cast<unsigned int>(ui_trc_.ret_int(static_cast<int32_t>(static_cast<unsigned int>(id_)))));
}

void Control::SetFocus() {
  UI_TRACE("Control::SetFocus");
  need().setFocus();
}

// Puts the platform object into the grid. The derived class must have made control_ with this
// canvas before it calls here, or need() ends the call.
void Control::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                   int rowSpan) {
  UI_TRACE("Control::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  canvas->addToCell(&need(), column, row, columnSpan, rowSpan);
}

Point Control::GetPosition() {
  UI_TRACE("Control::GetPosition");
  const corbel::Rect r = need().rect();
  return Point(r.x, r.y);
}

// Moves the control, keeps its size and returns the position it had before. need() in the first
// statement has already checked control_, so the next one uses it directly.
Point Control::ChangePosition(Point position) {
  UI_TRACE("Control::ChangePosition");
  const corbel::Rect r = need().rect();
  control_->moveSizeTo(corbel::Rect{position.X(), position.Y(), r.width, r.height});
  return Point(r.x, r.y);
}

Dimension Control::GetSize() {
  UI_TRACE("Control::GetSize");
  const corbel::Size s = need().size();
  return Dimension(s.width, s.height);
}

// The counterpart of ChangePosition(): the position stays and the former size is returned.
Dimension Control::ChangeSize(Dimension size) {
  UI_TRACE("Control::ChangeSize");
  const corbel::Rect r = need().rect();
  control_->moveSizeTo(corbel::Rect{r.x, r.y, size.Width(), size.Height()});
  return Dimension(r.width, r.height);
}

// A dialog's control lives through two platform objects: one that the layout canvas sizes and
// places, and a fresh one that takes over that rectangle on the canvas given to _migrate(). This
// step makes the fresh one current and registers it; layout itself registers nothing. control_
// must be set, so callers check with need() first. The old object is returned alive because its
// parent is still needed in endMigration().
std::unique_ptr<corbel::Window> Control::beginMigration(std::unique_ptr<corbel::Window> fresh, Point offset,
                                                        bool fromRow, int16_t type) {
  std::unique_ptr<corbel::Window> old = std::move(control_);
  control_ = std::move(fresh);
  _thisApp->_register(this, control_.get(), type);
  corbel::Rect r = old->rect();
  // A control in a row has coordinates relative to that row, so the row's own origin is added. A
  // button at (5, 2) in a row at (10, 40), with offset (3, 4), ends up at (18, 46).
  if (fromRow && old->parent() != nullptr) {
    const corbel::Rect row = old->parent()->rect();
    r.x += row.x;
    r.y += row.y;
  }
  control_->moveSizeTo(corbel::Rect{r.x + offset.X(), r.y + offset.Y(), r.width, r.height});
  return old;
}

// Brings what was recorded before the platform object existed onto the current one. A state of 0
// leaves the platform's default alone, while the enter button is passed on even when it is 0,
// meaning none. Call it after beginMigration(), when control_ is the fresh object.
void Control::applyStates() {
  if (showState_ != 0) control_->show(showState_ == 1);
  if (enableState_ != 0) control_->enable(enableState_ == 1);
  control_->setEnterButton(enterButton_);
}

// The id is kept as well as applied, so that applyStates() can give it to the object that the
// migration makes. A null button clears it to 0.
void Control::_setEnterButton(PushButton* button) {
  enterButton_ = button != nullptr ? static_cast<uint16_t>(button->GetID()) : 0;
  if (control_ != nullptr) control_->setEnterButton(enterButton_);
}

// Destroys the layout object as the last step of a migration. A control that sat directly in a
// grid cell is taken out first, so that the grid holds no pointer to a destroyed window. The kind
// check is what makes the downcast of the parent valid.
void Control::endMigration(std::unique_ptr<corbel::Window> old, bool inCell) {
  if (inCell && old->parent() != nullptr && old->parent()->kind() == corbel::WindowKind::multiCellCanvas)
    static_cast<corbel::MultiCellCanvas*>(old->parent())->removeFromCell(old.get());
  old.reset();
}

// Deregisters before destroying, so that the application is not left with a pointer to a dead
// object. _thisApp may already be null when controls are destroyed late. A second call finds
// control_ null and does nothing.
void Control::dropPlatform() {
  if (control_ == nullptr) return;
  if (_thisApp != nullptr) _thisApp->_deregister(control_.get());
  control_.reset();
}

// Gives the positional constructors the canvas to build on. The parent must be a TopAppWindow that
// has a client canvas; a null parent fails the cast and ends in ui_fatal() like a window of
// another type.
corbel::Canvas* Control::clientCanvasOf(Window* parent) {
  auto* top = dynamic_cast<TopAppWindow*>(parent);
  if (top == nullptr || top->ClientCanvas() == nullptr) ui_fatal();
  return top->ClientCanvas();
}

// ---- ControlWindow ----

ControlWindow::ControlWindow(Control* control) : control_(control) { UI_TRACE("ControlWindow constructor"); }

ControlWindow::~ControlWindow() { UI_TRACE("ControlWindow destructor"); }

Control* ControlWindow::GetControl() {
  UI_TRACE("ControlWindow::GetControl");
  return ui_trc_.ret_ptr(control_);
}

// This and the methods below hand the call to the wrapped control, so its rules on deferral and on
// a missing platform object apply here too. control_ is used without a check and must outlive this
// window, which does not delete it.
void ControlWindow::Show() {
  UI_TRACE("ControlWindow::Show");
  control_->Show();
}

void ControlWindow::Hide() {
  UI_TRACE("ControlWindow::Hide");
  control_->Hide();
}

void ControlWindow::Enable() {
  UI_TRACE("ControlWindow::Enable");
  control_->Enable();
}

void ControlWindow::Disable() {
  UI_TRACE("ControlWindow::Disable");
  control_->Disable();
}

void ControlWindow::SetFocus() {
  UI_TRACE("ControlWindow::SetFocus");
  control_->SetFocus();
}

ResID ControlWindow::GetID() {
  UI_TRACE("ControlWindow::GetID");
  return control_->GetID();
}

Point ControlWindow::ChangePosition(Point position) {
  UI_TRACE("ControlWindow::ChangePosition");
  return control_->ChangePosition(position);
}

Dimension ControlWindow::ChangeSize(Dimension size) {
  UI_TRACE("ControlWindow::ChangeSize");
  return control_->ChangeSize(size);
}

// ---- VertScrollBar ----

VertScrollBar::VertScrollBar(DialogWindow* parent, ResID id) : Control(id, parent) {
  UI_TRACE("VertScrollBar constructor");
}

VertScrollBar::~VertScrollBar() {
  UI_TRACE("VertScrollBar destructor");
  dropPlatform();
}

// The downcast holds because this class puts nothing but a corbel::VertScrollBar into control_.
corbel::VertScrollBar& VertScrollBar::bar() const { return static_cast<corbel::VertScrollBar&>(need()); }

// Distance from the caller's positions to the platform's, where the range's minimum sits at 1. For
// a range of 10 to 20 the shift is -9: position 10 becomes 1 and 20 becomes 11. Without a range,
// position 0 becomes 1.
int VertScrollBar::shift() const { return range_ != nullptr ? 1 - range_->Min() : 1; }

// The bar must exist before the base method runs, since that adds need() to the cell. Size and
// minimum size are fixed numbers here; no style or text is involved.
void VertScrollBar::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                         int rowSpan) {
  UI_TRACE("VertScrollBar::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  control_ = std::make_unique<corbel::VertScrollBar>(ctl_wid(id_), canvas);
  control_->moveSizeTo(corbel::Rect{0, 0, 15, 35});
  Control::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan);
  control_->setMinimumSize(corbel::Size{15, 37});
}

// Replaces the layout bar by a fresh one and replays the stored settings through the public
// setters, which now find a platform object and pass the values on. The small rectangle given to
// the fresh bar is temporary: beginMigration() overwrites it with the old bar's place and size.
void VertScrollBar::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("VertScrollBar::_migrate");
  need();
  auto fresh = std::make_unique<corbel::VertScrollBar>(ctl_wid(id_), canvas);
  fresh->moveSizeTo(corbel::Rect{0, 0, 10, 30});
  auto old = beginMigration(std::move(fresh), offset, false, kTypeScrollBar);
  applyStates();
  // The thumb size is one position: the page step decides it below.
  bar().setPageSize(1);
  // The range goes before the thumb position, so that the position is set within the final range.
  // SetRange() takes its argument by value and can therefore replace range_ although the value
  // came from it.
  if (range_ != nullptr) SetRange(*range_);
  if (unit_ != nullptr) SetUnit(*unit_);
  if (block_ != nullptr) SetBlock(*block_);
  if (thumb_ != nullptr) SetThumbPos(*thumb_);
  endMigration(std::move(old), true);
}

// The range is kept even when a bar exists, because shift() needs its minimum for each later
// conversion. The platform gets a range from 0 to the number of positions: 10 to 20 becomes 0 to
// 11.
void VertScrollBar::SetRange(Range range) {
  UI_TRACE("VertScrollBar::SetRange");
  range_ = std::make_unique<Range>(range);
  if (control_ != nullptr) bar().setRange(0, range.Max() - range.Min() + 1);
}

// Asks the platform bar first, so a stored range alone is not enough: before layout the call is
// fatal.
Range VertScrollBar::GetRange() {
  UI_TRACE("VertScrollBar::GetRange");
  corbel::VertScrollBar& b = bar();
  if (range_ == nullptr) return Range(b.minimum(), b.maximum());
  return Range(b.minimum() + range_->Min() - 1, b.maximum() + range_->Min() - 1);
}

// The stored position is still in the caller's terms. It is shifted at migration, by which time a
// range set after this call is known.
void VertScrollBar::SetThumbPos(int position) {
  UI_TRACE("VertScrollBar::SetThumbPos");
  if (control_ == nullptr) {
    thumb_ = std::make_unique<int>(position);
    return;
  }
  bar().setPosition(position + shift());
}

// Undoes the shift of SetThumbPos(): with a range of 10 to 20, platform position 11 gives 11 -
// (-9) = 20.
int VertScrollBar::GetThumbPos() {
  UI_TRACE("VertScrollBar::GetThumbPos");
  return ui_trc_.ret_int(bar().position() - shift());
}

void VertScrollBar::SetUnit(unsigned int unit) {
  UI_TRACE("VertScrollBar::SetUnit");
  if (control_ == nullptr)
    unit_ = std::make_unique<unsigned int>(unit);
  else
    bar().setLineStep(static_cast<int>(unit));
}

// A stored block is applied in _migrate() after the page size of one position, and so replaces it.
// Without a stored block that size of one stays.
void VertScrollBar::SetBlock(unsigned int block) {
  UI_TRACE("VertScrollBar::SetBlock");
  if (control_ == nullptr)
    block_ = std::make_unique<unsigned int>(block);
  else
    bar().setPageSize(static_cast<int>(block));
}

// Unlike the setter, this has no stored value to fall back on: it reads the platform bar, which
// must exist. GetBlock() follows the same rule.
unsigned int VertScrollBar::GetUnit() {
  UI_TRACE("VertScrollBar::GetUnit");
  return static_cast<unsigned int>(ui_trc_.ret_int(bar().lineStep()));
}

unsigned int VertScrollBar::GetBlock() {
  UI_TRACE("VertScrollBar::GetBlock");
  return static_cast<unsigned int>(ui_trc_.ret_int(bar().pageSize()));
}

// ---- TextControl ----

TextControl::TextControl(Window* parent, ResID id) : Control(id, parent), text_(kDefaultText) {
  UI_TRACE("TextControl constructor");
}

// text_ is updated in both cases, since a migration fills the fresh object from text_ and not from
// the old object. Null counts as an empty text. Even an empty text replaces the default marker, so
// the string table is not consulted afterwards.
void TextControl::SetText(const char* text) {
  UI_TRACE("TextControl::SetText");
  text_ = text != nullptr ? text : "";
  if (control_ != nullptr) control_->setText(text_);
}

// Looks the text up only while text_ still holds the default marker, so a text set by the program
// survives layout. A table entry of "--EMPTY--" gives an empty text. Once resolved, the text is
// kept and a later call normally returns at once.
void TextControl::resolveText(ResID textId) {
  if (text_ != kDefaultText) return;
  const std::string table = corbel::Application::current().string(ctl_wid(textId));
  text_ = table == kEmptyText ? std::string() : table;
}

void Control::setFont() { set_gui_font(need()); }

// Shared second half of layout for controls with a text. The derived class must have stored its
// style and made control_ already. The text is resolved and set before the control joins the grid.
void TextControl::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                       int rowSpan, ResID textId) {
  UI_TRACE("TextControl::_setPositionAndStyle");
  resolveText(textId);
  need().setText(text_);
  Control::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan);
  setFont();
}

// In dialogMode_ 3 the answer comes from text_, which needs no platform object. Otherwise the
// platform is asked, so that typed text is seen. copy_cut() receives the buffer's length to fit
// the text to it.
void TextControl::GetText(char* buffer, unsigned int length) {
  UI_TRACE("TextControl::GetText");
  copy_cut(dialogMode_ == 3 ? text_ : need().text(), buffer, length);
}

// Counts the bytes of the platform's text, without a terminator; in a multibyte encoding that can
// be more than the number of characters.
unsigned int TextControl::GetTextLen() {
  UI_TRACE("TextControl::GetTextLen");
  return static_cast<unsigned int>(ui_trc_.ret_int(static_cast<int32_t>(need().text().size())));
}

// First half of a migration for controls whose content is their text. need() comes first because
// beginMigration() reads the old object. The caller gets the old object back, restores its own
// settings on control_ and then passes the old one to endMigration().
std::unique_ptr<corbel::Window> TextControl::migrateText(std::unique_ptr<corbel::Window> fresh, Point offset,
                                                         bool fromRow, int16_t type) {
  need();
  auto old = beginMigration(std::move(fresh), offset, fromRow, type);
  control_->setText(text_);
  applyStates();
  return old;
}

// ---- the buttons ----

Button::Button(Window* parent, ResID id, corbel::WindowKind kind, int16_t type)
    : TextControl(parent, id), kind_(kind), type_(type), style_(corbel::default_style(kind)) {}

// Mirrors _migrate(): radio buttons and check boxes were given to the click handler, push buttons
// were not. The handler has to let go while the platform object still exists, so this precedes
// dropPlatform().
Button::~Button() {
  if (control_ != nullptr && type_ != kCtlTypePush) glbClickHandler.stopHandlingEventsFor(control_.get());
  dropPlatform();
}

// Builds the platform button for kind_ with the current style_, so a new style must be stored
// before the call. The text is left empty here; callers set it once it is resolved. Kinds other
// than radio button and check box give a push button.
std::unique_ptr<corbel::Window> Button::make(corbel::Window* parent) const {
  switch (kind_) {
    case corbel::WindowKind::radioButton:
      return std::make_unique<corbel::RadioButton>(ctl_wid(id_), parent, "", style_);
    case corbel::WindowKind::checkBox:
      return std::make_unique<corbel::CheckBox>(ctl_wid(id_), parent, "", style_);
    default:
      return std::make_unique<corbel::PushButton>(ctl_wid(id_), parent, "", style_);
  }
}

// Before a platform object exists the recorded wish answers: 1 is selected, while 2 (deselected)
// and 0 (not asked) both count as not selected. What is not a radio button is cast to a check box,
// so a push button must not come here.
bool Button::selected() const {
  if (control_ == nullptr) return selection_ == 1;
  if (kind_ == corbel::WindowKind::radioButton) return static_cast<corbel::RadioButton&>(*control_).isSelected();
  return static_cast<corbel::CheckBox&>(*control_).isSelected();
}

// Records 1 or 2 for _migrate() while there is no platform object. The two values keep an explicit
// deselection apart from 0, where _migrate() leaves the fresh button alone.
void Button::select(bool on) {
  if (control_ == nullptr) {
    selection_ = on ? 1 : 2;
  } else if (kind_ == corbel::WindowKind::radioButton) {
    static_cast<corbel::RadioButton&>(*control_).select(on);
  } else {
    static_cast<corbel::CheckBox&>(*control_).select(on);
  }
}

// Layout for a button that has a grid cell of its own. style_ is stored first because make() reads
// it, both now and again in _migrate().
void Button::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                                  ResID textId, PlatformStyle style) {
  UI_TRACE(kind_ == corbel::WindowKind::radioButton ? "RadioButton::_setPositionAndStyle"
           : kind_ == corbel::WindowKind::checkBox  ? "CheckBox::_setPositionAndStyle"
                                                    : "PushButton::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  control_ = make(canvas);
  TextControl::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId);
}

// Layout for a button inside a row of buttons. The button is made as a child of the row and is not
// added to a grid cell, which is why the text and font are set here and not through
// TextControl::_setPositionAndStyle().
void Button::_setStyleSetCanv(corbel::SetCanvas* row, ResID textId, PlatformStyle style) {
  UI_TRACE(kind_ == corbel::WindowKind::radioButton ? "RadioButton::_setStyleSetCanv"
           : kind_ == corbel::WindowKind::checkBox  ? "CheckBox::_setStyleSetCanv"
                                                    : "PushButton::_setStyleSetCanv");
  if (row == nullptr) ui_fatal();
  style_ = style;
  resolveText(textId);
  control_ = make(row);
  need().setText(text_);
  // The dialog's font before the row's layout: a button sized for the
  // default font would cut its text once the font came.
  setFont();
}

// inCell tells where layout put the button. With 0 it sat in a row, so the row's origin is added
// to its position; with 1 it sat in a grid cell and is removed from it. Another value does
// neither.
void Button::_migrate(corbel::Canvas* canvas, Point offset, int inCell) {
  UI_TRACE(kind_ == corbel::WindowKind::radioButton ? "RadioButton::_migrate"
           : kind_ == corbel::WindowKind::checkBox  ? "CheckBox::_migrate"
                                                    : "PushButton::_migrate");
  need();
  auto old = migrateText(make(canvas), offset, inCell == 0, type_);
  // control_ is already the fresh button, so select() goes to the platform and selection_ keeps
  // its value.
  if (type_ != kCtlTypePush && selection_ != 0) select(selection_ == 1);
  endMigration(std::move(old), inCell == 1);
  // Click handling is attached to the final button, not to the layout one. ~Button() detaches it
  // under the same condition; the two have to change together.
  if (type_ != kCtlTypePush) glbClickHandler.handleEventsFor(control_.get());
  setFont();
}

RadioButton::RadioButton(DialogWindow* parent, ResID id)
    : Button(parent, id, corbel::WindowKind::radioButton, kCtlTypeRadio) {
  UI_TRACE("RadioButton Constructor");
}

int RadioButton::GetState() {
  UI_TRACE("RadioButton::GetState");
  return ui_trc_.ret_int(selected() ? 1 : 0);
}

// Only 1 selects; other values deselect. CheckBox::SetChecked() differs: there a nonzero value
// checks the box.
void RadioButton::SetState(int state) {
  UI_TRACE("RadioButton::SetState");
  select(state == 1);
}

PushButton::PushButton(DialogWindow* parent, ResID id)
    : Button(parent, id, corbel::WindowKind::pushButton, kCtlTypePush) {
  UI_TRACE("PushButton Constructor");
}

// A button placed directly on a window skips layout and migration, so this constructor does their
// work: make, place, set text, register, set font. The control's own id also serves as the id of
// its text. text_ still holds the default marker here, so the text does come from the string
// table.
PushButton::PushButton(Window* parent, ResID id, Point position, Dimension size)
    : Button(parent, id, corbel::WindowKind::pushButton, kCtlTypePush) {
  UI_TRACE("PushButton positional constructor");
  control_ = make(clientCanvasOf(parent));
  control_->moveSizeTo(rect_of(position, size));
  resolveText(id);
  need().setText(text_);
  _thisApp->_register(this, control_.get(), kCtlTypePush);
  setFont();
}

CheckBox::CheckBox(DialogWindow* parent, ResID id) : Button(parent, id, corbel::WindowKind::checkBox, kCtlTypeCheck) {
  UI_TRACE("CheckBox Constructor");
}

int CheckBox::isChecked() {
  UI_TRACE("CheckBox::isChecked");
  return ui_trc_.ret_int(selected() ? 1 : 0);
}

// Takes nonzero as checked, so 2 checks the box here although RadioButton::SetState(2) would
// deselect.
void CheckBox::SetChecked(int checked) {
  UI_TRACE("CheckBox::SetChecked");
  select(checked != 0);
}

// ---- list boxes ----

BaseListBox::BaseListBox(Window* parent, ResID id)
    : TextControl(parent, id), style_(corbel::default_style(corbel::WindowKind::listBox)) {
  UI_TRACE("BaseListBox Constructor");
}

BaseListBox::~BaseListBox() {
  UI_TRACE("BaseListBox destructor");
  dropPlatform();
}

// The downcast holds because the list box classes store only a corbel::ListBox in control_.
// Without one, need() makes the call fatal.
corbel::ListBox& BaseListBox::list() const { return static_cast<corbel::ListBox&>(need()); }

// The style is kept in style_ because _migrate() builds the second list box from it.
void BaseListBox::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                       int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("BaseListBox::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  control_ = std::make_unique<corbel::ListBox>(ctl_wid(id_), canvas, style_);
  TextControl::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId);
}

// Carries over place, text and the recorded states. Items are not copied from the layout list box,
// so what AddString() put there does not reach the fresh one.
void BaseListBox::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("BaseListBox::_migrate");
  need();
  auto old = migrateText(std::make_unique<corbel::ListBox>(ctl_wid(id_), canvas, style_), offset, false, kCtlTypeList);
  endMigration(std::move(old), true);
  setFont();
}

// Sets where AddString() puts items that come without an index. Items already in the list are not
// reordered.
void BaseListBox::SetStdStyle(ListBoxStyle style) {
  UI_TRACE("BaseListBox::SetStdStyle");
  listStyle_ = style;
}

// An index other than -1 inserts at that place whatever the list's order; -1 leaves the place to
// listStyle_. text must not be null, since strcmp() reads it. Without a platform object the item
// is not kept and the result is 0, unlike ComboBox::AddString(), which holds it for later.
int BaseListBox::AddString(const char* text, int index) {
  UI_TRACE("BaseListBox::AddString");
  if (control_ == nullptr) return ui_trc_.ret_int(0);
  const std::string item = std::strcmp(text, kEmptyText) == 0 ? std::string() : std::string(text);
  if (index != -1) return ui_trc_.ret_int(list().insertItem(index, item));
  switch (listStyle_) {
    case AppendLast: return ui_trc_.ret_int(list().addItem(item));
    case SortAscending: return ui_trc_.ret_int(list().insertSorted(item, true));
    case SortDescending: return ui_trc_.ret_int(list().insertSorted(item, false));
    default: return ui_trc_.ret_int(0);
  }
}

// An index of -1 means the selected item. With nothing selected the index stays negative and the
// result is 0, as it is when there is no platform object. 1 means that an item was removed.
int BaseListBox::DelString(int index) {
  UI_TRACE("BaseListBox::DelString");
  if (control_ == nullptr) return ui_trc_.ret_int(0);
  const int at = index == -1 ? list().selection() : index;
  return ui_trc_.ret_int(at >= 0 && list().removeItem(at) ? 1 : 0);
}

namespace {

// The first item from the top that begins with `text`, letter case
// ignored, and then passes the comparison with case.
template <class Layer>
int find_item(const Layer& layer, const char* text, int exact) {
  // Null is searched as an empty string.
  const std::string wanted = text != nullptr ? text : "";
  // findPrefix() ignores case, so its hits are only candidates, and the search goes on behind a
  // rejected one. With the items "apple", "Apple pie" and "Apple", a search for "Apple" rejects
  // item 0 and returns 1; with exact set it also rejects item 1 and returns 2. -1 means that no
  // item passed.
  for (int at = layer.findPrefix(wanted, 0); at >= 0; at = layer.findPrefix(wanted, at + 1)) {
    const std::string item = layer.itemText(at);
    if (exact != 0 ? item == wanted : item.compare(0, wanted.size(), wanted) == 0) return at;
  }
  return -1;
}

}  // namespace

int BaseListBox::FindString(const char* text, int exact) {
  UI_TRACE("BaseListBox::FindString");
  return ui_trc_.ret_int(find_item(list(), text, exact));
}

// The result tells whether the text is non-empty, so an item that is an empty string also gives 0.
// A negative length is taken as 0 before the conversion to size_t, which would otherwise turn it
// into a huge size.
int BaseListBox::GetString(char* buffer, int index, int length) {
  UI_TRACE("BaseListBox::GetString");
  const std::string item = list().itemText(index);
  copy_cut(item, buffer, static_cast<size_t>(std::max(length, 0)));
  return ui_trc_.ret_int(item.empty() ? 0 : 1);
}

int BaseListBox::GetCount() {
  UI_TRACE("BaseListBox::GetCount");
  return ui_trc_.ret_int(list().count());
}

void BaseListBox::SetTop(unsigned int index) {
  UI_TRACE("BaseListBox::SetTop");
  list().scrollToTop(static_cast<int>(index));
}

void BaseListBox::Clear() {
  UI_TRACE("BaseListBox::Clear");
  list().removeAll();
}

ListBox::ListBox(DialogWindow* parent, ResID id) : BaseListBox(parent, id) { UI_TRACE("ListBox Constructor"); }

// For a list box placed directly on a window: made, titled from the string table under its own id,
// registered and given its font here, with no migration to follow. style_ is the default list box
// style set by the base constructor.
ListBox::ListBox(Window* parent, ResID id, Point position, Dimension size) : BaseListBox(parent, id) {
  UI_TRACE("ListBox positional constructor");
  control_ = std::make_unique<corbel::ListBox>(ctl_wid(id_), clientCanvasOf(parent), style_);
  control_->moveSizeTo(rect_of(position, size));
  resolveText(id);
  control_->setText(text_);
  _thisApp->_register(this, control_.get(), kCtlTypeList);
  setFont();
}

// Removes both multiple-selection bits, whatever the dialog's style says: this class works with
// one selected index.
void ListBox::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                                   ResID textId, PlatformStyle style) {
  UI_TRACE("ListBox::_setPositionAndStyle");
  BaseListBox::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId,
                                    style.without(corbel::style::multipleSel | corbel::style::extendedSel));
}

// A negative result means that nothing is selected.
int ListBox::GetCurrentIndex() {
  UI_TRACE("ListBox::GetCurrentIndex");
  return ui_trc_.ret_int(list().selection());
}

// Reports whether the selection changed, not whether the index was good: choosing the item that is
// already selected gives 0.
int ListBox::ChangeCurrentIndex(int index) {
  UI_TRACE("ListBox::ChangeCurrentIndex");
  const int before = list().selection();
  list().select(index);
  return ui_trc_.ret_int(list().selection() != before ? 1 : 0);
}

// With no selection the result is 0 and the buffer is left untouched. The copy includes the
// terminating zero.
int ListBox::GetCurrentString(char* buffer) {
  UI_TRACE("ListBox::GetCurrentString");
  const int at = list().selection();
  if (at < 0) return ui_trc_.ret_int(0);
  // The caller's buffer holds the longest item.
  const std::string item = list().itemText(at);
  std::memcpy(buffer, item.c_str(), item.size() + 1);
  return ui_trc_.ret_int(1);
}

MultiSelListBox::MultiSelListBox(DialogWindow* parent, ResID id) : BaseListBox(parent, id) {
  UI_TRACE("MultiSelListBox Constructor");
}

// The cursor was built on the platform list box, so it goes first; ~BaseListBox(), which runs
// after this, destroys that list box.
MultiSelListBox::~MultiSelListBox() {
  UI_TRACE("MultiSelListBox destructor");
  cursor_.reset();
}

// The opposite of ListBox: multiple selection is forced on and extended selection off, whatever
// style the dialog gives. GetNoSelected() and the cursor work on a set of selected items.
void MultiSelListBox::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                           int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("MultiSelListBox::_setPositionAndStyle");
  BaseListBox::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId,
                                    style.without(corbel::style::extendedSel) | corbel::style::multipleSel);
}

// The cursor is made after the base migration because it must refer to the final list box. Until
// then cursor_ is null, and GetFirstSelected() and GetNextSelected() are fatal.
void MultiSelListBox::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("MultiSelListBox::_migrate");
  BaseListBox::_migrate(canvas, offset);
  cursor_ = std::make_unique<corbel::SelectionCursor>(list());
}

int MultiSelListBox::GetNoSelected() {
  UI_TRACE("MultiSelListBox::GetNoSelected");
  return ui_trc_.ret_int(static_cast<int32_t>(list().selections().size()));
}

// The result is 1 even when nothing was selected.
int MultiSelListBox::ClearSelected() {
  UI_TRACE("MultiSelListBox::ClearSelected");
  for (int at : list().selections()) list().select(at, false);
  return ui_trc_.ret_int(1);
}

// Starts a walk over the selected items that GetNextSelected() continues. Both use the one cursor_
// of this list box, so two walks cannot be nested.
int MultiSelListBox::GetFirstSelected() {
  UI_TRACE("MultiSelListBox::GetFirstSelected");
  if (cursor_ == nullptr) ui_fatal();
  return ui_trc_.ret_int(cursor_->first());
}

int MultiSelListBox::GetNextSelected() {
  UI_TRACE("MultiSelListBox::GetNextSelected");
  if (cursor_ == nullptr) ui_fatal();
  return ui_trc_.ret_int(cursor_->next());
}

// Only 1 selects; another value deselects the item.
int MultiSelListBox::ChangeSelected(int index, int select) {
  UI_TRACE("MultiSelListBox::ChangeSelected (index)");
  list().select(index, select == 1);
  return ui_trc_.ret_int(1);
}

// Both ends of the range are included, and the item count cuts it off: 2 to 100 on a list of five
// items touches items 2, 3 and 4.
int MultiSelListBox::ChangeSelected(Range range, int select) {
  UI_TRACE("MultiSelListBox::ChangeSelected (range)");
  corbel::ListBox& l = list();
  // As unsigned numbers, negative ends become very large. A minimum of -1 is then beyond the item
  // count and nothing is changed; a maximum of -1 means up to the last item.
  const auto low = static_cast<uint32_t>(range.Min());
  const auto high = static_cast<uint32_t>(range.Max());
  for (uint32_t at = low; at <= high && at < static_cast<uint32_t>(l.count()); ++at)
    l.select(static_cast<int>(at), select == 1);
  return ui_trc_.ret_int(1);
}

// ---- the combo box ----

namespace {

// Swaps the kind bits in the default combo box style. The three bits are cleared first, so that a
// kind already present in the default does not remain beside the chosen one. kind indexes the
// array directly: the order of the array must follow the enum's values, and kind must be one of
// these three.
PlatformStyle combo_style(ComboStyle kind) {
  using namespace corbel::style;
  const PlatformStyle kinds[] = {simpleCombo, dropDownCombo, dropDownListCombo};
  return corbel::default_style(corbel::WindowKind::comboBox).without(simpleCombo | dropDownCombo | dropDownListCombo) |
         kinds[kind];
}

}  // namespace

// Makes combo_style() available to callers outside this file's unnamed namespace.
PlatformStyle ComboBox::_platformStyle(ComboStyle kind) { return combo_style(kind); }

ComboBox::ComboBox(DialogWindow* parent, ResID id)
    : TextControl(parent, id), style_(corbel::default_style(corbel::WindowKind::comboBox)) {
  UI_TRACE("ComboBox Constructor");
}

// Makes, places and registers the combo box at once, as the other positional constructors do.
ComboBox::ComboBox(Window* parent, ResID id, Point position, Dimension size, ComboStyle kind)
    : TextControl(parent, id) {
  UI_TRACE("ComboBox positional constructor");
  // Has to come before combo_style(), which uses kind as an array index without a check.
  if (kind > DropDownListCombo) ui_fatal();
  style_ = combo_style(kind);
  control_ = std::make_unique<corbel::ComboBox>(ctl_wid(id_), clientCanvasOf(parent), style_);
  control_->moveSizeTo(rect_of(position, size));
  resolveText(id);
  control_->setText(text_);
  _thisApp->_register(this, control_.get(), kCtlTypeCombo);
  setFont();
}

ComboBox::~ComboBox() {
  UI_TRACE("ComboBox destructor");
  dropPlatform();
}

corbel::ComboBox& ComboBox::combo() const { return static_cast<corbel::ComboBox&>(need()); }

void ComboBox::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                                    ResID textId, PlatformStyle style) {
  UI_TRACE("ComboBox::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  control_ = std::make_unique<corbel::ComboBox>(ctl_wid(id_), canvas, style_);
  TextControl::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId);
}

// Moves the combo box and then delivers what the program asked for before a platform object
// existed. Items go in before the pending selection, since an index means nothing in an empty
// list.
void ComboBox::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("ComboBox::_migrate");
  need();
  auto old =
      beginMigration(std::make_unique<corbel::ComboBox>(ctl_wid(id_), canvas, style_), offset, false, kCtlTypeCombo);
  SetText(text_.c_str());
  applyStates();
  std::vector<std::string> items;
  // Takes the pending items out of the member, so they are delivered once and pending_ is left
  // empty. AddString() now finds a platform object and passes them on.
  items.swap(pending_);
  // With -1 the order is decided by listStyle_ as it stands now. For SortAscending and the pending
  // items "pear" and "apple", "apple" ends up first, and a pending index of 0 selects it.
  for (const std::string& item : items) AddString(item.c_str(), -1);
  if (pendingIndex_ != nullptr) {
    const int index = *pendingIndex_;
    pendingIndex_.reset();
    ChangeCurrentIndex(index);
  }
  endMigration(std::move(old), true);
  setFont();
}

// Pending items are placed only at migration, so a style set after AddString() but before any
// platform object exists still orders them.
void ComboBox::SetStdStyle(ListBoxStyle style) {
  UI_TRACE("ComboBox::SetStdStyle");
  listStyle_ = style;
}

// Before a platform object exists the text is queued for _migrate() and the result is 0. The index
// is not queued: such items are later added with -1. Null counts as an empty text, and "--EMPTY--"
// has no special meaning here, unlike in BaseListBox::AddString().
int ComboBox::AddString(const char* text, int index) {
  UI_TRACE("ComboBox::AddString");
  const std::string item = text != nullptr ? text : "";
  if (control_ == nullptr) {
    pending_.push_back(item);
    return ui_trc_.ret_int(0);
  }
  if (index != -1) return ui_trc_.ret_int(combo().insertItem(index, item));
  switch (listStyle_) {
    case AppendLast: return ui_trc_.ret_int(combo().addItem(item));
    case SortAscending: return ui_trc_.ret_int(combo().insertSorted(item, true));
    case SortDescending: return ui_trc_.ret_int(combo().insertSorted(item, false));
    default: return ui_trc_.ret_int(0);
  }
}

// Pending items cannot be deleted: without a platform object the call is fatal, where the list box
// version returns 0. An index of -1 means the selected item.
int ComboBox::DelString(int index) {
  UI_TRACE("ComboBox::DelString");
  const int at = index == -1 ? combo().selection() : index;
  return ui_trc_.ret_int(at >= 0 && combo().removeItem(at) ? 1 : 0);
}

int ComboBox::FindString(const char* text, int exact) {
  UI_TRACE("ComboBox::FindString");
  return ui_trc_.ret_int(find_item(combo(), text, exact));
}

int ComboBox::GetString(char* buffer, int index, int length) {
  UI_TRACE("ComboBox::GetString");
  const std::string item = combo().itemText(index);
  copy_cut(item, buffer, static_cast<size_t>(std::max(length, 0)));
  return ui_trc_.ret_int(item.empty() ? 0 : 1);
}

int ComboBox::GetCount() {
  UI_TRACE("ComboBox::GetCount");
  return ui_trc_.ret_int(combo().count());
}

void ComboBox::SetTop(unsigned int index) {
  UI_TRACE("ComboBox::SetTop");
  combo().scrollToTop(static_cast<int>(index));
}

// Empties the platform's list, which must exist; pending_ is not touched.
void ComboBox::Clear() {
  UI_TRACE("ComboBox::Clear");
  combo().removeAll();
}

// Before a platform object exists this gives the index waiting in pendingIndex_, or -1 when none
// was set.
int ComboBox::GetCurrentIndex() {
  UI_TRACE("ComboBox::GetCurrentIndex");
  if (control_ == nullptr) return ui_trc_.ret_int(pendingIndex_ != nullptr ? *pendingIndex_ : -1);
  return ui_trc_.ret_int(combo().selection());
}

// Without a platform object the index is remembered, unchecked, for _migrate(), and the result is
// 0. Otherwise 1 means that the selection really changed.
int ComboBox::ChangeCurrentIndex(int index) {
  UI_TRACE("ComboBox::ChangeCurrentIndex");
  if (control_ == nullptr) {
    pendingIndex_ = std::make_unique<int32_t>(index);
    return ui_trc_.ret_int(0);
  }
  const int before = combo().selection();
  combo().select(index);
  return ui_trc_.ret_int(combo().selection() != before ? 1 : 0);
}

// Unlike ListBox::GetCurrentString(), this takes the buffer's length, with a negative one counted
// as 0. With no selection the buffer is left untouched.
int ComboBox::GetCurrentString(char* buffer, int length) {
  UI_TRACE("ComboBox::GetCurrentString");
  const int at = combo().selection();
  if (at < 0) return ui_trc_.ret_int(0);
  copy_cut(combo().itemText(at), buffer, static_cast<size_t>(std::max(length, 0)));
  return ui_trc_.ret_int(1);
}

// ---- entry fields and the static text ----

Edit::Edit(Window* parent, ResID id) : TextControl(parent, id) {}

SingleLineEdit::SingleLineEdit(DialogWindow* parent, ResID id)
    : Edit(parent, id), style_(corbel::default_style(corbel::WindowKind::entry)) {
  UI_TRACE("SingleLineEdit Constructor");
}

SingleLineEdit::SingleLineEdit(Window* parent, ResID id, Point position, Dimension size, int unreadable)
    : Edit(parent, id), style_(corbel::default_style(corbel::WindowKind::entry)) {
  UI_TRACE("SingleLineEdit positional constructor");
  // The bit goes into added_ as well as style_. Layout replaces style_ but combines it with
  // added_, so a choice held in added_ outlasts a new style.
  if (unreadable != 0) {
    style_ = style_ | corbel::style::unreadable;
    added_ = added_ | corbel::style::unreadable;
  }
  control_ = std::make_unique<corbel::EntryField>(ctl_wid(id_), clientCanvasOf(parent), false, style_ | added_);
  control_->moveSizeTo(rect_of(position, size));
  resolveText(id);
  control_->setText(text_);
  _thisApp->_register(this, control_.get(), kTypeEntry);
  setFont();
}

SingleLineEdit::~SingleLineEdit() {
  UI_TRACE("SingleLineEdit destructor");
  dropPlatform();
}

corbel::EntryField& SingleLineEdit::field() const { return static_cast<corbel::EntryField&>(need()); }

// style_ is what the dialog asks for and added_ is what the program asked for through
// SetStdStyle(). They are kept apart and joined when a platform field is made, here and in
// _migrate().
void SingleLineEdit::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                          int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("SingleLineEdit::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  control_ = std::make_unique<corbel::EntryField>(ctl_wid(id_), canvas, false, style_ | added_);
  TextControl::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId);
}

void SingleLineEdit::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("SingleLineEdit::_migrate");
  need();
  auto old = migrateText(std::make_unique<corbel::EntryField>(ctl_wid(id_), canvas, false, style_ | added_), offset,
                         false, kTypeEntry);
  // The limit is applied after migrateText() has set the text, so that SetTextLimit() can cut a
  // text that is too long. kNoLimit means that no limit was recorded.
  if (limit_ != kNoLimit) SetTextLimit(static_cast<unsigned int>(limit_));
  endMigration(std::move(old), true);
  setFont();
}

// With a platform field only its read-only state can change: EditReadOnly turns it on and another
// style turns it off. Before that, the styles collect in added_ until a field is made.
void SingleLineEdit::SetStdStyle(EditStyle style) {
  UI_TRACE("SingleLineEdit::SetStdStyle");
  if (control_ != nullptr) {
    field().setReadOnly(style == EditReadOnly);
    return;
  }
  using namespace corbel::style;
  switch (style) {
    case EditFramed: added_ = added_ | framed; break;
    case EditUnframed: added_ = added_.without(framed); break;
    case EditUnreadable: added_ = added_ | unreadable; break;
    case EditReadOnly: added_ = added_ | readOnly; break;
    case EditUpperCase: added_ = added_ | upperCase; break;
  }
  // A later style ends read-only in the stored bits too, matching what happens on a live field.
  // EditReadOnly followed by EditUpperCase leaves upper case without read-only.
  if (style != EditReadOnly) added_ = added_.without(readOnly);
}

// Without a platform field the limit is stored for _migrate(). With one, a text that is already
// too long is cut before the limit is set, so the field's content fits the limit by then.
void SingleLineEdit::SetTextLimit(unsigned int limit) {
  UI_TRACE("SingleLineEdit::SetTextLimit");
  if (control_ == nullptr) {
    limit_ = static_cast<int32_t>(limit);
    return;
  }
  corbel::EntryField& f = field();
  const std::string text = f.text();
  // The limit counts characters: the cut keeps whole ones.
  const char* p = text.c_str();
  // Steps over whole characters, whatever their length in bytes, and stops early at the end of the
  // text. In UTF-8, a limit of 3 on two one-byte letters, a two-byte letter and one more letter
  // stops 4 bytes in; those 4 bytes are kept.
  for (unsigned int n = 0; n < limit && *p != '\0'; ++n) p = co_next_char(tws, p);
  // A text that ended within the limit is not set again.
  if (*p != '\0') f.setText(std::string(text.c_str(), static_cast<size_t>(p - text.c_str())));
  f.setLimit(static_cast<int>(limit));
}

Selection SingleLineEdit::GetSelection() {
  UI_TRACE("SingleLineEdit::GetSelection");
  const auto [start, end] = field().selection();
  return Selection(start, end);
}

void SingleLineEdit::ChangeSelection(Selection selection) {
  UI_TRACE("SingleLineEdit::ChangeSelection");
  field().select(selection.Start(), selection.End());
}

MultiLineEdit::MultiLineEdit(DialogWindow* parent, ResID id)
    : Edit(parent, id), style_(corbel::default_style(corbel::WindowKind::multiLineEntry)) {
  UI_TRACE("MultiLineEdit Constructor");
}

MultiLineEdit::~MultiLineEdit() {
  UI_TRACE("MultiLineEdit destructor");
  dropPlatform();
}

// Same platform class as the single-line field; the constructor's third argument, true here and
// false there, tells the two apart.
corbel::EntryField& MultiLineEdit::field() const { return static_cast<corbel::EntryField&>(need()); }

void MultiLineEdit::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                         int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("MultiLineEdit::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  control_ = std::make_unique<corbel::EntryField>(ctl_wid(id_), canvas, true, style_);
  TextControl::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId);
}

void MultiLineEdit::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("MultiLineEdit::_migrate");
  need();
  auto old =
      migrateText(std::make_unique<corbel::EntryField>(ctl_wid(id_), canvas, true, style_), offset, false, kTypeMle);
  endMigration(std::move(old), true);
  setFont();
}

// Needs a platform field: nothing is collected for later, unlike in SingleLineEdit. Styles other
// than EditReadOnly turn read-only off and have no further effect.
void MultiLineEdit::SetStdStyle(EditStyle style) {
  UI_TRACE("MultiLineEdit::SetStdStyle");
  field().setReadOnly(style == EditReadOnly);
}

// Hands the limit to the current platform field without cutting the text already in it. The limit
// is not stored, so _migrate() has none to replay.
void MultiLineEdit::SetTextLimit(unsigned int limit) {
  UI_TRACE("MultiLineEdit::SetTextLimit");
  field().setLimit(static_cast<int>(limit));
}

Selection MultiLineEdit::GetSelection() {
  UI_TRACE("MultiLineEdit::GetSelection");
  const auto [start, end] = field().selection();
  return Selection(start, end);
}

void MultiLineEdit::ChangeSelection(Selection selection) {
  UI_TRACE("MultiLineEdit::ChangeSelection");
  field().select(selection.Start(), selection.End());
}

FixedText::FixedText(DialogWindow* parent, ResID id)
    : TextControl(parent, id), style_(corbel::default_style(corbel::WindowKind::staticText)) {
  UI_TRACE("FixedText Constructor");
}

// The given text is stored before resolveText(), so the string table is used only if that text is
// the default marker itself. Null shows as an empty text.
FixedText::FixedText(Window* parent, ResID id, Point position, Dimension size, char* text)
    : TextControl(parent, id), style_(corbel::default_style(corbel::WindowKind::staticText)) {
  UI_TRACE("FixedText positional constructor");
  text_ = text != nullptr ? text : "";
  control_ = std::make_unique<corbel::StaticText>(ctl_wid(id_), clientCanvasOf(parent), "", style_);
  control_->moveSizeTo(rect_of(position, size));
  resolveText(id);
  control_->setText(text_);
  _thisApp->_register(this, control_.get(), kTypeStatic);
  setFont();
}

FixedText::~FixedText() {
  UI_TRACE("FixedText destructor");
  dropPlatform();
}

void FixedText::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                     int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("FixedText::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  control_ = std::make_unique<corbel::StaticText>(ctl_wid(id_), canvas, "", style_);
  // Made with an empty rectangle: the grid sizes it.
  control_->moveSizeTo(corbel::Rect{});
  TextControl::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId);
  // At least one line of the font, whatever row the canvas gives it.
  const int line = control_->fontCharHeight();
  // The width of the minimum is kept and only its height is raised. The font was set by the call
  // above, so the line height is that of the final font.
  if (control_->rect().height < line)
    control_->setMinimumSize(corbel::Size{control_->minimumSize().width, line});
}

void FixedText::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("FixedText::_migrate");
  need();
  auto old =
      migrateText(std::make_unique<corbel::StaticText>(ctl_wid(id_), canvas, "", style_), offset, false, kTypeStatic);
  endMigration(std::move(old), true);
  setFont();
}

// ---- spins ----

NumericSpin::NumericSpin(DialogWindow* parent, ResID id)
    : TextControl(parent, id), style_(corbel::default_style(corbel::WindowKind::numericSpin)) {
  UI_TRACE("NumericSpin Constructor");
}

NumericSpin::~NumericSpin() {
  UI_TRACE("NumericSpin destructor");
  dropPlatform();
}

// Gives null without a platform object instead of failing, so callers test control_ or call need()
// before they use the result. TextSpin::spin() follows the same rule.
corbel::NumericSpin* NumericSpin::spin() const { return static_cast<corbel::NumericSpin*>(control_.get()); }

void NumericSpin::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                       int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("NumericSpin::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  control_ = std::make_unique<corbel::NumericSpin>(ctl_wid(id_), canvas, style_);
  // The layout sizes the field for the range it will show.
  if (range_ != nullptr) spin()->setRange(range_->Min(), range_->Max());
  TextControl::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId);
}

// Does not use migrateText(): what the spin shows follows from its value, so range and value are
// replayed in its place.
void NumericSpin::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("NumericSpin::_migrate");
  need();
  auto old =
      beginMigration(std::make_unique<corbel::NumericSpin>(ctl_wid(id_), canvas, style_), offset, false, kTypeNumSpin);
  applyStates();
  // The range is set before the value, so that the value is judged against the final range and not
  // the platform's default one.
  if (range_ != nullptr) SetRange(*range_);
  if (value_ != nullptr) SetValue(*value_);
  // After a migration the field does not take typing; RangeControl::AcceptTyping() lifts this for
  // its own spin.
  spin()->setFieldReadOnly(true);
  endMigration(std::move(old), true);
  setFont();
}

// A range given before layout is stored and used twice, for sizing in layout and again in
// _migrate(). With a platform spin the range goes only to that spin.
void NumericSpin::SetRange(Range range) {
  UI_TRACE("NumericSpin::SetRange");
  if (control_ != nullptr)
    spin()->setRange(range.Min(), range.Max());
  else
    range_ = std::make_unique<Range>(range);
}

// A value equal to the one shown causes no platform call. Before a platform spin exists the value
// is stored without being checked against the range.
void NumericSpin::SetValue(int value) {
  UI_TRACE("NumericSpin::SetValue");
  if (control_ == nullptr)
    value_ = std::make_unique<int32_t>(value);
  else if (spin()->value() != value)
    spin()->setValue(value);
}

// Before a platform spin exists this gives the stored value, or 0 when none was set, even if 0 is
// outside the range.
int NumericSpin::GetValue() {
  UI_TRACE("NumericSpin::GetValue");
  if (control_ != nullptr) return ui_trc_.ret_int(spin()->value());
  return ui_trc_.ret_int(value_ != nullptr ? *value_ : 0);
}

// Cannot be deferred: need() stops the call before spin() would give null.
void NumericSpin::SetTextLimit(int limit) {
  UI_TRACE("NumericSpin::SetTextLimit");
  need();
  spin()->setFieldLimit(limit);
}

TextSpin::TextSpin(DialogWindow* parent, ResID id)
    : TextControl(parent, id), style_(corbel::default_style(corbel::WindowKind::textSpin)) {
  UI_TRACE("TextSpin Constructor");
}

TextSpin::~TextSpin() {
  UI_TRACE("TextSpin destructor");
  dropPlatform();
}

corbel::TextSpin* TextSpin::spin() const { return static_cast<corbel::TextSpin*>(control_.get()); }

void TextSpin::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan, int rowSpan,
                                    ResID textId, PlatformStyle style) {
  UI_TRACE("TextSpin::_setPositionAndStyle");
  if (canvas == nullptr) ui_fatal();
  style_ = style;
  control_ = std::make_unique<corbel::TextSpin>(ctl_wid(id_), canvas, style_);
  TextControl::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId);
}

// Restores a stored text but no items; a subclass that has items adds them again after this call,
// as MonthSpin does. A position stored by SetIntValue() is not replayed here either, but in
// MonthSpin::_migrate().
void TextSpin::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("TextSpin::_migrate");
  need();
  auto old =
      beginMigration(std::make_unique<corbel::TextSpin>(ctl_wid(id_), canvas, style_), offset, false, kTypeTextSpin);
  applyStates();
  if (valueText_ != nullptr) SetValue(valueText_->c_str());
  spin()->setFieldReadOnly(true);
  endMigration(std::move(old), true);
  setFont();
}

void TextSpin::AddString(const char* text, int index) {
  UI_TRACE("TextSpin::AddString");
  need();
  spin()->insertItem(index, text != nullptr ? text : "");
}

void TextSpin::SetValue(const char* text) {
  UI_TRACE("TextSpin::SetValue");
  const std::string value = text != nullptr ? text : "";
  if (control_ != nullptr)
    spin()->setText(value);
  else
    valueText_ = std::make_unique<std::string>(value);
}

// The pointer refers to storage in valueText_. It stays good until the next GetValue(), a
// SetValue() without a platform spin, or the end of this object. The text is collected in a local
// first because valueText_ may be the source as well as the target.
const char* TextSpin::GetValue() {
  UI_TRACE("TextSpin::GetValue");
  std::string value = control_ != nullptr ? spin()->text() : valueText_ != nullptr ? *valueText_ : std::string();
  valueText_ = std::make_unique<std::string>(std::move(value));
  return ui_trc_.ret_ptr(valueText_->c_str());
}

// Finds the shown text among the items and returns its place counted from 1, or 0 when no item
// matches. The loop runs to the end, so of equal items the last one counts. In a month spin the
// third name gives 3.
int TextSpin::GetIntValue() {
  UI_TRACE("TextSpin::GetIntValue");
  need();
  const std::string value = spin()->text();
  int found = 0;
  for (int i = 0; i < spin()->count(); ++i)
    if (spin()->itemText(i) == value) found = i + 1;
  return ui_trc_.ret_int(found);
}

// Callers count from 1 and the platform from 0, so 3 becomes 2 and 0 becomes -1. position_ holds
// the converted number and is passed on later without another subtraction.
void TextSpin::SetIntValue(int position) {
  UI_TRACE("TextSpin::SetIntValue");
  if (control_ != nullptr)
    spin()->setPosition(position - 1);
  else
    position_ = std::make_unique<int32_t>(position - 1);
}

// The limit is ignored; the call is only traced.
void TextSpin::SetTextLimit(int) { UI_TRACE("TextSpin::SetTextLimit"); }

MonthSpin::MonthSpin(DialogWindow* parent, ResID id) : TextSpin(parent, id) { UI_TRACE("MonthSpin constructor"); }

// The names go into the layout spin here and into the fresh one in _migrate(), because a migration
// does not copy items.
void MonthSpin::_setPositionAndStyle(corbel::MultiCellCanvas* canvas, int column, int row, int columnSpan,
                                     int rowSpan, ResID textId, PlatformStyle style) {
  UI_TRACE("MonthSpin::_setPositionAndStyle");
  TextSpin::_setPositionAndStyle(canvas, column, row, columnSpan, rowSpan, textId, style);
  addMonthNames();
}

void MonthSpin::_migrate(corbel::Canvas* canvas, Point offset) {
  UI_TRACE("MonthSpin::_migrate");
  TextSpin::_migrate(canvas, offset);
  addMonthNames();
  // Comes after the names, since a position refers to an item that must already exist.
  if (position_ != nullptr) spin()->setPosition(*position_);
}

// Adds the twelve names in calendar order, which lets GetIntValue() return the month's number. The
// day and year in tm are just a valid date, 1 January 2000 for the first pass; "%B" depends on
// tm_mon alone, which counts from 0.
void MonthSpin::addMonthNames() {
  for (int month = 0; month < 12; ++month) {
    std::tm tm{};
    tm.tm_mon = month;
    tm.tm_mday = 1;
    tm.tm_year = 100;
    // "%B" is the locale's full name of the month: the buffer holds it
    // whole in the locale's encoding, however many bytes that takes.
    std::vector<char> name(std::strlen(nl_langinfo(static_cast<nl_item>(MON_1 + month))) + 1);
    co_strftime(tws, name.data(), static_cast<uint16_t>(name.size()), "%B", &tm);
    AddString(name.data(), month + 1);
  }
}

// ---- the AM and PM buttons ----

namespace {

// Takes the locale's own AM or PM text. Some locales have none: the button then keeps the default
// marker, and layout fills in the string table's text.
void designator(RadioButton& button, nl_item item) {
  const char* text = nl_langinfo(item);
  if (text != nullptr && *text != '\0') button.SetText(text);
}

}  // namespace

AM_button::AM_button(DialogWindow* parent, ResID id) : RadioButton(parent, id) { designator(*this, AM_STR); }

PM_button::PM_button(DialogWindow* parent, ResID id) : RadioButton(parent, id) { designator(*this, PM_STR); }

// ---- the composites ----

namespace {

// True when the event is a real scroll, with a nonzero type, of one of the given bars. Bars are
// compared by address. The null check keeps an event without a bar from matching a null entry in
// the list, such as an absent year bar.
bool scrolled_by(ScrollEvt& event, std::initializer_list<const VertScrollBar*> bars) {
  if (event.GetScrollType() == 0) return false;
  const VertScrollBar* from = event.GetScrollBar();
  return from != nullptr && std::find(bars.begin(), bars.end(), from) != bars.end();
}

// The field must not be null, and its parent must be a DialogWindow because the spins are
// constructed with one.
DialogWindow* dialog_of(SingleLineEdit* field) {
  auto* dialog = dynamic_cast<DialogWindow*>(field->GetParent());
  if (dialog == nullptr) ui_fatal();
  return dialog;
}

}  // namespace

// The entry fields supply the dialog and the ids; the time itself lives in two spins made here
// under those same ids and owned by this object. Both buttons must be given even for a 24-hour
// clock, since they are then hidden.
TimeControl::TimeControl(SingleLineEdit* hourField, VertScrollBar* hourScroll, SingleLineEdit* minuteField,
                         VertScrollBar* minuteScroll, AM_button* am, PM_button* pm)
    : hourField_(hourField),
      hourScroll_(hourScroll),
      minuteField_(minuteField),
      minuteScroll_(minuteScroll),
      am_(am),
      pm_(pm) {
  UI_TRACE("TimeControl::TimeControl");
  hourSpin = new NumericSpin(dialog_of(hourField), hourField->GetID());
  minuteSpin = new NumericSpin(dialog_of(minuteField), minuteField->GetID());
  // The clock format is read once and kept, so SetTime() and GetHour() agree on it for the life of
  // the object.
  twelveHour_ = OS_AM_PM();
  if (twelveHour_ != 0) {
    hourSpin->SetRange(Range(1, 12));
  } else {
    am_->Hide();
    pm_->Hide();
    hourSpin->SetRange(Range(0, 23));
  }
  minuteSpin->SetRange(Range(0, 59));
  SetTime(0, 0);
}

// Only the spins were made here. The fields, scroll bars and buttons stay with whoever passed them
// in.
TimeControl::~TimeControl() {
  UI_TRACE("TimeControl::destructor");
  delete hourSpin;
  delete minuteSpin;
}

// Takes hours from 0 to 23 in both clock formats. On a 12-hour clock 0 shows as 12 AM, 12 as 12 PM
// and 15 as 3 PM.
void TimeControl::SetTime(int hour, int minute) {
  UI_TRACE("TimeControl::SetTime");
  if (twelveHour_ == 0) {
    hourSpin->SetValue(hour);
  } else {
    hourSpin->SetValue(hour == 0 ? 12 : hour > 12 ? hour - 12 : hour);
    const int pm = hour >= 12 ? 1 : 0;
    // The buttons are set only when their state differs, and to opposite states, so exactly one of
    // them is selected.
    if (pm_->GetState() != pm) pm_->SetState(pm);
    if (am_->GetState() != 1 - pm) am_->SetState(1 - pm);
  }
  minuteSpin->SetValue(minute);
}

// Reverses SetTime(): 12 PM gives 12, 3 PM gives 15 and 12 AM gives 0. On a 24-hour clock the
// spin's value is the hour.
int TimeControl::GetHour() {
  UI_TRACE("TimeControl::GetHour");
  int hour = hourSpin->GetValue();
  if (twelveHour_ != 0) {
    if (pm_->GetState() == 1)
      hour = hour == 12 ? 12 : hour + 12;
    else if (hour == 12)
      hour = 0;
  }
  return ui_trc_.ret_int(hour);
}

int TimeControl::GetMins() {
  UI_TRACE("TimeControl::GetMins");
  return ui_trc_.ret_int(minuteSpin->GetValue());
}

void TimeControl::Enable() {
  UI_TRACE("TimeControl::Enable");
  hourSpin->Enable();
  minuteSpin->Enable();
  am_->Enable();
  pm_->Enable();
}

void TimeControl::Disable() {
  UI_TRACE("TimeControl::Disable");
  hourSpin->Disable();
  minuteSpin->Disable();
  am_->Disable();
  pm_->Disable();
}

// Only tells whether the event came from one of this control's bars; no value is changed here.
int TimeControl::VertScroll(ScrollEvt event) {
  UI_TRACE("TimeControl::VertScroll");
  return ui_trc_.ret_int(scrolled_by(event, {hourScroll_, minuteScroll_}) ? 1 : 0);
}

// Clicking one button selects it and deselects the other, by setting both. An id that belongs to
// neither gives 0 and changes nothing.
int TimeControl::ButtonClick(ControlEvt event) {
  UI_TRACE("TimeControl::ButtonClick");
  const unsigned int id = event.GetControlID();
  const unsigned int amId = am_->GetID();
  const unsigned int pmId = pm_->GetID();
  if (id != amId && id != pmId) return ui_trc_.ret_int(0);
  am_->SetState(id == amId ? 1 : 0);
  pm_->SetState(id == amId ? 0 : 1);
  return ui_trc_.ret_int(1);
}

// Builds spins under the ids of the given fields, in the day field's dialog. The year is optional:
// with a null yearField, yearSpin stays null and the other methods test for that. Day and month
// fields are required.
DateControl::DateControl(SingleLineEdit* dayField, VertScrollBar* dayScroll, SingleLineEdit* monthField,
                         VertScrollBar* monthScroll, SingleLineEdit* yearField, VertScrollBar* yearScroll)
    : yearSpin(nullptr),
      dayField_(dayField),
      dayScroll_(dayScroll),
      monthField_(monthField),
      monthScroll_(monthScroll),
      yearField_(yearField),
      yearScroll_(yearScroll) {
  UI_TRACE("DateControl::DateControl");
  DialogWindow* dialog = dialog_of(dayField);
  daySpin = new NumericSpin(dialog, dayField->GetID());
  monthSpin = new MonthSpin(dialog, monthField->GetID());
  if (yearField != nullptr) {
    yearSpin = new NumericSpin(dialog, yearField->GetID());
    yearSpin->SetRange(Range(kFirstYear, last_year()));
  }
  // The range starts at 0 to admit the day 0 that is set right below.
  daySpin->SetRange(Range(0, 31));
  SetDate(0, 0, 0);
}

DateControl::~DateControl() {
  UI_TRACE("DateControl::destructor");
  delete daySpin;
  delete monthSpin;
  delete yearSpin;
}

// The year is raised to minimumYear_ and then capped at last_year(): with a minimum of 1980, 1975
// shows as 1980. Day and month are passed on as given, without a check against each other. Without
// a year spin the year is dropped.
void DateControl::SetDate(int day, int month, int year) {
  UI_TRACE("DateControl::SetDate");
  if (year < minimumYear_) year = minimumYear_;
  daySpin->SetValue(day);
  monthSpin->SetIntValue(month);
  if (yearSpin != nullptr) yearSpin->SetValue(std::min(year, last_year()));
}

// The month is read from the shown name, so the month spin needs its platform object, and a text
// that matches no name gives 0. Without a year spin *year is left as the caller had it. The result
// is 1 in either case.
int DateControl::GetDate(int* day, int* month, int* year) {
  UI_TRACE("DateControl::GetDate");
  *day = daySpin->GetValue();
  *month = monthSpin->GetIntValue();
  if (yearSpin != nullptr) *year = yearSpin->GetValue();
  return ui_trc_.ret_int(1);
}

// Affects the spin's range now and the lower bound in later SetDate() calls.
void DateControl::SetMinimumYear(unsigned short year) {
  UI_TRACE("DateControl::SetMinimumYear");
  minimumYear_ = year;
  if (yearSpin != nullptr) yearSpin->SetRange(Range(year, last_year()));
}

void DateControl::Enable() {
  UI_TRACE("DateControl::Enable");
  daySpin->Enable();
  monthSpin->Enable();
  if (yearSpin != nullptr) yearSpin->Enable();
}

void DateControl::Disable() {
  UI_TRACE("DateControl::Disable");
  daySpin->Disable();
  monthSpin->Disable();
  if (yearSpin != nullptr) yearSpin->Disable();
}

int DateControl::VertScroll(ScrollEvt event) {
  UI_TRACE("DateControl::VertScroll");
  return ui_trc_.ret_int(scrolled_by(event, {yearScroll_, monthScroll_, dayScroll_}) ? 1 : 0);
}

// The two limits may come in either order, and the first is also the starting value: 10 and 1 give
// a range of 1 to 10 that starts at 10. The range is set before the value.
RangeControl::RangeControl(SingleLineEdit* field, VertScrollBar* scroll, int first, int second)
    : field_(field), scroll_(scroll) {
  UI_TRACE("RangeControl::RangeControl");
  spin = new NumericSpin(dialog_of(field), field->GetID());
  spin->SetRange(Range(std::min(first, second), std::max(first, second)));
  spin->SetValue(first);
}

RangeControl::~RangeControl() {
  UI_TRACE("RangeControl::destructor");
  delete spin;
}

// Despite the name this sets the current value; the limits stay as the constructor set them.
// GetRange() likewise returns the value.
void RangeControl::SetRange(int value) {
  UI_TRACE("RangeControl::SetRange");
  spin->SetValue(value);
}

int RangeControl::GetRange() {
  UI_TRACE("RangeControl::GetRange");
  return ui_trc_.ret_int(spin->GetValue());
}

void RangeControl::Enable() {
  UI_TRACE("RangeControl::Enable");
  spin->Enable();
}

void RangeControl::Disable() {
  UI_TRACE("RangeControl::Disable");
  spin->Disable();
}

// Has no effect while the spin has no platform object, and a migration makes the field read-only
// again, so it has to be called after the dialog's controls have been migrated.
void RangeControl::AcceptTyping() {
  UI_TRACE("RangeControl::AcceptTyping");
  if (auto* platform = static_cast<corbel::NumericSpin*>(spin->_platform())) platform->setFieldReadOnly(false);
}

int RangeControl::VertScroll(ScrollEvt event) {
  UI_TRACE("RangeControl::VertScroll");
  return ui_trc_.ret_int(scrolled_by(event, {scroll_}) ? 1 : 0);
}
