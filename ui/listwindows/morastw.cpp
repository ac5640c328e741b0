// The resizable top window, its registered controls and the mode-styled
// controls (morastw.h).
#include "ui/listwindows/morastw.h"

#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "ui/common/gi_cfg.h"
#include "ui/framework/gi_os.h"
#include "ui/common/morabox.h"
#include "ui/common/morahelp.h"
#include "ui/common/moralogo.h"

using mrxcv::MoraErrorBox;

namespace {

// The "Help Installation." notice.
constexpr unsigned kHelpTitle = 3198, kHelpMessage = 3199;
constexpr uint16_t kNoSettingsFile = 0x7005;
constexpr int32_t kLeastHeight = 2;

// Cuts toward zero, as the layout's integer pixels need.
long trunc_px(float value) { return static_cast<long>(value); }

float ratio(int32_t now, int32_t design) {
  return design == 0 ? 1.0f : static_cast<float>(now) / static_cast<float>(design);
}

}  // namespace

// ---- PosRec ----------------------------------------------------------------

PosRec::PosRec() : control(nullptr), size(0, 0), position(0, 0), next(nullptr) { UI_TRACE("PosRec constructor"); }

PosRec::PosRec(Control& c, PosRec* rest)
    : control(&c), size(c.GetSize()), position(c.GetPosition()), next(rest) {
  UI_TRACE("PosRec constructor");
  UI_TRC(3, "PosRec", "orig position = (%d, %d)", position.X(), position.Y());
  UI_TRC(3, "PosRec", "orig size     = (%d, %d)", size.Width(), size.Height());
}

PosRec::~PosRec() {
  // The chain goes one record at a time, not by recursion: a window may
  // register many controls.
  PosRec* rest = next;
  while (rest != nullptr) {
    PosRec* after = rest->next;
    rest->next = nullptr;
    delete rest;
    rest = after;
  }
}

void PosRec::Scale(float xs, float ys, long left, long bottom) {
  UI_TRACE("PosRec::Scale");
  if (control == nullptr) return;
  control->ChangePosition(Point(trunc_px(position.X() * xs + left), trunc_px(position.Y() * ys + bottom)));
  control->ChangeSize(Dimension(trunc_px(size.Width() * xs), trunc_px(size.Height() * ys)));
}

// ---- StretchTopAppWnd ------------------------------------------------------

StretchTopAppWnd::StretchTopAppWnd(unsigned int window_id, unsigned int icon_id, unsigned short help_count,
                                   HELP_TABLE_ENTRY* help_table, unsigned int settings_length, common_cfg* defaults)
    : settingsLength_(settings_length),
      settingsId_(window_id),
      icon_(ResID(icon_id)),
      helpId_(window_id),
      helpCount_(help_count),
      helpTable_(help_table) {
  UI_TRACE("StretchTopAppWnd");
  constexpr const char* kFn = "StretchTopAppWnd";
  help_ = gi_help_create();
  helpUnavailable_ = help_->_loadFailed();
  help_->SetPrimaryWindow(this);
  help_->AddWindow(this, window_id, help_count, help_table, window_id);
  SetIcon(&icon_);

  settings_ = std::make_unique<uint8_t[]>(settings_length);
  settingsReadResult_ = tws->cfg_file[0] != '\0'
                            ? static_cast<uint16_t>(gi_cfg_read(settings_.get(), static_cast<unsigned short>(settings_length),
                                                                static_cast<short>(window_id)))
                            : kNoSettingsFile;
  bool have_record = settingsReadResult_ == 0;
  if (!have_record) {
    UI_TRC(3, kFn, "could not read config file, rc = %d", settingsReadResult_);
    if (defaults != nullptr) {
      UI_TRC(3, kFn, "Copying across defaults");
      std::memcpy(settings_.get(), defaults, settings_length);
      have_record = true;
    }
  }
  if (!have_record) return;
  common_cfg common = _common();
  UI_TRC(3, kFn, "Window size %d x %d", common.width, common.height);
  UI_TRC(3, kFn, "Window position (%d,%d)", common.x, common.y);
  if (common.height < kLeastHeight) {
    common.height = kLeastHeight;
    setCommon(common);
  }
  ChangeSize(Dimension(common.width, common.height));
  ChangePosition(Point(common.x, common.y));
  RegisterSize(Dimension(common.width, common.height));
}

StretchTopAppWnd::~StretchTopAppWnd() {
  UI_TRACE("~StretchTopAppWnd");
  if (settings_ != nullptr) StretchTopAppWnd::save_data(0);
  settings_.reset();
  delete registered_;
  registered_ = nullptr;
  help_.reset();
}

common_cfg StretchTopAppWnd::_common() const {
  common_cfg common{};
  if (settings_ != nullptr && settingsLength_ >= sizeof common) std::memcpy(&common, settings_.get(), sizeof common);
  return common;
}

void StretchTopAppWnd::setCommon(const common_cfg& common) {
  if (settings_ != nullptr && settingsLength_ >= sizeof common) std::memcpy(settings_.get(), &common, sizeof common);
}

void StretchTopAppWnd::RegisterControl(Control& control) {
  UI_TRACE("StretchTopAppWnd::RegisterControl");
  registered_ = new PosRec(control, registered_);
}

