// The application object (mrxcvapp.h): registry, loop, idle tick, dead
// windows, fatal stop and program entry.
#include "ui/framework/mrxcvapp.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/corbel/app.h"
#include "platform/corbel/control.h"
#include "platform/corbel/frame_ops.h"
#include "platform/corbel/msgbox.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/mrxcvevt.h"

// Runs the life of a GUI process. ui_main builds the toolkit application, the App and the hidden
// root frame, then hands control to the program's Start, which reaches Exec for the message loop.
// A timer on the root frame drives IdleStub, which runs the program's idle pass and then destroys
// retired frames. Event operations hold a DispatchGuard, whose per-frame counts in dispatching_
// decide whether a retired frame may go yet.
App* _thisApp = nullptr;
corbel::Frame* _rootWin = nullptr;
Point glbOffscreen(0, 0);
int32_t glbScrnWidth = 0;
int32_t glbScrnHeight = 0;
corbel::Timer* App::_idleTimer = nullptr;

namespace {

constexpr uint32_t kInitialEntries = 100;
constexpr uint32_t kEntryStep = 50;
constexpr int kIdleInterval_ms = 250;
constexpr uint16_t kIdleTimerId = 0x7FFF;
constexpr uint16_t kRootWindowId = 1000;
constexpr size_t kPathRoom = 260;
constexpr int kMaxArguments = 9;
constexpr const char* kFatalText = "Unrecoverable internal error - aborting";

// Takes the idle timer's ticks on the root frame.
class IdleTick : public corbel::Handler {
 public:
  bool dispatchHandlerEvent(corbel::Event& e) override {
    if (e.msg() != corbel::kMsgTimer || e.wparam() != kIdleTimerId || _thisApp == nullptr) return false;
    // A run that yields keeps its borrowed rows: the pass waits for a tick after it.
    if (!os_yielding()) _thisApp->IdleStub();
    return true;
  }
};

// Made on first use and kept until the process exits; Exec must attach and detach the same object.
IdleTick& idle_tick() {
  static IdleTick tick;
  return tick;
}

}  // namespace

DeadWindow::DeadWindow(corbel::Frame* frame) : frame(frame) { UI_TRACE("DeadWindow constructor"); }

void DeadWindow::deleteWindows() {
  UI_TRACE("DeadWindow::deleteWindows");
  // The frame's client window was kept for it: it goes first.
  if (frame != nullptr && frame->client() != nullptr && frame->client()->parent() == frame) delete frame->client();
  delete frame;
  frame = nullptr;
  if (next != nullptr) {
    // Recursion takes the whole rest of the chain, so a caller that wants a single frame gone must
    // clear next first, as destroyDeadWindows does.
    next->deleteWindows();
    delete next;
    next = nullptr;
  }
}

DeadWindow* DeadWindow::lastDeadWindow() {
  UI_TRACE("DeadWindow::lastDeadWindow");
  DeadWindow* last = this;
  while (last->next != nullptr) last = last->next;
  return ui_trc_.ret_ptr(last);
}

App::App() {
  UI_TRACE("App constructor");
  resize(kInitialEntries);
  const corbel::Size screen = corbel::Application::current().screenSize();
  // A point to the right of the visible screen: a width of 1920 gives x = 2020.
  glbOffscreen = Point(screen.width + 100, 0);
  glbScrnHeight = screen.height;
  glbScrnWidth = screen.width;
}

App::~App() {
  UI_TRACE("App destructor");
  std::free(registry_);
}

void App::resize(uint32_t capacity) {
  // The constructor's first call passes null, which realloc treats as a plain allocation. Later
  // calls may move the array, which is why a RegEntry pointer does not outlast a change of the
  // registry.
  void* grown = std::realloc(registry_, capacity * sizeof(RegEntry));
  if (grown == nullptr) ui_fatal();
  registry_ = static_cast<RegEntry*>(grown);
  capacity_ = capacity;
}

