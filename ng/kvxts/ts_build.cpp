// The sender's message-unit builders: DTMU, DCMU and DRMU segment by
// segment in the transmission buffer, and the control MUs in cmu_buffer.
//
// A DMU (all numbers big-endian; names converted to CCSID 61712):
//   DTMU  1570 Transport prefix | 1571 Transport command | 1572 Destination
//         list   [| 1573 Agent Object] [| 1574 Server Object, segmented] | 157F
//   DCMU  157B Continuation prefix | the rest from the recorded structure | 157F
//   DRMU  157C Report prefix | 1575 Report command | 1583 Report-to |
//         1576 Report information [| 1532 SNACR as stored] | 157F
// Segments: each call writes one segment from the start of the buffer; the
// first ends after the destination list (DTMU), the prefix (DCMU) or the
// report information (DRMU, with the SNACR when it fits); the Agent Object
// is a segment of its own; the Server Object's data is read in by the
// caller (152: after 4 header bytes for its first segment, 2 later); the
// Suffix joins the last segment when that is shorter than 32,764 bytes.
//
// Invariants:
//   1. Nothing is written past the 32,767-byte buffer: every structure goes
//      through the bounded writer, and an entry whose first segment does
//      not fit gives 154 with X'08790002' (KVXTC276E), as does an Agent
//      Object file longer than 32,763 bytes (KVXTC277E), which one
//      unsegmented structure cannot carry.
//   2. On 154 build_position and xmit_length are as they were.
//   3. The entry is read through the bounded reader within sl_length; a
//      field the entry does not hold is an internal error stop.
#include <algorithm>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/sender.h"
#include "mora/co/msg/tc.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"
#include "platform/fault.h"

namespace {

// Builds the next segment of a distribution MU from the loaded queue entry, and small control MUs
// in a separate buffer. ts_build_dmu picks the report, continuation or transport builder from the
// entry on each call, so the same entry must stay loaded until the MU is complete. Between calls
// the state is build_position and restart_byte in the TWS and instance in the task; a start action
// sets them up. A builder writes its segment through Segment and moves build_position on. For
// DTMUs and DCMUs, complete() then skips absent objects, asks the caller for Server Object data or
// appends the Suffix, and publishes the length in conv_len.
constexpr const char* kModule = "ng/mrxtsbld";
constexpr uint16_t kCcsidNetwork = 61712;
constexpr uint16_t kSuffixLen = 4;
// The Suffix takes 4 bytes, so 32,763 is the longest segment that can take it: 32,763 + 4 =
// 32,767, the full buffer.
constexpr uint16_t kSuffixRoom = MU_SEGMENT_MAX - 3;  // a segment below 32,764 bytes takes the Suffix
// The gs_init_read code for a start position past the end of the object; ts_build_dcmu treats it
// as nothing left to send, not as a failure.
constexpr uint16_t kGsPastEnd = 24;
// Matched as eight raw bytes against the stored server name; on a match with a zero server byte
// count, transport_command leaves the name out.
constexpr uint8_t kServerNoName[8] = {0x21, 0xF0, 0xF0, 0xF6, 0, 0, 0, 0};

using co::bytes::load16le;
using co::bytes::load32le;

TU_TASK* tu(CO_CTX ctx) { return tu_task(ctx); }

// The loaded entry's bytes; a field past its length is an internal error.
const uint8_t* field(CO_CTX ctx, uint16_t offset, uint16_t len) {
  TU_TASK* t = tu(ctx);
  // The sum is computed as int, so a large offset plus a length does not wrap at 65,536 and slip
  // under loaded_len.
  if (offset + len > t->loaded_len) tu_internal_error(ctx, "ts_build_dmu", kModule, 1);
  return t->entry_buf + offset;
}
uint16_t u16_of(CO_CTX ctx, uint16_t offset) { return load16le(field(ctx, offset, 2)); }
uint32_t u32_of(CO_CTX ctx, uint16_t offset) { return load32le(field(ctx, offset, 4)); }
uint16_t flags_of(CO_CTX ctx) { return u16_of(ctx, SL_PRESENCE); }
// An object field whose first four bytes read as -1 means that the entry has no such object.
bool has_object(CO_CTX ctx, uint16_t offset) { return static_cast<int32_t>(u32_of(ctx, offset)) != -1; }
// Names are padded fields, and the first byte alone decides; bytes after a leading zero do not
// count.
bool empty(const uint8_t* name) { return name[0] == 0; }

// Stored little-endian as seven 16-bit words (bytes 0 to 13) and two signed offset words at 14 and
// 16, 18 bytes in all. The order of words[] must follow the stored order.
TU_DATE_TIME time_of(CO_CTX ctx, uint16_t offset) {
  const uint8_t* p = field(ctx, offset, 18);
  TU_DATE_TIME dt{};
  uint16_t* words[] = {&dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second, &dt.hundredths};
  for (size_t i = 0; i < std::size(words); ++i) *words[i] = load16le(p + 2 * i);
  dt.offset[0] = static_cast<int16_t>(load16le(p + 14));
  dt.offset[1] = static_cast<int16_t>(load16le(p + 16));
  return dt;
}

// A segment being written at the start of the transmission buffer.
class Segment {
 public:
  explicit Segment(CO_CTX ctx, uint16_t start = 0)
      : ctx_(ctx), w_(tu(ctx)->conv_buf, MU_SEGMENT_MAX, co::bytes::kNetOrder) {
    w_.seek(start);
  }
  co::ByteWriter& w() { return w_; }
  // A structure: its LL is filled in by end().
  size_t begin(uint16_t id) {
    const size_t at = w_.offset();
    w_.u16(0), w_.u16(id);
    return at;
  }
  // The LL counts its own two bytes and the two ID bytes, so a structure without content has LL 4.
  void end(size_t at) { fill_len(at, w_.offset() - at, 2); }
  // A sub-field with a nested value: its L is filled in by end_sub().
  size_t sub(uint8_t key) {
    const size_t at = w_.offset();
    w_.u8(0), w_.u8(key);
    return at;
  }
  void end_sub(size_t at) { fill_len(at, w_.offset() - at, 1); }
  void value(uint8_t key, const void* data, size_t n) {
    // The one-byte L counts itself and the key, so 253 data bytes make the largest value, 255.
    if (n > 253) return w_.fail("sub-field too long");
    w_.u8(static_cast<uint8_t>(n + 2)), w_.u8(key), w_.bytes(data, n);
  }
  void name(uint8_t key, const uint8_t* first, const uint8_t* second) {
    // Two parts of at most 8 bytes, each with 2 bytes of L and key, need exactly 20.
    uint8_t v[20];
    const uint16_t n = ts_bld_name(ctx_, reinterpret_cast<const char*>(first), reinterpret_cast<const char*>(second), v);
    value(key, v, n);
  }
  // An agent or server name (1 to 8 bytes; an origin agent must have one).
  void agent(uint8_t key, uint16_t offset, bool required = false) {
    const uint16_t n = u16_of(ctx_, offset);
    if (n > 8 || (required && n == 0)) tu_internal_error(ctx_, "ts_build_dmu", kModule, 2);
    value(key, field(ctx_, offset + 4, n), n);
  }
  void suffix() { w_.u16(kSuffixLen), w_.u16(MU_LLID_SUFFIX); }
  bool ok() const { return w_.ok(); }
  uint16_t length() const { return static_cast<uint16_t>(w_.offset()); }

