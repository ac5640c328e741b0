// The catalog window (mrxgicat.h).
#include "ui/catalog/mrxgicat.h"

#include <algorithm>
#include <utility>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "mora/co/bytes.h"
#include "mora/co/ident.h"
#include "mora/co/memory.h"
#include "mora/co/date.h"
#include "mora/co/qentry.h"
#include "mora/co/reqid.h"
#include "mora/co/vector.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_request.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_trgtab.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_catalog.h"
#include "mora/uc/uc_record.h"
#include "platform/corbel/app.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_os.h"
#include "ui/cmdialogs/mrxgicsi.h"
#include "ui/requests/gi_rbreq.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbsr.h"
#include "ui/framework/gi_tws.h"
#include "ui/common/morabox.h"
#include "ui/common/morahelp.h"
#include "ui/common/moraprog.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/framework/mrxcvctl.h"
#include "ui/catalog/mrxgicic.h"
#include "ui/catalog/mrxgicst.h"
#include "ui/catalog/mrxgieng.h"
#include "ui/catalog/mrxgigpl.h"
#include "ui/catalog/mrxgipdl.h"
#include "ui/catalog/mrxgiubd.h"

using mrxcv::MoraErrorBox;
using mrxcv::Range;
using mrxcv::ResString;
using mrxgi::CatalogEntries;

