// The progress window of the software-preparation program: one line of
// text over a percentage indicator, with an optional push button, while a
// long step (a change file's build and cataloguing) runs.
//
//   id  window             where
//    1  client canvas      the frame's client
//    2  button canvas      client cell (2, 6), only with a button
//    3  indicator          client cell (2, 4): 101 ticks, 0 to 100 per cent
//    4  step text          client cell (2, 2)
//    6  push button        button canvas cell (2, 1): ends a modal run with 1
//
// The frame is 400 x 200 pixels, 400 x 300 with a button, both at
// x = (screen width - 400) / 2, y = (screen height - 300) / 2.
//
// Threads: the window and its controls are the GUI thread's. setProgress
// called on another thread is handed over to the GUI thread (the window
// must live while the call is made); a worker that may outlive the window
// keeps an SwpProgressReport instead, whose values are dropped once the
// window has gone.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/corbel/iclass.h"

// What a worker thread keeps of a progress window: its handle.
class SwpProgressReport {
 public:
  explicit SwpProgressReport(uint64_t handle) : handle_(handle) {}
  // Any thread: the value reaches the window on the GUI thread, or nothing
  // when the window has gone.
  void setProgress(uint32_t percent, std::optional<std::string> text = std::nullopt) const;

 private:
  uint64_t handle_;
};

class SwpProgressWindow : public corbel::IFrameWindow, public corbel::ICommandHandler {
 public:
  static constexpr uint16_t kButtonId = 6;
  static constexpr uint32_t kAdvance = 0xFFFFFFFFu;  // -1: one tick on

  // The title text is the resource string `titleId`, also the window's id;
  // a button text id of 0 means no button. Not shown yet.
  SwpProgressWindow(uint16_t titleId, corbel::Window* owner, uint16_t buttonTextId);
  ~SwpProgressWindow() override;

  // Shows `text` when given; kAdvance moves one tick on from the arm, 100
  // or more (unsigned) shows 100, a smaller value than the last moves the
  // arm back.
  void setProgress(uint32_t percent, const char* text = nullptr);
  uint32_t currentPercent() const { return currentPercent_; }
  SwpProgressReport report() const { return SwpProgressReport(handle_); }

 protected:
  bool command(corbel::Event& event) override;

 private:
  void applyProgress(uint32_t percent, const std::optional<std::string>& text);
  friend class SwpProgressReport;
  struct Widgets;
  std::unique_ptr<Widgets> widgets_;
  uint32_t currentPercent_ = 0;
  uint64_t handle_ = 0;
};
