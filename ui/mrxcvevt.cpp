// The framework's events and handlers (mrxcvevt.h).
#include "ui/mrxcvevt.h"

#include "ui/mrxcvapp.h"
#include "ui/mrxcvwnd.h"

// The shared instance. Its dispatchHandlerEvent reads nothing but the event passed in and keeps
// nothing between calls.
DiscardDblClkHandler glbClickHandler;

namespace {

// Tested against a key event's lparam. The two bits are read independently, so a word such as
// 0xC0000001 answers true to both IsRelease and IsRepeat.
constexpr uint32_t kKeyReleaseBit = 0x80000000u;
constexpr uint32_t kKeyRepeatBit = 0x40000000u;
constexpr uint32_t kClickNotification = 65483;

}  // namespace

// resultCell_ points at this object's own result_, so an event built here starts a fresh result,
// which later copies share.
Event::Event(corbel::Event* class_lib_event) : event_(class_lib_event), resultCell_(&result_) {
  UI_TRACE("Event constructor");
}

// A copy takes over the cell pointer and not just the value. Handlers receive events by value, so
// this is how a _setResult(5) on the handler's copy becomes visible through Result() on the
// sender's event. The copy's own result_ is not the one in use, so the first event must outlive
// every copy that reads or sets the result.
Event::Event(const Event& other) : result_(other.result_), event_(other.event_), resultCell_(other.resultCell_) {}

void Event::_setResult(int value) {
  UI_TRACE("Event::_setResult");
  *resultCell_ = value;
}

int32_t Event::Result() const { return *resultCell_; }

// Only a kMsgChar message carries a character in wparam. For other messages character_ stays 0,
// and that 0 is what tells VirtualKey to read wparam as a key code.
KeyEvt::KeyEvt(corbel::Event* key_event)
    : Event(key_event), character_(key_event->msg() == corbel::kMsgChar ? key_event->wparam() : 0) {
  UI_TRACE("KeyEvt constructor");
}
uint32_t KeyEvt::Character() const { return character_; }
uint16_t KeyEvt::VirtualKey() const { return character_ != 0 ? 0 : static_cast<uint16_t>(event_->wparam()); }
bool KeyEvt::IsRelease() const { return (event_->lparam() & kKeyReleaseBit) != 0; }
bool KeyEvt::IsRepeat() const { return (event_->lparam() & kKeyRepeatBit) != 0; }

ControlEvt::ControlEvt(corbel::Event* control_event) : Event(control_event), id_(0) {
  UI_TRACE("ControlEvt constructor");
}
ControlEvt::ControlEvt(corbel::Event* command_event, CommandForm) : Event(command_event), command_(1), id_(0) {
  UI_TRACE("ControlEvt constructor");
}
// There is no class library event behind this form. explicitId_ makes GetControlID answer from id_
// without touching event_, and command_ makes GetControl answer null.
ControlEvt::ControlEvt(ResID id) : Event(nullptr), command_(1), explicitId_(1), id_(id) {
  UI_TRACE("ControlEvt constructor");
}

void* ControlEvt::GetControl() const {
  UI_TRACE("ControlEvt::GetControl");
  // A command has no control behind it, and without the application object there is no registry to
  // look the source up in, so both cases answer null.
  if (command_ != 0 || event_ == nullptr || _thisApp == nullptr) return ui_trc_.ret_ptr<void>(nullptr);
  const RegEntry* entry = _thisApp->_va2cv(event_->source());
  return ui_trc_.ret_ptr(entry != nullptr ? entry->frameworkObject : nullptr);
}

ResID ControlEvt::GetControlID() const {
  UI_TRACE("ControlEvt::GetControlID");
  // This test must come first: the event made from a bare id has a null event_, which the lines
  // below dereference. A control event whose source is null yields id 0.
  if (explicitId_ != 0 || event_ == nullptr) return id_;
  // A command carries its id; a control event comes from its control.
  const unsigned int id = command_ != 0 ? event_->id() : (event_->source() != nullptr ? event_->source()->id() : 0);
  return ResID(static_cast<unsigned int>(ui_trc_.ret_int(static_cast<int32_t>(id))));
}

ScrollEvt::ScrollEvt(corbel::Event* scroll_event, uint8_t type) : Event(scroll_event), type_(type) {
  UI_TRACE("ScrollEvt constructor");
}
uint8_t ScrollEvt::GetScrollType() const {
  UI_TRACE("ScrollEvt::GetScrollType");
  return static_cast<uint8_t>(ui_trc_.ret_int(type_));
}
VertScrollBar* ScrollEvt::GetScrollBar() const {
  UI_TRACE("ScrollEvt::GetScrollBar");
  const RegEntry* entry = _thisApp != nullptr ? _thisApp->_va2cv(event_->source()) : nullptr;
  // The registry entry's type has to be checked before the cast, since static_cast does not verify
  // what frameworkObject really is. An entry of another type gives null, the same as no entry.
  return ui_trc_.ret_ptr(entry != nullptr && entry->type == 1 ? static_cast<VertScrollBar*>(entry->frameworkObject)
                                                              : nullptr);
}

MenuCommandEvt::MenuCommandEvt(corbel::Event* command_event, Window* window, int extra)
    : Event(command_event), window_(window), extra_(extra) {
  UI_TRACE("MenuCommandEvt constructor");
}
unsigned int MenuCommandEvt::GetItemID() const {
  UI_TRACE("MenuCommandEvt::GetItemID");
  return static_cast<unsigned int>(ui_trc_.ret_int(event_->id()));
}

