// Queue-entry vectors: the tagged, variable-length parts that follow the
// fixed part of a request record (QUEUE_ENTRY, qentry.h; the database's
// request records are laid out the same way).
//
// Chain format, packed without alignment, from byte QE_FIXED_LEN:
//   offset  size  field
//   0       2     vector id, 0 to 19; X'FFFF' marks the end of the chain
//   2       2     length of the data in bytes
//   4       len   data
// The next vector begins 4 + len bytes further on; the chain ends with the
// four-byte end marker {X'FFFF', 0}. Only id and length are read here; the
// ids and their contents belong to the queue entry's owners.
//
// Invariant kept by every operation: nothing is read or written outside the
// record_len bytes of the record the caller names. A chain is invalid when a
// vector has an id of 20 or more or a length of 0 and has to be passed over,
// or when a vector or the end marker does not lie wholly inside the record;
// an invalid chain is logged (KVXCO360E: id, offset, record length) and gives
// none.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint16_t CO_V_END = 0xFFFF;  // id of the end marker
inline constexpr uint16_t CO_V_IDS = 20;      // valid ids are below this

enum : uint16_t {
  V_CORRELATOR = 0,
  V_CONDITION_RPT = 1,
  V_ADDITIONAL_SENSE = 2,
  V_REPORT_INFO = 3,
  V_SECOND_INSTALL = 5,
  V_SECOND_NAMES = 6,
  V_BACK_NAMES = 7,
  V_DELETED_NAMES = 8,
  V_SSN = 9,
  V_TARGET_LIST = 10,
  V_DOMAIN_LIST = 11,
  V_ADDRESS_LIST = 12,
  V_REMOTE_DIR = 13,  // directories exported for a request: u16 count, then 720-byte RDIR records
  V_DET_DATA = 14,
  V_BACK_LEVEL_SAVED = 16,
  V_AUTOREG_VECTOR = 17,
  V_DEST_BLOCKS = 18,
  V_INST_DRV = 19,
  V_LAST_VECTOR = CO_V_END,
};

// The data of the first vector with that id of the record_len-byte record,
// or none (no such vector, or an invalid chain).
void* co_v_struc_ptr(CO_CTX ctx, void* entry, uint32_t record_len, uint16_t id);
// The end marker of the chain, or none for an invalid chain.
void* co_qend_ptr(CO_CTX ctx, void* entry, uint32_t record_len);
// Appends a vector of that id and data length in place of the end marker and
// ends the chain again behind it; returns the data area for the caller to
// fill. None, with nothing written, for an invalid chain, an id of 20 or
// more, a length of 0, or a vector and end marker that do not fit into the
// record_len bytes of the record (the caller's buffer).
void* co_qadd_vect(CO_CTX ctx, void* entry, uint32_t record_len, uint16_t id, uint16_t data_len);
// Walks a chain that starts at `first` and spans area_len bytes; gives the
// length and data of the first vector with that id, or 0 and none. Always 0.
uint16_t co_search_vector(CO_CTX ctx, void* first, uint32_t area_len, uint16_t id,
                          uint16_t* length_out, void** data_out);
