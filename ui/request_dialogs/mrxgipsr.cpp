// The send and retrieve request dialogs (mrxgipsr.h).
#include "ui/request_dialogs/mrxgipsr.h"

#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/rb/rb_rights.h"
#include "ui/framework/gi_tws.h"

using mrxcv::ResString;

namespace {

// Lays out three dialogs that submit sends and retrieves, and turns a prepared request block into
// one or the other. A constructor makes the labels, then calls its own _build, which places the
// controls on the grid and ends in finish_build, where the button row is filled and the controls
// move to the sized canvas. On submission add_sched_info patches the block at fixed byte offsets:
// kind, options, source and destination, then the change file's name moves to another slot and its
// old slot is cleared. The direction lies in the kind added to the flags and in whether the first
// target stays the destination or becomes the source.
constexpr unsigned kScheduleTime = 3012, kSendProgress = 3424, kRetrieveProgress = 3425;
constexpr unsigned kSendText = 6365, kRetrieveText = 6366;
constexpr unsigned kReplaceText = 5148;
constexpr unsigned kSendTitle = 3047, kRetrieveTitle = 3048, kCatalogRetrieveTitle = 3298;
constexpr unsigned kSendCompressionTitle = 3049, kRetrieveCompressionTitle = 3050;
constexpr uint16_t kFetch = QE_TYPE_FETCH, kReplaceExisting = 3, kKeepExisting = 2;
constexpr uint32_t kSendKind = 1, kRetrieveKind = 2;
constexpr uint16_t kGlobalKind = 1, kNoNameKind = 4;
constexpr uint16_t kTargetsAndGroups = 0xF000, kTargetsOnly = 4;
constexpr unsigned kFileListTargets = 2, kOneTarget = 6, kNameOneTarget = 4;
constexpr size_t kDestination = 516, kSourceNode = 1822, kNameLen = 64;

HELP_TABLE_ENTRY kSendHelp[] = {{4249, 1441}, {4381, 5590}, {4248, 1443}, {4133, 1444}, {4250, 1445}, {5148, 1447},
                                {4125, 1401}, {4124, 1401}, {4230, 1415}, {4129, 1415}, {4130, 1415}, {5583, 5560},
                                {5522, 5560}, {4223, 5894}, {4246, 5895}, {4380, 1446}, {4382, 77},   {4008, 3047}};
HELP_TABLE_ENTRY kRetrieveHelp[] = {{4249, 1431}, {4381, 5590}, {4248, 1433}, {4133, 1434}, {4250, 1435},
                                    {4125, 1411}, {4124, 1411}, {4230, 1415}, {4129, 1415}, {4130, 1415},
                                    {5583, 5560}, {5522, 5560}, {4223, 5894}, {4246, 5895}, {4380, 1436},
                                    {4382, 77},   {4008, 3048}};
HELP_TABLE_ENTRY kCatalogRetrieveHelp[] = {{4074, 1421}, {4381, 5590}, {4248, 1423}, {4133, 1424}, {4250, 5476},
                                           {4125, 1411}, {4124, 1411}, {4380, 1426}, {4382, 77},   {4008, 3298}};
// The constructors pass these lengths as the plain numbers 18, 17 and 10, so a table that grows or
// shrinks must stop the build here until its constructor is changed too.
static_assert(std::size(kSendHelp) == 18 && std::size(kRetrieveHelp) == 17 && std::size(kCatalogRetrieveHelp) == 10);

using Label = SendRetrieveDlg::Label;
// The send and retrieve dialogs' labels.
constexpr Label kLabels[] = {{4022, "Files", 2, 2, 3},       {4023, "Targets ", 2, 7, 3},
                             {4025, "Schedule", 2, 11, 2},   {4026, "Execution", 2, 13, 2},
                             {4027, "Not before: ", 3, 14, 1}, {4028, "Not after: ", 3, 15, 1},
                             {4029, "Procedure ", 2, 19, 2}, {4030, "   Targets ", 6, 19, 1}};
// Ids do not mean the same as in kLabels: 4025 is "Schedule" there and "Execution" here, as this
// layout has no separate time labels.
constexpr Label kCatalogLabels[] = {{4022, "File", 2, 2, 1},      {4023, "Targets ", 2, 4, 4},
                                    {4024, "Schedule", 2, 10, 1}, {4025, "Execution", 2, 12, 1},
                                    {4026, "Procedure ", 2, 14, 1}, {4027, " Target ", 5, 14, 1}};

// A server without communications takes only its own kinds of target.
uint16_t filter_kinds() { return (gi_rights() & RB_AUTH_NO_COMMS) != 0 ? 0x400 : 0x480; }

// The cast comes before the addition, so the offset counts bytes. The result points into the
// session's data and is not a copy.
const char* logon_name(size_t at) { return reinterpret_cast<const char*>(tws->start_api_data) + at; }
// Where the files come from or go to: the local target or the server.
const char* files_node(unsigned short files_from) {
  return logon_name(files_from == CommonSendRetrieve::kFromLocalTarget ? RB_ON_TARGET : RB_ON_SERVER);
}

// The kind is added, not ORed, so this may run once per block: a second call for a send would turn
// 1 into 2, which is the retrieve kind.
void add_kind(uint8_t* block, uint32_t kind) {
  co::bytes::store16le(block + RB_SR_TYPE, kFetch);
  co::bytes::store32le(block + RB_SR_FLAGS, co::bytes::load32le(block + RB_SR_FLAGS) + kind);
}

// The change file's name moved from cf_glob to dist_glob.
void move_name(uint8_t* block) {
  // This copies and leaves the old slot filled. Where the catalog record is read, that happens
  // between this call and clear_cf_glob, while the name still stands in both slots.
  std::memcpy(block + RB_SR_SLOTS[0], block + RB_SR_SLOTS[1], sizeof(dc_glob));
  co::bytes::store16le(block + RB_SR_SLOT_KINDS[0], kGlobalKind);
}

// Must come after move_name, which reads this slot; the other way round, zeros would be copied as
// the name. The kind word changes with the name, so the slot does not keep the kind of the name it
// held.
void clear_cf_glob(uint8_t* block) {
  std::memset(block + RB_SR_SLOTS[1], 0, sizeof(dc_glob));
  co::bytes::store16le(block + RB_SR_SLOT_KINDS[1], kNoNameKind);
}

// The mask lies inside the options area (1952 + 140 = 2092), so it has to be written after
// options_ is copied there, or the copy would overwrite it.
void put_dak(uint8_t* block, uint32_t mask) { co::bytes::store32le(block + GI_SR_TYPE_AREA + GI_FETCH_USER_DAK, mask); }

}  // namespace

