// The transmission queues windows and their rows source (mrxgisys.h).
#include "ui/queues_log/mrxgisys.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "ui/common/morabox.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbque.h"
#include "ui/queues_log/mrxgisdi.h"

using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

// Must match the six-entry arrays below, the six widths handed to ContentsList and the column
// numbers 0 to 5 in QueueEntries::QueryItemText; a new column needs all of them changed.
constexpr int kSysColumns = 6;
constexpr unsigned kLocalCaption = 7502, kRemoteCaption = 7503;
constexpr unsigned kLocalIcon = 58, kRemoteIcon = 52;
constexpr unsigned kLocalMenu = 6004, kRemoteMenu = 6008;
constexpr LISTWND_TYPE kLocalKind = 0, kRemoteKind = 1;
constexpr uint16_t kRemoteTypes = TCQ_SNADS | TCQ_CMD | TCQ_XFER;
constexpr int64_t kSysRefreshSeconds = 30;
constexpr uint32_t kDisplayLimit = UC_STATUS_MAX;
constexpr uint8_t kSysDisconnected = 7;
// Every status bit except 0x0008 makes a queue count as held: 0x0008 alone reads as active, 0x0009
// as held.
constexpr uint16_t kHeldMask = 0xFFF7;
constexpr int kSysYes = 6;
constexpr int kFilterOk = 4001;

// Return codes with messages of their own.
constexpr int16_t kRcPurged = 0x1007, kSysRcBusy = 0x1008;

// Texts.
constexpr unsigned kIdsListFailed = 3383, kSysIdsTooMany = 7527, kIdsPurgeQuestion = 3126, kIdsPurged = 3486,
                   kSysIdsBusy = 3519, kIdsPurgeFailed = 3341, kIdsHoldFailed = 3380, kIdsReleaseFailed = 3379;
// The order is what queue_type_text relies on: loadTexts copies entry i into typeTexts_[i], and
// the switch there picks the index by hand.
constexpr unsigned kTypeIds[3] = {7504, 7505, 7506};  // STS command, STS file transfer, SNA/DS
// Index 0 is the text for a clear test and index 1 for a set one; the same holds for the target
// states below.
constexpr unsigned kQueueStateIds[2] = {3325, 3326};  // Active, Held
constexpr unsigned kTargetStateIds[2] = {7655, 7656}; // Released, Held
constexpr unsigned kSysColumnTitles[kSysColumns] = {3455, 7510, 3457, 3503, 3456, 7511};
// The same six numbers are written out in the base call of the QueueEntries constructor. Change
// both together, or title bar and list start with different widths.
constexpr unsigned kColumnWidths[kSysColumns] = {66, 20, 18, 10, 16, 20};

// Menus 6004 and 6008.
enum Item : unsigned {
  kNetwork = 6710,
  kNetworkStatus = 6730,
  kSelected = 6200,
  kOpen = 6201,
  kHold = 6223,
  kRelease = 6224,
  kPurge = 6225,
  kSysSelectAll = 6301,
  kSysDeselectAll = 6302,
  kViewSeparator = 6754,
  kSysInclude = 6303,
  kSysRefresh = 6306,
  kSysRefreshOn = 6307,
  kSysRefreshOff = 6308,
  kSysRefreshNow = 6309
};

HELP_TABLE_ENTRY kSysLocalHelp[] = {
    {6201, 2102}, {6223, 2105}, {6224, 2106}, {6225, 2107}, {6301, 2109}, {6302, 2110}, {6303, 2115}, {6306, 2112},
    {6307, 2113}, {6308, 2114}, {6309, 2111}, {6401, 2011}, {6402, 2012}, {6410, 2018}, {6404, 2014}, {6406, 2016},
    {6405, 2015}, {6501, 2001}, {6502, 2002}, {6503, 2005}, {6504, 2003}, {6505, 2004},
};
HELP_TABLE_ENTRY kSysRemoteHelp[] = {
    {6730, 2101}, {6201, 2104}, {6223, 2105}, {6224, 2106}, {6225, 2107}, {6301, 2109}, {6302, 2110}, {6303, 2115},
    {6306, 2112}, {6307, 2113}, {6308, 2114}, {6309, 2111}, {6401, 2011}, {6402, 2012}, {6409, 2017}, {6404, 2014},
    {6406, 2016}, {6405, 2015}, {6501, 2001}, {6502, 2002}, {6503, 2005}, {6504, 2003}, {6505, 2004},
};
// The constructor passes these sizes along with the tables. Adding a help row stops the build
// until the number here is changed as well.
static_assert(std::size(kSysLocalHelp) == 22 && std::size(kSysRemoteHelp) == 23);

