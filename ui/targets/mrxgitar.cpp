// The targets window and its rows source (mrxgitar.h).
#include "ui/targets/mrxgitar.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/moralist.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/targets/mrxgitac.h"
#include "ui/targets/mrxgitdl.h"
#include "ui/targets/mrxgitfi.h"
#include "ui/targets/mrxgitgr.h"
#include "ui/targets/mrxgitlt.h"
#include "ui/targets/mrxgitst.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr unsigned kTarIconId = 51, kMenuId = 6002;
constexpr LISTWND_TYPE kTarKind = 2;
constexpr int kTarColumns = 4;
constexpr unsigned kTarIdsNoMemory = 3168, kTarIdsListFailed = 3346;
constexpr unsigned kIdsTraceOn = 3133, kIdsTraceOff = 3134, kTarIdsTraceOnFailed = 3149, kIdsTraceOffFailed = 3150;
constexpr unsigned kIdsUnknownOs = 3670;
constexpr unsigned kTitleNewTarget = 3078, kTitleCopyTarget = 3079, kTitleUpdate = 7831, kTitleDetails = 3080,
                   kTitleNewGroup = 3084, kTitleGroup = 3312, kTitleCopyGroup = 3313;
constexpr unsigned kTitleNewDynGroup = 3780, kTitleDynGroup = 3781, kTitleCopyDynGroup = 3782;
constexpr int kTarOkButton = 4001;
constexpr unsigned kOsChars = 18;
constexpr uint16_t kListTargets = 4, kListGroups = 0xF100, kListBoth = 0xF200;

// Type bits of a row.
constexpr uint8_t kUi = 0x01, kClient = 0x02, kSingle = 0x04, kTarServer = 0x08, kMobile = 0x10, kLocal = 0x20,
                  kGroup = 0x40, kRemote = 0x80;
constexpr uint8_t kAllTargetTypes = kUi | kClient | kSingle | kTarServer | kMobile;
// Mode bits of a row.
constexpr uint8_t kPull = 0x01, kPush = 0x02, kDynamic = 0x40;

// Session rights.

// Menu 6002.
enum TarItem : unsigned {
  kTargetMenu = 6600,
  kNewTarget1 = 6601,
  kNewTarget = 6602,
  kTarOpen = 6231,
  kOpenMenu = 6233,
  kOpenEntry = 6605,
  kTarDetails = 6228,
  kHistory = 6229,
  kCreateAnother = 6202,
  kUpdate = 6861,
  kTarStatus = 6232,
  kActivateItem = 6218,
  kGroupItem = 6220,
  kDynGroup = 6234,
  kTarDelete = 6208,
  kConnect = 6950,
  kDisconnect = 6951,
  kInventory = 6899,
  kTrace = 6704,
  kTarTraceOn = 6702,
  kTarTraceOff = 6703,
  kTarSelectAll = 6301,
  kTarDeselectAll = 6302,
  kTarInclude = 6303,
  kTarRefresh = 6309
};

HELP_TABLE_ENTRY kTarHelp[] = {
    {6602, 2041}, {6601, 2043}, {6231, 2045}, {6861, 6069}, {6233, 2048}, {6605, 2046}, {6228, 2047},
    {6229, 2048}, {6202, 2049}, {6232, 2062}, {6218, 2050}, {6220, 2052}, {6234, 2063}, {6208, 2053},
    {6950, 2064}, {6951, 2065}, {6704, 2054}, {6702, 2055}, {6703, 2056}, {6301, 2058}, {6302, 2059},
    {6303, 2060}, {6309, 2061}, {6401, 2011}, {6402, 2012}, {6407, 5400}, {6403, 2013}, {6409, 2017},
    {6410, 2018}, {6411, 2019}, {6412, 2020}, {6404, 2014}, {6406, 2016}, {6408, 5812}, {6405, 2015},
    {6501, 2001}, {6502, 2002}, {6503, 2005}, {6504, 2003}, {6505, 2004}, {6899, 5896},
};
static_assert(std::size(kTarHelp) == 41);

