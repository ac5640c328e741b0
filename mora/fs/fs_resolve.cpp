// Resolving fetch and change-management names against the catalog, and
// putting the catalogued file's date and time into report names.
//
// Date and time values of names: "Y" four digits "M" two "D" two, and "H" two
// "M" two "S" two; in report names the same forms are built from the file's
// modification date and time (local time, as the file layer gives it).
//
// A fetch name whose &DATE (&TIME) met a catalogued date (time) value takes
// the value from the catalogued name: the request's own token holds none.
//
// Locks: none of its own (the lookups are database reads).
#include <cstdio>
#include <cstring>

#include "mora/co/fileattr.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_int.h"

namespace {

const char* const kFn = "fs_resolve";

// The number behind the first `letter` of the token, 0 when there is none.
uint16_t number_after(std::string_view t, char letter) {
  size_t at = t.find(letter);
  uint16_t v = 0;
  for (size_t i = at == std::string_view::npos ? t.size() : at + 1; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
    v = static_cast<uint16_t>(v * 10 + (t[i] - '0'));
  return v;
}

uint16_t index_of(const uint8_t* kinds, uint8_t kind) {
  for (uint16_t i = 0; i < DC_GLOB_TOKENS; ++i)
    if (kinds[i] == kind) return i;
  return FS_NO_INDEX;
}

void expand_for_cm(CO_CTX ctx, const dc_glob* name, dc_glob* out, uint8_t* kinds, uint16_t single_ok) {
  std::fill(kinds, kinds + DC_GLOB_TOKENS, uint8_t{0});
  uint16_t flags = 0;
  // Only the kinds matter here, whatever the expansion's result.
  fs_expand_name(ctx, name, out, kinds, &flags, 0, single_ok);
}

// A token for a trace: a missing one is a view without data, which %.*s
// may not be given even at length 0.
const char* shown(std::string_view t) { return t.data() != nullptr ? t.data() : ""; }

}  // namespace

void fs_cvt_dt(CO_CTX ctx, const dc_glob* name, uint16_t date_index, uint16_t time_index, mrx_date* date,
               mrx_time* time) {
  if (date_index != FS_NO_INDEX) {
    std::string_view t = co_glob_token(*name, date_index);
    co_trc2(ctx, 2, TRC_FS, kFn, "Convert date - value is %.*s ", static_cast<int>(t.size()), shown(t));
    *date = {number_after(t, 'Y'), static_cast<uint8_t>(number_after(t, 'M')),
             static_cast<uint8_t>(number_after(t, 'D'))};
  }
  if (time_index != FS_NO_INDEX) {
    std::string_view t = co_glob_token(*name, time_index);
    co_trc2(ctx, 2, TRC_FS, kFn, "Convert time - value is %.*s ", static_cast<int>(t.size()), shown(t));
    *time = {static_cast<uint8_t>(number_after(t, 'H')), static_cast<uint8_t>(number_after(t, 'M')),
             static_cast<uint8_t>(number_after(t, 'S')), 0};
  }
}

uint16_t fs_get_date(CO_CTX ctx, dc_glob* name, mrx_date* date, mrx_time* time) {
  CO_TRACE_FUNCTION(ctx);
  cat_entry entry;
  if (uint16_t rc = fs_match_name(ctx, name, &entry)) return co_trc_fn_.quit(rc);
  char path[FS_LOCAL_NAME_LEN];
  std::memcpy(path, entry.local_names[fs_local_index(ctx, entry)], sizeof path);
  path[sizeof path - 1] = '\0';
  if (fs_token_subst(ctx, path) != 0) return co_trc_fn_.quit(FS_RC_NO_MATCH);
  uint16_t length = 0;
  FILE_SUMMARY mod{};
  uint16_t rc = co_get_mod(ctx, path, &length, nullptr, &mod);
  if (rc != 0 && rc != CO_RC_ATTR_BUF_SMALL) return co_trc_fn_.quit(FS_RC_NO_MATCH);
  *date = {mod.year, mod.month, mod.day};
  *time = {mod.hour, mod.minute, mod.second, 0};
  *name = entry.glob;
  return co_trc_fn_.ret(0);
}

uint16_t fs_resolve_fetch(CO_CTX ctx, FS_OBJ_PARM* parm, uint16_t srv_tgt_ok) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  uint8_t kinds[DC_GLOB_TOKENS] = {};
  dc_glob expanded;
  uint16_t flags = 0;
  if (uint16_t rc = fs_expand_name(ctx, &parm->fetch_name, &expanded, kinds, &flags, 0, 0))
    return co_trc_fn_.quit(rc);
  cat_entry entry;
  uint16_t di, ti;
  uint16_t rc = fs_find_matches(ctx, &expanded, kinds, 1, &entry, &di, &ti);
  if (rc != 0 && rc != FS_RC_DATE_MATCH) {
    co_trc2(ctx, 2, TRC_FS, kFn, "Bad rc from fs_find matches  - %d ", rc);
    return co_trc_fn_.quit(rc);
  }
  if (di != FS_NO_INDEX) {
    co_trc2(ctx, 2, TRC_FS, kFn, "FETCH/STORE - file must match date supplied");
    parm->fetch_flags |= FS_FETCH_DATE;
    parm->store_flags |= FS_STORE_DATE;
    fs_cvt_dt(ctx, kinds[di] == FS_TK_DATE ? &entry.glob : &expanded, di, FS_NO_INDEX, &parm->fs_date, nullptr);
  }
  if (ti != FS_NO_INDEX) {
    co_trc2(ctx, 2, TRC_FS, kFn, "FETCH/STORE - file must match time supplied");
    parm->fetch_flags |= FS_FETCH_TIME;
    parm->store_flags |= FS_STORE_TIME;
    fs_cvt_dt(ctx, kinds[ti] == FS_TK_TIME ? &entry.glob : &expanded, FS_NO_INDEX, ti, nullptr, &parm->fs_time);
  }
  // The catalogued name is expanded only to test it.
  uint8_t entry_kinds[DC_GLOB_TOKENS] = {};
  dc_glob scratch;
  uint16_t entry_flags = 0;
  rc = fs_expand_name(ctx, &entry.glob, &scratch, entry_kinds, &entry_flags, 0, 0);
  if (rc == 0 && !srv_tgt_ok && (entry_flags & FS_XF_SRV_TGT)) rc = FS_RC_SRV_TGT;
  co_trc2(ctx, 1, TRC_FS, kFn, " name matched ok - substitute full name");
  parm->fetch_name = entry.glob;
  parm->store_name = entry.glob;
  parm->store_kind = FS_NAME_RESOLVE;
  return co_trc_fn_.ret(rc);
}

