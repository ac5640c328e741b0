// The request window, its rows source and the re-read of its list
// (mrxgireq.h).
#include "ui/request_monitor/mrxgireq.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/co/reqid.h"
#include "mora/rb/rb_rights.h"
#include "mora/rq/rq_rhdb.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/cmdialogs/mrxgicsh.h"
#include "ui/requests/gi_rbact.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/request_monitor/mrxgirod.h"
#include "ui/request_monitor/mrxgirop.h"
#include "ui/request_monitor/mrxgirot.h"
#include "ui/request_monitor/mrxgirqd.h"
#include "ui/request_monitor/mrxgirqi.h"
#include "ui/request_monitor/mrxgirsh.h"
#include "ui/request_monitor/mrxgirsi.h"
#include "ui/request_monitor/mrxgirtd.h"
#include "ui/request_monitor/mrxgirut.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace bytes = co::bytes;

namespace {

// Shows the list of requests, keeps it current and carries out menu actions on the selected rows.
// update_req_list reads the rows into req_seq, splits gateway plans into a row per plan entry and
// puts pointers to the same rows into the list, where RequestEntries turns them into text.
// MenuInit enables items from the selected rows and MenuCommand passes a chosen item to its
// handler, which may call the request API, re-read the list and report failures. A re-read frees
// the rows, so a row pointer must not be used after it. The list level and filter in cfg steer the
// read, the last column and what opening a row shows.
constexpr unsigned kCaption = 7150, kIcon = 56;
constexpr unsigned kMenuId = 6006;
constexpr LISTWND_TYPE kKind = 5;
constexpr int kColumns = 6;
constexpr int kRefreshSeconds = 30;
constexpr int kReqOk = 4001;
constexpr unsigned short kDbRoot = 17, kDbFunct = 18, kDbDomain = 20, kDbTarget = 21;
// kDeleteRequested serves QueryItemText as a code for looking up a status text; the functions here
// do not store it in a row.
constexpr uint16_t kNotStarted = 17, kWaiting = 33, kScheduled = 65, kScheduled2 = 66, kHeld = 129,
                   kDeleteRequested = 216;
constexpr uint16_t kRcShortList = 0x2013, kRcTooMany = 0x701E;
constexpr unsigned kIdsShortList = 7167, kIdsTooMany = 7190, kIdsNoSubInfo = 3291,
                   kIdsNoReschedule = 7319, kIdsSchedulerDown = 3539;
// A req_id: the user, then the server, the sequence and recursion numbers.
constexpr size_t kIdServer = 16, kIdRecursion = 84, kName = 64;

enum Item : unsigned {
  kSelected = 6884, kSubInfo = 6891, kOpen = 6886, kDelete = 6208, kHold = 6888, kRelease = 6889,
  kReschedule = 6890, kRestart = 6882, kFromWarning = 6900, kFromError = 6901, kFromSevere = 6902,
  kOnlyUnrecoverable = 6903, kStopRecursion = 6893, kErase = 6887, kSelectAll = 6301, kDeselectAll = 6302,
  kInclude = 6303, kRefresh = 6306, kRefreshOn = 6307, kRefreshOff = 6308, kRefreshNow = 6309
};
// The restart items and their thresholds.
struct Threshold {
  unsigned item;
  uint16_t severity;
};
// Used twice: MenuInit compares a row's severity with these values, and MenuCommand finds the
// severity to pass to restart.
constexpr Threshold kThresholds[] = {
    {kFromWarning, 4}, {kFromError, 8}, {kFromSevere, 12}, {kOnlyUnrecoverable, 16}};

HELP_TABLE_ENTRY kHelp[] = {
    {6006, 7150}, {6884, 5401}, {6891, 5402}, {6886, 5403}, {6887, 5404}, {6888, 5405}, {6889, 5406},
    {6890, 5407}, {6882, 5481}, {6900, 5439}, {6901, 5511}, {6902, 5482}, {6903, 5418}, {6306, 2257},
    {6307, 2258}, {6308, 2259}, {6309, 5516}, {6301, 2240}, {6302, 2241}, {6303, 5501}, {6208, 2053},
    {6407, 5400}, {6401, 2011}, {6402, 2012}, {6403, 2013}, {6409, 2017}, {6410, 2018}, {6411, 2019},
    {6412, 2020}, {6404, 2014}, {6408, 5812}, {6405, 2015}, {6501, 2001}, {6502, 2002}, {6503, 2005},
    {6504, 2003}, {6505, 2004},
};
static_assert(std::size(kHelp) == 37);

// Columns: titles, widths in characters; column 5 by list level.
constexpr unsigned kTitles[kColumns] = {7162, 7159, 7163, 7165, 7166, 7300};
// The same six widths stand in the ContentsList call of the RequestEntries constructor, so change
// both together.
constexpr int kWidths[kColumns] = {101, 41, 14, 25, 11, 33};
constexpr unsigned kDomainTitle = 7164;
constexpr unsigned kObjectChars = 40, kFuncChars = 13, kStatChars = 30, kDestChars = 32;

// True when at least one of the bits is set, not when all are. pruneMenu relies on this: one of
// the eight reschedule rights is enough to keep the item.
bool has(uint32_t value, uint32_t bits) { return (value & bits) != 0; }
bool active(uint16_t s) { return s == kWaiting || s == kScheduled || s == kScheduled2 || s == kHeld; }
uint16_t recursion_of(const req_entry* row) { return bytes::load16le(row->key + kIdRecursion); }
bool on_this_server(const req_entry* row) {
  const gi_shared_area* area = tws->shared_area;
  // Without a shared area the answer is no, which greys out the items that need a request of this
  // server. The compare stops at 64 bytes, so a name that fills its field needs no zero byte.
  return area != nullptr && std::strncmp(reinterpret_cast<const char*>(row->key + kIdServer), area->server, kName) == 0;
}
bool async_line() { return tws->shared_area != nullptr && gi_load(tws->shared_area->async_line) != 0; }

// Ends the field with a zero byte and cuts longer text to size - 1 characters. The text must not
// be null.
void put(char* field, size_t size, const char* text) { std::snprintf(field, size, "%s", text); }

// Gives the ListWnd constructor an address to read defaults from. The pointer from get() is good
// as long as the object lives; in the RequestWnd constructor that is a temporary, gone once the
// base is initialized.
class DefaultRecord {
 public:
  DefaultRecord() : record_(request_window_defaults()) {}
  common_cfg* get() { return &record_.common; }

