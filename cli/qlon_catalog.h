// The catalog commands' shared view of a catalog entry (cat_entry, 2464
// bytes) as it travels inside the 'AC', 'QC' and 'LC' blocks, and the two
// printers of the catalog listing.
//
// cat_entry, offsets within the entry:
//      0 global name (dc_glob, 76; its first 11 bytes are token offsets)
//     76 object type u32        80 data access key mask u32
//     84 token flag u16 (0)     88 imported indicator u16 (IMP 1, CAT 0)
//     90 subtree token u8 (255 none)   91 compression state u8 (1 compressed)
//     92 ten attribute bytes   102 description (244, NUL-terminated)
//    346 language identifier (4)       350 description CCSID u16
//    352 code-page CCSID u16 (0xFFFF text without code page, 0 binary)
//    356 maximum record size u32
//    364 local name for file system 0 (256); 620 + 256 (n - 1) for n = 1..7
//   2412 compression description (dc_compress, 48)
//   2460 record format u8    2461 distributed u8    2462 discovered u8
// A listing asks for the first 620 bytes (short form), 2460 (long form)
// or the whole entry (extra long); the printers read no byte past the
// length of the level they print.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/co/elist.h"

namespace catent {
inline constexpr size_t kGlob = 0, kType = 76, kDakMask = 80, kTokenFlag = 84, kImported = 88, kSubtree = 90;
inline constexpr size_t kCompressState = 91, kAttributes = 92, kAttributeCount = 10, kDescription = 102;
inline constexpr size_t kDescriptionMax = 243, kLangId = 346, kDescCcsid = 350, kCodePageCcsid = 352;
inline constexpr size_t kMaxRecord = 356, kLocalName0 = 364, kLocalNameLen = 256, kCompress = 2412;
inline constexpr size_t kRecordFormat = 2460, kDistributed = 2461, kDiscovered = 2462, kLen = 2464;
inline constexpr size_t kFileSystems = 8;
// The local name of file system n (0..7).
constexpr size_t local_name(size_t n) { return n == 0 ? kLocalName0 : 620 + kLocalNameLen * (n - 1); }
// The entry's length at a display level: 0 short, 1 long, 2 extra long.
constexpr uint16_t length_of_level(uint16_t level) { return level == 0 ? 620 : level == 1 ? 2460 : 2464; }
inline constexpr uint8_t kNoSubtree = 255;
}  // namespace catent

// What CAT shares with the transfer commands, each reporting its own
// refusal: the mask of the data access key `name` (0, the key table's code
// unreported, or the converter's rc); the catalog key of the global name
// `name` of file type `type` written at `entry` (tokens 22, level 168,
// update level 178, other names 158); and the code-page CCSID of the entry
// (that of `code_page` with a text file, 0xFFFF for a text file without
// one, 0 for a binary file: `text` null; an unknown code page 74).
uint16_t clim_access_key_mask(CO_CTX ctx, char* name, uint32_t* mask);
uint16_t clim_build_gfn(CO_CTX ctx, const char* name, uint32_t type, uint8_t* entry);
uint16_t clim_code_page_ccsid(CO_CTX ctx, const char* text, const char* code_page, uint8_t* entry);

// Prints one catalog entry at `level` (0 short, 1 long, 2 extra long); the
// entry holds at least catent::length_of_level(level) bytes.
void clr_list(CO_CTX ctx, const uint8_t* entry, uint16_t level);
// Prints the products (records of kind 26) of one entry, each followed by
// its filesets (kind 27, in product order). Returns 0.
uint16_t dsp_products(CO_CTX ctx, const DC_LIST* products, const DC_LIST* filesets);
