// The message log window's rows source (mrxgimll.h).
#include "ui/queues_log/mrxgimll.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "mora/rb/rb_answer.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/gui.h"
#include "platform/file_replace.h"
#include "ui/common/morabox.h"
#include "ui/common/mrxcvmcl.h"
#include "ui/framework/gi_area.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvbas.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/queues_log/mrxgimlg.h"

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;
using mrxcv::MoraErrorBox;
using mrxcv::Range;

namespace {

// Feeds a list that asks for rows by number from a server that knows only offsets in the log.
// CheckFirstAndLast first brackets the matching lines between two offsets. GetBuffer then starts a
// fresh stretch at an offset worked out from the row, and GetNextBuffer and GetPrevBuffer extend
// it. calculate_range numbers the rows of each answer and estimates the total from how densely
// matches have been found, so totals shift as more is read. pending_ keeps a refresh from starting
// under a running query or an open box. The file save shares the block layout but none of this
// state.
constexpr uint16_t kQueryCode = 0x514D;  // 'QM'
constexpr uint16_t kFull = 0, kEndOfLog = 0x3006;
constexpr uint16_t kSearchSeconds = 2, kProbeSeconds = 0;
constexpr unsigned kMessageLog = MessageLogWnd::kTitle, kSwitched = 3373;
constexpr int kColumns = 5, kMaxItems = 1000, kKeptSelections = 1;
constexpr int kWidths[kColumns] = {11, 9, 26, 11, 2048};
constexpr unsigned kTitles[kColumns] = {3450, 3451, 3452, 3453, 3454};
// Header columns of a log line.
constexpr size_t kTimeAt = RB_QM_LINE_TIME, kSourceAt = RB_QM_LINE_SOURCE, kNameAt = RB_QM_LINE_ID;
constexpr size_t kDateLen = RB_QM_LINE_DATE_LEN, kTimeLen = RB_QM_LINE_TIME_LEN, kSourceLen = RB_QM_LINE_SOURCE_LEN,
                 kNameLen = RB_QM_LINE_ID_LEN;
// A bracket found backwards ends somewhere in the last matching line: one
// line's greatest length past its start.
constexpr int32_t kLastLineSpan = 2113;

bool async_line() { return tws != nullptr && tws->shared_area != nullptr && gi_load(tws->shared_area->async_line) != 0; }
// The list takes this once, in its constructor, and keeps it in blockLen_; buffers, requests and
// bounds checks all have to use that same length.
uint32_t block_length() { return async_line() ? RB_QM_ASYNC_BLOCK_LEN : RB_QM_BLOCK_LEN; }
int buffer_count() { return async_line() ? 70 : 10; }

bool is_marker(int32_t index) {
  return index == INDEX_FIRST || index == INDEX_LAST || index == INDEX_NEXT || index == INDEX_PREV;
}

uint16_t lines_of(const uint8_t* b) { return load16le(b + RB_QM_COUNT); }
uint32_t u32_at(const uint8_t* b, size_t at) { return load32le(b + at); }

// A line that ends before the column gives an empty text, and one that ends inside it gives what
// is there: at 10 with length 8, a line of 12 characters yields 2.
std::string_view field(std::string_view line, size_t at, size_t len) {
  if (line.size() <= at) return {};
  return line.substr(at, std::min(len, line.size() - at));
}

}  // namespace

// Computes a * b / c in 32 bits. When the product would overflow, the larger factor and c are
// divided by 10 until it fits, which keeps the ratio at the cost of low digits. For 1000000 *
// 10000 / 50000, a becomes 100000 and c 5000, giving 200000. A divisor of 0 counts as 1.
uint32_t times_and_divide(uint32_t a, uint32_t b, uint32_t c) {
  constexpr uint32_t kMax = 0xFFFFFFFFu;
  if (c == 0) c = 1;
  if (b == 0 || a < kMax / b) return a * b / c;
  while (b != 0 && a > kMax / b) {
    if (a > b)
      a /= 10;
    else
      b /= 10;
    c /= 10;
  }
  if (c == 0) c = 1;
  return a * b / c;
}

