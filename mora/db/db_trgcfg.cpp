// The record families of the keyed file trgcfg (targets, their parameters,
// hardware data and the shared tokens) and the user authority view; see
// db_trgcfg.h for the records and db_trgtab.h for the shared table that the
// target family keeps in step.
//
// Invariants kept by put_trg and del_trg (besides those of db_trgtab.h):
//  1. A used entry equals the first 192 bytes of its stored record, except
//     the table-only fields (in-use mark, status part) and the RGN of a local
//     entry, which is the local routing name.
//  2. num_ltrg_actual and the server target count always equal the number of
//     used entries that are local, or servers (trg_counts_as_server): a store
//     that changes a target's type moves the counts with it, so a rebuild of
//     the table from the file gives the same counts.
//  3. When a target is deleted, no group, dynamic group or user record keeps
//     its number: a number handed out again brings no memberships or login
//     rights of the target that had it before.
//
// Locks: every function runs inside the record API's attach of group 1.
#include "mora/db/db_trgcfg.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/db.h"
#include "mora/co/msg/db_cat.h"
#include "mora/co/msg/db_trg.h"
#include "mora/co/trace.h"
#include "mora/co/userpwd.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/db_trgtab_int.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"

namespace {

constexpr uint8_t kConfigBase = 1;
constexpr uint8_t kConfigRemoteAdminBase = 5;
constexpr uint32_t kUserKeyLen = 24;  // file key of users: db_id, name[16], piece

// The target name behind a key argument (a pointer to a pointer to the name,
// or to a record that begins with it); empty when there is none or it does
// not end within 64 bytes.
std::string_view key_name(void* key) {
  if (!key) return {};
  const char* name = *static_cast<const char* const*>(key);
  if (!name) return {};
  size_t n = strnlen(name, DB_TRG_NAME_LEN);
  return n == DB_TRG_NAME_LEN ? std::string_view{} : std::string_view{name, n};
}

// The used entry of a named target, or the not-found code.
struct Found {
  uint16_t rc;
  uint32_t number;
};
Found find_target(const TrgTable& t, std::string_view name) {
  if (!t.ok()) return {DBE_NO_MEMORY, 0};
  if (name.empty()) return {DBE_NOT_FOUND, 0};
  TrgPos p = trg_find_name(t, name.data());
  if (!p.found) return {DBE_NOT_FOUND, 0};
  return {0, t.by_name[p.pos].number};
}

idxfp* trgcfg_file(CO_CTX ctx) { return db_tcb(ctx)->trgcfg; }

// Counts of the two kinds of target that the limits bound.
struct Kinds {
  int local, server;
};
Kinds kinds_of(uint8_t type) {
  return {(type & DB_TARGET_LOCAL) ? 1 : 0, trg_counts_as_server(type) ? 1 : 0};
}

// The limit check of a store: `add` is what the store adds to each count (a
// new target adds 1 to the total; a changed target may add a local or server
// target). Logs and returns 0x2015 when a maximum would be exceeded.
uint16_t check_store_limits(CO_CTX ctx, const TrgTable& t, bool is_new, Kinds add) {
  const BN_CFG& cfg = *t.cfg;
  uint32_t max_trgs = std::min(cfg.max_targets, t.allowed());
  if (is_new && t.used() >= max_trgs) {
    co_log2(ctx, KVXDB031W, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", "Target Configuration",
            static_cast<unsigned long>(max_trgs));
    return DBE_MAX_EXCEEDED;
  }
  if (add.local > 0 && t.cntl->num_ltrg_actual >= cfg.max_local_targets) {
    co_log2(ctx, KVXDB140W, nullptr, CO_MSG_LOG, nullptr, "%lu",
            static_cast<unsigned long>(cfg.max_local_targets));
    return DBE_MAX_EXCEEDED;
  }
  if (add.server > 0 && t.cntl->num_srv_actual >= cfg.max_server_tgts) {
    co_log2(ctx, KVXDB141W, nullptr, CO_MSG_LOG, nullptr, "%lu",
            static_cast<unsigned long>(cfg.max_server_tgts));
    return DBE_MAX_EXCEEDED;
  }
  return 0;
}

void add_kinds(const TrgTable& t, Kinds k) {
  t.cntl->num_ltrg_actual += k.local;
  t.cntl->num_srv_actual += k.server;
}

// The server number of an entry: the number of its server's target; for
// one that names no server, the server it belongs to (trg_default_server);
// its own number for one the table does not hold (the record's store then
// fails in the key codec).
void set_server_number(const TrgTable& t, TRG_CNTL& e, uint32_t number, const char* server_name) {
  e.srv_num = number;
  if (!server_name || !server_name[0]) {
    if (uint32_t server = trg_default_server(t, e)) e.srv_num = server;
    return;
  }
  TrgPos p = trg_find_name(t, server_name);
  if (p.found) e.srv_num = t.by_name[p.pos].number;
}

// A record of a target of this server written without its server name is
// stored naming this server, so that every later read and load sees the
// server it belongs to. Null when the record is stored as given.
std::unique_ptr<uint8_t[]> with_default_server(const TrgTable& t, const void* rec, uint32_t len,
                                               const char* server_name) {
  if (!server_name || server_name[0]) return nullptr;
  const uint32_t server = trg_default_server(t, *static_cast<const TRG_CNTL*>(rec));
  if (server == 0) return nullptr;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[len]);
  if (!copy) return nullptr;
  std::memcpy(copy.get(), rec, len);
  auto* named = reinterpret_cast<DB_TARGET_CONFIG*>(copy.get());
  std::memcpy(named->server_name, t.entry(server).target_name, sizeof named->server_name);
  return copy;
}

