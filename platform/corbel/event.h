// Notifications and the handlers that take them.
//
// Every window-system event of a corbel window reaches the program as one
// Event: the window-system message number, its two parameters laid out as
// the GUI's code reads them, the window that raised it and the window whose
// handlers see it now, and a result. The layer makes these from the
// toolkit's own events (event.cpp); the numbers are the ones the GUI code was
// written against:
//
//   msg      kind                 wparam                        lparam
//   3        move                 0                             x | y << 16 (screen, top-down)
//   5        resize               0                             width | height << 16 (client)
//   16       close                0                             0
//   83       help                 id | help code << 16          0
//   256/257  virtual key down/up  virtual-key code              repeat | scan << 16 | alt << 29 |
//                                                                 auto-repeat << 30 | up << 31
//   258      character            character code                as 256
//   273      command / control    id | notify code << 16        source control handle (0: menu)
//   274      system command       0xF060 close                  0
//   275      timer                timer id                      0
//   277      vertical scroll      scroll code | pos << 16       source control handle
//                                   (the whole position: scrollPosition())
//   279      menu showing         submenu id                    0
//   513/514  left button down/up  modifier bits (4 shift, 8 ctrl) x | y << 16 (window, top-down)
//   515      left double click    as 513                        as 513
//   0xFFCB   click                as 513                        as 513
//   >= 0x400 posted user message  as posted                     as posted
//
// Invariants:
//   1. A new event's result is 1 (handled); setResult stores into the one
//      result cell every copy of the event shares.
//   2. Handlers of one window see an event in the order they were attached;
//      the first whose dispatchHandlerEvent answers true ends the chain.
//      Control notifications then climb from the control through its
//      canvases to its frame; an event no handler takes gets the toolkit's
//      own processing (a close closes, a key edits, and so on).
//   3. A handler destroyed while attached is detached from every window.
#pragma once
#include <cstdint>
#include <vector>

namespace corbel {

class Window;

// Message numbers.
inline constexpr uint32_t kMsgMove = 3;
inline constexpr uint32_t kMsgSize = 5;
inline constexpr uint32_t kMsgClose = 16;
inline constexpr uint32_t kMsgHelp = 83;
inline constexpr uint32_t kMsgKeyDown = 256;
inline constexpr uint32_t kMsgKeyUp = 257;
inline constexpr uint32_t kMsgChar = 258;
inline constexpr uint32_t kMsgCommand = 273;
inline constexpr uint32_t kMsgSysCommand = 274;
inline constexpr uint32_t kMsgTimer = 275;
inline constexpr uint32_t kMsgVScroll = 277;
inline constexpr uint32_t kMsgMenuShowing = 279;
inline constexpr uint32_t kMsgButtonDown = 513;
inline constexpr uint32_t kMsgButtonUp = 514;
inline constexpr uint32_t kMsgDoubleClick = 515;
inline constexpr uint32_t kMsgClick = 0xFFCB;
inline constexpr uint32_t kMsgUser = 0x400;

inline constexpr uint32_t kSysClose = 0xF060;

// Notify codes in the high half of a 273's wparam.
inline constexpr uint16_t kNotifyClicked = 0;      // a button
inline constexpr uint16_t kNotifySelChange = 1;    // list or combo selection
inline constexpr uint16_t kNotifyDoubleClick = 2;  // list or combo double click, Enter
inline constexpr uint16_t kNotifyEditChange = 0x300;

// Scroll codes in the low half of a 277's wparam.
inline constexpr uint16_t kScrollLineUp = 0;
inline constexpr uint16_t kScrollLineDown = 1;
inline constexpr uint16_t kScrollPageUp = 2;
inline constexpr uint16_t kScrollPageDown = 3;
inline constexpr uint16_t kScrollThumbPosition = 4;
inline constexpr uint16_t kScrollThumbTrack = 5;
inline constexpr uint16_t kScrollTop = 6;
inline constexpr uint16_t kScrollBottom = 7;
inline constexpr uint16_t kScrollEnd = 8;

// Virtual-key codes.
inline constexpr uint16_t kVkBack = 8, kVkTab = 9, kVkReturn = 13, kVkShift = 16, kVkControl = 17,
                          kVkMenu = 18, kVkEscape = 27, kVkSpace = 32, kVkPrior = 33, kVkNext = 34,
                          kVkEnd = 35, kVkHome = 36, kVkLeft = 37, kVkUp = 38, kVkRight = 39,
                          kVkDown = 40, kVkInsert = 45, kVkDelete = 46, kVkF1 = 112;

// Modifier bits of a mouse event's wparam.
inline constexpr uint32_t kMouseShift = 4;
inline constexpr uint32_t kMouseControl = 8;

enum class EventKind : uint8_t {
  raw,         // move, close, timer, user messages
  resize,
  help,
  key,         // 256, 257, 258
  command,     // a push button or a menu item
  sysCommand,
  select,      // a radio or check button, a list or combo selection
  enter,       // a double click or Enter on a list or combo
  edit,        // the text of an entry, combo or spin changed
  scroll,
  menuShowing,
  mouse,       // 513, 514, 515, 0xFFCB
};

enum class CommandSource : uint8_t { none, pushButton, menu, other, accelerator };

// Help codes in the high half of an 83's wparam. F1 asks help for the
// control with the focus (code 0); when no handler takes it, the frame's
// help table (the help resource with the frame's id) names its panel, and
// a control the table lacks raises code 2. Shift+F1 asks help for the keys
// (code 1): the result a handler leaves is the panel to show.
inline constexpr uint16_t kHelpItem = 0;
inline constexpr uint16_t kHelpKeys = 1;
inline constexpr uint16_t kHelpNotFound = 2;

class Event {
 public:
  Event(EventKind kind, uint32_t msg, uint32_t wparam, uint32_t lparam, Window* source);

