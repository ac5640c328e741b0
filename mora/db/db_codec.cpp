// Key codecs: the special converters of the external field descriptor lists
// (db_extfmt.cpp), one pair per kind of field that cannot be copied as it
// lies. Stored forms: db_codec.h.
//
// Bounds: a converter reads the external bytes only through a bounded
// reader over the *remaining bytes at the cursor (writes at most *space
// bytes) and touches the internal data only below *int_len,
// which the walkers count from the base they pass (the structure, or the
// array element). Names taken from a structure are bounded by their field
// before they are looked up or copied.
//
// Locks: the target and catalog lookups read the shared segment; the caller
// holds DBR_MEM.
#include "mora/db/db_codec.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/db_keyed.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_trgtab.h"

namespace {

constexpr uint32_t kTrgKeyLen = 12;        // trgcfg file key
constexpr uint32_t kTrgNumLen = 4;         // a stored target number
constexpr uint32_t kNameKeyNameAt = 4;     // users, auth, trggrp, dyntggrp: name behind the type
constexpr uint32_t kNameKeyTail = 8;       // type word and piece number around the name
constexpr uint32_t kCatKeyLen = 16;
constexpr uint32_t kCooKeyLen = 48;
constexpr uint32_t kCorrKeysLen = 124;     // both snacorr keys
constexpr uint32_t kMobFlagAt = 144;       // type flags of a target record
constexpr uint8_t kMobileFlag = 0x10;
constexpr uint32_t kFanLenAt = 124;        // u16 length of the fan-out block
constexpr uint32_t kVectorLenAt = 616;     // u32 length of the vector area
constexpr uint16_t kReportFull = 1;
constexpr uint16_t kReportNone = 0xFFFF;
constexpr uint32_t kReportDataLen = 34;

// Correlator structure (same for coi and coo).
constexpr uint32_t kCorrUser = 0, kCorrServer = 16, kCorrSeq = 80, kCorrRecursion = 84, kCorrFunction = 88;
constexpr uint32_t kCorrUserLen = 16, kCorrFunctionLen = 16;

// 1 when the bytes [at, at + width) of the internal data lie below int_len.
bool covers(const uint32_t* int_len, uint32_t at, uint32_t width) { return at + width <= *int_len; }

void step(const uint8_t** cursor, uint32_t* remaining, uint32_t n) {
  n = std::min(n, *remaining);
  *cursor += n;
  *remaining -= n;
}
void step(uint8_t** cursor, uint32_t* space, uint32_t n) {
  *cursor += n;
  *space -= n;
}

// KVXDB137E and 0x2020: no room left in the external buffer.
uint16_t no_room(CO_CTX ctx, int32_t db_id) {
  log_db_msg(ctx, KVXDB137E, db_id);
  return DBE_SMALL_BUFFER;
}

// A NUL-terminated copy of a name field of `width` bytes, cut where the
// internal data ends.
struct Name {
  char text[DB_TRG_NAME_LEN + 1] = {};
  Name(const uint8_t* field, uint32_t width, uint32_t inside) {
    const size_t n = strnlen(reinterpret_cast<const char*>(field), std::min({width, inside, uint32_t{DB_TRG_NAME_LEN}}));
    std::memcpy(text, field, n);
  }
};

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

// The external bytes left at a parse converter's cursor. Reading does not
// move the cursor: the converter steps past its row when it is done.
co::ByteReader at_cursor(const uint8_t* const* cursor, const uint32_t* remaining) {
  return co::ByteReader(*cursor, *remaining);
}

const uint8_t* bytes_of(std::span<const std::byte> s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The part of the internal data at `at` that lies below int_len, at most
// `width` bytes.
uint32_t inside(const uint32_t* int_len, uint32_t at, uint32_t width) {
  return at >= *int_len ? 0 : std::min(width, *int_len - at);
}

// A fixed text field (`width` bytes, no terminator needed) copied from the
// external bytes into the structure as far as both reach.
void text_in(uint8_t* dst, const uint32_t* int_len, uint32_t at, const uint8_t* src, uint32_t width) {
  if (const uint32_t n = inside(int_len, at, width); n > 0) std::memcpy(dst + at, src, n);
}

// ---- name keys: users, auth, trggrp, dyntggrp -----------------------------------

uint16_t name_key_out(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                      uint32_t* space, const uint32_t* int_len, const char* trace_text) {
  if (*space < row->length) return no_room(ctx, db_id);
  const uint32_t width = row->length - kNameKeyTail;
  if (row->offset < *int_len) {
    const uint32_t n = inside(int_len, row->offset, width);
    const size_t len = strnlen(reinterpret_cast<const char*>(base + row->offset), n);
    std::memset(*cursor + kNameKeyNameAt, 0, width);
    std::memcpy(*cursor + kNameKeyNameAt, base + row->offset, len);
    co_trc2(ctx, 2, TRC_DB, "unprs_name_key", trace_text, Name(base + row->offset, width, n).text);
  }
  step(cursor, space, row->length);
  return 0;
}

uint16_t name_key_in(CO_CTX ctx, const extdesc* row, const uint8_t** cursor, uint8_t* base, uint32_t* remaining,
                     const uint32_t* int_len, const char* trace_text) {
  const uint32_t width = row->length - kNameKeyTail;
  co::ByteReader key = at_cursor(cursor, remaining);
  std::span<const std::byte> name;
  if (row->offset < *int_len && key.skip(kNameKeyNameAt) && key.view(width, name)) {
    text_in(base, int_len, row->offset, bytes_of(name), width);
    co_trc2(ctx, 2, TRC_DB, "prs_name_key", trace_text, Name(bytes_of(name), width, width).text);
  }
  step(cursor, remaining, row->length);
  return 0;
}

}  // namespace

// ---- target names as numbers -----------------------------------------------------

uint16_t unprs_trg_name(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                        uint32_t* space, const uint32_t* int_len) {
  // A name that the structure holds only in part is not converted: the
  // walk ends at the structure's end anyway.
  if (!covers(int_len, row->offset, row->length)) return 0;
  const Name name(base + row->offset, row->length, row->length);
  co_trc2(ctx, 2, TRC_DB, "unprs_trg_name", "Converting target %s", name.text);
  uint32_t number = DB_NO_TARGET;
  if (name.text[0] != 0) {
    const uint16_t rc = get_trg_index(ctx, name.text, &number);
    if (rc != 0) {
      co_trc2(ctx, 2, TRC_DB, "unprs_trg_name", "Target %s not found", name.text);
      return rc;
    }
  } else {
    co_trc2(ctx, 2, TRC_DB, "unprs_trg_name", "No target specified, setting index to %lu",
            static_cast<unsigned long>(number));
  }
  if (*space < kTrgNumLen) return no_room(ctx, db_id);
  store32le(*cursor, number);
  step(cursor, space, kTrgNumLen);
  co_trc2(ctx, 2, TRC_DB, "unprs_trg_name", "Target number is %lu", static_cast<unsigned long>(number));
  return 0;
}

uint16_t prs_trg_name(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                      uint32_t* remaining, const uint32_t* int_len) {
  // The trgcfg key: the name comes from the structure's name area, which
  // the next row stores.
  if (row->length == kTrgKeyLen) {
    step(cursor, remaining, kTrgKeyLen);
    return 0;
  }
  uint32_t number = 0;
  if (!at_cursor(cursor, remaining).u32(number)) return 0;
  if (covers(int_len, row->offset, row->length)) {
    co_trc2(ctx, 2, TRC_DB, "prs_trg_name", "Converting target number %lu", static_cast<unsigned long>(number));
    char name[DB_TRG_NAME_LEN] = {};
    if (number == DB_NO_TARGET) {
      co_trc2(ctx, 2, TRC_DB, "prs_trg_name", "setting target name to null string");
    } else if (const uint16_t rc = get_trg_name(ctx, name, number); rc != 0) {
      co_trc2(ctx, 2, TRC_DB, "prs_trg_name", "Target number %lu not found", static_cast<unsigned long>(number));
      return rc;
    }
    name[DB_TRG_NAME_LEN - 1] = 0;
    std::memcpy(base + row->offset, name, std::min<uint32_t>(row->length, DB_TRG_NAME_LEN));
    co_trc2(ctx, 2, TRC_DB, "prs_trg_name", "Target name is %s", name);
  }
  step(cursor, remaining, kTrgNumLen);
  return 0;
}

uint16_t unprs_trg_key(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                       uint32_t* space, const uint32_t* int_len) {
  if (*space < row->length) return no_room(ctx, db_id);
  std::memset(*cursor, 0, row->length);
  co_trc2(ctx, 2, TRC_DB, "unprs_trg_key", "Building record key for db_id %lu", static_cast<unsigned long>(db_id));
  const Name name(base, DB_TRG_NAME_LEN, inside(int_len, 0, DB_TRG_NAME_LEN));
  uint32_t number = 0;
  if (const uint16_t rc = get_trg_index(ctx, name.text, &number); rc != 0) return rc;
  store32le(*cursor, static_cast<uint32_t>(db_id));
  store32le(*cursor + 4, number);
  co_trc2(ctx, 2, TRC_DB, "unprs_trg_key", "Target number is %hu ", static_cast<unsigned short>(number));
  step(cursor, space, row->length);
  return 0;
}

// The server number has no stored form of its own: it is the number that
// the server-name row in front of it has just consumed. The lists place
// that row directly before, so the 4 bytes behind the cursor are always
// inside the record.
uint16_t prs_srv_num(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                     uint32_t* remaining, const uint32_t* int_len) {
  *cursor -= kTrgNumLen;
  *remaining += kTrgNumLen;
  uint32_t number = 0;
  if (covers(int_len, row->offset, kTrgNumLen) && at_cursor(cursor, remaining).u32(number)) {
    store32le(base + row->offset, number);
    co_trc2(ctx, 2, TRC_DB, "prs_srv_num", "Server number is %lu", static_cast<unsigned long>(number));
  }
  step(cursor, remaining, kTrgNumLen);
  return 0;
}

uint16_t unprs_srv_num(CO_CTX, int32_t, const extdesc*, uint8_t**, const uint8_t*, uint32_t*, const uint32_t*) {
  return 0;
}

// ---- name keys -------------------------------------------------------------------

uint16_t unprs_usr_name(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                        uint32_t* space, const uint32_t* int_len) {
  return name_key_out(ctx, db_id, row, cursor, base, space, int_len, "Converting user name %s");
}
uint16_t prs_usr_name(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                      uint32_t* remaining, const uint32_t* int_len) {
  return name_key_in(ctx, row, cursor, base, remaining, int_len, "Converted user %s");
}
uint16_t unprs_apr_name(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                        uint32_t* space, const uint32_t* int_len) {
  return name_key_out(ctx, db_id, row, cursor, base, space, int_len, "Converting profile name %s");
}
uint16_t prs_apr_name(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                      uint32_t* remaining, const uint32_t* int_len) {
  return name_key_in(ctx, row, cursor, base, remaining, int_len, "Converted profile %s");
}
uint16_t unprs_tg_name(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                       uint32_t* space, const uint32_t* int_len) {
  return name_key_out(ctx, db_id, row, cursor, base, space, int_len, "Converting trg group %s");
}
uint16_t prs_tg_name(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                     uint32_t* remaining, const uint32_t* int_len) {
  return name_key_in(ctx, row, cursor, base, remaining, int_len, "Converted trg group %s");
}
uint16_t unprs_dtg_name(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                        uint32_t* space, const uint32_t* int_len) {
  return name_key_out(ctx, db_id, row, cursor, base, space, int_len, "Converting dynamic trg group %s");
}
uint16_t prs_dtg_name(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                      uint32_t* remaining, const uint32_t* int_len) {
  return name_key_in(ctx, row, cursor, base, remaining, int_len, "Converted dynamic trg group %s");
}

// Access-key tables: one record per type, under an empty name.
uint16_t unprs_ak(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t*,
                  uint32_t* space, const uint32_t*) {
  if (*space < row->length) return no_room(ctx, db_id);
  std::memset(*cursor + kNameKeyNameAt, 0, row->length - kNameKeyTail);
  step(cursor, space, row->length);
  return 0;
}
uint16_t prs_ak(CO_CTX, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t*, uint32_t* remaining,
                const uint32_t*) {
  step(cursor, remaining, row->length);
  return 0;
}

// ---- catalog key -------------------------------------------------------------------

// The catalog family builds the key itself.
uint16_t unprs_cat_key(CO_CTX ctx, int32_t db_id, const extdesc*, uint8_t** cursor, const uint8_t*,
                       uint32_t* space, const uint32_t*) {
  if (*space < kCatKeyLen) return no_room(ctx, db_id);
  step(cursor, space, kCatKeyLen);
  return 0;
}

// Products and filesets take their change file's name from the CF number
// and their ids from the key; a catalog entry's key holds nothing it lacks.
uint16_t prs_cat_key(CO_CTX ctx, int32_t db_id, const extdesc*, const uint8_t** cursor, uint8_t* base,
                     uint32_t* remaining, const uint32_t* int_len) {
  constexpr uint32_t kNameLen = sizeof(dc_glob), kProductAt = 76, kFilesetAt = 78;
  uint16_t rc = 0;
  // Key: 4 bytes, the change file's number (u16), product id, fileset id.
  co::ByteReader key = at_cursor(cursor, remaining).sub(kCatKeyLen);
  uint16_t cf_number = 0;
  uint8_t product[2], fileset[2];
  if (key.skip(4) && key.u16(cf_number) && key.bytes(product, 2) && key.bytes(fileset, 2) &&
      (db_id == DB_PRD || db_id == DB_FST)) {
    if (db_id == DB_FST && covers(int_len, kFilesetAt, 2)) std::memcpy(base + kFilesetAt, fileset, 2);
    if (covers(int_len, kProductAt, 2)) {
      std::memcpy(base + kProductAt, product, 2);
      dc_glob name{};
      rc = get_cat_name(ctx, &name, cf_number);
      if (rc == 0) std::memcpy(base, &name, kNameLen);
    }
  }
  step(cursor, remaining, kCatKeyLen);
  return rc;
}

// ---- correlator keys -------------------------------------------------------------

uint16_t unprs_coo_key(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                       uint32_t* space, const uint32_t* int_len) {
  if (*space < kCooKeyLen) return no_room(ctx, db_id);
  // The head of the structure, zero where the structure is shorter.
  uint8_t head[kCorrFunction + kCorrFunctionLen] = {};
  std::memcpy(head, base + row->offset, inside(int_len, row->offset, sizeof head));
  uint8_t* key = *cursor;
  std::memset(key, 0, kCooKeyLen);
  co_trc2(ctx, 2, TRC_DB, "unprs_coo_key", "Setting ext_buffer key to nulls");
  const Name function(head + kCorrFunction, kCorrFunctionLen, kCorrFunctionLen);
  std::memcpy(key + 28, function.text, strlen(function.text));
  co_trc2(ctx, 2, TRC_DB, "unprs_coo_key", "Function name is %s", function.text);
  const Name server(head + kCorrServer, DB_TRG_NAME_LEN, DB_TRG_NAME_LEN);
  uint32_t number = 0;
  if (const uint16_t rc = get_trg_index(ctx, server.text, &number); rc != 0) {
    co_trc2(ctx, 2, TRC_DB, "unprs_coo_key", "Source server %s not found", server.text);
    return rc;
  }
  store32le(key, number);
  std::memcpy(key + 4, head + kCorrUser, kCorrUserLen);
  std::memcpy(key + 20, head + kCorrSeq, 4);
  store32le(key + 24, load16le(head + kCorrRecursion));
  co_trc2(ctx, 2, TRC_DB, "unprs_coo_key", "User name is %.16s, sequence is %hu, recursion is %hu",
          reinterpret_cast<const char*>(head + kCorrUser), static_cast<unsigned short>(load32le(head + kCorrSeq)),
          load16le(head + kCorrRecursion));
  return 0;
}

uint16_t prs_coo_key(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                     uint32_t* remaining, const uint32_t* int_len) {
  // Key: server number, user[16], sequence, recursion (u32), function[16].
  co::ByteReader key = at_cursor(cursor, remaining).sub(kCooKeyLen);
  uint32_t number = 0, recursion = 0;
  std::span<const std::byte> user, seq, function;
  if (!(key.u32(number) && key.view(kCorrUserLen, user) && key.view(4, seq) && key.u32(recursion) &&
        key.view(kCorrFunctionLen, function)))
    return 0;
  uint8_t* s = base + row->offset;
  const uint32_t len = *int_len - std::min(*int_len, row->offset);
  text_in(s, &len, kCorrFunction, bytes_of(function), kCorrFunctionLen);
  if (covers(&len, kCorrServer, DB_TRG_NAME_LEN)) {
    char name[DB_TRG_NAME_LEN] = {};
    if (const uint16_t rc = get_trg_name(ctx, name, number); rc != 0) {
      co_trc2(ctx, 2, TRC_DB, "prs_coo_key", "Source server number %lu not found", static_cast<unsigned long>(number));
      return rc;
    }
    std::memcpy(s + kCorrServer, name, DB_TRG_NAME_LEN);
  }
  text_in(s, &len, kCorrUser, bytes_of(user), kCorrUserLen);
  if (covers(&len, kCorrSeq, 4)) std::memcpy(s + kCorrSeq, seq.data(), 4);
  if (covers(&len, kCorrRecursion, 2)) store16le(s + kCorrRecursion, static_cast<uint16_t>(recursion));
  return 0;
}

// The correlator key: SNA origin[64], date, time, sequence, in the same
// order in the structure (from the row's offset) and in the key (from 48).
uint16_t unprs_coi_key(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                       uint32_t* space, const uint32_t* int_len) {
  if (*space < kCorrKeysLen) return no_room(ctx, db_id);
  uint8_t* key = *cursor + kCooKeyLen;
  std::memset(key, 0, row->length);
  std::memcpy(key, base + row->offset, inside(int_len, row->offset, row->length));
  const Name origin(key, DB_TRG_NAME_LEN, DB_TRG_NAME_LEN);
  std::memset(key + strlen(origin.text), 0, DB_TRG_NAME_LEN - strlen(origin.text));
  co_trc2(ctx, 2, TRC_DB, "unprs_coi_key", "SNA Origin is %s", origin.text);
  co_trc2(ctx, 2, TRC_DB, "unprs_coi_key", "SNA sequence is %lu, date is %d/%d/%d",
          static_cast<unsigned long>(load32le(key + 72)), load16le(key + 64), key[66], key[67]);
  step(cursor, space, kCorrKeysLen);
  return 0;
}

uint16_t prs_coi_key(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                     uint32_t* remaining, const uint32_t* int_len) {
  co::ByteReader keys = at_cursor(cursor, remaining).sub(kCorrKeysLen);
  std::span<const std::byte> key;
  if (keys.skip(kCooKeyLen) && keys.view(row->length, key)) {
    text_in(base, int_len, row->offset, bytes_of(key), row->length);
    co_trc2(ctx, 2, TRC_DB, "prs_coi_key", "SNA origin name is %s",
            Name(bytes_of(key), DB_TRG_NAME_LEN, row->length).text);
  }
  step(cursor, remaining, kCorrKeysLen);
  return 0;
}

// ---- report of a target request record -------------------------------------------

// Block (row length): u16 type, 34 data bytes, a NUL-terminated text.
uint16_t unprs_report(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                      uint32_t* space, const uint32_t* int_len) {
  if (!covers(int_len, row->offset, row->length)) return 0;
  const uint8_t* block = base + row->offset;
  uint16_t type = load16le(block);
  if (type == kReportFull) {
    const uint32_t text_max = row->length - 2 - kReportDataLen;
    const uint8_t* text = block + 2 + kReportDataLen;
    const uint32_t text_len = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(text), text_max - 1));
    const uint32_t n = 2 + kReportDataLen + text_len + 1;
    if (*space < n) return no_room(ctx, db_id);
    std::memcpy(*cursor, block, n - 1);
    (*cursor)[n - 1] = 0;
    step(cursor, space, n);
    return 0;
  }
  if (type == kReportNone) {
    co_trc2(ctx, 2, TRC_DB, "unprs_report", "No report data to translate");
  } else {
    co_trc2(ctx, 2, TRC_DB, "unprs_report", "Invalid type %hu", type);
    co_log2(ctx, KVXDB135E, nullptr, CO_MSG_LOG, nullptr, "%hu", type);
    type = kReportNone;
  }
  if (*space < 2) return no_room(ctx, db_id);
  store16le(*cursor, type);
  step(cursor, space, 2);
  return 0;
}

