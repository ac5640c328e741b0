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
// One hidden window per process; create() fails while one exists.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace plat {

inline constexpr uint32_t kWmCreate = 0x0001;
inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmEndSession = 0x0016;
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
  // Delivers kWmDestroy (once) and stops the queue; the window is gone.
  void destroy();

  void set_title(const char* title);
  std::string title() const;
  bool exists() const { return proc_ != nullptr; }

 private:
  void pump();

  WindowProc proc_ = nullptr;
  std::string class_name_;
  std::string title_;
  mutable std::mutex mutex_;
  std::thread thread_;
  bool destroyed_ = false;
};

}  // namespace plat
