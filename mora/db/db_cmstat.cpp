// CM status records (formats, invariant and locks in db_cmstat.h).
//
// Every write runs in one transaction on db_id 10 (the family's own, or the
// caller's when one covers the file), so the two copies of a status never
// disagree after a failure. Records are read whole into task memory sized
// for the largest record the tables allow: a BY_TRG record holds at most one
// entry per CF number of the catalog table, a BY_CAT record at most one per
// target number of the target table. Stored records are parsed by their
// length only: a length that is no whole number of entries is corruption
// (0x2107), never a read beyond the record.
#include "mora/db/db_cmstat.h"

#include <algorithm>
#include <cstring>

#include "mora/co/croca.h"
#include "mora/co/trace.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_logrec.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"

namespace {

// Every stored record begins with its key, and the entries start at this offset: cms_rec
// structures in a BY_TRG record, 4-byte numbers in a BY_CAT record.
constexpr uint32_t kKeyLen = sizeof(CMS_FILE_KEY);
constexpr uint32_t kTrgEntry = sizeof(cms_rec);
constexpr uint32_t kCatEntry = 4;

idxfp* cms_file(CO_CTX ctx) { return db_tcb(ctx)->cmstatus; }

// One stored record read whole: the key, then `len` bytes of entries. The
// buffer has room for the largest record but only its first len bytes are
// ever read or written, so it is not cleared: a read of one status does
// not pay for clearing room for a full catalog.
struct Record {
  // Inside the initialisers entry_len means the parameter, so the size of buf does not depend on
  // the member of the same name, which is declared, and so initialised, after buf.
  Record(CO_CTX ctx, uint32_t max_entries, uint32_t entry_len)
      : buf(ctx, kKeyLen + max_entries * entry_len, "temp ext buffer", "temp ext buffer", CO_TSKMEM_NOCLEAR),
        entry_len(entry_len) {}
  // Gives a writable pointer even for a const Record; trg_entry and set_cat_entry change entries
  // through it.
  uint8_t* entries() const { return buf.get() + kKeyLen; }
  uint32_t n_entries() const { return len / entry_len; }
  db_temp_buf buf;
  uint32_t entry_len;
  uint32_t len = 0;  // bytes of entries
};

// Read buffers: room for every CF number, or every target number, a record
// can hold.
Record by_trg_record(CO_CTX ctx) { return Record(ctx, db_tcb(ctx)->cntl->num_cats_allowed + 1, kTrgEntry); }
// Takes the larger of the two target counts and adds 16 spare entries. put_cm_by_cat can append
// only while this room lasts. The Record is built directly in the caller's variable, so its buffer
// is never copied.
Record by_cat_record(CO_CTX ctx) {
  const DBR_CNTL* c = db_tcb(ctx)->cntl;
  return Record(ctx, std::max(c->num_trgs_actual, c->num_trgs_allowed) + 16, kCatEntry);
}

// Locates and reads the record {kind, number}: 0, 0x2002 none, 0x2107 on a
// damaged length, else the read's code.
uint16_t read_record(CO_CTX ctx, uint32_t kind, uint32_t number, Record* rec) {
  // The allocation is checked here, so callers can create a Record and call this at once; a failed
  // one comes back as DBE_IO_ERROR.
  if (!rec->buf.get()) return DBE_IO_ERROR;
  CMS_FILE_KEY key{kind, number, 0};
  if (uint16_t rc = db_locate(ctx, cms_file(ctx), &key, KEY_EQ)) return rc;
  std::memcpy(rec->buf.get(), &key, kKeyLen);
  // `length` goes in as the room in the buffer and comes back as the size of the stored record,
  // key included.
  uint32_t length = rec->buf.size();
  if (uint16_t rc = db_read(ctx, cms_file(ctx), rec->buf.get(), &length)) return rc;
  // The test also protects the subtraction, which would wrap for a record shorter than its key.
  // With 4-byte entries, a record of kKeyLen + 10 bytes is refused, since 10 leaves a remainder of
  // 2.
  if (length < kKeyLen || (length - kKeyLen) % rec->entry_len != 0) {
    co_trc2(ctx, 5, TRC_DB, "read_record", "CM status record %u/%u has a damaged length %u", kind, number, length);
    return DBE_IO_ERROR;
  }
  rec->len = length - kKeyLen;
  return 0;
}

// `exists` must say whether the key is already stored, because it chooses between updating and
// adding. The key is copied to the front of the buffer here, so callers only have to fill in the
// entries and set len.
uint16_t write_record(CO_CTX ctx, uint32_t kind, uint32_t number, const Record& rec, bool exists) {
  CMS_FILE_KEY key{kind, number, 0};
  std::memcpy(rec.buf.get(), &key, kKeyLen);
  return exists ? db_update(ctx, cms_file(ctx), &key, rec.buf.get(), kKeyLen + rec.len)
                : db_write(ctx, cms_file(ctx), &key, rec.buf.get(), kKeyLen + rec.len);
}

uint16_t delete_record(CO_CTX ctx, uint32_t kind, uint32_t number) {
  CMS_FILE_KEY key{kind, number, 0};
  return db_delete(ctx, &key, cms_file(ctx));
}

cms_rec* trg_entry(const Record& rec, uint32_t offset) { return reinterpret_cast<cms_rec*>(rec.entries() + offset); }

// An entry holds the target number in the upper 24 bits and the status in the low byte: target 3
// with status 2 is 0x302, and shifting it right by 8 gives 3 again. memcpy avoids any demand on
// the alignment of the entries.
uint32_t cat_entry_at(const Record& rec, uint32_t i) {
  uint32_t v;
  std::memcpy(&v, rec.entries() + 4 * i, 4);
  return v;
}

void set_cat_entry(const Record& rec, uint32_t i, uint32_t v) { std::memcpy(rec.entries() + 4 * i, &v, 4); }

// The change file counts as authorised on local targets without a status.
bool authorised_by_default(CO_CTX ctx, const cat_entry* rec) {
  // `rec` may be null when there is no catalog entry; then only the configuration-wide setting
  // counts, the one unparse_cfg prints as AUTHORIZE: ALL.
  auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  return (rec && (rec->cf_flags & CAT_CF_AUTH_DEFAULT)) || cfg->authorize == 1;
}

// The table entry of a target number, or none.
const TRG_CNTL* target_entry(CO_CTX ctx, uint32_t trg) {
  DBR_TCB* tcb = db_tcb(ctx);
  // Target numbers start at 1, so number n sits at index n - 1 and 0 means no target. Numbers
  // above the allowed count give null instead of an address past the table.
  if (!tcb->trg_cntl || trg == 0 || trg > tcb->cntl->num_trgs_allowed) return nullptr;
  return &tcb->trg_cntl[trg - 1];
}

bool is_local(CO_CTX ctx, uint32_t trg) {
  const TRG_CNTL* e = target_entry(ctx, trg);
  return e && (e->type & DB_TARGET_LOCAL);
}

// Copies a status into the caller's buffer as far as its length allows:
// nothing below 64 bytes, the target name alone below 140.
void copy_status(const CMS_KEY& key, uint8_t* buf, uint32_t length, uint8_t status, const uint8_t* data) {
  // Traced by length: 64 to 139 gives the name, 140 adds the glob, 141 adds the status byte, and
  // anything above 144 adds data. A length of 150 clears bytes 141 to 143 and copies 6 bytes of
  // data. Capping at sizeof(CM_STATUS) keeps the data copy within one status.
  length = std::min<uint32_t>(length, sizeof(CM_STATUS));
  if (length < 64) return;
  // The key may point into the caller's buffer itself. Clearing the 64 bytes would then wipe the
  // name before it is copied, so a field already in place is left alone.
  if (reinterpret_cast<const uint8_t*>(key.target) != buf) {
    std::memset(buf, 0, 64);
    std::memcpy(buf, key.target, strnlen(key.target, 63));
  }
  if (length < offsetof(CM_STATUS, status)) return;
  if (reinterpret_cast<const uint8_t*>(key.glob) != buf + 64) std::memcpy(buf + 64, key.glob, sizeof(dc_glob));
  if (length == offsetof(CM_STATUS, status)) return;
  buf[140] = status;
  if (!data) return;
  std::memset(buf + 141, 0, std::min<uint32_t>(length, 144) - 141);
  if (length > 144) std::memcpy(buf + 144, data, length - 144);
}

}  // namespace