// True when at least one of the bits is set, not only when all are; the callers here pass one
// right at a time.
bool has(uint32_t value, uint32_t bits) { return (value & bits) != 0; }
bool held(const tcq_entry& q) { return (q.queue_status & kHeldMask) != 0; }
// A queue is recognised across two reads by alias, connection name and type together. Status and
// distribution count are left out on purpose of the match, since they may differ between reads
// while the queue is still the same one.
bool same_queue(const tcq_entry& a, const tcq_entry& b) {
  return co::bytes::field_get(a.alias, sizeof a.alias) == co::bytes::field_get(b.alias, sizeof b.alias) &&
         co::bytes::field_get(a.queue_id.connection_name, sizeof a.queue_id.connection_name) ==
             co::bytes::field_get(b.queue_id.connection_name, sizeof b.queue_id.connection_name) &&
         a.queue_type == b.queue_type;
}

// The record a window kind starts with when the file holds none.
class SysDefaultRecord {
 public:
  // Fills a whole queues_wnd_cfg, since the window base is told sizeof(queues_wnd_cfg) for a
  // pointer that is typed as the common part only.
  SysDefaultRecord() {
    record_.common = {600, 300, 20, 20};
    std::strcpy(record_.filter.qname, "*");
    record_.filter.qtypes = kRemoteTypes;
  }
  // Points into this object. QueuesWnd creates it as a temporary in the call of the ListWnd
  // constructor, so the pointer is good only until that constructor returns.
  common_cfg* get() { return &record_.common; }

 private:
  queues_wnd_cfg record_{};
};

// Asks for one character less than the buffer holds, leaving room for the terminating zero;
// snprintf cuts a longer text and still terminates it. A size of 0 would wrap in the subtraction,
// so `size` must be at least 1.
void sys_load_text(char* to, size_t size, unsigned id) {
  std::snprintf(to, size, "%s", ResString(ResID(id), static_cast<unsigned>(size - 1)).Addr());
}

}  // namespace

// ---------------------------------------------------------------------------
// QueueEntries

QueueEntries::QueueEntries(QueuesWnd* parent)
    : ContentsList(800, 0, kSysColumns, 0, 66, 20, 18, 10, 16, 20), parent(parent) {
  // Runs from the member initialisers of QueuesWnd, when its filter and texts have not been loaded
  // yet. Only the title bar of the ListWnd base is used here; widths that depend on the window
  // kind or filter wait for update_columns.
  UI_TRACE("QueueEntries constructor");
  if (ColumnTitleBar* bar = parent->_columnTitleBar()) {
    bar->SetVariableCol(0);
    for (int c = 0; c < kSysColumns; ++c) {
      bar->SetColumnWidth(c, kColumnWidths[c]);
      bar->SetColumnTitle(c, kSysColumnTitles[c]);
    }
  }
}

void QueueEntries::SliderMove(int width) {
  UI_TRACE("QueueEntries::SliderMove");
  if (ColumnTitleBar* bar = parent->_columnTitleBar()) bar->SetColumnWidth(0, static_cast<unsigned>(width));
}

// `item` is one of the tcq_entry rows that get_queue_list added, lying inside the status buffer.
// Texts for type and states come from the tables of the parent, so loadTexts has to run before
// rows are asked for.
void QueueEntries::QueryItemText(TextOut& out, void* item, int column) {
  const auto& q = *static_cast<const tcq_entry*>(item);
  out.clear();
  switch (column) {
    case 0: out.put(co::bytes::field_get(q.alias)); break;
    case 1: out.put(parent->queue_type_text(q.queue_type)); break;
    case 2: out.put(co::bytes::field_get(q.queue_id.connection_name)); break;
    case 3: out.format("%5lu", static_cast<unsigned long>(q.distributions)); break;
    case 4: out.put(parent->queue_state_text(q.queue_status)); break;
    case 5: out.put(parent->target_state_text(q.queue_status)); break;
    default: {
      // An unknown column leaves the cell empty and is logged in two steps: the first call formats
      // KVXGI006E into `line`, the second logs KVXGI002E with the column and that text from
      // character 19 on. The length test keeps the offset inside a shorter text.
      char line[CO_LOG_TEXT_MAX] = {};
      co_log2(tws, KVXGI006E, line, CO_MSG_LOG, nullptr, nullptr);
      const char* what = std::strlen(line) > 19 ? line + 19 : "";
      co_log2(tws, KVXGI002E, nullptr, CO_MSG_LOG, nullptr, "%d|%s", column, what);
      break;
    }
  }
  UI_TRC(5, "QueueEntries::QueryItemText", "Column %d data  = %s", column, out.c_str());
}

