// The server database library kvxdb: its exports, return codes, record-type
// numbers and the attach layouts that other libraries read.
//
// A caller names the kind of record by its record type (`db_id`, 0 to 33)
// and gets, puts, deletes or lists records; every export attaches the task
// (dbr_in), hands the call to the record family of the type through the
// operations table, and detaches (dbr_out). See mora/db/README.md.
//
// Shared layouts owned here (fixed; checked by static_assert):
//
//   DBR_CNTL (150672 bytes, part 3 of the shared control area):
//     0 mem_gen   4 info_gen   8 num_trgs_actual   12 num_ltrg_actual
//     16 num_srv_actual   20 num_cats_actual   24 num_trgs_allowed
//     28 num_ltrg_allowed   32 num_cats_allowed   36 num_cats_inited
//     40 trg_cat_length   44 trg_cntl_name_len   48 trg_cntl_dsu_len
//     52 cat_cntl_length   56 dist_cat_length   60 finitialized u16
//     64 fwrite_in_prog u16   66 text_consistent u16   68 local_ren[8]
//     76 db_gen[34]   212 num_groups   216 num_dyn_groups
//     220 iocb[9] (16716 each: userreq, trgcfg, users, auth, cmstatus,
//         trggrp, catalog, snacorr, dyntggrp)
//     150664 corr_seq   150668 corr_date
//   iocb (16716 bytes): 0 initialized  4 filename[256]  260 db_id
//     264 use_count u16  266 max_rec_len u16  268 recbuf_len
//     272 fdl[5] (12 bytes each)  332 recbuf[16384]
//   MEM_nnnn segment: 0 initialised flag, 1..3 reserved, 4.. areas 1 to 5.
//
// Invariants:
//  1. Numbers in DBR_CNTL and the segment are in machine byte order and
//     hold offsets or counts, never addresses (each process maps them at its
//     own address). The field descriptor entries' data field stays 0: the
//     record layer builds its per-call descriptor lists in process memory.
//  2. DBR_TCB is per task (process memory); its first six pointers are the
//     task's view of the segment, which the base library's co_db_free_mem
//     clears (through this library's releaser) when the database
//     configuration signal moves.
//
// Locks: DBR_CNTL's group-1 fields, the iocbs and the segment are read and
// written under "DBR_MEM"; the text-files-consistent flag under "DBRFILE".
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/co_rc.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"  // the return codes of the exports

struct CFILE_PSP;
struct CO_SEM_REC;
struct DIST_CAT;  // catalog table slots (shared catalog table)
struct CAT_CNTL;  // catalog index elements
struct TRG_CNTL;  // target table slots

// ---- record types (db_id) --------------------------------------------------
inline constexpr int32_t DB_CFG = 0;    // base configuration record
inline constexpr int32_t DB_RTE = 1;    // routing table
inline constexpr int32_t DB_SCN = 2;    // SNA/DS connections
inline constexpr int32_t DB_SCF = 3;    // SNA/DS configuration
inline constexpr int32_t DB_TRG = 4;    // target configuration
inline constexpr int32_t DB_PRM = 5;    // target parameters
inline constexpr int32_t DB_TG = 6;     // target groups
inline constexpr int32_t DB_UA = 7;     // authority of an operating-system user
inline constexpr int32_t DB_UCF = 8;    // user configuration
inline constexpr int32_t DB_CAT = 9;    // catalog
inline constexpr int32_t DB_CMS = 10;   // CM status
inline constexpr int32_t DB_THW = 11;   // target hardware
inline constexpr int32_t DB_RQR = 17;   // request records
inline constexpr int32_t DB_RQF = 18;   // request function records
inline constexpr int32_t DB_FAN = 19;   // fan-out records
inline constexpr int32_t DB_RQD = 20;   // request destination records
inline constexpr int32_t DB_RQT = 21;   // request target records
inline constexpr int32_t DB_USR = 22;   // users
inline constexpr int32_t DB_APR = 23;   // authorization profiles
inline constexpr int32_t DB_TAK = 24;   // target access keys
inline constexpr int32_t DB_DAK = 25;   // data access keys
inline constexpr int32_t DB_PRD = 26;   // products
inline constexpr int32_t DB_FST = 27;   // filesets
inline constexpr int32_t DB_COI = 28;   // correlators by SNA correlator
inline constexpr int32_t DB_COO = 29;   // correlators by request id
inline constexpr int32_t DB_RQV = 30;   // request verify records
inline constexpr int32_t DB_DTG = 31;   // dynamic target groups
inline constexpr int32_t DB_SHT = 32;   // short target records
inline constexpr int32_t DB_IDS = 34;   // number of record types

// Semaphore groups.
inline constexpr uint16_t DB_GROUP_FILE = 0;  // "DBRFILE": text files
inline constexpr uint16_t DB_GROUP_MEM = 1;   // "DBR_MEM": keyed files and shared segment