int App::_register(void* framework_object, void* class_lib_object, int16_t type) {
  UI_TRACE("App::_register");
  if (count_ == capacity_) resize(capacity_ + kEntryStep);
  // Keys are not checked for duplicates: a second entry with the same key stays hidden behind the
  // first until that one is deregistered.
  registry_[count_++] = RegEntry{class_lib_object, framework_object, type};
  return ui_trc_.ret_int(1);
}

void App::_deregister(void* class_lib_object) {
  UI_TRACE("App::_deregister");
  RegEntry* entry = _va2cv(class_lib_object);
  if (entry == nullptr) return;
  // Closes the gap by moving the later entries down one place, which keeps registration order and
  // so the first-match rule.
  std::copy(entry + 1, registry_ + count_, entry);
  --count_;
  // With room for 150, the drop to 50 entries leaves 100 free and shrinks the room to 100. The 50
  // places still free keep the next registration from growing it again at once.
  if (capacity_ - count_ >= kInitialEntries && capacity_ >= kInitialEntries + kEntryStep) resize(capacity_ - kEntryStep);
}

RegEntry* App::_va2cv(void* class_lib_object) {
  UI_TRACE("App::_va2cv");
  RegEntry* found = nullptr;
  for (uint32_t i = 0; i < count_ && found == nullptr; ++i)
    if (registry_[i].classLibObject == class_lib_object) found = &registry_[i];
  return ui_trc_.ret_ptr(found);
}

int32_t App::Exec(ExecType) {
  UI_TRACE("App::Exec");
  corbel::Timer timer(_rootWin, kIdleTimerId);
  idle_tick().handleEventsFor(_rootWin);
  // Points at a local of this call, so it must be null again before Exec returns.
  _idleTimer = &timer;
  timer.start(kIdleInterval_ms);
  corbel::Application::current().exec();
  timer.stop();
  _idleTimer = nullptr;
  idle_tick().stopHandlingEventsFor(_rootWin);
  // No tick will come any more, so the whole chain goes without a look at the dispatch counts.
  // deleteWindows leaves the head node to its caller.
  if (dead_ != nullptr) {
    dead_->deleteWindows();
    delete dead_;
    dead_ = nullptr;
  }
  return ui_trc_.ret_int(0);
}

void App::IdleStub() {
  UI_TRACE("App::IdleStub");
  Idle(0);
  // Runs after the idle pass, so a frame retired during that pass can go in the same tick.
  destroyDeadWindows();
}

void App::destroyDeadWindows() {
  // link addresses the pointer that leads to the current node, so head and inner nodes unlink
  // alike. With A held and B and C free, link moves on to A's next, and B and C are removed behind
  // it.
  DeadWindow** link = &dead_;
  while (*link != nullptr) {
    DeadWindow* node = *link;
    auto held = dispatching_.find(node->frame);
    if (held != dispatching_.end() && held->second > 0) {
      link = &node->next;
      continue;
    }
    *link = node->next;
    // Cuts the node off from the rest; otherwise deleteWindows would also destroy later frames
    // that a dispatch may still hold.
    node->next = nullptr;
    node->deleteWindows();
    delete node;
  }
}

void App::Quit() {
  UI_TRACE("App::Quit");
  corbel::Application::current().quit(0);
}

void* App::Handle(unsigned short) {
  UI_TRACE("App::Handle");
  return ui_trc_.ret_ptr<void>(nullptr);
}

void App::_storeDeadWindow(corbel::Frame* frame) {
  UI_TRACE("App::_storeDeadWindow");
  frame->show(false);
  corbel::frame_leave_task_list(*frame);
  // The list owns the frame from here on and deletes it, so a frame may be stored only once.
  auto* node = new DeadWindow(frame);
  if (dead_ == nullptr)
    dead_ = node;
  else
    dead_->lastDeadWindow()->next = node;
}

// A missing count starts at zero, so the first dispatch makes it 1 and a nested one 2.
void App::_enterDispatch(const corbel::Window* frame) { ++dispatching_[frame]; }