void StretchTopAppWnd::RegisterSize(Dimension size) {
  UI_TRACE("StretchTopAppWnd::RegisterSize");
  designSize_ = size;
}

void StretchTopAppWnd::ChangeHelpTable(unsigned short count, HELP_TABLE_ENTRY* table) {
  UI_TRACE("StretchTopAppWnd::ChangeHelpTable");
  helpCount_ = count;
  helpTable_ = table;
}

void StretchTopAppWnd::ReSize(ReSizeEvt event) {
  UI_TRACE("StretchTopAppWindow::ReSize");
  constexpr const char* kFn = "StretchTopAppWindow::ReSize";
  common_cfg common = _common();
  const int32_t x = common.x, y = common.y;
  Window::ReSize(event);
  const Oblong client = CanvasRect();
  const int32_t width = client.Right() - client.Left(), height = client.Top() - client.Bottom();
  const float xs = ratio(width, designSize_.Width()), ys = ratio(height, designSize_.Height());
  UI_TRC(3, kFn, "window size = (%d, %d)", width, height);
  UI_TRC(3, kFn, "orig   size = (%d, %d)", designSize_.Width(), designSize_.Height());
  for (PosRec* p = registered_; p != nullptr; p = p->next) {
    UI_TRC(3, kFn, "controls pos = (%d, %d)", p->position.X(), p->position.Y());
    UI_TRC(3, kFn, "controls size = (%d, %d)", p->size.Width(), p->size.Height());
    p->Scale(xs, ys, client.Left(), client.Bottom());
  }
  if (isZoomed() != 0 || isIconic() != 0) return;
  common.width = width;
  common.height = height;
  common.x = x;
  common.y = y;
  setCommon(common);
}

void StretchTopAppWnd::Move(MoveEvt event) {
  UI_TRACE("StretchTopAppWnd::Move");
  Window::Move(event);
  if (isIconic() != 0) return;
  common_cfg common = _common();
  common.x = event.NewOrigin().X();
  common.y = event.NewOrigin().Y();
  setCommon(common);
}

void StretchTopAppWnd::Show(ShowState state) {
  UI_TRACE("StretchTopAppWnd::Show");
  if (firstShow_ != 0) {
    firstShow_ = 0;
    OS_PROCESS_LOOP();
  }
  if (tws->logo != nullptr) {
    // The work area owns the logo: it ends and goes here.
    Logo* logo = tws->logo;
    logo->EndStartUp();
    tws->logo = nullptr;
    delete logo;
    OS_PROCESS_LOOP();
  }
  UI_TRC(3, "StretchTopAppWnd::Show", "Calling TopAppWindow::Show");
  Window::Show(state);
  if (helpUnavailable_ != 0) {
    helpUnavailable_ = 0;
    MoraErrorBox(this, kHelpTitle, kHelpMessage);
  }
}

void StretchTopAppWnd::save_data(int) {
  UI_TRACE("StretchTopAppWnd::save_data");
  constexpr const char* kFn = "StretchTopAppWnd::save_data";
  if (settings_ == nullptr) return;
  const common_cfg common = _common();
  UI_TRC(3, kFn, "Window size %d x %d", common.width, common.height);
  UI_TRC(3, kFn, "Window position (%d,%d)", common.x, common.y);
  const short rc = gi_cfg_write(settings_.get(), static_cast<unsigned short>(settingsLength_),
                                static_cast<short>(settingsId_));
  if (rc == 0 || settingsId_ == LOGON_SERVER_WND_ID) return;
  UI_TRC(4, kFn, "write config returned %x", static_cast<unsigned>(static_cast<uint16_t>(rc)));
  co_log2(tws, KVXGI014E, nullptr, CO_MSG_LOG, nullptr, "%s", "");
}

// ---- The mode-styled controls ----------------------------------------------

ModeSingleLineEdit::ModeSingleLineEdit(DialogWindow* dialog, ResID id, DialogMode mode)
    : SingleLineEdit(dialog, id), mode_(mode) {
  UI_TRACE("ModeSingleLineEdit constructor");
  applyMode();
}

ModeSingleLineEdit::ModeSingleLineEdit(Window* parent, unsigned int id, Point position, Dimension size,
                                       DialogMode mode)
    : SingleLineEdit(parent, ResID(id), position, size, mode == 6 ? 1 : 0), mode_(mode) {
  UI_TRACE("ModeSingleLineEdit positional constructor");
  applyMode();
}

void ModeSingleLineEdit::applyMode() {
  switch (mode_) {
    case 0:
    case 1:
    case 2: SetStdStyle(EditFramed); break;
    case kDisplayMode:
      SetStdStyle(EditUnframed);
      SetStdStyle(EditReadOnly);
      break;
    case 6: SetStdStyle(EditUnreadable); break;
    case 7: SetStdStyle(EditUpperCase); break;
    default: break;
  }
}

ModePushButton::ModePushButton(DialogWindow* dialog, ResID id, DialogMode mode) : PushButton(dialog, id) {
  UI_TRACE("ModePushButton constructor");
  if (mode == kDisplayMode) Hide();
}
