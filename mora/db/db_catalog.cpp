// Catalog, product and fileset records (format, states and locks in
// db_catalog.h).
//
// The file is written first and the shared table changed only after the
// write (or, for a delete, after the commit) succeeded: a failed step leaves
// both as they were, and no other task sees the table between the two
// because the whole call holds DBR_MEM.
#include "mora/db/db_catalog.h"

#include <algorithm>
#include <cstring>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trans.h"
#include "mora/db/kvxdb.h"

namespace {

// Record keys arrive as a pointer to the caller's name pointer, so one dereference gives the name
// itself; passing the name directly would read its first bytes as an address.
const dc_glob* key_name(const void* key) { return *static_cast<const dc_glob* const*>(key); }

// Ids left out become 0. For a catalog entry that is the whole key; for products and filesets it
// gives a starting point for a KEY_GE search over one change file.
CAT_FILE_KEY file_key(int32_t type, uint16_t cf, uint16_t prod = 0, uint16_t fileset = 0) {
  return CAT_FILE_KEY{static_cast<uint32_t>(type), cf, prod, fileset, 0, 0};
}

// Catalog entries, products and filesets share this one keyed file, and the type at the front of
// the key keeps them apart.
idxfp* catalog_file(CO_CTX ctx) { return db_tcb(ctx)->catalog; }

// Raises the segment generation when the last slot was taken: every process
// maps a new, larger table at its next attach.
void grow_when_full(CO_CTX ctx, const cat_tab& tab) {
  // Runs after the insertion, so the call that takes the last slot still completes in the current
  // table; with a capacity of 100, the bump comes when n_inited reaches 100.
  if (*tab.n_inited < tab.capacity) return;
  DBR_CNTL* cntl = db_tcb(ctx)->cntl;
  cntl->mem_gen++;
  co_trc2(ctx, 1, TRC_DB, "put_cat", "catalog table full, new generation %u", cntl->mem_gen);
  co_set_signal(ctx, 3, 2);
}

}  // namespace

// ---- helpers of the catalog and CM status families ------------------------------------

db_temp_buf::db_temp_buf(CO_CTX ctx, uint32_t size, const char* tag, const char* what, uint16_t kind)
    : mem_(ctx, size, tag, kind), size_(size) {
  // A constructor has no return code: the failure is only logged here, and the caller has to test
  // the buffer before using it.
  if (!mem_.get()) co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", what);
}

// ---- the family's own transaction -------------------------------------------------

db_family_trans::~db_family_trans() {
  // Covers a return between begin and end: a transaction started here and not yet ended is rolled
  // back.
  if (owned_) rollback(ctx_, db_id_);
}

uint16_t db_family_trans::begin() {
  // The caller already has a transaction on this type. It is joined without taking ownership, so
  // end passes the code through and the commit or rollback stays with the caller.
  if (db_tcb(ctx_)->trans_flags[db_id_]) return 0;
  uint16_t rc = start_trans(ctx_, db_id_);
  owned_ = rc == 0;
  return rc;
}

uint16_t db_family_trans::end(uint16_t rc) {
  if (!owned_) return rc;
  // Cleared before the rollback or commit, so that the destructor does not end the same
  // transaction a second time.
  owned_ = false;
  // DBE_REPLACED reports a successful put, so it is committed like 0.
  if (rc != 0 && rc != DBE_REPLACED) {
    rollback(ctx_, db_id_);
    return rc;
  }
  uint16_t c = commit(ctx_, db_id_);
  // A failed commit outranks the result of the work; otherwise DBE_REPLACED or 0 reaches the
  // caller unchanged.
  return c ? c : rc;
}

// ---- catalog entries ----------------------------------------------------------------

uint16_t get_cat_entry(CO_CTX ctx, const CAT_CNTL* element, void* buffer, uint32_t length) {
  cat_tab tab;
  if (uint16_t rc = cat_tab_of(ctx, &tab)) return rc;
  // The element may come from a list built in an earlier call, so its number is checked against
  // the current table before it indexes a slot, and a slot freed since then counts as not found.
  if (element->cf_num >= *tab.n_inited) return DBE_NOT_FOUND;
  const DIST_CAT& slot = tab.slots[element->cf_num];
  if (slot.free_flag == 1) return DBE_NOT_FOUND;
  // The slot holds the first DB_SHORT_CAT_LEN bytes of the record, so a read of up to that length
  // needs no file access; one byte more goes to the file.
  if (length <= DB_SHORT_CAT_LEN) {
    std::memcpy(buffer, slot.short_cat_entry, length);
    return 0;
  }
  CAT_FILE_KEY key = file_key(DB_CAT, element->cf_num);
  return get_keyed(ctx, DB_CAT, catalog_file(ctx), &key, buffer, std::min(length, CAT_ENTRY_LEN));
}

