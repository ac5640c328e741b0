// The target log level dialog (mrxgimls.h).
#include "ui/targets/mrxgimls.h"

#include <iterator>

#include "platform/corbel/control.h"
#include "ui/framework/mrxcvbas.h"

namespace {

// Shows a caller's log-level byte as three radio buttons and writes it back on OK. The constructor
// turns the byte into a button through select(), ButtonClick moves the mark with the same method,
// and the byte itself is untouched until OK. The caller's byte has to outlive the dialog, which
// keeps a pointer to it.
constexpr unsigned short kDialogLogLevel = 1015;
constexpr unsigned kTitleLogLevel = 3072, kMlsOk = 4001;
constexpr unsigned kDiagnostic = 4156, kNormal = 4155, kMinimal = 4154;
constexpr char kLevelMinimal = 0, kLevelNormal = 1, kLevelDiagnostic = 2;

HELP_TABLE_ENTRY g_log_help[] = {{kDiagnostic, 390}, {kNormal, 390}, {kMinimal, 390},
                                 {4001, 75},         {2, 76},        {4008, 3072}};
// Must have as many entries as g_log_help, because the constructor passes that table's size for
// either one.
HELP_TABLE_ENTRY g_log_view_help[] = {{kDiagnostic, 390}, {kNormal, 390}, {kMinimal, 390},
                                      {4001, 75},         {2, 76},        {4008, 391}};

unsigned short log_buttons(DialogMode mode) {
  return mode == kDisplayMode ? MoraDlg::kButtonOk | MoraDlg::kButtonHelp | MoraDlg::kNoCancel
                              : MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp;
}

}  // namespace

LogSettingWnd::LogSettingWnd(Window* parent, char* level, DialogMode mode)
    : MoraDlg(parent, kDialogLogLevel, kTitleLogLevel, 5001, static_cast<unsigned short>(std::size(g_log_help)),
              mode == kDisplayMode ? g_log_view_help : g_log_help, log_buttons(mode), 0),
      diagnostic_(this, kDiagnostic),
      normal_(this, kNormal),
      minimal_(this, kMinimal),
      level_(level),
      mode_(mode) {
  UI_TRACE("LogSettingWnd constructor");
  _build();
  // A byte other than 1 or 2 is shown as minimal, and OK then stores it as 0.
  select(*level_ == kLevelDiagnostic ? kDiagnostic : *level_ == kLevelNormal ? kNormal : kMinimal);
  if (mode_ == kDisplayMode) {
    for (RadioButton* b : {&diagnostic_, &normal_, &minimal_}) b->Disable();
    _setFocusControl(_okButton());
  } else {
    _setFocusControl(&minimal_);
  }
}

LogSettingWnd::~LogSettingWnd() { UI_TRACE("LogSettingWnd destructor"); }

void LogSettingWnd::_build() {
  UI_TRACE("LogSettingWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  int row = 2;
  for (RadioButton* b : {&diagnostic_, &normal_, &minimal_})
    b->_setPositionAndStyle(g, 2, row++, 1, 1, b->GetID(), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (RadioButton* b : {&diagnostic_, &normal_, &minimal_}) {
    b->_migrate(canvas, at, 1);
    // The platform's own exclusion is switched off, which leaves select() alone in charge of
    // keeping one button set.
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  _tidyUp();
}

void LogSettingWnd::select(unsigned id) {
  for (RadioButton* b : {&diagnostic_, &normal_, &minimal_})
    b->SetState(static_cast<unsigned>(b->GetID()) == id ? 1 : 0);
}

void LogSettingWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("LogSettingWnd::ButtonClick");
  const unsigned id = static_cast<unsigned>(event.GetControlID());
  if (id == kDiagnostic || id == kNormal || id == kMinimal) {
    // In display mode the click is swallowed without moving the mark.
    if (mode_ != kDisplayMode) select(id);
    return;
  }
  // The byte is written before the base class handles OK. Cancel and display mode go straight to
  // the base class.
  if (id == kMlsOk && mode_ != kDisplayMode) {
    *level_ = diagnostic_.GetState() == 1 ? kLevelDiagnostic : normal_.GetState() == 1 ? kLevelNormal : kLevelMinimal;
  }
  MoraDlg::ButtonClick(event);
}