namespace {

constexpr uint32_t kEightRights = 0xFF;       // 0x01 to 0x80
constexpr uint32_t kRequestRights = RB_AUTH_INSTALL | RB_AUTH_EXECUTE | RB_AUTH_AUTHORIZE | RB_AUTH_ACTIVATE;
constexpr uint32_t kAdminRights = RB_AUTH_CONFIG_VIEW | RB_AUTH_CONFIG_MODIFY | RB_AUTH_SEND | RB_AUTH_RETRIEVE |
                                  RB_AUTH_SYS_MODIFY | RB_AUTH_ALL_REQUESTS;
constexpr uint32_t kOpenRights = 0xFE;        // 0x02 to 0x80: a row may be opened

constexpr int32_t kDefaultWidth = 600, kDefaultHeight = 400, kDefaultX = 20, kDefaultY = 20;
constexpr size_t kFilterAt = 16, kAutoRefreshAt = 88, kListFormatAt = 92, kLastCfTypeAt = 96, kTargetFilterAt = 100,
                 kUserFilterAt = 4352;
static_assert(kUserFilterAt + sizeof(rb_filter_udef) == CatalogWnd::kSettingsLength &&
              kTargetFilterAt + sizeof(rb_filter_tg) == kUserFilterAt);
constexpr unsigned kListWindowKind = 4;
constexpr uint32_t kListRights = 0x3FE;  // 0x02 to 0x200: the catalog may be listed
constexpr uint16_t kView = 192, kRebuildMs = 5000;
constexpr uint16_t kCatNoMemory = 0x7001;
constexpr unsigned kOpenFailed = 3385, kReadFailed = 3386, kOutOfMemory = 3168, kTooManySelections = 3511;
constexpr unsigned kNameTitle = 3444, kDescriptionTitle = 3445;
constexpr int kCatMaxItems = 1000;
constexpr int kCatWidths[] = {66, 60};
constexpr int kRefreshSeconds = 30;
constexpr unsigned kNotAuthorized = 3771;

// The popups whose items pruning may empty, and what counts as an item.
constexpr unsigned kCatalogPopup = 6150, kSelectedPopup = 6168, kViewPopup = 6151, kSystemPopup = 6723,
                   kSystemSeparator = 6753;
constexpr unsigned kCatalogItems[] = {6153, 6722, 6840, 6167};
constexpr unsigned kSelectedItems[] = {6170, 6176, 6177, 6169, 6173, 6861, 6860, 6209, 6210, 6211,
                                       6212, 6892, 6904, 6213, 6862, 6216, 6217, 6221, 6214, 6215, 6905};
constexpr unsigned kSystemUpper[] = {6801, 6808, 6822};
constexpr unsigned kSystemLower[] = {6712, 6707, 6715, 6178, 6179, 6950, 6951};

bool any(uint32_t rights, uint32_t mask) { return (rights & mask) != 0; }

// One pruning rule: the items it removes when it applies.
struct PruneRule {
  std::vector<unsigned> items;
  bool applies;
};

std::vector<PruneRule> prune_rules(const CatalogSession& s) {
  const uint32_t r = s.rights;
  const bool d = s.disconnected;
  const bool no_build = !any(r, RB_AUTH_PREP_BUILD);
  return {
      {{6950, 6951}, !s.own_mobile},  // Connect..., Disconnect... of the own target
      {{6724}, d || !any(r, RB_AUTH_EXECUTE | RB_AUTH_SEND | RB_AUTH_RETRIEVE)},
      {{6895}, !any(r, RB_AUTH_SEND)},
      {{6896, 6897}, !any(r, RB_AUTH_RETRIEVE)},
      {{6898}, !any(r, RB_AUTH_EXECUTE)},
      {{6176},
       any(r, RB_AUTH_CONFIG_MODIFY | kRequestRights) ||
           (any(r, RB_AUTH_CONFIG_VIEW) && !any(r, RB_AUTH_PREP_VIEW | RB_AUTH_PREP_BUILD))},
      {{6177, 6178, 6715}, any(r, kEightRights)},
      {{6179},
       any(r, RB_AUTH_CONFIG_VIEW | RB_AUTH_CONFIG_MODIFY) ||
           (any(r, RB_AUTH_PREP_VIEW | RB_AUTH_PREP_BUILD | kRequestRights) &&
            any(r, RB_AUTH_SEND | RB_AUTH_RETRIEVE | RB_AUTH_SYS_MODIFY | RB_AUTH_ALL_REQUESTS)) ||
           (any(r, RB_AUTH_PREP_VIEW | RB_AUTH_PREP_BUILD) && !any(r, kRequestRights))},
      {{6170},
       !any(r, RB_AUTH_CONFIG_MODIFY) && !any(r, kRequestRights) &&
           any(r, RB_AUTH_CONFIG_VIEW | RB_AUTH_PREP_VIEW | RB_AUTH_PREP_BUILD)},
      {{6860}, d || (r & kEightRights) == RB_AUTH_CONFIG_VIEW},
      {{6712}, !(any(r, RB_AUTH_SYS_VIEW) && !any(r, kAdminRights))},
      {{6862}, !any(r, RB_AUTH_CONFIG_MODIFY)},
      {{6808}, d || !any(r, RB_AUTH_CONFIG_MODIFY | RB_AUTH_SYS_MODIFY)},
      {{6840, 6904}, d || !s.plan_right},  // the Plan pop-up (New, Import, Profile), Generate Plan...
      {{6892}, d || !s.plan_right || !any(r, RB_AUTH_CONFIG_MODIFY | kRequestRights | RB_AUTH_SEND | RB_AUTH_RETRIEVE)},
      {{6152, 6169, 6861, 6905},
       d || (no_build && !s.plan_right) ||
           (no_build && !any(r, RB_AUTH_CONFIG_MODIFY | kRequestRights | RB_AUTH_SEND | RB_AUTH_RETRIEVE))},
      {{6721, 6164, 6165, 6166}, d || !any(r, RB_AUTH_PREP_BUILD | RB_AUTH_SEND)},
      {{6153, 6720, 6163}, !any(r, RB_AUTH_PREP_BUILD | RB_AUTH_SEND)},
      {{6722, 6173}, no_build},
      {{6216}, d || !any(r, RB_AUTH_SEND)},
      {{6217, 6221}, d || !any(r, RB_AUTH_RETRIEVE)},
      {{6209, 6210, 6211, 6212}, !any(r, RB_AUTH_INSTALL)},
      {{6213}, d || !any(r, RB_AUTH_EXECUTE)},
      {{6214, 6215, 6752}, d || !any(r, RB_AUTH_AUTHORIZE) || any(r, RB_AUTH_OWN_TARGET)},
      {{6167}, d || !any(r, RB_AUTH_RETRIEVE) || any(r, RB_AUTH_NO_COMMS)},
      {{6306}, d || s.async_line},
      {{6801, 6822}, d},
      {{6707}, !d && (!any(r, RB_AUTH_ACTIVATE) || any(r, kAdminRights))},
      {{6750}, !any(r, RB_AUTH_INSTALL | RB_AUTH_EXECUTE) || !any(r, RB_AUTH_PREP_VIEW | RB_AUTH_PREP_BUILD)},
      {{6751},
       !any(r, RB_AUTH_SEND | RB_AUTH_RETRIEVE) ||
           !any(r, RB_AUTH_PREP_VIEW | RB_AUTH_PREP_BUILD | RB_AUTH_INSTALL | RB_AUTH_EXECUTE)},
  };
}

template <size_t N>
bool all_gone(const std::vector<unsigned>& removed, const unsigned (&items)[N]) {
  return std::all_of(std::begin(items), std::end(items), [&](unsigned id) {
    return std::find(removed.begin(), removed.end(), id) != removed.end();
  });
}

void add_once(std::vector<unsigned>& removed, unsigned id) {
  if (std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(id);
}

bool is_change_file(const short_cat_entry& e) { return !cat_is_data_file(e); }

uint32_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The 30 seconds of the refresh throttle, under the GUI's time scale.
uint32_t refresh_interval_ms() {
  return static_cast<uint32_t>(kRefreshSeconds * 1000 * corbel::Application::current().timeScale());
}

// A whole default settings record: the geometry, "All" and "*", list
// format 1, the target filter's mask "*" (over a slow line "NONE.NONE"
// and "NONE": moralst.h) and the user filter's three "*".
std::vector<uint8_t> default_record() {
  std::vector<uint8_t> bytes(CatalogWnd::kSettingsLength, 0);
  const common_cfg common{kDefaultWidth, kDefaultHeight, kDefaultX, kDefaultY};
  std::memcpy(bytes.data(), &common, sizeof common);
  GI_CATALOG_INFO filter{};
  filter.type = GI_CAT_TYPE_ALL;
  std::snprintf(filter.mask, sizeof filter.mask, "%s", list_default_dotted_filter());
  std::memcpy(bytes.data() + kFilterAt, &filter, sizeof filter);
  co::bytes::store32le(bytes.data() + kListFormatAt, 1);
  std::snprintf(reinterpret_cast<char*>(bytes.data() + kTargetFilterAt), 64, "%s", list_default_filter());
  rb_filter_udef users{};
  users.user[0] = users.profile[0] = users.target[0] = '*';
  std::memcpy(bytes.data() + kUserFilterAt, &users, sizeof users);
  return bytes;
}

// Made as a temporary of the constructor's call, which copies it.
class DefaultRecord {
 public:
  DefaultRecord() : bytes_(default_record()) {}
  common_cfg* get() { return reinterpret_cast<common_cfg*>(bytes_.data()); }

 private:
  std::vector<uint8_t> bytes_;
};

// The name of the GUI's own target, as the session's start data hold it.
struct OwnTarget {
  OwnTarget() { std::memcpy(name, tws->start_api_data + RB_ON_TARGET, sizeof name - 1); }
  char name[64] = {};
};

// An item whose dialog comes with later work: it says so in the trace.
// The local system's own target record in the target definition dialog:
// for update with the right to change the configuration, else to look at.
void show_own_configuration(CatalogWnd& w, unsigned) {
  OwnTarget own;
  if (ListWndController* controller = list_window_controller())
    controller->show_own_target(&w, own.name, CatalogWnd::kTitle, (gi_rights() & RB_AUTH_CONFIG_MODIFY) != 0 ? 1 : 3);
}

void not_built(CatalogWnd&, unsigned id) { UI_TRC(3, "cat_menu", "menu item %u has no dialog yet", id); }

// Data Access Key... (6820) and Target Access Key... (6821).
void show_access_keys(CatalogWnd& w, unsigned id) {
  if (ListWndController* controller = list_window_controller()) controller->show_access_keys(&w, id == 6820 ? 7056 : 7057);
}

// A request dialog of another room, through the master control.
void request_dialog(CatalogWnd& w, unsigned id) {
  if (ListWndController* controller = list_window_controller()) controller->show_request_dialog(&w, &w, id);
}

// The buttons of a network-management call, in their row's order, and
// their texts (the action button's comes from the call).
constexpr unsigned kActionButton = 4001, kDetailsButton = 4460, kIncludeButton = 5576, kRefreshButton = 4230,
                   kCancelButton = 2, kHelpButton = 4008;
constexpr unsigned kButtonRow[][2] = {{kActionButton, 3152}, {kDetailsButton, 3772}, {kIncludeButton, 3770},
                                      {kRefreshButton, 3074}, {kCancelButton, 3153}, {kHelpButton, 3154}};
constexpr unsigned kCallHelpPanel = 2864;

// The action button's text and the class code a call lists.
struct CallKind {
  uint32_t command;
  unsigned text;
  uint32_t type;
};
constexpr CallKind kCalls[] = {
    {6209, 3251, GI_CAT_SOFTWARE},  {6210, 3252, GI_CAT_SOFTWARE}, {6211, 3253, GI_CAT_SOFTWARE},
    {6212, 3261, GI_CAT_SOFTWARE},  {6213, 3255, GI_CAT_PROCEDURE}, {6862, 7547, GI_CAT_SOFTWARE},
    {6216, 3257, GI_CAT_TYPE_ALL}, {6167, 3258, GI_CAT_TYPE_ALL},  {6217, 3258, GI_CAT_TYPE_ALL},
    {6221, 3256, GI_CAT_TYPE_ALL}, {6214, 3107, GI_CAT_TYPE_ALL},  {6215, 3108, GI_CAT_TYPE_ALL},
};
CallKind call_kind(uint32_t command) {
  for (const CallKind& c : kCalls)
    if (c.command == command) return c;
  return {command, 3152, GI_CAT_TYPE_ALL};
}

std::string cat_dotted(const dc_glob& glob) {
  char text[80] = {};
  co_glob_to_dot(tws, text, &glob);
  return text;
}

// The include filter over the window's filter; OK opens the list anew.
void include(CatalogWnd& w, int fixed, unsigned short fixed_type) {
  IncludeCat dialog(&w, &w.catalogFilter(), fixed, fixed_type, 100);
  dialog.Show(0);
  if (dialog.GetResult() == 4001) w.entries().SetView(&w.catalogFilter());
}

// ---- Software Prerequisites ------------------------------------------------------

constexpr unsigned kUnableToRead = 3175, kDiscovered = 3575, kTypeNotSupported = 3557, kReadProgress = 3470,
                   kReadProgressHelp = 2269;

ProgressSteps read_steps;  // over the indicator of the read under way
void progress_step(void*, uint32_t, uint16_t step) { read_steps.step(step); }

// The prerequisites of the first selected change file: its catalog record,
// then the change file itself from the server.
void software_prerequisites(CatalogWnd& w, unsigned) {
  BaseContentsList* rows = w._list()->Contents();
  auto* row = rows != nullptr ? static_cast<short_cat_entry*>(rows->GetFirstSelected()) : nullptr;
  if (row == nullptr) return;
  dc_glob glob = row->glob;
  auto record = std::make_unique<cat_entry>();
  if (const short rc = rbapi_read_cat(&glob, record.get(), &w, CatalogWnd::kTitle); rc != 0) {
    MoraErrorBox(&w, CatalogWnd::kTitle, uc_readwrite_message(static_cast<uint16_t>(rc), kUnableToRead));
    w.RefreshCatalog(CatalogWnd::REFRESH_NEW_LIST);
    return;
  }
  uint16_t type = 0;
  if (uc_get_class_cft(tws, record->obj_type, &type, nullptr) != 0 || (type != 0 && type != 1 && type != 11)) {
    MoraErrorBox(&w, CatalogWnd::kTitle, record->flag2462 != 0 ? kDiscovered : kTypeNotSupported);
    return;
  }
  auto* summary = static_cast<cf_summary*>(co_malloc(tws, sizeof(cf_summary), CO_TSKMEM, "changefile"));
  if (summary == nullptr) return;
  std::memset(summary, 0, sizeof *summary);
  uint16_t rc = 0;
  {
    FollowedProgress progress(&w, read_steps, kReadProgress, kReadProgressHelp);
    GiHandOffRoad road(tws);
    rc = uc_read_cf(tws, &glob, tws->session_handle, summary, 0, cat_dotted(glob).c_str(), progress_step, 0, 100);
  }
  if (rc != 0)
    MoraErrorBox(&w, CatalogWnd::kTitle, uc_readwrite_message(rc, kUnableToRead));
  else if (ListWndController* controller = list_window_controller())
    controller->show_sw_prereqs(&w, summary);
  uc_clear_cf(tws, summary);
  co_free_int(tws, summary, "changefile");
}

short_cat_entry* first_selected(CatalogWnd& w) {
  BaseContentsList* rows = w._list()->Contents();
  return rows != nullptr ? static_cast<short_cat_entry*>(rows->GetFirstSelected()) : nullptr;
}

void open_first_selected(CatalogWnd& w, unsigned) {
  if (short_cat_entry* first = first_selected(w)) w.DoubleClick(first);
}

// ---- the plan commands ------------------------------------------------------------

// The plan editor's open modes of New, Profile and Import (Plan pop-up),
// and of Create another > As is and Update... on a catalogued plan.
constexpr std::pair<unsigned, int> kPlanCommands[] = {{6841, 1}, {6844, 2}, {6843, 3}, {6207, 5}, {6861, 7}};

void open_plan(CatalogWnd& w, short_cat_entry* entry, unsigned id) {
  const auto* c = std::find_if(std::begin(kPlanCommands), std::end(kPlanCommands),
                               [id](const auto& k) { return k.first == id; });
  if (c == std::end(kPlanCommands)) return;
  if (ListWndController* controller = list_window_controller()) controller->open_plan(&w, entry, c->second);
}

void new_plan(CatalogWnd& w, unsigned id) { open_plan(w, nullptr, id); }

// ---- the change-file commands -----------------------------------------------------

// Each change-file command's requested kind (1 refresh, 2 update, 3 fix,
// 4 as is) and open mode (1 new, 2 from a profile, 3 import, 5 create
// another, 6 update the entry).
struct ChangeFileCommand {
  unsigned id;
  int kind, open_mode;
};
constexpr ChangeFileCommand kChangeFileCommands[] = {
    {6154, 1, 1}, {6155, 2, 1}, {6156, 3, 1},                // Create New
    {6158, 4, 2}, {6159, 1, 2}, {6160, 2, 2}, {6161, 3, 2},  // Profile
    {6163, 4, 3}, {6164, 1, 3}, {6165, 2, 3}, {6166, 3, 3},  // Create From Change file
    {6204, 1, 5}, {6205, 2, 5}, {6206, 3, 5}, {6207, 4, 5},  // Create another
    {6861, 4, 6},                                            // Update...
};
constexpr int kOnEntry = 4;  // the open modes from here on work on the selected entry

// The data-file dialog's modes of the commands that open an entry.
constexpr DialogMode kDataFileAnother = 2, kDataFileUpdate = 4;
constexpr unsigned kDataFileTitle = 3025, kDataFileDetailsTitle = 3026;

void open_datafile(CatalogWnd& w, const dc_glob* name, unsigned title, DialogMode mode) {
  if (ListWndController* controller = list_window_controller()) controller->open_datafile(&w, name, title, mode);
}

void data_file(CatalogWnd& w, unsigned) { open_datafile(w, nullptr, kDataFileTitle, 0); }

void change_file(CatalogWnd& w, unsigned id) {
  const auto* c = std::find_if(std::begin(kChangeFileCommands), std::end(kChangeFileCommands),
                               [id](const ChangeFileCommand& k) { return k.id == id; });
  if (c == std::end(kChangeFileCommands)) return;
  short_cat_entry* entry = nullptr;
  if (c->open_mode >= kOnEntry) {
    if ((entry = first_selected(w)) == nullptr) return;
    // On a plan only Create another > As is and Update... have a meaning.
    if (cat_is_plan(*entry)) {
      open_plan(w, entry, id);
      return;
    }
    // Create another (As is) and Update... of a data file are its dialog's.
    if (cat_is_data_file(*entry) && (id == 6207 || id == 6861))
      return open_datafile(w, &entry->glob, kDataFileTitle, id == 6861 ? kDataFileUpdate : kDataFileAnother);
  }
  if (ListWndController* controller = list_window_controller())
    controller->open_changefile(&w, entry, c->kind, c->open_mode);
}

}  // namespace

// ---- the session and the menu's fitting ---------------------------------------

CatalogSession catalog_session() {
  CatalogSession s;
  if (tws == nullptr) return s;
  s.rights = gi_rights();
  s.plan_right = co::bytes::load32le(tws->start_api_data + RB_ON_PLAN_AUTH) != 0;
  if (const gi_shared_area* area = tws->shared_area) {
    s.disconnected = std::strncmp(area->server, "MYSELF", sizeof area->server) == 0;
    s.async_line = gi_load(area->async_line) != 0;
  }
  s.own_mobile = (co::bytes::load16le(tws->start_api_data + RB_ON_TARGET_TYPE) & DB_MOBILE) != 0;
  return s;
}

std::vector<unsigned int> catalog_menu_removals(const CatalogSession& session) {
  std::vector<unsigned> removed;
  for (const PruneRule& rule : prune_rules(session))
    if (rule.applies)
      for (unsigned id : rule.items) add_once(removed, id);
  if (all_gone(removed, kCatalogItems)) add_once(removed, kCatalogPopup);
  if (all_gone(removed, kSelectedItems)) {
    add_once(removed, kSelectedPopup);
    add_once(removed, kViewPopup);
  }
  const bool upper_gone = all_gone(removed, kSystemUpper), lower_gone = all_gone(removed, kSystemLower);
  if (upper_gone || lower_gone) add_once(removed, kSystemSeparator);
  if (upper_gone && lower_gone) add_once(removed, kSystemPopup);
  return removed;
}

std::vector<std::pair<unsigned int, int>> catalog_menu_enables(const CatalogMenuState& s) {
  const auto& sel = s.selected;
  const size_t n = sel.size();
  const bool one = n == 1;
  const bool some = n > 0;
  const short_cat_entry* e = one ? &sel.front() : nullptr;
  const bool plan = e != nullptr && cat_is_plan(*e);
  const bool change_file = e != nullptr && is_change_file(*e);
  const size_t c = static_cast<size_t>(std::count_if(sel.begin(), sel.end(), is_change_file));
  const bool build = any(s.rights, RB_AUTH_PREP_BUILD);
  const bool procedures = some && c == 0 && std::all_of(sel.begin(), sel.end(), cat_is_procedure);
  const bool plans = some && c == 0 && std::all_of(sel.begin(), sel.end(), cat_is_plan);
  std::vector<std::pair<unsigned, int>> out;
  auto set = [&out](std::initializer_list<unsigned> ids, bool on) {
    for (unsigned id : ids) out.emplace_back(id, on ? 1 : 0);
  };
  set({6170, 6171, 6176, 6207}, one);
  set({6169}, one && (plan || build));
  set({6172}, one && !plan);
  set({6177, 6860}, change_file);
  set({6861}, one && (build || plan));
  set({6204, 6205, 6206}, change_file && !plan);
  set({6173, 6216, 6217, 6221, 6214, 6215}, some);
  set({6905, 6209, 6210, 6211, 6212, 6862}, some && c == n);
  set({6213}, procedures);
  set({6892}, plans);
  set({6904}, change_file);
  set({6307}, s.auto_refresh == 0);
  set({6308}, s.auto_refresh != 0);
  set({6301}, s.rows <= 1000 && static_cast<int>(n) != s.rows);
  set({6302}, some);
  set({6809}, s.lan_validation != 1);
  set({6810}, s.lan_validation == 1);
  set({6907, 6908}, s.os_administrator);
  return out;
}

int catalog_call_refused(uint32_t command, uint32_t r) {
  switch (command) {
    case 6217: return !any(r, RB_AUTH_RETRIEVE) || any(r, RB_AUTH_NO_COMMS) ? 1 : 0;
    case 6209: case 6210: case 6211: case 6212: return !any(r, RB_AUTH_INSTALL) ? 1 : 0;
    case 6213: return !any(r, RB_AUTH_EXECUTE) ? 1 : 0;
    case 6214: case 6215:
      return !any(r, RB_AUTH_AUTHORIZE) || any(r, RB_AUTH_OWN_TARGET) ||
                     (any(r, RB_AUTH_BASE_SYSTEM) && !any(r, RB_AUTH_REMOTE_ADMIN)) ? 1 : 0;
    case 6216: return !any(r, RB_AUTH_SEND) ? 1 : 0;
    case 6221: return !any(r, RB_AUTH_RETRIEVE) ? 1 : 0;
    default: return 0;
  }
}

namespace {

// The bytes of a read: fewer over the slow asynchronous line.
uint32_t block_bytes() {
  return catalog_session().async_line ? CatalogEntries::kAsyncBlockBytes : CatalogEntries::kBlockBytes;
}
int entries_a_read() { return static_cast<int>((block_bytes() - RB_LIST_CAT_HEAD) / sizeof(short_cat_entry)); }

}  // namespace

// ---- the list source ----------------------------------------------------------

CatalogEntries::CatalogEntries(CatalogWnd* window)
    : CatalogListRows(kCatMaxItems, kCatMaxItems / entries_a_read(), 2, kCatWidths, block_bytes(),
                      sizeof(short_cat_entry), kView),
      window_(window) {
  UI_TRACE("CatalogEntries constructor");
  if (ColumnTitleBar* bar = window_->_columnTitleBar()) {
    bar->SetVariableCol(0);
    bar->SetColumnWidth(0, 65);
    bar->SetColumnWidth(1, 60);
    bar->SetColumnTitle(0, kNameTitle);
    bar->SetColumnTitle(1, kDescriptionTitle);
  }
  if (tws->virtual_controller != nullptr) tws->virtual_controller->AddVirtual(this);
}

CatalogEntries::~CatalogEntries() {
  UI_TRACE("CatalogEntries destructor");
  if (tws->virtual_controller != nullptr) tws->virtual_controller->RemoveVirtual(this);
  TerminateList();
}

uint16_t CatalogEntries::submit(uint8_t* block) {
  std::memcpy(block + RB_OFF_HANDLE, tws->session_handle, sizeof tws->session_handle);
  return gui_rbapi(block, window_, CatalogWnd::kTitle);
}

const uint8_t* CatalogEntries::currentSession() const { return tws->session_handle; }

void CatalogEntries::reopen() { open(&window_->catalogFilter()); }

void CatalogEntries::listBuilding(bool building) {
  window_->ChangePointer(building ? tws->busy_pointer : tws->normal_pointer);
}

void CatalogEntries::recordSelections() { window_->RecordSelections(); }

void CatalogEntries::replaceSelections() { window_->ReplaceSelections(0); }

unsigned CatalogEntries::readFailedMessage(uint16_t rc) const {
  return bad_rc_get_IDS(static_cast<int16_t>(rc), kReadFailed);
}

void CatalogEntries::showListError(unsigned messageId) {
  window_->RefreshCatalog(CatalogWnd::REFRESH_STOP);
  MoraErrorBox(window_, CatalogWnd::kTitle, messageId);
}

void CatalogEntries::SetView(const GI_CATALOG_INFO* filter) {
  UI_TRACE("CatalogEntries::SetView");
  beginView();
  open(filter);
  showView();
}

void CatalogEntries::open(const GI_CATALOG_INFO* filter) {
  uint8_t b[kSingleBytes];
  beginOpen(b, kSingleBytes, filter->mask, filter->type == GI_CAT_TYPE_ALL ? 0 : filter->type, kView, kRebuildMs);
  const uint32_t rights = gi_rights();
  if (rights & RB_AUTH_OWN_TARGET) std::memcpy(b + RB_LC_GROUP, tws->start_api_data + RB_ON_TARGET, 63);
  const uint16_t rc = any(rights, kListRights) ? submit(b) : RB_RC_NOT_AUTH;
  listOpened(b, rc, bad_rc_get_IDS(static_cast<int16_t>(rc), kOpenFailed));
}

uint16_t CatalogEntries::GetSingleFile(short_cat_entry* out, const char* name, short offset) {
  UI_TRACE("CatalogEntries::GetSingleFile");
  return readSingle(out, name != nullptr ? name : "", offset);
}

void* CatalogEntries::CopyItem(void* item) {
  void* copy = co_malloc(tws, sizeof(short_cat_entry), CO_TSKMEM, "Cat_copy");
  if (copy == nullptr) {
    MoraErrorBox(window_, CatalogWnd::kTitle, kOutOfMemory);
    return nullptr;
  }
  std::memcpy(copy, item, sizeof(short_cat_entry));
  return copy;
}

void CatalogEntries::SelectionsRunOut() { MoraErrorBox(window_, CatalogWnd::kTitle, kTooManySelections); }

void CatalogEntries::QueryItemText(TextOut& out, void* item, int column) {
  const auto* e = static_cast<const short_cat_entry*>(item);
  std::string cell = "????";
  if (column == 0) cell = cat_dotted(e->glob);
  if (column == 1) cell.assign(e->description, strnlen(e->description, sizeof e->description));
  out.put(cell);
}

void CatalogEntries::ColListBoxSel(void*, int) {
  selectedChangeFiles_ = 0;
  for (void* i = GetFirstSelected(); i != nullptr; i = GetNextSelected(i))
    if (!cat_is_data_file(*static_cast<const short_cat_entry*>(i))) ++selectedChangeFiles_;
  window_->UpdateButtonState();
}

void CatalogEntries::ColListBoxClk(void* item) { window_->DoubleClick(static_cast<short_cat_entry*>(item)); }

void CatalogEntries::SliderMove(int width) {
  if (ColumnTitleBar* bar = window_->_columnTitleBar()) bar->SetColumnWidth(0, static_cast<unsigned>(width));
}

// ---- Activate ----------------------------------------------------------------------

namespace {

constexpr uint32_t kSrNowFlag = 0x04;
constexpr uint16_t kEnteredStartDate = 0x04, kEnteredStartTime = 0x08, kEnteredEndDate = 0x10,
                   kEnteredEndTime = 0x20;
constexpr unsigned kTargetsTitle = 3113, kHandlerNotStarted = 7318, kSchedulerNotStarted = 3539;
constexpr uint16_t kCatSchedulerWarning = 0x4005;

using gi_sr::put_time;
using gi_sr::time_at;
bool date_before(const sched_time& a, const sched_time& b) {
  return std::tuple(a.year, a.month, a.day) < std::tuple(b.year, b.month, b.day);
}

// The execution window's start and end from the dialog's choice, by the
// schedule time already in the block.
void activate_window(uint8_t* b, const ActivateChoice& c) {
  sched_time start = gi_date_set(&c.start) ? gi_no_window_start() : c.start;
  if (!gi_date_set(&c.start)) {
    if (c.destination_time && !(c.entered & kEnteredStartTime)) start.hour = start.minute = start.second = 0;
    if (date_before(start, time_at(b, RB_SR_SCHEDULE)) && !(c.entered & kEnteredStartDate))
      gi_next_day(&start, time_at(b, RB_SR_SCHEDULE));
  }
  put_time(b, RB_SR_NOT_BEFORE, start);
  sched_time end = gi_date_set(&c.end) ? gi_no_window_end() : c.end;
  if (!gi_date_set(&c.end)) {
    if (c.destination_time && !(c.entered & kEnteredEndTime)) {
      end.hour = 23;
      end.minute = end.second = 59;
    }
    if (date_before(end, start) && !(c.entered & kEnteredEndDate)) gi_next_day(&end, start);
  }
  put_time(b, RB_SR_NOT_AFTER, end);
}

}  // namespace

uint16_t catalog_activate_block(uint8_t* b, const ActivateChoice& c, const sched_time& now) {
  UI_TRACE("catalog_activate_block");
  gi_sr::begin(b, GI_ACTIVATE_LEN);
  gi_sr::put_empty_names(b);
  gi_sr::put_list(b, V_TARGET_LIST, 1, GiSrEnd::kMarker);
  const bool now_taken = gi_date_set(&c.schedule);
  put_time(b, RB_SR_SCHEDULE, now_taken ? now : c.schedule);
  co::bytes::store16le(b + RB_SR_LOCAL_TIME, c.target_time);
  activate_window(b, c);
  co::bytes::store16le(b + RB_SR_REC_KIND, 0);
  co::bytes::store16le(b + RB_SR_PRIORITY, c.priority);
  co::bytes::store32le(b + RB_SR_HELD, c.hold ? 2 : 1);
  co::bytes::store16le(b + RB_SR_ACTION, 0);
  if (now_taken) co::bytes::store32le(b + RB_SR_FLAGS, co::bytes::load32le(b + RB_SR_FLAGS) | kSrNowFlag);
  if (c.target_time == 1) {
    UI_TRC(3, "catalog_activate_block", "Set default values for execution date&time at ORIGIN");
    date_time start, end, schedule;
    std::memcpy(&start, b + RB_SR_NOT_BEFORE, sizeof start);
    std::memcpy(&end, b + RB_SR_NOT_AFTER, sizeof end);
    std::memcpy(&schedule, b + RB_SR_SCHEDULE, sizeof schedule);
    if (const uint16_t rc = co_set_datime_deflt(tws, &start, &end, &schedule, 0); rc != 0) return rc;
    std::memcpy(b + RB_SR_NOT_BEFORE, &start, sizeof start);
    std::memcpy(b + RB_SR_NOT_AFTER, &end, sizeof end);
  }
  gi_sr::put_originator(b);
  mrx_date date{};
  mrx_time time{};
  OS_GETDATE(&date);
  OS_GETTIME(&time);
  std::memcpy(b + RB_SR_SUBMITTED, &date, 4);
  std::memcpy(b + RB_SR_SUBMITTED + 4, &time, 4);
  return 0;
}

std::pair<unsigned int, unsigned int> catalog_activate_notice(uint16_t rc, int warned) {
  if (warned != 0) return {CatalogWnd::kTitle, kHandlerNotStarted};
  if (rc == kCatSchedulerWarning) return {kTargetsTitle, kSchedulerNotStarted};
  return {0, 0};
}

void catalog_activate_result(results_entry* row, const uint8_t* block, uint16_t rc) {
  if (rc == 0 || rc == kCatSchedulerWarning) {
    req_id id;
    std::memcpy(&id, block + RB_SR_ENTRY + offsetof(QUEUE_ENTRY, req_id), sizeof id);
    char text[CO_REQID_TEXT_LEN] = {};
    co_bld_reqid(tws, &id, text);
    std::snprintf(row->text, sizeof row->text, "%s", text);
  } else {
    get_error_code(rc, row->text, sizeof row->text);
  }
  std::memset(row->reserved, 0, sizeof row->reserved);
}

namespace {

// What the schedule options dialog of Activate chose; false when it was
// not ended with OK.
bool choose_activation(CatalogWnd& w, ActivateChoice& choice) {
  constexpr unsigned kActivateTargets = 3081;
  ScheduleInterfaceDlg dialog(&w, ScheduleInterfaceDlg::kRequest, ScheduleInterfaceDlg::kTitle, kActivateTargets, 3, 1,
                              &choice.schedule, &choice.start, &choice.end, 0, 0, 0);
  dialog.Show(0);
  if (dialog.GetResult() != 4001) return false;
  choice.priority = static_cast<uint16_t>(dialog.GetPriority());
  choice.hold = dialog.GetHoldExec() != 0;
  choice.target_time = dialog.GetTargetTime();
  choice.entered = dialog.date_time_checked;
  choice.destination_time = dialog.destination_ != nullptr && dialog.destination_->isChecked() != 0;
  return true;
}

// Activate (6707): one request for the session's own target at the time
// the schedule options chose, its result in the results list.
void catalog_activate(CatalogWnd& w, unsigned) {
  ActivateChoice choice;
  if (!choose_activation(w, choice)) return;
  sched_time now{};
  if (gi_date_set(&choice.schedule) && rbapi_date_time(&now, &w, CatalogWnd::kTitle) != 0) return;
  auto block = std::make_unique<rb_sched_request>();
  if (catalog_activate_block(block->block, choice, now) != 0) return;
  OwnTarget own;
  results_entry result{};
  int warned = 0;
  const auto rc = static_cast<uint16_t>(rbapi_activate_target(own.name, 32, block.get(), 0, 1, &choice.schedule, 0x10, 0,
                                                              &result, &warned, choice.priority, &w,
                                                              CatalogWnd::kTitle));
  if (const auto [title, message] = catalog_activate_notice(rc, warned); message != 0) MoraInfoBox(&w, title, message);
  catalog_activate_result(&result, block->block, rc);
  UI_TRC(3, "cat_menu", "activate: rc %u '%.100s'", rc, result.text);
  show_request_results(&w, &result, 1);
}

// Connect... and Disconnect... of the GUI's own target, a mobile one.
void catalog_connect(CatalogWnd& w, unsigned) {
  OwnTarget own;
  if (ListWndController* controller = list_window_controller()) controller->show_connect_window(&w, own.name, true);
}

void catalog_disconnect(CatalogWnd& w, unsigned) {
  OwnTarget own;
  if (ListWndController* controller = list_window_controller()) controller->show_connect_window(&w, own.name, false);
}

}  // namespace

// ---- the command table ----------------------------------------------------------

// One line per menu item: its id and what choosing it does. Items that are
// not here (Select all, Deselect all, the Windows and Help pop-ups) go to
// the list-window base.
const std::vector<CatalogWnd::Command>& CatalogWnd::commands() {
  static const std::vector<Command> table = {
      {6153, data_file},  // Data file...
      {6154, change_file}, {6155, change_file}, {6156, change_file},  // Create New
      {6163, change_file}, {6164, change_file}, {6165, change_file}, {6166, change_file},  // From change file
      {6158, change_file}, {6159, change_file}, {6160, change_file}, {6161, change_file},  // Profile
      {6167, request_dialog},  // Retrieve... (Catalog)
      {6841, new_plan}, {6843, new_plan}, {6844, new_plan},  // Plan: New, Import, Profile
      {6171, open_first_selected}, {6176, open_first_selected},
      {6172, catalog_history}, {6177, catalog_history},
      {6207, change_file}, {6204, change_file}, {6205, change_file}, {6206, change_file},  // Create another
      {6861, change_file},  // Update...
      {6173, catalog_uncatalog},
      {6860, software_prerequisites},
      {6209, request_dialog}, {6210, request_dialog}, {6211, request_dialog}, {6212, request_dialog},
      {6862, request_dialog},
      {6213, request_dialog}, {6892, request_dialog}, {6216, request_dialog}, {6217, request_dialog}, {6221, request_dialog},
      {6214, request_dialog}, {6215, request_dialog},
      {6905, catalog_unbuild},
      {6895, request_dialog}, {6896, request_dialog}, {6897, request_dialog}, {6898, request_dialog},  // Distribution
      {6820, show_access_keys}, {6821, show_access_keys},  // Authorization
      {6822, [](CatalogWnd& w, unsigned) {  // User...
         if (ListWndController* controller = list_window_controller()) controller->show_users(&w, &w.userFilter());
       }},
      {6809, catalog_validate_lan}, {6810, catalog_validate_lan},
      {6712, [](CatalogWnd& w, unsigned) {  // Status...
         if (ListWndController* controller = list_window_controller()) controller->show_own_target_status(&w);
       }},
      {6707, catalog_activate},  // Activate...
      {6174, show_own_configuration}, {6178, show_own_configuration},  // Open configuration Details
      {6175, catalog_own_history}, {6179, catalog_own_history},  // Open configuration History
      {6303, [](CatalogWnd& w, unsigned) { include(w, 0, 0); }},
      {6307, [](CatalogWnd& w, unsigned) { w.RefreshCatalog(REFRESH_START); }},
      {6308, [](CatalogWnd& w, unsigned) { w.RefreshCatalog(REFRESH_STOP); }},
      {6309, [](CatalogWnd& w, unsigned) { w.RefreshCatalog(REFRESH_NOW); }},
      {6907, catalog_start_engine},  // Start the system
      {6908, catalog_stop_engine},
      {6904, catalog_generate_plan},  // Generate Plan...
      {6950, catalog_connect}, {6951, catalog_disconnect},  // System: Connect..., Disconnect...
      {6823, [](CatalogWnd& w, unsigned) {  // Authorization Profile...
         if (ListWndController* controller = list_window_controller()) controller->show_auth_profiles(&w);
       }},
  };
  return table;
}

// ---- the window -------------------------------------------------------------------

CatalogWnd::CatalogWnd(int nm_call)
    : ListWnd(3002, 50, 2, 0, nullptr, kSettingsLength, DefaultRecord().get(), 1, nm_call),
      nmCall_(nm_call) {
  UI_TRACE("CatalogWnd constructor");
  entries_ = std::make_unique<CatalogEntries>(this);
  _list()->SetContents(entries_.get());
  _list()->ToTop();
  if (nmCall_ == 0) {
    menu_ = std::make_unique<MoraMenu>(kMenuId, kListWindowKind);
    ChangeMenu(menu_.get());
    for (unsigned id : catalog_menu_removals(catalog_session())) menu_->DeleteItem(id);
  } else if (const gi_shared_area* area = tws->shared_area;
             area != nullptr && catalog_call_refused(gi_load(area->nm_command), gi_rights()) != 0) {
    MoraErrorBox(this, kTitle, kNotAuthorized);
    if (ListWndController* controller = list_window_controller()) controller->quit();
  }
  readSettings();
  if (nmCall_ != 0 && tws->shared_area != nullptr) buildButtonRow(gi_load(tws->shared_area->nm_command));
  if (autoRefresh_ != 0) RefreshCatalog(REFRESH_START);
  entries_->SetView(&catalogFilter_);
  focusPending_ = entries_->listHandle() != 0 ? 1 : 0;
}

CatalogWnd::~CatalogWnd() {
  UI_TRACE("CatalogWnd destructor");
  if (nmCall_ == 0) save_data(1);
  freeRecorded();
  _list()->SetContents(nullptr);
  entries_.reset();
}

void CatalogWnd::buildButtonRow(uint32_t command) {
  UI_TRACE("CatalogWnd::buildButtonRow");
  const CallKind kind = call_kind(command);
  catalogFilter_.type = kind.type;
  const Dimension list = _list()->GetControl()->GetSize();
  const int w = list.Width() / 7, h = list.Height() / 15;
  for (size_t k = 0; k < std::size(kButtonRow); ++k) {
    const unsigned id = kButtonRow[k][0];
    auto button = std::make_unique<PushButton>(this, ResID(id),
                                               Point(10 + static_cast<int>(k) * (w + list.Width() / 70), 10),
                                               Dimension(w, h));
    button->SetText(ResString(ResID(id == kActionButton ? kind.text : kButtonRow[k][1]), 40));
    buttons_.push_back(std::move(button));
  }
  UpdateButtonState();
}

void CatalogWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("CatalogWnd::ButtonClick");
  const unsigned id = event.GetControlID();
  switch (id) {
    case kCancelButton:
      if (_thisApp != nullptr) _thisApp->Quit();
      break;
    case kHelpButton: _help()->Show(this, kCallHelpPanel, 0); break;
    case kRefreshButton: RefreshCatalog(REFRESH_NOW); break;
    case kDetailsButton: open_first_selected(*this, kDetailsButton); break;
    case kIncludeButton: {
      const uint32_t command = gi_load(tws->shared_area->nm_command);
      const bool any_type = command == 6214 || command == 6215 || command == 6216 || command == 6217 || command == 6221;
      include(*this, 1, any_type ? GI_CAT_TYPE_ALL : 0);
      break;
    }
    case kActionButton: {
      // The call's command, as its menu item would run it.
      const uint32_t command = gi_load(tws->shared_area->nm_command);
      if (!run_command(command)) not_built(*this, command);
      break;
    }
    default: break;
  }
}

