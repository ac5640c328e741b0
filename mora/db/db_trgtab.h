// The shared target table: TRG_CNTL, its target-name index and its DSU index
// in the shared segment MEM_nnnn, and the focal-point list in croca part 24.
//
// Every server process looks targets up by name, by the address RGN.REN of a
// distribution unit and by target number without touching a file: the table
// is a mirror of the fixed part (first 192 bytes) of every DB_TARGET_CONFIG
// record of the keyed file trgcfg, built once per segment generation from
// that file and kept in step by the target family (db_trgcfg.h).
//
// Areas (offsets from the start of the segment; N = num_trgs_allowed):
//   0             4        segment header (owned by the attach)
//   4             192 N    TRG_CNTL: entry of target number n at 4 + 192 (n-1)
//   4 + 192 N     8 N      target-name index: TRG_NAME_ELEM
//   4 + 200 N     4 N      DSU index: uint32_t target numbers
//
// TRG_CNTL entry (192 bytes, machine byte order):
//   0 target_name[64]  64 description[60]  124 rr.rgn[8]  132 rr.ren[8]
//   140 trg_acc_keys   144 type  145 os_code  146 mode  147 mob_status
//   148 windows[2]     164 log[3]  167 in_use (table only)
//   168 password[16]   184 status (table only: timer u16, active, byte)
//   188 srv_num
//
// Invariants (all under the DBR_MEM mutex):
//  1. Elements 0 .. num_trgs_actual-1 of the name index hold the numbers of
//     all used slots in ascending collation order of target name; of the DSU
//     index, the same numbers in ascending order of DSU text.
//  2. The elements from num_trgs_actual on (the free tails) hold the free
//     numbers in ascending order, identical in both indexes: the lowest free
//     number is handed out next, so a rebuild of the table from the file
//     gives the same table.
//  3. A slot is used exactly when its in_use mark is 1; only used slots are
//     found by any lookup (a free slot keeps its last bytes but is "not
//     found").
//  4. num_ltrg_actual counts the used entries with DB_TARGET_LOCAL, the server
//     target count those with DB_SERVER+DB_TARGET_REMOTE or DB_BASE_SYS.
//
// Locks: every function here runs, and every pointer into the table is used,
// only while the task holds the DBR_MEM mutex (dbr_in of a group-1 db_id).
// The exports take it themselves; db_get_trg_stat keeps it until the
// matching db_put_trg_stat.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"

// Type flags of a target (TRG_CNTL::type).
inline constexpr uint8_t DB_TARGET_UI = 0x01;
inline constexpr uint8_t DB_CLIENT = 0x02;
inline constexpr uint8_t DB_BASE_SYS = 0x04;
inline constexpr uint8_t DB_SERVER = 0x08;
inline constexpr uint8_t DB_MOBILE = 0x10;
inline constexpr uint8_t DB_TARGET_LOCAL = 0x20;
inline constexpr uint8_t DB_TARGET_REMOTE = 0x80;

// Mode flags of a target (TRG_CNTL::mode).
inline constexpr uint8_t DB_TGT_NO_MODE = 0x00;
inline constexpr uint8_t DB_TARGET_PULL = 0x01;
inline constexpr uint8_t DB_TARGET_PUSH = 0x02;
inline constexpr uint8_t DB_TARGET_FOCAL = 0x04;    // shown as MANAGER
inline constexpr uint8_t DB_TARGET_RTFOCAL = 0x08;  // shown as FOCAL: a focal point
inline constexpr uint8_t DB_TARGET_DISCONNECTED = 0x20;

// Operating-system code that admits any system in the list filter.
inline constexpr uint8_t DB_OS_ANY = 99;

// Server number stored for "no server" before the load resolves it.
inline constexpr uint32_t DB_NO_TARGET = 0xFFFFFFFFu;

inline constexpr size_t DB_TRG_NAME_LEN = 64;  // with its terminator
inline constexpr size_t DB_RR_LEN = 16;        // RGN 8 + REN 8
inline constexpr size_t DB_DSU_TEXT_LEN = 17;  // "%8.8s.%8.8s"

// Network address of a target: network name and name within the network,
// each NUL-padded and not terminated at 8 characters.
struct DB_RR {
  char rgn[8];
  char ren[8];
};
static_assert(sizeof(DB_RR) == 16);

// One time window: start and end time of day.
struct DB_TIME_OF_DAY {
  uint8_t hour, minute, second, spare;
};
struct DB_TIME_WINDOW {
  DB_TIME_OF_DAY start, end;
};
static_assert(sizeof(DB_TIME_WINDOW) == 8);

// The status part of an entry: lives only in the table.
struct TRG_STAT {
  uint16_t timer;   // seconds left
  uint8_t active;   // cleared when the timer runs out
  uint8_t status;   // as its owner writes it
};
static_assert(sizeof(TRG_STAT) == 4);

