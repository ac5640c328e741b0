// Token lists of the server: merging the shared tokens of the server
// (db_id 32) with a target's parameters (db_id 5), and taking the shared
// values back out of a target's parameters before they are stored.
//
// Entries are DB_TRG_PARM (name 12, value 50). Stored entries are read as
// fixed-width fields: a name or value that fills its field without a
// terminator counts as its field's characters, never more.
//
// Merge: the caller keeps both lists in one buffer, shared tokens first, so
// that the merged list is the buffer's first entries: the shared
// definitions (overridden by the target's values), then the names that only
// the target defines. Both parts come back sorted by name (the locale's
// collation); the caller sorts the whole before a binary search.
//
// Substitution in a file name: the server's shared tokens (db_id 32) merged
// with the server's own parameters (db_id 5), then the base library's
// default tokens for the given target. The list is built in an area of two
// parameter records, so the default tokens always have room behind the at
// most 1000 merged entries. The name is changed only when every token was
// replaced; a failure leaves it as it was.
//
// Opening a catalogued file: a missing local name is taken from the catalog
// entry of the global name (the one for this system's file system, else the
// first), and its tokens are replaced for the session's target.
//
// Locks: none; the lists belong to the caller.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/sysquery.h"
#include "mora/co/token.h"
#include "mora/co/trace.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rbh_conn.h"
#include "mora/sf/kvxsf.h"
#include "mora/sf/sf_int.h"

