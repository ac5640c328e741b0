// External record format: the descriptor list of every keyed record type,
// `int_key_len`, and the two walkers parse_keyed and unparse_keyed.
//
// The format each list describes is in db_extfmt.h; the positions in the
// lists are those of the families' internal structures. The stored records
// of the database files depend on these lists row for row: a row changed
// here changes the file format.
//
// Bounds (invariant 1 of db_extfmt.h): both walkers keep an explicit count
// of the external bytes remaining (or the space left) and of the internal
// length, and never touch a byte outside them. A special converter gets the
// internal length counted from the base it is given, so that an array
// element's converter is bounded by what is left of the structure behind
// that element, not by the structure's full length.
//
// No lock: the caller holds the database mutex around any file access.
#include "mora/db/db_extfmt.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "mora/co/log.h"
#include "mora/co/msg/db_keyed.h"
#include "mora/co/trace.h"
#include "mora/db/db_api.h"
#include "mora/db/db_codec.h"
#include "mora/db/db_keyed.h"

namespace {

constexpr extdesc field(uint16_t type, uint32_t length, uint32_t offset, ext_parse_fn parse = nullptr,
                        ext_unparse_fn unparse = nullptr) {
  return {type, 0, length, offset, 0, parse, unparse};
}
constexpr extdesc counted(uint16_t type, uint32_t length, int16_t max, uint32_t count_at, uint32_t offset,
                          ext_parse_fn parse = nullptr, ext_unparse_fn unparse = nullptr) {
  return {type, max, length, offset, count_at, parse, unparse};
}
constexpr extdesc fixed_array(uint16_t type, uint32_t length, int16_t n, uint32_t offset) {
  return {type, n, length, offset, EXT_FIXED_COUNT, nullptr, nullptr};
}
constexpr extdesc kEnd{};

// trgcfg: target configuration, parameters, hardware, shared tokens.
const extdesc kTrg[] = {
    field(DT_BLOCK, 12, 0, prs_trg_name, unprs_trg_key),
    field(DT_BLOCK, 64, 0),
    field(DT_CHAR, 60, 64),
    field(DT_FIXED, 7, 140),
    field(DT_BLOCK, 16, 124),
    field(DT_BLOCK, 1, 147, prs_mobstat, unprs_mobstat),
    field(DT_BLOCK, 16, 148),
    field(DT_FIXED, 3, 164),
    field(DT_CHAR, 16, 168),
    field(DT_BLOCK, 64, 192, prs_trg_name, unprs_trg_name),
    field(DT_FIXED, 4, 188, prs_srv_num, unprs_srv_num),
    field(DT_CHAR, 32, 256),
    field(DT_CHAR, 60, 288),
    field(DT_CHAR, 60, 348),
    field(DT_CHAR, 32, 408),
    field(DT_CHAR, 60, 440),
    field(DT_CHAR, 200, 500),
    field(DT_BLOCK, 286, 702),
    field(DT_NUM16, 2, 700),
    counted(DT_BLOCK, 162, 128, 700, 988),
    kEnd,
};
const extdesc kPrm[] = {  // also sht
    field(DT_BLOCK, 12, 0, prs_trg_name, unprs_trg_key),
    field(DT_BLOCK, 64, 0),
    field(DT_NUM16, 2, 64),
    counted(DT_BLOCK, 62, 1000, 64, 68),
    kEnd,
};
const extdesc kThw[] = {
    field(DT_BLOCK, 12, 0, prs_trg_name, unprs_trg_key),
    field(DT_BLOCK, 64, 0),
    field(DT_NUM16, 2, 64),
    counted(DT_BLOCK, 162, 128, 64, 68),
    kEnd,
};

// trggrp, dyntggrp: groups; their members are stored as target numbers.
const extdesc kTg[] = {
    field(DT_BLOCK, 72, 0, prs_tg_name, unprs_tg_name),
    field(DT_CHAR, 60, 64),
    field(DT_BLOCK, 28, 124),
    counted(DT_CHAR, 64, 1000, 148, 152, prs_trg_name, unprs_trg_name),
    kEnd,
};
const extdesc kDtg[] = {
    field(DT_BLOCK, 72, 0, prs_dtg_name, unprs_dtg_name),
    field(DT_CHAR, 60, 64),
    field(DT_BLOCK, 4272, 124),  // holds the rule text of the next row as well
    field(DT_CHAR, 4096, 300),
    counted(DT_CHAR, 64, 800, 148, 4396, prs_trg_name, unprs_trg_name),
    kEnd,
};

// catalog: entries, products, filesets.
const extdesc kCat[] = {
    field(DT_BLOCK, 16, 0, prs_cat_key, unprs_cat_key),
    field(DT_BLOCK, 102, 0),
    field(DT_CHAR, 244, 102),
    field(DT_CHAR, 4, 346),
    field(DT_BLOCK, 14, 350),
    fixed_array(DT_CHAR, 256, 8, 364),
    field(DT_BLOCK, 50, 2412),
    field(DT_BLOCK, 1, 2462),
    kEnd,
};
const extdesc kPrd[] = {
    field(DT_BLOCK, 16, 0, prs_cat_key, unprs_cat_key),
    field(DT_CHAR, 145, 80),
    field(DT_CHAR, 65, 225),
    field(DT_CHAR, 65, 290),
    field(DT_CHAR, 65, 355),
    field(DT_CHAR, 257, 420),
    field(DT_NUM16, 2, 680),
    kEnd,
};
const extdesc kFst[] = {
    field(DT_BLOCK, 16, 0, prs_cat_key, unprs_cat_key),
    field(DT_CHAR, 145, 80),
    field(DT_CHAR, 65, 225),
    field(DT_CHAR, 257, 290),
    kEnd,
};

// userreq: the request tree. Each ends with the request handler's 512-byte
// block (rqv has it in front of its vector).
const extdesc kRqr[] = {
    field(DT_BLOCK, UR_KEY_LEN, 0, prs_ur_key, unprs_ur_key),
    field(DT_NUM16, 2, 88),
    field(DT_CHAR, 256, 90),
    field(DT_BLOCK, 3016, 348),
    field(DT_BLOCK, 152, 3364),
    field(DT_BLOCK, 64, 3516),
    field(DT_BLOCK, 10, 3580),
    field(DT_NUM16, 2, 3590),
    field(DT_BLOCK, 64, 3592),
    field(DT_BLOCK, 54, 3656),
    field(DT_BLOCK, 512, 3710),
    kEnd,
};
const extdesc kRqf[] = {
    field(DT_BLOCK, UR_KEY_LEN, 0, prs_ur_key, unprs_ur_key),
    field(DT_BLOCK, 4276, 104),
    field(DT_CHAR, 258, 4380),
    field(DT_BLOCK, 5054, 4638),
    field(DT_BLOCK, 512, 9692),
    kEnd,
};
const extdesc kFan[] = {
    field(DT_BLOCK, UR_KEY_LEN, 0, prs_ur_key, unprs_ur_key),
    field(DT_BLOCK, 518, 120),
    field(DT_BLOCK, 32764, 638, prs_fan_blk, unprs_fan_blk),
    kEnd,
};
const extdesc kRqd[] = {
    field(DT_BLOCK, UR_KEY_LEN, 0, prs_ur_key, unprs_ur_key),
    field(DT_BLOCK, 4, 168),
    field(DT_CHAR, 256, 172),
    field(DT_BLOCK, 40, 428),
    field(DT_BLOCK, 512, 468),
    kEnd,
};
const extdesc kRqt[] = {
    field(DT_BLOCK, UR_KEY_LEN, 0, prs_ur_key, unprs_ur_key),
    field(DT_BLOCK, 4, 232),
    field(DT_CHAR, 256, 236),
    field(DT_BLOCK, 28, 492),
    field(DT_BLOCK, 1060, 520, prs_report, unprs_report),
    field(DT_BLOCK, 512, 1580),
    kEnd,
};
const extdesc kRqv[] = {
    field(DT_BLOCK, UR_KEY_LEN, 0, prs_ur_key, unprs_ur_key),
    field(DT_BLOCK, 512, 104),
    field(DT_NUM32, 4, 616),
    field(DT_BLOCK, 64000, 620, prs_vector, unprs_vector),
    kEnd,
};

// users, auth: users, profiles, access key tables.
const extdesc kUsr[] = {
    field(DT_BLOCK, 24, 0, prs_usr_name, unprs_usr_name),
    field(DT_BLOCK, 20, 16),
    field(DT_CHAR, 60, 40),
    field(DT_CHAR, 16, 100),
    field(DT_BLOCK, 96, 116),
    counted(DT_CHAR, 64, 16, 210, 212, prs_trg_name, unprs_trg_name),
    kEnd,
};
const extdesc kApr[] = {
    field(DT_BLOCK, 24, 0, prs_apr_name, unprs_apr_name),
    field(DT_BLOCK, 12, 16),
    kEnd,
};
const extdesc kAk[] = {  // tak and dak
    field(DT_BLOCK, 24, 0, prs_ak, unprs_ak),
    field(DT_BLOCK, 2432, 0),
    kEnd,
};

// snacorr: both keys come from the correlator structure (coi and coo).
const extdesc kCorr[] = {
    field(DT_BLOCK, 48, 0, prs_coo_key, unprs_coo_key),
    field(DT_BLOCK, 76, 104, prs_coi_key, unprs_coi_key),
    field(DT_NUM32, 4, 180),
    kEnd,
};

}  // namespace

