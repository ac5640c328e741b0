// The application of a GUI process: the toolkit's start with pinned
// rendering, the message loop, posted user messages, the pointer and the
// program's resources.
//
// Pinned rendering, so that two runs of a test draw the same pixels: every
// font is one family and size (DejaVu Sans 9, substituted for the faces
// the GUI code asks for); under the offscreen platform the screen is
// 1024 x 768; no style or theme of the desktop is read. Locale formats
// (dates, times) come from the C library, not the toolkit's own tables.
//
// With KVX_UI_PORT set in the environment (to its starter's secret) the UI
// test port (uiport.h) is served on the GUI thread between events.
//
// One Application per process, made before any window and destroyed after
// the last one.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/corbel/resources.h"
#include "platform/corbel/window.h"

namespace corbel {

enum class Pointer : uint8_t { arrow, wait, text };

class Application {
 public:
  // `program` names the resource files; they are read from `resourceDir`
  // (the running program's directory when empty). A resource error is
  // printed on standard error and leaves the tables empty.
  Application(int& argc, char** argv, std::string_view program, const std::string& resourceDir = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  static Application& current();

  // Runs the message loop until quit(); returns quit's code.
  int exec();
  void quit(int code = 0);
  // Queues a user message (>= 0x400) for `window`; it arrives as a raw event
  // after the events already queued. False for another number.
  bool post(Window* window, uint32_t msg, uint32_t wparam, uint32_t lparam);
  // Windows by handle, for threads other than the GUI thread, which may
  // hold no pointer to a window: a handle names one window of the process
  // and is never given to another, so a handle of a window that has gone
  // names none. 0 for a window that does not live.
  uint64_t handleOf(const Window* window) const;
  Window* windowOf(uint64_t handle) const;
  // From any thread while the application lives: `deliver` runs on the GUI
  // thread, after the events already queued, with the window `handle`
  // names; it is dropped when that window has gone by then.
  static void postToWindow(uint64_t handle, std::function<void(Window&)> deliver);
  // From any thread: the user message of post() for the window `handle`
  // names, queued on the GUI thread; dropped when that window has gone.
  static void post(uint64_t handle, uint32_t msg, uint32_t wparam, uint32_t lparam);
  // Whether the calling thread runs the loop.
  static bool onGuiThread();
  // Handles whatever is queued, then returns.
  void processEvents();
  // Waits until something is queued, handles it, then returns.
  void waitForEvents();
  // A nested loop: waits for and handles events (and the calls other
  // threads make on the GUI thread, thread.h) until `done` answers true.
  // `done` is asked after each event: what another thread changes in it
  // must come with an event (a post, a call on the GUI thread).
  void waitUntil(const std::function<bool()>& done);
  // Handles what is queued (repaints, the test port's questions) but the
  // window system's input; meanwhile the test port refuses input too, as a
  // window that a run keeps busy takes none.
  void processEventsWithoutInput();
  bool inputHeld() const { return inputHeld_; }

  const Resources& resources() const { return resources_; }
  // A resource library the program loaded by name joins the process's
  // tables (icons, help tables and strings it names are found as the
  // program's own); an id the process has already keeps its own.
  void addResources(const Resources& library) { resources_.merge(library); }
  // The directory of the running program, where its resource and help
  // files lie.
  static std::string programDirectory();
  // The language of the process's messages (LC_ALL, LC_MESSAGES, LANG).
  static std::string messageLocale();
  std::string string(uint16_t id) const { return resources_.string(id); }
  // The screen in layer coordinates (y from the bottom edge).
  Size screenSize() const;
  // The width of a vertical scroll bar in the pinned style.
  int scrollBarWidth() const;
  void setPointer(Pointer pointer);
  // The system beep for a refused key; beeps() counts them, so that a test
  // can tell a refusal from a key that was merely dropped.
  void beep();
  int beeps() const { return beeps_; }
  Pointer pointer() const { return pointer_; }
  // Off: no top-level window of the process repaints (many list changes in
  // a row); on again: each repaints once. Shown by drawing().
  void setDrawing(bool on);
  bool drawing() const { return drawing_; }
  const std::string& program() const { return program_; }

  // The windows that live, in the order they were made.
  const std::vector<Window*>& windows() const { return windows_; }
  void registerWindow(Window* window);
  void deregisterWindow(Window* window);

  // The scale of the GUI's own intervals (1 but under a test build's
  // platform.ini).
  double timeScale() const { return timeScale_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Resources resources_;
  std::string program_;
  std::vector<Window*> windows_;
  Pointer pointer_ = Pointer::arrow;
  double timeScale_ = 1.0;
  bool drawing_ = true;
  bool inputHeld_ = false;
  int beeps_ = 0;
};

// The running application's resource string `id`: the one shortcut every
// window of the secondary programs names its texts with.
inline std::string app_text(uint16_t id) { return Application::current().string(id); }

}  // namespace corbel
