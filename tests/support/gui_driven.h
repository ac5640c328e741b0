// Windows of the test's own process driven as a user drives them: the test
// shows a window modally on its own thread while a second thread talks to
// this process's UI test port. The port answers through the GUI thread's
// event loop, so that loop runs until the steps are done, also when what
// was shown ended before they expected it.
//
//   kvxtest::show_driven(*app_, dialog, 1021, [&](kvxtest::GuiProcess& gui) {
//     EXPECT_EQ(gui.request("click 1021 4382"), "ok");
//   });
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/corbel/app.h"
#include "tests/road.h"
#include "tests/support/ui_driver.h"
#include "ui/common/moradlg.h"
#include "ui/framework/mrxcvapp.h"

namespace kvxtest {

// The test's own process made a GUI process: the application over the
// programs' resources and the framework's registry, which every control
// placed on a dialog joins. start() in SetUp, stop() in TearDown.
class OwnGuiApp {
 public:
  void start() {
    app_ = std::make_unique<corbel::Application>(argc_, argv_, "qlongui", road::bin());
    _thisApp = new App;
  }
  void stop() {
    delete _thisApp;
    _thisApp = nullptr;
    app_.reset();
  }
  corbel::Application& app() { return *app_; }

 private:
  int argc_ = 1;
  char name_[8] = "qlongui";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<corbel::Application> app_;
};

using DriverSteps = std::function<void(GuiProcess&)>;

// Waits for the dialog `frame` to end after its last step. A box nobody
// expected would hold it open: it fails the test with its text and is
// answered, and the dialog is ended by Cancel.
inline void end_dialog(GuiProcess& gui, int frame) {
  Json dump;
  gui_wait([&] {
    dump = gui.dump();
    return shown_frame(dump, frame) == nullptr || !dump["boxes"].items().empty();
  }, 30);
  for (const Json& box : dump["boxes"].items()) {
    ADD_FAILURE() << "a box: " << shown_summary(dump);
    gui.act("press " + std::to_string(box["id"].asInt()) + " ok");
  }
  if (shown_frame(gui.dump(), frame) != nullptr) gui.act("click " + std::to_string(frame) + " 2");
}

// `modal` runs on this thread (it shows something modally) while `steps`
// drive it from a second one.
inline void run_driven(corbel::Application& app, const std::function<void()>& modal, const DriverSteps& steps) {
  std::atomic<bool> done{false};
  std::string failure;
  std::thread driver([&] {
    GuiProcess gui;
    if (gui.attach(::getpid(), failure)) steps(gui);
    done = true;
  });
  modal();
  while (!done) {
    app.processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  driver.join();
  EXPECT_TRUE(failure.empty()) << failure;
}

// The dialog shown modally; `steps` start once its frame `frame` is shown
// (or, failing the test, after 30 s: they may still end what came instead).
inline void show_driven(corbel::Application& app, MoraDlg& dialog, int frame, const DriverSteps& steps) {
  run_driven(app, [&] { dialog.Show(0); }, [&](GuiProcess& gui) {
    GuiWant shown;
    shown.frame = frame;
    std::string error;
    if (!gui.await(shown, 30, error)) ADD_FAILURE() << error;
    steps(gui);
  });
}

// The boxes `run` shows, in order, each answered OK as it comes, each
// titled `title` at its start. The port answers through this thread's event
// loop, so the loop runs until the driver is done, also once `run` has
// returned. `answer` is the port's word for the answer: "close" closes a
// box of OK alone as its OK does, with no click (a click leaves the toolkit
// a pointer device that an application ended at the program's exit
// outlives).
inline std::vector<std::string> boxes_of(corbel::Application& app, const std::function<void()>& run,
                                         const std::string& title, const std::string& answer = "ok") {
  std::vector<std::string> texts;
  std::atomic<bool> ran{false};
  run_driven(
      app,
      [&] {
        run();
        ran = true;
      },
      [&](GuiProcess& gui) {
        while (!ran) {
          const Json boxes = gui.dump()["boxes"];
          if (boxes.size() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
          }
          texts.push_back(boxes[0]["text"].asString());
          EXPECT_EQ(boxes[0]["title"].asString().rfind(title, 0), 0u) << boxes[0]["title"].asString();
          EXPECT_EQ(gui.request("press " + std::to_string(boxes[0]["id"].asInt()) + " " + answer), "ok");
          // The next box, if any, comes once this one is gone.
          gui_wait([&] { return ran || gui.dump()["boxes"].size() == 0; }, 10);
        }
      });
  return texts;
}

// After a driver's steps, whatever they left open ends, so that the modal
// side returns even when a step failed: each box left fails the test with
// its text and is answered, then each of `frames` still shown gets Cancel
// (2), the last shown first.
inline void end_left_open(GuiProcess& gui, const std::vector<int>& frames) {
  for (int round = 0; round < 10; ++round) {
    const Json dump = gui.dump();
    bool open = false;
    for (const Json& box : dump["boxes"].items()) {
      ADD_FAILURE() << "a box left open: " << shown_summary(dump);
      gui.act("press " + std::to_string(box["id"].asInt()) + " ok");
      open = true;
    }
    for (auto f = frames.rbegin(); !open && f != frames.rend(); ++f) {
      if (shown_frame(dump, *f) == nullptr) continue;
      gui.act("click " + std::to_string(*f) + " 2");
      open = true;
    }
    if (!open) return;
  }
}

}  // namespace kvxtest