uint16_t prs_report(CO_CTX ctx, int32_t db_id, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                    uint32_t* remaining, const uint32_t* int_len) {
  if (!covers(int_len, row->offset, row->length)) return 0;
  uint8_t* block = base + row->offset;
  std::memset(block, 0, row->length);
  co::ByteReader in = at_cursor(cursor, remaining);
  // The cursor moves past what was read, or to the end where the record ends first.
  auto moved = [&](size_t n, uint16_t rc) {
    step(cursor, remaining, static_cast<uint32_t>(n));
    return rc;
  };
  uint16_t type = 0;
  if (!in.u16(type)) return moved(*remaining, 0);
  store16le(block, type);
  if (type == kReportNone) return moved(in.offset(), 0);
  if (type != kReportFull) {
    co_log2(ctx, KVXDB135E, nullptr, CO_MSG_LOG, nullptr, "%hu", type);
    return moved(in.offset(), DBE_BAD_RECORD);
  }
  if (!in.bytes(block + 2, kReportDataLen)) {
    co_trc2(ctx, 2, TRC_DB, "prs_report", "End of data in external buffer (2)");
    return moved(*remaining, 0);
  }
  const uint32_t text_max = row->length - 2 - kReportDataLen;
  uint8_t* text_out = block + 2 + kReportDataLen;
  co::ByteReader tail = in;  // what is left, should the text have no terminator
  std::string_view text;
  if (in.cstring(text, text_max)) {
    std::memcpy(text_out, text.data(), text.size());  // the block was zeroed: the text stays terminated
    return moved(in.offset(), 0);
  }
  if (tail.remaining() >= text_max) return ext_damaged(ctx, db_id, "report text longer than its block", *row);
  co_trc2(ctx, 2, TRC_DB, "prs_report", "End of data in external buffer (3)");
  tail.bytes(text_out, tail.remaining());  // stays NUL-terminated: fewer than text_max bytes
  return moved(*remaining, 0);
}

