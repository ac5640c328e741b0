// Catalog matching: one expanded name looked up in the file catalog, and the
// reduction of a pattern's list to one best entry per variant.
//
// The list is the database's pattern list of the catalog (db_start_list of
// record type 9: CAT_CNTL items, in catalog index order, that is ascending
// byte order of the names' 65-byte texts). Resolving reads each listed
// entry's short form in place, in the shared catalog table (DIST_CAT slot of
// the item's CF number), and reads a whole entry only for the one final
// match.
//
// Resolution, per listed entry E in list order:
//   0. exact mode only: E's tokens without an automatic attribute (and not
//      matched against &DATE/&TIME) must equal the mask's one for one; a
//      miss drops E after step 1, and notes 20486 while nothing is accepted
//   1. token checks against the caller's kinds: ordering tokens need an
//      ordered attribute, date and time tokens a date or time attribute;
//      date and time values must equal, a value met by &DATE/&TIME (or the
//      other way round) sets the date or time index
//   2. the first entry that passes becomes B, the last accepted entry
//   3. a later one is compared with B at their first differing token i:
//      (H) keeps the higher, (L) the lower (numeric attributes by length,
//      then text), any other kind adds E as a further result.
// Per token level the resolution keeps an output slot and a count; an add at
// level i takes the slot behind the last one used, and both an add and a
// replace copy level i to every level behind it. The result is the first
// count-of-level-9 items of the list buffer, rewritten in place (an output
// slot never passes the item being read).
//
// Because each entry is compared only with B, the list order is part of the
// result: groups that the order separates are kept apart.
//
// Locks: the slots are read in place without DBR_MEM, as the database layer
// allows for the table's readers; an item whose CF number lies beyond the
// table is passed over.
#include <algorithm>
#include <cstring>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/fs.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "mora/fs/fs_int.h"
#include "mora/sf/kvxsf.h"