bool tar_has(uint32_t value, uint32_t bits) { return (value & bits) != 0; }

// The record the window starts with when the file holds none.
class TarDefaultRecord {
 public:
  TarDefaultRecord() {
    record_.common = {600, 400, 20, 20};
    std::snprintf(record_.filter.name, sizeof record_.filter.name, "%s", list_default_filter());
    record_.filter.rule[0] = record_.filter.rule[1] = ' ';
  }
  common_cfg* get() { return &record_.common; }

 private:
  target_wnd_cfg record_{};
};

std::string_view start_field(size_t at) {
  return co::bytes::field_get(reinterpret_cast<const char*>(tws->start_api_data) + at, 64);
}

// The session's own target or the server itself.
bool is_own(const TRG_GRP_INFO& row) {
  const std::string_view name = co::bytes::field_get(row.name, sizeof row.name);
  return name == start_field(RB_ON_TARGET) || name == start_field(RB_ON_SERVER);
}

// The filter's list kind: targets, groups, or both.
uint16_t list_kind(uint8_t type) {
  if (!tar_has(type, kGroup)) return kListTargets;
  return tar_has(type, kAllTargetTypes) ? kListBoth : kListGroups;
}

// The OR of the selected rows' type words and of their mode words.
std::pair<short, short> selected_words(ContentsList& entries) {
  short type = 0, mode = 0;
  for (void* p = entries.GetFirstSelected(); p != nullptr; p = entries.GetNextSelected(p)) {
    type = static_cast<short>(type | static_cast<TRG_GRP_INFO*>(p)->type);
    mode = static_cast<short>(mode | static_cast<TRG_GRP_INFO*>(p)->mode);
  }
  return {type, mode};
}

}  // namespace

const char* target_os_text(uint8_t os) {
  const choice_item* table = nullptr;
  unsigned short count = 0;
  get_target_os_table(&table, &count);
  // Row 0 is the unknown system's own row, which shares code 0.
  for (unsigned short i = 1; i < count; ++i)
    if (table[i].value == os) return table[i].text;
  UI_TRC(3, "target_os_text", "Unknown OS type %d", os);
  static char unknown[8];
  std::snprintf(unknown, sizeof unknown, "%s", ResString(ResID(kIdsUnknownOs), sizeof unknown - 1).Addr());
  return unknown;
}

// ---------------------------------------------------------------------------
// TargetsEntries

TargetsEntries::TargetsEntries(TargetWnd* window)
    : ContentsList(2 * (tws->max_targets != 0 ? tws->max_targets : 1), 0, kTarColumns, 0, 65, 35, 18, 60),
      window_(window) {
  UI_TRACE("TargetsEntries constructor");
}

void TargetsEntries::SliderMove(int width) {
  UI_TRACE("TargetsEntries::SliderMove");
  if (ColumnTitleBar* bar = window_->_columnTitleBar()) bar->SetColumnWidth(0, static_cast<unsigned>(width));
}

void TargetsEntries::QueryItemText(TextOut& out, void* item, int column) {
  auto* row = static_cast<TRG_GRP_INFO*>(item);
  out.clear();
  switch (column) {
    case 0:
    case 1: target_row_cell(out, row, column); break;
    case 2:
      if (!tar_has(row->type, kGroup)) out.put(utf8_head(target_os_text(row->os), kOsChars));
      break;
    case 3: target_row_cell(out, row, 2); break;
    default: {
      char what[CO_LOG_TEXT_MAX] = {};
      co_log2(tws, KVXGI005E, what, CO_MSG_LOG, nullptr, nullptr);
      co_log2(tws, KVXGI002E, nullptr, CO_MSG_LOG, nullptr, "%d|%s", column, what);
      break;
    }
  }
}

void TargetsEntries::ColListBoxSel(void*, int) {
  UI_TRACE("TargetsEntries::ColListBoxSel");
  window_->check_menu();
}