const extdesc* const extdesc_lists[DB_ID_COUNT] = {
    nullptr, nullptr, nullptr, nullptr,  // 0 cfg, 1 rte, 2 scn, 3 scf: text files
    kTrg,    kPrm,    kTg,               // 4 trg, 5 prm, 6 tg
    nullptr, nullptr,                    // 7 ua, 8 ucf
    kCat,                                // 9 cat
    nullptr,                             // 10 cms: has its own record layout
    kThw,                                // 11 thw
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 12 to 16
    kRqr,    kRqf,    kFan,    kRqd,    kRqt,     // 17 to 21
    kUsr,    kApr,    kAk,     kAk,               // 22 usr, 23 apr, 24 tak, 25 dak
    kPrd,    kFst,                                // 26 prd, 27 fst
    kCorr,   kCorr,                               // 28 coi, 29 coo
    kRqv,    kDtg,    kPrm,                       // 30 rqv, 31 dtg, 32 sht
    nullptr,                                      // 33
};

const int32_t int_key_len[DB_ID_COUNT] = {
    0,  0,  0,  0,                  // 0 to 3
    64, 64, 64,                     // trg, prm, tg
    0,  0,                          // ua, ucf
    102,                            // cat
    0,                              // cms
    64,                             // thw
    0,  0,  0,  0,  0,              // 12 to 16
    88, 104, 120, 168, 232,         // rqr, rqf, fan, rqd, rqt
    20, 16, 12, 12,                 // usr, apr, tak, dak
    80, 80,                         // prd, fst
    124, 124,                       // coi, coo
    616, 64, 64,                    // rqv, dtg, sht
    0,                              // 33
};