namespace {

constexpr uint16_t kSearchList = 2;       // search flags of a lookup
constexpr int kPointListBuffer = 99;
constexpr int kPointReadMatch = 100;
constexpr int kPointListFull = 101;
constexpr int kPointListFailed = 102;
constexpr int kPointResolution = 103;

const char* const kFn = "fs_search_catalog";

bool is_order(uint8_t k) { return k == FS_TK_HIGH || k == FS_TK_LOW; }
bool is_date(uint8_t k) { return k == FS_TK_DATE || k == FS_TK_DATE_VAL; }
bool is_time(uint8_t k) { return k == FS_TK_TIME || k == FS_TK_TIME_VAL; }

// strcmp order over bounded tokens: -1, 0, 1.
int cmp_tok(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int r = std::memcmp(a.data(), b.data(), n);
  if (r != 0) return r < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The short entry of a listed item in the shared catalog table, or null.
const uint8_t* short_entry(CO_CTX ctx, const CAT_CNTL& item) {
  DBR_TCB* tcb = db_tcb(ctx);
  if (tcb == nullptr || tcb->dist_cat == nullptr || tcb->cntl == nullptr) return nullptr;
  const DBR_CNTL& cntl = *tcb->cntl;
  if (item.cf_num >= cntl.num_cats_allowed ||
      uint64_t{item.cf_num + 1u} * DB_CAT_SLOT_LEN > uint64_t{cntl.dist_cat_length})
    return nullptr;
  return tcb->dist_cat[item.cf_num].short_cat_entry;
}

// One listed entry, copied out of its slot.
struct Listed {
  CAT_CNTL item;
  dc_glob name;
  uint8_t attr[DC_GLOB_TOKENS];
};

class Resolution {
 public:
  Resolution(CO_CTX ctx, const dc_glob& name, const dc_glob& mask, const uint8_t* kinds, uint16_t mode,
             uint16_t* date_index, uint16_t* time_index)
      : ctx_(ctx), name_(name), mask_(mask), kinds_(kinds), exact_(mode == 0), di_(date_index), ti_(time_index) {}

  // Runs over the list; the result items are moved to its front.
  uint16_t run(std::span<CAT_CNTL> list, uint16_t n, uint16_t* count) {
    for (uint16_t idx = 0; idx < n; ++idx) {
      const uint8_t* se = short_entry(ctx_, list[idx]);
      if (se == nullptr) continue;
      Listed e{list[idx], {}, {}};
      std::memcpy(&e.name, se, sizeof e.name);
      std::memcpy(e.attr, se + offsetof(cat_entry, token_kind), sizeof e.attr);
      bool exact_miss = exact_ && !exact_equal(e);
      if (exact_miss && !found_) no_exact_ = true;
      if (!token_checks(e) || exact_miss) continue;
      if (uint16_t rc = accept(list, e)) return rc;
    }
    *count = 0;
    if (no_exact_) return FS_RC_NO_EXACT;
    *count = found_ ? count_[DC_GLOB_TOKENS - 1] : 0;
    co_trc2(ctx_, 2, TRC_FS, kFn, " match count is .. %d", *count);
    if (*count == 0) return FS_RC_NO_MATCH;
    return *di_ != FS_NO_INDEX || *ti_ != FS_NO_INDEX ? FS_RC_DATE_MATCH : 0;
  }

 private:
  bool exact_equal(const Listed& e) const {
    for (size_t i = 0; i < DC_GLOB_TOKENS; ++i) {
      std::string_view et = co_glob_token(e.name, i);
      if (et.data() == nullptr) break;
      if ((e.attr[i] & FS_ATTR_AUTO) != 0 || kinds_[i] == FS_TK_DATE || kinds_[i] == FS_TK_TIME) continue;
      std::string_view mt = co_glob_token(mask_, i);
      if (mt.data() == nullptr || mt != et) return false;
    }
    return true;
  }

  // A date (or time) token of E met by the caller's kind k: &DATE against a
  // value or a value against &DATE sets the index, two values must agree.
  bool dt_pair(std::string_view et, size_t i, uint8_t k, std::string_view token_text, uint8_t value_kind,
               uint16_t* index) {
    const char* value = value_kind == FS_TK_DATE_VAL ? "YMD" : "HMS";
    const int len = static_cast<int>(token_text.size());
    bool e_token = et == token_text;
    if (e_token == (k == value_kind)) {
      // One side names the token, the other holds a value.
      if (e_token)
        co_trc2(ctx_, 2, TRC_FS, kFn, "Matched %s token against %.*s", value, len, token_text.data());
      else
        co_trc2(ctx_, 2, TRC_FS, kFn, "Matched %.*s token against %s", len, token_text.data(), value);
      *index = static_cast<uint16_t>(i);
    } else if (!e_token && et != co_glob_token(name_, i)) {
      co_trc2(ctx_, 2, TRC_FS, kFn, "No match on %s value ", value);
      return false;
    }
    return true;
  }

  bool token_checks(const Listed& e) {
    for (size_t i = 0; i < DC_GLOB_TOKENS; ++i) {
      std::string_view et = co_glob_token(e.name, i);
      if (et.data() == nullptr) {
        bool wants_more = std::any_of(kinds_ + i, kinds_ + DC_GLOB_TOKENS,
                                      [](uint8_t k) { return is_order(k) || is_date(k) || is_time(k); });
        if (wants_more)
          co_trc2(ctx_, 2, TRC_FS, kFn, "Find highest/lowest date/time after end of current drop it");
        return !wants_more;
      }
      uint8_t k = kinds_[i], g = e.attr[i] & 0x3F;
      if (is_order(k) && g < FS_ATTR_CHAR && g != FS_ATTR_SUBTREE) {
        co_trc2(ctx_, 2, TRC_FS, kFn, "H/L specified but attribute not ordered");
        return false;
      }
      if (is_date(k) && g != FS_ATTR_DATE) {
        co_trc2(ctx_, 2, TRC_FS, kFn, "Date specfied but attribute not ");
        return false;
      }
      if (is_time(k) && g != FS_ATTR_TIME) {
        co_trc2(ctx_, 2, TRC_FS, kFn, "Time specfied but attribute not ");
        return false;
      }
      if (g == FS_ATTR_DATE && is_date(k) && !dt_pair(et, i, k, "&DATE", FS_TK_DATE_VAL, di_))
        return false;
      if (g == FS_ATTR_TIME && is_time(k) && !dt_pair(et, i, k, "&TIME", FS_TK_TIME_VAL, ti_))
        return false;
    }
    return true;
  }

  uint16_t accept(std::span<CAT_CNTL> list, const Listed& e) {
    if (!found_) {
      co_trc2(ctx_, 2, TRC_FS, kFn, "First Best-Match Found");
      list[0] = e.item;
      std::fill(std::begin(slot_), std::end(slot_), uint16_t{0});
      std::fill(std::begin(count_), std::end(count_), uint16_t{1});
      found_ = true;
      no_exact_ = false;
      best_ = e.name;
      return 0;
    }
    co_trc2(ctx_, 2, TRC_FS, kFn, "Attempt to resolve matches");
    for (size_t i = 0; i < DC_GLOB_TOKENS; ++i) {
      std::string_view bt = co_glob_token(best_, i), et = co_glob_token(e.name, i);
      if (et.data() == nullptr) {
        co_log2(ctx_, KVXFS003E, nullptr, CO_MSG_LOG, nullptr, "%d|%d", 0, kPointResolution);
        return FS_RC_FAILURE;
      }
      if (bt.data() == nullptr) {
        co_trc2(ctx_, 2, TRC_FS, kFn, "new token is same but longer - add to list");
        add(list, e, i);
        return 0;
      }
      if (bt == et) continue;
      differ(list, e, i, cmp_tok(bt, et), static_cast<int>(bt.size()) - static_cast<int>(et.size()));
      return 0;
    }
    co_log2(ctx_, KVXFS003E, nullptr, CO_MSG_LOG, nullptr, "%d|%d", 0, kPointResolution);
    return FS_RC_FAILURE;
  }

  // B and E first differ at token i: c compares B's text with E's, d is
  // B's length minus E's.
  void differ(std::span<CAT_CNTL> list, const Listed& e, size_t i, int c, int d) {
    uint8_t k = kinds_[i];
    bool numeric = (e.attr[i] & 0x3F) == FS_ATTR_NUMERIC;
    if (k == FS_TK_HIGH) {
      if (numeric ? (d < 0 || (d == 0 && c < 0)) : c < 0) {
        co_trc2(ctx_, 2, TRC_FS, kFn, numeric ? "NUMERIC longer/higher match found " : "CHAR Higher/longer match found ");
        replace(list, e, i);
      }
    } else if (k == FS_TK_LOW) {
      if (numeric && (d > 0 || (d == 0 && c > 0))) {
        co_trc2(ctx_, 2, TRC_FS, kFn, "NUMERIC shorter/lower match found ");
        replace(list, e, i);
      } else if (!numeric) {
        co_trc2(ctx_, 2, TRC_FS, kFn, "Searching for lexically lower value - already have it");
      }
    } else {
      co_trc2(ctx_, 2, TRC_FS, kFn, "Add entry to list of matches found ");
      add(list, e, i);
    }
  }

  void add(std::span<CAT_CNTL> list, const Listed& e, size_t i) {
    co_trc2(ctx_, 2, TRC_FS, kFn, "Adding new cv_cat at level %d", static_cast<int>(i));
    slot_[i] = static_cast<uint16_t>(slot_[DC_GLOB_TOKENS - 1] + 1);
    count_[i] = static_cast<uint16_t>(count_[DC_GLOB_TOKENS - 1] + 1);
    put(list, e, i);
  }

  void replace(std::span<CAT_CNTL> list, const Listed& e, size_t i) {
    co_trc2(ctx_, 2, TRC_FS, kFn, "Replacing cv_cats at this level %d", static_cast<int>(i));
    put(list, e, i);
  }

  void put(std::span<CAT_CNTL> list, const Listed& e, size_t i) {
    list[slot_[i]] = e.item;
    best_ = e.name;
    no_exact_ = false;
    for (size_t j = i + 1; j < DC_GLOB_TOKENS; ++j) {
      slot_[j] = slot_[i];
      count_[j] = count_[i];
    }
  }

  CO_CTX ctx_;
  const dc_glob& name_;
  const dc_glob& mask_;
  const uint8_t* kinds_;
  bool exact_;
  uint16_t* di_;
  uint16_t* ti_;
  bool found_ = false;
  bool no_exact_ = false;
  dc_glob best_{};
  uint16_t slot_[DC_GLOB_TOKENS] = {};
  uint16_t count_[DC_GLOB_TOKENS] = {};
};


uint16_t expand_plain(CO_CTX ctx, const dc_glob* name, dc_glob* out, uint8_t* kinds, uint16_t* flags) {
  std::fill(kinds, kinds + DC_GLOB_TOKENS, uint8_t{0});
  return fs_expand_name(ctx, name, out, kinds, flags, 0, 0);
}

// One name looked up for a caller: expanded (at least two tokens), then
// matched in pattern mode.
struct NameLookup {
  dc_glob expanded;
  uint8_t kinds[DC_GLOB_TOKENS];
  uint16_t date_index, time_index;
  uint16_t rc;  // of the lookup
};

// 0 with the lookup done, or the expansion's failure.
uint16_t expand_and_find(CO_CTX ctx, const dc_glob* name, cat_entry* entry, char* dotted, NameLookup* l) {
  uint16_t flags = 0;
  if (uint16_t rc = expand_plain(ctx, name, &l->expanded, l->kinds, &flags)) return rc;
  fs_dotted(ctx, &l->expanded, dotted);
  l->rc = fs_find_matches(ctx, &l->expanded, l->kinds, 1, entry, &l->date_index, &l->time_index);
  return 0;
}

}  // namespace

uint16_t fs_search_catalog(CO_CTX ctx, const dc_glob* name, std::span<CAT_CNTL> list, uint16_t* count,
                           uint16_t* cursor, const uint8_t kinds[DC_GLOB_TOKENS], uint16_t mode,
                           uint16_t search_flags, uint16_t* date_index, uint16_t* time_index, bool reexpand) {
  CO_TRACE_FUNCTION(ctx);
  *date_index = *time_index = FS_NO_INDEX;
  dc_glob mask = *name;
  uint16_t mask_flags = search_flags;
  if (reexpand) {
    uint8_t fresh[DC_GLOB_TOKENS] = {};
    if (uint16_t rc = fs_expand_name(ctx, name, &mask, fresh, &mask_flags, 1, 0)) return co_trc_fn_.quit(rc);
  }
  uint16_t n = 0, start = 0;
  uint32_t size = static_cast<uint32_t>(std::min<size_t>(list.size(), UINT32_MAX / sizeof(CAT_CNTL)) * sizeof(CAT_CNTL));
  uint16_t rc = db_start_list(ctx, DB_CAT, &mask, list.data(), size, &n, &start);
  if (rc == DBE_SMALL_LIST) {
    co_log2(ctx, KVXFS025E, nullptr, CO_MSG_LOG, nullptr, "%hu|%d", rc, kPointListFull);
    return co_trc_fn_.quit(FS_RC_BAD_MASK);
  }
  if (rc != 0) return co_trc_fn_.quit(fs_db_failure(ctx, rc, kPointListFailed));
  *cursor = start;
  if (n == 0) return co_trc_fn_.quit(FS_RC_NO_MATCH);
  if (!(mask_flags & FS_XF_DT_STAR) && !(search_flags & FS_XF_ORDER)) {
    co_trc2(ctx, 2, TRC_FS, kFn, "No checking required - can exit with whole list");
    *count = n;
    return co_trc_fn_.ret(0);
  }
  Resolution r(ctx, *name, mask, kinds, mode, date_index, time_index);
  return co_trc_fn_.ret(r.run(list, n, count));
}

uint16_t fs_find_matches(CO_CTX ctx, const dc_glob* name, const uint8_t kinds[DC_GLOB_TOKENS], uint16_t mode,
                         cat_entry* entry, uint16_t* date_index, uint16_t* time_index) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "fs_find_matches";
  *date_index = *time_index = FS_NO_INDEX;
  void* key = const_cast<dc_glob*>(name);
  if (db_get(ctx, DB_CAT, 1, &key, entry, CAT_ENTRY_LEN) == 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "Complete partial name supplied - exiting OK");
    return co_trc_fn_.ret(0);
  }
  const auto* cntl = static_cast<const DBR_CNTL*>(co_croca(ctx, 3));
  if (cntl->num_cats_actual == 0) {
    co_trc2(ctx, 2, TRC_FS, fn, "Catalog is empty - return no match");
    return co_trc_fn_.quit(FS_RC_NO_MATCH);
  }
  // The list holds the whole catalog, whatever the name.
  const uint32_t items = cntl->num_cats_allowed;
  co::TaskMemory buffer(ctx, items * static_cast<uint32_t>(sizeof(CAT_CNTL)), "fs_find_matches", CO_TSKMEM_NOCLEAR);
  if (buffer.get() == nullptr) {
    co_log2(ctx, KVXFS003E, nullptr, CO_MSG_LOG, nullptr, "%hu|%d", FS_RC_FAILURE, kPointListBuffer);
    return co_trc_fn_.quit(FS_RC_FAILURE);
  }
  std::span<CAT_CNTL> list(static_cast<CAT_CNTL*>(buffer.get()), items);
  uint16_t flags = kSearchList;
  if (std::any_of(kinds, kinds + DC_GLOB_TOKENS, is_order)) {
    co_trc2(ctx, 2, TRC_FS, fn, "Partial name with ordering");
    flags |= FS_XF_ORDER;
  }
  uint16_t count = 0, cursor = 0;
  uint16_t rc = fs_search_catalog(ctx, name, list, &count, &cursor, kinds, mode, flags, date_index, time_index, true);
  if (rc != 0 && rc != FS_RC_DATE_MATCH) return co_trc_fn_.ret(rc);
  if (count > 1) return co_trc_fn_.ret(FS_RC_SEVERAL);
  if (uint16_t get = db_get_next(ctx, DB_CAT, list.data(), count, &cursor, entry, CAT_ENTRY_LEN))
    return co_trc_fn_.ret(fs_db_failure(ctx, get, kPointReadMatch));
  return co_trc_fn_.ret(rc);
}

