// Request status in the request-handler database: the rules that derive a
// record's status from the counts of its children, the error level of an
// error code, the end of every waiting or held target of a request with one
// status and the roll-up of the counts (rq_chg_plan_stat), and the earliest
// execution-window start of a request.
//
// A request is a tree: root (17) -> functions (18) -> domains (20) ->
// targets (21). Each parent keeps a count block of its children (rq_rhdb.h):
//   0 total  1 ended  2..6 ended at level 0, 4, 8, 12, other  7 held
//   8 deleted  9 waiting
// and a count block of targets is preceded by the lead count, which falls
// with the waiting count.
//
// Invariants the walk keeps:
//   1. Only a child that was waiting (33) or held (129) is ended; it then
//      counts once as ended and leaves the waiting or held count.
//   2. A parent's level is never lowered: it takes the largest level of its
//      children, and counts into its own parent with that level (counted
//      with its level from before the walk, a function whose targets all
//      failed at level 8 would count as ended at level 0 and complete OK).
//   3. A record counts as written only when the database says it replaced
//      the stored one (0x2004): every record the walk writes exists already.
//
// The status functions only compute; the caller stores. The callers of
// rq_chg_plan_stat hold the admin lock and a database transaction.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/db31.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_tws.h"

namespace {

using co::bytes::load16le;
using co::bytes::store16le;

enum Count : size_t { kTotal, kEnded, kLevel0, kLevel4, kLevel8, kLevel12, kLevelOther, kHeld, kDeleted, kWaiting };

// The stored counts are 16-bit: a change stops at 0 and at 65535 rather
// than wrapping, so that a count that disagrees with the children (a record
// from before a crash, say) cannot turn into 65535 waiting children and keep
// its parent from ever ending.
void add_stored(uint8_t* at, int delta) {
  const int v = std::clamp(int{load16le(at)} + delta, 0, int{UINT16_MAX});
  store16le(at, static_cast<uint16_t>(v));
}
uint16_t count(const uint8_t* rec, size_t block, Count c) { return load16le(rec + block + 2 * c); }
void add_count(uint8_t* rec, size_t block, Count c, int delta) { add_stored(rec + block + 2 * c, delta); }
bool all_ended(const uint8_t* rec, size_t block) { return count(rec, block, kTotal) == count(rec, block, kEnded); }
bool all_are(const uint8_t* rec, size_t block, Count c) { return count(rec, block, c) == count(rec, block, kTotal); }

// The status of a parent whose children all ended (or of a function or root
// past its scheduling), from one count block.
uint16_t ended_status(const uint8_t* rec, size_t block, uint16_t otherwise) {
  if (all_are(rec, block, kDeleted)) return RQ_DELETED;
  if (all_are(rec, block, kHeld)) return RQ_HELD;
  if (all_ended(rec, block)) return all_are(rec, block, kLevel0) ? RQ_COMPLETED_OK : RQ_COMPLETED_NOK;
  return otherwise;
}

// Adds a tally to a count block: ended, deleted and levels up, held and
// waiting (and the lead count of a target block) down.
void apply_tally(uint8_t* rec, size_t block, const RQ_TALLY& t, size_t lead) {
  add_count(rec, block, kEnded, t.ended);
  add_count(rec, block, kDeleted, t.deleted);
  for (size_t i = 0; i < 5; ++i) add_count(rec, block, static_cast<Count>(kLevel0 + i), t.level[i]);
  add_count(rec, block, kHeld, -t.held);
  add_count(rec, block, kWaiting, -t.waiting);
  if (lead != 0) add_stored(rec + lead, -int{t.waiting});
}

void add_tally(RQ_TALLY& to, const RQ_TALLY& t) {
  auto add = [](uint16_t& a, uint16_t b) { a = static_cast<uint16_t>(std::min(int{a} + b, int{UINT16_MAX})); };
  add(to.ended, t.ended);
  add(to.deleted, t.deleted);
  for (size_t i = 0; i < 5; ++i) add(to.level[i], t.level[i]);
  add(to.held, t.held);
  add(to.waiting, t.waiting);
}

uint16_t raise_level(uint8_t* rec, size_t at, uint16_t level) {
  uint16_t l = std::max(load16le(rec + at), level);
  store16le(rec + at, l);
  return l;
}

constexpr uint32_t kListLen = 332;

// A function that ended: completed, with or without errors, or deleted.
bool has_ended(uint16_t status) {
  return status == RQ_COMPLETED_OK || status == RQ_COMPLETED_NOK || (status >= RQ_DELETED && status <= 260);
}

// One level of the walk's database work; a failure is logged with its point.
struct Walk {
  CO_CTX ctx;
  uint16_t failed = 0;