void TargetsEntries::ColListBoxClk(void* item) {
  UI_TRACE("TargetsEntries::ColListBoxClk");
  if (tar_has(gi_rights(), RB_AUTH_CONFIG_VIEW | RB_AUTH_CONFIG_MODIFY))
    window_->open_target(static_cast<TRG_GRP_INFO*>(item), 2);
}

// ---------------------------------------------------------------------------
// TargetWnd

// The commands of menu 6002, one line each: the item and what choosing it
// does. An item here that its work has not reached yet traces its id and
// does nothing more.
const TargetWnd::Command TargetWnd::kCommands[] = {
    {kNewTarget1, [](TargetWnd& w, unsigned item) { w.newTarget(item); }},       // New target
    {kNewTarget, [](TargetWnd& w, unsigned item) { w.newTarget(item); }},        // New target...
    {kCreateAnother, [](TargetWnd& w, unsigned item) { w.openRow(item); }},      // Create another...
    {kTarDetails, [](TargetWnd& w, unsigned item) { w.openRow(item); }},         // Details...
    {kTarOpen, [](TargetWnd& w, unsigned item) { w.openRow(item); }},            // Open...
    {kUpdate, [](TargetWnd& w, unsigned item) { w.openRow(item); }},             // Update...
    {kHistory, [](TargetWnd& w, unsigned item) { w.showHistory(item); }},        // History...
    {kOpenMenu, [](TargetWnd& w, unsigned item) { w.showHistory(item); }},       // Open
    {kTarStatus, [](TargetWnd& w, unsigned item) { w.showStatus(item); }},       // Status...
    {kTarDelete, [](TargetWnd& w, unsigned item) { w.deleteRows(item); }},       // Delete...
    {kGroupItem, [](TargetWnd& w, unsigned item) { w.newGroup(item); }},         // Group...
    {kDynGroup, [](TargetWnd& w, unsigned item) { w.newDynGroup(item); }},       // Dynamic Group...
    {kConnect, [](TargetWnd& w, unsigned item) { w.connectWindow(item); }},      // Connect...
    {kDisconnect, [](TargetWnd& w, unsigned item) { w.connectWindow(item); }},   // Disconnect...
    {kTarRefresh, [](TargetWnd& w, unsigned item) { w.refreshNow(item); }},      // Refresh now
    {kTarInclude, [](TargetWnd& w, unsigned item) { w.include(item); }},         // Include...
    {kActivateItem, [](TargetWnd& w, unsigned item) { w.showActivate(item); }},  // Activate...
    {kTarTraceOn, [](TargetWnd& w, unsigned item) { w.setTracing(item); }},      // Trace On
    {kTarTraceOff, [](TargetWnd& w, unsigned item) { w.setTracing(item); }},     // Trace Off
    {kInventory, [](TargetWnd& w, unsigned item) { w.showInventory(item); }},    // Inventory...
};

TargetWnd::TargetWnd()
    : ListWnd(kCaptionId, kTarIconId, kTarColumns, static_cast<unsigned short>(std::size(kTarHelp)), kTarHelp,
              sizeof(target_wnd_cfg), TarDefaultRecord().get(), 1, 0),
      menu_(std::make_unique<MoraMenu>(kMenuId, kTarKind)),
      entries_(this) {
  constexpr const char* kFn = "TargetWnd constructor";
  UI_TRACE(kFn);
  _list()->SetContents(&entries_);
  if (ColumnTitleBar* bar = _columnTitleBar()) {
    bar->SetVariableCol(0);
    const unsigned widths[] = {64, 35, 18, 60}, titles[] = {3446, 3447, 3448, 3449};
    for (int c = 0; c < kTarColumns; ++c) {
      bar->SetColumnWidth(c, widths[c]);
      bar->SetColumnTitle(c, titles[c]);
    }
  }
  ChangeMenu(menu_.get());
  pruneMenu();
  if (uint8_t* record = _settings()) std::memcpy(&filter_, record + offsetof(target_wnd_cfg, filter), sizeof filter_);
  targets_ = std::make_unique<TargetSequence>(101, 100);
  get_target_list();
}