void CatalogWnd::KeyDown(KeyEvt event) {
  if (event.Character() == 0 || event.Character() > 0x7F) {
    event._setResult(0);
    return;
  }
  entries_->CharacterPress(static_cast<char>(event.Character()));
}

void CatalogWnd::freeRecorded() {
  if (recorded_ != nullptr) {
    UI_TRC(3, "CatalogWnd", "Throwing away recorded selections");
    co_free_int(tws, recorded_, "Rec_sel");
  }
  recorded_ = nullptr;
  recordedCount_ = 0;
}

void CatalogWnd::RecordSelections() {
  UI_TRACE("CatalogWnd::RecordSelections");
  freeRecorded();
  const int n = entries_->GetNoSelected();
  if (n <= 0) return;
  recorded_ = static_cast<rb_vc_glob*>(co_malloc(tws, sizeof(rb_vc_glob) * static_cast<uint32_t>(n), CO_TSKMEM, "Rec_sel"));
  if (recorded_ == nullptr) {
    UI_TRC(4, "CatalogWnd::RecordSelections", "no memory: the selections are not restored");
    return;
  }
  for (void* item = entries_->GetFirstSelected(); item != nullptr && recordedCount_ < n;
       item = entries_->GetNextSelected(item)) {
    recorded_[recordedCount_] = rb_vc_glob{};
    recorded_[recordedCount_++].glob = static_cast<const short_cat_entry*>(item)->glob;
  }
}