uint16_t get_cat(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  cat_tab tab;
  if (uint16_t rc = cat_tab_of(ctx, &tab)) return co_trc_fn_.quit(rc);
  int32_t at = cat_find(tab, key_name(key));
  if (at < 0) return co_trc_fn_.quit(DBE_NOT_FOUND);
  CAT_CNTL element = tab.index[at];
  return co_trc_fn_.ret(get_cat_entry(ctx, &element, buffer, length));
}

uint16_t put_cat(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  length = std::min(length, CAT_ENTRY_LEN);
  cat_tab tab;
  if (uint16_t rc = cat_tab_of(ctx, &tab)) return co_trc_fn_.quit(rc);
  const dc_glob* name = key_name(key);
  auto elems = cat_elems(tab);
  // Gives either the entry of that name or the place where it belongs; the insertion below reuses
  // pos to keep the index sorted by name.
  size_t pos = cat_lower_bound(elems, tab.slots, tab.capacity, name);
  bool exists = pos < elems.size() && std::memcmp(dist_cat_name(&tab.slots[elems[pos].cf_num]), name,
                                                  sizeof(dc_glob)) == 0;
  uint16_t cf;
  bool new_number = false;
  if (exists) {
    // A replaced entry keeps its number, because its product and fileset records are keyed by that
    // number and not by the name.
    cf = elems[pos].cf_num;
  } else if (uint16_t rc = cat_pick_slot(ctx, tab, &cf, &new_number)) {
    return co_trc_fn_.quit(rc);
  }

  CAT_FILE_KEY fkey = file_key(DB_CAT, cf);
  uint16_t rc = put_keyed(ctx, DB_CAT, catalog_file(ctx), &fkey, record, length);
  if (rc != 0 && rc != DBE_REPLACED) return co_trc_fn_.quit(rc);

  DIST_CAT& slot = tab.slots[cf];
  slot.free_flag = 0;
  // Lists carry the version they saw; raising it lets get_next_cat notice that the entry was
  // rewritten after the list was made.
  slot.version++;
  slot.cf_num = cf;
  // Cleared first so that a record shorter than the slot leaves no tail of the previous one, while
  // the copy stops at the record's own length.
  std::memset(slot.short_cat_entry, 0, DB_SHORT_CAT_LEN);
  std::memcpy(slot.short_cat_entry, record, std::min(length, DB_SHORT_CAT_LEN));
  if (exists) return co_trc_fn_.ret(DBE_REPLACED);
  // pick_slot found room, so the insertion cannot fail.
  if (uint16_t ins = cat_insert(ctx, tab, pos, cf)) return co_trc_fn_.quit(ins);
  grow_when_full(ctx, tab);
  return co_trc_fn_.ret(0);
}

// Deletes the filesets, then the products, of one change file. Each pass searches again from the
// lowest key and deletes the first hit, until the record found has another type or number. A
// failed delete stops the work, and del_cat's transaction then undoes the earlier ones.
uint16_t del_prod_file(CO_CTX ctx, uint16_t cf_num) {
  for (int32_t type : {DB_FST, DB_PRD}) {
    for (;;) {
      CAT_FILE_KEY key = file_key(type, cf_num);
      if (db_locate(ctx, catalog_file(ctx), &key, KEY_GE) != 0) break;
      if (key.type != static_cast<uint32_t>(type) || key.cf_num != cf_num) break;
      if (uint16_t rc = db_delete(ctx, &key, catalog_file(ctx))) return rc;
    }
  }
  return 0;
}

