// Keyword text parser: turns a text of keyword lines into the caller's fixed
// record, driven by a keyword table.
//
// Text: one NUL-terminated buffer (the file reader appends a newline and a
// NUL). A line ends at a newline; a line holding nothing or only white space
// is skipped; '#' in the first byte makes a comment; decimal 26 in the first
// byte ends the text. Any other line is a keyword, a colon and a value (a
// line without a colon is all keyword). Keywords are compared exactly.
//
// Keyword table: rows in the order the lines are usually written, ended by a
// row whose keyword is "NULL". The row "*" is the wildcard: it takes every
// line whose keyword matches no other row, and its value is the whole line
// with the first colon replaced by a NUL.
//
// Value types:
//   1 string   leading white space skipped, at most length - 1 bytes
//   2, 3       signed / unsigned 16-bit number
//   4, 5       signed / unsigned 32-bit number (decimal, 0x hexadecimal or
//              0 octal, optional sign; a value that is no number, has
//              trailing text or lies outside the type's range is refused)
//   6 word     the first word of the value, looked up in the row's word list;
//              the low `length` bytes of its value are stored (little-endian)
//   7 name     at most `length` upper-case letters and digits ("NETWORK ID",
//              "LOCAL LU ALIAS NAME" and "MODE NAME" also allow $ # @)
// A string or name field is cleared before its value is copied, so a later
// line of the same keyword replaces an earlier one whole.
//
// Invariants: parse writes only fields that lie entirely inside the caller's
// record length (a row beyond it is skipped without a message); a special
// function writes only its field (row length bytes at the destination) and,
// for the route parser, the count at the record's start; nothing reads
// beyond a line.
//
// Locks: none of its own; the caller owns text and record.
#pragma once
#include <cstdint>
#include <string_view>

#include "mora/co/task.h"

// Value types of a keyword row.
inline constexpr uint16_t KW_SPECIAL_ONLY = 0;
inline constexpr uint16_t KW_STRING = 1;
inline constexpr uint16_t KW_INT16 = 2;
inline constexpr uint16_t KW_UINT16 = 3;
inline constexpr uint16_t KW_INT32 = 4;
inline constexpr uint16_t KW_UINT32 = 5;
inline constexpr uint16_t KW_WORD_LIST = 6;
inline constexpr uint16_t KW_NAME = 7;

// Occurrence counters of repeating rows, per parsed text.
inline constexpr uint16_t kKwCounters = 25;

// One word of an enumeration; a list ends with the word "NULL".
struct KW_WORD {
  const char* word;
  uint32_t value;
};

struct KW_ROW;

// Special function of a row: converts the value itself into `dest` (row
// length bytes; the element of a repeating row). `value` is the line's value
// after the colon (the whole line with its first colon as a NUL for the
// wildcard row), trailing white space removed; it never reaches beyond the
// line. Returns 0 to go on, else the code that ends the parse.
using KW_SPECIAL = uint16_t (*)(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW& row,
                                std::string_view value, uint8_t* dest, uint8_t* record, const char* type_text);

struct KW_ROW {
  char keyword[60];       // NUL-terminated; "*" wildcard, "NULL" ends the table
  uint16_t value_offset;  // keyword length + 1 (just behind the colon); 0 for the wildcard
  uint16_t type;          // KW_STRING .. KW_NAME, or KW_SPECIAL_ONLY
  uint16_t length;        // bytes of the field (of one element)
  uint16_t offset;        // position of the field (of element 0) in the record
  int16_t max_occ;        // 0: one field; > 0: element i of up to max_occ
  uint16_t counter;       // occurrence counter (0 .. 24) of a repeating row
  const KW_WORD* words;   // type 6: the word list
  KW_SPECIAL special;     // when set, converts the value instead of the type
};

// Builds a row; the value offset follows from the keyword.
constexpr KW_ROW kw_row(std::string_view keyword, uint16_t type, uint16_t length, uint16_t offset,
                        const KW_WORD* words = nullptr, KW_SPECIAL special = nullptr, int16_t max_occ = 0,
                        uint16_t counter = 0) {
  KW_ROW row{};
  for (size_t i = 0; i < keyword.size() && i < sizeof row.keyword - 1; ++i) row.keyword[i] = keyword[i];
  row.value_offset = keyword == "*" ? 0 : static_cast<uint16_t>(keyword.size() + 1);
  row.type = type;
  row.length = length;
  row.offset = offset;
  row.max_occ = max_occ;
  row.counter = counter;
  row.words = words;
  row.special = special;
  return row;
}
inline constexpr KW_ROW kw_end() { return kw_row("NULL", 0, 0, 0); }

// Parses `text` (modified in place) into `record` by `table`. `name` is the
// record's key or file name for messages ("" when none). Returns 0,
// DBE_BAD_RECORD after a logged error, or the code of a special function.
// The record is not cleared: the caller prepares it.
uint16_t parse(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW* table, char* text, void* record,
               uint32_t record_length);

// Special functions (see db_kwparse.cpp for their value forms).
uint16_t rgn_ren_prs(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW& row, std::string_view value,
                     uint8_t* dest, uint8_t* record, const char* type_text);
uint16_t fqplu_name_parse(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW& row,
                          std::string_view value, uint8_t* dest, uint8_t* record, const char* type_text);
uint16_t addr_prs(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW& row, std::string_view value,
                  uint8_t* dest, uint8_t* record, const char* type_text);
uint16_t hw_parm(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW& row, std::string_view value,
                 uint8_t* dest, uint8_t* record, const char* type_text);
uint16_t prm_prs(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW& row, std::string_view value,
                 uint8_t* dest, uint8_t* record, const char* type_text);
uint16_t mrx_time_parse(CO_CTX ctx, int32_t db_id, const char* name, const KW_ROW& row, std::string_view value,
                        uint8_t* dest, uint8_t* record, const char* type_text);

// Helpers the families' special functions share.
// Clears `width` bytes at dest and copies at most `width` bytes of value.
void kw_put_text(void* dest, size_t width, std::string_view value);
// The value with leading white space removed.
std::string_view kw_skip_blanks(std::string_view value);
// Logs 36379 (a value or a part of one longer than `limit`): inserts label,
// the part cut to `shown` bytes (whole characters), limit, name, type text.
// Returns DBE_BAD_RECORD.
uint16_t kw_log_too_long(CO_CTX ctx, const char* label, std::string_view part, size_t shown, unsigned limit,
                     const char* name, const char* type_text);
