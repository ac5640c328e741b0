// What the operations of report services share: the CM status record with
// its report-services data, the fields and targets of a queue entry, the
// catalog-list buffer and the walk over the whole catalog.
//
// Every untrusted length is checked here: the address-list vector is looked
// for only within the entry's real length (the base library's bounded
// walk), and catalog entries are read through the database's list reads.
#include <algorithm>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rs.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rs/rs_int.h"
#include "mora/sf/kvxsf.h"
#include "mora/vl/kvxvl.h"

namespace {

// Reads, builds, stamps and writes CM status records, and supplies the loops over targets, catalog
// entries and change file families that the operations plug their callbacks into. A record lives
// in two forms, the stored bytes in `rec` and the working data in `d`: load follows a read and
// store precedes a write, so callers may edit `d` freely in between. In the catalog and family
// walks a nonzero callback value stops the walk and is returned unchanged. Both walks use the
// caller's RsCatList as their work area, so one list serves one walk at a time.
constexpr const char* kCatListLabel = "RSCATLIST";
constexpr uint8_t kServerNoComms = 2;

// Copies at most N bytes and fills the rest with zeros: "AB" into 8 bytes gives two letters and
// six zeros. A source that fills the field leaves no terminator, so readers must limit the length.
template <size_t N>
void copy8(char (&to)[N], const char* from) {
  std::memset(to, 0, N);
  std::memcpy(to, from, strnlen(from, N));
}

}  // namespace

dc_glob rs_all_files() {
  dc_glob g;
  std::memset(&g, 0, sizeof g);
  g.offset[DC_GLOB_TOKENS] = DC_GLOB_NONE;
  // Token i starts at offset 2 * i, so the text reads '*', 0, '*', 0 and so on; the zeros that end
  // the tokens come from the memset.
  for (size_t i = 0; i < DC_GLOB_TOKENS; ++i) {
    g.offset[i] = static_cast<uint8_t>(2 * i);
    g.text[2 * i] = '*';
  }
  return g;
}

// ---- the CM status record -------------------------------------------------------

uint16_t rs_cms_read(CO_CTX ctx, const char* target, const dc_glob* name, RsCms* out) {
  *out = RsCms{};
  CMS_KEY key{target, name};
  uint16_t rc = db_get(ctx, DB_CMS, 0, &key, &out->rec, sizeof out->rec);
  // This runs even when the read failed, so a caller must look at the return code before it uses
  // the data.
  out->load();
  return rc;
}

// The kind comes from the database's type for the name's subtree; rs_check_cm compares it with the
// stored kind, so new records must get theirs the same way.
uint8_t rs_name_kind(CO_CTX ctx, const dc_glob* name) {
  return static_cast<uint8_t>(db_get_type(ctx, name, co_find_subtree(ctx, name)));
}

// Builds the record in memory only; it reaches the database when the caller passes it to
// rs_cms_write.
void rs_cms_new(CO_CTX ctx, const char* target, const dc_glob* name, uint8_t state, RsCms* out) {
  *out = RsCms{};
  std::memcpy(out->rec.target, target, strnlen(target, sizeof out->rec.target));
  out->rec.glob = *name;
  out->rec.status = state;
  out->d.kind = rs_name_kind(ctx, name);
  out->store();
}

uint16_t rs_cms_write(CO_CTX ctx, RsCms* rec) {
  rec->store();
  // The key points into the record itself, so target and glob must be filled in before the call.
  CMS_KEY key{rec->rec.target, &rec->rec.glob};
  return db_put(ctx, DB_CMS, 0, &key, &rec->rec, sizeof rec->rec);
}

uint16_t rs_cms_delete(CO_CTX ctx, const char* target, const dc_glob* name) {
  CMS_KEY key{target, name};
  return db_del(ctx, DB_CMS, 0, &key);
}

// Changes `d` only, so it has to come before rs_cms_write. `origin` is copied at its full
// RS_ORIGIN_LEN bytes, not as a string, and the caller's buffer must be that long.
void rs_cms_stamp(CO_CTX ctx, RsCms* rec, const QUEUE_ENTRY* entry, const char* origin) {
  rec->d.date = rs_entry_seconds(ctx, entry);
  copy8(rec->d.user, entry->user);
  std::memcpy(rec->d.origin, origin, RS_ORIGIN_LEN);
}

// ---- the queue entry --------------------------------------------------------------

uint32_t rs_entry_seconds(CO_CTX ctx, const QUEUE_ENTRY* entry) {
  const date_time dt = entry->status_date_time;
  return static_cast<uint32_t>(co_time_to_sec(ctx, &dt.date, &dt.time));
}

void rs_req_text(CO_CTX ctx, uint16_t type, char* text) { vl_get_req_str(ctx, type, text); }

