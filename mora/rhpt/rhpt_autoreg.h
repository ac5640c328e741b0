// Automatic target registration at the processing task: the report of
// type 36 that another server sends when one of its targets registers,
// changes or goes (rhpt_autoreg.cpp), and the merges of what it carries
// into what this server holds (rhpt_autoreg_merge.cpp).
//
// V_AUTOREG_VECTOR (vector 17, the entry's first vector; host byte order):
//   0 operation u32 (1 add, 2 update, 4 delete)   4 argument count u32 (1)
//   8 structure type u32 (1 configuration, 2 parameters, 3 hardware)
//   12 data length u32   16 data: a DB_TARGET_CONFIG, DB_TARGET_PARMS or
//   DB_TARGET_HW; for a delete the 64-byte target name.
// Parameters, hardware and deletes name the target "REN_RGN" (its REN, an
// underscore, its RGN; anything after a second underscore is ignored); a
// configuration carries its own name, RGN and REN and its server's name.
//
// A report is taken only from the server that manages the target: a target
// this server holds is changed only when it is remote and its stored server
// is the report's originator, and a new target is added only under the
// originator. Anything else is logged (KVXRQ198W) and ignored.
#pragma once
#include <cstdint>
#include <span>

#include "mora/co/task.h"

struct QUEUE_ENTRY;
struct DB_TARGET_CONFIG;
struct DB_TARGET_PARMS;
struct DB_TARGET_HW;

// Results besides 0 and the database's codes.
inline constexpr uint16_t AR_RC_SEVERE = 6;          // the caller ends the task
inline constexpr uint16_t AR_RC_NOT_APPLIED = 48;    // request in progress, list or database full, or routed on
inline constexpr uint16_t AR_RC_NO_SERVER = 52;      // the managing server RGN.RGN is not defined here
inline constexpr uint16_t AR_RC_NOT_SERVER = 53;     // ... but not as a server
inline constexpr uint16_t AR_RC_NO_DSU = 54;         // parameters or hardware of an undefined DSU name
inline constexpr uint16_t AR_RC_BAD_NAME = 55;       // no underscore, or an undefined DSU name
inline constexpr uint16_t AR_RC_BAD_OPERATION = 56;  // operation not in the table
inline constexpr uint16_t AR_RC_MALFORMED = 5;       // the vector does not hold what it announces

// The argument of a report, checked against the vector that carries it:
// the structure type and its data, copied out of the entry.
struct AR_ARGUMENT {
  uint32_t type;
  std::span<const uint8_t> data;  // `length` bytes of the vector
  const char* originator;         // the report's originator (64 bytes)
};

// Handles one registration report whose entry is `length` bytes long:
// 0 (also when switched off or nothing applied), 6, 48, 52 to 56, 5 for a
// vector that does not hold what it announces, or a database code.
uint16_t rq_autoreg_trg(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length);

// The operation table and its handlers (structure types 1 to 3).
using AR_HANDLER = uint16_t (*)(CO_CTX ctx, const uint32_t* operation, const AR_ARGUMENT* argument);
struct AR_FUNC {
  uint32_t code;
  AR_HANDLER handler;
};
extern const AR_FUNC autoreg_func_table[];
uint16_t autoreg_func_add(CO_CTX ctx, const uint32_t* operation, const AR_ARGUMENT* argument);
uint16_t autoreg_func_upd(CO_CTX ctx, const uint32_t* operation, const AR_ARGUMENT* argument);
uint16_t autoreg_func_del(CO_CTX ctx, const uint32_t* operation, const AR_ARGUMENT* argument);

// ---- merges (rhpt_autoreg_merge.cpp) --------------------------------------------------------
// Splits a REN_RGN name (64 bytes) into RGN and REN (8 bytes each, NUL
// padded), scanning in wide characters so that no multibyte character is
// cut: 0, 55 (no underscore; logged as `missing_msg` with the name) or 6.
uint16_t get_rgn_ren(CO_CTX ctx, const char* name, char* rgn, char* ren, uint16_t missing_msg);
// Merges an incoming configuration into the stored one: 0, 48 (hardware
// list full; the other fields are merged all the same) or 6 (no memory).
uint16_t get_trg_updates(CO_CTX ctx, DB_TARGET_CONFIG* stored, const DB_TARGET_CONFIG* incoming);
// Merge an incoming list into the stored one: 0, or 48 when the list is
// full (what was merged before stays in `stored`, which is not written).
uint16_t upd_parms(CO_CTX ctx, DB_TARGET_PARMS* stored, const DB_TARGET_PARMS* incoming);
uint16_t upd_hw(CO_CTX ctx, DB_TARGET_HW* stored, const DB_TARGET_HW* incoming);
// Removes the deletion entries of a list: 0 (or 6 without memory).
uint16_t remove_del_tksw(CO_CTX ctx, DB_TARGET_PARMS* parms);
void remove_del_tkhw(CO_CTX ctx, DB_TARGET_HW* hw);
