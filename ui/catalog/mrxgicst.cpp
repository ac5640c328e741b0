// The change-management status history window, its delete confirmation and
// its details dialog, and the history's selections for request dialogs
// (mrxgicst.h).
#include "ui/catalog/mrxgicst.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_lists.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_status.h"
#include "platform/corbel/window.h"
#include "ui/catalog/mrxgicat.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/morasdsp.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kDbCmStatus = 10;
constexpr uint16_t kShortRecord = 144, kFullRecord = 176;
constexpr uint16_t kViewAll = 192;
constexpr size_t kFilterGlob = RB_LE_CMS_GLOB - RB_LS_SELECT, kFilterTarget = RB_LE_CMS_TARGET - RB_LS_SELECT,
                 kFilterView = RB_LE_CMS_VIEW - RB_LS_SELECT;
static_assert(kFilterGlob == 0 && kFilterTarget == 76 && kFilterView == 140);

constexpr uint8_t kDisconnected = 7;
constexpr uint32_t kChangeFileClasses = CLASS_SOFTWARE;  // the bits of a change file's classes
constexpr uint8_t kNoSubtree = 255;

// Status byte.
constexpr uint8_t kStateMask = 0x0F, kError = 0x20, kBackLevel = 0x40, kAuthorized = 0x80;

// Controls.
constexpr unsigned kList = 4061, kDeleteHistory = 4047, kRefresh = 5118, kDetails = 4460, kCstNameField = 4056,
                   kNameLabel = 4058, kTitleText = 4246, kHidden = 4437, kCstClose = 4382, kCstOk = 4001;
constexpr unsigned kRequestIds[4] = {5114, 5115, 5116, 5117};
constexpr const char* kRequestTexts[4] = {"Install...", "Remove...", "Accept...", "Uninstall..."};
constexpr uint16_t kRequestRowId = 20001;

// Texts.
constexpr unsigned kCstIdsTargets = 3113, kCstIdsCatalog = 3115, kIdsTargetName = 3240, kIdsGroupName = 3666,
                   kIdsCut = 3504, kIdsTargetUnread = 3515, kIdsFileUnread = 3242, kCstIdsTarget = 3356,
                   kCstIdsChangeFile = 3357, kIdsDeleteHistory = 6273, kCstIdsNoMemory = 3168, kIdsCatUnread = 3175,
                   kIdsTrgUnread = 3321, kIdsDetails = 4460, kIdsRefresh = 3074;
constexpr unsigned kColumnTitles[4] = {3440, 3358, 3359, 3360};

constexpr int kCstNoMemory = 28673;
constexpr uint16_t kListCut = 0x2013;

// The texts of the status columns, from the string table.
enum StatusText { IN_PROGRESS, INSTALLED, REMOVABLE, NOT_REMOVABLE, REMOVED, ACTIVE, INACTIVE, ERROR_TEXT, OK_TEXT,
                  UNINSTALLED, AVAILABLE, NOT_AUTHORIZED, BACK_LEVEL, DISCOVERED, DISTRIBUTED, DIST_PENDING,
                  REBOOT, NONE };
constexpr unsigned kStatusIds[] = {3232, 3233, 3234, 3235, 3236, 3237, 3238, 3296, 3438,
                                   3297, 3404, 3577, 3439, 3241, 3578, 3579, 3707};

// Columns 2 to 4 of each CM state.
struct StateTexts {
  StatusText install, removability, active;
};
constexpr StateTexts kStates[13] = {
    {NONE, NONE, NONE},                       // 0 none: "Available" when authorized
    {IN_PROGRESS, NONE, NONE},                // 1 install in progress
    {INSTALLED, REMOVABLE, ACTIVE},           // 2
    {INSTALLED, NOT_REMOVABLE, ACTIVE},       // 3
    {INSTALLED, REMOVABLE, INACTIVE},         // 4
    {INSTALLED, NOT_REMOVABLE, INACTIVE},     // 5
    {NONE, REMOVED, INACTIVE},                // 6
    {UNINSTALLED, NONE, INACTIVE},            // 7
    {INSTALLED, REMOVABLE, REBOOT},           // 8
    {INSTALLED, NOT_REMOVABLE, REBOOT},       // 9
    {DISCOVERED, NOT_REMOVABLE, ACTIVE},      // 10
    {DISTRIBUTED, NONE, NONE},                // 11
    {DIST_PENDING, NONE, NONE},               // 12
};

