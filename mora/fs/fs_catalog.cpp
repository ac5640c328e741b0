// The file catalog: creating, removing, committing, uncommitting and
// updating catalog entries (cat_entry, database record type 9).
//
// Cataloguing (fs_catalog):
//   1. expand the name (at least two tokens); wildcards and ordering tokens
//      are refused
//   2. look it up: an exact or pattern match is "already catalogued", a
//      match through date or time values or several matches "ambiguous"
//   3. token attributes from the expansion's kinds; the subtree token
//   4. the local name: the one of this server's FILE SYSTEM index, else
//      index 0; a given name must lie inside the server's file area
//      (fs_confine_local_name); without one, "$(REPOSITORY)/<name>",
//      made unique by the appendixes .a .. .z, .aa .. unless the check flag
//      asks for a name that is free as it stands
//   5. compression defaults; write the entry under the expanded name.
//
// Invariants:
//  1. Every failure leaves the catalog and the caller's entry unchanged: the
//     work is done on a copy that is written back after the write.
//  2. One name is catalogued atomically: the lookup of step 2 and the write
//     of step 5 run inside one transaction on the catalog, which keeps the
//     database's DBR_MEM from the one to the other. A second task that
//     catalogues the same name waits at its own lookup and then finds the
//     first task's entry (20560); nothing is overwritten. A caller that has
//     a transaction of its own open already holds DBR_MEM, and cataloguing
//     runs inside it, leaving its end to the caller.
//  3. Commit, uncommit and update read the entry and write it back inside
//     the same kind of transaction, so a concurrent change of another field
//     is not lost.
//
// Locks: DBR_MEM (through the transaction) from the lookup to the write.
// The local file tests and the token substitution run inside it.
#include <algorithm>
#include <cstring>
#include <string>

#include "mora/co/codepage.h"
#include "mora/co/dir.h"
#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/fs.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_int.h"
#include "outside/kvxss/kvxss.h"

namespace {

constexpr int kPointCatalogue = 3;
constexpr int kPointUncatalogue = 4;
constexpr int kPointCommit = 5;
constexpr int kPointUpdate = 6;
constexpr size_t kLocalNames = 8;
constexpr uint8_t kCompressUser = 2;
constexpr size_t kCompressNameOff = 4;
constexpr size_t kCompressNameLen = 13;
constexpr size_t kCompressParmsOff = 17;
constexpr size_t kCompressParmsLen = 28;
constexpr size_t kCompressCcsidOff = 46;

const char* const kFn = "fs_catalog";

// A transaction on the catalog from a lookup to its write. Begun only when
// the task has no caller transaction open (which holds DBR_MEM already), and
// then ended here: committed after a successful write, else rolled back.
class CatalogTransaction {
 public:
  explicit CatalogTransaction(CO_CTX ctx) : ctx_(ctx) {}
  ~CatalogTransaction() {
    if (owned_) db_rollback(ctx_, DB_CAT);
  }
  CatalogTransaction(const CatalogTransaction&) = delete;
  CatalogTransaction& operator=(const CatalogTransaction&) = delete;

  uint16_t begin(int point) {
    const DBR_TCB* tcb = db_tcb(ctx_);
    if (tcb != nullptr && tcb->trans_in_prog[DB_GROUP_MEM]) return 0;
    if (uint16_t rc = db_start_trans(ctx_, DB_CAT)) return fs_db_failure(ctx_, rc, point);
    owned_ = true;
    return 0;
  }
  uint16_t commit(int point) {
    if (!owned_) return 0;
    owned_ = false;
    if (uint16_t rc = db_commit(ctx_, DB_CAT)) return fs_db_failure(ctx_, rc, point);
    return 0;
  }