// Copies a caller's fixed part into an entry, keeping the table-only fields.
void fill_entry(TRG_CNTL& e, const TRG_CNTL& r, TRG_STAT status) {
  e = r;
  e.target_name[DB_TRG_NAME_LEN - 1] = '\0';
  e.status = status;
  e.in_use = 1;
}

// Step 7 of a store: the focal-point list follows the record's mode.
void follow_focal(const TrgTable& t, const TRG_CNTL& r) {
  if (r.mode & DB_TARGET_RTFOCAL)
    trg_focal_set(t, r.target_name, r.rr);
  else
    trg_focal_remove(t, r.target_name);
}

bool focal_full_for(const TrgTable& t, const TRG_CNTL& r) {
  return (r.mode & DB_TARGET_RTFOCAL) && trg_focal_find(t, r.target_name) < 0 && !trg_focal_has_room(t);
}

// ---- references to a deleted target ---------------------------------------------

// Records of other families that name targets in a counted array of 64-byte
// names (stored as target numbers): the members of a target group, the
// explicit members of a dynamic group, the login target list of a user.
struct NameArray {
  int32_t db_id;
  idxfp* DBR_TCB::*file;
  uint32_t key_len;
  uint32_t rec_len;
  uint32_t count_at;
  uint32_t names_at;
  uint16_t max;
};
constexpr NameArray kTargetRefs[] = {
    {DB_TG, &DBR_TCB::trggrp, sizeof(TG_FILE_KEY), sizeof(DB_TARGET_GROUP), TG_COUNT_OFF,
     offsetof(DB_TARGET_GROUP, members), TG_MAX_MEMBERS},
    {DB_DTG, &DBR_TCB::dyntggrp, sizeof(TG_FILE_KEY), sizeof(DB_DYN_TARGET_GROUP), TG_COUNT_OFF,
     offsetof(DB_DYN_TARGET_GROUP, members), DTG_MAX_MEMBERS},
    {DB_USR, &DBR_TCB::users, kUserKeyLen, sizeof(USER_DEFINITION), offsetof(USER_DEFINITION, num_trgs),
     offsetof(USER_DEFINITION, trgs), DB_USR_MAX_TRGS},
};

// Removes `name` from the array of one record; true when it was there.
bool drop_name(uint8_t* rec, const NameArray& a, const char* name) {
  uint16_t count;
  std::memcpy(&count, rec + a.count_at, sizeof count);
  count = std::min(count, a.max);
  char* names = reinterpret_cast<char*>(rec + a.names_at);
  uint16_t kept = 0;
  for (uint16_t i = 0; i < count; ++i) {
    char* n = names + i * DB_TRG_NAME_LEN;
    if (std::strncmp(n, name, DB_TRG_NAME_LEN) == 0) continue;
    if (kept != i) std::memcpy(names + kept * DB_TRG_NAME_LEN, n, DB_TRG_NAME_LEN);
    ++kept;
  }
  if (kept == count) return false;
  std::memset(names + kept * DB_TRG_NAME_LEN, 0, (count - kept) * DB_TRG_NAME_LEN);
  std::memcpy(rec + a.count_at, &kept, sizeof kept);
  return true;
}