// Whether an unauthorized record shows "Not Authorized" ahead of each text.
bool installed_state(uint8_t state) { return (state >= 2 && state <= 5) || state == 8 || state == 9; }

std::string status_text(StatusText which) {
  if (which == NONE) return {};
  return ResString(ResID(kStatusIds[which]), 40).Addr();
}

unsigned int cut_title(int byFile) { return byFile ? kCstIdsTargets : kCstIdsCatalog; }

// A target name as a NUL-terminated text of a 64-byte field.
void copy_name(char* to, const char* from) {
  std::memset(to, 0, 64);
  std::memcpy(to, from, strnlen(from, 63));
}

}  // namespace

bool gi_is_change_file(const short_cat_entry& entry) {
  return (entry.obj_type & kChangeFileClasses) != 0 && entry.subtree != kNoSubtree;
}

void cm_status_column_text(uint8_t status, int column, TextOut& out) {
  out.clear();
  const bool authorized = (status & kAuthorized) != 0;
  if (column == 1) {
    out.put(status_text(!authorized ? NOT_AUTHORIZED : (status & kError) ? ERROR_TEXT : OK_TEXT));
    return;
  }
  if (column < 2 || column > 4) return;
  if (status & kBackLevel) {
    if (column == 2) out.put(status_text(BACK_LEVEL));
    return;
  }
  const uint8_t state = status & kStateMask;
  if (state >= 13 || state == 0) {
    if (column == 2 && authorized) out.put(status_text(AVAILABLE));
    return;
  }
  const StateTexts& s = kStates[state];
  const StatusText which = column == 2 ? s.install : column == 3 ? s.removability : s.active;
  if (which == NONE) return;
  if (!authorized && installed_state(state)) {
    out.put(status_text(NOT_AUTHORIZED));
    out.append(" ");
  }
  out.append(status_text(which));
}

// ---- the history window ----

ChangefileStatusWnd::ChangefileStatusWnd(Window* parent, const dc_glob* glob, const char* name, StatusType type,
                                         unsigned int titleId, int dataFile)
    : MoraDlg(parent, (gi_rights() & (RB_AUTH_AUTHORIZE | RB_AUTH_CONFIG_MODIFY)) ? 107 : 106,
              static_cast<unsigned short>(titleId), 0, 0, nullptr,
              (gi_rights() & (RB_AUTH_AUTHORIZE | RB_AUTH_CONFIG_MODIFY)) ? kButtonClose | kButtonHelp
                                                                          : kButtonOk | kButtonHelp,
              0),
      TitledContentsList(0, 0, type == STATUS_OF_GROUP ? 6 : 5, type == STATUS_OF_GROUP ? 1 : 0,
                         type == STATUS_OF_GROUP ? 26 : 66, type == STATUS_OF_GROUP ? 65 : 18,
                         type == STATUS_OF_GROUP ? 16 : 32, type == STATUS_OF_GROUP ? 30 : 19,
                         type == STATUS_OF_GROUP ? 14 : 16, 16),
      type_(type),
      parent_(parent),
      dataFile_(dataFile),
      nameField_(this, ResID(kCstNameField), kDisplayMode),
      nameLabel_(this, ResID(kNameLabel)),
      titleText_(this, ResID(kTitleText)) {
  UI_TRACE("ChangefileStatusWnd constructor");
  static HELP_TABLE_ENTRY help[3][11] = {
      {{4061, 1471}, {4056, 1472}, {4047, 1473}, {5114, 2809}, {5115, 2810}, {5116, 2811}, {5117, 2812},
       {5118, 2813}, {4460, 1483}, {4382, 77}, {4008, 3046}},
      {{4061, 1476}, {4056, 1477}, {4047, 1478}, {5114, 2814}, {5115, 2815}, {5116, 2816}, {5117, 2817},
       {5118, 2818}, {4460, 1483}, {4382, 77}, {4008, 3239}},
      {{4061, 1480}, {4056, 1481}, {4047, 1482}, {5114, 2819}, {5115, 2820}, {5116, 2821}, {5117, 2822},
       {5118, 2823}, {4460, 1483}, {4382, 77}, {4008, 3665}}};
  _build();
  if (type_ != STATUS_OF_FILE)
    nameLabel_.SetText(ResString(ResID(type_ == STATUS_OF_TARGET ? kIdsTargetName : kIdsGroupName), 80));
  ChangeHelpTable(11, help[type_]);
  if (type_ == STATUS_OF_FILE) {
    char dotted[65] = {};
    co_glob_to_dot(tws, dotted, glob);
    nameField_.SetText(dotted);
    std::memcpy(filter_.area + kFilterGlob, glob, sizeof *glob);
    if (gi_rights() & RB_AUTH_OWN_TARGET)
      copy_name(reinterpret_cast<char*>(filter_.area + kFilterTarget),
                reinterpret_cast<const char*>(tws->start_api_data + RB_ON_TARGET));
  } else {
    nameField_.SetText(name);
    copy_name(reinterpret_cast<char*>(filter_.area + kFilterTarget), name);
  }
  bytes::store16le(filter_.area + kFilterView, kViewAll);

  list_->SetContents(this);
  list_->Show(0);
  SetTitleBar(this, &titleText_);
  int column = 0;
  if (type_ == STATUS_OF_GROUP) SetColumnTitle(column++, kCstIdsTarget);
  SetColumnTitle(column++, type_ == STATUS_OF_FILE ? kCstIdsTarget : kCstIdsChangeFile);
  for (unsigned id : kColumnTitles) SetColumnTitle(column++, id);

  if (update_history_list(0) != 0) return;
  if (dataFile_ != 0 || (gi_rights() & RB_AUTH_INSTALL)) {
    setRequestButtons(false);
  } else {
    for (auto& b : requestButtons_) b->Hide();
  }
  detailsButton_->Disable();
  if (rowCount_ > 0)
    list_->SetFocus();
  else
    nameField_.SetFocus();
}

