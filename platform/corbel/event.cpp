// Events, the handler chain, and the bridge that makes events from the
// toolkit's: the one event filter of the process (see event.h for the
// numbers it produces and native.h for how widgets map to windows).
//
// A toolkit event that the toolkit hands on to a parent widget (a key or
// mouse event its target ignored) is turned into an Event once only, where
// it first arrived: routing to the parents is ours.
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QResizeEvent>

#include <algorithm>
#include <unordered_map>

#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/frame_ops.h"
#include "platform/corbel/native.h"

namespace corbel {

Event::Event(EventKind kind, uint32_t msg, uint32_t wparam, uint32_t lparam, Window* source)
    : kind_(kind), msg_(msg), wparam_(wparam), lparam_(lparam), source_(source), cell_(&ownResult_) {}

Handler::~Handler() {
  for (Window* w : std::vector<Window*>(windows_)) stopHandlingEventsFor(w);
}

Handler& Handler::handleEventsFor(Window* window) {
  if (window == nullptr) return *this;
  auto& list = window->handlers_;
  if (std::find(list.begin(), list.end(), this) == list.end()) {
    list.push_back(this);
    windows_.push_back(window);
  }
  return *this;
}

Handler& Handler::stopHandlingEventsFor(Window* window) {
  if (window == nullptr) return *this;
  auto& list = window->handlers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  return *this;
}

bool KeyboardHandler::dispatchHandlerEvent(Event& e) {
  if (e.kind() != EventKind::key) return false;
  if (e.msg() == kMsgChar) return characterKey(e);
  if (e.msg() == kMsgKeyDown) return virtualKey(e);
  return keyReleased(e);
}

bool CommandHandler::dispatchHandlerEvent(Event& e) {
  if (e.kind() == EventKind::command) return command(e);
  if (e.kind() == EventKind::sysCommand) return systemCommand(e);
  return false;
}

bool MenuHandler::dispatchHandlerEvent(Event& e) { return e.kind() == EventKind::menuShowing && menuShowing(e); }
bool EditHandler::dispatchHandlerEvent(Event& e) { return e.kind() == EventKind::edit && edit(e); }
bool HelpHandler::dispatchHandlerEvent(Event& e) {
  if (e.kind() != EventKind::help) return false;
  switch (e.code()) {
    case kHelpKeys: return keysHelp(e);
    case kHelpNotFound: return subitemNotFound(e);
    default: return help(e);
  }
}
bool MouseHandler::dispatchHandlerEvent(Event& e) { return e.kind() == EventKind::mouse && mouseClicked(e); }
bool ResizeHandler::dispatchHandlerEvent(Event& e) { return e.kind() == EventKind::resize && windowResize(e); }

bool ScrollHandler::dispatchHandlerEvent(Event& e) {
  if (e.kind() != EventKind::scroll) return false;
  switch (e.wparam() & 0xFFFF) {
    case kScrollLineUp: return lineUp(e);
    case kScrollLineDown: return lineDown(e);
    case kScrollPageUp: return pageUp(e);
    case kScrollPageDown: return pageDown(e);
    case kScrollThumbTrack: return sliderTrack(e);
    case kScrollThumbPosition: return sliderPosition(e);
    case kScrollEnd: return scrollEnd(e);
    default: return false;
  }
}

bool SelectHandler::dispatchHandlerEvent(Event& e) {
  if (e.kind() == EventKind::select) return selected(e);
  if (e.kind() == EventKind::enter) return enter(e);
  return false;
}

bool Window::dispatch(Event& event) {
  // A handler may detach itself or others while the chain runs: walk a copy
  // and skip the ones that left.
  const std::vector<Handler*> chain = handlers_;
  for (Handler* h : chain) {
    if (!is_alive(this)) return true;
    if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) continue;
    if (h->dispatchHandlerEvent(event)) return true;
  }
  return false;
}

bool route(Event& event, Window* start, bool climb) {
  for (Window* w = start; w != nullptr; w = climb ? w->parent() : nullptr) {
    event.setWindow(w);
    if (w->dispatch(event)) return true;
    if (!is_alive(w)) return true;
  }
  return false;
}

bool raise(EventKind kind, uint32_t msg, uint32_t wparam, uint32_t lparam, Window* source, bool climb,
           CommandSource commandSource) {
  Event e(kind, msg, wparam, lparam, source);
  const auto mods = QGuiApplication::queryKeyboardModifiers();
  e.setModifiers(mods & Qt::ShiftModifier, mods & Qt::ControlModifier);
  e.setCommandSource(commandSource);
  return route(e, source, climb);
}

bool raise_scroll(Window* source, uint32_t handle, uint16_t code, int32_t position, bool climb) {
  Event e(EventKind::scroll, kMsgVScroll, code | (static_cast<uint32_t>(position) & 0xFFFF) << 16, handle, source);
  const auto mods = QGuiApplication::queryKeyboardModifiers();
  e.setModifiers(mods & Qt::ShiftModifier, mods & Qt::ControlModifier);
  e.setScrollPosition(position);
  return route(e, source, climb);
}

