// The install options dialog (mrxgicio.h).
#include "ui/request_dialogs/mrxgicio.h"

#include "ui/framework/gi_tws.h"
#include "ui/request_dialogs/mrxgicir.h"

namespace {

constexpr uint16_t kOn = 16, kOff = 48;

}  // namespace

struct InstOptionsWnd::Variant {
  unsigned dialog, title;
  HELP_TABLE_ENTRY* help;
  unsigned short help_entries;
  uint16_t buttons;
};

namespace {

// The help tables: the rows every variant has, then each variant's own.
#define KVX_INSTALL_OPTIONS_HELP                                                                              \
  {4044, 1170}, {4048, 1170}, {4049, 1170}, {4053, 1170}, {4445, 1170}, {4176, 1170}, {5143, 1170}, {6104, 1052}, \
      {6105, 1053}, {6118, 6043}, {6119, 6044}, {6120, 6045}, {6121, 6046}, {6122, 6047}, {4001, 75}
HELP_TABLE_ENTRY kRequestHelp[] = {KVX_INSTALL_OPTIONS_HELP, {4292, 1176}, {2, 76}, {4008, 3017}};
HELP_TABLE_ENTRY kPlanEntryHelp[] = {KVX_INSTALL_OPTIONS_HELP, {4292, 1176}, {2, 76}, {4008, 7684}};
HELP_TABLE_ENTRY kDisplayHelp[] = {KVX_INSTALL_OPTIONS_HELP, {4008, 7683}};
#undef KVX_INSTALL_OPTIONS_HELP
static_assert(std::size(kRequestHelp) == 18 && std::size(kDisplayHelp) == 16);

InstOptionsWnd::Variant variant_of(uint32_t planFunct, DialogMode mode) {
  constexpr uint16_t kEditButtons = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
  constexpr unsigned kWithCoreqs = 7041;
  if (planFunct == 0) return {InstOptionsWnd::kRequestId, 3017, kRequestHelp, 18, kEditButtons};
  const bool coreqs = planFunct == 2;
  if (mode == kDisplayMode)
    return {InstOptionsWnd::kDisplayId, coreqs ? kWithCoreqs : 7683u, kDisplayHelp, 16,
            MoraDlg::kButtonOk | MoraDlg::kButtonHelp};
  return {InstOptionsWnd::kPlanEntryId, coreqs ? kWithCoreqs : 7684u, kPlanEntryHelp, 18, kEditButtons};
}

void enable(Control& c, bool on) {
  if (on)
    c.Enable();
  else
    c.Disable();
}

// `box` enabled while `leader` is checked; cleared with it.
void follow(CheckBox& box, CheckBox& leader) {
  const bool on = leader.isChecked() != 0;
  if (!on) box.SetChecked(0);
  enable(box, on);
}

}  // namespace

InstOptionsWnd::InstOptionsWnd(Window* parent, install_req* install, v_inst_drv_struc* driver, CoreqList* coreqs,
                               int* coreqFlag, uint16_t* ignoreStatus, uint16_t* disconnectedMode,
                               uint32_t planFunct, DialogMode mode)
    : InstOptionsWnd(parent, variant_of(planFunct, mode), install, driver, coreqs, coreqFlag, ignoreStatus,
                     disconnectedMode, planFunct, mode) {}