ChangefileStatusWnd::~ChangefileStatusWnd() {
  UI_TRACE("ChangefileStatusWnd destructor");
  releaseRows();
  list_.reset();
  for (auto& b : requestButtons_) b.reset();
}

void ChangefileStatusWnd::_build() {
  UI_TRACE("ChangefileStatusWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  nameLabel_.SetText("File name");
  nameLabel_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), none);
  nameField_._setPositionAndStyle(g, 4, 2, 3, 1, ResID(0), none);
  list_ = std::make_unique<MultiColumnListBox>(this, ResID(kList));
  list_->_setPositionAndStyle(g, 2, 4, 5, 2, ResID(kList), none);
  list_->GetContainer()->_layer()->setMinimumSize(corbel::Size{640, 260});
  corbel::SetCanvas* requestRow = _addSetCanvas(ResID(kRequestRowId), g, 2, 7, 4, 1);
  for (int i = 0; i < 4; ++i) {
    requestButtons_[i] = std::make_unique<PushButton>(this, ResID(kRequestIds[i]));
    requestButtons_[i]->SetText(kRequestTexts[i]);
    requestButtons_[i]->_setStyleSetCanv(requestRow, ResID(0),
                                         corbel::default_style(corbel::WindowKind::pushButton));
  }
  if (_dialogId() == 107) {
    deleteButton_ = _addPushButton(ResID(kDeleteHistory), 0, 0);
    deleteButton_->SetText(ResString(ResID(kIdsDeleteHistory), 40));
    detailsButton_ = _addPushButton(ResID(kDetails), 1, 0);
    refreshButton_ = _addPushButton(ResID(kRefresh), 2, 0);
  } else {
    detailsButton_ = _addPushButton(ResID(kDetails), 0, 0);
    refreshButton_ = _addPushButton(ResID(kRefresh), 1, 0);
  }
  detailsButton_->SetText(ResString(ResID(kIdsDetails), 40));
  refreshButton_->SetText(ResString(ResID(kIdsRefresh), 40));
  add_enter_button({}, true);
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  nameLabel_._migrate(canvas, at);
  nameField_._migrate(canvas, at);
  list_->_migrate(canvas, at);
  for (auto& b : requestButtons_) b->_migrate(canvas, at, 0);
  _tidyUp();
  if (deleteButton_ != nullptr) deleteButton_->Disable();
  hide_enter_button();
}

unsigned int ChangefileStatusWnd::listTitle() const {
  return type_ == STATUS_OF_FILE ? kCstIdsCatalog : kCstIdsTargets;
}

void ChangefileStatusWnd::setRequestButtons(bool enable) {
  for (auto& b : requestButtons_) enable ? b->Enable() : b->Disable();
}

void ChangefileStatusWnd::releaseRows() {
  if (rows_ != nullptr) co_free_int(tws, rows_, "cm_status");
  rows_ = nullptr;
  rowCount_ = 0;
}