// Rewrites every record of one family that names the target without it. A
// record that cannot be read because it names a number the table no longer
// holds is passed over; any other failure ends the walk with its code.
uint16_t drop_refs(CO_CTX ctx, const NameArray& a, const char* name) {
  idxfp* file = db_tcb(ctx)->*a.file;
  std::unique_ptr<uint8_t[]> list(new (std::nothrow) uint8_t[db_list_cb_len(a.key_len)]());
  std::unique_ptr<uint8_t[]> rec(new (std::nothrow) uint8_t[a.rec_len]);
  if (!list || !rec) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "temp ext buffer");
    return DBE_IO_ERROR;
  }
  auto* cb = reinterpret_cast<DB_LIST_CB*>(list.get());
  auto db_id = static_cast<uint32_t>(a.db_id);
  std::memcpy(cb->start_key, &db_id, sizeof db_id);
  cb->key_no = 1;
  cb->key_match = 4;
  cb->first_call = 1;
  cb->key_len = static_cast<uint16_t>(a.key_len);
  cb->init_ok = 1;
  for (;;) {
    std::memset(rec.get(), 0, a.rec_len);
    uint16_t rc = get_more_keyed(ctx, a.db_id, file, cb, rec.get(), a.rec_len);
    if (rc == DBE_END_OF_LIST) return 0;
    if (rc == DBE_BAD_TARGET) continue;
    if (rc != 0) return rc;
    if (!drop_name(rec.get(), a, name)) continue;
    rc = put_keyed(ctx, a.db_id, file, cb->last_key, rec.get(), a.rec_len);
    if (rc != 0 && rc != DBE_REPLACED) return rc;
    ++db_tcb(ctx)->cntl->db_gen[a.db_id];
  }
}

uint16_t drop_target_refs(CO_CTX ctx, const char* name) {
  for (const NameArray& a : kTargetRefs) {
    uint16_t rc = drop_refs(ctx, a, name);
    if (rc != 0) return rc;
  }
  return 0;
}

// ---- target list block -------------------------------------------------------------

// The caller's block of init_list_trg / get_more_trg (at least 420 bytes):
// the DB_LIST_CB head of a 12-byte key, of which only first call is set,
// then the target list's own fields. Cursors are positions in the name index.
struct TrgListBlock {
  uint8_t list_cb[db_list_cb_len(sizeof(TRG_FILE_KEY))];
  char name_filter[64];
  uint8_t flags;
  uint8_t type_mask;
  uint8_t mode_mask;
  uint8_t os_filter;
  uint16_t os_mask1;
  uint16_t os_mask2;
  uint32_t cursor;
  uint32_t reserved;
  char server_name[64];
  uint32_t excl_cursor;
  uint16_t excl_mode;
  uint8_t pad[2];
};
static_assert(sizeof(TrgListBlock) == DB_TRG_LIST_SIZE);

constexpr uint8_t kFilterServer = 0x01;
constexpr uint8_t kFilterMode = 0x02;
constexpr uint8_t kFilterType = 0x04;

bool begins_with(const char* name, const char* prefix) {
  return std::strncmp(name, prefix, strnlen(prefix, DB_TRG_NAME_LEN)) == 0;
}

// Does a target pass the mode, type, operating-system and server filters.
bool passes_filters(const TrgTable& t, const TrgListBlock& b, const TRG_CNTL& e) {
  if (b.flags & kFilterMode) {
    if (b.mode_mask == DB_TARGET_FOCAL ? e.mode != DB_TARGET_FOCAL : !(e.mode & b.mode_mask)) return false;
  }
  if (b.flags & kFilterType) {
    uint8_t type = (e.type & DB_MOBILE) ? 0x30 : e.type;
    if (!(type & b.type_mask)) return false;
  }
  if (b.os_filter && e.os_code != DB_OS_ANY) {
    if (e.os_code < 16 && !(b.os_mask1 & (1u << e.os_code))) return false;
    if (e.os_code >= 16 && (e.os_code >= 32 || !(b.os_mask2 & (1u << (e.os_code - 16))))) return false;
  }
  if (b.flags & kFilterServer) {
    const TRG_CNTL* server = t.used_entry(e.srv_num);
    if (!server || std::strncmp(server->target_name, b.server_name, DB_TRG_NAME_LEN) != 0) return false;
  }
  return true;
}

