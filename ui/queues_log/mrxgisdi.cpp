// The distribution list requests of a queue, the connection distributions
// window and the confirmation of a deletion (mrxgisdi.h).
#include "ui/queues_log/mrxgisdi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/mbs.h"
#include "mora/co/memory.h"
#include "mora/co/msg/gui.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "ui/common/morabox.h"
#include "ui/common/moraprog.h"
#include "ui/framework/gi_tws.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbblock.h"
#include "ui/requests/gi_rbque.h"
#include "ui/queues_log/mrxgisys.h"

namespace bytes = co::bytes;
using mrxcv::MoraErrorBox;
using mrxcv::ResString;

namespace {

constexpr const char* kBufferTag = "distn_info";
constexpr const char* kBlockTag = "rbdtcq_blk";
constexpr uint16_t kRcNoEntry = 0x1001;
constexpr int16_t kRcNoMemory = gi_rb::kNoMemory;
constexpr unsigned kSdiIdsReadFailed = 3291, kIdsTooMany = 3293, kSdiIdsNoMemory = 3168, kIdsNoDetails = 7528;
constexpr uint32_t kMaxServerList = gi_rb::kLargeBlock - DQ_BLOCK_LEN;

// Where the messages of a listing go: boxes over its owner, or the
// dialog's construction while it is being built. A GUI that is ending
// hands no block off and has nobody to tell.
struct Reporter {
  Window* window;
  MoraDlg* dialog;
  Window* owner;
  unsigned title;

  Window* via() const { return owner != nullptr ? owner : window; }
  void error(int16_t rc, unsigned ids) const {
    if (app_abort_api != 0) return;
    if (owner != nullptr)
      MoraErrorBox(owner, title, ids);
    else if (dialog != nullptr)
      dialog->ErrConstruction(rc, title, ids);
  }
  void info(unsigned ids) const {
    if (app_abort_api != 0) return;
    if (owner != nullptr)
      MoraInfoBox(owner, title, ids);
    else if (dialog != nullptr)
      dialog->WarnConstruction(title, ids);
  }
  void no_memory() const {
    if (app_abort_api != 0) return;
    if (owner != nullptr)
      MoraInfoBox(owner, title, kSdiIdsNoMemory);
    else if (dialog != nullptr)
      dialog->ErrConstruction(kRcNoMemory, title, kSdiIdsNoMemory);
  }
};

void fill_list_request(uint8_t* b, const tc_queue_id& queue, const char* target, uint16_t queue_type) {
  gi_rb::begin(b, RB_DISPLAY_TCQ, DQ_BLOCK_LEN, gi_rb::kFirst);
  std::memcpy(b + RB_DQ_CONN, queue.connection_name, sizeof queue.connection_name);
  bytes::field_put(reinterpret_cast<char*>(b + RB_DQ_ALIAS), TCQ_ALIAS_LEN, target != nullptr ? target : "");
  bytes::store16le(b + RB_DQ_TYPE, queue_type);
  bytes::store16le(b + RB_DQ_COUNT, 1);
  bytes::store16le(b + RB_DQ_ENTRY_LEN, DISTN_ENTRY_LEN);
}

// One pass of a listing; its code: 0 complete, RB_XPORT_FAIL the session
// was lost on a next-request (the caller may start again).
uint16_t list_pass(const Reporter& r, ContentsList* list, const tc_queue_id& queue, const char* target,
                   uint16_t queue_type, unsigned long* num_entries, unsigned long* num_requests,
                   distn_entry** out) {
  constexpr const char* kFn = "list_distributions";
  uint8_t b[DQ_BLOCK_LEN];
  fill_list_request(b, queue, target, queue_type);
  uint16_t rc = gui_rbapi(b, r.via(), r.title);
  unsigned long count = bytes::load32le(b + RB_DQ_DISTS);
  UI_TRC(3, kFn, "first request returned %x, %lu distributions", rc, count);
  if (count == 0 || (rc != 0 && rc != RB_NO_MORE)) {
    if (rc != 0 && rc != RB_NO_MORE && rc != kRcNoEntry)
      r.error(static_cast<int16_t>(rc), bad_rc_get_IDS(static_cast<int16_t>(rc), kSdiIdsReadFailed));
    return 0;
  }
  if (count > DQ_MAX_ENTRIES) {
    r.info(kIdsTooMany);
    count = DQ_MAX_ENTRIES;
  }
  *num_entries = count;
  auto* buffer = static_cast<distn_entry*>(co_malloc(tws, count * DISTN_ENTRY_LEN, CO_TSKMEM, kBufferTag));
  if (buffer == nullptr) {
    r.no_memory();
    return 0;
  }
  *out = buffer;
  distn_entry* slot = buffer;
  auto take = [&] {
    std::memcpy(slot, b + RB_DQ_ENTRIES, DISTN_ENTRY_LEN);
    list->AddItem(slot);
    if (is_request(slot->type)) ++*num_requests;
    ++slot;
  };
  take();
  if (rc == RB_NO_MORE || count < 2) return 0;
  gi_rb::set_mode(b, gi_rb::kNext);
  for (unsigned long i = 1; i < count; ++i) {
    rc = gui_rbapi(b, r.via(), r.title);
    if (rc == RB_XPORT_FAIL) return rc;
    if (rc == 0 || rc == RB_NO_MORE)
      take();
    else if (rc != kRcNoEntry)
      r.error(static_cast<int16_t>(rc), bad_rc_get_IDS(static_cast<int16_t>(rc), kSdiIdsReadFailed));
  }
  return 0;
}

}  // namespace

