// The details of one queued distribution (mrxgisvw.h).
#include "ui/target_dialogs/mrxgisvw.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "mora/co/reqid.h"
#include "ui/common/morasdsp.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"

namespace bytes = co::bytes;
using mrxcv::ResString;

namespace {

// Displays one queued distribution in a read-only dialog whose shape depends on whether the window
// is local and on the queue type. The constructor fills the texts first, creates the optional
// state field and server list, and then calls _build, which lays out whatever exists at that
// moment. Server rows and the request id are filled after that, the latter because its controls
// are made in _build. The list keeps no texts of its own from fillServers: it holds pointers into
// the entry, and QueryItemText formats a cell from such a pointer on demand.
constexpr unsigned short kLocalDialog = 903, kRemoteServersDialog = 904, kRemoteDialog = 905;
// Controls: labels, then values.
constexpr unsigned kCommandLabel = 4022, kObjectLabel = 5110, kTargetLabel = 4023, kSourceLabel = 5166,
                   kOriginatorLabel = 4024, kDateLabel = 4025, kRequestIdLabel = 5196;
constexpr unsigned kCommandField = 5103, kObjectField = 5108, kTargetField = 5104, kSourceField = 5167,
                   kOriginatorField = 5106, kDateField = 5107, kRequestIdField = 5197, kStateField = 5109,
                   kListTitle = 5168, kList = 5169;
// Texts.
constexpr unsigned kIdsCommand = 3350, kIdsGlobalName = 3444, kIdsLocalName = 5202, kIdsTarget = 5203,
                   kIdsSource = 5204, kIdsOriginator = 5205, kIdsDate = 5206, kIdsRequestId = 5207,
                   kIdsServers = 3366, kIdsNumTargets = 5215, kIdsUnknown = 3220;
// Indexed directly by the state number, so the order is part of the meaning: state 0 gives 5184
// and state 6 gives 5213. kIdsUnknown must stay out of this table, because fillState recognises an
// unknown state by that id.
constexpr unsigned kStateIds[] = {5184, 5208, 5209, 5210, 5211, 5212, 5213};
constexpr unsigned kLabelChars = 40;
constexpr int kValueWidth = 360;

HELP_TABLE_ENTRY kLocalHelp[] = {{5103, 2805}, {5108, 760}, {5104, 762}, {5167, 2873}, {5106, 764},
                                 {5107, 2803}, {5197, 2890}, {4001, 75},  {4008, 78}};
// Differs from the local table by the entries for 5109 and 5169, the state field and the server
// list, which a local dialog does not create.
HELP_TABLE_ENTRY kRemoteHelp[] = {{5103, 2805}, {5108, 760},  {5104, 762}, {5167, 2873},
                                  {5106, 764},  {5107, 2803}, {5109, 763}, {5197, 2890},
                                  {5169, 2874}, {4001, 75},   {4008, 78}};
static_assert(std::size(kLocalHelp) == 9 && std::size(kRemoteHelp) == 11);

// The local flag wins over the queue type. The same number serves as dialog id and title id, so
// the constructor calls this twice.
unsigned short dialog_of(int local, unsigned short queue_type) {
  if (local != 0) return kLocalDialog;
  return queue_type == TCQ_SNADS ? kRemoteDialog : kRemoteServersDialog;
}

const uint8_t* bytes_of(const distn_entry* entry) { return reinterpret_cast<const uint8_t*>(entry); }

// The submission date in the process's date format.
void date_text(const distn_entry& entry, char* buffer) {
  mrx_date date{};
  // Copying the raw bytes into a real mrx_date avoids reading the structure through a pointer that
  // may not be aligned for it.
  std::memcpy(&date, entry.date, sizeof date);
  convert_date(&date, buffer);
}

}  // namespace

// The parameter is unsigned, so one comparison covers the whole invalid range: 7 and above give
// the unknown text.
unsigned distn_state_text_id(unsigned state) {
  return state < std::size(kStateIds) ? kStateIds[state] : kIdsUnknown;
}

ConFViewWnd::Pair::Pair(DialogWindow* dialog, unsigned label_id, unsigned field_id)
    : label(dialog, ResID(label_id)), field(dialog, ResID(field_id), kDisplayMode) {}

