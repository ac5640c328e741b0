// The message-log query block RB_QUERY_LOG ('QM'): its fields, the filter
// that a client puts into it and the server reads back out of it, and the
// answer's lines. The command line's LOG, the selection library's query
// (which also builds one for a request's first warning) and every later
// reader of the log take the block from here.
//
// Offsets from the start of the block, behind the 28-byte header
// (little-endian; the block length L at 2, the answer length at 4):
//   28 target or group[64] (empty: no target filter)
//   92 log generation i32 (-1: the first call; the server writes its own)
//   184 logical offset to read from   188 offset of the first record
//   returned (out)   192 offset the next call goes on from (out)
//   196 start date {u16 year, u8 month, u8 day}   200 start time {hour,
//   minute, second, pad}   204 stop date   208 stop time
//   220 first request number u32   224 last u32   228 first recursion u16
//   230 last u16   232 origin user[16]   248 origin server[64] (empty or
//   "*": any)   312 subrequest id[16]   328 only correlated lines u16
//   330 time limit s u16 (the server stops after it + 60 s)
//   332 direction u16 (1 forwards, 2 backwards)   334 order u16 (1 oldest
//   first, 2 newest first)   338 lowest level u16 (1 all, 2 warnings and
//   errors, 3 errors)   340 lines returned u16 (out)   342 lines that did
//   not match u16 (in/out)   344 total log size u32 (out)
//   348 the answer: the lines one after another, each ended by a NUL, to L.
//
// The correlator filters (numbers, user, server, subrequest) apply only to
// lines whose text starts with "@". Every read of an answer stops at the
// block's end: a line without its NUL inside the block is not a line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/rb/rb_api.h"

inline constexpr size_t RB_QM_TARGET = 28;
inline constexpr size_t RB_QM_TARGET_LEN = 64;
inline constexpr size_t RB_QM_GENERATION = 92;
inline constexpr size_t RB_QM_OFFSET = 184;
inline constexpr size_t RB_QM_FIRST = 188;
inline constexpr size_t RB_QM_NEXT = 192;
inline constexpr size_t RB_QM_START_DATE = 196;
inline constexpr size_t RB_QM_START_TIME = 200;
inline constexpr size_t RB_QM_STOP_DATE = 204;
inline constexpr size_t RB_QM_STOP_TIME = 208;
inline constexpr size_t RB_QM_SEQ_FIRST = 220;
inline constexpr size_t RB_QM_SEQ_LAST = 224;
inline constexpr size_t RB_QM_REC_FIRST = 228;
inline constexpr size_t RB_QM_REC_LAST = 230;
inline constexpr size_t RB_QM_USER = 232;
inline constexpr size_t RB_QM_USER_LEN = 16;
inline constexpr size_t RB_QM_SERVER = 248;
inline constexpr size_t RB_QM_SERVER_LEN = 64;
inline constexpr size_t RB_QM_SUBREQ = 312;
inline constexpr size_t RB_QM_SUBREQ_LEN = 16;
inline constexpr size_t RB_QM_CORRELATED = 328;
inline constexpr size_t RB_QM_TIME_LIMIT = 330;
inline constexpr size_t RB_QM_DIRECTION = 332;
inline constexpr size_t RB_QM_ORDER = 334;
inline constexpr size_t RB_QM_LEVEL = 338;
inline constexpr size_t RB_QM_COUNT = 340;
inline constexpr size_t RB_QM_UNMATCHED = 342;
inline constexpr size_t RB_QM_LOG_SIZE = 344;
inline constexpr size_t RB_QM_ANSWER = 348;

inline constexpr uint32_t RB_QM_FIRST_CALL = 0xFFFFFFFF;  // the generation of a first call
inline constexpr uint16_t RB_QM_FORWARDS = 1, RB_QM_BACKWARDS = 2;
inline constexpr uint16_t RB_QM_OLDEST_FIRST = 1, RB_QM_NEWEST_FIRST = 2;
inline constexpr uint16_t RB_QM_MORE = 0x3007;      // the time limit ran out: go on from the next offset
inline constexpr uint16_t RB_QM_SWITCHED = 0x3090;  // the log was switched under the query

// What a query selects: the block's fields from 28 to 339 but for the
// generation and the offsets, which the paging owns.
struct RB_QM_FILTER {
  std::string target;
  mrx_date start_date{};
  mrx_time start_time{};
  mrx_date stop_date{};
  mrx_time stop_time{};
  uint32_t seq_first = 0, seq_last = 0xFFFFFFFF;
  uint16_t rec_first = 0, rec_last = 0xFFFF;
  std::string user, server, subreq;
  uint16_t correlated_only = 0;
  uint16_t time_limit_s = 0;
  uint16_t direction = RB_QM_FORWARDS;
  uint16_t order = RB_QM_OLDEST_FIRST;
  uint16_t level = 1;
};