// Once open_queue returns, `item` must not be used: the list has been read again and the buffer it
// pointed into was freed.
void QueueEntries::ColListBoxClk(void* item) {
  UI_TRACE("QueueEntries::ColListBoxClk");
  parent->open_queue(static_cast<tcq_entry*>(item));
}

// Shows just the columns that mean something for the window kind and filter; a width of 0 leaves a
// column no room. Call it after filter_ changes and after local_window_ is set.
void QueueEntries::update_columns() {
  constexpr const char* kFn = "QueueEntries::update_columns";
  UI_TRACE(kFn);
  const bool local = parent->local_window() != 0;
  UI_TRC(3, kFn, "parent->local_window = %hd", static_cast<short>(parent->local_window()));
  const bool other_than_xfer = (parent->filter().qtypes & ~TCQ_XFER) != 0;
  // Widths for type, connection and target status. Local gives 0, 0, 20; remote gives 20, 18, 0;
  // remote with a filter of TCQ_XFER alone gives 20, 0, 0.
  const unsigned widths[3] = {local ? 0u : 20u, local || !other_than_xfer ? 0u : 18u, local ? 20u : 0u};
  const int columns[3] = {1, 2, 5};
  UI_TRC(3, kFn, "Queue type column width = %hu", static_cast<unsigned short>(widths[0]));
  UI_TRC(3, kFn, "Connection column width = %hu", static_cast<unsigned short>(widths[1]));
  UI_TRC(3, kFn, "Target status column width = %hu", static_cast<unsigned short>(widths[2]));
  ColumnTitleBar* bar = parent->_columnTitleBar();
  for (int i = 0; i < 3; ++i) {
    // Title bar and list keep separate widths, so both are set or the headings drift away from
    // their cells.
    if (bar != nullptr) bar->SetColumnWidth(columns[i], widths[i]);
    SetColWidth(columns[i], static_cast<int>(widths[i]), 0);
  }
}

// ---------------------------------------------------------------------------
// QueuesWnd

namespace {

// Holds back every read of the window while its rows are handed out (a
// dialog on a row, a request on a row's fields).
class LendRows {
 public:
  // Remembers the earlier value instead of assuming false, so a nested loan ends without releasing
  // the outer one. The object must leave scope before the list is read again, as get_queue_list
  // returns at once while the flag is set.
  explicit LendRows(bool& lent) : lent_(lent), was_(lent) { lent_ = true; }
  ~LendRows() { lent_ = was_; }
  LendRows(const LendRows&) = delete;
  LendRows& operator=(const LendRows&) = delete;

 private:
  bool& lent_;
  bool was_;
};

}  // namespace