// Turns a row number into a log offset by linear interpolation between the nearest known points,
// with -1 marking an unknown top or bottom. With neither known, offsets 100 to 10100 and rows 0 to
// 100, row 25 gives 100 + 10000 * 25 / 100 = 2600.
uint32_t ml_row_offset(const MLAnchors& a, int32_t row, Range total) {
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  // Above the rows held, the stretch from the first match to the top row is shared out. With first
  // offset 0, top row 10 at 1000 and a total starting at 0, row 5 gives 1000 * 5 / 11 = 454.
  if (a.top_offset != -1 && row < a.top_index)
    return u(a.first_offset) + times_and_divide(u(a.top_offset) - u(a.first_offset), u(row - total.Min()),
                                                u(a.top_index - total.Min() + 1));
  if (a.bottom_offset != -1 && row > a.bottom_index)
    return u(a.bottom_offset) + times_and_divide(u(a.last_offset) - u(a.bottom_offset), u(row - a.bottom_index),
                                                 u(total.Max() - a.bottom_index + 1));
  // A total of a single row makes the divisor 0, which times_and_divide takes as 1; the row
  // distance is 0 too, so the result is the first offset.
  if (a.top_offset == -1 || a.bottom_offset == -1)
    return u(a.first_offset) + times_and_divide(u(a.last_offset) - u(a.first_offset), u(row - total.Min()),
                                                u(total.Max() - total.Min()));
  return u(a.top_offset) + times_and_divide(u(a.bottom_offset) - u(a.top_offset), u(row - a.top_index),
                                            u(a.bottom_index - a.top_index + 1));
}

MLFormat ml_format_of(const int32_t (&f)[5]) { return MLFormat{f[0], f[1], f[2], f[3], f[4]}; }

void ml_format_put(const MLFormat& m, int32_t (&f)[5]) {
  const int32_t flags[5] = {m.correlator, m.date, m.time, m.source, m.id};
  std::copy(std::begin(flags), std::end(flags), f);
}

std::string ml_saved_line(std::string_view line, const MLFormat& f) {
  // The order differs from the settings record: there the correlator flag comes first, here last.
  return rb_qm_saved_line(line, {f.date != 0, f.time != 0, f.source != 0, f.id != 0, f.correlator != 0});
}

MLSaved ml_save_log(const char* name, const uint8_t* filters, const MLFormat& format, uint32_t length,
                    const std::function<uint16_t(uint8_t*)>& query,
                    const std::function<void(uint32_t next, uint32_t size)>& progress) {
  MLSaved out;
  // An existing file keeps its permissions; a new one gets the usual ones.
  struct stat st{};
  const unsigned mode = ::stat(name, &st) == 0 ? (st.st_mode & 07777) : 0644;
  plat::FileReplace file(name);
  // A file that cannot be created ends the save before any query is sent.
  if ((out.file_error = file.create(mode)) != 0) return out;
  std::vector<uint8_t> block(length, 0);
  uint8_t* b = block.data();
  store16le(b, kQueryCode);
  store16le(b + 2, static_cast<uint16_t>(length));
  RB_QM_FILTER f = rb_qm_get_filter(filters);
  // The save reads the whole log from offset 0, oldest line first, whatever the list shows or the
  // filter block says about direction.
  f.direction = RB_QM_FORWARDS;
  f.order = RB_QM_OLDEST_FIRST;
  f.time_limit_s = kSearchSeconds;
  rb_qm_put_filter(b, f);
  store32le(b + RB_QM_GENERATION, RB_QM_FIRST_CALL);
  store32le(b + RB_QM_OFFSET, 0);
  // Works on the finished block, so it has to come after rb_qm_put_filter, which writes the stop
  // time.
  rb_qm_default_stop_time(b);
  // A failed write ends the save: the file would not be put in place.
  do {
    out.rc = query(b);
    progress(u32_at(b, RB_QM_NEXT), u32_at(b, RB_QM_LOG_SIZE));
    // A search that ran out of time is no failure: its lines, possibly none, are written and the
    // loop goes on from where it stopped.
    if (out.rc == RB_QM_MORE) out.rc = kFull;
    if (out.rc == kFull || out.rc == kEndOfLog) {
      std::string lines;
      std::vector<std::string_view> answer;
      rb_qm_answer_lines({b, length}, answer);
      for (std::string_view line : answer) lines += ml_saved_line(line, format);
      // The answer that reports the end of the log can still carry lines, so it is written before
      // the loop ends.
      out.file_error = file.write(lines);
    }
    // The block is question and answer in one. Only the offset moves on; the generation left by
    // the answer goes back with the next query.
    store32le(b + RB_QM_OFFSET, u32_at(b, RB_QM_NEXT));
  } while (out.rc == kFull && out.file_error == 0);
  // Other endings, a switched log among them, skip the commit, so a partial file is not put in
  // place. A failure of the commit itself is reported as a file error.
  if (out.file_error == 0 && out.rc == kEndOfLog) out.file_error = file.commit();
  return out;
}