 private:
  request_window_cfg record_;
};

}  // namespace

request_window_cfg request_window_defaults() {
  // Zeroing matters for the fields not set below: list level 0 gives the plain request list, and
  // status 0 differs from kNotStarted, so the normal read is used.
  request_window_cfg r{};
  r.common = {600, 400, 20, 20};
  rb_filter_req& f = r.filter;
  put(f.user, sizeof f.user, list_default_filter());
  put(f.server_id, sizeof f.server_id, "*");
  f.recursion_no = '*';
  put(f.subreq, sizeof f.subreq, "*");
  put(f.target, sizeof f.target, "*");
  // Fills bytes 4 to 7 and 12 to 15 of the window: 0 + 4 and 8 + 4 are the starting points. The
  // four bytes before each of them stay zero.
  for (size_t end : {size_t{0}, size_t{8}}) std::memset(f.window + end + 4, 0xFF, 4);
  put(f.object, sizeof f.object, "*");
  put(f.application, sizeof f.application, "*");
  return r;
}

// ---------------------------------------------------------------------------
// RequestEntries

RequestEntries::RequestEntries(RequestWnd* owner)
    : ContentsList(kMaxRows, 0, kColumns, 0, 101, 41, 14, 25, 11, 33), owner(owner) {
  UI_TRACE("RequestEntries constructor");
  load_request_func();
  load_request_stat();
  // The owner is still being constructed here and has not yet copied its saved settings into cfg.
  // Its constructor therefore sets the titles again once cfg is filled.
  if (owner->title_bar() != nullptr) update_title_bar(owner->get_config_val());
}

// Just the last column depends on the list level: at level 0 its width is 0, at level 1 it is 33
// with the domain title, and at level 2 it is 33 with its title from kTitles. The list's own width
// is set even when there is no title bar.
void RequestEntries::set_column(int column, const request_window_cfg* cfg) {
  const bool last = column == kColumns - 1;
  const int width = last && cfg->list_level == 0 ? 0 : kWidths[column];
  const unsigned title = last && cfg->list_level == 1 ? kDomainTitle : kTitles[column];
  if (ColumnTitleBar* bar = owner->title_bar()) {
    bar->SetColumnWidth(column, static_cast<unsigned>(width));
    bar->SetColumnTitle(column, title);
  }
  SetColWidth(column, width, 0);
}

void RequestEntries::update_title_bar(const request_window_cfg* cfg) {
  UI_TRACE("RequestEntries::update_title_bar");
  for (int c = 0; c < kColumns; ++c) set_column(c, cfg);
  if (ColumnTitleBar* bar = owner->title_bar()) bar->SetVariableCol(0);
}

