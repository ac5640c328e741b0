// The progress indicator (moraprog.h).
#include "ui/common/moraprog.h"

#include <algorithm>

#include "mora/co/date.h"
#include "platform/corbel/frame_ops.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morahelp.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvbas.h"

using mrxcv::ResString;

namespace {

constexpr unsigned kLabel0 = 4022, kLabel50 = 4023, kLabel100 = 4024, kScale = 4433, kHeading = 4425;
constexpr unsigned kText0 = 6360, kText50 = 6361, kText100 = 6362;

MoraHelp* help_of(Window* list) {
  auto* holder = dynamic_cast<HelpHolder*>(list);
  return holder != nullptr ? holder->_help() : nullptr;
}
constexpr unsigned kProgClose = 4382, kProgHelp = 4008, kButtonGroup = 20001;
constexpr unsigned kProgTitleChars = 70;
constexpr const char* kProgFn = "ProgressIndicator::SetValue";

}  // namespace

ProgressIndicator::ProgressIndicator(MoraDlg* owner, unsigned title_id, int minimum, int maximum, unsigned help_id)
    : ProgressIndicator(owner, owner, nullptr, title_id, minimum, maximum, help_id) {}

ProgressIndicator::ProgressIndicator(Window* owner, MoraDlg* dialog, ProgressOwner* list, unsigned title_id,
                                     int minimum, int maximum, unsigned help_id)
    : ModeLessDialog(owner, ResID(kDialogId)),
      label0_(this, ResID(kLabel0)),
      label50_(this, ResID(kLabel50)),
      label100_(this, ResID(kLabel100)),
      close_(this, ResID(kProgClose)),
      help_(this, ResID(kProgHelp)),
      scale_(this, kScale),
      heading_(this, ResID(kHeading)),
      owner_(owner),
      owningDialog_(dialog),
      owningList_(list) {
  UI_TRACE("ProgressIndicator constructor");
  _build();
  // The owner is busy while the indicator lives.
  if (owningDialog_ != nullptr) owningDialog_->_setProgressDisplayed(1);
  if (owningList_ != nullptr) owningList_->ProgressOn();
  CommonInit(title_id, minimum, maximum, help_id);
}