bool ChangefileStatusWnd::sameRow(const cm_status_info& a, const cm_status_info& b) const {
  const bool target = std::strncmp(a.status.target, b.status.target, 64) == 0;
  const bool file = std::strncmp(a.dotted, b.dotted, sizeof a.dotted) == 0;
  if (type_ == STATUS_OF_FILE) return target;
  if (type_ == STATUS_OF_TARGET) return file;
  return target && file;
}

unsigned short ChangefileStatusWnd::update_history_list(unsigned short refresh) {
  constexpr const char* kFn = "ChangefileStatusWnd::update_history_list";
  UI_TRACE(kFn);
  cm_status_info* saved = nullptr;
  int n_saved = 0;
  if (rows_ != nullptr) {
    DisableUpdates();
    const int n = GetNoSelected();
    if (n > 0) {
      saved = static_cast<cm_status_info*>(co_malloc(tws, sizeof(cm_status_info) * n, CO_TSKMEM, "hist_sels"));
      if (saved == nullptr) UI_TRC(3, kFn, "No memory for storing selections - they will be lost");
      for (void* p = GetFirstSelected(); saved != nullptr && p != nullptr; p = GetNextSelected(p))
        saved[n_saved++] = *static_cast<cm_status_info*>(p);
    }
    Clear();
    releaseRows();
  }
  void* array = nullptr;
  unsigned short count = 0;
  short rc = rbapi_list_entry(&array, &count, &filter_, kDbCmStatus, kShortRecord, sizeof(cm_status_info), nullptr,
                              "cm_status", this, listTitle());
  rows_ = static_cast<cm_status_info*>(array);
  rowCount_ = count;
  if (static_cast<uint16_t>(rc) == kListCut) {
    rc = 0;
    if (refresh == 0)
      WarnConstruction(listTitle(), kIdsCut);
    else
      MoraInfoBox(this, listTitle(), kIdsCut);
  }
  if (rc != 0) {
    const unsigned ids = bad_rc_get_IDS(rc, type_ == STATUS_OF_FILE ? kIdsFileUnread : kIdsTargetUnread);
    if (refresh == 0) {
      ErrConstruction(rc, listTitle(), ids);
    } else {
      MoraErrorBox(this, listTitle(), ids);
      releaseRows();
      RebuildItemList(0);
      EnableUpdates();
    }
    if (saved != nullptr) co_free_int(tws, saved, "hist_sels");
    return static_cast<unsigned short>(rc);
  }
  if (refresh == 0) {
    SetMaxItems(rowCount_);
  } else {
    RebuildItemList(rowCount_);
  }
  DisableUpdates();
  for (unsigned short i = 0; i < rowCount_; ++i) {
    cm_status_info& row = rows_[i];
    co_glob_to_dot(tws, row.dotted, &row.status.glob);
    row.status.subtree = co_find_subtree(tws, &row.status.glob);
    const int at = AddItem(&row);
    for (int s = 0; s < n_saved; ++s)
      if (sameRow(row, saved[s])) {
        SelectItem(at, 1);
        break;
      }
  }
  EnableUpdates();
  if (saved != nullptr) co_free_int(tws, saved, "hist_sels");
  return 0;
}

void ChangefileStatusWnd::QueryItemText(TextOut& out, void* item, int column) {
  const auto* row = static_cast<const cm_status_info*>(item);
  out.clear();
  if (type_ == STATUS_OF_GROUP) {
    if (column == 0) {
      out.put(std::string_view(row->status.target, strnlen(row->status.target, 25)));
      return;
    }
    --column;
  }
  if (column == 0) {
    out.put(type_ == STATUS_OF_FILE ? std::string_view(row->status.target, strnlen(row->status.target, 64))
                                    : std::string_view(row->dotted, strnlen(row->dotted, sizeof row->dotted)));
    return;
  }
  cm_status_column_text(row->status.status, column, out);
}

void ChangefileStatusWnd::ColListBoxSel(void*, int) { grey_check(); }

void ChangefileStatusWnd::grey_check() {
  UI_TRACE("ChangefileStatusWnd::grey_check");
  const int selected = GetNoSelected();
  if (gi_rights() & RB_AUTH_INSTALL) {
    if (selected == 0 || dataFile_ != 0) {
      setRequestButtons(false);
    } else {
      GI_CATALOG_ENTRY* files = nullptr;
      short n = 0;
      get_sel_files(this, &files, &n);
      const bool all = std::all_of(files, files + n, [](const GI_CATALOG_ENTRY& f) { return gi_is_change_file(f.entry); });
      setRequestButtons(all);
      if (files != nullptr) co_free_int(tws, files, "sel_files");
    }
  }
  if (deleteButton_ != nullptr) {
    if (selected == 0)
      deleteButton_->Disable();
    else if (tws->connection_state != kDisconnected)
      deleteButton_->Enable();
  }
  const auto* first = static_cast<const cm_status_info*>(GetFirstSelected());
  if (selected == 1 && first != nullptr && first->status.subtree != kNoSubtree)
    detailsButton_->Enable();
  else
    detailsButton_->Disable();
}

void ChangefileStatusWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("ChangefileStatusWnd::ButtonClick");
  unsigned id = event.GetControlID();
  if (id == kHidden)
    id = GetNoSelected() > 0 && (gi_rights() & RB_AUTH_AUTHORIZE) && !(gi_rights() & RB_AUTH_OWN_TARGET)
             ? kDeleteHistory
             : kCstClose;
  switch (id) {
    case kDeleteHistory: {
      CFStatusConfirmDel confirm(this, this, deleteButton_, type_ != STATUS_OF_FILE);
      confirm.Show(0);
      if (confirm.GetResult() == static_cast<int>(kCstOk)) grey_check();
      return;
    }
    case kDetails: {
      auto* row = static_cast<cm_status_info*>(GetFirstSelected());
      if (row == nullptr) return;
      CFStatusDetails details(this, row);
      details.Show(0);
      return;
    }
    case kRefresh:
      update_history_list(1);
      grey_check();
      return;
    case 5114:  // Install...
    case 5115:  // Remove...
    case 5116:  // Accept...
    case 5117: {  // Uninstall...
      dc_glob glob{};
      std::memcpy(&glob, filter_.area + kFilterGlob, sizeof glob);
      char name[65] = {};
      copy_name(name, reinterpret_cast<const char*>(filter_.area + kFilterTarget));
      ListWndController* controller = list_window_controller();
      if (controller == nullptr || !controller->show_history_request_dialog(this, this, type_, &glob, name, id)) return;
      update_history_list(1);
      grey_check();
      return;
    }
    default:
      MoraDlg::ButtonClick(id == event.GetControlID() ? event : ControlEvt(ResID(id)));
  }
}

void catalog_history(CatalogWnd& window, unsigned int) {
  UI_TRACE("catalog_history");
  BaseContentsList* rows = window._list()->Contents();
  const auto* first = rows != nullptr ? static_cast<const short_cat_entry*>(rows->GetFirstSelected()) : nullptr;
  if (first == nullptr) return;
  const int dataFile = cat_is_data_file(*first) || (first->obj_type & kChangeFileClasses) == 0 ? 1 : 0;
  ChangefileStatusWnd history(&window, &first->glob, nullptr, STATUS_OF_FILE, 3046, dataFile);
  history.Show(0);
}

void catalog_own_history(CatalogWnd& window, unsigned int) {
  UI_TRACE("catalog_own_history");
  char own[65] = {};
  std::memcpy(own, tws->start_api_data + RB_ON_TARGET, 64);
  ChangefileStatusWnd history(&window, nullptr, own, STATUS_OF_TARGET, 3239, 0);
  history.Show(0);
}

void nm_target_history(const char* name) {
  UI_TRACE("nm_target_history");
  constexpr uint16_t kServer = 0x08, kLocal = 0x20, kGroup = 0x40, kRemote = 0x80;
  constexpr unsigned kIdsCannotShow = 7642;
  TRG_GRP_INFO target{};
  copy_name(target.name, name);
  if (rbapi_get_single_target(&target, nullptr, 3239) != 0) target = TRG_GRP_INFO{};
  const bool remote = (gi_rights() & RB_AUTH_REMOTE_ADMIN) && (target.type & kRemote) && !(target.type & kServer);
  if (!(target.type & kLocal) && !remote) {
    MoraErrorBox(nullptr, 3239, kIdsCannotShow);
    return;
  }
  const bool group = (target.type & kGroup) != 0;
  ChangefileStatusWnd history(nullptr, nullptr, target.name, group ? STATUS_OF_GROUP : STATUS_OF_TARGET,
                              group ? 3665 : 3239, 0);
  history.Show(0);
}

// ---- the selections ----