namespace {

// A fixed-width field copied with a terminator, for the C collation calls.
template <size_t N>
struct Text {
  char s[N + 1];
  explicit Text(const char (&field)[N]) {
    std::string_view v = co::bytes::field_get(field, N);
    std::memcpy(s, v.data(), v.size());
    s[v.size()] = '\0';
  }
};

template <size_t N>
int collate(const char (&a)[N], const char (&b)[N]) {
  return std::strcoll(Text<N>(a).s, Text<N>(b).s);
}

void sort_by_name(std::span<DB_TRG_PARM> list) {
  std::sort(list.begin(), list.end(),
            [](const DB_TRG_PARM& a, const DB_TRG_PARM& b) { return collate(a.name, b.name) < 0; });
}

// Removes entry `at` of the first `count` entries; the ones behind move up.
void erase_entry(DB_TRG_PARM* list, uint16_t& count, uint16_t at) {
  std::memmove(list + at, list + at + 1, (count - at - 1) * sizeof *list);
  --count;
}

bool cli_session(CO_CTX ctx) {
  const RBH_CONN* conn = rbh_conn(ctx);
  return conn && conn->client_kind == RB_CLIENT_CLI;
}

// A target parameter that the shared list defines too: merge gives the
// shared entry the target's value and drops the target's entry; unmerge
// drops the target's entry when it only repeats the shared value. True when
// the target's entry was removed.
bool join_entry(CO_CTX ctx, DB_TRG_PARM& shared, DB_TRG_PARM* ipp, uint16_t& ipp_count, uint16_t at,
                const char* target, uint16_t mode) {
  DB_TRG_PARM& own = ipp[at];
  if (mode == SF_MERGE) {
    std::memcpy(shared.value, own.value, sizeof shared.value);
    erase_entry(ipp, ipp_count, at);
    return true;
  }
  const bool cli = cli_session(ctx);
  if (collate(shared.value, own.value) != 0) {
    if (cli) co_log2(ctx, KVXSF043W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", Text(own.name).s, Text(shared.value).s);
    return false;
  }
  if (cli)
    co_log2(ctx, KVXSF042E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%s", Text(own.name).s, Text(own.value).s,
            co_tcb(ctx)->server, target ? target : "");
  erase_entry(ipp, ipp_count, at);
  return true;
}

}  // namespace

void sf_un_merge_ipp_sht(CO_CTX ctx, uint16_t sht_count, uint16_t ipp_count, DB_TRG_PARM* sht, DB_TRG_PARM* ipp,
                         uint16_t* count, const char* target, uint16_t mode) {
  CO_TRACE_FUNCTION(ctx);
  sort_by_name({sht, sht_count});
  sort_by_name({ipp, ipp_count});
  uint16_t i = 0, j = 0;
  while (i < sht_count && j < ipp_count) {
    const int order = collate(sht[i].name, ipp[j].name);
    if (order < 0) {
      ++i;
    } else if (order > 0) {
      ++j;
    } else {
      if (!join_entry(ctx, sht[i], ipp, ipp_count, j, target, mode)) ++j;
      ++i;
    }
  }
  if (mode == SF_MERGE)
    *count = static_cast<uint16_t>(std::min<uint32_t>(uint32_t{sht_count} + ipp_count, SF_MAX_MERGED));
  else
    *count = ipp_count;
}

namespace {

constexpr uint16_t kNameLen = 256;
constexpr uint32_t kTokenAreaLen = 2 * sizeof(DB_TARGET_PARMS);
static_assert(sizeof(CO_TOKEN_LIST) == offsetof(DB_TARGET_PARMS, parm) && sizeof(CO_TOKEN_DEF) == sizeof(DB_TRG_PARM));
static_assert(sizeof(CO_TOKEN_LIST) + (SF_MAX_MERGED + CO_DEF_TOKS) * sizeof(CO_TOKEN_DEF) <= kTokenAreaLen);

const char* server_name(CO_CTX ctx) { return static_cast<const BN_CFG*>(co_croca(ctx, 1))->name; }

// Reads a token record of the server: 0 also when there is none.
uint16_t read_tokens(CO_CTX ctx, int32_t db_id, DB_TARGET_PARMS* rec) {
  const char* name = server_name(ctx);
  uint16_t rc = db_get(ctx, db_id, 1, &name, rec, sizeof *rec);
  if (rc == DBE_NOT_FOUND) rec->num_parms = 0;
  return rc == DBE_NOT_FOUND ? 0 : rc;
}

// The server's token list with the defaults for `target`, in `area`.
bool build_token_list(CO_CTX ctx, const char* target, sf::TaskMem& area, sf::TaskMem& params) {
  auto* shared = area.get<DB_TARGET_PARMS>();
  auto* own = params.get<DB_TARGET_PARMS>();
  if (read_tokens(ctx, DB_SHT, shared) || read_tokens(ctx, DB_PRM, own)) return false;
  const uint16_t n_sht = std::min<uint16_t>(shared->num_parms, SF_MAX_MERGED);
  const uint16_t n_ipp = std::min<uint16_t>(own->num_parms, SF_MAX_MERGED);
  std::memcpy(shared->parm + n_sht, own->parm, n_ipp * sizeof(DB_TRG_PARM));
  uint16_t count = 0;
  sf_un_merge_ipp_sht(ctx, n_sht, n_ipp, shared->parm, shared->parm + n_sht, &count, target, SF_MERGE);
  shared->num_parms = count;
  return co_add_def_toks(ctx, area.get<CO_TOKEN_LIST>(), target, server_name(ctx)) == 0;
}

}  // namespace

uint16_t sf_token_subst(CO_CTX ctx, char* name, const char* target) {
  CO_TRACE_FUNCTION(ctx);
  sf::register_version(ctx);
  const size_t len = strnlen(name, kNameLen);
  if (!std::memchr(name, '$', len)) return co_trc_fn_.ret(0);

  sf::TaskMem params(ctx, sizeof(DB_TARGET_PARMS), "tpmem");
  sf::TaskMem area(ctx, kTokenAreaLen, "tokens");
  if (!params.get() || !area.get() || !build_token_list(ctx, target, area, params))
    return co_trc_fn_.ret(SF_RC_TOKEN);

  char work[kNameLen] = {};
  std::memcpy(work, name, len);
  uint16_t length = static_cast<uint16_t>(len), done = 0;
  uint16_t rc = co_subst_tokens(ctx, work, &length, kNameLen - 1, &done, area.get<CO_TOKEN_LIST>());
  // A token start that never closes at the end of a name is plain text;
  // the search below finds it as a token left over.
  if (rc != 0 && rc != CO_RC_TOKEN_PARTIAL) return co_trc_fn_.ret(SF_RC_TOKEN);
  work[length] = '\0';
  if (co_find_token(ctx, work, length)) return co_trc_fn_.ret(SF_RC_TOKEN);
  std::memcpy(name, work, length + 1);
  return co_trc_fn_.ret(0);
}

uint16_t sf_file_open(CO_CTX ctx, SF_PATH* path, uint32_t flags, int32_t* handle) {
  CO_TRACE_FUNCTION(ctx);
  if (!path->local_name[0]) {
    sf::TaskMem entry_mem(ctx, sizeof(cat_entry), "cat_entry");
    auto* entry = entry_mem.get<cat_entry>();
    if (!entry) return co_trc_fn_.ret(CO_RC_NO_MEMORY);
    if (uint16_t rc = sf::fs_match_name(ctx, &path->glob, entry)) return co_trc_fn_.ret(rc);
    const uint16_t fs = co_get_filesys(ctx);
    const char* local = entry->local_names[fs < 8 ? fs : 0];
    if (!local[0]) local = entry->local_names[0];
    const std::string_view chosen = co::bytes::field_get(local, sizeof entry->local_names[0]);
    std::memset(path->local_name, 0, sizeof path->local_name);
    std::memcpy(path->local_name, chosen.data(), std::min(chosen.size(), sizeof path->local_name - 1));
  }
  // An entry that names no stored file has none: nothing to confine.
  if (!path->local_name[0]) return co_trc_fn_.ret(CO_RC_FILE_NOT_FOUND);
  const RBH_CONN* conn = rbh_conn(ctx);
  std::string target;
  if (conn) target = co::bytes::field_get(conn->target, sizeof conn->target);
  if (uint16_t rc = sf_token_subst(ctx, path->local_name, conn ? target.c_str() : nullptr))
    return co_trc_fn_.ret(rc);
  // A catalogued name with a target's values in it may lead anywhere; only
  // one inside the server's file area is opened, and in the form checked.
  char dotted[DC_GLOB_DOT_MAX + 8] = {};
  co_glob_to_dot(ctx, dotted, &path->glob);
  char resolved[sizeof path->local_name] = {};
  if (sf::fs_confine_local_name(ctx, path->local_name, dotted, resolved) != 0)
    return co_trc_fn_.ret(SF_RC_LOCAL_NAME);
  std::memcpy(path->local_name, resolved, sizeof path->local_name);
  return co_trc_fn_.ret(co_open(ctx, path->local_name, flags, handle));
}
