// The inventory dialog (mrxgitac.h).
#include "ui/targets/mrxgitac.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <tuple>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_request.h"
#include "mora/rb/rb_rights.h"
#include "ui/common/gi_cfg.h"
#include "ui/framework/gi_os.h"
#include "ui/framework/gi_tws.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/cmdialogs/mrxgicsi.h"
#include "ui/cmdialogs/mrxgifri.h"
#include "ui/cmdialogs/mrxgigwf.h"
#include "ui/requests/gi_rbsr.h"
#include "ui/common/morabox.h"
#include "ui/common/moralist.h"

using mrxcv::ResString;

namespace {

// Provides two dialogs over a list of targets: one requests an inventory, the other activates
// targets. Both keep a frequency and a set of schedule answers that their Scheduling and Frequency
// buttons change through shared helpers, and that are read when a request is sent. The inventory
// goes out as one call for all selected rows. Activation builds scheduling blocks with
// activate_block, and activate_in_blocks splits the names over as many as are needed. Both show
// the outcome through show_request_results and stay open.
constexpr unsigned short kTacDialogId = 1346, kTacTitle = 7560, kHelpPanel = 5001;
constexpr unsigned kTacTargetsTitle = 3113, kTacCatalogTitle = 3115, kTacIdsRecursive = 7587;
constexpr unsigned kIdsNoTermination = 7594, kTacIdsSchedulerDown = 3539, kTacIdsHandlerDown = 7318;
constexpr unsigned kSchedulingId = 4250, kFrequencyId = 5370, kFindId = 4223, kInventoryText = 3262;
constexpr unsigned kScheduleId = 4248, kExecStartId = 5363, kExecEndId = 5364;
constexpr unsigned kImmediately = 3148, kWhenReceived = 7668, kUndefined = 7202;
constexpr FieldType kGlobalField = 2, kTacTargetField = 4;
constexpr DialogMode kTacEdit = 1;
constexpr unsigned kTacProcedureChars = 64, kTargetChars = 63;

HELP_TABLE_ENTRY kTacHelp[] = {{5599, 5700}, {4381, 5590}, {4380, 1049}, {4445, 1051}, {4250, 5476},
                               {4223, 5894}, {5370, 5478}, {4246, 5895}, {4382, 77},   {4008, 3009}};

// The labels: control id, text, cell.
struct TacLabel {
  unsigned id, text;
  int column, row;
};
// The order counts: the constructor creates one label for each entry, and _build takes text and
// cell from the entry with the same index.
constexpr TacLabel kTacLabels[] = {
    {4022, 6224, 2, 2}, {4023, 6264, 2, 5}, {4024, 6265, 2, 7}, {4025, 6225, 2, 9}, {4026, 6174, 5, 9}};

// Both target lists hold two rows per target the workstation may know.
int target_list_rows() { return 2 * (tws->max_targets != 0 ? tws->max_targets : 1); }

// The schedule options over a dialog's three displays, as both dialogs ask
// them: the times are taken from the displays, and on OK they go back to
// the displays and the answers are kept.
void tac_ask_schedule(Window* owner, unsigned title, ScheduleDisplay& start, ScheduleDisplay& before,
                      ScheduleDisplay& after, sched_time* start_time, sched_time* before_time, sched_time* after_time,
                      TacScheduleAnswers& answers) {
  *start_time = *start.GetSchedule(nullptr);
  *before_time = *before.GetSchedule(nullptr);
  *after_time = *after.GetSchedule(nullptr);
  // The dialog starts from the displays' times and the answers of the last OK, so opening it again
  // shows what was chosen before.
  ScheduleInterfaceDlg dialog(owner, ScheduleInterfaceDlg::kRequest, ScheduleInterfaceDlg::kTitle, title, 3,
                              answers.origin_time, start_time, before_time, after_time, answers.priority,
                              answers.hold, 0);
  dialog.Show(0);
  // Without OK the displays and the answers keep their values; the three time variables then
  // simply hold what the displays show.
  if (dialog.GetResult() != 4001) return;
  start.SetSchedule(start_time, 0, 0);
  before.SetSchedule(before_time, 0, 0);
  after.SetSchedule(after_time, 0, 0);
  answers.priority = dialog.GetPriority();
  answers.hold = dialog.GetHoldExec();
  answers.origin_time = dialog.GetTargetTime();
  answers.flags = dialog.date_time_checked;
  // The dialog may come without a destination box, which counts as not ticked.
  answers.destination = dialog.destination_ != nullptr ? static_cast<uint16_t>(dialog.destination_->isChecked()) : 0;
}

// Scheduling, Frequency and Find act alike in both dialogs: true when `id`
// was one of them. `schedule` is the dialog's own schedule().
template <class Schedule>
bool tac_shared_click(Window* owner, unsigned id, unsigned title, Schedule&& schedule, freq_req& frequency,
                      MoraEntryField& procedure) {
  // The work is left to the caller's own function, because the two dialogs keep the resulting
  // times in different places.
  if (id == kSchedulingId) {
    schedule();
    return true;
  }
  if (id == kFrequencyId) {
    // The window edits the caller's frequency in place, so the next request picks it up without a
    // further step.
    FrequencyReqWnd::run(owner, &frequency, title, FrequencyReqWnd::kAnyKind);
    return true;
  }
  if (id == kFindId) {
    find_procedure_into(owner, procedure);
    return true;
  }
  return false;
}


}  // namespace

