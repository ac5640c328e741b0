// The application (app.h): the toolkit's start with pinned rendering, the
// tables that map widgets to windows, the loop and posted messages.
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QLocale>
#include <QScreen>
#include <QWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "platform/corbel/app.h"
#include "platform/corbel/native.h"
#include "platform/corbel/uiport.h"
#include "platform/install.h"
#include "platform/sysinfo.h"

namespace corbel {

namespace {

// Set first in the constructor and cleared last in the destructor, so code that runs while the
// toolkit starts or ends can still reach the application.
Application* current_app = nullptr;

// Several objects may map to one window. The table owns neither side, so unbind_window has to run
// before a window's address becomes invalid.
std::unordered_map<const QObject*, Window*>& widget_table() {
  static std::unordered_map<const QObject*, Window*> table;
  return table;
}

constexpr const char* kFontFamily = "DejaVu Sans";
constexpr int kFontPoints = 9;
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Under the offscreen platform the screen is pinned through the platform's
// configuration file, written once per installation (or per user).
void pin_offscreen_screen() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Only the bare name matches. Once the configuration file has been added to the variable,
  // another call or a child process that inherits it leaves it alone.
  if (platform == nullptr || std::string_view(platform) != "offscreen") return;
  const std::string& run = plat::run_dir();
  const std::filesystem::path dir = run.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(run);
  const std::filesystem::path file = dir / ("corbel-screen-" + std::to_string(getuid()) + ".json");
  // Written under a name of this process and then renamed, so that programs starting together
  // never read a half-written file.
  const std::filesystem::path temp = dir / ("corbel-screen-" + std::to_string(getpid()) + ".tmp");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "{\"synchronousWindowSystemEvents\": false, \"windowFrameMargins\": false, \"screens\": [{\"name\": "
           "\"corbel\", \"x\": 0, \"y\": 0, \"width\": "
        << kScreenWidth << ", \"height\": " << kScreenHeight
        << ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}\n";
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  // On failure the variable stays as it was and the toolkit starts with its own default screen.
  if (ec) return;
  const std::string value = "offscreen:configfile=" + file.string();
  setenv("QT_QPA_PLATFORM", value.c_str(), 1);
}

std::string program_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

std::string message_locale() {
  // The first variable that is set and not empty wins: an empty LC_ALL falls through to
  // LC_MESSAGES.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "C";
}

double read_time_scale() {
#ifdef KVX_TEST_FLAVOUR
  return plat::gui_time_scale();
#else
  return 1.0;
#endif
}

}  // namespace

Window* window_of(const QObject* object) {
  auto it = widget_table().find(object);
  return it != widget_table().end() ? it->second : nullptr;
}

void bind_widget(QObject* object, Window* window) {
  if (object != nullptr) widget_table()[object] = window;
}

void unbind_window(const Window* window) {
  auto& table = widget_table();
  for (auto it = table.begin(); it != table.end();) it = it->second == window ? table.erase(it) : std::next(it);
}

// Compares addresses without following the pointer, so it may be asked about a window already
// destroyed. A new window at the same address would count as alive; handles do not have this
// problem.
bool is_alive(const Window* window) {
  if (window == nullptr || current_app == nullptr) return false;
  const auto& all = current_app->windows();
  return std::find(all.begin(), all.end(), window) != all.end();
}

struct Application::Impl {
  std::unique_ptr<QApplication> qt;
  // Handles of the live windows, both ways; the GUI thread's alone.
  std::unordered_map<const Window*, uint64_t> handles;
  std::unordered_map<uint64_t, Window*> byHandle;
  // Counts up and is never reused, so an old handle cannot reach a later window. The first handle
  // is 1, which leaves 0 for "no window".
  uint64_t lastHandle = 0;
};

Application::Application(int& argc, char** argv, std::string_view program, const std::string& resourceDir)
    : impl_(std::make_unique<Impl>()), program_(program) {
  current_app = this;
  // Must come before the QApplication is made, because the toolkit reads its platform variables
  // while it is constructed.
  pin_offscreen_screen();
  // Nothing of the desktop's theme: the same pixels on every machine.
  unsetenv("QT_QPA_PLATFORMTHEME");
  impl_->qt = std::make_unique<QApplication>(argc, argv);
  // Closing the last window does not end the loop; quit does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setPalette(QApplication::style()->standardPalette());
  for (const char* face : {"MS Sans Serif", "Helv", "System", "Sans Serif"})
    QFont::insertSubstitution(face, kFontFamily);
  QFont font(kFontFamily, kFontPoints);
  font.setStyleStrategy(QFont::NoAntialias);
  QApplication::setFont(font);
  // Number and date formats are the C library's (nl_langinfo), never the
  // toolkit's own locale tables.
  QLocale::setDefault(QLocale::c());
  timeScale_ = read_time_scale();
  std::string error;
  // A failed load is reported on standard error only, and the application goes on without those
  // resources.
  if (!resources_.load(resourceDir.empty() ? program_directory() : resourceDir, program_, message_locale(), error))
    std::fprintf(stderr, "%s: %s\n", program_.c_str(), error.c_str());
  if (std::getenv("KVX_UI_PORT") != nullptr) uiport_start();
}

