// Local file names of catalogued files: the substitution of their "$(NAME)"
// tokens with this server's values, and the one check that a local name
// which comes from outside names a place inside the server's file area.
//
// Token list of a substitution (task memory, two records' worth): the
// server's shared tokens (record type 32) first, its own target parameters
// (record type 5) behind them, merged (the target's value wins), then the
// default tokens (REPOSITORY, SERVER, TARGET, CMWORK, ...) added and the
// whole sorted for the substitution's binary search. Both records are read
// under the WORKSTATION NAME; a missing record (or a server without a
// target record of its own) is an empty list.
//
// The file area: FILE PATH and the REPOSITORY, SERVICE AREA, BACKUP AREA and
// WORK AREA directories of the base configuration (absolute ones; an empty
// area's default lies under FILE PATH). A name is inside when, converted for
// this file system and its tokens substituted, it is absolute, its lexical
// form (".", ".." and empty levels resolved) lies under one of them, and the
// name itself, every link of its existing part followed, still does
// (co_check_beneath). The caller is given the name that was checked, so
// that it opens what was checked. A file that goes to another server is
// held to the areas alone (fs_confine_sent_name): FILE PATH outside them
// holds the database, the users' settings and, by default, the target
// password file.
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/fs.h"
#include "mora/co/token.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_int.h"
#include "mora/sf/kvxsf.h"
#include "outside/kvxss/kvxss.h"

namespace {

constexpr int kPointRecordBuffer = 99;
constexpr int kPointListBuffer = 104;
constexpr uint32_t kRecordLen = sizeof(DB_TARGET_PARMS);
constexpr uint32_t kListLen = 2 * sizeof(DB_TARGET_PARMS);
static_assert(kListLen >= co_token_list_size(2 * DB_MAX_TRG_PARMS + CO_DEF_TOKS));



// Appends the token entries of one record of the server (type 32 or 5) to
// the list; a missing record adds none.
uint16_t append_record(CO_CTX ctx, int32_t db_id, const char* server, DB_TARGET_PARMS* rec, DB_TRG_PARM* to,
                       uint16_t* added) {
  std::memset(rec, 0, kRecordLen);
  *added = 0;
  const char* key = server;
  uint16_t rc = db_get(ctx, db_id, 1, &key, rec, kRecordLen);
  // A server without a target record of its own has no such records either.
  if (rc == DBE_NOT_FOUND || rc == DBE_BAD_TARGET) {
    if (db_id == DB_PRM) co_trc2(ctx, 2, TRC_FS, "fs_token_subst", "Target Parameters record does not exist");
    return 0;
  }
  if (rc != 0) return rc;
  *added = std::min<uint16_t>(rec->num_parms, DB_MAX_TRG_PARMS);
  std::memcpy(to, rec->parm, *added * sizeof(DB_TRG_PARM));
  return 0;
}

// The server's token list into `list` (kListLen bytes, zero-filled).
uint16_t build_token_list(CO_CTX ctx, DB_TARGET_PARMS* rec, CO_TOKEN_LIST* list) {
  char server[sizeof(BN_CFG::name) + 1] = {};
  std::memcpy(server, fs_base_cfg(ctx).name, sizeof(BN_CFG::name));
  auto* defs = reinterpret_cast<DB_TRG_PARM*>(co_token_defs(list));
  static_assert(sizeof(DB_TRG_PARM) == sizeof(CO_TOKEN_DEF));
  uint16_t shared = 0, own = 0, merged = 0;
  if (uint16_t rc = append_record(ctx, DB_SHT, server, rec, defs, &shared)) return rc;
  if (uint16_t rc = append_record(ctx, DB_PRM, server, rec, defs + shared, &own)) return rc;
  sf_un_merge_ipp_sht(ctx, shared, own, defs, defs + shared, &merged, server, SF_MERGE);
  list->count = merged;
  return co_add_def_toks(ctx, list, nullptr, nullptr);
}

uint16_t subst_failed(CO_CTX ctx, uint16_t rc, const char* name) {
  co_log2(ctx, KVXFS076E, nullptr, CO_MSG_LOG, nullptr, "%hx|%.256s", rc, name);
  return FS_RC_TOKEN_SUBST;
}

// The file area as configured: FILE PATH holds the defaults of the others.
std::vector<std::string> file_area(CO_CTX ctx) {
  const BN_CFG& cfg = fs_base_cfg(ctx);
  std::vector<std::string> dirs;
  for (const auto* field : {&cfg.file_path, &cfg.repository, &cfg.service_area, &cfg.backup_area, &cfg.work_area})
    dirs.emplace_back(*field, strnlen(*field, sizeof *field));
  return dirs;
}

// The areas whose files may go to another server: FILE PATH itself also
// holds the server's database, its users' settings and, by default, the
// installation's target password file.
std::vector<std::string> sending_areas(CO_CTX ctx) {
  const CO_AREA_DIRS a = co_area_dirs(ctx);
  return {a.repository, a.work, a.service, a.backup};
}

// The check of fs_confine_local_name against the places `dirs`.
uint16_t confine(CO_CTX ctx, const char* local_name, const char* for_name, char* resolved,
                 const std::vector<std::string>& dirs) {
  // Up to 256 bytes of the caller's name; one without its end within them is
  // refused by the conversion.
  char name[FS_LOCAL_NAME_LEN] = {}, as_given[FS_LOCAL_NAME_LEN] = {};
  std::memcpy(name, local_name, strnlen(local_name, sizeof name));
  std::memcpy(as_given, name, sizeof as_given);
  uint16_t reason = ss_user_loc_name(name);
  if (reason == 0) reason = fs_token_subst(ctx, name);
  if (reason == 0 && !co_inside_dirs(ctx, name, dirs)) reason = CO_RC_ACCESS_DENIED;
  // The catalogue keeps a given name unconverted, and later users open it so:
  // that form must stay inside as well.
  if (reason == 0 && std::memchr(as_given, '\\', strnlen(as_given, sizeof as_given)) != nullptr) {
    reason = fs_token_subst(ctx, as_given);
    if (reason == 0 && !co_inside_dirs(ctx, as_given, dirs)) reason = CO_RC_ACCESS_DENIED;
  }
  if (reason != 0) {
    co_log2(ctx, KVXFS034E, nullptr, CO_MSG_LOG, nullptr, "%hx|%.256s|%s", reason, local_name,
            for_name ? for_name : "");
    return FS_RC_LOCAL_NAME;
  }
  if (resolved) std::memcpy(resolved, name, sizeof name);
  return 0;
}

}  // namespace

