// Global names in server objects: the name groups of the global-names
// variable 0x1538 that the encoders write, and the three steps that the
// decoder applies to a received name (prepared for a catalog search, two
// names merged, matched against entries written with &SERVER and &TARGET).
//
// A name group (all through the bounded writer of the header buffer):
//   length(1: itself + key + token sub-fields) key(1)
//   token sub-field: length(1: text + 2) token number(1: 1..10) text
// Token texts travel in CCSID 61712 without their NUL. Tokens left out
// ("*" tokens, values missing) leave gaps in the numbering; a group never
// goes out without its token 1, which peers require.
// A kind or attribute sub-field: length(1: count + 2) key(1) one byte a token.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/fs.h"
#include "mora/co/trace.h"
#include "mora/co/xlat.h"
#include "mora/db/db_cattab.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_int.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ssint.h"

namespace {

constexpr uint16_t kXlateNoName = 291;   // a translation that refused a name character
constexpr size_t kTokenMax = SO_TOKEN_MAX - SO_SUBFIELD_HEADER;
constexpr uint16_t kPointMatchList = 45;

struct DateTime {
  char date[16] = {};
  char time[16] = {};
  const char* d() const { return date[0] ? date : nullptr; }
  const char* t() const { return time[0] ? time : nullptr; }
};

void put_date(char (&out)[16], const mrx_date& d) {
  std::snprintf(out, sizeof out, "Y%04huM%02huD%02hu", d.year, uint16_t(d.month), uint16_t(d.day));
}
void put_time(char (&out)[16], const mrx_time& t) {
  std::snprintf(out, sizeof out, "H%02huM%02huS%02hu", uint16_t(t.hour), uint16_t(t.minute),
                uint16_t(t.second));
}

// The value that goes out for token `tok`, or null when the token is left out.
const char* token_value(CO_CTX ctx, const SSI_TWS* tws, std::string_view tok, const char* date, const char* time) {
  const char* fn = "ss_put_name";
  struct Sub {
    std::string_view token;
    const char* value;
  };
  const Sub subs[] = {{"&DATE", date}, {"&TIME", time}, {"&SERVER", tws->server_name}, {"&TARGET", tws->target_name}};
  for (const Sub& s : subs) {
    if (tok != s.token) continue;
    if (s.value == nullptr || s.value[0] == 0) {
      co_trc2(ctx, 2, TRC_FS, fn, "ignoring %.*s as no value supplied", int(tok.size()), tok.data());
      return nullptr;
    }
    return s.value;
  }
  co_trc2(ctx, 2, TRC_FS, fn, "Copy token as is");
  return "";
}

// Writes one name group (key, tokens) at *pos: 0, 23 or -1.
uint16_t put_group(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, uint8_t key, const dc_glob* name, const char* date,
                   const char* time) {
  uint8_t* start = *pos;
  co::ByteWriter w = ss_writer_at(tws, start);
  w.u8(0), w.u8(key);
  *pos = start + w.offset();
  if (uint16_t rc = ss_put_name(ctx, tws, pos, name, date, time)) {
    *pos = start;
    return rc;
  }
  const size_t len = size_t(*pos - start);
  // A group without token 1 (or longer than its length byte) cannot be read
  // by any peer.
  if (len <= SO_SUBFIELD_HEADER || start[SO_SUBFIELD_HEADER + 1] != 1 || len > 0xFF) {
    co_trc2(ctx, 2, TRC_FS, "ss_put_name", "name has no first token left to send");
    *pos = start;
    ss_snacr_basic(ctx, tws, SO_SENSE_GENERAL);
    return SS_RC_FAILED;
  }
  start[0] = uint8_t(len);
  return 0;
}

uint16_t put_bytes(SSI_TWS* tws, uint8_t** pos, uint8_t key, const uint8_t* bytes, size_t n) {
  co::ByteWriter w = ss_writer_at(tws, *pos);
  w.u8(uint8_t(n + SO_SUBFIELD_HEADER)), w.u8(key), w.bytes(bytes, n);
  return ss_advance(w, pos) ? SS_RC_FAILED : 0;
}

// A name of kind 1 as it is searched for: expanded, its token kinds mapped
// for the receiver (date and time become "highest", values plain, &SERVER
// and &TARGET "match anything").
struct Expanded {
  dc_glob name{};
  uint8_t kinds[DC_GLOB_TOKENS] = {};
  uint16_t flags = 0;
  bool date_time = false;
};
Expanded expand_for_search(CO_CTX ctx, const dc_glob* name) {
  Expanded e;
  co_init_glob(ctx, &e.name);
  fs_expand_name(ctx, name, &e.name, e.kinds, &e.flags, 0, 1);  // encoded as expanded, whatever it says
  for (uint8_t& k : e.kinds) {
    if (k == FS_TK_DATE || k == FS_TK_TIME) {
      k = FS_TK_HIGH;
      e.date_time = true;
    } else if (k == FS_TK_DATE_VAL || k == FS_TK_TIME_VAL) {
      k = FS_TK_PLAIN;
    } else if (k == FS_TK_SERVER || k == FS_TK_TARGET) {
      k = FS_TK_WILD;
    }
  }
  return e;
}

// The warning that a date or time in a name is sent as "the highest".
void warn_date_time(CO_CTX ctx, const dc_glob* name, const Expanded& e, uint16_t msg, uint16_t* flags) {
  dc_glob again;
  uint8_t kinds[DC_GLOB_TOKENS] = {};
  co_init_glob(ctx, &again);
  fs_expand_name(ctx, name, &again, kinds, flags, 1, 1);
  char a[FS_DOTTED_LEN], b[FS_DOTTED_LEN];
  fs_dotted(ctx, &e.name, a), fs_dotted(ctx, &again, b);
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", a, b);
}

constexpr uint16_t kKindFlags = FS_XF_WILD | FS_XF_DT_STAR | FS_XF_ORDER | FS_XF_SRV_TGT;

// A name to be resolved by the receiver: its group, and its kinds when the
// receiver needs them. Fetch names (request) weigh the second expansion;
// delete names the first.
uint16_t put_search_name(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, const dc_glob* name, uint8_t key,
                         uint8_t kinds_key, const DateTime& dt, bool is_fetch) {
  Expanded e = expand_for_search(ctx, name);
  if (uint16_t rc = put_group(ctx, tws, pos, key, &e.name, dt.d(), dt.t())) return rc;
  const size_t n = co_glob_count(e.name);
  if (is_fetch) {
    if (tws->report) return 0;
    uint16_t flags = e.flags;
    if (e.date_time) warn_date_time(ctx, name, e, KVXFS050W, &flags);
    return flags & kKindFlags ? put_bytes(tws, pos, kinds_key, e.kinds, n) : 0;
  }
  if (e.flags & kKindFlags)
    if (uint16_t rc = put_bytes(tws, pos, kinds_key, e.kinds, n)) return rc;
  uint16_t again = 0;
  if (e.date_time) warn_date_time(ctx, name, e, KVXFS078W, &again);
  return 0;
}

uint16_t name_failed(CO_CTX ctx, const dc_glob* name, uint16_t rc) {
  char dotted[FS_DOTTED_LEN];
  fs_dotted(ctx, name, dotted);
  co_log2(ctx, KVXFS065E, nullptr, CO_MSG_LOG, nullptr, "%s", dotted);
  return rc;
}

}  // namespace

