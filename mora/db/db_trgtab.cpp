// The shared target table (see db_trgtab.h for the layout and invariants):
// sizing and load per segment generation, capacity check, searches, index
// maintenance, the focal-point list, rename, and the status part with its
// timer.
//
// Searches are binary searches over the used part of an index; an element
// stands for the entry of its number, and names and DSU texts compare by the
// collation of the current locale, the same comparison for sort and search.
// An entry's name is always NUL-terminated within its 64 bytes (the load and
// every store make it so), so comparisons never run past an entry.
//
// Locks: every function runs under DBR_MEM (see db_trgtab.h).
#include "mora/db/db_trgtab.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/db.h"
#include "mora/co/msg/db_trg.h"
#include "mora/co/sysquery.h"
#include "mora/co/trace.h"
#include "mora/db/db_attach.h"
#include "mora/db/db_keyed.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab_int.h"
#include "mora/db/kvxdb.h"

// The base library's co_default_prot reads a target record's head by its own
// offsets, for it cannot see this layout.
static_assert(offsetof(TRG_CNTL, target_name) == CO_TRG_REC_NAME &&
              sizeof(TRG_CNTL::target_name) == CO_TRG_REC_NAME_LEN &&
              offsetof(TRG_CNTL, rr) + offsetof(DB_RR, rgn) == CO_TRG_REC_RGN &&
              offsetof(TRG_CNTL, rr) + offsetof(DB_RR, ren) == CO_TRG_REC_REN && sizeof(DB_RR::rgn) == CO_TRG_REC_ID_LEN);

namespace {

// Attach modes of dbr_in / dbr_out.
constexpr uint16_t kRead = 0;
constexpr uint16_t kWrite = 1;

// A name of at most 63 characters, or none when `name` is longer (no target
// can have it then). Keeps every comparison within the caller's bytes.
std::string_view bounded_name(const char* name) {
  if (!name) return {};
  size_t n = strnlen(name, DB_TRG_NAME_LEN);
  if (n == DB_TRG_NAME_LEN) return {};
  return {name, n};
}

int name_cmp(const TrgTable& t, uint32_t number, const char* key) {
  return std::strcoll(t.entry(number).target_name, key);
}

// A name into a terminated name field; the source is read no further than
// the field holds, as it may itself be a full, unterminated field.
void copy_name(char* dst, const char* src) {
  co::bytes::field_put(dst, DB_TRG_NAME_LEN, co::bytes::field_get(src, DB_TRG_NAME_LEN - 1));
}

void entry_dsu_text(const TrgTable& t, const TRG_CNTL& e, char out[DB_DSU_TEXT_LEN + 1]) {
  trg_dsu_text(trg_effective_rr(t, e), out);
}

// The first element of [first, last) of a DSU index whose text does not sort
// below `key`.
uint32_t* dsu_lower_bound(const TrgTable& t, uint32_t* first, uint32_t* last, const char* key) {
  char text[DB_DSU_TEXT_LEN + 1];
  return std::lower_bound(first, last, key, [&](uint32_t number, const char* k) {
    entry_dsu_text(t, t.entry(number), text);
    return std::strcoll(text, k) < 0;
  });
}

uint32_t focal_capacity(const DB_FOCAL_LIST& f) {
  return (f.max == 0 || f.max > DB_FOCAL_MAX) ? DB_FOCAL_MAX : f.max;
}

}  // namespace

// ---- the view and the searches ------------------------------------------------

TrgTable trg_table(CO_CTX ctx) {
  TrgTable t;
  DBR_TCB* tcb = db_tcb(ctx);
  if (!tcb) return t;
  t.cntl = tcb->cntl;
  t.slot = tcb->trg_cntl;
  t.by_name = static_cast<TRG_NAME_ELEM*>(tcb->name_index);
  t.by_dsu = static_cast<uint32_t*>(tcb->dsu_index);
  t.cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  t.focal = static_cast<DB_FOCAL_LIST*>(co_croca(ctx, 24));
  return t;
}