// The base is built with the local help table in both cases; the body swaps in the remote one.
// After that the order matters: settings before column widths, texts and filter before the first
// read.
QueuesWnd::QueuesWnd(int local)
    : ListWnd(local != 0 ? kLocalCaption : kRemoteCaption, local != 0 ? kLocalIcon : kRemoteIcon, kSysColumns,
              static_cast<unsigned short>(std::size(kSysLocalHelp)), kSysLocalHelp, sizeof(queues_wnd_cfg),
              SysDefaultRecord().get(), 1, 0),
      menu_(std::make_unique<MoraMenu>(local != 0 ? kLocalMenu : kRemoteMenu, local != 0 ? kLocalKind : kRemoteKind)),
      entries_(this),
      local_window_(local != 0 ? 1 : 0) {
  constexpr const char* kFn = "QueuesWnd constructor";
  UI_TRACE(kFn);
  UI_TRC(3, kFn, "Starting %s Queues window", local_window_ != 0 ? "Local" : "Remote");
  if (local_window_ == 0) {
    UI_TRC(3, kFn, "Swapping to remote queues help table...");
    ChangeHelpTable(static_cast<unsigned short>(std::size(kSysRemoteHelp)), kSysRemoteHelp);
  }
  _list()->SetContents(&entries_);
  ChangeMenu(menu_.get());
  pruneMenu();
  // Copied by offset out of a raw byte record; save_data writes the same two fields back at the
  // same offsets. Without a record, filter_ and refresh_on_ keep their initial values.
  if (const uint8_t* record = _settings()) {
    std::memcpy(&filter_, record + offsetof(queues_wnd_cfg, filter), sizeof filter_);
    refresh_on_ = static_cast<int>(co::bytes::load32le(record + offsetof(queues_wnd_cfg, refresh_on)));
  }
  // Overrides whatever types the record held, so a local window lists local queues even when it
  // started from the default record, which names the remote types.
  if (local_window_ != 0) filter_.qtypes = TCQ_LOCAL;
  UI_TRC(3, kFn, "queues filter qname      = %.64s", filter_.qname);
  UI_TRC(3, kFn, "queues filter qname_mask = %hu", filter_.qname_mask);
  UI_TRC(3, kFn, "queues filter qtypes     = 0x%hx", filter_.qtypes);
  UI_TRC(3, kFn, "queues filter qstates    = 0x%hx", filter_.qstates);
  UI_TRC(3, kFn, "refresh_on = %s", refresh_on_ != 0 ? "TRUE" : "FALSE");
  entries_.update_columns();
  loadTexts();
  // With no parent, a message from this first read is kept as pending info instead of being shown
  // in a box over a window still under construction.
  get_queue_list(nullptr, title_id());
}

QueuesWnd::~QueuesWnd() {
  UI_TRACE("QueuesWnd destructor");
  // Keeps filter and refresh state in the settings record only; the 1 stops save_data before the
  // base version.
  save_data(1);
  // The list lets go of the rows source first, then the rows are dropped, and only then is the
  // buffer they point into freed.
  _list()->SetContents(nullptr);
  entries_.SetOwnerList(nullptr);
  entries_.Clear();
  freeStatus();
}

void QueuesWnd::loadTexts() {
  for (int i = 0; i < 3; ++i) sys_load_text(typeTexts_[i], sizeof typeTexts_[i], kTypeIds[i]);
  for (int i = 0; i < 2; ++i) {
    sys_load_text(queueStates_[i], sizeof queueStates_[i], kQueueStateIds[i]);
    sys_load_text(targetStates_[i], sizeof targetStates_[i], kTargetStateIds[i]);
  }
}

const char* QueuesWnd::queue_type_text(uint16_t type) const {
  switch (type) {
    case TCQ_CMD: return typeTexts_[0];
    case TCQ_XFER: return typeTexts_[1];
    case TCQ_SNADS: return typeTexts_[2];
    default: return "???";
  }
}
const char* QueuesWnd::queue_state_text(uint16_t status) const {
  return queueStates_[(status & kHeldMask) != 0 ? 1 : 0];
}
const char* QueuesWnd::target_state_text(uint16_t status) const {
  return targetStates_[(status & TCQ_TARGET_HELD) != 0 ? 1 : 0];
}

// Deletes items for good, once, from the rights and connection state found at construction.
// MenuInit later only enables or disables items by selection and refresh state.
void QueuesWnd::pruneMenu() {
  constexpr const char* kFn = "QueuesWnd constructor";
  const uint32_t rights = gi_rights();
  const bool local = local_window_ != 0;
  const bool queue_right = has(rights, RB_AUTH_QUEUES);
  const bool manage = has(rights, RB_AUTH_QUEUE_MANAGE);
  const bool disconnected = tws->connection_state == kSysDisconnected;
  const bool async = tws->shared_area != nullptr && tws->shared_area->async_line != 0;
  struct Prune {
    bool when;
    unsigned item;
  };
  // Each row is tested by itself, so several reasons can apply at once. Example: a connected
  // remote window with RB_AUTH_QUEUES but without RB_AUTH_QUEUE_MANAGE keeps Open and loses Hold,
  // Release and Purge.
  const Prune prunes[] = {
      {local || !queue_right, kNetworkStatus},
      {local || disconnected || !queue_right, kNetwork},
      {!queue_right, kOpen},
      {!manage || disconnected, kHold},
      {!manage || disconnected, kRelease},
      {!manage, kPurge},
      {!queue_right, kSelected},
      {disconnected, kSysSelectAll},
      {disconnected, kSysDeselectAll},
      {disconnected, kSysInclude},
      {disconnected || async, kSysRefresh},
      {disconnected, kViewSeparator},
  };
  if (async) UI_TRC(3, kFn, "Async connection - remove refresh");
  for (const Prune& p : prunes)
    if (p.when) menu_->DeleteItem(p.item);
}

