// Target configuration records of the keyed file trgcfg, and the families of
// the record API that serve them: db_id 4 (trg, DB_TARGET_CONFIG), 5 (prm,
// DB_TARGET_PARMS), 11 (thw, DB_TARGET_HW) and 32 (sht, shared tokens, laid
// out as DB_TARGET_PARMS); and the read-only view db_id 7 (ua, DB_USER_AUTH),
// the authority that the operating system's groups give a user.
//
// Every record of a target is filed under the 12-byte key {db_id, target
// number, piece}; the structures start with the target name, which the key
// codecs turn into the number. The trg family is the only writer of the
// shared target table (db_trgtab.h): each add, change and delete of a
// DB_TARGET_CONFIG record updates the table, both indexes, the counts and the
// focal-point list in the same call, and reads of at most 192 bytes are
// served from the table.
//
// DB_TARGET_CONFIG (21724 bytes):
//   0 fixed part = TRG_CNTL (192)   192 server_name[64]   256 lan_address[32]
//   288 customer[60]   348 contact_name[60]   408 contact_phone[32]
//   440 manager_name[60]   500 manager_address[200]   700 num_hw u16
//   702 network_config (CFG_PROTOCOL, 286)   988 hw[128] (name 81, value 81)
// DB_TARGET_PARMS (62812 bytes, the callers' buffer size): target_name[64],
//   64 num_parms u16, 68 parm[1000] (name 12, value 50), then spare bytes.
// DB_TARGET_HW (20804 bytes): target_name[64], 64 num_hw u16, 68 hw[128].
// DB_USER_AUTH (db_id 7, 34 bytes, built on each read, never stored):
//   0 user_name[16]   16 second_name[16]   32 third (one character)
//   33 level (2 administrator, 1 builder, 0 user).
//
// Locks: all family functions run inside the record API's attach of group 1
// (DBR_MEM held by the task).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/cfg.h"
#include "mora/co/task.h"
#include "mora/db/db_trgtab.h"

struct DB_HW_PARM {
  char name[81];
  char value[81];
};
static_assert(sizeof(DB_HW_PARM) == 162);

inline constexpr uint16_t DB_MAX_HW_PARMS = 128;
inline constexpr uint16_t DB_MAX_TRG_PARMS = 1000;

struct DB_TARGET_CONFIG {
  TRG_CNTL fixed;              // also the target's table entry
  char server_name[64];        // empty: the target is its own server
  char lan_address[32];
  char customer[60];
  char contact_name[60];
  char contact_phone[32];
  char manager_name[60];
  char manager_address[200];
  uint16_t num_hw;             // 0 .. 128
  CFG_PROTOCOL network_config; // prot_type and protocol address
  DB_HW_PARM hw[DB_MAX_HW_PARMS];
};
static_assert(sizeof(DB_TARGET_CONFIG) == 21724);
static_assert(offsetof(DB_TARGET_CONFIG, server_name) == 192);
static_assert(offsetof(DB_TARGET_CONFIG, lan_address) == 256);
static_assert(offsetof(DB_TARGET_CONFIG, customer) == 288);
static_assert(offsetof(DB_TARGET_CONFIG, contact_name) == 348);
static_assert(offsetof(DB_TARGET_CONFIG, contact_phone) == 408);
static_assert(offsetof(DB_TARGET_CONFIG, manager_name) == 440);
static_assert(offsetof(DB_TARGET_CONFIG, manager_address) == 500);
static_assert(offsetof(DB_TARGET_CONFIG, num_hw) == 700);
static_assert(offsetof(DB_TARGET_CONFIG, network_config) == 702);
static_assert(offsetof(DB_TARGET_CONFIG, hw) == 988);

// The file key {db_id, target number, piece 0} of every record of trgcfg.
struct TRG_FILE_KEY {
  uint32_t db_id;
  uint32_t number;
  uint32_t piece;
};
static_assert(sizeof(TRG_FILE_KEY) == 12);

inline TRG_FILE_KEY trg_file_key(int32_t db_id, uint32_t number) {
  return {static_cast<uint32_t>(db_id), number, 0};
}

struct DB_TRG_PARM {
  char name[12];   // at most 11 characters
  char value[50];  // at most 49 characters
};
static_assert(sizeof(DB_TRG_PARM) == 62);

// Installation parameters of a target (db_id 5); the shared tokens (db_id 32)
// have the same layout under the server's own target name. The spare tail
// makes the structure as long as the buffers the callers pass and the record
// API's fixed put length, so no read or write runs past the structure.
struct DB_TARGET_PARMS {
  char target_name[64];
  uint16_t num_parms;  // 0 .. 1000
  uint8_t reserved[2];
  DB_TRG_PARM parm[DB_MAX_TRG_PARMS];
  uint8_t spare[744];
};
static_assert(sizeof(DB_TARGET_PARMS) == 62812);
static_assert(offsetof(DB_TARGET_PARMS, num_parms) == 64);
static_assert(offsetof(DB_TARGET_PARMS, parm) == 68);