TRG_CNTL* TrgTable::used_entry(uint32_t number) const {
  if (number == 0 || number > allowed()) return nullptr;
  TRG_CNTL& e = entry(number);
  return e.in_use == 1 ? &e : nullptr;
}

TrgPos trg_find_name(const TrgTable& t, const char* name) {
  TRG_NAME_ELEM* first = t.by_name;
  TRG_NAME_ELEM* last = t.by_name + t.used();
  TRG_NAME_ELEM* it = std::lower_bound(first, last, name, [&](const TRG_NAME_ELEM& e, const char* key) {
    return name_cmp(t, e.number, key) < 0;
  });
  auto pos = static_cast<uint32_t>(it - first);
  // Names that collate equal but differ byte for byte sit side by side.
  for (TRG_NAME_ELEM* p = it; p != last && name_cmp(t, p->number, name) == 0; ++p) {
    if (std::strcmp(t.entry(p->number).target_name, name) == 0)
      return {static_cast<uint32_t>(p - first), true};
  }
  return {pos, false};
}

TrgPos trg_find_dsu(const TrgTable& t, const char* dsu_text) {
  uint32_t* first = t.by_dsu;
  uint32_t* last = t.by_dsu + t.used();
  uint32_t* it = dsu_lower_bound(t, first, last, dsu_text);
  auto pos = static_cast<uint32_t>(it - first);
  if (it == last) return {pos, false};
  char text[DB_DSU_TEXT_LEN + 1];
  entry_dsu_text(t, t.entry(*it), text);
  return {pos, std::strcmp(text, dsu_text) == 0};
}

namespace {

// One name of the text as "%8.8s" writes it: at most 8 bytes, up to the
// first NUL, right-aligned in 8 with spaces before it. By hand: the text
// is made for every comparison of a DSU search, and a fan-out searches once
// for each of its destinations.
char* put_name8(char* out, const char* name) {
  const size_t n = strnlen(name, 8);
  std::memset(out, ' ', 8 - n);
  std::memcpy(out + 8 - n, name, n);
  return out + 8;
}

}  // namespace

void trg_dsu_text(const DB_RR& rr, char out[DB_DSU_TEXT_LEN + 1]) {
  char* at = put_name8(out, rr.rgn);
  *at++ = '.';
  *put_name8(at, rr.ren) = '\0';
}

DB_RR trg_effective_rr(const TrgTable& t, const TRG_CNTL& rec) {
  DB_RR rr = rec.rr;
  if (rec.type & DB_TARGET_LOCAL) std::memcpy(rr.rgn, t.cntl->local_ren, sizeof rr.rgn);
  return rr;
}

void trg_apply_local_rgn(const TrgTable& t, TRG_CNTL& e) {
  if (e.type & DB_TARGET_LOCAL) std::memcpy(e.rr.rgn, t.cntl->local_ren, sizeof e.rr.rgn);
}

uint32_t trg_default_server(const TrgTable& t, const TRG_CNTL& e) {
  if (!(e.type & DB_TARGET_LOCAL) || (e.type & (DB_SERVER | DB_BASE_SYS))) return 0;
  char own[DB_TRG_NAME_LEN];
  copy_name(own, t.cfg->server[0].name);
  if (!own[0]) return 0;
  TrgPos p = trg_find_name(t, own);
  return p.found ? t.by_name[p.pos].number : 0;
}

bool trg_counts_as_server(uint8_t type) {
  return ((type & DB_SERVER) && (type & DB_TARGET_REMOTE)) || (type & DB_BASE_SYS);
}

const char* trg_name_problem(const char* name, size_t width) {
  size_t n = strnlen(name, width);
  if (n == 0) return "the name is empty";
  if (n >= DB_TRG_NAME_LEN || n == width) return "the name is longer than 63 characters";
  for (size_t i = 0; i < n; ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) return "the name holds a control character";
    if (c == '*') return "the name holds the wildcard '*'";
  }
  return nullptr;
}

void trg_own_name(CO_CTX ctx, const TrgTable& t, char out[DB_TRG_NAME_LEN]) {
  const char* task_target = co_tcb(ctx)->target;
  const char* name = task_target[0] ? task_target : t.cfg->name;
  copy_name(out, name);
}