  bool fail(uint16_t rc, const char* op, int point) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, op, point);
    failed = rc;
    return false;
  }
  bool open(int32_t db_id, RHDB_KEY& filter, uint8_t* list, int point) {
    uint16_t rc = db_init_list(ctx, db_id, &filter, list, kListLen);
    return rc == 0 || fail(rc, "db_init_list", point);
  }
  // True with the next record; false at the end of the list or on a failure
  // (then `failed` is set).
  bool next(int32_t db_id, uint8_t* list, std::vector<uint8_t>& rec, int point) {
    uint16_t rc = db_get_more(ctx, db_id, list, rec.data(), static_cast<uint32_t>(rec.size()));
    if (rc == 0) return true;
    if (rc != DBE_END_OF_LIST) fail(rc, "db_get_more", point);
    return false;
  }
  bool put(int32_t db_id, std::vector<uint8_t>& rec, int point) {
    void* key = rec.data();
    uint16_t rc = db_put(ctx, db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size()));
    return rc == DBE_REPLACED || fail(rc, "db_put", point);
  }
};

// The children of `parent` (a record of the level above) as a list filter.
RHDB_KEY child_filter(CO_CTX ctx, uint16_t db_id, const uint8_t* parent, const char* function, const char* server) {
  RHDB_KEY key;
  ::req_id id;
  std::memcpy(&id, parent, sizeof id);
  rq_set_rhdb_key(ctx, db_id, &id, function, server, "*", nullptr, &key);
  return key;
}

std::string name_of(const uint8_t* field, size_t width) {
  return std::string(co::bytes::field_get(reinterpret_cast<const char*>(field), width));
}

// Step 4.1: ends the domain's waiting and held targets; their tally in *t
// and the largest level among them in *max_level.
bool end_targets(Walk& w, const uint8_t* domain, uint16_t status, uint16_t level, RQ_TALLY* t,
                 uint16_t* max_level) {
  std::string function = name_of(domain + 88, 16), server = name_of(domain + 104, 64);
  RHDB_KEY filter = child_filter(w.ctx, DB_RQT, domain, function.c_str(), server.c_str());
  uint8_t list[kListLen];
  if (!w.open(DB_RQT, filter, list, 138)) return false;
  std::vector<uint8_t> target(sizeof(DB_TARGET_SUBREQ));
  while (w.next(DB_RQT, list, target, 137)) {
    uint8_t* x = target.data();
    if (!set_info(w.ctx, t, load16le(x + rhdb_target::status), level, status)) continue;
    store16le(x + rhdb_target::status, status);
    *max_level = std::max(*max_level, raise_level(x, rhdb_target::error_level, level));
    if (!w.put(DB_RQT, target, 136)) return false;
  }
  return w.failed == 0;
}

