// The file-transfer request dialogs and their options (mrxgifsr.h).
#include "ui/changefile_ops/mrxgifsr.h"

#include <cstdio>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/codepage.h"
#include "mora/co/dir.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_request.h"
#include "mora/rb/rb_rights.h"
#include "ui/changefile_ops/mrxgifns.h"
#include "ui/common/morabox.h"
#include "ui/common/morafdlg.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/listwindows/moralst.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

namespace bytes = co::bytes;

constexpr unsigned kFtOk = 4001;
constexpr unsigned kIdsPlanEntry = 7001, kIdsBadCodePage = 3481, kIdsFindFile = 7299, kIdsFileTransfer = 7258;
constexpr unsigned kIdsExecParms = 3333, kIdsNoParmsMemory = 3334;
constexpr unsigned kIdsSendCompression = 3049, kIdsRetrieveCompression = 3050;
constexpr unsigned kSendTitle = 7248, kRetrieveTitle = 7297, kDeleteTitle = 7643, kExecuteTitle = 7644;
constexpr unsigned kScheduleTitle = 3012, kSendProgress = 3424, kRetrieveProgress = 3425, kDeleteProgress = 3756,
                   kExecuteProgress = 3423;
constexpr unsigned kSendText = 6365, kRetrieveText = 6366, kDeleteText = 4047, kExecuteText = 6270,
                   kOptionText = 5300, kParametersText = 4133;
constexpr unsigned kCodePageChars = 15, kNameChars = 255, kButtonTextChars = 40;
constexpr uint16_t kBinaryData = 0, kWorkstationPage = 0xFFFF;
constexpr uint16_t kTransfer = 10, kDeleteType = 8, kExecuteType = 5;
constexpr uint32_t kSendFileFlag = 64, kRetrieveFileFlag = 128, kDeleteFileFlag = 256, kExecuteFileFlag = 512;
constexpr uint16_t kReplaceExisting = 3, kKeepExisting = 2;
constexpr uint16_t kGlobalKind = 1, kNoNameKind = 4;
constexpr unsigned kMultipleTargets = 2, kOneTarget = 6;
constexpr uint16_t kRemoteTargets = 0x480, kLocalTargets = 0x400, kTargetsAndGroups = 0xF000, kTargetsOnly = 4;
constexpr size_t kZeroed = RB_SR_DESTINATION, kDeleteByte = RB_SR_DELETE_BY_NAME, kSourceNode = RB_SR_SOURCE;
constexpr size_t kNodeLen = 64;
constexpr size_t kExecuteOne = 2206, kExecuteWord = 2212, kParmsLen = 254;
constexpr int kNoMemoryCode = 0x7001;

// Help names a panel of the dialog's own: 3054 is the object attributes
// dialog's, which shares the title "File Options".
HELP_TABLE_ENTRY kOptionsHelp[] = {{4225, 106}, {4226, 107}, {4227, 108}, {4001, 5819}, {2, 5820}, {4008, 7665}};
HELP_TABLE_ENTRY kSendFileHelp[] = {{4074, 5836}, {5397, 5837}, {5398, 5838}, {5399, 5839}, {5300, 5840},
                                    {4223, 5894}, {4246, 5895}, {4381, 5590}, {4248, 5842}, {5363, 5843},
                                    {5364, 5844}, {4133, 5845}, {4250, 5476}, {5370, 5478}, {4230, 5848},
                                    {4380, 5849}, {4382, 5850}, {4008, 7248}};
HELP_TABLE_ENTRY kRetrieveFileHelp[] = {{4074, 5822}, {5397, 5823}, {5398, 5910}, {5300, 5824}, {4223, 5894},
                                        {4246, 5895}, {4381, 5590}, {4248, 5476}, {5363, 5827}, {5364, 5828},
                                        {4133, 5829}, {4250, 5830}, {5370, 5478}, {4230, 5832}, {4380, 5833},
                                        {4382, 5834}, {4008, 7297}};
HELP_TABLE_ENTRY kDeleteFileHelp[] = {{4074, 5852}, {5398, 5853}, {4223, 5894}, {4246, 5895}, {4230, 5854},
                                      {4381, 5590}, {4248, 5856}, {5363, 5857}, {5364, 5858}, {4380, 5859},
                                      {4250, 5476}, {5370, 5478}, {4382, 5862}, {4008, 3755}};