// ---- index maintenance -----------------------------------------------------------

uint32_t trg_index_take(const TrgTable& t, uint32_t name_pos) {
  uint32_t used = t.used();
  if (used >= t.allowed() || name_pos > used) return 0;
  uint32_t number = t.by_name[used].number;
  if (number == 0 || number > t.allowed() || t.entry(number).in_use == 1 || t.by_dsu[used] != number)
    return 0;  // the free tails are damaged: refuse rather than reuse a slot twice
  std::memmove(t.by_name + name_pos + 1, t.by_name + name_pos, (used - name_pos) * sizeof(TRG_NAME_ELEM));
  t.by_name[name_pos] = {number, 0};
  t.cntl->num_trgs_actual = used + 1;
  return number;
}

namespace {

// Takes `number` out of the used part [0, used) of an index and puts it into
// the free tail [used - 1, allowed) at its place in ascending order, so the
// tails stay what a fresh load builds: the lowest free number first.
template <typename Elem, typename Num>
void move_to_free_tail(Elem* index, uint32_t used, uint32_t allowed, uint32_t number, Num num_of) {
  Elem* at = std::find_if(index, index + used, [&](const Elem& e) { return num_of(e) == number; });
  if (at == index + used) return;
  Elem e = *at;
  std::memmove(at, at + 1, (index + used - 1 - at) * sizeof(Elem));
  Elem* tail = index + used;
  Elem* q = std::find_if(tail, index + allowed, [&](const Elem& f) { return num_of(f) > number; });
  std::memmove(tail - 1, tail, (q - tail) * sizeof(Elem));
  *(q - 1) = e;
}

}  // namespace

void trg_index_remove(const TrgTable& t, uint32_t number) {
  uint32_t used = t.used();
  if (used == 0) return;
  move_to_free_tail(t.by_name, used, t.allowed(), number, [](const TRG_NAME_ELEM& e) { return e.number; });
  move_to_free_tail(t.by_dsu, used, t.allowed(), number, [](uint32_t n) { return n; });
  t.cntl->num_trgs_actual = used - 1;
}

void trg_sort_names(const TrgTable& t) {
  std::sort(t.by_name, t.by_name + t.used(), [&](const TRG_NAME_ELEM& a, const TRG_NAME_ELEM& b) {
    return std::strcoll(t.entry(a.number).target_name, t.entry(b.number).target_name) < 0;
  });
}

void trg_sort_dsu(const TrgTable& t) {
  struct Keyed {
    char text[DB_DSU_TEXT_LEN + 1];
    uint32_t number;
  };
  std::vector<Keyed> keyed(t.used());
  for (uint32_t i = 0; i < t.used(); ++i) {
    TRG_CNTL& e = t.entry(t.by_dsu[i]);
    trg_apply_local_rgn(t, e);
    keyed[i].number = t.by_dsu[i];
    trg_dsu_text(e.rr, keyed[i].text);
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const Keyed& a, const Keyed& b) { return std::strcoll(a.text, b.text) < 0; });
  for (uint32_t i = 0; i < t.used(); ++i) t.by_dsu[i] = keyed[i].number;
}

void trg_dsu_reposition(const TrgTable& t, uint32_t number) {
  uint32_t used = t.used();
  uint32_t* idx = t.by_dsu;
  uint32_t* at = std::find(idx, idx + used, number);
  if (at == idx + used) return;
  std::memmove(at, at + 1, (idx + used - at - 1) * sizeof(uint32_t));
  char text[DB_DSU_TEXT_LEN + 1];
  trg_apply_local_rgn(t, t.entry(number));
  entry_dsu_text(t, t.entry(number), text);
  uint32_t* last = idx + used - 1;  // the other used elements
  uint32_t* pos = dsu_lower_bound(t, idx, last, text);
  std::memmove(pos + 1, pos, (last - pos) * sizeof(uint32_t));
  *pos = number;
}

// ---- the focal-point list --------------------------------------------------------

