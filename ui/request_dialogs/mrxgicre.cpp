// The remove request dialog and the table-made request dialogs' base
// (mrxgicre.h).
#include "ui/request_dialogs/mrxgicre.h"

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/rb/rb_rights.h"
#include "ui/framework/gi_tws.h"
#include "ui/request_dialogs/mrxgicac.h"
#include "ui/request_dialogs/mrxgicex.h"
#include "ui/request_dialogs/mrxgicin.h"
#include "ui/request_dialogs/mrxgicui.h"

// Builds request dialogs from constant tables and writes the option area of a remove request.
// CMOptionsDlg creates its controls from a CMKind and places them by the layout that matches the
// dialog id; CMTwoWordsDlg's constructor runs that build and then presets the boxes. A press of
// the action button copies the boxes into words before the base class sees the click, and
// add_sched_info puts the words into a request block. The two show functions choose the dialog for
// a command or history button, give it its files and targets, and show it.
static_assert(sizeof(two_words_req) == 4 && offsetof(two_words_req, second) == 2);

namespace {

constexpr uint16_t kRemoteFilterKinds = 0xA80, kOwnFilterKinds = 0x800, kTargetsAndGroups = 0xF000;
constexpr unsigned kFilesFromPairs = 4;
constexpr unsigned kTargetsOfCatalog = 1, kTargetsOfHistory = 9, kTargetsOfPairs = 16;
// The remove area: two_words_req, the classification, four reserved bytes.
constexpr size_t kRemoveClassification = 4, kRemoveAreaLen = 12;


// ---- the remove dialog's table ----

constexpr HELP_TABLE_ENTRY kRemoveHelp[] = {{4249, 1021}, {5599, 5700}, {4381, 5590}, {4044, 1029},
                                            {4445, 1032}, {6104, 1052}, {6105, 1053}, {4380, 1030},
                                            {4250, 5476}, {4382, 77},   {4008, 3008}};
constexpr CMBox kRemoveBoxes[] = {{CMOptionsDlg::kActivation, "Remove requiring activation"},
                                  kIgnoreStatusBox,
                                  kDisconnectedBox,
                                  kHoldBox};
constexpr CMLabel kRemoveLabels[] = {{4022, "Change files", {2, 2, 3}}, {4023, "Targets ", {2, 5, 3}},
                                     {4025, 6264u, {2, 14, 2}},        {4026, 6265u, {2, 16, 2}},
                                     {4027, "Not before: ", {3, 17}},   {4028, "Not after: ", {3, 18}},
                                     {4029, "Procedure ", {2, 23, 2}},  {4030, "   Targets ", {6, 23}}};
// Same labels in the same order as kRemoveLabels, since _build pairs them by index; the target
// heading keeps its slot but has column 0, so it is not placed.
constexpr CMLabel kRemoveLabelsAlone[] = {kRemoveLabels[0], {4023, "Targets ", {}}, kRemoveLabels[2],
                                          kRemoveLabels[3], kRemoveLabels[4],       kRemoveLabels[5],
                                          kRemoveLabels[6], kRemoveLabels[7]};
constexpr CMCell kRemoveBoxCells[] = {{2, 20, 3}, {2, 21, 3}, {7, 21, 3}, {7, 20, 2}};
// With column 0 throughout, the boxes of the layout without targets are still created, preset and
// read, but not placed.
constexpr CMCell kNoBoxes[] = {{}, {}, {}, {}};
constexpr CMLayout kRemoveWith{kRemoveLabels, kRemoveBoxCells, {2, 3, 5}, {2, 6, 5, 7}, {8, 6},    {4, 15, 2},
                               {8, 15},       {4, 17, 2},      {4, 18, 2}, {4, 23},     {5, 23},   {7, 23, 2},
                               {9, 19, 3, 7}};
// The file list spans rows 3 to 7 here, reaching into the rows the target list takes in the other
// layout.
constexpr CMLayout kRemoveAlone{kRemoveLabelsAlone, kNoBoxes, {2, 3, 5, 5}, {2, 6, 5, 7}, {},       {4, 15, 2},
                                {8, 15},            {4, 17, 2}, {4, 18, 2}, {4, 23},      {5, 23},  {7, 23, 2},
                                {9, 19, 3, 0}};
// CMOptionsDlg keeps a reference to its kind, and the kind points to its layouts, so all of these
// must outlive the dialogs; namespace scope gives them that.
constexpr CMKind kRemove{1029, 1053, 3008, 3420, 3012, 0, kRemoveHelp, kRemoveBoxes, &kRemoveWith, &kRemoveAlone,
                         "&Remove"};

template <typename C>
void put(C& control, corbel::MultiCellCanvas* g, const CMCell& c, unsigned text_id) {
  control._setPositionAndStyle(g, c.column, c.row, c.columns, c.rows, ResID(text_id), PlatformStyle{});
}

void size_canvas(corbel::MultiCellCanvas* g, const CMSizing& s) {
  const corbel::Size cell = g->defaultCellSize();
  if (s.margin_column != 0) g->setColumnWidth(s.margin_column, cell.width);
  if (s.margin_row != 0) g->setRowHeight(s.margin_row, cell.height);
  if (s.growing_column != 0) g->setColumnWidth(s.growing_column, cell.width, true);
  if (s.growing_row != 0) g->setRowHeight(s.growing_row, cell.height, true);
}

}  // namespace