HELP_TABLE_ENTRY kExecuteFileHelp[] = {{4074, 5864}, {4223, 5894}, {4246, 5895}, {4230, 5866}, {4381, 5590},
                                       {4380, 5871}, {4133, 5872}, {4250, 5476}, {4248, 5868}, {5363, 5869},
                                       {5364, 5870}, {5370, 5478}, {4382, 5850}, {4008, 5876}};
static_assert(std::size(kSendFileHelp) == 18 && std::size(kRetrieveFileHelp) == 17 &&
              std::size(kDeleteFileHelp) == 14 && std::size(kExecuteFileHelp) == 14);

// The labels of the send and retrieve dialogs, and of the delete and
// execute dialogs (whose list has no destination row).
constexpr FileDialogLabel kTransferLabels[] = {
    {4022, 6276, 2, 2, 2}, {4024, 6277, 2, 3, 2},  {4023, 6224, 2, 5, 3},  {4025, 6264, 2, 9, 2},
    {4026, 6265, 2, 11, 2}, {4027, 6247, 3, 12, 1}, {4028, 6248, 3, 13, 1}, {4029, 6225, 2, 17, 1},
    {4030, 4428, 6, 17, 1}};
constexpr FileDialogRows kTransferRows{5, 9, 11, 17};
constexpr FileDialogLabel kFileLabels[] = {
    {4022, 6367, 2, 2, 2},  {4023, 6224, 2, 4, 3},  {4025, 6264, 2, 8, 2},  {4026, 6265, 2, 10, 2},
    {4027, 6247, 3, 11, 1}, {4028, 6248, 3, 12, 1}, {4029, 6225, 2, 15, 2}, {4030, 4428, 6, 15, 1}};
constexpr FileDialogRows kFileRows{4, 8, 10, 15};

// The local-targets-first bit keeps the target list to this server's own
// kinds of target.
bool local_targets_first() { return (gi_rights() & RB_AUTH_NO_COMMS) != 0; }
uint16_t transfer_kinds() { return local_targets_first() ? kLocalTargets : kRemoteTargets; }

const char* logon_name(size_t at) { return reinterpret_cast<const char*>(tws->start_api_data) + at; }
const char* files_node(unsigned short files_from) {
  return logon_name(files_from == CommonSendRetrieve::kFromLocalTarget ? RB_ON_TARGET : RB_ON_SERVER);
}
void put_node(uint8_t* b, size_t at, const char* name) {
  std::memset(b + at, 0, kNodeLen);
  std::memcpy(b + at, name, strnlen(name, kNodeLen - 1));
}

// The request type and its flag, ORed into the flags the base has set.
void put_kind(uint8_t* b, uint16_t type, uint32_t flag) {
  bytes::store16le(b + RB_SR_TYPE, type);
  bytes::store32le(b + RB_SR_FLAGS, bytes::load32le(b + RB_SR_FLAGS) | flag);
}

void put_slot_kind(uint8_t* b, int slot, uint16_t kind) { bytes::store16le(b + RB_SR_SLOT_KINDS[slot], kind); }
// Slot B's name into slot A (kind 1); slot B kind 4.
void move_slot_b(uint8_t* b) {
  std::memcpy(b + RB_SR_SLOTS[0], b + RB_SR_SLOTS[1], sizeof(dc_glob));
  put_slot_kind(b, 0, kGlobalKind);
  put_slot_kind(b, 1, kNoNameKind);
}
void clear_slot_b(uint8_t* b) {
  std::memset(b + RB_SR_SLOTS[1], 0, sizeof(dc_glob));
  put_slot_kind(b, 1, kNoNameKind);
}

void put_options(uint8_t* b, const fetch_store_req& options) { std::memcpy(b + GI_SR_TYPE_AREA, &options, GI_FETCH_REQ_LEN); }

void set_name_slot(fetch_store_req& options, int slot, const char* name) {
  std::memset(options.local_names[slot], 0, sizeof options.local_names[slot]);
  std::memcpy(options.local_names[slot], name, strnlen(name, kNameChars));
}

