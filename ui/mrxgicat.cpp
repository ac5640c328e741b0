// The catalog window (mrxgicat.h).
#include "ui/mrxgicat.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/ident.h"
#include "platform/corbel/app.h"
#include "ui/gi_area.h"
#include "ui/gi_tws.h"
#include "ui/morabox.h"

namespace {

// Rights of the session word, by value.
constexpr uint32_t kConfigView = 0x01, kConfigModify = 0x02, kPrepView = 0x04, kPrepBuild = 0x08,
                   kInstall = 0x10, kExecute = 0x20, kAuthorize = 0x40, kActivate = 0x80, kSend = 0x100,
                   kRetrieve = 0x200, kSysAdminView = 0x1000, kSysAdminModify = 0x2000, kBaseNode = 0x10000,
                   kNoComms = 0x40000, kOwnTarget = 0x80000, kRemoteAdmin = 0x100000, kAllRequests = 0x400000;
constexpr uint32_t kEightRights = 0xFF;       // 0x01 to 0x80
constexpr uint32_t kRequestRights = 0xF0;     // install, execute, authorize, activate
// kSysAdminView is left out, which lets the rule for item 6712 recognise a session that may view
// system administration but holds none of these rights.
constexpr uint32_t kAdminRights = kConfigView | kConfigModify | kSend | kRetrieve | kSysAdminModify | kAllRequests;
// The one right of the low eight that is missing is kConfigView: a session with rights 0x01 sees
// the rows, but DoubleClick turns it away.
constexpr uint32_t kOpenRights = 0xFE;        // 0x02 to 0x80: a row may be opened

constexpr int32_t kDefaultWidth = 600, kDefaultHeight = 400, kDefaultX = 20, kDefaultY = 20;
// Byte offsets in the settings record. default_record, readSettings and save_data all use them, so
// a changed offset changes the meaning of records already stored.
constexpr size_t kFilterAt = 16, kAutoRefreshAt = 88, kListFormatAt = 92, kTargetFilterAt = 100,
                 kUserFilterAt = 4352;
// Ties the struct sizes to the record layout: 100 + 4252 = 4352 and 4352 + 96 = 4448. If either
// filter struct grows, the build stops here instead of the copies overlapping or running past the
// record.
static_assert(kUserFilterAt + sizeof(rb_filter_udef) == CatalogWnd::kSettingsLength &&
              kTargetFilterAt + sizeof(rb_filter_tg) == kUserFilterAt);
constexpr unsigned kListWindowKind = 4;
constexpr int kRefreshSeconds = 30;
constexpr unsigned kNotAuthorized = 3771;

// The popups whose items pruning may empty, and what counts as an item.
constexpr unsigned kCatalogPopup = 6150, kSelectedPopup = 6168, kViewPopup = 6151, kSystemPopup = 6723,
                   kSystemSeparator = 6753;
constexpr unsigned kCatalogItems[] = {6153, 6722, 6167};
constexpr unsigned kSelectedItems[] = {6170, 6176, 6177, 6169, 6173, 6861, 6860, 6209, 6210, 6211,
                                       6212, 6892, 6213, 6862, 6216, 6217, 6221, 6214, 6215, 6905};
constexpr unsigned kSystemUpper[] = {6801, 6808, 6822};
constexpr unsigned kSystemLower[] = {6712, 6707, 6715, 6178, 6179};

bool any(uint32_t rights, uint32_t mask) { return (rights & mask) != 0; }

// One pruning rule: the items it removes when it applies.
struct PruneRule {
  // A rule may remove several items at once; they stand or fall together.
  std::vector<unsigned> items;
  bool applies;
};

// Builds the rules with their conditions already worked out for one session, so the caller only
// has to read applies. Conditions are written as reasons to remove an item, not to keep it.
std::vector<PruneRule> prune_rules(const CatalogSession& s) {
  const uint32_t r = s.rights;
  const bool d = s.disconnected;
  const bool no_build = !any(r, kPrepBuild);
  // Most conditions are simple, but 6179 is worth tracing. kInstall alone (0x10) meets none of its
  // three alternatives, so the item stays; adding kSend (0x110) meets the second and removes it;
  // kPrepView alone (0x04) meets the third and also removes it. Being disconnected removes many
  // items, yet the rule for 6707 applies only while connected.
  return {
      {{6724}, d || !any(r, kExecute | kSend | kRetrieve)},
      {{6895}, !any(r, kSend)},
      {{6896, 6897}, !any(r, kRetrieve)},
      {{6898}, !any(r, kExecute)},
      {{6176}, any(r, kConfigModify | kRequestRights) || (any(r, kConfigView) && !any(r, kPrepView | kPrepBuild))},
      {{6177, 6178, 6715}, any(r, kEightRights)},
      {{6179}, any(r, kConfigView | kConfigModify) ||
                   (any(r, kPrepView | kPrepBuild | kRequestRights) && any(r, kSend | kRetrieve | kSysAdminModify | kAllRequests)) ||
                   (any(r, kPrepView | kPrepBuild) && !any(r, kRequestRights))},
      {{6170}, !any(r, kConfigModify) && !any(r, kRequestRights) && any(r, kConfigView | kPrepView | kPrepBuild)},
      {{6860}, d || (r & kEightRights) == kConfigView},
      {{6712}, !(any(r, kSysAdminView) && !any(r, kAdminRights))},
      {{6862}, !any(r, kConfigModify)},
      {{6808}, d || !any(r, kConfigModify | kSysAdminModify)},
      {{6892}, d || !s.plan_right || !any(r, kConfigModify | kRequestRights | kSend | kRetrieve)},
      {{6152, 6169, 6861, 6905},
       d || (no_build && !s.plan_right) || (no_build && !any(r, kConfigModify | kRequestRights | kSend | kRetrieve))},
      {{6721, 6164, 6165, 6166}, d || !any(r, kPrepBuild | kSend)},
      {{6153, 6720, 6163}, !any(r, kPrepBuild | kSend)},
      {{6722, 6173}, no_build},
      {{6216}, d || !any(r, kSend)},
      {{6217, 6221}, d || !any(r, kRetrieve)},
      {{6209, 6210, 6211, 6212}, !any(r, kInstall)},
      {{6213}, d || !any(r, kExecute)},
      {{6214, 6215, 6752}, d || !any(r, kAuthorize) || any(r, kOwnTarget)},
      {{6167}, d || !any(r, kRetrieve) || any(r, kNoComms)},
      {{6306}, d || s.async_line},
      {{6801, 6822}, d},
      {{6707}, !d && (!any(r, kActivate) || any(r, kAdminRights))},
      {{6750}, !any(r, kInstall | kExecute) || !any(r, kPrepView | kPrepBuild)},
      {{6751}, !any(r, kSend | kRetrieve) || !any(r, kPrepView | kPrepBuild | kInstall | kExecute)},
  };
}

// True when every id in the array has been removed already, so it must be asked after the rules
// have run.
template <size_t N>
bool all_gone(const std::vector<unsigned>& removed, const unsigned (&items)[N]) {
  return std::all_of(std::begin(items), std::end(items), [&](unsigned id) {
    return std::find(removed.begin(), removed.end(), id) != removed.end();
  });
}

// Keeps the list free of repeats, so the caller's DeleteItem runs once per id even if two rules
// come to name the same item.
void add_once(std::vector<unsigned>& removed, unsigned id) {
  if (std::find(removed.begin(), removed.end(), id) == removed.end()) removed.push_back(id);
}

// Everything without the data-file mark counts, whatever its class code. A plan or procedure
// lacking the mark is therefore a change file too, which catalog_menu_enables has to take into
// account.
bool is_change_file(const short_cat_entry& e) { return !cat_is_data_file(e); }

uint32_t now_ms() {
  using namespace std::chrono;
  // Cutting to 32 bits makes the value wrap after about 49.7 days, so two readings may be
  // subtracted as unsigned numbers but not compared with < or >.
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The 30 seconds of the refresh throttle, under the GUI's time scale.
uint32_t refresh_interval_ms() {
  return static_cast<uint32_t>(kRefreshSeconds * 1000 * corbel::Application::current().timeScale());
}

// A whole default settings record: the geometry, "All" and "*", list
// format 1, the target filter's mask "*" and the user filter's three "*".
std::vector<uint8_t> default_record() {
  // The zero fill matters: it leaves auto refresh off and terminates the one-character masks
  // written below.
  std::vector<uint8_t> bytes(CatalogWnd::kSettingsLength, 0);
  const common_cfg common{kDefaultWidth, kDefaultHeight, kDefaultX, kDefaultY};
  std::memcpy(bytes.data(), &common, sizeof common);
  GI_CATALOG_INFO filter{};
  filter.type = GI_CAT_TYPE_ALL;
  filter.mask[0] = '*';
  std::memcpy(bytes.data() + kFilterAt, &filter, sizeof filter);
  co::bytes::store32le(bytes.data() + kListFormatAt, 1);
  bytes[kTargetFilterAt] = '*';
  rb_filter_udef users{};
  users.user[0] = users.profile[0] = users.target[0] = '*';
  std::memcpy(bytes.data() + kUserFilterAt, &users, sizeof users);
  return bytes;
}

// Made as a temporary of the constructor's call, which copies it.
class DefaultRecord {
 public:
  DefaultRecord() : bytes_(default_record()) {}
  // The pointer is good only while this object lives, which in CatalogWnd's constructor is until
  // the base constructor has returned.
  common_cfg* get() { return reinterpret_cast<common_cfg*>(bytes_.data()); }

 private:
  std::vector<uint8_t> bytes_;
};

// An item whose dialog comes with later work: it says so in the trace.
void not_built(CatalogWnd&, unsigned id) { UI_TRC(3, "cat_menu", "menu item %u has no dialog yet", id); }

// Serves items that act on a single row; catalog_menu_enables enables them only when exactly one
// is selected. No contents or no selection does nothing, and DoubleClick makes the rights check.
void open_first_selected(CatalogWnd& w, unsigned) {
  BaseContentsList* rows = w._list()->Contents();
  if (rows != nullptr)
    if (void* first = rows->GetFirstSelected()) w.DoubleClick(static_cast<short_cat_entry*>(first));
}

}  // namespace

// ---- the session and the menu's fitting ---------------------------------------

CatalogSession catalog_session() {
  CatalogSession s;
  // Without a session block the defaults are returned: no rights and all flags false.
  if (tws == nullptr) return s;
  s.rights = gi_rights();
  s.plan_right = co::bytes::load32le(tws->start_api_data + RB_ON_PLAN_AUTH) != 0;
  if (const gi_shared_area* area = tws->shared_area) {
    // The comparison is bounded by the field's size, so a name that fills the field without a
    // terminator is not read past its end. With no shared area the session counts as connected.
    s.disconnected = std::strncmp(area->server, "MYSELF", sizeof area->server) == 0;
    s.async_line = gi_load(area->async_line) != 0;
  }
  return s;
}

// Works in two passes: first the single items by rule, then the popups and the separator those
// removals have emptied. The order cannot be turned round, because the second pass looks only at
// what the first has collected.
std::vector<unsigned int> catalog_menu_removals(const CatalogSession& session) {
  std::vector<unsigned> removed;
  for (const PruneRule& rule : prune_rules(session))
    if (rule.applies)
      for (unsigned id : rule.items) add_once(removed, id);
  if (all_gone(removed, kCatalogItems)) add_once(removed, kCatalogPopup);
  // The View popup has no list of its own and goes together with Selected. A session with
  // kConfigView alone (0x01) loses all the items listed, so both 6168 and 6151 are removed.
  if (all_gone(removed, kSelectedItems)) {
    add_once(removed, kSelectedPopup);
    add_once(removed, kViewPopup);
  }
  const bool upper_gone = all_gone(removed, kSystemUpper), lower_gone = all_gone(removed, kSystemLower);
  // The separator goes as soon as one side of it is empty, the popup only when both are. In a
  // disconnected session 6801, 6808 and 6822 all go but 6707 stays, so 6753 is removed and 6723
  // remains.
  if (upper_gone || lower_gone) add_once(removed, kSystemSeparator);
  if (upper_gone && lower_gone) add_once(removed, kSystemPopup);
  return removed;
}

// Computes the states from the given state alone and does not know what was pruned, so the result
// also names items that the menu may no longer have.
std::vector<std::pair<unsigned int, int>> catalog_menu_enables(const CatalogMenuState& s) {
  const auto& sel = s.selected;
  const size_t n = sel.size();
  const bool one = n == 1;
  const bool some = n > 0;
  // Stays null unless exactly one row is selected, which makes plan and change_file false for an
  // empty or multiple selection.
  const short_cat_entry* e = one ? &sel.front() : nullptr;
  const bool plan = e != nullptr && cat_is_plan(*e);
  const bool change_file = e != nullptr && is_change_file(*e);
  // c counts the selected change files. Two procedures that both carry the data-file mark give c =
  // 0, so 6213 is enabled; without the mark they give c = 2 = n, so 6213 is disabled and the group
  // with 6905 is enabled instead. The two groups can never be on together.
  const size_t c = static_cast<size_t>(std::count_if(sel.begin(), sel.end(), is_change_file));
  const bool build = any(s.rights, kPrepBuild);
  const bool procedures = some && c == 0 && std::all_of(sel.begin(), sel.end(), cat_is_procedure);
  const bool plans = some && c == 0 && std::all_of(sel.begin(), sel.end(), cat_is_plan);
  std::vector<std::pair<unsigned, int>> out;
  // Appends one pair per id without looking for an earlier one, so each id should appear in a
  // single call.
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
  set({6307}, s.auto_refresh == 0);
  set({6308}, s.auto_refresh != 0);
  set({6301}, s.rows <= 1000 && static_cast<int>(n) != s.rows);
  set({6302}, some);
  set({6809}, s.lan_validation != 1);
  set({6810}, s.lan_validation == 1);
  set({6907, 6908}, s.os_administrator);
  return out;
}

// Answers from rights alone, without the session's disconnected or plan facts. A command that is
// not listed is not refused.
int catalog_call_refused(uint32_t command, uint32_t r) {
  switch (command) {
    case 6217: return !any(r, kRetrieve) || any(r, kNoComms) ? 1 : 0;
    case 6209: case 6210: case 6211: case 6212: return !any(r, kInstall) ? 1 : 0;
    case 6213: return !any(r, kExecute) ? 1 : 0;
    case 6214: case 6215:
      // On a base node the authorize right is not enough by itself: 0x40 is accepted, 0x10040 is
      // refused, and 0x110040, with kRemoteAdmin added, is accepted again. kOwnTarget refuses in
      // every case.
      return !any(r, kAuthorize) || any(r, kOwnTarget) || (any(r, kBaseNode) && !any(r, kRemoteAdmin)) ? 1 : 0;
    case 6216: return !any(r, kSend) ? 1 : 0;
    case 6221: return !any(r, kRetrieve) ? 1 : 0;
    default: return 0;
  }
}

// ---- the command table ----------------------------------------------------------

// One line per menu item: its id and what choosing it does. Items that are
// not here (Select all, Deselect all, the Windows and Help pop-ups) go to
// the list-window base.
const std::vector<CatalogWnd::Command>& CatalogWnd::commands() {
  // Built once, on the first call, and then shared. The lambdas capture nothing, which is what
  // allows them to be stored as plain Action pointers. MenuCommand takes the first match, so a
  // second line for the same id would never run.
  static const std::vector<Command> table = {
      {6153, not_built},  // Data file...
      {6154, not_built}, {6155, not_built}, {6156, not_built},  // Create New
      {6163, not_built}, {6164, not_built}, {6165, not_built}, {6166, not_built},  // From change file
      {6158, not_built}, {6159, not_built}, {6160, not_built}, {6161, not_built},  // Profile
      {6167, not_built},  // Retrieve... (Catalog)
      {6171, open_first_selected}, {6176, open_first_selected},
      {6172, not_built}, {6177, not_built},  // History
      {6207, not_built}, {6204, not_built}, {6205, not_built}, {6206, not_built},  // Create another
      {6861, not_built},  // Update...
      {6173, not_built},  // Delete from catalog...
      {6860, not_built},  // Software Prerequisites...
      {6209, not_built}, {6210, not_built}, {6211, not_built}, {6212, not_built}, {6862, not_built},
      {6213, not_built}, {6892, not_built}, {6216, not_built}, {6217, not_built}, {6221, not_built},
      {6214, not_built}, {6215, not_built},
      {6905, not_built},  // Unbuild...
      {6895, not_built}, {6896, not_built}, {6897, not_built}, {6898, not_built},  // Distribution
      {6820, not_built}, {6821, not_built}, {6823, not_built}, {6822, not_built},  // Authorization, User
      {6809, not_built}, {6810, not_built},  // Validate LAN
      {6712, not_built},  // Status...
      {6707, not_built},  // Activate...
      {6174, not_built}, {6178, not_built}, {6175, not_built}, {6179, not_built},  // Open configuration
      {6303, not_built},  // Include...
      {6307, [](CatalogWnd& w, unsigned) { w.RefreshCatalog(REFRESH_START); }},
      {6308, [](CatalogWnd& w, unsigned) { w.RefreshCatalog(REFRESH_STOP); }},
      {6309, [](CatalogWnd& w, unsigned) { w.RefreshCatalog(REFRESH_NOW); }},
      {6907, not_built}, {6908, not_built},  // Engine
  };
  return table;
}

// ---- the window -------------------------------------------------------------------

CatalogWnd::CatalogWnd(int nm_call)
    : ListWnd(3002, 50, 2, 0, nullptr, kSettingsLength, DefaultRecord().get(), 1, nm_call),
      nmCall_(nm_call) {
  UI_TRACE("CatalogWnd constructor");
  if (nmCall_ == 0) {
    // The window owns the menu through menu_; ChangeMenu gets only a raw pointer. In call mode
    // menu_ stays null, and MenuInit relies on that.
    menu_ = std::make_unique<MoraMenu>(kMenuId, kListWindowKind);
    ChangeMenu(menu_.get());
    // Pruning happens once, here. Rights that change later affect only which items are enabled,
    // not which exist.
    for (unsigned id : catalog_menu_removals(catalog_session())) menu_->DeleteItem(id);
  } else if (const gi_shared_area* area = tws->shared_area;
             area != nullptr && catalog_call_refused(gi_load(area->nm_command), gi_rights()) != 0) {
    MoraErrorBox(this, kTitle, kNotAuthorized);
    // quit() does not end the constructor: the settings are still read below, so the object is
    // complete even after a refusal.
    if (ListWndController* controller = list_window_controller()) controller->quit();
  }
  // Must precede the test of autoRefresh_, which until now holds only its initial 0. Starting the
  // refresh also sets lastRefresh_, so the timer's first turn comes a full interval later.
  readSettings();
  if (autoRefresh_ != 0) RefreshCatalog(REFRESH_START);
}

CatalogWnd::~CatalogWnd() {
  UI_TRACE("CatalogWnd destructor");
  // The argument 1 updates the record in memory and skips StretchTopAppWnd::save_data. In call
  // mode nothing is written here, so the fixed "*" filter does not replace the user's own.
  if (nmCall_ == 0) save_data(1);
}

void CatalogWnd::readSettings() {
  const uint8_t* record = _settings();
  if (nmCall_ == 0) {
    std::memcpy(&catalogFilter_, record + kFilterAt, sizeof catalogFilter_);
    // The mask comes from a stored record, so its last byte is forced to zero to keep it a proper
    // string.
    catalogFilter_.mask[sizeof catalogFilter_.mask - 1] = '\0';
    listFormat_ = co::bytes::load32le(record + kListFormatAt);
  } else {
    // Call mode ignores the stored catalog filter and shows everything. The rest of the mask is
    // still zero from its initializer, so setting one character gives "*". listFormat_ keeps its
    // initial 1.
    catalogFilter_.type = GI_CAT_TYPE_ALL;
    catalogFilter_.mask[0] = '*';
  }
  std::memcpy(&targetFilter_, record + kTargetFilterAt, sizeof targetFilter_);
  std::memcpy(&userFilter_, record + kUserFilterAt, sizeof userFilter_);
  // Any nonzero stored value becomes 1, so later code sees only 0 or 1.
  autoRefresh_ = static_cast<int32_t>(co::bytes::load32le(record + kAutoRefreshAt)) != 0 ? 1 : 0;
  const CatalogSession session = catalog_session();
  // Overrides the stored choice: on a disconnected or asynchronous session automatic refresh does
  // not start by itself. This has to follow the load above, which would otherwise set it again.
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
  // The window's own fields are in the record before the base class step runs, so that step finds
  // them up to date.
  if (keep_only == 0) StretchTopAppWnd::save_data(0);
}

// Closing is left to the controller, which is told the window's kind. Without a controller the
// request has no effect.
void CatalogWnd::Close(Event) {
  UI_TRACE("CatalogWnd::Close");
  if (ListWndController* controller = list_window_controller()) controller->close_window(kListWindowKind);
}

void CatalogWnd::BackgroundTimer() { RefreshCatalog(REFRESH_TIMER); }

void CatalogWnd::RefreshCatalog(RefreshOptions option) {
  UI_TRACE("CatalogWnd::RefreshCatalog");
  switch (option) {
    case REFRESH_NOW:
    case REFRESH_NEW_LIST: UI_TRC(3, "CatalogWnd::RefreshCatalog", "reread %d", option); break;
    case REFRESH_TIMER: {
      if (autoRefresh_ == 0) return;
      const uint32_t now = now_ms();
      // Unsigned subtraction stays right across the wrap of now_ms: with lastRefresh_ 0xFFFFFF00
      // and now 0x00007500 the difference is 0x7600 = 30208 ms, past the 30000 ms interval at time
      // scale 1.
      if (now - lastRefresh_ < refresh_interval_ms()) return;
      RefreshCatalog(REFRESH_NOW);
      // REFRESH_NOW does not touch lastRefresh_, so the timer case records the time itself. For
      // the same reason a refresh chosen from the menu does not delay the next automatic one.
      lastRefresh_ = now;
      break;
    }
    case REFRESH_START:
      autoRefresh_ = 1;
      lastRefresh_ = now_ms();
      RefreshCatalog(REFRESH_NOW);
      break;
    case REFRESH_STOP: autoRefresh_ = 0; break;
  }
}

void CatalogWnd::UpdateButtonState() { UI_TRACE("CatalogWnd::UpdateButtonState"); }

void CatalogWnd::DoubleClick(short_cat_entry* entry) {
  UI_TRACE("CatalogWnd::DoubleClick");
  if (entry == nullptr || !any(gi_rights(), kOpenRights)) return;
  UI_TRC(3, "CatalogWnd::DoubleClick", "the dialogs that open an entry are not built yet");
}

// Copies the entries out of the list, so the result stays valid when the list's contents change
// afterwards. No contents gives an empty vector.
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
  // Zeroed first, so it reads as an empty string if the call below writes nothing.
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
  // The state is gathered anew at each opening, so selection, rights and refresh setting are
  // current. A change made while the menu is open shows only at the next opening.
  for (const auto& [id, on] : catalog_menu_enables(state)) ChangeMenuStatus(menu_.get(), id, on);
}

void CatalogWnd::MenuCommand(MenuCommandEvt event) {
  UI_TRACE("cat_menu");
  const unsigned id = event.GetItemID();
  const auto& table = commands();
  const auto it = std::find_if(table.begin(), table.end(), [id](const Command& c) { return c.id == id; });
  if (it == table.end()) {
    ListWnd::MenuCommand(event);
    return;
  }
  // The id is passed along because one action, such as not_built, serves many items.
  it->action(*this, id);
}
