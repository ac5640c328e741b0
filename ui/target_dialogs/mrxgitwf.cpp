// The target selection dialog (mrxgitwf.h).
#include "ui/target_dialogs/mrxgitwf.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "platform/corbel/control.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/listwindows/moralst.h"
#include "ui/requests/gi_rbblock.h"

namespace {

// Runs a two-list selection over two owned sequences: targets_ holds the selected records, others_
// what the server returned for the current filter. The constructor copies the caller's selected
// rows into targets_, then read_filtered fills others_ and marks the names already taken. Add,
// Remove and Filter... change the records and their in_group marks first and then call
// update_lists, which rebuilds both list boxes from the marks. OK copies targets_ out to the
// caller. numTargets_ and numOthers_ count the entries and have to change together with their
// sequences.
constexpr unsigned short kTwfTitle = 7004;
constexpr unsigned kIdsTargets = 3113, kIdsNoMemory = 3168, kIdsMaximum = 7351, kIdsShortList = 3504;
constexpr unsigned kIdsSelectedTitle = 6282, kIdsFilteredTitle = 6283, kIdsAdd = 6172, kIdsRemove = 6173;
constexpr DialogMode kDisplay = 3;
// Marks for in_group. kShown and kAdded are both 1, so a mark can be read only together with the
// list its record is in.
constexpr uint16_t kShown = 1, kTaken = 0, kAdded = 1, kRemoved = 2;
// kServerOnlyKinds is 0x1B: four of the five kAllKinds bits and no kGroup bit, so a server-only
// filter asks get_target_list for targets without groups and keeps its mask.
constexpr uint8_t kGroup = 0x40, kAllKinds = 0x1F, kServerOnlyKinds = 27, kPushOnly = 0x42;
constexpr char kAnyMode = 15;
constexpr uint16_t kTargetsOnly = 4, kGroupsOnly = 6, kTargetsAndGroups = 0xF000;
constexpr unsigned kPlanEntry = 1302;
constexpr int kTwfNoMemory = 0x7001;
constexpr const char* kPlanTokens[] = {"$(TARGETLIST)", "$(SERVERLIST)", "$(ORIGINATOR)"};

HELP_TABLE_ENTRY kTwfHelp[] = {{4003, 5631}, {4449, 5632}, {4104, 5633}, {4055, 5634},
                            {5576, 5635}, {4001, 5636}, {2, 76},     {4008, 7004}};
HELP_TABLE_ENTRY kDisplayHelp[] = {{4003, 7004}, {4001, 75}, {4008, 5680}};

// The retrieve dialogs take targets only, and two of them one row back.
bool targets_only_caller(unsigned id) { return id == 216 || id == 1043 || id == 1386; }
bool first_row_only_caller(unsigned id) { return id == 216 || id == 1386; }

// The comparison stops at the field size, so a name that fills the field without a terminating
// zero is still compared within bounds. Case counts.
bool same_name(const TRG_GRP_INFO& a, const char* name) { return std::strncmp(a.name, name, sizeof a.name) == 0; }

}  // namespace

// The caller owns the result, which is null when memory runs out. Once a sequence has taken it,
// freeAll or atFree releases it; if the insert fails, the caller must free it.
TRG_GRP_INFO* SelTgtFilterDlg::copy_of(const TRG_GRP_INFO& record) {
  auto* copy = static_cast<TRG_GRP_INFO*>(co_malloc(tws, sizeof(TRG_GRP_INFO), CO_TSKMEM, "tar_sels"));
  if (copy != nullptr) *copy = record;
  return copy;
}