namespace {

// The list of db_id, or null after logging KVXDB134E.
const extdesc* list_of(CO_CTX ctx, int32_t db_id) {
  const extdesc* list = static_cast<uint32_t>(db_id) < DB_ID_COUNT ? extdesc_lists[db_id] : nullptr;
  if (list == nullptr) co_log2(ctx, KVXDB134E, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(db_id));
  return list;
}

bool is_array(const extdesc& row) { return row.occurrences > 0; }

// The element count of an array row, read from the structure's count field
// (bounded by the internal length; a count field outside it counts 0).
// Returns false when the count exceeds the row's maximum.
bool array_count(const extdesc& row, const uint8_t* internal, uint32_t int_len, uint32_t* count) {
  if (row.count_field == EXT_FIXED_COUNT) {
    *count = static_cast<uint32_t>(row.occurrences);
    return true;
  }
  uint16_t n = 0;
  if (row.count_field + sizeof n <= int_len) std::memcpy(&n, internal + row.count_field, sizeof n);
  *count = n;
  return n <= static_cast<uint32_t>(row.occurrences);
}

// ---- reading ------------------------------------------------------------------

struct Reader {
  CO_CTX ctx;
  int32_t db_id;
  const uint8_t* start;
  const uint8_t* cur;
  uint32_t remaining;
  uint8_t* internal;
  uint32_t int_len;
};

enum class Next { go_on, stop };

// Generic copy of one stored field into the structure at pos. Cuts the field
// where the record or the structure ends (and ends the walk there).
Next copy_in(Reader& r, const extdesc& row, uint32_t pos, uint16_t* rc) {
  if (pos >= r.int_len) return Next::stop;
  uint32_t stored = row.length;
  if (row.type == DT_CHAR) {
    const uint32_t window = std::min(r.remaining, row.length);
    const void* nul = std::memchr(r.cur, 0, window);
    if (nul != nullptr) {
      stored = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - r.cur) + 1;
    } else if (r.remaining >= row.length) {
      *rc = ext_damaged(r.ctx, r.db_id, "string longer than its field", row);
      return Next::stop;
    } else {
      stored = r.remaining + 1;  // the record ends inside the string
    }
  }
  const uint32_t room = std::min(row.length, r.int_len - pos);
  const uint32_t available = std::min(stored, r.remaining);
  const uint32_t put = std::min(available, room);
  std::memcpy(r.internal + pos, r.cur, put);
  if (put < stored) {
    r.internal[put < room ? pos + put : pos + room - 1] = 0;
    return Next::stop;
  }
  r.cur += stored;
  r.remaining -= stored;
  return pos + row.length > r.int_len ? Next::stop : Next::go_on;
}

