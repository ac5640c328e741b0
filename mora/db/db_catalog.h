// Catalog, product and fileset records: the record families of db_id 9
// (cat), 26 (prd) and 27 (fst) in the keyed file `catalog`, kept in step with
// the shared catalog table (db_cattab.h).
//
// File key (16 bytes; host order here, network order in the file):
//   0 record type (9, 26, 27)   4 CF number u16   6 product id u16
//   8 fileset id u16   10 zero u16   12 piece number
// Types sort 9 < 26 < 27: all catalog records, then products, then filesets.
//
// A CF number is unassigned (>= num_cats_inited), in use (a catalog record,
// a slot with free flag 0 and an element in CAT_CNTL) or a placeholder (a
// record whose first 4 bytes are all ones and the rest zero, a free slot, no
// element). put_cat takes the lowest placeholder first; del_cat turns an
// entry into a placeholder; numbers never return to unassigned, so the slot
// index always equals the CF number.
//
// Key arguments point to a pointer: to the global name (9), to a
// CAT_PRD_KEY (26) or a CAT_FST_KEY (27); callers often point it at the
// record itself.
//
// Locks: the family functions run inside the attach of the record API
// (DBR_MEM held). del_cat brackets its changes in a transaction on db_id 9
// unless the caller's own transaction on the file covers them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/memory.h"
#include "mora/co/task.h"
#include "mora/db/db_cattab.h"

inline constexpr uint32_t CAT_ENTRY_LEN = 2464;
inline constexpr uint32_t CAT_KEY_LEN = 16;
inline constexpr uint32_t CAT_LIST_CB_LEN = 272;  // DB_LIST_CB over 16-byte keys
inline constexpr uint32_t CAT_CF_AUTH_DEFAULT = 0x20;  // cf_flags: authorised on local targets without status

// The catalog record (2464 bytes; its first 164 bytes are the short entry).
struct cat_entry {
  dc_glob glob;
  uint32_t obj_type;
  uint32_t dak_mask;          // data access keys that guard the file
  uint16_t caller84[2];
  uint16_t not_committed;
  uint8_t subtree;            // index of the REF/UPD/FIX token; 255 none, 254 several
  uint8_t caller91;
  uint8_t token_kind[DC_GLOB_TOKENS];
  char description[244];
  char code_page[4];
  uint8_t caller350[10];
  uint32_t cf_flags;
  char local_names[8][256];
  uint8_t compress[48];       // dc_compress
  uint8_t caller2460[2];
  uint8_t flag2462;
  uint8_t pad;
};
static_assert(sizeof(cat_entry) == CAT_ENTRY_LEN);
static_assert(offsetof(cat_entry, obj_type) == 76 && offsetof(cat_entry, dak_mask) == 80 &&
              offsetof(cat_entry, not_committed) == 88 && offsetof(cat_entry, subtree) == 90 &&
              offsetof(cat_entry, token_kind) == 92 && offsetof(cat_entry, description) == 102 &&
              offsetof(cat_entry, code_page) == 346 && offsetof(cat_entry, cf_flags) == 360 &&
              offsetof(cat_entry, local_names) == 364 && offsetof(cat_entry, compress) == 2412 &&
              offsetof(cat_entry, flag2462) == 2462);
// The short entry of the table is the record's first 164 bytes: its slot
// offsets (name 4, mask 84, subtree 94) are the record's plus 4.
static_assert(DIST_CAT_DAK_OFF == offsetof(cat_entry, dak_mask) + 4 &&
              DIST_CAT_SUBTREE_OFF == offsetof(cat_entry, subtree) + 4);

// The server's product record (684 bytes, db_id 26): a product of a
// change file as the server keeps it, without its cost and description.
// The change file's own product record in memory is dc_product (cc_prd.h).
//   0 global name  76 product_id u16 (position in the change file's product
//   list, from 1)  78 zero  80 tag[145]  225 revision[65]
//   290 architecture[65]  355 vendor_tag[65]  420 title[257]  677 zero[3]
//   680 fileset_count u16  682 zero
struct prd_record {
  dc_glob glob;
  uint16_t product_id;
  uint16_t zero1;
  char tag[145];
  char revision[65];
  char architecture[65];
  char vendor_tag[65];
  char title[257];
  uint8_t zero2[3];
  uint16_t fileset_count;
  uint16_t zero3;
};
static_assert(sizeof(prd_record) == 684);
static_assert(offsetof(prd_record, product_id) == 76 && offsetof(prd_record, tag) == 80 &&
              offsetof(prd_record, revision) == 225 && offsetof(prd_record, architecture) == 290 &&
              offsetof(prd_record, vendor_tag) == 355 && offsetof(prd_record, title) == 420 &&
              offsetof(prd_record, fileset_count) == 680);

