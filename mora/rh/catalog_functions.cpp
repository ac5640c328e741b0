// Catalog functions of the API server: cataloguing and updating an entry
// ('AC'), uncataloguing with its check ('DC', 'QU'), and the questions that
// change nothing: is a name well formed ('CC'), which entry does it denote
// ('QC'), and where is its file on this server ('GL').
//
// No step of 'AC' or 'DC' is rolled back: when a later step fails, what the
// earlier ones changed (the entry catalogued, the CM status records or the
// stored file deleted) stays, and the later step's code is returned.
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/rb_cat.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/kvxfs.h"
#include "mora/rb/rb_rights.h"
#include "mora/rb/rbh_conn.h"
#include "mora/rh/rh_catalog.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr size_t kAcLocalFlag = 28, kAcMode = 30, kAcEntry = 32, kAcTokenFlag = 2496;
constexpr size_t kGlob = 28, kUcMode = 104;
constexpr size_t kQcEntry = 104, kQcKeepDate = 2568;
constexpr uint16_t kUpdate = 2, kMobile = 0x0004;
constexpr uint16_t kUncatDelete = 1, kUncatSnaFs = 2;
constexpr uint8_t kDistributedAuth = 27, kNoneAuth = 16;
constexpr uint32_t kSpecialClasses = 0x801050;
constexpr uint32_t kQueryMask = 0x203FE, kUncatMask = 8;
constexpr uint8_t kCompSna = 1, kCompUser = 2;
constexpr size_t kCompType = 0, kCompPrime = 4, kCompAlgo = 4, kCompParms = 17, kCompEnd = 45;

uint16_t auth(CO_CTX ctx, void* block, uint32_t mask) { return rbh_auth(ctx, block, mask, nullptr, 0, 1); }

// The rights mask of a function over an entry: classes of 0x801050 need the
// wider administration rights.
uint32_t mask_for(const cat_entry& e, uint32_t usual) { return e.obj_type & kSpecialClasses ? 0x203FA : usual; }

std::string_view comp_text(const cat_entry& e, size_t from, size_t to) {
  const char* p = reinterpret_cast<const char*>(e.compress) + from;
  return {p, strnlen(p, to - from)};
}

// A mobile client's entry against the one the catalog holds.
bool same_entry(const cat_entry& a, const cat_entry& b) {
  if (a.obj_type != b.obj_type || a.dak_mask != b.dak_mask || a.caller84[0] != b.caller84[0] ||
      a.subtree != b.subtree || a.caller91 != b.caller91 || a.compress[kCompType] != b.compress[kCompType])
    return false;
  if (a.compress[kCompType] == kCompSna) return a.compress[kCompPrime] == b.compress[kCompPrime];
  if (a.compress[kCompType] == kCompUser)
    return comp_text(a, kCompAlgo, kCompParms) == comp_text(b, kCompAlgo, kCompParms) &&
           comp_text(a, kCompParms, kCompEnd) == comp_text(b, kCompParms, kCompEnd);
  return true;
}

// A data access key names one key, and the session must own it.
uint16_t check_dak(CO_CTX ctx, uint32_t dak) {
  if (dak == 0) return 0;
  if (dak & (dak - 1)) return RB_RC_DAK_BITS;
  return rh::owns_dak(ctx, dak) ? 0 : RB_RC_NO_DAK;
}

// A mobile client catalogued a name the server knows: identical entries
// count as catalogued, different ones mark the target's status in error.
uint16_t recatalog(CO_CTX ctx, const cat_entry& given) {
  cat_entry stored{};
  const void* key = &given.glob;
  if (uint16_t rc = db_get(ctx, DB_CAT, 1, &key, &stored, sizeof stored)) return rc;
  const bool same = same_entry(given, stored);
  co_log2(ctx, same ? KVXRB177W : KVXRB178E, nullptr, CO_MSG_LOG, nullptr, "%s",
          rh::dotted(ctx, given.glob).c_str());
  if (same) return 0;
  if (uint16_t rc = rh::cms_add(ctx, given.glob, given.subtree, CMS_ERROR)) return rc;
  return FS_RC_EXISTS;
}