bool is_request(unsigned short type) {
  return !((type >= 17 && type <= 35) || (type >= 39 && type <= 41) || type == 255);
}

distn_entry* list_distributions(Window* window, MoraDlg* dialog, ContentsList* list, tc_queue_id queue,
                                const char* target, unsigned short queue_type, unsigned int title_id,
                                unsigned long* num_entries, unsigned long* num_requests, Window* owner) {
  UI_TRACE("list_distributions");
  const Reporter r{window, dialog, owner, title_id};
  distn_entry* buffer = nullptr;
  // A server that keeps losing the session would hold the GUI here: one
  // new pass, then the loss is reported like any other failure.
  for (int pass = 0;; ++pass) {
    *num_entries = 0;
    *num_requests = 0;
    list->Clear();
    if (buffer != nullptr) co_free_int(tws, buffer, kBufferTag);
    buffer = nullptr;
    const uint16_t rc = list_pass(r, list, queue, target, queue_type, num_entries, num_requests, &buffer);
    if (rc != RB_XPORT_FAIL) break;
    if (pass > 0) {
      r.error(static_cast<int16_t>(rc), bad_rc_get_IDS(static_cast<int16_t>(rc), kSdiIdsReadFailed));
      break;
    }
  }
  return buffer;
}

distn_entry* get_server_list(Window* window, unsigned int title_id, tc_queue_id queue, unsigned short queue_type,
                             short index, distn_entry* entry, size_t* received) {
  UI_TRACE("get_server_list");
  *received = 0;
  const uint16_t length = entry->vector_len;
  // A list longer than the largest block could never come back in one.
  if (entry->vector != DISTN_SERVER_LIST || length == 0 || length > kMaxServerList) {
    MoraErrorBox(window, title_id, kIdsNoDetails);
    return nullptr;
  }
  const uint32_t block_len = uint32_t{DQ_BLOCK_LEN} + length;
  gi_rb::LargeBlock block(kBlockTag, block_len);
  uint8_t* b = block.get();
  if (b == nullptr) {
    MoraInfoBox(window, title_id, kSdiIdsNoMemory);
    return nullptr;
  }
  gi_rb::begin(b, RB_DISPLAY_TCQ, block_len, gi_rb::kFirst);
  std::memcpy(b + RB_DQ_CONN, queue.connection_name, sizeof queue.connection_name);
  bytes::store16le(b + RB_DQ_TYPE, queue_type);
  bytes::store16le(b + RB_DQ_COUNT, 1);
  bytes::store16le(b + RB_DQ_ENTRY_LEN, static_cast<uint16_t>(DISTN_ENTRY_LEN + length));
  bytes::store16le(b + RB_DQ_START_OFFSET, static_cast<uint16_t>(index + 1));
  const uint16_t rc = gui_rbapi(b, window, title_id);
  // The read is by position: a distribution that left answers with no
  // entry (a position past the end) or with the one that moved up into its
  // place, and either is gone.
  const size_t got = std::min<size_t>(bytes::load16le(b + RB_DQ_ENTRY_LEN), DISTN_ENTRY_LEN + length);
  if ((rc != 0 && rc != RB_NO_MORE) || bytes::load16le(b + RB_DQ_COUNT) == 0 || got < DISTN_ENTRY_LEN ||
      bytes::load32le(b + RB_DQ_ENTRIES) != entry->dist_id) {
    MoraErrorBox(window, title_id, kIdsNoDetails);
    return nullptr;
  }
  auto* out = static_cast<distn_entry*>(co_malloc(tws, DISTN_ENTRY_LEN + length, CO_TSKMEM, kBufferTag));
  if (out == nullptr) {
    MoraInfoBox(window, title_id, kSdiIdsNoMemory);
    return nullptr;
  }
  std::memset(out, 0, DISTN_ENTRY_LEN + length);
  std::memcpy(out, b + RB_DQ_ENTRIES, got);
  *received = got;
  return out;
}

