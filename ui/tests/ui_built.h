// A dialog of the in-process tests, built as the GUI builds one: the test
// places the controls in the grid and migrates them; the frame is shown
// after, so that visibility reads as the user's.
#pragma once
#include <functional>

#include "platform/corbel/control.h"
#include "ui/framework/mrxcvdlg.h"

namespace ui_test {

// The style of a control the test places without one of its own.
inline constexpr PlatformStyle kNoStyle{};

struct Built {
  explicit Built(int buttons = 0) : dialog(nullptr, ResID(7000), 0) {
    if (buttons > 0) dialog._addPushButton(ResID(4001), -1, 1);
  }
  void finish(const std::function<void(corbel::MultiCellCanvas*)>& place,
              const std::function<void(corbel::Canvas*, Point)>& migrate) {
    place(dialog._clientCanvas);
    corbel::Canvas* canvas = dialog._sizeClient();
    migrate(canvas, dialog._getOffset());
    dialog._tidyUp();
    dialog._frame()->showModeless();
  }
  DialogWindow dialog;
};

template <class T>
T& layer(Control& c) {
  return *static_cast<T*>(c._platform());
}

}  // namespace ui_test