void set_button_text(PushButton* button, unsigned text) {
  if (button != nullptr) button->SetText(ResString(ResID(text), kButtonTextChars).Addr());
}

// Find...: the file dialog over `file`; its choice into `field`.
void find_file(Window* owner, Filename* file, MoraEntryField* field) {
  FindFileWnd dialog(owner, 0, kIdsFindFile, kIdsFileTransfer, nullptr, file);
  dialog.Show(0);
  if (dialog.Result() != kFtOk) return;
  char name[FILENAME_CHARS] = {};
  if (file->GetFileName(name) == 0) field->edit()->SetText(name);
}

// The controls a file dialog places alike, gathered by the dialog that
// owns them.
struct FileDialogParts {
  std::vector<std::unique_ptr<FixedText>>* labels;
  const FileDialogLabel* table;
  size_t count;
  FileDialogRows rows;
  MoraEntryField* name;
  PushButton* findFile;
  MultiColumnListBox* targets;
  PushButton* select;  // null: no target list in this layout
  ScheduleDisplay *exec, *notBefore, *notAfter;
  PushButton *scheduling, *findProcedure;
  MoraEntryField *procedure, *termTarget;
};

void make_labels(DialogWindow* dialog, std::vector<std::unique_ptr<FixedText>>& labels, const FileDialogLabel* table,
                 size_t n) {
  for (size_t i = 0; i < n; ++i) labels.push_back(std::make_unique<FixedText>(dialog, ResID(table[i].id)));
}

void place_parts(corbel::MultiCellCanvas* g, const FileDialogParts& p) {
  const PlatformStyle none{};
  for (size_t i = 0; i < p.count; ++i) {
    const FileDialogLabel& l = p.table[i];
    if (p.select == nullptr && l.id == 4023) continue;
    (*p.labels)[i]->_setPositionAndStyle(g, l.column, l.row, l.columns, 1, ResID(l.text), none);
  }
  p.name->_setPositionAndStyle(g, 4, 2, 3, 1, ResID(FilesDlg::kNameField), none);
  p.findFile->_setPositionAndStyle(g, 8, 2, 1, 1, ResID(6415), none);
  if (p.select != nullptr) {
    p.targets->_setPositionAndStyle(g, 2, p.rows.targets + 1, 5, 2, ResID(TargetsFilesDlg::kTargetList), none);
    p.targets->GetContainer()->_layer()->setMinimumSize(corbel::Size{420, 140});
    p.select->_setPositionAndStyle(g, 8, p.rows.targets + 1, 1, 1, ResID(TargetsFilesDlg::kSelect), none);
  }
  p.exec->_setPositionAndStyle(g, 4, p.rows.schedule, 2, 1, ResID(3148), none);
  p.scheduling->_setPositionAndStyle(g, 8, p.rows.schedule, 1, 1, ResID(BaseCMDlg::kScheduling), none);
  p.notBefore->_setPositionAndStyle(g, 4, p.rows.execution + 1, 2, 1, ResID(7668), none);
  p.notAfter->_setPositionAndStyle(g, 4, p.rows.execution + 2, 2, 1, ResID(7202), none);
  p.procedure->_setPositionAndStyle(g, 4, p.rows.procedure, 1, 1, ResID(BaseCMDlg::kProcedureField), none);
  p.findProcedure->_setPositionAndStyle(g, 5, p.rows.procedure, 1, 1, ResID(BaseCMDlg::kFind), none);
  p.termTarget->_setPositionAndStyle(g, 7, p.rows.procedure, 2, 1, ResID(BaseCMDlg::kTermTargetField), none);
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(9, cell.width);
  g->setColumnWidth(3, cell.width);
}

void migrate_labels(std::vector<std::unique_ptr<FixedText>>& labels, bool targets, corbel::Canvas* canvas, Point at) {
  for (auto& l : labels)
    if (targets || l->GetID() != 4023) l->_migrate(canvas, at);
}

}  // namespace

// ---- FileTranOptionsWnd ---------------------------------------------------------