// ---- the list ------------------------------------------------------------------

MessageLogList::MessageLogList(MessageLogWnd* owner)
    : VirtualContentsList(1, kMaxItems, kKeptSelections, static_cast<int>(block_length()), buffer_count(), kColumns,
                          -1, kWidths),
      owner_(owner),
      blockLen_(block_length()) {
  UI_TRACE("MessageLogList constructor");
  if (ColumnTitleBar* bar = owner_->_columnTitleBar())
    for (int c = 0; c < kColumns; ++c) {
      bar->SetColumnTitle(c, kTitles[c]);
      bar->SetColumnWidth(c, static_cast<unsigned>(kWidths[c]));
    }
  // Sets the offsets to -1, so the first fill starts by bracketing the log.
  InvalidateFirstAndLast();
  if (tws->virtual_controller != nullptr) tws->virtual_controller->AddVirtual(this);
}

MessageLogList::~MessageLogList() {
  UI_TRACE("MessageLogList destructor");
  if (tws->virtual_controller != nullptr) tws->virtual_controller->RemoveVirtual(this);
}

// Takes copies, so a later change to the window's block or flags has no effect until this is
// called again. The offsets are left alone; a caller with new filters also has to call
// InvalidateFirstAndLast.
void MessageLogList::change_filters(const uint8_t* filters, const MLFormat& format) {
  UI_TRACE("MessageLogList::change_filters");
  std::memcpy(filter_, filters, sizeof filter_);
  // Applied to the copy only, so the window's own block keeps the stop time the user set.
  rb_qm_default_stop_time(filter_);
  format_ = format;
  // The fifth column holds the message text and stays visible; the correlator flag changes its
  // text in QueryItemText. A hidden column keeps its number and only gets width 0.
  const int32_t shown[4] = {format.date, format.time, format.source, format.id};
  ColumnTitleBar* bar = owner_->_columnTitleBar();
  for (int c = 0; c < 4; ++c) {
    const int width = shown[c] != 0 ? kWidths[c] : 0;
    SetColWidth(c, width, 0);
    if (bar != nullptr) bar->SetColumnWidth(c, static_cast<unsigned>(width));
  }
}

// -1 means unknown and makes CheckFirstAndLast search again, from the start of the log. The
// density estimate goes too, since it was measured between the old offsets.
void MessageLogList::InvalidateFirstAndLast() {
  anchors_.first_offset = anchors_.last_offset = -1;
  bestEstimate_ = bestSearched_ = 0;
  searchOffset_ = 0;
}

void MessageLogList::HorizScroll(int) {}

void MessageLogList::ColListBoxClk(void* item) { owner_->DoubleClick(static_cast<const char*>(item)); }

// Puts an answer into the form ml_line_at walks: the first line at the front and each line free of
// line feeds.
void ml_strip_new_line(uint8_t* b, uint32_t length) {
  uint8_t* p = b + RB_QM_ANSWER;
  uint8_t* end = b + length;
  uint8_t* start = p;
  while (start < end && *start == 0) ++start;
  // Leading NULs would each count as an empty line and shift the positions. With three of them,
  // the text moves down 3 bytes and the last 3 bytes are cleared.
  if (start != p) {
    std::memmove(p, start, static_cast<size_t>(end - start));
    std::memset(end - (start - p), 0, static_cast<size_t>(start - p));
  }
  // The count comes from the answer, so the end of the block bounds the walk as well.
  for (uint16_t n = lines_of(b); n > 0 && p < end; --n) {
    for (; p < end && *p != 0; ++p)
      if (*p == '\n') *p = ' ';
    ++p;
  }
}