// Looks for the entry of cf_num in a BY_TRG record. On DBE_NOT_FOUND `offset` is still useful: it
// is the first free slot or, if there is none, len, the place to append. put_cms builds on this.
// With slot 1 free and no match, the result is kTrgEntry.
uint16_t find_cms(CO_CTX ctx, const uint8_t* entries, uint32_t len, uint16_t cf_num, uint32_t* offset) {
  (void)ctx;
  uint32_t first_free = 0xFFFF;
  for (uint32_t at = 0; at + kTrgEntry <= len; at += kTrgEntry) {
    uint16_t idx;
    // Relies on the index being the first two bytes of each cms_rec.
    std::memcpy(&idx, entries + at, sizeof idx);
    if (idx == cf_num) {
      *offset = at;
      return 0;
    }
    if (idx == CMS_FREE && first_free == 0xFFFF) first_free = at;
  }
  *offset = first_free != 0xFFFF ? first_free : len;
  return DBE_NOT_FOUND;
}

uint16_t init_cms(CO_CTX ctx) {
  (void)ctx;
  return 0;
}

// Looks for the record alone. That is enough because del_cm_by_cat removes a BY_CAT record
// together with its last entry.
bool cms_by_cat_exists(CO_CTX ctx, uint16_t cf_num) {
  CMS_FILE_KEY key{CMS_KIND_BY_CAT, cf_num, 0};
  return db_locate(ctx, cms_file(ctx), &key, KEY_EQ) == 0;
}

