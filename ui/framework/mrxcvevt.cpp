// The framework's events and handlers (mrxcvevt.h).
#include "ui/framework/mrxcvevt.h"

#include <cwctype>

#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvwnd.h"

DiscardDblClkHandler glbClickHandler;

namespace {

constexpr uint32_t kKeyReleaseBit = 0x80000000u;
constexpr uint32_t kKeyRepeatBit = 0x40000000u;
constexpr uint32_t kKeyAltBit = 0x20000000u;
constexpr uint32_t kClickNotification = 65483;
// What a help request that reaches a window always is: for a sub-item the
// help tables do not know.
constexpr int kHelpForUnknownItem = 2;

}  // namespace

Event::Event(corbel::Event* class_lib_event) : event_(class_lib_event), resultCell_(&result_) {
  UI_TRACE("Event constructor");
}

Event::Event(const Event& other) : result_(other.result_), event_(other.event_), resultCell_(other.resultCell_) {}

void Event::_setResult(int value) {
  UI_TRACE("Event::_setResult");
  *resultCell_ = value;
}

int32_t Event::Result() const { return *resultCell_; }

corbel::Event& Event::need() const {
  if (event_ == nullptr) ui_fatal();
  return *event_;
}

KeyEvt::KeyEvt(corbel::Event* key_event)
    : Event(key_event), character_(key_event->msg() == corbel::kMsgChar ? key_event->wparam() : 0) {
  UI_TRACE("KeyEvt constructor");
}
uint32_t KeyEvt::Character() const { return character_; }
uint16_t KeyEvt::VirtualKey() const { return character_ != 0 ? 0 : static_cast<uint16_t>(need().wparam()); }
bool KeyEvt::IsRelease() const { return (need().lparam() & kKeyReleaseBit) != 0; }
bool KeyEvt::IsRepeat() const { return (need().lparam() & kKeyRepeatBit) != 0; }

int KeyEvt::isSystem() const {
  UI_TRACE("KeyEvt::isSystem");
  return ui_trc_.ret_int((need().lparam() & kKeyAltBit) != 0 ? 1 : 0);
}

short KeyEvt::Keycode() const {
  UI_TRACE("KeyEvt::Keycode");
  const corbel::Event& e = need();
  const short scan = static_cast<short>((e.lparam() >> 16) & 0xFF);
  return static_cast<short>(ui_trc_.ret_int(e.msg() != corbel::kMsgChar ? scan : 0));
}

short KeyEvt::Repeat() const {
  UI_TRACE("KeyEvt::Repeat");
  return static_cast<short>(ui_trc_.ret_int(static_cast<int32_t>(need().lparam() & 0xFFFF)));
}

char KeyEvt::ASCIIChar() const {
  UI_TRACE("KeyEvt::ASCIIChar");
  need();
  return static_cast<char>(ui_trc_.ret_int(static_cast<int32_t>(character_ & 0xFF)));
}

void KeyEvt::_setToUpper() {
  UI_TRACE("KeyEvt::_setToUpper");
  need();
  character_ = static_cast<uint32_t>(std::towupper(static_cast<wint_t>(character_)));
}

ControlEvt::ControlEvt(corbel::Event* control_event) : Event(control_event), id_(0) {
  UI_TRACE("ControlEvt constructor");
}
ControlEvt::ControlEvt(corbel::Event* command_event, CommandForm) : Event(command_event), command_(1), id_(0) {
  UI_TRACE("ControlEvt constructor");
}
ControlEvt::ControlEvt(ResID id) : Event(nullptr), command_(1), explicitId_(1), id_(id) {
  UI_TRACE("ControlEvt constructor");
}

void* ControlEvt::GetControl() const {
  UI_TRACE("ControlEvt::GetControl");
  if (command_ != 0 || _thisApp == nullptr) return ui_trc_.ret_ptr<void>(nullptr);
  const RegEntry* entry = _thisApp->_va2cv(need().source());
  return ui_trc_.ret_ptr(entry != nullptr ? entry->frameworkObject : nullptr);
}

ResID ControlEvt::GetControlID() const {
  UI_TRACE("ControlEvt::GetControlID");
  if (explicitId_ != 0) return id_;
  // A command carries its id; a control event comes from its control.
  const corbel::Event& e = need();
  const unsigned int id = command_ != 0 ? e.id() : (e.source() != nullptr ? e.source()->id() : 0);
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
  const RegEntry* entry = _thisApp != nullptr ? _thisApp->_va2cv(need().source()) : nullptr;
  return ui_trc_.ret_ptr(entry != nullptr && entry->type == 1 ? static_cast<VertScrollBar*>(entry->frameworkObject)
                                                              : nullptr);
}

int ScrollEvt::GetPos() const {
  UI_TRACE("ScrollEvt::GetPos");
  // The layer reports the position the scroll leads to, counted from 1 as
  // the class library counts; the bar's range may start anywhere.
  const int layer_position = need().code();
  const VertScrollBar* bar = GetScrollBar();
  const int minimum = bar != nullptr ? bar->_rangeMinimum() : 0;
  return ui_trc_.ret_int(layer_position + minimum - 1);
}

MenuCommandEvt::MenuCommandEvt(corbel::Event* command_event, Window* window, int extra)
    : Event(command_event), window_(window), extra_(extra) {
  UI_TRACE("MenuCommandEvt constructor");
}
unsigned int MenuCommandEvt::GetItemID() const {
  UI_TRACE("MenuCommandEvt::GetItemID");
  return static_cast<unsigned int>(ui_trc_.ret_int(need().id()));
}
Menu* MenuCommandEvt::GetMenu() const {
  UI_TRACE("MenuCommandEvt::GetMenu");
  return ui_trc_.ret_ptr(window_ != nullptr ? window_->GetMenu() : nullptr);
}