// Calls a parse converter for the element at pos, its internal length
// counted from its base.
Next convert_in(Reader& r, const extdesc& row, uint32_t base_pos, uint16_t* rc) {
  const uint32_t len_from_base = r.int_len - base_pos;
  const uint8_t* const before = r.cur;
  const uint32_t before_remaining = r.remaining;
  *rc = row.parse(r.ctx, r.db_id, &row, &r.cur, r.internal + base_pos, &r.remaining, &len_from_base);
  if (*rc != 0) {
    co_trc2(r.ctx, 4, TRC_DB, "parse_keyed", ">>>> Special parse function returned %hx <<<<", *rc);
    return Next::stop;
  }
  // A converter may step back over what the previous row consumed, never
  // outside the record.
  if (r.cur < r.start || r.cur + r.remaining != before + before_remaining) {
    *rc = ext_damaged(r.ctx, r.db_id, "converter lost its place", row);
    return Next::stop;
  }
  return Next::go_on;
}

Next parse_row(Reader& r, const extdesc& row, uint16_t* rc) {
  if (!is_array(row)) return row.parse ? convert_in(r, row, 0, rc) : copy_in(r, row, row.offset, rc);
  uint32_t count = 0;
  if (!array_count(row, r.internal, r.int_len, &count)) {
    *rc = ext_damaged(r.ctx, r.db_id, "element count above its maximum", row);
    return Next::stop;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t base_pos = i * row.length;
    if (row.offset + base_pos >= r.int_len) return Next::stop;
    const Next next = row.parse ? convert_in(r, row, base_pos, rc) : copy_in(r, row, row.offset + base_pos, rc);
    if (next == Next::stop) return next;
  }
  return Next::go_on;
}