// The capacity is twice max_targets, a maximum of 0 counting as 1: 500 gives 1000 rows and 0 gives
// 2.
InvTargetsEntries::InvTargetsEntries(InvTargetsDlg* dialog)
    : ContentsList(target_list_rows(), 0, 3, 0, 65, 35, 60), dialog_(dialog) {}

void InvTargetsEntries::QueryItemText(TextOut& out, void* item, int column) {
  target_row_cell(out, static_cast<TRG_GRP_INFO*>(item), column);
}

// A changed selection goes to the dialog, which enables or greys its Inventory button.
void InvTargetsEntries::ColListBoxSel(void*, int) { dialog_->common_list_box_sel(); }

// A name takes precedence over entries. The row for a name points to the member named_, while rows
// from entries are the caller's own records, not copies, so these must stay in place as long as
// the dialog is up.
InvTargetsDlg::InvTargetsDlg(Window* parent, ContentsList* entries, const char* name)
    : MoraDlg(parent, kTacDialogId, kTacTitle, kHelpPanel, static_cast<unsigned short>(std::size(kTacHelp)), kTacHelp,
              MoraDlg::kButtonClose | MoraDlg::kButtonHelp, 0),
      parent_(parent),
      list_(this, ResID(kListId)),
      contents_(this) {
  UI_TRACE("InvTargetsDlg constructor");
  for (const TacLabel& l : kTacLabels) labels_.push_back(new FixedText(this, ResID(l.id)));
  schedule_ = std::make_unique<ScheduleDisplay>(this, ResID(kScheduleId), kImmediately);
  execStart_ = std::make_unique<ScheduleDisplay>(this, ResID(kExecStartId), kWhenReceived);
  execEnd_ = std::make_unique<ScheduleDisplay>(this, ResID(kExecEndId), kUndefined);
  find_ = std::make_unique<PushButton>(this, ResID(kFindId));
  procedure_ = std::make_unique<MoraEntryField>(this, ResID(kProcedureId), kGlobalField, nullptr, kTacEdit);
  target_ = std::make_unique<MoraEntryField>(this, ResID(kTargetId), kTacTargetField, nullptr, kTacEdit);
  // Kind 1 is the frequency that does not recur.
  frequency_.kind = 1;
  list_.SetContents(&contents_);
  _build();
  // The field takes no typing; its text comes from Find, through find_procedure_into.
  procedure_->Disable();
  if (const gi_shared_area* area = tws->shared_area) {
    // The buffer is one byte longer than the logon field and zeroed, so a name that fills the
    // field is still terminated.
    char logon[sizeof area->logon_user + 1] = {};
    std::memcpy(logon, area->logon_user, sizeof area->logon_user);
    target_->edit()->SetText(logon);
  }
  if (name != nullptr) {
    std::snprintf(named_.name, sizeof named_.name, "%s", name);
    contents_.AddItem(&named_);
  } else if (entries != nullptr) {
    for (void* p = entries->GetFirstSelected(); p != nullptr; p = entries->GetNextSelected(p)) contents_.AddItem(p);
  }
  contents_.EnableUpdates();
  list_.Show(0);
  // Sets the Inventory button for the selection as it stands, before the list has reported a
  // change.
  common_list_box_sel();
}

