// The option dialogs of a plan entry (mrxgipeo.h).
#include "ui/plan_editor/mrxgipeo.h"

#include <cstring>
#include <iterator>

#include "ui/framework/gi_tws.h"

namespace {

constexpr uint16_t kPeoEdit = MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp,
                   kPeoDisplay = MoraDlg::kButtonOk | MoraDlg::kButtonHelp;
constexpr uint16_t kPeoRequiresActivation = 0x30, kPeoNoActivation = 0x20;
constexpr unsigned kPeoRemoveTitle = 7042, kPeoUninstallTitle = 7043, kPeoAcceptTitle = 7807,
                   kPeoActivateTitle = 7739, kPeoExecuteTitle = 7044;
constexpr unsigned kPeoRemoveText = 6206, kPeoUninstallText = 6207, kPeoParametersText = 4532;
constexpr unsigned kPeoActivationPanel = 8780, kPeoDisconnectedPanel = 8781, kPeoHoldPanel = 8782,
                   kPeoParametersPanel = 8783;

// Edit and display help of each dialog: its boxes, then OK (75), Cancel
// (76, editable only) and Help (the dialog's title panel).
HELP_TABLE_ENTRY kRemoveEditHelp[] = {{4044, kPeoActivationPanel}, {6104, kPeoDisconnectedPanel},
                                      {6105, kPeoHoldPanel}, {4001, 75}, {2, 76}, {4008, kPeoRemoveTitle}};
HELP_TABLE_ENTRY kRemoveViewHelp[] = {{4044, kPeoActivationPanel}, {6104, kPeoDisconnectedPanel},
                                      {6105, kPeoHoldPanel}, {4001, 75}, {4008, kPeoRemoveTitle}};
HELP_TABLE_ENTRY kUninstallEditHelp[] = {{4044, kPeoActivationPanel}, {6104, kPeoDisconnectedPanel},
                                         {6105, kPeoHoldPanel}, {4001, 75}, {2, 76}, {4008, kPeoUninstallTitle}};
HELP_TABLE_ENTRY kUninstallViewHelp[] = {{4044, kPeoActivationPanel}, {6104, kPeoDisconnectedPanel},
                                         {6105, kPeoHoldPanel}, {4001, 75}, {4008, kPeoUninstallTitle}};
HELP_TABLE_ENTRY kAcceptEditHelp[] = {
    {6104, kPeoDisconnectedPanel}, {6105, kPeoHoldPanel}, {4001, 75}, {2, 76}, {4008, kPeoAcceptTitle}};
HELP_TABLE_ENTRY kAcceptViewHelp[] = {
    {6104, kPeoDisconnectedPanel}, {6105, kPeoHoldPanel}, {4001, 75}, {4008, kPeoAcceptTitle}};
HELP_TABLE_ENTRY kActivateEditHelp[] = {
    {6104, kPeoDisconnectedPanel}, {6105, kPeoHoldPanel}, {4001, 75}, {2, 76}, {4008, kPeoActivateTitle}};
HELP_TABLE_ENTRY kActivateViewHelp[] = {
    {6104, kPeoDisconnectedPanel}, {6105, kPeoHoldPanel}, {4001, 75}, {4008, kPeoActivateTitle}};
HELP_TABLE_ENTRY kExecuteEditHelp[] = {{4065, kPeoParametersPanel}, {4001, 75}, {2, 76}, {4008, kPeoExecuteTitle}};
HELP_TABLE_ENTRY kExecuteViewHelp[] = {{4065, kPeoParametersPanel}, {4001, 75}, {4008, kPeoExecuteTitle}};

// One dialog's base settings in a mode.
struct PeoVariant {
  unsigned short dialog;
  unsigned title;
  HELP_TABLE_ENTRY* help;
  unsigned short entries;
  uint16_t buttons;
};

template <size_t E, size_t V>
PeoVariant peo_variant(DialogMode mode, unsigned short edit_id, unsigned short view_id, unsigned title,
                       HELP_TABLE_ENTRY (&edit)[E], HELP_TABLE_ENTRY (&view)[V]) {
  if (mode == kDisplayMode) return {view_id, title, view, static_cast<unsigned short>(V), kPeoDisplay};
  return {edit_id, title, edit, static_cast<unsigned short>(E), kPeoEdit};
}

PeoVariant remove_variant(DialogMode mode, bool uninstall) {
  if (uninstall)
    return peo_variant(mode, PLERemOptionsWnd::kUninstallId, PLERemOptionsWnd::kUninstallDisplayId,
                       kPeoUninstallTitle, kUninstallEditHelp, kUninstallViewHelp);
  return peo_variant(mode, PLERemOptionsWnd::kRemoveId, PLERemOptionsWnd::kRemoveDisplayId, kPeoRemoveTitle,
                     kRemoveEditHelp, kRemoveViewHelp);
}

PeoVariant accept_variant(DialogMode mode, bool activate) {
  if (activate)
    return peo_variant(mode, PLEAccOptWnd::kActivateId, PLEAccOptWnd::kActivateId, kPeoActivateTitle,
                       kActivateEditHelp, kActivateViewHelp);
  return peo_variant(mode, PLEAccOptWnd::kAcceptId, PLEAccOptWnd::kAcceptId, kPeoAcceptTitle, kAcceptEditHelp,
                     kAcceptViewHelp);
}

#define KVX_PEO_BASE(v) \
  (v).dialog, static_cast<unsigned short>((v).title), 0, (v).entries, (v).help, (v).buttons, 0

// Lays out `cells` (control, column, row, columns), closes the grid with
// one default-sized column and row after them, and tidies the dialog up.
struct PeoCell {
  Control* control;
  int column, row, columns;
  unsigned text;
};
template <size_t N>
void peo_place(MoraDlg& dialog, corbel::MultiCellCanvas* g, const PeoCell (&cells)[N], int last_column,
               int last_row) {
  const PlatformStyle none{};
  for (const PeoCell& c : cells) {
    if (auto* b = dynamic_cast<Button*>(c.control))
      b->_setPositionAndStyle(g, c.column, c.row, c.columns, 1, ResID(c.text), none);
    else if (auto* e = dynamic_cast<SingleLineEdit*>(c.control))
      e->_setPositionAndStyle(g, c.column, c.row, c.columns, 1, ResID(c.text), none);
    else if (auto* t = dynamic_cast<FixedText*>(c.control))
      t->_setPositionAndStyle(g, c.column, c.row, c.columns, 1, ResID(c.text), none);
  }
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(last_column + 1, cell.width).setRowHeight(last_row + 1, cell.height);
  corbel::Canvas* canvas = dialog._sizeClient();
  const Point at = dialog._getOffset();
  for (const PeoCell& c : cells) {
    if (auto* b = dynamic_cast<Button*>(c.control))
      b->_migrate(canvas, at, 1);
    else if (auto* e = dynamic_cast<SingleLineEdit*>(c.control))
      e->_migrate(canvas, at);
    else if (auto* t = dynamic_cast<FixedText*>(c.control))
      t->_migrate(canvas, at);
  }
  dialog._tidyUp();
}

bool peo_ok(ControlEvt event, DialogMode mode) {
  return static_cast<unsigned>(event.GetControlID()) == button_id::kOk && mode != kDisplayMode;
}

}  // namespace

