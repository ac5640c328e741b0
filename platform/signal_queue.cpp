// The signal-fed message queue (see signal_queue.h).
#include "platform/signal_queue.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace plat {
namespace {

// Routes signals through a non-blocking self-pipe, with a timerfd beside it for periodic runs. The
// handler has no object to work on, so the write end lives in this global, which also marks that
// the process has a queue open. open() saves the former handlers in g_routed and close() puts them
// back.
std::atomic<int> g_write_fd{-1};
struct Routed {
  int sig;
  struct sigaction before;
};
std::vector<Routed> g_routed;

void queue_signal(int sig) {
  const int fd = g_write_fd.load();
  if (fd < 0) return;
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  // With the pipe full the write fails at once and that signal is dropped; blocking here could
  // hang the process.
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(fd, &byte, 1);
  errno = saved;
}

}  // namespace

int SignalQueue::open(std::initializer_list<int> signals) {
  if (read_fd_ >= 0 || g_write_fd.load() >= 0) return EEXIST;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer_fd_ < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return err;
  }
  read_fd_ = fds[0];
  // Published before the handlers are installed, so the first signal already finds the pipe.
  g_write_fd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = queue_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : signals) {
    Routed r{s, {}};
    sigaction(s, &sa, &r.before);
    g_routed.push_back(r);
  }
  return 0;
}

void SignalQueue::close() {
  if (read_fd_ < 0) return;
  // Handlers go back before the pipe closes, so later signals get their former handling.
  for (const Routed& r : g_routed) sigaction(r.sig, &r.before, nullptr);
  g_routed.clear();
  ::close(g_write_fd.exchange(-1));
  ::close(read_fd_);
  ::close(timer_fd_);
  read_fd_ = timer_fd_ = -1;
}

int SignalQueue::take() {
  unsigned char byte;
  return read_fd_ >= 0 && ::read(read_fd_, &byte, 1) == 1 ? byte : 0;
}

int SignalQueue::arm_timer(uint32_t interval_ms) {
  itimerspec spec{};
  spec.it_interval.tv_sec = interval_ms / 1000;
  spec.it_interval.tv_nsec = static_cast<long>(interval_ms % 1000) * 1000000L;
  // The first run comes after one full interval; 1500 gives 1 s and 500000000 ns, and 0 disarms
  // the timer.
  spec.it_value = spec.it_interval;
  return ::timerfd_settime(timer_fd_, 0, &spec, nullptr) == 0 ? 0 : errno;
}

bool SignalQueue::take_timer() {
  uint64_t runs = 0;
  // One read takes the whole count, so several missed runs answer true once.
  return timer_fd_ >= 0 && ::read(timer_fd_, &runs, sizeof runs) == static_cast<ssize_t>(sizeof runs) && runs > 0;
}

}  // namespace plat