InvTargetsDlg::~InvTargetsDlg() {
  UI_TRACE("InvTargetsDlg destructor");
  // The list and its contents are taken apart before the members are destroyed, so neither is left
  // pointing to the other. The labels are plain pointers and have to be deleted here.
  list_.SetContents(nullptr);
  contents_.SetOwnerList(nullptr);
  for (FixedText* l : labels_) delete l;
}

void InvTargetsDlg::_build() {
  UI_TRACE("InvTargetsDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, kTacLabels[i].column, kTacLabels[i].row, 1, 1, ResID(kTacLabels[i].text), none);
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
  // Everything above only assigns cells; the canvas and offset that _migrate needs come from these
  // two calls, so controls placed later would miss the layout.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* l : labels_) l->_migrate(canvas, at);
  for (ScheduleDisplay* d : {schedule_.get(), execStart_.get(), execEnd_.get()}) d->_migrate(canvas, at);
  find_->_migrate(canvas, at, 1);
  procedure_->_migrate(canvas, at);
  target_->_migrate(canvas, at);
  list_._migrate(canvas, at);
  // The limits match what inventory() reads: 64 characters fit its procedure buffer of 257, and 63
  // match the "%.63s" with which the target name is copied.
  procedure_->edit()->SetTextLimit(kTacProcedureChars);
  target_->edit()->SetTextLimit(kTargetChars);
  _tidyUp();
}

// An inventory needs at least one selected row.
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
  // The three shared buttons are tried before the base class, which gets the rest, such as Close
  // and Help.
  if (tac_shared_click(this, id, kTacTitle, [this] { schedule(); }, frequency_, *procedure_)) return;
  MoraDlg::ButtonClick(event);
}

// The times are kept in members because inventory() sends those, not the displays. With Cancel
// they hold the times the displays already had.
void InvTargetsDlg::schedule() {
  constexpr unsigned kInventoryTitle = 7595;
  tac_ask_schedule(this, kInventoryTitle, *schedule_, *execStart_, *execEnd_, &scheduleTime_, &execStartTime_,
                   &execEndTime_, answers_);
}

void InvTargetsDlg::inventory() {
  constexpr const char* kFn = "InvTargetsDlg::inventory";
  UI_TRACE(kFn);
  char procedure[257] = {}, target[65] = {};
  procedure_->edit()->GetText(procedure, sizeof procedure);
  target_->edit()->GetText(target, sizeof target);
  TRG_GRP_INFO termination{};
  std::snprintf(termination.name, sizeof termination.name, "%.63s", target);
  // The target for the procedure is looked up only when a procedure is named, so an empty
  // procedure lets any text in the target field pass. If the lookup fails, the user is told and
  // nothing is sent.
  if (procedure[0] != '\0' && rbapi_get_single_target(&termination, parent_, kTacTargetsTitle) != 0) {
    MoraInfoBox(this, kTacTargetsTitle, kIdsNoTermination);
    return;
  }
  const auto n = static_cast<unsigned short>(contents_.GetNoSelected());
  // One result for each selected row, but at least one, as the trace below reads results[0].
  std::vector<results_entry> results(n != 0 ? n : 1);
  int scheduler_down = 0, handler_down = 0;
  rbapi_inventory(&contents_, n, &frequency_, &scheduleTime_, &execStartTime_, &execEndTime_, &answers_.flags,
                  &answers_.destination, &answers_.origin_time, &answers_.priority, &answers_.hold, procedure,
                  target, results.data(),
                  &scheduler_down, &handler_down, this, kTacTargetsTitle);
  // The two flags are independent, so both messages can appear for one request.
  if (scheduler_down != 0) MoraInfoBox(this, kTacTargetsTitle, kTacIdsSchedulerDown);
  if (handler_down != 0) MoraInfoBox(this, kTacTargetsTitle, kTacIdsHandlerDown);
  UI_TRC(3, kFn, "result: rc %u '%.100s'", results[0].rc, results[0].text);
  show_request_results(this, results.data(), results.size());
}

// ---------------------------------------------------------------------------
// Activation

