// The framework's events and its own handlers.
//
// Event: a result (1 when made), the class-library event it was made from,
// and a pointer to the result of the event first made. A copy keeps that
// pointer, so _setResult on a copy passed by value writes the result the
// window bridge reads back after the virtual operation returned. MoveEvt,
// which is no Event, shares its result the same way.
//
// An accessor that reads the class-library event of an event made without
// one (only ControlEvt(ResID) is, and its accessors answer from the id)
// stops the process with the framework's fatal box: the program broke an
// internal rule.
//
// CVHandler: the framework's handler kind; it answers the raw window
// messages: 3 (moved) calls Move with the new lower-left position, 275
// (timer) TimerTick with the low 16 bits of the first parameter, 16 (close)
// QueryClose and, only when that returns exactly 1, Close; these answer
// true whatever the operations did, anything else false.
//
// The canvas handlers hand the selection, enter, edit and scroll events of
// a canvas's controls to their owner window's bridge, once each; a line up
// as well as the others, so that the up arrow of a composite entry's scroll
// bar reaches the dialog as its down arrow does. DiscardDblClkHandler
// (one shared instance, glbClickHandler) swallows the click notification
// 65483.
#pragma once
#include <cstdint>

#include "platform/corbel/event.h"
#include "platform/corbel/window.h"
#include "ui/framework/mrxcvbas.h"

class Window;
class Menu;
class VertScrollBar;

class Event {
 public:
  explicit Event(corbel::Event* class_lib_event);
  Event(const Event& other);
  Event& operator=(const Event&) = delete;
  virtual ~Event() = default;

  void _setResult(int value);
  int32_t Result() const;
  corbel::Event* ClassLibEvent() const { return event_; }
  // The class-library event; the fatal stop when there is none.
  corbel::Event& need() const;

 protected:
  int32_t result_ = 1;
  corbel::Event* event_;
  int32_t* resultCell_;
};

class KeyEvt : public Event {
 public:
  explicit KeyEvt(corbel::Event* key_event);
  // The character of a character key, 0 for other keys.
  uint32_t Character() const;
  uint16_t VirtualKey() const;
  bool IsRelease() const;
  bool IsRepeat() const;
  // 1 when Alt was held.
  int isSystem() const;
  // The scan code of a virtual key, 0 for a character or a key without one.
  short Keycode() const;
  short Repeat() const;
  char ASCIIChar() const;
  // The captured character in upper case, by the process's locale.
  void _setToUpper();

 private:
  uint32_t character_;
};

class ControlEvt : public Event {
 public:
  // From a control event: both flags 0.
  explicit ControlEvt(corbel::Event* control_event);
  // From a command event: the command flag 1.
  struct CommandForm {};
  ControlEvt(corbel::Event* command_event, CommandForm);
  // For an explicit id: both flags 1, no class-library event.
  explicit ControlEvt(ResID id);

  // Null for the command form; else the framework object registered for
  // the control that raised it.
  void* GetControl() const;
  ResID GetControlID() const;
  bool IsCommand() const { return command_ != 0; }

 private:
  uint8_t command_ = 0;
  uint8_t explicitId_ = 0;
  ResID id_;
};

class ScrollEvt : public Event {
 public:
  // Scroll types: 1 page down, 2 line down, 4 line up, 5 page up.
  ScrollEvt(corbel::Event* scroll_event, uint8_t type);
  uint8_t GetScrollType() const;
  VertScrollBar* GetScrollBar() const;
  // The thumb position the scroll leads to, in the bar's own range.
  int GetPos() const;

 private:
  uint8_t type_;
};

class MenuCommandEvt : public Event {
 public:
  MenuCommandEvt(corbel::Event* command_event, Window* window, int extra);
  unsigned int GetItemID() const;
  // The menu attached to the window, null when none.
  Menu* GetMenu() const;

 private:
  Window* window_;
  int extra_;
};

class MenuInitEvt : public Event {
 public:
  MenuInitEvt(corbel::Event* menu_event, unsigned int submenu, Window* window);
  Menu* GetMenu() const;

 private:
  unsigned int submenu_;
  Window* window_;
};

class ReSizeEvt : public Event {
 public:
  ReSizeEvt(corbel::Event* resize_event, Window* window);
  Dimension GetNewSize() const;

 private:
  Window* window_;
};

// An event no bridge builds: for windows that wrap a click themselves.
class MouseEvt : public Event {
 public:
  explicit MouseEvt(corbel::Event* mouse_event);
  int isLeftButton() const;
  int isShiftButton() const;
  int isControlButton() const;
  // Where the pointer was, as the layer reports it.
  Point Where() const;
};

class MoveEvt {
 public:
  explicit MoveEvt(Point origin);
  MoveEvt(const MoveEvt& other);
  MoveEvt& operator=(const MoveEvt&) = delete;
  const Point& NewOrigin() const { return origin_; }
  void _setResult(int value);
  int32_t Result() const { return *resultCell_; }

 private:
  Point origin_;
  int32_t result_ = 1;
  int32_t* resultCell_;
};

class HelpRequestEvt : public Event {
 public:
  explicit HelpRequestEvt(corbel::Event* help_event);
  int RequestType() const;
  unsigned int GetItemID() const;
};

class TimerEvent {
 public:
  explicit TimerEvent(unsigned int id);
  unsigned int TimerID() const;

 private:
  unsigned int id_;
};

class CVHandler : public corbel::Handler {
 public:
  bool dispatchHandlerEvent(corbel::Event& event) override;

  virtual int Dispatch(Event event);
  virtual void Default(Event event);
  virtual void Move(MoveEvt event);
  virtual void TimerTick(TimerEvent event);
  virtual void Close(Event event);
  virtual int QueryClose(Event event);

 protected:
  // The frame whose dispatch count an event here holds (none by default).
  virtual const corbel::Window* _guardFrame() const { return nullptr; }
};

class CanvasSelectHandler : public corbel::SelectHandler {
 public:
  void _setOwner(Window* owner) { owner_ = owner; }

 protected:
  bool selected(corbel::Event& event) override;
  bool enter(corbel::Event& event) override;

 private:
  Window* owner_ = nullptr;
};

class CanvasEditHandler : public corbel::EditHandler {
 public:
  void _setOwner(Window* owner) { owner_ = owner; }

 protected:
  bool edit(corbel::Event& event) override;

 private:
  Window* owner_ = nullptr;
};

class CanvasScrollHandler : public corbel::ScrollHandler {
 public:
  void _setOwner(Window* owner) { owner_ = owner; }

 protected:
  bool lineUp(corbel::Event& event) override;
  bool lineDown(corbel::Event& event) override;
  bool pageUp(corbel::Event& event) override;
  bool pageDown(corbel::Event& event) override;

 private:
  Window* owner_ = nullptr;
};

class DiscardDblClkHandler : public corbel::Handler {
 public:
  bool dispatchHandlerEvent(corbel::Event& event) override;
};

extern DiscardDblClkHandler glbClickHandler;