int trg_focal_find(const TrgTable& t, const char* name) {
  const DB_FOCAL_LIST& f = *t.focal;
  uint32_t count = std::min(f.count, focal_capacity(f));
  for (uint32_t i = 0; i < count; ++i)
    if (strncmp(f.entry[i].target_name, name, DB_TRG_NAME_LEN) == 0) return static_cast<int>(i);
  return -1;
}

bool trg_focal_set(const TrgTable& t, const char* name, const DB_RR& rr) {
  DB_FOCAL_LIST& f = *t.focal;
  int i = trg_focal_find(t, name);
  if (i < 0) {
    if (!trg_focal_has_room(t)) return false;
    i = static_cast<int>(f.count++);
    copy_name(f.entry[i].target_name, name);
  }
  std::memcpy(f.entry[i].rr, &rr, sizeof f.entry[i].rr);
  return true;
}

bool trg_focal_remove(const TrgTable& t, const char* name) {
  DB_FOCAL_LIST& f = *t.focal;
  int i = trg_focal_find(t, name);
  if (i < 0) return false;
  std::memmove(&f.entry[i], &f.entry[i + 1], (f.count - i - 1) * sizeof(DB_FOCAL_ENTRY));
  --f.count;
  std::memset(&f.entry[f.count], 0, sizeof(DB_FOCAL_ENTRY));
  return true;
}

bool trg_focal_has_room(const TrgTable& t) { return t.focal->count < focal_capacity(*t.focal); }

bool trg_focal_rename(const TrgTable& t, const char* old_name, const char* new_name) {
  int i = trg_focal_find(t, old_name);
  if (i < 0) return false;
  copy_name(t.focal->entry[i].target_name, new_name);
  return true;
}

// ---- sizing, load and capacity -----------------------------------------------------

namespace {

// Bracket of the exports: attach for db_id 4, run, detach; a failed flush of
// a successful call becomes the result.
template <typename Body>
uint16_t with_attach(CO_CTX ctx, uint16_t mode, Body body) {
  uint16_t rc = dbr_in(ctx, mode, DB_TRG);
  if (rc == 0) rc = body();
  uint16_t out = dbr_out(ctx, mode, DB_TRG, rc);
  return out ? out : rc;
}

// The file key {4, number, piece 0} of a target's configuration record.
struct TrgKey {
  uint32_t db_id;
  uint32_t number;
  uint32_t piece;
};
static_assert(sizeof(TrgKey) == 12);

// A list over every DB_TARGET_CONFIG record in target-number order.
struct TrgRecordList {
  alignas(DB_LIST_CB) uint8_t bytes[db_list_cb_len(sizeof(TrgKey))] = {};
  DB_LIST_CB* cb() { return reinterpret_cast<DB_LIST_CB*>(bytes); }
  TrgRecordList() {
    TrgKey start = {static_cast<uint32_t>(DB_TRG), 0, 0};
    std::memcpy(cb()->start_key, &start, sizeof start);
    cb()->key_no = 1;
    cb()->key_match = 4;
    cb()->first_call = 1;
    cb()->key_len = sizeof(TrgKey);
    cb()->init_ok = 1;
  }
  uint32_t last_number() {
    TrgKey k;
    std::memcpy(&k, cb()->last_key, sizeof k);
    return k.number;
  }
};

struct LoadCounts {
  uint32_t trgs = 0, local = 0, srv = 0;
};

void clear_areas(const TrgTable& t) {
  std::memset(t.slot, 0, sizeof(TRG_CNTL) * t.allowed());
  std::memset(t.by_name, 0, sizeof(TRG_NAME_ELEM) * t.allowed());
  std::memset(t.by_dsu, 0, sizeof(uint32_t) * t.allowed());
  t.cntl->num_trgs_actual = 0;
}

// Puts one record read from the file into its slot (steps 2 to 7 of a load).
void load_entry(CO_CTX ctx, const TrgTable& t, const TRG_CNTL& rec, uint32_t number, LoadCounts& n,
                uint32_t fill) {
  TRG_CNTL& e = t.entry(number);
  e = rec;
  e.status = {};
  if (e.type & DB_TARGET_LOCAL) ++n.local;
  ++n.trgs;
  if ((e.mode & DB_TARGET_RTFOCAL) && !trg_focal_set(t, e.target_name, e.rr))
    co_log2(ctx, KVXDB061W, nullptr, CO_MSG_LOG, nullptr, "%lu|%s", static_cast<unsigned long>(DB_FOCAL_MAX),
            e.target_name);
  if (trg_counts_as_server(e.type)) ++n.srv;
  e.in_use = 1;
  t.by_name[fill] = {number, 0};
  t.by_dsu[fill] = number;
}

}  // namespace

