// The inventory dialog (mrxgitac.h).
#include "ui/mrxgitac.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "ui/gi_tws.h"
#include "ui/morabox.h"
#include "ui/moralist.h"

namespace {

constexpr unsigned short kDialogId = 1346, kTitle = 7560, kHelpPanel = 5001;
constexpr unsigned kTargetsTitle = 3113;
constexpr unsigned kIdsNoTermination = 7594, kIdsSchedulerDown = 3539, kIdsHandlerDown = 7318;
constexpr unsigned kSchedulingId = 4250, kFrequencyId = 5370, kFindId = 4223, kInventoryText = 3262;
constexpr unsigned kScheduleId = 4248, kExecStartId = 5363, kExecEndId = 5364;
constexpr unsigned kImmediately = 3148, kWhenReceived = 7668, kUndefined = 7202;
constexpr FieldType kGlobalField = 2, kTargetField = 4;
constexpr DialogMode kEdit = 1;
constexpr unsigned kProcedureChars = 64, kTargetChars = 63;

HELP_TABLE_ENTRY kHelp[] = {{5599, 5700}, {4381, 5590}, {4380, 1049}, {4445, 1051}, {4250, 5476},
                            {4223, 5894}, {5370, 5478}, {4246, 5895}, {4382, 77},   {4008, 3009}};

// The labels: control id, text, cell.
struct Label {
  unsigned id, text;
  int column, row;
};
constexpr Label kLabels[] = {
    {4022, 6224, 2, 2}, {4023, 6264, 2, 5}, {4024, 6265, 2, 7}, {4025, 6225, 2, 9}, {4026, 6174, 5, 9}};

SingleLineEdit& edit_of(MoraEntryField& field) { return *static_cast<SingleLineEdit*>(field.GetControl()); }

}  // namespace

InvTargetsEntries::InvTargetsEntries(InvTargetsDlg* dialog)
    : ContentsList(2 * (tws->max_targets != 0 ? tws->max_targets : 1), 0, 3, 0, 65, 35, 60), dialog_(dialog) {}

void InvTargetsEntries::QueryItemText(char* text, void* item, int column) {
  auto* row = static_cast<TRG_GRP_INFO*>(item);
  text[0] = '\0';
  if (column == 0) std::snprintf(text, sizeof row->name + 1, "%.64s", row->name);
  if (column == 1)
    if (const char* type = target_type_string(row)) std::strcpy(text, type);
  if (column == 2) std::snprintf(text, sizeof row->description + 1, "%.60s", row->description);
}

void InvTargetsEntries::ColListBoxSel(void*, int) { dialog_->common_list_box_sel(); }

InvTargetsDlg::InvTargetsDlg(Window* parent, ContentsList* entries, const char* name)
    : MoraDlg(parent, kDialogId, kTitle, kHelpPanel, static_cast<unsigned short>(std::size(kHelp)), kHelp,
              MoraDlg::kButtonClose | MoraDlg::kButtonHelp, 0),
      parent_(parent),
      list_(this, ResID(kListId)),
      contents_(this) {
  UI_TRACE("InvTargetsDlg constructor");
  for (const Label& l : kLabels) labels_.push_back(new FixedText(this, ResID(l.id)));
  schedule_ = std::make_unique<ScheduleDisplay>(this, ResID(kScheduleId), kImmediately);
  execStart_ = std::make_unique<ScheduleDisplay>(this, ResID(kExecStartId), kWhenReceived);
  execEnd_ = std::make_unique<ScheduleDisplay>(this, ResID(kExecEndId), kUndefined);
  find_ = std::make_unique<PushButton>(this, ResID(kFindId));
  procedure_ = std::make_unique<MoraEntryField>(this, ResID(kProcedureId), kGlobalField, nullptr, kEdit);
  target_ = std::make_unique<MoraEntryField>(this, ResID(kTargetId), kTargetField, nullptr, kEdit);
  frequency_.kind = 1;
  list_.SetContents(&contents_);
  _build();
  procedure_->Disable();
  if (const gi_shared_area* area = tws->shared_area) {
    char logon[sizeof area->logon_user + 1] = {};
    std::memcpy(logon, area->logon_user, sizeof area->logon_user);
    edit_of(*target_).SetText(logon);
  }
  if (name != nullptr) {
    std::snprintf(named_.name, sizeof named_.name, "%s", name);
    contents_.AddItem(&named_);
  } else if (entries != nullptr) {
    for (void* p = entries->GetFirstSelected(); p != nullptr; p = entries->GetNextSelected(p)) contents_.AddItem(p);
  }
  contents_.EnableUpdates();
  list_.Show(0);
  common_list_box_sel();
}