namespace {

uint16_t virtual_key(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return static_cast<uint16_t>('A' + (key - Qt::Key_A));
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return static_cast<uint16_t>('0' + (key - Qt::Key_0));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return static_cast<uint16_t>(kVkF1 + (key - Qt::Key_F1));
  switch (key) {
    case Qt::Key_Backspace: return kVkBack;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return kVkTab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kVkReturn;
    case Qt::Key_Shift: return kVkShift;
    case Qt::Key_Control: return kVkControl;
    case Qt::Key_Alt: return kVkMenu;
    case Qt::Key_Escape: return kVkEscape;
    case Qt::Key_Space: return kVkSpace;
    case Qt::Key_PageUp: return kVkPrior;
    case Qt::Key_PageDown: return kVkNext;
    case Qt::Key_End: return kVkEnd;
    case Qt::Key_Home: return kVkHome;
    case Qt::Key_Left: return kVkLeft;
    case Qt::Key_Up: return kVkUp;
    case Qt::Key_Right: return kVkRight;
    case Qt::Key_Down: return kVkDown;
    case Qt::Key_Insert: return kVkInsert;
    case Qt::Key_Delete: return kVkDelete;
    default: return 0;
  }
}

// A typed character, or 0 for a key that counts as a virtual key: every
// key with Ctrl or Alt held, control characters (Backspace, Tab, Enter,
// Escape, code 3) and keys without text.
uint32_t typed_character(const QKeyEvent* k) {
  if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return 0;
  const QString text = k->text();
  if (text.size() != 1) return 0;
  const char16_t c = text.at(0).unicode();
  return c >= 0x20 && c != 0x7F ? c : 0;
}

uint32_t key_lparam(const QKeyEvent* k, bool up) {
  uint32_t lp = static_cast<uint32_t>(std::max(1, k->count())) & 0xFFFF;
  lp |= (k->nativeScanCode() & 0xFF) << 16;
  if (k->modifiers() & Qt::AltModifier) lp |= 0x20000000u;
  if (k->isAutoRepeat()) lp |= 0x40000000u;
  if (up) lp |= 0x80000000u;
  return lp;
}

uint32_t pack(int low, int high) {
  return (static_cast<uint32_t>(low) & 0xFFFF) | ((static_cast<uint32_t>(high) & 0xFFFF) << 16);
}

class Bridge : public QObject {
 public:
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  bool key(Window* w, QObject* target, QKeyEvent* k);
  // A replaced character on its way to the control.
  bool replaying_ = false;
  bool mouse(Window* w, QMouseEvent* m, QEvent::Type type);
  bool close(Window* w, QCloseEvent* c);
  // True when `event` at `object` is the toolkit handing an input event on
  // to a parent of the widget that had it first (a new event may reuse an
  // old one's address, but it never starts at a parent of its forerunner).
  bool handedOn(const QObject* object, const QEvent* event);
  const QEvent* last_ = nullptr;
  QPointer<QObject> lastTarget_;
  // A window whose click notification a handler took: its next double click
  // derives nothing.
  const Window* clickTaken_ = nullptr;
};

bool Bridge::handedOn(const QObject* object, const QEvent* event) {
  if (event == last_ && !lastTarget_.isNull() && lastTarget_->isWidgetType() && object->isWidgetType()) {
    const auto* ancestor = static_cast<const QWidget*>(object);
    for (const QWidget* w = static_cast<QWidget*>(lastTarget_.data())->parentWidget(); w != nullptr; w = w->parentWidget())
      if (w == ancestor) return true;
  }
  last_ = event;
  lastTarget_ = const_cast<QObject*>(object);
  return false;
}

// Enter in a window that names an Enter button presses that button of its
// frame; true when one was pressed.
bool press_enter_button(Window* w) {
  Window* frame = w->frame();
  for (Window* b : Application::current().windows())
    if (b->kind() == WindowKind::pushButton && b->id() == w->enterButton() && b->frame() == frame)
      return static_cast<PushButton*>(b)->press();
  return false;
}

bool Bridge::key(Window* w, QObject* target, QKeyEvent* k) {
  const bool up = k->type() == QEvent::KeyRelease;
  const uint32_t ch = up ? 0 : typed_character(k);
  const uint32_t msg = up ? kMsgKeyUp : (ch != 0 ? kMsgChar : kMsgKeyDown);
  const uint32_t wp = ch != 0 ? ch : virtual_key(k->key());
  Event e(EventKind::key, msg, wp, key_lparam(k, up), w);
  e.setModifiers(k->modifiers() & Qt::ShiftModifier, k->modifiers() & Qt::ControlModifier);
  if (route(e, w, true)) return true;
  if (msg == kMsgChar && e.wparam() != wp) {
    // A handler replaced the character: the control gets the new one and
    // the handlers do not see it again.
    const QChar replaced(static_cast<char16_t>(e.wparam()));
    QKeyEvent again(k->type(), k->key(), k->modifiers(), k->nativeScanCode(), k->nativeVirtualKey(),
                    k->nativeModifiers(), QString(replaced), k->isAutoRepeat(), static_cast<quint16>(k->count()));
    replaying_ = true;
    QCoreApplication::sendEvent(target, &again);
    replaying_ = false;
    return true;
  }
  if (msg == kMsgKeyDown && wp == kVkF1) return ask_help(w, e.shiftDown());
  if (msg == kMsgKeyDown && wp == kVkReturn && w->enterButton() != 0) return press_enter_button(w);
  return false;
}



bool Bridge::mouse(Window* w, QMouseEvent* m, QEvent::Type type) {
  if (m->button() != Qt::LeftButton) return false;
  const QPoint p = m->position().toPoint();
  uint32_t wp = 0;
  if (m->modifiers() & Qt::ShiftModifier) wp |= kMouseShift;
  if (m->modifiers() & Qt::ControlModifier) wp |= kMouseControl;
  const uint32_t lp = pack(p.x(), p.y());
  auto send = [&](uint32_t msg) {
    Event e(EventKind::mouse, msg, wp, lp, w);
    e.setModifiers(m->modifiers() & Qt::ShiftModifier, m->modifiers() & Qt::ControlModifier);
    return route(e, w, false);
  };
  if (type == QEvent::MouseButtonPress) return send(kMsgButtonDown);
  if (type == QEvent::MouseButtonDblClick) {
    if (clickTaken_ == w) {
      clickTaken_ = nullptr;
      return send(kMsgButtonDown);
    }
    return send(kMsgDoubleClick);
  }
  if (send(kMsgButtonUp)) return true;
  if (!is_alive(w)) return true;
  clickTaken_ = send(kMsgClick) ? w : nullptr;
  return false;
}

bool Bridge::close(Window* w, QCloseEvent* c) {
  if (QuietClose::active) return false;
  // The system close: first the system command, then the close message;
  // a handler that takes either keeps the frame open.
  bool taken = raise(EventKind::sysCommand, kMsgSysCommand, kSysClose, 0, w, false);
  if (!taken && is_alive(w)) taken = raise(EventKind::raw, kMsgClose, 0, 0, w, false);
  if (taken) c->ignore();
  return taken;
}

bool Bridge::eventFilter(QObject* object, QEvent* event) {
  Window* w = window_of(object);
  if (w == nullptr) return false;
  const QEvent::Type type = event->type();
  if (type == PostedMessage::type()) {
    auto* pm = static_cast<PostedMessage*>(event);
    raise(EventKind::raw, pm->msg, pm->wparam, pm->lparam, w, false);
    return true;
  }
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      if (handedOn(object, event)) return false;
      break;
    default:
      break;
  }
  switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return !replaying_ && key(w, object, static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
      return mouse(w, static_cast<QMouseEvent*>(event), type);
    case QEvent::Close:
      if (w->kind() != WindowKind::frame || object != w->native()->widget) return false;
      return close(w, static_cast<QCloseEvent*>(event));
    case QEvent::Hide:
      if (w->kind() == WindowKind::frame && object == w->native()->widget) frame_hidden(w);
      return false;
    case QEvent::Move:
      if (w->kind() != WindowKind::frame || object != w->native()->widget) return false;
      {
        const QPoint p = static_cast<QWidget*>(object)->geometry().topLeft();
        raise(EventKind::raw, kMsgMove, 0, pack(p.x(), p.y()), w, false);
      }
      return false;
    case QEvent::Resize:
      if (object != w->native()->widget) return false;
      if (w->kind() == WindowKind::canvas) {
        for (Window* child : Application::current().windows())
          if (child->parent() == w) place(child);
      }
      if (w->kind() == WindowKind::frame) {
        // The client's size, as the message says: the frame's widget also
        // holds the menu bar.
        const Size s = frame_client_size(static_cast<const Frame&>(*w));
        raise(EventKind::resize, kMsgSize, 0, pack(s.width, s.height), w, false);
      }
      return false;
    default:
      return false;
  }
}