uint16_t alloc_trg(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  DBR_TCB* tcb = db_tcb(ctx);
  DBR_CNTL* c = tcb->cntl;
  if (c->info_gen == c->mem_gen && c->finitialized) return co_trc_fn_.ret(0);
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  c->num_trgs_allowed = cfg->max_targets;
  c->trg_cat_length = sizeof(TRG_CNTL) * cfg->max_targets;
  c->trg_cntl_name_len = sizeof(TRG_NAME_ELEM) * cfg->max_targets;
  c->trg_cntl_dsu_len = sizeof(uint32_t) * cfg->max_targets;
  c->num_ltrg_allowed = cfg->max_local_targets;
  return co_trc_fn_.ret(0);
}

uint16_t check_trg_limits(CO_CTX ctx, const TRG_CNTL* rec, uint32_t n_trgs, uint32_t n_local,
                          uint32_t n_srv, uint16_t reserve) {
  CO_TRACE_FUNCTION(ctx);
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  int64_t max_trgs = cfg->max_targets, max_local = cfg->max_local_targets, max_srv = cfg->max_server_tgts;
  if (max_trgs - reserve <= n_trgs) {
    co_log2(ctx, KVXDB081E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", rec->target_name,
            static_cast<long>(max_trgs));
    return co_trc_fn_.ret(DBE_MAX_EXCEEDED);
  }
  if ((rec->type & DB_TARGET_LOCAL) && max_local - reserve <= n_local) {
    co_log2(ctx, KVXDB140W, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(max_local));
    return co_trc_fn_.ret(DBE_MAX_EXCEEDED);
  }
  if ((rec->type & DB_SERVER) && max_srv <= n_srv) {
    co_log2(ctx, KVXDB141W, nullptr, CO_MSG_LOG, nullptr, "%ld", static_cast<long>(max_srv));
    return co_trc_fn_.ret(DBE_MAX_EXCEEDED);
  }
  return co_trc_fn_.ret(0);
}