InvTargetsDlg::~InvTargetsDlg() {
  UI_TRACE("InvTargetsDlg destructor");
  list_.SetContents(nullptr);
  contents_.SetOwnerList(nullptr);
  for (FixedText* l : labels_) delete l;
}

void InvTargetsDlg::_build() {
  UI_TRACE("InvTargetsDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, kLabels[i].column, kLabels[i].row, 1, 1, ResID(kLabels[i].text), none);
  list_._setPositionAndStyle(g, 2, 3, 5, 1, ResID(kListId), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{480, 160});
  schedule_->_setPositionAndStyle(g, 3, 5, 1, 1, ResID(kImmediately), none);
  execStart_->_setPositionAndStyle(g, 3, 7, 1, 1, ResID(kWhenReceived), none);
  execEnd_->_setPositionAndStyle(g, 5, 7, 1, 1, ResID(kUndefined), none);
  procedure_->_setPositionAndStyle(g, 3, 9, 1, 1, ResID(kProcedureId), none);
  find_->_setPositionAndStyle(g, 4, 9, 1, 1, ResID(kFindId), none);
  target_->_setPositionAndStyle(g, 6, 9, 1, 1, ResID(kTargetId), none);
  _addPushButton(ResID(kSchedulingId), 0, 0);
  inventory_ = _addPushButton(ResID(kInventoryId), 1, 1);
  inventory_->SetText(ResString(ResID(kInventoryText), 20).Addr());
  _addPushButton(ResID(kFrequencyId), 2, 0);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* l : labels_) l->_migrate(canvas, at);
  for (ScheduleDisplay* d : {schedule_.get(), execStart_.get(), execEnd_.get()}) d->_migrate(canvas, at);
  find_->_migrate(canvas, at, 1);
  procedure_->_migrate(canvas, at);
  target_->_migrate(canvas, at);
  list_._migrate(canvas, at);
  edit_of(*procedure_).SetTextLimit(kProcedureChars);
  edit_of(*target_).SetTextLimit(kTargetChars);
  _tidyUp();
}

void InvTargetsDlg::common_list_box_sel() {
  if (contents_.GetNoSelected() > 0)
    inventory_->Enable();
  else
    inventory_->Disable();
}

void InvTargetsDlg::ButtonClick(ControlEvt event) {
  constexpr const char* kFn = "InvTargetsDlg::ButtonClick";
  UI_TRACE(kFn);
  const unsigned id = event.GetControlID();
  if (id == kInventoryId) {
    inventory();
    return;
  }
  if (id == kSchedulingId || id == kFrequencyId || id == kFindId) {
    UI_TRC(3, kFn, "button %u: its dialog is not built yet", id);
    return;
  }
  MoraDlg::ButtonClick(event);
}

void InvTargetsDlg::inventory() {
  constexpr const char* kFn = "InvTargetsDlg::inventory";
  UI_TRACE(kFn);
  char procedure[257] = {}, target[65] = {};
  edit_of(*procedure_).GetText(procedure, sizeof procedure);
  edit_of(*target_).GetText(target, sizeof target);
  TRG_GRP_INFO termination{};
  std::snprintf(termination.name, sizeof termination.name, "%.63s", target);
  if (procedure[0] != '\0' && rbapi_get_single_target(&termination, parent_, kTargetsTitle) != 0) {
    MoraInfoBox(this, kTargetsTitle, kIdsNoTermination);
    return;
  }
  const auto n = static_cast<unsigned short>(contents_.GetNoSelected());
  std::vector<results_entry> results(n != 0 ? n : 1);
  int scheduler_down = 0, handler_down = 0;
  rbapi_inventory(&contents_, n, &frequency_, &scheduleTime_, &execStartTime_, &execEndTime_, &schedFlags_,
                  &schedCheck_, &targetTime_, &priority_, &holdExec_, procedure, target, results.data(),
                  &scheduler_down, &handler_down, this, kTargetsTitle);
  if (scheduler_down != 0) MoraInfoBox(this, kTargetsTitle, kIdsSchedulerDown);
  if (handler_down != 0) MoraInfoBox(this, kTargetsTitle, kIdsHandlerDown);
  // The results list of the request dialogs shows this row once it is built.
  UI_TRC(3, kFn, "result: rc %u '%.100s'", results[0].rc, results[0].text);
}
