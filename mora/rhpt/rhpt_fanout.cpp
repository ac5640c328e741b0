// Fan-out records at an intermediate node: a server that passes a request
// on to other servers keeps one record per next server and function with
// the targets still outstanding there (rq_rhdb.h, db 19). A hand-over or a
// report for such a block takes its targets out; the last one removes the
// record, and with it the function and root records that only the fan-out
// kept open.
//
// Record (offsets in the record):
//   124   u16  fan block length: 84 + 20 + 8 x targets
//   638   84   address-list head   722  the one block (RGN, REN, u16 count)
//   738   u16  target count        742  the target RENs, 8 bytes each,
//                                       sorted by compare_ren once touched
// A count that does not fit the record's buffer is cut to what does.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::failed;
using rq_rhdb::keyed;

// The offsets come from the structures, not from literals: 722 + 16 gives the count at 738, 722 +
// 20 the first name at 742.
constexpr size_t kCountAt = rhdb_fanout_at::addr_block + offsetof(V_ADDR_STRUCT, count);
constexpr size_t kNamesAt = rhdb_fanout_at::addr_block + sizeof(V_ADDR_STRUCT);
// Whole names that fit between the first name and the end of the record; the stored count is cut
// to this before any name is read.
constexpr uint16_t kMaxNames = (sizeof(rhdb_fanout) - kNamesAt) / V_ADDR_TARGET_LEN;

using Name = std::array<char, V_ADDR_TARGET_LEN>;

// Copies n names out of raw record or block bytes, so the list can be sorted and shortened without
// touching its source. The caller vouches that n names are there; n = 0 gives an empty list.
std::vector<Name> names_of(const char* at, uint16_t n) {
  std::vector<Name> out(n);
  for (uint16_t i = 0; i < n; ++i) std::memcpy(out[i].data(), at + size_t{i} * V_ADDR_TARGET_LEN, V_ADDR_TARGET_LEN);
  return out;
}

// Both sides of a comparison go through this one order, so equal sets compare equal however they
// were sent.
void sort_names(std::vector<Name>& v) {
  std::sort(v.begin(), v.end(), [](const Name& a, const Name& b) { return compare_ren(a.data(), b.data()) < 0; });
}

// The function's end counted into the root (its new status).
void count_function(CO_CTX ctx, Record& root, uint16_t status, uint16_t level) {
  using namespace rhdb_root;
  switch (status) {
    case RQ_SCHEDULING:
    case RQ_SCHEDULED: break;
    case RQ_HELD: add_at(root, counts, RHDB_HELD, 1); break;
    case RQ_DELETED:
      // A deleted function raises three counters at once: it also counts as completed and as
      // completed successfully. The root's error level stays as it is.
      for (size_t i : {RHDB_COMPLETED, RHDB_COMPL_SUCC, RHDB_DELETED}) add_at(root, counts, i, 1);
      break;
    case RQ_COMPLETED_OK:
    case RQ_COMPLETED_NOK:
      add_at(root, counts, RHDB_COMPLETED, 1);
      // The root keeps the worst level seen: 4 in the root and 8 from the function give 8, and a
      // later 4 leaves it at 8.
      store16le(&root[error_level], std::max(load16le(&root[error_level]), level));
      add_at(root, counts, rq_level_counter(level), 1);
      break;
    default:
      co_trc2(ctx, 1, TRC_RHPT, "del_fanout_rec", "Invalid subrequest status %hu", status);
      // Does not return, so the root in hand is not written with a status that no counter stands
      // for.
      rq_log_and_abort(ctx, 320, status);
  }
}

}  // namespace

