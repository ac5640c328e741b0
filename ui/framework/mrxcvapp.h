// The application object of a GUI process: the window registry, the
// message loop with its idle timer, the dead windows, the fatal stop and
// the program entry.
//
// Registry: a flat array of {class-library object (the key), framework
// object, type code}, in registration order, searched linearly; the first
// entry with a key wins. Room for 100 entries at first, grown by 50 when
// full and shrunk by 50 when 100 or more are free and the room is at least
// 150: it never has room for fewer than 100.
//
// Type codes: 1 vertical scroll bar, 2 radio button, 3 push button, 4 check
// box, 6 static text, 7 single-line entry, 8 multi-line entry, 9 combination
// box, 10 list box, 11 container, 12 scale, 13 bitmap control, 14 menu bar
// (the framework object is the Menu), 15 numeric spin, 16 text spin; 5 is
// not assigned. Frames are not registered.
//
// Dead windows: frames whose framework window was destroyed inside one of
// its own event operations. They are hidden and off the task list at once
// and destroyed, in arrival order, at an idle tick, but only once no
// dispatch of their events runs any more (a box shown after the window
// destroyed itself runs a nested loop whose ticks must not pull the frame
// from under the dispatch that is still on the stack); the rest go when the
// loop ends.
//
// A GUI process has one thread: the loop, every event operation and the
// idle tick run on it, so nothing here takes a lock.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/corbel/window.h"
#include "ui/framework/mrxcvbas.h"

using ExecType = int;

struct RegEntry {
  void* classLibObject;
  void* frameworkObject;
  int16_t type;
};

class DeadWindow {
 public:
  explicit DeadWindow(corbel::Frame* frame);
  // Destroys this node's frame (its client window first) and every later
  // frame and node; this node is freed by its caller.
  void deleteWindows();
  DeadWindow* lastDeadWindow();

  corbel::Frame* frame;
  DeadWindow* next = nullptr;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  int _register(void* framework_object, void* class_lib_object, int16_t type);
  void _deregister(void* class_lib_object);
  // Valid until the next _register or _deregister.
  RegEntry* _va2cv(void* class_lib_object);

  int32_t Exec(ExecType type);
  void IdleStub();
  void Quit();
  void* Handle(unsigned short which);
  void _storeDeadWindow(corbel::Frame* frame);

  // Each program gives these two: its start-up, which ends by running
  // Exec, and its idle processing.
  void Start(const int argc, const char** argv);
  void Idle(int);

  uint32_t Capacity() const { return capacity_; }
  uint32_t Count() const { return count_; }
  const DeadWindow* DeadWindows() const { return dead_; }

  // A dispatch of `frame`'s events begins or ends (the windows' event
  // operations, whatever their kind).
  void _enterDispatch(const corbel::Window* frame);
  void _leaveDispatch(const corbel::Window* frame);
  bool _inDispatch(const corbel::Window* frame) const { return dispatching_.count(frame) != 0; }

  static corbel::Timer* _idleTimer;

 private:
  void resize(uint32_t capacity);
  // Destroys the dead frames that no dispatch holds.
  void destroyDeadWindows();

  void* instance_ = nullptr;
  void* previousInstance_ = nullptr;
  RegEntry* registry_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  DeadWindow* dead_ = nullptr;
  std::unordered_map<const corbel::Window*, int> dispatching_;
};

// Raises and lowers the dispatch count of a frame around one event
// operation; safe when the window that took it is destroyed inside.
class DispatchGuard {
 public:
  explicit DispatchGuard(const corbel::Window* frame);
  ~DispatchGuard();
  DispatchGuard(const DispatchGuard&) = delete;
  DispatchGuard& operator=(const DispatchGuard&) = delete;

 private:
  const corbel::Window* frame_;
};

extern App* _thisApp;
extern corbel::Frame* _rootWin;
extern Point glbOffscreen;
extern int32_t glbScrnWidth;
extern int32_t glbScrnHeight;

// The framework's fatal internal error: a system-modal box owned by the
// desktop, "Unrecoverable internal error - aborting" with the error icon
// and OK, the same line on standard error, and exit code 1.
[[noreturn]] void ui_fatal();

// The argument vector of a GUI process: entry 0 the program's full path
// (`argv[0]` when the system does not give it), then at most eight of the
// words the system passed, each kept whole.
std::vector<std::string> ui_arguments(int argc, char** argv);

// The program entry: the layer's application with the resources of
// `resource_program`, the App, the hidden root frame, then App::Start.
// Returns 0.
int ui_main(int argc, char** argv, const char* resource_program);