FileTranOptionsWnd::FileTranOptionsWnd(Window* parent, fetch_store_req* options)
    : MoraDlg(parent, kDialogId, 7665, 0, 6, kOptionsHelp, kButtonOk | kButtonCancel | kButtonHelp, 0),
      binary_(this, ResID(kBinary)),
      character_(this, ResID(kCharacter)),
      codePage_(this, kCodePage, DropDownCombo, 1),
      label_(this, ResID(kCodePageLabel)),
      working_(*options),
      options_(options) {
  UI_TRACE("FileTranOptionsWnd constructor");
  _build();
  codePage_.SetTextLimit(kCodePageChars);
  char page[kCodePageChars + 1] = {};
  uint16_t index = 0;
  while (co_list_cpage(tws, page, &index) != nullptr) codePage_.AddString(page, -1);
  const bool character = working_.code_page != kBinaryData;
  binary_.SetState(character ? 0 : 1);
  character_.SetState(character ? 1 : 0);
  if (!character) {
    codePage_.Disable();
    label_.Disable();
  }
  show_code_page();
  OS_COMBO_ENTER_ACCEL(&codePage_, _okButton());
  for (RadioButton* b : {&binary_, &character_}) OS_ENTER_ACCEL(b, _okButton());
}

FileTranOptionsWnd::~FileTranOptionsWnd() { UI_TRACE("FileTranOptionsWnd destructor"); }

void FileTranOptionsWnd::_build() {
  UI_TRACE("FileTranOptionsWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  binary_._setPositionAndStyle(g, 2, 2, 2, 1, ResID(kBinary), none);
  character_._setPositionAndStyle(g, 2, 3, 2, 1, ResID(kCharacter), none);
  label_._setPositionAndStyle(g, 2, 5, 1, 1, ResID(kCodePageLabel), none);
  codePage_._setPositionAndStyle(g, 3, 5, 1, 1, ResID(0), ComboBox::_platformStyle(DropDownCombo));
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(4, cell.width);
  g->setRowHeight(6, cell.height);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (RadioButton* b : {&binary_, &character_}) {
    b->_migrate(canvas, at, 1);
    static_cast<corbel::RadioButton*>(b->_platform())->setExclusive(false);
  }
  label_._migrate(canvas, at);
  codePage_._migrate(canvas, at);
  _tidyUp();
}

void FileTranOptionsWnd::show_code_page() {
  const uint16_t ccsid = working_.code_page == kWorkstationPage ? co_get_ccsid(tws) : working_.code_page;
  char page[kCodePageChars + 1] = {};
  codePage_.SetText(co_ccs_to_cpage(tws, ccsid, page));
}

void FileTranOptionsWnd::choose(bool character) {
  binary_.SetState(character ? 0 : 1);
  character_.SetState(character ? 1 : 0);
  for (Control* c : {static_cast<Control*>(&codePage_), static_cast<Control*>(&label_)})
    character ? c->Enable() : c->Disable();
  working_.code_page = character ? kWorkstationPage : kBinaryData;
  show_code_page();
}

void FileTranOptionsWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("FileTranOptionsWnd::ButtonClick");
  switch (event.GetControlID()) {
    case kBinary: choose(false); return;
    case kCharacter: choose(true); return;
    case kFtOk:
      if (binary_.GetState() == 1) {
        working_.code_page = kBinaryData;
      } else {
        char page[kCodePageChars + 1] = {};
        codePage_.GetText(page, sizeof page);
        working_.code_page = co_cpage_to_ccs(tws, page, nullptr);
        if (working_.code_page == 0) {
          MoraErrorBox(this, kIdsPlanEntry, kIdsBadCodePage);
          codePage_.SetFocus();
          return;
        }
      }
      *options_ = working_;
      break;
    default: break;
  }
  MoraDlg::ButtonClick(event);
}

// ---- SendFileTransferWnd ----------------------------------------------------------

FileTransferWnd::FileTransferWnd(Window* parent, unsigned dialogId, unsigned titleId, unsigned short helpEntries,
                                 HELP_TABLE_ENTRY* helpTable, unsigned progressTitle, unsigned targetsOptions,
                                 uint16_t dbType)
    : CommonSendRetrieve(parent, dialogId, titleId, helpEntries, helpTable, kScheduleTitle, progressTitle,
                         FilesDlg::kFromName, targetsOptions, transfer_kinds(), 0, dbType),
      destination_(this, ResID(kDestination), kFieldNoBlank, nullptr, 1) {
  make_labels(this, labels_, kTransferLabels, std::size(kTransferLabels));
  findFile_ = std::make_unique<PushButton>(this, ResID(kFindFile));
  destination_.edit()->SetTextLimit(kNameChars);
}