// ---- blocks whose length is a field of the record ----------------------------------

namespace {

// Bytes of a length-counted block to convert: the record's length field,
// cut where the internal data ends. False when the field claims more than
// the block can hold.
bool block_len(const extdesc* row, const uint8_t* base, const uint32_t* int_len, uint32_t len_at,
               uint32_t len_width, uint32_t* n) {
  uint32_t stated = 0;
  if (covers(int_len, len_at, len_width))
    stated = len_width == 2 ? load16le(base + len_at) : load32le(base + len_at);
  *n = std::min(stated, *int_len - std::min(*int_len, row->offset));
  return stated <= row->length;
}

uint16_t block_out(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                   uint32_t* space, const uint32_t* int_len, uint32_t len_at, uint32_t len_width) {
  uint32_t n = 0;
  if (!block_len(row, base, int_len, len_at, len_width, &n))
    return ext_damaged(ctx, db_id, "block length above the block's size", *row);
  co_trc2(ctx, 2, TRC_DB, "unprs_block", "len_to_move is %lu", static_cast<unsigned long>(n));
  if (*space < n) return no_room(ctx, db_id);
  std::memcpy(*cursor, base + row->offset, n);
  step(cursor, space, n);
  return 0;
}

uint16_t block_in(CO_CTX ctx, int32_t db_id, const extdesc* row, const uint8_t** cursor, uint8_t* base, uint32_t* remaining,
                  const uint32_t* int_len, uint32_t len_at, uint32_t len_width, const char* end_trace) {
  uint32_t n = 0;
  if (!block_len(row, base, int_len, len_at, len_width, &n))
    return ext_damaged(ctx, db_id, "block length above the block's size", *row);
  if (!at_cursor(cursor, remaining).bytes(base + row->offset, n)) {
    co_trc2(ctx, 2, TRC_DB, "prs_block", "%s", end_trace);
    return 0;
  }
  step(cursor, remaining, n);
  return 0;
}

}  // namespace