uint16_t del_cat(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  cat_tab tab;
  if (uint16_t rc = cat_tab_of(ctx, &tab)) return co_trc_fn_.quit(rc);
  int32_t at = cat_find(tab, key_name(key));
  if (at < 0) return co_trc_fn_.quit(DBE_NOT_FOUND);
  uint16_t cf = tab.index[at].cf_num;
  // Tested before the transaction starts, so a refusal has nothing to undo.
  if (cms_by_cat_exists(ctx, cf)) return co_trc_fn_.quit(DBE_CAT_IN_USE);

  db_family_trans trans(ctx, DB_CAT);
  if (uint16_t rc = trans.begin()) return co_trc_fn_.quit(rc);
  uint16_t rc = del_prod_file(ctx, cf);
  if (rc == 0) {
    // The entry's file record is overwritten, not deleted: the number keeps a record whose name
    // area starts with four 0xFF bytes.
    static const cat_entry placeholder = [] {
      cat_entry e{};
      std::memset(&e.glob, 0xFF, 4);
      return e;
    }();
    CAT_FILE_KEY fkey = file_key(DB_CAT, cf);
    rc = put_keyed(ctx, DB_CAT, catalog_file(ctx), &fkey, &placeholder, CAT_ENTRY_LEN);
  }
  rc = trans.end(rc);
  if (rc != 0 && rc != DBE_REPLACED) return co_trc_fn_.quit(rc);
  cat_remove(ctx, tab, static_cast<size_t>(at));
  // Overwriting the old entry normally yields DBE_REPLACED, which says nothing useful about a
  // delete, so success is reported as 0.
  return co_trc_fn_.ret(0);
}

uint16_t start_list_cat(CO_CTX ctx, void* pattern, void* list, uint32_t list_size, uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  if (!pattern || !list) return co_trc_fn_.quit(DBE_BAD_SELECTION);
  cat_tab tab;
  if (uint16_t rc = cat_tab_of(ctx, &tab)) return co_trc_fn_.quit(rc);
  // Only whole elements count; leftover bytes at the end of the caller's area are not used.
  std::span<CAT_CNTL> area(static_cast<CAT_CNTL*>(list), list_size / sizeof(CAT_CNTL));
  return co_trc_fn_.ret(cat_list(ctx, tab, static_cast<const dc_glob*>(pattern), area, count));
}

uint16_t get_next_cat(CO_CTX ctx, void* list, uint16_t index, void* buffer, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  // The index is not checked here: it must be below the count that start_list_cat returned for
  // this list.
  const CAT_CNTL element = static_cast<const CAT_CNTL*>(list)[index];
  uint16_t rc = get_cat_entry(ctx, &element, buffer, length);
  if (rc != 0) return co_trc_fn_.ret(rc);
  const DIST_CAT& slot = db_tcb(ctx)->dist_cat[element.cf_num];
  // The buffer is already filled when DBE_CAT_CHANGED is returned. For example, an element listed
  // at version 4 whose slot put_cat has since raised to 5 delivers the current record together
  // with that code.
  return co_trc_fn_.ret(slot.version != element.version ? DBE_CAT_CHANGED : 0);
}

// ---- products and filesets -----------------------------------------------------------

