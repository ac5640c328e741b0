// CM status records: the change-management status of one change file on one
// target (db_id 10), stored twice in the keyed file `cmstatus` so that both
// questions are answered with one record read: a BY_TRG record per target
// and a BY_CAT record per change file.
//
// File key (12 bytes): 0 kind (1 BY_TRG, 2 BY_CAT)  4 target number (BY_TRG)
// or CF number (BY_CAT)  8 piece number. Data parts are raw bytes in machine
// order (no descriptor list).
//
// BY_TRG data: 38-byte entries (cms_rec) in the order they were added:
//   0 cat_index u16 (0xFFFF free)  2 status byte  3 zero[3]  6 status data[32]
// A deleted entry is marked free and reused first; the record grows only
// when none is free and goes only with its target. A new record is 50 bytes.
// BY_CAT data: u32 entries, bits 8..31 target number, 0..7 status byte, in
// the order they were added; a deleted entry is taken out, and the record
// goes with its last entry. A new record is 16 bytes.
//
// Invariant: every used BY_TRG entry (t, c, s) has the entry (t, s) in the
// BY_CAT record of c, and every BY_CAT entry its BY_TRG entry; every write
// changes both inside one transaction on db_id 10.
//
// Default status: a change file whose catalog cf_flags has 0x20, or any
// change file when AUTHORIZE is ALL, counts as authorised (0x80) on every
// local target without a stored status. Nothing is stored for it.
//
// Locks: the family functions run inside the record API's attach (DBR_MEM);
// del_target_cms inside the target delete's; the exports attach themselves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/task.h"

inline constexpr uint32_t CMS_KIND_BY_TRG = 1;
inline constexpr uint32_t CMS_KIND_BY_CAT = 2;
inline constexpr uint16_t CMS_FREE = 0xFFFF;
inline constexpr uint8_t CMS_NO_STATUS = 15;      // db_cm_by_cat: no status for the target
inline constexpr uint8_t CMS_AUTHORISED = 0x80;   // status flag: authorised
inline constexpr uint8_t CMS_FAILED = 0x20;       // status flag: last operation failed

// The CM status record of db_get / db_put / db_del (176 bytes).
struct CM_STATUS {
  char target[64];
  dc_glob glob;
  uint8_t status;
  uint8_t zero[3];      // not kept: read back as zero
  uint8_t data[32];     // status data of report services; data[8] (byte 152) the change-file kind
};
static_assert(sizeof(CM_STATUS) == 176 && offsetof(CM_STATUS, glob) == 64 && offsetof(CM_STATUS, status) == 140 &&
              offsetof(CM_STATUS, data) == 144);
inline constexpr size_t CMS_KIND_OFF = 152;

// The key argument of get_cms, put_cms and del_cms points to this pair.
struct CMS_KEY {
  const char* target;
  const dc_glob* glob;
};

// One BY_TRG entry.
struct cms_rec {
  uint16_t cat_index;
  uint8_t status;
  uint8_t zero[3];
  uint8_t data[32];
};
static_assert(sizeof(cms_rec) == 38 && offsetof(cms_rec, data) == 6);

// The file key of `cmstatus`.
struct CMS_FILE_KEY {
  uint32_t kind;
  uint32_t number;
  uint32_t piece;
};
static_assert(sizeof(CMS_FILE_KEY) == 12);

// --- Exports ------------------------------------------------------------

// Removes every status of a change file (before it is uncatalogued): 0, also
// when it has no entry or no status; else the failed step's code, rolled back.
uint16_t db_del_cf_cms(CO_CTX ctx, const dc_glob* glob);
// The status of every target for one change file: byte p of list is the
// status of target number p, 15 without one (after the default status).
// 0; 0x2002 no catalog entry; 0x2013 more entries than list_len.
uint16_t db_cm_by_cat(CO_CTX ctx, const dc_glob* glob, uint8_t* list, uint32_t list_len);
// The statuses of one target: element i = CF number * 256 + status of the
// record's entry i (free entries are not written); *count = entries, free
// ones included. 0; 0x2002 no target or no record; 0x2013 list too short.
uint16_t db_cm_by_trg(CO_CTX ctx, const char* target, uint32_t* list, uint32_t list_len_bytes, uint32_t* count);

// --- Family functions (db_id 10) ----------------------------------------------

uint16_t get_cms(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t put_cms(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t del_cms(CO_CTX ctx, uint32_t key_kind, void* key);

// --- Inside the library ------------------------------------------------------------

// Entry of cf among a BY_TRG record's entries: 0 and its offset; 0x2002 with
// the first free entry's offset, or len when none is free.
uint16_t find_cms(CO_CTX ctx, const uint8_t* entries, uint32_t len, uint16_t cf_num, uint32_t* offset);
uint16_t put_cm_by_cat(CO_CTX ctx, uint32_t trg_num, uint16_t cf_num, uint8_t status);
uint16_t del_cm_by_cat(CO_CTX ctx, uint32_t trg_num, uint16_t cf_num);
uint16_t del_cm_by_trg(CO_CTX ctx, uint32_t trg_num, uint16_t cf_num);
// The statuses of a target that is being deleted (called by the target
// delete, inside its attach): 0 also when there is none.
uint16_t del_target_cms(CO_CTX ctx, const char* target);
// Segment load: nothing of this type is held in shared memory.
uint16_t init_cms(CO_CTX ctx);
// True when the change file has a BY_CAT record (the catalog delete refuses).
bool cms_by_cat_exists(CO_CTX ctx, uint16_t cf_num);