// The next candidate of the list, or 0 at its end. The end is the used part
// as it is now, so a list never returns a slot freed since it began.
uint32_t next_candidate(const TrgTable& t, TrgListBlock& b) {
  auto name_at = [&](uint32_t pos) { return t.entry(t.by_name[pos].number).target_name; };
  if (b.excl_mode != 1) {
    if (b.cursor >= t.used()) return 0;
    uint32_t number = t.by_name[b.cursor++].number;
    if (b.name_filter[0] && !begins_with(t.entry(number).target_name, b.name_filter)) return 0;
    return number;
  }
  if (b.excl_cursor >= t.used()) return 0;
  if (b.name_filter[0] && begins_with(name_at(b.excl_cursor), b.name_filter)) {
    while (b.excl_cursor < t.used() && begins_with(name_at(b.excl_cursor), b.name_filter)) ++b.excl_cursor;
    if (b.excl_cursor >= t.used()) return 0;
  }
  return t.by_name[b.excl_cursor++].number;
}

// ---- records keyed by target number ------------------------------------------------

// The file key {db_id, number} of the target named by a key argument, or the
// lookup's code (0x2008) when the table has no such target.
uint16_t key_by_name(CO_CTX ctx, int32_t db_id, void* key, TRG_FILE_KEY* out) {
  uint32_t number = 0;
  std::string_view name = key_name(key);
  uint16_t rc = name.empty() ? DBE_BAD_TARGET : get_trg_index(ctx, name.data(), &number);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_DB, __func__, "Error getting target number");
    return rc;
  }
  *out = trg_file_key(db_id, number);
  return 0;
}

uint16_t get_by_number(CO_CTX ctx, int32_t db_id, void* key, void* rec, uint32_t len) {
  TRG_FILE_KEY k;
  uint16_t rc = key_by_name(ctx, db_id, key, &k);
  return rc ? rc : get_keyed(ctx, db_id, trgcfg_file(ctx), &k, rec, len);
}

uint16_t put_by_number(CO_CTX ctx, int32_t db_id, void* key, const void* rec, uint32_t len) {
  TRG_FILE_KEY k;
  uint16_t rc = key_by_name(ctx, db_id, key, &k);
  return rc ? rc : put_keyed(ctx, db_id, trgcfg_file(ctx), &k, rec, len);
}

uint16_t del_by_number(CO_CTX ctx, int32_t db_id, void* key) {
  TRG_FILE_KEY k;
  uint16_t rc = key_by_name(ctx, db_id, key, &k);
  return rc ? rc : del_keyed(ctx, db_id, trgcfg_file(ctx), &k);
}

}  // namespace

// ---- DB_TARGET_CONFIG ---------------------------------------------------------------

uint16_t get_trg(CO_CTX ctx, uint32_t, void* key, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  Found f = find_target(t, key_name(key));
  if (f.rc != 0) return co_trc_fn_.ret(f.rc);
  TRG_CNTL& e = t.entry(f.number);
  auto* out = static_cast<uint8_t*>(rec);
  uint16_t rc = 0;
  if (len <= sizeof(TRG_CNTL)) {
    trg_apply_local_rgn(t, e);
    // Without a buffer the call only tests that the target exists.
    if (out && len) std::memcpy(out, &e, len);
  } else {
    TRG_FILE_KEY k = trg_file_key(DB_TRG, f.number);
    rc = get_keyed(ctx, DB_TRG, trgcfg_file(ctx), &k, rec, len);
    if (e.type & DB_TARGET_LOCAL)
      std::memcpy(out + offsetof(TRG_CNTL, rr), t.cntl->local_ren, sizeof e.rr.rgn);
    std::memcpy(out + offsetof(TRG_CNTL, status), &e.status, sizeof e.status);
  }
  // A base system sees its own record as a base system.
  uint8_t own_server = DB_TARGET_LOCAL | DB_SERVER;
  uint8_t config = t.cfg->configuration;
  if (rc == 0 && len > offsetof(TRG_CNTL, type) && (e.type & own_server) == own_server &&
      (config == kConfigBase || config == kConfigRemoteAdminBase))
    out[offsetof(TRG_CNTL, type)] = static_cast<uint8_t>((e.type & ~DB_SERVER) | DB_BASE_SYS);
  return co_trc_fn_.ret(rc);
}