// Finds a line by counting NUL-terminated strings: in "A", NUL, "B", NUL, position 1 is "B". A
// position past the last string, or text without a NUL before the block's end, gives null.
const uint8_t* ml_line_at(const uint8_t* block, uint32_t length, int position) {
  if (length <= RB_QM_ANSWER || position < 0) return nullptr;
  const uint8_t* p = block + RB_QM_ANSWER;
  const uint8_t* end = block + length;
  for (int n = 0;; ++n) {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (nul == nullptr) return nullptr;
    if (n == position) return p;
    p = nul + 1;
    if (p >= end) return nullptr;
  }
}

void* MessageLogList::GetItem(void* buffer, int position) {
  // Every item handed out ends inside the block, so its text is read to
  // its NUL and no further.
  return const_cast<uint8_t*>(ml_line_at(static_cast<const uint8_t*>(buffer), blockLen_, position));
}

void MessageLogList::QueryItemText(TextOut& out, void* item, int column) {
  // Cleared first, so a missing item or an unknown column shows as empty, not as the previous
  // cell's text.
  out.clear();
  if (item == nullptr) return;
  const auto* p = static_cast<const char*>(item);
  const std::string_view line(p);
  std::string_view text;
  switch (column) {
    case 0: text = format_.date != 0 ? field(line, 0, kDateLen) : std::string_view{}; break;
    case 1: text = format_.time != 0 ? field(line, kTimeAt, kTimeLen) : std::string_view{}; break;
    case 2: text = format_.source != 0 ? field(line, kSourceAt, kSourceLen) : std::string_view{}; break;
    case 3: text = format_.id != 0 ? field(line, kNameAt, kNameLen) : std::string_view{}; break;
    case 4: text = rb_qm_message_text(line, format_.correlator != 0); break;
    default:
      co_log2(tws, KVXGI009I, nullptr, CO_MSG_LOG, nullptr, "%d|%s", column, "message log list");
      co_log2(tws, KVXGI002E, nullptr, CO_MSG_LOG, nullptr, "%d|%s", column, "MessageLogList::QueryItemText");
      return;
  }
  out.put(text);
}

uint16_t MessageLogList::send(uint8_t* block) {
  // A count and not a flag, so a nested query or box does not clear the mark of the outer one.
  // RefreshLog quits while it is above 0.
  ++pending_;
  const uint16_t rc = gui_rbapi(block, owner_, kMessageLog);
  if (pending_ > 0) --pending_;
  return rc;
}

void MessageLogList::waitPointer(bool on) { owner_->ChangePointer(on ? tws->busy_pointer : tws->normal_pointer); }

// Fills the head and the filter but not the generation or the offset; the callers set those
// afterwards.
void MessageLogList::prepare_buffer(uint8_t* b) const {
  std::memcpy(b + 8, tws->session_handle, sizeof tws->session_handle);
  store16le(b, kQueryCode);
  store16le(b + 2, static_cast<uint16_t>(blockLen_));
  RB_QM_FILTER f = rb_qm_get_filter(filter_);
  // Read before rb_qm_put_filter overwrites it, since the direction in the block is to be kept.
  const RB_QM_FILTER own = rb_qm_get_filter(b);
  f.direction = own.direction;  // the positioning's
  f.order = RB_QM_OLDEST_FIRST;
  f.time_limit_s = kSearchSeconds;
  rb_qm_put_filter(b, f);
}

