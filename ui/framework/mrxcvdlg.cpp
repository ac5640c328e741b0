// The framework's dialog (mrxcvdlg.h): its frame and canvases, the button
// row, the two layout phases and the dead-window hand-off.
#include "ui/framework/mrxcvdlg.h"

#include <algorithm>

#include "platform/corbel/frame_ops.h"
#include "ui/framework/mrxcvapp.h"

namespace {

constexpr int kButtonRowHeight = 40;
constexpr unsigned int kHelpButtonId = 4008;
constexpr unsigned int kCancelButtonId = 2;

// What the placement traces for one edge: over it, too big, moved back.
struct EdgeTexts {
  const char* exceeds;
  const char* tooBig;
  const char* moved;
};

// The low coordinate of a span [low, high] brought back below `limit`.
int32_t bring_in(int32_t low, int32_t high, int32_t limit, const EdgeTexts& texts) {
  const int32_t excess = high - limit;
  if (excess <= 0) return low;
  co_trc2(tws, 3, 0, "dialog_on_screen", "%s", texts.exceeds);
  co_trc2(tws, 3, 0, "dialog_on_screen", "%s", low < excess ? texts.tooBig : texts.moved);
  return low < excess ? 0 : low - excess;
}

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
  systemMenu_ = new corbel::SystemMenu(*frame_);
  systemMenu_->enableSize(false);
  frame_->setClient(_clientCanvas);
  _startEvents();
  glbClickHandler.handleEventsFor(frame_);
}

DialogWindow::~DialogWindow() {
  UI_TRACE("DialogWindow destructor");
  selectHandler_.stopHandlingEventsFor(dialogCanvas_);
  editHandler_.stopHandlingEventsFor(dialogCanvas_);
  scrollHandler_.stopHandlingEventsFor(dialogCanvas_);
  glbClickHandler.stopHandlingEventsFor(frame_);
  if (owner_ != nullptr && owner_->_frame() != nullptr) owner_->_frame()->setFocus();
  for (int i = 0; i < buttonCount_; ++i) {
    delete buttons_[i];
    buttons_[i] = nullptr;
  }
  delete buttonRow_;
  buttonRow_ = nullptr;
  setCanvases_.clear();
  delete title_;
  title_ = nullptr;
  delete systemMenu_;
  systemMenu_ = nullptr;
  routedCanvas_ = nullptr;
  scrollRouted_ = false;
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
  if (buttonCount_ >= kMaxButtons) {
    co_trc2(tws, 4, 0, "DialogWindow::_addPushButton", "button %u refused: the row holds %d buttons",
            static_cast<unsigned int>(id), kMaxButtons);
    return ui_trc_.ret_ptr<PushButton>(nullptr);
  }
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

corbel::SetCanvas* DialogWindow::_addSetCanvas(ResID id, corbel::MultiCellCanvas* parent, int column, int row,
                                               int columnSpan, int rowSpan) {
  UI_TRACE("DialogWindow::_addSetCanvas");
  if (parent == nullptr) ui_fatal();
  auto& canvas = setCanvases_.emplace_back(
      std::make_unique<corbel::SetCanvas>(static_cast<uint16_t>(static_cast<unsigned int>(id)), parent));
  canvas->setMargins(0, 0);
  parent->addToCell(canvas.get(), column, row, columnSpan, rowSpan);
  return ui_trc_.ret_ptr(canvas.get());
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
  scrollHandler_._setOwner(this);
  selectHandler_.handleEventsFor(dialogCanvas_);
  editHandler_.handleEventsFor(dialogCanvas_);
  scrollHandler_.handleEventsFor(dialogCanvas_);
  routedCanvas_ = dialogCanvas_;
  scrollRouted_ = true;
}

void DialogWindow::EndDlg(int rc) {
  UI_TRACE("DialogWindow::EndDlg");
  result_ = rc;
  needFrame().dismiss(0);
  if (owner_ != nullptr && owner_->_frame() != nullptr) owner_->_frame()->setFocus();
}

int DialogWindow::GetResult() const {
  UI_TRACE("DialogWindow::GetResult");
  return ui_trc_.ret_int(result_);
}

void DialogWindow::SetCaption(const char* text) {
  UI_TRACE("DialogWindow::SetCaption");
  const char* caption = text != nullptr ? text : "";
  if (title_ == nullptr)
    title_ = new corbel::Title(needFrame(), caption);
  else
    title_->setText(caption);
}

void DialogWindow::Close(Event) {
  UI_TRACE("DialogWindow::Close");
  ButtonClick(ControlEvt(ResID(kCancelButtonId)));
}

Point dialog_on_screen(const Oblong& frame, const Dimension& screen) {
  UI_TRACE("dialog_on_screen");
  static const EdgeTexts top{"Window exceeds top of screen - try to move down",
                             "Window too big to fit on screen - move to extreme bottom",
                             "Move window down so all is visible"};
  static const EdgeTexts right{"Window exceeds right of screen - try to move left",
                               "Window too big to fit on screen - move to extreme left",
                               "Move window left so all is visible"};
  const int32_t y = bring_in(frame.Bottom(), frame.Top(), screen.Height(), top);
  const int32_t x = bring_in(frame.Left(), frame.Right(), screen.Width(), right);
  return Point(x, y);
}

void DialogWindow::_placeOnScreen() {
  UI_TRACE("DialogWindow::_placeOnScreen");
  corbel::Frame& frame = needFrame();
  const corbel::Size size = frame.size();
  const corbel::Point origin = corbel::frame_cascade_origin();
  co_trc2(tws, 3, 0, "DialogWindow::_placeOnScreen", "Moving window back onto desktop");
  const Point at = dialog_on_screen(Oblong(origin.x, origin.y, origin.x + size.width, origin.y + size.height),
                                    Dimension(glbScrnWidth, glbScrnHeight));
  co_trc2(tws, 3, 0, "DialogWindow::_placeOnScreen", "Moving window to (%d,%d)", at.X(), at.Y());
  frame.moveSizeTo(corbel::Rect{at.X(), at.Y(), size.width, size.height});
  co_trc2(tws, 3, 0, "DialogWindow::_placeOnScreen", "Getting input focus");
  if (focus_ != nullptr)
    focus_->SetFocus();
  else
    frame.setFocus();
}

ModeLessDialog::ModeLessDialog(Window* owner, ResID id) : DialogWindow(owner, id, 0) {
  UI_TRACE("ModeLessDialog constructor");
}

void ModeLessDialog::Show(ShowState) {
  UI_TRACE("ModeLessDialog::Show");
  _placeOnScreen();
  needFrame().showModeless();
}