uint16_t unprs_fan_blk(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                       uint32_t* space, const uint32_t* int_len) {
  return block_out(ctx, db_id, row, cursor, base, space, int_len, kFanLenAt, 2);
}
uint16_t prs_fan_blk(CO_CTX ctx, int32_t db_id, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                     uint32_t* remaining, const uint32_t* int_len) {
  return block_in(ctx, db_id, row, cursor, base, remaining, int_len, kFanLenAt, 2,
                  "End of data in external buffer prs_fan_blk()");
}
uint16_t unprs_vector(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                      uint32_t* space, const uint32_t* int_len) {
  return block_out(ctx, db_id, row, cursor, base, space, int_len, kVectorLenAt, 4);
}
uint16_t prs_vector(CO_CTX ctx, int32_t db_id, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                    uint32_t* remaining, const uint32_t* int_len) {
  return block_in(ctx, db_id, row, cursor, base, remaining, int_len, kVectorLenAt, 4,
                  "End of data in external buffer prs_vector()");
}

// ---- mobile connection status --------------------------------------------------------

namespace {
bool mobile(const uint8_t* base, const uint32_t* int_len) {
  return covers(int_len, kMobFlagAt, 1) && (base[kMobFlagAt] & kMobileFlag) != 0;
}
}  // namespace