// The load runs on a segment that a failed earlier load may have half filled,
// so it clears the areas first. Only the fixed part of each record is read
// (a 192-byte structure): it holds the server number as stored, so no name
// of another target is looked up while the table is still being filled.
uint16_t init_trg(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  if (!t.ok()) return co_trc_fn_.ret(DBE_NO_MEMORY);
  clear_areas(t);
  char own[DB_TRG_NAME_LEN];
  trg_own_name(ctx, t, own);
  LoadCounts n;
  bool own_seen = false;
  uint32_t fill = 0;
  TrgRecordList list;
  for (;;) {
    TRG_CNTL rec = {};
    uint16_t rc = get_more_keyed(ctx, DB_TRG, db_tcb(ctx)->trgcfg, list.cb(), &rec, sizeof rec);
    if (rc == DBE_END_OF_LIST) break;
    if (rc != 0) {
      co_log2(ctx, KVXDB008E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return co_trc_fn_.ret(DBE_NO_MEMORY);
    }
    rec.target_name[DB_TRG_NAME_LEN - 1] = '\0';
    uint32_t number = list.last_number();
    if (number == 0 || number > t.allowed()) {
      co_log2(ctx, KVXDB060W, nullptr, CO_MSG_LOG, nullptr, "%s|%lu|%lu", rec.target_name,
              static_cast<unsigned long>(number), static_cast<unsigned long>(t.allowed()));
      continue;
    }
    bool is_own = std::strcmp(rec.target_name, own) == 0;
    if (!(is_own && !own_seen)) {
      if (check_trg_limits(ctx, &rec, n.trgs, n.local, n.srv, own_seen ? 0 : 1) != 0) {
        co_log2(ctx, KVXDB008E, nullptr, CO_MSG_LOG, nullptr, nullptr);
        return co_trc_fn_.ret(DBE_NO_MEMORY);
      }
    }
    load_entry(ctx, t, rec, number, n, fill++);
    if (is_own && (rec.type & DB_TARGET_LOCAL)) own_seen = true;
  }
  for (uint32_t number = 1; number <= t.allowed(); ++number) {
    if (t.entry(number).in_use == 1) continue;
    t.entry(number).in_use = 0;
    t.by_name[fill] = {number, 0};
    t.by_dsu[fill++] = number;
  }
  co_log2(ctx, KVXDB005I, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(n.trgs));
  t.cntl->num_trgs_actual = n.trgs;
  t.cntl->num_ltrg_actual = n.local;
  t.cntl->num_srv_actual = n.srv;
  trg_sort_names(t);
  trg_sort_dsu(t);
  // Only a sorted name index finds the server of a target that names none.
  for (uint32_t i = 0; i < n.trgs; ++i) {
    const uint32_t number = t.by_name[i].number;
    TRG_CNTL& e = t.entry(number);
    if (e.srv_num != DB_NO_TARGET) continue;
    const uint32_t server = trg_default_server(t, e);
    e.srv_num = server ? server : number;
  }
  return co_trc_fn_.ret(0);
}

void sort_dsu(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  if (t.ok()) trg_sort_dsu(t);
}

// ---- conversions ---------------------------------------------------------------------

uint16_t get_trg_index(CO_CTX ctx, const char* name, uint32_t* number) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  if (!t.ok()) return co_trc_fn_.ret(DBE_NO_MEMORY);
  std::string_view key = bounded_name(name);
  if (key.empty()) return co_trc_fn_.ret(DBE_BAD_TARGET);
  TrgPos p = trg_find_name(t, key.data());
  if (!p.found) return co_trc_fn_.ret(DBE_BAD_TARGET);
  *number = t.by_name[p.pos].number;
  return co_trc_fn_.ret(0);
}

uint16_t get_trg_name(CO_CTX ctx, char* name, uint32_t number) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  if (!t.ok()) return co_trc_fn_.ret(DBE_NO_MEMORY);
  const TRG_CNTL* e = t.used_entry(number);
  if (!e) return co_trc_fn_.ret(DBE_BAD_TARGET);
  std::memcpy(name, e->target_name, DB_TRG_NAME_LEN);
  return co_trc_fn_.ret(0);
}

uint16_t get_srv_name(CO_CTX ctx, const char* name, char* srv) {
  CO_TRACE_FUNCTION(ctx);
  TrgTable t = trg_table(ctx);
  if (!t.ok()) return co_trc_fn_.ret(DBE_NO_MEMORY);
  std::string_view key = bounded_name(name);
  if (key.empty()) return co_trc_fn_.ret(DBE_NOT_FOUND);
  TrgPos p = trg_find_name(t, key.data());
  if (!p.found) return co_trc_fn_.ret(DBE_NOT_FOUND);
  const TRG_CNTL* server = t.used_entry(t.entry(t.by_name[p.pos].number).srv_num);
  if (!server) return co_trc_fn_.ret(DBE_NOT_FOUND);
  std::memcpy(srv, server->target_name, DB_TRG_NAME_LEN);
  return co_trc_fn_.ret(0);
}

namespace {

// The entry of the target at rr in a table already taken.
uint16_t entry_of_rr(const TrgTable& t, const char* rr, TRG_CNTL** entry) {
  if (!t.ok()) return DBE_NO_MEMORY;
  DB_RR sought;
  std::memcpy(&sought, rr, sizeof sought);
  if (sought.rgn[0] == '\0' && t.cntl->local_ren[0] != '\0')
    std::memcpy(sought.rgn, t.cntl->local_ren, sizeof sought.rgn);
  char text[DB_DSU_TEXT_LEN + 1];
  trg_dsu_text(sought, text);
  TrgPos p = trg_find_dsu(t, text);
  if (!p.found) return DBE_NOT_FOUND;
  *entry = &t.entry(t.by_dsu[p.pos]);
  return 0;
}

}  // namespace