// The rows in entries_ point into status_, so clear them before calling this. Calling it twice
// does no harm: the pointer is null after the first time.
void QueuesWnd::freeStatus() {
  if (status_ != nullptr) co_free_int(tws, status_, "dcstatmem");
  status_ = nullptr;
  count_ = 0;
}

// `error` only chooses between the two boxes; with a null parent it has no effect and the message
// is left to SetPendingInfo.
void QueuesWnd::showPending(Window* parent, unsigned title, unsigned message, bool error) {
  if (parent == nullptr) {
    SetPendingInfo(title, message);
  } else if (error) {
    MoraErrorBox(parent, title, message);
  } else {
    MoraInfoBox(parent, title, message);
  }
}

// Replaces all rows with a fresh answer from uc_get_status and selects again the queues that were
// selected before. Row pointers taken earlier are dead afterwards. While rows are lent it changes
// nothing, not even lastRead_.
void QueuesWnd::get_queue_list(Window* parent, unsigned int title) {
  constexpr const char* kFn = "QueuesWnd::get_queue_list";
  UI_TRACE(kFn);
  if (rowsLent_) {
    UI_TRC(3, kFn, "rows are lent to a dialog: no read now");
    return;
  }
  // Updates stay off until the end, so the list is not redrawn between the clearing and the
  // refilling.
  entries_.DisableUpdates();
  // The selection, by value: the rows are about to go with the buffer.
  std::vector<tcq_entry> saved;
  int n = 0;
  for (void* p = entries_.GetFirstSelected(); p != nullptr; p = entries_.GetNextSelected(p)) {
    saved.push_back(*static_cast<const tcq_entry*>(p));
    UI_TRC(3, kFn, "Selection %d = '%.64s'", n++, saved.back().alias);
  }
  // Rows go before the buffer; the other way round entries_ would hold pointers into freed memory.
  entries_.Clear();
  freeStatus();
  uint16_t too_many = 0;
  uint16_t rc = 0;
  {
    // The inner block ends the road's life as soon as the call is back, before any message is
    // shown.
    GiHandOffRoad road(tws);
    rc = uc_get_status(tws, &status_, tws->session_handle, reinterpret_cast<const uint8_t*>(&filter_), &too_many, 0);
  }
  UI_TRC(4, kFn, "uc_get_status returned %x", rc);
  UI_TRC(3, kFn, "too_many_queues = %hu", too_many);
  // The server's own display limit cuts the list as the GUI's does: the
  // rows it sent are shown with the same note.
  const bool cut = too_many != 0 || rc == RB_MAX_DISP_SIZE;
  // RB_NO_MORE is a normal end, so an empty answer shows an empty list and no message. On a real
  // failure a partly filled buffer is dropped too.
  if (rc != 0 && rc != RB_NO_MORE && rc != RB_MAX_DISP_SIZE) {
    // A GUI that is ending hands no block off: there is nobody to tell.
    if (app_abort_api == 0) showPending(parent, title, bad_rc_get_IDS(static_cast<int16_t>(rc), kIdsListFailed), true);
    freeStatus();
  } else if (status_ != nullptr) {
    count_ = status_->count;
    UI_TRC(3, kFn, "Number of queues %u", count_);
    UI_TRC(3, kFn, "Status           %u", status_->status);
    // The entries are used in place, not copied, which is why status_ has to live as long as the
    // rows do.
    auto* rows = reinterpret_cast<tcq_entry*>(&status_->entries[0][0]);
    // The rows source holds 800 at first and takes more when a list has them.
    if (count_ > static_cast<uint32_t>(entries_.MaxItems())) entries_.RebuildItemList(static_cast<int>(count_));
    for (uint32_t i = 0; i < count_; ++i) {
      entries_.AddItem(&rows[i]);
      // The list was emptied above and rows are added in order, so `i` is also the row's index for
      // SelectItem. A queue that has vanished finds no match and its selection is simply lost.
      for (size_t s = 0; s < saved.size(); ++s) {
        if (!same_queue(rows[i], saved[s])) continue;
        UI_TRC(3, kFn, "Reselecting %d (from %d) : '%.64s, Queue type=0x%hx'", static_cast<int>(i),
               static_cast<int>(s), rows[i].alias, rows[i].queue_type);
        entries_.SelectItem(static_cast<int>(i), 1);
        break;
      }
    }
    if (cut) {
      UI_TRC(4, kFn, "Too many queues to display; only %hu shown", static_cast<unsigned short>(kDisplayLimit));
      showPending(parent, title, kSysIdsTooMany, false);
    }
  }
  entries_.EnableUpdates();
  // Set after a failed read as well, so the timer waits its full interval before trying again.
  lastRead_ = co_time_now(tws);
}