// The buttons, the help table and its entry count all follow the same test of mode, so a table
// goes with its own length. When a row cannot be copied, construction ends early through
// ErrConstruction, and the destructor later frees what was inserted up to then.
SelTgtFilterDlg::SelTgtFilterDlg(Window* parent, TargetSequence* out, unsigned short* outCount,
                                 unsigned short maxTargets, ContentsList* callerRows, unsigned, DialogMode mode,
                                 unsigned callerDialogId, char fixedMode, int serverOnly, int pushOnly)
    : MoraDlg(parent, kDialogId, kTwfTitle, 0,
              mode == kDisplay ? static_cast<unsigned short>(std::size(kDisplayHelp))
                               : static_cast<unsigned short>(std::size(kTwfHelp)),
              mode == kDisplay ? kDisplayHelp : kTwfHelp,
              mode == kDisplay ? (kButtonOk | kButtonHelp) : (kButtonOk | kButtonCancel | kButtonHelp), 0),
      out_(out),
      outCount_(outCount),
      maxTargets_(maxTargets),
      callerRows_(callerRows),
      mode_(mode),
      callerDialogId_(callerDialogId),
      fixedMode_(fixedMode),
      serverOnly_(serverOnly),
      targets_(maxTargets, 0),
      others_(101, 100),
      selectedTitle_(this, ResID(4022)),
      filteredTitle_(this, ResID(4023)),
      selected_(this, ResID(kSelected)),
      filtered_(this, ResID(kFiltered)),
      add_(std::make_unique<PushButton>(this, ResID(kAdd))),
      remove_(std::make_unique<PushButton>(this, ResID(kRemove))),
      filterButton_(std::make_unique<PushButton>(this, ResID(kFilter))),
      allSelected_(this, ResID(kAllSelected)),
      allFiltered_(this, ResID(kAllFiltered)) {
  UI_TRACE("SelTgtFilterDlg constructor");
  *outCount_ = 0;
  _build();
  ListWndController* controller = list_window_controller();
  catalog_ = controller != nullptr ? controller->catalog_target_filter() : nullptr;
  // The catalog's filter is copied, so what narrow() puts in does not reach the catalog window.
  // Without one, the name pattern "*" and a type mask of 0 ask for targets of any kind, without
  // groups.
  if (catalog_ != nullptr)
    ownFilter_ = *catalog_;
  else
    ownFilter_.name[0] = '*';
  narrow(pushOnly);
  if (callerRows_ != nullptr) {
    // Updates stay off until the destructor, which also spans accept's clearing and refilling of
    // these rows.
    callerRows_->DisableUpdates();
    // A caller with more selected rows than the dialog holds gives its first.
    for (void* p = callerRows_->GetFirstSelected(); p != nullptr && numTargets_ < maxTargets_;
         p = callerRows_->GetNextSelected(p)) {
      TRG_GRP_INFO* copy = copy_of(*static_cast<TRG_GRP_INFO*>(p));
      if (copy == nullptr) {
        ErrConstruction(kTwfNoMemory, kIdsTargets, kIdsNoMemory);
        return;
      }
      // The source row may carry a mark from another use; 0 makes the copy a preloaded one.
      copy->in_group = 0;
      targets_.atInsert(numTargets_++, copy);
    }
  }
  const bool preloaded = numTargets_ > 0;
  // Has to follow the preload: the names in targets_ decide which filtered records are marked
  // taken.
  read_filtered();
  allFiltered_.Enable();
  if (numOthers_ == 0) allFiltered_.Disable();
  update_lists();
  _setFocusControl(_okButton());
  EnableDisable();
  if (mode_ != kDisplay) {
    if (preloaded)
      allSelected_.Enable();
    else
      allSelected_.Disable();
  }
}

// The caller's limits, put into the dialog's own filter.
void SelTgtFilterDlg::narrow(int pushOnly) {
  // The copy stops one byte short of the zeroed field, so the server name stays terminated.
  // Without the shared area the name is left blank.
  if (serverOnly_ != 0) {
    filter_->type_mask = kServerOnlyKinds;
    std::memset(filter_->server, 0, sizeof filter_->server);
    if (const gi_shared_area* area = tws->shared_area)
      std::memcpy(filter_->server, area->server, sizeof filter_->server - 1);
  }
  // The mode is overwritten in each case: push-only wins over fixedMode_, and a fixedMode_ of 15
  // becomes 0. The catalog's own mode therefore has no effect on this dialog.
  if (pushOnly != 0)
    filter_->mode = kPushOnly;
  else
    filter_->mode = static_cast<uint8_t>(fixedMode_ == kAnyMode ? 0 : fixedMode_);
}