void cm_set_text(TextControl& control, const CMText& text) {
  // The id is tested first because a text made from an id has a null literal. The ResString
  // temporary lives until SetText returns, so its address must not be kept for later use.
  if (text.id != 0)
    control.SetText(mrxcv::ResString(ResID(text.id), 40).Addr());
  else
    control.SetText(text.text);
}

// 0xA80 contains 0x800, so the remote administration right adds the bits 0x280 and takes none
// away.
uint16_t cm_filter_kinds() { return (gi_rights() & RB_AUTH_REMOTE_ADMIN) != 0 ? kRemoteFilterKinds : kOwnFilterKinds; }

unsigned cm_files_options(CMDlgOptions from) {
  return from == CMDLG_FROM_GROUP_HIST ? kFilesFromPairs : FilesDlg::kFromList;
}

unsigned cm_target_options(CMDlgOptions from) {
  return from == CMDLG_FROM_HIST ? kTargetsOfHistory : from == CMDLG_FROM_GROUP_HIST ? kTargetsOfPairs
                                                                                      : kTargetsOfCatalog;
}

// ---- CMOptionsDlg ----

CMOptionsDlg::CMOptionsDlg(Window* parent, const CMKind& kind, CMDlgOptions from)
    : BaseCMDlg(parent, kind.with_targets, kind.without_targets, kind.title,
                static_cast<unsigned short>(kind.help.size()), const_cast<HELP_TABLE_ENTRY*>(kind.help.data()),
                kind.caller_title, kind.progress, kind.components, cm_files_options(from), cm_target_options(from),
                cm_filter_kinds(), kTargetsAndGroups, 1),
      kind_(kind),
      layout_(_dialogId() == kind.with_targets ? kind.layout_with : kind.layout_without) {
  // _build is left to the deriving constructor: called from here, its virtual add_buttons would
  // reach only this class's empty version.
  UI_TRACE("CMOptionsDlg constructor");
  // Label texts come from the layout with targets whichever layout was chosen, and _build indexes
  // the chosen one by the same positions, so both label tables need equal length and order.
  for (const CMLabel& l : kind_.layout_with->labels) {
    labels_.push_back(std::make_unique<FixedText>(this, ResID(l.id)));
    cm_set_text(*labels_.back(), l.text);
  }
  for (const CMBox& b : kind_.boxes) {
    auto box = std::make_unique<CheckBox>(this, ResID(b.id));
    cm_set_text(*box, b.text);
    boxes_[b.id] = std::move(box);
  }
}

CMOptionsDlg::~CMOptionsDlg() { UI_TRACE("CMOptionsDlg destructor"); }

CheckBox* CMOptionsDlg::Box(unsigned id) const {
  const auto at = boxes_.find(id);
  return at != boxes_.end() ? at->second.get() : nullptr;
}