// The order of the steps matters. fillTexts sets noSource_, which is used after _build; state_ and
// list_ must exist before _build, which places them only if they are not null; fillRequestId needs
// the pair that _build creates. The base class starts with the local help table, and the remote
// variants replace it in the body.
ConFViewWnd::ConFViewWnd(Window* owner, DistributionTexts* texts, distn_entry* entry, size_t entry_len,
                         unsigned short queue_type, int local)
    : MoraDlg(owner, dialog_of(local, queue_type), dialog_of(local, queue_type), 0,
              static_cast<unsigned short>(std::size(kLocalHelp)), kLocalHelp, kButtonOk | kButtonHelp, 0),
      TitledContentsList(1000, 0, 2, 0, 66, 30),
      entry_(entry),
      entryLen_(entry_len),
      local_(local != 0),
      servers_(local == 0 && queue_type != TCQ_SNADS),
      command_(this, kCommandLabel, kCommandField),
      object_(this, kObjectLabel, kObjectField),
      target_(this, kTargetLabel, kTargetField),
      source_(this, kSourceLabel, kSourceField),
      originator_(this, kOriginatorLabel, kOriginatorField),
      date_(this, kDateLabel, kDateField) {
  UI_TRACE("ConFViewWnd constructor");
  fillTexts(texts);
  if (!local_) {
    ChangeHelpTable(static_cast<unsigned short>(std::size(kRemoteHelp)), kRemoteHelp);
    state_ = std::make_unique<ModeSingleLineEdit>(this, ResID(kStateField), kDisplayMode);
    fillState();
  }
  if (servers_) {
    listTitle_ = std::make_unique<FixedText>(this, ResID(kListTitle));
    list_ = std::make_unique<MultiColumnListBox>(this, ResID(kList));
  }
  _build();
  // The label greys once it stands on the dialog.
  if (noSource_) source_.label.Disable();
  if (servers_) fillServers();
  fillRequestId();
}

// The body runs while list_ is still alive, and members are destroyed before the
// TitledContentsList base, so the list can be detached here from the rows that base supplies.
// list_ is null in the variants without servers, while the other two calls run in every variant.
ConFViewWnd::~ConFViewWnd() {
  UI_TRACE("ConFViewWnd destructor");
  // The rows source outlives the list box it feeds: both let go first.
  if (list_ != nullptr) list_->SetContents(nullptr);
  SetOwnerList(nullptr);
  Clear();
}

// One buffer serves all the values in turn, so each text has to reach its field before the next
// one is written. The command, object and source come from the entry through `texts`; GetTarget
// takes no entry.
void ConFViewWnd::fillTexts(DistributionTexts* texts) {
  char text[DistributionTexts::kDistnTextRoom] = {};
  TextOut out(text);
  texts->GetCommand(out, entry_);
  command_.field.SetText(text);
  texts->GetGFN(out, entry_);
  object_.field.SetText(text);
  texts->GetTarget(out);
  target_.field.SetText(text);
  texts->GetFileSource(out, entry_);
  source_.field.SetText(text);
  // Must be taken here, while the buffer still holds the file source; the originator overwrites it
  // next. The constructor uses the flag to grey the label.
  noSource_ = text[0] == '\0';
  out.put(bytes::field_get(entry_->origin_alias, sizeof entry_->origin_alias));
  originator_.field.SetText(text);
  date_text(*entry_, text);
  date_.field.SetText(text);
}

void ConFViewWnd::fillState() {
  const unsigned state = entry_->dist_status;
  state_->SetText(ResString(ResID(distn_state_text_id(state)), kLabelChars));
  // A known state ends here. An unknown one is also logged with its number and the submission
  // date, since the dialog itself shows only a general text for it.
  if (distn_state_text_id(state) != kIdsUnknown) return;
  char date[SCHED_TEXT_LEN + 1] = {};
  date_text(*entry_, date);
  co_log2(tws, KVXGI009I, nullptr, CO_MSG_LOG, nullptr, "%u|%s", state, date);
}

void ConFViewWnd::fillServers() {
  // This object becomes the supplier of the list's cells before any row is added, and the
  // destructor undoes the link.
  list_->SetContents(this);
  SetTitleBar(this, listTitle_.get());
  SetColumnTitle(0, kIdsServers);
  SetColumnTitle(1, kIdsNumTargets);
  // Only the rows the received bytes hold, whatever the count says.
  const size_t rows = distn_server_rows(bytes_of(entry_), entryLen_);
  auto* first = reinterpret_cast<uint8_t*>(entry_) + DISTN_SERVERS;
  // The item is the address of the row inside the entry, not a copy, and QueryItemText gets it
  // back as `item`. Row i starts i times the size of a DISTN_SERVER after the first.
  for (size_t i = 0; i < rows; ++i) AddItem(first + i * sizeof(DISTN_SERVER));
  list_->Show(0);
}