// ---------------------------------------------------------------------------
// ConDisplayWnd

namespace {

// Controls.
constexpr unsigned kTargetLabel = 4453, kRequestsLabel = 4450, kQueueStatusLabel = 5162, kTargetStatusLabel = 5164,
                   kConnectionLabel = 4022, kReportsLabel = 4451, kListTitle = 4023, kSdiList = 4071,
                   kRequestsField = 4447, kSdiTargetField = 4452, kQueueStatusField = 5163, kConnectionField = 4159,
                   kQueueTypeField = 5161, kReportsField = 4448, kTargetStatusField = 5165, kSdiDetails = 4460,
                   kDetailsToo = 4158, kPriority = 5145, kDelete = 4047, kSdiOk = 4001;
constexpr unsigned short kLocalDialog = 901, kRemoteDialog = 902;
constexpr uint8_t kSdiDisconnected = 7;
constexpr unsigned kIdsCommand = 3350, kIdsFile = 3352, kIdsFileSource = 7507, kIdsClose = 4382,
                   kIdsUnknown = 3220, kIdsReport = 7554, kIdsQueueType = 7510, kIdsConnection = 3457,
                   kIdsPriorityFailed = 7519;
constexpr int kConfirmOk = 4001;
constexpr uint16_t kSend = 9, kRetrieve = 10, kSendReport = 25, kRetrieveReport = 26;
constexpr size_t kFileWidth = 65;

HELP_TABLE_ENTRY kLocalHelp[] = {{4452, 706}, {5163, 2871}, {5165, 2872}, {4447, 704}, {4448, 705}, {4071, 702},
                                 {4047, 701}, {4158, 700},  {5145, 2889}, {4001, 77},  {4008, 7508}};
HELP_TABLE_ENTRY kRemoteHelp[] = {{4452, 706}, {4159, 703}, {5161, 2870}, {5163, 2871}, {4447, 704}, {4448, 705},
                                  {4071, 702}, {4047, 701}, {4158, 700},  {5145, 2889}, {4001, 77},  {4008, 7509}};
static_assert(std::size(kLocalHelp) == 11 && std::size(kRemoteHelp) == 12);

// The names of the type table: (first position, count, first string id,
// report) runs; a report's name is the request's followed by " rpt".
struct NameRun {
  unsigned short position;
  unsigned short count;
  const unsigned* ids;
  bool report;
};
constexpr unsigned kSdiRequestIds[] = {3251, 3252, 3253, 3254, 3255};
constexpr unsigned kMoreIds[] = {3256, 3257, 3258, 3259, 3260, 3261, 3262, 3263};
constexpr unsigned kTransferIds[] = {7548, 7549};
constexpr unsigned kReportIds[] = {3256, 3257, 3258, 3259, 3260, 3261, 3262};
constexpr unsigned kCompIds[] = {7550, 7551};
constexpr unsigned kAuthIds[] = {7541, 7542, 7547};
constexpr unsigned kPlanIds[] = {7540, 7541, 7542, 7543, 7544, 7545, 7546, 7547};
constexpr unsigned kBlankIds[] = {7552};
constexpr unsigned kSdiUnknownIds[] = {kIdsUnknown};
constexpr unsigned kWindowIds[] = {7815, 7816};
constexpr unsigned kNoticeIds[] = {7817, 7818, 7819};
constexpr unsigned kFileIds[] = {7555, 7556, 7557, 7558};
constexpr unsigned kFileReportIds[] = {7555, 7556, 7557, 7558};
constexpr NameRun kNameRuns[] = {
    {1, 5, kSdiRequestIds, false}, {8, 8, kMoreIds, false},       {17, 5, kSdiRequestIds, true},
    {22, 2, kTransferIds, true},   {24, 7, kReportIds, true},     {31, 2, kCompIds, true},
    {33, 3, kAuthIds, true},       {36, 8, kPlanIds, false},      {44, 1, kBlankIds, false},
    {45, 1, kSdiUnknownIds, true}, {55, 2, kWindowIds, false},    {57, 3, kNoticeIds, false},
    {46, 4, kFileIds, false},      {50, 4, kFileReportIds, true},
};

bool in(unsigned short v, unsigned short lo, unsigned short hi) { return v >= lo && v <= hi; }

// The type whose name a row shows: a send or retrieve by its flags.
unsigned short shown_type(const distn_entry& e) {
  if (e.type == kSend || e.type == kRetrieve) {
    if (e.flags & 1u) return kSend;
    if (e.flags & 2u) return kRetrieve;
  } else if (e.type == kSendReport || e.type == kRetrieveReport) {
    if (e.flags & 1u) return kSendReport;
    if (e.flags & 2u) return kRetrieveReport;
  }
  return e.type;
}

std::string_view sdi_text_of(const char* field, size_t size) { return bytes::field_get(field, size); }

struct GridRow {
  FixedText* label;
  ModeSingleLineEdit* field;
};

}  // namespace

