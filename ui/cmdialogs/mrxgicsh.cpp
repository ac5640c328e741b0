// The bases of the dialogs on chosen change files and targets (mrxgicsh.h).
#include "ui/cmdialogs/mrxgicsh.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/dir.h"
#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_request.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_gfn.h"
#include "ui/common/morabox.h"
#include "ui/common/moralist.h"
#include "ui/common/morasch.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/cmdialogs/mrxgicsi.h"
#include "ui/cmdialogs/mrxgifri.h"
#include "ui/cmdialogs/mrxgigwf.h"
#include "ui/listwindows/moralst.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/requests/gi_rbsess.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kIdsCatalog = 3115, kIdsTargets = 3113, kIdsNoFiles = 3244, kIdsNoMemory = 3168,
                   kIdsNoTargetsDb = 3321, kIdsSchedulerDown = 3539, kIdsHandlerDown = 7318,
                   kIdsNoProcedure = 7694, kIdsNoTermTarget = 7594, kIdsRecursive = 7587,
                   kIdsFileHistory = 3046, kIdsNoCatalog = 3175, kIdsBadName = 3161;
constexpr unsigned kIdsChangeFile = 3698, kIdsTarget = 3699, kIdsComponent = 3700;
constexpr uint16_t kNoMemory = 0x7001;
// The name field: a global name (a change file of the catalog) or a local
// file name of the file-transfer dialogs.
constexpr FieldType kGlobalNameField = 3, kLocalNameField = 5;
constexpr unsigned kGlobalNameChars = 64, kLocalNameChars = 255;
constexpr bool is_file_transfer(unsigned dialogId) {
  return dialogId == 1385 || dialogId == 1386 || dialogId == 1388 || dialogId == 1389;
}
constexpr unsigned kIdsImmediately = 3148, kIdsWhenReceived = 7668, kIdsUndefined = 7202;
constexpr unsigned kProgressHelp = 2265;
constexpr uint16_t kSchedulerWarning = 0x4005, kHandlerWarning = 0x4500;
constexpr uint16_t kNoCatalogEntry = 0x5005, kProcedureType = 0x1050;
constexpr uint8_t kPushMode = 0x02, kAnyMode = 0x0F, kPushOnlyFlag = 0x40;
constexpr uint8_t kTypeGroup = 0x40, kTypeTargets = 0x1F;
constexpr uint16_t kOwnTargetFilter = 0x800, kRemoteKinds = 0x400;
constexpr uint16_t kDbTargets = 4, kDbGroups = 0xF100, kDbBoth = 0xF200;
constexpr FieldType kTargetField = kFieldAnyText;
constexpr DialogMode kEdit = 1;
// The session's own target, from the logon answer.
const char* own_target() { return reinterpret_cast<const char*>(tws->start_api_data) + RB_ON_TARGET; }

bool disconnected_client() { return tws->connection_state == 7; }

// Whether this process is the catalog window's.
bool catalog_process() { return dynamic_cast<CatalogChoice*>(tws->own_window) != nullptr; }

}  // namespace

// ---- components_only --------------------------------------------------------

short components_only(GI_CATALOG_ENTRY* files, short count) {
  short write = 0;
  for (short read = 0; read < count; ++read) {
    if (read != write) files[write] = files[read];
    GI_CATALOG_ENTRY& e = files[write];
    const uint8_t token = e.entry.subtree;
    if (token == DC_GLOB_NONE) {
      ++write;
      continue;
    }
    // The component is the name before its subtree token; an offset that
    // names no place in the name leaves it whole.
    const uint8_t at = token < DC_GLOB_TOKENS ? e.entry.glob.offset[token] : DC_GLOB_NONE;
    if (at > 0 && at < DC_GLOB_TEXT_LEN && at <= strnlen(e.name, sizeof e.name)) e.name[at - 1] = '\0';
    const bool kept = std::any_of(files, files + write, [&](const GI_CATALOG_ENTRY& k) {
      return k.entry.subtree != DC_GLOB_NONE && std::strncmp(k.name, e.name, sizeof e.name) == 0;
    });
    if (!kept) ++write;
  }
  return write;
}

// ---- FilesDlg ---------------------------------------------------------------

FilesDlg::FilesDlg(Window* parent, unsigned dialogId, unsigned titleId, unsigned short helpEntries,
                   HELP_TABLE_ENTRY* helpTable, unsigned components, unsigned options)
    : MoraDlg(parent, static_cast<unsigned short>(dialogId), static_cast<unsigned short>(titleId), 0, helpEntries,
              helpTable, kButtonClose | kButtonHelp, 0),
      fileList_(this, ResID(kFileList)),
      options_(options),
      components_(components),
      action_(_addPushButton(ResID(kActionButton), 0, 1)) {
  UI_TRACE("FilesDlg constructor");
  _setFocusControl(action_);
  if (options_ == kFromName) {
    const bool global = catalog_process() && !is_file_transfer(dialogId);
    name_ = std::make_unique<MoraEntryField>(this, ResID(kNameField), global ? kGlobalNameField : kLocalNameField,
                                             nullptr, 1);
    name_->edit()->SetTextLimit(global ? kGlobalNameChars : kLocalNameChars);
    _setFocusControl(name_->GetControl());
  }
  set_state(kNameEmpty, name_ != nullptr);
  set_state(kNoFile, has_file_list());
}

FilesDlg::~FilesDlg() {
  UI_TRACE("FilesDlg destructor");
  if (files_ != nullptr) co_free_int(tws, files_, "FilesDlg");
}

void FilesDlg::set_state(uint16_t bits, bool on) {
  state_ = on ? static_cast<uint16_t>(state_ | bits) : static_cast<uint16_t>(state_ & ~bits);
  if (state_ == 0)
    action_->Enable();
  else
    action_->Disable();
}