// Takes one step of the bracketing: forwards to the first match, then backwards from the end to
// the last. True means another step is needed; false means both offsets are set and rows can be
// read.
bool MessageLogList::CheckFirstAndLast() {
  constexpr const char* kFn = "MessageLogList::CheckFirstAndLast";
  if (anchors_.first_offset != -1 && anchors_.last_offset != -1) return false;
  waitPointer(true);
  std::vector<uint8_t> block(blockLen_, 0);
  uint8_t* b = block.data();
  prepare_buffer(b);
  store32le(b + RB_QM_GENERATION, RB_QM_FIRST_CALL);
  const bool forwards = anchors_.first_offset == -1;
  store16le(b + RB_QM_DIRECTION, forwards ? RB_QM_FORWARDS : RB_QM_BACKWARDS);
  store32le(b + RB_QM_OFFSET, static_cast<uint32_t>(searchOffset_));
  uint16_t rc = send(b);
  UI_TRC(3, kFn, "rc = %x, lines %u", rc, lines_of(b));
  if (rc == RB_QM_MORE && lines_of(b) == 0) {
    // Time ran out without a match, so the next step goes on from here and does not search the
    // same stretch again.
    searchOffset_ = static_cast<int32_t>(u32_at(b, RB_QM_NEXT));
    waitPointer(false);
    return true;
  }
  if (rc == RB_QM_MORE) rc = kFull;
  if ((rc != kFull && rc != kEndOfLog) || lines_of(b) == 0) {
    // With no match or a failed query, the bracket becomes 0 up to where the search stopped. Both
    // ends then count as known, which ends the bracketing.
    anchors_.first_offset = 0;
    anchors_.last_offset = static_cast<int32_t>(u32_at(b, RB_QM_NEXT));
    resetRetry_ = 1;
    return false;
  }
  const auto first = static_cast<int32_t>(u32_at(b, RB_QM_FIRST));
  if (forwards) {
    // The bracket starts one before the line found: 500 gives 499. Offset 0 stays 0, because -1
    // would read as unknown and repeat the search.
    anchors_.first_offset = first != 0 ? first - 1 : 0;
    // As an unsigned offset, -1 is the highest value, so the backward search starts at the very
    // end.
    searchOffset_ = -1;
    waitPointer(false);
    return true;
  }
  anchors_.last_offset = first + kLastLineSpan;
  resetRetry_ = 1;
  return false;
}

bool MessageLogList::bracketing(Range* range, int* retry) {
  if (CheckFirstAndLast()) {
    *range = Range(INDEX_RETRY, INDEX_RETRY);
    return true;
  }
  // The caller's retry was for the bracketing; its buffer has not been sent yet. Clearing the flag
  // makes it send a fresh query, where retry_buffer would resume from an offset that no answer had
  // set.
  if (resetRetry_ != 0) {
    resetRetry_ = 0;
    *retry = 0;
  }
  return false;
}

void MessageLogList::GetBuffer(int index, void* buffer, Range* range, Range* total, int retry) {
  UI_TRACE("MessageLogList::GetBuffer");
  auto* b = static_cast<uint8_t*>(buffer);
  if (bracketing(range, &retry)) return;
  if (retry == 1) {
    retry_buffer(b, index, range, total);
    return;
  }
  waitPointer(true);
  // A fill by row starts a new stretch, so the ends reached and the counts behind the estimate
  // start over. The adjacent fills add to them.
  hitTop_ = hitBottom_ = 0;
  msgFound_ = logSearched_ = 0;
  prepare_buffer(b);
  int32_t generation = logGeneration_;
  if (firstQuery_ != 0) generation = -1;
  if (logSwitched_ != 0) {
    generation = -1;
    logSwitched_ = 0;
  }
  // Stored before calculate_pos, which copies the generation from its previous block, here the
  // same buffer.
  store32le(b + RB_QM_GENERATION, static_cast<uint32_t>(generation));
  calculate_pos(b, b, index, *total);
  // Cleared only now: calculate_pos still needs the old rows to place the index, while
  // calculate_range has to start from the new answer alone.
  anchors_.top_offset = anchors_.bottom_offset = -1;
  // The refresh's position stands for the row it was taken at; a fill
  // from either end (a move to it meanwhile) starts at that end.
  if (useLogPosition_ != 0) {
    useLogPosition_ = 0;
    if (!is_marker(index)) store32le(b + RB_QM_OFFSET, logPosition_);
  }
  const uint16_t rc = send(b);
  // Every answer the server read the log for carries its generation: one
  // that reached either end of the log (a log shorter than a block) or ran
  // out of time counts, else every later fresh query would ask with -1 and
  // never be told of a switch.
  if (firstQuery_ != 0 && (rc == kFull || rc == kEndOfLog || rc == RB_QM_MORE)) firstQuery_ = 0;
  if (rc == kFull || rc == kEndOfLog) ml_strip_new_line(b, blockLen_);
  calculate_range(b, rc, index, range, total);
  // No lines in the middle of the log means the estimated row lies past the last match. For a fill
  // from either end, an empty range is a valid result.
  if (rc == kEndOfLog && lines_of(b) == 0 && index != INDEX_FIRST && index != INDEX_LAST)
    *range = Range(INDEX_REFRESH_LAST, INDEX_REFRESH_LAST);
  // The busy pointer stays while the same fill is still to be retried.
  if (range->Min() != INDEX_RETRY) waitPointer(false);
}

