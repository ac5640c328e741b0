// The application of a test process that makes the library's windows
// in-process, offscreen: made once, by the first test that asks, for the
// program `program` whose resources are <resourceDir>/<program>.res, and
// kept to the process's end.
//
// With it, what the in-process notebook tests share: a window by its id,
// a frame's button pressed, and an action run once a modal frame shows.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "platform/corbel/app.h"
#include "platform/corbel/event.h"
#include "platform/corbel/window.h"

// The font and platform libraries under the toolkit keep what they load
// until the process ends: the kit's suppressions, by library name. Here
// once, so that the tests that share this header share a unity unit too.
extern "C" __attribute__((weak, used)) const char* __lsan_default_options() {
  return "suppressions=" KVX_GUI_LSAN_SUPP;
}

namespace swp_test {

inline corbel::Application& offscreen_application(const char* program, const std::string& resourceDir) {
  static corbel::Application* app = nullptr;
  if (app == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static std::string name;
    name = program;
    static char* argv[] = {name.data(), nullptr};
    app = new corbel::Application(argc, argv, program, resourceDir);
  }
  return *app;
}

// The first window of the process with `id`, or null.
inline corbel::Window* window(uint16_t id) {
  for (corbel::Window* w : corbel::Application::current().windows())
    if (w->id() == id) return w;
  return nullptr;
}

// The push button `id` of the frame `frame`, pressed.
inline void press(uint16_t frame, uint16_t id) {
  for (corbel::Window* w : corbel::Application::current().windows())
    if (w->id() == id && w->frame() != nullptr && w->frame()->id() == frame) static_cast<corbel::PushButton*>(w)->press();
}

// Once the frame of `id` is shown (a modal run of the code under test),
// `act` runs once on the GUI thread.
class WhenShown : public corbel::Handler {
 public:
  WhenShown(corbel::Frame& owner, uint16_t id, std::function<void()> act)
      : timer_(&owner, 1), id_(id), act_(std::move(act)) {
    handleEventsFor(&owner);
    timer_.start(1);
  }
  ~WhenShown() override { stopHandlingEventsFor(timer_.owner()); }
  bool dispatchHandlerEvent(corbel::Event& event) override {
    if (event.msg() != corbel::kMsgTimer || act_ == nullptr) return false;
    corbel::Window* shown = window(id_);
    if (shown == nullptr || !shown->isVisible()) return false;
    timer_.stop();
    std::function<void()> act = std::move(act_);
    act_ = nullptr;
    act();
    return true;
  }

 private:
  corbel::Timer timer_;
  uint16_t id_;
  std::function<void()> act_;
};

}  // namespace swp_test