uint16_t trg_from_rr(CO_CTX ctx, const char* rr, TRG_CNTL** entry) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(entry_of_rr(trg_table(ctx), rr, entry));
}

// ---- exports -------------------------------------------------------------------------

uint16_t db_get_trg_index(CO_CTX ctx, const char* name, uint32_t* number) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_attach(ctx, kRead, [&] { return get_trg_index(ctx, name, number); }));
}

uint16_t db_get_srv(CO_CTX ctx, const char* name, char* srv) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_attach(ctx, kRead, [&] { return get_srv_name(ctx, name, srv); }));
}

namespace {

// The record of the target at rr, attached, found in the table `t`.
uint16_t record_of_rr(CO_CTX ctx, const TrgTable& t, const char* rr, void* rec, uint32_t len) {
  TRG_CNTL* e = nullptr;
  uint16_t rc = entry_of_rr(t, rr, &e);
  if (rc != 0) return rc;
  char name[DB_TRG_NAME_LEN];
  std::memcpy(name, e->target_name, sizeof name);
  const char* key = name;
  return get_trg(ctx, 1, &key, rec, len);
}

}  // namespace

uint16_t db_trg_from_rr(CO_CTX ctx, const char* rr, void* rec, uint32_t len) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_attach(ctx, kRead, [&] { return record_of_rr(ctx, trg_table(ctx), rr, rec, len); }));
}

uint16_t db_trgs_from_rrs(CO_CTX ctx, const char* rrs, size_t stride, uint16_t n, DB_TRG_VISIT visit, void* arg) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_attach(ctx, kRead, [&]() -> uint16_t {
    // The table's view, taken once: it stays put while the attach lasts.
    const TrgTable t = trg_table(ctx);
    TRG_CNTL rec;
    for (uint16_t i = 0; i < n; ++i) {
      const uint16_t rc = record_of_rr(ctx, t, rrs + i * stride, &rec, sizeof rec);
      visit(arg, i, rc, rc == 0 ? &rec : nullptr);
    }
    return 0;
  }));
}

namespace {

// Steps 5 to 8 of a rename, with the entry's name already changed: rewrites
// the record under its number with the new name. Sets *focal when the target
// is a focal point.
uint16_t rename_record(CO_CTX ctx, uint32_t number, const char* old_name, const char* new_name,
                       bool* focal) {
  std::unique_ptr<DB_TARGET_CONFIG> rec(new (std::nothrow) DB_TARGET_CONFIG{});
  if (!rec) {
    co_log2(ctx, KVXDB003E, nullptr, CO_MSG_LOG, nullptr, "%s", "temp ext buffer");
    return DBE_IO_ERROR;
  }
  idxfp* file = db_tcb(ctx)->trgcfg;
  TrgKey key = {static_cast<uint32_t>(DB_TRG), number, 0};
  if (get_keyed(ctx, DB_TRG, file, &key, rec.get(), sizeof *rec) != 0) return DBE_IO_ERROR;
  copy_name(rec->fixed.target_name, new_name);
  if (std::strncmp(rec->server_name, old_name, sizeof rec->server_name) == 0)
    copy_name(rec->server_name, new_name);
  *focal = (rec->fixed.mode & DB_TARGET_RTFOCAL) != 0;
  key = {static_cast<uint32_t>(DB_TRG), number, 0};
  return put_keyed(ctx, DB_TRG, file, &key, rec.get(), sizeof *rec);
}

}  // namespace

