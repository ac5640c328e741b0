// Record translation between platforms: the byte order of every 16- and
// 32-bit integer of a request block, of the queue entries, database records
// and compression descriptions inside it, and of the vectors of a queue
// entry, swapped in place by static layout tables. File names cross as
// they stand.
//
// Direction 1: the record is in host order (least significant byte first)
// and is about to be sent; afterwards its integers are in network order.
// Direction 2: it has arrived in network order and is turned to host order.
// Every value that steers a walk (a length, a count, a record type) is read
// in host order before its own field is swapped.
//
// Layout table: entries {kind, value}, ended by kind 255:
//   2 / 4    a 16- / 32-bit integer at offset `value`
//   1        a one-byte field: nothing swapped, flag 1
//   64       an embedded structure at offset `value`, followed by an entry
//            of kind 65 (value: its size) and one of kind 66 (`table`: its
//            own layout table)
//   128      the next entry stands for `value` consecutive elements
//   other    nothing swapped, flag 2
//
// Layout tables of records that other libraries own (queue entries, the
// database's records, the request blocks of the API server) are registered
// here by name by their owner at load time (co_xlat_register); a record
// whose table is not registered is left as it is, with a trace line.
//
// Invariant: nothing is read or written outside the record the caller
// names: a field is touched only when it lies wholly inside the window,
// and counts and lengths read from a record are checked against its length.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint8_t XLAT_TO_NETWORK = 1;
inline constexpr uint8_t XLAT_FROM_NETWORK = 2;

enum : uint8_t {
  XL_CHAR = 1,
  XL_SHORT = 2,
  XL_LONG = 4,
  XL_STRUCT = 64,
  XL_STRUCT_SIZE = 65,
  XL_STRUCT_TABLE = 66,
  XL_REPEAT = 128,
  XL_END = 255,
};

inline constexpr uint16_t XLAT_FLAG_CHAR = 1;     // a one-byte field met
inline constexpr uint16_t XLAT_FLAG_UNKNOWN = 2;  // an entry of unknown kind met

struct XLAT_LAYOUT {
  uint8_t kind;
  uint32_t value;
  const XLAT_LAYOUT* table;  // kind 66 only
};

// Registers the layout table of a record owned elsewhere (the table must
// live as long as the process). Names: "QUEUE_ENTRY", "DAS:<db_id>",
// "RR:<request type>", "RB:<function code letters>", "RB:<letters>_31"
// (the lists of release 3.1: 'LD', 'LS', 'LE') and "RB:<letters>_1" (the
// blocks of release 1 laid out otherwise: 'LE', 'PF', 'AC', 'QC', 'LC'),
// "RB_CAT_ENTRY_1" (release 1's catalog entry), "DISTN_ENTRY", "TCQ_ENTRY", "DC_CF_PREREQ",
// "RB_VC_GLOB", "RB_FILTER_TG", "RB_FILTER_TG_31", "RB_FILTER_CMS",
// "RB_FILTER_REQ", "V10", "V14"; for the queue entries of release 1's
// 'SR', 'RR', 'PR' and 'LR' blocks "QUEUE_ENTRY_11" (its fixed part), "V16"
// (its saved-fields vector) and "RR_11:<request type>" (its type-specific
// data where that is not laid out as the start of the current one's).
// A second registration replaces the first.
void co_xlat_register(const char* name, const XLAT_LAYOUT* table);

// The request-block API server tells how to read its session's client
// version and level (0 when the task has no session).
using XLAT_CLIENT_LEVEL = uint16_t (*)(CO_CTX ctx, uint32_t* version, uint32_t* level);
void co_xlat_register_client_level(XLAT_CLIENT_LEVEL reader);

// The table walker over the window [start, end) of the record: the OR of
// the flags met.
uint16_t co_xlat_swap_fields(uint16_t start, uint16_t end, const XLAT_LAYOUT* table, void* record);

// A whole request block, in place; the buffer holds the block length that
// its header gives.
void co_xlate_rb(CO_CTX ctx, void* request_block, uint8_t direction);
// One queue entry of `length` bytes.
void xlat_queue_entry(CO_CTX ctx, void* entry, uint16_t length, uint8_t direction);
// One database record of type db_id and `length` bytes; `function` is not used.
void xlat_das(CO_CTX ctx, void* record, uint16_t db_id, uint16_t length, uint8_t direction, uint16_t function);
// The user-algorithm part of a 48-byte compression description.
void xlat_compression(CO_CTX ctx, void* compression, uint8_t direction);
// For a request type: the layout table of its type-specific data (or none),
// whether a DC_STATUS block leads it, and where its compression description
// lies (or none). The fifth argument is not used.
void manage_subtable(CO_CTX ctx, uint16_t request_type, void* type_data, uint16_t* status, void* unused,
                     void** compression, const XLAT_LAYOUT** table);
// The id and length of every vector of a queue entry of `length` bytes
// (chain from byte 5216; from byte 1588 for the previous release's records).
void co_v_xlat_ptr(CO_CTX ctx, void* entry, uint16_t length, uint8_t direction);
void co_v_xlat_ptr_11(CO_CTX ctx, void* record, uint16_t length, uint8_t direction);
// 1 when the task's client is of the previous release, else 0.
uint16_t check_version_level(CO_CTX ctx);