void CatalogWnd::ReplaceSelections(int check_context) {
  constexpr const char* kFn = "CatalogWnd::ReplaceSelections";
  UI_TRACE(kFn);
  if (recordedCount_ == 0) return;
  if (!entries_->selectionsCheckable()) {
    UI_TRC(3, kFn, "the list is still building: the selections are checked once it is complete");
    return;
  }
  uint32_t handle = entries_->listHandle();
  if (const short rc = rbapi_view_cat(handle != 0 ? &handle : nullptr, kView, recordedCount_, recorded_, this, kTitle);
      rc != 0) {
    UI_TRC(4, kFn, "rc from rbapi_view_cat = %x", rc);
    return;
  }
  for (uint16_t i = 0; i < recordedCount_; ++i) {
    if (recorded_[i].result == 1) continue;
    for (void* item = entries_->GetFirstSelected(); item != nullptr; item = entries_->GetNextSelected(item)) {
      if (std::memcmp(&static_cast<const short_cat_entry*>(item)->glob, &recorded_[i].glob, sizeof(dc_glob)) != 0)
        continue;
      if (check_context == 0 || entries_->IsInContext(item) == 0) entries_->DeSelectItem(item);
      break;
    }
  }
}

unsigned short CatalogWnd::get_selections(GI_CATALOG_ENTRY** out, short* count) {
  UI_TRACE("CatalogWnd::get_selections");
  RecordSelections();
  ReplaceSelections(1);
  const int n = entries_->GetNoSelected();
  *count = static_cast<short>(n);
  *out = nullptr;
  if (n <= 0) return 0;
  *out = static_cast<GI_CATALOG_ENTRY*>(
      co_malloc(tws, sizeof(GI_CATALOG_ENTRY) * static_cast<uint32_t>(n), CO_TSKMEM, "catalog_sel"));
  if (*out == nullptr) {
    *count = 0;
    return kCatNoMemory;
  }
  int i = 0;
  for (void* item = entries_->GetFirstSelected(); item != nullptr && i < n; item = entries_->GetNextSelected(item), ++i) {
    GI_CATALOG_ENTRY& e = (*out)[i];
    e = GI_CATALOG_ENTRY{};
    e.entry = *static_cast<const short_cat_entry*>(item);
    co_glob_to_dot(tws, e.name, &e.entry.glob);
  }
  return 0;
}