namespace {

// The file key of a product (type 26) or fileset (27) key argument.
uint16_t sub_key(CO_CTX ctx, int32_t type, const void* key, CAT_FILE_KEY* fkey) {
  // The name is first turned into the change file's number, so an unknown change file fails before
  // the keyed file is touched. For a product the fileset id is forced to 0, whatever the caller
  // left in that field.
  const auto* k = *static_cast<const CAT_FST_KEY* const*>(key);
  uint16_t cf;
  if (uint16_t rc = get_cat_num(ctx, &cf, &k->glob)) return rc;
  *fkey = file_key(type, cf, k->prod_id, type == DB_FST ? k->fileset_id : 0);
  return 0;
}

uint16_t get_sub(CO_CTX ctx, int32_t type, void* key, void* buffer, uint32_t length) {
  CAT_FILE_KEY fkey;
  if (uint16_t rc = sub_key(ctx, type, key, &fkey)) return rc;
  return get_keyed(ctx, type, catalog_file(ctx), &fkey, buffer, length);
}

// Products and filesets have no copy in the shared table, so the file write is the whole change
// and its code, DBE_REPLACED included, goes straight back.
uint16_t put_sub(CO_CTX ctx, int32_t type, void* key, void* record, uint32_t length) {
  CAT_FILE_KEY fkey;
  if (uint16_t rc = sub_key(ctx, type, key, &fkey)) return rc;
  return put_keyed(ctx, type, catalog_file(ctx), &fkey, record, length);
}

uint16_t del_sub(CO_CTX ctx, int32_t type, void* key) {
  CAT_FILE_KEY fkey;
  if (uint16_t rc = sub_key(ctx, type, key, &fkey)) return rc;
  return del_keyed(ctx, type, catalog_file(ctx), &fkey);
}

// A list of the products (26) or filesets (27) of one change file; for
// filesets a product id other than 0 selects that product's only.
uint16_t init_list_sub(CO_CTX ctx, int32_t type, void* selection, void* state, uint32_t state_len) {
  // Checked before the state is cleared, since the clearing writes CAT_LIST_CB_LEN bytes.
  if (state_len < CAT_LIST_CB_LEN) return DBE_SMALL_LIST;
  std::memset(state, 0, CAT_LIST_CB_LEN);
  auto* cb = static_cast<DB_LIST_CB*>(state);
  // Unlike the key of a get or put, the selection points directly at the structure.
  const auto* sel = static_cast<const CAT_FST_KEY*>(selection);
  const char* first = sel->glob.offset[0] < DC_GLOB_TEXT_LEN ? sel->glob.text + sel->glob.offset[0] : "";
  // The list covers a single change file, so a wildcard in the first name part is refused. The
  // search stops at the terminator or at the end of the text area; an offset outside the text was
  // replaced by an empty string above.
  if (std::memchr(first, '*', strnlen(first, DC_GLOB_TEXT_LEN - sel->glob.offset[0] % DC_GLOB_TEXT_LEN)))
    return DBE_BAD_SELECTION;
  uint16_t cf;
  if (uint16_t rc = get_cat_num(ctx, &cf, &sel->glob)) return rc;
  uint16_t prod = type == DB_FST ? sel->prod_id : 0;
  CAT_FILE_KEY start = file_key(type, cf, prod);
  std::memcpy(cb->start_key, &start, sizeof start);
  cb->key_no = 1;
  // Number of leading key bytes a record must share with the start key: 4 for the type and 2 for
  // cf_num make 6, and the 2 of a product id make 8. A fileset list with product 5 thus stays
  // within that product, and with 0 it spans the whole change file.
  cb->key_match = prod ? 8 : 6;
  cb->first_call = 1;
  cb->key_len = CAT_KEY_LEN;
  // Set only after every check has passed; a refused selection leaves it 0 from the clearing
  // above.
  cb->init_ok = 1;
  return 0;
}

}  // namespace

uint16_t get_prd(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {
  return get_sub(ctx, DB_PRD, key, buffer, length);
}
uint16_t put_prd(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  return put_sub(ctx, DB_PRD, key, record, length);
}
uint16_t del_prd(CO_CTX ctx, uint32_t, void* key) { return del_sub(ctx, DB_PRD, key); }
uint16_t init_list_prd(CO_CTX ctx, void* selection, void* state, uint32_t state_len) {
  return init_list_sub(ctx, DB_PRD, selection, state, state_len);
}
// The state must be one that init_list_prd filled, because its start key already carries the
// product type and the change file.
uint16_t get_more_prd(CO_CTX ctx, void* state, void* buffer, uint32_t length) {
  return get_more_keyed(ctx, DB_PRD, catalog_file(ctx), static_cast<DB_LIST_CB*>(state), buffer, length);
}
uint16_t get_fst(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {
  return get_sub(ctx, DB_FST, key, buffer, length);
}
uint16_t put_fst(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t length) {
  return put_sub(ctx, DB_FST, key, record, length);
}
uint16_t del_fst(CO_CTX ctx, uint32_t, void* key) { return del_sub(ctx, DB_FST, key); }
uint16_t init_list_fst(CO_CTX ctx, void* selection, void* state, uint32_t state_len) {
  return init_list_sub(ctx, DB_FST, selection, state, state_len);
}
// Needs a state from init_list_fst; one made for products would hold a start key of the other
// type.
uint16_t get_more_fst(CO_CTX ctx, void* state, void* buffer, uint32_t length) {
  return get_more_keyed(ctx, DB_FST, catalog_file(ctx), static_cast<DB_LIST_CB*>(state), buffer, length);
}