// The settings record is always brought up to date; only `keep_only` 0 goes on to the base
// version.
void QueuesWnd::save_data(int keep_only) {
  constexpr const char* kFn = "QueuesWnd::save_data";
  UI_TRACE(kFn);
  if (uint8_t* record = _settings()) {
    std::memcpy(record + offsetof(queues_wnd_cfg, filter), &filter_, sizeof filter_);
    co::bytes::store32le(record + offsetof(queues_wnd_cfg, refresh_on), static_cast<uint32_t>(refresh_on_));
  }
  UI_TRC(3, kFn, "refresh_on = %s", refresh_on_ != 0 ? "TRUE" : "FALSE");
  if (keep_only == 0) {
    UI_TRC(2, kFn, "calling base version");
    StretchTopAppWnd::save_data(0);
  }
}

void QueuesWnd::BackgroundTimer() {
  if (refresh_on_ == 0 || rowsLent_) return;
  // With lastRead_ at 1000 nothing is read until the clock shows 1030. Reads started from the menu
  // move lastRead_ too and so put off the next automatic one.
  if (co_time_now(tws) < lastRead_ + kSysRefreshSeconds) return;
  get_queue_list(this, title_id());
}

tcq_entry* QueuesWnd::firstSelected() { return static_cast<tcq_entry*>(entries_.GetFirstSelected()); }

void QueuesWnd::MenuInit(MenuInitEvt) {
  UI_TRACE("QueuesWnd::MenuInit");
  const int n = entries_.GetNoSelected();
  const int total = entries_.GetCount();
  // Null when nothing is selected. Each use below is guarded: the loop then has no rows, and the
  // other tests check `n` before they look at `first`.
  const tcq_entry* first = firstSelected();
  // A selection with one active and one held queue is mixed, and then Hold and Release are both
  // offered; otherwise only the one that would change something is.
  bool mixed = false;
  for (void* p = entries_.GetFirstSelected(); p != nullptr; p = entries_.GetNextSelected(p))
    if (held(*static_cast<const tcq_entry*>(p)) != held(*first)) mixed = true;
  // Open and Purge work on the first selected queue alone, hence exactly one row, and one that has
  // distributions.
  const bool one_with_dists = n == 1 && first->distributions != 0;
  struct State {
    unsigned item;
    bool enabled;
  };
  const State states[] = {
      {kSysSelectAll, n != total},
      {kSysDeselectAll, n > 0},
      {kSysRefreshOn, refresh_on_ == 0},
      {kSysRefreshOff, refresh_on_ != 0},
      {kHold, n > 0 && (!held(*first) || mixed)},
      {kRelease, n > 0 && (held(*first) || mixed)},
      {kOpen, one_with_dists},
      {kPurge, one_with_dists},
  };
  for (const State& s : states) ChangeMenuStatus(menu_.get(), s.item, s.enabled ? 1 : 0);
}

// `queue` points into the status buffer and the dialog is built on it, so the rows stay lent until
// the dialog is destroyed. A null, as from an empty selection, is ignored.
void QueuesWnd::open_queue(tcq_entry* queue) {
  UI_TRACE("QueuesWnd::open_queue");
  if (queue == nullptr) return;
  {
    LendRows lent(rowsLent_);
    ConDisplayWnd dialog(this, queue);
    dialog.Show(0);
  }
  // Outside the block above, because the loan would make this read return without doing anything.
  get_queue_list(this, title_id());
}