// ---- the BY_CAT copy ------------------------------------------------------------------

uint16_t put_cm_by_cat(CO_CTX ctx, uint32_t trg_num, uint16_t cf_num, uint8_t status) {
  Record rec = by_cat_record(ctx);
  uint32_t entry = trg_num << 8 | status;
  uint16_t rc = read_record(ctx, CMS_KIND_BY_CAT, cf_num, &rec);
  if (rc == DBE_NOT_FOUND) {
    if (!rec.buf.get()) return DBE_IO_ERROR;
    rec.len = kCatEntry;
    set_cat_entry(rec, 0, entry);
    return write_record(ctx, CMS_KIND_BY_CAT, cf_num, rec, false);
  }
  if (rc) return rc;
  for (uint32_t i = 0; i < rec.n_entries(); ++i) {
    if (cat_entry_at(rec, i) >> 8 != trg_num) continue;
    set_cat_entry(rec, i, entry);
    rc = write_record(ctx, CMS_KIND_BY_CAT, cf_num, rec, true);
    return rc ? rc : DBE_REPLACED;
  }
  // An append must fit the buffer, whose size was set by by_cat_record before the record was read.
  // Overwriting an existing entry needs no such check.
  if (kKeyLen + rec.len + kCatEntry > rec.buf.size()) return DBE_IO_ERROR;
  set_cat_entry(rec, rec.n_entries(), entry);
  rec.len += kCatEntry;
  return write_record(ctx, CMS_KIND_BY_CAT, cf_num, rec, true);
}

uint16_t del_cm_by_cat(CO_CTX ctx, uint32_t trg_num, uint16_t cf_num) {
  Record rec = by_cat_record(ctx);
  if (uint16_t rc = read_record(ctx, CMS_KIND_BY_CAT, cf_num, &rec)) return rc;
  uint32_t n = rec.n_entries();
  for (uint32_t i = 0; i < n; ++i) {
    if (cat_entry_at(rec, i) >> 8 != trg_num) continue;
    // Closes the gap, so a BY_CAT record has no free slots, unlike a BY_TRG record. With n = 4 and
    // i = 1, the 8 bytes of entries 2 and 3 move down by one place; memmove is needed because the
    // ranges overlap.
    std::memmove(rec.entries() + 4 * i, rec.entries() + 4 * (i + 1), 4 * (n - i - 1));
    rec.len -= kCatEntry;
    return rec.len == 0 ? delete_record(ctx, CMS_KIND_BY_CAT, cf_num)
                        : write_record(ctx, CMS_KIND_BY_CAT, cf_num, rec, true);
  }
  return 0;
}

uint16_t del_cm_by_trg(CO_CTX ctx, uint32_t trg_num, uint16_t cf_num) {
  Record rec = by_trg_record(ctx);
  if (uint16_t rc = read_record(ctx, CMS_KIND_BY_TRG, trg_num, &rec)) return rc;
  uint32_t at;
  // The slot is only marked free and the record keeps its length, so the offsets of the other
  // entries stay valid and put_cms can reuse the slot.
  if (find_cms(ctx, rec.entries(), rec.len, cf_num, &at) == 0) trg_entry(rec, at)->cat_index = CMS_FREE;
  return write_record(ctx, CMS_KIND_BY_TRG, trg_num, rec, true);
}

// ---- family functions ----------------------------------------------------------------