// The check flag a catalogue runs with. A cleared flag lets an entry that
// waits for its file (not committed) take a given local name the server
// already holds a file under: the file then sent replaces it. That is the
// overwrite right (0x40) of a person's session, whatever its client asked
// first. A committed entry only names the file that is there (a catalog
// entry for a file already stored); an agent's catalogue and a built
// repository name (made unique, never replaced) keep the flag as sent.
uint16_t check_flag(CO_CTX ctx, uint16_t asked, const cat_entry& e) {
  if (asked != 0 || e.not_committed == 0) return asked;
  const RBH_CONN* conn = rbh_conn(ctx);
  if (conn == nullptr || (conn->client_kind != RB_CLIENT_UI && conn->client_kind != RB_CLIENT_CLI)) return asked;
  if ((conn->auth & RB_AUTH_AUTHORIZE) != 0 || !fs_local_name_given(ctx, e)) return asked;
  co_trc2(ctx, 3, TRC_RB, "rb_cat", "no right to replace a stored file: checked");
  return 1;
}

}  // namespace

uint16_t rb_cat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  cat_entry e;
  if (!rh::entry_at(b, kAcEntry, &e)) return co_trc_fn_.ret(RB_RC_SHORT_BLOCK);
  if (uint16_t rc = auth(ctx, block, mask_for(e, 0x20108))) return co_trc_fn_.ret(rc);
  if (uint16_t rc = check_dak(ctx, e.dak_mask)) return co_trc_fn_.ret(rc);
  const uint16_t mode = b.u16(kAcMode);
  if (mode == kUpdate) return co_trc_fn_.ret(fs_update_cat(ctx, &e));
  uint16_t rc = fs_catalog(ctx, &e, check_flag(ctx, b.u16(kAcLocalFlag), e), b.u16(kAcTokenFlag));
  rh::put_bytes(b, kAcEntry, &e, sizeof e);
  if (rc == FS_RC_EXISTS && mode & kMobile) rc = recatalog(ctx, e);
  if (rc != 0) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(rh::cms_set(ctx, e.glob, e.subtree, mode & kMobile ? kDistributedAuth : kNoneAuth));
}

uint16_t check_uncat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  ViewGroup all(ctx);
  // A decision over an incomplete group could let go a file that a target
  // still needs: a failed read of the group fails the check.
  if (uint16_t rc = all.load("")) return co_trc_fn_.ret(rc);
  CAT_LIST_ENTRY entry{};
  uint16_t count = 0, position = 0;
  dc_glob name = rh::glob_at(b, kGlob);
  uint16_t rc = fs_list_catalog(ctx, &name, &entry, sizeof entry, &count, &position);
  if (count > 1 || rc == FS_RC_BAD_MASK) return co_trc_fn_.ret(FS_RC_SEVERAL);
  if (rc != 0) return co_trc_fn_.ret(rc);
  if (count == 0) return co_trc_fn_.ret(FS_RC_NO_MATCH);
  cat_entry e;
  if ((rc = rh::short_entry(ctx, &entry, &e))) return co_trc_fn_.ret(rc);
  rh::put_bytes(b, kGlob, &e.glob, sizeof e.glob);
  if (!rh::owns_dak(ctx, e.dak_mask)) return co_trc_fn_.ret(RB_RC_NO_DAK);
  const uint16_t r = b.u16(kUcMode) == kUncatSnaFs ? sf_del_uncat(ctx, all.group(), &entry, all.indexes())
                                                   : get_status(ctx, all, &entry, VIEW_UNCAT, 0);
  return co_trc_fn_.ret(r == VIEW_SHOWN ? 0 : r == VIEW_STORED ? RB_RC_NOT_ALLOWED : RB_RC_UNCAT_NO);
}

uint16_t rb_query_uncat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = auth(ctx, block, kUncatMask)) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(check_uncat(ctx, block));
}

