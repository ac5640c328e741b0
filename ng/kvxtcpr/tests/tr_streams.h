// Message units for the parser tests, segment by segment: the structures a
// partner sends (big-endian LL and ID, LT sub-fields), split into segments
// as the conversation layer hands them over, and the loop that feeds them
// to tr_preparser and tr_parser in the test's task.
#pragma once
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ng/kvxtcpr/tr.h"

namespace tr_streams {

using Bytes = std::vector<uint8_t>;
using Segment = Bytes;
// A piece of a stream: one segment, or segments.
struct Part {
  Part(const Segment& s) : segments{s} {}                // NOLINT: a segment stands for itself
  Part(const std::vector<Segment>& s) : segments(s) {}  // NOLINT
  std::vector<Segment> segments;
};
// The segments of one MU, written as its structures and split structures.
struct Stream : std::vector<Segment> {
  Stream() = default;
  Stream(std::initializer_list<Part> parts) {
    for (const Part& p : parts) insert(end(), p.segments.begin(), p.segments.end());
  }
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
inline Stream cat(const Stream& a, const Stream& b) { return {a, b}; }
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes lt(uint8_t key, const Bytes& data) { return cat({{uint8_t(data.size() + 2), key}, data}); }
inline Bytes name(uint8_t key, const std::string& a, const std::string& b) {
  return lt(key, cat({lt(1, text(a)), lt(2, text(b))}));
}
inline Segment segment(uint16_t id, const Bytes& data) {
  const size_t ll = data.size() + 4;
  return cat({{uint8_t(ll >> 8), uint8_t(ll), uint8_t(id >> 8), uint8_t(id)}, data});
}
// A structure of `len` bytes in all, its data 0xAB.
inline Segment filled(uint16_t id, size_t len) { return segment(id, Bytes(len - 4, 0xAB)); }
// One structure as segments: the first `first_len` bytes (bit 15 set), then
// continuation segments of at most `chunk` data bytes each.
inline Stream split(const Segment& s, size_t first_len, size_t chunk = 32765) {
  Stream out;
  Segment first(s.begin(), s.begin() + static_cast<long>(first_len));
  first[0] = uint8_t(first_len >> 8), first[1] = uint8_t(first_len);
  out.push_back(first);
  for (size_t at = first_len; at < s.size();) {
    const size_t n = std::min<size_t>(s.size() - at, chunk);
    Segment c = {uint8_t((n + 2) >> 8), uint8_t(n + 2)};
    c.insert(c.end(), s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + n));
    out.push_back(c);
    at += n;
  }
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i][0] |= 0x80;
  return out;
}
// An object of `len` bytes in `n` segments of about the same size.
inline Stream object(uint16_t id, size_t len, size_t n) {
  const Segment whole = filled(id, len);
  if (n == 1) return {whole};
  return split(whole, len / n, (len - len / n + n - 2) / (n - 1));
}

inline const Bytes kMuId = {0, 0, 0, 7}, kInstance = {0, 1};
inline Bytes prefix_fields() { return cat({lt(1, {0, 1}), lt(3, kMuId), lt(6, kInstance)}); }
inline Segment prefix() { return segment(TR_ID_TRANSPORT_PREFIX, prefix_fields()); }
inline Segment report_prefix() { return segment(TR_ID_REPORT_PREFIX, prefix_fields()); }
inline Bytes seq_and_time() { return lt(8, {0, 0, 0, 9, 0x07, 0xEA, 12, 28, 22, 30, 0, 0, 0xE9}); }
inline Segment command_without(uint8_t key) {
  Bytes data;
  if (key != 4) data = cat({data, lt(4, text("AGT1"))});
  if (key != 6) data = cat({data, name(6, "NETA", "SRV1")});
  if (key != 8) data = cat({data, seq_and_time()});
  if (data.size() < 26) data = cat({data, lt(0x20, Bytes(26 - data.size(), 0))});  // a key the table skips
  return segment(TR_ID_TRANSPORT_CMD, data);
}
inline Segment command() { return command_without(0); }
// The transport command with one more sub-field.
inline Segment command_with(const Bytes& field) {
  const Segment c = command();
  return segment(TR_ID_TRANSPORT_CMD, cat({Bytes(c.begin() + 4, c.end()), field}));
}
inline Segment dest_list() {
  return segment(TR_ID_DEST_LIST, cat({name(1, "NETB", "SRVB"), name(2, "USR1", "USR2")}));
}
inline Segment dest_list_user_first() {
  return segment(TR_ID_DEST_LIST, cat({name(2, "USR1", "USR2"), name(1, "NETB", "SRVB")}));
}
inline Segment suffix() { return segment(TR_ID_SUFFIX, {}); }
inline Segment report_command() {
  return segment(TR_ID_REPORT_CMD, cat({lt(4, text("AGT1")), name(6, "NETC", "SRVC"),
                                        lt(9, {0x07, 0xEA, 12, 28, 22, 30, 0, 0, 0xE9})}));
}
inline Segment report_to() { return segment(TR_ID_REPORT_TO, name(1, "NETA", "SRV1")); }
inline Segment report_to_two_users() {
  return segment(TR_ID_REPORT_TO, cat({name(1, "NETA", "SRV1"), name(2, "U1", "U2"), name(2, "U3", "U4")}));
}
inline Segment report_info() { return segment(TR_ID_REPORT_INFO, seq_and_time()); }
inline Segment snacr() { return {0x00, 0x0A, 0x15, 0x32, 0x06, 0x7D, 0x08, 0x79, 0x00, 0x02}; }
inline Segment cont_prefix() { return segment(TR_ID_CONT_PREFIX, cat({lt(3, kMuId), lt(6, {0, 2})})); }
inline Segment cont_prefix_of(size_t len) {
  return segment(TR_ID_CONT_PREFIX, cat({lt(3, kMuId), lt(6, {0, 2}), lt(2, Bytes(len - 16, 0))}));
}

// The task's buffers, as the receiver allocates them.
struct Buffers {
  Bytes conv = Bytes(TU_CONV_BUF), entry = Bytes(SL_MAX_LEN), report = Bytes(TR_SNACR_BUFFER),
        mu = Bytes(TR_MU_BUFFER);
};
inline void attach(CO_CTX ctx, Buffers& b) {
  TR_TWS* w = tr_tws(ctx);
  w->tu.conv_buf = b.conv.data(), w->tu.entry_buf = b.entry.data(), w->tu.rpt_info = b.report.data();
  w->mu_buffer = b.mu.data();
}
inline void receive(CO_CTX ctx, const Segment& s) {
  TU_TASK* t = &tr_tws(ctx)->tu;
  std::memcpy(t->conv_buf, s.data(), s.size());
  t->conv_len = static_cast<uint16_t>(s.size());
}
inline uint16_t preparse(CO_CTX ctx, const Segment& s) { return receive(ctx, s), tr_preparser(ctx); }
// The events of one MU: the pre-parse's, then tr_parser's for each segment
// until the MU ends.
inline std::vector<uint16_t> run(CO_CTX ctx, const Stream& s) {
  std::vector<uint16_t> events = {preparse(ctx, s.at(0))};
  if (events[0] != TR_EV_DMU) return events;
  for (const Segment& seg : s) {
    receive(ctx, seg);
    events.push_back(tr_parser(ctx));
    if (events.back() == TR_EV_PROTOCOL_ERROR || events.back() == TR_EV_SUFFIX) break;
  }
  return events;
}

}  // namespace tr_streams