// One entry of TRG_CNTL, and the first 192 bytes of DB_TARGET_CONFIG.
struct TRG_CNTL {
  char target_name[64];
  char description[60];
  DB_RR rr;
  uint32_t trg_acc_keys;
  uint8_t type;
  uint8_t os_code;
  uint8_t mode;
  uint8_t mob_status;
  DB_TIME_WINDOW windows[2];  // the second is the distribution window
  uint8_t log[3];             // byte, logging level, byte
  uint8_t in_use;             // table only: 1 while the slot holds a target
  char password[16];          // never traced or logged
  TRG_STAT status;            // table only
  uint32_t srv_num;           // target number of the target's server
};
static_assert(sizeof(TRG_CNTL) == 192);
static_assert(offsetof(TRG_CNTL, description) == 64);
static_assert(offsetof(TRG_CNTL, rr) == 124);
static_assert(offsetof(TRG_CNTL, trg_acc_keys) == 140);
static_assert(offsetof(TRG_CNTL, type) == 144);
static_assert(offsetof(TRG_CNTL, os_code) == 145);
static_assert(offsetof(TRG_CNTL, mode) == 146);
static_assert(offsetof(TRG_CNTL, mob_status) == 147);
static_assert(offsetof(TRG_CNTL, windows) == 148);
static_assert(offsetof(TRG_CNTL, log) == 164);
static_assert(offsetof(TRG_CNTL, in_use) == 167);
static_assert(offsetof(TRG_CNTL, password) == 168);
static_assert(offsetof(TRG_CNTL, status) == 184);
static_assert(offsetof(TRG_CNTL, srv_num) == 188);

// One element of the target-name index.
struct TRG_NAME_ELEM {
  uint32_t number;
  uint32_t zero;
};
static_assert(sizeof(TRG_NAME_ELEM) == 8);

// The focal-point list, croca part 24.
struct DB_FOCAL_ENTRY {
  char target_name[64];
  char rr[16];  // RGN.REN
};
static_assert(sizeof(DB_FOCAL_ENTRY) == 80);
inline constexpr uint32_t DB_FOCAL_MAX = 8;
struct DB_FOCAL_LIST {
  uint32_t max;
  uint32_t count;
  DB_FOCAL_ENTRY entry[DB_FOCAL_MAX];
};
static_assert(sizeof(DB_FOCAL_LIST) == 648);

// ---- Exports (attach and release themselves, db_id 4) ----

// Target number of a name: 0, 0x2008 when no target has it (number untouched).
uint16_t db_get_trg_index(CO_CTX ctx, const char* name, uint32_t* number);
// The DB_TARGET_CONFIG record (as get_trg reads it, `len` bytes) of the target
// at address `rr` (RGN 8, REN 8): 0, 0x2002 when no target has it.
uint16_t db_trg_from_rr(CO_CTX ctx, const char* rr, void* rec, uint32_t len);
// db_trg_from_rr for n addresses under one attach, for a caller that looks
// up many at once (a routing pass, one per destination): address i lies at
// rrs + i * stride, and visit(arg, i, rc, rec) hears its code and, when it
// is 0, the target's 192-byte record as the table holds it (else rec is
// null). Visits run holding DBR_MEM: they must not call the database.
// Returns the attach's code; when it is not 0, no address was visited.
using DB_TRG_VISIT = void (*)(void* arg, uint16_t i, uint16_t rc, const TRG_CNTL* rec);
uint16_t db_trgs_from_rrs(CO_CTX ctx, const char* rrs, size_t stride, uint16_t n, DB_TRG_VISIT visit, void* arg);
// Name of the target's server into `srv` (64 bytes): 0, 0x2002.
uint16_t db_get_srv(CO_CTX ctx, const char* name, char* srv);
// Gives the target `old_name` the name `new_name`; its number, address and
// status part stay. 0, 0x2002 (no such target), 0x2003 (new name not valid),
// 0x2107, or the code of put_keyed.
uint16_t db_rename_trg(CO_CTX ctx, const char* old_name, const char* new_name);
// Reads the status part (4 bytes) and keeps DBR_MEM taken on success; the
// caller must call db_put_trg_stat next, without waiting on other processes.
uint16_t db_get_trg_stat(CO_CTX ctx, const char* name, void* stat);
// Writes the status part and releases DBR_MEM: 0, 0x2002, 0x2017.
uint16_t db_put_trg_stat(CO_CTX ctx, const char* name, const void* stat);
// Ages every status timer by `elapsed_s` seconds.
uint16_t db_time_trg_stat(CO_CTX ctx, uint16_t elapsed_s);

// ---- Inside an attach of group 1 ----

// Sizes the three areas for a new generation; always 0.
uint16_t alloc_trg(CO_CTX ctx);
// Loads the table from trgcfg into the zeroed areas: 0, 0x2009, 0x2107.
uint16_t init_trg(CO_CTX ctx);
// Sorts the DSU index (after the local routing name was set).
void sort_dsu(CO_CTX ctx);
// Capacity check of the load: 0, or 0x2015 after logging which limit.
// `reserve` slots (local and total) are kept back for the own target.
uint16_t check_trg_limits(CO_CTX ctx, const TRG_CNTL* rec, uint32_t n_trgs, uint32_t n_local,
                          uint32_t n_srv, uint16_t reserve);

// Name -> number: 0, 0x2008 when no used slot has the name.
uint16_t get_trg_index(CO_CTX ctx, const char* name, uint32_t* number);
// Number -> name (64 bytes): 0, 0x2008 when the number is out of range or the
// slot is free.
uint16_t get_trg_name(CO_CTX ctx, char* name, uint32_t number);
// Name of the server of target `name` into `srv` (64 bytes): 0, 0x2002.
uint16_t get_srv_name(CO_CTX ctx, const char* name, char* srv);
// The entry of the target at address `rr` (16 bytes; an RGN of zeros means
// this server's own network): 0, 0x2002.
uint16_t trg_from_rr(CO_CTX ctx, const char* rr, TRG_CNTL** entry);