uint16_t ss_put_name(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, const dc_glob* name, const char* date,
                     const char* time) {
  const char* fn = "ss_put_name";
  co::ByteWriter w = ss_writer_at(tws, *pos);
  for (size_t i = 0; i < DC_GLOB_TOKENS && name->offset[i] != DC_GLOB_NONE; ++i) {
    const std::string_view tok = co_glob_token(*name, i);
    if (!tok.empty() && tok[0] == '*') {
      co_trc2(ctx, 2, TRC_FS, fn, "Token is a * - ignore");
      continue;
    }
    if (tok.find_first_of("*?") != std::string_view::npos) {
      if (tws->report) {
        co_trc2(ctx, 2, TRC_FS, fn, "Token contains a * or ? - ignore");
        continue;
      }
      co_trc2(ctx, 2, TRC_FS, fn, " * or ? in name - %.*s - reject", int(tok.size()), tok.data());
      ss_snacr_basic(ctx, tws, SO_SENSE_GENERAL);
      return SS_RC_FAILED;
    }
    const char* sub = token_value(ctx, tws, tok, date, time);
    if (sub == nullptr) continue;
    const std::string value = sub[0] ? std::string(sub) : std::string(tok);
    // A value longer than a token may be (a long server name) would make an
    // object that no peer accepts.
    char out[kTokenMax];
    uint16_t in_len = uint16_t(value.size()), out_len = uint16_t(value.size());
    uint16_t rc = value.empty() || value.size() > kTokenMax ? CO_RC_XLAT_NO_PATH
                  : co_xlate(ctx, out, SO_TOKEN_CCSID, &out_len, value.data(), tws->local_ccsid, &in_len, 1);
    if (rc != 0) {
      ss_snacr_basic(ctx, tws, SO_SENSE_GENERAL);
      return rc == kXlateNoName ? uint16_t{23} : SS_RC_FAILED;
    }
    w.u8(uint8_t(out_len + SO_SUBFIELD_HEADER)), w.u8(uint8_t(i + 1)), w.bytes(out, out_len);
  }
  if (ss_advance(w, pos) != 0) {
    ss_snacr_basic(ctx, tws, SO_SENSE_GENERAL);
    return SS_RC_FAILED;
  }
  return 0;
}