FileTransferWnd::~FileTransferWnd() = default;

void FileTransferWnd::build_transfer(unsigned files_from_text, int last_row, unsigned action_text) {
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const bool targets = NoTargets() == 0;
  place_parts(g, {&labels_, kTransferLabels, std::size(kTransferLabels), kTransferRows, NameField(), findFile_.get(),
                  &targetList_, targets ? select_.get() : nullptr, &exec_, &notBefore_, &notAfter_, schedule_.get(),
                  find_.get(), &procedure_, &termTarget_});
  destination_._setPositionAndStyle(g, 4, 3, 3, 1, ResID(0), none);
  place_files_from(g, ResString(ResID(files_from_text), kButtonTextChars).Addr(), 2, 15, 4, true);
  place_own(g);
  g->setRowHeight(last_row, g->defaultCellSize().height);
  set_button_text(ActionButton(), action_text);
  add_compression_button();
  frequencyButton_ = _addPushButton(ResID(kFrequency), 2, 0);
  options_button_ = _addPushButton(ResID(kOptions), 3, 0);
  set_button_text(options_button_, kOptionText);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  migrate_labels(labels_, targets, canvas, at);
  destination_._migrate(canvas, at);
  findFile_->_migrate(canvas, at, 1);
  migrate_own(canvas, at);
  migrate_shared(canvas, at, targets);
  migrate_choices(canvas, at);
  _tidyUp();
}

// ---- SendFileTransferWnd ----------------------------------------------------------

SendFileTransferWnd::SendFileTransferWnd(Window* parent)
    : FileTransferWnd(parent, kDialogId, kSendTitle, 18, kSendFileHelp, kSendProgress, kMultipleTargets,
                      kTargetsAndGroups),
      filterKind_(transfer_kinds()) {
  UI_TRACE("SendFileTransferWnd constructor");
  more_ = std::make_unique<PushButton>(this, ResID(kMore));
  replace_ = std::make_unique<CheckBox>(this, ResID(kReplace));
  _build();
  const uint32_t r = gi_rights();
  if ((r & RB_AUTH_REMOTE_ADMIN) != 0 && (r & RB_AUTH_RETRIEVE) != 0)
    replace_->SetChecked(options_.replace != kKeepExisting ? 1 : 0);
  else
    replace_->Hide();
  if (local_targets_first() && compression_ != nullptr) compression_->Disable();
}

SendFileTransferWnd::~SendFileTransferWnd() { UI_TRACE("SendFileTransferWnd destructor"); }

void SendFileTransferWnd::_build() {
  UI_TRACE("SendFileTransferWnd::_build");
  build_transfer(6278, 19, kSendText);
}

void SendFileTransferWnd::place_own(corbel::MultiCellCanvas* g) {
  const PlatformStyle none{};
  more_->_setPositionAndStyle(g, 8, 3, 1, 1, ResID(kMore), none);
  replace_->_setPositionAndStyle(g, 2, 18, 3, 1, ResID(kReplace), none);
}

void SendFileTransferWnd::migrate_own(corbel::Canvas* canvas, Point at) {
  more_->_migrate(canvas, at, 1);
  replace_->_migrate(canvas, at, 1);
}

void SendFileTransferWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("SendFileTransferWnd::ButtonClick");
  switch (event.GetControlID()) {
    case kCompression: {
      SendRetOptionsWnd dialog(this, kIdsSendCompression, &options_, Files(), &FileList(), 1, 0);
      dialog.Show(0);
      return;
    }
    case kFindFile: find_file(this, &localFile_, NameField()); return;
    case kMore: {
      FileNameWnd dialog(this, options_.local_names[0], 0);
      dialog.Show(0);
      return;
    }
    case kOptions: {
      FileTranOptionsWnd dialog(this, &options_);
      dialog.Show(0);
      return;
    }
    case TargetsFilesDlg::kSelect:
      CommonSendRetrieve::ButtonClick(event);
      [[fallthrough]];
    case kRefreshTargets:
      // The target list refreshed: compression only while remote targets
      // may be listed.
      if (compression_ != nullptr) filterKind_ == kRemoteTargets ? compression_->Enable() : compression_->Disable();
      return;
    default: CommonSendRetrieve::ButtonClick(event); return;
  }
}

int SendFileTransferWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY*) {
  UI_TRACE("SendFileTransferWnd::add_sched_info");
  const bool replace = (gi_rights() & RB_AUTH_REMOTE_ADMIN) != 0 && replace_->isChecked() == 1;
  options_.replace = replace ? kReplaceExisting : kKeepExisting;
  put_kind(b, kTransfer, kSendFileFlag);
  const std::string destination = gi_text_of(destination_, kNameChars);
  set_name_slot(options_, 0, !destination.empty() ? destination.c_str()
                                                  : reinterpret_cast<const char*>(b + GI_SR_LOCAL_NAME));
  put_options(b, options_);
  std::memset(b + kZeroed, 0, kNodeLen);
  put_node(b, kSourceNode, files_node(filesFrom_));
  move_slot_b(b);
  return 1;
}

// ---- RetrFileTransferWnd ----------------------------------------------------------

void retrieve_add_sched_info(uint8_t* b, GI_CATALOG_ENTRY*, unsigned short files_from, fetch_store_req* options) {
  UI_TRACE("retrieve_add_sched_info");
  put_kind(b, kTransfer, kRetrieveFileFlag);
  put_options(b, *options);
  std::memcpy(b + kSourceNode, b + RB_SR_NAMES, kNodeLen);
  std::memset(b + kZeroed, 0, kNodeLen);
  gi_sr::put_name(b, 0, files_node(files_from));
  move_slot_b(b);
  clear_slot_b(b);
}

RetrFileTransferWnd::RetrFileTransferWnd(Window* parent)
    : FileTransferWnd(parent, kDialogId, kRetrieveTitle, 17, kRetrieveFileHelp, kRetrieveProgress, kOneTarget,
                      kTargetsOnly) {
  UI_TRACE("RetrFileTransferWnd constructor");
  singleTarget_ = true;
  _build();
  ActionButton()->Disable();
}

RetrFileTransferWnd::~RetrFileTransferWnd() { UI_TRACE("RetrFileTransferWnd destructor"); }

void RetrFileTransferWnd::_build() {
  UI_TRACE("RetrFileTransferWnd::_build");
  build_transfer(6279, 18, kRetrieveText);
}

void RetrFileTransferWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("RetrFileTransferWnd::ButtonClick");
  switch (event.GetControlID()) {
    case kCompression: {
      SendRetOptionsWnd dialog(this, kIdsRetrieveCompression, &options_, nullptr, nullptr, 1, 0);
      dialog.Show(0);
      return;
    }
    case kFindFile: {
      Filename file;
      find_file(this, &file, &destination_);
      return;
    }
    case kOptions: {
      FileTranOptionsWnd dialog(this, &options_);
      dialog.Show(0);
      return;
    }
    default: CommonSendRetrieve::ButtonClick(event); return;
  }
}

int RetrFileTransferWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* entry) {
  UI_TRACE("RetrFileTransferWnd::add_sched_info");
  std::string destination = gi_text_of(destination_, kNameChars);
  if (destination.empty()) destination = gi_text_of(*NameField(), kNameChars);
  char name[FILENAME_CHARS] = {};
  std::snprintf(name, sizeof name, "%.255s", destination.c_str());
  // A name this side cannot qualify still goes, as typed.
  if (co_qualify_fnam(tws, name) != 0) {
    UI_TRC(3, "RetrFileTransferWnd::add_sched_info",
           "co_qualify_fnam failed to build the destination name for retrieve file transfer.");
    std::snprintf(name, sizeof name, "%.255s", destination.c_str());
  }
  set_name_slot(options_, 0, name);
  retrieve_add_sched_info(b, entry, filesFrom_, &options_);
  return 1;
}

// ---- CMDeleteFileTranWnd ----------------------------------------------------------