unsigned short ChangefileStatusWnd::get_sel_files(Window* parent, GI_CATALOG_ENTRY** files, short* count) {
  UI_TRACE("ChangefileStatusWnd::get_sel_files");
  *files = nullptr;
  *count = static_cast<short>(GetNoSelected());
  if (*count == 0) return 0;
  *files = static_cast<GI_CATALOG_ENTRY*>(co_malloc(tws, sizeof(GI_CATALOG_ENTRY) * *count, CO_TSKMEM, "sel_files"));
  if (*files == nullptr) {
    *count = 0;
    return kCstNoMemory;
  }
  short filled = 0;
  for (void* p = GetFirstSelected(); p != nullptr; p = GetNextSelected(p)) {
    auto* row = static_cast<cm_status_info*>(p);
    GI_CATALOG_ENTRY& f = (*files)[filled];
    std::memset(&f, 0, sizeof f);
    std::strcpy(f.name, row->dotted);
    if (rbapi_read_short_cat(&row->status.glob, &f.entry, parent, kCstIdsTargets) != 0) {
      MoraErrorBox(parent, kCstIdsTargets, kIdsCatUnread);
      continue;
    }
    ++filled;
  }
  *count = filled;
  return 0;
}

unsigned short ChangefileStatusWnd::get_sel_targets(Window* parent, TargetSequence* targets, short* count) {
  UI_TRACE("ChangefileStatusWnd::get_sel_targets");
  *count = 0;
  for (void* p = GetFirstSelected(); p != nullptr; p = GetNextSelected(p)) {
    auto* info = static_cast<TRG_GRP_INFO*>(co_malloc(tws, sizeof(TRG_GRP_INFO), CO_TSKMEM, "sel_targets"));
    if (info == nullptr) {
      *count = 0;
      return kCstNoMemory;
    }
    copy_name(info->name, static_cast<cm_status_info*>(p)->status.target);
    if (rbapi_get_single_target(info, parent, kCstIdsCatalog) != 0) {
      MoraErrorBox(parent, kCstIdsCatalog, kIdsTrgUnread);
      co_free_int(tws, info, "sel_targets");
      continue;
    }
    targets->insert(info);
    ++*count;
  }
  return 0;
}

namespace {

// The component of a change file's dotted name: the name up to the dot in
// front of its subtree token; the whole name without one.
void cut_to_component(GI_CATALOG_ENTRY& f) {
  const uint8_t token = f.entry.subtree;
  if (token >= DC_GLOB_TOKENS) return;
  const int end = f.entry.glob.offset[token] - 1;
  f.name[std::max(end, 0)] = '\0';
}

}  // namespace

unsigned short ChangefileStatusWnd::get_sel_pairs(Window* parent, unsigned int component, GI_TARGET_FILE_PAIR** pairs,
                                                  short* count) {
  UI_TRACE("ChangefileStatusWnd::get_sel_pairs");
  *pairs = nullptr;
  *count = static_cast<short>(GetNoSelected());
  if (*count == 0) return 0;
  auto* out = static_cast<GI_TARGET_FILE_PAIR*>(
      co_malloc(tws, sizeof(GI_TARGET_FILE_PAIR) * *count, CO_TSKMEM, "t-f pairs"));
  if (out == nullptr) {
    *count = 0;
    return kCstNoMemory;
  }
  short filled = 0;
  for (void* p = GetFirstSelected(); p != nullptr; p = GetNextSelected(p)) {
    auto* row = static_cast<cm_status_info*>(p);
    GI_TARGET_FILE_PAIR& pair = out[filled];
    std::memset(&pair, 0, sizeof pair);
    GI_TARGET_FILE_PAIR* const begin = out;
    GI_TARGET_FILE_PAIR* const end = out + filled;
    const GI_TARGET_FILE_PAIR* sameFile =
        component ? end : std::find_if(begin, end, [&](const GI_TARGET_FILE_PAIR& q) {
          return std::strcmp(q.file.name, row->dotted) == 0;
        });
    if (sameFile != end) {
      pair.file = sameFile->file;
    } else {
      std::strcpy(pair.file.name, row->dotted);
      if (rbapi_read_short_cat(&row->status.glob, &pair.file.entry, parent, kCstIdsTargets) != 0) {
        MoraErrorBox(parent, kCstIdsTargets, kIdsCatUnread);
        continue;
      }
    }
    auto sameTarget = [&](const GI_TARGET_FILE_PAIR& q) { return std::strncmp(q.target.name, row->status.target, 64) == 0; };
    bool haveTarget = false;
    if (component) {
      cut_to_component(pair.file);
      const GI_TARGET_FILE_PAIR* t = std::find_if(begin, end, sameTarget);
      if (t != end) {
        pair.target = t->target;
        haveTarget = true;
      }
      if (std::any_of(begin, end, [&](const GI_TARGET_FILE_PAIR& q) {
            return sameTarget(q) && std::strcmp(q.file.name, pair.file.name) == 0;
          }))
        continue;
    }
    if (!haveTarget) {
      const GI_TARGET_FILE_PAIR* t = std::find_if(begin, end, sameTarget);
      if (t != end) {
        pair.target = t->target;
      } else {
        copy_name(pair.target.name, row->status.target);
        if (rbapi_get_single_target(&pair.target, parent, kCstIdsTargets) != 0) {
          MoraErrorBox(parent, kCstIdsTargets, kIdsTrgUnread);
          continue;
        }
      }
    }
    ++filled;
  }
  *count = filled;
  *pairs = out;
  return 0;
}