namespace {

constexpr unsigned short kActDialogId = 1019, kActTitle = 3081;
constexpr short kActRecord = 1019;
constexpr unsigned kActivateText = 6212;
constexpr uint8_t kUiOnly = 0x01, kTacGroupType = 0x40, kRemoteType = 0x80, kPullMode = 0x01, kTacPushMode = 0x02,
                  kDynamicMode = 0x40;
constexpr uint16_t kQuiesced = 0x10, kNotQuiesced = 0x20, kDisconnectedOption = 0x01, kHoldOption = 0x02;

HELP_TABLE_ENTRY kActHelp[] = {{4250, 320}, {5370, 5478}, {4282, 321}, {4176, 322}, {6104, 1052},
                               {6105, 1053}, {4001, 323},  {2, 77},     {4008, 3081}};

// The same texts as in kTacLabels, but the last two stand in row 13, since the check boxes take
// rows 9 to 11. Entry and label are again matched by index.
constexpr TacLabel kActLabels[] = {
    {4022, 6224, 2, 2}, {4023, 6264, 2, 5}, {4024, 6265, 2, 7}, {4025, 6225, 2, 13}, {4026, 6174, 5, 13}};

// Takes any of the time types as its first eight bytes. The copy is made bytewise because an
// offset in the block need not be aligned for the type.
void put_time(uint8_t* b, size_t at, const void* t) { std::memcpy(b + at, t, 8); }

// Compares field by field from the year down, so day 3 at 00:10 is later than day 2 at 23:50 of
// the same month. An equal time does not count as later.
bool after_now(const sched_time& t, const mrx_date& d, const mrx_time& c) {
  return std::tuple(t.year, t.month, t.day, t.hour, t.minute, t.second) >
         std::tuple(d.year, d.month, d.day, c.hour, c.minute, c.second);
}

}  // namespace

std::vector<uint8_t> activate_block(const std::vector<const char*>& names, const mrx_date& now_date,
                                    const mrx_time& now_time, const freq_req& f, const ActivateSchedule& s,
                                    bool* notice) {
  // Only the number of names matters here: it sets the block's length and the size of its target
  // list. The names themselves are passed to rbapi_activate_target one at a time by
  // activate_in_blocks.
  const size_t n = names.size();
  // No names, or more than one block can hold, gives an empty result; a caller has to check for it
  // or, like activate_in_blocks, keep within 1 to GI_SR_MAX_NAMES.
  if (n == 0 || n > GI_SR_MAX_NAMES) return {};
  // The block starts zeroed, so a field that is not set below goes out as 0.
  std::vector<uint8_t> block(gi_activate_len(n), 0);
  uint8_t* b = block.data();
  gi_sr::begin(b, static_cast<uint32_t>(block.size()));
  // Date and time take four bytes each and together fill the eight-byte submission field.
  std::memcpy(b + RB_SR_SUBMITTED, &now_date, 4);
  std::memcpy(b + RB_SR_SUBMITTED + 4, &now_time, 4);
  // The schedule time: the start chosen, or the submission's own time.
  date_time schedule{now_date, now_time};
  if (!s.times.exec_special) std::memcpy(&schedule, &s.times.exec, sizeof schedule);
  sched_time exec{};
  std::memcpy(&exec, &schedule, sizeof exec);
  // The window is worked out from the schedule time just settled, so that time has to be known
  // first. Whether the user should see the recurrence message is passed back, as this function
  // shows nothing itself.
  const GiSrWindow window = gi_sr_window(s.times, exec);
  if (notice != nullptr) *notice = window.recursive_notice;
  date_time window_start, window_end;
  std::memcpy(&window_start, &window.not_before, 8);
  std::memcpy(&window_end, &window.not_after, 8);
  // Gets the window and the schedule by pointer and may change them, so it has to run before the
  // three times are written. The last argument is 1 for a recurring frequency.
  if (s.times.origin_time != 0) co_set_datime_deflt(tws, &window_start, &window_end, &schedule, f.kind != 1 ? 1 : 0);
  put_time(b, RB_SR_SCHEDULE, &schedule);
  put_time(b, RB_SR_NOT_BEFORE, &window_start);
  put_time(b, RB_SR_NOT_AFTER, &window_end);
  co::bytes::store16le(b + RB_SR_LOCAL_TIME, s.times.origin_time != 0 ? 1 : 0);
  gi_sr::put_originator(b);
  gi_sr::put_recursion(b, f);
  co::bytes::store16le(b + RB_SR_REC_SEVERITY, f.setting24);
  // The field is the reverse of the setting: a setting22 of 1 is sent as 0, any other value as 1.
  co::bytes::store16le(b + RB_SR_REC_CONTINUE, f.setting22 == 1 ? 0 : 1);
  // Held is sent as 2 and not held as 1, so the field is not left at 0.
  co::bytes::store32le(b + RB_SR_HELD, s.hold != 0 ? 2 : 1);
  co::bytes::store16le(b + RB_SR_PRIORITY, static_cast<uint16_t>(s.priority));
  sched_time expiry = f.expiry;
  // Year 0 means that no expiry was chosen. It is sent as year 65535 with the time bytes at 255,
  // later than any start in use.
  if (expiry.year == 0) {
    expiry.year = 0xFFFF;
    expiry.hour = expiry.minute = expiry.second = expiry.reserved = 0xFF;
  }
  put_time(b, RB_SR_EXPIRY, &expiry);
  gi_sr::put_empty_names(b);
  gi_sr::put_list(b, V_TARGET_LIST, n, GiSrEnd::kMarker);
  return block;
}