// Enough after a change of list level, since set_column gives the first five columns the same
// title and width at each level.
void RequestEntries::update_last_column_title_bar(const request_window_cfg* cfg) {
  UI_TRACE("RequestEntries::update_last_column_title_bar");
  set_column(kColumns - 1, cfg);
  if (ColumnTitleBar* bar = owner->title_bar()) bar->SetVariableCol(0);
}

void RequestEntries::SliderMove(int width) {
  UI_TRACE("RequestEntries::SliderMove");
  if (ColumnTitleBar* bar = owner->title_bar()) bar->SetColumnWidth(0, static_cast<unsigned>(width));
}

void RequestEntries::QueryItemText(TextOut& out, void* item, int column) {
  const auto* row = static_cast<const req_entry*>(item);
  out.clear();
  switch (column) {
    case 0: {
      req_id id;
      // The key is held as bytes in the row, so it is copied into a real req_id instead of being
      // cast.
      std::memcpy(&id, row->key, sizeof id);
      char built[CO_REQID_TEXT_LEN] = {};
      co_bld_reqid(tws, &id, built);
      out.put(utf8_head(bytes::field_get(built), CO_REQID_TEXT_LEN - 1));
      if (row->subreq[0] != '\0') {
        out.append(" ");
        // The sub-request may fill its 16 bytes without a zero byte, hence the bounded length.
        out.append(std::string_view(row->subreq, strnlen(row->subreq, 16)));
      }
      break;
    }
    case 1: {
      const std::string name(row->text, strnlen(row->text, sizeof row->text));
      out.put(co_first_chars(tws, name, kObjectChars));
      break;
    }
    case 2: out.put(utf8_head(get_request_func(row->type), kFuncChars)); break;
    case 3: {
      // A scheduled row, 65 or 66, whose cancel2 is 1 is shown with the text of status 216. The
      // row's own status stays as it was, so the menu tests still see 65 or 66.
      const bool delete_requested = (row->status == kScheduled || row->status == kScheduled2) && row->cancel2 == 1;
      out.put(utf8_head(get_request_stat(delete_requested ? kDeleteRequested : row->status), kStatChars));
      break;
    }
    case 4: out.format("%u", row->severity); break;
    case 5: {
      // The name is shown when the filter has a server or a target. The default target filter "*"
      // counts as one, because the test is for an empty string.
      const rb_filter_req* f = owner->get_filter_val();
      if (f->server[0] != '\0' || f->target[0] != '\0')
        out.put(utf8_head(std::string_view(row->name1, strnlen(row->name1, 32)), kDestChars));
      break;
    }
    default: break;
  }
}

void RequestEntries::ColListBoxClk(void* item) {
  UI_TRACE("RequestEntries::ColListBoxClk");
  owner->rep_open(static_cast<req_entry*>(item));
}

// ---------------------------------------------------------------------------
// update_req_list

namespace {

// A box of the list's read: held back until the window shows while the
// window is being made.
void list_info(Window* parent, unsigned title, unsigned message) {
  // For a parent of another class the cast gives null, and the box appears at once.
  auto* window = dynamic_cast<RequestWnd*>(parent);
  if (window != nullptr && window->building())
    window->SetPendingInfo(title, message);
  else
    MoraInfoBox(parent, title, message);
}

req_entry* new_row(const req_entry& from) {
  auto* row = static_cast<req_entry*>(co_malloc(tws, sizeof(req_entry), CO_TSKMEM, "req_sels"));
  // Null means no memory. Otherwise the caller owns the row until a sequence accepts it.
  if (row != nullptr) *row = from;
  return row;
}

// Row i of a request that came through the gateway becomes one row per
// plan entry: the first in its place, the others at the end.
uint16_t split_gateway_request(RequestSequence* rows, unsigned short* count, unsigned i, rb_filter_req* filter,
                               Window* parent) {
  constexpr const char* kFn = "update_req_list";
  // Work on a copy: row i is overwritten by the first plan entry, while the later entries still
  // need the original request.
  req_entry request = *rows->at(i);
  PlanSequence plan(100, 50);
  unsigned short n = 0;
  uint16_t rc = static_cast<uint16_t>(
      rbapi_get_planentries(&plan, &n, &request, filter, kDbFunct, parent, RequestWnd::kTitle));
  UI_TRC(3, kFn, "plan entries of row %u: rc %x, %hu entries", i, rc, n);
  if (rc != 0) return rc;
  std::vector<uint8_t> record(GI_FUNCT_RECORD_LEN);
  for (unsigned j = 0; j < plan.count_item(); ++j) {
    const req_planentry* entry = plan.at(j);
    req_entry row = request;
    row.type = entry->type;
    row.status = entry->status;
    row.severity = entry->severity;
    // The buffer still holds the record of the previous entry, so it is cleared before the key is
    // built: the request's key followed directly by the entry's sub-request. rbapi_get_entry then
    // gets the same buffer for its result.
    std::fill(record.begin(), record.end(), 0);
    std::memcpy(record.data(), request.key, sizeof request.key);
    std::memcpy(record.data() + sizeof request.key, entry->subreq, sizeof entry->subreq);
    rc = static_cast<uint16_t>(rbapi_get_entry(kDbFunct, GI_FUNCT_RECORD_LEN, 1, 0, 0, record.data(), parent,
                                                RequestWnd::kTitle));
    if (rc != 0) return rc;
    // The object follows the record's own function code: the refined code
    // of a send (9) is not the send (10) whose object is the fetched name.
    get_obj(tws, row.text, bytes::load16le(record.data() + rhdb_funct::type),
            bytes::load32le(record.data() + rhdb_funct::request_flags), record.data());
    std::memset(row.subreq, 0, sizeof row.subreq + 1);
    std::memcpy(row.subreq, entry->subreq, sizeof entry->subreq);
    if (j == 0) {
      *rows->at(i) = row;
      continue;
    }
    req_entry* added = new_row(row);
    if (added == nullptr || rows->insert(added) == SEQ_NOT_FOUND) {
      // The sequence did not take the row, so it is still owned here and must be freed.
      if (added != nullptr) co_free_int(tws, added, "req_sels");
      return gi_rb::kNoMemory;
    }
    // The first entry reuses row i, so a plan of three entries raises the count by two. A plan
    // with no entries leaves the row and the count alone.
    ++*count;
  }
  return 0;
}

}  // namespace