// ---- keyed files -----------------------------------------------------------
inline constexpr int kDbFiles = 9;
inline constexpr uint16_t kDbMaxRecLen = 16000;    // one engine record, key and data
inline constexpr int32_t kDbRecBufLen = 16384;     // engine record buffer of a file

// One field descriptor of a keyed file's list (the engine's datalist in the
// form kept in shared memory). The list ends with type 'E'.
struct DB_FIELD_DESC {
  char type;          // 'B', 'L', ... ; 'E' ends the list
  char keytype;       // key type, or 'N'
  char dup;           // 'U' unique, 'D' duplicates, 'N' no key
  uint8_t reserved1;
  uint16_t len;       // field length; 0 for the data part (set per call)
  uint8_t keyno;      // key number, 0 for none
  uint8_t reserved2;
  uint32_t data;      // always 0 here (see invariant 1)
};
static_assert(sizeof(DB_FIELD_DESC) == 12 && offsetof(DB_FIELD_DESC, len) == 4 &&
              offsetof(DB_FIELD_DESC, keyno) == 6 && offsetof(DB_FIELD_DESC, data) == 8);

// File control block of one keyed file, shared by all processes.
struct iocb {
  uint32_t initialized;
  char filename[256];
  int32_t db_id;             // the file's db_id
  uint16_t use_count;        // open handles machine-wide
  uint16_t max_rec_len;      // 16000
  int32_t recbuf_len;        // 16384
  DB_FIELD_DESC fdl[5];
  uint8_t recbuf[kDbRecBufLen];
};
static_assert(sizeof(iocb) == 16716 && offsetof(iocb, filename) == 4 && offsetof(iocb, db_id) == 260 &&
              offsetof(iocb, use_count) == 264 && offsetof(iocb, max_rec_len) == 266 &&
              offsetof(iocb, recbuf_len) == 268 && offsetof(iocb, fdl) == 272 && offsetof(iocb, recbuf) == 332);

// Index of each file's iocb in DBR_CNTL and of its idxfp in DBR_TCB.
enum DbFile : int {
  DBF_USERREQ = 0,
  DBF_TRGCFG,
  DBF_USERS,
  DBF_AUTH,
  DBF_CMSTATUS,
  DBF_TRGGRP,
  DBF_CATALOG,
  DBF_SNACORR,
  DBF_DYNTGGRP,
};

// The shared database control area (part 3 of the shared control area).
struct DBR_CNTL {
  uint32_t mem_gen;            // generation: the segment is "MEM_%4.4lu" of it
  uint32_t info_gen;           // mem_gen at the last sizing
  uint32_t num_trgs_actual;
  uint32_t num_ltrg_actual;
  uint32_t num_srv_actual;     // server targets
  uint32_t num_cats_actual;
  uint32_t num_trgs_allowed;
  uint32_t num_ltrg_allowed;
  uint32_t num_cats_allowed;
  uint32_t num_cats_inited;
  uint32_t trg_cat_length;     // area 1 TRG_CNTL
  uint32_t trg_cntl_name_len;  // area 2 target-name index
  uint32_t trg_cntl_dsu_len;   // area 3 DSU index
  uint32_t cat_cntl_length;    // area 4 CAT_CNTL
  uint32_t dist_cat_length;    // area 5 DIST_CAT
  uint16_t finitialized;
  uint16_t reserved;
  uint16_t fwrite_in_prog;     // 1 while a group-1 write call runs
  uint16_t text_consistent;    // 1 once interrupted text-file writes were resolved
  char local_ren[8];           // REN of this server's own target
  uint32_t db_gen[DB_IDS];     // change counter per db_id
  uint32_t num_groups;
  uint32_t num_dyn_groups;
  struct iocb iocb[kDbFiles];
  uint32_t corr_seq;           // correlator sequence
  uint8_t corr_date[4];        // {u16 year, u8 month, u8 day}
};
static_assert(sizeof(DBR_CNTL) == 150672);
static_assert(offsetof(DBR_CNTL, info_gen) == 4 && offsetof(DBR_CNTL, num_cats_actual) == 20 &&
              offsetof(DBR_CNTL, num_trgs_allowed) == 24 && offsetof(DBR_CNTL, num_cats_allowed) == 32 &&
              offsetof(DBR_CNTL, trg_cat_length) == 40 && offsetof(DBR_CNTL, dist_cat_length) == 56 &&
              offsetof(DBR_CNTL, finitialized) == 60 && offsetof(DBR_CNTL, fwrite_in_prog) == 64 &&
              offsetof(DBR_CNTL, text_consistent) == 66 && offsetof(DBR_CNTL, local_ren) == 68 &&
              offsetof(DBR_CNTL, db_gen) == 76 && offsetof(DBR_CNTL, num_groups) == 212 &&
              offsetof(DBR_CNTL, num_dyn_groups) == 216 && offsetof(DBR_CNTL, iocb) == 220 &&
              offsetof(DBR_CNTL, corr_seq) == 150664 && offsetof(DBR_CNTL, corr_date) == 150668);