// Takes the block's targets out of the record for its RGN.REN. Either the shortened record is
// written back, or, with nothing outstanding, del_fanout_rec removes it and settles the function
// and root.
uint16_t upd_fanout_rec(CO_CTX ctx, QUEUE_ENTRY* e, const uint8_t* block, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  Record rec = keyed(ctx, DB_FAN, e->req_id, e->subreq_id, nullptr, nullptr, reinterpret_cast<const char*>(block));
  uint16_t rc = rq_rhdb::get(ctx, DB_FAN, rec);
  // Not an error: a repeat that arrives after the last target was taken out finds the record gone.
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fanout_rec", "record NOT found for domain %.8s.%.8s", block, block + 8);
    return co_trc_fn_.ret(0);
  }
  // Only a report may name a server that is not configured here; for any other kind the same code
  // goes on to the failure below.
  if (rc == DBE_BAD_TARGET && kind == RQ_UPD_REPORT) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fanout_rec", "Target %.8s.%.8s not locally configured", block, block + 8);
    return co_trc_fn_.ret(0);
  }
  if (rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 244));
  const uint16_t n_block = load16le(block + offsetof(V_ADDR_STRUCT, count));
  const uint16_t n_rec = std::min(load16le(&rec[kCountAt]), kMaxNames);
  std::vector<Name> have = names_of(reinterpret_cast<const char*>(&rec[kNamesAt]), n_rec);
  sort_names(have);
  // Equal counts alone prove nothing, so the names are compared too: B, A asked against A, B held
  // removes the record, while A, C against A, B goes on to the loop.
  if (n_block == n_rec) {
    std::vector<Name> asked = names_of(reinterpret_cast<const char*>(block + sizeof(V_ADDR_STRUCT)), n_block);
    sort_names(asked);
    if (asked == have) {
      co_trc2(ctx, 2, TRC_RHPT, "upd_fanout_rec", "command addressed to all targets in list");
      return co_trc_fn_.ret(del_fanout_rec(ctx, e, &e->req_id, e->subreq_id, block, kind));
    }
  }
  for (uint16_t i = 0; i < n_block; ++i) {
    const char* name = reinterpret_cast<const char*>(block + sizeof(V_ADDR_STRUCT) + size_t{i} * V_ADDR_TARGET_LEN);
    uint16_t at = 0;
    // front() needs a non-empty list, hence the first test. A name not in the record is passed
    // over, and erase keeps the rest sorted for the next search: A, B, C less B, D leaves A, C.
    if (!have.empty() && search_ren_in_list(ctx, name, have.front().data(), static_cast<uint16_t>(have.size()), &at))
      have.erase(have.begin() + at);
  }
  // Reached when the block names more than was outstanding, such as A, B, C against A, B.
  if (have.empty()) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_fanout_rec", "no targets left ... removing DAS record");
    return co_trc_fn_.ret(del_fanout_rec(ctx, e, &e->req_id, e->subreq_id, block, kind));
  }
  const auto left = static_cast<uint16_t>(have.size());
  co_trc2(ctx, 2, TRC_RHPT, "upd_fanout_rec", "number of targets left in DAS record %hu", left);
  // The old names are cleared over their full former length first, or a shorter list would leave
  // stale ones behind it: from 5 to 3 targets, 40 bytes are zeroed and 24 written.
  std::memset(&rec[kNamesAt], 0, size_t{n_rec} * V_ADDR_TARGET_LEN);
  std::memcpy(&rec[kNamesAt], have.front().data(), size_t{left} * V_ADDR_TARGET_LEN);
  store16le(&rec[kCountAt], left);
  // The length must follow the count: 3 targets left give 84 + 20 + 24 = 128.
  store16le(&rec[rhdb_fanout_at::fan_blk_len],
            static_cast<uint16_t>(sizeof(V_ADDRESS_HEAD) + sizeof(V_ADDR_STRUCT) + size_t{left} * V_ADDR_TARGET_LEN));
  if ((rc = rq_rhdb::put(ctx, DB_FAN, rec)) != DBE_REPLACED) failed(ctx, rc, "db_put", 245);
  return co_trc_fn_.ret(0);
}

