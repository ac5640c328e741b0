// Users, authorization profiles and the target and data access key tables:
// users in the keyed file `users` (db_id 22), profiles and the two access
// key tables in `auth` (db_id 23, 24, 25).
//
// Keys (24 bytes): db_id (u32), name[16] zero-padded, piece number. Each
// access key table is one record whose key holds its db_id and an empty name.
//
// USER_DEFINITION (1236 bytes):
//   0 name[16]  16 deleted u32  20 password[16]  36 (not stored)
//   40 descr[60]  100 profile[16]  116 tak u32  120 dak u32  124 all_trg u16
//   126 excl_trg u16  128 last_seqno u32  132 first failed login (seconds)
//   136 last failed login date, 140 time  144 fail_name[64]
//   208 attempts_left u16  210 num_trgs u16  212 trgs[16][64]
// AUTH_PROFILE (28 bytes): name[16], flags[12].
// ak_table (2432 bytes): 32 entries of short_name[12], acc_key u32, descr[60].
// Access key cache: parts 13 (target keys) and 14 (data keys) of the shared
// control area, each DB_AK_CACHE {loaded u32, ak_table}.
//
// Invariants:
//   1. A user record never leaves the file: del_usr marks it deleted, and a
//      put of the same name re-creates it with the stored last_seqno, so the
//      numbering of that user's requests goes on.
//   2. A cache whose loaded flag is set holds the table of the file; every
//      successful put refreshes it, a failed put leaves it alone.
//   3. The password field is stored as the caller passes it and is never
//      traced, logged or copied anywhere but into the caller's buffer.
//
// Locks: every function runs attached with DBR_MEM held; the caches are
// filled and refreshed only under it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/date.h"
#include "mora/co/task.h"

inline constexpr int DB_USR_MAX_TRGS = 16;

struct USER_DEFINITION {
  char name[16];
  uint32_t deleted;
  char password[16];
  uint8_t reserved[4];
  char descr[60];
  char profile[16];
  uint32_t tak;             // one bit per key of the target access key table
  uint32_t dak;             // one bit per key of the data access key table
  uint16_t all_trg;
  uint16_t excl_trg;
  uint32_t last_seqno;
  int32_t first_fail_time;
  mrx_date last_fail_date;
  mrx_time last_fail_time;
  char fail_name[64];
  uint16_t attempts_left;
  uint16_t num_trgs;
  char trgs[DB_USR_MAX_TRGS][64];
};
static_assert(sizeof(USER_DEFINITION) == 1236);
static_assert(offsetof(USER_DEFINITION, deleted) == 16);
static_assert(offsetof(USER_DEFINITION, password) == 20);
static_assert(offsetof(USER_DEFINITION, descr) == 40);
static_assert(offsetof(USER_DEFINITION, profile) == 100);
static_assert(offsetof(USER_DEFINITION, tak) == 116);
static_assert(offsetof(USER_DEFINITION, dak) == 120);
static_assert(offsetof(USER_DEFINITION, all_trg) == 124);
static_assert(offsetof(USER_DEFINITION, excl_trg) == 126);
static_assert(offsetof(USER_DEFINITION, last_seqno) == 128);
static_assert(offsetof(USER_DEFINITION, first_fail_time) == 132);
static_assert(offsetof(USER_DEFINITION, last_fail_date) == 136);
static_assert(offsetof(USER_DEFINITION, last_fail_time) == 140);
static_assert(offsetof(USER_DEFINITION, fail_name) == 144);
static_assert(offsetof(USER_DEFINITION, attempts_left) == 208);
static_assert(offsetof(USER_DEFINITION, num_trgs) == 210);
static_assert(offsetof(USER_DEFINITION, trgs) == 212);

struct AUTH_PROFILE {
  char name[16];
  uint8_t flags[12];        // one byte per administration area
};
static_assert(sizeof(AUTH_PROFILE) == 28);

struct ak_entry {
  char short_name[12];
  uint32_t acc_key;
  char descr[60];
};
static_assert(sizeof(ak_entry) == 76);
static_assert(offsetof(ak_entry, acc_key) == 12);

inline constexpr int DB_AK_KEYS = 32;
struct ak_table {
  ak_entry entry[DB_AK_KEYS];
};
static_assert(sizeof(ak_table) == 2432);

// Parts 13 and 14 of the shared control area.
struct DB_AK_CACHE {
  uint32_t loaded;
  ak_table table;
};
static_assert(sizeof(DB_AK_CACHE) == 2436);
inline constexpr int DB_TAK_CACHE_PART = 13;
inline constexpr int DB_DAK_CACHE_PART = 14;

// Operations table rows. key: address of a pointer to the name (a record,
// whose name comes first, serves as well); not used for tak and dak.
uint16_t del_usr(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_usr(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t get_more_usr(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length);
uint16_t put_usr(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t init_list_usr(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length);

uint16_t del_apr(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t get_apr(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t get_more_apr(CO_CTX ctx, void* list_cb, void* buffer, uint32_t length);
uint16_t put_apr(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t init_list_apr(CO_CTX ctx, void* filter, void* list_cb, uint32_t cb_length);

uint16_t get_tak(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t put_tak(CO_CTX ctx, uint32_t key_kind, void* key, void* table, uint32_t length);
uint16_t get_dak(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t put_dak(CO_CTX ctx, uint32_t key_kind, void* key, void* table, uint32_t length);