uint16_t rb_uncat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  rh::TaskBuf entry(ctx, sizeof(cat_entry), "rb_uncat");
  if (!entry.get()) return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  const dc_glob given = rh::glob_at(b, kGlob);
  if (uint16_t rc = fs_match_name(ctx, &given, entry.get<cat_entry>())) return co_trc_fn_.ret(rc);
  if (uint16_t rc = auth(ctx, block, mask_for(*entry.get<cat_entry>(), 0x20008))) return co_trc_fn_.ret(rc);
  if (uint16_t rc = check_uncat(ctx, block)) return co_trc_fn_.ret(rc);
  const dc_glob name = rh::glob_at(b, kGlob);
  const uint16_t mode = b.u16(kUcMode);
  uint16_t del_rc = 0;
  if (mode == kUncatDelete) {
    uint8_t del[RB_DEL_LEN] = {};
    co::bytes::store16le(del + RB_OFF_CODE, RB_DEL_FROM_SRV);
    co::bytes::store16le(del + RB_OFF_LENGTH, RB_DEL_LEN);
    std::memcpy(del + kGlob, &name, sizeof name);
    del_rc = rb_del_from_srv(ctx, del);
    if (del_rc != 0 && del_rc != CO_RC_FILE_NOT_FOUND) return co_trc_fn_.ret(del_rc);
  }
  if (uint16_t rc = db_del_cf_cms(ctx, &name)) return co_trc_fn_.ret(rc);
  uint16_t rc = fs_uncatalog(ctx, &name);
  if (mode == kUncatSnaFs && rc == 0)
    co_log2(ctx, KVXRB065I, nullptr, CO_MSG_LOG, nullptr, "%s", rh::dotted(ctx, name).c_str());
  if (rc == 0 && del_rc == CO_RC_FILE_NOT_FOUND) rc = RB_RC_NO_STORED;
  return co_trc_fn_.ret(rc);
}

uint16_t rb_check_cat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  if (uint16_t rc = auth(ctx, block, kQueryMask)) return co_trc_fn_.ret(rc);
  const dc_glob name = rh::glob_at(rh::Block(block), RB_CC_GLOB);
  dc_glob scratch{};
  uint8_t kinds[DC_GLOB_TOKENS] = {};
  uint16_t flags = 0;
  return co_trc_fn_.ret(fs_expand_name(ctx, &name, &scratch, kinds, &flags, 0, 0));
}

uint16_t rb_match_cat(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  if (uint16_t rc = auth(ctx, block, kQueryMask)) return co_trc_fn_.ret(rc);
  rh::TaskBuf entry(ctx, sizeof(cat_entry), "rb_match_cat");
  if (!entry.get()) return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  auto* e = entry.get<cat_entry>();
  const dc_glob name = rh::glob_at(b, kGlob);
  uint16_t rc = b.u16(kQcKeepDate) ? fs_match_ndt(ctx, &name, e) : fs_match_name(ctx, &name, e);
  rh::put_bytes(b, kQcEntry, e, sizeof *e);
  if (rc == 0 && !rh::owns_dak(ctx, e->dak_mask)) rc = RB_RC_NO_DAK;
  return co_trc_fn_.ret(rc);
}

uint16_t rb_get_cat_loc(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  if (uint16_t rc = auth(ctx, block, kQueryMask)) return co_trc_fn_.ret(rc);
  rh::TaskBuf entry(ctx, sizeof(cat_entry), "rb_get_cat_loc");
  if (!entry.get()) return co_trc_fn_.ret(RB_RC_NO_MEMORY);
  auto* e = entry.get<cat_entry>();
  const dc_glob name = rh::glob_at(b, kGlob);
  if (uint16_t rc = fs_match_name(ctx, &name, e)) return co_trc_fn_.ret(rc);
  if (!rh::owns_dak(ctx, e->dak_mask)) {
    rh::put_bytes(b, kQcEntry, e, sizeof *e);
    return co_trc_fn_.ret(RB_RC_NO_DAK);
  }
  uint16_t fs = co_get_filesys(ctx);
  if (fs >= std::size(e->local_names) || !e->local_names[fs][0]) fs = 0;
  b.put16(kQcKeepDate, fs);
  const uint16_t rc = fs_token_subst(ctx, e->local_names[fs]) ? CO_RC_FILE_NOT_FOUND : 0;
  rh::put_bytes(b, kQcEntry, e, sizeof *e);
  return co_trc_fn_.ret(rc);
}