MenuInitEvt::MenuInitEvt(corbel::Event* menu_event, unsigned int submenu, Window* window)
    : Event(menu_event), submenu_(submenu), window_(window) {
  UI_TRACE("MenuInitEvt constructor");
}
unsigned int MenuInitEvt::GetMenu() const {
  UI_TRACE("MenuInitEvt::GetMenu");
  return static_cast<unsigned int>(ui_trc_.ret_int(static_cast<int32_t>(submenu_)));
}

ReSizeEvt::ReSizeEvt(corbel::Event* resize_event, Window* window) : Event(resize_event), window_(window) {
  UI_TRACE("ReSizeEvt constructor");
}
Dimension ReSizeEvt::GetNewSize() const {
  UI_TRACE("ReSizeEvt::GetNewSize");
  // The width is in the low 16 bits and the height in the high 16: an lparam of 0x01900258 gives
  // 0x258 = 600 by 0x190 = 400.
  return Dimension(event_->lparam() & 0xFFFF, event_->lparam() >> 16);
}

MoveEvt::MoveEvt(Point position) : position_(position) { UI_TRACE("MoveEvt constructor"); }
// Writes this object's own result_ and not a shared cell, so setting it on a by-value copy, as
// CVHandler::Move receives, does not reach the sender.
void MoveEvt::_setResult(int value) {
  UI_TRACE("MoveEvt::_setResult");
  result_ = value;
}

HelpRequestEvt::HelpRequestEvt(corbel::Event* help_event) : Event(help_event) {
  UI_TRACE("HelpRequestEvt constructor");
}
int HelpRequestEvt::RequestType() const {
  UI_TRACE("HelpRequestEvt::RequestType");
  return ui_trc_.ret_int(event_->code());
}
unsigned int HelpRequestEvt::GetItemID() const {
  UI_TRACE("HelpRequestEvt::GetItemID");
  return static_cast<unsigned int>(ui_trc_.ret_int(event_->id()));
}

TimerEvent::TimerEvent(unsigned int id) : id_(id) { UI_TRACE("TimerEvent constructor"); }
unsigned int TimerEvent::TimerID() const {
  UI_TRACE("TimerEvent::TimerID");
  return static_cast<unsigned int>(ui_trc_.ret_int(static_cast<int32_t>(id_)));
}

bool CVHandler::dispatchHandlerEvent(corbel::Event& event) {
  // Only raw events go through Dispatch. Other kinds are reported as unhandled before the guard is
  // set up.
  if (event.kind() != corbel::EventKind::raw) return false;
  DispatchGuard guard(_guardFrame());
  return Dispatch(Event(&event)) != 0;
}

// Turns a raw message into a call of the matching virtual method. The return value says whether
// the message was one of the three known here, not what the handler decided: 1 marks it handled, 0
// leaves it to others.
int CVHandler::Dispatch(Event event) {
  UI_TRACE("CVHandler::Dispatch");
  corbel::Event* e = event.ClassLibEvent();
  switch (e->msg()) {
    case corbel::kMsgMove: {
      // The layer's rectangle is already in lower-left coordinates: its y
      // is the screen height less the window's bottom edge.
      const corbel::Rect r = e->source()->rect();
      Move(MoveEvt(Point(r.x, r.y)));
      return ui_trc_.ret_int(1);
    }
    case corbel::kMsgTimer:
      TimerTick(TimerEvent(e->wparam()));
      return ui_trc_.ret_int(1);
    case corbel::kMsgClose:
      // Close runs only when QueryClose answers exactly 1; another nonzero value counts as a
      // refusal. Either way the message is returned as handled. Both methods get copies of the
      // event that share one result cell.
      if (QueryClose(event) == 1) Close(event);
      return ui_trc_.ret_int(1);
    default:
      return ui_trc_.ret_int(0);
  }
}

void CVHandler::Default(Event event) {
  UI_TRACE("CVHandler::Default");
  event._setResult(0);
}
void CVHandler::Move(MoveEvt) { UI_TRACE("CVHandler::Move"); }
void CVHandler::TimerTick(TimerEvent) { UI_TRACE("CVHandler::TimerTick"); }
void CVHandler::Close(Event) { UI_TRACE("CVHandler::Close"); }
// The base answer of 1 lets the window close. An override refuses by returning something else.
int CVHandler::QueryClose(Event) {
  UI_TRACE("CVHandler::QueryClose");
  return ui_trc_.ret_int(1);
}

// Passes the event on to the owner. Without an owner the && stops before the call and the event
// counts as not handled; the enter and edit forwards below work the same way.
bool CanvasSelectHandler::selected(corbel::Event& event) {
  UI_TRACE("CanvasSelectHandler::selected");
  return ui_trc_.ret_int(owner_ != nullptr && owner_->selected(event)) != 0;
}

bool CanvasSelectHandler::enter(corbel::Event& event) {
  UI_TRACE("CanvasSelectHandler::enter");
  return ui_trc_.ret_int(owner_ != nullptr && owner_->enter(event)) != 0;
}

bool CanvasEditHandler::edit(corbel::Event& event) {
  UI_TRACE("CanvasEditHandler::edit");
  return ui_trc_.ret_int(owner_ != nullptr && owner_->edit(event)) != 0;
}

bool DiscardDblClkHandler::dispatchHandlerEvent(corbel::Event& event) {
  if (event.msg() != kClickNotification) return false;
  // The result is set and the event claimed with true, so this one message is consumed here while
  // all others pass by untouched.
  event.setResult(1);
  return true;
}