void FilesDlg::SetFiles(GI_CATALOG_ENTRY* files, short* count) {
  UI_TRACE("FilesDlg::SetFiles");
  if (files_ != nullptr) co_free_int(tws, files_, "FilesDlg");
  files_ = files;
  if (components_ != 0) *count = components_only(files_, *count);
  count_ = *count;
  fileList_.Clear();
  for (short i = 0; i < count_; ++i) fileList_.AddString(files_[i].name, -1);
  for (short i = 0; i < count_; ++i) fileList_.ChangeSelected(i, 1);
  set_state(kNoFile, count_ == 0);
}

void FilesDlg::SetCatFiles(CatalogChoice* window) {
  UI_TRACE("FilesDlg::SetCatFiles");
  GI_CATALOG_ENTRY* files = nullptr;
  short count = 0;
  if (window->get_selections(&files, &count) != 0 || count == 0) {
    UI_TRC(3, "FilesDlg::SetCatFiles", "bad get_selections, size = %d", count);
    if (files != nullptr) co_free_int(tws, files, "catalog_sel");
    return;
  }
  SetFiles(files, &count);
}

unsigned short FilesDlg::SetHistFiles(HistoryChoice* history, StatusType type, dc_glob* glob) {
  constexpr const char* kFn = "FilesDlg::SetHistFiles";
  UI_TRACE(kFn);
  GI_CATALOG_ENTRY* files = nullptr;
  short count = 0;
  if (type == STATUS_OF_FILE) {
    files = static_cast<GI_CATALOG_ENTRY*>(co_malloc(tws, sizeof *files, CO_TSKMEM, "single_file"));
    if (files == nullptr) return kNoMemory;
    std::memset(files, 0, sizeof *files);
    count = 1;
    co_glob_to_dot(tws, files->name, glob);
    if (const short rc = rbapi_read_short_cat(glob, &files->entry, this, kIdsFileHistory); rc != 0) {
      UI_TRC(3, kFn, "failed get catalog record for changefile %s", files->name);
      co_free_int(tws, files, "single_file");
      ErrConstruction(2, kIdsCatalog, kIdsNoCatalog);
      return static_cast<unsigned short>(rc);
    }
  } else if (const unsigned short rc = history->get_sel_files(this, &files, &count); rc != 0) {
    return rc;
  }
  SetFiles(files, &count);
  return 0;
}

void FilesDlg::start_cat() { UI_TRC(3, "FilesDlg::start_cat", "Base virtual function called"); }
void FilesDlg::process_cat(GI_CATALOG_ENTRY*) { UI_TRC(3, "FilesDlg::process_cat", "Base virtual function called"); }
void FilesDlg::end_cat() { UI_TRC(3, "FilesDlg::end_cat", "Base virtual function called"); }

void FilesDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("FilesDlg::ButtonClick");
  if (event.GetControlID() != kActionButton) {
    MoraDlg::ButtonClick(event);
    return;
  }
  if (options_ == kFromName) {
    UI_TRC(3, "FilesDlg::ButtonClick", "ButtonClick ACTION - EDIT");
    GI_CATALOG_ENTRY entry{};
    if (!typed_file(&entry)) return;
    start_cat();
    process_cat(&entry);
    end_cat();
    return;
  }
  if (options_ == kFromPairs) {
    UI_TRC(3, "FilesDlg::ButtonClick", "File/Target pairs...");
    start_cat();
    process_cat(nullptr);
    end_cat();
    return;
  }
  UI_TRC(3, "FilesDlg::ButtonClick", "ButtonClick ACTION - MSLB");
  if (fileList_.GetNoSelected() == 0) {
    MoraInfoBox(this, kIdsCatalog, kIdsNoFiles);
    return;
  }
  start_cat();
  for (int i = fileList_.GetFirstSelected(); i >= 0 && i < count_; i = fileList_.GetNextSelected())
    process_cat(&files_[i]);
  end_cat();
}

bool FilesDlg::typed_file(GI_CATALOG_ENTRY* entry) {
  name_->edit()->GetText(entry->name, sizeof entry->name);
  if (!catalog_process() || fileTransfer_ != 0) return true;
  cat_entry_key key{};
  const uint16_t rc =
      uc_build_gfn(tws, entry->name, CLASS_SOFTWARE, &key, UC_GFN_CF | UC_GFN_DATA | UC_GFN_CHECK, tws->session_handle);
  if (rc == 0) return true;
  MoraErrorBox(this, kIdsCatalog, bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsBadName));
  name_->SetFocus();
  return false;
}

bool FilesDlg::name_empty() const { return name_ != nullptr && name_->edit()->GetTextLen() == 0; }

// A typed name only answers for the name; whether a target is chosen stays
// the target list's to say.
void FilesDlg::EditChange(ControlEvt event) {
  UI_TRACE("FilesDlg::EditChange");
  if (name_ != nullptr) set_state(kNameEmpty, name_empty());
  MoraDlg::EditChange(event);
}

void FilesDlg::ListBoxSel(ControlEvt event) {
  UI_TRACE("FilesDlg::ListBoxSel");
  if (has_file_list()) set_state(kNoFile, fileList_.GetNoSelected() == 0);
  MoraDlg::ListBoxSel(event);
}

// ---- CMTargetsEntries -------------------------------------------------------

CMTargetsEntries::CMTargetsEntries(TargetsFilesDlg* dialog)
    : ContentsList(2 * (tws->max_targets != 0 ? tws->max_targets : 1), 0, 3, 0, 67, 35, 60), dialog_(dialog) {}

void CMTargetsEntries::QueryItemText(TextOut& out, void* item, int column) {
  if (!target_row_cell(out, static_cast<TRG_GRP_INFO*>(item), column))
    UI_TRC(4, "CMTargetsEntries::QueryItemText", "Bad column = %d", column);
}

void CMTargetsEntries::ColListBoxSel(void*, int) { dialog_->common_list_box_sel(); }

// ---- TargetFileList ---------------------------------------------------------

TargetFileList::TargetFileList(TargetsFilesDlg* dialog, FixedText* title)
    : TitledContentsList(1, 0, 2, 0, 68, 67), dialog_(dialog), title_(title) {}

void TargetFileList::Setup(unsigned components) {
  UI_TRACE("TargetFileList::Setup");
  if (titled_) return;
  titled_ = true;
  SetTitleBar(dialog_, title_);
  SetColumnTitle(0, components != 0 ? kIdsComponent : kIdsChangeFile);
  SetColumnTitle(1, kIdsTarget);
}

