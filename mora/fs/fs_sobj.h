// The server object: what one server sends another to store, fetch or
// delete a file (a request) or to answer such a request (a report). Its
// bytes are a contract with peers; this header owns the framing, the ids,
// the length bounds, the instruction nibbles, the condition report and its
// sense codes, and declares the grammar the decoder parses objects with
// (fs_sobjgrammar.cpp; the table-driven parser is outside/kvxng).
//
// Framing, all integers big-endian:
//   GDS variable  LL(2: itself + id + data; bit 15 only in data-object
//                 segments) id(2) data
//   sub-field     length(1: itself + key + data) key(1) data
//   unit          prefix variable carrying the unit's id ... suffix (LL 4)
//
// Request:  1531 [1533 [1534] [1535] [1536 1537 1538 [1539] [153B] [153E]
//           [153F] {other} 1542] 1543] {other} 154C
// Report:   154B [1532] [1533 [1535] 1536 1538 [1539] {other} 1542 1543] 154C
//
// Basic condition report (10 bytes):
//   offset 0  LL 0x000A     offset 2  id 0x1532
//   offset 4  length 6      offset 5  key 0x7D    offset 6  sense (4)
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "outside/kvxng/kvxng.h"

// Variable ids.
inline constexpr uint16_t SO_ID_REQUEST = 0x1531;   // request prefix: server instructions
inline constexpr uint16_t SO_ID_SNACR = 0x1532;     // condition report
inline constexpr uint16_t SO_ID_UNIT_1533 = 0x1533;
inline constexpr uint16_t SO_ID_1534 = 0x1534;
inline constexpr uint16_t SO_ID_1535 = 0x1535;
inline constexpr uint16_t SO_ID_UNIT_1536 = 0x1536;
inline constexpr uint16_t SO_ID_CLASS = 0x1537;
inline constexpr uint16_t SO_ID_NAMES = 0x1538;
inline constexpr uint16_t SO_ID_USER_DATA = 0x1539;
inline constexpr uint16_t SO_ID_DESCRIPTION = 0x153B;
inline constexpr uint16_t SO_ID_TRANSFORM = 0x153E;
inline constexpr uint16_t SO_ID_ALLOCATION = 0x153F;
inline constexpr uint16_t SO_ID_CONTENT = 0x1541;   // the data object, in segments
inline constexpr uint16_t SO_ID_SUFFIX_1536 = 0x1542;
inline constexpr uint16_t SO_ID_SUFFIX_1533 = 0x1543;
inline constexpr uint16_t SO_ID_REPORT = 0x154B;    // report prefix
inline constexpr uint16_t SO_ID_SUFFIX = 0x154C;    // object unit suffix

inline constexpr size_t SO_GDS_HEADER = 4;
inline constexpr size_t SO_SUBFIELD_HEADER = 2;
inline constexpr size_t SO_SUFFIX_LEN = 4;
inline constexpr size_t SO_TAIL_LEN = 12;           // 1542, 1543, 154C

// Length bounds (headers included) that the decoder accepts.
inline constexpr uint32_t SO_REQUEST_PREFIX_MIN = 8, SO_REQUEST_PREFIX_MAX = 19;
inline constexpr uint32_t SO_REPORT_PREFIX_MIN = 8, SO_REPORT_PREFIX_MAX = 9;
inline constexpr uint32_t SO_NAMES_REQUEST_MAX = 283, SO_NAMES_REPORT_MAX = 360;
inline constexpr uint32_t SO_USER_DATA_MIN = 12, SO_USER_DATA_MAX = 2048;
inline constexpr uint32_t SO_SNACR_MIN = 10, SO_SNACR_MAX = 32749;
inline constexpr uint32_t SO_TOKEN_MIN = 3, SO_TOKEN_MAX = 18;  // 1 to 16 characters
inline constexpr uint32_t SO_NAME_MIN = 5, SO_NAME_MAX = 77;
inline constexpr unsigned SO_MAX_TOKENS = 10;

// Server instruction sub-fields of 0x1531 (key 0x01 also of 0x154B).
inline constexpr uint8_t SO_KEY_DECODER = 0x01;
inline constexpr uint8_t SO_KEY_SOURCE = 0x02;
inline constexpr uint8_t SO_KEY_TARGET = 0x03;
inline constexpr uint8_t SO_DECODER_BYTE0 = 0x21;
inline constexpr uint8_t SO_SOURCE_FETCH = 0x11;

