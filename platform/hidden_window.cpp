// The hidden window (see hidden_window.h): signal handlers feed a
// self-pipe, the window's thread reads it and runs the window procedure.
//
// Queue bytes: 'H' session end, '1' / '2' user messages, 'Q' quit the pump.
#include "platform/hidden_window.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace plat {
namespace {

// Turns signals into calls of the window procedure by one of two routes. In the first, a signal
// handler writes a byte to a pipe and pump() reads it on the window's own thread; in the second,
// the caller's dispatch() takes signals from a SignalQueue. A set loop_ marks the second route.
// The pipe ends are process-wide because a signal handler is given no object, and g_window_exists
// keeps a second window from replacing them.
std::atomic<int> g_queue_write{-1};
int g_queue_read = -1;
std::atomic<bool> g_window_exists{false};

void post_from_signal(int sig) {
  const char byte = sig == SIGHUP ? 'H' : (sig == SIGUSR1 ? '1' : '2');
  int fd = g_queue_write.load();
  if (fd >= 0) {
    // The handler may interrupt code that is about to read errno, so a failing write must not
    // change it.
    int saved = errno;
    (void)!::write(fd, &byte, 1);
    errno = saved;
  }
}

void route_signals(bool on) {
  struct sigaction sa {};
  sa.sa_handler = on ? post_from_signal : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : {SIGHUP, SIGUSR1, SIGUSR2}) sigaction(s, &sa, nullptr);
}

}  // namespace

HiddenWindow::~HiddenWindow() { destroy(); }

int HiddenWindow::start(const char* class_name, const char* title, WindowProc proc, void* create_param) {
  class_name_ = class_name;
  title_ = title;
  destroyed_ = false;
  proc_ = proc;
  proc_(*this, kWmCreate, 0, create_param);
  return 0;
}

int HiddenWindow::create(const char* class_name, const char* title, WindowProc proc, void* create_param) {
  // The exchange tests and claims in one step, so of two racing creators one gets EEXIST.
  if (g_window_exists.exchange(true)) return EEXIST;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    g_window_exists = false;
    return errno;
  }
  g_queue_read = fds[0];
  g_queue_write = fds[1];
  start(class_name, title, proc, create_param);
  // Signals are routed only once the pipe is in place and kWmCreate has returned, so no message
  // overtakes it.
  route_signals(true);
  thread_ = std::thread([this] { pump(); });
  return 0;
}

int HiddenWindow::create_on_loop(const char* class_name, const char* title, WindowProc proc, void* create_param) {
  if (g_window_exists.exchange(true)) return EEXIST;
  auto queue = std::make_unique<SignalQueue>();
  if (int err = queue->open({SIGTERM, SIGHUP, SIGUSR1}); err != 0) {
    g_window_exists = false;
    return err;
  }
  // Set before start(), so that the procedure can already call set_timer() while it handles
  // kWmCreate.
  loop_ = std::move(queue);
  return start(class_name, title, proc, create_param);
}

std::array<int, 2> HiddenWindow::loop_fds() const {
  if (!loop_) return {-1, -1};
  return {loop_->fd(), loop_->timer_fd()};
}

void HiddenWindow::dispatch() {
  // The procedure may destroy the window: look at loop_ again each time.
  while (loop_ && proc_ != nullptr) {
    const int sig = loop_->take();
    if (sig == 0) break;
    if (sig == SIGTERM)
      proc_(*this, kWmClose, 0, nullptr);
    else if (sig == SIGHUP)
      proc_(*this, kWmEndSession, 1, nullptr);
    else
      proc_(*this, kWmUser + 1, 0, nullptr);
  }
  if (loop_ && proc_ != nullptr && loop_->take_timer()) proc_(*this, kWmTimer, 1, nullptr);
}

int HiddenWindow::set_timer(uint32_t interval_ms) { return loop_ ? loop_->arm_timer(interval_ms) : EINVAL; }

void HiddenWindow::pump() {
  char byte;
  while (::read(g_queue_read, &byte, 1) == 1 && byte != 'Q') {
    if (byte == 'H')
      proc_(*this, kWmEndSession, 1, nullptr);
    else
      proc_(*this, kWmUser + (byte == '1' ? 1 : 2), 0, nullptr);
  }
}

void HiddenWindow::destroy() {
  {
    // The lock covers only the flag: the procedure runs outside it and may call title() or
    // set_title(), which take the same mutex.
    std::lock_guard lock(mutex_);
    if (proc_ == nullptr || destroyed_) return;
    destroyed_ = true;
  }
  if (loop_) {
    proc_(*this, kWmDestroy, 0, nullptr);
    loop_.reset();
    proc_ = nullptr;
    g_window_exists = false;
    return;
  }
  route_signals(false);
  proc_(*this, kWmDestroy, 0, nullptr);
  // The quit byte queues behind bytes already in the pipe, so pump() still delivers those messages
  // first.
  const char quit = 'Q';
  (void)!::write(g_queue_write.load(), &quit, 1);
  if (thread_.joinable()) {
    // When the procedure itself calls destroy() on the window's thread, a join would wait for
    // itself.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  ::close(g_queue_write.exchange(-1));
  ::close(g_queue_read);
  proc_ = nullptr;
  g_window_exists = false;
}

void HiddenWindow::set_title(const char* title) {
  std::lock_guard lock(mutex_);
  title_ = title;
}

std::string HiddenWindow::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

}  // namespace plat
