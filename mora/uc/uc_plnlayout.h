// The binary plan file's byte order: which fields of the plan envelope and
// of an entry's request record are stored most significant byte first,
// which stay in host order, and which text fields must hold their NUL; the
// conversions between the file's order and the host's, and the checks every
// reader of the file runs. Header only: the plan library and the request
// handler's processing task, which reads stored plans itself, share it.
//
// File (no gaps, no trailer):
//   envelope, 2756 bytes; then per entry (envelope's count, BE at 2498) a
//   request record of 6348 bytes and its vector area (vector length, BE at
//   6092 of the record, at most 65535 bytes).
// Envelope, BE: 16 major u32, 20 minor u32, 100 classification u32, 104 dak
//   u32, 374 and 376 code pages u16, 380 record length u32, 2488 notbef
//   year u16, 2496 term_errlevel u16, 2498 entry_count u16. Host (little-
//   endian): 108, 110, 112, the compression's CCSID at 2482, 2500 recursion.
// Request record, BE: six request words u32 at 16..36, 562 local-name
//   length, 898 and 986 name kinds, 1176 and 1184 window years, 1204
//   request_flags u32, 1208 request_type, 1210 ignore flag, 5572 reserved,
//   5574 cond_req.number, 6090 reserved, 6092 vector_length u32, 6096
//   disconnected mode. Host: 1064 delete-name kind, 1192 time_zone.
//   Function options by request type: see the tables below.
// Vector area: vectors of a 16-bit type, a 16-bit length and the data,
//   ended by X'FFFF' and a zero word; every word BE, the two data words of
//   the install driver vector (type 19, length 4) included.
//
// Host order is the machine's own: the conversions load and store it
// through memcpy, so the file's order is the same on any build machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "mora/co/bytes.h"