// ---- the delete confirmation ----

namespace {

HELP_TABLE_ENTRY kConfirmHelp[4] = {{4000, 3231}, {4001, 2311}, {2, 76}, {4008, 3231}};

}  // namespace

CFStatusConfirmDel::CFStatusConfirmDel(Window* parent, ContentsList* history, PushButton* deleteHistory, int byFile)
    : NameListDlg(parent, 3231, std::size(kConfirmHelp), kConfirmHelp, 0),
      history_(history),
      deleteHistory_(deleteHistory),
      byFile_(byFile) {
  UI_TRACE("CFStatusConfirmDel constructor");
  const int n = history_->GetNoSelected();
  rows_ = static_cast<cm_status_info**>(co_malloc(tws, sizeof(cm_status_info*) * std::max(n, 1), CO_TSKMEM,
                                                   "cm_stat_ptr"));
  if (rows_ == nullptr) {
    ErrConstruction(kCstNoMemory, cut_title(byFile_), kCstIdsNoMemory);
    return;
  }
  for (void* p = history_->GetFirstSelected(); p != nullptr; p = history_->GetNextSelected(p)) {
    auto* row = static_cast<cm_status_info*>(p);
    rows_[count_++] = row;
    add(byFile_ ? std::string(row->dotted) : std::string(row->status.target, strnlen(row->status.target, 64)));
  }
  select_all();
  _okButton()->Enable();
}

CFStatusConfirmDel::~CFStatusConfirmDel() {
  UI_TRACE("CFStatusConfirmDel destructor");
  if (rows_ != nullptr) co_free_int(tws, rows_, "cm_stat_ptr");
}

void CFStatusConfirmDel::ButtonClick(ControlEvt event) {
  UI_TRACE("CFStatusConfirmDel::ButtonClick");
  if (event.GetControlID() == kCstOk) {
    if (list_.GetNoSelected() == count_ && deleteHistory_ != nullptr) deleteHistory_->Disable();
    for (const size_t i : selected()) {
      if (i >= static_cast<size_t>(count_)) break;
      rbapi_del_cm_status(&rows_[i]->status, this, cut_title(byFile_));
      history_->DeleteItem(rows_[i]);
    }
  }
  MoraDlg::ButtonClick(event);
}

// ---- the details ----

namespace {

// The status record's fields that the details show.
constexpr size_t kRecKind = 152, kRecLastReq = 154, kRecLastStat = 155, kRecTime = 156, kRecUser = 160,
                 kRecLocation = 168;
constexpr uint8_t kKindDataFile = 3;
constexpr unsigned kIdsDetailsUnread = 3747, kIdsNotChangeFile = 3749, kIdsSeparator = 3748;
constexpr int kNotChangeFile = 28691;
constexpr unsigned kFieldIds[6] = {4463, 4467, 4005, 4462, 4465, 4461};
constexpr unsigned kLabelTexts[6] = {6174, 6419, 6235, 6420, 6427, 6421};
constexpr uint16_t kUnknownUser = 41060;

std::string field8(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 8)); }

// The word of a catalog message that a uc_cnv_ routine formatted.
std::string word_of(const char* line, uint16_t offset) { return offset == 0 ? std::string() : std::string(line + offset); }

}  // namespace