void TargetFileList::QueryItemText(TextOut& out, void* item, int column) {
  const auto* pair = static_cast<const GI_TARGET_FILE_PAIR*>(item);
  out.clear();
  if (column == 0)
    out.put(utf8_head(co::bytes::field_get(pair->file.name), sizeof pair->file.name - 1));
  else if (column == 1)
    out.put(co::bytes::field_get(pair->target.name));
  else
    UI_TRC(4, "TargetFileList::QueryItemText", "Bad column = %d", column);
}

void TargetFileList::ColListBoxSel(void*, int) { dialog_->common_list_box_sel(); }

// ---- TargetsFilesDlg --------------------------------------------------------

namespace {

// The dialog id FilesDlg gets: without targets when the session may act on
// its own target only (or is a base node without remote administration)
// and the filter does not ask for remote kinds.
bool own_target_only(uint16_t filterKind) {
  const uint32_t r = gi_rights();
  const bool limited =
      (r & RB_AUTH_OWN_TARGET) != 0 || ((r & RB_AUTH_BASE_SYSTEM) != 0 && (r & RB_AUTH_REMOTE_ADMIN) == 0);
  return limited && (filterKind & kRemoteKinds) == 0;
}

}  // namespace

TargetsFilesDlg::TargetsFilesDlg(Window* parent, unsigned withTargets, unsigned without, unsigned titleId,
                                 unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable, unsigned resultsTitle,
                                 const ResultsMessages& messages, unsigned progressTitle, unsigned components,
                                 unsigned filesOptions, unsigned options, uint16_t filterKind, uint16_t dbType,
                                 int pushOnly)
    : FilesDlg(parent, (options & kPairMode) != 0 || own_target_only(filterKind) ? without : withTargets, titleId,
               helpEntries, helpTable, components, filesOptions),
      targetList_(this, ResID(kTargetList)),
      rows_(this),
      sequence_(100, 1),
      messages_(messages),
      resultsTitle_(resultsTitle),
      progressTitle_(progressTitle),
      dialogWithTargets_(withTargets),
      options_(options),
      dbType_(dbType),
      pushOnly_(pushOnly) {
  UI_TRACE("TargetsFilesDlg constructor");
  // The catalog window's filter, as a copy: what this dialog narrows stays
  // its own.
  if (auto* catalog = dynamic_cast<CatalogChoice*>(tws->own_window)) filter_ = *catalog->target_filter();
  filter_.mode = static_cast<uint8_t>((pushOnly_ != 0 ? kPushMode : kAnyMode) | kPushOnlyFlag);
  // The kind bits add target kinds to those the filter names; a filter
  // that names none lists every kind already, and a bit added to it would
  // narrow it to that kind alone.
  if (filter_.type_mask != 0) filter_.type_mask = static_cast<uint8_t>(filter_.type_mask | (filterKind & 0xFF));
  filter_.show = static_cast<uint8_t>(filter_.show | (filterKind >> 8));
  noTargets_ = (own_target_only(filterKind) || (disconnected_client() && (filterKind & kRemoteKinds) == 0)) ? 1 : 0;
  if ((options_ & kPairMode) != 0) {
    noTargets_ = 0;
    pairTitle_ = std::make_unique<FixedText>(this, ResID(kPairTitle));
    pairList_ = std::make_unique<MultiColumnListBox>(this, ResID(kFileList));
    pairRows_ = std::make_unique<TargetFileList>(this, pairTitle_.get());
    pairList_->SetContents(pairRows_.get());
  } else if (noTargets_ != 0) {
    filter_.type_mask = 0;
    filter_.show = static_cast<uint8_t>(kOwnTargetFilter >> 8);
    std::memset(filter_.name, 0, sizeof filter_.name);
    std::memcpy(filter_.name, own_target(), sizeof filter_.name - 1);
    dbType_ = kDbTargets;
  } else {
    targetList_.SetContents(&rows_);
    select_ = std::make_unique<PushButton>(this, ResID(kSelect));
    if ((options_ & (kRefresh | kHideSelect)) == (kRefresh | kHideSelect)) select_->Hide();
    if (const gi_shared_area* area = tws->shared_area; area != nullptr && area->nm_command != 0)
      select_->Hide();
  }
  set_state(kNoTarget, noTargets_ == 0 && targetsOptional_ == 0);
}

TargetsFilesDlg::~TargetsFilesDlg() {
  UI_TRACE("TargetsFilesDlg destructor");
  targetList_.SetContents(nullptr);
  rows_.SetOwnerList(nullptr);
  if (pairList_ != nullptr) {
    pairList_->SetContents(nullptr);
    pairRows_->SetOwnerList(nullptr);
  }
  if (pairs_ != nullptr) co_free_int(tws, pairs_, "t-f pairs");
}

ContentsList& TargetsFilesDlg::chosen_rows() {
  if (pairRows_ != nullptr) return *pairRows_;
  return rows_;
}

unsigned short TargetsFilesDlg::UpdateTargets() {
  UI_TRACE("TargetsFilesDlg::UpdateTargets");
  const bool group = (filter_.type_mask & kTypeGroup) != 0, targets = (filter_.type_mask & kTypeTargets) != 0;
  if (noTargets_ == 0) dbType_ = group && targets ? kDbBoth : group ? kDbGroups : kDbTargets;
  const auto rc = static_cast<unsigned short>(
      update_target_list(&sequence_, &targetCount_, &filter_, dbType_, &rows_, this, kIdsCatalog));
  if ((options_ & kSingleTarget) != 0 && targetCount_ > 0 && rows_.GetNoSelected() == 0) rows_.SelectItem(0, 1);
  common_list_box_sel();
  return rc;
}

void TargetsFilesDlg::SetCatTargets() {
  UI_TRACE("TargetsFilesDlg::SetCatTargets");
  if (const unsigned short rc = UpdateTargets(); rc != 0) {
    ErrConstruction(rc, kIdsCatalog, bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsNoTargetsDb));
    return;
  }
  if (noTargets_ == 0) targetList_.Show(0);
  if (noTargets_ != 0 && rows_.GetCount() > 0) rows_.SelectItem(0, 1);
  common_list_box_sel();
}

