// Windows (mrxcvwnd.h): the event bridge, the window operations and menu
// attachment, the top-level window, menus and message boxes.
#include "mora/rb/rb_rights.h"
#include "ui/framework/mrxcvwnd.h"

#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"
#include "ui/framework/mrxcvapp.h"

namespace {

constexpr uint32_t kSystemClose = 61536;
constexpr int32_t kKeysHelpPanel = 3;
constexpr uint16_t kTopFrameId = 1000;
constexpr uint16_t kClientCanvasId = 32776;
constexpr uint8_t kNormalPointer = 6;

// Registry type codes the selection bridge routes.
constexpr int16_t kTypeRadio = 2, kTypePush = 3, kTypeCheck = 4, kTypeCombo = 9, kTypeList = 10, kTypeMenuBar = 14;

// Window menu items.
constexpr unsigned kCatalog = 6401, kTargets = 6402, kQueues = 6403, kMessageLog = 6404, kRequests = 6407,
                   kLocalQueues = 6409, kRemoteQueues = 6410, kQueuesLocal = 6411, kQueuesRemote = 6412;
constexpr unsigned kFirstDivider = 6750, kLastDivider = 6754;

constexpr const char* kFontFace = "MS Sans Serif";
constexpr int kFontPoints = 8;

// A window counts as its own descendant, so an event raised by the canvas itself matches too; a
// null w gives false.
bool descends_from(const corbel::Window* w, const corbel::Window* ancestor) {
  for (; w != nullptr; w = w->parent())
    if (w == ancestor) return true;
  return false;
}

}  // namespace

// ---- Menu ------------------------------------------------------------------

Menu::Menu(ResID id) : id_(id) { UI_TRACE("Menu constructor"); }

Menu::~Menu() {
  UI_TRACE("Menu destructor");
  if (bar_ == nullptr) return;
  // The registry entry goes before the bar is deleted, so that no lookup can find an entry for a
  // freed bar.
  if (_thisApp != nullptr) _thisApp->_deregister(bar_);
  delete bar_;
}

int Menu::DeleteItem(unsigned int id) {
  UI_TRACE("Menu::DeleteItem");
  if (bar_ != nullptr) bar_->removeItem(static_cast<uint16_t>(id));
  return ui_trc_.ret_int(1);
}

int Menu::EnableItem(unsigned int id) {
  UI_TRACE("Menu::EnableItem");
  if (bar_ != nullptr) bar_->enableItem(static_cast<uint16_t>(id), true);
  return ui_trc_.ret_int(1);
}

int Menu::DisableItem(unsigned int id) {
  UI_TRACE("Menu::DisableItem");
  if (bar_ != nullptr) bar_->enableItem(static_cast<uint16_t>(id), false);
  return ui_trc_.ret_int(1);
}

MoraMenu::MoraMenu(unsigned int id, LISTWND_TYPE kind) : Menu(ResID(id)), kind_(kind) {
  UI_TRACE("MoraMenu constructor");
}

void set_gui_font(corbel::Window& w) { w.setFont(kFontFace, kFontPoints, true); }

// Items are only taken out, never put back, so the bar must hold its full set on entry; ChangeMenu
// ensures this by building a new bar each time.
void fit_window_menu(Menu& menu, LISTWND_TYPE kind, uint32_t rights) {
  UI_TRACE("fit_window_menu");
  const bool queue_rights = (rights & RB_AUTH_QUEUES) != 0;
  const bool local_only = (rights & RB_AUTH_NO_COMMS) != 0;
  if (kind == 2 || (rights & RB_AUTH_LIST_TARGETS) == 0) menu.DeleteItem(kTargets);
  // With queue rights, kind 1 keeps this item and kind 0 keeps the next one, so each of the two
  // queue lists offers the other. Kind 8 with queue rights loses both and keeps the group 6403,
  // 6411 and 6412; if local_only is set as well, it keeps 6409 instead and loses that group.
  if (kind == 0 || !queue_rights || (kind != 1 && !local_only)) menu.DeleteItem(kLocalQueues);
  if (kind != 0 || !queue_rights || local_only) menu.DeleteItem(kRemoteQueues);
  if (kind == 0 || kind == 1 || !queue_rights || local_only) {
    menu.DeleteItem(kQueuesLocal);
    menu.DeleteItem(kQueuesRemote);
    menu.DeleteItem(kQueues);
  }
  if (kind == 4) menu.DeleteItem(kCatalog);
  if (kind == 3) menu.DeleteItem(kMessageLog);
  if (kind == 5 || (rights & RB_AUTH_REQUESTS) == 0) menu.DeleteItem(kRequests);
}

