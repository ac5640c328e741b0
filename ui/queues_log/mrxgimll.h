// The rows source of the message log window: the server's log (backup log
// then primary log, any length) read a 'QM' block at a time while the user
// scrolls. The GUI never learns how many lines match its filters, so rows
// are mapped to log offsets by linear interpolation between offsets already
// delivered, and the scroll range is an estimate that improves as more of
// the log is read.
//
// A fill goes through these states:
//   1. bracketing: the first and the last matching line's offsets are
//      searched (forwards from the start, then backwards from the end);
//      until both are known every buffer request answers kRowsUnfinished,
//      and a search cut by the server's time limit goes on from where it
//      stopped on the next background step;
//   2. positioned: a fresh query starts at the offset interpolated for the
//      row wanted (or at either end); the anchors of the previous fill are
//      dropped;
//   3. extending: the buffers before and after those held continue from
//      their edges' offsets, and each answer moves the anchors outwards.
// A switched log (0x3090) shows one box and starts again at the first
// matching line under a new generation.
//
// Invariants:
//   1. top.index <= bottom.index whenever both anchors are known, and they
//      are 32-bit rows: a log of more than 32,767 matching lines is
//      positioned as well as a short one.
//   2. Every query raises `pending_` around its call of gui_rbapi, so that a
//      refresh the timer asks for while a query waits does nothing.
//   3. Offsets are 32-bit unsigned and wrap, as the server's are.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "mora/rb/rb_log.h"
#include "ui/common/moravirt.h"

class MessageLogWnd;

// Markers the list passes besides row numbers (the virtual list's own
// markers for first, last, unfinished, read from first and from last are
// the same values).
inline constexpr int32_t INDEX_FIRST = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t INDEX_LAST = static_cast<int32_t>(0x80000001u);
inline constexpr int32_t INDEX_RETRY = static_cast<int32_t>(0x80000003u);
inline constexpr int32_t INDEX_SWITCHED = static_cast<int32_t>(0x80000004u);
inline constexpr int32_t INDEX_REFRESH_LAST = static_cast<int32_t>(0x80000005u);
inline constexpr int32_t INDEX_NEXT = static_cast<int32_t>(0x80000064u);
inline constexpr int32_t INDEX_PREV = static_cast<int32_t>(0x80000065u);
static_assert(INDEX_FIRST == kFirstRow && INDEX_RETRY == kRowsUnfinished && INDEX_SWITCHED == kRowsReadFromFirst &&
              INDEX_REFRESH_LAST == kRowsReadFromLast);

// a * b / c in 32 bits without overflowing: the larger factor and the
// divisor lose a decimal digit in turn until the product fits.
uint32_t times_and_divide(uint32_t a, uint32_t b, uint32_t c);

// The offsets known of a fill: the matching lines' bracket and the rows
// delivered since the last fresh query with where they lie (-1: none).
struct MLAnchors {
  int32_t first_offset = -1, last_offset = -1;
  int32_t top_offset = -1, top_index = 0;
  int32_t bottom_offset = -1, bottom_index = 0;
};
// The offset a fresh query for `row` starts from, interpolated.
uint32_t ml_row_offset(const MLAnchors& a, int32_t row, mrxcv::Range total);

// The line `position` of an answer block of `length` bytes (its lines one
// after another from RB_QM_ANSWER, each ended by a NUL), or null when the
// block holds fewer ended lines: a line cut at the block's end is not one.
const uint8_t* ml_line_at(const uint8_t* block, uint32_t length, int position);
// An answer of `length` bytes (at least its head, RB_QM_ANSWER) made ready
// for its rows: its lines start after any NULs, and a line feed inside a
// line is shown as a blank.
void ml_strip_new_line(uint8_t* block, uint32_t length);