static_assert(offsetof(DBR_CNTL, iocb) + DBF_TRGCFG * sizeof(struct iocb) == 16936 &&
              offsetof(DBR_CNTL, iocb) + DBF_DYNTGGRP * sizeof(struct iocb) == 133948);

// Header of the shared segment MEM_nnnn; the five areas follow at 4.
struct DB_SEG_HDR {
  uint8_t initialised;  // 1 once the tables were loaded into this segment
  uint8_t reserved[3];
};
static_assert(sizeof(DB_SEG_HDR) == 4);

// A task's handle of one keyed file.
struct idxfp {
  CFILE_PSP* cfile;    // engine open context, tag "CFILE_PSP"
  struct iocb* iocb;   // null while the task has the file closed
  int32_t use_count;   // nested opens in this task
};

// The task's attach block (task memory, tag "DBR__TCB"; TCB dbr_data).
struct DBR_TCB {
  DIST_CAT* dist_cat;         // area 5 in the task's view of the segment
  CAT_CNTL* cat_cntl;         // area 4
  TRG_CNTL* trg_cntl;         // area 1
  void* dsu_index;            // area 3
  void* name_index;           // area 2
  uint8_t* seg_base;          // the task's view of MEM_nnnn, null when none
  CO_SEM_REC* sem[2];         // DBRFILE, DBR_MEM; null until opened
  int32_t trans_in_prog[2];   // per group: a caller transaction keeps the semaphore
  struct idxfp* catalog;             // handle of file catalog
  DBR_CNTL* cntl;             // part 3 of the shared control area
  uint16_t sem_index;         // semaphore group of the current call
  int32_t cat_entry_len;      // 168, set at every group-1 attach
  uint16_t occurrences[25];   // work counters of the text parser
  uint8_t stat_read_pending;  // set by db_get_trg_stat
  uint8_t migration;          // set by the migration
  struct idxfp* userreq;
  struct idxfp* users;
  struct idxfp* auth;
  struct idxfp* cmstatus;
  struct idxfp* trggrp;
  struct idxfp* trgcfg;
  struct idxfp* snacorr;
  struct idxfp* dyntggrp;
  struct idxfp idxfp[kDbFiles];  // in DbFile order
  uint16_t trans_flags[DB_IDS];  // an engine transaction of this task is open on the db_id's file
  int32_t start_trans_id;     // db_id of the open caller transaction, -1 none
  uint8_t sem_held[2];        // this task holds the group's semaphore
  // The message filter's last answer (db_trg_log_level): the level of
  // `log_target`, good while the segment generation and the target table's
  // change counter are those it was read at.
  char log_target[64];
  uint32_t log_gens[2];       // mem_gen, db_gen[DB_TRG]
  uint16_t log_level;
  uint8_t log_valid;
};
static_assert(offsetof(DBR_TCB, dist_cat) == 0 && offsetof(DBR_TCB, seg_base) == 5 * sizeof(void*));

// The task's attach block, null while the task never attached.
inline DBR_TCB* db_tcb(CO_CTX ctx) { return co_tcb(ctx)->dbr_data; }

// ---- exports -----------------------------------------------------------------
// Arguments behind db_id go to the family function of the type unchanged;
// each family says what they mean.
uint16_t db_get(CO_CTX ctx, int32_t db_id, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t db_put(CO_CTX ctx, int32_t db_id, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t db_del(CO_CTX ctx, int32_t db_id, uint32_t key_kind, void* key);
uint16_t db_start_list(CO_CTX ctx, int32_t db_id, void* selection, void* list, uint32_t list_size,
                       uint16_t* count, uint16_t* index);
uint16_t db_get_next(CO_CTX ctx, int32_t db_id, void* list, uint16_t count, uint16_t* index, void* buffer,
                     uint32_t length);
uint16_t db_init_list(CO_CTX ctx, int32_t db_id, void* selection, void* state, uint32_t state_len);
uint16_t db_get_more(CO_CTX ctx, int32_t db_id, void* state, void* buffer, uint32_t length);
// The record-type text of db_id into text (at least 128 bytes); empty for a
// type without one. Needs no attach.
void db_get_type_str(CO_CTX ctx, int32_t db_id, char* text);

// Caller transactions over one keyed file.
uint16_t db_start_trans(CO_CTX ctx, int32_t db_id);
uint16_t db_commit(CO_CTX ctx, int32_t db_id);
uint16_t db_rollback(CO_CTX ctx, int32_t db_id);