// ---- Window: construction and events ---------------------------------------

Window::Window() : alive_(std::make_shared<bool>(true)) { UI_TRACE("Window constructor"); }

// Clearing the flag tells every bridge call still on the stack that the members are gone. Each of
// them holds its own reference to the flag, so it can be read after this object is freed.
Window::~Window() {
  UI_TRACE("Window destructor");
  *alive_ = false;
}

corbel::Frame& Window::needFrame() const {
  if (frame_ == nullptr) ui_fatal();
  return *frame_;
}

// The count covers this window's own bridge calls, while _inDispatch covers the frame's events
// handled elsewhere on the stack. Without an App only the count decides.
bool Window::frameIsIdle() const {
  return runningHandlers_ == 0 && (_thisApp == nullptr || !_thisApp->_inDispatch(frame_));
}

// Needs frame_ to be set, so a derived constructor calls it after making its frame. The casts pick
// one base at a time, because each handler kind is attached through its own handleEventsFor.
void Window::_startEvents() {
  UI_TRACE("Window::_startEvents");
  corbel::Frame& f = needFrame();
  static_cast<corbel::CommandHandler&>(*this).handleEventsFor(&f);
  static_cast<corbel::MenuHandler&>(*this).handleEventsFor(&f);
  static_cast<corbel::EditHandler&>(*this).handleEventsFor(&f);
  static_cast<corbel::KeyboardHandler&>(*this).handleEventsFor(&f);
  static_cast<corbel::HelpHandler&>(*this).handleEventsFor(&f);
  static_cast<corbel::ResizeHandler&>(*this).handleEventsFor(&f);
  static_cast<corbel::ScrollHandler&>(*this).handleEventsFor(&f);
  static_cast<corbel::MouseHandler&>(*this).handleEventsFor(&f);
  static_cast<corbel::SelectHandler&>(*this).handleEventsFor(&f);
  static_cast<CVHandler&>(*this).handleEventsFor(&f);
  eventsAttached_ = 1;
}

// Must detach exactly the kinds _startEvents attached, and must run while frame_ is still set. A
// frame handed to _storeDeadWindow outlives its window, so a handler left on it could be called
// after the window is gone.
void Window::_stopEvents() {
  UI_TRACE("Window::_stopEvents");
  corbel::Frame& f = needFrame();
  static_cast<corbel::CommandHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<corbel::MenuHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<corbel::EditHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<corbel::KeyboardHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<corbel::HelpHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<corbel::ResizeHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<corbel::ScrollHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<corbel::MouseHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<corbel::SelectHandler&>(*this).stopHandlingEventsFor(&f);
  static_cast<CVHandler&>(*this).stopHandlingEventsFor(&f);
  eventsAttached_ = 0;
}

// Runs one framework operation for a layer event and turns its result into the layer's answer. The
// operation may delete this window, so what is used afterwards, apart from the count, is local to
// the call.
template <class Operation>
bool Window::bridge(const char* name, Operation operation) {
  co_trc_scope scope(tws, name);
  DispatchGuard guard(frame_);
  // A copy, not a reference to the member: the member dies with the window, the copy keeps the
  // flag readable.
  const std::shared_ptr<bool> alive = alive_;
  ++runningHandlers_;
  const bool answer = operation();
  // If a ButtonClick override deletes its window, the destructor sees a count of 1 and finds the
  // frame not idle; back here the flag is false and the freed counter is left alone. Nested calls
  // each make this test on their own copy.
  if (*alive) --runningHandlers_;
  return scope.ret_int(answer ? 1 : 0) != 0;
}

