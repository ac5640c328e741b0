// The message log list and its query (swmllist.h).
#include "msglog/swmllist.h"

#include <cstring>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/rb/rb_answer.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/trace.h"
#include "outside/kvxvuut1/kvxvuut1.h"
#include "platform/corbel/app.h"
#include "platform/corbel/thread.h"

// The function name is passed by hand as text, so renaming a function means changing its trace
// calls too.
#define ML_TRC(level, function, ...) co_trc2(sw_task_context, (level), TRC_GI, (function), __VA_ARGS__)

namespace {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

// store16le puts the low byte first, so the two bytes at RB_OFF_CODE are 4D, then 51.
constexpr uint16_t kQueryCode = 0x514D;  // 'QM'
// kFull makes FillMsgLogContainer ask again; kEndOfLog ends its loop and reaches the caller as 0.
constexpr uint16_t kFull = 0, kEndOfLog = 0x3006;
constexpr uint16_t kTimeLimit = 2;
// Heading strings: the icon column, then date, time, computer, message
// number and text.
constexpr uint16_t kIconHeading = 10002;
// Indexed by the entry's field number; each heading stands one column further right, since the
// icons take column 0.
constexpr uint16_t kHeadings[5] = {10042, 10043, 10044, 10045, 10046};
constexpr size_t kSeverityAt = 8;

// Cuts a fixed column out of a line that may be too short. substr throws when `at` lies past the
// end, hence the test: of 12 characters, at 10 with len 8 gives the last two, and at 20 gives
// nothing.
std::string_view part(std::string_view line, size_t at, size_t len) {
  if (at >= line.size()) return {};
  return line.substr(at, len);
}

}  // namespace

void ml_prepare_query(uint8_t* b, const uint8_t* filter, const SwServerConnection& connection) {
  // Zeroed first, so that a field not set below goes out as 0 and not as leftover memory.
  std::memset(b, 0, RB_QM_BLOCK_LEN);
  store16le(b + RB_OFF_CODE, kQueryCode);
  store16le(b + 2, static_cast<uint16_t>(RB_QM_BLOCK_LEN));
  const SwServerConnection::Handle session = connection.connectionHandle();
  std::memcpy(b + RB_OFF_HANDLE, session.bytes, sizeof session.bytes);
  std::memcpy(b + RB_QM_TARGET, filter + RB_QM_TARGET, RB_QM_TARGET_LEN);
  // This copy and the next meet at RB_QM_SEQ_FIRST and together carry everything from the start
  // date through the two bytes of RB_QM_CORRELATED. A filter field inside that span needs no line
  // of its own; one outside it, like the level, does.
  std::memcpy(b + RB_QM_START_DATE, filter + RB_QM_START_DATE, RB_QM_SEQ_FIRST - RB_QM_START_DATE);
  std::memcpy(b + RB_QM_SEQ_FIRST, filter + RB_QM_SEQ_FIRST, RB_QM_CORRELATED + 2 - RB_QM_SEQ_FIRST);
  std::memcpy(b + RB_QM_LEVEL, filter + RB_QM_LEVEL, 2);
  // Only the first request starts at 0; FillMsgLogContainer moves the offset on after each answer.
  store32le(b + RB_QM_OFFSET, 0);
  store16le(b + RB_QM_DIRECTION, RB_QM_FORWARDS);
  store16le(b + RB_QM_TIME_LIMIT, kTimeLimit);
  store16le(b + RB_QM_ORDER, RB_QM_OLDEST_FIRST);
  store32le(b + RB_QM_GENERATION, RB_QM_FIRST_CALL);
  // Must follow the copies: called sooner, it would work on the zeroed block and not on the
  // filter's stop fields.
  rb_qm_default_stop_time(b);
}

uint16_t ml_icon_of(std::string_view identifier) {
  // An identifier of eight characters or fewer has no severity letter and ends with the error
  // icon, as does any letter but W and I: "ABC12345W" gives kIconWarning, "ABC12345" gives
  // kIconError.
  const char severity = identifier.size() > kSeverityAt ? identifier[kSeverityAt] : '\0';
  if (severity == 'W') return kIconWarning;
  if (severity == 'I') return kIconInfo;
  return kIconError;
}

// The fields are copies because `line` is a view into the query block, which the next request
// reuses. icon_ is worked out from fields_[3], so fields_ must stay declared before it.
MessageLogEntry::MessageLogEntry(std::string_view line, bool keepCorrelator)
    : fields_{std::string(part(line, RB_QM_LINE_DATE, RB_QM_LINE_DATE_LEN)),
              std::string(part(line, RB_QM_LINE_TIME, RB_QM_LINE_TIME_LEN)),
              std::string(part(line, RB_QM_LINE_SOURCE, RB_QM_LINE_SOURCE_LEN)),
              std::string(part(line, RB_QM_LINE_ID, RB_QM_LINE_ID_LEN)),
              std::string(rb_qm_message_text(line, keepCorrelator))},
      icon_(ml_icon_of(fields_[3])) {}

std::string MessageLogEntry::field(int index) const {
  return index >= 0 && index < 5 ? fields_[index] : std::string();
}

// Enter or a double click on an entry: the help of its message identifier
// (the message number's first nine characters).
class MessageLogList::Handler : public corbel::ContainerHandler {
 public:
  explicit Handler(MessageLogList& list) : list_(list) {}

 protected:
  bool enter(corbel::Event& e) override {
    // The event carries the record's index. When no MessageLogEntry is found there the cast gives
    // null, and the event is left unhandled.
    const auto* entry = dynamic_cast<const MessageLogEntry*>(list_.container().record(static_cast<int>(e.lparam())));
    if (entry == nullptr) return false;
    list_.owner_.showMessageHelp(entry->identifier().substr(0, 9));
    return true;
  }

