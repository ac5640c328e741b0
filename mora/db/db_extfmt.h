// External record format: the stored form of every keyed record type and
// the conversion between it and the caller's internal structure.
//
// Each keyed `db_id` has one list of `extdesc` rows (ended by a row of type
// 0) that says, field by field, where a field lies in the internal structure
// and how it is stored. The external record is the concatenation, in row
// order, of each row's stored form, with nothing in between:
//
//   type      stored form
//   DT_CHAR   the string and its terminator: string length + 1 bytes
//   3,5,6,7   exactly `length` bytes, copied as they lie in memory
//   array     its elements one behind the other (count x stored element)
//   converter whatever the row's converter reads or writes (maybe nothing)
//
// Row 0 of every list covers the record's file key; the converters of the
// key rows (db_codec.h, prs_ur_key/unprs_ur_key in db_keyed.h) build or skip
// it. The logical-record layer stores only the bytes behind the key.
//
// Invariants:
//  1. Neither conversion reads or writes outside the two buffers it is
//     given: [ext, ext + ext length) and [internal, internal + internal
//     length). A converter is handed the bytes remaining (or the space left)
//     and the internal length, and keeps to both.
//  2. Exhausted buffers are no failure: the conversion stops and returns 0,
//     leaving the rest of the structure as the caller left it (zero).
//  3. A counted array whose count (from the caller's structure when
//     building, from the record when reading) exceeds the row's maximum, or
//     a stored string longer than its field, is a damaged record: 0x2003,
//     never an overrun.
//
// The lists and `int_key_len` are constant; the functions touch only the
// caller's buffers and take no lock (the caller holds the database mutex
// for whatever file access surrounds them).
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// Field types of a descriptor row. Only DT_CHAR changes the stored form.
inline constexpr uint16_t DT_END = 0;     // ends a list
inline constexpr uint16_t DT_CHAR = 1;    // NUL-terminated string
inline constexpr uint16_t DT_NUM16 = 3;   // 2-byte count or number
inline constexpr uint16_t DT_NUM32 = 5;   // 4-byte number
inline constexpr uint16_t DT_FIXED = 6;   // short fixed field
inline constexpr uint16_t DT_BLOCK = 7;   // block of the structure, or the file key

// `count_field` of a fixed array: the count is `occurrences`.
inline constexpr uint32_t EXT_FIXED_COUNT = 0xffff;

// Number of `db_id` values (0 to 33) that the tables below are indexed by.
inline constexpr int32_t DB_ID_COUNT = 34;

struct extdesc;

// Special converter, parse direction (stored form to structure). `base` is
// the structure's start (single field) or the element's start (array
// element); the converter adds the row's offset itself. It reads at *cursor,
// advances it past what it consumed and reduces *remaining by as much.
using ext_parse_conv = uint16_t(CO_CTX ctx, int32_t db_id, const extdesc* row, const uint8_t** cursor,
                                uint8_t* base, uint32_t* remaining, const uint32_t* int_len);
// Special converter, unparse direction (structure to stored form): writes at
// *cursor, advances it and reduces *space by what it wrote.
using ext_unparse_conv = uint16_t(CO_CTX ctx, int32_t db_id, const extdesc* row, uint8_t** cursor,
                                  const uint8_t* base, uint32_t* space, const uint32_t* int_len);
using ext_parse_fn = ext_parse_conv*;
using ext_unparse_fn = ext_unparse_conv*;

// One row of an external field descriptor list.
struct extdesc {
  uint16_t type;            // DT_*; DT_END ends the list
  int16_t occurrences;      // 0: a single field; above 0: an array's maximum element count
  uint32_t length;          // size of one element in the structure; DT_CHAR: maximum size with the NUL
  uint32_t offset;          // position of the field (of element 0) in the structure
  uint32_t count_field;     // arrays: EXT_FIXED_COUNT, or the position of a uint16_t count
  ext_parse_fn parse;       // used by parse_keyed instead of the generic copy, or null
  ext_unparse_fn unparse;   // used by unparse_keyed instead of the generic copy, or null
};

// The list of each `db_id`; null for the types without one (0 to 3, 7, 8,
// 10, 12 to 16, 33).
extern const extdesc* const extdesc_lists[DB_ID_COUNT];

// Size of the leading part of each internal structure that the file key
// fills; 0 for a type that is not read this way. A keyed read into a buffer
// of exactly this size converts only the key (db_keyed.h).
extern const int32_t int_key_len[DB_ID_COUNT];

// For converters and walkers: logs KVXDB058E (a stored record, or a
// structure about to be stored, that contradicts its list: `what`, at the
// row's offset) and returns 0x2003.
uint16_t ext_damaged(CO_CTX ctx, int32_t db_id, const char* what, const extdesc& row);

// Fills the internal structure from an external record. The caller clears
// the structure first; nothing is written at or beyond *int_len and neither
// length is changed. 0 (also when a buffer ran out), 0x2003 (no list, or a
// damaged record), or a converter's code.
uint16_t parse_keyed(CO_CTX ctx, int32_t db_id, const void* ext, void* internal, const uint32_t* ext_len,
                     const uint32_t* int_len);

// Builds the external record of an internal structure into `ext`.
// *ext_len: in, the size of `ext`; out, the bytes built (set on every
// return). 0, 0x2003 (no list, or a count above its maximum), 0x2020 (`ext`
// too small; message 36456), or a converter's code.
uint16_t unparse_keyed(CO_CTX ctx, int32_t db_id, void* ext, const void* internal, uint32_t* ext_len,
                       const uint32_t* int_len);

// The same two conversions without the key row: the external record's
// first row-0-length bytes are the file key, passed over unread (parse) or
// left as the caller wrote them (unparse; *ext_len counts them). For a
// record whose key the caller holds in stored form, as the key codec
// cannot build it from the structure.
uint16_t parse_keyed_data(CO_CTX ctx, int32_t db_id, const void* ext, void* internal, const uint32_t* ext_len,
                          const uint32_t* int_len);
uint16_t unparse_keyed_data(CO_CTX ctx, int32_t db_id, void* ext, const void* internal, uint32_t* ext_len,
                            const uint32_t* int_len);