// The five columns' choices, in the settings record's order.
struct MLFormat {
  int32_t correlator = 0, date = 1, time = 1, source = 1, id = 1;
};
MLFormat ml_format_of(const int32_t (&flags)[5]);
void ml_format_put(const MLFormat& format, int32_t (&flags)[5]);
// One line of a saved log: the shown columns at their widths, then the
// text, then a line feed.
std::string ml_saved_line(std::string_view line, const MLFormat& format);

// What a save of the log ended with: the last query's code and the errno
// of the file (0 when every line went in and the file is in place).
struct MLSaved {
  uint16_t rc = 0;
  int file_error = 0;
};
// Writes every line that `filters` (RB_QM_FILTER_LEN bytes) matches to
// `name`, oldest first, in `format`, through `query` (one 'QM' block of
// `length` bytes given its session and sent, its code returned), reporting each answer's next
// offset and the log's size to `progress`. The lines go to a temporary
// file beside `name`, which replaces it only once the end of the log
// (0x3006) was reached and every line written: otherwise `name` is as it
// was.
MLSaved ml_save_log(const char* name, const uint8_t* filters, const MLFormat& format, uint32_t length,
                    const std::function<uint16_t(uint8_t*)>& query,
                    const std::function<void(uint32_t next, uint32_t size)>& progress);

class MessageLogList : public VirtualContentsList {
 public:
  explicit MessageLogList(MessageLogWnd* owner);
  ~MessageLogList();

  // The filters of `filters` (RB_QM_FILTER_LEN bytes) and the columns.
  void change_filters(const uint8_t* filters, const MLFormat& format);
  void InvalidateFirstAndLast();
  void RefreshLog();

  void HorizScroll(int position) override;
  void QueryItemText(TextOut& out, void* item, int column) override;
  void ColListBoxClk(void* item) override;
  void GetBuffer(int index, void* buffer, mrxcv::Range* range, mrxcv::Range* total, int retry) override;
  void GetNextBuffer(void* previous, mrxcv::Range previousRange, void* buffer, mrxcv::Range* range,
                     mrxcv::Range* total, int retry) override;
  void GetPrevBuffer(void* previous, mrxcv::Range previousRange, void* buffer, mrxcv::Range* range,
                     mrxcv::Range* total, int retry) override;
  void* GetItem(void* buffer, int position) override;

  uint32_t blockLength() const { return blockLen_; }
  const MLAnchors& anchors() const { return anchors_; }
  int pending() const { return pending_; }

 private:
  uint16_t send(uint8_t* block);
  void prepare_buffer(uint8_t* block) const;
  bool CheckFirstAndLast();
  // The start every buffer request shares: "not ready" (true) while the
  // bracket is searched; the first request after the search is a fresh
  // query whatever the virtual list asks.
  bool bracketing(mrxcv::Range* range, int* retry);
  void adjacent(int32_t marker, void* previous, mrxcv::Range previousRange, void* buffer, mrxcv::Range* range,
                mrxcv::Range* total, int retry);
  void retry_buffer(uint8_t* block, int32_t index, mrxcv::Range* range, mrxcv::Range* total);
  void calculate_pos(uint8_t* block, const uint8_t* previous, int32_t index, mrxcv::Range total);
  void calculate_range(uint8_t* block, uint16_t rc, int32_t index, mrxcv::Range* range, mrxcv::Range* total);
  void showSwitched();
  void waitPointer(bool on);

  MessageLogWnd* owner_;
  uint32_t blockLen_;
  uint8_t filter_[RB_QM_FILTER_LEN] = {};
  MLFormat format_;
  int32_t hitTop_ = 0, hitBottom_ = 0, logSwitched_ = 0, firstQuery_ = 1;
  uint32_t logSize_ = 0;
  int32_t logGeneration_ = -1;
  uint32_t logSearched_ = 0, msgFound_ = 0;
  uint32_t logPosition_ = 0;
  uint16_t useLogPosition_ = 0;
  MLAnchors anchors_;
  int32_t searchOffset_ = 0;
  uint16_t resetRetry_ = 0;
  uint32_t bestEstimate_ = 0, bestSearched_ = 0;
  int32_t pending_ = 0;
};