MenuInitEvt::MenuInitEvt(corbel::Event* menu_event, unsigned int submenu, Window* window)
    : Event(menu_event), submenu_(submenu), window_(window) {
  UI_TRACE("MenuInitEvt constructor");
}
Menu* MenuInitEvt::GetMenu() const {
  UI_TRACE("MenuInitEvt::GetMenu");
  return ui_trc_.ret_ptr(window_ != nullptr ? window_->GetMenu() : nullptr);
}

ReSizeEvt::ReSizeEvt(corbel::Event* resize_event, Window* window) : Event(resize_event), window_(window) {
  UI_TRACE("ReSizeEvt constructor");
}
Dimension ReSizeEvt::GetNewSize() const {
  UI_TRACE("ReSizeEvt::GetNewSize");
  const uint32_t size = need().lparam();
  return Dimension(size & 0xFFFF, size >> 16);
}

MouseEvt::MouseEvt(corbel::Event* mouse_event) : Event(mouse_event) { UI_TRACE("MouseEvt constructor"); }
int MouseEvt::isLeftButton() const {
  UI_TRACE("MouseEvt::isLeftButton");
  // The layer raises mouse events for the left button only.
  return ui_trc_.ret_int(need().kind() == corbel::EventKind::mouse ? 1 : 0);
}
int MouseEvt::isShiftButton() const {
  UI_TRACE("MouseEvt::isShiftButton");
  return ui_trc_.ret_int(need().shiftDown() ? 1 : 0);
}
int MouseEvt::isControlButton() const {
  UI_TRACE("MouseEvt::isControlButton");
  return ui_trc_.ret_int(need().controlDown() ? 1 : 0);
}
Point MouseEvt::Where() const {
  UI_TRACE("MouseEvt::Where");
  const uint32_t at = need().lparam();
  return Point(static_cast<int16_t>(at & 0xFFFF), static_cast<int16_t>(at >> 16));
}

MoveEvt::MoveEvt(Point origin) : origin_(origin), resultCell_(&result_) { UI_TRACE("MoveEvt constructor"); }
MoveEvt::MoveEvt(const MoveEvt& other) : origin_(other.origin_), result_(other.result_), resultCell_(other.resultCell_) {}
void MoveEvt::_setResult(int value) {
  UI_TRACE("MoveEvt::_setResult");
  *resultCell_ = value;
}

HelpRequestEvt::HelpRequestEvt(corbel::Event* help_event) : Event(help_event) {
  UI_TRACE("HelpRequestEvt constructor");
}
int HelpRequestEvt::RequestType() const {
  UI_TRACE("HelpRequestEvt::RequestType");
  return ui_trc_.ret_int(kHelpForUnknownItem);
}
unsigned int HelpRequestEvt::GetItemID() const {
  UI_TRACE("HelpRequestEvt::GetItemID");
  return static_cast<unsigned int>(ui_trc_.ret_int(need().id()));
}

TimerEvent::TimerEvent(unsigned int id) : id_(id) { UI_TRACE("TimerEvent constructor"); }
unsigned int TimerEvent::TimerID() const {
  UI_TRACE("TimerEvent::TimerID");
  return static_cast<unsigned int>(ui_trc_.ret_int(static_cast<int32_t>(id_)));
}

bool CVHandler::dispatchHandlerEvent(corbel::Event& event) {
  // Every event of the frame comes here, so that a Dispatch override sees
  // what the other handlers left.
  DispatchGuard guard(_guardFrame());
  return Dispatch(Event(&event)) != 0;
}

int CVHandler::Dispatch(Event event) {
  UI_TRACE("CVHandler::Dispatch");
  corbel::Event* e = &event.need();
  switch (e->msg()) {
    case corbel::kMsgMove: {
      // The layer's rectangle is already in lower-left coordinates: its y
      // is the screen height less the window's bottom edge.
      const corbel::Rect r = e->source()->rect();
      Move(MoveEvt(Point(r.x, r.y)));
      return ui_trc_.ret_int(1);
    }
    case corbel::kMsgTimer:
      // No timer of the GUI's runs while a run yields (co_yield_control).
      if (!os_yielding()) TimerTick(TimerEvent(e->wparam() & 0xFFFF));
      return ui_trc_.ret_int(1);
    case corbel::kMsgClose:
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
int CVHandler::QueryClose(Event) {
  UI_TRACE("CVHandler::QueryClose");
  return ui_trc_.ret_int(1);
}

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

bool CanvasScrollHandler::lineUp(corbel::Event& event) {
  UI_TRACE("CanvasScrollHandler::lineUp");
  return ui_trc_.ret_int(owner_ != nullptr && owner_->lineUp(event)) != 0;
}

bool CanvasScrollHandler::lineDown(corbel::Event& event) {
  UI_TRACE("CanvasScrollHandler::lineDown");
  return ui_trc_.ret_int(owner_ != nullptr && owner_->lineDown(event)) != 0;
}

bool CanvasScrollHandler::pageUp(corbel::Event& event) {
  UI_TRACE("CanvasScrollHandler::pageUp");
  return ui_trc_.ret_int(owner_ != nullptr && owner_->pageUp(event)) != 0;
}

bool CanvasScrollHandler::pageDown(corbel::Event& event) {
  UI_TRACE("CanvasScrollHandler::pageDown");
  return ui_trc_.ret_int(owner_ != nullptr && owner_->pageDown(event)) != 0;
}

bool DiscardDblClkHandler::dispatchHandlerEvent(corbel::Event& event) {
  if (event.msg() != kClickNotification) return false;
  event.setResult(1);
  return true;
}