uint16_t put_trg(CO_CTX ctx, uint32_t, void*, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  if (!t.ok()) return co_trc_fn_.ret(DBE_NO_MEMORY);
  if (len < sizeof(TRG_CNTL)) return co_trc_fn_.ret(DBE_SMALL_BUFFER);
  const auto& r = *static_cast<const TRG_CNTL*>(rec);
  if (const char* problem = trg_name_problem(r.target_name, DB_TRG_NAME_LEN)) {
    co_log2(ctx, KVXDB059E, nullptr, CO_MSG_LOG, nullptr, "%.63s|%s", r.target_name, problem);
    return co_trc_fn_.ret(DBE_BAD_RECORD);
  }
  const char* server_name = nullptr;
  char server_copy[DB_TRG_NAME_LEN] = {};
  if (len >= offsetof(DB_TARGET_CONFIG, lan_address)) {
    std::memcpy(server_copy, static_cast<const DB_TARGET_CONFIG*>(rec)->server_name, DB_TRG_NAME_LEN - 1);
    server_name = server_copy;
  }
  const std::unique_ptr<uint8_t[]> named = with_default_server(t, rec, len, server_name);
  if (named) rec = named.get();
  TrgPos p = trg_find_name(t, r.target_name);
  bool is_new = !p.found;
  uint32_t number = is_new ? 0 : t.by_name[p.pos].number;
  Kinds now = kinds_of(r.type);
  Kinds before = is_new ? Kinds{0, 0} : kinds_of(t.entry(number).type);
  Kinds add = {now.local - before.local, now.server - before.server};
  if (uint16_t rc = check_store_limits(ctx, t, is_new, add); rc != 0) return co_trc_fn_.ret(rc);
  if (focal_full_for(t, r)) {
    co_log2(ctx, KVXDB061W, nullptr, CO_MSG_LOG, nullptr, "%lu|%s", static_cast<unsigned long>(DB_FOCAL_MAX),
            r.target_name);
    return co_trc_fn_.ret(DBE_MAX_EXCEEDED);
  }
  uint16_t rc;
  if (is_new) {
    number = trg_index_take(t, p.pos);
    if (number == 0) return co_trc_fn_.ret(DBE_IO_ERROR);
    TRG_CNTL& e = t.entry(number);
    fill_entry(e, r, {});
    set_server_number(t, e, number, server_name);
    TRG_FILE_KEY k = trg_file_key(DB_TRG, number);
    rc = put_keyed(ctx, DB_TRG, trgcfg_file(ctx), &k, rec, len);
    if (rc != 0 && rc != DBE_REPLACED) {
      trg_index_remove(t, number);
      e = {};
      return co_trc_fn_.ret(rc);
    }
    trg_dsu_reposition(t, number);
  } else {
    TRG_FILE_KEY k = trg_file_key(DB_TRG, number);
    rc = put_keyed(ctx, DB_TRG, trgcfg_file(ctx), &k, rec, len);
    if (rc != 0 && rc != DBE_REPLACED) return co_trc_fn_.ret(rc);
    TRG_CNTL& e = t.entry(number);
    DB_RR old_rr = trg_effective_rr(t, e);
    fill_entry(e, r, e.status);
    set_server_number(t, e, number, server_name);
    DB_RR new_rr = trg_effective_rr(t, e);
    if (std::memcmp(&old_rr, &new_rr, sizeof old_rr) != 0) trg_dsu_reposition(t, number);
  }
  follow_focal(t, r);
  add_kinds(t, add);
  return co_trc_fn_.ret(rc);
}