uint16_t ss_enc_name(CO_CTX ctx, SSI_TWS* tws, uint8_t** pos, const FS_OBJ_PARM* parm, uint16_t store_form) {
  CO_TRACE_FUNCTION(ctx);
  DateTime fs_dt, del_dt;
  if (tws->report) {
    if ((parm->fetch_flags & 0x01) || (parm->store_flags & 0x10)) put_date(fs_dt.date, parm->fs_date);
    if ((parm->fetch_flags & 0x02) || (parm->store_flags & 0x20)) put_time(fs_dt.time, parm->fs_time);
    if (parm->delete_flags & 0x10) put_date(del_dt.date, parm->delete_date);
    if (parm->delete_flags & 0x20) put_time(del_dt.time, parm->delete_time);
  }
  auto fail = [&](const dc_glob* name, uint16_t rc) { return co_trc_fn_.ret(name_failed(ctx, name, rc)); };
  if (store_form) {
    const size_t n = co_glob_count(parm->store_name);
    if (put_bytes(tws, pos, SO_NAME_ATTRS, tws->entry.token_kind, n)) return fail(&parm->store_name, SS_RC_FAILED);
    DateTime mod;
    put_date(mod.date, mrx_date{tws->mod.year, tws->mod.month, tws->mod.day});
    put_time(mod.time, mrx_time{tws->mod.hour, tws->mod.minute, tws->mod.second, 0});
    if (uint16_t rc = put_group(ctx, tws, pos, SO_NAME_STORE, &parm->store_name, mod.d(), mod.t()))
      return fail(&parm->store_name, rc);
  } else {
    if (parm->fetch_kind == FS_NAME_RESOLVE) {
      if (uint16_t rc = put_search_name(ctx, tws, pos, &parm->fetch_name, SO_NAME_FETCH, SO_NAME_FETCH_KINDS,
                                        fs_dt, true))
        return fail(&parm->fetch_name, rc);
    } else if (parm->fetch_kind == FS_NAME_AS_GIVEN) {
      if (uint16_t rc = put_group(ctx, tws, pos, SO_NAME_FETCH, &parm->fetch_name, fs_dt.d(), fs_dt.t()))
        return fail(&parm->fetch_name, rc);
    }
    if (parm->store_kind == FS_NAME_RESOLVE || parm->store_kind == FS_NAME_AS_GIVEN)
      if (uint16_t rc = put_group(ctx, tws, pos, SO_NAME_STORE, &parm->store_name, fs_dt.d(), fs_dt.t()))
        return fail(&parm->store_name, rc);
  }
  if (parm->delete_kind == FS_NAME_RESOLVE) {
    if (uint16_t rc = put_search_name(ctx, tws, pos, &parm->delete_name, SO_NAME_DELETE, SO_NAME_DELETE_KINDS,
                                      del_dt, false))
      return fail(&parm->delete_name, rc);
  } else if (parm->delete_kind == FS_NAME_AS_GIVEN) {
    if (uint16_t rc = put_group(ctx, tws, pos, SO_NAME_DELETE, &parm->delete_name, del_dt.d(), del_dt.t()))
      return fail(&parm->delete_name, rc);
  }
  struct Back {
    bool when;
    uint8_t key;
    const dc_glob* name;
    const DateTime* dt;
  };
  const DateTime none;
  const Back back[] = {
      {tws->report && parm->fetch_kind == FS_NAME_REPORT, SO_NAME_FETCH_BACK, &parm->fetch_name, &fs_dt},
      {parm->store_kind == FS_NAME_REPORT, SO_NAME_STORED, &parm->store_name, &fs_dt},
      {tws->report && parm->delete_kind == FS_NAME_REPORT, SO_NAME_DELETE_BACK, &parm->delete_name, &del_dt},
      {tws->report && co_glob_count(parm->report_name) > 0, SO_NAME_REPORT, &parm->report_name, &none},
  };
  for (const Back& b : back)
    if (b.when)
      if (uint16_t rc = put_group(ctx, tws, pos, b.key, b.name, b.dt->d(), b.dt->t())) return fail(b.name, rc);
  return co_trc_fn_.ret(uint16_t{0});
}