// A filter the user confirmed becomes the catalog window's, less the
// fields that only this caller's limits set: they would narrow every
// later selection.
void SelTgtFilterDlg::keep_confirmed_filter() {
  if (catalog_ == nullptr) return;
  // The catalog's old values are saved first, since the whole filter is copied over it and the
  // limited fields are then put back.
  const rb_filter_tg was = *catalog_;
  *catalog_ = ownFilter_;
  // narrow() sets the mode for any caller, so it is put back without a condition; the type mask
  // and server are the caller's limits just in the server-only case.
  catalog_->mode = was.mode;
  if (serverOnly_ != 0) {
    catalog_->type_mask = was.type_mask;
    std::memcpy(catalog_->server, was.server, sizeof catalog_->server);
  }
}

SelTgtFilterDlg::~SelTgtFilterDlg() {
  UI_TRACE("SelTgtFilterDlg destructor");
  // Undoes the constructor's DisableUpdates however the dialog ended, by OK, by Cancel or by a
  // failed construction.
  if (callerRows_ != nullptr) callerRows_->EnableUpdates();
  targets_.freeAll();
  others_.freeAll();
}

void SelTgtFilterDlg::_build() {
  UI_TRACE("SelTgtFilterDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  selectedTitle_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(kIdsSelectedTitle), none);
  filteredTitle_._setPositionAndStyle(g, 6, 2, 2, 1, ResID(kIdsFilteredTitle), none);
  selected_._setPositionAndStyle(g, 2, 3, 1, 5, ResID(0), none);
  filtered_._setPositionAndStyle(g, 6, 3, 2, 5, ResID(0), none);
  for (MultiSelListBox* l : {&selected_, &filtered_}) l->_platform()->setMinimumSize(corbel::Size{220, 200});
  add_->_setPositionAndStyle(g, 4, 4, 1, 1, ResID(kIdsAdd), none);
  remove_->_setPositionAndStyle(g, 4, 6, 1, 1, ResID(kIdsRemove), none);
  filterButton_->_setPositionAndStyle(g, 7, 9, 1, 1, ResID(kFilter), none);
  allSelected_._setPositionAndStyle(g, 2, 9, 1, 1, ResID(kAllSelected), none);
  allFiltered_._setPositionAndStyle(g, 6, 9, 1, 1, ResID(kAllFiltered), none);
  // The controls get their cells first, because _sizeClient yields the canvas and _getOffset the
  // position that the _migrate calls need.
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  selectedTitle_._migrate(canvas, at);
  filteredTitle_._migrate(canvas, at);
  selected_._migrate(canvas, at);
  filtered_._migrate(canvas, at);
  for (PushButton* b : {add_.get(), remove_.get(), filterButton_.get()}) b->_migrate(canvas, at, 1);
  allSelected_._migrate(canvas, at, 1);
  allFiltered_._migrate(canvas, at, 1);
  allSelected_.SetText("Select all");
  allFiltered_.SetText("Select all");
  if (mode_ == kDisplay)
    for (PushButton* b : {add_.get(), remove_.get(), filterButton_.get()}) b->Hide();
  // Each list is paired with the button that moves its rows away: Remove for the selected list,
  // Add for the filtered one.
  OS_ENTER_ACCEL(&selected_, remove_.get());
  OS_ENTER_ACCEL(&filtered_, add_.get());
  _tidyUp();
}

// Gives the index of the first match, or -1. Both count and the sequence's real length bound the
// search, so a count that is too high does not read past the end.
int SelTgtFilterDlg::get_index(TargetSequence* list, unsigned short count, const char* name) {
  for (unsigned short i = 0; i < count && i < list->count_item(); ++i)
    if (same_name(*list->at(i), name)) return i;
  return -1;
}

unsigned short SelTgtFilterDlg::get_target_list(TargetSequence* list, unsigned short* count, rb_filter_tg* filter) {
  constexpr const char* kFn = "SelTgtFilterDlg::get_target_list";
  UI_TRACE(kFn);
  const bool group = (filter->type_mask & kGroup) != 0, kinds = (filter->type_mask & kAllKinds) != 0;
  const bool groups_allowed = !targets_only_caller(callerDialogId_) && maxTargets_ != 1;
  // Mask 0x5F asks for targets and groups, 0x40 for groups alone and 0x1F for targets alone. A
  // caller that takes no groups, or at most one target, gets kTargetsOnly whatever the mask.
  const uint16_t kind = group && groups_allowed ? (kinds ? kTargetsAndGroups : kGroupsOnly) : kTargetsOnly;
  list->freeAll();
  *count = 0;
  // The mask is altered in a copy, so the filter dialog still opens with the filter as the user
  // left it.
  rb_filter_tg copy = *filter;
  // Every kind of target is no restriction at all: the list kind above
  // already says whether groups come too.
  if ((copy.type_mask & kAllKinds) == kAllKinds) copy.type_mask = 0;
  const auto rc = static_cast<unsigned short>(rbapi_get_targets(list, count, &copy, kind, this, kIdsTargets));
  // The plan entry caller gets the three tokens at indexes 0 to 2, ahead of the server's targets.
  // They are added even when the request failed, and count goes up just for those really inserted.
  if (callerDialogId_ == kPlanEntry) {
    for (unsigned i = 0; i < std::size(kPlanTokens); ++i) {
      TRG_GRP_INFO token{};
      std::strncpy(token.name, kPlanTokens[i], sizeof token.name - 1);
      // A record that the list did not take still belongs to this function and is freed here.
      if (TRG_GRP_INFO* record = copy_of(token); record != nullptr && !list->atInsert(i, record))
        co_free_int(tws, record, kFn);
      else if (record != nullptr)
        ++*count;
    }
  }
  if (rc != 0) co_log2(tws, KVXGI016E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return rc;
}

// The filtered list read anew, its names already selected taken.
void SelTgtFilterDlg::read_filtered() {
  // A small-list answer brings up a message, but the records that came are still used.
  if (get_target_list(&others_, &numOthers_, filter_) == static_cast<unsigned short>(gi_rb::kSmallList))
    MoraInfoBox(this, kIdsTargets, kIdsShortList);
  // The marks are set from scratch: first all records are shown, then those whose name is in
  // targets_ are taken. A selected name that the filter does not list has no counterpart here and
  // is skipped.
  for (unsigned short i = 0; i < numOthers_; ++i) others_.at(i)->in_group = kShown;
  for (unsigned short i = 0; i < numTargets_; ++i)
    if (const int at = get_index(&others_, numOthers_, targets_.at(i)->name); at >= 0)
      others_.at(static_cast<unsigned>(at))->in_group = kTaken;
}

// Both lists are refilled with their drawing suspended: neither is ever
// shown cleared or half filled.
void SelTgtFilterDlg::update_lists() {
  std::vector<corbel::ListBox*> drawn;
  // The lists whose drawing was suspended are remembered, so exactly those are resumed at the end;
  // a list without a platform control is passed over.
  for (BaseListBox* l : {static_cast<BaseListBox*>(&selected_), static_cast<BaseListBox*>(&filtered_)})
    if (auto* list = static_cast<corbel::ListBox*>(l->_platform())) drawn.push_back(&list->suspendDrawing());
  selected_.Clear();
  filtered_.Clear();
  // Entries marked removed or taken get no row, so a row number is not an index into the sequence.
  // add_targets looks records up by name for this reason, and remove_targets builds its own row
  // table.
  for (unsigned short i = 0; i < numTargets_; ++i)
    if (targets_.at(i)->in_group != kRemoved) selected_.AddString(targets_.at(i)->name, -1);
  for (unsigned short i = 0; i < numOthers_; ++i)
    if (others_.at(i)->in_group == kShown) filtered_.AddString(others_.at(i)->name, -1);
  for (corbel::ListBox* list : drawn) list->resumeDrawing();
  grey_check();
}

void SelTgtFilterDlg::compress_targets_list() {
  // Runs from the end, so that dropping an entry does not shift those still to be visited. With an
  // empty list the body does not run.
  for (unsigned short i = numTargets_; i-- > 0;) {
    if (targets_.at(i)->in_group != kRemoved) continue;
    targets_.atFree(i);
    --numTargets_;
  }
}

void SelTgtFilterDlg::grey_check() {
  // OK needs at least one row in the selected list, highlighted or not, so an empty selection
  // cannot be confirmed.
  if (selected_.GetCount() > 0)
    _okButton()->Enable();
  else
    _okButton()->Disable();
}

void SelTgtFilterDlg::EnableDisable() {
  if (selected_.GetNoSelected() > 0)
    remove_->Enable();
  else
    remove_->Disable();
  if (filtered_.GetNoSelected() > 0)
    add_->Enable();
  else
    add_->Disable();
  grey_check();
}

void SelTgtFilterDlg::ListBoxSel(ControlEvt event) {
  EnableDisable();
  MoraDlg::ListBoxSel(event);
}

void SelTgtFilterDlg::add_targets() {
  UI_TRACE("SelTgtFilterDlg::add_targets");
  // The boxes are not refilled until the loop is over, which keeps the row iteration valid while
  // the marks change.
  for (int row = filtered_.GetFirstSelected(); row >= 0; row = filtered_.GetNextSelected()) {
    // The buffer is one longer than the 64 characters read and starts zeroed, so the name is
    // terminated.
    char name[65] = {};
    filtered_.GetString(name, row, 64);
    const int at = get_index(&others_, numOthers_, name);
    if (at < 0) continue;
    TRG_GRP_INFO* record = others_.at(static_cast<unsigned>(at));
    TRG_GRP_INFO* kept = nullptr;
    // A name already selected keeps its entry and is marked added, so no name is entered twice.
    for (unsigned short i = 0; i < numTargets_ && kept == nullptr; ++i)
      if (targets_.at(i)->in_group != kRemoved && same_name(*targets_.at(i), name)) kept = targets_.at(i);
    if (kept != nullptr) {
      kept->in_group = kAdded;
    } else {
      // Entries marked removed still occupy places, so they are dropped before the limit is tested
      // again. With a limit of 10 and 10 entries kept, the eleventh name brings the message and
      // ends the loop; the names added before it stay.
      if (numTargets_ + 1 > maxTargets_) compress_targets_list();
      if (numTargets_ + 1 > maxTargets_) {
        MoraInfoBox(this, kIdsTargets, kIdsMaximum);
        selected_.SetFocus();
        break;
      }
      // targets_ gets its own copy because read_filtered frees the records in others_ when a new
      // filter is applied.
      TRG_GRP_INFO* copy = copy_of(*record);
      if (copy == nullptr || !targets_.atInsert(numTargets_, copy)) {
        if (copy != nullptr) co_free_int(tws, copy, "SelTgtFilterDlg::add_targets");
        break;
      }
      copy->in_group = kAdded;
      ++numTargets_;
    }
    record->in_group = kTaken;
  }
  update_lists();
  allSelected_.Enable();
  if (numOthers_ == numTargets_) allFiltered_.Disable();
  remove_->Disable();
  add_->Disable();
  selected_.SetFocus();
}

void SelTgtFilterDlg::remove_targets() {
  UI_TRACE("SelTgtFilterDlg::remove_targets");
  // The rows shown are the entries not removed, in order.
  std::vector<TRG_GRP_INFO*> shown;
  // The table holds pointers to entries, so entries are merely marked in the loop below, and
  // compress_targets_list frees them afterwards.
  for (unsigned short i = 0; i < numTargets_; ++i)
    if (targets_.at(i)->in_group != kRemoved) shown.push_back(targets_.at(i));
  for (int row = selected_.GetFirstSelected(); row >= 0; row = selected_.GetNextSelected()) {
    if (static_cast<size_t>(row) >= shown.size()) continue;
    TRG_GRP_INFO* entry = shown[static_cast<size_t>(row)];
    // The name comes back on the right only if the current filter lists it; otherwise it just
    // leaves the selection.
    if (const int at = get_index(&others_, numOthers_, entry->name); at >= 0)
      others_.at(static_cast<unsigned>(at))->in_group = kShown;
    entry->in_group = kRemoved;
  }
  compress_targets_list();
  update_lists();
  if (numOthers_ != 0) allFiltered_.Enable();
  if (numTargets_ == 0) allSelected_.Disable();
  remove_->Disable();
  add_->Disable();
  filtered_.SetFocus();
}

// The selection is cleared in both cases, so unticking the box deselects all rows and ticking it
// selects rows 0 to rows - 1.
void SelTgtFilterDlg::select_all(MultiSelListBox& list, CheckBox& box, int rows) {
  list.ClearSelected();
  if (box.isChecked() != 0)
    for (int i = 0; i < rows; ++i) list.ChangeSelected(i, 1);
  EnableDisable();
}

void SelTgtFilterDlg::accept() {
  UI_TRACE("SelTgtFilterDlg::accept");
  out_->freeAll();
  *outCount_ = 0;
  // The caller's sequence gets copies, as the destructor frees targets_. When a copy or an insert
  // fails, the loop ends and the count covers the records handed over so far.
  for (unsigned short i = 0; i < numTargets_; ++i) {
    if (targets_.at(i)->in_group == kRemoved) continue;
    TRG_GRP_INFO* copy = copy_of(*targets_.at(i));
    if (copy == nullptr) break;
    copy->in_group = 0;
    if (!out_->atInsert(out_->count_item(), copy)) {
      co_free_int(tws, copy, "SelTgtFilterDlg::accept");
      break;
    }
    ++*outCount_;
  }
  // The caller's rows are rebuilt from the records in out_, which outlive the dialog's own.
  // Clearing them is possible now because the constructor copied what it needed from them.
  if (callerRows_ != nullptr) {
    callerRows_->Clear();
    for (unsigned i = 0; i < out_->count_item(); ++i) callerRows_->AddItem(out_->at(i));
    // For callers 216 and 1386 one row at most is selected, and none when the sequence is empty;
    // other callers get all rows selected.
    const int rows = first_row_only_caller(callerDialogId_) ? std::min<int>(1, static_cast<int>(out_->count_item()))
                                                            : static_cast<int>(out_->count_item());
    for (int i = 0; i < rows; ++i) callerRows_->SelectItem(i, 1);
  }
  // The base class gets the OK click last, when sequence, count and rows are complete.
  MoraDlg::ButtonClick(ControlEvt(ResID(4001)));
}

void SelTgtFilterDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("SelTgtFilterDlg::ButtonClick");
  switch (event.GetControlID()) {
    case 4001: accept(); return;
    case kAdd:
    case kRemove:
      if (event.GetControlID() == kAdd)
        add_targets();
      else
        remove_targets();
      // The lists have just been refilled and hold no selection, so both "Select all" boxes are
      // reset to match.
      allSelected_.SetChecked(0);
      allFiltered_.SetChecked(0);
      EnableDisable();
      return;
    case kFilter: {
      ListWndController* controller = list_window_controller();
      // The filter dialog works on filter_ directly. The server is asked again only after its OK
      // (4001); otherwise the lists are redrawn from the records at hand.
      if (controller != nullptr &&
          controller->edit_target_filter(this, filter_, callerDialogId_, fixedMode_, serverOnly_, 1) == 4001) {
        keep_confirmed_filter();
        read_filtered();
      }
      allFiltered_.Enable();
      if (numOthers_ == 0) allFiltered_.Disable();
      update_lists();
      return;
    }
    case kAllSelected: select_all(selected_, allSelected_, selected_.GetCount()); return;
    case kAllFiltered: select_all(filtered_, allFiltered_, filtered_.GetCount()); return;
    default: MoraDlg::ButtonClick(event);
  }
}