// Reads the requests into `rows` and, when a list is given, shows them there with the old
// selection restored. With a null list the sequence is still filled, but gateway plans are not
// split.
uint16_t update_req_list(RequestSequence* rows, unsigned short* count, unsigned short kind, rb_filter_req* filter,
                         ContentsList* list, Window* parent, unsigned int title) {
  constexpr const char* kFn = "update_req_list";
  UI_TRACE(kFn);
  // The selected rows by value: the rows go before the list is read again.
  std::vector<req_entry> kept;
  if (list != nullptr) {
    list->DisableUpdates();
    for (void* p = list->GetFirstSelected(); p != nullptr; p = list->GetNextSelected(p))
      kept.push_back(*static_cast<const req_entry*>(p));
    // The list holds pointers to the rows, so it is emptied before freeAll releases them.
    list->Clear();
  }
  rows->freeAll();
  *count = 0;
  // For requests not yet started the rows come from the queue, and `kind` plays no part.
  uint16_t rc = filter->status == kNotStarted
                    ? static_cast<uint16_t>(rbapi_get_requests_from_queue(rows, count, filter, parent, title))
                    : static_cast<uint16_t>(rbapi_get_requests(rows, count, filter, kind, parent, title));
  UI_TRC(3, kFn, "read: rc %x, %hu rows", rc, *count);
  // These two codes count as success with a notice: the user gets a message, rc becomes 0, and the
  // rows that were read are still shown.
  if (rc == kRcShortList || rc == kRcTooMany) {
    list_info(parent, title, rc == kRcShortList ? kIdsShortList : kIdsTooMany);
    rc = 0;
  }
  if (rc == 0 && list != nullptr) {
    // The bound is fixed before splitting, because added rows go to the end and must not be split
    // again. With 5 rows read and one split into 3, the count becomes 7 but the loop still ends
    // after row 4.
    const unsigned read = *count;
    for (unsigned i = 0; i < read && rc == 0; ++i) {
      const req_entry* row = rows->at(i);
      if (row->type == GI_TYPE_PLAN && row->local == 0) rc = split_gateway_request(rows, count, i, filter, parent);
    }
    // If a split failed, rc is not 0 and nothing is added, so the list stays empty although the
    // sequence holds rows.
    for (unsigned i = 0; rc == 0 && i < *count; ++i) {
      const req_entry* row = rows->at(i);
      const int at = list->AddItem(rows->at(i));
      if (at < 0) break;
      for (const req_entry& k : kept) {
        // The whole row must match byte for byte. A request whose status or severity has changed
        // since the last read therefore loses its selection.
        if (std::memcmp(&k, row, sizeof k) != 0) continue;
        list->SelectItem(at, 1);
        break;
      }
    }
  }
  // Balances DisableUpdates above. A failed read reaches this line too, so the list does not stay
  // frozen.
  if (list != nullptr) list->EnableUpdates();
  return ui_trc_.ret_int(rc);
}

// ---------------------------------------------------------------------------
// RequestWnd