uint16_t del_trg(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  Found f = find_target(t, key_name(key));
  if (f.rc != 0) return co_trc_fn_.ret(f.rc);
  TRG_CNTL& e = t.entry(f.number);
  char name[DB_TRG_NAME_LEN];
  std::memcpy(name, e.target_name, sizeof name);
  if (std::find(t.by_dsu, t.by_dsu + t.used(), f.number) == t.by_dsu + t.used())
    return co_trc_fn_.ret(DBE_NOT_FOUND);
  if (uint16_t rc = drop_target_refs(ctx, name); rc != 0) return co_trc_fn_.ret(rc);
  if ((e.type & DB_TARGET_LOCAL) && del_target_cms(ctx, name) != 0) return co_trc_fn_.ret(DBE_IO_ERROR);
  for (int32_t db_id : {DB_PRM, DB_THW}) {
    TRG_FILE_KEY k = trg_file_key(db_id, f.number);
    uint16_t rc = del_keyed(ctx, db_id, trgcfg_file(ctx), &k);
    if (rc != 0 && rc != DBE_NOT_FOUND) return co_trc_fn_.ret(rc);
  }
  TRG_FILE_KEY k = trg_file_key(DB_TRG, f.number);
  if (uint16_t rc = del_keyed(ctx, DB_TRG, trgcfg_file(ctx), &k); rc != 0) return co_trc_fn_.ret(rc);
  TRG_CNTL old = e;
  trg_index_remove(t, f.number);
  e = {};
  Kinds k_old = kinds_of(old.type);
  t.cntl->num_ltrg_actual -= std::min<uint32_t>(t.cntl->num_ltrg_actual, k_old.local);
  t.cntl->num_srv_actual -= std::min<uint32_t>(t.cntl->num_srv_actual, k_old.server);
  if ((old.mode & DB_TARGET_RTFOCAL) && !trg_focal_remove(t, name)) {
    co_log2(ctx, KVXDB149E, nullptr, CO_MSG_LOG, nullptr, "%s", name);
    return co_trc_fn_.ret(DBE_IO_ERROR);
  }
  return co_trc_fn_.ret(0);
}

// ---- lists of targets -------------------------------------------------------------------

uint16_t init_list_trg(CO_CTX ctx, void* sel, void* block, uint32_t block_size) {
  CO_TRACE_FUNCTION(ctx);
  if (block_size < DB_TRG_LIST_SIZE) return co_trc_fn_.ret(DBE_SMALL_LIST);
  TrgTable t = trg_table(ctx);
  if (!t.ok()) return co_trc_fn_.ret(DBE_NO_MEMORY);
  auto& b = *static_cast<TrgListBlock*>(block);
  std::memset(&b, 0, sizeof b);
  reinterpret_cast<DB_LIST_CB*>(b.list_cb)->first_call = 1;
  DB_TRG_SELECT none = {};
  auto& s = sel ? *static_cast<DB_TRG_SELECT*>(sel) : none;
  if (char* star = static_cast<char*>(std::memchr(s.name_filter, '*', sizeof s.name_filter))) *star = '\0';
  std::memcpy(b.name_filter, s.name_filter, sizeof b.name_filter - 1);
  if (s.server_name[0]) {
    char server[DB_TRG_NAME_LEN] = {};
    std::memcpy(server, s.server_name, sizeof server - 1);
    TrgPos p = trg_find_name(t, server);
    if (!p.found) return co_trc_fn_.ret(DBE_BAD_SELECTION);
    if (!(t.entry(t.by_name[p.pos].number).type & DB_SERVER)) {
      co_trc2(ctx, 2, TRC_DB, __func__, "This is not a Server");
      return co_trc_fn_.ret(DBE_BAD_SELECTION);
    }
    b.flags |= kFilterServer;
    std::memcpy(b.server_name, server, sizeof server);
  }
  b.excl_mode = s.excl_mode;
  if (b.name_filter[0] && b.excl_mode != 1) {
    TrgPos p = trg_find_name(t, b.name_filter);
    if (p.pos >= t.used()) return co_trc_fn_.ret(DBE_BAD_SELECTION);
    b.cursor = p.pos;
  }
  b.type_mask = s.type_mask;
  if (s.type_mask) b.flags |= kFilterType;
  b.mode_mask = s.mode_mask;
  if (s.mode_mask) b.flags |= kFilterMode;
  b.os_filter = s.os_filter;
  b.os_mask1 = s.os_mask1;
  b.os_mask2 = s.os_mask2;
  return co_trc_fn_.ret(0);
}