// True for an event that arrives at another level, such as the frame, though its source lies on
// the routed canvas. The callers then answer false before entering the bridge, so the event is
// neither traced nor counted there.
bool Window::viaCanvas(const corbel::Event& e) const {
  return routedCanvas_ != nullptr && e.window() != routedCanvas_ && descends_from(e.source(), routedCanvas_);
}

// Character, virtual and released keys all arrive here, and only IsRelease separates them. KeyDown
// gets k by value, yet the result is read back from k, so an event's copies have to share one
// result.
bool Window::key(corbel::Event& e) {
  return bridge("Window::key", [&] {
    KeyEvt k(&e);
    if (k.IsRelease())
      KeyUp(k);
    else
      KeyDown(k);
    return k.Result() != 0;
  });
}

bool Window::command(corbel::Event& e) {
  return bridge("Window::command", [&] {
    switch (e.commandSource()) {
      case corbel::CommandSource::menu: {
        MenuCommandEvt m(&e, this, 0);
        MenuCommand(m);
        return m.Result() != 0;
      }
      case corbel::CommandSource::pushButton:
      case corbel::CommandSource::accelerator: {
        // Built with the CommandForm tag, unlike the selections further down; the default
        // ButtonClick asks IsCommand to choose between the command and the selection handler of
        // the layer.
        ControlEvt c(&e, ControlEvt::CommandForm{});
        ButtonClick(c);
        return c.Result() != 0;
      }
      default:
        return false;
    }
  });
}

bool Window::systemCommand(corbel::Event& e) {
  return bridge("Window::systemCommand", [&] {
    if (e.wparam() == kSystemClose) {
      Event ev(&e);
      // A refused close is answered as handled too, otherwise the layer would go on to carry out
      // the close itself. Close may destroy this window, so only the event objects are used after
      // it.
      if (QueryClose(ev) != 0) Close(ev);
      e.setResult(1);
      return true;
    }
    // From a menu or an accelerator the layer carries the command out.
    if (e.commandSource() != corbel::CommandSource::pushButton) return false;
    ControlEvt c(&e, ControlEvt::CommandForm{});
    ButtonClick(c);
    return c.Result() != 0;
  });
}

bool Window::menuShowing(corbel::Event& e) {
  return bridge("Window::menuShowing", [&] {
    MenuInitEvt m(&e, e.id(), this);
    MenuInit(m);
    return m.Result() != 0;
  });
}

bool Window::edit(corbel::Event& e) {
  if (viaCanvas(e)) return false;
  return bridge("Window::edit", [&] {
    ControlEvt c(&e);
    EditChange(c);
    return c.Result() != 0;
  });
}

bool Window::keysHelp(corbel::Event& e) {
  return bridge("Window::keysHelpId", [&] {
    e.setResult(kKeysHelpPanel);
    return true;
  });
}

bool Window::subitemNotFound(corbel::Event& e) {
  return bridge("Window::subItemNotFound", [&] {
    HelpRequestEvt h(&e);
    HelpRequest(h);
    // The layer's result is set only when the help request was handled; otherwise the event goes
    // on unchanged.
    if (h.Result() != 0) e.setResult(1);
    return h.Result() != 0;
  });
}

bool Window::windowResize(corbel::Event& e) {
  return bridge("Window::windowResize", [&] {
    ReSizeEvt r(&e, this);
    ReSize(r);
    return r.Result() != 0;
  });
}

bool Window::scroll(corbel::Event& e, uint8_t type) {
  // Unlike edit, enter and selected, this depends on scrollRouted_ as well. TopAppWindow routes
  // selections and edits but leaves the flag false, so the scroll events of its controls are taken
  // at the frame level.
  if (scrollRouted_ && viaCanvas(e)) return false;
  // Indexed by the scroll type, which must lie in 0 to 5. The callers pass 1, 2, 4 and 5, so the
  // empty names at 0 and 3 only fill the gaps.
  static const char* const names[] = {"", "Window::pageDown", "Window::lineDown", "", "Window::lineUp", "Window::pageUp"};
  return bridge(names[type], [&] {
    ScrollEvt s(&e, type);
    VertScroll(s);
    return s.Result() != 0;
  });
}

bool Window::enter(corbel::Event& e) {
  if (viaCanvas(e)) return false;
  return bridge("Window::enter", [&] {
    ControlEvt c(&e);
    ListBoxClk(c);
    return c.Result() != 0;
  });
}