 private:
  CO_CTX ctx_;
  bool owned_ = false;
};

bool all_digits(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

uint16_t expand_exact(CO_CTX ctx, const dc_glob* name, dc_glob* out, uint8_t* kinds, char* dotted) {
  std::fill(kinds, kinds + DC_GLOB_TOKENS, uint8_t{0});
  uint16_t flags = 0;
  if (uint16_t rc = fs_expand_name(ctx, name, out, kinds, &flags, 0, 0)) return rc;
  fs_dotted(ctx, out, dotted);
  if (flags & (FS_XF_WILD | FS_XF_ORDER)) {
    co_log2(ctx, KVXFS028E, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
    return FS_RC_NOT_EXACT;
  }
  return 0;
}

// One cataloguing, on a copy of the caller's entry.
class Cataloguing {
 public:
  Cataloguing(CO_CTX ctx, const cat_entry& entry, uint16_t check, bool auto_attr)
      : ctx_(ctx), e_(entry), check_(check), auto_(auto_attr) {}

  uint16_t run() {
    uint8_t kinds[DC_GLOB_TOKENS];
    uint16_t flags = 0;
    std::fill(kinds, kinds + DC_GLOB_TOKENS, uint8_t{0});
    if (uint16_t rc = fs_expand_name(ctx_, &e_.glob, &name_, kinds, &flags, 0, 0)) return rc;
    fs_dotted(ctx_, &name_, dotted_);
    if (flags & (FS_XF_WILD | FS_XF_ORDER)) return log_fail(FS_RC_NOT_EXACT, KVXFS028E);
    CatalogTransaction trans(ctx_);
    if (uint16_t rc = trans.begin(kPointCatalogue)) return rc;
    if (uint16_t rc = lookup(kinds)) return rc;
    if (uint16_t rc = attributes(kinds, flags)) return rc;
    if (uint16_t rc = local_name()) return rc;
    compression_defaults();
    e_.glob = name_;
    void* key = &name_;
    if (uint16_t rc = db_put(ctx_, DB_CAT, 1, &key, &e_, CAT_ENTRY_LEN)) return fs_db_failure(ctx_, rc, kPointCatalogue);
    if (uint16_t rc = trans.commit(kPointCatalogue)) return rc;
    co_log2(ctx_, KVXFS001I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted_, local(0));
    return 0;
  }

  const cat_entry& entry() const { return e_; }

 private:
  uint16_t lookup(const uint8_t* kinds) {
    cat_entry scratch;
    uint16_t di, ti;
    uint16_t rc = fs_find_matches(ctx_, &name_, kinds, 1, &scratch, &di, &ti);
    if (rc == 0) {
      co_log2(ctx_, KVXFS029W, nullptr, CO_MSG_LOG, nullptr, "%s", dotted_);
      return FS_RC_EXISTS;
    }
    if (rc == FS_RC_DATE_MATCH || rc == FS_RC_SEVERAL) return log_fail(FS_RC_AMBIGUOUS, KVXFS041E);
    return rc == FS_RC_NO_MATCH ? 0 : rc;
  }

  uint16_t attributes(const uint8_t* kinds, uint16_t flags) {
    e_.subtree = DC_GLOB_NONE;
    const size_t n = co_glob_count(name_);
    for (size_t i = 0; i < n; ++i) {
      uint8_t k = kinds[i];
      uint8_t a = e_.token_kind[i];
      if (auto_ && auto_attribute(k, &e_.token_kind[i])) continue;
      if ((a & 0x0F) > FS_ATTR_SUBTREE) {
        co_trc2(ctx_, 2, TRC_FS, kFn, "Attribute bad - index %hd, value %hx, GFN - %s", static_cast<short>(i),
                static_cast<unsigned short>(a), dotted_);
        return FS_RC_BAD_ATTR;
      }
      std::string_view t = co_glob_token(name_, i);
      uint8_t type = all_digits(t) ? FS_ATTR_NUMERIC : FS_ATTR_CHAR;
      if (!auto_ || (a & 0x1F) != 0) {
        if ((a & 0x1F) == FS_ATTR_NUMERIC && type == FS_ATTR_CHAR) {
          size_t bad = t.find_first_not_of("0123456789");
          co_log2(ctx_, KVXFS071E, nullptr, CO_MSG_LOG, nullptr, "%s|%zu", dotted_, name_.offset[i] + bad + 1);
          return FS_RC_NOT_NUMERIC;
        }
      } else if (i >= 2) {
        e_.token_kind[i] = type | FS_ATTR_AUTO;
      }
      if (e_.subtree != DC_GLOB_NONE && co_glob_token(name_, e_.subtree) == "FIX" && i == e_.subtree + 2u)
        e_.token_kind[i] = 0;
      if ((a & 0x1F) == FS_ATTR_SUBTREE) {
        e_.subtree = static_cast<uint8_t>(i);
        bool dated = std::any_of(kinds, kinds + n, [](uint8_t x) { return x == FS_TK_DATE || x == FS_TK_TIME; });
        if (dated || (flags & FS_XF_SRV_TGT)) return log_fail(FS_RC_SUBTREE_TOKENS, KVXFS069E);
      }
      e_.token_kind[i] &= static_cast<uint8_t>(~FS_ATTR_CLEARED);
    }
    return 0;
  }

  // The attribute that a token's form gives (dates, times, own names).
  static bool auto_attribute(uint8_t kind, uint8_t* attr) {
    switch (kind) {
      case FS_TK_DATE: case FS_TK_DATE_VAL: *attr = FS_ATTR_AUTO | FS_ATTR_DATE; return true;
      case FS_TK_TIME: case FS_TK_TIME_VAL: *attr = FS_ATTR_AUTO | FS_ATTR_TIME; return true;
      case FS_TK_LUNAME: *attr = FS_ATTR_LUNAME; return true;
      case FS_TK_NETID: *attr = FS_ATTR_NETID; return true;
      default: return false;
    }
  }

  uint16_t local_name() {
    uint16_t f = fs_local_index(ctx_, e_);
    if (fs_name_given(local(f))) {
      if (fs_confine_local_name(ctx_, local(f), dotted_, nullptr) != 0) return FS_RC_LOCAL_NAME;
    } else if (e_.flag2462 == 0) {
      if (uint16_t rc = repository_name()) return rc;
    }
    return check_ != 0 ? check_free(local(f)) : 0;
  }

  // "$(REPOSITORY)/<dotted name>" in local name 0, converted; without the
  // check flag made unique among the files that exist.
  uint16_t repository_name() {
    char base[] = "$(REPOSITORY)";
    char unconverted[FS_LOCAL_NAME_LEN] = {};
    co_build_objname(ctx_, base, dotted_, unconverted, FS_LOCAL_NAME_LEN);
    if (uint16_t rc = convert(unconverted)) return rc;
    if (check_ != 0) return 0;
    for (bool first = true;; first = false) {
      char probe[FS_LOCAL_NAME_LEN];
      std::memcpy(probe, local(0), FS_LOCAL_NAME_LEN);
      uint16_t rc = fs_token_subst(ctx_, probe);
      if (rc == FS_RC_TOKEN_SUBST && !first) return 0;
      if (rc != 0) return rc;
      if (!exists(probe)) return 0;
      if (!vary(unconverted, first)) {
        co_log2(ctx_, KVXFS072E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted_, local(0));
        return FS_RC_FILE_CHECK;
      }
      if (uint16_t rc2 = convert(unconverted)) return rc2;
    }
  }

  // The next appendix: ".a" first, then the last letter counted up, a "z"
  // turning into "aa". False when the name has no room left.
  bool vary(char* name, bool first) {
    size_t len = std::strlen(name);
    if (first) {
      if (len + 2 >= FS_LOCAL_NAME_LEN) return false;
      co_trc2(ctx_, 2, TRC_FS, kFn, "adding appendix");
      std::strcat(name, ".a");
    } else if (name[len - 1] == 'z') {
      if (len + 1 >= FS_LOCAL_NAME_LEN) return false;
      co_trc2(ctx_, 2, TRC_FS, kFn, "extending appendix");
      name[len - 1] = 'a';
      std::strcat(name, "a");
    } else {
      co_trc2(ctx_, 2, TRC_FS, kFn, "replacing appendix");
      ++name[len - 1];
    }
    return true;
  }

  uint16_t convert(const char* unconverted) {
    std::memcpy(local(0), unconverted, FS_LOCAL_NAME_LEN);
    if (uint16_t rc = ss_user_loc_name(local(0))) {
      co_log2(ctx_, KVXFS034E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%s", rc, unconverted, dotted_);
      return FS_RC_LOCAL_NAME;
    }
    return 0;
  }

  // A file that exists or cannot be told apart from one.
  bool exists(const char* path) {
    int32_t h = -1;
    uint16_t rc = co_open(ctx_, path, CO_O_RDONLY | CO_O_QUIET, &h);
    if (rc == 0) co_close(ctx_, h);
    return rc != CO_RC_FILE_NOT_FOUND && rc != CO_RC_NOT_DIR && rc != DBE_IO_ERROR;
  }

  // With the check flag: the local file must not exist yet.
  uint16_t check_free(const char* name) {
    char probe[FS_LOCAL_NAME_LEN];
    std::memcpy(probe, name, FS_LOCAL_NAME_LEN);
    if (uint16_t rc = fs_token_subst(ctx_, probe)) return rc;
    int32_t h = -1;
    uint16_t rc = co_open(ctx_, probe, CO_O_RDONLY | CO_O_QUIET, &h);
    if (rc == CO_RC_FILE_NOT_FOUND) return 0;
    if (rc == 0) co_close(ctx_, h);
    if (rc == DBE_IO_ERROR) return FS_RC_FAILURE;
    if (rc == DBE_DISK_FULL) return rc;
    uint16_t msg = rc == CO_RC_NOT_DIR ? KVXFS074E : KVXFS072E;
    co_log2(ctx_, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", dotted_, name);
    return rc == CO_RC_NOT_DIR ? FS_RC_PATH_ERROR : FS_RC_FILE_CHECK;
  }

  void compression_defaults() {
    uint8_t* c = e_.compress;
    if (c[0] >= 1 && c[0] <= 3) return;
    c[0] = kCompressUser;
    std::memset(c + kCompressNameOff, 0, kCompressNameLen);
    std::memcpy(c + kCompressNameOff, "QLONLZW", 7);
    std::memset(c + kCompressParmsOff, 0, kCompressParmsLen);
    uint16_t ccsid = co_get_ccsid(ctx_);
    std::memcpy(c + kCompressCcsidOff, &ccsid, sizeof ccsid);
  }

  uint16_t log_fail(uint16_t rc, uint16_t msg) {
    co_log2(ctx_, msg, nullptr, CO_MSG_LOG, nullptr, "%s", dotted_);
    return rc;
  }

  char* local(size_t i) { return e_.local_names[i]; }

  CO_CTX ctx_;
  cat_entry e_;
  uint16_t check_;
  bool auto_;
  dc_glob name_{};
  char dotted_[FS_DOTTED_LEN] = {};
};

enum class Change { commit, uncommit, update };

// The frame of commit, uncommit and update: find the one entry, change it,
// write it back under the expanded name.
uint16_t change_entry(CO_CTX ctx, const dc_glob* name, Change change, uint32_t dak) {
  const char* fn = "fs_change_entry";
  uint8_t kinds[DC_GLOB_TOKENS];
  dc_glob expanded;
  char dotted[FS_DOTTED_LEN];
  if (uint16_t rc = expand_exact(ctx, name, &expanded, kinds, dotted)) return rc;
  const int point = change == Change::update ? kPointUpdate : kPointCommit;
  CatalogTransaction trans(ctx);
  if (uint16_t rc = trans.begin(point)) return rc;
  cat_entry e;
  uint16_t di, ti;
  if (fs_find_matches(ctx, &expanded, kinds, 1, &e, &di, &ti) != 0) return FS_RC_NOT_CATALOGUED;
  switch (change) {
    case Change::commit:
      if (e.not_committed == 0) {
        co_log2(ctx, KVXFS029W, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
        return FS_RC_EXISTS;
      }
      co_trc2(ctx, 2, TRC_FS, fn, "setting not committed flag to FALSE");
      e.not_committed = 0;
      break;
    case Change::uncommit:
      if (e.not_committed != 0) {
        co_trc2(ctx, 3, TRC_FS, fn, "entry already not committed");
        return 0;
      }
      co_trc2(ctx, 2, TRC_FS, fn, "setting not committed flag to TRUE");
      e.not_committed = 1;
      break;
    case Change::update:
      co_trc2(ctx, 2, TRC_FS, fn, "changing dak from %lx to %lx", static_cast<unsigned long>(e.dak_mask),
              static_cast<unsigned long>(dak));
      e.dak_mask = dak;
      break;
  }
  void* key = &expanded;
  uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &e, CAT_ENTRY_LEN);
  if (rc != 0 && rc != DBE_REPLACED) return fs_db_failure(ctx, rc, point);
  return trans.commit(point);
}

}  // namespace

uint16_t fs_db_failure(CO_CTX ctx, uint16_t rc, int point) {
  co_log2(ctx, KVXFS025E, nullptr, CO_MSG_LOG, nullptr, "%hu|%d", rc, point);
  return rc == DBE_DISK_FULL ? rc : FS_RC_FAILURE;
}

bool fs_name_given(const char* local_name) {
  const char* end = static_cast<const char*>(std::memchr(local_name, '\0', FS_LOCAL_NAME_LEN));
  return std::any_of(local_name, end ? end : local_name + FS_LOCAL_NAME_LEN, [](char c) { return c != ' '; });
}

uint16_t fs_local_index(CO_CTX ctx, const cat_entry& entry) {
  uint16_t f = co_get_filesys(ctx);
  if (f < kLocalNames && fs_name_given(entry.local_names[f])) {
    co_trc2(ctx, 2, TRC_FS, "fs_local_index", "local name for local filesystem specified, index is %hu", f);
    return f;
  }
  return 0;
}

bool fs_local_name_given(CO_CTX ctx, const cat_entry& entry) {
  return fs_name_given(entry.local_names[fs_local_index(ctx, entry)]);
}

uint16_t fs_catalog(CO_CTX ctx, cat_entry* entry, uint16_t check, uint16_t auto_attr) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  Cataloguing c(ctx, *entry, check, auto_attr != 0);
  uint16_t rc = c.run();
  if (rc == 0) *entry = c.entry();
  return co_trc_fn_.ret(rc);
}

uint16_t fs_uncatalog(CO_CTX ctx, const dc_glob* name) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  uint8_t kinds[DC_GLOB_TOKENS];
  dc_glob expanded;
  char dotted[FS_DOTTED_LEN];
  if (uint16_t rc = expand_exact(ctx, name, &expanded, kinds, dotted)) return co_trc_fn_.quit(rc);
  void* key = &expanded;
  uint16_t rc = db_del(ctx, DB_CAT, 1, &key);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_FS, "fs_uncatalog", "GFN %s not in catalog - cant uncatalog", dotted);
    return co_trc_fn_.ret(FS_RC_NOT_CATALOGUED);
  }
  if (rc != 0) return co_trc_fn_.ret(fs_db_failure(ctx, rc, kPointUncatalogue));
  co_log2(ctx, KVXFS002I, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
  return co_trc_fn_.ret(0);
}

uint16_t fs_commit(CO_CTX ctx, const dc_glob* name) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  return co_trc_fn_.ret(change_entry(ctx, name, Change::commit, 0));
}

uint16_t fs_uncommit(CO_CTX ctx, const dc_glob* name) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  return co_trc_fn_.ret(change_entry(ctx, name, Change::uncommit, 0));
}

uint16_t fs_update_cat(CO_CTX ctx, const cat_entry* entry) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  return co_trc_fn_.ret(change_entry(ctx, &entry->glob, Change::update, entry->dak_mask));
}