unsigned short TargetsFilesDlg::SetHistTargets(HistoryChoice* history, StatusType type, const char* name) {
  constexpr const char* kFn = "TargetsFilesDlg::SetHistTargets";
  UI_TRACE(kFn);
  short count = 0;
  if (type == STATUS_OF_TARGET) {
    auto* target = static_cast<TRG_GRP_INFO*>(co_malloc(tws, sizeof(TRG_GRP_INFO), CO_TSKMEM, "single_trg"));
    if (target == nullptr) return kNoMemory;
    std::memset(target, 0, sizeof *target);
    std::snprintf(target->name, sizeof target->name, "%.63s", name);
    const short rc = rbapi_get_single_target(target, this, kIdsCatalog);
    // The record read keeps the name as the history shows it.
    std::memset(target->name, 0, sizeof target->name);
    std::snprintf(target->name, sizeof target->name, "%.63s", name);
    if (rc != 0) {
      UI_TRC(3, kFn, "failed get record for target %s", name);
      co_free_int(tws, target, "single_trg");
      ErrConstruction(rc, kIdsCatalog, kIdsNoTargetsDb);
      return static_cast<unsigned short>(rc);
    }
    sequence_.insert(target);
    count = 1;
  } else if (const unsigned short rc = history->get_sel_targets(this, &sequence_, &count); rc != 0) {
    return rc;
  }
  targetCount_ = static_cast<unsigned short>(count);
  for (unsigned i = 0; i < sequence_.count_item(); ++i) rows_.AddItem(sequence_.at(i));
  for (int row = 0; row < rows_.GetCount(); ++row) rows_.SelectItem(row, 1);
  if (noTargets_ == 0) targetList_.Show(0);
  common_list_box_sel();
  return 0;
}

unsigned short TargetsFilesDlg::SetTargetFilePairs(HistoryChoice* history) {
  constexpr const char* kFn = "TargetsFilesDlg::SetTargetFilePairs";
  UI_TRACE(kFn);
  if (pairRows_ == nullptr) {
    UI_TRC(3, kFn, "not in pair mode");
    return 0;
  }
  GI_TARGET_FILE_PAIR* pairs = nullptr;
  short count = 0;
  if (const unsigned short rc = history->get_sel_pairs(this, components_, &pairs, &count); rc != 0) return rc;
  // The dialog has placed the list by now: its titles can go on.
  pairRows_->Setup(components_);
  pairRows_->Clear();
  if (pairs_ != nullptr) co_free_int(tws, pairs_, "t-f pairs");
  pairs_ = pairs;
  targetCount_ = static_cast<unsigned short>(count);
  pairRows_->RebuildItemList(std::max<int>(count, 1));
  for (short i = 0; i < count; ++i) pairRows_->AddItem(&pairs_[i]);
  for (short i = 0; i < count; ++i) pairRows_->SelectItem(i, 1);
  // The first show fills the rows that the submission reads; the list
  // itself stays hidden, since the pairs chosen in the history are the
  // ones sent and no dialog of pair mode lists them again.
  pairList_->Show(0);
  pairList_->Hide();
  common_list_box_sel();
  return 0;
}

void TargetsFilesDlg::common_list_box_sel() {
  const bool none = noTargets_ == 0 && chosen_rows().GetNoSelected() == 0;
  if (none && targetsOptional_ == 0) {
    set_state(kNoTarget, true);
    return;
  }
  set_state(kNoTarget, false);
  if (fileTransfer_ != 0)
    set_state(kNameEmpty, name_empty());
  else
    set_state(kNoFile, has_file_list() && fileList_.GetNoSelected() == 0);
}

void TargetsFilesDlg::ButtonClick(ControlEvt event) {
  UI_TRACE("TargetsFilesDlg::ButtonClick");
  if (event.GetControlID() == kSelect) {
    if (pushOnly_ != 0) filter_.mode = static_cast<uint8_t>(filter_.mode & ~0x0C);
    if (ListWndController* controller = list_window_controller())
      controller->select_targets(this, &sequence_, &targetCount_, tws->max_targets, &rows_, kIdsTargets, 0,
                                 dialogWithTargets_, static_cast<char>(filter_.mode), 0, pushOnly_);
    common_list_box_sel();
    return;
  }
  FilesDlg::ButtonClick(event);
}

void TargetsFilesDlg::start_targets(GI_CATALOG_ENTRY*) {
  UI_TRC(3, "TargetsFilesDlg::start_targets", "Base virtual function called");
}
void TargetsFilesDlg::end_targets(GI_CATALOG_ENTRY*) {
  UI_TRC(3, "TargetsFilesDlg::end_targets", "Base virtual function called");
}
uint16_t TargetsFilesDlg::process_target(GI_CATALOG_ENTRY*, TRG_GRP_INFO*, uint8_t*, uint16_t, int, short*) {
  return 0;
}

void* result_rows_take(uint32_t size) { return co_malloc(tws, size, CO_TSKMEM, "result_str"); }
void result_rows_give(void* rows) { co_free_int(tws, rows, "result_str"); }