ConDisplayWnd::ConDisplayWnd(QueuesWnd* queues, tcq_entry* queue)
    : MoraDlg(queues, queues->local_window() != 0 ? kLocalDialog : kRemoteDialog,
              static_cast<unsigned short>(queues->local_window() != 0 ? kLocalTitle : kRemoteTitle), 0,
              static_cast<unsigned short>(std::size(kLocalHelp)), kLocalHelp, kButtonOk | kButtonHelp, 0),
      TitledContentsList(200, 0, 3, 1, 14, 66, 65),
      local_(queues->local_window() != 0),
      titleId_(local_ ? kLocalTitle : kRemoteTitle),
      queueId_(queue->queue_id),
      queueType_(queue->queue_type),
      targetLabel_(this, ResID(kTargetLabel)),
      requestsLabel_(this, ResID(kRequestsLabel)),
      queueStatusLabel_(this, ResID(kQueueStatusLabel)),
      targetStatusLabel_(this, ResID(kTargetStatusLabel)),
      titleText_(this, ResID(kListTitle)),
      requestsField_(this, ResID(kRequestsField), kDisplayMode),
      targetField_(this, ResID(kSdiTargetField), kDisplayMode),
      queueStatusField_(this, ResID(kQueueStatusField), kDisplayMode) {
  UI_TRACE("ConDisplayWnd constructor");
  std::snprintf(target_, sizeof target_, "%.64s", queue->alias);
  targetField_.SetText(target_);
  queueStatusField_.SetText(queues->queue_state_text(queue->queue_status));
  const bool xfer = queueType_ == TCQ_XFER;
  if (local_) {
    targetStatusField_ = std::make_unique<ModeSingleLineEdit>(this, ResID(kTargetStatusField), kDisplayMode);
    targetStatusField_->SetText(queues->target_state_text(queue->queue_status));
  } else {
    ChangeHelpTable(static_cast<unsigned short>(std::size(kRemoteHelp)), kRemoteHelp);
    connectionLabel_ = std::make_unique<FixedText>(this, ResID(kConnectionLabel));
    connectionField_ = std::make_unique<ModeSingleLineEdit>(this, ResID(kConnectionField), kDisplayMode);
    char connection[TCQ_CONN_LEN + 1] = {};
    std::snprintf(connection, sizeof connection, "%.16s", queueId_.connection_name);
    connectionField_->SetText(connection);
    queueTypeField_ = std::make_unique<ModeSingleLineEdit>(this, ResID(kQueueTypeField), kDisplayMode);
    queueTypeField_->SetText(queues->queue_type_text(queueType_));
    reportsLabel_ = std::make_unique<FixedText>(this, ResID(kReportsLabel));
    reportsField_ = std::make_unique<ModeSingleLineEdit>(this, ResID(kReportsField), kDisplayMode);
  }
  _build();
  // Enter in a field that only shows closes the window.
  for (Control* field : std::initializer_list<Control*>{&targetField_, &queueStatusField_, &requestsField_,
                                                        targetStatusField_.get(), connectionField_.get(),
                                                        queueTypeField_.get(), reportsField_.get()})
    if (field != nullptr) OS_ENTER_ACCEL(field, _okButton());
  if (!local_ && xfer) {
    connectionLabel_->Disable();
    connectionField_->Disable();
    reportsLabel_->Disable();
    reportsField_->Disable();
  }
  if (tws->connection_state == kSdiDisconnected) priority_->Disable();
  list_->SetContents(this);
  list_->Show(0);
  SetTitleBar(this, &titleText_);
  SetColumnTitle(0, kIdsCommand);
  SetColumnTitle(1, kIdsFile);
  SetColumnTitle(2, kIdsFileSource);
  place_buttons();
  fillNames();
  Fill_List(nullptr, queues);
  if (_constructionError() != 0) return;
  list_->SetFocus();
}