// ---- building ------------------------------------------------------------------

struct Writer {
  CO_CTX ctx;
  int32_t db_id;
  uint8_t* cur;
  uint32_t space;
  const uint8_t* internal;
  uint32_t int_len;
};

// Appends one field of the structure at pos. A DT_CHAR field is its string
// and NUL, the string bounded by its field (a string that fills its field
// without a terminator is stored cut to length - 1 characters).
Next copy_out(Writer& w, const extdesc& row, uint32_t pos, uint16_t* rc) {
  if (pos >= w.int_len) return Next::stop;  // no byte of it inside: nothing to store
  const uint32_t inside = w.int_len - pos;
  uint32_t n = row.length;
  if (row.type == DT_CHAR) {
    const uint32_t window = std::min(row.length - 1, inside);
    const void* nul = std::memchr(w.internal + pos, 0, window);
    n = (nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (w.internal + pos)) : window) + 1;
  }
  if (w.space < n) {
    log_db_msg(w.ctx, KVXDB137E, w.db_id);
    *rc = DBE_SMALL_BUFFER;
    return Next::stop;
  }
  if (n > inside) {
    if (inside > 0) {
      co_trc2(w.ctx, 2, TRC_DB, "unparse_keyed", "copying last %d bytes to ext buffer", static_cast<int>(inside));
      std::memcpy(w.cur, w.internal + pos, inside);
      w.cur[inside - 1] = 0;
      w.cur += inside;
      w.space -= inside;
    }
    return Next::stop;
  }
  std::memcpy(w.cur, w.internal + pos, n);
  if (row.type == DT_CHAR) w.cur[n - 1] = 0;
  w.cur += n;
  w.space -= n;
  return Next::go_on;
}

Next convert_out(Writer& w, const extdesc& row, uint32_t base_pos, uint16_t* rc) {
  const uint32_t len_from_base = w.int_len - base_pos;
  uint8_t* const before = w.cur;
  const uint32_t before_space = w.space;
  *rc = row.unparse(w.ctx, w.db_id, &row, &w.cur, w.internal + base_pos, &w.space, &len_from_base);
  if (*rc != 0) {
    co_trc2(w.ctx, 4, TRC_DB, "unparse_keyed", ">>>> Special unparse function returned %hx <<<<", *rc);
    return Next::stop;
  }
  if (w.cur < before || w.cur + w.space != before + before_space) {
    *rc = ext_damaged(w.ctx, w.db_id, "converter lost its place", row);
    return Next::stop;
  }
  return Next::go_on;
}

Next unparse_row(Writer& w, const extdesc& row, uint16_t* rc) {
  if (!is_array(row)) return row.unparse ? convert_out(w, row, 0, rc) : copy_out(w, row, row.offset, rc);
  uint32_t count = 0;
  if (!array_count(row, w.internal, w.int_len, &count)) {
    *rc = ext_damaged(w.ctx, w.db_id, "element count above its maximum", row);
    return Next::stop;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t base_pos = i * row.length;
    if (row.offset + base_pos >= w.int_len) return Next::stop;
    const Next next = row.unparse ? convert_out(w, row, base_pos, rc) : copy_out(w, row, row.offset + base_pos, rc);
    if (next == Next::stop) return next;
  }
  return Next::go_on;
}

}  // namespace

uint16_t ext_damaged(CO_CTX ctx, int32_t db_id, const char* what, const extdesc& row) {
  char type_text[128];
  db_get_type_str(ctx, db_id, type_text);
  co_log2(ctx, KVXDB058E, nullptr, CO_MSG_LOG, nullptr, "%s|%s at offset %lu", type_text, what,
          static_cast<unsigned long>(row.offset));
  return DBE_BAD_RECORD;
}