bool Window::selected(corbel::Event& e) {
  if (viaCanvas(e)) return false;
  return bridge("Window::selected", [&] {
    // The event does not say what kind of control was selected; the type stored at registration
    // does. With no App the control is treated as unregistered.
    const RegEntry* entry = _thisApp != nullptr ? _thisApp->_va2cv(e.source()) : nullptr;
    if (entry == nullptr) {
      // Every control that raises a selection registers itself; one that
      // did not is answered as handled, reaching no operation.
      co_trc2(tws, 3, TRC_GI, "Window::selected", "selection from control %u, which is not registered",
              e.source() != nullptr ? e.source()->id() : 0u);
      return true;
    }
    ControlEvt c(&e);
    switch (entry->type) {
      case kTypeList:
      case kTypeCombo: ListBoxSel(c); break;
      case kTypePush:
      case kTypeRadio:
      case kTypeCheck: ButtonClick(c); break;
      // Any other registered type reaches no operation, and c keeps the result it was made with,
      // so the selection counts as handled.
      default: break;
    }
    return c.Result() != 0;
  });
}

// ---- Window: defaults of the virtual operations ----------------------------

void Window::KeyDown(KeyEvt e) {
  UI_TRACE("Window::KeyDown");
  // The qualified call goes to the layer's own handler. An unqualified one would reach the
  // override in this class, and through the bridge this function again, without end.
  e._setResult(KeyboardHandler::virtualKey(e.need()) ? 1 : 0);
}
void Window::KeyUp(KeyEvt e) {
  UI_TRACE("Window::KeyUp");
  e._setResult(KeyboardHandler::keyReleased(e.need()) ? 1 : 0);
}
// An empty body is not neutral: no result is set, so the event keeps its initial 1 and is
// consumed. An override that wants the layer to go on must set 0. EditChange behaves the same way.
void Window::ReSize(ReSizeEvt) { UI_TRACE("Window::ReSize"); }
void Window::MenuInit(MenuInitEvt e) {
  UI_TRACE("Window::MenuInit");
  e._setResult(MenuHandler::menuShowing(e.need()) ? 1 : 0);
}
void Window::MenuCommand(MenuCommandEvt e) {
  UI_TRACE("Window::MenuCommand");
  e._setResult(CommandHandler::command(e.need()) ? 1 : 0);
}
void Window::VertScroll(ScrollEvt e) {
  UI_TRACE("Window::VertScroll");
  corbel::Event& ce = e.need();
  // The codes are those the bridge passes: 1 page down, 2 line down, 4 line up, 5 page up.
  switch (e.GetScrollType()) {
    case 4: e._setResult(ScrollHandler::lineUp(ce) ? 1 : 0); break;
    case 2: e._setResult(ScrollHandler::lineDown(ce) ? 1 : 0); break;
    case 5: e._setResult(ScrollHandler::pageUp(ce) ? 1 : 0); break;
    case 1: e._setResult(ScrollHandler::pageDown(ce) ? 1 : 0); break;
    default: break;
  }
}
void Window::ButtonClick(ControlEvt e) {
  UI_TRACE("Window::ButtonClick");
  corbel::Event& ce = e.need();
  e._setResult((e.IsCommand() ? CommandHandler::command(ce) : SelectHandler::selected(ce)) ? 1 : 0);
}
void Window::EditChange(ControlEvt) { UI_TRACE("Window::EditChange"); }
void Window::ListBoxClk(ControlEvt e) {
  UI_TRACE("Window::ListBoxClk");
  e._setResult(SelectHandler::enter(e.need()) ? 1 : 0);
}
void Window::ListBoxSel(ControlEvt e) {
  UI_TRACE("Window::ListBoxSel");
  e._setResult(SelectHandler::selected(e.need()) ? 1 : 0);
}
void Window::HelpRequest(HelpRequestEvt e) {
  UI_TRACE("Window::HelpRequest");
  e._setResult(HelpHandler::subitemNotFound(e.need()) ? 1 : 0);
}
void Window::Move(MoveEvt) { UI_TRACE("Window::Move"); }
void Window::Close(Event) { UI_TRACE("Window::Close"); }
// Consents by default, while the default Close does nothing. A window that overrides neither
// therefore swallows the system close and stays open.
int Window::QueryClose(Event) {
  UI_TRACE("Window::QueryClose");
  return ui_trc_.ret_int(1);
}