uint16_t get_cms(CO_CTX ctx, uint32_t, void* key, void* buffer, uint32_t length) {
  CO_TRACE_FUNCTION(ctx);
  const CMS_KEY& k = *static_cast<const CMS_KEY*>(key);
  auto* buf = static_cast<uint8_t*>(buffer);
  uint32_t trg;
  if (get_trg_index(ctx, k.target, &trg) != 0) return co_trc_fn_.quit(DBE_NOT_FOUND);

  db_temp_buf cat(ctx, CAT_ENTRY_LEN, "temp ext buffer");
  const cat_entry* cat_rec = nullptr;
  uint16_t cf;
  if (cat.get() && get_cat_num(ctx, &cf, k.glob) == 0) {
    const dc_glob* name = k.glob;
    if (get_cat(ctx, 0, &name, cat.get(), CAT_ENTRY_LEN) == 0) cat_rec = reinterpret_cast<const cat_entry*>(cat.get());
  }
  // `cf` has a value only if the catalog lookup succeeded, and cat_rec stands for that. Without a
  // catalog entry the stored status is not read and just the default below can answer.
  if (cat_rec) {
    Record rec = by_trg_record(ctx);
    uint16_t rc = read_record(ctx, CMS_KIND_BY_TRG, trg, &rec);
    uint32_t at;
    if (rc == 0 && find_cms(ctx, rec.entries(), rec.len, cf, &at) == 0) {
      const cms_rec* e = trg_entry(rec, at);
      copy_status(k, buf, length, e->status, rec.entries() + at + offsetof(cms_rec, data));
      return co_trc_fn_.ret(0);
    }
    // No record or no entry for this change file goes on to the default; any other error must end
    // the call, or damage would look like an authorised status.
    if (rc != 0 && rc != DBE_NOT_FOUND) return co_trc_fn_.quit(rc);
  }
  // The default applies to local targets only. It is made up on the spot and not stored, so
  // copy_status gets no data and the kind byte is filled in separately.
  if (!authorised_by_default(ctx, cat_rec) || !is_local(ctx, trg)) return co_trc_fn_.quit(DBE_NOT_FOUND);
  copy_status(k, buf, length, CMS_AUTHORISED, nullptr);
  if (length > CMS_KIND_OFF)
    buf[CMS_KIND_OFF] = static_cast<uint8_t>(db_get_type(ctx, k.glob, co_find_subtree(ctx, k.glob)));
  return co_trc_fn_.ret(0);
}

uint16_t put_cms(CO_CTX ctx, uint32_t, void* key, void* record, uint32_t) {
  CO_TRACE_FUNCTION(ctx);
  const CMS_KEY& k = *static_cast<const CMS_KEY*>(key);
  const auto* status = static_cast<const CM_STATUS*>(record);
  uint32_t trg;
  uint16_t cf;
  if (get_trg_index(ctx, k.target, &trg) != 0 || get_cat_num(ctx, &cf, k.glob) != 0)
    return co_trc_fn_.quit(DBE_NO_CMS_OWNER);

  Record rec = by_trg_record(ctx);
  if (!rec.buf.get()) return co_trc_fn_.quit(DBE_IO_ERROR);
  uint16_t rc = read_record(ctx, CMS_KIND_BY_TRG, trg, &rec);
  bool record_exists = rc == 0;
  if (rc != 0 && rc != DBE_NOT_FOUND) return co_trc_fn_.quit(rc);
  uint32_t at = 0;
  bool status_exists = record_exists && find_cms(ctx, rec.entries(), rec.len, cf, &at) == 0;
  // at equals rec.len in two cases: there is no record yet (both are 0), or find_cms found no free
  // slot. Either way the record grows by one entry. With a reused slot or an existing status, at
  // is smaller and the length stays.
  if (at == rec.len) {
    if (kKeyLen + rec.len + kTrgEntry > rec.buf.size()) return co_trc_fn_.quit(DBE_IO_ERROR);
    rec.len += kTrgEntry;
  }
  cms_rec* e = trg_entry(rec, at);
  *e = cms_rec{cf, status->status, {}, {}};
  std::memcpy(e->data, status->data, sizeof e->data);

  // Lookups, the read and the size check are finished before the transaction begins, so only the
  // two writes and the read inside put_cm_by_cat run within it.
  db_family_trans trans(ctx, DB_CMS);
  if ((rc = trans.begin())) return co_trc_fn_.quit(rc);
  rc = write_record(ctx, CMS_KIND_BY_TRG, trg, rec, record_exists);
  if (rc == 0) {
    rc = put_cm_by_cat(ctx, trg, cf, status->status);
    // The answer to the caller depends on the BY_TRG side: DBE_REPLACED if the target had this
    // status before, else 0. The success code of put_cm_by_cat is dropped.
    if (rc == 0 || rc == DBE_REPLACED) rc = status_exists ? DBE_REPLACED : 0;
  }
  return co_trc_fn_.ret(trans.end(rc));
}