std::vector<results_entry> activate_in_blocks(const std::vector<const char*>& names, const mrx_date& today,
                                              const mrx_time& now, const freq_req& frequency,
                                              const ActivateSchedule& schedule, uint16_t quiesce, uint16_t options,
                                              int* warned, Window* window) {
  // One result for each block, not for each target: all names of a block report into the same
  // entry.
  std::vector<results_entry> results(gi_sr_blocks(names.size()));
  auto block = std::make_unique<rb_sched_request>();
  // Each step takes the next GI_SR_MAX_NAMES names. One name more than that maximum gives two
  // blocks, the second with a single name. As the loop ends with the names, no part is empty and
  // activate_block returns a filled block each time.
  for (size_t k = 0, at = 0; at < names.size(); ++k, at += GI_SR_MAX_NAMES) {
    const std::vector<const char*> part(names.begin() + static_cast<ptrdiff_t>(at),
                                        names.begin() + static_cast<ptrdiff_t>(std::min(names.size(), at + GI_SR_MAX_NAMES)));
    bool notice = false;
    const std::vector<uint8_t> filled = activate_block(part, today, now, frequency, schedule, &notice);
    // All blocks share one schedule, so the message comes with the first block alone, and not at
    // all without a window.
    if (notice && k == 0 && window != nullptr) MoraInfoBox(window, kTacCatalogTitle, kTacIdsRecursive);
    // The one request buffer is used for all blocks. A shorter last block overwrites just its own
    // length, the length that activate_block gave to gi_sr::begin.
    std::memcpy(block->block, filled.data(), filled.size());
    // The calls for one block have to come in order: each passes a name with its index, and the
    // flag after the index is 1 on the last. Three names pass 0, 0, 1.
    for (size_t i = 0; i < part.size(); ++i)
      rbapi_activate_target(const_cast<char*>(part[i]), 0, block.get(), static_cast<unsigned>(i),
                            i + 1 == part.size() ? 1 : 0, nullptr, quiesce, options, &results[k], warned, 0, window,
                            kTacTargetsTitle);
  }
  return results;
}

ActivateEntries::ActivateEntries(TargetsActivateDlg* dialog)
    : ContentsList(target_list_rows(), 0, 3, 0, 65, 35, 60), dialog_(dialog) {}

void ActivateEntries::QueryItemText(TextOut& out, void* item, int column) {
  // A column that the shared cell function does not know leaves the cell alone and is noted in the
  // trace.
  if (!target_row_cell(out, static_cast<TRG_GRP_INFO*>(item), column))
    UI_TRC(4, "ActivateEntries::QueryItemText", "Bad column = %d", column);
}

void ActivateEntries::ColListBoxSel(void*, int) { dialog_->selection_changed(); }