// ---- Window operations -----------------------------------------------------

void* Window::Handle(unsigned short which) {
  UI_TRACE("Window::Handle");
  if (which != 0) return ui_trc_.ret_ptr<void>(nullptr);
  return ui_trc_.ret_ptr<void>(&needFrame());
}

void Window::Show(ShowState) {
  UI_TRACE("Window::Show");
  // The state argument is not looked at: a minimized or maximized frame is brought back to normal
  // as well.
  corbel::frame_set_state(needFrame(), corbel::FrameState::normal);
}

void Window::Hide() {
  UI_TRACE("Window::Hide");
  needFrame().show(false);
}

void Window::Enable() {
  UI_TRACE("Window::Enable");
  needFrame().enable(true);
}

void Window::Disable() {
  UI_TRACE("Window::Disable");
  needFrame().enable(false);
}

// Moves the outer rectangle, keeps its size and returns the position it had before.
Point Window::ChangePosition(Point position) {
  UI_TRACE("Window::ChangePosition");
  corbel::Frame& f = needFrame();
  const corbel::Rect r = f.rect();
  f.moveSizeTo(corbel::Rect{position.X(), position.Y(), r.width, r.height});
  return Point(r.x, r.y);
}

// The argument is a client size, converted to the outer size that holds it, but the returned
// previous size is the outer one. The two are different measures.
Dimension Window::ChangeSize(Dimension size) {
  UI_TRACE("Window::ChangeSize");
  corbel::Frame& f = needFrame();
  const corbel::Rect r = f.rect();
  const corbel::Size outer = corbel::frame_size_for_client(f, corbel::Size{size.Width(), size.Height()});
  f.moveSizeTo(corbel::Rect{r.x, r.y, outer.width, outer.height});
  return Dimension(r.width, r.height);
}

void Window::SetFocus() {
  UI_TRACE("Window::SetFocus");
  needFrame().setFocus();
}

void Window::ToTop() {
  UI_TRACE("Window::ToTop");
  corbel::frame_to_top(needFrame());
}

Oblong Window::CanvasRect() {
  UI_TRACE("Window::CanvasRect");
  const corbel::Size client = corbel::frame_client_size(needFrame());
  return Oblong(0, 0, client.width, client.height);
}

int Window::isIconic() {
  UI_TRACE("Window::isIconic");
  return ui_trc_.ret_int(corbel::frame_state(needFrame()) == corbel::FrameState::minimized ? 1 : 0);
}

int Window::isZoomed() {
  UI_TRACE("Window::isZoomed");
  return ui_trc_.ret_int(corbel::frame_state(needFrame()) == corbel::FrameState::maximized ? 1 : 0);
}

// Attaches a menu and returns the one before it, which is neither deleted nor changed here. Null
// changes nothing and just returns the current menu. An App must exist, since the new bar is
// registered with it.
Menu* Window::ChangeMenu(Menu* menu) {
  UI_TRACE("Window::ChangeMenu");
  Menu* previous = menu_;
  corbel::Frame& f = needFrame();
  if (menu == nullptr) return ui_trc_.ret_ptr(previous);
  // Measured before the bar exists, because a menu bar can take height from the client area;
  // frame_fit_client restores this size at the end.
  const corbel::Size client = corbel::frame_client_size(f);
  // A menu attached before gets a fresh bar, which brings back items an earlier fitting removed,
  // so the current rights are applied to the full set.
  if (menu->bar_ != nullptr) {
    _thisApp->_deregister(menu->bar_);
    delete menu->bar_;
  }
  menu->bar_ = new corbel::MenuBar(&f, static_cast<uint16_t>(menu->id_));
  _thisApp->_register(menu, menu->bar_, kTypeMenuBar);
  menu_ = menu;
  for (unsigned id = kFirstDivider; id <= kLastDivider; ++id) corbel::menu_make_separator(f, static_cast<uint16_t>(id));
  fit_window_menu(*menu, menu->ListKind(), gi_rights());
  corbel::frame_fit_client(f, client);
  return ui_trc_.ret_ptr(previous);
}