uint16_t unprs_mobstat(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor, const uint8_t* base,
                       uint32_t* space, const uint32_t* int_len) {
  if (!mobile(base, int_len)) return 0;
  co_trc2(ctx, 2, TRC_DB, "unprs_mobstat", "Mobile client");
  if (*space < 1) return no_room(ctx, db_id);
  **cursor = covers(int_len, row->offset, 1) ? base[row->offset] : 0;
  co_trc2(ctx, 2, TRC_DB, "unprs_mobstat", "securing mob_conn_stat = %x", **cursor);
  step(cursor, space, 1);
  return 0;
}

uint16_t prs_mobstat(CO_CTX ctx, int32_t, const extdesc* row, const uint8_t** cursor, uint8_t* base,
                     uint32_t* remaining, const uint32_t* int_len) {
  if (!mobile(base, int_len)) return 0;
  uint8_t status = 0;
  if (!at_cursor(cursor, remaining).u8(status)) {
    co_trc2(ctx, 2, TRC_DB, "prs_mobstat", "End of data in external buffer prs_mobstat()");
    return DBE_SMALL_BUFFER;
  }
  if (covers(int_len, row->offset, 1)) base[row->offset] = status;
  co_trc2(ctx, 2, TRC_DB, "prs_mobstat", "mob_conn_stat = %x", status);
  step(cursor, remaining, 1);
  return 0;
}