void CMOptionsDlg::_build() {
  UI_TRACE("CMOptionsDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const CMLayout& l = *layout_;
  // The target list is placed only where the base made one; in pair mode
  // its slot holds the pair list, placed and hidden: the pairs the history
  // chose are the request's, with nothing left to choose.
  const bool targets = NoTargets() == 0 && PairList() == nullptr;
  for (size_t i = 0; i < labels_.size(); ++i)
    if (l.labels[i].cell.column != 0) put(*labels_[i], g, l.labels[i].cell, 0);
  put(fileList_, g, l.files, 0);
  fileList_._platform()->setMinimumSize(corbel::Size{420, 80});
  if (targets) {
    put(targetList_, g, l.targets, kTargetList);
    targetList_.GetContainer()->_layer()->setMinimumSize(corbel::Size{420, 140});
    put(*select_, g, l.select, kSelect);
  } else if (PairList() != nullptr) {
    // The title goes one row above the list: with the remove layout's target cell at row 6, it
    // lands in row 5.
    put(*PairTitle(), g, {l.targets.column, l.targets.row - 1, l.targets.columns}, 0);
    put(*PairList(), g, l.targets, 0);
  }
  for (size_t i = 0; i < kind_.boxes.size(); ++i)
    if (l.boxes[i].column != 0) put(*Box(kind_.boxes[i].id), g, l.boxes[i], 0);
  put(exec_, g, l.exec, 3148);
  put(*schedule_, g, l.scheduling, kScheduling);
  put(notBefore_, g, l.not_before, 7668);
  put(notAfter_, g, l.not_after, 7202);
  put(procedure_, g, l.procedure, kProcedureField);
  put(*find_, g, l.find, kFind);
  put(termTarget_, g, l.term_target, kTermTargetField);
  size_canvas(g, l.sizing);
  cm_set_text(*ActionButton(), kind_.action_text);
  // Called before the frequency button is added, so a dialog's own buttons come between the action
  // button and that one.
  add_buttons();
  frequencyButton_ = _addPushButton(ResID(kFrequency), 1, 0);
  if (tws->connection_state == 7) frequencyButton_->Disable();
  // Sizing comes after all cells are set, and the canvas it returns is what the controls migrate
  // to. The loops below repeat the column test so that unplaced controls are left out.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (size_t i = 0; i < labels_.size(); ++i)
    if (l.labels[i].cell.column != 0) labels_[i]->_migrate(canvas, at);
  for (size_t i = 0; i < kind_.boxes.size(); ++i)
    if (l.boxes[i].column != 0) Box(kind_.boxes[i].id)->_migrate(canvas, at, 1);
  migrate_shared(canvas, at, targets);
  if (PairList() != nullptr) {
    PairTitle()->_migrate(canvas, at);
    PairList()->_migrate(canvas, at);
    PairTitle()->Hide();
    PairList()->Hide();
    fileList_.Hide();
  }
  _tidyUp();
}

// A call from a constructor reaches overrides only down to the class being constructed, so an
// override below CMTwoWordsDlg is not run by the _build in that class's constructor.
void CMOptionsDlg::add_buttons() {}

void CMOptionsDlg::preset_boxes() {
  if (CheckBox* ignore = Box(kIgnoreStatus)) ignore->SetChecked(ignoreStatus_ == 1 ? 1 : 0);
  CheckBox* disconnected = Box(kDisconnected);
  CheckBox* hold = Box(kHold);
  if (disconnected == nullptr || hold == nullptr) return;
  if (tws->connection_state == 7) {
    disconnected->Disable();
    hold->Disable();
  } else if ((disconnectedMode_ & 1) != 0) {
    // Mode 3 checks both boxes; mode 1 leaves the hold clear but enabled. With bit 0 clear, the
    // last branch greys the hold.
    disconnected->SetChecked(1);
    hold->SetChecked((disconnectedMode_ & 2) != 0 ? 1 : 0);
  } else {
    hold->Disable();
  }
}

void CMOptionsDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("CMOptionsDlg::ButtonClick");
  const unsigned id = event.GetControlID();
  CheckBox* disconnected = Box(kDisconnected);
  CheckBox* hold = Box(kHold);
  if (id == kDisconnected && disconnected != nullptr && hold != nullptr) {
    const bool on = disconnected->isChecked() != 0;
    if (!on) hold->SetChecked(0);
    on ? hold->Enable() : hold->Disable();
    return;
  }
  if (id == kActionButton) {
    // A dialog without this box leaves the base's word as it was.
    if (CheckBox* ignore = Box(kIgnoreStatus)) ignoreStatus_ = ignore->isChecked() != 0 ? 1 : 0;
    if (disconnected != nullptr && hold != nullptr)
      disconnectedMode_ = static_cast<uint16_t>((disconnected->isChecked() != 0 ? 1 : 0) |
                                                (hold->isChecked() != 0 ? 2 : 0));
  }
  BaseCMDlg::ButtonClick(event);
}

// ---- CMTwoWordsDlg, CMRemoveWnd ----

CMTwoWordsDlg::CMTwoWordsDlg(Window* parent, const CMKind& kind, CMDlgOptions from, two_words_req preset,
                             uint16_t two_words_req::*alter_active)
    : CMOptionsDlg(parent, kind, from), words_(preset), alterActive_(alter_active) {
  // Must come first in this body, as the boxes are preset once the dialog is built. The next line
  // uses Box without a null test, so each kind passed here needs box 4044 in its table.
  _build();
  Box(kActivation)->SetChecked(words_.*alterActive_ == 48 ? 1 : 0);
  preset_boxes();
}