Pointer* Window::ChangePointer(Pointer* pointer) {
  UI_TRACE("Window::ChangePointer");
  // Only busy or not busy reaches the frame: kind 6 clears it, any other kind sets it, and null
  // leaves it as it is. The return is null in every case, so a caller cannot get the former
  // pointer from it.
  if (pointer != nullptr) corbel::frame_set_busy(needFrame(), pointer->Kind() != kNormalPointer);
  return ui_trc_.ret_ptr<Pointer>(nullptr);
}

// Answers the framework object registered for the parent, not the layer's window. A missing frame,
// parent, App or registry entry gives null, where most operations here stop fatally without a
// frame.
void* Window::GetParent() {
  UI_TRACE("Window::GetParent");
  if (frame_ == nullptr || frame_->parent() == nullptr || _thisApp == nullptr) return ui_trc_.ret_ptr<void>(nullptr);
  const RegEntry* entry = _thisApp->_va2cv(frame_->parent());
  return ui_trc_.ret_ptr(entry != nullptr ? entry->frameworkObject : nullptr);
}

Point Window::GetPosition() {
  UI_TRACE("Window::GetPosition");
  const corbel::Rect r = needFrame().rect();
  return Point(r.x, r.y);
}

Dimension Window::GetSize() {
  UI_TRACE("Window::GetSize");
  const corbel::Size s = needFrame().size();
  return Dimension(s.width, s.height);
}

Menu* Window::GetMenu() {
  UI_TRACE("Window::GetMenu");
  return ui_trc_.ret_ptr(menu_);
}

// ---- TopAppWindow ----------------------------------------------------------

TopAppWindow::TopAppWindow() {
  UI_TRACE("TopAppWindow constructor");
  // The frame starts with an empty rectangle and caption; ChangeSize, ChangePosition and
  // SetCaption supply them later.
  frame_ = new corbel::Frame(kTopFrameId, "", corbel::Rect{0, 0, 0, 0});
  client_ = new corbel::Canvas(kClientCanvasId, frame_);
  set_gui_font(*client_);
  needFrame().setClient(client_);
  // The owners are set before the handlers are attached, so that no canvas event can reach a
  // handler without a window to pass it to.
  selectHandler_._setOwner(this);
  editHandler_._setOwner(this);
  selectHandler_.handleEventsFor(client_);
  editHandler_.handleEventsFor(client_);
  // Set before _startEvents, so the frame level already leaves the canvas's events alone when it
  // begins to listen.
  routedCanvas_ = client_;
  _startEvents();
  glbClickHandler.handleEventsFor(frame_);
}

TopAppWindow::~TopAppWindow() {
  UI_TRACE("topAppWindow destructor");
  // All handlers come off first, while client_ and frame_ still exist; the title goes next, as it
  // was made on the frame.
  _stopEvents();
  glbClickHandler.stopHandlingEventsFor(frame_);
  selectHandler_.stopHandlingEventsFor(client_);
  editHandler_.stopHandlingEventsFor(client_);
  delete title_;
  title_ = nullptr;
  // Deleting the window from its own ButtonClick arrives here with a count of 1, so the frame is
  // stored and the dispatch further up can still finish with it. When idle, the canvas is deleted
  // before the frame that is its parent.
  if (frameIsIdle()) {
    delete client_;
    delete frame_;
  } else {
    // The client canvas goes with its frame (DeadWindow::deleteWindows).
    _thisApp->_storeDeadWindow(frame_);
  }
  client_ = nullptr;
  frame_ = nullptr;
}

// Hides Window::Handle rather than overriding it: 0 gives the client canvas here, but the frame
// when called through a Window pointer. 1 gives the frame, any other value null.
void* TopAppWindow::Handle(unsigned short which) {
  UI_TRACE("TopAppWindow::Handle");
  if (which == 0) {
    needFrame();
    return ui_trc_.ret_ptr<void>(client_);
  }
  if (which == 1) return ui_trc_.ret_ptr<void>(&needFrame());
  return ui_trc_.ret_ptr<void>(nullptr);
}

