// The message log window's settings (swmlsets.h).
#include "msglog/swmlsets.h"

#include <cstring>

#include "mora/co/bytes.h"

namespace {

using corbel::IProfile;

constexpr uint16_t kQueryCode = 0x514D;  // 'QM'
// Seconds allowed for one request, not for the whole query: a request that ends with RB_QM_MORE is
// simply followed by the next, as the loop in ml_save_log shows.
constexpr uint16_t kTimeLimit = 2;

// The inverse of read_four. The array has no terminating zero, so the search for one is bounded at
// 4. The time 14:30:00.00 is the bytes 14, 30, 0, 0 and becomes a text of two characters;
// read_four fills the two zeros in again.
std::string four_bytes(const uint8_t (&b)[4]) {
  const size_t n = strnlen(reinterpret_cast<const char*>(b), 4);
  return std::string(reinterpret_cast<const char*>(b), n);
}

void read_four(const IProfile& p, const char* key, uint8_t (&out)[4]) {
  // Read before `out` is touched: when the key fails, the exception leaves the old bytes there.
  const std::string text = p.elementWithKey(key);
  // The caller reuses one buffer for four values, so without the clearing a short text would keep
  // the tail of the value before it. An empty text gives four zeros, and characters after the
  // fourth are dropped.
  std::memset(out, 0, 4);
  std::memcpy(out, text.data(), std::min<size_t>(text.size(), 4));
}

mrx_date date_of(const uint8_t (&b)[4]) { return rb_qm::date_at(b, 0); }
mrx_time time_of(const uint8_t (&b)[4]) { return rb_qm::time_at(b, 0); }

// A text field of `width` characters holds at most width - 1.
std::string cut(std::string text, size_t width) {
  // The width counts the terminating zero of the block's field, hence >= and not >: for a width of
  // 64, a text of 63 characters stays whole and one of 64 loses its last. Widths must be at least
  // 1.
  if (text.size() >= width) text.resize(width - 1);
  return text;
}

uint16_t low16(const IProfile& p, const char* key) { return static_cast<uint16_t>(p.integerWithKey(key)); }
// Undoes i32: the profile keeps signed integers, so 4294967295 is written as -1 and the cast turns
// -1 back into 4294967295.
uint32_t u32(const IProfile& p, const char* key) { return static_cast<uint32_t>(p.integerWithKey(key)); }
int32_t i32(uint32_t v) { return static_cast<int32_t>(v); }

}  // namespace

// Everything is collected in a local record, so an exception from any key leaves the caller's
// settings as they were. Key names and kinds must match those of ml_save_settings.
MLSettings ml_load_settings(const IProfile& p) {
  MLSettings s;
  s.columns.correlator = p.integerWithKey("Correlator");
  s.columns.date = p.integerWithKey("Date");
  s.columns.time = p.integerWithKey("Time");
  s.columns.computer = p.integerWithKey("Computer");
  s.columns.messagenum = p.integerWithKey("Messagenum");
  s.start_seqno = u32(p, "StartSeqno");
  s.stop_seqno = u32(p, "StopSeqno");
  s.start_recno = low16(p, "StartRecno");
  s.stop_recno = low16(p, "StopRecno");
  s.cm_only = low16(p, "CmOnly");
  s.level = low16(p, "Level");
  s.refresh_on = p.integerWithKey("RefreshOn");
  uint8_t b[4];
  read_four(p, "StartDate", b);
  s.start_date = date_of(b);
  read_four(p, "StartTime", b);
  s.start_time = time_of(b);
  read_four(p, "StopDate", b);
  s.stop_date = date_of(b);
  read_four(p, "StopTime", b);
  s.stop_time = time_of(b);
  // The texts are cut to what the filter block can hold, since the profile is a file that may
  // contain longer ones.
  s.target = cut(p.elementWithKey("Target"), RB_QM_TARGET_LEN);
  s.origin_user = cut(p.elementWithKey("OriginUser"), RB_QM_USER_LEN);
  s.origin_domain = cut(p.elementWithKey("OriginDomain"), RB_QM_SERVER_LEN);
  s.subreq_id = cut(p.elementWithKey("SubreqId"), RB_QM_SUBREQ_LEN);
  return s;
}

