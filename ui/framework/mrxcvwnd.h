// Windows of the framework: Window and its event bridge, its operations
// and menu attachment, the top-level window TopAppWindow, Menu (with the
// list windows' MoraMenu) and MessBox.
//
// Window is itself the handlers of its frame: it derives from the layer's
// nine handler kinds and CVHandler and turns each layer event into a
// framework event for one virtual operation (KeyDown, ButtonClick, ...).
// The event is passed by value; its result (1 when made) is what the bridge
// answers the layer after the operation returned: true handled, false
// passed on. An override that never calls _setResult consumes its event.
//
// Invariants:
//   1. The running-handler count is raised on entry to each bridge
//      operation and lowered on its exit, unless the window was destroyed
//      inside it (the bridge then touches nothing of it).
//   2. A window destroyed while its count is not 0, or while an event of
//      its frame is still being dispatched further up the stack, hands its
//      frame to App::_storeDeadWindow; otherwise the frame goes at once.
//   3. An event of a control on a canvas whose canvas handlers pass it to
//      the window reaches the window's bridge once: the frame level does
//      not take it again.
//
// Window menu fitting (ChangeMenu): K is the menu's list-window kind (8 for
// a plain Menu), R the user's rights word, Q = R has a bit of C000, L = R
// has 40000. Removed: 6402 when K is 2 or R has none of 400000, 2000, 200,
// 100, 2, 1; 6409 when K is 0, or not Q, or K is not 1 and not L; 6410 when
// K is not 0, or not Q, or L; 6403 with 6411 and 6412 when K is 0 or 1, or
// not Q, or L; 6401 when K is 4; 6404 when K is 3; 6407 when K is 5 or R
// has none of 23F2.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/corbel/msgbox.h"
#include "platform/corbel/window.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/framework/mrxcvevt.h"

namespace corbel {
class Title;
}

using ShowState = int;
// The kind of a list window: 0 local queues, 1 remote queues, 2 targets,
// 3 message log, 4 catalog, 5 requests, 6 file transfer, 7 help, 8 none.
using LISTWND_TYPE = uint8_t;

class Menu {
 public:
  explicit Menu(ResID id);
  virtual ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // Each does nothing without a menu bar and returns 1.
  int DeleteItem(unsigned int id);
  int EnableItem(unsigned int id);
  int DisableItem(unsigned int id);

  unsigned int MenuId() const { return id_; }
  corbel::MenuBar* PlatformMenu() const { return bar_; }
  virtual LISTWND_TYPE ListKind() const { return 8; }

 private:
  friend class Window;
  uint32_t id_;
  corbel::MenuBar* bar_ = nullptr;
};

class MoraMenu : public Menu {
 public:
  MoraMenu(unsigned int id, LISTWND_TYPE kind);
  LISTWND_TYPE ListKind() const override { return kind_; }

 private:
  LISTWND_TYPE kind_;
};

// Removes the items of the window menu that `kind` and `rights` rule out.
void fit_window_menu(Menu& menu, LISTWND_TYPE kind, uint32_t rights);

// Gives `w` the GUI's font: "MS Sans Serif", 8 points, bold.
void set_gui_font(corbel::Window& w);