// Sends `action` to every selected queue, including those already in that state, and does not stop
// at a failure. At most one message follows for the whole selection.
void QueuesWnd::holdOrRelease(uint16_t action) {
  constexpr const char* kFn = "QueuesWnd::MenuCommand";
  int16_t last = 0;
  bool failed = false;
  {
    LendRows lent(rowsLent_);
    for (void* p = entries_.GetFirstSelected(); p != nullptr; p = entries_.GetNextSelected(p)) {
      // A copy is passed on, so the call works on fields of its own and not on those of the
      // displayed row.
      tcq_entry q = *static_cast<const tcq_entry*>(p);
      last = rbapi_manage_tcq(action, 0, q.queue_id, q.alias, q.queue_type, nullptr, nullptr, this, title_id());
      UI_TRC(3, kFn, "rbapi_manage_tcq(%hu) for '%.64s' returned %x", action, q.alias, static_cast<uint16_t>(last));
      if (last != 0) failed = true;
    }
  }
  // `last` is the code of the final queue only. If the first of two fails and the second succeeds,
  // `failed` is true with `last` 0, and the general hold or release message is shown.
  if (failed) {
    const unsigned fallback = action == MQ_HOLD ? kIdsHoldFailed : kIdsReleaseFailed;
    MoraErrorBox(this, title_id(),
                 last == kSysRcBusy ? kSysIdsBusy
                 : last == 0        ? fallback
                                    : bad_rc_get_IDS(last, fallback));
  }
  get_queue_list(this, title_id());
}

void QueuesWnd::purge() {
  tcq_entry* first = firstSelected();
  if (first == nullptr) return;
  MoraQuestionBox question(this, title_id(), kIdsPurgeQuestion);
  if (question.Reply() == kSysYes) {
    tcq_entry q = *first;
    int16_t rc = 0;
    {
      LendRows lent(rowsLent_);
      rc = rbapi_manage_tcq(MQ_PURGE, 0, q.queue_id, q.alias, q.queue_type, nullptr, this, this, title_id());
    }
    // kRcPurged is nonzero yet means success, so it is tested before the general error case. A
    // plain 0 shows no message here.
    if (rc == kRcPurged)
      MoraInfoBox(this, title_id(), kIdsPurged);
    else if (rc != 0)
      MoraErrorBox(this, title_id(), rc == kSysRcBusy ? kSysIdsBusy : bad_rc_get_IDS(rc, kIdsPurgeFailed));
  }
  get_queue_list(this, title_id());
}

void QueuesWnd::MenuCommand(MenuCommandEvt event) {
  constexpr const char* kFn = "QueuesWnd::MenuCommand";
  UI_TRACE(kFn);
  switch (const unsigned item = event.GetItemID()) {
    case kNetworkStatus:
    case kSysInclude:
      openQueueDialog(item);
      break;
    case kOpen: open_queue(firstSelected()); break;
    case kPurge: purge(); break;
    case kHold: holdOrRelease(MQ_HOLD); break;
    case kRelease: holdOrRelease(MQ_RELEASE); break;
    case kSysRefreshNow:
      get_queue_list(this, title_id());
      break;
    case kSysRefreshOn:
      // Reads at once instead of waiting for the timer, which also starts the 30 seconds afresh.
      refresh_on_ = 1;
      get_queue_list(this, title_id());
      break;
    case kSysRefreshOff:
      refresh_on_ = 0;
      break;
    default: ListWnd::MenuCommand(event); break;
  }
}

// The queue dialogs are another window folder's: they open through the
// controller, and the list is read again after them.
void QueuesWnd::openQueueDialog(unsigned item) {
  ListWndController* controller = list_window_controller();
  if (controller == nullptr) return;
  if (item == kNetworkStatus) {
    controller->show_network_status(this);
  } else {
    // The dialog gets the window's own filter to edit. Any answer but kFilterOk leaves without a
    // new read.
    if (controller->edit_queue_filter(this, local_window_, &filter_) != kFilterOk) return;
    // Only the remote widths depend on the filter; the local ones were settled in the constructor.
    if (local_window_ == 0) entries_.update_columns();
  }
  get_queue_list(this, title_id());
}

void QueuesWnd::Close(Event) {
  UI_TRACE("QueuesWnd::Close");
  // The window does not destroy itself: it asks the controller to close the window of its kind,
  // and without a controller nothing happens.
  if (ListWndController* controller = list_window_controller())
    controller->close_window(local_window_ != 0 ? kLocalKind : kRemoteKind);
}
