// Record access that the catalog functions share: global names and catalog
// entries inside a block (through the bounded reader and writer), the short
// entry of a list entry from the shared catalog table, and the marks that
// the functions put into the CM status record of the session's target.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/sysquery.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rh_catalog.h"

namespace rh {

std::string dotted(CO_CTX ctx, const dc_glob& name) {
  char text[DC_GLOB_DOT_MAX + 1] = {};
  return co_glob_to_dot(ctx, text, &name);
}

// Every bit of the entry's mask must be among the session's keys: mask 0x5 is refused to a session
// holding only 0x4, and mask 0 passes for any session.
bool owns_dak(CO_CTX ctx, uint32_t dak) { return (rbh_conn(ctx)->dak & dak) == dak; }

uint32_t max_targets(CO_CTX ctx) { return cfg(ctx).max_targets; }

const DBR_CNTL& db_control(CO_CTX ctx) { return *static_cast<const DBR_CNTL*>(co_croca(ctx, 3)); }

// When the block yields fewer bytes than a whole name, the result is all zeros and no error is
// reported.
dc_glob glob_at(const Block& b, size_t offset) {
  dc_glob g{};
  const std::string raw = b.raw(offset, sizeof g);
  if (raw.size() == sizeof g) std::memcpy(&g, raw.data(), sizeof g);
  return g;
}

// On false the caller's entry is left untouched.
bool entry_at(const Block& b, size_t offset, cat_entry* entry) {
  const std::string raw = b.raw(offset, sizeof *entry);
  if (raw.size() != sizeof *entry) return false;
  std::memcpy(entry, raw.data(), sizeof *entry);
  return true;
}

bool put_bytes(Block& b, size_t offset, const void* data, size_t length) {
  co::ByteWriter w(b.data(), b.size());
  return w.seek(offset) && w.bytes(data, length);
}

// Reads through a copy, as a list of one entry with its own index, so the caller's list entry and
// position stay as they are.
uint16_t short_entry(CO_CTX ctx, const CAT_LIST_ENTRY* entry, cat_entry* out) {
  std::memset(out, 0, sizeof *out);
  CAT_LIST_ENTRY copy = *entry;
  uint16_t index = 0;
  const uint16_t rc = db_get_next(ctx, DB_CAT, &copy, 1, &index, out, DB_SHORT_CAT_LEN);
  // A changed entry still names the same file: its new form is what counts.
  return rc == DBE_CAT_CHANGED ? 0 : rc;
}

// An index past the table or an empty name falls back to slot 0. The caller's buffer must hold a
// whole local_names field, whose last byte becomes the terminator.
void entry_local_name(CO_CTX ctx, const cat_entry& entry, char* name) {
  uint16_t fs = co_get_filesys(ctx);
  if (fs >= std::size(entry.local_names) || !entry.local_names[fs][0]) fs = 0;
  std::memcpy(name, entry.local_names[fs], sizeof entry.local_names[fs] - 1);
  name[sizeof entry.local_names[fs] - 1] = '\0';
}

uint16_t cat_info(CO_CTX ctx, uint16_t cf_num, CatInfo& out) {
  if (uint16_t rc = dbr_in(ctx, 0, DB_CAT); rc != 0) return rc;
  cat_tab tab{};
  uint16_t rc = cat_tab_of(ctx, &tab);
  // Valid numbers run from 0 to n_inited - 1. From here a failure is carried in rc instead of
  // returned, because a successful dbr_in must be matched by the dbr_out below.
  if (rc == 0 && cf_num >= *tab.n_inited) rc = DBE_NOT_FOUND;
  if (rc == 0) {
    const auto* slot = reinterpret_cast<const uint8_t*>(&tab.slots[cf_num]);
    std::memcpy(&out.glob, slot + DIST_CAT_NAME_OFF, sizeof out.glob);
    out.dak = co::bytes::load32le(slot + DIST_CAT_DAK_OFF);
    out.subtree = slot[DIST_CAT_SUBTREE_OFF];
  }
  return dbr_out(ctx, 0, DB_CAT, rc);
}

namespace {

// The key points into rec and at the local target text, so rec.glob must be set before the call.
// Replacing an existing record counts as success.
uint16_t put_cms(CO_CTX ctx, CM_STATUS& rec) {
  const std::string target = field(rbh_conn(ctx)->target);
  CMS_KEY key{target.c_str(), &rec.glob};
  const uint16_t rc = db_put(ctx, DB_CMS, 0, &key, &rec, sizeof rec);
  return rc == DBE_REPLACED ? 0 : rc;
}

}  // namespace

// Builds the record anew without reading the stored one, so status bits set earlier are lost;
// cms_add keeps them.
uint16_t cms_set(CO_CTX ctx, const dc_glob& name, uint8_t subtree, uint8_t set) {
  const std::string target = field(rbh_conn(ctx)->target);
  CM_STATUS rec{};
  rbh_build_cms(ctx, &rec, subtree, &name, target.c_str());
  rec.status = set;
  return put_cms(ctx, rec);
}

uint16_t cms_add(CO_CTX ctx, const dc_glob& name, uint8_t subtree, uint8_t add) {
  const std::string target = field(rbh_conn(ctx)->target);
  CM_STATUS rec{};
  CMS_KEY key{target.c_str(), &name};
  const uint16_t rc = db_get(ctx, DB_CMS, 0, &key, &rec, sizeof rec);
  if (rc == DBE_NOT_FOUND)
    rbh_build_cms(ctx, &rec, subtree, &name, target.c_str());
  else if (rc != 0)
    return rc;
  // test_status reads the low four bits as one state number, so OR-ing a state into another merges
  // them: 2 and 4 would read as 6.
  rec.status |= add;
  return put_cms(ctx, rec);
}

}  // namespace rh