class Window : public corbel::KeyboardHandler,
               public corbel::CommandHandler,
               public corbel::MenuHandler,
               public corbel::EditHandler,
               public corbel::HelpHandler,
               public corbel::MouseHandler,
               public corbel::ResizeHandler,
               public corbel::ScrollHandler,
               public corbel::SelectHandler,
               public CVHandler {
 public:
  Window();
  ~Window() override;

  void _startEvents();
  void _stopEvents();

  void* Handle(unsigned short which);
  virtual void Show(ShowState state);
  void Hide();
  void Enable();
  void Disable();
  Point ChangePosition(Point position);
  virtual Dimension ChangeSize(Dimension size);
  void SetFocus();
  void ToTop();
  Oblong CanvasRect();
  int isIconic();
  int isZoomed();
  Menu* ChangeMenu(Menu* menu);
  Pointer* ChangePointer(Pointer* pointer);
  void* GetParent();
  Point GetPosition();
  virtual Dimension GetSize();
  Menu* GetMenu();

  corbel::Frame* _frame() const { return frame_; }
  int32_t _runningHandlers() const { return runningHandlers_; }

 protected:
  virtual void KeyDown(KeyEvt event);
  virtual void KeyUp(KeyEvt event);
  virtual void ReSize(ReSizeEvt event);
  virtual void MenuInit(MenuInitEvt event);
  virtual void MenuCommand(MenuCommandEvt event);
  virtual void VertScroll(ScrollEvt event);
  virtual void ButtonClick(ControlEvt event);
  virtual void EditChange(ControlEvt event);
  virtual void ListBoxClk(ControlEvt event);
  virtual void ListBoxSel(ControlEvt event);
  virtual void HelpRequest(HelpRequestEvt event);
  void Move(MoveEvt event) override;
  void Close(Event event) override;
  int QueryClose(Event event) override;

  // The bridge.
  bool characterKey(corbel::Event& e) override { return key(e); }
  bool virtualKey(corbel::Event& e) override { return key(e); }
  bool keyReleased(corbel::Event& e) override { return key(e); }
  bool command(corbel::Event& e) override;
  bool systemCommand(corbel::Event& e) override;
  bool menuShowing(corbel::Event& e) override;
  bool edit(corbel::Event& e) override;
  bool keysHelp(corbel::Event& e) override;
  bool subitemNotFound(corbel::Event& e) override;
  bool windowResize(corbel::Event& e) override;
  bool lineUp(corbel::Event& e) override { return scroll(e, 4); }
  bool lineDown(corbel::Event& e) override { return scroll(e, 2); }
  bool pageUp(corbel::Event& e) override { return scroll(e, 5); }
  bool pageDown(corbel::Event& e) override { return scroll(e, 1); }
  bool enter(corbel::Event& e) override;
  bool selected(corbel::Event& e) override;
  const corbel::Window* _guardFrame() const override { return frame_; }

  // The frame needed by an operation; the fatal stop without one.
  corbel::Frame& needFrame() const;
  // True when this window may destroy its frame now (invariant 2).
  bool frameIsIdle() const;

  corbel::Frame* frame_ = nullptr;
  Menu* menu_ = nullptr;
  int32_t eventsAttached_ = 0;
  int32_t runningHandlers_ = 0;
  // A canvas whose canvas handlers hand its controls' events to this window
  // (their scroll events too when scrollRouted_ is set).
  corbel::Window* routedCanvas_ = nullptr;
  bool scrollRouted_ = false;

 private:
  friend class CanvasSelectHandler;
  friend class CanvasEditHandler;
  friend class CanvasScrollHandler;
  bool key(corbel::Event& e);
  bool scroll(corbel::Event& e, uint8_t type);
  bool viaCanvas(const corbel::Event& e) const;
  template <class Operation>
  bool bridge(const char* name, Operation operation);
  std::shared_ptr<bool> alive_;
};

class TopAppWindow : public Window {
 public:
  TopAppWindow();
  ~TopAppWindow() override;

  void* Handle(unsigned short which);
  void EnableMinBox(int);
  void EnableMaxBox(int);
  void EnableBorder(int);
  void EnableSysMenu(int);
  void SetIcon(Icon* icon);
  void SetCaption(const char* text);
  Dimension ChangeSize(Dimension size) override;
  Dimension GetSize() override;

  // The client canvas, parent of the window's controls.
  corbel::Canvas* ClientCanvas() const { return client_; }

 private:
  corbel::Canvas* client_ = nullptr;
  corbel::Title* title_ = nullptr;
  CanvasSelectHandler selectHandler_;
  CanvasEditHandler editHandler_;
};

// Types: a button code (0 OK, 1 OK Cancel, 2 Abort Retry Ignore, 3 Yes No
// Cancel, 4 Yes No, 5 Retry Cancel) plus an icon code (8 information, 16
// question, 24 warning, 32 error). Answers: OK and Abort 4, Cancel 1,
// Ignore 2, No 3, Retry 5, Yes 6.
class MessBox {
 public:
  MessBox(const char* title, const char* text, Window* owner, unsigned int type);
  ~MessBox();
  MessBox(const MessBox&) = delete;
  MessBox& operator=(const MessBox&) = delete;

  void SetType(int type);
  uint8_t Show();
  void* Handle(unsigned short which);

  // The type SetType keeps for `type` (8 for one it refuses).
  static int _validType(int type);

 private:
  std::unique_ptr<corbel::MessageBox> box_;
  int32_t type_ = 8;
  std::string text_;
};