uint32_t fs_resolve_cm(CO_CTX ctx, dc_glob* name, uint16_t single_ok) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  uint8_t kinds[DC_GLOB_TOKENS];
  dc_glob expanded;
  expand_for_cm(ctx, name, &expanded, kinds, single_ok);
  const uint16_t di = index_of(kinds, FS_TK_DATE_VAL), ti = index_of(kinds, FS_TK_TIME_VAL);
  if (di == FS_NO_INDEX && ti == FS_NO_INDEX) return 0;
  co_trc2(ctx, 2, TRC_FS, kFn, "Validating date time");
  dc_glob matched = expanded;
  mrx_date file_date{};
  mrx_time file_time{};
  if (uint16_t rc = fs_get_date(ctx, &matched, &file_date, &file_time)) {
    co_trc2(ctx, 2, TRC_FS, kFn, "Error in getting date/time - %hx", rc);
    return FS_SENSE_CM_DATE;
  }
  mrx_date want_date{};
  mrx_time want_time{};
  fs_cvt_dt(ctx, &expanded, di, ti, &want_date, &want_time);
  if (di != FS_NO_INDEX && (want_date.year != file_date.year || want_date.month != file_date.month ||
                            want_date.day != file_date.day)) {
    co_trc2(ctx, 2, TRC_FS, kFn, "Dates do not match");
    return FS_SENSE_CM_DATE;
  }
  if (ti != FS_NO_INDEX && (want_time.hour != file_time.hour || want_time.minute != file_time.minute ||
                            want_time.second != file_time.second)) {
    co_trc2(ctx, 2, TRC_FS, kFn, "Decode times do not match");
    return FS_SENSE_CM_DATE;
  }
  *name = matched;
  return 0;
}

void fs_report_cm(CO_CTX ctx, dc_glob* name, uint16_t single_ok) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  uint8_t kinds[DC_GLOB_TOKENS];
  dc_glob expanded;
  expand_for_cm(ctx, name, &expanded, kinds, single_ok);
  const uint16_t di = index_of(kinds, FS_TK_DATE), ti = index_of(kinds, FS_TK_TIME);
  if (di == FS_NO_INDEX && ti == FS_NO_INDEX) return;
  co_trc2(ctx, 2, TRC_FS, kFn, "converting date time");
  dc_glob work = expanded;
  mrx_date date{};
  mrx_time time{};
  if (fs_get_date(ctx, &work, &date, &time) != 0) date = {}, time = {};
  char date_text[16], time_text[16];
  if (di != FS_NO_INDEX) {
    std::snprintf(date_text, sizeof date_text, "Y%04huM%02huD%02hu", date.year,
                  static_cast<unsigned short>(date.month), static_cast<unsigned short>(date.day));
    co_trc2(ctx, 2, TRC_FS, kFn, "Local file date = %s ", date_text);
    fs_replace_token(&work, di, date_text);
  }
  if (ti != FS_NO_INDEX) {
    std::snprintf(time_text, sizeof time_text, "H%02huM%02huS%02hu", static_cast<unsigned short>(time.hour),
                  static_cast<unsigned short>(time.minute), static_cast<unsigned short>(time.second));
    co_trc2(ctx, 2, TRC_FS, kFn, "Fetch Time = %s ", time_text);
    fs_replace_token(&work, ti, time_text);
  }
  *name = work;
}