void ml_save_settings(IProfile& p, const MLSettings& s) {
  p.addOrReplaceElementWithKey("Correlator", s.columns.correlator);
  p.addOrReplaceElementWithKey("Date", s.columns.date);
  p.addOrReplaceElementWithKey("Time", s.columns.time);
  p.addOrReplaceElementWithKey("Computer", s.columns.computer);
  p.addOrReplaceElementWithKey("Messagenum", s.columns.messagenum);
  p.addOrReplaceElementWithKey("StartSeqno", i32(s.start_seqno));
  p.addOrReplaceElementWithKey("StopSeqno", i32(s.stop_seqno));
  // Widening an unsigned 16-bit value keeps it positive: 65535 is stored as 65535, not as -1.
  // low16 takes it back unchanged.
  p.addOrReplaceElementWithKey("StartRecno", int32_t{s.start_recno});
  p.addOrReplaceElementWithKey("StopRecno", int32_t{s.stop_recno});
  p.addOrReplaceElementWithKey("CmOnly", int32_t{s.cm_only});
  p.addOrReplaceElementWithKey("Level", int32_t{s.level});
  p.addOrReplaceElementWithKey("RefreshOn", s.refresh_on);
  uint8_t b[4];
  // One buffer serves all four values in turn, so each must be stored in the profile before the
  // next is put into it.
  rb_qm::put_date(b, 0, s.start_date);
  p.addOrReplaceElementWithKey("StartDate", four_bytes(b));
  rb_qm::put_time(b, 0, s.start_time);
  p.addOrReplaceElementWithKey("StartTime", four_bytes(b));
  rb_qm::put_date(b, 0, s.stop_date);
  p.addOrReplaceElementWithKey("StopDate", four_bytes(b));
  rb_qm::put_time(b, 0, s.stop_time);
  p.addOrReplaceElementWithKey("StopTime", four_bytes(b));
  p.addOrReplaceElementWithKey("Target", s.target);
  p.addOrReplaceElementWithKey("OriginUser", s.origin_user);
  p.addOrReplaceElementWithKey("OriginDomain", s.origin_domain);
  p.addOrReplaceElementWithKey("SubreqId", s.subreq_id);
}

// `b` must have room for RB_QM_FILTER_LEN bytes; whatever it held before is lost.
void ml_fill_filter(uint8_t* b, const MLSettings& s, const uint8_t (&session)[8], std::string_view sessionTarget) {
  namespace bytes = co::bytes;
  std::memset(b, 0, RB_QM_FILTER_LEN);
  // Stored low byte first, so the block begins with the bytes 4D 51.
  bytes::store16le(b + RB_OFF_CODE, kQueryCode);
  bytes::store16le(b + 2, RB_QM_FILTER_LEN);
  std::memcpy(b + RB_OFF_HANDLE, session, sizeof session);
  RB_QM_FILTER f;
  // The order of the tests matters: an empty Target takes the session's target, "*" becomes the
  // empty field that matches every target, and any other text goes in as it is. If the session's
  // target is empty too, the query again covers every target.
  f.target = s.target.empty() ? std::string(sessionTarget) : s.target == "*" ? std::string() : s.target;
  f.start_date = s.start_date;
  f.start_time = s.start_time;
  f.stop_date = s.stop_date;
  f.stop_time = s.stop_time;
  f.seq_first = s.start_seqno;
  f.seq_last = s.stop_seqno;
  f.rec_first = s.start_recno;
  f.rec_last = s.stop_recno;
  f.user = s.origin_user;
  f.server = s.origin_domain;
  f.subreq = s.subreq_id == "*" ? std::string() : s.subreq_id;
  f.correlated_only = s.cm_only;
  f.time_limit_s = kTimeLimit;
  f.direction = RB_QM_FORWARDS;
  f.order = RB_QM_OLDEST_FIRST;
  f.level = s.level;
  rb_qm_put_filter(b, f);
  // Marks the start of a query. ml_save_log moves on by copying each answer's RB_QM_NEXT into
  // RB_QM_OFFSET of its own block.
  bytes::store32le(b + RB_QM_GENERATION, RB_QM_FIRST_CALL);
  bytes::store32le(b + RB_QM_OFFSET, 0);
}

// Not an exact inverse of ml_fill_filter: a Target that was empty comes back as the session's
// target, because that is what the block holds. The columns and RefreshOn have no place in the
// block, so the caller passes them in.
MLSettings ml_settings_of(const uint8_t* b, const MLColumns& columns, int32_t refreshOn) {
  const RB_QM_FILTER f = rb_qm_get_filter(b);
  MLSettings s;
  s.columns = columns;
  // Every target (the notebook's "*") stays so: an empty Target would be
  // the session's at the next start.
  s.target = f.target.empty() ? "*" : f.target;
  s.start_date = f.start_date;
  s.start_time = f.start_time;
  s.stop_date = f.stop_date;
  s.stop_time = f.stop_time;
  s.start_seqno = f.seq_first;
  s.stop_seqno = f.seq_last;
  s.start_recno = f.rec_first;
  s.stop_recno = f.rec_last;
  s.origin_user = f.user;
  s.origin_domain = f.server;
  s.subreq_id = f.subreq.empty() ? "*" : f.subreq;  // any subrequest, as the file has it
  s.cm_only = f.correlated_only;
  s.level = f.level;
  s.refresh_on = refreshOn;
  return s;
}