// ---- SendRetrieveDlg ------------------------------------------------------------

void SendRetrieveDlg::make_labels(const Label* table, size_t n) {
  // The pointer is kept, not the entries, so the table must outlive the dialog. The layout loops
  // pair labels_[i] with table entry i, which holds as long as this runs once per dialog.
  labelTable_ = table;
  for (size_t i = 0; i < n; ++i) {
    labels_.push_back(std::make_unique<FixedText>(this, ResID(table[i].id)));
    labels_.back()->SetText(table[i].text);
  }
}

void SendRetrieveDlg::build_selected(const char* filesFromText, unsigned actionText, CheckBox* extra) {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < labels_.size(); ++i) {
    const Label& l = labelTable_[i];
    labels_[i]->_setPositionAndStyle(g, l.column, l.row, l.columns, 1, ResID(0), none);
  }
  fileList_._setPositionAndStyle(g, 2, 3, 5, 1, ResID(0), none);
  fileList_._platform()->setMinimumSize(corbel::Size{420, 80});
  // A zero from NoTargets() means that there is a target list. finish_build repeats the test, so
  // the target controls are migrated under the same condition as they are placed.
  const bool targets = NoTargets() == 0;
  if (targets) place_targets(g, 8, 2);
  place_schedule(g, 11, 14);
  place_dak(g, 17);
  place_termination(g, 19);
  place_files_from(g, filesFromText, 2, 21, 4, false);
  if (extra != nullptr) extra->_setPositionAndStyle(g, 2, 23, 3, 1, ResID(0), none);
  // Without an extra box the list is empty, so finish_build has no own control to migrate.
  finish_build(actionText, extra != nullptr ? std::vector<Control*>{extra} : std::vector<Control*>{});
}

// Runs last in a build: the canvas is sized from controls already placed, and labels, own controls
// and shared controls then move to it with one common offset.
void SendRetrieveDlg::finish_build(unsigned actionText, const std::vector<Control*>& own) {
  ActionButton()->SetText(ResString(ResID(actionText), 40).Addr());
  add_compression_button();
  frequencyButton_ = _addPushButton(ResID(kFrequency), 2, 0);
  if (frequencyButton_ != nullptr && tws->connection_state == 7) frequencyButton_->Disable();
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (auto& l : labels_) l->_migrate(canvas, at);
  // Handles check boxes and push buttons. A control of another type in `own` would be passed over
  // without a sign, so a new type needs its own branch here.
  for (Control* c : own) {
    if (auto* box = dynamic_cast<CheckBox*>(c))
      box->_migrate(canvas, at, 1);
    else if (auto* button = dynamic_cast<PushButton*>(c))
      button->_migrate(canvas, at, 1);
  }
  migrate_shared(canvas, at, NoTargets() == 0);
  migrate_choices(canvas, at);
  _tidyUp();
}