uint16_t fs_match_name_log(CO_CTX ctx, const dc_glob* name, cat_entry* entry, char* dotted, uint16_t log) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  NameLookup l;
  if (uint16_t rc = expand_and_find(ctx, name, entry, dotted, &l)) return co_trc_fn_.quit(rc);
  uint16_t rc = l.rc == FS_RC_DATE_MATCH ? 0 : l.rc;
  if (rc != 0 && rc != FS_RC_SEVERAL && log != 0)
    co_log2(ctx, KVXFS067I, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted, rc);
  return co_trc_fn_.ret(rc);
}

uint16_t fs_match_name(CO_CTX ctx, const dc_glob* name, cat_entry* entry) {
  CO_TRACE_FUNCTION(ctx);
  char dotted[FS_DOTTED_LEN];
  return co_trc_fn_.ret(fs_match_name_log(ctx, name, entry, dotted, 1));
}

uint16_t fs_list_catalog(CO_CTX ctx, const dc_glob* name, void* list, uint32_t size, uint16_t* count,
                         uint16_t* cursor) {
  CO_TRACE_FUNCTION(ctx);
  fs_ver_reg(ctx);
  uint8_t kinds[DC_GLOB_TOKENS];
  dc_glob expanded;
  uint16_t flags = 0;
  if (uint16_t rc = expand_plain(ctx, name, &expanded, kinds, &flags)) return co_trc_fn_.quit(rc);
  std::span<CAT_CNTL> items(static_cast<CAT_CNTL*>(list), size / sizeof(CAT_CNTL));
  uint16_t di, ti;
  return co_trc_fn_.ret(fs_search_catalog(ctx, &expanded, items, count, cursor, kinds, 1, flags, &di, &ti, false));
}