uint16_t get_more_trg(CO_CTX ctx, void* block, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  if (!t.ok()) return co_trc_fn_.ret(DBE_NO_MEMORY);
  auto& b = *static_cast<TrgListBlock*>(block);
  b.name_filter[sizeof b.name_filter - 1] = '\0';
  for (;;) {
    uint32_t number = next_candidate(t, b);
    if (number == 0) return co_trc_fn_.ret(DBE_END_OF_LIST);
    const TRG_CNTL& e = t.entry(number);
    if (!passes_filters(t, b, e)) continue;
    char name[DB_TRG_NAME_LEN];
    std::memcpy(name, e.target_name, sizeof name);
    const char* key = name;
    return co_trc_fn_.ret(get_trg(ctx, 1, &key, rec, len));
  }
}

uint16_t start_list_trg(CO_CTX ctx, void*, void* area, uint32_t area_size, uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  if (!t.ok()) return co_trc_fn_.ret(DBE_NO_MEMORY);
  auto* out = static_cast<char*>(area);
  for (uint32_t i = 0; i < t.used(); ++i) {
    if ((*count + 1u) * DB_TRG_NAME_LEN > area_size) return co_trc_fn_.ret(DBE_SMALL_LIST);
    std::memcpy(out + *count * DB_TRG_NAME_LEN, t.entry(t.by_name[i].number).target_name, DB_TRG_NAME_LEN);
    ++*count;
  }
  return co_trc_fn_.ret(0);
}

uint16_t get_next_trg(CO_CTX ctx, void* area, uint16_t pos, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  const char* name = static_cast<const char*>(area) + size_t{pos} * DB_TRG_NAME_LEN;
  return co_trc_fn_.ret(get_trg(ctx, 1, &name, rec, len));
}

// ---- parameters, hardware data and shared tokens ----------------------------------------

uint16_t get_prm(CO_CTX ctx, uint32_t, void* key, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_by_number(ctx, DB_PRM, key, rec, len));
}
uint16_t put_prm(CO_CTX ctx, uint32_t, void* key, void* rec, uint32_t) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(put_by_number(ctx, DB_PRM, key, rec, sizeof(DB_TARGET_PARMS)));
}
uint16_t del_prm(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(del_by_number(ctx, DB_PRM, key));
}

uint16_t init_list_prm(CO_CTX ctx, void*, void* block, uint32_t block_size) {
  CO_TRACE_FUNCTION(ctx);
  if (block_size < DB_TRG_LIST_SIZE) return co_trc_fn_.ret(DBE_SMALL_LIST);
  std::memset(block, 0, DB_TRG_LIST_SIZE);
  auto* cb = static_cast<DB_LIST_CB*>(block);
  TRG_FILE_KEY start = trg_file_key(DB_PRM, 0);
  std::memcpy(cb->start_key, &start, sizeof start);
  cb->key_no = 1;
  cb->key_match = 4;
  cb->key_len = sizeof(TRG_FILE_KEY);
  cb->first_call = 1;
  cb->init_ok = 1;
  return co_trc_fn_.ret(0);
}

// The callers' buffers are DB_TARGET_PARMS; a shorter length given is kept
// to, so the read never runs past the caller's buffer.
uint16_t get_more_prm(CO_CTX ctx, void* block, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  uint32_t n = std::min<uint32_t>(len, sizeof(DB_TARGET_PARMS));
  return co_trc_fn_.ret(get_more_keyed(ctx, DB_PRM, trgcfg_file(ctx), static_cast<DB_LIST_CB*>(block), rec, n));
}

uint16_t get_thw(CO_CTX ctx, uint32_t, void* key, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_by_number(ctx, DB_THW, key, rec, len));
}
uint16_t put_thw(CO_CTX ctx, uint32_t, void* key, void* rec, uint32_t) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(put_by_number(ctx, DB_THW, key, rec, sizeof(DB_TARGET_HW)));
}
uint16_t del_thw(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(del_by_number(ctx, DB_THW, key));
}