namespace uc_pln_layout {

inline constexpr size_t kEnvelopeLen = 2756;
inline constexpr size_t kRecordLen = 6348;
inline constexpr size_t kEntryCountAt = 2498;
inline constexpr size_t kVectorLengthAt = 6092;
inline constexpr size_t kRequestFlagsAt = 1204;
inline constexpr size_t kRequestTypeAt = 1208;
inline constexpr size_t kCondCountAt = 5574;
inline constexpr uint32_t kMaxVectorLen = 65535;
inline constexpr uint16_t kMaxCondReq = 32;
inline constexpr uint16_t kVectorEnd = 0xFFFF;
inline constexpr uint16_t kInstDrvVector = 19;

enum class Kind : uint8_t { be16, be32, host16, text };
// A field: its offset and, for a text, its width (which must hold a NUL).
struct Field {
  uint16_t at;
  uint16_t len;
  Kind kind;
};
constexpr Field be16(uint16_t at) { return {at, 2, Kind::be16}; }
constexpr Field be32(uint16_t at) { return {at, 4, Kind::be32}; }
constexpr Field host16(uint16_t at) { return {at, 2, Kind::host16}; }
constexpr Field text(uint16_t at, uint16_t len) { return {at, len, Kind::text}; }

enum class Dir { to_file, to_host };

inline constexpr Field kEnvelope[] = {
    be32(16),   be32(20),   be32(100),  be32(104),   host16(108), host16(110), host16(112),
    text(126, 244), be16(374), be16(376), be32(380), host16(2482), be16(2488), be16(2496),
    be16(2498), host16(2500), text(2502, 254),
};

inline constexpr Field kCommon[] = {
    be32(16),   be32(20),   be32(24),   be32(28),   be32(32),   be32(36),   be16(562),
    text(566, 256), be16(898), be16(986), host16(1064), be16(1176), be16(1184), host16(1192),
    be32(1204), be16(1208), be16(1210), text(4292, 64), text(4356, 64), text(4420, 64), text(4484, 64),
    text(4548, 64), text(4612, 64), text(4676, 64), text(4740, 64), text(4804, 64), text(4868, 64),
    text(4932, 64), text(4996, 64), text(5060, 64), text(5124, 64), text(5188, 64), text(5252, 64),
    text(5316, 256), be16(5572), be16(5574), be16(6090), be32(6092), be16(6096),
};

// ---- function options, offsets from the record's start ----
inline constexpr Field kInst[] = {be16(1668), be16(1670), be16(1672), be16(1674), be16(1676),
                                  be16(1678), be16(1680), be16(1688), host16(1690)};
inline constexpr Field kUpdcm[] = {be32(1212), be16(1216)};
inline constexpr Field kTwoWords[] = {be16(1212), be16(1214)};  // REM, UNINST, ACT
inline constexpr Field kExec[] = {text(1212, 254), be16(1466)};
inline constexpr Field kDel[] = {be16(1212)};
#define UC_PLN_TRANSFER_FIELDS                                                                          \
  be16(1216), be16(1218), text(1224, 13), text(1237, 28), be16(1266), be16(1624), text(1636, 256),     \
      text(1892, 256), text(2148, 256), text(2404, 256), text(2660, 256), text(2916, 256), text(3172, 256), \
      text(3428, 256), host16(3730), text(4228, 64)
inline constexpr Field kSend[] = {host16(1212), be16(1214), UC_PLN_TRANSFER_FIELDS};  // SEND, SENDF
inline constexpr Field kRtrv[] = {host16(1212), host16(1214), UC_PLN_TRANSFER_FIELDS};  // RTRV, RTRVF
#undef UC_PLN_TRANSFER_FIELDS

// The function options of a record of `type` with `flags` (host order):
// false when no plan function has them; `out` stays empty for the
// functions without options (ACC, AUTH, UNAUTH, INV, VERCM).
inline bool function_fields(uint16_t type, uint32_t flags, std::span<const Field>& out) {
  out = {};
  switch (type) {
    case 1: out = kInst; return true;
    case 73: out = kUpdcm; return true;
    case 2: case 4: case 13: out = kTwoWords; return true;
    case 5: out = kExec; return true;
    case 8: out = kDel; return true;
    case 3: case 14: case 65: case 66: case 71: return true;
    case 10:
      if (flags == 0x1 || flags == 0x40) out = kSend;
      else if (flags == 0x2 || flags == 0x80) out = kRtrv;
      else return false;
      return true;
    default: return false;
  }
}

// Converts `fields` of `bytes` in place; texts are left as they are.
inline void convert(std::span<std::byte> bytes, std::span<const Field> fields, Dir dir) {
  namespace b = co::bytes;
  for (const Field& f : fields) {
    std::byte* p = bytes.data() + f.at;
    if (f.kind == Kind::be16 || f.kind == Kind::host16) {
      uint16_t v = 0;
      const bool big = f.kind == Kind::be16;
      if (dir == Dir::to_file) {
        std::memcpy(&v, p, 2);
        big ? b::store16be(p, v) : b::store16le(p, v);
      } else {
        v = big ? b::load16be(p) : b::load16le(p);
        std::memcpy(p, &v, 2);
      }
    } else if (f.kind == Kind::be32) {
      uint32_t v = 0;
      if (dir == Dir::to_file) {
        std::memcpy(&v, p, 4);
        b::store32be(p, v);
      } else {
        v = b::load32be(p);
        std::memcpy(p, &v, 4);
      }
    }
  }
}

// The first text field of `fields` without its NUL, or null.
inline const Field* unterminated(std::span<const std::byte> bytes, std::span<const Field> fields) {
  for (const Field& f : fields)
    if (f.kind == Kind::text && std::memchr(bytes.data() + f.at, 0, f.len) == nullptr) return &f;
  return nullptr;
}

// Converts a vector area in place. False when its chain does not end with
// the end mark and its zero word inside the area; what lies behind them is
// left alone.
inline bool convert_vectors(std::span<std::byte> area, Dir dir) {
  auto word = [&](size_t at) {
    uint16_t v = 0;
    if (dir == Dir::to_host) return co::bytes::load16be(area.data() + at);
    std::memcpy(&v, area.data() + at, 2);
    return v;
  };
  const Field pair[] = {be16(0), be16(2)};
  for (size_t at = 0;;) {
    if (area.size() - at < 4) return false;
    const uint16_t type = word(at), len = word(at + 2);
    convert(area.subspan(at), pair, dir);
    at += 4;
    if (type == kVectorEnd) return true;
    if (len > area.size() - at) return false;
    if (type == kInstDrvVector && len == 4) convert(area.subspan(at), pair, dir);
    at += len;
  }
}

// What is wrong with a request record in host order, or null: more than
// 32 conditioned entries, a vector area above 65535 bytes, no plan
// function for its type and flags, or a text field without its NUL.
inline const char* record_fault(std::span<const std::byte> record) {
  uint16_t n_cond = 0, type = 0;
  uint32_t vector_len = 0, flags = 0;
  std::memcpy(&n_cond, record.data() + kCondCountAt, 2);
  std::memcpy(&vector_len, record.data() + kVectorLengthAt, 4);
  std::memcpy(&type, record.data() + kRequestTypeAt, 2);
  std::memcpy(&flags, record.data() + kRequestFlagsAt, 4);
  if (n_cond > kMaxCondReq) return "more than 32 conditioned entries";
  if (vector_len > kMaxVectorLen) return "vector length above 65535";
  std::span<const Field> options;
  if (!function_fields(type, flags & 0x3C3, options)) return "no plan function has its request type and flags";
  if (unterminated(record, kCommon) != nullptr || unterminated(record, options) != nullptr)
    return "a text field without its end";
  return nullptr;
}

// A record read from a file brought into host order, common fields first,
// then its function's options; null, or what is wrong with it.
inline const char* record_to_host(std::span<std::byte> record) {
  convert(record, kCommon, Dir::to_host);
  if (const char* fault = record_fault(record)) return fault;
  uint16_t type = 0;
  uint32_t flags = 0;
  std::memcpy(&type, record.data() + kRequestTypeAt, 2);
  std::memcpy(&flags, record.data() + kRequestFlagsAt, 4);
  std::span<const Field> options;
  function_fields(type, flags & 0x3C3, options);
  convert(record, options, Dir::to_host);
  return nullptr;
}

}  // namespace uc_pln_layout