uint16_t del_cms(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  const CMS_KEY& k = *static_cast<const CMS_KEY*>(key);
  uint32_t trg;
  uint16_t cf;
  if (get_trg_index(ctx, k.target, &trg) != 0 || get_cat_num(ctx, &cf, k.glob) != 0)
    return co_trc_fn_.quit(DBE_NOT_FOUND);
  Record rec = by_trg_record(ctx);
  if (uint16_t rc = read_record(ctx, CMS_KIND_BY_TRG, trg, &rec)) return co_trc_fn_.quit(rc);
  uint32_t at;
  if (find_cms(ctx, rec.entries(), rec.len, cf, &at) != 0) return co_trc_fn_.quit(DBE_NOT_FOUND);

  db_family_trans trans(ctx, DB_CMS);
  if (uint16_t rc = trans.begin()) return co_trc_fn_.quit(rc);
  // The BY_CAT entry goes first; `rec` was read before the transaction and is changed only after
  // that step succeeds.
  uint16_t rc = del_cm_by_cat(ctx, trg, cf);
  if (rc == 0) {
    trg_entry(rec, at)->cat_index = CMS_FREE;
    rc = write_record(ctx, CMS_KIND_BY_TRG, trg, rec, true);
  }
  return co_trc_fn_.ret(trans.end(rc));
}

// ---- cascades ------------------------------------------------------------------------------

uint16_t db_del_cf_cms(CO_CTX ctx, const dc_glob* glob) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = dbr_in(ctx, 1, DB_CMS);
  uint16_t cf;
  if (rc == 0 && get_cat_num(ctx, &cf, glob) == 0) {
    Record rec = by_cat_record(ctx);
    rc = read_record(ctx, CMS_KIND_BY_CAT, cf, &rec);
    if (rc == DBE_NOT_FOUND) {
      rc = 0;  // no status
    } else if (rc == 0) {
      db_family_trans trans(ctx, DB_CMS);
      rc = trans.begin();
      // The list of targets comes from the BY_CAT record held in memory, and that record is
      // deleted only after the loop, when every BY_TRG copy has been dealt with.
      for (uint32_t i = 0; rc == 0 && i < rec.n_entries(); ++i) {
        rc = del_cm_by_trg(ctx, cat_entry_at(rec, i) >> 8, cf);
        // A target without a record has nothing left to clear, so the cascade goes on.
        if (rc == DBE_NOT_FOUND) rc = 0;
      }
      if (rc == 0) {
        rc = delete_record(ctx, CMS_KIND_BY_CAT, cf);
        if (rc == DBE_NOT_FOUND) rc = 0;
      }
      rc = trans.end(rc);
    }
  }
  // dbr_out receives the result so far, also after an early error, and its own error takes
  // precedence over rc.
  if (uint16_t out = dbr_out(ctx, 1, DB_CMS, rc)) rc = out;
  return co_trc_fn_.ret(rc);
}

uint16_t del_target_cms(CO_CTX ctx, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t trg;
  // An unknown target, like one without a record, counts as done: the aim is that no status
  // remains.
  if (get_trg_index(ctx, target, &trg) != 0) return co_trc_fn_.ret(0);
  Record rec = by_trg_record(ctx);
  uint16_t rc = read_record(ctx, CMS_KIND_BY_TRG, trg, &rec);
  if (rc == DBE_NOT_FOUND) return co_trc_fn_.ret(0);
  if (rc) return co_trc_fn_.quit(rc);

  db_family_trans trans(ctx, DB_CMS);
  if ((rc = trans.begin())) return co_trc_fn_.quit(rc);
  db_tcb(ctx)->cntl->db_gen[DB_CMS]++;
  for (uint32_t i = 0; rc == 0 && i < rec.n_entries(); ++i) {
    const cms_rec* e = trg_entry(rec, i * kTrgEntry);
    // Free slots carry no change file number, so there is no BY_CAT record to look up for them.
    if (e->cat_index == CMS_FREE) continue;
    rc = del_cm_by_cat(ctx, trg, e->cat_index);
    if (rc == DBE_NOT_FOUND) rc = 0;  // nothing to delete
  }
  if (rc == 0) rc = delete_record(ctx, CMS_KIND_BY_TRG, trg);
  return co_trc_fn_.ret(trans.end(rc));
}