uint16_t get_sht(CO_CTX ctx, uint32_t, void* key, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(get_by_number(ctx, DB_SHT, key, rec, len));
}
uint16_t put_sht(CO_CTX ctx, uint32_t, void* key, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(put_by_number(ctx, DB_SHT, key, rec, len));
}
uint16_t del_sht(CO_CTX ctx, uint32_t, void* key) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(del_by_number(ctx, DB_SHT, key));
}

// ---- user authority ----------------------------------------------------------------------

namespace {

// A key string cut at `width` bytes; empty for a null pointer.
std::string_view key_string(const char* s, size_t width) {
  return s ? std::string_view{s, strnlen(s, width)} : std::string_view{};
}

}  // namespace

uint16_t get_ua(CO_CTX ctx, uint32_t, void* key, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  const auto* strings = static_cast<const char* const*>(key);
  if (!strings || !strings[0]) return co_trc_fn_.ret(DBE_NOT_FOUND);
  uint16_t authority = CO_AUTH_NONE;
  co_get_uauth(ctx, strings[0], strings[1], &authority);
  // Each part is written only when the length holds it whole.
  auto* r = static_cast<DB_USER_AUTH*>(rec);
  auto fits = [&](size_t end) { return r && len >= end; };
  if (fits(offsetof(DB_USER_AUTH, second_name)))
    co::bytes::field_put_padded(r->user_name, key_string(strings[0], sizeof r->user_name), '\0');
  if (fits(offsetof(DB_USER_AUTH, third)))
    co::bytes::field_put_padded(r->second_name, key_string(strings[1], sizeof r->second_name), '\0');
  if (fits(offsetof(DB_USER_AUTH, level))) r->third = strings[2] ? strings[2][0] : '\0';
  if (fits(sizeof(DB_USER_AUTH))) r->level = static_cast<uint8_t>(authority);
  return co_trc_fn_.ret(authority == CO_AUTH_NONE ? DBE_NOT_FOUND : 0);
}

namespace {

// The generations a cached level was read at. Every write of a target takes
// the table's mutex and raises db_gen[DB_TRG] under it, and a rebuild of the
// segment raises mem_gen, so a level read under the mutex after these were
// taken stays good for as long as neither moves.
std::array<uint32_t, 2> log_level_gens(DBR_CNTL* cntl) {
  return {std::atomic_ref<uint32_t>(cntl->mem_gen).load(std::memory_order_acquire),
          std::atomic_ref<uint32_t>(cntl->db_gen[DB_TRG]).load(std::memory_order_acquire)};
}

bool log_level_cached(const DBR_TCB& tcb, const char* target, const std::array<uint32_t, 2>& gens) {
  return tcb.log_valid && tcb.log_gens[0] == gens[0] && tcb.log_gens[1] == gens[1] &&
         std::strncmp(tcb.log_target, target, sizeof tcb.log_target) == 0;
}

}  // namespace

uint16_t db_trg_log_level(CO_CTX ctx, const char* target, uint16_t* level) {
  // Only through the view of the table that the task already has: the
  // message filter must not attach, map or build anything, since what the
  // database logs meanwhile would be dropped by the log's own reentrance
  // guard, and an attach would consume the database signal in mid-message.
  // Every message asks, so the answer is kept until a target is written.
  DBR_TCB* tcb = db_tcb(ctx);
  if (!tcb || !tcb->seg_base || !tcb->cntl) return DBE_NO_MEMORY;
  const std::array<uint32_t, 2> gens = log_level_gens(tcb->cntl);
  if (log_level_cached(*tcb, target, gens)) {
    *level = tcb->log_level;
    return 0;
  }
  DbMemLock lock(ctx);
  TrgTable t = trg_table(ctx);
  Found f = find_target(t, target);
  tcb->log_valid = 0;
  if (f.rc != 0) return f.rc;
  *level = t.entry(f.number).log[1];
  co::bytes::field_put_padded(tcb->log_target, std::string_view{target, strnlen(target, sizeof tcb->log_target - 1)},
                              '\0');
  tcb->log_gens[0] = gens[0];
  tcb->log_gens[1] = gens[1];
  tcb->log_level = *level;
  tcb->log_valid = 1;
  return 0;
}

void db_ver_reg(CO_CTX ctx) { co_reg_version(ctx, 4, "May  5 1997", "10:18:28"); }