void TopAppWindow::EnableMinBox(int) { UI_TRACE("TopAppWindow::EnableMinBox"); }
void TopAppWindow::EnableMaxBox(int) { UI_TRACE("TopAppWindow::EnableMaxBox"); }
void TopAppWindow::EnableBorder(int) { UI_TRACE("TopAppWindow::EnableBorder"); }
void TopAppWindow::EnableSysMenu(int) { UI_TRACE("TopAppWindow::EnableSysMenu"); }

void TopAppWindow::SetIcon(Icon* icon) {
  UI_TRACE("TopAppWindow::SetIcon");
  corbel::Frame& f = needFrame();
  if (icon != nullptr) corbel::frame_set_icon(f, static_cast<uint16_t>(static_cast<unsigned int>(icon->Id())));
}

void TopAppWindow::SetCaption(const char* text) {
  UI_TRACE("TopAppWindow::SetCaption");
  corbel::Title* previous = title_;
  // The new title is stored before the old one is deleted, so title_ never points at a deleted
  // object. A null text gives an empty caption.
  title_ = new corbel::Title(needFrame(), text != nullptr ? text : "");
  delete previous;
}

// Takes and returns client sizes, unlike the base operation, so the returned value can be passed
// back to restore the former size.
Dimension TopAppWindow::ChangeSize(Dimension size) {
  UI_TRACE("TopAppWindow::ChangeSize");
  const corbel::Size before = corbel::frame_client_size(needFrame());
  corbel::frame_fit_client(*frame_, corbel::Size{size.Width(), size.Height()});
  return Dimension(before.width, before.height);
}

Dimension TopAppWindow::GetSize() {
  UI_TRACE("TopAppWindow::GetSize");
  const corbel::Size client = corbel::frame_client_size(needFrame());
  return Dimension(client.width, client.height);
}

// ---- MessBox ---------------------------------------------------------------

namespace {

uint8_t answer_code(corbel::BoxReply reply) {
  switch (reply) {
    case corbel::BoxReply::ok:
    case corbel::BoxReply::abort: return 4;
    case corbel::BoxReply::cancel: return 1;
    case corbel::BoxReply::ignore: return 2;
    case corbel::BoxReply::no: return 3;
    case corbel::BoxReply::retry: return 5;
    case corbel::BoxReply::yes: return 6;
  }
  // Reached only by a reply outside the listed ones, which then counts as Cancel.
  return 1;
}

}  // namespace

MessBox::MessBox(const char* title, const char* text, Window* owner, unsigned int)
    : box_(std::make_unique<corbel::MessageBox>(owner != nullptr ? owner->_frame() : nullptr, title != nullptr ? title : "")),
      text_(text != nullptr ? text : "") {
  UI_TRACE("MessBox constructor");
}

MessBox::~MessBox() { UI_TRACE("MessBox destructor"); }

int MessBox::_validType(int type) {
  // The low three bits are the button code, at most 5, and the rest must give an icon code of 8 to
  // 32. So 36 (32 + 4) is kept, while 14 (8 + 6), 3 (no icon) and 40 all become 8.
  if ((type & 7) > 5 || type >= 40 || type < 8) return 8;
  return type;
}

void MessBox::SetType(int type) {
  UI_TRACE("MessBox::SetType");
  type_ = _validType(type);
}

uint8_t MessBox::Show() {
  UI_TRACE("MessBox::Show");
  if (box_ == nullptr) ui_fatal();
  static const corbel::BoxIcon icons[] = {corbel::BoxIcon::information, corbel::BoxIcon::question,
                                          corbel::BoxIcon::warning, corbel::BoxIcon::error};
  box_->setButtons(static_cast<corbel::BoxButtons>(type_ & 7))
      .setIcon(icons[(type_ >> 3) - 1])
      .setModality(corbel::Modality::application);
  return static_cast<uint8_t>(ui_trc_.ret_int(answer_code(box_->show(text_))));
}

void* MessBox::Handle(unsigned short) {
  UI_TRACE("MessBox::Handle");
  return ui_trc_.ret_ptr<void>(nullptr);
}
