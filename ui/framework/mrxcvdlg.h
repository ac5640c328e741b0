// The framework's dialog, built in code in two phases.
//
//   1. The constructor makes the frame (hidden), the grid canvas 4097 as
//      its client and the plain dialog canvas 4098; the dialog places its
//      controls in the grid's cells and adds its push buttons.
//   2. _sizeClient lays the grid and the button row 4099 (a frame
//      extension below the client) out with the frame shown off screen,
//      sizes the frame to the result and re-creates the buttons on the
//      dialog canvas; _getOffset gives the row's height, by which every
//      control the grid placed is moved as it migrates to the dialog
//      canvas; _tidyUp drops the row from the frame, makes the dialog
//      canvas the frame's client, hides the frame and routes the canvas's
//      selection, edit and scroll events to the dialog.
//   3. Shown (modally by the dialog base, or by ModeLessDialog::Show), it
//      stands at the layer's cascade origin, moved back onto the screen
//      where its top or right edge would leave it. EndDlg stores the result
//      and dismisses the frame; the frame's close is a click on Cancel (2).
//
// Invariants:
//   1. _sizeClient and _tidyUp run once each, in this order, after every
//      _addPushButton and _addSetCanvas.
//   2. A dialog destroyed inside one of its own event operations hands its
//      frame to App::_storeDeadWindow; its handlers are detached first, so
//      the frame that waits never reaches them.
//   3. The button list holds kMaxButtons buttons: _addPushButton refuses
//      another (it returns null) and never writes past the list.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/corbel/control.h"
#include "platform/corbel/window.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/framework/mrxcvwnd.h"

namespace corbel {
class SystemMenu;
class Title;
}

// Where a frame at `frame` (lower-left and upper-right corners) stands once
// moved back onto a screen of `screen`: its top lowered below the screen's
// top edge, or its bottom at 0 when it is taller than that allows, and its
// right edge brought in the same way; off the left or bottom edge it stays.
Point dialog_on_screen(const Oblong& frame, const Dimension& screen);

class DialogWindow : public Window {
 public:
  static constexpr uint16_t kClientCanvasId = 4097;
  static constexpr uint16_t kDialogCanvasId = 4098;
  static constexpr uint16_t kButtonRowId = 4099;
  static constexpr int kMaxButtons = 10;

  DialogWindow(Window* owner, ResID id, uint32_t frameStyle);
  ~DialogWindow() override;

  // Null, with a trace line, when the list is full.
  PushButton* _addPushButton(ResID id, int position, int isDefault);
  // A group canvas `id` with no margin in the cells (column, row) onward
  // of `parent` (the client canvas or another multi-cell canvas): the
  // controls set into it (_setStyleSetCanv) stand side by side in call
  // order at their natural sizes, and migrate with in-cell flag 0. The
  // dialog deletes it with itself.
  corbel::SetCanvas* _addSetCanvas(ResID id, corbel::MultiCellCanvas* parent, int column, int row, int columnSpan,
                                   int rowSpan);
  void _setFocusControl(Control* control) { focus_ = control; }
  void _setDefaultButton(PushButton* button) { default_ = button; }
  corbel::Canvas* _sizeClient();
  Point _getOffset();
  void _tidyUp();

  void EndDlg(int rc);
  int GetResult() const;
  void SetCaption(const char* text);

  corbel::MultiCellCanvas* _clientCanvas = nullptr;
  corbel::Canvas* _dialogCanvas() const { return dialogCanvas_; }
  int _buttonCount() const { return buttonCount_; }
  PushButton* _button(int i) const { return buttons_[i]; }
  corbel::SetCanvas* _buttonRow() const { return buttonRow_; }

 protected:
  // The frame's close is a click on Cancel.
  void Close(Event event) override;
  // Moves the frame to the cascade origin and back onto the screen, then
  // gives the focus to the focus control (the frame without one).
  void _placeOnScreen();

 private:
  // The button row: a set canvas whose buttons stand side by side at their
  // natural sizes.
  class _ButtonsCanvas : public corbel::SetCanvas {
   public:
    _ButtonsCanvas(unsigned long id, DialogWindow* dialog);
  };

  PushButton* buttons_[kMaxButtons] = {};
  PushButton* default_ = nullptr;
  int16_t buttonCount_ = 0;
  int32_t result_ = 0;
  CanvasSelectHandler selectHandler_;
  CanvasEditHandler editHandler_;
  CanvasScrollHandler scrollHandler_;
  corbel::Title* title_ = nullptr;
  // Its Size item disabled: a dialog keeps the size its layout gave it.
  corbel::SystemMenu* systemMenu_ = nullptr;
  uint32_t dialogId_;
  _ButtonsCanvas* buttonRow_ = nullptr;
  std::vector<std::unique_ptr<corbel::SetCanvas>> setCanvases_;
  corbel::Canvas* dialogCanvas_ = nullptr;
  Control* focus_ = nullptr;
  Window* owner_;
};

// A dialog shown without a modal loop.
class ModeLessDialog : public DialogWindow {
 public:
  ModeLessDialog(Window* owner, ResID id);
  // Places the frame (as DialogWindow::_placeOnScreen) and shows it;
  // returns at once. The state is not used.
  void Show(ShowState state) override;
};