// Step 4: ends the function's targets domain by domain and rolls each
// domain's counts up; the function's tallies in *d and *ft.
bool end_domains(Walk& w, const uint8_t* function, uint16_t status, uint16_t level, RQ_TALLY* d, RQ_TALLY* ft,
                 uint16_t* max_level) {
  std::string name = name_of(function + 88, 16);
  RHDB_KEY filter = child_filter(w.ctx, DB_RQD, function, name.c_str(), "*");
  uint8_t list[kListLen];
  if (!w.open(DB_RQD, filter, list, 141)) return false;
  std::vector<uint8_t> domain(sizeof(DB_SERVER_SUBREQ));
  while (w.next(DB_RQD, list, domain, 140)) {
    uint8_t* s = domain.data();
    RQ_TALLY t{};
    uint16_t target_max = 0;
    if (!end_targets(w, s, status, level, &t, &target_max)) return false;
    // The domain counts with the level its targets give it now (invariant 2).
    uint16_t domain_level = raise_level(s, rhdb_domain::error_level, target_max);
    set_info(w.ctx, d, load16le(s + rhdb_domain::status), domain_level, status);
    apply_tally(s, rhdb_domain::target_counts, t, rhdb_domain::target_lead);
    add_tally(*ft, t);
    if (all_ended(s, rhdb_domain::target_counts)) store16le(s + rhdb_domain::status, rq_comp_srv_stat(w.ctx, s));
    *max_level = std::max(*max_level, domain_level);
    if (!w.put(DB_RQD, domain, 139)) return false;
  }
  return w.failed == 0;
}

// Steps 3 to 5 over every function of the root; the tally in *r.
bool end_functions(Walk& w, const uint8_t* root, uint16_t status, uint16_t level, RQ_TALLY* r,
                   uint16_t* max_level) {
  RHDB_KEY filter = child_filter(w.ctx, DB_RQF, root, "*", nullptr);
  uint8_t list[kListLen];
  if (!w.open(DB_RQF, filter, list, 144)) return false;
  std::vector<uint8_t> function(sizeof(DB_SUBREQ));
  while (w.next(DB_RQF, list, function, 143)) {
    uint8_t* f = function.data();
    RQ_TALLY d{}, ft{};
    uint16_t domain_max = 0;
    if (!end_domains(w, f, status, level, &d, &ft, &domain_max)) return false;
    uint16_t function_level = raise_level(f, rhdb_funct::error_level, domain_max);
    set_info(w.ctx, r, load16le(f + rhdb_funct::status), function_level, status);
    apply_tally(f, rhdb_funct::domain_counts, d, 0);
    apply_tally(f, rhdb_funct::target_counts, ft, rhdb_funct::target_lead);
    if (all_ended(f, rhdb_funct::domain_counts)) store16le(f + rhdb_funct::status, rq_comp_req_stat(w.ctx, f));
    *max_level = std::max(*max_level, function_level);
    const uint16_t function_status = load16le(f + rhdb_funct::status);
    if (has_ended(function_status)) rq_chk_subreq_ufid(w.ctx, f);
    if (!w.put(DB_RQF, function, 142)) return false;
    if (has_ended(function_status))
      rq_log_req_compl(w.ctx, rq_funct_text_type(f), function_status, function_level);
  }
  return w.failed == 0;
}

}  // namespace

bool set_info(CO_CTX ctx, RQ_TALLY* t, uint16_t old_status, uint16_t level, uint16_t new_status) {
  if (old_status == RQ_WAIT_FOR_SCHED)
    ++t->waiting;
  else if (old_status == RQ_HELD)
    ++t->held;
  else
    return false;
  ++t->ended;
  if (new_status >= RQ_DELETED && new_status <= 260) {
    ++t->deleted;
    ++t->level[0];
  } else if (new_status == RQ_COMPLETED_OK) {
    ++t->level[0];
  } else if (new_status == RQ_COMPLETED_NOK) {
    size_t i = level == 0 ? 0 : level == 4 ? 1 : level == 8 ? 2 : level == 12 ? 3 : 4;
    ++t->level[i];
  } else {
    co_trc2(ctx, 1, TRC_RHLIB, "set_info", "Unknown status %hu requested !!!!", new_status);
  }
  return true;
}

uint16_t rq_get_level(CO_CTX ctx, uint32_t error, uint16_t* level) {
  CO_TRACE_FUNCTION(ctx);
  *level = 0;
  if (error == 0) return co_trc_fn_.ret(0);
  if (const RQ_SENSE_TBL* table = rq_tws(ctx)->sense_tbl) {
    for (uint32_t i = 0; i < table->count; ++i) {
      if (table->entry[i].code == error) {
        *level = table->entry[i].level;
        return co_trc_fn_.ret(0);
      }
    }
  }
  *level = LEVEL_UNRECOV;
  return co_trc_fn_.ret(6);
}