uint16_t fs_match_ndt(CO_CTX ctx, const dc_glob* name, cat_entry* entry) {
  CO_TRACE_FUNCTION(ctx);
  const char* fn = "fs_match_ndt";
  fs_ver_reg(ctx);
  char dotted[FS_DOTTED_LEN];
  NameLookup l;
  if (uint16_t rc = expand_and_find(ctx, name, entry, dotted, &l)) return co_trc_fn_.quit(rc);
  const dc_glob& expanded = l.expanded;
  const uint8_t* kinds = l.kinds;
  const uint16_t di = l.date_index, ti = l.time_index;
  uint16_t rc = l.rc;
  if (rc == FS_RC_DATE_MATCH) {
    co_trc2(ctx, 2, TRC_FS, fn, "matched date & time - put back original values");
    rc = 0;
    if (di != FS_NO_INDEX && kinds[di] == FS_TK_DATE_VAL) {
      co_trc2(ctx, 2, TRC_FS, fn, "Substitute date/time value - %.*s", 11, co_glob_token(expanded, di).data());
      fs_replace_token(&entry->glob, di, co_glob_token(expanded, di));
    }
    if (ti != FS_NO_INDEX && kinds[ti] == FS_TK_TIME_VAL) {
      co_trc2(ctx, 2, TRC_FS, fn, "Substitute date/time value - %.*s", 9, co_glob_token(expanded, ti).data());
      fs_replace_token(&entry->glob, ti, co_glob_token(expanded, ti));
    }
  }
  if (rc != 0) co_log2(ctx, KVXFS067I, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", dotted, rc);
  return co_trc_fn_.ret(rc);
}

namespace {

// The selection library sits below this one and cannot include it; the
// catalog calls and the confinement of local names that it makes
// (sf_file_open, sf_check_uncat, sf_uncat) are handed to it when this
// library loads.
struct HandCatalogCallsToSelection {
  HandCatalogCallsToSelection() {
    sf_register_file_services({fs_match_name, fs_list_catalog, fs_uncatalog, fs_confine_local_name});
  }
} hand_catalog_calls_to_selection;
static_assert(SF_RC_LOCAL_NAME == FS_RC_LOCAL_NAME);

}  // namespace