// ---- the disconnected and hold boxes ---------------------------------------------

DisconnectedHold::DisconnectedHold(DialogWindow* dialog)
    : disconnected_(dialog, ResID(kDisconnected)), hold_(dialog, ResID(kHold)) {}

void DisconnectedHold::load(uint16_t word, DialogMode mode) {
  if ((word & 1) != 0) {
    disconnected_.SetChecked(1);
    hold_.SetChecked((word & 2) != 0 ? 1 : 0);
  } else {
    hold_.SetChecked(0);
    hold_.Disable();
  }
  if (mode == kDisplayMode) {
    disconnected_.Disable();
    hold_.Disable();
  }
}

void DisconnectedHold::follow() {
  if (disconnected_.isChecked() != 0) {
    hold_.Enable();
    return;
  }
  hold_.SetChecked(0);
  hold_.Disable();
}

uint16_t DisconnectedHold::word() const {
  auto& self = const_cast<DisconnectedHold&>(*this);
  if (self.disconnected_.isChecked() == 0) return 0;
  return static_cast<uint16_t>(1 | (self.hold_.isChecked() != 0 ? 2 : 0));
}

// ---- remove and uninstall ------------------------------------------------------------

PLERemOptionsWnd::PLERemOptionsWnd(Window* parent, two_words_req* options, uint16_t* optionWord, DialogMode mode)
    : PLERemOptionsWnd(parent, options, optionWord, mode, false) {}

PLERemOptionsWnd::PLERemOptionsWnd(Window* parent, two_words_req* options, uint16_t* optionWord, DialogMode mode,
                                   bool uninstall)
    : MoraDlg(parent, KVX_PEO_BASE(remove_variant(mode, uninstall))),
      uninstall_(uninstall),
      mode_(mode),
      options_(options),
      optionWord_(optionWord),
      activation_(this, ResID(kActivation)),
      boxes_(this) {
  UI_TRACE("PLERemOptionsWnd constructor");
  _build();
  activation_.SetChecked(area() == kPeoRequiresActivation ? 1 : 0);
  boxes_.load(*optionWord_, mode_);
  if (mode_ == kDisplayMode) activation_.Disable();
  activation_._setEnterButton(_okButton());
  activation_.SetFocus();
}