uint16_t rq_comp_srv_stat(CO_CTX, const void* domain) {
  return ended_status(static_cast<const uint8_t*>(domain), rhdb_domain::target_counts, RQ_COMPLETED_NOK);
}

uint16_t rq_comp_req_stat(CO_CTX, const void* function) {
  const auto* f = static_cast<const uint8_t*>(function);
  if (load16le(f + rhdb_funct::fanout_count) != 0) return RQ_SCHEDULING;
  uint16_t status = ended_status(f, rhdb_funct::domain_counts, 0);
  if (status != 0) return status;
  bool pending = count(f, rhdb_funct::target_counts, kWaiting) != 0 || count(f, rhdb_funct::target_counts, kHeld) != 0;
  return pending ? RQ_SCHEDULING : RQ_SCHEDULED;
}

uint16_t rq_comp_root_stat(CO_CTX ctx, const void* root) {
  const auto* r = static_cast<const uint8_t*>(root);
  co_trc2(ctx, 3, TRC_RHLIB, "rq_comp_root_stat", "status %hu, total %hu, ended %hu, level 0 %hu, held %hu, deleted %hu",
          load16le(r + rhdb_root::status), count(r, rhdb_root::counts, kTotal), count(r, rhdb_root::counts, kEnded),
          count(r, rhdb_root::counts, kLevel0), count(r, rhdb_root::counts, kHeld),
          count(r, rhdb_root::counts, kDeleted));
  if (load16le(r + rhdb_root::subreq_fanout_count) != 0) return RQ_SCHEDULING;
  // A root never becomes RQ_SCHEDULED here.
  return ended_status(r, rhdb_root::counts, RQ_SCHEDULING);
}

uint16_t rq_chg_plan_stat(CO_CTX ctx, void* request, uint16_t status, uint32_t error, uint16_t root_full,
                          void* root_copy) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t level = 0;
  rq_get_level(ctx, error, &level);

  std::vector<uint8_t> root(sizeof(DB_REQ));
  RHDB_KEY key;
  rq_set_rhdb_key(ctx, DB_RQR, static_cast<const ::req_id*>(request), nullptr, nullptr, nullptr, nullptr, &key);
  void* kp = &key;
  uint16_t rc = db_get(ctx, DB_RQR, 0, &kp, root.data(), static_cast<uint32_t>(root.size()));
  if (rc != 0) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "db_get", 135);
    return co_trc_fn_.ret(rc == DBE_NOT_FOUND ? 5 : 6);
  }

  Walk w{ctx};
  RQ_TALLY r{};
  uint16_t function_max = 0;
  if (!end_functions(w, root.data(), status, level, &r, &function_max)) return co_trc_fn_.ret(6);

  uint8_t* rt = root.data();
  apply_tally(rt, rhdb_root::counts, r, 0);
  if (!root_full && all_ended(rt, rhdb_root::counts)) store16le(rt + rhdb_root::status, rq_comp_root_stat(ctx, rt));
  raise_level(rt, rhdb_root::error_level, function_max);
  if (!w.put(DB_RQR, root, 145)) return co_trc_fn_.ret(6);
  // The caller's own root record is filled in place.
  if (root_full) std::memcpy(request, rt, root.size());
  if (root_copy) std::memcpy(root_copy, rt, root.size());
  return co_trc_fn_.ret(0);
}

void rq_upd_min_date(CO_CTX ctx, const date_time* window_start, date_time* min_date_time_bef) {
  CO_TRACE_FUNCTION(ctx);
  if (min_date_time_bef->date.year == 0) {
    *min_date_time_bef = *window_start;
    return;
  }
  int16_t diff = co_date_diff(ctx, &min_date_time_bef->date, &window_start->date);
  if (diff > 0) {
    *min_date_time_bef = *window_start;
  } else if (diff == 0 && (min_date_time_bef->time.hour == CO_NO_HOUR ||
                           co_time_diff(ctx, &min_date_time_bef->time, &window_start->time) > 0)) {
    min_date_time_bef->time = window_start->time;
  }
}
