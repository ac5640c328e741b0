// The framework's dialog (mrxcvdlg.h): its frame and canvases, the button
// row, the two layout phases and the dead-window hand-off.
#include "ui/mrxcvdlg.h"

#include <algorithm>

#include "platform/corbel/frame_ops.h"
#include "ui/mrxcvapp.h"

namespace {

constexpr int kButtonRowHeight = 40;
constexpr unsigned int kHelpButtonId = 4008;

}  // namespace

DialogWindow::_ButtonsCanvas::_ButtonsCanvas(unsigned long id, DialogWindow* dialog)
    : corbel::SetCanvas(static_cast<uint16_t>(id), dialog->_frame()) {}

DialogWindow::DialogWindow(Window* owner, ResID id, uint32_t frameStyle) : dialogId_(id), owner_(owner) {
  UI_TRACE("DialogWindow constructor");
  // The layer's frame has one style; the caller's bits are kept for the
  // frame's own operations.
  (void)frameStyle;
  frame_ = new corbel::Frame(static_cast<uint16_t>(dialogId_), "", corbel::Rect{0, 0, 0, 0});
  _clientCanvas = new corbel::MultiCellCanvas(kClientCanvasId, frame_);
  dialogCanvas_ = new corbel::Canvas(kDialogCanvasId, frame_);
  dialogCanvas_->show(false);
  set_gui_font(*_clientCanvas);
  set_gui_font(*dialogCanvas_);
  frame_->setClient(_clientCanvas);
  _startEvents();
  glbClickHandler.handleEventsFor(frame_);
}

DialogWindow::~DialogWindow() {
  UI_TRACE("DialogWindow destructor");
  selectHandler_.stopHandlingEventsFor(dialogCanvas_);
  editHandler_.stopHandlingEventsFor(dialogCanvas_);
  glbClickHandler.stopHandlingEventsFor(frame_);
  if (owner_ != nullptr && owner_->_frame() != nullptr) owner_->_frame()->setFocus();
  for (int i = 0; i < buttonCount_; ++i) {
    delete buttons_[i];
    buttons_[i] = nullptr;
  }
  delete buttonRow_;
  buttonRow_ = nullptr;
  routedCanvas_ = nullptr;
  // The canvases go now: a frame that waits for the idle tick holds none.
  frame_->setClient(nullptr);
  delete dialogCanvas_;
  dialogCanvas_ = nullptr;
  delete _clientCanvas;
  _clientCanvas = nullptr;
  _stopEvents();
  if (frameIsIdle())
    delete frame_;
  else
    _thisApp->_storeDeadWindow(frame_);
  frame_ = nullptr;
}

PushButton* DialogWindow::_addPushButton(ResID id, int position, int isDefault) {
  UI_TRACE("DialogWindow::_addPushButton");
  // The row holds ten buttons; no dialog comes near it.
  if (buttonCount_ >= kMaxButtons) ui_fatal();
  int index = buttonCount_;
  if (position != -1 && position != -2) {
    index = std::clamp(position, 0, static_cast<int>(buttonCount_));
    std::move_backward(buttons_ + index, buttons_ + buttonCount_, buttons_ + buttonCount_ + 1);
  }
  ++buttonCount_;
  buttons_[index] = new PushButton(this, id);
  if (isDefault != 0) default_ = buttons_[index];
  return ui_trc_.ret_ptr(buttons_[index]);
}

corbel::Canvas* DialogWindow::_sizeClient() {
  UI_TRACE("DialogWindow::_sizeClient");
  corbel::Frame& frame = needFrame();
  if (buttonCount_ != 0) {
    buttonRow_ = new _ButtonsCanvas(kButtonRowId, this);
    corbel::frame_add_extension(frame, *buttonRow_, kButtonRowHeight);
    for (int i = 0; i < buttonCount_; ++i) {
      PlatformStyle style = corbel::default_style(corbel::WindowKind::pushButton);
      if (static_cast<unsigned int>(buttons_[i]->GetID()) == kHelpButtonId) style = style | corbel::style::noFocusOnClick;
      buttons_[i]->_setStyleSetCanv(buttonRow_, buttons_[i]->GetID(), style);
    }
  }
  // Laid out where the user does not see it.
  frame.moveSizeTo(corbel::Rect{glbOffscreen.X(), glbOffscreen.Y(), 10, 10});
  frame.showModeless();
  _clientCanvas->show(true);
  corbel::frame_apply_layout(frame);
  const corbel::Size row = buttonRow_ != nullptr ? buttonRow_->minimumSize() : corbel::Size{};
  corbel::Size client = _clientCanvas->minimumSize();
  if (client.width < row.width) {
    client.width = row.width;
    _clientCanvas->moveSizeTo(corbel::Rect{0, 0, client.width, client.height});
    _clientCanvas->show(false);
    _clientCanvas->show(true);
  }
  const corbel::Size outer = corbel::frame_size_for_client(frame, client);
  frame.moveSizeTo(corbel::Rect{glbOffscreen.X(), glbOffscreen.Y(), outer.width, outer.height});
  corbel::frame_apply_layout(frame);
  if (buttonRow_ != nullptr) buttonRow_->setMinimumSize(buttonRow_->size());
  const corbel::Rect area = _clientCanvas->rect();
  dialogCanvas_->moveSizeTo(corbel::Rect{area.x, area.y, area.width, area.height});
  for (int i = 0; i < buttonCount_; ++i) {
    PushButton* b = buttons_[i];
    b->_migrate(dialogCanvas_, Point(0, 0), 0);
    auto* layer = static_cast<corbel::PushButton*>(b->_platform());
    layer->setGroupAndTab(i == 0, i == 0);
    layer->setDefault(b == default_);
  }
  return ui_trc_.ret_ptr(dialogCanvas_);
}

Point DialogWindow::_getOffset() {
  UI_TRACE("DialogWindow::_getOffset");
  return Point(0, buttonRow_ != nullptr ? buttonRow_->minimumSize().height : 0);
}

void DialogWindow::_tidyUp() {
  UI_TRACE("DialogWindow::_tidyUp");
  corbel::Frame& frame = needFrame();
  if (buttonRow_ != nullptr) corbel::frame_remove_extension(frame, *buttonRow_);
  frame.setClient(dialogCanvas_);
  frame.show(false);
  selectHandler_._setOwner(this);
  editHandler_._setOwner(this);
  selectHandler_.handleEventsFor(dialogCanvas_);
  editHandler_.handleEventsFor(dialogCanvas_);
  routedCanvas_ = dialogCanvas_;
}