ConDisplayWnd::~ConDisplayWnd() {
  UI_TRACE("ConDisplayWnd destructor");
  // The rows source outlives the list box it feeds: both let go first.
  if (list_ != nullptr) list_->SetContents(nullptr);
  SetOwnerList(nullptr);
  Clear();
  if (buffer_ != nullptr) co_free_int(tws, buffer_, kBufferTag);
}

void ConDisplayWnd::_build() {
  UI_TRACE("ConDisplayWnd::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const std::pair<FixedText*, unsigned> labels[] = {{&targetLabel_, kTargetLabel},
                                                    {&requestsLabel_, kRequestsLabel},
                                                    {&queueStatusLabel_, kQueueStatusLabel},
                                                    {&targetStatusLabel_, kTargetStatusLabel}};
  for (const auto& [label, id] : labels) label->SetText(ResString(ResID(id), 40));
  if (!local_) {
    targetStatusLabel_.SetText(ResString(ResID(kIdsQueueType), 40));
    connectionLabel_->SetText(ResString(ResID(kIdsConnection), 40));
    reportsLabel_->SetText(ResString(ResID(kReportsLabel), 40));
  }
  // The rows of the grid, top to bottom: the local variant's four, the
  // remote one's six (its queue type where the local shows the target's
  // status, then the connection and the number of reports).
  std::vector<GridRow> rows{{&targetLabel_, &targetField_}, {&queueStatusLabel_, &queueStatusField_}};
  if (local_) {
    rows.push_back({&targetStatusLabel_, targetStatusField_.get()});
  } else {
    rows.push_back({&targetStatusLabel_, queueTypeField_.get()});
    rows.push_back({connectionLabel_.get(), connectionField_.get()});
  }
  rows.push_back({&requestsLabel_, &requestsField_});
  if (!local_) rows.push_back({reportsLabel_.get(), reportsField_.get()});
  int row = 2;
  for (const GridRow& r : rows) {
    r.label->_setPositionAndStyle(g, 2, row, 1, 1, ResID(0), none);
    r.field->_setPositionAndStyle(g, 4, row, 2, 1, ResID(0), none);
    row += 2;
  }
  list_ = std::make_unique<MultiColumnListBox>(this, ResID(kSdiList));
  list_->_setPositionAndStyle(g, 2, row, 4, 1, ResID(kSdiList), none);
  list_->GetContainer()->_layer()->setMinimumSize(corbel::Size{640, 260});
  delete_ = _addPushButton(ResID(kDelete), 0, 0);
  delete_->SetText(ResString(ResID(kDelete), 40));
  details_ = _addPushButton(ResID(kSdiDetails), 1, 0);
  details_->SetText(ResString(ResID(kSdiDetails), 40));
  priority_ = _addPushButton(ResID(kPriority), 2, 0);
  priority_->SetText(ResString(ResID(kPriority), 40));
  _okButton()->SetText(ResString(ResID(kIdsClose), 40));
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  for (const GridRow& r : rows) {
    r.label->_migrate(canvas, at);
    r.field->_migrate(canvas, at);
  }
  list_->_migrate(canvas, at);
  _tidyUp();
}

// The buttons a user may not press are hidden and the others close up in
// their places, so the row keeps no gap.
void ConDisplayWnd::place_buttons() {
  PushButton* close = _okButton();
  PushButton* help = _helpButton();
  if ((gi_rights() & RB_AUTH_QUEUE_MANAGE) == 0) {
    const Point details = details_->GetPosition(), priority = priority_->GetPosition(),
                removal = delete_->GetPosition();
    delete_->Hide();
    priority_->Hide();
    if (close != nullptr) close->ChangePosition(details);
    if (help != nullptr) help->ChangePosition(priority);
    details_->ChangePosition(removal);
  } else if (!local_ && queueType_ == TCQ_SNADS) {
    // The server cannot prioritise on an SNA/DS queue.
    const Point priority = priority_->GetPosition();
    priority_->Hide();
    if (help != nullptr && close != nullptr) help->ChangePosition(close->GetPosition());
    if (close != nullptr) close->ChangePosition(priority);
  }
}