CMDeleteFileTranWnd::CMDeleteFileTranWnd(Window* parent)
    : BaseCMDlg(parent, kDialogId, kDialogId, kDeleteTitle, 14, kDeleteFileHelp, kScheduleTitle, kDeleteProgress, 0,
                FilesDlg::kFromName, kMultipleTargets, transfer_kinds(), kTargetsAndGroups, 0) {
  UI_TRACE("CMDeleteFileTranWnd constructor");
  make_labels(this, labels_, kFileLabels, std::size(kFileLabels));
  findFile_ = std::make_unique<PushButton>(this, ResID(kFindFile));
  _build();
}

CMDeleteFileTranWnd::~CMDeleteFileTranWnd() { UI_TRACE("CMDeleteFileTranWnd destructor"); }

void CMDeleteFileTranWnd::_build() {
  UI_TRACE("CMDeleteFileTranWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const bool targets = NoTargets() == 0;
  place_parts(g, {&labels_, kFileLabels, std::size(kFileLabels), kFileRows, NameField(), findFile_.get(),
                  &targetList_, targets ? select_.get() : nullptr, &exec_, &notBefore_, &notAfter_, schedule_.get(),
                  find_.get(), &procedure_, &termTarget_});
  g->setRowHeight(17, g->defaultCellSize().height);
  set_button_text(ActionButton(), kDeleteText);
  frequencyButton_ = _addPushButton(ResID(kFrequency), 1, 0);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  migrate_labels(labels_, targets, canvas, at);
  findFile_->_migrate(canvas, at, 1);
  migrate_shared(canvas, at, targets);
  _tidyUp();
}

void CMDeleteFileTranWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CMDeleteFileTranWnd::ButtonClick");
  const unsigned id = event.GetControlID();
  if (id == kFindFile) {
    find_file(this, &localFile_, NameField());
    return;
  }
  if (id == TargetsFilesDlg::kSelect) UI_TRC(3, "CMDeleteFileTranWnd::ButtonClick", "Select...");
  BaseCMDlg::ButtonClick(event);
}

int CMDeleteFileTranWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* entry) {
  UI_TRACE("CMDeleteFileTranWnd::add_sched_info");
  put_kind(b, kDeleteType, kDeleteFileFlag);
  b[kDeleteByte] = 1;
  std::memcpy(b + RB_SR_SLOTS[2], &entry->entry.glob, sizeof(dc_glob));
  put_slot_kind(b, 2, kGlobalKind);
  std::memcpy(b + GI_SR_TYPE_AREA, optionsHead_, sizeof optionsHead_);
  clear_slot_b(b);
  return 1;
}

// ---- CMExecuteFileTranWnd ---------------------------------------------------------

CMExecuteFileTranWnd::CMExecuteFileTranWnd(Window* parent)
    : BaseCMDlg(parent, kDialogId, kAlternateId, kExecuteTitle, 14, kExecuteFileHelp, kScheduleTitle,
                kExecuteProgress, 0, FilesDlg::kFromName, kMultipleTargets, 0, kTargetsAndGroups, 0) {
  UI_TRACE("CMExecuteFileTranWnd constructor");
  make_labels(this, labels_, kFileLabels, std::size(kFileLabels));
  findFile_ = std::make_unique<PushButton>(this, ResID(kFindFile));
  _build();
}

CMExecuteFileTranWnd::~CMExecuteFileTranWnd() {
  UI_TRACE("CMExecuteFileTranWnd destructor");
  if (parms_ != nullptr) co_free_int(tws, parms_, "exe_parms");
}

exe_parms* CMExecuteFileTranWnd::allocate_parms() {
  auto* record = static_cast<exe_parms*>(co_malloc(tws, sizeof(exe_parms), CO_TSKMEM, "exe_parms"));
  if (record != nullptr) std::memset(record, 0, sizeof *record);
  return record;
}

void CMExecuteFileTranWnd::Init() {
  UI_TRACE("CMExecuteFileTranWnd::Init");
  parms_ = allocate_parms();
  if (parms_ == nullptr) {
    ErrConstruction(kNoMemoryCode, kIdsExecParms, kIdsNoParmsMemory);
    return;
  }
  parmCount_ = 1;
}