CFStatusDetails::CFStatusDetails(ChangefileStatusWnd* history, cm_status_info* row)
    : MoraDlg(history, 1202, 3746, 0, 0, nullptr, kButtonOk | kButtonHelp, 0) {
  UI_TRACE("CFStatusDetails constructor");
  static HELP_TABLE_ENTRY help[8] = {{4463, 2847}, {4467, 2848}, {4005, 2849}, {4462, 2850},
                                     {4465, 2851}, {4461, 2852}, {4001, 75},   {4008, 3746}};
  ChangeHelpTable(8, help);
  for (int i = 0; i < 6; ++i) {
    labels_[i] = std::make_unique<FixedText>(this, ResID(4022 + i));
    fields_[i] = std::make_unique<ModeSingleLineEdit>(this, ResID(kFieldIds[i]), kDisplayMode);
  }
  _build();
  const unsigned title = history->Type() != STATUS_OF_FILE ? kCstIdsTargets : kCstIdsCatalog;
  uint8_t record[kFullRecord] = {};
  std::memcpy(record, row, kShortRecord);
  const short rc = rbapi_get_entry(kDbCmStatus, kFullRecord, 2, 0, 64, record, history, title);
  if (rc != 0) {
    ErrConstruction(rc, title, bad_rc_get_IDS(rc, kIdsDetailsUnread));
    return;
  }
  if (record[kRecKind] == kKindDataFile) {
    ErrConstruction(kNotChangeFile, title, kIdsNotChangeFile);
    return;
  }
  std::memcpy(row, record, kShortRecord);
  history->UpdateList();
  fill(history, row, record);
}

CFStatusDetails::~CFStatusDetails() { UI_TRACE("CFStatusDetails destructor"); }

void CFStatusDetails::_build() {
  UI_TRACE("CFStatusDetails::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  for (int i = 0; i < 6; ++i) {
    labels_[i]->_setPositionAndStyle(g, 2, 2 + 2 * i, 1, 1, ResID(kLabelTexts[i]), none);
    fields_[i]->_setPositionAndStyle(g, 3, 2 + 2 * i, 1, 1, ResID(0), none);
    // Wide enough for a dotted name and a composed status.
    fields_[i]->_platform()->setMinimumSize(corbel::Size{420, 0});
  }
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (int i = 0; i < 6; ++i) {
    labels_[i]->_migrate(canvas, at);
    fields_[i]->_migrate(canvas, at);
  }
  _tidyUp();
}

void CFStatusDetails::fill(ChangefileStatusWnd* history, cm_status_info* row, const uint8_t* record) {
  fields_[0]->SetText(std::string(row->status.target, strnlen(row->status.target, 64)).c_str());
  fields_[1]->SetText(row->dotted);

  const int statusColumn = history->Type() == STATUS_OF_GROUP ? 2 : 1;
  char cell[1024];
  TextOut out(cell);
  history->QueryItemText(out, row, statusColumn);
  std::string status = cell;
  // The resource file keeps no blank at the end of a text: the separator's
  // own blank comes here.
  const std::string separator = std::string(ResString(ResID(kIdsSeparator), 8)) + " ";
  for (int c = statusColumn + 1; c <= statusColumn + 3; ++c) {
    history->QueryItemText(out, row, c);
    if (cell[0] != '\0') status += separator + cell;
  }
  fields_[2]->SetText(status.c_str());

  char line[CO_LOG_TEXT_MAX] = {};
  uint16_t offset = 0;
  const uint8_t lastReq = record[kRecLastReq];
  uc_cnv_lastreq(tws, lastReq, line, &offset);
  std::string last = word_of(line, offset);
  std::memset(line, 0, sizeof line);
  uc_cnv_laststat(tws, record[kRecLastStat], line, &offset);
  last += " " + word_of(line, offset);
  fields_[3]->SetText(last.c_str());

  if (lastReq != 0) {
    std::string by = field8(record + kRecUser);
    if (by.empty()) {
      std::memset(line, 0, sizeof line);
      co_log2_notest(tws, kUnknownUser, line, CO_MSG_LOG, nullptr, nullptr);
      by = std::strlen(line) > 19 ? std::string(line + 19) : std::string();
    }
    const std::string location = field8(record + kRecLocation);
    std::memset(line, 0, sizeof line);
    uc_cnv_userloc(tws, location.c_str(), tws->session_handle, line, &offset);
    by += " " + std::string(line + offset);
    fields_[4]->SetText(by.c_str());
  }
  const uint32_t seconds = bytes::load32le(record + kRecTime);
  if (seconds != 0) {
    sched_time when{};
    mrx_date date{};
    mrx_time time{};
    co_sec_to_time(tws, &date, &time, static_cast<int32_t>(seconds));
    when.year = date.year;
    when.month = date.month;
    when.day = date.day;
    when.hour = time.hour;
    when.minute = time.minute;
    when.second = time.second;
    char text[1024] = {};
    convert_sched(&when, text, tws->datetime_format);
    fields_[5]->SetText(text);
  }
}
