// The hidden window of a program without a console: the one window of the
// process, through which the session and the operator reach the program.
//
// The window manager's messages arrive from the host's signals:
//   SIGHUP   kWmEndSession (the session ends)
//   SIGUSR1  kWmUser + 1
//   SIGUSR2  kWmUser + 2
// (SIGTERM stays the base library's: it ends the task and the process, as
// a close would.) The window's procedure runs on the window's own thread,
// which waits on its message queue: a self-pipe that the signal handler
// writes one byte per message into (async-signal-safe), read back in
// order. kWmCreate runs on the creating thread, before create() returns;
// kWmDestroy on the thread that calls destroy().
//
// A GUI process has one thread, the toolkit's: create_on_loop() makes the
// window without a thread of its own. Its messages wait on a signal queue
// (signal_queue.h) whose descriptors the caller's loop watches, calling
// dispatch() when one turns readable, so the procedure runs on the loop's
// thread between its other events:
//   SIGTERM  kWmClose (the process is asked to close)
//   SIGHUP   kWmEndSession
//   SIGUSR1  kWmUser + 1
//   timer 1  kWmTimer, wparam 1 (set_timer)
// The GUI class library attaches such a window to its loop.
//
// One hidden window per process; create() fails while one exists.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/signal_queue.h"

namespace plat {

inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmEndSession = 0x0016;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmUser = 0x0400;

class HiddenWindow;
using WindowProc = void (*)(HiddenWindow& window, uint32_t msg, uintptr_t wparam, void* lparam);

class HiddenWindow {
 public:
  HiddenWindow() = default;
  ~HiddenWindow();
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

  // Creates the window (class name and title kept for the record) and
  // delivers kWmCreate with `create_param`. 0 or an errno value.
  int create(const char* class_name, const char* title, WindowProc proc, void* create_param);
  // The same, with the messages left for the caller's loop (dispatch()).
  int create_on_loop(const char* class_name, const char* title, WindowProc proc, void* create_param);
  // Delivers kWmDestroy (once) and stops the queue; the window is gone.
  void destroy();

  // A window on the caller's loop: the descriptors that turn readable while
  // a message waits (signals, timer), -1 for another window.
  std::array<int, 2> loop_fds() const;
  // Runs the procedure for each message that waits, in arrival order (the
  // timer's after the signals'), then returns without waiting.
  void dispatch();
  // Timer 1 of a window on the caller's loop: kWmTimer every `interval_ms`;
  // 0 stops it. 0 or an errno value (EINVAL for another window).
  int set_timer(uint32_t interval_ms);

  void set_title(const char* title);
  std::string title() const;
  bool exists() const { return proc_ != nullptr; }

 private:
  int start(const char* class_name, const char* title, WindowProc proc, void* create_param);
  void pump();

  WindowProc proc_ = nullptr;
  std::string class_name_;
  std::string title_;
  mutable std::mutex mutex_;
  std::thread thread_;
  std::unique_ptr<SignalQueue> loop_;
  bool destroyed_ = false;
};

}  // namespace plat