TargetWnd::~TargetWnd() {
  UI_TRACE("TargetWnd destructor");
  save_data(1);
  _list()->SetContents(nullptr);
}

void TargetWnd::pruneMenu() {
  const uint32_t rights = gi_rights();
  const bool base_only = tar_has(rights, RB_AUTH_BASE_SYSTEM) && !tar_has(rights, RB_AUTH_REMOTE_ADMIN);
  const bool modify = tar_has(rights, RB_AUTH_CONFIG_MODIFY);
  struct Prune {
    bool when;
    unsigned item;
  };
  const bool can_open = tar_has(rights, RB_AUTH_CONFIG_VIEW | RB_AUTH_CONFIG_MODIFY | RB_AUTH_INSTALL |
                                            RB_AUTH_EXECUTE | RB_AUTH_AUTHORIZE | RB_AUTH_ACTIVATE);
  const Prune prunes[] = {
      {!modify, kInventory},
      {!modify, kTargetMenu},
      {!can_open, kHistory},
      {!can_open, kTarDetails},
      {!can_open, kUpdate},
      {!can_open, kOpenEntry},
      {!can_open, kOpenMenu},
      {can_open, kTarOpen},
      {can_open, kOpenMenu},
      {!modify, kCreateAnother},
      {!tar_has(rights, RB_AUTH_SYS_VIEW | RB_AUTH_SYS_MODIFY | RB_AUTH_CONFIG_VIEW | RB_AUTH_CONFIG_MODIFY),
       kTarStatus},
      {!tar_has(rights, RB_AUTH_ACTIVATE), kActivateItem},
      {!modify || base_only, kGroupItem},
      {!modify || base_only, kDynGroup},
      {!modify, kTarDelete},
      {!modify || base_only, kTarTraceOn},
      {!modify || base_only, kTarTraceOff},
      {!modify || base_only, kTrace},
      {base_only, kTarInclude},
  };
  for (const Prune& p : prunes) {
    if (!p.when) continue;
    if (p.item == kTarStatus) UI_TRC(3, "TargetWnd constructor", "Disable IDM for stattg command from target ");
    menu_->DeleteItem(p.item);
  }
}

