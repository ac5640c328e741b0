// The PRODUCT blocks of a change-file profile: one product with its
// filesets per block, read into the record's product list and written back.
//
// Profile form (indentation means nothing to the reader):
//   PRODUCT:
//       TAG: tag                       (mandatory, unique with REVISION,
//       REVISION / ARCHITECTURE /       ARCHITECTURE and VENDOR TAG)
//       VENDOR TAG / TITLE / COST
//       DESCRIPTION: "text over lines, \" for a quote"  |  DESCRIPTION: < file
//       FILESET:
//           TAG / REVISION / TITLE     (TAG mandatory; tag and revision unique
//                                       in the product)
// A product has at least one fileset. A line whose keyword is in neither
// table ends the block and goes back to the main reader.
//
// A description is at most 8192 bytes; descr_len counts the text, its
// terminator and one zero byte per double quote of the text.
#pragma once
#include <cstdint>

#include "mora/cc/cc_prd.h"
#include "mora/uc/uc_kwhandlers.h"

inline constexpr uint16_t UC_DT_FILESET = 9;   // FILESET: the lines that follow are the fileset's
inline constexpr uint16_t UC_DT_DESCR = 10;    // DESCRIPTION: a quoted text or "< file"
inline constexpr uint16_t UC_DESCR_MAX = 8192;

// The keywords of a product and of a fileset (fields of dc_product and
// dc_fileset, location UC_LOC_SECTION).
extern prof_entry uc_prod_tbl[];
extern prof_entry uc_fileset_tbl[];

uint16_t prod_parse(UC_PARSE_ARGS);
uint16_t prod_unparse(UC_UNPARSE_ARGS);
// Reads a description value (and, for a quoted text, the lines that
// follow): 0 with the text and its length, or 12 to 18 (see the source),
// 0xFFFF when memory runs out.
uint16_t prod_descr_parse(CO_CTX ctx, S_READ_INFO* text, const char* file, const char* value, char** descr,
                          uint16_t* descr_len);
// Removes each back-slash directly before a double quote from the first
// *length bytes; *length becomes the new length. 0, or 0xFFFF.
uint16_t delete_back_slash(CO_CTX ctx, char* buffer, uint16_t* length);
// Puts a back-slash before every double quote of `text` within its `room`
// bytes (the rest zeroed). 0, or 0xFFFF (null text, no room, no fit).
uint16_t add_back_slash(CO_CTX ctx, char* text, uint16_t room);