void CatalogWnd::readSettings() {
  const uint8_t* record = _settings();
  if (nmCall_ == 0) {
    std::memcpy(&catalogFilter_, record + kFilterAt, sizeof catalogFilter_);
    catalogFilter_.mask[sizeof catalogFilter_.mask - 1] = '\0';
    listFormat_ = co::bytes::load32le(record + kListFormatAt);
  } else {
    catalogFilter_.type = GI_CAT_TYPE_ALL;
    catalogFilter_.mask[0] = '*';
  }
  std::memcpy(&targetFilter_, record + kTargetFilterAt, sizeof targetFilter_);
  std::memcpy(&userFilter_, record + kUserFilterAt, sizeof userFilter_);
  autoRefresh_ = static_cast<int32_t>(co::bytes::load32le(record + kAutoRefreshAt)) != 0 ? 1 : 0;
  const CatalogSession session = catalog_session();
  if (session.disconnected || session.async_line) autoRefresh_ = 0;
}

void CatalogWnd::save_data(int keep_only) {
  UI_TRACE("CatalogWnd::save_data");
  uint8_t* record = _settings();
  std::memcpy(record + kFilterAt, &catalogFilter_, sizeof catalogFilter_);
  co::bytes::store32le(record + kAutoRefreshAt, static_cast<uint32_t>(autoRefresh_));
  co::bytes::store32le(record + kListFormatAt, listFormat_);
  std::memcpy(record + kTargetFilterAt, &targetFilter_, sizeof targetFilter_);
  std::memcpy(record + kUserFilterAt, &userFilter_, sizeof userFilter_);
  if (keep_only == 0) StretchTopAppWnd::save_data(0);
  if (entries_ != nullptr && entries_->listHandle() != 0) entries_->TerminateList();
}