Bridge& bridge() {
  static Bridge* b = new Bridge;  // lives to the process's end, like the toolkit
  return *b;
}

}  // namespace

int& help_panel_shown() {
  static int panel = 0;
  return panel;
}

bool ask_help(Window* w, bool keys) {
  auto help_event = [w](uint16_t code) {
    Event e(EventKind::help, kMsgHelp, w->id() | (static_cast<uint32_t>(code) << 16), 0, w);
    const bool taken = route(e, w, true);
    return std::pair<bool, int32_t>{taken, e.result()};
  };
  if (keys) {
    const auto [taken, panel] = help_event(kHelpKeys);
    if (taken && panel > 0) help_panel_shown() = panel;
    return taken;
  }
  if (help_event(kHelpItem).first) return true;
  Window* frame = w->frame();
  const auto* table = frame != nullptr ? Application::current().resources().helpTable(frame->id()) : nullptr;
  if (table != nullptr) {
    const auto entry = table->find(w->id());
    if (entry != table->end()) {
      help_panel_shown() = entry->second;
      return true;
    }
  }
  return help_event(kHelpNotFound).first;
}

QEvent::Type PostedMessage::type() {
  static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

void watch(QWidget* widget, Window* window) {
  bind_widget(widget, window);
  widget->installEventFilter(&bridge());
}

}  // namespace corbel