void CMTwoWordsDlg::ButtonClick(ControlEvt event) {
  // The member pointer selects which of the two words the box sets; for remove it is the second.
  // It is stored before the base call because that call can submit the request, which reads
  // words_.
  if (event.GetControlID() == kActionButton) words_.*alterActive_ = Box(kActivation)->isChecked() != 0 ? 48 : 32;
  CMOptionsDlg::ButtonClick(event);
}

void CMTwoWordsDlg::put_words(uint8_t* b, uint16_t type, size_t len) const {
  co::bytes::store16le(b + RB_SR_TYPE, type);
  // Zeroing precedes the copy, or it would wipe the words; len must therefore be at least the four
  // bytes of two_words_req.
  std::memset(b + GI_SR_TYPE_AREA, 0, len);
  std::memcpy(b + GI_SR_TYPE_AREA, &words_, sizeof words_);
}

// post_test 32, alter_active 32.
CMRemoveWnd::CMRemoveWnd(Window* parent, CMDlgOptions options)
    : CMTwoWordsDlg(parent, kRemove, options, {32, 32}, &two_words_req::second) {
  UI_TRACE("CMRemoveWnd constructor");
}

int CMRemoveWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* entry) {
  UI_TRACE("CMRemoveWnd::add_sched_info");
  put_words(b, Q_REMOVE_REQ, kRemoveAreaLen);
  // Written after put_words, which zeroes this field too. The 12 bytes are then the words at 0 to
  // 3, this entry's classification at 4 to 7, and zeros at 8 to 11.
  co::bytes::store32le(b + GI_SR_TYPE_AREA + kRemoveClassification, entry->entry.obj_type);
  return 1;
}

// ---- the catalog's commands ----

namespace {

std::unique_ptr<BaseCMDlg> cm_dialog(Window* owner, unsigned command, CMDlgOptions from) {
  switch (command) {
    case 6209: return std::make_unique<CMInstallWnd>(owner, from);
    case 6210: return std::make_unique<CMRemoveWnd>(owner, from);
    case 6211: return std::make_unique<CMAcceptWnd>(owner, from);
    case 6212: return std::make_unique<CMUninstallWnd>(owner, from);
    // The execute dialog takes no origin, so `from` has no effect on it.
    case 6213: return std::make_unique<CMExecuteWnd>(owner);
    case 6862: return std::make_unique<VerifyCMWnd>(owner, from);
    default: return nullptr;
  }
}

}  // namespace

bool show_cm_request_dialog(Window* owner, CatalogChoice* catalog, unsigned command) {
  UI_TRACE("show_cm_request_dialog");
  std::unique_ptr<BaseCMDlg> dialog = cm_dialog(owner, command, CMDLG_FROM_CAT);
  if (dialog == nullptr) return false;
  dialog->SetCatFiles(catalog);
  dialog->SetCatTargets();
  // The parameter records follow the change files the setters gave.
  if (auto* execute = dynamic_cast<CMExecuteWnd*>(dialog.get())) execute->Init();
  dialog->Show(0);
  // True says that a dialog was shown, not that a request was submitted: the outcome of Show is
  // not looked at.
  return true;
}

bool show_history_request_dialog(Window* owner, HistoryChoice* history, StatusType type, dc_glob* glob,
                                 const char* name, unsigned button) {
  UI_TRACE("show_history_request_dialog");
  constexpr unsigned kCommandOf[][2] = {{5114, 6209}, {5115, 6210}, {5116, 6211}, {5117, 6212}};
  // A button missing from the table leaves 0, for which cm_dialog returns null and the function
  // false. Button 5115 gives 6210 and so the remove dialog.
  unsigned command = 0;
  for (const auto& [b, c] : kCommandOf)
    if (b == button) command = c;
  const bool group = type == STATUS_OF_GROUP;
  std::unique_ptr<BaseCMDlg> dialog = cm_dialog(owner, command, group ? CMDLG_FROM_GROUP_HIST : CMDLG_FROM_HIST);
  if (dialog == nullptr) return false;
  // Pair mode takes files and targets together from the history, leaving `glob` and `name` unused.
  // Otherwise the targets are loaded only after the files were read with result 0.
  if (group) {
    dialog->SetTargetFilePairs(history);
  } else if (dialog->SetHistFiles(history, type, glob) == 0) {
    // A failed read is the dialog's construction error: Show returns at once.
    dialog->SetHistTargets(history, type, name);
  }
  dialog->Show(0);
  return true;
}