void TargetsFilesDlg::start_cat() {
  constexpr const char* kFn = "TargetsFilesDlg::start_cat";
  UI_TRACE(kFn);
  schedulerDown_ = handlerDown_ = 0;
  results_.clear();
  failures_ = 0;
  // One row per request: a change file's targets go GI_SR_MAX_NAMES a block.
  size_t max_results = 0, range = 0;
  if (pairRows_ != nullptr) {
    for (const FileTargets& request : pair_requests()) max_results += gi_sr_blocks(request.targets.size());
    range = static_cast<size_t>(pairRows_->GetNoSelected());
  } else {
    const size_t files = has_file_list() ? static_cast<size_t>(fileList_.GetNoSelected()) : 1;
    const size_t targets = static_cast<size_t>(rows_.GetNoSelected());
    max_results = files * gi_sr_blocks(targets);
    range = files * std::max<size_t>(targets, 1);
  }
  UI_TRC(3, kFn, "max_results = %d", static_cast<int>(max_results));
  if (max_results == 0) {
    UI_TRC(3, kFn, "No files / targets selected!");
    return;
  }
  // Without room for the rows nothing is sent: the user is told, and the
  // missing progress indicator keeps process_cat from sending.
  try {
    results_.reserve(max_results);
  } catch (const std::bad_alloc&) {
    UI_TRC(3, kFn, "Not enough memory for results array");
    MoraErrorBox(this, kIdsCatalog, kIdsNoMemory);
    return;
  }
  progressValue_ = 0;
  progress_ = std::make_unique<ProgressIndicator>(this, progressTitle_, 0, static_cast<int>(range), kProgressHelp);
  progress_->Start();
}

std::vector<TargetsFilesDlg::FileTargets> TargetsFilesDlg::pair_requests() {
  std::vector<FileTargets> requests;
  for (void* p = pairRows_->GetFirstSelected(); p != nullptr; p = pairRows_->GetNextSelected(p)) {
    auto* pair = static_cast<GI_TARGET_FILE_PAIR*>(p);
    auto same = std::find_if(requests.begin(), requests.end(), [&](const FileTargets& r) {
      return std::strncmp(r.file->name, pair->file.name, sizeof pair->file.name) == 0;
    });
    if (same == requests.end()) same = requests.insert(requests.end(), FileTargets{&pair->file, {}});
    same->targets.push_back(&pair->target);
  }
  return requests;
}

void TargetsFilesDlg::process_cat(GI_CATALOG_ENTRY* entry) {
  UI_TRACE("TargetsFilesDlg::process_cat");
  if (progress_ == nullptr) return;
  // Pairs: each change file goes to the targets it is paired with, never to
  // another pair's.
  if (pairRows_ != nullptr) {
    for (const FileTargets& request : pair_requests()) send_file(request.file, request.targets);
    return;
  }
  std::vector<TRG_GRP_INFO*> targets;
  for (void* p = rows_.GetFirstSelected(); p != nullptr; p = rows_.GetNextSelected(p))
    targets.push_back(static_cast<TRG_GRP_INFO*>(p));
  send_file(entry, targets);
}

void TargetsFilesDlg::send_file(GI_CATALOG_ENTRY* entry, const std::vector<TRG_GRP_INFO*>& targets) {
  start_targets(entry);
  size_t first = 0;
  do {
    const size_t n = std::min(targets.size() - first, GI_SR_MAX_NAMES);
    send_block(entry, targets, first, n);
    first += n;
  } while (first < targets.size());
  end_targets(entry);
}

void TargetsFilesDlg::send_block(GI_CATALOG_ENTRY* entry, const std::vector<TRG_GRP_INFO*>& targets, size_t first,
                                 size_t n) {
  const auto length = static_cast<uint32_t>(gi_sr_dialog_len(n));
  // Room behind the block for an install's driver vector, which makes it
  // that much longer.
  gi_rb::LargeBlock block("req_sels", length + GI_SR_DRIVER_VECTOR_LEN);
  uint8_t* b = block.get();
  if (b == nullptr) {
    UI_TRC(3, "TargetsFilesDlg::process_cat", "no memory for the block: rc 0x7001");
    return;
  }
  gi_sr::begin_dialog_block(b, n);
  std::memset(b + length, 0, GI_SR_DRIVER_VECTOR_LEN);
  TRG_GRP_INFO own{};
  std::memcpy(own.name, own_target(), sizeof own.name - 1);
  const size_t calls = std::max<size_t>(n, 1);
  // A refused termination procedure or target leaves the block unsent: its
  // other targets are not looked at (nor told about again).
  const int proceeding = proceed_;
  for (size_t i = 0; i < calls && !(proceeding != 0 && proceed_ == 0); ++i) {
    short error = 0;
    TRG_GRP_INFO* target = n == 0 ? &own : targets[first + i];
    const uint16_t rc = process_target(entry, target, b, static_cast<uint16_t>(i), i + 1 == calls ? 1 : 0, &error);
    if (rc == kHandlerWarning) handlerDown_ = 1;
    if (error != 0 && rc != 0) ++failures_;
    if (progress_ != nullptr) progress_->SetValue(++progressValue_);
  }
  std::memcpy(&lastRequest_, b + RB_SR_REQ_ID, sizeof lastRequest_);
}

void TargetsFilesDlg::add_result(const GI_CATALOG_ENTRY& entry, const uint8_t* block, uint16_t rc) {
  results_entry row{};
  if (rc == 0 || rc == kSchedulerWarning || rc == kHandlerWarning) {
    req_id id;
    std::memcpy(&id, block + RB_SR_REQ_ID, sizeof id);
    char text[CO_REQID_TEXT_LEN] = {};
    co_bld_reqid(tws, &id, text);
    std::snprintf(row.text, sizeof row.text, "%s", text);
  } else {
    get_error_code(rc, row.text, sizeof row.text);
  }
  std::snprintf(row.reserved, sizeof row.reserved, "%s", entry.name);
  row.rc = rc;
  results_.push_back(row);
}

void TargetsFilesDlg::end_cat() {
  UI_TRACE("TargetsFilesDlg::end_cat");
  progress_.reset();
  if (schedulerDown_ != 0) MoraInfoBox(this, kIdsCatalog, kIdsSchedulerDown);
  if (handlerDown_ != 0) MoraInfoBox(this, kIdsCatalog, kIdsHandlerDown);
  if (!results_.empty() && proceed_ != 0) {
    ResultsListDlg list(this, resultsTitle_, failures_, results_.data(), static_cast<unsigned short>(results_.size()),
                        messages_, 1);
    list.Show(0);
  }
  results_.clear();
  proceed_ = 1;
}

// ---- BaseCMDlg --------------------------------------------------------------

