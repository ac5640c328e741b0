// Keyed record access: get, put, delete and list the records of one keyed
// database file by their file key, converting between the stored form and
// the caller's structure (db_extfmt.h); and the key codec of the request
// file `userreq`.
//
// The caller (a record family) has attached the task and holds the
// `DBR_MEM` mutex, and passes its handle of the file (`get_file_ptr` or the
// handle fields of `DBR_TCB`). Keys are in the logical-record layer's form:
// numbers in host order, the piece number left to that layer.
//
// List control block `DB_LIST_CB` (caller-owned; one task):
//   0   244  start key; its first `key_match` bytes are the selection
//   244   2  key number: 1 primary key (get_more_keyed), 2 or 3 an
//            alternate key of `userreq` (get_more_alt)
//   246   2  key_match
//   248   2  first call: 1 until the first record was looked for
//   250   2  key length (bytes compared and saved)
//   252   2  init ok: 0 makes every call answer the end of the list
//   254   .  last_key: key length bytes, the key returned last; the block
//            runs on behind the structure, db_list_cb_len(key length) bytes
//            in all (332 for `userreq`)
//
// `userreq` key (76 bytes): 0 db_id, 4 source server number, 8 user[16],
// 24 sequence, 28 recursion, 32 function[16], 48 fan-out server (network
// name[8], target name[8]), 64 destination server number, 68 target number,
// 72 piece number. Names become target-table numbers and back through the
// shared target table, so a request can be keyed only for known servers and
// targets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/task.h"
#include "mora/db/db_extfmt.h"

struct idxfp;  // a task's handle of one keyed file (kvxdb.h)

inline constexpr uint16_t DB_LIST_KEY_MAX = 244;

struct DB_LIST_CB {
  uint8_t start_key[DB_LIST_KEY_MAX];
  uint16_t key_no;
  uint16_t key_match;
  int16_t first_call;
  uint16_t key_len;
  int16_t init_ok;
  uint8_t last_key[2];  // key_len bytes; see db_list_cb_len
};
static_assert(offsetof(DB_LIST_CB, key_no) == 244);
static_assert(offsetof(DB_LIST_CB, init_ok) == 252);
static_assert(offsetof(DB_LIST_CB, last_key) == 254);
static_assert(sizeof(DB_LIST_CB) == 256);

// The size of a list control block whose file key is `key_len` bytes.
constexpr uint32_t db_list_cb_len(uint16_t key_len) { return sizeof(DB_LIST_CB) + key_len; }

inline constexpr uint32_t UR_KEY_LEN = 76;  // `userreq` file key

// Reads the record of `key` into the structure. key: in the wanted key, out
// the key found. A length below int_key_len[db_id] touches nothing; exactly
// int_key_len fills the key fields from the key without reading the record.
// 0; 0x2002 no such record; codes of db_locate, db_read, parse_keyed; 0x2107.
uint16_t get_keyed(CO_CTX ctx, int32_t db_id, idxfp* handle, void* key, void* structure, uint32_t length);

// Stores the structure under `key` (built by the family's key codec): 0 a
// new record; 0x2004 an existing record replaced; codes of unparse_keyed,
// db_locate, db_update, db_write; 0x2107.
uint16_t put_keyed(CO_CTX ctx, int32_t db_id, idxfp* handle, void* key, const void* structure,
                   uint32_t length);

// Deletes the record of `key`: 0, 0x2002 when none, 0x2107.
uint16_t del_keyed(CO_CTX ctx, int32_t db_id, idxfp* handle, void* key);

// Collects the first `item_len` bytes of the keys of all records whose key
// begins with the first `key_len` bytes of `start_key` into `list` (items
// of item_len bytes). 0 with *count set; 0x2013 when the area is full (the
// items that fitted, counted); another db_locate code, *count untouched.
uint16_t start_list_keyed(CO_CTX ctx, idxfp* handle, const void* start_key, uint16_t key_len, uint16_t item_len,
                          void* list, uint32_t list_size, uint16_t* count);

// The next record along the primary key: 0 and the record; 0x2007 at the
// end of the list; else the code of db_locate or get_keyed (such a record is
// skipped by the next call).
uint16_t get_more_keyed(CO_CTX ctx, int32_t db_id, idxfp* handle, DB_LIST_CB* list, void* structure,
                        uint32_t length);

// The next `userreq` record along alternate key 2 (the domain records of
// one destination server, db_id 20) or 3 (the target records of one target,
// db_id 21): 0 and the record; 0x2007 at the end; 0x2107.
uint16_t get_more_alt(CO_CTX ctx, int32_t db_id, idxfp* handle, DB_LIST_CB* list, void* structure,
                      uint32_t length);

// The `userreq` key codec: builds the 76-byte key of a request structure at
// *cursor (unprs) or fills a request structure from one (prs), as far as
// *int_len covers each field. `row` may be null for a direct call; as a row
// converter they advance the cursor by 76. 0; 0x2001 for a db_id that is
// not a `userreq` type; 0x2008 for a name or number not in the target table.
ext_unparse_conv unprs_ur_key;
ext_parse_conv prs_ur_key;