// ---- lists ---------------------------------------------------------------------------------------

uint16_t db_cm_by_cat(CO_CTX ctx, const dc_glob* glob, uint8_t* list, uint32_t list_len) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = dbr_in(ctx, 0, DB_CMS);
  // The list has one byte per target, indexed by target number. It is filled before rc is looked
  // at, so the caller gets defined contents even on an error.
  std::memset(list, CMS_NO_STATUS, list_len);
  if (rc == 0) {
    db_temp_buf cat(ctx, CAT_ENTRY_LEN, "temp ext buffer");
    const cat_entry* cat_rec = nullptr;
    uint16_t cf;
    const dc_glob* name = glob;
    uint16_t step = DBE_NOT_FOUND;
    if (cat.get() && get_cat_num(ctx, &cf, glob) == 0 && get_cat(ctx, 0, &name, cat.get(), CAT_ENTRY_LEN) == 0) {
      cat_rec = reinterpret_cast<const cat_entry*>(cat.get());
      Record rec = by_cat_record(ctx);
      step = read_record(ctx, CMS_KIND_BY_CAT, cf, &rec);
      // No record means that no target has a stored status; the list stays at CMS_NO_STATUS and
      // this is no error.
      if (step == DBE_NOT_FOUND) {
        step = 0;
      } else if (step == 0 && list_len < rec.n_entries()) {
        step = DBE_SMALL_LIST;
      } else if (step == 0) {
        for (uint32_t i = 0; i < rec.n_entries(); ++i) {
          uint32_t v = cat_entry_at(rec, i);
          // The upper bits choose the position and the cast keeps the status: 0x302 puts 2 into
          // list[3].
          if ((v >> 8) < list_len) list[v >> 8] = static_cast<uint8_t>(v);
        }
      }
    }
    rc = step;
    if (authorised_by_default(ctx, cat_rec)) {
      // The last target number that fits both the list and the table. A list of 11 bytes with 200
      // targets allowed gives 10; an empty list gives 0, so the loop does not run.
      uint32_t last = std::min<uint32_t>(list_len ? list_len - 1 : 0, db_tcb(ctx)->cntl->num_trgs_allowed);
      for (uint32_t p = 1; p <= last; ++p) {
        const TRG_CNTL* e = target_entry(ctx, p);
        uint32_t head;
        std::memcpy(&head, e, 4);
        if (list[p] == CMS_NO_STATUS && head != 0xFFFFFFFF && (e->type & DB_TARGET_LOCAL)) list[p] = CMS_AUTHORISED;
      }
    }
  }
  if (uint16_t out = dbr_out(ctx, 0, DB_CMS, rc)) rc = out;
  return co_trc_fn_.ret(rc);
}

uint16_t db_cm_by_trg(CO_CTX ctx, const char* target, uint32_t* list, uint32_t list_len_bytes, uint32_t* count) {
  CO_TRACE_FUNCTION(ctx);
  *count = 0;
  uint16_t rc = dbr_in(ctx, 0, DB_CMS);
  uint32_t trg;
  if (rc == 0) rc = get_trg_index(ctx, target, &trg) == 0 ? 0 : DBE_NOT_FOUND;
  if (rc == 0) {
    Record rec = by_trg_record(ctx);
    rc = read_record(ctx, CMS_KIND_BY_TRG, trg, &rec);
    for (uint32_t i = 0; rc == 0 && i < rec.n_entries(); ++i) {
      const cms_rec* e = trg_entry(rec, i * kTrgEntry);
      if (e->cat_index != CMS_FREE) {
        // list_len_bytes is in bytes while i counts 4-byte elements; the 64-bit product cannot
        // wrap. Element 2 needs at least 12 bytes.
        if (uint64_t{4} * i + 4 > list_len_bytes) {
          rc = DBE_SMALL_LIST;
          break;
        }
        // Packs the change file number above the status byte: number 5 with status 2 gives 5 * 256
        // + 2 = 1282.
        list[i] = uint32_t{e->cat_index} * 256 + e->status;
      }
      ++*count;
    }
  }
  if (uint16_t out = dbr_out(ctx, 0, DB_CMS, rc)) rc = out;
  return co_trc_fn_.ret(rc);
}
