// The base frame window of the secondary programs' main windows
// (swbaswnd.h).
#include "guiutil/swbaswnd.h"

#include "guiutil/swsrvcon.h"
#include "mora/co/trace.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/frame_ops.h"

using namespace corbel;

#define SW_TRC(function, ...) co_trc2(sw_task_context, 3, TRC_GI, (function), __VA_ARGS__)

namespace {

// The settings keys, in the order they are read and written.
constexpr const char* kInfoAreaState = "InfoAreaState";
constexpr const char* kLastTop = "LastTop";
constexpr const char* kLastBottom = "LastBottom";
constexpr const char* kLastLeft = "LastLeft";
constexpr const char* kLastRight = "LastRight";
constexpr const char* kIsMinimized = "IsMinimized";
constexpr const char* kIsMaximized = "IsMaximized";

}  // namespace

// The window is its own command handler and resize handler; the layer's
// handler kinds share one base, so each is a small forwarder.
class SwBaseWindow::Commands : public ICommandHandler {
 public:
  explicit Commands(SwBaseWindow& window) : window_(window) {}

 protected:
  bool command(IEvent& e) override { return window_.command(e); }

 private:
  SwBaseWindow& window_;
};

// Every resize goes on to the frame's own processing.
class SwBaseWindow::Resizes : public IResizeHandler {};

// The result of the event is the panel number to show; returning true claims the event so that it
// goes no further.
bool SwBaseHelpHandler::keysHelp(IEvent& e) {
  e.setResult(kKeysHelpPanel);
  return true;
}

bool SwBaseHelpHandler::subitemNotFound(IEvent& e) { return window_.helpProblem(e); }

// Returning false lets the message go on to the frame's other handlers. The no-settings flag is
// tested here and not in saveSettings, so a direct call of saveSettings writes the profile
// whatever the flag says.
bool SwBaseSaveHandler::dispatchHandlerEvent(IEvent& e) {
  if (e.kind() == EventKind::raw && e.msg() == kMsgDestroy && !window_.noSettings()) window_.saveSettings();
  return false;
}

// Sets place, title, owner and the save handler; the menu, canvas, commands and help wait for
// doSetup, whose virtual calls need the finished subclass.
SwBaseWindow::SwBaseWindow(uint16_t id, Window* owner, const Rect& rect, std::string_view title, bool noSettings,
                           bool noHelp)
    : IFrameWindow(id), noSettings_(noSettings ? 1 : 0), noHelp_(noHelp ? 1 : 0), saveHandler_(*this) {
  moveSizeTo(rect);
  setTitleText(title);
  // The owner may be a window inside a frame: its frame becomes the owner, and without one this
  // window stays unowned.
  if (owner != nullptr && owner->frame() != nullptr) frame_set_owner(*this, static_cast<Frame&>(*owner->frame()));
  saveHandler_.handleEventsFor(this);
}

// The flag is set before the dispatch, so a second call, from the base's destructor or from within
// the dispatch, returns at once and the settings are not written twice. By the time the base's
// destructor runs, iniFileName and iniAppName also resolve to the base's versions, so a subclass
// that overrides them has to call this first.
void SwBaseWindow::windowDestroyed() {
  if (destroySent_) return;
  destroySent_ = true;
  IEvent destroy(EventKind::raw, SwBaseSaveHandler::kMsgDestroy, 0, 0, this);
  destroy.setWindow(this);
  dispatch(destroy);
}

SwBaseWindow::~SwBaseWindow() {
  // While the frame still has its state and rectangle.
  windowDestroyed();
  saveHandler_.stopHandlingEventsFor(this);
  // These three pointers are null when doSetup did not run or help failed. Detaching comes first,
  // since the frame would otherwise still refer to handlers about to be freed.
  if (commands_) commands_->stopHandlingEventsFor(this);
  if (resizes_) resizes_->stopHandlingEventsFor(this);
  if (helpHandler_) helpHandler_->stopHandlingEventsFor(this);
  helpHandler_.reset();
  help_.reset();
  infoArea_.reset();
  menuBar_.reset();
  // canvas_ is freed with the members, after this body but before the frame's own destructor, so
  // the frame must let go of it here. A client set by someone else is left alone.
  if (client() == canvas_.get()) setClient(nullptr);
}

void SwBaseWindow::doSetup() {
  SW_TRC("SwBaseWindow::doSetup", "SwBaseWindow::doSetup");
  commands_ = std::make_unique<Commands>(*this);
  commands_->handleEventsFor(this);
  resizes_ = std::make_unique<Resizes>();
  resizes_->handleEventsFor(this);
  // Runs even with the no-settings flag, because the information area's state is wanted below. If
  // a later key is missing, an InfoAreaState already read still counts, although the load returns
  // 0.
  settingsLoaded_ = loadSettings();
  // The menu has to exist before addInfoArea, which records the area's state as a check mark on
  // it.
  menuBar_ = std::make_unique<IMenuBar>(this, kMenuBar);
  canvas_ = std::make_unique<IMultiCellCanvas>(kClientCanvas, this);
  const Size cell = canvas_->defaultCellSize();
  canvas_->setColumnWidth(1, cell.width, true);
  canvas_->setRowHeight(1, cell.height, true);
  setClient(canvas_.get());
  canvas_->setFocus();
  if (infoAreaState_ != 0) {
    SW_TRC("SwBaseWindow::doSetup", "Info area is on");
    addInfoArea();
  }
  if (noHelp_ == 0) setupHelp();
  if (noSettings_ == 0 && settingsLoaded_ != 0) {
    // The rectangle goes in before the state, as it is the restore rectangle that was saved.
    // Minimized wins if the profile has both states set.
    moveSizeTo(savedRect_);
    if (minimized_ != 0)
      frame_set_state(*this, FrameState::minimized);
    else if (maximized_ != 0)
      frame_set_state(*this, FrameState::maximized);
  }
}

