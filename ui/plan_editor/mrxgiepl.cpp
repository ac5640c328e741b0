// The execute-plan dialog (mrxgiepl.h).
#include "ui/plan_editor/mrxgiepl.h"

#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/rb/rb_rights.h"
#include "ui/framework/gi_tws.h"

namespace {

constexpr unsigned kEplTitle = 7304, kScheduleTitle = 7316, kProgressTitle = 3423;
constexpr unsigned kTargetsOfCatalog = 1;
constexpr unsigned kUncatalogText = 6412, kExecuteText = 6270;
constexpr uint16_t kRemoteFilterKinds = 0xA80, kOwnFilterKinds = 0x800, kTargetsAndGroups = 0xF000;
constexpr uint16_t kUncatalogAfter = 3, kKeepCatalogued = 1;
constexpr size_t kCompletionOption = 254, kObjectType = 260;
static_assert(GI_SR_TYPE_AREA + kCompletionOption == 2206 && GI_SR_TYPE_AREA + kObjectType == 2212);

HELP_TABLE_ENTRY kExecutePlanHelp[] = {{4249, 1081}, {5514, 900},  {4003, 900}, {4230, 900},  {4381, 5590},
                                       {4380, 5871}, {4133, 1090}, {4250, 5476}, {4382, 77}, {4008, 7304}};

struct Label {
  unsigned id;
  unsigned text_id;  // 0: the label has no text among the resources, `text` is shown
  const char* text;
  int column, row, columns;
};
constexpr Label kLabels[] = {{4022, 6272, nullptr, 2, 2, 3},
                             {4023, 0, "Targets ", 2, 5, 3},
                             {4025, 0, "Schedule", 2, 11, 2},
                             {4029, 0, "Procedure ", 2, 13, 1},
                             {4030, 4428, nullptr, 6, 13, 1}};
constexpr size_t kTargetsLabel = 1;

uint16_t filter_kinds() { return (gi_rights() & RB_AUTH_REMOTE_ADMIN) != 0 ? kRemoteFilterKinds : kOwnFilterKinds; }

template <typename C>
void put(C& control, corbel::MultiCellCanvas* g, int column, int row, int columns, int rows, unsigned text_id) {
  control._setPositionAndStyle(g, column, row, columns, rows, ResID(text_id), PlatformStyle{});
}

}  // namespace

CMExecutePlanWnd::CMExecutePlanWnd(Window* parent)
    : BaseCMDlg(parent, kWithTargets, kWithoutTargets, kEplTitle, static_cast<unsigned short>(std::size(kExecutePlanHelp)),
                kExecutePlanHelp, kScheduleTitle, kProgressTitle, 0, FilesDlg::kFromList, kTargetsOfCatalog,
                filter_kinds(), kTargetsAndGroups, 1),
      uncatalog_(this, ResID(kUncatalog)) {
  UI_TRACE("CMExecutePlanWnd constructor");
  for (const Label& l : kLabels) {
    labels_.push_back(std::make_unique<FixedText>(this, ResID(l.id)));
    labels_.back()->SetText(l.text_id != 0 ? mrxcv::ResString(ResID(l.text_id), 40).Addr() : l.text);
  }
  uncatalog_.SetText(mrxcv::ResString(ResID(kUncatalogText), 40).Addr());
  _build();
  // A plan is scheduled by its start alone.
  notBefore_.Hide();
  notAfter_.Hide();
  // Targets are optional: a plan without chosen targets runs on its own.
  common_list_box_sel();
}

CMExecutePlanWnd::~CMExecutePlanWnd() { UI_TRACE("CMExecutePlanWnd destructor"); }

void CMExecutePlanWnd::_build() {
  UI_TRACE("CMExecutePlanWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const bool targets = NoTargets() == 0 && _dialogId() == kWithTargets;
  for (size_t i = 0; i < labels_.size(); ++i)
    if (targets || i != kTargetsLabel) put(*labels_[i], g, kLabels[i].column, kLabels[i].row, kLabels[i].columns, 1, 0);
  put(fileList_, g, 2, 3, 5, targets ? 1 : 5, 0);
  fileList_._platform()->setMinimumSize(corbel::Size{420, 80});
  if (targets) {
    put(targetList_, g, 2, 6, 5, 2, kTargetList);
    targetList_.GetContainer()->_layer()->setMinimumSize(corbel::Size{420, 140});
    put(*select_, g, 7, 6, 1, 1, kSelect);
  }
  put(uncatalog_, g, 2, 9, 5, 1, 0);
  put(exec_, g, 3, 11, 2, 1, 3148);
  // The two displays a plan does not use stand in rows of their own, hidden.
  put(notBefore_, g, 3, 15, 2, 1, 7668);
  put(notAfter_, g, 3, 16, 2, 1, 7202);
  put(*schedule_, g, 5, 11, 1, 1, kScheduling);
  put(procedure_, g, 3, 13, 1, 1, kProcedureField);
  put(*find_, g, 5, 13, 1, 1, kFind);
  put(termTarget_, g, 7, 13, 1, 1, kTermTargetField);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(9, cell.width).setRowHeight(17, cell.height);
  ActionButton()->SetText(mrxcv::ResString(ResID(kExecuteText), 40).Addr());
  frequencyButton_ = _addPushButton(ResID(kFrequency), 1, 0);
  if (tws->connection_state == 7 && frequencyButton_ != nullptr) frequencyButton_->Disable();
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (size_t i = 0; i < labels_.size(); ++i)
    if (targets || i != kTargetsLabel) labels_[i]->_migrate(canvas, at);
  uncatalog_._migrate(canvas, at, 1);
  migrate_shared(canvas, at, targets);
  if (!targets) labels_[kTargetsLabel]->Hide();
  _tidyUp();
}

void CMExecutePlanWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CMExecutePlanWnd::ButtonClick");
  const unsigned id = event.GetControlID();
  // Scheduling... is the base's: the start with priority and hold.
  if (id == kOptions) return;
  BaseCMDlg::ButtonClick(event);
}

int CMExecutePlanWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* entry) {
  UI_TRACE("CMExecutePlanWnd::add_sched_info");
  co::bytes::store16le(b + RB_SR_TYPE, Q_EXECPLAN_REQ);
  co::bytes::store16le(b + GI_SR_TYPE_AREA + kCompletionOption,
                       uncatalog_.isChecked() != 0 ? kUncatalogAfter : kKeepCatalogued);
  co::bytes::store32le(b + GI_SR_TYPE_AREA + kObjectType, entry->entry.obj_type);
  return 1;
}

void show_execute_plan_dialog(Window* owner, CatalogChoice* catalog) {
  UI_TRACE("show_execute_plan_dialog");
  CMExecutePlanWnd dialog(owner);
  dialog.SetCatFiles(catalog);
  dialog.SetCatTargets();
  dialog.Show(0);
}