void ProgressIndicator::_build() {
  UI_TRACE("ProgressIndicator::_build");
  corbel::MultiCellCanvas* grid = _clientCanvas;
  const PlatformStyle none{};
  const PlatformStyle centred = corbel::default_style(corbel::WindowKind::staticText) | corbel::style::centred;
  heading_._setPositionAndStyle(grid, 2, 2, 4, 1, ResID(kHeading), centred);
  scale_._setPositionAndStyle(grid, 2, 3, 4, 1, ResID(kScale), none);
  label0_._setPositionAndStyle(grid, 2, 4, 1, 1, ResID(kText0), none);
  label50_._setPositionAndStyle(grid, 3, 4, 1, 1, ResID(kText50), centred);
  label100_._setPositionAndStyle(grid, 5, 4, 1, 1, ResID(kText100), none);
  // Close and Help stand in a group of the dialog's own, not in a button
  // row: the indicator has none.
  corbel::SetCanvas* buttons = _addSetCanvas(ResID(kButtonGroup), grid, 2, 6, 4, 1);
  const PlatformStyle push = corbel::default_style(corbel::WindowKind::pushButton);
  close_._setStyleSetCanv(buttons, ResID(kProgClose), push);
  help_._setStyleSetCanv(buttons, ResID(kProgHelp), push | corbel::style::noFocusOnClick);
  _setDefaultButton(&close_);
  const corbel::Size cell = grid->defaultCellSize();
  grid->setColumnWidth(6, cell.width).setColumnWidth(4, 20 * cell.width).setRowHeight(7, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point offset = _getOffset();
  for (FixedText* label : {&heading_, &label0_, &label50_, &label100_}) label->_migrate(canvas, offset);
  scale_._migrate(canvas, offset);
  for (PushButton* b : {&close_, &help_}) b->_migrate(canvas, offset, 0);
  auto* close = static_cast<corbel::PushButton*>(close_._platform());
  close->setGroupAndTab(true, true);
  close->setDefault();
  _tidyUp();
  // "50" stands at the height of "0", midway between "0" and the end of "100".
  const int x0 = label0_.GetPosition().X();
  const int right100 = label100_.GetPosition().X() + label100_.GetSize().Width();
  const int x50 = x0 + (right100 - x0 - label50_.GetSize().Width()) / 2;
  label50_.ChangePosition(Point(x50, label0_.GetPosition().Y()));
}

void ProgressIndicator::CommonInit(unsigned title_id, int minimum, int maximum, unsigned help_id) {
  UI_TRACE("ProgressIndicator::CommonInit");
  SetCaption(ResString(ResID(title_id), kProgTitleChars).Addr());
  minimum_ = minimum;
  maximum_ = maximum;
  value_ = minimum;
  helpId_ = help_id;
  shown_ = 0;
  ownerDisabled_ = 0;
  startTime_ = 0;
  co_trc2(tws, 3, 0, "ProgressIndicator::CommonInit", "min  = %d", minimum_);
  co_trc2(tws, 3, 0, "ProgressIndicator::CommonInit", "max  = %d", maximum_);
  co_trc2(tws, 3, 0, "ProgressIndicator::CommonInit", "val  = %d", value_);
  if (owner_ != nullptr) owner_->ChangePointer(tws->busy_pointer);
  OSProgressInit();
}

ProgressIndicator::~ProgressIndicator() {
  UI_TRACE("ProgressIndicator destructor");
  Window::Hide();
  if (owner_ != nullptr) {
    owner_->ChangePointer(tws->normal_pointer);
    if (ownerDisabled_ != 0) owner_->Enable();
  }
  if (owningDialog_ != nullptr) owningDialog_->_setProgressDisplayed(0);
  if (owningList_ != nullptr) owningList_->ProgressOff();
}

void ProgressIndicator::Start() {
  UI_TRACE("ProgressIndicator::Start");
  startTime_ = co_time_now(tws);
}

bool ProgressIndicator::worthShowing(int percent) const {
  const double elapsed = static_cast<double>(co_time_now(tws) - startTime_);
  const double total = percent == 0 ? 0.0 : elapsed * 100.0 / percent;
  co_trc2(tws, 3, 0, kProgFn, "elapsed time = %f", elapsed);
  co_trc2(tws, 3, 0, kProgFn, "percent      = %d", percent);
  co_trc2(tws, 3, 0, kProgFn, "total time   = %f", total);
  return elapsed > 1 && total > 5 && total - elapsed > 2;
}

void ProgressIndicator::SetValue(int value) {
  UI_TRACE("ProgressIndicator::SetValue");
  value_ = value;
  // No range to divide: the operation is as done as it can be. The product
  // is taken in 64 bits, so that a large range cannot overflow it.
  const int64_t range = int64_t{maximum_} - minimum_;
  const int64_t raw = range == 0 ? 100 : (int64_t{value} - minimum_) * 100 / range;
  co_trc2(tws, 3, 0, kProgFn, "value = %d, percent = %lld", value, static_cast<long long>(raw));
  const int percent = static_cast<int>(std::clamp<int64_t>(raw, 0, 100));
  percent_ = percent;
  scale_.SetValue(percent);
  if (shown_ == 0 && worthShowing(percent)) {
    co_trc2(tws, 3, 0, kProgFn, "Showing progress indicator");
    ModeLessDialog::Show(0);
    EnsureModal();
    shown_ = 1;
  }
  if (shown_ != 0) OS_PROCESS_LOOP();
}

void ProgressIndicator::Hide() {
  UI_TRACE("ProgressIndicator::Hide");
  Window::Hide();
  if (ownerDisabled_ == 0 && owner_ != nullptr) {
    owner_->Disable();
    ownerDisabled_ = 1;
  }
  OS_PROCESS_LOOP();
}

void ProgressIndicator::Help() {
  UI_TRACE("ProgressIndicator::Help");
  MoraHelp* help = owningDialog_ != nullptr ? owningDialog_->help_display()
                   : owningList_ != nullptr ? help_of(owner_)
                                            : nullptr;
  if (help != nullptr) help->Show(this, helpId_, 0);
}

void ProgressIndicator::EnsureModal() {
  UI_TRACE("ProgressIndicator::EnsureModal");
  co_trc2(tws, 2, 0, "ProgressIndicator::EnsureModal", "Setting modality....");
  if (_frame() == nullptr) ui_fatal();
  // In front of the owner that waits for the operation, and open to input
  // while the owner is shown modally.
  if (owner_ != nullptr && owner_->_frame() != nullptr) corbel::frame_set_owner(*_frame(), *owner_->_frame());
  corbel::frame_to_top(*_frame());
}

void ProgressIndicator::ButtonClick(ControlEvt event) {
  UI_TRACE("ProgressIndicator::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kProgClose:
      Hide();
      break;
    case kProgHelp:
      Help();
      break;
    default: Window::ButtonClick(event); break;
  }
}

void ProgressSteps::step(int value) {
  if (indicator_ == nullptr || last_ == value) return;
  last_ = value;
  indicator_->SetValue(value);
}