namespace rb_qm {

inline void put_date(uint8_t* b, size_t at, const mrx_date& d) {
  co::bytes::store16le(b + at, d.year);
  b[at + 2] = d.month;
  b[at + 3] = d.day;
}
inline void put_time(uint8_t* b, size_t at, const mrx_time& t) {
  b[at] = t.hour;
  b[at + 1] = t.minute;
  b[at + 2] = t.second;
  b[at + 3] = t.zone;
}
inline mrx_date date_at(const uint8_t* b, size_t at) { return {co::bytes::load16le(b + at), b[at + 2], b[at + 3]}; }
inline mrx_time time_at(const uint8_t* b, size_t at) { return {b[at], b[at + 1], b[at + 2], b[at + 3]}; }
inline void put_text(uint8_t* b, size_t at, size_t width, std::string_view text) {
  co::bytes::field_put(reinterpret_cast<char*>(b + at), width, text);
}
inline std::string text_at(const uint8_t* b, size_t at, size_t width) {
  return std::string(co::bytes::field_get(reinterpret_cast<const char*>(b + at), width));
}

}  // namespace rb_qm

// Writes the filter into the block's head (RB_QM_ANSWER bytes at least).
inline void rb_qm_put_filter(uint8_t* b, const RB_QM_FILTER& f) {
  namespace bytes = co::bytes;
  rb_qm::put_text(b, RB_QM_TARGET, RB_QM_TARGET_LEN, f.target);
  rb_qm::put_date(b, RB_QM_START_DATE, f.start_date);
  rb_qm::put_time(b, RB_QM_START_TIME, f.start_time);
  rb_qm::put_date(b, RB_QM_STOP_DATE, f.stop_date);
  rb_qm::put_time(b, RB_QM_STOP_TIME, f.stop_time);
  bytes::store32le(b + RB_QM_SEQ_FIRST, f.seq_first);
  bytes::store32le(b + RB_QM_SEQ_LAST, f.seq_last);
  bytes::store16le(b + RB_QM_REC_FIRST, f.rec_first);
  bytes::store16le(b + RB_QM_REC_LAST, f.rec_last);
  rb_qm::put_text(b, RB_QM_USER, RB_QM_USER_LEN, f.user);
  rb_qm::put_text(b, RB_QM_SERVER, RB_QM_SERVER_LEN, f.server);
  rb_qm::put_text(b, RB_QM_SUBREQ, RB_QM_SUBREQ_LEN, f.subreq);
  bytes::store16le(b + RB_QM_CORRELATED, f.correlated_only);
  bytes::store16le(b + RB_QM_TIME_LIMIT, f.time_limit_s);
  bytes::store16le(b + RB_QM_DIRECTION, f.direction);
  bytes::store16le(b + RB_QM_ORDER, f.order);
  bytes::store16le(b + RB_QM_LEVEL, f.level);
}

// The filter of a block's head (RB_QM_ANSWER bytes at least).
inline RB_QM_FILTER rb_qm_get_filter(const uint8_t* b) {
  namespace bytes = co::bytes;
  RB_QM_FILTER f;
  f.target = rb_qm::text_at(b, RB_QM_TARGET, RB_QM_TARGET_LEN);
  f.start_date = rb_qm::date_at(b, RB_QM_START_DATE);
  f.start_time = rb_qm::time_at(b, RB_QM_START_TIME);
  f.stop_date = rb_qm::date_at(b, RB_QM_STOP_DATE);
  f.stop_time = rb_qm::time_at(b, RB_QM_STOP_TIME);
  f.seq_first = bytes::load32le(b + RB_QM_SEQ_FIRST);
  f.seq_last = bytes::load32le(b + RB_QM_SEQ_LAST);
  f.rec_first = bytes::load16le(b + RB_QM_REC_FIRST);
  f.rec_last = bytes::load16le(b + RB_QM_REC_LAST);
  f.user = rb_qm::text_at(b, RB_QM_USER, RB_QM_USER_LEN);
  f.server = rb_qm::text_at(b, RB_QM_SERVER, RB_QM_SERVER_LEN);
  f.subreq = rb_qm::text_at(b, RB_QM_SUBREQ, RB_QM_SUBREQ_LEN);
  f.correlated_only = bytes::load16le(b + RB_QM_CORRELATED);
  f.time_limit_s = bytes::load16le(b + RB_QM_TIME_LIMIT);
  f.direction = bytes::load16le(b + RB_QM_DIRECTION);
  f.order = bytes::load16le(b + RB_QM_ORDER);
  f.level = bytes::load16le(b + RB_QM_LEVEL);
  return f;
}