void CMExecuteFileTranWnd::_build() {
  UI_TRACE("CMExecuteFileTranWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const bool targets = NoTargets() == 0;
  place_parts(g, {&labels_, kFileLabels, std::size(kFileLabels), kFileRows, NameField(), findFile_.get(),
                  &targetList_, targets ? select_.get() : nullptr, &exec_, &notBefore_, &notAfter_, schedule_.get(),
                  find_.get(), &procedure_, &termTarget_});
  g->setRowHeight(17, g->defaultCellSize().height);
  set_button_text(ActionButton(), kExecuteText);
  parameters_ = _addPushButton(ResID(kParameters), 1, 0);
  set_button_text(parameters_, kParametersText);
  if (parameters_ != nullptr) parameters_->Disable();
  frequencyButton_ = _addPushButton(ResID(kFrequency), 2, 0);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  migrate_labels(labels_, targets, canvas, at);
  findFile_->_migrate(canvas, at, 1);
  migrate_shared(canvas, at, targets);
  _tidyUp();
}

void CMExecuteFileTranWnd::edit_parameters() {
  if (parms_ == nullptr) return;
  for (short i = 0; i < parmCount_; ++i) parms_[i].selected = 0;
  parms_[0].selected = 1;
  std::memset(parms_[0].global_name, 0, sizeof parms_[0].global_name);
  NameField()->edit()->GetText(parms_[0].global_name, sizeof parms_[0].global_name);
  if (ListWndController* controller = list_window_controller())
    controller->edit_execute_parms(this, parmCount_, parms_);
}

void CMExecuteFileTranWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CMExecuteFileTranWnd::ButtonClick");
  switch (event.GetControlID()) {
    case kFindFile: find_file(this, &localFile_, NameField()); return;
    case kParameters: edit_parameters(); return;
    case TargetsFilesDlg::kSelect: UI_TRC(3, "CMExecuteFileTranWnd::ButtonClick", "Select..."); break;
    default: break;
  }
  BaseCMDlg::ButtonClick(event);
}

void CMExecuteFileTranWnd::EditChange(ControlEvt event) {
  if (parameters_ != nullptr && event.GetControlID() == FilesDlg::kNameField)
    NameField()->edit()->GetTextLen() != 0 ? parameters_->Enable() : parameters_->Disable();
  BaseCMDlg::EditChange(event);
}

int CMExecuteFileTranWnd::add_sched_info(uint8_t* b, GI_CATALOG_ENTRY* entry) {
  UI_TRACE("CMExecuteFileTranWnd::add_sched_info");
  put_kind(b, kExecuteType, kExecuteFileFlag);
  for (short i = 0; parms_ != nullptr && i < parmCount_; ++i) {
    if (std::strncmp(parms_[i].global_name, entry->name, sizeof entry->name) != 0) continue;
    std::memset(b + GI_SR_TYPE_AREA, 0, kParmsLen);
    std::memcpy(b + GI_SR_TYPE_AREA, parms_[i].parms, strnlen(parms_[i].parms, kParmsLen - 1));
    break;
  }
  bytes::store16le(b + kExecuteOne, 1);
  std::memcpy(b + kExecuteWord, reinterpret_cast<const uint8_t*>(&entry->entry) + sizeof(dc_glob), 4);
  return 1;
}

// ---- the opener -------------------------------------------------------------------

void show_file_request_dialog(Window* owner, unsigned command) {
  UI_TRACE("show_file_request_dialog");
  switch (command) {
    case 6895: {
      SendFileTransferWnd dialog(owner);
      dialog.SetCatTargets();
      dialog.Show(0);
      return;
    }
    case 6896: {
      RetrFileTransferWnd dialog(owner);
      dialog.SetCatTargets();
      dialog.Show(0);
      return;
    }
    case 6897: {
      CMDeleteFileTranWnd dialog(owner);
      dialog.SetCatTargets();
      dialog.Show(0);
      return;
    }
    case 6898: {
      CMExecuteFileTranWnd dialog(owner);
      dialog.SetCatTargets();
      dialog.Init();
      dialog.Show(0);
      return;
    }
    default: UI_TRC(3, "show_file_request_dialog", "command %u has no file dialog", command); return;
  }
}
