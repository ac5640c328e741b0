// Global names: the dotted names (up to ten tokens, 64 characters) by which
// change files, plans and the other catalog objects are known, and dc_glob,
// the fixed internal form in which records, queue entries, database keys and
// request blocks carry them.
//
// dc_glob (76 bytes):
//   offset  size  field
//   0       11    token offsets: entry i is the offset in text of token i's
//                 first character, X'FF' for no token (entry 10 stays X'FF');
//                 X'FE' marks a token that co_find_subtree passes over
//   11      65    text: the tokens in upper case, each ended by a zero byte
//                 in place of the dot that followed it; the rest is zero
// Invariants: the offsets in use rise strictly and are followed only by
// X'FF'; a token may be empty; a cleared dc_glob has all offsets X'FF' and a
// zero text. Readers never trust a stored offset beyond the text.
//
// Catalog key: co_build_catent fills the leading fields of a catalog entry
// record (cat_entry_key below); the database library owns the rest.
//
// Object-name area of a request: up to three names, each a dc_glob and a
// 16-bit kind (4 = not used): fetch at 806 (kind 882), store at 894 (kind
// 970), delete at 972 (kind 1048).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mora/co/co_rc.h"
#include "mora/co/task.h"

inline constexpr size_t DC_GLOB_TOKENS = 10;   // tokens in use at most
inline constexpr size_t DC_GLOB_TEXT_LEN = 65;
inline constexpr size_t DC_GLOB_DOT_MAX = 64;  // longest dotted name
inline constexpr uint8_t DC_GLOB_NONE = 0xFF;  // no token (offsets), no subtree token
inline constexpr uint8_t DC_GLOB_SKIP = 0xFE;  // offset: token passed over; subtree: several

struct dc_glob {
  uint8_t offset[DC_GLOB_TOKENS + 1];
  char text[DC_GLOB_TEXT_LEN];
};
static_assert(sizeof(dc_glob) == 76);
static_assert(offsetof(dc_glob, text) == 11);

// Token i of a stored name, read without trusting it: its text up to its
// zero byte or the end of the text; a view without data when the name has no
// token i (an offset X'FF' at or before i) or token i's offset lies outside
// the text (X'FE' among them).
inline std::string_view co_glob_token(const dc_glob& g, size_t i) {
  if (i >= DC_GLOB_TOKENS) return {};
  for (size_t k = 0; k <= i; ++k)
    if (g.offset[k] == DC_GLOB_NONE) return {};
  uint8_t o = g.offset[i];
  if (o >= DC_GLOB_TEXT_LEN) return {};
  return {g.text + o, strnlen(g.text + o, DC_GLOB_TEXT_LEN - o)};
}

// The number of tokens of a name: its offsets before the first X'FF'.
inline size_t co_glob_count(const dc_glob& g) {
  size_t n = 0;
  while (n < DC_GLOB_TOKENS && g.offset[n] != DC_GLOB_NONE) ++n;
  return n;
}

// Object classes: the upper 16 bits of an object type.
inline constexpr uint32_t CLASS_SOFTWARE = 0x10300000;
inline constexpr uint32_t CLASS_SHARE = 0x30100000;
inline constexpr uint32_t CLASS_PROCEDURE = 0x10500000;
inline constexpr uint32_t CLASS_MASK = 0xFFFF0000;

// Token kinds of a catalog key.
inline constexpr uint8_t CO_TOKKIND_SUBTREE = 4;
inline constexpr uint8_t CO_TOKKIND_NUMBER = 0x91;

// The leading fields of the catalog record cat_entry (102 bytes; the
// record's description follows directly, so the key is packed).
#pragma pack(push, 2)
struct cat_entry_key {
  dc_glob glob;
  uint32_t obj_type;
  uint8_t caller80[10];  // left as the caller provided them
  uint8_t subtree;       // index of the REF/UPD/FIX token, X'FF' for none
  uint8_t caller91;      // left as the caller provided it
  uint8_t token_kind[DC_GLOB_TOKENS];
};
#pragma pack(pop)
static_assert(offsetof(cat_entry_key, obj_type) == 76);
static_assert(offsetof(cat_entry_key, subtree) == 90);
static_assert(offsetof(cat_entry_key, token_kind) == 92);
static_assert(sizeof(cat_entry_key) == 102);

// Object-name area offsets.
inline constexpr size_t CO_OBJNAME_FETCH = 806;
inline constexpr size_t CO_OBJNAME_STORE = 894;
inline constexpr size_t CO_OBJNAME_DELETE = 972;
inline constexpr size_t CO_OBJNAME_AREA_LEN = CO_OBJNAME_DELETE + sizeof(dc_glob) + 2;
inline constexpr uint16_t CO_OBJNAME_UNUSED = 4;


// Clears a dc_glob (offsets X'FF', text zero).
void co_init_glob(CO_CTX ctx, dc_glob* glob);
// The dotted form of a dc_glob into buffer (65 bytes); returns buffer.
char* co_glob_to_dot(CO_CTX ctx, char* buffer, const dc_glob* glob);
// Converts a dotted name; 0, 310, 311 or 312. A name ending with "*" of at
// most 62 characters is filled up to ten tokens with "*" tokens.
uint16_t co_dot_to_glob(CO_CTX ctx, dc_glob* glob, const char* name);
// Index 0 to 9 of the only token REF, UPD or FIX; X'FF' for none, X'FE' for several.
uint8_t co_find_subtree(CO_CTX ctx, const dc_glob* glob);
// Fills the catalog key of a name: 0, a code of co_dot_to_glob, 327, 329,
// 337, 338, 339, 341 or 342.
uint16_t co_build_catent(CO_CTX ctx, const char* name, uint32_t obj_type, cat_entry_key* entry);
// A new unique name: [network id.]user.YYYYMmmDdd.HhhMmmSss.counter
void co_gen_glob(CO_CTX ctx, dc_glob* glob);
// The dotted form of the first name in use of an object-name area
// (CO_OBJNAME_AREA_LEN bytes), or the empty string.
void co_get_glob_name(CO_CTX ctx, char* buffer, const void* area);