InstOptionsWnd::InstOptionsWnd(Window* parent, const Variant& v, install_req* install, v_inst_drv_struc* driver,
                               CoreqList* coreqs, int* coreqFlag, uint16_t* ignoreStatus, uint16_t* disconnectedMode,
                               uint32_t planFunct, DialogMode mode)
    : MoraDlg(parent, static_cast<unsigned short>(v.dialog), static_cast<unsigned short>(v.title), 0,
              v.help_entries, v.help, v.buttons, 0),
      activation_(this, ResID(kActivation)),
      removable_(this, ResID(kRemovable)),
      autoAccept_(this, ResID(kAutoAccept)),
      ignoreStatus_(this, ResID(kIgnoreStatus)),
      force_(this, ResID(kForce)),
      disconnected_(this, ResID(kDisconnected)),
      holdAtServer_(this, ResID(kHoldAtServer)),
      extend_(this, ResID(kExtend)),
      uplevel_(this, ResID(kUplevel)),
      backlevel_(this, ResID(kBacklevel)),
      overwrite_(this, ResID(kOverwrite)),
      stop_(this, ResID(kStop)),
      warning_(this, ResID(kWarning)),
      modeLabel_(this, ResID(kModeLabel)),
      conditionLabel_(this, ResID(kConditionLabel)),
      install_(install),
      driver_(driver),
      coreqs_(coreqs),
      coreqFlag_(coreqFlag),
      ignoreStatusWord_(ignoreStatus),
      disconnectedMode_(disconnectedMode),
      planFunct_(planFunct),
      mode_(mode) {
  UI_TRACE("InstOptionsWnd constructor");
  const std::pair<CheckBox*, const char*> texts[] = {
      {&activation_, "Install requiring &activation"},
      {&removable_, "Install as re&movable"},
      {&autoAccept_, "Au&tomatically accept install"},
      {&ignoreStatus_, "Ignore current &status of Change File"},
      {&force_, "&Force installation of Change File"},
      {&extend_, "Extend File System"},
      {&uplevel_, "Do not install Uplevel"},
      {&backlevel_, "Do not install Backlevel"},
      {&overwrite_, "Do not overwrite existent"},
      {&stop_, "Stop installation"},
      {&warning_, "Request warning"}};
  for (const auto& [box, text] : texts) box->SetText(text);
  disconnected_.SetText(mrxcv::ResString(ResID(kDisconnected), 40));
  holdAtServer_.SetText(mrxcv::ResString(ResID(kHoldAtServer), 40));
  modeLabel_.SetText("Driver Mode");
  conditionLabel_.SetText("Condition");
  if (request()) {
    coreqBox_ = std::make_unique<CheckBox>(this, ResID(kCoreqs));
    coreqBox_->SetText("Install as core&quisites");
  }
  for (Control* c : {static_cast<Control*>(&modeLabel_), static_cast<Control*>(&stop_),
                     static_cast<Control*>(&warning_)})
    c->Disable();
  if (mode_ == 0) {
    driver_->driver_mode = 16;
  } else {
    const uint16_t condition = driver_->driver_condition;
    uplevel_.SetChecked(condition == 16 ? 1 : 0);
    backlevel_.SetChecked(condition == 32 ? 1 : 0);
    overwrite_.SetChecked(condition == 48 ? 1 : 0);
    if (condition != 0)
      for (Control* c : {static_cast<Control*>(&stop_), static_cast<Control*>(&warning_),
                         static_cast<Control*>(&modeLabel_)})
        c->Enable();
    if (driver_->driver_mode != 16) {
      stop_.SetChecked(driver_->driver_mode == 32 ? 1 : 0);
      warning_.SetChecked(driver_->driver_mode == 48 ? 1 : 0);
    }
  }
  if (mode_ == kDisplayMode)
    for (Control* c : {static_cast<Control*>(&uplevel_), static_cast<Control*>(&backlevel_),
                       static_cast<Control*>(&overwrite_), static_cast<Control*>(&stop_),
                       static_cast<Control*>(&warning_), static_cast<Control*>(&modeLabel_),
                       static_cast<Control*>(&conditionLabel_)})
      c->Disable();
  UI_TRC(3, "InstOptionsWnd constructor", "plan_funct : %d", static_cast<int>(planFunct_));
  _build();
  if (mode_ == kDisplayMode) {
    for (CheckBox* c : {&activation_, &removable_, &autoAccept_, &ignoreStatus_, &force_, &disconnected_,
                        &holdAtServer_, &extend_})
      c->Disable();
    if (coreqBox_) coreqBox_->Disable();
    if (reorder_ != nullptr) reorder_->Hide();
  }
  if (tws->connection_state == 7 && mode_ != kDisplayMode) {
    disconnected_.Disable();
    holdAtServer_.Disable();
  }
  if (request() && (*coreqs_)[0].text[0] == '\0') {
    coreqBox_->Disable();
    *coreqFlag_ = 0;
  }
  activation_.SetChecked(install_->area == 48 ? 1 : 0);
  removable_.SetChecked(install_->removable == kOn ? 1 : 0);
  autoAccept_.SetChecked(install_->auto_accept == kOn ? 1 : 0);
  if (coreqBox_) coreqBox_->SetChecked(*coreqFlag_ != 0 ? 1 : 0);
  ignoreStatus_.SetChecked(*ignoreStatusWord_ == 1 ? 1 : 0);
  force_.SetChecked(install_->force == kOn ? 1 : 0);
  extend_.SetChecked(install_->extend_jfs == kOn ? 1 : 0);
  if ((*disconnectedMode_ & 1) != 0) {
    disconnected_.SetChecked(1);
    holdAtServer_.SetChecked((*disconnectedMode_ & 2) != 0 ? 1 : 0);
  } else {
    holdAtServer_.Disable();
  }
  if (mode_ != kDisplayMode) UpdateState();
  activation_.SetFocus();
}

InstOptionsWnd::~InstOptionsWnd() { UI_TRACE("InstOptionsWnd destructor"); }