namespace {

constexpr ResultsMessages kRequestMessages{3405, 3408, 3409, 3410};
constexpr unsigned kCorrelators = 3316, kExecutePlan = 7304;
constexpr unsigned kProcedureChars = 64, kTermTargetChars = 63;
constexpr unsigned kIdsConfirmTitle = 3755, kIdsConfirmText = 7687, kIdsTransferTitle = 7258, kIdsTransferNoFile = 3510;
constexpr unsigned kTransferRetrieveId = 1386, kTransferDeleteId = 1388;
constexpr uint16_t kTransferNoName = 4;
constexpr uint8_t kConfirmYes = 6;

}  // namespace

BaseCMDlg::BaseCMDlg(Window* parent, unsigned withTargets, unsigned without, unsigned titleId,
                     unsigned short helpEntries, HELP_TABLE_ENTRY* helpTable, unsigned callerTitle,
                     unsigned progressTitle, unsigned components, unsigned filesOptions, unsigned options,
                     uint16_t filterKind, uint16_t dbType, int pushOnly)
    : TargetsFilesDlg(parent, withTargets, without, titleId, helpEntries, helpTable, kCorrelators, kRequestMessages,
                      progressTitle, components, filesOptions, options, filterKind, dbType, pushOnly),
      exec_(this, ResID(kExecDisplay), kIdsImmediately),
      notBefore_(this, ResID(kNotBeforeDisplay), kIdsWhenReceived),
      notAfter_(this, ResID(kNotAfterDisplay), kIdsUndefined),
      find_(std::make_unique<PushButton>(this, ResID(kFind))),
      schedule_(std::make_unique<PushButton>(this, ResID(kScheduling))),
      procedure_(this, ResID(kProcedureField), kFieldGlobalName, nullptr, kEdit),
      termTarget_(this, ResID(kTermTargetField), kTargetField, nullptr, kEdit),
      callerTitle_(callerTitle) {
  UI_TRACE("BaseCMDlg constructor");
  fileTransfer_ = is_file_transfer(withTargets) ? 1 : 0;
  // The plan variant's action state follows once the derived dialog has
  // made its controls (its constructor calls common_list_box_sel).
  targetsOptional_ = titleId == kExecutePlan ? 1 : 0;
  const sched_time special{};
  exec_.SetSchedule(&special, 0, 0);
  notBefore_.SetSchedule(&special, 0, 0);
  notAfter_.SetSchedule(&special, 0, 0);
  if (const gi_shared_area* area = tws->shared_area) {
    char server[sizeof area->server + 1] = {};
    std::memcpy(server, area->server, sizeof area->server);
    termTarget_.edit()->SetText(server);
  }
  if (disconnected_client()) {
    UI_TRC(3, "BaseCMDlg constructor", "Disc mob client");
    procedure_.Disable();
    find_->Disable();
    termTarget_.Disable();
  }
}

BaseCMDlg::~BaseCMDlg() { UI_TRACE("BaseCMDlg destructor"); }

void BaseCMDlg::ButtonClick(ControlEvt event) {
  constexpr const char* kFn = "BaseCMDlg::ButtonClick";
  UI_TRACE(kFn);
  const unsigned id = event.GetControlID();
  if (id == kScheduling) {
    if (targetsOptional_ == 0)
      schedule_options();
    else
      schedule_plan_start();
    return;
  }
  if (id == kFrequency) {
    // The recurrence dialog may disturb a name typed but not yet taken:
    // the field gets its text back.
    char name[66] = {};
    if (NameField() != nullptr) NameField()->edit()->GetText(name, sizeof name);
    FrequencyReqWnd::run(this, &recurrence_, callerTitle_, FrequencyReqWnd::kAnyKind);
    if (NameField() != nullptr) NameField()->edit()->SetText(name);
    return;
  }
  if (id == kFind) {
    find_termination_procedure();
    return;
  }
  TargetsFilesDlg::ButtonClick(event);
}

// A plan's execution asks for its start alone, with priority and hold; a
// start given high priority shows as such.
void BaseCMDlg::schedule_plan_start() {
  constexpr unsigned kCatalogTitle = 3115;
  sched_time start = *exec_.GetSchedule(nullptr);
  int priority = priority_, hold = hold_;
  ScheduleWithSpecial dialog(this, callerTitle_, kCatalogTitle, 0, 0, &start, 0, nullptr, &priority, &hold, 0);
  dialog.Show(0);
  if (dialog.GetResult() != 4001) return;
  exec_.SetSchedule(&start, 0, priority);
  priority_ = priority;
  hold_ = hold;
}

void BaseCMDlg::schedule_options() {
  constexpr unsigned kSchedulePlan = 7316;
  const bool plan = callerTitle_ == kSchedulePlan;
  sched_time start = *exec_.GetSchedule(nullptr), before = *notBefore_.GetSchedule(nullptr),
             after = *notAfter_.GetSchedule(nullptr);
  ScheduleInterfaceDlg dialog(this, plan ? ScheduleInterfaceDlg::kPlan : ScheduleInterfaceDlg::kRequest,
                              ScheduleInterfaceDlg::kTitle, callerTitle_, plan ? 1 : 3, originTime_, &start, &before,
                              &after, priority_, hold_, 0);
  dialog.Show(0);
  if (dialog.GetResult() != 4001) return;
  exec_.SetSchedule(&start, 0, 0);
  notBefore_.SetSchedule(&before, 0, 0);
  notAfter_.SetSchedule(&after, 0, 0);
  priority_ = dialog.GetPriority();
  hold_ = dialog.GetHoldExec();
  originTime_ = dialog.GetTargetTime();
  dateTimeChecked_ = dialog.date_time_checked;
  destinationBox_ = dialog.destination_ != nullptr ? static_cast<uint16_t>(dialog.destination_->isChecked()) : 0;
}

// Shares the catalog window's include filter where this process has it.
void BaseCMDlg::find_termination_procedure() {
  char dotted[DC_GLOB_DOT_MAX + 1];
  if (find_procedure(this, dynamic_cast<CatalogChoice*>(tws->own_window) != nullptr ? 1 : 0, dotted))
    procedure_.edit()->SetText(dotted);
}