void CatalogWnd::Close(Event) {
  UI_TRACE("CatalogWnd::Close");
  if (ListWndController* controller = list_window_controller()) controller->close_window(kListWindowKind);
}

void CatalogWnd::BackgroundTimer() { RefreshCatalog(REFRESH_TIMER); }

void CatalogWnd::RefreshCatalog(RefreshOptions option) {
  UI_TRACE("CatalogWnd::RefreshCatalog");
  if (option == REFRESH_NOW && entries_->listHandle() == 0 && !catalog_session().disconnected)
    option = REFRESH_NEW_LIST;
  if (entries_->backgroundDisabled() != 0 && (option == REFRESH_NOW || option == REFRESH_NEW_LIST))
    entries_->enableBackground();
  switch (option) {
    case REFRESH_NOW:
      RecordSelections();
      entries_->GetRefreshGFN();
      entries_->Refresh(0);
      ReplaceSelections(0);
      break;
    case REFRESH_NEW_LIST:
      entries_->SetView(&catalogFilter_);
      RefreshCatalog(REFRESH_NOW);
      break;
    case REFRESH_TIMER: {
      if (autoRefresh_ == 0 || entries_->backgroundDisabled() != 0) return;
      const uint32_t now = now_ms();
      if (now - lastRefresh_ < refresh_interval_ms()) return;
      RefreshCatalog(REFRESH_NOW);
      lastRefresh_ = now;
      break;
    }
    case REFRESH_START:
      autoRefresh_ = 1;
      lastRefresh_ = now_ms();
      if (entries_->backgroundDisabled() == 0) RefreshCatalog(REFRESH_NOW);
      break;
    case REFRESH_STOP: autoRefresh_ = 0; break;
  }
  if (focusPending_ != 0 && entries_->GetCount() > 0) {
    focusPending_ = 0;
    _list()->SetFocus();
  }
}