namespace {

// The walks of both directions, from the key row or from the row behind it
// (`skip_key`: the key's bytes are the caller's, passed over unread or left
// unwritten).
uint16_t parse_rows(CO_CTX ctx, int32_t db_id, const void* ext, void* internal, const uint32_t* ext_len,
                    const uint32_t* int_len, bool skip_key) {
  CO_TRACE_FUNCTION(ctx);
  const extdesc* list = list_of(ctx, db_id);
  if (list == nullptr) return co_trc_fn_.quit(DBE_BAD_RECORD);
  if (*ext_len == 0 || *int_len == 0) {
    co_trc2(ctx, 2, TRC_DB, "parse_keyed", "No data in external buffer");
    return co_trc_fn_.ret(0);
  }
  const auto* start = static_cast<const uint8_t*>(ext);
  Reader r{ctx, db_id, start, start, *ext_len, static_cast<uint8_t*>(internal), *int_len};
  if (skip_key) {
    if (r.remaining < list->length) return co_trc_fn_.ret(0);
    r.cur += list->length;
    r.remaining -= list->length;
    ++list;
  }
  uint16_t rc = 0;
  for (const extdesc* row = list; row->type != DT_END; ++row) {
    if (r.int_len < row->offset) break;
    if (parse_row(r, *row, &rc) == Next::stop) break;
  }
  return co_trc_fn_.ret(rc);
}

uint16_t unparse_rows(CO_CTX ctx, int32_t db_id, void* ext, const void* internal, uint32_t* ext_len,
                      const uint32_t* int_len, bool skip_key) {
  CO_TRACE_FUNCTION(ctx);
  const uint32_t size = *ext_len;
  *ext_len = 0;
  const extdesc* list = list_of(ctx, db_id);
  if (list == nullptr) return co_trc_fn_.quit(DBE_BAD_RECORD);
  if (*int_len == 0) {
    co_trc2(ctx, 2, TRC_DB, "unparse_keyed", "Buffer length zero for internal record");
    return co_trc_fn_.ret(0);
  }
  Writer w{ctx, db_id, static_cast<uint8_t*>(ext), size, static_cast<const uint8_t*>(internal), *int_len};
  if (skip_key) {
    if (w.space < list->length) {
      log_db_msg(ctx, KVXDB137E, db_id);
      return co_trc_fn_.ret(DBE_SMALL_BUFFER);
    }
    w.cur += list->length;
    w.space -= list->length;
    ++list;
  }
  uint16_t rc = 0;
  for (const extdesc* row = list; row->type != DT_END; ++row) {
    if (w.int_len < row->offset) {
      co_trc2(ctx, 2, TRC_DB, "unparse_keyed", "No more space in internal buffer");
      break;
    }
    if (unparse_row(w, *row, &rc) == Next::stop) break;
  }
  *ext_len = size - w.space;
  return co_trc_fn_.ret(rc);
}

}  // namespace

uint16_t parse_keyed(CO_CTX ctx, int32_t db_id, const void* ext, void* internal, const uint32_t* ext_len,
                     const uint32_t* int_len) {
  return parse_rows(ctx, db_id, ext, internal, ext_len, int_len, false);
}

uint16_t unparse_keyed(CO_CTX ctx, int32_t db_id, void* ext, const void* internal, uint32_t* ext_len,
                       const uint32_t* int_len) {
  return unparse_rows(ctx, db_id, ext, internal, ext_len, int_len, false);
}

uint16_t parse_keyed_data(CO_CTX ctx, int32_t db_id, const void* ext, void* internal, const uint32_t* ext_len,
                          const uint32_t* int_len) {
  return parse_rows(ctx, db_id, ext, internal, ext_len, int_len, true);
}

uint16_t unparse_keyed_data(CO_CTX ctx, int32_t db_id, void* ext, const void* internal, uint32_t* ext_len,
                            const uint32_t* int_len) {
  return unparse_rows(ctx, db_id, ext, internal, ext_len, int_len, true);
}
