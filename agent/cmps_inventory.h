// The inventory request of the change-management process (RET_INV_REQ) and
// the initiate request (INITIATE_REQ, SND_INITIATE_REQ): their processors
// and the senders and readers of the three inventory files.
//
// The inventory files lie in the product directory under fixed names: the
// software inventory "kvxswinv" (catalog entries with their products), the
// hardware inventory "kvxhwinv" (name: value) and the software parameters
// "kvxtkinv" (name = value). The inventory program of the base
// configuration writes them; each is read line by line with the base
// library's text reader through the task's 29696-byte work buffer, comment
// character '#'.
//
// Lengths the readers enforce (nothing is ever written past a field):
//   - a name or value longer than 255 bytes (the senders' buffers) makes
//     its line invalid (KVXCM155E, 087A/0000): it is refused, never cut;
//   - a DESCRIPTION longer than the catalog field is cut to its 243 bytes,
//     at a character boundary;
//   - hardware names and values are cut to their 80-character fields,
//     token names to 11 and values to 49 characters, as the records hold
//     them;
//   - a server token record of more than 1000 entries is refused
//     (KVXCM521E, 0838/0024): writing back the 1000 the block holds would
//     drop the server's others.
#pragma once
#include <cstdint>

#include "agent/cmps.h"
#include "mora/co/elist.h"
#include "mora/co/textread.h"

// Line kinds of parse_inv_line.
inline constexpr uint16_t INV_LINE_DEF = 1;
inline constexpr uint16_t INV_LINE_INVALID = 2;
inline constexpr uint16_t INV_LINE_EOF = 3;
// The name and value buffers of the line reader's callers.
inline constexpr size_t INV_FIELD_LEN = 256;
// The text reader's line buffer.
inline constexpr uint16_t INV_LINE_BUFFER = 0x7400;

uint16_t initiate_rp(CO_CTX ctx);
// The name of a change-file type code ("GEN", "UNIXGEN", ...), or null.
const char* cmps_type_name(uint32_t code);
uint16_t retrieve_inv_rp(CO_CTX ctx);

// Splits a line at its separator into name and value (INV_FIELD_LEN bytes
// each): INV_LINE_DEF, INV_LINE_INVALID (logged, the CM result set) or
// INV_LINE_EOF for no line.
uint16_t parse_inv_line(CO_CTX ctx, const char* path, const char* line, char* name, char* value,
                        CM_RESULT* result);

uint16_t send_sw_invntry(CO_CTX ctx, const char* path, CM_RESULT* result);
uint16_t check_sw_invntry(CO_CTX ctx, const char* path, uint16_t* earlier, CM_RESULT* result);
uint16_t tessim_send_sw_invntry(CO_CTX ctx, const char* path, CM_RESULT* result);
uint16_t do_uncat(CO_CTX ctx, const uint8_t* session, const dc_glob* glob);
uint16_t send_hw_invntry(CO_CTX ctx, const char* path, CM_RESULT* result);
uint16_t send_sw_param(CO_CTX ctx, const char* path, CM_RESULT* result);

// Return codes of inv_prod_parse besides the text reader's.
inline constexpr uint16_t PRD_ADDED = 0;
inline constexpr uint16_t PRD_NO_COLON = 1;
inline constexpr uint16_t PRD_EMPTY_VALUE = 2;
inline constexpr uint16_t PRD_TOO_LONG = 3;
inline constexpr uint16_t PRD_TWICE = 6;
inline constexpr uint16_t PRD_NO_TAG = 7;
inline constexpr uint16_t PRD_NO_MEMORY = 8;
inline constexpr uint16_t PRD_FILESET_TWICE = 9;
inline constexpr uint16_t PRD_PRODUCT_TWICE = 10;
inline constexpr uint16_t PRD_NO_FILESET = 11;

// Reads the product section that follows a PRODUCT line and appends its
// product (dc_product, cc_prd.h) to `products`; leaves the reader before
// the line that ended the section.
uint16_t inv_prod_parse(CO_CTX ctx, const char* path, S_READ_INFO* file, DC_LIST* products);
// Replaces every run of blanks by one blank, in place.
void cm_compress_kw_blanks(CO_CTX ctx, char* text);