RequestWnd::RequestWnd()
    : ListWnd(kCaption, kIcon, kColumns, static_cast<unsigned short>(std::size(kHelp)), kHelp,
              sizeof(request_window_cfg), DefaultRecord().get(), 1, 0),
      req_seq(std::make_unique<RequestSequence>(100, 50)),
      last_refresh(kRefreshSeconds),
      menu(std::make_unique<MoraMenu>(kMenuId, kKind)),
      entries(this) {
  UI_TRACE("RequestWnd constructor");
  // Message boxes raised by the first read below are held back while this is set.
  building_ = true;
  // Without a saved record cfg keeps the values it was constructed with.
  if (const uint8_t* record = _settings()) std::memcpy(&cfg, record, sizeof cfg);
  ChangeMenu(menu.get());
  pruneMenu();
  _list()->SetContents(&entries);
  entries.update_title_bar(&cfg);
  // Must follow update_title_bar, which sets the first column of the title bar to 101; in the
  // other order the 30 would be overwritten.
  entries.SliderMove(30);
  get_req_list();
  building_ = false;
}

RequestWnd::~RequestWnd() {
  UI_TRACE("RequestWnd destructor");
  save_data(1);
  // Control and contents are detached from each other and the row pointers dropped before the rows
  // are freed, so the list has no way left to reach a freed row.
  _list()->SetContents(nullptr);
  entries.SetOwnerList(nullptr);
  entries.Clear();
  req_seq->freeAll();
}

void RequestWnd::pruneMenu() {
  const uint32_t rights = gi_rights();
  constexpr uint32_t kRescheduleRights = (1u << 1) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) |
                                         (1u << 9) | (1u << 13);
  struct Prune {
    bool when;
    unsigned item;
  };
  // Each condition says when an item is removed, not when it is kept. Erase and Reschedule go when
  // the rights are missing, Delete when bit 12 is present, and Refresh when async_line() holds.
  const Prune prunes[] = {
      {!has(rights, 1u << 21), kErase},
      {has(rights, 1u << 12), kDelete},
      {!has(rights, kRescheduleRights), kReschedule},
      {async_line(), kRefresh},
  };
  for (const Prune& p : prunes)
    if (p.when) menu->DeleteItem(p.item);
}

void RequestWnd::save_data(int keep_only) {
  UI_TRACE("RequestWnd::save_data");
  if (uint8_t* record = _settings()) {
    // Just the list level and the filter are written back, which leaves the size and position in
    // the record untouched. A nonzero keep_only stops there, without the base class's own saving.
    std::memcpy(record + offsetof(request_window_cfg, list_level), &cfg.list_level, sizeof cfg.list_level);
    std::memcpy(record + offsetof(request_window_cfg, filter), &cfg.filter, sizeof cfg.filter);
  }
  if (keep_only == 0) StretchTopAppWnd::save_data(0);
}

