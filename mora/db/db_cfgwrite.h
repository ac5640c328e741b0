// Configuration record families: the base configuration (db_id 0, the
// shared record `bn_cfg`), the SNA/DS configuration (db_id 3, file
// "snadscfg") and the user configuration (db_id 8, file "user_config"),
// with the text writers that render each record as the lines of its file.
//
// Records that leave the process (files through their text, the shared
// control area):
//   DB_SNADS_CFG (12 bytes): 0 origin hop count u16, 2 maximum CRMU u16,
//     4 transmission hold time u32, 8 allocation failure retry time u32.
//   USER_AUTH_CONFIG (24 bytes): three groups of 8 bytes, USER, PREP, ADMN;
//     in each: configuration, preparation, change management (bit set),
//     distribution, transmission queue, system, target scope, one spare.
//   BN_CFG: mora/co/cfg.h (4640 bytes, owned by the base library).
//
// Rewriting "qlon.cfg" (put_new_cfg) replaces only the lines of the keywords
// its writer owns; every other line of the file - comments, protocol, port
// and dial entries, the keywords the writer does not print - stays as it was.
//
// Locks: db_id 0 and 3 under "DBRFILE", db_id 8 under "DBR_MEM" (taken by
// the record API). put_cfg replaces the shared record under "DBRFILE" only:
// a process that reads it directly sees the change at once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "mora/co/task.h"

struct DB_SNADS_CFG {
  uint16_t origin_hop_count;
  uint16_t max_crmu;
  uint32_t trans_hold_time;
  uint32_t alloc_retry_time;
};
static_assert(sizeof(DB_SNADS_CFG) == 12 && offsetof(DB_SNADS_CFG, trans_hold_time) == 4 &&
              offsetof(DB_SNADS_CFG, alloc_retry_time) == 8);

// The rights of one user class.
struct USER_AUTH_CLASS {
  uint8_t config;   // 0 NONE, 1 VIEW, 2 MODIFY
  uint8_t prep;     // 0 NONE, 1 VIEW, 2 MODIFY
  uint8_t cm;       // UA_CM_* bits
  uint8_t dist;     // 0 NONE, 1 SEND, 2 RETRIEVE, 3 ALL
  uint8_t tcq;      // 0 NONE, 1 VIEW, 2 MODIFY
  uint8_t system;   // 0 NONE, 1 VIEW, 2 MODIFY
  uint8_t target;   // 0 ALL, 1 OWN_TARGET
  uint8_t spare;
};
struct USER_AUTH_CONFIG {
  USER_AUTH_CLASS user;
  USER_AUTH_CLASS prep;
  USER_AUTH_CLASS admn;
};
static_assert(sizeof(USER_AUTH_CONFIG) == 24 && offsetof(USER_AUTH_CONFIG, prep) == 8 &&
              offsetof(USER_AUTH_CONFIG, admn) == 16);

// Change-management rights.
inline constexpr uint8_t UA_CM_INSTALL = 1;
inline constexpr uint8_t UA_CM_EXEC = 2;
inline constexpr uint8_t UA_CM_AUTH = 4;
inline constexpr uint8_t UA_CM_ACT = 8;

// Record-API families (operations table slots).
uint16_t get_cfg(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t put_cfg(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t get_scf(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t put_scf(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t get_ucf(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t put_ucf(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);

// Text writers (a whole record each).
uint32_t unparse_cfg(CO_CTX ctx, std::string& text, const void* record, uint32_t length);
uint32_t unparse_scf(CO_CTX ctx, std::string& text, const void* record, uint32_t length);
uint32_t unparse_ucf(CO_CTX ctx, std::string& text, const void* record, uint32_t length);

// Writes the base configuration record (4640 bytes) to "qlon.cfg" with the
// reduced line set of the database migration, keeping every other line of
// the file, and copies it into the shared record. DBE_REPLACED on success,
// DBE_SMALL_BUFFER for a short record, else the write's code (the file and
// the shared record are then unchanged).
uint16_t put_new_cfg(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