int BaseCMDlg::add_sched_info(uint8_t*, GI_CATALOG_ENTRY*) { return 0; }

GiSrSchedule BaseCMDlg::schedule_choice() const {
  GiSrSchedule s;
  auto& self = const_cast<BaseCMDlg&>(*this);
  s.exec = *self.exec_.GetSchedule(nullptr);
  s.not_before = *self.notBefore_.GetSchedule(nullptr);
  s.not_after = *self.notAfter_.GetSchedule(nullptr);
  s.exec_special = exec_.isSpecial() != 0;
  s.not_before_special = notBefore_.isSpecial() != 0;
  s.not_after_special = notAfter_.isSpecial() != 0;
  s.exec_after_not_before = (exec_ > notBefore_) != 0;
  s.not_before_after_not_after = (notBefore_ > notAfter_) != 0;
  s.date_time_checked = dateTimeChecked_;
  s.destination_box = destinationBox_;
  s.origin_time = originTime_;
  s.recurring = recurrence_.kind != 1;
  return s;
}

void BaseCMDlg::migrate_shared(corbel::Canvas* canvas, Point at, bool targets) {
  if (NameField() != nullptr) {
    NameField()->_migrate(canvas, at);
  } else if (PairList() != nullptr) {
    PairTitle()->_migrate(canvas, at);
    PairList()->_migrate(canvas, at);
  } else {
    FileList()._migrate(canvas, at);
  }
  if (targets) {
    targetList_._migrate(canvas, at);
    select_->_migrate(canvas, at, 1);
  }
  for (ScheduleDisplay* d : {&exec_, &notBefore_, &notAfter_}) d->_migrate(canvas, at);
  find_->_migrate(canvas, at, 1);
  schedule_->_migrate(canvas, at, 1);
  procedure_._migrate(canvas, at);
  termTarget_._migrate(canvas, at);
  procedure_.edit()->SetTextLimit(kProcedureChars);
  termTarget_.edit()->SetTextLimit(kTermTargetChars);
}

void BaseCMDlg::place_targets(corbel::MultiCellCanvas* g, int row, int rows) {
  const PlatformStyle none{};
  targetList_._setPositionAndStyle(g, 2, row, 5, rows, ResID(kTargetList), none);
  targetList_.GetContainer()->_layer()->setMinimumSize(corbel::Size{420, 140});
  select_->_setPositionAndStyle(g, 8, row, 1, 1, ResID(kSelect), none);
}

void BaseCMDlg::place_schedule(corbel::MultiCellCanvas* g, int exec_row, int not_before_row) {
  const PlatformStyle none{};
  exec_._setPositionAndStyle(g, 4, exec_row, 2, 1, ResID(3148), none);
  schedule_->_setPositionAndStyle(g, 8, exec_row, 1, 1, ResID(kScheduling), none);
  notBefore_._setPositionAndStyle(g, 4, not_before_row, 2, 1, ResID(7668), none);
  notAfter_._setPositionAndStyle(g, 4, not_before_row + 1, 2, 1, ResID(7202), none);
}

void BaseCMDlg::place_termination(corbel::MultiCellCanvas* g, int row) {
  const PlatformStyle none{};
  procedure_._setPositionAndStyle(g, 4, row, 1, 1, ResID(kProcedureField), none);
  find_->_setPositionAndStyle(g, 5, row, 1, 1, ResID(kFind), none);
  termTarget_._setPositionAndStyle(g, 7, row, 2, 1, ResID(kTermTargetField), none);
}

bool BaseCMDlg::termination_exists(const char* procedure, const char* target) {
  dc_glob glob{};
  cat_entry entry{};
  const bool named = co_dot_to_glob(tws, &glob, procedure) == 0;
  const short match = named ? rbapi_match_cat(glob, &entry, this, kIdsCatalog) : kNoCatalogEntry;
  const bool is_procedure = match == 0 && rbapi_read_cat(&glob, &entry, this, kIdsCatalog) == 0 &&
                            (entry.obj_type >> 16) == kProcedureType;
  if (!is_procedure) {
    MoraInfoBox(this, kIdsCatalog, kIdsNoProcedure);
    return false;
  }
  TRG_GRP_INFO info{};
  std::snprintf(info.name, sizeof info.name, "%.63s", target);
  if (rbapi_get_single_target(&info, this, kIdsCatalog) != 0) {
    MoraInfoBox(this, kIdsCatalog, kIdsNoTermTarget);
    return false;
  }
  return true;
}

uint16_t BaseCMDlg::process_target(GI_CATALOG_ENTRY* entry, TRG_GRP_INFO* target, uint8_t* b, uint16_t index,
                                   int last, short* error) {
  constexpr const char* kFn = "BaseCMDlg::process_target";
  UI_TRACE(kFn);
  *error = 0;
  char procedure[kProcedureChars + 1] = {}, term_target[kTermTargetChars + 1] = {};
  procedure_.edit()->GetText(procedure, sizeof procedure);
  termTarget_.edit()->GetText(term_target, sizeof term_target);
  if (procedure[0] != '\0' && !termination_exists(procedure, term_target)) {
    proceed_ = 0;
    *error = 1;
    return 0;
  }
  if (target != nullptr) gi_sr::put_name(b, index, target->name);
  if (last == 0) return 0;
  GiSrRequest request;
  request.schedule = schedule_choice();
  request.recurrence = recurrence_;
  request.priority = priority_;
  request.hold = hold_;
  request.term_procedure = procedure;
  request.term_target = term_target;
  request.ignore_status = ignoreStatus_;
  request.disconnected_mode = disconnectedMode_;
  sched_time now{}, exec_now{};
  if (const int16_t rc = rbapi_date_time(&now, this, kIdsCatalog); rc != 0) {
    *error = 1;
    return static_cast<uint16_t>(rc);
  }
  exec_now = now;
  if (request.schedule.exec_special) rbapi_date_time(&exec_now, this, kIdsCatalog);
  bool notice = false;
  const char* change_file = fileTransfer_ != 0 ? nullptr : entry->name;
  if (const uint16_t rc = gi_sr_put_request(b, request, change_file, now, exec_now, &notice); rc != 0) return rc;
  if (notice) MoraInfoBox(this, kIdsCatalog, kIdsRecursive);
  if (fileTransfer_ != 0 && !put_local_file(b, *entry)) {
    *error = 1;
    return 0;
  }
  if (add_sched_info(b, entry) == 0) return 0;
  if (confirm_ != 0 && MoraQuestionBox(this, kIdsConfirmTitle, kIdsConfirmText).Reply() != kConfirmYes) {
    // A withheld block: this run's results list is not shown.
    proceed_ = 0;
    return 0;
  }
  const uint16_t rc = gi_rb::send(b, this, kIdsCatalog);
  if (rc == kSchedulerWarning) schedulerDown_ = 1;
  if (rc != 0 && rc != kSchedulerWarning && rc != kHandlerWarning) *error = 1;
  add_result(*entry, b, rc);
  UI_TRC(3, kFn, "request rc = %u", rc);
  return rc;
}