void SendRetrieveDlg::open_options() {
  // The title id tells the direction. Both retrieve dialogs take the second branch and pass null
  // for the files and their list. The window gets the address of options_, the same record that
  // add_sched_info later copies into the blocks.
  const bool send = titleId_ == kSendTitle;
  SendRetOptionsWnd options(this, send ? kSendCompressionTitle : kRetrieveCompressionTitle, &options_,
                            send ? Files() : nullptr, send ? &FileList() : nullptr, 0, 0);
  options.Show(0);
}

void SendRetrieveDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("SendRetrieveDlg::ButtonClick");
  if (event.GetControlID() == kCompression) {
    open_options();
    return;
  }
  CommonSendRetrieve::ButtonClick(event);
}

void SendRetrieveDlg::retrieve_add_sched_info(uint8_t* b) {
  UI_TRACE("retrieve_add_sched_info");
  add_kind(b, kRetrieveKind);
  std::memcpy(b + GI_SR_TYPE_AREA, &options_, GI_FETCH_REQ_LEN);
  // Save the first target as the source node before put_name below writes the local target or the
  // server over that same name. In the other order the source would be lost.
  std::memcpy(b + kSourceNode, b + RB_SR_NAMES, kNameLen);
  std::memset(b + kDestination, 0, kNameLen);
  gi_sr::put_name(b, 0, files_node(filesFrom_));
  move_name(b);
  if (filesFrom_ == kFromLocalTarget) read_catalog_into(b);
  clear_cf_glob(b);
}

// ---- SelectedSendWnd ------------------------------------------------------------

SelectedSendWnd::SelectedSendWnd(Window* parent)
    : SendRetrieveDlg(parent, kDialogId, kSendTitle, 18, kSendHelp, kScheduleTime, kSendProgress,
                      FilesDlg::kFromList, kFileListTargets, filter_kinds(), 3, kTargetsAndGroups) {
  UI_TRACE("SelectedSendWnd constructor");
  make_labels(kLabels, std::size(kLabels));
  // The box must exist before _build, which passes it on as a raw pointer; made later, it would
  // arrive as null and get no cell.
  replace_ = std::make_unique<CheckBox>(this, ResID(kReplace));
  replace_->SetText(ResString(ResID(kReplaceText), 40).Addr());
  _build();
  const uint32_t r = gi_rights();
  // The box stays visible with both rights present. It then starts checked unless the options hold
  // 2, the value for keeping existing files.
  if ((r & RB_AUTH_REMOTE_ADMIN) == 0 || (r & RB_AUTH_RETRIEVE) == 0)
    replace_->Hide();
  else
    replace_->SetChecked(options_.replace != kKeepExisting ? 1 : 0);
  if ((r & RB_AUTH_NO_COMMS) != 0 && compression_ != nullptr) compression_->Disable();
  set_state(kNoFile, false);
}

SelectedSendWnd::~SelectedSendWnd() { UI_TRACE("SelectedSendWnd destructor"); }

void SelectedSendWnd::_build() {
  UI_TRACE("SelectedSendWnd::_build");
  build_selected("Send files from ", kSendText, replace_.get());
}

int SelectedSendWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY*) {
  UI_TRACE("SelectedSendWnd::add_sched_info");
  // Decided afresh for each block and stored before the options are copied below, so the block
  // carries 3 or 2 whatever options_ held before.
  const bool replace = (gi_rights() & RB_AUTH_REMOTE_ADMIN) != 0 && replace_->isChecked() == 1;
  options_.replace = replace ? kReplaceExisting : kKeepExisting;
  add_kind(b, kSendKind);
  std::memcpy(b + GI_SR_TYPE_AREA, &options_, GI_FETCH_REQ_LEN);
  std::memset(b + kDestination, 0, kNameLen);
  std::memset(b + kSourceNode, 0, kNameLen);
  // The field was just zeroed and at most 63 of its 64 bytes are filled, so it ends in a zero
  // byte; a name of 64 characters loses its last one.
  std::memcpy(b + kSourceNode, files_node(filesFrom_), strnlen(files_node(filesFrom_), kNameLen - 1));
  move_name(b);
  read_catalog_into(b);
  if (alterDak_ && alterDak_->isChecked() == 1) put_dak(b, chosen_dak());
  clear_cf_glob(b);
  return 1;
}

// ---- SelectedRetrieveWnd ----------------------------------------------------------