DC_STATUS rs_res_part(const QUEUE_ENTRY* entry) {
  DC_STATUS part = rs_field<DC_STATUS>(entry, RS_STATUS_OFF);
  // These two report types carry two results, and the first nonzero one counts: 0 and 8 give the
  // second part, 5 and 8 the first.
  if ((entry->type == Q_SINSTALL_RPT || entry->type == Q_SINITIATE_RPT) && part.status == 0)
    part = rs_field<DC_STATUS>(entry, RS_SECOND_STATUS_OFF);
  return part;
}

bool rs_no_comms(CO_CTX ctx) {
  return static_cast<const BN_CFG*>(co_croca(ctx, 1))->configuration == kServerNoComms;
}

// Without communications the entry's originator, cut to RS_ORIGIN_LEN, stands in for the origin
// passed in. A value of full length has no terminator.
void rs_stamp_origin(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* origin, char* out) {
  std::memset(out, 0, RS_ORIGIN_LEN);
  if (rs_no_comms(ctx))
    std::memcpy(out, entry->originator, strnlen(entry->originator, RS_ORIGIN_LEN));
  else
    std::memcpy(out, origin, RS_ORIGIN_LEN);
}

// Finds the originator's network name, either from the text itself or from the originator's target
// record. An unknown originator is no failure: it returns 0 with an origin of zeros.
uint16_t rs_get_org_tgt(CO_CTX ctx, const QUEUE_ENTRY* entry, char* origin) {
  std::memset(origin, 0, RS_ORIGIN_LEN);
  const char* org = entry->originator;
  const size_t len = strnlen(org, sizeof entry->originator);
  if (entry->flags & RR_RGN_REN_ORG) {
    // RGN.REN: the network name is what stands before the first point.
    const char* point = static_cast<const char*>(std::memchr(org, '.', len));
    // "NETA.NODE1" gives 4 and the origin "NETA"; a name with no point, or with the point first,
    // gives 0 and leaves the origin zero, as does a first part that is too long.
    const size_t rgn = point ? static_cast<size_t>(point - org) : 0;
    if (rgn >= 1 && rgn <= RS_ORIGIN_LEN) std::memcpy(origin, org, rgn);
    return 0;
  }
  char name[65] = {};
  std::memcpy(name, org, len);
  TRG_CNTL t;
  uint16_t rc = rs_read_target(ctx, name, &t);
  if (rc == DBE_NOT_FOUND) return 0;
  if (rc != 0) {
    rs_log_and_abort(ctx, 97, rc);
    return 1;
  }
  std::memcpy(origin, t.rr.rgn, RS_ORIGIN_LEN);
  return 0;
}

// ---- targets ------------------------------------------------------------------------

std::span<const uint8_t> rs_find_vector(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, uint16_t id) {
  // An entry no longer than its fixed part has no vectors; returning here also keeps the
  // subtraction below from going negative.
  if (entry_len <= QE_FIXED_LEN) return {};
  uint16_t len = 0;
  void* data = nullptr;
  co_search_vector(ctx, const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(entry)) + QE_FIXED_LEN,
                   entry_len - QE_FIXED_LEN, id, &len, &data);
  if (!data) return {};
  // The span points into the entry, so it is good only while the entry's buffer stays in place.
  return {static_cast<const uint8_t*>(data), len};
}

uint16_t rs_address_list(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, uint32_t no_list_point,
                         uint32_t build_point, TRG_LIST** list) {
  *list = nullptr;
  const std::span<const uint8_t> v = rs_find_vector(ctx, entry, entry_len, V_ADDRESS_LIST);
  if (v.empty()) return rs_fail(ctx, no_list_point, entry_len);
  uint16_t rc = sf_addr_list(ctx, list, v.data(), static_cast<uint16_t>(v.size()));
  // SF_RC_UNDEFINED is accepted as long as a list was built; the caller then owns it and frees it
  // with co_free_int. On failure the caller gets null and has nothing to free.
  if ((rc == 0 || rc == SF_RC_UNDEFINED) && *list) return 0;
  if (*list) co_free_int(ctx, *list, "rs_address_list");
  *list = nullptr;
  return rs_fail(ctx, build_point, rc);
}

uint16_t rs_read_target(CO_CTX ctx, const char* name, TRG_CNTL* out) {
  // The read below fills only the head of the structure, so the remaining fields are zero for the
  // callers.
  std::memset(out, 0, sizeof *out);
  const char* key = name;
  // The first 148 bytes: name, description, network names, keys, type.
  return db_get(ctx, DB_TRG, 1, &key, out, 148);
}

