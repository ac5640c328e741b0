// The hidden window of a GUI process on the process's own loop: the window
// (platform/hidden_window.h) made without a thread, its queue and timer
// watched by the loop, so that its procedure runs on the GUI thread between
// the other events and never beside a window procedure.
//
// Made after the Application, destroyed before it.
#pragma once
#include <memory>

#include "platform/hidden_window.h"

namespace corbel {

class HiddenLoopWindow {
 public:
  HiddenLoopWindow();
  ~HiddenLoopWindow();
  HiddenLoopWindow(const HiddenLoopWindow&) = delete;
  HiddenLoopWindow& operator=(const HiddenLoopWindow&) = delete;

  // 0 or an errno value (EEXIST while the process has a hidden window).
  int create(const char* class_name, const char* title, plat::WindowProc proc, void* create_param);
  // Stops the watch and destroys the window; the procedure may call it.
  void destroy();
  plat::HiddenWindow& window() { return window_; }

 private:
  struct Watch;
  plat::HiddenWindow window_;
  std::unique_ptr<Watch> watch_;
};

}  // namespace corbel