void MessageLogList::GetNextBuffer(void* previous, Range previousRange, void* buffer, Range* range, Range* total,
                                   int retry) {
  adjacent(INDEX_NEXT, previous, previousRange, buffer, range, total, retry);
}

void MessageLogList::GetPrevBuffer(void* previous, Range previousRange, void* buffer, Range* range, Range* total,
                                   int retry) {
  adjacent(INDEX_PREV, previous, previousRange, buffer, range, total, retry);
}

void MessageLogList::adjacent(int32_t marker, void* previous, Range previousRange, void* buffer, Range* range,
                              Range* total, int retry) {
  UI_TRACE(marker == INDEX_NEXT ? "MessageLogList::GetNextBuffer" : "MessageLogList::GetPrevBuffer");
  auto* b = static_cast<uint8_t*>(buffer);
  if (bracketing(range, &retry)) return;
  *range = previousRange;
  if (retry == 1) {
    retry_buffer(b, marker, range, total);
    return;
  }
  prepare_buffer(b);
  // The previous block supplies both the generation and the offset at which this one joins on. The
  // top and bottom rows are not cleared, so calculate_range widens the stretch.
  calculate_pos(b, static_cast<const uint8_t*>(previous), marker, *total);
  const uint16_t rc = send(b);
  if (rc == kFull || rc == kEndOfLog) ml_strip_new_line(b, blockLen_);
  calculate_range(b, rc, marker, range, total);
}

void MessageLogList::retry_buffer(uint8_t* b, int32_t index, Range* range, Range* total) {
  // The buffer still holds the unfinished query with its filter, direction and generation; only
  // the offset moves to where the search stopped.
  store32le(b + RB_QM_OFFSET, u32_at(b, RB_QM_NEXT));
  const uint16_t rc = send(b);
  if (rc == kFull || rc == kEndOfLog) ml_strip_new_line(b, blockLen_);
  calculate_range(b, rc, index, range, total);
  if (rc == kEndOfLog && lines_of(b) == 0 && !is_marker(index))
    *range = Range(INDEX_REFRESH_LAST, INDEX_REFRESH_LAST);
}

void MessageLogList::calculate_pos(uint8_t* b, const uint8_t* previous, int32_t index, Range total) {
  store32le(b + RB_QM_GENERATION, u32_at(previous, RB_QM_GENERATION));
  const uint16_t previous_direction = load16le(previous + RB_QM_DIRECTION);
  uint16_t direction = RB_QM_FORWARDS;
  uint32_t start = 0;
  // A forward block lies between FIRST and NEXT, a backward one between NEXT and FIRST. After a
  // forward block of 1000 to 5000, the next page starts at 5000 and the previous one reads
  // backwards from 1000.
  if (index == INDEX_NEXT) {
    start = u32_at(previous, previous_direction == RB_QM_FORWARDS ? RB_QM_NEXT : RB_QM_FIRST);
  } else if (index == INDEX_PREV) {
    direction = RB_QM_BACKWARDS;
    start = u32_at(previous, previous_direction == RB_QM_BACKWARDS ? RB_QM_NEXT : RB_QM_FIRST);
  } else if (index == INDEX_FIRST) {
    start = static_cast<uint32_t>(anchors_.first_offset);
  } else if (index == INDEX_LAST) {
    direction = RB_QM_BACKWARDS;
    // The first query trusts the bracket just found. Later ones start from the highest offset, so
    // lines added since are included.
    start = firstQuery_ != 0 ? static_cast<uint32_t>(anchors_.last_offset) : 0xFFFFFFFFu;
  } else {
    start = ml_row_offset(anchors_, index, total);
  }
  store16le(b + RB_QM_DIRECTION, direction);
  store32le(b + RB_QM_OFFSET, start);
}