// Works downward in the tree's order of dependence: fan-out record, then function, then root, each
// step deciding from the counts the one before it left.
uint16_t del_fanout_rec(CO_CTX ctx, QUEUE_ENTRY*, const ::req_id* id, const char* function, const uint8_t* block,
                        uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  Record fan = keyed(ctx, DB_FAN, *id, function, nullptr, nullptr, reinterpret_cast<const char*>(block));
  uint16_t rc = rq_rhdb::del(ctx, DB_FAN, fan);
  // Leaving here, before any counter is touched, keeps a second call for the same block from
  // counting down twice.
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 2, TRC_RHPT, "del_fanout_rec", "Fanout record not found");
    return co_trc_fn_.ret(0);
  }
  if (rc != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_del", 242));

  using namespace rhdb_funct;
  Record fn = keyed(ctx, DB_RQF, *id, function);
  if ((rc = rq_rhdb::get(ctx, DB_RQF, fn)) != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 235));
  // Has to be read before the status is overwritten below; the root's waiting counter depends on
  // it.
  const bool was_waiting = load16le(&fn[status]) == RQ_WAIT_FOR_SCHED;
  store16le(&fn[fanout_count], static_cast<uint16_t>(load16le(&fn[fanout_count]) - 1));
  co_trc2(ctx, 2, TRC_RHPT, "del_fanout_rec", "New fanout_count = %hu", load16le(&fn[fanout_count]));
  // True also while other fan-out records remain. With two next servers and no domains or targets
  // here, the first removal leaves a count of 1 and keeps the function; the second leaves 0 and
  // deletes it.
  const bool has_own = load16le(&fn[fanout_count]) != 0 || count_at(fn, domain_counts, RHDB_COUNT) != 0 ||
                       count_at(fn, target_counts, RHDB_COUNT) != 0;
  store16le(&fn[status], has_own ? rq_comp_req_stat(ctx, fn.data()) : uint16_t{RQ_SCHEDULED});
  co_trc2(ctx, 2, TRC_RHPT, "del_fanout_rec", "Subrequest status set to %hu", load16le(&fn[status]));
  // Runs on the updated counts and status, before the function record is written back or deleted.
  rq_chk_subreq_ufid(ctx, fn.data());
  const uint16_t fn_status = load16le(&fn[status]), fn_level = load16le(&fn[error_level]);
  if (has_own) {
    if ((rc = rq_rhdb::put(ctx, DB_RQF, fn)) != DBE_REPLACED) return co_trc_fn_.ret(failed(ctx, rc, "db_put", 236));
    if (fn_status == RQ_COMPLETED_OK || fn_status == RQ_COMPLETED_NOK || fn_status == RQ_DELETED)
      rq_log_req_compl(ctx, rq_funct_text_type(fn.data()), fn_status, fn_level);
  } else {
    if ((rc = rq_rhdb::del(ctx, DB_RQF, fn)) != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_del", 237));
    Record vectors = keyed(ctx, DB_RQV, *id, function);
    // A function need not have a vector record, so not found is accepted here.
    if ((rc = rq_rhdb::del(ctx, DB_RQV, vectors)) != 0 && rc != DBE_NOT_FOUND)
      return co_trc_fn_.ret(failed(ctx, rc, "db_del", 241));
  }

  Record root = keyed(ctx, DB_RQR, *id);
  if ((rc = rq_rhdb::get(ctx, DB_RQR, root)) != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_get", 238));
  // The root counts functions with fan-out, not single fan-out records, so it drops by one only
  // when the function itself went.
  if (!has_own) {
    add_at(root, rhdb_root::subreq_fanout_count, 0, -1);
    co_trc2(ctx, 2, TRC_RHPT, "del_fanout_rec", "New subreq_fanout_count = %hu",
            load16le(&root[rhdb_root::subreq_fanout_count]));
  }
  // Both counts must be 0: a function still counted in either one keeps the root.
  if (load16le(&root[rhdb_root::subreq_fanout_count]) == 0 && count_at(root, rhdb_root::counts, RHDB_COUNT) == 0) {
    co_trc2(ctx, 2, TRC_RHPT, "del_fanout_rec", "Delete root record");
    if ((rc = rq_rhdb::del(ctx, DB_RQR, root)) != 0) return co_trc_fn_.ret(failed(ctx, rc, "db_del", 240));
    return co_trc_fn_.ret(0);
  }
  co_trc2(ctx, 2, TRC_RHPT, "del_fanout_rec", "Update root record");
  if (has_own) {
    // The function leaves the waiting counter before its new status is counted; one now scheduled
    // leaves it without raising another.
    if (was_waiting) add_at(root, rhdb_root::counts, RHDB_WAITING, -1);
    count_function(ctx, root, fn_status, fn_level);
  }
  // Computed from the root's counters, so it has to follow the changes to them above.
  store16le(&root[rhdb_root::status], rq_comp_root_stat(ctx, root.data()));
  co_trc2(ctx, 2, TRC_RHPT, "del_fanout_rec", "Root status set to %hu", load16le(&root[rhdb_root::status]));
  if ((rc = rq_rhdb::put(ctx, DB_RQR, root)) != DBE_REPLACED) return co_trc_fn_.ret(failed(ctx, rc, "db_put", 239));
  return co_trc_fn_.ret(0);
}