// Hardware parameters of a target (db_id 11).
struct DB_TARGET_HW {
  char target_name[64];
  uint16_t num_hw;  // 0 .. 128
  uint8_t reserved[2];
  DB_HW_PARM hw[DB_MAX_HW_PARMS];
};
static_assert(sizeof(DB_TARGET_HW) == 20804);
static_assert(offsetof(DB_TARGET_HW, hw) == 68);

// The authority of an operating-system user (db_id 7). The names are copied
// as given: not terminated when they fill their 16 bytes.
struct DB_USER_AUTH {
  char user_name[16];
  char second_name[16];
  char third;     // the first character of the key's third string
  uint8_t level;  // CO_AUTH_ADMIN, CO_AUTH_BUILDER or CO_AUTH_USER
};
static_assert(sizeof(DB_USER_AUTH) == 34);
static_assert(offsetof(DB_USER_AUTH, second_name) == 16);
static_assert(offsetof(DB_USER_AUTH, third) == 32);
static_assert(offsetof(DB_USER_AUTH, level) == 33);

// Selection of init_list_trg.
struct DB_TRG_SELECT {
  char name_filter[64];  // empty, a name, or a prefix ended by '*'
  uint8_t type_mask;     // 0: no type filter
  uint8_t reserved;
  uint8_t mode_mask;     // 0: no mode filter
  uint8_t os_filter;     // operating-system filter on when not 0
  uint16_t os_mask1;     // bit n admits system code n (0 .. 15)
  uint16_t os_mask2;     // bit n admits system code 16 + n
  char server_name[64];  // empty: no server filter
  uint16_t excl_mode;    // 1: list the names that do not begin with the filter
};
static_assert(sizeof(DB_TRG_SELECT) == 138);
static_assert(offsetof(DB_TRG_SELECT, mode_mask) == 66);
static_assert(offsetof(DB_TRG_SELECT, os_mask1) == 68);
static_assert(offsetof(DB_TRG_SELECT, server_name) == 72);
static_assert(offsetof(DB_TRG_SELECT, excl_mode) == 136);

// Smallest list block of init_list_trg and init_list_prm.
inline constexpr uint16_t DB_TRG_LIST_SIZE = 420;

// ---- Families of the record API (db_ops). `key` points to a pointer to the
// target name (or to a record that begins with it).

uint16_t get_trg(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);
uint16_t put_trg(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);
uint16_t del_trg(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t init_list_trg(CO_CTX ctx, void* sel, void* block, uint32_t block_size);
uint16_t get_more_trg(CO_CTX ctx, void* block, void* rec, uint32_t len);
uint16_t start_list_trg(CO_CTX ctx, void* sel, void* area, uint32_t area_size, uint16_t* count);
uint16_t get_next_trg(CO_CTX ctx, void* area, uint16_t pos, void* rec, uint32_t len);

uint16_t get_prm(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);
uint16_t put_prm(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);
uint16_t del_prm(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t init_list_prm(CO_CTX ctx, void* sel, void* block, uint32_t block_size);
uint16_t get_more_prm(CO_CTX ctx, void* block, void* rec, uint32_t len);

uint16_t get_thw(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);
uint16_t put_thw(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);
uint16_t del_thw(CO_CTX ctx, uint32_t key_kind, void* key);

uint16_t get_sht(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);
uint16_t put_sht(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);
uint16_t del_sht(CO_CTX ctx, uint32_t key_kind, void* key);

// `key` points to three string pointers: the user name, the second name and
// a third string (null pointers count as empty). Fills as much of
// DB_USER_AUTH as `len` holds whole parts of: 0, or 0x2002 when the user has
// no authority (the record is filled all the same).
uint16_t get_ua(CO_CTX ctx, uint32_t key_kind, void* key, void* rec, uint32_t len);

// The message log level of a target (0 minimal, 1 normal, 2 diagnostic)
// from its entry in the task's current view of the target table, under
// DBR_MEM: the base library's per-target log level
// (co_log_register_trg_level). Returns 0 with the level, DBE_NOT_FOUND for a
// target the table does not hold, DBE_NO_MEMORY while the task has no view
// of the table (not attached, or its view dropped by the database signal:
// its next database call maps the current one).
uint16_t db_trg_log_level(CO_CTX ctx, const char* target, uint16_t* level);

// Registers the library's build date and time with the base library
// (library number 4); called at a task's first attach and by the migration.
void db_ver_reg(CO_CTX ctx);