// The dialog starts without rows. The caller gives the number of targets to set_size and then each
// target to add_target, which also sets the OK button.
TargetsActivateDlg::TargetsActivateDlg(Window* parent)
    : MoraDlg(parent, kActDialogId, kActTitle, kHelpPanel, static_cast<unsigned short>(std::size(kActHelp)), kActHelp,
              MoraDlg::kButtonOk | MoraDlg::kButtonCancel | MoraDlg::kButtonHelp, 0),
      list_(this, ResID(kListId)),
      entries_(this) {
  UI_TRACE("TargetsActivateDlg constructor");
  for (const TacLabel& l : kActLabels) labels_.push_back(new FixedText(this, ResID(l.id)));
  start_ = std::make_unique<ScheduleDisplay>(this, ResID(kScheduleId), kImmediately);
  execStart_ = std::make_unique<ScheduleDisplay>(this, ResID(kExecStartId), kWhenReceived);
  execEnd_ = std::make_unique<ScheduleDisplay>(this, ResID(kExecEndId), kUndefined);
  find_ = std::make_unique<PushButton>(this, ResID(kFindId));
  quiesced_ = std::make_unique<CheckBox>(this, ResID(kQuiescedId));
  disconnected_ = std::make_unique<CheckBox>(this, ResID(kDisconnectedId));
  hold_ = std::make_unique<CheckBox>(this, ResID(kHoldId));
  procedure_ =
      std::make_unique<MoraEntryField>(this, ResID(InvTargetsDlg::kProcedureId), kGlobalField, nullptr, kTacEdit);
  target_ = std::make_unique<MoraEntryField>(this, ResID(InvTargetsDlg::kTargetId), kTacTargetField, nullptr, kTacEdit);
  _build();
  frequency_.kind = 1;
  list_.SetContents(&entries_);
  char server[65] = {};
  // The 64 bytes copied leave the last byte of the zeroed buffer as terminator.
  if (const gi_shared_area* area = tws->shared_area) std::memcpy(server, area->server, 64);
  target_->edit()->SetText(server);
  quiesced_->SetChecked(1);
  // Hold can be ticked only together with the disconnected option, so it starts greyed; the click
  // on that box enables it. In connection state 7 that box is greyed too, which keeps both out of
  // reach.
  hold_->Disable();
  if (tws->connection_state == 7) disconnected_->Disable();
  mrx_date today{};
  mrx_time now{};
  OS_GETDATE(&today);
  OS_GETTIME(&now);
  // When the read fails the other tests are not run and the start is cleared. A start that has
  // been read is cleared too if it is not later than now, so a start equal to the current second
  // is dropped.
  if (gi_cfg_read(&savedStart_, sizeof savedStart_, kActRecord) != 0 || gi_date_set(&savedStart_) ||
      !after_now(savedStart_, today, now))
    savedStart_ = {};
  start_->SetSchedule(&savedStart_, 0, 0);
  list_.Show(0);
}

TargetsActivateDlg::~TargetsActivateDlg() {
  UI_TRACE("TargetsActivateDlg destructor");
  // Written back however the dialog was closed. A start cleared at construction is thereby stored
  // as cleared and does not come up again.
  gi_cfg_write(&savedStart_, sizeof savedStart_, kActRecord);
  // The list is detached while the rows' records in copies_ still exist.
  list_.SetContents(nullptr);
  entries_.SetOwnerList(nullptr);
  for (FixedText* l : labels_) delete l;
}