void InstOptionsWnd::_build() {
  UI_TRACE("InstOptionsWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // The plan entry has no corequisite box: the five boxes after it move up.
  const int up = request() ? 0 : 1;
  struct Place {
    Button* box;
    int column, row, columns;
  };
  std::vector<Place> places{{&activation_, 3, 2, 2},        {&removable_, 3, 3, 2},
                            {&autoAccept_, 4, 4, 1},        {&ignoreStatus_, 3, 6 - up, 2},
                            {&force_, 4, 7 - up, 1},        {&extend_, 3, 8 - up, 2},
                            {&disconnected_, 3, 9 - up, 2}, {&holdAtServer_, 4, 10 - up, 1},
                            {&uplevel_, 4, 15, 1},          {&backlevel_, 4, 17, 1},
                            {&overwrite_, 4, 19, 1},        {&stop_, 7, 15, 1},
                            {&warning_, 7, 17, 1}};
  if (coreqBox_) places.push_back({coreqBox_.get(), 3, 5, 2});
  for (const Place& p : places) p.box->_setPositionAndStyle(g, p.column, p.row, p.columns, 1, ResID(0), none);
  conditionLabel_._setPositionAndStyle(g, 3, 13, 1, 1, ResID(0), none);
  modeLabel_._setPositionAndStyle(g, 6, 13, 1, 1, ResID(0), none);
  if (request()) {
    reorder_ = _addPushButton(ResID(kReorder), 1, 0);
    if (reorder_ != nullptr) reorder_->SetText("&Re-order...");
  }
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const Place& p : places) p.box->_migrate(canvas, at, 1);
  conditionLabel_._migrate(canvas, at);
  modeLabel_._migrate(canvas, at);
  _tidyUp();
}

void InstOptionsWnd::UpdateState() {
  if (reorder_ != nullptr && coreqBox_) enable(*reorder_, coreqBox_->isChecked() != 0);
  follow(autoAccept_, removable_);
  follow(force_, ignoreStatus_);
  follow(holdAtServer_, disconnected_);
}

void InstOptionsWnd::condition_clicked(CheckBox& clicked) {
  const bool on = clicked.isChecked() != 0;
  for (CheckBox* c : {&uplevel_, &backlevel_, &overwrite_})
    if (c != &clicked && on) c->SetChecked(0);
  if (!on) {
    stop_.SetChecked(0);
    warning_.SetChecked(0);
  }
  for (Control* c : {static_cast<Control*>(&stop_), static_cast<Control*>(&warning_),
                     static_cast<Control*>(&modeLabel_)})
    enable(*c, on);
}

void InstOptionsWnd::write() {
  *coreqFlag_ = request() ? (coreqBox_->isChecked() != 0 ? 1 : 0) : (planFunct_ == 2 ? 1 : 0);
  install_->removable = removable_.isChecked() != 0 ? kOn : kOff;
  install_->auto_accept = autoAccept_.isChecked() != 0 ? kOn : kOff;
  install_->area = activation_.isChecked() != 0 ? 48 : 32;
  *ignoreStatusWord_ = ignoreStatus_.isChecked() != 0 ? 1 : 0;
  install_->force = force_.isChecked() != 0 ? kOn : kOff;
  install_->extend_jfs = extend_.isChecked() != 0 ? kOn : 255;
  *disconnectedMode_ = static_cast<uint16_t>((disconnected_.isChecked() != 0 ? 1 : 0) |
                                             (holdAtServer_.isChecked() != 0 ? 2 : 0));
  driver_->driver_condition = uplevel_.isChecked() != 0     ? 16
                              : backlevel_.isChecked() != 0 ? 32
                              : overwrite_.isChecked() != 0 ? 48
                                                            : 0;
  driver_->driver_mode = stop_.isChecked() != 0 ? 32 : warning_.isChecked() != 0 ? 48 : 16;
}

void InstOptionsWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("InstOptionsWnd::ButtonClick");
  const unsigned id = event.GetControlID();
  switch (id) {
    case kCoreqs:
    case kRemovable:
    case kIgnoreStatus:
    case kForce:
    case kDisconnected:
    case kHoldAtServer:
      if (mode_ != kDisplayMode) UpdateState();
      return;
    case kUplevel: condition_clicked(uplevel_); return;
    case kBacklevel: condition_clicked(backlevel_); return;
    case kOverwrite: condition_clicked(overwrite_); return;
    case kStop:
      if (stop_.isChecked() != 0) warning_.SetChecked(0);
      return;
    case kWarning:
      if (warning_.isChecked() != 0) stop_.SetChecked(0);
      return;
    case kReorder: {
      InstReorderWnd reorder(this, coreqs_);
      reorder.Show(0);
      return;
    }
    case button_id::kOk:
      if (mode_ != kDisplayMode) write();
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

int plan_entry_install_options(Window* owner, install_req* install, uint16_t driver[2], uint16_t* ignoreStatus,
                               uint16_t* optionFlags, uint32_t planFunct, DialogMode mode) {
  // A plan entry: no corequisite box, no order; the dialog's own driver
  // words until OK.
  v_inst_drv_struc words{driver[0], driver[1]};
  CoreqList coreqs{};
  int coreqFlag = 0;
  InstOptionsWnd dialog(owner, install, &words, &coreqs, &coreqFlag, ignoreStatus, optionFlags, planFunct, mode);
  dialog.Show(0);
  if (dialog.GetResult() == 4001 && mode != kDisplayMode) {
    driver[0] = words.driver_mode;
    driver[1] = words.driver_condition;
  }
  return dialog.GetResult();
}