uint16_t ss_expand_name(CO_CTX ctx, const dc_glob* received, dc_glob* out, uint8_t kinds[DC_GLOB_TOKENS]) {
  const char* fn = "ss_expand_name";
  co_init_glob(ctx, out);
  size_t at = 0;
  for (size_t i = 0; i < DC_GLOB_TOKENS && at <= 63; ++i) {
    out->offset[i] = uint8_t(at);
    if (kinds[i] == FS_TK_WILD || kinds[i] == FS_TK_HIGH || kinds[i] == FS_TK_LOW) {
      co_trc2(ctx, 2, TRC_FS, fn, "Not find match- put in a *");
      out->text[at] = '*';
      at += 2;
      continue;
    }
    const std::string_view tok = co_glob_token(*received, i);
    // A token that would not fit the text ends the name as well: names
    // assembled from an object never reach that.
    if (tok.data() == nullptr || tok.size() + at > DC_GLOB_TEXT_LEN - 1) {
      co_trc2(ctx, 2, TRC_FS, fn, "End of name ");
      out->offset[i] = DC_GLOB_NONE;
      break;
    }
    std::memcpy(out->text + at, tok.data(), tok.size());
    at += tok.size() + 1;
    const FS_DT_VALUE v = fs_ymd_hms(tok);
    if (v.kind != 0 && !v.valid) {
      co_trc2(ctx, 2, TRC_FS, fn, "Bad Date/Time- exit ");
      return v.kind == FS_TK_DATE_VAL ? FS_RC_BAD_DATE : FS_RC_BAD_TIME;
    }
    if (v.kind != 0) co_trc2(ctx, 2, TRC_FS, fn, "YMD or HMS token - token value - %hx", uint16_t(v.kind));
    kinds[i] = v.kind;
  }
  return 0;
}

uint16_t ss_merge_names(CO_CTX, const dc_glob* a, const dc_glob* b, dc_glob* out) {
  std::string_view tokens[DC_GLOB_TOKENS];
  const size_t n = co_glob_count(*b);
  for (size_t i = 0; i < n; ++i) {
    const std::string_view t = co_glob_token(*a, i);
    tokens[i] = t.data() != nullptr ? t : co_glob_token(*b, i);
  }
  return fs_make_glob({tokens, n}, out) ? 0 : FS_RC_TOO_LONG;
}

namespace {

// The received name with each token that carries this server's or the
// target's name made "*" of kind &SERVER / &TARGET.
struct Pattern {
  dc_glob name{};
  uint8_t kinds[DC_GLOB_TOKENS] = {};
  bool any = false;
};

bool same(const char* value, std::string_view tok) { return value != nullptr && value[0] && tok == value; }

Pattern make_pattern(CO_CTX ctx, const SSI_TWS* tws, const dc_glob* search, const uint8_t kinds[DC_GLOB_TOKENS]) {
  Pattern p;
  std::string_view tokens[DC_GLOB_TOKENS];
  const size_t n = co_glob_count(*search);
  std::copy(kinds, kinds + DC_GLOB_TOKENS, p.kinds);
  for (size_t i = 0; i < n; ++i) {
    tokens[i] = co_glob_token(*search, i);
    if (same(tws->server_name, tokens[i])) {
      co_trc2(ctx, 2, TRC_FS, "ss_match_names", "Token = server name = %s", tws->server_name);
      p.kinds[i] = FS_TK_SERVER;
    } else if (same(tws->target_name, tokens[i])) {
      p.kinds[i] = FS_TK_TARGET;
    } else {
      continue;
    }
    tokens[i] = "*";
    p.any = true;
  }
  fs_make_glob({tokens, n}, &p.name);
  return p;
}

// Whether a listed entry fits the pattern in every &SERVER and &TARGET place.
bool fits(CO_CTX ctx, const SSI_TWS* tws, const Pattern& p, const dc_glob& entry) {
  dc_glob expanded;
  uint8_t ek[DC_GLOB_TOKENS] = {};
  uint16_t flags = 0;
  fs_expand_name(ctx, &entry, &expanded, ek, &flags, 0, 1);
  if (!(flags & FS_XF_SRV_TGT)) return false;
  const bool one_name = tws->server_name && tws->target_name && std::strcmp(tws->server_name, tws->target_name) == 0;
  for (size_t i = 0; i < DC_GLOB_TOKENS; ++i) {
    const std::string_view et = co_glob_token(entry, i);
    if (p.kinds[i] == FS_TK_SERVER &&
        !(ek[i] == FS_TK_SERVER || (one_name && ek[i] == FS_TK_TARGET) || same(tws->server_name, et)))
      return false;
    if (p.kinds[i] == FS_TK_TARGET && !(ek[i] == FS_TK_TARGET || same(tws->target_name, et))) return false;
  }
  return true;
}

}  // namespace