void ConFViewWnd::fillRequestId() {
  req_id id{};
  std::memcpy(&id, entry_->req_id, sizeof id);
  // Room for the request id text, one blank, the whole sub-request field and the terminator. Both
  // parts fit at full length.
  char text[CO_REQID_TEXT_LEN + 1 + sizeof entry_->subreq_id + 1] = {};
  co_bld_reqid(tws, &id, text);
  const std::string_view sub = bytes::field_get(entry_->subreq_id, sizeof entry_->subreq_id);
  if (!sub.empty()) {
    const size_t used = std::strlen(text);
    // The precision is needed because the view carries a length and need not end in a zero byte.
    // An empty sub-request id skips this step, so no blank is left at the end.
    std::snprintf(text + used, sizeof text - used, " %.*s", static_cast<int>(sub.size()), sub.data());
  }
  requestId_->field.SetText(text);
}

void ConFViewWnd::_build() {
  UI_TRACE("ConFViewWnd::_build");
  // Made before the table below, which stores the bare pointer. It is the only pair created here
  // rather than in the constructor's initialiser list.
  requestId_ = std::make_unique<Pair>(this, kRequestIdLabel, kRequestIdField);
  corbel::MultiCellCanvas* g = _clientCanvas;
  const PlatformStyle none{};
  const std::pair<Pair*, unsigned> pairs[] = {
      {&command_, kIdsCommand},
      {&object_, entry_->gfn_used != 0 ? kIdsGlobalName : kIdsLocalName},
      {&target_, kIdsTarget},
      {&source_, kIdsSource},
      {&originator_, kIdsOriginator},
      {&date_, kIdsDate},
      {requestId_.get(), kIdsRequestId}};
  // Seven pairs in steps of two take rows 2 to 14. The spacer at row 15 and the fixed rows 16, 18
  // and 19 below rely on that count, so another pair would mean moving them.
  int row = 2;
  for (const auto& [pair, text] : pairs) {
    pair->label.SetText(ResString(ResID(text), kLabelChars));
    pair->label._setPositionAndStyle(g, 2, row, 1, 1, ResID(0), none);
    pair->field._setPositionAndStyle(g, 3, row, 1, 1, ResID(0), none);
    row += 2;
  }
  const corbel::Size cell = g->defaultCellSize();
  g->setColumnWidth(4, cell.width);
  // The values are read whole: a global name or request id of its full
  // length fits without a server list to widen the dialog.
  g->setColumnWidth(3, kValueWidth);
  g->setRowHeight(15, cell.height);
  if (state_ != nullptr) state_->_setPositionAndStyle(g, 3, 16, 1, 1, ResID(0), none);
  if (list_ != nullptr) {
    listTitle_->_setPositionAndStyle(g, 2, 18, 2, 1, ResID(0), none);
    list_->_setPositionAndStyle(g, 2, 19, 2, 1, ResID(kList), none);
    list_->GetContainer()->_layer()->setMinimumSize(corbel::Size{480, 160});
  }
  corbel::Canvas* canvas = _sizeClient();
  const Point at = _getOffset();
  // The second pass has to wait until every control is placed and the client canvas has been
  // sized.
  for (const auto& [pair, text] : pairs) {
    pair->label._migrate(canvas, at);
    pair->field._migrate(canvas, at);
  }
  if (state_ != nullptr) state_->_migrate(canvas, at);
  if (list_ != nullptr) {
    listTitle_->_migrate(canvas, at);
    list_->_migrate(canvas, at);
  }
  _tidyUp();
}

// `item` is the address given to AddItem. The text is cleared first, so a column other than 0 or 1
// comes out as an empty cell.
void ConFViewWnd::QueryItemText(TextOut& out, void* item, int column) {
  out.clear();
  const auto* row = static_cast<const uint8_t*>(item);
  switch (column) {
    case 0:
      out.put(bytes::field_get(reinterpret_cast<const char*>(row + offsetof(DISTN_SERVER, server_name)),
                               sizeof(DISTN_SERVER::server_name)));
      break;
    case 1:
      // The count is stored low byte first and may lie at an odd address, so it is assembled from
      // bytes instead of being read as a number in place. A count of 12 shows as three blanks and
      // 12.
      out.format("%5lu", static_cast<unsigned long>(bytes::load16le(row + offsetof(DISTN_SERVER, target_count))));
      break;
    default: {
      char line[CO_LOG_TEXT_MAX] = {};
      // The first call fills `line` with its message, and the second puts that text into its own
      // entry together with the column number.
      co_log2(tws, KVXGI026E, line, CO_MSG_LOG, nullptr, nullptr);
      co_log2(tws, KVXGI002E, nullptr, CO_MSG_LOG, nullptr, "%d|%s", column, line);
      break;
    }
  }
}

void distribution_details_dialog(Window* owner, DistributionTexts* texts, distn_entry* entry, size_t entry_len,
                                 unsigned short queue_type, int local) {
  // The entry is used by pointer for as long as this object lives, which is until Show returns.
  ConFViewWnd dialog(owner, texts, entry, entry_len, queue_type, local);
  dialog.Show(0);
}