// Function nibble (byte 0, high nibble) of the instruction carried out.
inline constexpr uint8_t SO_FN_FETCH = 0x10;
inline constexpr uint8_t SO_FN_DECODE_ONLY = 0x20;
inline constexpr uint8_t SO_FN_STORE_CREATE_REPLACE = 0x30;
inline constexpr uint8_t SO_FN_DELETE = 0x40;
inline constexpr uint8_t SO_FN_STORE_REPLACE = 0x50;
inline constexpr uint8_t SO_FN_STORE = 0x60;
// Exception action (byte 0, low nibble of a target instruction).
inline constexpr uint8_t SO_EXC_MIN = 1, SO_EXC_MAX = 2;
// Report action (byte 1, high nibble).
inline constexpr uint8_t SO_REPORT_ACTION_MIN = 0x10, SO_REPORT_ACTION_MAX = 0x30;
// Transform byte (byte 2): low nibble what, high nibble when.
inline constexpr uint8_t SO_XF_NONE = 0x0, SO_XF_COMPRESS = 0x1, SO_XF_DECOMPRESS = 0x2;
inline constexpr uint8_t SO_XF_APPLY = 0x30;              // apply the low nibble
inline constexpr uint8_t SO_XF_IF_COMPRESSED = 0x10;      // decompress only what arrives compressed
inline constexpr uint8_t SO_XF_FETCH_SOURCE = 0x40;

inline constexpr uint8_t so_high(uint8_t b) { return b & 0xF0; }
inline constexpr uint8_t so_low(uint8_t b) { return b & 0x0F; }

// Sub-field keys of the other variables.
inline constexpr uint8_t SO_KEY_CLASS = 0x81;   // of 0x1537
inline constexpr uint8_t SO_KEY_SENSE = 0x7D;   // of 0x1532
enum : uint8_t {                                // of 0x1538
  SO_NAME_ATTRS = 0x01,
  SO_NAME_FETCH = 0x02,
  SO_NAME_FETCH_KINDS = 0x03,
  SO_NAME_STORE = 0x04,
  SO_NAME_DELETE = 0x05,
  SO_NAME_DELETE_KINDS = 0x06,
  SO_NAME_07 = 0x07,
  SO_NAME_FETCH_BACK = 0x08,
  SO_NAME_STORED = 0x09,
  SO_NAME_DELETE_BACK = 0x0A,
  SO_NAME_REPORT = 0x0B,
};

// Token texts travel in this CCSID.
inline constexpr uint16_t SO_TOKEN_CCSID = 0xF110;

// Sense codes this subsystem puts into condition reports.
inline constexpr uint32_t SO_SENSE_FILE = 0x08790002;          // file or registry failure
inline constexpr uint32_t SO_SENSE_GENERAL = 0x085A0000;       // general specific-server error
inline constexpr uint32_t SO_SENSE_ALGORITHM = 0x08B1000A;     // compression not offered
inline constexpr uint32_t SO_SENSE_NOT_FOUND = 0x089A0001;     // data object not found
inline constexpr uint32_t SO_SENSE_AMBIGUOUS = 0x08A40002;     // name matches several entries
inline constexpr uint32_t SO_SENSE_TOKEN_ABSENT = 0x08A40001;  // a token that must match is absent
inline constexpr uint32_t SO_SENSE_BAD_NAME = 0x100B000F;      // characters or tokens not taken
inline constexpr uint32_t SO_SENSE_RECORD_LEN = 0x084C0001;    // bad record lengths in a text object
inline constexpr uint32_t SO_SENSE_ADAPTIVE = 0x10030000;      // adaptive compression requested

inline constexpr size_t SO_SNACR_BASIC_LEN = 10;

// Capacity class of an object in the distribution record, from its total
// size (data object + header + tail).
inline constexpr uint8_t SO_CAPACITY_SMALL = 0x14, SO_CAPACITY_MEDIUM = 0x16, SO_CAPACITY_LARGE = 0x18;
inline constexpr uint8_t so_capacity_class(uint64_t total_bytes) {
  return total_bytes < 0xFA000 ? SO_CAPACITY_SMALL : total_bytes < 0x3E87D0 ? SO_CAPACITY_MEDIUM : SO_CAPACITY_LARGE;
}

// Writes the basic condition report for `sense` into the first 10 bytes of
// `out` (which must hold them); answers false, writing nothing, when it
// does not.
bool so_snacr_basic(uint32_t sense, std::span<std::byte> out);

// The grammar of server objects: the root entry whose members are the
// request (0x8) and the report (0x20). so_grammar checks the syntax alone;
// so_decode_grammar is the same with the decoder's callbacks, which expect
// the specific server's work space as the parser's user pointer.
extern const NG_PRS_ENTRY so_grammar;
extern const NG_PRS_ENTRY so_decode_grammar;
// Entries of the decoding grammar that conditions name.
extern const NG_PRS_ENTRY* const so_entry_fetch_name;
extern const NG_PRS_ENTRY* const so_entry_store_name;
extern const NG_PRS_ENTRY* const so_entry_delete_name;
extern const NG_PRS_ENTRY* const so_entry_stored_name;
extern const NG_PRS_ENTRY* const so_entry_state;
extern const NG_PRS_ENTRY* const so_entry_technique;