 private:
  // Stores the length directly in conv_buf, behind the writer's back, since the writer has already
  // moved past that place. After a write failure the offset no longer measures the structure, so
  // nothing is stored.
  void fill_len(size_t at, size_t len, int width) {
    if (!w_.ok()) return;
    if (len > (width == 2 ? MU_SEGMENT_MAX : 255)) return w_.fail("structure too long");
    uint8_t* p = tu(ctx_)->conv_buf + at;
    if (width == 2)
      co::bytes::store16be(p, static_cast<uint16_t>(len));
    else
      *p = static_cast<uint8_t>(len);
  }
  CO_CTX ctx_;
  co::ByteWriter w_;
};

// The common way out for a build that cannot go on: it sets the sense for the caller to report and
// clears the report information length. It leaves conv_len and build_position alone, so callers
// must return before changing them.
uint16_t failed(CO_CTX ctx, uint32_t sense) {
  TU_TASK* t = tu(ctx);
  t->sense = sense;
  t->rpt_info_len = 0;
  return TS_DMU_FAILED;
}

// A first segment that does not fit the buffer.
uint16_t too_big(CO_CTX ctx, const char* mu) {
  co_log2(ctx, KVXTC276E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hu", mu, tu(ctx)->loaded_elid, MU_SEGMENT_MAX);
  return failed(ctx, TS_SENSE_NO_OBJECT);
}

// Hop count, MU_ID and MU instance (Transport and Report prefixes).
void prefix(CO_CTX ctx, Segment& s, uint16_t id) {
  TU_TASK* t = tu(ctx);
  uint16_t hops = u16_of(ctx, SL_HOPS);
  // The count is lowered in a local copy and the entry keeps its own: with SL_ORIGIN 0 a stored 5
  // goes out as 4, otherwise as 5.
  if (u16_of(ctx, SL_ORIGIN) == 0) hops = static_cast<uint16_t>(hops - 1);
  const size_t at = s.begin(id);
  // With these three sub-fields of 4, 6 and 4 bytes after the 4-byte header, the structure's LL is
  // 18.
  s.w().u8(4), s.w().u8(1), s.w().u16(hops);
  s.w().u8(6), s.w().u8(3), s.w().u32(u32_of(ctx, SL_MUID));
  s.w().u8(4), s.w().u8(6), s.w().u16(static_cast<uint16_t>(t->instance));
  s.end(at);
}

// Writes a list of three-byte items: item number, X'C0', value. Mode 1 gives all four priority
// bytes (L = 2 + 12 = 14); mode 9 gives the three report service bytes; other modes give the
// priority bytes without the third (L = 2 + 9 = 11). Three-item lists are numbered 1, 2, 4, so
// number 3 is skipped.
void service(CO_CTX ctx, Segment& s, uint8_t key, uint16_t mode) {
  uint8_t v[12];
  uint16_t n = 0;
  const size_t at = s.sub(key);
  uint8_t items[4];
  const uint8_t* e = field(ctx, SL_PRIORITY, 4);
  const uint8_t* r = field(ctx, SL_RPT_SERVICE, 3);
  if (mode == 1) {
    std::copy(e, e + 4, items), n = 4;
  } else if (mode == 9) {
    items[0] = r[0], items[1] = r[1], items[2] = r[2], n = 3;
  } else {
    items[0] = e[0], items[1] = e[1], items[2] = e[3], n = 3;
  }
  static constexpr uint8_t kFour[] = {1, 2, 3, 4}, kThree[] = {1, 2, 4};
  for (uint16_t i = 0; i < n; ++i) {
    v[3 * i] = n == 4 ? kFour[i] : kThree[i];
    v[3 * i + 1] = 0xC0;
    v[3 * i + 2] = items[i];
  }
  s.w().bytes(v, 3u * n);
  s.end_sub(at);
}

void seq_and_time(CO_CTX ctx, Segment& s, uint8_t key) {
  // Four bytes of sequence number, then up to 11 for the date and time; tu_bld_time returns how
  // many it used, and that decides the L.
  uint8_t v[4 + 11];
  co::bytes::store32be(v, u32_of(ctx, SL_SEQ_NO));
  const TU_DATE_TIME dt = time_of(ctx, SL_ORIGIN_TIME);
  const uint16_t d = tu_bld_time(ctx, &dt, v + 4);
  s.value(key, v, 4u + d);
}

// Stored like the agent names, with the length first and the data 4 bytes on. A zero length leaves
// the sub-field out; more than 128 is an internal error.
void correlation(CO_CTX ctx, Segment& s, uint8_t key) {
  const uint16_t n = u16_of(ctx, SL_CORREL);
  if (n > 128) tu_internal_error(ctx, "ts_build_dmu", kModule, 3);
  if (n != 0) s.value(key, field(ctx, SL_CORREL + 4, n), n);
}

const uint8_t* name_at(CO_CTX ctx, uint16_t offset) { return field(ctx, offset, 16); }

// Whether the report-to DSU or user differs from the origin's.
bool report_to_differs(CO_CTX ctx) {
  auto c = [&](uint16_t a, uint16_t b) { return reinterpret_cast<const char*>(name_at(ctx, a + b)); };
  return ts_compare_dsu(ctx, c(SL_REPORT_TO, 0), c(SL_ORIGIN_DSU, 0)) != 0 ||
         ts_compare_user(ctx, c(SL_REPORT_TO, 16), c(SL_ORIGIN_DSU, 16)) != 0;
}

// The sub-fields go out in ascending key order. Presence bits in the entry choose the optional
// ones: 1 for the distribution flags, 2 for the server name, 4 for the destination agent and 8 for
// the report agent.
void transport_command(CO_CTX ctx, Segment& s) {
  const uint16_t flags = flags_of(ctx);
  const size_t at = s.begin(MU_LLID_TCMD);
  if (flags & 1) s.value(1, field(ctx, SL_DIST_FLAGS, 3), 3);
  service(ctx, s, 2, 1);
  const uint32_t server_bytes = u32_of(ctx, SL_SERVER_BYTES);
  if (server_bytes != 0) {
    // The count goes out as 8 bytes with the upper four zero: 70,000 becomes 00 00 00 00 00 01 11
    // 70.
    uint8_t v[8] = {};
    co::bytes::store32be(v + 4, server_bytes);
    s.value(3, v, 8);
  }
  s.agent(4, SL_ORIGIN_AGENT, true);
  const bool no_name = std::memcmp(field(ctx, SL_SERVER_NAME + 4, 8), kServerNoName, 8) == 0;
  // The placeholder name is dropped when there are no server bytes; with a nonzero count it is
  // sent even though it matches.
  if ((flags & 2) && !(no_name && server_bytes == 0)) s.agent(5, SL_SERVER_NAME);
  s.name(6, name_at(ctx, SL_ORIGIN_DSU), name_at(ctx, SL_ORIGIN_DSU) + 8);
  if (!empty(name_at(ctx, SL_ORIGIN_DSU + 16))) s.name(7, name_at(ctx, SL_ORIGIN_DSU + 16), name_at(ctx, SL_ORIGIN_DSU + 24));
  seq_and_time(ctx, s, 8);
  correlation(ctx, s, 10);
  const uint8_t* rt = name_at(ctx, SL_REPORT_TO);
  const uint8_t* rt_user = name_at(ctx, SL_REPORT_TO + 16);
  // Either half may be sent alone, but neither goes out when the address is empty or the same as
  // the origin's.
  if ((!empty(rt) || !empty(rt_user)) && report_to_differs(ctx)) {
    if (!empty(rt)) s.name(11, rt, rt + 8);
    if (!empty(rt_user)) s.name(12, rt_user, rt_user + 8);
  }
  service(ctx, s, 13, 9);
  // Keys 14 and 15 are written in either case; when the entry has no report or destination agent
  // of its own, the origin agent's name stands in.
  s.agent(14, (flags & 8) ? SL_REPORT_AGENT : SL_ORIGIN_AGENT);
  s.agent(15, (flags & 4) ? SL_DEST_AGENT : SL_ORIGIN_AGENT);
  s.end(at);
}

// Destinations follow the entry header, 32 bytes each: two 8-byte DSU parts, then two 8-byte user
// parts. The first must have a DSU; a later one without a DSU writes just its user name.
void destination_list(CO_CTX ctx, Segment& s) {
  const uint16_t n = u16_of(ctx, SL_NDESTS);
  const uint8_t* d = n ? field(ctx, SL_HDR_LEN, static_cast<uint16_t>(32u * n)) : nullptr;
  if (n == 0 || empty(d)) tu_internal_error(ctx, "ts_build_dtmu", kModule, 4);
  const size_t at = s.begin(MU_LLID_DEST);
  // The loop ends at the first write failure, since more names cannot help; the caller then sees
  // ok() false and reports the MU as too big.
  for (uint16_t i = 0; i < n && s.ok(); ++i, d += 32) {
    if (!empty(d)) s.name(1, d, d + 8);
    if (!empty(d + 16)) s.name(2, d + 16, d + 24);
  }
  s.end(at);
}

// Reads until `room` bytes are in or the file ends: 0 or the file call's code.
uint16_t read_up_to(CO_CTX ctx, int32_t fd, uint8_t* out, uint32_t room, uint32_t* got) {
  *got = 0;
  while (*got < room) {
    // co_read takes its count as 16 bits and returns the bytes read in the same variable, so a
    // larger room is read in pieces and the request is kept in asked for comparison.
    uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(room - *got, 0xFFFF));
    const uint16_t asked = n;
    if (const uint16_t rc = co_read(ctx, fd, out + *got, &n); rc != 0) return rc;
    *got += n;
    if (n < asked) break;  // co_read reads on to the end of the file: it is there
  }
  return 0;
}

// The Agent Object's file, from `from`, as one structure: 0 or 154.
uint16_t agent_object(CO_CTX ctx, Segment& s, int32_t from) {
  FS_UFID ufid{};
  // Copied out because the field may lie at any address in the entry buffer, where a direct cast
  // could be misaligned.
  std::memcpy(&ufid, field(ctx, SL_AGENT_OBJ, sizeof ufid), sizeof ufid);
  char name[512] = {};
  if (const uint16_t rc = db_ufid_getname(ctx, &ufid, nullptr, nullptr, name); rc != 0) {
    co_log2(ctx, KVXTC086E, nullptr, CO_MSG_LOG, nullptr, "%hx", rc);
    return failed(ctx, TS_SENSE_NO_OBJECT);
  }
  int32_t fd = -1;
  if (const uint16_t rc = co_open(ctx, name, CO_O_RDONLY, &fd); rc != 0) {
    co_log2(ctx, KVXTC091E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
    return failed(ctx, TS_SENSE_NO_OBJECT);
  }
  // Closes the file on each return below, so the error paths need no close of their own.
  struct Closer {
    CO_CTX ctx;
    int32_t fd;
    ~Closer() { co_close(ctx, fd); }
  } closer{ctx, fd};
  int32_t at_pos = 0;
  if (from > 0) {
    if (const uint16_t rc = co_lseek(ctx, fd, from, 0, &at_pos); rc != 0) {
      co_log2(ctx, KVXTC092E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
      return failed(ctx, TS_SENSE_NO_OBJECT);
    }
  }
  const size_t head = s.begin(MU_LLID_AGENT);
  // One byte more than fits tells a file that one structure cannot carry.
  uint8_t* data = tu(ctx)->conv_buf + head + 4;
  // The segment has just begun, so head is 0 and the room is 32,767 - 0 - 4 = 32,763 bytes. What
  // counts is the data after from: a restart at 100 lets a file of 32,863 bytes through.
  const uint32_t room = MU_SEGMENT_MAX - static_cast<uint32_t>(head) - 4;
  uint8_t spill = 0;
  uint32_t got = 0, more = 0;
  if (const uint16_t rc = read_up_to(ctx, fd, data, room, &got); rc != 0) {
    co_log2(ctx, KVXTC094E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
    return failed(ctx, TS_SENSE_NO_OBJECT);
  }
  // Filling the room exactly does not tell whether the file ends there, so one byte is read into
  // spill, outside the buffer.
  if (got == room && read_up_to(ctx, fd, &spill, 1, &more) == 0 && more != 0) {
    co_log2(ctx, KVXTC277E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", name, TS_AGENT_MAX);
    return failed(ctx, TS_SENSE_NO_OBJECT);
  }
  // The data went into the buffer without the writer, which must be moved past it before end() can
  // work out the LL. An empty file gives a structure of 4 bytes.
  s.w().seek(head + 4 + got);
  s.end(head);
  return 0;
}

// Server Object data that the caller put after the header: its LL.
void server_segment(CO_CTX ctx, uint16_t action, uint16_t& position, const char* trace) {
  TU_TASK* t = tu(ctx);
  co_trc2(ctx, 3, TRC_TC, "ts_build_dmu", "%s : conn %hu", trace, t->conn);
  if (t->conv_len > MU_SEGMENT_MAX) tu_internal_error(ctx, "ts_build_dmu", kModule, 5);
  plat::fault_named("ts_server_segment", -1);  // a test build's kill point; 0 elsewhere
  // Only the first segment carries the structure ID, in bytes 2 and 3. It needs at least one data
  // byte, hence 4 + 1 = 5; later segments have data from byte 2 on.
  if (position == MU_LLID_SERVER) {
    if (t->conv_len < 5) tu_internal_error(ctx, "ts_build_dmu", kModule, 6);
    co::bytes::store16be(t->conv_buf + 2, MU_LLID_SERVER);
  }
  if (action == TS_BUILD_CONTINUE) {
    // The LL also carries the MU_MORE flag while data remains; the last segment stores the plain
    // length.
    co::bytes::store16be(t->conv_buf, static_cast<uint16_t>(t->conv_len | MU_MORE));
    position = TS_POS_MORE_SERVER;
  } else if (action == TS_BUILD_LAST_DATA) {
    co::bytes::store16be(t->conv_buf, t->conv_len);
    position = MU_LLID_SUFFIX;
  } else {
    tu_internal_error(ctx, "ts_build_dmu", kModule, 7);
  }
}

// The completion steps shared by the DTMU and the DCMU.
uint16_t complete(CO_CTX ctx, uint16_t length, uint16_t* data_offset, const char* done) {
  TS_TWS* w = ts_tws(ctx);
  TU_TASK* t = tu(ctx);
  uint16_t& pos = w->build_position;
  uint16_t result = TS_DMU_MORE;
  if (pos == MU_LLID_AGENT && !has_object(ctx, SL_AGENT_OBJ)) pos = MU_LLID_SERVER;
  if (pos == MU_LLID_SERVER) {
    if (!has_object(ctx, SL_SERVER_OBJ)) {
      pos = MU_LLID_SUFFIX;
    } else {
      *data_offset = 4;
      // The position stays at SERVER, so the next call knows that it gets the first data segment
      // and must add the ID.
      result = TS_DMU_SERVER_DATA;
    }
  }
  if (result == TS_DMU_MORE && pos == TS_POS_MORE_SERVER) {
    *data_offset = 2;
    result = TS_DMU_SERVER_DATA;
  }
  // At length 32,763 the Suffix still fits. At 32,764 the result stays TS_DMU_MORE, and the next
  // call comes in at SUFFIX with length 0 and sends the Suffix as a 4-byte segment of its own.
  if (result == TS_DMU_MORE && pos == MU_LLID_SUFFIX && length < kSuffixRoom) {
    co::bytes::store16be(t->conv_buf + length, kSuffixLen);
    co::bytes::store16be(t->conv_buf + length + 2, MU_LLID_SUFFIX);
    length = static_cast<uint16_t>(length + kSuffixLen);
    pos = TS_POS_DONE;
    result = TS_DMU_COMPLETE;
    co_trc2(ctx, 3, TRC_TC, "ts_build_dmu", "%s : conn %hu", done, t->conn);
  }
  t->conv_len = length;
  return result;
}

}  // namespace

// Writes both name parts, keys 1 and 2, each with its own L; out must hold 20 bytes. An empty part
// is still written as L 2 and its key, so three translated bytes and an empty second part return 5
// + 2 = 7.
uint16_t ts_bld_name(CO_CTX ctx, const char* first, const char* second, uint8_t* out) {
  uint16_t at = 0;
  const char* parts[] = {first, second};
  const char* traces[] = {"XL026: Calling co_xlate for RGN/DGN", "XL027: Calling co_xlate for REN/DEN"};
  for (uint8_t i = 0; i < 2; ++i) {
    // An 8-character name fills its field without a terminating zero, so the scan must stop at 8.
    const auto n = static_cast<uint16_t>(strnlen(parts[i], 8));
    uint16_t out_len = 8, in_len = n;
    co_trc2(ctx, 5, TRC_TC, "ts_bld_name", "%s", traces[i]);
    if (n != 0 && (co_xlate(ctx, out + at + 2, kCcsidNetwork, &out_len, parts[i], 0, &in_len, 0) != 0 || out_len > 8))
      tu_internal_error(ctx, "ts_bld_name", kModule, 8);
    if (n == 0) out_len = 0;
    out[at] = static_cast<uint8_t>(out_len + 2);
    out[at + 1] = static_cast<uint8_t>(i + 1);
    at = static_cast<uint16_t>(at + out_len + 2);
  }
  return at;
}

// Compares the two 8-byte parts in turn, the second only when the first are equal. Each comparison
// stops at a zero byte, so differing padding after it does not matter.
int ts_compare_dsu(CO_CTX, const char* a, const char* b) {
  const int first = std::strncmp(a, b, 8);
  return first != 0 ? first : std::strncmp(a + 8, b + 8, 8);
}

int ts_compare_user(CO_CTX ctx, const char* a, const char* b) { return ts_compare_dsu(ctx, a, b); }

uint16_t ts_build_dmu(CO_CTX ctx, uint16_t action, uint16_t* data_offset, uint32_t* read_position) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu(ctx);
  co_trc2(ctx, 1, TRC_TC, "ts_build_dmu", "build action %hu", action);
  // The instance is looked up once and kept in the task, so the prefix builders depend on a start
  // action having come through here first.
  if (action == TS_BUILD_START) {
    TU_MUID_ROW row{};
    tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
    t->instance = row.instance;
  }
  if (u16_of(ctx, SL_KIND) == SL_KIND_REPORT) {
    *read_position = 1;
    return co_trc_fn_.ret(ts_build_drmu(ctx, action));
  }
  // A recorded last structure means that part of the MU went out before, so it continues as a
  // DCMU; zero sends it from the start as a DTMU.
  if (u16_of(ctx, SL_LAST_STRUCT) != 0) return co_trc_fn_.ret(ts_build_dcmu(ctx, action, data_offset, read_position));
  return co_trc_fn_.ret(ts_build_dtmu(ctx, action, data_offset, read_position));
}

// build_position names the structure due in this call, and each case sets the one after it. The
// reference makes those changes last until the next call.
uint16_t ts_build_dtmu(CO_CTX ctx, uint16_t action, uint16_t* data_offset, uint32_t* read_position) {
  CO_TRACE_FUNCTION(ctx);
  TS_TWS* w = ts_tws(ctx);
  TU_TASK* t = tu(ctx);
  if (action == TS_BUILD_START) w->build_position = MU_LLID_TPREFIX, *read_position = 1;
  uint16_t& pos = w->build_position;
  uint16_t length = 0;
  switch (pos) {
    case MU_LLID_TPREFIX: {
      co_trc2(ctx, 3, TRC_TC, "ts_build_dtmu", "DTMU build started : Transport prefix : conn %hu", t->conn);
      Segment s(ctx);
      prefix(ctx, s, MU_LLID_TPREFIX);
      transport_command(ctx, s);
      destination_list(ctx, s);
      // Tested before length and position are taken over, because one overflow in any of the three
      // structures spoils the whole first segment.
      if (!s.ok()) return co_trc_fn_.ret(too_big(ctx, "DTMU"));
      length = s.length();
      pos = MU_LLID_AGENT;
      break;
    }
    case MU_LLID_AGENT: {
      co_trc2(ctx, 3, TRC_TC, "ts_build_dtmu", "DTMU continues : Agent_object : conn %hu", t->conn);
      Segment s(ctx);
      if (agent_object(ctx, s, 0) != 0) return co_trc_fn_.ret(TS_DMU_FAILED);
      length = s.length();
      pos = MU_LLID_SERVER;
      break;
    }
    case MU_LLID_SERVER:
    case TS_POS_MORE_SERVER:
      server_segment(ctx, action, pos,
                     pos == MU_LLID_SERVER ? "DTMU continues : Start Server Object" : "DTMU continues : Continue Server Object");
      // The data came in with this call, so the length is the caller's conv_len and not that of a
      // Segment.
      length = t->conv_len;
      break;
    case MU_LLID_SUFFIX:
      co_trc2(ctx, 3, TRC_TC, "ts_build_dtmu", "DTMU build continues with DS Suffix : conn %hu", t->conn);
      break;
    default: tu_internal_error(ctx, "ts_build_dtmu", kModule, 10);
  }
  return co_trc_fn_.ret(complete(ctx, length, data_offset, "DTMU build completed"));
}

// restart_byte steers the restart within the recorded structure: 0 sends it from its beginning, -1
// means it is finished and the next one is due, and another value is the last byte already
// covered, counted from 1.
uint16_t ts_build_dcmu(CO_CTX ctx, uint16_t action, uint16_t* data_offset, uint32_t* read_position) {
  CO_TRACE_FUNCTION(ctx);
  TS_TWS* w = ts_tws(ctx);
  TU_TASK* t = tu(ctx);
  const uint16_t s_struct = u16_of(ctx, SL_LAST_STRUCT);
  int32_t& b = w->restart_byte;
  if (action == TS_BUILD_START) {
    *read_position = 1;
    w->build_position = MU_LLID_CPREFIX;
    b = static_cast<int32_t>(u32_of(ctx, SL_LAST_BYTE));
    if (b != 0 && b != -1 && s_struct == MU_LLID_AGENT) {
      FS_UFID ufid{};
      std::memcpy(&ufid, field(ctx, SL_AGENT_OBJ, sizeof ufid), sizeof ufid);
      uint32_t size = 0;
      if (tu_agt_obj_size(ctx, &ufid, &size) != 0) {
        co_trc2(ctx, 3, TRC_TC, "ts_build_dcmu", "dropping out owing to error accessing Agent Object");
        return co_trc_fn_.ret(failed(ctx, TS_SENSE_NO_OBJECT));
      }
      // Nothing is left when the recorded byte reaches the end: with size 500, byte 500 turns into
      // -1, while 499 leaves one byte to send.
      if (size <= static_cast<uint32_t>(b)) b = -1;
    } else if (b != 0 && b != -1 && s_struct == MU_LLID_SERVER) {
      FS_UFID ufid{};
      std::memcpy(&ufid, field(ctx, SL_SERVER_OBJ, sizeof ufid), sizeof ufid);
      // Opens the object just to test that the restart position exists; the session is ended at
      // once, and the caller gets the position through read_position. Positions count from 1, so
      // the next byte after 499 is 500.
      const uint16_t rc = gs_init_read(ctx, t->gs_session, &ufid, static_cast<uint32_t>(b) + 1);
      if (rc == 0) {
        gs_term_read(ctx, t->gs_session);
        *read_position = static_cast<uint32_t>(b) + 1;
      } else if (rc == kGsPastEnd) {
        b = -1;
        co_trc2(ctx, 3, TRC_TC, "ts_build_dcmu", "Tried to start off end of Server Object - reset length to0xffffffff");
      } else {
        char name[512] = {};
        db_ufid_getname(ctx, &ufid, nullptr, nullptr, name);
        co_log2(ctx, KVXTC100E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, name);
        return co_trc_fn_.ret(failed(ctx, rc == 11 || rc == 14 ? TS_SENSE_BAD_OBJECT : TS_SENSE_NO_OBJECT));
      }
    }
  }
  uint16_t& pos = w->build_position;
  uint16_t length = 0;
  switch (pos) {
    case MU_LLID_CPREFIX: {
      co_trc2(ctx, 3, TRC_TC, "ts_build_dcmu", "DCMU build started : Continuation_prefix : conn %hu", t->conn);
      Segment s(ctx);
      const size_t at = s.begin(MU_LLID_CPREFIX);
      // The same MU_ID and instance sub-fields as in prefix(), but without a hop count.
      s.w().u8(6), s.w().u8(3), s.w().u32(u32_of(ctx, SL_MUID));
      s.w().u8(4), s.w().u8(6), s.w().u16(static_cast<uint16_t>(t->instance));
      if (b != 0 && b != -1) {
        co_trc2(ctx, 3, TRC_TC, "ts_build_dcmu", "restart byte %ld", static_cast<long>(b));
        // The restart position is an 8-byte number with its upper half zero, in a sub-field of 2 +
        // 8 = 10 bytes. It makes the prefix 24 bytes long instead of 14.
        s.w().u8(10), s.w().u8(2), s.w().u32(0), s.w().u32(static_cast<uint32_t>(b) + 1);
      }
      s.end(at);
      length = s.length();
      pos = s_struct;
      // The recorded structure is complete, so the build goes on with its successor; complete()
      // then passes over an object that the entry does not have.
      if (b == -1) {
        if (pos == MU_LLID_DEST) pos = MU_LLID_AGENT;
        else if (pos == MU_LLID_AGENT) pos = MU_LLID_SERVER;
        else if (pos == MU_LLID_SERVER) pos = MU_LLID_SUFFIX;
        else tu_internal_error(ctx, "ts_build_dcmu", kModule, 11);
      }
      break;
    }
    case MU_LLID_AGENT: {
      co_trc2(ctx, 3, TRC_TC, "ts_build_dcmu", "DCMU build continues with Agent Object : conn %hu", t->conn);
      Segment s(ctx);
      // The restart byte belongs to the recorded structure, so it applies here only if that was
      // the Agent Object; otherwise the file is sent from its start. As a zero-based file offset,
      // 499 is exactly the 500th byte.
      if (agent_object(ctx, s, s_struct == MU_LLID_AGENT ? b : 0) != 0) return co_trc_fn_.ret(TS_DMU_FAILED);
      length = s.length();
      pos = MU_LLID_SERVER;
      break;
    }
    case MU_LLID_SERVER:
    case TS_POS_MORE_SERVER:
      server_segment(ctx, action, pos,
                     pos == MU_LLID_SERVER ? "DCMU build continues with Server Object"
                                           : "DCMU build continues with more Server Object");
      length = t->conv_len;
      break;
    case MU_LLID_SUFFIX:
      co_trc2(ctx, 3, TRC_TC, "ts_build_dcmu", "DCMU build continues with DS Suffix : conn %hu", t->conn);
      break;
    default: tu_internal_error(ctx, "ts_build_dcmu", kModule, 12);
  }
  return co_trc_fn_.ret(complete(ctx, length, data_offset, "DCMU build completed"));
}

// A start action writes the prefix, command, report-to and report information in one segment. The
// SNACR and Suffix steps below are shared with later calls, which begin with an empty segment at
// the start of the buffer.
uint16_t ts_build_drmu(CO_CTX ctx, uint16_t action) {
  CO_TRACE_FUNCTION(ctx);
  TS_TWS* w = ts_tws(ctx);
  TU_TASK* t = tu(ctx);
  uint16_t& pos = w->build_position;
  Segment s(ctx);
  if (action != TS_BUILD_START && pos != MU_LLID_SNACR && pos != MU_LLID_SUFFIX)
    tu_internal_error(ctx, "ts_build_drmu", kModule, 14);
  if (action == TS_BUILD_START) {
    const uint16_t flags = flags_of(ctx);
    if (u16_of(ctx, SL_ORIGIN_AGENT) == 0 || !(flags & 8)) tu_internal_error(ctx, "ts_build_drmu", kModule, 13);
    co_trc2(ctx, 3, TRC_TC, "ts_build_drmu", "DRMU build started : Report_prefix : conn %hu", t->conn);
    prefix(ctx, s, MU_LLID_RPREFIX);
    co_trc2(ctx, 3, TRC_TC, "ts_build_drmu", "DRMU continues with Report_command : conn %hu", t->conn);
    size_t at = s.begin(MU_LLID_RPT_CMD);
    service(ctx, s, 2, 2);
    s.agent(4, SL_REPORT_AGENT);
    s.name(6, name_at(ctx, SL_REPORTING_DSU), name_at(ctx, SL_REPORTING_DSU) + 8);
    uint8_t v[11];
    const TU_DATE_TIME dt = time_of(ctx, SL_REPORT_TIME);
    s.value(9, v, tu_bld_time(ctx, &dt, v));
    s.end(at);
    co_trc2(ctx, 3, TRC_TC, "ts_build_drmu", "DRMU continues with Report-To_DSU_User : conn %hu", t->conn);
    at = s.begin(MU_LLID_RPT_TO);
    s.name(1, name_at(ctx, SL_REPORT_TO), name_at(ctx, SL_REPORT_TO) + 8);
    if (!empty(name_at(ctx, SL_REPORT_TO + 16)))
      s.name(2, name_at(ctx, SL_REPORT_TO + 16), name_at(ctx, SL_REPORT_TO + 24));
    s.end(at);
    co_trc2(ctx, 3, TRC_TC, "ts_build_drmu", "DRMU continues with Report_information : conn %hu", t->conn);
    at = s.begin(MU_LLID_RPT_INFO);
    // The origin's names are needed only when they differ from the report-to address, which has
    // already been written.
    if (report_to_differs(ctx)) {
      s.name(6, name_at(ctx, SL_ORIGIN_DSU), name_at(ctx, SL_ORIGIN_DSU) + 8);
      if (!empty(name_at(ctx, SL_ORIGIN_DSU + 16)))
        s.name(7, name_at(ctx, SL_ORIGIN_DSU + 16), name_at(ctx, SL_ORIGIN_DSU + 24));
    }
    seq_and_time(ctx, s, 8);
    correlation(ctx, s, 10);
    s.agent(11, SL_ORIGIN_AGENT, true);
    if (u16_of(ctx, SL_DEST_AGENT) != 0) s.agent(12, SL_DEST_AGENT);
    if (!empty(name_at(ctx, SL_RECEIVER))) s.name(0x10, name_at(ctx, SL_RECEIVER), name_at(ctx, SL_RECEIVER) + 8);
    s.end(at);
    if (!s.ok()) return co_trc_fn_.ret(too_big(ctx, "DRMU"));
    pos = MU_LLID_SNACR;
  }
  if (pos == MU_LLID_SNACR) {
    const uint16_t n = u16_of(ctx, SL_SNACR_LEN);
    if (n > MU_SEGMENT_MAX) return co_trc_fn_.ret(too_big(ctx, "DRMU"));
    // If the SNACR does not fit behind the report information, the position stays at SNACR and
    // this segment goes out alone: after 300 bytes there is room for 32,467, so one of 32,500
    // waits. The next call starts at length 0, where a length that passed the test above fits. A
    // zero length just moves on to the Suffix.
    if (n <= MU_SEGMENT_MAX - s.length()) {
      if (n != 0) co_trc2(ctx, 3, TRC_TC, "ts_build_drmu", "DRMU continues with SNACR : conn %hu", t->conn);
      // In a report entry the bytes after the header are the SNACR, where other entries have their
      // destinations; they are copied unchanged.
      s.w().bytes(field(ctx, SL_HDR_LEN, n), n);
      pos = MU_LLID_SUFFIX;
    }
  }
  uint16_t result = TS_DMU_MORE;
  // The same limit as in complete(): a segment of 32,764 bytes or more leaves the Suffix to a
  // further call.
  if (pos == MU_LLID_SUFFIX && s.length() < kSuffixRoom) {
    co_trc2(ctx, 3, TRC_TC, "ts_build_drmu", "DRMU continues with DS_Suffix : conn %hu", t->conn);
    s.suffix();
    pos = TS_POS_DONE;
    result = TS_DMU_COMPLETE;
    co_trc2(ctx, 3, TRC_TC, "ts_build_drmu", "DRMU build complete : conn %hu", t->conn);
  }
  t->conv_len = s.length();
  return co_trc_fn_.ret(result);
}

// The control MU builders write to cmu_buffer and cmu_length, so a segment in conv_buf is not
// disturbed. The buffer holds one MU, and the next build replaces it.
void ts_build_cqmu(CO_CTX ctx, int32_t mu_id, int16_t instance) {
  TS_TWS* w = ts_tws(ctx);
  w->cmu_length = tu_mu_cqmu(w->cmu_buffer, mu_id, instance);
  co_trc2(ctx, 3, TRC_TC, "ts_build_cqmu", "CQMU generated : MU_ID %ld inst %hd", static_cast<long>(mu_id), instance);
}

void ts_build_prmu(CO_CTX ctx, int32_t mu_id) {
  TS_TWS* w = ts_tws(ctx);
  w->cmu_length = tu_mu_prmu(w->cmu_buffer, mu_id);
  co_trc2(ctx, 3, TRC_TC, "ts_build_prmu", "PRMU generated : MU_ID %ld", static_cast<long>(mu_id));
}

// Laid out by hand: LL at 0, ID at 2, the MU_ID sub-field at 4 to 9, and the reset time's L and
// key at 10 and 11 with its value from 12.
void ts_build_rrmu(CO_CTX ctx, int32_t next_mu_id, const TU_DATE_TIME* reset) {
  TS_TWS* w = ts_tws(ctx);
  uint8_t* b = w->cmu_buffer;
  co::bytes::store16be(b + 2, MU_LLID_RRMU);
  b[4] = 6, b[5] = 3;
  co::bytes::store32be(b + 6, static_cast<uint32_t>(next_mu_id));
  // The time's length is known only once it is built, so its L and the LL are stored afterwards.
  // With 11 time bytes the L is 13 and the whole MU is 12 + 11 = 23 bytes.
  const uint16_t d = tu_bld_time(ctx, reset, b + 12);
  b[10] = static_cast<uint8_t>(d + 2), b[11] = 9;
  w->cmu_length = static_cast<uint16_t>(12 + d);
  co::bytes::store16be(b, w->cmu_length);
  co_trc2(ctx, 3, TRC_TC, "ts_build_rrmu",
          "RRMU generated : next MU_ID %ld reset time %2.2hu/%2.2hu/%4.4hu %2.2hu:%2.2hu:%2.2hu.%2.2hu conn %hu",
          static_cast<long>(next_mu_id), reset->day, reset->month, reset->year, reset->hour, reset->minute,
          reset->second, reset->hundredths, tu(ctx)->conn);
}

void ts_build_semu(CO_CTX ctx, int32_t mu_id, int16_t instance, uint32_t sense) {
  TS_TWS* w = ts_tws(ctx);
  w->cmu_length = tu_mu_semu(w->cmu_buffer, mu_id, instance, sense);
  co_trc2(ctx, 3, TRC_TC, "ts_build_semu", "SEMU generated : MU_ID %ld inst %hd conn %hu", static_cast<long>(mu_id),
          instance, tu(ctx)->conn);
}