  EventKind kind() const { return kind_; }
  uint32_t msg() const { return msg_; }
  uint32_t wparam() const { return wparam_; }
  uint32_t lparam() const { return lparam_; }
  // The window that raised the event, and the one whose handlers see it now.
  Window* source() const { return source_; }
  Window* window() const { return window_; }
  CommandSource commandSource() const { return commandSource_; }
  uint16_t id() const { return static_cast<uint16_t>(wparam_ & 0xFFFF); }
  uint16_t code() const { return static_cast<uint16_t>(wparam_ >> 16); }
  // A scroll's thumb position whole: the message's high half holds only
  // its low 16 bits, too few for a long list counted in pixels.
  int32_t scrollPosition() const { return scrollPosition_; }
  void setScrollPosition(int32_t position) { scrollPosition_ = position; }
  bool shiftDown() const { return shift_; }
  bool controlDown() const { return control_; }
  bool altDown() const { return (lparam_ & 0x20000000u) != 0 && isKey(); }

  int32_t result() const { return *cell_; }
  void setResult(int32_t value) { *cell_ = value; }
  // A character event passed on after this reaches the control as `ch`
  // (a UTF-16 unit) in place of the typed one.
  void replaceCharacter(uint32_t ch) {
    if (msg_ == kMsgChar) wparam_ = ch;
  }

  // Set by the layer when it makes the event.
  void setWindow(Window* window) { window_ = window; }
  void setCommandSource(CommandSource source) { commandSource_ = source; }
  void setModifiers(bool shift, bool control) {
    shift_ = shift;
    control_ = control;
  }

  Event(const Event& other) = default;
  Event& operator=(const Event&) = delete;

 private:
  bool isKey() const { return msg_ == kMsgKeyDown || msg_ == kMsgKeyUp || msg_ == kMsgChar; }

  EventKind kind_;
  uint32_t msg_;
  uint32_t wparam_;
  uint32_t lparam_;
  Window* source_;
  Window* window_ = nullptr;
  CommandSource commandSource_ = CommandSource::none;
  bool shift_ = false;
  bool control_ = false;
  int32_t scrollPosition_ = 0;
  int32_t ownResult_ = 1;
  int32_t* cell_;
};

// The generic handler: sees every event of the windows it is attached to.
// The kinds below pick theirs and call one operation per notification;
// each operation's answer (true: handled) is the handler's answer.
class Handler {
 public:
  Handler() = default;
  virtual ~Handler();
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  Handler& handleEventsFor(Window* window);
  Handler& stopHandlingEventsFor(Window* window);
  virtual bool dispatchHandlerEvent(Event&) { return false; }

 private:
  friend class Window;
  std::vector<Window*> windows_;
};

class KeyboardHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool characterKey(Event&) { return false; }
  virtual bool virtualKey(Event&) { return false; }
  virtual bool keyReleased(Event&) { return false; }
};

class CommandHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool command(Event&) { return false; }
  virtual bool systemCommand(Event&) { return false; }
};

class MenuHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool menuShowing(Event&) { return false; }
};

class EditHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool edit(Event&) { return false; }
};

class HelpHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool help(Event&) { return false; }
  virtual bool keysHelp(Event&) { return false; }
  virtual bool subitemNotFound(Event&) { return false; }
};

class MouseHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  // Press, release, double click and the click notification (0xFFCB).
  virtual bool mouseClicked(Event&) { return false; }
};

class ResizeHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool windowResize(Event&) { return false; }
};

class ScrollHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool lineUp(Event&) { return false; }
  virtual bool lineDown(Event&) { return false; }
  virtual bool pageUp(Event&) { return false; }
  virtual bool pageDown(Event&) { return false; }
  virtual bool sliderTrack(Event&) { return false; }
  virtual bool sliderPosition(Event&) { return false; }
  virtual bool scrollEnd(Event&) { return false; }
};

class SelectHandler : public Handler {
 public:
  bool dispatchHandlerEvent(Event& event) override;

 protected:
  virtual bool selected(Event&) { return false; }
  virtual bool enter(Event&) { return false; }
};

}  // namespace corbel