// The server's fileset record (548 bytes, db_id 27).
//   0 global name  76 product_id u16  78 fileset_id u16 (position within its
//   product, from 1)  80 tag[145]  225 revision[65]  290 title[257]  547 zero
struct fst_record {
  dc_glob glob;
  uint16_t product_id;
  uint16_t fileset_id;
  char tag[145];
  char revision[65];
  char title[257];
  uint8_t zero;
};
static_assert(sizeof(fst_record) == 548);
static_assert(offsetof(fst_record, fileset_id) == 78 && offsetof(fst_record, tag) == 80 &&
              offsetof(fst_record, revision) == 225 && offsetof(fst_record, title) == 290);

// Keys of products and filesets (the leading bytes of their records).
struct CAT_PRD_KEY {
  dc_glob glob;
  uint16_t prod_id;
};
struct CAT_FST_KEY {
  dc_glob glob;
  uint16_t prod_id;
  uint16_t fileset_id;
};
static_assert(sizeof(CAT_PRD_KEY) == 78 && sizeof(CAT_FST_KEY) == 80);

// The file key of `catalog`.
struct CAT_FILE_KEY {
  uint32_t type;
  uint16_t cf_num;
  uint16_t prod_id;
  uint16_t fileset_id;
  uint16_t zero;
  uint32_t piece;
};
static_assert(sizeof(CAT_FILE_KEY) == CAT_KEY_LEN && offsetof(CAT_FILE_KEY, piece) == 12);

// db_id 9. get: up to 164 bytes from the table, more from the file (at most
// 2464); 0x2002 no entry. put: 0 new, 0x2004 rewritten, 0x2009 table full,
// else the code of put_keyed. del: 0; 0x2002; 0x2014 when CM status by
// change file exists; else the failed step's code, rolled back.
uint16_t get_cat(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t put_cat(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t del_cat(CO_CTX ctx, uint32_t key_kind, void* key);
// Pattern list into CAT_CNTL-form elements (byte 3 = the slot's version):
// 0; 0x2013 when the area is full (what fitted stays, counted).
uint16_t start_list_cat(CO_CTX ctx, void* pattern, void* list, uint32_t list_size, uint16_t* count);
// The entry of list element index: 0; 0x2002 deleted since; 0x2012 changed
// since (the new entry is returned).
uint16_t get_next_cat(CO_CTX ctx, void* list, uint16_t index, void* buffer, uint32_t length);

// The entry of one element: 0x2002 for a free slot.
uint16_t get_cat_entry(CO_CTX ctx, const CAT_CNTL* element, void* buffer, uint32_t length);
// Deletes every fileset and product record of a CF number.
uint16_t del_prod_file(CO_CTX ctx, uint16_t cf_num);

// db_id 26 and 27: 0x2002 for a change file without a catalog entry, else the
// code of the keyed access. init_list: 0x2013 block below 272 bytes, 0x2019
// a "*" in the name's first token.
uint16_t get_prd(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t put_prd(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t del_prd(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t init_list_prd(CO_CTX ctx, void* selection, void* state, uint32_t state_len);
uint16_t get_more_prd(CO_CTX ctx, void* state, void* buffer, uint32_t length);
uint16_t get_fst(CO_CTX ctx, uint32_t key_kind, void* key, void* buffer, uint32_t length);
uint16_t put_fst(CO_CTX ctx, uint32_t key_kind, void* key, void* record, uint32_t length);
uint16_t del_fst(CO_CTX ctx, uint32_t key_kind, void* key);
uint16_t init_list_fst(CO_CTX ctx, void* selection, void* state, uint32_t state_len);
uint16_t get_more_fst(CO_CTX ctx, void* state, void* buffer, uint32_t length);

// A buffer of task memory for one call, zero-filled unless `kind` is
// CO_TSKMEM_NOCLEAR; a failed allocation logs 36355 with `what` and leaves
// get() null and size() 0.
class db_temp_buf {
 public:
  db_temp_buf(CO_CTX ctx, uint32_t size, const char* tag, const char* what = "temp ext buffer",
              uint16_t kind = CO_TSKMEM);
  uint8_t* get() const { return mem_.get<uint8_t>(); }
  uint32_t size() const { return mem_.get() ? size_ : 0; }

 private:
  co::TaskMemory mem_;
  uint32_t size_;
};

// A family's own transaction on a keyed file: begun only when no transaction
// of the task covers the file already, and ended (commit or rollback) only
// when it was begun here, so that a caller's transaction is never ended in
// the middle.
class db_family_trans {
 public:
  db_family_trans(CO_CTX ctx, int32_t db_id) : ctx_(ctx), db_id_(db_id) {}
  db_family_trans(const db_family_trans&) = delete;
  db_family_trans& operator=(const db_family_trans&) = delete;
  ~db_family_trans();
  uint16_t begin();
  // Commits when rc is 0 or 0x2004, else rolls back; returns rc, or the
  // commit's code when that failed.
  uint16_t end(uint16_t rc);

 private:
  CO_CTX ctx_;
  int32_t db_id_;
  bool owned_ = false;
};