uint16_t rs_for_each_target(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t entry_len, const char* req_text,
                            const RS_TARGET_POINTS& points,
                            const std::function<uint16_t(const TRG_CNTL&, bool several)>& each) {
  auto unknown = [&](const char* name) {
    co_log2(ctx, KVXRS016W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", req_text, name);
  };
  TRG_CNTL t;
  // A named destination takes precedence; the address list is looked at only when there is none.
  if (entry->destination[0]) {
    char name[65] = {};
    std::memcpy(name, entry->destination, sizeof entry->destination);
    uint16_t rc = rs_read_target(ctx, name, &t);
    if (rc == DBE_NOT_FOUND) {
      unknown(name);
      return RS_NO_TARGET;
    }
    if (rc != 0) {
      rs_log_and_abort(ctx, points.named_read, rc);
      return RS_FAILED;
    }
    return each(t, false);
  }
  TRG_LIST* list = nullptr;
  if (uint16_t rc = rs_address_list(ctx, entry, entry_len, points.no_list, points.list_build, &list)) return rc;
  uint16_t rc = 0;
  uint16_t result = RS_NO_TARGET;
  bool any = false;
  // This counts the listed names, not the ones found: with two names of which one is unknown, the
  // callback still gets true.
  const bool several = list->count > 1;
  for (uint32_t i = 0; i < list->count; ++i) {
    char name[65] = {};
    std::memcpy(name, sf_list_name(list, i), SF_NAME_LEN);
    rc = rs_read_target(ctx, name, &t);
    if (rc == DBE_NOT_FOUND) {
      unknown(name);
      continue;
    }
    if (rc != 0) {
      rs_log_and_abort(ctx, points.list_read, rc);
      result = RS_FAILED;
      // Without this, a read failure on the first name would come back as RS_NO_TARGET instead of
      // RS_FAILED.
      any = true;
      break;
    }
    any = true;
    result = each(t, several);
  }
  co_free_int(ctx, list, "rs_for_each_target");
  return any ? result : RS_NO_TARGET;
}

// ---- catalog ------------------------------------------------------------------------

namespace {

// Room for one CAT_CNTL per catalog entry the server can hold.
uint32_t catalog_list_bytes() {
  const auto* counts = reinterpret_cast<const DBR_CNTL*>(croca->dbr_cntl);
  // The minimum of 1 keeps the buffer from having zero bytes.
  return std::max<uint32_t>(counts->num_cats_allowed, 1) * static_cast<uint32_t>(sizeof(CAT_CNTL));
}

}  // namespace

// block_ is allocated with size_, so the class must declare size_ first: members are initialized
// in order of declaration.
RsCatList::RsCatList(CO_CTX ctx) : size_(catalog_list_bytes()), block_(ctx, size_, kCatListLabel) {}

uint16_t rs_for_each_cat(CO_CTX ctx, RsCatList& list, const RS_CATWALK_POINTS& points,
                         const std::function<uint16_t(const cat_entry_key& entry)>& each, const dc_glob* pattern,
                         bool* no_match) {
  const dc_glob every = rs_all_files();
  uint16_t count = 0, cursor = 0;
  uint16_t rc = fs_list_catalog(ctx, pattern ? pattern : &every, list.data(), list.size(), &count, &cursor);
  // Set for any outcome, so a caller can tell an unmatched pattern from a walk that ended
  // normally, as both return 0.
  if (no_match) *no_match = rc == FS_RC_NO_MATCH;
  if (rc == FS_RC_NO_MATCH) return 0;
  if (rc != 0) {
    rs_log_and_abort(ctx, points.list, rc);
    return 1;
  }
  uint8_t short_entry[DB_SHORT_CAT_LEN];
  for (uint16_t n = 0; n < count; ++n) {
    rc = db_get_next(ctx, DB_CAT, list.data(), count, &cursor, short_entry, sizeof short_entry);
    // An entry that was changed or removed after the listing is skipped; it still uses up one of
    // the `count` rounds.
    if (rc == DBE_CAT_CHANGED || rc == DBE_NOT_FOUND) continue;
    if (rc != 0) {
      rs_log_and_abort(ctx, points.entry_read, rc);
      return 1;
    }
    cat_entry_key key;
    std::memcpy(&key, short_entry, sizeof key);
    if (uint16_t stop = each(key)) return stop;
  }
  return 0;
}

uint16_t rs_for_each_of_family(CO_CTX ctx, RsCatList& list, const char* target, const CM_STATUS& primary,
                               uint8_t subtree, const RS_FAMILY_POINTS& points,
                               const std::function<uint16_t(RsCms& found)>& each) {
  VL_FILTER table;
  table.list = list.data();
  table.capacity = list.size();
  const CM_STATUS* records[2] = {&primary, nullptr};
  vl_filter_reset(ctx, &table);
  vl_filter_add(ctx, &table, 0, records, subtree);
  int16_t kind = 0, index = 0;
  uint32_t sys_error = 0;
  vl_get_file_list(ctx, &table, &kind, &index, &sys_error);
  if (sys_error) return rs_fail(ctx, points.list, sys_error);
  RsCms found;
  // The loop ends both at the last record and on an error, which is why sys_error is tested again
  // after it.
  while (vl_next_for_fltr(ctx, &table, target, records, &found.rec, subtree, 1, &sys_error)) {
    // The search fills only the stored form, so `d` must be loaded before the callback sees the
    // record.
    found.load();
    if (uint16_t stop = each(found)) return stop;
  }
  if (sys_error) return rs_fail(ctx, points.next, sys_error);
  return 0;
}