// The box is modal but the refresh timer still ticks under it: the count
// stays raised while it is up, so no refresh starts a query meanwhile.
void MessageLogList::showSwitched() {
  ++pending_;
  MoraErrorBox(owner_, kMessageLog, kSwitched);
  --pending_;
}

// Turns an answer into row numbers and a new estimated total, and records the offsets that later
// positioning relies on. Each fill passes through here after its send, fresh, adjacent or retried.
void MessageLogList::calculate_range(uint8_t* b, uint16_t rc, int32_t index, Range* range, Range* total) {
  constexpr const char* kFn = "MessageLogList::calculate_range";
  logSize_ = u32_at(b, RB_QM_LOG_SIZE);
  logGeneration_ = static_cast<int32_t>(u32_at(b, RB_QM_GENERATION));
  if (rc == RB_QM_SWITCHED) {
    // Here send has already lowered its own count, so a value above 0 means another query or the
    // box itself is still open, and no second box is shown.
    if (pending_ == 0) showSwitched();
    *range = Range(INDEX_SWITCHED, INDEX_SWITCHED);
    // Makes the next GetBuffer ask with generation -1, not with that of the log just replaced.
    logSwitched_ = 1;
    // The offsets known are the old log's: the new one is bracketed anew.
    InvalidateFirstAndLast();
    return;
  }
  // An answer whose count claims more lines than its block holds was
  // refused with the send (KVXGI031E logged): it ends the reading there
  // as an empty end of the log, none of its lines shown.
  const char* why = nullptr;
  if (rc == RB_RC_INTERNAL && !rb_answer_counts_fit({b, blockLen_}, 0, &why)) {
    store16le(b + RB_QM_COUNT, 0);
    rc = kEndOfLog;
  }
  const int32_t n = lines_of(b);
  // Lines found before the time ran out are shown at once; only an answer without lines leads to a
  // retry.
  if (rc == RB_QM_MORE && n > 0) rc = kFull;
  if (rc != kFull && rc != kEndOfLog) {
    UI_TRC(3, kFn, "rc = %x: not ready", rc);
    *range = Range(INDEX_RETRY, INDEX_RETRY);
    return;
  }
  // With no line found, the start of the search stands in, so the stretch from there to NEXT still
  // counts as searched.
  if (n == 0) store32le(b + RB_QM_FIRST, u32_at(b, RB_QM_OFFSET));
  const auto first = static_cast<int32_t>(u32_at(b, RB_QM_FIRST));
  const auto next = static_cast<int32_t>(u32_at(b, RB_QM_NEXT));
  if (index == INDEX_NEXT) {
    // Numbering goes on from the previous block: after rows 20 to 29, 8 lines become 30 to 37.
    // Going up, 5 lines before row 20 become 15 to 19.
    const int32_t min = range->Max() + 1;
    *range = Range(min, min + n - 1);
  } else if (index == INDEX_PREV) {
    const int32_t max = range->Min() - 1;
    *range = Range(max - n + 1, max);
  } else if (index == INDEX_FIRST) {
    *range = Range(0, n - 1);
    hitTop_ = 1;
  } else if (index == INDEX_LAST) {
    *range = Range(0, n - 1);
    hitBottom_ = 1;
    // This fill may have started beyond the old bracket, so the last offset follows what was
    // really found.
    anchors_.last_offset = first;
  } else {
    *range = Range(index, index + n - 1);
  }
  // Which end was reached depends on the reading direction: the bottom going forwards, the top
  // going backwards.
  if (rc == kEndOfLog) (load16le(b + RB_QM_DIRECTION) == RB_QM_FORWARDS ? hitBottom_ : hitTop_) = 1;
  if (anchors_.top_offset == -1 || range->Min() < anchors_.top_index) {
    anchors_.top_index = range->Min();
    // Reading backwards leaves NEXT below FIRST, so the smaller of the two is the upper edge in
    // either direction.
    anchors_.top_offset = std::min(first, next);
  }
  if (anchors_.bottom_offset == -1 || range->Max() > anchors_.bottom_index) {
    anchors_.bottom_index = range->Max();
    anchors_.bottom_offset = std::max(first, next);
  }
  const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  // Offsets far apart (one near each end of the 32-bit range) overflow a
  // signed difference: the distance is taken in unsigned arithmetic.
  logSearched_ += next > first ? u(next) - u(first) : u(first) - u(next);
  msgFound_ += u(n);
  if (logSearched_ == 0) logSearched_ = 1;
  const uint32_t span = u(anchors_.last_offset) - u(anchors_.first_offset);
  // The estimate changes only when a longer stretch has been searched, as a larger sample is
  // steadier. With a bracket of 1000000 and 50 lines in 20000 searched, it is 1000000 * 50 / 20000
  // = 2500 rows.
  if (logSearched_ > bestSearched_) {
    bestSearched_ = logSearched_;
    if (msgFound_ != 0) bestEstimate_ = times_and_divide(span, msgFound_, logSearched_);
  }
  // The estimate is split around the rows held. If it is 2500 and the top lies 400000 into a
  // bracket of 1000000, 1000 rows go above; with 40 rows held as 0 to 39, 1460 go below and the
  // total is -1000 to 1499. Unless an end was reached, at least 1 row stays on that side, so the
  // list can still scroll there.
  int32_t above = 0, below = 0;
  if (hitTop_ == 0)
    above = std::max<int32_t>(
        static_cast<int32_t>(times_and_divide(u(anchors_.top_offset) - u(anchors_.first_offset), bestEstimate_, span)),
        1);
  if (hitBottom_ == 0)
    below = std::max<int32_t>(static_cast<int32_t>(bestEstimate_) - above -
                                  (anchors_.bottom_index - anchors_.top_index + 1),
                              1);
  *total = Range(anchors_.top_index - above, anchors_.bottom_index + below);
  UI_TRC(3, kFn, "rc %x lines %d range %d..%d total %d..%d", rc, n, range->Min(), range->Max(), total->Min(),
         total->Max());
}