uint16_t RequestWnd::get_req_list() {
  UI_TRACE("RequestWnd::get_req_list");
  // Level 0 reads root entries, level 1 domains, and a higher level targets.
  const unsigned short kind = cfg.list_level == 0 ? kDbRoot : cfg.list_level == 1 ? kDbDomain : kDbTarget;
  const uint16_t rc = update_req_list(req_seq.get(), &req_count, kind, &cfg.filter, &entries, this, kTitle);
  if (rc != 0) co_log2(tws, KVXGW725E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return rc;
}

void RequestWnd::BackgroundTimer() { RefreshCatalog(REFRESH_TIMER); }

void RequestWnd::RefreshCatalog(RefreshOptions option) {
  UI_TRACE("RequestWnd::RefreshCatalog");
  switch (option) {
    case REFRESH_NOW: get_req_list(); break;
    case REFRESH_START:
      auto_refresh = 1;
      // The interval starts anew with the immediate read, so the first timer read comes a full
      // interval after auto refresh is switched on.
      last_refresh.restart();
      get_req_list();
      break;
    case REFRESH_TIMER:
      if (auto_refresh == 0 || !last_refresh.due()) return;
      get_req_list();
      // Restarted after the read, so the interval counts from its end and a slow read is not
      // followed at once by another.
      last_refresh.restart();
      break;
    case REFRESH_STOP: auto_refresh = 0; break;
    default: break;
  }
}

// The list level decides first: level 1 opens the targets and level 2 the details of one target.
// At level 0 a local plan opens as a plan, a gateway request opens by its number of plan entries,
// and other rows open the domain dialog if stats[0] is above 1, else the targets.
void RequestWnd::rep_open(req_entry* row) {
  constexpr const char* kFn = "RequestWnd::rep_open";
  UI_TRACE(kFn);
  // Open without a selection passes null from GetFirstSelected.
  if (row == nullptr) return;
  if (cfg.list_level == 1) return show_open_targets(row);
  if (cfg.list_level == 2) {
    target_entry target{};
    std::memcpy(target.target, row->name1, sizeof row->name1);
    std::memcpy(target.server, row->name2, sizeof row->name2);
    TargetDetailsDlg dialog(this, row, &target);
    dialog.Show(0);
    return;
  }
  if (row->type == GI_TYPE_PLAN && row->local != 0) return show_open_plan(row);
  if (row->local == 0) {
    // Hides the member of the same name: below, `entries` means the plan entries, not the list's
    // rows.
    PlanSequence entries(100, 50);
    unsigned short n = 0;
    if (rbapi_get_planentries(&entries, &n, row, &cfg.filter, kDbFunct, this, kTitle) != 0) return;
    // No entries and several entries both lead to the plan dialog; exactly one goes straight to
    // its targets.
    if (n != 1) return show_open_plan(row);
    char kept[sizeof row->subreq];
    // The targets dialog takes the row itself, so the single entry's sub-request is lent to the
    // row while the dialog shows. It must be put back, or the first column would show it behind
    // the request id from then on.
    std::memcpy(kept, row->subreq, sizeof kept);
    std::memcpy(row->subreq, entries.at(0)->subreq, sizeof row->subreq);
    show_open_targets(row);
    std::memcpy(row->subreq, kept, sizeof kept);
    return;
  }
  if (row->stats[0] > 1) {
    RepOpenDomDlg dialog(this, row, kDisplayMode);
    dialog.Show(0);
    return;
  }
  show_open_targets(row);
}

void RequestWnd::show_open_plan(req_entry* row) {
  RepOpenReqDlg dialog(this, row, kDisplayMode);
  dialog.Show(0);
}

void RequestWnd::show_open_targets(req_entry* row) {
  RepOpenTarDlg dialog(this, row, kDisplayMode);
  dialog.Show(0);
}

void RequestWnd::MenuInit(MenuInitEvt) {
  UI_TRACE("RequestWnd::MenuInit");
  std::vector<const req_entry*> sel;
  for (void* p = entries.GetFirstSelected(); p != nullptr; p = entries.GetNextSelected(p))
    sel.push_back(static_cast<const req_entry*>(p));
  const size_t n = sel.size();
  const int c = entries.GetCount();
  const req_entry* f = n > 0 ? sel.front() : nullptr;
  const auto every = [&](auto test) {
    // An empty selection gives false, so items that depend on the selected rows are off when
    // nothing is selected.
    if (n == 0) return false;
    for (const req_entry* r : sel)
      if (!test(r)) return false;
    return true;
  };
  const bool not_started = cfg.filter.status == kNotStarted;
  const bool one = n == 1;
  struct State {
    unsigned item;
    bool enabled;
  };
  // `f` is null without a selection. The tests that use it start with `one`, so evaluation stops
  // before the pointer is read.
  std::vector<State> states{
      {kSubInfo, one},
      {kOpen, one},
      {kErase, every([](const req_entry* r) {
         // Erase fits rows that are no longer active and carry no name1, and also rows with cancel
         // set, whatever their status.
         return (!active(r->status) && r->name1[0] == '\0') || r->cancel != 0;
       })},
      {kDelete, every([](const req_entry* r) { return active(r->status); })},
      {kStopRecursion, every([](const req_entry* r) {
         return recursion_of(r) != 0 && on_this_server(r) && (r->status == kWaiting || r->status == kHeld);
       })},
      {kHold, every([](const req_entry* r) {
         return on_this_server(r) && (r->stats[3] > 0 || r->status == kWaiting);
       })},
      {kRelease, every([](const req_entry* r) { return on_this_server(r) && (r->stats[9] > 0 || r->status == kHeld); })},
      {kReschedule, one && on_this_server(f) && (f->status == kWaiting || f->status == kHeld) && f->name1[0] == '\0'},
      {kRestart, one && recursion_of(f) == 0 && on_this_server(f) && f->severity >= 4 && f->subreq[0] == '\0'},
  };
  // At levels 0 and 1 the row's severity must reach the threshold, at level 2 it must equal it.
  // Severity 12 enables the items for 4, 8 and 12 in the first case, but in the second just the
  // one for 12.
  for (const Threshold& t : kThresholds) {
    const bool fits = one && f->subreq[0] == '\0' &&
                      (cfg.list_level <= 1 ? f->severity >= t.severity : f->severity == t.severity);
    states.push_back({t.item, fits});
  }
  // The request handler's queue of requests not started offers no action.
  if (not_started)
    for (State& s : states) s.enabled = false;
  // Added after the loop that switches the actions off, so selecting and refreshing still work for
  // requests not started.
  states.push_back({kSelectAll, static_cast<int>(n) != c});
  states.push_back({kDeselectAll, n != 0});
  states.push_back({kRefreshOn, auto_refresh == 0});
  states.push_back({kRefreshOff, auto_refresh != 0});
  for (const State& s : states) ChangeMenuStatus(menu.get(), s.item, s.enabled ? 1 : 0);
}

unsigned short RequestWnd::scope() const {
  return cfg.list_level == 0 ? GI_LIST_FIRST_ROW : cfg.list_level == 1 ? GI_LIST_ROW_SERVERS : GI_LIST_ROW_TARGETS;
}

void RequestWnd::showFailures(std::vector<results_entry>& rows, int scheduler_down) {
  // Rows with rc 0 are dropped, so a run without failures opens no result box. The scheduler
  // message is separate and can appear even then.
  std::vector<results_entry> failed;
  for (const results_entry& r : rows)
    if (r.rc != 0) failed.push_back(r);
  if (!failed.empty()) show_request_results(this, failed.data(), failed.size());
  if (scheduler_down != 0) MoraInfoBox(this, kTitle, kIdsSchedulerDown);
}

namespace {
// The row's request id (and entry, domain or target) beside its result.
void name_result(results_entry& result, const req_entry& row) {
  req_id id;
  std::memcpy(&id, row.key, sizeof id);
  char built[CO_REQID_TEXT_LEN] = {};
  co_bld_reqid(tws, &id, built);
  // The precisions 16 and 64 bound fields that may lack a zero byte, and snprintf cuts the whole
  // to the size of `reserved`. The row is read here, so callers do this before the list is
  // re-read.
  std::snprintf(result.reserved, sizeof result.reserved, "%s%s%.16s%s%.64s", built, row.subreq[0] != '\0' ? " " : "",
                row.subreq, row.name1[0] != '\0' ? " " : "", row.name1);
}
}  // namespace

void RequestWnd::holdOrRelease(unsigned command) {
  constexpr const char* kFn = "RequestWnd::MenuCommand";
  std::vector<req_entry*> sel;
  for (void* p = entries.GetFirstSelected(); p != nullptr; p = entries.GetNextSelected(p))
    sel.push_back(static_cast<req_entry*>(p));
  // Sized in advance, so result i belongs to selected row i and the addresses passed to the API
  // stay valid during the loop.
  std::vector<results_entry> results(sel.size());
  int scheduler_down = 0;
  for (size_t i = 0; i < sel.size(); ++i) {
    void* slot = sel[i];
    int flag = 0;
    const short rc = command == kHold
                         ? rbapi_hold_req(sel[i], &slot, scope(), 1, &results[i], &flag, this, kTitle)
                         : rbapi_release_req(sel[i], &slot, scope(), 1, &results[i], &flag, this, kTitle);
    UI_TRC(3, kFn, "%s of row %u: rc %x", command == kHold ? "hold" : "release", static_cast<unsigned>(i),
           static_cast<uint16_t>(rc));
    name_result(results[i], *sel[i]);
    // One call that finds the scheduler down is enough for a message, and the user sees it once,
    // not per row.
    scheduler_down |= flag;
  }
  // From here on the pointers in `sel` are stale. The failures can still be shown, because
  // name_result has already copied the ids into the results.
  get_req_list();
  showFailures(results, scheduler_down);
}

void RequestWnd::restart(uint16_t severity) {
  req_entry* f = static_cast<req_entry*>(entries.GetFirstSelected());
  // Acts on the first selected row; MenuInit enables the restart items for a single selection.
  if (f == nullptr) return;
  void* slot = f;
  std::vector<results_entry> result(1);
  int flag = 0;
  // The returned code is not looked at here: what showFailures reports comes from the result entry
  // and the flag.
  rbapi_restart_req(f, &slot, scope(), severity, 1, result.data(), &flag, this, kTitle);
  name_result(result[0], *f);
  showFailures(result, flag);
}

void RequestWnd::stopRecursion() {
  std::vector<req_entry*> sel;
  for (void* p = entries.GetFirstSelected(); p != nullptr; p = entries.GetNextSelected(p))
    sel.push_back(static_cast<req_entry*>(p));
  std::vector<results_entry> results;
  int scheduler_down = 0;
  for (req_entry* row : sel) {
    req_sub_info info{};
    // The listed row may be older than the request's real state, so the status is read again. A
    // request that cannot be read or no longer waits or holds gets a message, and the loop goes on
    // with the next.
    if (rbapi_get_subinfo(row, &info, this, kTitle) != 0) {
      MoraInfoBox(this, kTitle, kIdsNoSubInfo);
      continue;
    }
    if (info.status != kWaiting && info.status != kHeld) {
      MoraInfoBox(this, kTitle, kIdsNoReschedule);
      continue;
    }
    // Skipped requests get no entry, so the results do not run parallel to `sel`. The reference is
    // good until the next emplace_back, which may move the entries, and is used within this pass
    // alone.
    results_entry& result = results.emplace_back();
    int flag = 0;
    // The recursion is ended by rescheduling the request with its expiry set to the time obtained
    // here; the rest of the submission data goes back as it was read.
    const int16_t now_rc = rbapi_date_time(&info.expiry, this, kTitle);
    if (now_rc != 0) {
      // Without the time no reschedule is tried, so the result is filled by hand with the code and
      // its text and is reported like a failed call.
      std::memset(&result, 0, sizeof result);
      result.rc = static_cast<uint16_t>(now_rc);
      get_error_code(result.rc, result.text, sizeof result.text);
    } else {
      rbapi_reschedule_req(row, &info, &result, &flag, this, kTitle);
    }
    name_result(result, *row);
    scheduler_down |= flag;
  }
  get_req_list();
  showFailures(results, scheduler_down);
}

void RequestWnd::submission_info() {
  req_entry* f = static_cast<req_entry*>(entries.GetFirstSelected());
  if (f == nullptr) return;
  SubInfoDlg dialog(this, f, kDisplayMode);
  dialog.Show(0);
}

void RequestWnd::reschedule() {
  req_entry* f = static_cast<req_entry*>(entries.GetFirstSelected());
  if (f == nullptr) return;
  req_sub_info info{};
  if (rbapi_get_subinfo(f, &info, this, kTitle) != 0) {
    MoraInfoBox(this, kTitle, kIdsNoSubInfo);
    return;
  }
  if (info.status != kWaiting && info.status != kHeld) {
    MoraInfoBox(this, kTitle, kIdsNoReschedule);
    // The request has moved on since the list was read, so the list is refreshed to show its
    // present state. `f` must not be used afterwards.
    get_req_list();
    return;
  }
  REQReschedule dialog(this, f, &cfg.filter);
  dialog.Show(0);
}

void RequestWnd::delete_or_erase(unsigned command) {
  if (entries.GetNoSelected() == 0) return;
  DelReqDlg dialog(this, &entries, static_cast<int>(command));
  dialog.Show(0);
  if (dialog.GetResult() != kReqOk) return;
  std::vector<void*> chosen;
  // The rows are collected before being deselected, because GetNextSelected walks the very
  // selection that changes. Deselecting them keeps the re-read from selecting matching rows again.
  for (void* p = entries.GetFirstSelected(); p != nullptr; p = entries.GetNextSelected(p)) chosen.push_back(p);
  for (void* p : chosen) entries.DeSelectItem(p);
  get_req_list();
}

void RequestWnd::include() {
  UI_TRACE("RequestWnd::include");
  // The dialog gets the addresses of the list level and filter in cfg. After OK, the last column
  // is adapted to the level first and the list is then read with the new values.
  REQFiltersWnd dialog(this, &cfg.list_level, &cfg.filter);
  dialog.Show(0);
  if (dialog.GetResult() != kReqOk) return;
  entries.update_last_column_title_bar(&cfg);
  get_req_list();
}

void RequestWnd::MenuCommand(MenuCommandEvt event) {
  constexpr const char* kFn = "RequestWnd::MenuCommand";
  UI_TRACE(kFn);
  const unsigned item = event.GetItemID();
  // The four restart items differ just in their severity, so they are looked up in the table
  // before the switch.
  for (const Threshold& t : kThresholds)
    if (t.item == item) {
      restart(t.severity);
      return;
    }
  switch (item) {
    case kOpen: rep_open(static_cast<req_entry*>(entries.GetFirstSelected())); break;
    case kSubInfo: submission_info(); break;
    case kReschedule: reschedule(); break;
    case kDelete:
    case kErase: delete_or_erase(item); break;
    case kHold:
    case kRelease: holdOrRelease(item); break;
    case kStopRecursion: stopRecursion(); break;
    case kInclude: include(); break;
    case kRefreshOn: RefreshCatalog(REFRESH_START); break;
    case kRefreshOff: RefreshCatalog(REFRESH_STOP); break;
    // Reads at once and leaves auto refresh and its interval as they are.
    case kRefreshNow: get_req_list(); break;
    default: ListWnd::MenuCommand(event); break;
  }
}

void RequestWnd::Close(Event) {
  UI_TRACE("RequestWnd::Close");
  // Closing goes through the controller, which is given the window's kind and not a pointer.
  // Without a controller nothing happens.
  if (ListWndController* controller = list_window_controller()) controller->close_window(kKind);
}