void App::_leaveDispatch(const corbel::Window* frame) {
  auto it = dispatching_.find(frame);
  // Erasing at zero lets _inDispatch test mere presence, and a new frame at a reused address
  // starts afresh. The pointer serves only as a key and is not followed.
  if (it != dispatching_.end() && --it->second <= 0) dispatching_.erase(it);
}

DispatchGuard::DispatchGuard(const corbel::Window* frame) : frame_(frame) {
  if (_thisApp != nullptr && frame_ != nullptr) _thisApp->_enterDispatch(frame_);
}

DispatchGuard::~DispatchGuard() {
  if (_thisApp != nullptr && frame_ != nullptr) _thisApp->_leaveDispatch(frame_);
}

void ui_fatal() {
  std::fprintf(stderr, "%s\n", kFatalText);
  // The line is out before the box opens, since the box waits for the user.
  std::fflush(stderr);
  corbel::MessageBox box(nullptr, corbel::Application::current().program());
  box.setButtons(corbel::BoxButtons::ok).setIcon(corbel::BoxIcon::error).setModality(corbel::Modality::system);
  box.show(kFatalText);
  std::exit(1);
}

std::vector<std::string> ui_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  char path[kPathRoom];
  // readlink adds no terminator and cuts silently, so a full buffer counts as a failure: 259 bytes
  // are accepted, 260 fall back to argv[0].
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n > 0 && static_cast<size_t>(n) < sizeof path)
    args.emplace_back(path, static_cast<size_t>(n));
  else
    args.emplace_back(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  for (int i = 1; i < argc && static_cast<int>(args.size()) < kMaxArguments; ++i) args.emplace_back(argv[i]);
  return args;
}

namespace {

// The styles every control made later without one of its own takes.
void set_control_defaults() {
  using corbel::WindowKind;
  using namespace corbel::style;
  const corbel::Style tab = tabStop, tabGroup = tabStop | group;
  // Kinds built on default_style add tab flags to their own style; static text and the two spins
  // replace it outright and get no tab stop.
  const std::pair<WindowKind, corbel::Style> defaults[] = {
      {WindowKind::staticText, visible},
      {WindowKind::pushButton, corbel::default_style(WindowKind::pushButton) | tab},
      {WindowKind::entry, corbel::default_style(WindowKind::entry) | tab},
      {WindowKind::multiLineEntry, corbel::default_style(WindowKind::multiLineEntry) | tabGroup},
      {WindowKind::listBox, corbel::default_style(WindowKind::listBox) | tab},
      {WindowKind::comboBox, corbel::default_style(WindowKind::comboBox) | tabGroup},
      {WindowKind::checkBox, corbel::default_style(WindowKind::checkBox) | tab},
      {WindowKind::numericSpin, visible | readOnly},
      {WindowKind::textSpin, visible | readOnly},
  };
  for (const auto& [kind, style] : defaults) corbel::set_default_style(kind, style);
}

}  // namespace

int ui_main(int argc, char** argv, const char* resource_program) {
  const std::vector<std::string> args = ui_arguments(argc, argv);
  corbel::Application layer(argc, argv, resource_program);
  // The layer must exist first, because App's constructor asks the current application for the
  // screen size.
  _thisApp = new App;
  set_control_defaults();
  const corbel::Size screen = layer.screenSize();
  _rootWin = new corbel::Frame(kRootWindowId, "", corbel::Rect{0, 0, screen.width, screen.height});
  // Made maximised, hidden at once.
  corbel::frame_set_state(*_rootWin, corbel::FrameState::maximized);
  _rootWin->show(false);
  std::vector<const char*> vector;
  // The pointers borrow from args, which stays unchanged until ui_main returns. The closing null
  // is not counted in the number given to Start.
  for (const std::string& a : args) vector.push_back(a.c_str());
  vector.push_back(nullptr);
  _thisApp->Start(static_cast<int>(args.size()), vector.data());
  delete _rootWin;
  _rootWin = nullptr;
  delete _thisApp;
  // DispatchGuard and the idle tick test this pointer for null and then do nothing.
  _thisApp = nullptr;
  return 0;
}