// The lines of an answer in a block of `block_len` bytes: as many as its
// count says, each up to its NUL, none past the block's end.
inline std::vector<std::string_view> rb_qm_lines(const uint8_t* b, size_t block_len) {
  std::vector<std::string_view> lines;
  if (block_len <= RB_QM_ANSWER) return lines;
  const std::string_view area(reinterpret_cast<const char*>(b + RB_QM_ANSWER), block_len - RB_QM_ANSWER);
  size_t at = 0;
  for (uint16_t n = co::bytes::load16le(b + RB_QM_COUNT); n > 0 && at < area.size(); --n) {
    const size_t nul = area.find('\0', at);
    if (nul == std::string_view::npos) break;
    lines.push_back(area.substr(at, nul - at));
    at = nul + 1;
  }
  return lines;
}

// The blocks the GUI's log readers send: a full query, the shorter one of
// an asynchronous line, and a filter template (the head up to the answer,
// rounded up), which a reader copies into each query it makes.
inline constexpr uint32_t RB_QM_BLOCK_LEN = 29696, RB_QM_ASYNC_BLOCK_LEN = 4096;
inline constexpr uint32_t RB_QM_FILTER_LEN = 352;
static_assert(RB_QM_FILTER_LEN >= RB_QM_ANSWER && RB_QM_BLOCK_LEN == 0x7400);

// The fixed head of an answer line: "%Y/%m/%d %H:%M:%S ", the target
// blank-padded to 25, the process id, the message identifier and its
// colon; the message text from RB_QM_LINE_TEXT on.
inline constexpr size_t RB_QM_LINE_DATE = 0, RB_QM_LINE_DATE_LEN = 10;
inline constexpr size_t RB_QM_LINE_TIME = 11, RB_QM_LINE_TIME_LEN = 8;
inline constexpr size_t RB_QM_LINE_SOURCE = 20, RB_QM_LINE_SOURCE_LEN = 25;
inline constexpr size_t RB_QM_LINE_ID = 53, RB_QM_LINE_ID_LEN = 10;
inline constexpr size_t RB_QM_LINE_TEXT = 64;

// A stop date and time left all zero (the hundredths not looked at) become
// 10000-12-31 23:59:59: "up to the end of the log".
inline void rb_qm_default_stop_time(uint8_t* b) {
  const mrx_date d = rb_qm::date_at(b, RB_QM_STOP_DATE);
  const mrx_time t = rb_qm::time_at(b, RB_QM_STOP_TIME);
  if (d.year != 0 || d.month != 0 || d.day != 0 || t.hour != 0 || t.minute != 0 || t.second != 0) return;
  rb_qm::put_date(b, RB_QM_STOP_DATE, mrx_date{10000, 12, 31});
  rb_qm::put_time(b, RB_QM_STOP_TIME, mrx_time{23, 59, 59, 0});
}

// The message text of an answer line: from RB_QM_LINE_TEXT, without its
// request correlator ("@" up to the first ":" and the blanks after it)
// unless it is kept. A text that begins with "@" but has no ":" is whole.
inline std::string_view rb_qm_message_text(std::string_view line, bool keep_correlator) {
  std::string_view text = line.size() > RB_QM_LINE_TEXT ? line.substr(RB_QM_LINE_TEXT) : std::string_view{};
  if (keep_correlator || text.empty() || text.front() != '@') return text;
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return text;
  text.remove_prefix(colon + 1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

// The columns of a saved log line, and the line: the chosen fixed parts
// each at its width with its blank (blank-padded where the line is
// short), then the message text, then a line feed; the process id never.
struct RB_QM_SAVE_COLUMNS {
  bool date = true, time = true, source = true, id = true, keep_correlator = false;
};
inline std::string rb_qm_saved_line(std::string_view line, const RB_QM_SAVE_COLUMNS& c) {
  std::string out;
  const auto column = [&](size_t at, size_t len) {
    const std::string_view part = at < line.size() ? line.substr(at, len) : std::string_view{};
    out.append(part);
    out.append(len - part.size(), ' ');
  };
  if (c.date) column(RB_QM_LINE_DATE, RB_QM_LINE_DATE_LEN + 1);
  if (c.time) column(RB_QM_LINE_TIME, RB_QM_LINE_TIME_LEN + 1);
  if (c.source) column(RB_QM_LINE_SOURCE, RB_QM_LINE_SOURCE_LEN + 1);
  if (c.id) column(RB_QM_LINE_ID, RB_QM_LINE_ID_LEN + 1);
  out.append(rb_qm_message_text(line, c.keep_correlator));
  out.push_back('\n');
  return out;
}