 private:
  MessageLogList& list_;
};

MessageLogList::MessageLogList(MessageLogOwner& owner) : owner_(owner) {
  co_trc_scope scope(sw_task_context, "MessageLogList");
  corbel::IMultiCellCanvas* canvas = owner.clientCanvas();
  container_ = std::make_unique<corbel::Container>(kMsgLogContainer, canvas);
  handler_ = std::make_unique<Handler>(*this);
  handler_->handleEventsFor(container_.get());
  const corbel::Application& app = corbel::Application::current();
  container_->addIconColumn();
  container_->setHeading(0, app.string(kIconHeading));
  for (int field = 0; field < 5; ++field) {
    container_->addColumn(field);
    container_->setHeading(field + 1, app.string(kHeadings[field]));
  }
  container_->showHeadings(true);
  canvas->addToCell(container_.get(), 1, 1);
  container_->setFocus();
}

MessageLogList::~MessageLogList() {
  // The handler is detached while both it and the container still exist, and goes first because it
  // refers back to this list.
  co_trc_scope scope(sw_task_context, "~MessageLogList");
  handler_->stopHandlingEventsFor(container_.get());
  handler_.reset();
  container_.reset();
}

void MessageLogList::showColumns() {
  // Entry i belongs to column i + 1: column 0 holds the icons, and column 5, the text, is never
  // hidden.
  const int32_t shown[4] = {columns_.date, columns_.time, columns_.computer, columns_.messagenum};
  for (int i = 0; i < 4; ++i) container_->showColumn(i + 1, shown[i] != 0);
}

// RefreshLog fetches the filter through owner_.logFilter(), so the owner's block must already hold
// the new values when this is called.
void MessageLogList::change_filters(const uint8_t*, const MLColumns& columns, int refresh) {
  co_trc_scope scope(sw_task_context, "MessageLogList::change_filters");
  bool refreshed = false;
  if (columns.correlator == columns_.correlator) {
    if (refresh == 0) container_->resumeDrawing();
  } else {
    // Stored before the query, because FillMsgLogContainer reads columns_.correlator to build its
    // entries.
    columns_.correlator = columns.correlator;
    RefreshLog();
    refreshed = true;
  }
  // `refreshed` keeps a Correlator change that comes with refresh 1 from running the same query
  // twice.
  if (refresh == 1 && !refreshed) RefreshLog();
  columns_ = columns;
  showColumns();
}

void MessageLogList::RefreshLog() {
  co_trc_scope scope(sw_task_context, "RefreshLog");
  co::TaskMemory memory(sw_task_context, RB_QM_BLOCK_LEN, "rb_qry_log");
  auto* block = memory.get<uint8_t>();
  // Without a block no query starts, and the list keeps its present entries.
  if (block == nullptr) {
    ML_TRC(4, "RefreshLog", "Malloc for save as... query log block failed");
    scope.quit();
    return;
  }
  ml_prepare_query(block, owner_.logFilter(), owner_.connection());
  ML_TRC(3, "RefreshLog", "DOING REFRESH {");
  const uint16_t rc = owner_.doRequestInBG(block);
  if (rc == RB_QM_SWITCHED) vuut::MoraErrorBox(owner_.frameWindow(), kMsgLogTitle, kMsgLogSwitched);
  ML_TRC(3, "RefreshLog", "} FINISHED REFRESH");
}

uint16_t MessageLogList::FillMsgLogContainer(uint8_t* block, const std::atomic<int>* stop) {
  co_trc_scope scope(sw_task_context, "MessageLogList::FillMsgLogContainer()");
  // Pairs with the resumeDrawing after the loop; a return added in between would leave the
  // container suspended.
  corbel::call_on_gui([this] { container_->suspendDrawing().removeAllRecords(); });
  const bool keep = columns_.correlator == 1;
  const uint16_t length = load16le(block + 2);
  uint16_t rc = kFull;
  // The flag is tested before the first request too. A query stopped there returns 0 with the
  // container already emptied.
  while (rc == kFull && (stop == nullptr || stop->load() == 0)) {
    rc = owner_.connection().submitRequest(block, owner_.frameWindow(), kMsgLogTitle);
    // An answer cut by the server's time limit carries the lines it found
    // before the cut: they are listed too, or they would be lost.
    if (rc == kFull || rc == kEndOfLog || rc == RB_QM_MORE) {
      // Lines end at their NUL inside the block; nothing past it is read
      // (a count of more lines than it holds was refused with the send).
      std::vector<std::string_view> lines;
      // The views stay good only until the next submitRequest, so the entries are built from them
      // in this same pass.
      rb_qm_answer_lines({block, length}, lines);
      // Shared ownership keeps the records alive for as long as the function handed to the
      // window's thread holds them.
      auto records = std::make_shared<corbel::RecordAllocator>(static_cast<int>(lines.size()));
      for (std::string_view line : lines) records->add(std::make_unique<MessageLogEntry>(line, keep));
      corbel::call_on_gui([this, records] { container_->addRecords(*records); });
    }
    // A cut answer is not the end of the log, so the loop goes on. Any other code but kFull leaves
    // it, with the entries of earlier answers still listed.
    if (rc == RB_QM_MORE) rc = kFull;
    // The answer says where the next request starts: if it holds 40 at RB_QM_NEXT, the next
    // request goes out with offset 40. Without this step the same lines would be fetched again.
    store32le(block + RB_QM_OFFSET, load32le(block + RB_QM_NEXT));
  }
  if (rc == kEndOfLog) rc = kFull;
  corbel::call_on_gui([this] { container_->resumeDrawing(); });
  ML_TRC(0, "MessageLogList::FillMsgLogContainer()", "return data = %d", rc);
  return rc;
}
