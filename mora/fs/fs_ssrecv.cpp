// Global names of a received server object: the parser's callbacks that
// rebuild each name of the global-names variable 0x1538 from its token
// sub-fields, put it into the decoded record with its kind, and, once the
// whole variable is read, check that the instruction carried out has the
// names it needs and resolve them against this server's catalog.
//
// Invariants:
//   1. A name is assembled in the work space from its token 1 to the name
//      sub-field that ends it; its text never passes 63 characters.
//   2. Every character of a token is one that a global name may hold, so no
//      received name can name a path ('/' among those refused); file paths
//      come only from the UFID registry.
//   3. Catalog lookups go into an entry of their own: the work space's entry
//      buffer keeps what the object said (class, attributes, description)
//      for cataloguing a new name.
// Name kinds after decoding: 1 to resolve (request keys 0x02, 0x04, 0x05),
// 2 carried back (0x08 to 0x0A), 3 as given (reports) or failed to resolve,
// 4 none.
#include <cstring>
#include <string_view>

#include "mora/co/log.h"
#include "mora/co/msg/fs.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ssint.h"

namespace {

constexpr size_t kNameTextMax = 63;

SSI_TWS* work(void* user) { return static_cast<SSI_TWS*>(user); }
FS_OBJ_PARM& parm(SSI_TWS* tws) { return tws->decoded->parm; }

uint16_t kind_received(const SSI_TWS* tws) { return tws->report ? FS_NAME_AS_GIVEN : FS_NAME_RESOLVE; }

// The assembled name into `name` with `kind`; the next name starts empty.
int16_t take_name(SSI_TWS* tws, dc_glob* name, uint16_t* kind, uint16_t value) {
  *name = tws->name;
  *kind = value;
  std::memset(&tws->name, 0, sizeof tws->name);
  std::memset(tws->name.offset, DC_GLOB_NONE, sizeof tws->name.offset);
  tws->name_len = 0;
  return 0;
}

int16_t refused(CO_CTX ctx, NG_PRS_ENV* env, const NG_PRS_ENTRY* entry, uint32_t offset) {
  ng_snacr_sp(ctx, env, entry, offset - SO_SUBFIELD_HEADER);
  return NG_CONDITION;
}

int16_t basic(CO_CTX ctx, SSI_TWS* tws, uint32_t sense) {
  ss_snacr_basic(ctx, tws, sense);
  return -2;
}

void log_name(CO_CTX ctx, uint16_t msg, const dc_glob* name) {
  char dotted[FS_DOTTED_LEN];
  fs_dotted(ctx, name, dotted);
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
}
void log_names(CO_CTX ctx, uint16_t msg, const dc_glob* a, const dc_glob* b) {
  char da[FS_DOTTED_LEN], db[FS_DOTTED_LEN];
  fs_dotted(ctx, a, da), fs_dotted(ctx, b, db);
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", da, db);
}

// A lookup of a received name: prepared for search, looked up, and retried
// against &SERVER / &TARGET entries when nothing matched.
struct Lookup {
  dc_glob search{};
  uint8_t kinds[DC_GLOB_TOKENS] = {};
  cat_entry entry{};
  uint16_t di = FS_NO_INDEX, ti = FS_NO_INDEX;
  uint16_t rc = 0;  // of the lookup
};

// 0 with the lookup done; -2 when the name holds a bad date or time.
int16_t look_up(CO_CTX ctx, SSI_TWS* tws, const dc_glob* name, const uint8_t* kinds, uint16_t mode, Lookup* l) {
  if (kinds) std::memcpy(l->kinds, kinds, sizeof l->kinds);
  else std::memset(l->kinds, 0, sizeof l->kinds);
  uint16_t rc = ss_expand_name(ctx, name, &l->search, l->kinds);
  if (rc == FS_RC_BAD_DATE || rc == FS_RC_BAD_TIME) {
    log_name(ctx, KVXFS062E, name);
    return basic(ctx, tws, SO_SENSE_BAD_NAME);
  }
  l->rc = fs_find_matches(ctx, &l->search, l->kinds, mode, &l->entry, &l->di, &l->ti);
  if (l->rc == FS_RC_NO_MATCH) {
    co_trc2(ctx, 2, TRC_FS, "ss_1538", "No match - try &SERVER/&TARGET");
    Lookup again = *l;
    rc = ss_match_names(ctx, tws, &l->search, again.kinds, mode, &again.entry, &again.di, &again.ti);
    if (rc == 0 || rc == FS_RC_DATE_MATCH) {
      *l = again;
      l->rc = rc;
    }
  }
  return 0;
}

// The condition report of a lookup that found no single entry: -2.
int16_t not_resolved(CO_CTX ctx, SSI_TWS* tws, const Lookup& l, uint16_t not_found_msg, uint16_t* kind) {
  *kind = FS_NAME_AS_GIVEN;
  switch (l.rc) {
    case FS_RC_NO_MATCH:
      log_name(ctx, not_found_msg, &l.search);
      return basic(ctx, tws, SO_SENSE_NOT_FOUND);
    case FS_RC_SEVERAL:
      log_name(ctx, KVXFS052E, &l.search);
      return basic(ctx, tws, SO_SENSE_AMBIGUOUS);
    case FS_RC_NO_EXACT:
      log_name(ctx, KVXFS053E, &l.search);
      return basic(ctx, tws, SO_SENSE_TOKEN_ABSENT);
    default:
      return basic(ctx, tws, SO_SENSE_GENERAL);
  }
}

bool matched(const Lookup& l) { return l.rc == 0 || l.rc == FS_RC_DATE_MATCH; }

// The dates and times of a match: `flags` gets date_bit / time_bit.
void note_date_time(CO_CTX ctx, const Lookup& l, uint8_t* flags, uint8_t date_bit, uint8_t time_bit, mrx_date* d,
                    mrx_time* t) {
  if (l.di != FS_NO_INDEX) *flags |= date_bit;
  if (l.ti != FS_NO_INDEX) *flags |= time_bit;
  fs_cvt_dt(ctx, &l.search, l.di, l.ti, d, t);
}

void delete_taken(CO_CTX ctx, SSI_TWS* tws, const Lookup& l) {
  FS_OBJ_PARM& p = parm(tws);
  log_names(ctx, KVXFS055I, &l.search, &l.entry.glob);
  p.delete_name = l.entry.glob;
  p.delete_flags |= 0x30;
  note_date_time(ctx, l, &p.delete_flags, FS_FETCH_DATE, FS_FETCH_TIME, &p.delete_date, &p.delete_time);
}

// Fetch or delete: the name resolved against the catalog and the class
// checked: 0 or -2.
int16_t resolve_fetch_or_delete(CO_CTX ctx, SSI_TWS* tws, bool fetch) {
  FS_OBJ_PARM& p = parm(tws);
  Lookup l;
  if (int16_t rc = look_up(ctx, tws, fetch ? &p.fetch_name : &p.delete_name, fetch ? p.fetch_tokens : p.delete_tokens,
                           fetch ? 1 : 0, &l))
    return rc;
  uint16_t* kind = fetch ? &p.fetch_kind : &p.delete_kind;
  if (!matched(l)) return not_resolved(ctx, tws, l, KVXFS051E, kind);
  const uint32_t cls = tws->decoded->classification, entry_cls = l.entry.obj_type;
  if (cls != 0 && cls != entry_cls && !((cls & CLASS_MASK) == (entry_cls & CLASS_MASK) && (cls & 0xFFFF) == 0)) {
    co_trc2(ctx, 2, TRC_FS, "ss_1538", "Class code mismatch - generating Data_Obj_Not_Found SNACR");
    char a[FS_DOTTED_LEN], b[FS_DOTTED_LEN];
    fs_dotted(ctx, &l.search, a), fs_dotted(ctx, &l.entry.glob, b);
    co_log2(ctx, KVXFS073E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%8.8lx", a, b, static_cast<unsigned long>(cls));
    *kind = FS_NAME_AS_GIVEN;
    return basic(ctx, tws, SO_SENSE_NOT_FOUND);
  }
  if (!fetch) {
    delete_taken(ctx, tws, l);
    return 0;
  }
  co_trc2(ctx, 2, TRC_FS, "ss_1538", "Matched Fetch/Delete name");
  p.fetch_name = l.entry.glob;
  log_names(ctx, KVXFS054I, &l.search, &l.entry.glob);
  if (p.store_kind == FS_NAME_NONE) {
    co_trc2(ctx, 2, TRC_FS, "ss_1538", "No store name - using fetch name");
    p.store_name = l.entry.glob;
    p.store_kind = FS_NAME_RESOLVE;
  }
  note_date_time(ctx, l, &p.fetch_flags, FS_FETCH_DATE, FS_FETCH_TIME, &p.fs_date, &p.fs_time);
  return 0;
}

// The delete name that came with a store, merged into the store name and
// resolved: 0 or -2.
int16_t resolve_replaced(CO_CTX ctx, SSI_TWS* tws, uint8_t fn) {
  FS_OBJ_PARM& p = parm(tws);
  dc_glob merged;
  if (ss_merge_names(ctx, &p.delete_name, &p.store_name, &merged) != 0) {
    log_name(ctx, KVXFS062E, &p.delete_name);
    p.delete_kind = FS_NAME_AS_GIVEN;
    return basic(ctx, tws, SO_SENSE_BAD_NAME);
  }
  Lookup l;
  if (int16_t rc = look_up(ctx, tws, &merged, p.delete_tokens, 0, &l)) return rc;
  log_name(ctx, KVXFS059I, &l.search);
  if (matched(l)) {
    delete_taken(ctx, tws, l);
    p.delete_kind = FS_NAME_RESOLVE;
    co_trc2(ctx, 2, TRC_FS, "ss_1538", "Create_Load with Delete OK");
    return 0;
  }
  if (l.rc == FS_RC_NO_MATCH && fn != SO_FN_STORE_REPLACE) {
    p.delete_kind = FS_NAME_NONE;
    co_trc2(ctx, 2, TRC_FS, "ss_1538", "Create_Load/Replace with No Delete OK");
    return 0;
  }
  return not_resolved(ctx, tws, l, KVXFS058E, &p.delete_kind);
}

// Store: the store name resolved, or marked to be catalogued: 0 or -2.
int16_t resolve_store(CO_CTX ctx, SSI_TWS* tws, uint8_t fn) {
  FS_OBJ_PARM& p = parm(tws);
  Lookup l;
  if (int16_t rc = look_up(ctx, tws, &p.store_name, nullptr, 0, &l)) return rc;
  if (!matched(l) && l.rc != FS_RC_NO_MATCH) return not_resolved(ctx, tws, l, KVXFS051E, &p.store_kind);
  if (l.rc == FS_RC_DATE_MATCH)
    note_date_time(ctx, l, &p.store_flags, 0x14, 0x28, &p.fs_date, &p.fs_time);
  if (l.rc == FS_RC_NO_MATCH) {
    co_trc2(ctx, 2, TRC_FS, "ss_1538", "Create catalog entry");
    tws->create = 1;
    log_name(ctx, KVXFS056I, &l.search);
  } else {
    log_names(ctx, KVXFS057I, &l.search, &l.entry.glob);
    p.store_name = l.entry.glob;
  }
  if (tws->delete_group) return resolve_replaced(ctx, tws, fn);
  if (fn == SO_FN_STORE_REPLACE && l.rc == FS_RC_NO_MATCH) {
    co_trc2(ctx, 2, TRC_FS, "ss_1538", "Generating Data_Obj_Not_Found SNACR");
    p.store_kind = FS_NAME_AS_GIVEN;
    log_name(ctx, KVXFS058E, &l.search);
    return basic(ctx, tws, SO_SENSE_NOT_FOUND);
  }
  if (fn == SO_FN_STORE_REPLACE || fn == SO_FN_STORE_CREATE_REPLACE)
    note_date_time(ctx, l, &p.delete_flags, FS_FETCH_DATE, FS_FETCH_TIME, &p.delete_date, &p.delete_time);
  co_trc2(ctx, 2, TRC_FS, "ss_1538", "Create_Load/Replace with No Delete Supplied -  OK");
  return 0;
}

// A resolved delete name may be uncatalogued after the delete unless it
// names its file through a date, time, server or target token.
void uncatalog_check(CO_CTX ctx, SSI_TWS* tws) {
  FS_OBJ_PARM& p = parm(tws);
  if (p.delete_kind != FS_NAME_RESOLVE) return;
  co_trc2(ctx, 2, TRC_FS, "ss_1538", "Testing whether to allow uncatalog after delete");
  p.uncat_allowed = 1;
  for (size_t i = 0; i < co_glob_count(p.delete_name); ++i) {
    const std::string_view t = co_glob_token(p.delete_name, i);
    if (t == "&DATE" || t == "&TIME" || t == "&SERVER" || t == "&TARGET") {
      co_trc2(ctx, 2, TRC_FS, "ss_1538", "uncatalog not allowed since &... token found");
      p.uncat_allowed = 0;
    }
  }
}

bool is_store(uint8_t fn) {
  return fn == SO_FN_STORE_CREATE_REPLACE || fn == SO_FN_STORE || fn == SO_FN_STORE_REPLACE;
}

// The names an instruction needs: 0, or -1 after naming the one missing.
int16_t required_names(CO_CTX ctx, SSI_TWS* tws, NG_PRS_ENV* env, uint8_t src_fn, uint8_t fn) {
  const FS_OBJ_PARM& p = parm(tws);
  struct Need {
    bool when;
    const char* trace;
    uint16_t msg;
    const NG_PRS_ENTRY* entry;
  } const needs[] = {
      {src_fn == SO_FN_FETCH && p.fetch_kind != FS_NAME_RESOLVE, "ERROR - Fetch command and no fetch name", KVXFS017E,
       so_entry_fetch_name},
      {is_store(fn) && p.store_kind != FS_NAME_RESOLVE, "ERROR - Store command and no store name", KVXFS018E,
       so_entry_store_name},
      {fn == SO_FN_DELETE && p.delete_kind != FS_NAME_RESOLVE, "ERROR - Delete command and no delete name", KVXFS019E,
       so_entry_delete_name},
      {fn == SO_FN_DECODE_ONLY && tws->decoded->tgt[0] == 0 && p.store_kind != FS_NAME_REPORT,
       "ERROR - Decode only and no stored name", KVXFS060E, so_entry_stored_name},
  };
  for (const Need& n : needs) {
    if (!n.when) continue;
    co_trc2(ctx, 2, TRC_FS, "ss_1538", "%s", n.trace);
    co_log2(ctx, n.msg, nullptr, CO_MSG_LOG, nullptr, nullptr);
    ng_snacr_sa(ctx, env, n.entry);
    return NG_CONDITION;
  }
  return 0;
}

}  // namespace

SS_CALLBACK(ss_tokens) {
  SSI_TWS* tws = work(user);
  const uint16_t k = entry->id;
  if (data_len == 0 || data_len > SO_TOKEN_MAX - SO_SUBFIELD_HEADER || k < 1 || k > DC_GLOB_TOKENS)
    return ng_snacr_ud(ctx, env, entry, offset, data_len), NG_CONDITION;
  if (k == 1) {
    co_init_glob(ctx, &tws->name);
    tws->name.offset[0] = 0;
    tws->name_len = 0;
  } else {
    if (tws->name_len + data_len > kNameTextMax) {
      co_trc2(ctx, 2, TRC_FS, "ss_tokens", "Global Name too long");
      ng_snacr_lr(ctx, env, entry, offset - SO_SUBFIELD_HEADER);
      return NG_CONDITION;
    }
    tws->name_len += 1;
    tws->name.offset[k - 1] = uint8_t(tws->name_len);
  }
  char* out = tws->name.text + tws->name_len;
  const uint8_t* in = env->buffer + offset;
  uint16_t in_len = uint16_t(data_len), out_len = uint16_t(data_len);
  uint16_t rc = co_xlate(ctx, out, tws->local_ccsid, &out_len, in, SO_TOKEN_CCSID, &in_len, 1);
  // The translation checks no name characters: every character of the
  // token must be one that a global name holds.
  for (uint16_t i = 0; rc == 0 && i < out_len; ++i)
    if (!fs_allowed_char(static_cast<unsigned char>(out[i]))) rc = FS_RC_BAD_CHAR;
  if (rc != 0 || out_len != data_len) {
    co_trc2(ctx, 2, TRC_FS, "ss_tokens", "BAD_Character in name ");
    char shown[SO_TOKEN_MAX];
    std::snprintf(shown, sizeof shown, "%.*s", int(out_len), out);
    for (char& c : shown)
      if (c == '|') c = ' ';
    co_log2(ctx, KVXFS021E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%lu|%hu", rc ? rc : FS_RC_BAD_CHAR, shown,
            static_cast<unsigned long>(offset), SO_TOKEN_CCSID);
    std::memset(out, 0, out_len);
    ng_snacr_ud(ctx, env, entry, offset, data_len);
    return NG_CONDITION;
  }
  tws->name_len = uint16_t(tws->name_len + out_len);
  return 0;
}

SS_CALLBACK(ss_1538_01) {
  SSI_TWS* tws = work(user);
  if (data_len > DC_GLOB_TOKENS) return ng_snacr_ud(ctx, env, entry, offset, data_len), NG_CONDITION;
  std::memcpy(tws->entry.token_kind, env->buffer + offset, data_len);
  return 0;
}

SS_CALLBACK(ss_1538_02) {
  SSI_TWS* tws = work(user);
  return take_name(tws, &parm(tws).fetch_name, &parm(tws).fetch_kind, kind_received(tws));
}

SS_CALLBACK(ss_1538_flags) {
  SSI_TWS* tws = work(user);
  if (data_len > DC_GLOB_TOKENS) return ng_snacr_ud(ctx, env, entry, offset, data_len), NG_CONDITION;
  uint8_t* kinds = entry->id == SO_NAME_FETCH_KINDS ? parm(tws).fetch_tokens : parm(tws).delete_tokens;
  std::memcpy(kinds, env->buffer + offset, data_len);
  if (entry->id == SO_NAME_DELETE_KINDS) tws->delete_group = 1;
  return 0;
}

SS_CALLBACK(ss_1538_04) {
  SSI_TWS* tws = work(user);
  return take_name(tws, &parm(tws).store_name, &parm(tws).store_kind, kind_received(tws));
}

SS_CALLBACK(ss_1538_05) {
  SSI_TWS* tws = work(user);
  if (!tws->report) tws->delete_group = 1;
  return take_name(tws, &parm(tws).delete_name, &parm(tws).delete_kind, kind_received(tws));
}

SS_CALLBACK(ss_1538_08) {
  SSI_TWS* tws = work(user);
  if (!tws->report) return refused(ctx, env, entry, offset);
  return take_name(tws, &parm(tws).fetch_name, &parm(tws).fetch_kind, FS_NAME_REPORT);
}

SS_CALLBACK(ss_1538_09) {
  SSI_TWS* tws = work(user);
  return take_name(tws, &parm(tws).store_name, &parm(tws).store_kind, FS_NAME_REPORT);
}

SS_CALLBACK(ss_1538_0a) {
  SSI_TWS* tws = work(user);
  if (!tws->report) return refused(ctx, env, entry, offset);
  return take_name(tws, &parm(tws).delete_name, &parm(tws).delete_kind, FS_NAME_REPORT);
}

SS_CALLBACK(ss_1538_0b) {
  SSI_TWS* tws = work(user);
  if (!tws->report) return refused(ctx, env, entry, offset);
  uint16_t unused_kind = 0;
  return take_name(tws, &parm(tws).report_name, &unused_kind, 0);
}

SS_CALLBACK(ss_1538) {
  SSI_TWS* tws = work(user);
  if (!tws->report) {
    const uint8_t src_fn = so_high(tws->decoded->src[0]), fn = so_high(ss_carried_instr(tws)[0]);
    if (int16_t rc = required_names(ctx, tws, env, src_fn, fn)) return rc;
    FS_OBJ_PARM& p = parm(tws);
    if (p.store_kind == FS_NAME_RESOLVE) {
      dc_glob expanded;
      uint8_t kinds[DC_GLOB_TOKENS] = {};
      uint16_t flags = 0;
      if (fs_expand_name(ctx, &p.store_name, &expanded, kinds, &flags, 0, 0) != 0)
        return basic(ctx, tws, SO_SENSE_GENERAL);
    }
    if (src_fn == SO_FN_FETCH || fn == SO_FN_DELETE) {
      if (int16_t rc = resolve_fetch_or_delete(ctx, tws, src_fn == SO_FN_FETCH)) return rc;
    } else if (is_store(fn)) {
      if (int16_t rc = resolve_store(ctx, tws, fn)) return rc;
    }
  }
  uncatalog_check(ctx, tws);
  return 0;
}