std::string Application::programDirectory() { return program_directory(); }

std::string Application::messageLocale() { return message_locale(); }

Application::~Application() {
  uiport_stop();
  // QuietClose is active just while the toolkit is torn down, and current_app is still set during
  // that time.
  QuietClose::active = true;
  impl_->qt.reset();
  QuietClose::active = false;
  current_app = nullptr;
}

Application& Application::current() {
  if (current_app == nullptr) {
    std::fprintf(stderr, "corbel: a window was made before its application\n");
    std::abort();
  }
  return *current_app;
}

int Application::exec() { return QApplication::exec(); }
void Application::quit(int code) { QCoreApplication::exit(code); }

bool Application::post(Window* window, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  // The order matters: is_alive must pass before native() is called on the window. A widget that
  // is already gone also refuses the message.
  if (msg < kMsgUser || msg > 0xFFFF || !is_alive(window) || window->native()->widget.isNull()) return false;
  // The toolkit's queue owns the event from here and deletes it. True means queued, not handled.
  QCoreApplication::postEvent(window->native()->widget.data(), new PostedMessage(msg, wparam, lparam));
  return true;
}

int Application::scrollBarWidth() const { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

void Application::beep() {
  ++beeps_;
  QApplication::beep();
}

void Application::processEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

void Application::processEventsWithoutInput() {
  // The former value is put back at the end, so a nested call does not lift the hold of the outer
  // one.
  const bool outer = inputHeld_;
  inputHeld_ = true;
  QCoreApplication::sendPostedEvents();
  // Input is left out, not thrown away: the toolkit keeps it for a later pass that takes input.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  inputHeld_ = outer;
}

void Application::setDrawing(bool on) {
  drawing_ = on;
  // Reaches only the top-level widgets that exist now; their children follow them.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    top->setUpdatesEnabled(on);
    if (on) top->update();
  }
}

void Application::waitForEvents() {
  QCoreApplication::sendPostedEvents();
  // Sleeps when nothing is pending. waitUntil therefore tests its condition again only after some
  // event, and whatever makes the condition true must also wake the loop.
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void Application::waitUntil(const std::function<bool()>& done) {
  while (!done()) waitForEvents();
}

Size Application::screenSize() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return Size{kScreenWidth, kScreenHeight};
  return Size{screen->geometry().width(), screen->geometry().height()};
}

void Application::setPointer(Pointer pointer) {
  // The toolkit stacks override cursors. Taking the old one off before setting the next keeps at
  // most one on the stack, so going back to the arrow needs a single restore.
  if (pointer_ != Pointer::arrow) QApplication::restoreOverrideCursor();
  pointer_ = pointer;
  if (pointer == Pointer::wait) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  if (pointer == Pointer::text) QApplication::setOverrideCursor(QCursor(Qt::IBeamCursor));
}

void Application::registerWindow(Window* window) {
  windows_.push_back(window);
  impl_->handles[window] = ++impl_->lastHandle;
  impl_->byHandle[impl_->lastHandle] = window;
}

void Application::deregisterWindow(Window* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  if (auto it = impl_->handles.find(window); it != impl_->handles.end()) {
    // The reverse entry goes first, as its key is read from the entry erased next. A window that
    // was never registered changes nothing.
    impl_->byHandle.erase(it->second);
    impl_->handles.erase(it);
  }
}

uint64_t Application::handleOf(const Window* window) const {
  auto it = impl_->handles.find(window);
  return it != impl_->handles.end() ? it->second : 0;
}

Window* Application::windowOf(uint64_t handle) const {
  auto it = impl_->byHandle.find(handle);
  return it != impl_->byHandle.end() ? it->second : nullptr;
}

void Application::postToWindow(uint64_t handle, std::function<void(Window&)> deliver) {
  // The toolkit's queued call is the one hand-over between threads; the
  // window is looked up only where it lives, on the GUI thread.
  QCoreApplication* qt = QCoreApplication::instance();
  // Without a toolkit application there is no loop to deliver on, and the call is dropped
  // silently.
  if (qt == nullptr) return;
  QMetaObject::invokeMethod(
      qt,
      [handle, deliver = std::move(deliver)] {
        // Runs later, when the application or the window may have gone. An unknown handle drops
        // the call, so the sender gets no word of it.
        if (current_app == nullptr) return;
        if (Window* w = current_app->windowOf(handle)) deliver(*w);
      },
      Qt::QueuedConnection);
}

void Application::post(uint64_t handle, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  // The message range is checked only on the GUI thread by the other post, whose false result is
  // lost here. The message is queued twice: first as this call, then as an event to the widget.
  postToWindow(handle, [msg, wparam, lparam](Window& w) { current().post(&w, msg, wparam, lparam); });
}

bool Application::onGuiThread() {
  const QCoreApplication* qt = QCoreApplication::instance();
  // Also false on every thread while no toolkit application exists.
  return qt != nullptr && QThread::currentThread() == qt->thread();
}

}  // namespace corbel