void CatalogWnd::UpdateButtonState() {
  UI_TRACE("CatalogWnd::UpdateButtonState");
  if (buttons_.empty()) return;
  if (entries_->GetNoSelected() > 0)
    buttons_.front()->Enable();
  else
    buttons_.front()->Disable();
}

void CatalogWnd::DoubleClick(short_cat_entry* entry) {
  UI_TRACE("CatalogWnd::DoubleClick");
  if (entry == nullptr || !any(gi_rights(), kOpenRights)) return;
  if (cat_is_plan(*entry)) {
    if (ListWndController* controller = list_window_controller()) controller->open_plan(this, entry, 4);  // display
  } else if (cat_is_data_file(*entry)) {
    open_datafile(*this, &entry->glob, kDataFileDetailsTitle, kDisplayMode);
  } else if (ListWndController* controller = list_window_controller()) {
    controller->open_changefile(this, entry, 4, 4);  // as is, details
  }
}

uint16_t CatalogWnd::cf_last_type() {
  const uint8_t* record = _settings();
  return record != nullptr ? co::bytes::load16le(record + kLastCfTypeAt) : 0;
}

void CatalogWnd::cf_set_last_type(uint16_t type) {
  if (uint8_t* record = _settings()) co::bytes::store16le(record + kLastCfTypeAt, type);
}