void ConDisplayWnd::fillNames() {
  const std::string unknown(ResString(ResID(kIdsUnknown), 13).Addr());
  const std::string rpt(ResString(ResID(kIdsReport), 13).Addr());
  for (auto& name : names_) std::snprintf(name, sizeof name, "%s", unknown.c_str());
  for (const NameRun& run : kNameRuns) {
    for (unsigned short i = 0; i < run.count; ++i) {
      const std::string name(ResString(ResID(run.ids[i]), 13).Addr());
      // The resource file keeps no leading blank: the report's word comes
      // after one.
      std::snprintf(names_[run.position + i], sizeof names_[0], "%s%s%s", name.c_str(), run.report ? " " : "",
                    run.report ? rpt.c_str() : "");
    }
  }
}

unsigned short ConDisplayWnd::get_array_posn(unsigned short type, int gfn_used) {
  if (gfn_used != 0) {
    if (in(type, 1, 5) || in(type, 8, 15) || in(type, 17, 35)) return type;
    if (in(type, 64, 71)) return static_cast<unsigned short>(type - 28);
    if (type == 254 || type == 255) return static_cast<unsigned short>(type - 210);
    if (type == 74 || type == 75) return static_cast<unsigned short>(type - 19);
    if (in(type, 39, 41)) return static_cast<unsigned short>(type + 18);
    return 0;
  }
  if (type == 5) return 46;
  if (in(type, 8, 10)) return static_cast<unsigned short>(type + 39);
  if (type == 21) return 50;
  if (in(type, 24, 26)) return static_cast<unsigned short>(type + 27);
  return 0;
}

void ConDisplayWnd::GetCommand(TextOut& out, void* entry) {
  const auto& e = *static_cast<const distn_entry*>(entry);
  const unsigned short position = get_array_posn(shown_type(e), e.gfn_used);
  if (position == 0) co_log2(tws, KVXGI001E, nullptr, CO_MSG_LOG, nullptr, "%u", static_cast<unsigned>(e.type));
  out.put(bytes::field_get(names_[position]));
}

void ConDisplayWnd::GetGFN(TextOut& out, void* entry) {
  const auto& e = *static_cast<const distn_entry*>(entry);
  if (e.gfn_used != 0) {
    char dotted[sizeof e.object + 1] = {};
    co_glob_to_dot(tws, dotted, reinterpret_cast<const dc_glob*>(e.object));
    out.put(dotted);
    return;
  }
  out.put(sdi_text_of(reinterpret_cast<const char*>(e.object), sizeof e.object));
}

void ConDisplayWnd::GetFileSource(TextOut& out, void* entry) {
  const auto& e = *static_cast<const distn_entry*>(entry);
  const bool send_or_retrieve = e.type == kSend || e.type == kRetrieve;
  const std::string_view alias =
      send_or_retrieve ? sdi_text_of(e.src_alias, sizeof e.src_alias) : sdi_text_of(e.dst_alias, sizeof e.dst_alias);
  out.put(utf8_head(alias, 80));
}

void ConDisplayWnd::QueryItemText(TextOut& out, void* item, int column) {
  out.clear();
  switch (column) {
    case 0: GetCommand(out, item); break;
    case 1: {
      // The whole name first: a file's (256 bytes) is longer than a cell.
      char whole[sizeof(distn_entry::object) + 1] = {};
      TextOut whole_out(whole);
      GetGFN(whole_out, item);
      const char* name = whole;
      if (static_cast<const distn_entry*>(item)->gfn_used == 0) {
        // A file's name after its last backslash, as the other platforms
        // write the paths of a file transfer.
        for (const char* p = whole; *p != '\0'; p = co_next_char(tws, p))
          if (*p == '\\') name = p + 1;
      }
      std::memmove(whole, name, std::strlen(name) + 1);
      co_trunc_disp_width(tws, whole, kFileWidth);
      out.put(whole);
      break;
    }
    case 2: GetFileSource(out, item); break;
    default: {
      char line[CO_LOG_TEXT_MAX] = {};
      co_log2(tws, KVXGI026E, line, CO_MSG_LOG, nullptr, nullptr);
      co_log2(tws, KVXGI002E, nullptr, CO_MSG_LOG, nullptr, "%d|%s", column, line);
      break;
    }
  }
}

void ConDisplayWnd::setNumber(ModeSingleLineEdit& field, unsigned long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lu", value);
  field.SetText(text);
}

void ConDisplayWnd::Fill_List(Window* owner, Window* parent) {
  UI_TRACE("ConDisplayWnd::Fill_List");
  Clear();
  if (buffer_ != nullptr) co_free_int(tws, buffer_, kBufferTag);
  buffer_ = list_distributions(parent, this, this, queueId_, target_, queueType_, titleId_, &entries_, &requests_,
                               owner);
  setNumber(requestsField_, requests_);
  if (!local_ && queueType_ != TCQ_XFER) setNumber(*reportsField_, entries_ - requests_);
  setRowButtons(0);
}