// A failure leaves the window usable without help: help_ goes back to null, which command tests
// before it shows the index.
void SwBaseWindow::setupHelp() {
  try {
    help_ = std::make_unique<IHelpWindow>(kHelpTable, *this);
    SW_TRC("SwBaseWindow::doSetup", "Looking for help file %s", helpFileName().c_str());
    help_->addLibraries(helpFileName());
    help_->setTitle(defaultTitle());
    helpHandler_ = std::make_unique<SwBaseHelpHandler>(*this);
    helpHandler_->handleEventsFor(this);
  } catch (const IException& e) {
    SW_TRC("SwBaseWindow::doSetup", "Error initialising help: %s", e.what());
    help_.reset();
    MessageBox(this, defaultTitle()).setIcon(BoxIcon::error).show(Application::current().string(kHelpErrorString));
  }
}

// The proposal is half the screen wide and a third high: on a screen of 1920 by 1080 it is 960 by
// 360.
Rect SwBaseWindow::defaultFramingSpec() {
  const Point at = frame_cascade_origin();
  const Size screen = Application::current().screenSize();
  return Rect{at.x, at.y, screen.width / 2, screen.height / 3};
}

std::string SwBaseWindow::defaultTitle() { return Application::current().string(kTitleString); }

void SwBaseWindow::addInfoArea() {
  if (infoArea_ != nullptr) return;
  infoArea_ = std::make_unique<IInfoArea>(*this, kInfoArea);
  if (menuBar_) menuBar_->checkItem(kInfoAreaItem, true);
}

void SwBaseWindow::removeInfoArea() {
  infoArea_.reset();
  if (menuBar_) menuBar_->checkItem(kInfoAreaItem, false);
}

// Reads the menu's check mark, not infoArea_, so addInfoArea and removeInfoArea must keep the two
// in step. Before the menu exists the answer is false.
bool SwBaseWindow::isInfoAreaOn() const { return menuBar_ != nullptr && menuBar_->isItemChecked(kInfoAreaItem); }

void SwBaseWindow::setInfoAreaText(uint16_t stringId) {
  if (infoArea_ != nullptr) infoArea_->setText(stringId);
}

bool SwBaseWindow::command(IEvent& e) {
  switch (e.id()) {
    case kCmdHelpIndex:
      // The command is claimed even without help, so no other handler gets it.
      if (help_ != nullptr) help_->showIndex();
      return true;
    case kInfoAreaItem:
      if (isInfoAreaOn())
        removeInfoArea();
      else
        addInfoArea();
      return true;
    case kCmdProductInfo:
      SwpProdInfoWnd(nullptr, this).showModally();
      return true;
    default:
      return false;
  }
}

// A failure is traced but not shown, unlike one in saveSettings; the caller learns of it from the
// 0.
int SwBaseWindow::loadSettings() {
  try {
    IProfile profile(iniFileName(), iniAppName());
    doLoadSettings(profile);
    return 1;
  } catch (const IException& e) {
    SW_TRC("SwBaseWindow::loadSettings", "Settings not loaded: %s", e.what());
    return 0;
  }
}

void SwBaseWindow::doLoadSettings(IProfile& profile) {
  infoAreaState_ = profile.integerWithKey(kInfoAreaState);
  const int32_t top = profile.integerWithKey(kLastTop);
  const int32_t bottom = profile.integerWithKey(kLastBottom);
  const int32_t left = profile.integerWithKey(kLastLeft);
  const int32_t right = profile.integerWithKey(kLastRight);
  // The profile holds edges and the layer wants origin and size, with y at the bottom edge. Left
  // 100, right 500, bottom 50, top 350 become x 100, y 50, width 400, height 300. doSaveSettings
  // does the reverse.
  savedRect_ = Rect{left, bottom, right - left, top - bottom};
  minimized_ = profile.integerWithKey(kIsMinimized);
  maximized_ = profile.integerWithKey(kIsMaximized);
}

// This runs during destruction, where an exception leaving the destructor would end the program,
// so an IException stops here in a message box.
void SwBaseWindow::saveSettings() {
  try {
    IProfile profile(iniFileName(), iniAppName());
    doSaveSettings(profile);
  } catch (const IException& e) {
    MessageBox(this, defaultTitle()).setIcon(BoxIcon::error).show(e.text());
  }
}

void SwBaseWindow::doSaveSettings(IProfile& profile) {
  profile.addOrReplaceElementWithKey(kInfoAreaState, isInfoAreaOn() ? 1 : 0);
  const FrameState state = frame_state(*this);
  minimized_ = state == FrameState::minimized ? 1 : 0;
  maximized_ = state == FrameState::maximized ? 1 : 0;
  const Rect r = frame_restore_rect(*this);
  profile.addOrReplaceElementWithKey(kLastTop, r.y + r.height);
  profile.addOrReplaceElementWithKey(kLastBottom, r.y);
  profile.addOrReplaceElementWithKey(kLastLeft, r.x);
  profile.addOrReplaceElementWithKey(kLastRight, r.x + r.width);
  profile.addOrReplaceElementWithKey(kIsMinimized, minimized_);
  profile.addOrReplaceElementWithKey(kIsMaximized, maximized_);
}