uint16_t fs_token_subst(CO_CTX ctx, char* name) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "fs_token_subst";
  fs_ver_reg(ctx);
  uint16_t len = static_cast<uint16_t>(strnlen(name, FS_LOCAL_NAME_LEN - 1));
  if (std::memchr(name, '$', len) == nullptr) {
    co_trc2(ctx, 2, TRC_FS, fn, "no tokens found in %.*s", static_cast<int>(len), name);
    return co_trc_fn_.ret(0);
  }
  co::TaskMemory rec(ctx, kRecordLen, "fs_token_subst", CO_TSKMEM);
  if (rec.get() == nullptr) {
    co_log2(ctx, KVXFS003E, nullptr, CO_MSG_LOG, nullptr, "%hu|%d", FS_RC_FAILURE, kPointRecordBuffer);
    return co_trc_fn_.quit(FS_RC_FAILURE);
  }
  co::TaskMemory list(ctx, kListLen, "fs_token_subst", CO_TSKMEM);
  if (list.get() == nullptr) {
    co_log2(ctx, KVXFS003E, nullptr, CO_MSG_LOG, nullptr, "%hu|%d", FS_RC_FAILURE, kPointListBuffer);
    return co_trc_fn_.quit(FS_RC_FAILURE);
  }
  auto* tokens = static_cast<CO_TOKEN_LIST*>(list.get());
  if (uint16_t rc = build_token_list(ctx, static_cast<DB_TARGET_PARMS*>(rec.get()), tokens))
    return co_trc_fn_.ret(subst_failed(ctx, rc, name));
  uint16_t done = 0;
  if (uint16_t rc = co_subst_tokens(ctx, name, &len, FS_LOCAL_NAME_LEN - 1, &done, tokens))
    return co_trc_fn_.ret(subst_failed(ctx, rc, name));
  name[len] = '\0';
  if (co_find_token(ctx, name, len) != nullptr) {
    co_trc2(ctx, 2, TRC_FS, fn, "unresolved token in file name %s", name);
    return co_trc_fn_.ret(subst_failed(ctx, FS_RC_TOKEN_SUBST, name));
  }
  return co_trc_fn_.ret(0);
}

uint16_t fs_confine_local_name(CO_CTX ctx, const char* local_name, const char* for_name, char* resolved) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  const uint16_t rc = confine(ctx, local_name, for_name, resolved, file_area(ctx));
  return rc == 0 ? co_trc_fn_.ret(0) : co_trc_fn_.quit(rc);
}

uint16_t fs_confine_sent_name(CO_CTX ctx, const char* local_name, const char* for_name, char* resolved) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  const uint16_t rc = confine(ctx, local_name, for_name, resolved, sending_areas(ctx));
  return rc == 0 ? co_trc_fn_.ret(0) : co_trc_fn_.quit(rc);
}