void ConDisplayWnd::setRowButtons(int selected) {
  auto enable = [](PushButton* b, bool on) { on ? b->Enable() : b->Disable(); };
  enable(details_, selected == 1);
  enable(priority_, selected == 1 && tws->connection_state != kSdiDisconnected);
  enable(delete_, selected >= 1);
}

void ConDisplayWnd::ColListBoxSel(void*, int) {
  UI_TRACE("ConDisplayWnd::ColListBoxSel");
  setRowButtons(GetNoSelected());
}

void ConDisplayWnd::ColListBoxClk2(void* item, int index) {
  UI_TRACE("ConDisplayWnd::ColListBoxClk2");
  viewEntry(static_cast<distn_entry*>(item), index);
}

void ConDisplayWnd::viewEntry(distn_entry* entry, int index) {
  if (entry == nullptr) return;
  // The details dialog is another window folder's: the controller opens it.
  ListWndController* controller = list_window_controller();
  const auto show = [&](distn_entry* shown, size_t received) {
    if (controller != nullptr) controller->show_distribution(this, this, shown, received, queueType_, local_ ? 1 : 0);
  };
  if (queueType_ == TCQ_SNADS || queueType_ == TCQ_LOCAL) {
    show(entry, DISTN_ENTRY_LEN);
    return;
  }
  size_t received = 0;
  distn_entry* detailed =
      get_server_list(this, titleId_, queueId_, queueType_, static_cast<short>(index), entry, &received);
  if (detailed == nullptr) return;
  show(detailed, received);
  co_free_int(tws, detailed, kBufferTag);
}

void ConDisplayWnd::GetTarget(TextOut& out) { out.put(bytes::field_get(target_)); }

void ConDisplayWnd::deleteSelected() {
  bool in_progress = false;
  for (void* p = GetFirstSelected(); p != nullptr; p = GetNextSelected(p))
    if (local_ && static_cast<const distn_entry*>(p)->dist_status == 1) in_progress = true;
  ConReqConfirmDel confirm(this, this, queueId_, target_, queueType_, in_progress ? 1 : 0, titleId_);
  confirm.Show(0);
  if (confirm.GetResult() == kConfirmOk) Fill_List(this, nullptr);
}

void ConDisplayWnd::prioritise() {
  auto* entry = static_cast<distn_entry*>(GetFirstSelected());
  if (entry == nullptr) return;
  dc_togen token;
  std::memcpy(token.data, entry->togen, sizeof token.data);
  const short rc = rbapi_manage_tcq(MQ_PRIORITY, entry->dist_id, queueId_, target_, queueType_, &token, nullptr,
                                    this, titleId_);
  if (rc != 0) MoraErrorBox(this, titleId_, bad_rc_get_IDS(rc, kIdsPriorityFailed));
  Fill_List(this, nullptr);
}

void ConDisplayWnd::ButtonClick(ControlEvt event) {
  UI_TRACE("ConDisplayWnd::ButtonClick");
  switch (static_cast<unsigned>(event.GetControlID())) {
    case kSdiDetails:
    case kDetailsToo: {
      void* first = GetFirstSelected();
      int index = 0;
      for (int i = 0; i < GetCount(); ++i)
        if (ItemAt(i) == first) index = i;
      viewEntry(static_cast<distn_entry*>(first), index);
      break;
    }
    case kDelete: deleteSelected(); break;
    case kPriority: prioritise(); break;
    default: MoraDlg::ButtonClick(event); break;
  }
}

// ---------------------------------------------------------------------------
// ConReqConfirmDel

namespace {

constexpr unsigned short kConfirmDialog = 1201;
constexpr unsigned kConfirmTitle = 3742, kProgressTitle = 3745, kConfirmList = 4000, kConfirmListTitle = 4430;
constexpr unsigned kQuestionTitle = 7500, kIdsInProgress = 7690, kIdsCannotCancel = 3509, kIdsBusy = 3519,
                   kIdsCancelFailed = 3382, kIdsDeleted = 3743;
constexpr int16_t kRcInProgress = 0x1007, kRcBusy = 0x1008;
constexpr int kSdiYes = 6;

HELP_TABLE_ENTRY kSdiConfirmHelp[] = {{4000, 3742}, {4001, 2846}, {2, 76}, {4008, 3742}};

}  // namespace