PLERemOptionsWnd::~PLERemOptionsWnd() { UI_TRACE("PLERemOptionsWnd destructor"); }

void PLERemOptionsWnd::_build() {
  const PeoCell cells[] = {{&activation_, 2, 2, 2, uninstall_ ? kPeoUninstallText : kPeoRemoveText},
                           {&boxes_.disconnected(), 2, 3, 2, DisconnectedHold::kDisconnected},
                           {&boxes_.hold(), 3, 4, 1, DisconnectedHold::kHold}};
  peo_place(*this, _clientCanvas, cells, 3, 4);
}

void PLERemOptionsWnd::ButtonClick(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) == DisconnectedHold::kDisconnected && mode_ != kDisplayMode)
    boxes_.follow();
  if (peo_ok(event, mode_)) {
    area() = activation_.isChecked() != 0 ? kPeoRequiresActivation : kPeoNoActivation;
    *optionWord_ = boxes_.word();
  }
  MoraDlg::ButtonClick(event);
}

// ---- accept and activate ---------------------------------------------------------------

PLEAccOptWnd::PLEAccOptWnd(Window* parent, uint16_t* optionWord, DialogMode mode)
    : PLEAccOptWnd(parent, optionWord, mode, false) {}

PLEAccOptWnd::PLEAccOptWnd(Window* parent, uint16_t* optionWord, DialogMode mode, bool activate)
    : MoraDlg(parent, KVX_PEO_BASE(accept_variant(mode, activate))),
      mode_(mode),
      optionWord_(optionWord),
      boxes_(this) {
  UI_TRACE("PLEAccOptWnd constructor");
  _build();
  boxes_.load(*optionWord_, mode_);
  boxes_.disconnected()._setEnterButton(_okButton());
  boxes_.disconnected().SetFocus();
}

PLEAccOptWnd::~PLEAccOptWnd() { UI_TRACE("PLEAccOptWnd destructor"); }

void PLEAccOptWnd::_build() {
  const PeoCell cells[] = {{&boxes_.disconnected(), 2, 2, 2, DisconnectedHold::kDisconnected},
                           {&boxes_.hold(), 3, 3, 1, DisconnectedHold::kHold}};
  peo_place(*this, _clientCanvas, cells, 3, 3);
}

void PLEAccOptWnd::ButtonClick(ControlEvt event) {
  if (static_cast<unsigned>(event.GetControlID()) == DisconnectedHold::kDisconnected && mode_ != kDisplayMode)
    boxes_.follow();
  if (peo_ok(event, mode_)) *optionWord_ = boxes_.word();
  MoraDlg::ButtonClick(event);
}

// ---- execute -------------------------------------------------------------------------------

PLEExecuteOptWnd::PLEExecuteOptWnd(Window* parent, initiate_req* options, DialogMode mode)
    : MoraDlg(parent, KVX_PEO_BASE(peo_variant(mode, kDialogId, kDisplayId, kPeoExecuteTitle, kExecuteEditHelp,
                                               kExecuteViewHelp))),
      mode_(mode),
      options_(options),
      label_(this, ResID(kLabel)),
      parameters_(this, ResID(kParameters)) {
  UI_TRACE("PLEExecuteOptWnd constructor");
  _build();
  parameters_.SetTextLimit(kMaxParameters);
  parameters_.SetText(std::string(options_->parms, strnlen(options_->parms, kMaxParameters)).c_str());
  if (mode_ == kDisplayMode) parameters_.Disable();
  parameters_._setEnterButton(_okButton());
  parameters_.SetFocus();
}

PLEExecuteOptWnd::~PLEExecuteOptWnd() { UI_TRACE("PLEExecuteOptWnd destructor"); }

void PLEExecuteOptWnd::_build() {
  const PeoCell cells[] = {{&label_, 2, 2, 1, kPeoParametersText}, {&parameters_, 3, 2, 1, 0}};
  peo_place(*this, _clientCanvas, cells, 3, 2);
}

void PLEExecuteOptWnd::ButtonClick(ControlEvt event) {
  if (peo_ok(event, mode_)) {
    char text[kMaxParameters + 1] = {};
    parameters_.GetText(text, sizeof text);
    std::memset(options_->parms, 0, sizeof options_->parms);
    std::memcpy(options_->parms, text, strnlen(text, kMaxParameters));
  }
  MoraDlg::ButtonClick(event);
}

// ---- plan generation ---------------------------------------------------------------------------

int plan_entry_options(Window* owner, bool accept, two_words_req* remove, uint16_t* optionWord) {
  if (accept) {
    PLEAccOptWnd dialog(owner, optionWord, 0);
    dialog.Show(0);
    return dialog.GetResult();
  }
  PLERemOptionsWnd dialog(owner, remove, optionWord, 0);
  dialog.Show(0);
  return dialog.GetResult();
}