// The new name must be usable and free: a second target of the same name
// would leave the name index with two equal keys, one of them unreachable.
uint16_t db_rename_trg(CO_CTX ctx, const char* old_name, const char* new_name) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_attach(ctx, kWrite, [&]() -> uint16_t {
    TrgTable t = trg_table(ctx);
    if (!t.ok()) return DBE_NO_MEMORY;
    std::string_view old_key = bounded_name(old_name);
    TrgPos p = old_key.empty() ? TrgPos{0, false} : trg_find_name(t, old_key.data());
    if (!p.found) return DBE_NOT_FOUND;
    const char* problem = new_name ? trg_name_problem(new_name, DB_TRG_NAME_LEN) : "the name is empty";
    if (!problem && std::strcmp(old_name, new_name) != 0 && trg_find_name(t, new_name).found)
      problem = "another target has this name";
    if (problem) {
      co_log2(ctx, KVXDB059E, nullptr, CO_MSG_LOG, nullptr, "%.63s|%s", new_name ? new_name : "", problem);
      return DBE_BAD_RECORD;
    }
    uint32_t number = t.by_name[p.pos].number;
    char old_copy[DB_TRG_NAME_LEN];
    std::memcpy(old_copy, t.entry(number).target_name, sizeof old_copy);
    ++t.cntl->db_gen[DB_CMS];
    copy_name(t.entry(number).target_name, new_name);
    trg_sort_names(t);
    bool focal = false;
    uint16_t rc = rename_record(ctx, number, old_copy, new_name, &focal);
    if (rc != 0 && rc != DBE_REPLACED) {
      // The record keeps its old name: so does the table.
      std::memcpy(t.entry(number).target_name, old_copy, sizeof old_copy);
      trg_sort_names(t);
      return rc;
    }
    if (focal && !trg_focal_rename(t, old_copy, new_name)) {
      co_log2(ctx, KVXDB149E, nullptr, CO_MSG_LOG, nullptr, "%s", old_copy);
      return DBE_IO_ERROR;
    }
    return uint16_t{0};
  }));
}

uint16_t db_get_trg_stat(CO_CTX ctx, const char* name, void* stat) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc = dbr_in(ctx, kRead, DB_TRG);
  if (rc == 0) {
    TRG_CNTL e;
    const char* key = name;
    rc = get_trg(ctx, 1, &key, &e, sizeof e);
    if (rc == 0) {
      std::memcpy(stat, &e.status, sizeof e.status);
      db_tcb(ctx)->stat_read_pending = 1;
      return co_trc_fn_.ret(0);  // DBR_MEM stays taken until db_put_trg_stat
    }
  }
  uint16_t out = dbr_out(ctx, kRead, DB_TRG, rc);
  return co_trc_fn_.ret(out ? out : rc);
}

// The pending mark is cleared here: a second put without a new read would
// otherwise release a mutex that the task no longer holds.
uint16_t db_put_trg_stat(CO_CTX ctx, const char* name, const void* stat) {
  CO_TRACE_FUNCTION(ctx);
  DBR_TCB* tcb = db_tcb(ctx);
  if (!tcb || !tcb->stat_read_pending) {
    co_log2(ctx, KVXDB033E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    return co_trc_fn_.ret(DBE_NO_STAT_READ);
  }
  tcb->stat_read_pending = 0;
  TrgTable t = trg_table(ctx);
  std::string_view key = bounded_name(name);
  TrgPos p = (t.ok() && !key.empty()) ? trg_find_name(t, key.data()) : TrgPos{0, false};
  uint16_t rc = 0;
  if (p.found) {
    std::memcpy(&t.entry(t.by_name[p.pos].number).status, stat, sizeof(TRG_STAT));
  } else {
    co_log2(ctx, KVXDB034E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rc = DBE_NOT_FOUND;
  }
  uint16_t out = dbr_out(ctx, kRead, DB_TRG, rc);
  return co_trc_fn_.ret(out ? out : rc);
}

uint16_t db_time_trg_stat(CO_CTX ctx, uint16_t elapsed_s) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(with_attach(ctx, kWrite, [&]() -> uint16_t {
    TrgTable t = trg_table(ctx);
    if (!t.ok()) return DBE_NO_MEMORY;
    for (uint32_t i = 0; i < t.used(); ++i) {
      TRG_STAT& s = t.entry(t.by_name[i].number).status;
      if (s.timer > elapsed_s) {
        s.timer = static_cast<uint16_t>(s.timer - elapsed_s);
      } else {
        s.timer = 0;
        s.active = 0;
      }
    }
    return uint16_t{0};
  }));
}