ConReqConfirmDel::ConReqConfirmDel(Window* owner, ContentsList* rows, tc_queue_id queue, char* target,
                                   unsigned short queue_type, int in_progress, unsigned int title_id)
    : MoraDlg(owner, kConfirmDialog, kConfirmTitle, 0, static_cast<unsigned short>(std::size(kSdiConfirmHelp)),
              kSdiConfirmHelp, kButtonOk | kButtonCancel | kButtonHelp, 0),
      TitledContentsList(200, 0, 3, 1, 14, 66, 65),
      list_(this, ResID(kConfirmList)),
      titleText_(this, ResID(kConfirmListTitle)),
      titleId_(title_id),
      rows_(rows),
      queue_(queue),
      queueType_(queue_type),
      inProgress_(in_progress) {
  UI_TRACE("ConReqConfirmDel constructor");
  _build();
  std::snprintf(target_, sizeof target_, "%s", target);
  list_.SetContents(this);
  list_.Show(0);
  OS_ENTER_ACCEL(nullptr, _okButton());  // Enter in the list confirms
  SetTitleBar(this, &titleText_);
  SetColumnTitle(0, kIdsCommand);
  SetColumnTitle(1, kIdsFile);
  SetColumnTitle(2, kIdsFileSource);
  for (void* p = rows_->GetFirstSelected(); p != nullptr; p = rows_->GetNextSelected(p)) AddItem(p);
  for (int i = 0; i < GetCount(); ++i) SelectItem(i, 1);
  // A selection made here reaches the list box with its next update.
  UpdateList();
  list_.SetFocus();
}

ConReqConfirmDel::~ConReqConfirmDel() {
  UI_TRACE("ConReqConfirmDel destructor");
  list_.SetContents(nullptr);
  SetOwnerList(nullptr);
}

void ConReqConfirmDel::_build() {
  UI_TRACE("ConReqConfirmDel::_build");
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  titleText_._setPositionAndStyle(g, 2, 2, 1, 1, ResID(0), none);
  list_._setPositionAndStyle(g, 2, 3, 1, 1, ResID(kConfirmList), none);
  list_.GetContainer()->_layer()->setMinimumSize(corbel::Size{640, 260});
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  titleText_._migrate(canvas, at);
  list_._migrate(canvas, at);
  _tidyUp();
}

void ConReqConfirmDel::QueryItemText(TextOut& out, void* item, int column) {
  rows_->QueryItemText(out, item, column);
}

void ConReqConfirmDel::ColListBoxSel(void*, int) {
  UI_TRACE("ConReqConfirmDel::ColListBoxSel");
  GetNoSelected() > 0 ? _okButton()->Enable() : _okButton()->Disable();
}

void ConReqConfirmDel::deleteRows() {
  constexpr const char* kFn = "ConReqConfirmDel::deleteRows";
  const int n = GetNoSelected();
  int16_t kept = 0;
  bool ran = false;
  {
    ProgressIndicator progress(this, kProgressTitle, 0, n, kProgressTitle);
    progress.Start();
    progress.SetValue(0);
    bool go = true;
    if (inProgress_ == 1) go = MoraQuestionBox(this, kQuestionTitle, kIdsInProgress).Reply() == kSdiYes;
    if (go) {
      ran = true;
      int done = 0;
      for (void* p = GetFirstSelected(); p != nullptr; p = GetNextSelected(p)) {
        auto* entry = static_cast<distn_entry*>(p);
        dc_togen token;
        std::memcpy(token.data, entry->togen, sizeof token.data);
        const short rc = rbapi_manage_tcq(MQ_DELETE, entry->dist_id, queue_, target_, queueType_, &token, nullptr,
                                          this, titleId_);
        UI_TRC(3, kFn, "delete of %u returned %x", entry->dist_id, static_cast<uint16_t>(rc));
        if (kept == 0) kept = rc;
        progress.SetValue(++done);
      }
    }
  }
  if (kept != 0)
    MoraErrorBox(this, titleId_,
                 kept == kRcInProgress ? kIdsCannotCancel
                 : kept == kRcBusy     ? kIdsBusy
                                       : bad_rc_get_IDS(kept, kIdsCancelFailed));
  else if (ran)
    MoraInfoBox(this, titleId_, kIdsDeleted);
}

void ConReqConfirmDel::ButtonClick(ControlEvt event) {
  UI_TRACE("ConReqConfirmDel::ButtonClick");
  if (static_cast<unsigned>(event.GetControlID()) == kSdiOk) deleteRows();
  MoraDlg::ButtonClick(event);
}