uint16_t ss_match_names(CO_CTX ctx, SSI_TWS* tws, const dc_glob* search, uint8_t kinds[DC_GLOB_TOKENS],
                        uint16_t ordering, cat_entry* matched, uint16_t* date_index, uint16_t* time_index) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "ss_match_names";
  const Pattern p = make_pattern(ctx, tws, search, kinds);
  if (!p.any) return co_trc_fn_.quit(FS_RC_NO_MATCH);
  const auto* cntl = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  if (cntl->num_cats_actual == 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "Catalog is empty - return no match");
    return co_trc_fn_.quit(FS_RC_NO_MATCH);
  }
  const uint32_t items = cntl->num_cats_allowed;
  co::TaskMemory list(ctx, items * uint32_t(sizeof(CAT_CNTL)), "SSDBLIST", CO_TSKMEM_NOCLEAR);
  if (list.get() == nullptr) {
    co_log2(ctx, KVXFS007E, nullptr, CO_MSG_LOG, nullptr, "%hx|%hd", uint16_t{2}, int16_t{kPointMatchList});
    return co_trc_fn_.quit(uint16_t{2});
  }
  uint16_t flags = FS_XF_WILD;
  if (std::any_of(p.kinds, p.kinds + DC_GLOB_TOKENS, [](uint8_t k) { return k == FS_TK_HIGH || k == FS_TK_LOW; })) {
    co_trc2(ctx, 2, TRC_FS, fn, "Partial name with ordering");
    flags |= FS_XF_ORDER;
  }
  std::span<CAT_CNTL> cats(list.get<CAT_CNTL>(), items);
  uint16_t count = 0, cursor = 0, di = FS_NO_INDEX, ti = FS_NO_INDEX;
  uint16_t rc = fs_search_catalog(ctx, &p.name, cats, &count, &cursor, p.kinds, 1, flags, &di, &ti, false);
  if (rc != 0 || count == 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "No matches in list - exit now");
    return co_trc_fn_.quit(FS_RC_NO_MATCH);
  }
  std::optional<dc_glob> candidate;
  for (uint16_t i = 0; i < count; ++i) {
    dc_glob name;
    if (get_cat_name(ctx, &name, cats[i].cf_num) != 0 || !fits(ctx, tws, p, name)) continue;
    char dotted[FS_DOTTED_LEN];
    fs_dotted(ctx, &name, dotted);
    co_trc2(ctx, 2, TRC_FS, fn, "Matched on name %s", dotted);
    if (candidate) {
      co_trc2(ctx, 2, TRC_FS, fn, "second match - no good");
      return co_trc_fn_.quit(FS_RC_NO_MATCH);
    }
    candidate = name;
  }
  if (!candidate) return co_trc_fn_.quit(FS_RC_NO_MATCH);
  // The received name with the candidate's &SERVER and &TARGET put back.
  dc_glob ek_name;
  uint8_t ek[DC_GLOB_TOKENS] = {};
  uint16_t eflags = 0;
  fs_expand_name(ctx, &*candidate, &ek_name, ek, &eflags, 0, 1);
  std::string_view tokens[DC_GLOB_TOKENS];
  const size_t n = co_glob_count(*search);
  for (size_t i = 0; i < n; ++i)
    tokens[i] = ek[i] == FS_TK_SERVER ? "&SERVER" : ek[i] == FS_TK_TARGET ? "&TARGET" : co_glob_token(*search, i);
  dc_glob rebuilt;
  if (!fs_make_glob({tokens, n}, &rebuilt)) return co_trc_fn_.quit(FS_RC_NO_MATCH);
  rc = fs_find_matches(ctx, &rebuilt, p.kinds, ordering, matched, date_index, time_index);
  if (rc == 0) co_trc2(ctx, 2, TRC_FS, fn, " matched name against server/target entry");
  return co_trc_fn_.ret(rc);
}
