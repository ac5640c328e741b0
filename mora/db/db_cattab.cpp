// The shared catalog table (format, invariants and locks in db_cattab.h):
// its sizing and load at a segment build, the name order and the name
// differences over it, the pattern primitives of catalog lists, the
// conversions between names and CF numbers, and the two exports.
//
// Names in the table are read through tok(), which takes only offsets that
// lie inside the 65-byte text and reads a token no further than the text's
// end: a damaged slot gives a wrong order or a miss, never a read beyond it.
//
// The name difference byte is 16 t + c in 8 bits, and c is not limited to
// 15, so the byte alone cannot tell (0, 20) from (1, 4). The pattern list
// therefore uses the byte only to end a run early and confirms every element
// it takes without a match by the exact (t, c) pair; and it takes runs only
// when the pattern's last-star point lies inside a token that the match
// really walks (a token that is "*" alone is passed over by the match, so
// agreeing beyond such a point says nothing about the tokens after it).
#include "mora/db/db_cattab.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db_cat.h"
#include "mora/co/trace.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_logrec.h"
#include "mora/db/kvxdb.h"

namespace {

constexpr uint16_t kNoPoint = DC_GLOB_TOKENS;

// Token i of a name, or none (absent token, or an offset outside the text).
std::string_view tok(const dc_glob& g, size_t i) {
  if (i >= DC_GLOB_TOKENS) return {};
  for (size_t k = 0; k <= i; ++k)
    if (g.offset[k] == DC_GLOB_NONE) return {};
  uint8_t o = g.offset[i];
  if (o >= DC_GLOB_TEXT_LEN) return {};
  const char* t = g.text + o;
  return {t, strnlen(t, DC_GLOB_TEXT_LEN - o)};
}

bool has_tok(const dc_glob& g, size_t i) { return tok(g, i).data() != nullptr; }

// memcmp order of the text parts: the name order of the table.
int cmp_text(const dc_glob& a, const dc_glob& b) { return std::memcmp(a.text, b.text, DC_GLOB_TEXT_LEN); }

int sign(int v) { return (v > 0) - (v < 0); }

// strcmp over bounded tokens (unsigned bytes, a shorter prefix first).
int cmp_tok(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int r = std::memcmp(a.data(), b.data(), n);
  if (r) return sign(r);
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct NameDiff {
  uint16_t t = 0, c = 0;
  bool operator>(const NameDiff& o) const { return t != o.t ? t > o.t : c > o.c; }
  uint8_t byte() const { return static_cast<uint8_t>(16 * t + c); }
};

NameDiff name_diff(const dc_glob& a, const dc_glob& b) {
  NameDiff d;
  for (; d.t < DC_GLOB_TOKENS; ++d.t) {
    auto ta = tok(a, d.t), tb = tok(b, d.t);
    if (!ta.data() || !tb.data()) break;
    size_t j = 0;
    while (j < ta.size() && j < tb.size() && ta[j] == tb[j]) ++j;
    if (j < ta.size() || j < tb.size()) {
      d.c = static_cast<uint16_t>(j);
      return d;
    }
  }
  d.c = 0;
  return d;
}

const dc_glob& slot_name(const cat_tab& tab, uint16_t cf) { return *dist_cat_name(&tab.slots[cf]); }

// Name of element e, or none when it names a slot beyond the table.
const dc_glob* elem_name(const DIST_CAT* slots, uint32_t capacity, const CAT_CNTL& e) {
  return e.cf_num < capacity ? dist_cat_name(&slots[e.cf_num]) : nullptr;
}

// Recomputes the name difference of element i to element i + 1 (0 for the last).
void set_diff(const cat_tab& tab, size_t i) {
  auto elems = cat_elems(tab);
  if (i + 1 >= elems.size()) {
    elems[i].name_diff = 0;
    return;
  }
  elems[i].name_diff = name_diff(slot_name(tab, elems[i].cf_num), slot_name(tab, elems[i + 1].cf_num)).byte();
}

}  // namespace

// ---- pattern primitives -------------------------------------------------------

void get_name_diff(CO_CTX ctx, const dc_glob* a, const dc_glob* b, uint16_t* t, uint16_t* c) {
  CO_TRACE_FUNCTION(ctx);
  NameDiff d = name_diff(*a, *b);
  *t = d.t;
  *c = d.c;
}

int16_t cmp_match_first(CO_CTX ctx, const dc_glob* pattern, const dc_glob* name, uint16_t t1, uint16_t c1) {
  (void)ctx;
  for (size_t i = 0; i < t1 && i < DC_GLOB_TOKENS; ++i) {
    auto p = tok(*pattern, i), n = tok(*name, i);
    if (!p.data() && !n.data()) return 0;
    if (!p.data()) return -1;
    if (!n.data()) return 1;
    if (int r = cmp_tok(p, n)) return static_cast<int16_t>(r);
  }
  if (c1 == 0) return 0;
  auto n = tok(*name, t1);
  if (!n.data()) return 1;
  auto p = tok(*pattern, t1);
  return static_cast<int16_t>(cmp_tok(p.substr(0, c1), n.substr(0, c1)));
}

uint16_t match_filter(CO_CTX ctx, const dc_glob* pattern, const dc_glob* name, uint16_t t2, uint16_t c2) {
  (void)ctx;
  for (uint16_t i = 0; i < DC_GLOB_TOKENS; ++i) {
    auto p = tok(*pattern, i), n = tok(*name, i);
    if (!p.data()) return n.data() ? 1 : 0;
    if (p == "*") continue;
    if (!n.data()) return 1;
    for (uint16_t j = 0;; ++j) {
      if (i == t2 && j == c2) return 0;
      char pc = j < p.size() ? p[j] : '\0';
      char nc = j < n.size() ? n[j] : '\0';
      if (pc == nc) {
        if (pc == '\0') break;  // token matches
        continue;
      }
      if (pc == '*') break;
      if (pc == '?' && nc != '\0') continue;
      return 1;
    }
  }
  return 0;  // ten tokens matched: a name has no eleventh
}

void cat_first_wild(const dc_glob* pattern, uint16_t* t1, uint16_t* c1) {
  for (uint16_t i = 0; i < DC_GLOB_TOKENS; ++i) {
    auto p = tok(*pattern, i);
    if (!p.data()) break;
    size_t at = p.find_first_of("*?");
    if (at != std::string_view::npos) {
      *t1 = i;
      *c1 = static_cast<uint16_t>(at);
      return;
    }
  }
  *t1 = kNoPoint;
  *c1 = 0;
}

void cat_last_star(const dc_glob* pattern, uint16_t* t2, uint16_t* c2) {
  *t2 = kNoPoint;
  *c2 = 0;
  int last = -1;
  while (last + 1 < static_cast<int>(DC_GLOB_TOKENS) && has_tok(*pattern, last + 1)) ++last;
  for (int i = last; i >= 0; --i) {
    auto p = tok(*pattern, i);
    size_t star = p.find('*');
    if (star == std::string_view::npos) return;
    *t2 = static_cast<uint16_t>(i);
    *c2 = static_cast<uint16_t>(star);
    if (star != 0) return;
  }
}

int16_t db_get_type(CO_CTX ctx, const dc_glob* name, uint16_t index) {
  CO_TRACE_FUNCTION(ctx);
  if (index >= DC_GLOB_TOKENS || name->offset[index] == DC_GLOB_NONE || name->offset[index] == DC_GLOB_SKIP)
    return static_cast<int16_t>(co_trc_fn_.ret(DB_CF_OTHER));
  auto t = tok(*name, index);
  int16_t kind = t == "REF" ? DB_CF_REFRESH : t == "UPD" ? DB_CF_UPDATE : t == "FIX" ? DB_CF_FIX : DB_CF_OTHER;
  return static_cast<int16_t>(co_trc_fn_.ret(static_cast<uint16_t>(kind)));
}

// ---- the table ------------------------------------------------------------------

uint16_t cat_tab_check(CO_CTX ctx, const cat_tab& tab) {
  uint32_t actual = *tab.n_actual, inited = *tab.n_inited;
  if (tab.index && tab.slots && tab.capacity <= DB_CAT_MAX_SLOTS && inited <= tab.capacity && actual <= inited)
    return 0;
  co_trc2(ctx, 5, TRC_DB, "cat_tab_check", "catalog table damaged: actual %u inited %u allowed %u", actual, inited,
          tab.capacity);
  co_log2(ctx, KVXDB078E, nullptr, CO_MSG_LOG, nullptr, "%lu|%lu|%lu", static_cast<unsigned long>(actual),
          static_cast<unsigned long>(inited), static_cast<unsigned long>(tab.capacity));
  return DBE_NO_MEMORY;
}

int32_t cat_find(const cat_tab& tab, const dc_glob* name) {
  auto elems = cat_elems(tab);
  size_t pos = cat_lower_bound(elems, tab.slots, tab.capacity, name);
  if (pos == elems.size()) return -1;
  const dc_glob* found = elem_name(tab.slots, tab.capacity, elems[pos]);
  return found && cmp_text(*found, *name) == 0 ? static_cast<int32_t>(pos) : -1;
}

size_t cat_lower_bound(std::span<const CAT_CNTL> elems, const DIST_CAT* slots, uint32_t capacity,
                       const dc_glob* name) {
  size_t lo = 0, hi = elems.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    const dc_glob* n = elem_name(slots, capacity, elems[mid]);
    // An element naming no slot sorts first, so a damaged element moves the
    // search but never sends it outside the array.
    if (!n || cmp_text(*n, *name) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

uint16_t cat_pick_slot(CO_CTX ctx, const cat_tab& tab, uint16_t* cf_num, bool* is_new_number) {
  uint32_t inited = *tab.n_inited;
  // Every used slot below inited is in the index, so a table whose index is
  // as long as that has no free slot to look for: a catalog that only grows
  // takes its new numbers without walking the slots.
  const bool has_free = *tab.n_actual < inited;
  for (uint32_t s = 0; has_free && s < inited; ++s) {
    if (tab.slots[s].free_flag == 1) {
      *cf_num = static_cast<uint16_t>(s);
      *is_new_number = false;
      return 0;
    }
  }
  if (inited >= tab.capacity) {
    co_trc2(ctx, 5, TRC_DB, "cat_pick_slot", "catalog table full: %u slots in use", inited);
    return DBE_NO_MEMORY;
  }
  *cf_num = static_cast<uint16_t>(inited);
  *is_new_number = true;
  return 0;
}

uint16_t cat_insert(CO_CTX ctx, const cat_tab& tab, size_t pos, uint16_t cf_num) {
  uint32_t actual = *tab.n_actual;
  bool new_number = cf_num == *tab.n_inited;
  if (actual >= tab.capacity || cf_num >= tab.capacity || pos > actual ||
      (new_number && *tab.n_inited >= tab.capacity)) {
    co_trc2(ctx, 5, TRC_DB, "cat_insert", "no room for CF number %hu at %zu (actual %u allowed %u)", cf_num, pos,
            actual, tab.capacity);
    return DBE_NO_MEMORY;
  }
  std::memmove(tab.index + pos + 1, tab.index + pos, (actual - pos) * sizeof(CAT_CNTL));
  tab.index[pos] = CAT_CNTL{cf_num, 0, 0};
  *tab.n_actual = actual + 1;
  if (new_number) *tab.n_inited += 1;
  set_diff(tab, pos);
  if (pos > 0) set_diff(tab, pos - 1);
  return 0;
}

void cat_remove(CO_CTX ctx, const cat_tab& tab, size_t pos) {
  (void)ctx;
  auto elems = cat_elems(tab);
  if (pos >= elems.size()) return;
  CAT_CNTL gone = elems[pos];
  if (gone.cf_num < tab.capacity) {
    tab.slots[gone.cf_num].free_flag = 1;
    tab.slots[gone.cf_num].version++;
  }
  std::memmove(elems.data() + pos, elems.data() + pos + 1, (elems.size() - pos - 1) * sizeof(CAT_CNTL));
  *tab.n_actual -= 1;
  // The new neighbours' difference is computed, not taken as the smaller
  // byte of the two old ones: the bytes do not order the (t, c) pairs once c
  // reaches 16.
  if (pos > 0) set_diff(tab, pos - 1);
}

void cat_sort(CO_CTX ctx, const cat_tab& tab) {
  (void)ctx;
  auto elems = cat_elems(tab);
  std::sort(elems.begin(), elems.end(), [&](const CAT_CNTL& a, const CAT_CNTL& b) {
    return cmp_text(slot_name(tab, a.cf_num), slot_name(tab, b.cf_num)) < 0;
  });
  for (size_t i = 0; i < elems.size(); ++i) set_diff(tab, i);
  if (elems.empty() && tab.capacity > 0) tab.index[0].name_diff = 0;
}

uint16_t cat_list(CO_CTX ctx, const cat_tab& tab, const dc_glob* pattern, std::span<CAT_CNTL> list,
                  uint16_t* count) {
  *count = 0;
  auto elems = cat_elems(tab);
  uint16_t t1, c1, t2, c2;
  cat_first_wild(pattern, &t1, &c1);
  auto has_prefix = [&](size_t i) { return cmp_match_first(ctx, pattern, &slot_name(tab, elems[i].cf_num), t1, c1) == 0; };

  // First element with the literal prefix.
  size_t lo = 0, hi = elems.size(), first = elems.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int16_t r = cmp_match_first(ctx, pattern, &slot_name(tab, elems[mid].cf_num), t1, c1);
    if (r < 0 || (r == 0 && mid > 0 && has_prefix(mid - 1))) {
      hi = mid;
    } else if (r > 0) {
      lo = mid + 1;
    } else {
      first = mid;
      break;
    }
  }
  if (first == elems.size()) return 0;

  cat_last_star(pattern, &t2, &c2);
  const NameDiff point{t2, c2};
  const uint8_t point_byte = point.byte();
  const bool runs = t2 < DC_GLOB_TOKENS && tok(*pattern, t2) != "*";

  auto take = [&](size_t i) {
    if (*count >= list.size() || *count == UINT16_MAX) return false;
    CAT_CNTL e = elems[i];
    e.version = tab.slots[e.cf_num].version;
    list[(*count)++] = e;
    return true;
  };
  auto same_beyond_point = [&](size_t i) {
    return runs && point_byte < elems[i].name_diff && i + 1 < elems.size() &&
           name_diff(slot_name(tab, elems[i].cf_num), slot_name(tab, elems[i + 1].cf_num)) > point;
  };

  for (size_t i = first; i < elems.size();) {
    if (match_filter(ctx, pattern, &slot_name(tab, elems[i].cf_num), t2, c2) == 0) {
      if (!take(i)) return DBE_SMALL_LIST;
      while (same_beyond_point(i)) {
        ++i;
        if (!take(i)) return DBE_SMALL_LIST;
      }
    }
    ++i;
    if (i < elems.size() && !has_prefix(i)) break;
  }
  return 0;
}

// ---- bound to the task's segment ----------------------------------------------

uint16_t cat_tab_of(CO_CTX ctx, cat_tab* tab) {
  DBR_TCB* tcb = db_tcb(ctx);
  if (!tcb || !tcb->cat_cntl || !tcb->dist_cat || !tcb->cntl) return DBE_NO_MEMORY;
  DBR_CNTL* cntl = tcb->cntl;
  *tab = cat_tab{tcb->cat_cntl, tcb->dist_cat, cntl->num_cats_allowed, &cntl->num_cats_actual,
                 &cntl->num_cats_inited};
  // The mapped areas are as long as the lengths of this generation say.
  if (uint64_t{cntl->cat_cntl_length} < uint64_t{sizeof(CAT_CNTL)} * tab->capacity ||
      uint64_t{cntl->dist_cat_length} < uint64_t{DB_CAT_SLOT_LEN} * tab->capacity)
    tab->capacity = 0;
  return cat_tab_check(ctx, *tab);
}

namespace {

// The catalog's last CF number + 1, counted from the file: the last record,
// and when that is a product or fileset, the catalog records behind its CF
// number. An error when stepping on counts as the end of the records.
uint32_t count_cats(CO_CTX ctx, idxfp* handle) {
  CAT_FILE_KEY key{};
  if (db_locate(ctx, handle, &key, KEY_LAST) != 0) return 0;
  if (key.type == DB_CAT) return key.cf_num + 1u;
  uint32_t last = key.cf_num;
  key = CAT_FILE_KEY{static_cast<uint32_t>(DB_CAT), static_cast<uint16_t>(last), 0, 0, 0, 0};
  while (db_locate(ctx, handle, &key, KEY_GT) == 0 && key.type == DB_CAT) last = key.cf_num;
  return last + 1;
}

}  // namespace

uint16_t alloc_cat(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  DBR_TCB* tcb = db_tcb(ctx);
  DBR_CNTL* cntl = tcb->cntl;
  if (cntl->mem_gen == cntl->info_gen && cntl->finitialized) return co_trc_fn_.ret(0);
  if (cntl->fwrite_in_prog || !cntl->finitialized) cntl->num_cats_inited = count_cats(ctx, tcb->catalog);
  uint32_t inited = std::min(cntl->num_cats_inited, DB_CAT_MAX_SLOTS);
  cntl->num_cats_inited = inited;
  // The spare room grows with the catalog: a catalog filled entry by entry
  // rebuilds the table a handful of times, not once per fixed step.
  cntl->num_cats_allowed = std::min(inited + std::max(DB_CAT_SPARE_SLOTS, inited), DB_CAT_MAX_SLOTS);
  cntl->cat_cntl_length = sizeof(CAT_CNTL) * cntl->num_cats_allowed;
  cntl->dist_cat_length = DB_CAT_SLOT_LEN * cntl->num_cats_allowed;
  co_trc2(ctx, 1, TRC_DB, "alloc_cat", "num_cats_inited %u num_cats_allowed %u", inited, cntl->num_cats_allowed);
  return co_trc_fn_.ret(0);
}

namespace {

// Fills the slot of one catalog record; slots skipped over (a gap in the
// numbers) become free slots of their own number.
void load_slot(const cat_tab& tab, uint32_t cf, const cat_entry& rec, uint32_t* next_free) {
  for (; *next_free < cf; ++*next_free) tab.slots[*next_free] = DIST_CAT{1, 0, static_cast<uint16_t>(*next_free), {}};
  DIST_CAT& slot = tab.slots[cf];
  slot.version = 0;
  slot.cf_num = static_cast<uint16_t>(cf);
  std::memcpy(slot.short_cat_entry, &rec, DB_SHORT_CAT_LEN);
  bool placeholder = rec.glob.offset[0] == 0xFF && rec.glob.offset[1] == 0xFF && rec.glob.offset[2] == 0xFF &&
                     rec.glob.offset[3] == 0xFF;
  slot.free_flag = placeholder ? 1 : 0;
  if (!placeholder) tab.index[(*tab.n_actual)++] = CAT_CNTL{static_cast<uint16_t>(cf), 0, 0};
  *next_free = cf + 1;
}

}  // namespace

uint16_t init_cat(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  DBR_TCB* tcb = db_tcb(ctx);
  co_log2(ctx, KVXDB006I, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(tcb->cntl->num_cats_inited));
  cat_tab tab;
  if (cat_tab_of(ctx, &tab) != 0) return co_trc_fn_.quit(DBE_NO_MEMORY);
  db_temp_buf buf(ctx, CAT_ENTRY_LEN, "INI_CAT");
  if (!buf.get()) return co_trc_fn_.quit(DBE_NO_MEMORY);
  auto* rec = reinterpret_cast<cat_entry*>(buf.get());

  *tab.n_actual = 0;
  uint32_t next = 0;
  CAT_FILE_KEY key{};
  uint16_t rc = db_locate(ctx, tcb->catalog, &key, KEY_FIRST);
  for (; rc == 0 && key.type == DB_CAT; rc = db_locate(ctx, tcb->catalog, &key, KEY_GT)) {
    if (key.cf_num >= tab.capacity) {
      co_trc2(ctx, 5, TRC_DB, "init_cat", "CF number %hu beyond the table of %u slots", key.cf_num, tab.capacity);
      return co_trc_fn_.quit(DBE_NO_MEMORY);
    }
    CAT_FILE_KEY found = key;
    if (uint16_t got = get_keyed(ctx, DB_CAT, tcb->catalog, &found, rec, CAT_ENTRY_LEN))
      return co_trc_fn_.quit(got == DBE_IO_ERROR ? got : DBE_NO_MEMORY);
    load_slot(tab, key.cf_num, *rec, &next);
  }
  // The end of the file ends the load; damage or a failed read does not: a
  // table loaded in part would answer lists without the entries behind the
  // damage and hand out their numbers again, so the load fails with the
  // engine's code (the damage is logged where it was found).
  if (rc != 0 && rc != DBE_NOT_FOUND) return co_trc_fn_.quit(rc);
  *tab.n_inited = std::max(*tab.n_inited, next);
  cat_sort(ctx, tab);
  return co_trc_fn_.ret(0);
}

uint16_t get_cat_num(CO_CTX ctx, uint16_t* cf_num, const dc_glob* name) {
  cat_tab tab;
  if (uint16_t rc = cat_tab_of(ctx, &tab)) return rc;
  int32_t at = cat_find(tab, name);
  if (at < 0) return DBE_NOT_FOUND;
  *cf_num = tab.slots[tab.index[at].cf_num].cf_num;
  return 0;
}

uint16_t get_cat_name(CO_CTX ctx, dc_glob* name, uint16_t cf_num) {
  cat_tab tab;
  if (uint16_t rc = cat_tab_of(ctx, &tab)) return rc;
  if (cf_num >= *tab.n_inited) return DBE_NOT_FOUND;
  std::memcpy(name, dist_cat_name(&tab.slots[cf_num]), sizeof(dc_glob));
  return 0;
}

uint16_t db_find_cat_idx(CO_CTX ctx, const dc_glob* name, const CAT_CNTL* array, uint16_t count,
                         uint16_t* position) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = dbr_in(ctx, 0, DB_CAT);
  cat_tab tab;
  if (rc == 0) rc = cat_tab_of(ctx, &tab);
  if (rc == 0)
    *position = static_cast<uint16_t>(cat_lower_bound({array, count}, tab.slots, tab.capacity, name));
  if (uint16_t out = dbr_out(ctx, 0, DB_CAT, rc)) rc = out;
  return co_trc_fn_.ret(rc);
}