void MessageLogList::RefreshLog() {
  constexpr const char* kFn = "MessageLogList::RefreshLog";
  UI_TRACE(kFn);
  if (pending_ != 0) {
    UI_TRC(3, kFn, "Message log refresh is disabled - quitting refresh");
    return;
  }
  std::vector<uint8_t> block(blockLen_, 0);
  uint8_t* b = block.data();
  hitBottom_ = 0;
  ContentsOwner* box = OwnerList();
  const int top = box != nullptr ? box->CurrentTop() : 0;
  const int shown = box != nullptr ? box->Displayable() : 1;
  const int slot = FindBuffer(top);
  int type = 0;
  // The last row is in view, so the refresh follows the end of the log: with a total up to 99, top
  // 80 and 20 rows shown, 99 <= 99 holds.
  if (TotalRange().Max() <= top + shown - 1) {
    type = INDEX_LAST;
  } else if (const void* held = slot >= 0 ? BufferData(slot) : nullptr) {
    // The query runs on a copy, so the rows on screen stay intact. With a time limit of 0 it
    // serves to learn whether the log was switched, not to fetch lines.
    std::memcpy(b, held, blockLen_);
    store16le(b + RB_QM_TIME_LIMIT, kProbeSeconds);
    const uint16_t rc = send(b);
    if (rc == RB_QM_SWITCHED) {
      showSwitched();
      logSwitched_ = 1;
      InvalidateFirstAndLast();
      type = INDEX_FIRST;
    } else if (rc == kFull || rc == kEndOfLog) {
      // GetBuffer then starts at the held block's own offset, not at one interpolated from the
      // row, so the view does not drift.
      useLogPosition_ = 1;
      logPosition_ = u32_at(static_cast<const uint8_t*>(held), RB_QM_FIRST);
    }
  }
  // New lines change only the end, so the last offset is searched again and the first is kept. A
  // bracketing still under way, or just reset by a switch, is left to run its course.
  if (anchors_.first_offset != -1 && anchors_.last_offset != -1) {
    anchors_.last_offset = -1;
    searchOffset_ = -1;
  }
  Refresh(type);
}