void TargetsActivateDlg::_build() {
  UI_TRACE("TargetsActivateDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  // The first label, the heading over the list, spans three columns; the others take one.
  for (size_t i = 0; i < labels_.size(); ++i)
    labels_[i]->_setPositionAndStyle(g, kActLabels[i].column, kActLabels[i].row, i == 0 ? 3 : 1, 1,
                                     ResID(kActLabels[i].text), none);
  list_._setPositionAndStyle(g, 2, 3, 5, 1, ResID(kListId), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{480, 200});
  start_->_setPositionAndStyle(g, 3, 5, 2, 1, ResID(kImmediately), none);
  execStart_->_setPositionAndStyle(g, 3, 7, 2, 1, ResID(kWhenReceived), none);
  execEnd_->_setPositionAndStyle(g, 5, 7, 2, 1, ResID(kUndefined), none);
  quiesced_->_setPositionAndStyle(g, 2, 9, 3, 1, ResID(kQuiescedId), none);
  disconnected_->_setPositionAndStyle(g, 2, 10, 3, 1, ResID(kDisconnectedId), none);
  hold_->_setPositionAndStyle(g, 3, 11, 2, 1, ResID(kHoldId), none);
  procedure_->_setPositionAndStyle(g, 3, 13, 1, 1, ResID(InvTargetsDlg::kProcedureId), none);
  find_->_setPositionAndStyle(g, 4, 13, 1, 1, ResID(kFindId), none);
  target_->_setPositionAndStyle(g, 6, 13, 1, 1, ResID(InvTargetsDlg::kTargetId), none);
  _addPushButton(ResID(kSchedulingId), 1, 0);
  _addPushButton(ResID(kFrequencyId), 2, 0);
  // The OK button carries the text for Activate but keeps its id 4001, which ButtonClick tests
  // for.
  _okButton()->SetText(ResString(ResID(kActivateText), 20).Addr());
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (FixedText* l : labels_) l->_migrate(canvas, at);
  for (ScheduleDisplay* d : {start_.get(), execStart_.get(), execEnd_.get()}) d->_migrate(canvas, at);
  for (CheckBox* c : {quiesced_.get(), disconnected_.get(), hold_.get()}) c->_migrate(canvas, at, 1);
  find_->_migrate(canvas, at, 1);
  procedure_->_migrate(canvas, at);
  target_->_migrate(canvas, at);
  list_._migrate(canvas, at);
  procedure_->edit()->SetTextLimit(kTacProcedureChars);
  target_->edit()->SetTextLimit(kTargetChars);
  _tidyUp();
}

// Must run before the first add_target, with at least the number of targets to come. It must not
// run once there are rows, because entries_ holds pointers into copies_, which is emptied here. A
// negative n counts as 0.
void TargetsActivateDlg::set_size(short n) {
  UI_TRACE("TargetsActivateDlg::set_size");
  copies_.clear();
  copies_.reserve(n > 0 ? static_cast<size_t>(n) : 0);
}

void TargetsActivateDlg::add_target(TRG_GRP_INFO* row) {
  constexpr const char* kFn = "TargetsActivateDlg::add_target";
  UI_TRACE(kFn);
  // The vector must not grow: moving its elements would leave the rows in entries_ pointing to
  // freed memory. A target beyond the reserved room is therefore refused with a trace, and without
  // set_size this holds for the first one already.
  if (copies_.size() == copies_.capacity()) {
    UI_TRC(4, kFn, "Unknown type %x for target %.64s", row->type, row->name);
    return;
  }
  const bool remote_admin = (gi_rights() & RB_AUTH_REMOTE_ADMIN) != 0;
  const uint8_t type = static_cast<uint8_t>(row->type), mode = static_cast<uint8_t>(row->mode);
  // The remote bit of a target counts only for a user with the remote administration right.
  const bool remote = remote_admin && (type & kRemoteType) != 0;
  bool added;
  if ((type & kTacGroupType) != 0) {
    // A group needs push or dynamic mode; pull alone, 0x01, is not enough unless the group counts
    // as remote.
    added = (mode & (kTacPushMode | kDynamicMode)) != 0 || remote;
  } else {
    // The workstation's own target, found by comparing the 64-byte name fields, is taken in pull
    // mode or as a UI-only type as well. For a target with another name pull mode is refused: it
    // needs push mode or has to count as remote.
    const bool own = co::bytes::field_get(row->name, 64) ==
                     co::bytes::field_get(reinterpret_cast<const char*>(tws->start_api_data) + RB_ON_TARGET, 64);
    added = (own && ((mode & (kTacPushMode | kPullMode)) != 0 || (type & kUiOnly) != 0)) ||
            (mode & kTacPushMode) != 0 || remote;
  }
  if (added) {
    // The record is copied first, since the row points to the copy and the caller may drop its
    // own. New rows start selected, so OK covers all added targets unless the user deselects some.
    copies_.push_back(*row);
    const int at = entries_.AddItem(&copies_.back());
    if (at >= 0) entries_.SelectItem(at, 1);
    entries_.UpdateList();
  } else {
    // A refused target gets no message box, just a log entry with its name and type.
    co_log2(tws, KVXGI003E, nullptr, CO_MSG_LOG, nullptr, "%s|%x", row->name, row->type);
  }
  selection_changed();
}

void TargetsActivateDlg::selection_changed() {
  if (entries_.GetNoSelected() > 0)
    _okButton()->Enable();
  else
    _okButton()->Disable();
}

void TargetsActivateDlg::ButtonClick(ControlEvt event) {
  constexpr const char* kFn = "TargetsActivateDlg::ButtonClick";
  UI_TRACE(kFn);
  const unsigned id = event.GetControlID();
  // OK is not passed to the base class, so the dialog stays open for another activation.
  if (id == 4001) {
    activate();
    return;
  }
  if (id == kDisconnectedId) {
    if (disconnected_->isChecked() != 0) {
      hold_->Enable();
    } else {
      // Unticking the disconnected option also clears hold, so a tick left in a greyed box does
      // not reach the options that activate() sends.
      hold_->SetChecked(0);
      hold_->Disable();
    }
    return;
  }
  if (tac_shared_click(this, id, kActTitle, [this] { schedule(); }, frequency_, *procedure_)) return;
  // Nothing to do on the click: activate() reads both boxes when it runs.
  if (id == kQuiescedId || id == kHoldId) return;
  MoraDlg::ButtonClick(event);
}

// The schedule options over the three displays; the answers stay for
// every later Activate. The stored start is not touched: only a start
// that has passed is cleared, at construction.
void TargetsActivateDlg::schedule() {
  // The times need not be kept here, unlike in the inventory dialog: activate() takes them from
  // the displays again.
  sched_time start{}, before{}, after{};
  tac_ask_schedule(this, kActTitle, *start_, *execStart_, *execEnd_, &start, &before, &after, answers_);
}

// One request for the rows selected now; the dialog stays open.
void TargetsActivateDlg::activate() {
  constexpr const char* kFn = "TargetsActivateDlg::activate";
  UI_TRACE(kFn);
  // The pointers lead to the names in copies_, which do not change while the request is built and
  // sent.
  std::vector<const char*> names;
  for (void* p = entries_.GetFirstSelected(); p != nullptr; p = entries_.GetNextSelected(p))
    names.push_back(static_cast<TRG_GRP_INFO*>(p)->name);
  if (names.empty()) return;
  mrx_date today{};
  mrx_time now{};
  // Date and time are taken once, so all blocks of this request carry the same submission time.
  OS_GETDATE(&today);
  OS_GETTIME(&now);
  // An unticked box is sent as a value of its own, 0x20, and not as 0.
  const uint16_t quiesce = quiesced_->isChecked() != 0 ? kQuiesced : kNotQuiesced;
  // Two separate bits: disconnected alone gives 1, disconnected with hold gives 3.
  const uint16_t options = static_cast<uint16_t>((disconnected_->isChecked() != 0 ? kDisconnectedOption : 0) |
                                                 (hold_->isChecked() != 0 ? kHoldOption : 0));
  ActivateSchedule chosen;
  GiSrSchedule& t = chosen.times;
  t.exec = *start_->GetSchedule(nullptr);
  t.not_before = *execStart_->GetSchedule(nullptr);
  t.not_after = *execEnd_->GetSchedule(nullptr);
  // A special display shows a phrase such as "immediately" in place of a time. For the start,
  // activate_block then uses the submission time and ignores t.exec.
  t.exec_special = start_->isSpecial() != 0;
  t.not_before_special = execStart_->isSpecial() != 0;
  t.not_after_special = execEnd_->isSpecial() != 0;
  // The order of the times is judged by the displays' own comparison, so it has to be taken here;
  // activate_block gets plain values and no displays.
  t.exec_after_not_before = (*start_ > *execStart_) != 0;
  t.not_before_after_not_after = (*execStart_ > *execEnd_) != 0;
  t.date_time_checked = answers_.flags;
  t.destination_box = answers_.destination;
  t.origin_time = answers_.origin_time;
  // Kind 1, set at construction and changed by the Frequency button, is the one that does not
  // recur.
  t.recurring = frequency_.kind != 1;
  chosen.priority = answers_.priority;
  chosen.hold = answers_.hold;
  // One flag serves all blocks, so the message below appears once however many blocks were sent.
  int warned = 0;
  std::vector<results_entry> results =
      activate_in_blocks(names, today, now, frequency_, chosen, quiesce, options, &warned, this);
  // The request handler's answer that it does not run: its own message.
  if (warned != 0) MoraInfoBox(this, kTacTargetsTitle, kTacIdsHandlerDown);
  for (const results_entry& result : results) UI_TRC(3, kFn, "result: rc %u '%.100s'", result.rc, result.text);
  show_request_results(this, results.data(), results.size());
}