uint16_t TargetWnd::get_target_list() {
  constexpr const char* kFn = "TargetWnd::get_target_list";
  UI_TRACE(kFn);
  UI_TRC(3, kFn, "Target Filter  NAME      : %.64s", filter_.name);
  UI_TRC(3, kFn, "Target Filter  TYPE      : %u", filter_.type_mask);
  UI_TRC(3, kFn, "Target Filter  MODE      : %u", filter_.mode);
  UI_TRC(3, kFn, "Target Filter  OS        : %u", filter_.os);
  UI_TRC(3, kFn, "Target Filter  SERV_NAME : %.64s", filter_.server);
  const uint16_t kind = list_kind(filter_.type_mask);
  rb_filter_tg copy = filter_;
  // Every kind of target ticked is the same as none: all types.
  if ((copy.type_mask & kAllTargetTypes) == kAllTargetTypes) copy.type_mask = 0;
  const auto rc = static_cast<uint16_t>(
      update_target_list(targets_.get(), &count_, &copy, kind, &entries_, this, kTitleId));
  if (rc != 0) co_log2(tws, KVXGI016E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  check_menu();
  return ui_trc_.ret_int(rc);
}

void TargetWnd::open_target(TRG_GRP_INFO* row, int kind) {
  UI_TRACE("TargetWnd::open_target");
  const DialogMode mode = kind == 0 ? 2 : kind == 1 && tar_has(gi_rights(), RB_AUTH_CONFIG_MODIFY) ? 1 : 3;
  if (tar_has(row->mode, kDynamic)) {
    if (ListWndController* controller = list_window_controller())
      controller->show_dyn_group(this, this, row->name, static_cast<short>(row->type & 0xA0),
                                 static_cast<short>(row->mode), kind == 0 ? kTitleCopyDynGroup : kTitleDynGroup, mode,
                                 nullptr);
  } else if (tar_has(row->type, kGroup)) {
    TargetsGroupWnd dialog(this, row->name, static_cast<short>(row->type & 0xA0), static_cast<short>(row->mode),
                           kind == 0 ? kTitleCopyGroup : kTitleGroup, mode, 306);
    dialog.Show(0);
  } else if (tar_has(row->type, 0x08 | 0x02 | 0x10 | 0x01 | 0x04 | 0x80)) {
    LocalTargetWnd dialog(this, row->name, kind == 0 ? kTitleCopyTarget : kind == 1 ? kTitleUpdate : kTitleDetails,
                          kTitleId, mode, this);
    dialog.Show(0);
  } else {
    UI_TRC(4, "TargetWnd::open_target", "unknown target type = %d", row->type);
  }
}

void TargetWnd::newTarget(unsigned) {
  char none[1] = {};
  LocalTargetWnd dialog(this, none, kTitleNewTarget, kTitleId, 0, this);
  dialog.Show(0);
}

void TargetWnd::openRow(unsigned item) {
  if (TRG_GRP_INFO* row = firstSelected())
    open_target(row, item == kCreateAnother ? 0 : item == kUpdate ? 1 : 2);
}

void TargetWnd::deleteRows(unsigned) {
  DelTargetsDlg dialog(this, &entries_, nullptr);
  dialog.Show(0);
  if (dialog.GetResult() != kTarOkButton) return;
  for (void* p = entries_.GetFirstSelected(); p != nullptr; p = entries_.GetFirstSelected()) entries_.DeSelectItem(p);
  showListError(get_target_list());
}

void TargetWnd::newGroup(unsigned) {
  const auto [type, mode] = selected_words(entries_);
  UI_TRC(3, "TargetWnd::newGroup", "parm_group_mode = %d", mode);
  TargetsGroupWnd dialog(this, nullptr, type, mode, kTitleNewGroup, 0, 306);
  add_selected_rows(entries_, dialog);
  dialog.update_lists();
  dialog.Show(0);
}

void TargetWnd::newDynGroup(unsigned) {
  const auto [type, mode] = selected_words(entries_);
  if (ListWndController* controller = list_window_controller())
    controller->show_dyn_group(this, this, nullptr, type, mode, kTitleNewDynGroup, 0, &entries_);
}

TRG_GRP_INFO* TargetWnd::firstSelected() { return static_cast<TRG_GRP_INFO*>(entries_.GetFirstSelected()); }

void TargetWnd::check_menu() {
  UI_TRACE("TargetWnd::check_menu");
  const uint32_t rights = gi_rights();
  Summary s;
  TRG_GRP_INFO* first = firstSelected();
  if (first != nullptr) {
    s.type_and = s.mode_and = 0xFF;
    s.can_activate = 1;
    s.trace_state = 2;
    s.first_trace = static_cast<uint8_t>(first->trace);
  }
  for (void* p = first; p != nullptr; p = entries_.GetNextSelected(p)) {
    const auto& row = *static_cast<TRG_GRP_INFO*>(p);
    const auto type = static_cast<uint8_t>(row.type), mode = static_cast<uint8_t>(row.mode);
    s.type_and &= type;
    s.type_or |= type;
    s.mode_and &= mode;
    s.mode_or |= mode;
    if ((tar_has(mode, kPull) || tar_has(type, kUi) ||
         (!tar_has(rights, RB_AUTH_REMOTE_ADMIN) && tar_has(type, kRemote))) &&
        !tar_has(mode, kDynamic))
      s.can_activate = 0;
    if (!tar_has(type, kGroup) && is_own(row)) s.has_own = 1;
    if ((static_cast<uint8_t>(row.trace) != s.first_trace || tar_has(type, kGroup)) && s.trace_state != 1)
      s.trace_state = 0;
    if (tar_has(type, kRemote)) s.trace_state = 1;
  }
  summary_ = s;
}

void TargetWnd::MenuInit(MenuInitEvt) {
  constexpr const char* kFn = "TargetWnd::MenuInit";
  UI_TRACE(kFn);
  const uint32_t rights = gi_rights();
  const Summary& s = summary_;
  // The rows the list box shows (the window's own, but for a test's).
  BaseContentsList* rows = _list()->Contents();
  const int n = rows != nullptr ? rows->GetNoSelected() : 0;
  const int total = rows != nullptr ? rows->GetCount() : 0;
  const bool remote_admin = tar_has(rights, RB_AUTH_REMOTE_ADMIN);
  const bool a = tar_has(s.mode_and, kPush | kPull) || tar_has(s.type_and, kUi) || tar_has(s.type_or, kGroup) ||
                 (remote_admin && tar_has(s.type_and, kRemote) && !tar_has(s.type_and, kSingle));
  const bool b = tar_has(s.type_or, kLocal | kGroup) ||
                 (remote_admin && tar_has(s.type_or, kRemote) && !tar_has(s.type_or, kSingle));
  bool own_only = true;
  if (tar_has(rights, RB_AUTH_OWN_TARGET) && n == 1 && firstSelected() != nullptr) {
    const gi_shared_area* area = tws->shared_area;
    own_only = area != nullptr && co::bytes::field_get(firstSelected()->name, 64) ==
                                      co::bytes::field_get(area->logon_user, sizeof area->logon_user);
  }
  const bool trace_on = s.trace_state == 0 || (s.trace_state == 2 && s.first_trace == 0);
  const bool trace_off = s.trace_state == 0 || (s.trace_state == 2 && s.first_trace != 0);
  struct State {
    unsigned item;
    bool enabled;
  };
  const State states[] = {
      {kOpenEntry, n == 1},
      {kTarOpen, n == 1},
      {kTarDetails, n == 1},
      {kUpdate, n == 1},
      {kInventory, n > 0},
      {kHistory, n == 1 && a && b && own_only},
      {kOpenMenu, n == 1 && a},
      {kCreateAnother, n == 1 && (!tar_has(rights, RB_AUTH_BASE_SYSTEM) || tar_has(s.type_and, kRemote))},
      {kTarStatus, n > 0 && !tar_has(s.mode_or, kPull) && !tar_has(s.type_or, kRemote)},
      {kTarDelete, n > 0 && s.has_own == 0},
      {kConnect, n == 1 && tar_has(s.type_and, kMobile)},
      {kDisconnect, n == 1 && tar_has(s.type_and, kMobile)},
      {kGroupItem, n > 0 && !tar_has(s.type_or, kUi)},
      {kDynGroup, !tar_has(s.type_or, kUi)},
      {kActivateItem, s.can_activate != 0},
      // The pull-down follows its items: greyed over an enabled On or Off, it
      // would keep several like-traced targets from being traced at once.
      {kTrace, trace_on || trace_off},
      {kTarTraceOn, trace_on},
      {kTarTraceOff, trace_off},
      {kTarSelectAll, n != total},
      {kTarDeselectAll, n > 0},
  };
  for (const State& st : states) ChangeMenuStatus(menu_.get(), st.item, st.enabled ? 1 : 0);
  UI_TRC(3, kFn, "all_remote = %s", tar_has(s.type_and, kRemote) && !tar_has(s.type_or, kSingle) ? "TRUE" : "FALSE");
  UI_TRC(3, kFn, "all_focal  = %s", tar_has(s.type_and, kRemote) && tar_has(s.type_and, kSingle) ? "TRUE" : "FALSE");
}

void TargetWnd::MenuCommand(MenuCommandEvt event) {
  constexpr const char* kFn = "TargetWnd::MenuCommand";
  UI_TRACE(kFn);
  const unsigned item = event.GetItemID();
  for (const Command& c : kCommands) {
    if (c.item != item) continue;
    c.handler(*this, item);
    return;
  }
  ListWnd::MenuCommand(event);
}


void TargetWnd::connectWindow(unsigned item) {
  TRG_GRP_INFO* row = firstSelected();
  ListWndController* controller = list_window_controller();
  if (row != nullptr && controller != nullptr) controller->show_connect_window(this, row->name, item == kConnect);
}

void TargetWnd::showListError(uint16_t rc) {
  if (rc != 0) MoraErrorBox(this, kTitleId, bad_rc_get_IDS(static_cast<int16_t>(rc), kTarIdsListFailed));
}

void TargetWnd::refreshNow(unsigned) { showListError(get_target_list()); }

// The filter is edited in place; the list is read again only after OK,
// and a failed read then shows nothing more than its own boxes.
void TargetWnd::include(unsigned) {
  TargetsFiltersWnd dialog(this, &filter_, 0, 0, 0, 1);
  dialog.Show(0);
  if (dialog.GetResult() == kTarOkButton) get_target_list();
}

void TargetWnd::showHistory(unsigned) {
  const auto* row = static_cast<const TRG_GRP_INFO*>(entries_.GetFirstSelected());
  if (row == nullptr) return;
  // The menu's enabling follows the whole selection and may be stale: the
  // row itself must be local, a group, or, under remote administration, a
  // remote target that is not a single one.
  const bool remote = tar_has(gi_rights(), RB_AUTH_REMOTE_ADMIN) && tar_has(row->type, kRemote) &&
                      !tar_has(row->type, kSingle);
  if (!tar_has(row->type, kLocal | kGroup) && !remote) return;
  const bool group = tar_has(row->type, kGroup);
  if (ListWndController* controller = list_window_controller())
    controller->show_status_history(this, row->name, group, group ? 3665 : 3239);
}

void TargetWnd::showActivate(unsigned) {
  TargetsActivateDlg dialog(this);
  dialog.set_size(static_cast<short>(entries_.GetNoSelected()));
  for (void* p = entries_.GetFirstSelected(); p != nullptr; p = entries_.GetNextSelected(p))
    dialog.add_target(static_cast<TRG_GRP_INFO*>(p));
  dialog.Show(0);
}

void TargetWnd::showInventory(unsigned) {
  InvTargetsDlg dialog(this, &entries_, nullptr);
  dialog.Show(0);
}

void TargetWnd::showStatus(unsigned) {
  TargetStatusWnd dialog(this, kTitleId);
  add_selected_rows(entries_, dialog);
  dialog.fill_list();
  dialog.Show(0);
}

// One 'TR' per selected row, in list order, up to the first that fails;
// the rows after it are not sent. The list is read again either way.
void TargetWnd::setTracing(unsigned item) {
  const int action = item == kTarTraceOn ? 0 : 1;
  uint16_t rc = 0;
  for (void* p = entries_.GetFirstSelected(); p != nullptr && rc == 0; p = entries_.GetNextSelected(p))
    rc = static_cast<uint16_t>(rbapi_set_tracing(static_cast<TRG_GRP_INFO*>(p)->name, action, this, kTitleId));
  if (rc == 0)
    MoraInfoBox(this, kTitleId, action == 0 ? kIdsTraceOn : kIdsTraceOff);
  else
    MoraErrorBox(this, kTitleId,
                 bad_rc_get_IDS(static_cast<int16_t>(rc), action == 0 ? kTarIdsTraceOnFailed : kIdsTraceOffFailed));
  showListError(get_target_list());
}

void TargetWnd::save_data(int keep_only) {
  UI_TRACE("TargetWnd::save_data");
  if (uint8_t* record = _settings()) {
    UI_TRC(3, "TargetWnd::save_data", "Copying data to config record");
    std::memcpy(record + offsetof(target_wnd_cfg, filter), &filter_, sizeof filter_);
  }
  if (keep_only == 0) StretchTopAppWnd::save_data(0);
}

void* TargetWnd::GetWindowData() {
  UI_TRACE("TargetWnd::GetWindowData");
  return ui_trc_.ret_ptr<void>(&filter_);
}

void TargetWnd::Close(Event) {
  UI_TRACE("TargetWnd::Close");
  if (ListWndController* controller = list_window_controller()) controller->close_window(kTarKind);
}