SelectedRetrieveWnd::SelectedRetrieveWnd(Window* parent)
    : SendRetrieveDlg(parent, kDialogId, kRetrieveTitle, 17, kRetrieveHelp, kScheduleTime, kRetrieveProgress,
                      FilesDlg::kFromList, kOneTarget, filter_kinds(), 3, kTargetsOnly) {
  UI_TRACE("SelectedRetrieveWnd constructor");
  singleTarget_ = true;
  make_labels(kLabels, std::size(kLabels));
  _build();
  if ((gi_rights() & RB_AUTH_NO_COMMS) != 0 && compression_ != nullptr) compression_->Disable();
  set_state(kNoFile, false);
}

void SelectedRetrieveWnd::_build() {
  UI_TRACE("SelectedRetrieveWnd::_build");
  build_selected("Retrieve files to", kRetrieveText, nullptr);
}

int SelectedRetrieveWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY*) {
  UI_TRACE("SelectedRetrieveWnd::add_sched_info");
  retrieve_add_sched_info(b);
  // Comes after retrieve_add_sched_info, whose copy of options_ would otherwise replace the mask.
  // The box pointer is tested because it may be null.
  if (alterDak_ && alterDak_->isChecked() == 1) put_dak(b, chosen_dak());
  return 1;
}

// ---- CatalogRetrieveWnd -----------------------------------------------------------

CatalogRetrieveWnd::CatalogRetrieveWnd(Window* parent)
    : SendRetrieveDlg(parent, kDialogId, kCatalogRetrieveTitle, 10, kCatalogRetrieveHelp, kScheduleTime,
                      kRetrieveProgress, FilesDlg::kFromName, kNameOneTarget, 0x480, 0, kTargetsOnly) {
  UI_TRACE("CatalogRetrieveWnd constructor");
  singleTarget_ = true;
  make_labels(kCatalogLabels, std::size(kCatalogLabels));
  _build();
  // Enabled once a name is typed.
  ActionButton()->Disable();
}

void CatalogRetrieveWnd::_build() {
  UI_TRACE("CatalogRetrieveWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (size_t i = 0; i < labels_.size(); ++i) {
    const Label& l = labelTable_[i];
    labels_[i]->_setPositionAndStyle(g, l.column, l.row, l.columns, 1, ResID(0), none);
  }
  // Takes the place of the file list in the other two dialogs: the file comes from this field, not
  // from a selection.
  NameField()->_setPositionAndStyle(g, 3, 2, 4, 1, ResID(kNameField), none);
  const bool targets = NoTargets() == 0;
  if (targets) {
    targetList_._setPositionAndStyle(g, 2, 5, 4, 2, ResID(kTargetList), none);
    targetList_.GetContainer()->_layer()->setMinimumSize(corbel::Size{420, 140});
    select_->_setPositionAndStyle(g, 6, 5, 1, 1, ResID(kSelect), none);
  }
  place_files_from(g, "Retrieve files to", 2, 8, 3, true);
  exec_._setPositionAndStyle(g, 3, 10, 2, 1, ResID(3148), none);
  schedule_->_setPositionAndStyle(g, 6, 10, 1, 1, ResID(kScheduling), none);
  notBefore_._setPositionAndStyle(g, 3, 12, 3, 1, ResID(7668), none);
  // No not-after time here: the display stays out of sight.
  notAfter_._setPositionAndStyle(g, 3, 13, 3, 1, ResID(7202), none);
  procedure_._setPositionAndStyle(g, 3, 14, 1, 1, ResID(kProcedureField), none);
  find_->_setPositionAndStyle(g, 4, 14, 1, 1, ResID(kFind), none);
  termTarget_._setPositionAndStyle(g, 6, 14, 1, 1, ResID(kTermTargetField), none);
  finish_build(kRetrieveText, {});
  // Row 13 has no label in kCatalogLabels, so hiding the display leaves nothing behind on that
  // row.
  notAfter_.Hide();
}

int CatalogRetrieveWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY*) {
  UI_TRACE("CatalogRetrieveWnd::add_sched_info");
  // No access key mask follows here, unlike in the other two dialogs, because this layout places
  // no key controls; the block keeps the mask found in options_.
  retrieve_add_sched_info(b);
  return 1;
}

void show_send_retrieve_dialog(Window* owner, CatalogChoice* catalog, unsigned command) {
  UI_TRACE("show_send_retrieve_dialog");
  std::unique_ptr<SendRetrieveDlg> dialog;
  // A command other than 6216 and 6217 opens the catalog retrieve, so a new command needs its own
  // branch before the last one.
  if (command == 6216)
    dialog = std::make_unique<SelectedSendWnd>(owner);
  else if (command == 6217)
    dialog = std::make_unique<SelectedRetrieveWnd>(owner);
  else
    dialog = std::make_unique<CatalogRetrieveWnd>(owner);
  if (command != 6167) dialog->SetCatFiles(catalog);
  dialog->SetCatTargets();
  // The dialog is owned by this function and destroyed on return, so it lives no longer than this
  // call.
  dialog->Show(0);
}