std::vector<short_cat_entry> CatalogWnd::selectedRows() {
  std::vector<short_cat_entry> rows;
  BaseContentsList* contents = _list()->Contents();
  if (contents == nullptr) return rows;
  for (void* item = contents->GetFirstSelected(); item != nullptr; item = contents->GetNextSelected(item))
    rows.push_back(*static_cast<const short_cat_entry*>(item));
  return rows;
}

void CatalogWnd::MenuInit(MenuInitEvt) {
  UI_TRACE("CatalogWnd::MenuInit");
  if (menu_ == nullptr) return;
  char os_user[17] = {};
  co_get_os_user(tws, os_user);
  UI_TRC(4, "CatalogWnd::MenuInit", "USER = %s", os_user);
  CatalogMenuState state;
  state.selected = selectedRows();
  BaseContentsList* contents = _list()->Contents();
  state.rows = contents != nullptr ? contents->GetCount() : 0;
  state.rights = gi_rights();
  state.auto_refresh = autoRefresh_;
  state.lan_validation = tws->lan_authorization;
  state.os_administrator = co_is_os_admin(os_user);
  for (const auto& [id, on] : catalog_menu_enables(state)) ChangeMenuStatus(menu_.get(), id, on);
}

bool CatalogWnd::run_command(unsigned id) {
  const auto& table = commands();
  const auto it = std::find_if(table.begin(), table.end(), [id](const Command& c) { return c.id == id; });
  if (it == table.end()) return false;
  it->action(*this, id);
  return true;
}

void CatalogWnd::MenuCommand(MenuCommandEvt event) {
  UI_TRACE("cat_menu");
  if (!run_command(event.GetItemID())) ListWnd::MenuCommand(event);
}
