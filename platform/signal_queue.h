// The message queue of a window that the host's signals feed: each signal
// routed to it is one message, queued in arrival order; a timer adds its
// runs. The queue is a self-pipe that the signal handler writes the
// signal's number into (one byte, async-signal-safe), so that a window's
// message loop waits on it with poll() beside its other inputs.
//
// One queue per process: open() fails while one is open. close() gives
// the routed signals back the handling they had before open().
#pragma once
#include <cstdint>
#include <initializer_list>

namespace plat {

class SignalQueue {
 public:
  SignalQueue() = default;
  ~SignalQueue() { close(); }
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Routes the signals to the queue: 0 or an errno value.
  int open(std::initializer_list<int> signals);
  void close();
  // Readable while a signal is queued.
  int fd() const { return read_fd_; }
  // The next queued signal without waiting, or 0 when none is.
  int take();

  // The queue's timer: readable (timer_fd) each time `interval_ms` has
  // passed; 0 stops it. 0 or an errno value.
  int arm_timer(uint32_t interval_ms);
  int timer_fd() const { return timer_fd_; }
  // Whether the timer has run out since the last call (its count is read).
  bool take_timer();

 private:
  int read_fd_ = -1;
  int timer_fd_ = -1;
};

}  // namespace plat