bool BaseCMDlg::put_local_file(uint8_t* b, const GI_CATALOG_ENTRY& entry) {
  char name[GI_SR_LOCAL_NAME_CHARS + 1] = {};
  std::snprintf(name, sizeof name, "%s", entry.name);
  // The names on the targets (a retrieve's source, a file to delete) go as
  // typed; a file the GUI's side sends or runs must be found there.
  const unsigned id = _dialogId();
  if (id != kTransferRetrieveId && id != kTransferDeleteId && co_qualify_fnam(tws, name) != 0) {
    UI_TRC(3, "BaseCMDlg::put_local_file", "co_qualify_fnam failed for '%s'", entry.name);
    MoraErrorBox(this, kIdsTransferTitle, kIdsTransferNoFile);
    return false;
  }
  gi_sr::put_local_name(b, name);
  for (size_t kind : RB_SR_SLOT_KINDS) co::bytes::store16le(b + kind, kTransferNoName);
  gi_sr::put_no_file_ids(b);
  return true;
}

// ---- the results list -------------------------------------------------------

unsigned results_summary(const ResultsMessages& m, unsigned errors, unsigned rows) {
  if (errors == 0) return rows == 1 ? m.one_ok : m.all_ok;
  return errors == 1 ? m.one_failed : m.failed;
}

CMResultsEntries::CMResultsEntries(int rows, int twoColumns)
    : ContentsList(rows > 0 ? rows : 1, 0, twoColumns != 0 ? 2 : 3, 1, 50, 66, 67), twoColumns_(twoColumns) {}

void CMResultsEntries::QueryItemText(TextOut& out, void* item, int column) {
  // The list box hands each cell a buffer of MaxTextLength() characters,
  // fewer than a typed name's 255: a longer text is cut to the cell.
  const auto& row = *static_cast<const results_entry*>(item);
  out.clear();
  if (column == 0)
    out.put(co::bytes::field_get(row.text));
  else if (column == 1)
    out.put(co::bytes::field_get(row.reserved));
  else if (column != 2 || twoColumns_ != 0)
    UI_TRC(4, "CMResultsEntries::QueryItemText", "Bad column = %d", column);
}

ResultsListDlg::ResultsListDlg(Window* parent, unsigned titleId, unsigned errors, results_entry* rows,
                               unsigned short count, const ResultsMessages& messages, int twoColumns)
    : MoraDlg(parent, kDialogId, static_cast<unsigned short>(titleId), 0, 0, nullptr, kButtonOk | kButtonHelp, 0),
      list_(this, ResID(kList)),
      rows_(count, twoColumns),
      titleBar_(this, ResID(kTitleBar)),
      status_(this, ResID(kStatus)),
      help_{{kList, 1190}, {4001, 75}, {4008, static_cast<uint16_t>(titleId)}} {
  UI_TRACE("ResultsListDlg constructor");
  ChangeHelpTable(static_cast<unsigned short>(help_.size()), help_.data());
  _build();
  list_.SetContents(&rows_);
  {
    constexpr unsigned kTitles[3] = {7162, 3411, 3240};
    const int columns = twoColumns != 0 ? 2 : 3;
    ColumnTitleBar bar(this, &titleBar_, list_.GetContainer(), columns);
    bar.SetVariableCol(1);
    for (int c = 0; c < columns; ++c) {
      bar.SetColumnTitle(c, kTitles[c]);
      bar.SetColumnWidth(c, static_cast<unsigned>(rows_.ColWidth(c)));
    }
  }
  for (unsigned short i = 0; i < count; ++i) rows_.AddItem(&rows[i]);
  list_.SetBusy(1);  // the rows are a report: selecting them does nothing
  list_.Show(0);
  _okButton()->SetFocus();
  // The summary's one insert is the error count.
  std::string summary = ResString(ResID(results_summary(messages, errors, count)), 40).Addr();
  if (const size_t at = summary.find("%d"); at != std::string::npos) summary.replace(at, 2, std::to_string(errors));
  status_.SetText(summary.c_str());
}

void show_request_results(Window* parent, results_entry* rows, size_t count) {
  UI_TRACE("show_request_results");
  size_t shown = 0;
  unsigned failures = 0;
  for (; shown < count && rows[shown].text[0] != '\0'; ++shown)
    if (rows[shown].rc != 0) ++failures;
  if (shown == 0) return;
  ResultsListDlg list(parent, kCorrelators, failures, rows, static_cast<unsigned short>(shown), kRequestMessages, 1);
  list.Show(0);
}

ResultsListDlg::~ResultsListDlg() {
  UI_TRACE("ResultsListDlg destructor");
  list_.SetContents(nullptr);
  rows_.SetOwnerList(nullptr);
}

void ResultsListDlg::_build() {
  UI_TRACE("ResultsListDlg::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  titleBar_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), none);
  list_._setPositionAndStyle(g, 2, 3, 1, 1, ResID(kList), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{560, 180});
  status_._setPositionAndStyle(g, 2, 4, 1, 1, ResID(0), none);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  titleBar_._migrate(canvas, at);
  list_._migrate(canvas, at);
  status_._migrate(canvas, at);
  _tidyUp();
}
