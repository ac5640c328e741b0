// The scan of a request's tree for the next target (or fan-out record)
// that is due: rq_start_req places it on the first candidate, each
// rq_get_next_req builds the scheduler entry of the candidate it stands on
// and moves on, one transaction per call (rq_trans_commit); the hand-over
// of a batch of local targets scans them inside one transaction of its own
// (rq_get_next_req_in_trans).
//
// Position (RHPT_FIELDS): a database list position per level (functions
// 18, fan-outs 19, domains 20, targets 21), the key of the target or the
// fan-out the scan stands on, and scan_started once get_reqs used it.
//
// Candidates: a function in 33 or 65 whose pending command is 1, 5 or 7; a
// domain in 33 or 65 of the scan's kind (this server's for local targets,
// any other for remote ones); a target or fan-out record in 33. A request
// issued elsewhere reaches its remote targets through its fan-out records.
// The walk is depth first: below a candidate function its domains, below a
// candidate domain its targets; an exhausted level backs up one level.
#include <cstring>

#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/vector.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/sf/kvxsf.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::failed;
using rq_rhdb::keyed;

constexpr uint32_t kListLen = 332;

// Levels 18 to 21 map to slots 0 to 3, so level 20 uses slot 2. As each level keeps its own
// position, the walk can leave a domain list for the targets below it and later resume that list
// where it stood.
uint8_t* list_of(CO_CTX ctx, int32_t level) { return rhpt(ctx)->scan_list[level == 18 ? 0 : level - 18]; }

bool candidate_function(const Record& fn) {
  const uint16_t s = load16le(&fn[rhdb_funct::status]), p = load16le(&fn[rhdb_funct::pending_cmd]);
  return (s == RQ_WAIT_FOR_SCHED || s == RQ_SCHEDULING) &&
         (p == RQ_NO_PENDING_CMD || p == RQ_STS_FETCH_READY || p == RQ_FETCH_PROCESSED);
}

// The compare covers up to 64 bytes and ends at a nul, so a name that fills the whole field needs
// no terminator. Any dest other than RQ_DEST_LOCAL selects the domains of other servers.
bool candidate_domain(CO_CTX ctx, const Record& dom, uint16_t dest) {
  const uint16_t s = load16le(&dom[rhdb_domain::status]);
  if (s != RQ_WAIT_FOR_SCHED && s != RQ_SCHEDULING) return false;
  const bool local = std::strncmp(reinterpret_cast<const char*>(&dom[rhdb_domain::server]),
                                  rq_tws(ctx)->local_server, 64) == 0;
  return dest == RQ_DEST_LOCAL ? local : !local;
}

// Ends the transaction the caller started. RQ_RC_INVALID and RQ_RC_FAILED roll back; every other
// result commits, including RQ_RC_NOTHING and the condition and window failures, so updates made
// on the way to those are kept. If the commit or rollback itself fails, the result becomes
// RQ_RC_FAILED whatever it was before.
uint16_t end_trans(CO_CTX ctx, uint16_t rc) {
  if (rc == RQ_RC_INVALID || rc == RQ_RC_FAILED) return rq_trans_rollback(ctx) != 0 ? RQ_RC_FAILED : rc;
  return rq_trans_commit(ctx) != 0 ? RQ_RC_FAILED : rc;
}

// Searches one level and, by recursion, the levels below it. Returns 0 with the scan's position
// set to the candidate, RQ_RC_NOTHING when this list is exhausted, or an error. With cont set, the
// list position saved for this level goes on and key is not used; without it, key opens a new
// list. Lists below are opened anew for each parent record.
uint16_t scan_subtree(CO_CTX ctx, int32_t level, uint16_t dest, bool cont, const RHDB_KEY& key) {
  RHPT_FIELDS* f = rhpt(ctx);
  uint8_t* list = list_of(ctx, level);
  if (!cont) {
    RHDB_KEY selection = key;
    if (uint16_t rc = db_init_list(ctx, level, &selection, list, kListLen); rc != 0)
      return failed(ctx, rc, "db_init_list", 86);
  }
  Record rec(rq_rhdb::record_size(level), 0);
  for (;;) {
    uint16_t rc = db_get_more(ctx, level, list, rec.data(), static_cast<uint32_t>(rec.size()));
    if (rc == DBE_END_OF_LIST) return RQ_RC_NOTHING;
    if (rc != 0) return failed(ctx, rc, "db_init_list", 86);
    const auto* id = reinterpret_cast<const ::req_id*>(rec.data());
    const char* function = reinterpret_cast<const char*>(&rec[88]);
    switch (level) {
      case DB_RQF: {
        if (!candidate_function(rec)) continue;
        RHDB_KEY down;
        // An intermediate node goes from the function to its fan-out records and does not look at
        // domains. For local targets the key also names this server, which narrows the domain list
        // to it; for remote ones the server stays open and candidate_domain sorts out the local
        // one.
        const int32_t next = dest == RQ_DEST_INTERMEDIATE ? DB_FAN : DB_RQD;
        rq_set_rhdb_key(ctx, static_cast<uint16_t>(next), id, function,
                        dest == RQ_DEST_LOCAL ? rq_tws(ctx)->local_server : nullptr, nullptr, nullptr, &down);
        rc = scan_subtree(ctx, next, dest, false, down);
        // Both a hit (0) and an error end the walk here. RQ_RC_NOTHING means that this function
        // had no due member below it, so the loop takes the next function.
        if (rc != RQ_RC_NOTHING) return rc;
        continue;
      }
      case DB_FAN:
        if (load16le(&rec[rhdb_fanout_at::status]) != RQ_WAIT_FOR_SCHED) continue;
        // The leading bytes of the record are kept as the position. get_entries later uses them as
        // the key to read the record afresh, so a later call does not rely on the status seen
        // here.
        std::memcpy(f->cur_fanout, rec.data(), sizeof f->cur_fanout);
        rq_reg_correl(ctx, const_cast<::req_id*>(id), function, nullptr, QE_REQUEST, nullptr);
        return 0;
      case DB_RQD: {
        if (!candidate_domain(ctx, rec, dest)) continue;
        RHDB_KEY down;
        rq_set_rhdb_key(ctx, DB_RQT, id, function, reinterpret_cast<const char*>(&rec[rhdb_domain::server]), nullptr,
                        nullptr, &down);
        rc = scan_subtree(ctx, DB_RQT, dest, false, down);
        if (rc != RQ_RC_NOTHING) return rc;
        continue;
      }
      case DB_RQT:
        if (load16le(&rec[rhdb_target::status]) != RQ_WAIT_FOR_SCHED) continue;
        std::memcpy(&f->cur_target, rec.data(), sizeof f->cur_target);
        rq_reg_correl(ctx, const_cast<::req_id*>(id), function, reinterpret_cast<const char*>(&rec[rhdb_target::target]),
                      QE_REQUEST, nullptr);
        return 0;
      default: rq_log_and_abort(ctx, 315, static_cast<uint32_t>(level));
    }
  }
}

// Runs scan_subtree at the given level and, when a continued scan finds nothing there, resumes the
// levels above. backup has an effect only together with cont: a new scan starts at the functions
// and reaches the lower levels by recursion, so it has nothing to back up to.
uint16_t scan_rhdb(CO_CTX ctx, int32_t level, uint16_t dest, bool cont, bool backup, const RHDB_KEY& key) {
  if (level < DB_RQF || level > DB_RQT) rq_log_and_abort(ctx, 316, static_cast<uint32_t>(level));
  uint16_t rc = scan_subtree(ctx, level, dest, cont, key);
  while (rc == RQ_RC_NOTHING && cont && backup && level != DB_RQF) {
    // For remote targets an exhausted level 21 resumes the domains (20) and then the functions
    // (18). For local targets it goes from 21 straight to 18, because the domain list was opened
    // for this server alone. Fan-outs (19) also go to 18, and the loop ends once the functions are
    // exhausted.
    level = level == DB_RQT && dest != RQ_DEST_LOCAL ? DB_RQD : DB_RQF;
    rc = scan_subtree(ctx, level, dest, true, key);
  }
  if (rc == RQ_RC_NOTHING) co_trc2(ctx, 3, TRC_RHPT, "rq_scan_rhdb", "No more");
  return rc;
}

// A request issued on another server does not reach its remote targets directly, so RQ_DEST_REMOTE
// turns into RQ_DEST_INTERMEDIATE for it. Placing the scan and stepping it must both use this
// result, since it decides whether cur_target or cur_fanout holds the position.
uint16_t effective_dest(CO_CTX ctx, const ::req_id& id, uint16_t dest) {
  if (dest == RQ_DEST_REMOTE && !local_request(ctx, id)) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_dest", "pure intermediate node case");
    return RQ_DEST_INTERMEDIATE;
  }
  return dest;
}

uint16_t uncompl_req(CO_CTX ctx, Record& root, uint16_t dest) {
  using namespace rhdb_root;
  const uint16_t level = load16le(&root[error_level]);
  // The plan goes on while its error level is below the plan's severity. With a severity of 8,
  // level 4 goes on and level 8 stops. The test for 0 matters when the severity is 0 too: 0 < 0 is
  // false, yet a plan without errors must go on. term_proc lets the scan run at any level.
  if (level < load16le(&root[plan_severity]) || level == 0 || rhpt(ctx)->term_proc) {
    RHDB_KEY key;
    const auto* id = reinterpret_cast<const ::req_id*>(root.data());
    rq_set_rhdb_key(ctx, DB_RQF, id, nullptr, nullptr, nullptr, nullptr, &key);
    return scan_rhdb(ctx, DB_RQF, effective_dest(ctx, *id, dest), false, false, key);
  }
  co_trc2(ctx, 2, TRC_RHPT, "rq_uncompl_req", "The plan execution is stopped for exit on error level");
  // The plan's status change comes first, then the root's status is computed and stored, and
  // rq_compl_req is called last, so that it runs after the stored root shows the final status. An
  // error at any step returns at once and leaves the rest undone.
  if (uint16_t rc = rq_chg_plan_stat(ctx, root.data(), DELETED_BY_COND, RQ_ERR_DELETED_BY_COND, 1, nullptr); rc != 0)
    return rc;
  store16le(&root[status], rq_comp_root_stat(ctx, root.data()));
  if (uint16_t rc = rq_update_entry(ctx, DB_RQR, root.data()); rc != 0) return rc;
  if (load16le(&root[status]) != RQ_COMPLETED_NOK) return 0;
  co_log2(ctx, KVXRQ067I, nullptr, CO_MSG_LOG, nullptr, "%d|%d", level, load16le(&root[plan_severity]));
  return rq_compl_req(ctx, root.data(), dest);
}

// Reads the records of the scan's position: target or fan-out, root, function.
uint16_t get_entries(CO_CTX ctx, uint16_t dest, Record* root, Record* fn, Record* trg, Record* fan) {
  RHPT_FIELDS* f = rhpt(ctx);
  if (dest > RQ_DEST_INTERMEDIATE) rq_log_and_abort(ctx, 318, dest);
  // The position holds just keys, so the records are read again on each call and show changes made
  // since the last one. The target or fan-out is read first: if it is gone, root stays as the
  // caller passed it, which next_req relies on when it tests for an empty root.
  const ::req_id* id = &f->cur_target.req_id;
  const char* function = f->cur_target.function;
  if (dest == RQ_DEST_INTERMEDIATE) {
    id = reinterpret_cast<const ::req_id*>(f->cur_fanout);
    function = reinterpret_cast<const char*>(f->cur_fanout + 88);
  }
  // from carries the key in its leading bytes and is completed in place by the read. A null r
  // means that the caller does not want this record. A missing record gives RQ_RC_NOTHING rather
  // than an error, because it may have been deleted between two calls.
  auto read = [&](Record* r, int32_t db, Record from, int point) -> uint16_t {
    if (!r) return 0;
    *r = std::move(from);
    const uint16_t rc = rq_rhdb::get(ctx, db, *r);
    if (rc == DBE_NOT_FOUND) return RQ_RC_NOTHING;
    return rc == 0 ? 0 : failed(ctx, rc, "db_get", point);
  };
  uint16_t rc = 0;
  if (dest == RQ_DEST_INTERMEDIATE) {
    Record k(sizeof(rhdb_fanout), 0);
    std::memcpy(k.data(), f->cur_fanout, sizeof f->cur_fanout);
    rc = read(fan, DB_FAN, std::move(k), 93);
  } else {
    Record k(sizeof(DB_TARGET_SUBREQ), 0);
    std::memcpy(k.data(), &f->cur_target, sizeof f->cur_target);
    rc = read(trg, DB_RQT, std::move(k), 93);
  }
  if (rc == 0) rc = read(root, DB_RQR, keyed(ctx, DB_RQR, *id), 94);
  if (rc == 0) rc = read(fn, DB_RQF, keyed(ctx, DB_RQF, *id, function), 95);
  return rc;
}

// Evaluates the function's condition for one target and tells get_reqs how far to skip: 0 takes
// the target, 4 passes over this target, RQ_RC_INVALID passes over the whole function, and
// RQ_RC_COND_FAILED ends the step with fail filled in for the report.
uint16_t check_cond(CO_CTX ctx, const Record& fn, const Record& trg, RQ_FAIL_INFO* fail) {
  const char* text = reinterpret_cast<const char*>(&fn[rhdb_funct::cond_text]);
  const char* target = reinterpret_cast<const char*>(&trg[rhdb_target::target]);
  RQ_COND_BLOCK block{fn.data(), text, target, 0, 0};
  const uint16_t rc = rq_eval_cond(ctx, &block);
  switch (rc) {
    case 0:
      if (block.verdict == 1) return 0;
      co_log2(ctx, KVXRQ125W, nullptr, CO_MSG_LOG, nullptr, "%s|%.64s|%.256s",
              type_text(ctx, load16le(&fn[rhdb_funct::type])).c_str(), target, text);
      std::memcpy(&fail->req_id, fn.data(), sizeof fail->req_id);
      std::memcpy(fail->function, &fn[88], sizeof fail->function);
      std::memcpy(fail->server, &trg[rhdb_target::server], sizeof fail->server);
      std::memcpy(fail->target, target, sizeof fail->target);
      fail->type = load16le(&fn[rhdb_funct::type]);
      fail->error = RQ_ERR_DELETED_BY_COND;
      fail->det_flag = 0xFFFF;
      return RQ_RC_COND_FAILED;
    // The scope decides how much is skipped: 1 or 2 gives up the function with all its targets,
    // any other value just the target in hand.
    case 27: return block.scope == 1 || block.scope == 2 ? RQ_RC_INVALID : 4;
    case 28: co_log2(ctx, KVXRQ069E, nullptr, CO_MSG_LOG, nullptr, "%.256s", text); return RQ_RC_INVALID;
    case 29: return RQ_RC_FAILED;
    default: return rc;
  }
}

uint16_t get_reqs(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t dest, Record& root, RQ_FAIL_INFO* fail) {
  RHPT_FIELDS* f = rhpt(ctx);
  Record fn, trg, fan;
  const bool remote_kind = dest == RQ_DEST_INTERMEDIATE;
  uint16_t rc = get_entries(ctx, dest, &root, &fn, remote_kind ? nullptr : &trg, remote_kind ? &fan : nullptr);
  if (rc != 0) return rc;
  const RHDB_KEY none{};
  // Moves the scan on and reads the records of the new position, so that root, fn and trg or fan
  // belong together afterwards. The empty key does no harm because cont is set and the saved list
  // is used. When nothing is left, the records of the old position stay in place, and next_req
  // still finds the root there.
  auto move = [&](int32_t level, bool backup) -> uint16_t {
    uint16_t r = scan_rhdb(ctx, level, dest, true, backup, none);
    if (r == 0) r = get_entries(ctx, dest, &root, &fn, remote_kind ? nullptr : &trg, remote_kind ? &fan : nullptr);
    return r;
  };
  // The function may have changed status since the scan was placed on it. Its remaining targets
  // are then passed over by moving on at the function level.
  if (!candidate_function(fn)) {
    rc = move(DB_RQF, false);
  } else if (f->scan_started) {
    co_trc2(ctx, 3, TRC_RHPT, "get_reqs", "rq_do_get_more is TRUE - move to next target/fanout record");
    rc = move(remote_kind ? DB_FAN : DB_RQT, true);
  } else {
    // The scan was already placed on its first candidate, so that one is used as it stands. Moving
    // first, as later calls do, would skip it.
    f->scan_started = 1;
  }
  if (rc != 0) return rc;
  // Repeats until a target's condition holds, the scan runs out or an error ends it. Fan-out
  // records are passed on without a check of the condition here.
  while (!remote_kind) {
    rc = check_cond(ctx, fn, trg, fail);
    if (rc == 0) break;
    if (rc == RQ_RC_COND_FAILED) {
      co_trc2(ctx, 2, TRC_RHPT, "get_reqs", "Entry to be deleted by cond");
      return rc;
    }
    if (rc == RQ_RC_FAILED) return rc;
    if (rc != 4 && rc != RQ_RC_INVALID) rq_log_and_abort(ctx, 319, rc);
    // A result of 4 tries the next target and may back up to later domains or functions.
    // RQ_RC_INVALID goes to the next function at once, as the condition belongs to the function
    // and the same text would be met again at its other targets.
    if ((rc = move(rc == 4 ? DB_RQT : DB_RQF, rc == 4)) != 0) return rc;
  }
  // The window end, in GMT unless it is given so; remote targets get a day.
  date_time notaft;
  std::memcpy(&notaft, &fn[rhdb_funct::exec_window + 8], sizeof notaft);
  // A window end with a date but no time (a recurring instance's window
  // ends on its own day) closes when that day ends, not when it begins.
  if (notaft.date.year != 0 && notaft.date.year != CO_NO_YEAR && notaft.time.hour == CO_NO_HOUR)
    notaft.time = {23, 59, 59, notaft.time.zone == 1 ? uint8_t(1) : uint8_t(0)};
  // Kept before the conversion to GMT and the extension for remote targets, so that the message
  // shows the window end as the request gives it, with 23:59:59 filled in where the time was
  // absent.
  const date_time stored = notaft;
  const uint16_t flag = load16le(&fn[rhdb_funct::exec_window + 16]);
  if (!(flag == 1 && notaft.time.zone == 1)) co_loc_gmt(ctx, &notaft, 'G');
  if (dest != RQ_DEST_LOCAL && flag != 1) rq_add_hour(ctx, &notaft);
  // A window end without a date (year 0) sets no end.
  if (notaft.date.year == 0 || rq_check_date(ctx, notaft) == RQ_NOT_DUE) {
    rc = rq_bld_queue(ctx, entry, root.data(), fn.data(), remote_kind ? nullptr : trg.data(),
                      remote_kind ? fan.data() : nullptr, dest, fail);
  } else {
    char when[29] = {};
    const uint8_t t[3] = {stored.time.hour, stored.time.minute, stored.time.second};
    rq_conv_dtime(ctx, &stored.date, t, when, 28);
    co_log2(ctx, KVXRQ068W, nullptr, CO_MSG_LOG, nullptr, "%s", when);
    fail->error = RQ_ERR_WINDOW_CLOSED;
    // With flag 1 a closed window fails the whole subrequest; otherwise just the local part fails.
    // The difference reaches add_detail too, which extracts detail data for RQ_RC_COND_FAILED but
    // not for RQ_RC_LOCAL_FAILED.
    rc = flag == 1 ? RQ_RC_COND_FAILED : RQ_RC_LOCAL_FAILED;
    co_trc2(ctx, 2, TRC_RHPT, "get_reqs", flag == 1 ? "Fail the whole subrequest" : "Fail only local part of subreq");
  }
  // Filled in on success as well as on failure, so the caller can name the function in either
  // case.
  std::memcpy(&fail->req_id, fn.data(), sizeof fail->req_id);
  std::memcpy(fail->function, &fn[88], sizeof fail->function);
  fail->type = load16le(&fn[rhdb_funct::type]);
  return rc;
}

// The scan's step: the entry of the next due candidate into the entry in
// hand, or why there is none.
uint16_t next_req(CO_CTX ctx, uint16_t dest, RQ_FAIL_INFO* fail) {
  QUEUE_ENTRY* cur = rhpt_entry(ctx);
  const auto* request = reinterpret_cast<const QUEUE_ENTRY*>(rhpt(ctx)->work_entry);
  // The entry is reused from call to call. Clearing it and putting the end mark right after the
  // fixed part leaves an entry without vectors, so nothing of the previous candidate remains.
  std::memset(cur, 0, QE_EMPTY_LEN);
  store16le(reinterpret_cast<uint8_t*>(cur) + QE_FIXED_LEN, CO_V_END);
  *fail = {};
  Record root;
  if (request->category == QE_COMMAND && request->type == Q_CANCEL_CMD && !rhpt(ctx)->cancel_done)
    return rq_cancel_req(ctx, cur, dest);
  const uint16_t d = effective_dest(ctx, request->req_id, dest);
  uint16_t rc = get_reqs(ctx, cur, d, root, fail);
  // With no candidate left, the root read by get_reqs tells whether the request is finished. An
  // empty root means that it was never read, so there is no status to judge. After a successful
  // rq_compl_req, a request issued here gets one more get_reqs; if that finds nothing either, the
  // step ends.
  if (rc == RQ_RC_NOTHING && !root.empty()) {
    const uint16_t status = load16le(&root[rhdb_root::status]);
    if (status == RQ_DELETED || status == RQ_COMPLETED_OK || status == RQ_COMPLETED_NOK) {
      rc = rq_compl_req(ctx, root.data(), dest);
      if (rc == 0 && local_request(ctx, request->req_id)) rc = get_reqs(ctx, cur, d, root, fail);
    }
  }
  return rc;
}

// The detailed data of a failure that the request's own data explain.
void add_detail(CO_CTX ctx, uint16_t rc, RQ_FAIL_INFO* fail) {
  const auto* request = reinterpret_cast<const QUEUE_ENTRY*>(rhpt(ctx)->work_entry);
  // Deletions by a user or by a condition are explained by the error code alone. The other
  // RQ_RC_COND_FAILED cases, such as a closed window with flag 1, carry the detail data taken from
  // the request; det_flag is 1 when det_data is filled and 0xFFFF when it is not.
  if (rc == RQ_RC_COND_FAILED && fail->error != RQ_ERR_DELETED_BY_USER && fail->error != RQ_ERR_DELETED_BY_COND) {
    // The whole detail record: the message's name and number, its time and
    // its inserts, as the failure report carries them.
    SF_DET_DATA det{};
    sf_extract_detdata(ctx, request, &det);
    static_assert(sizeof fail->det_data == sizeof det);
    std::memcpy(fail->det_data, &det, sizeof det);
    fail->det_flag = 1;
  } else {
    fail->det_flag = 0xFFFF;
  }
}

}  // namespace

// Reads the root and chooses by its status: open requests are scanned, finished ones are
// completed, and the rest give RQ_RC_NOTHING. All of it runs in one transaction that end_trans
// closes, so the early return above the read is the only one that skips it.
uint16_t rq_start_req(CO_CTX ctx, uint16_t dest) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  const auto* e = reinterpret_cast<const QUEUE_ENTRY*>(f->work_entry);
  f->scan_started = 0;
  // A release or a cancel starts the request it names.
  ::req_id id = e->req_id;
  // For these two commands the entry's own req_id identifies the command; the request to act on is
  // in the type data.
  if (e->type == Q_RELEASE_CMD || e->type == Q_CANCEL_CMD) std::memcpy(&id, e->type_data, sizeof id);
  if (rq_trans_start(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  Record root = keyed(ctx, DB_RQR, id);
  uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root);
  if (rc == DBE_NOT_FOUND || rc == DBE_BAD_TARGET) {
    rc = RQ_RC_NOTHING;
  } else if (rc != 0) {
    rc = failed(ctx, rc, "db_get", 85);
  } else {
    const uint16_t status = load16le(&root[rhdb_root::status]);
    const bool release_or_cancel = e->type == Q_RELEASE_CMD || e->type == Q_CANCEL_CMD;
    date_time sched;
    std::memcpy(&sched, &root[rhdb_root::sched], sizeof sched);
    switch (status) {
      case RQ_WAIT_FOR_SCHED:
      case RQ_SCHEDULING:
        // A command does not start a request ahead of its scheduled time. Entries of other
        // categories are not tested against the date here.
        rc = e->category == QE_COMMAND && rq_check_date(ctx, sched) != RQ_DUE ? RQ_RC_NOTHING
                                                                              : uncompl_req(ctx, root, dest);
        break;
      case RQ_SCHEDULED:
      case RQ_HELD:
        // A held request gives RQ_RC_NOTHING even for a release or a cancel; just one in
        // RQ_SCHEDULED is scanned again for them.
        if (release_or_cancel && status == RQ_SCHEDULED) {
          co_trc2(ctx, 2, TRC_RHPT, "rq_start_req", "called after a %s with status SCHEDULED",
                  e->type == Q_RELEASE_CMD ? "Release" : "Cancel");
          rc = uncompl_req(ctx, root, dest);
        } else {
          rc = RQ_RC_NOTHING;
        }
        break;
      case RQ_DELETED:
      case RQ_COMPLETED_OK:
      case RQ_COMPLETED_NOK: rc = rq_compl_req(ctx, root.data(), dest); break;
      default:
        co_trc2(ctx, 1, TRC_RHPT, "rq_start_req", "request has an unknown state");
        rc = RQ_RC_INVALID;
    }
  }
  return co_trc_fn_.ret(end_trans(ctx, rc));
}

// Places the scan at a given function and resets scan_started, so that the next step uses the
// candidate found instead of moving past it. It neither starts nor ends a transaction; that is up
// to the caller.
uint16_t rq_scan_rhdb(CO_CTX ctx, uint16_t dest, const ::req_id* id, const char* function) {
  CO_TRACE_FUNCTION(ctx);
  rhpt(ctx)->scan_started = 0;
  RHDB_KEY key;
  rq_set_rhdb_key(ctx, DB_RQF, id, function, nullptr, nullptr, nullptr, &key);
  return co_trc_fn_.ret(scan_rhdb(ctx, DB_RQF, effective_dest(ctx, *id, dest), false, false, key));
}

uint16_t rq_get_next_req(CO_CTX ctx, uint16_t dest, RQ_FAIL_INFO* fail) {
  CO_TRACE_FUNCTION(ctx);
  if (rq_trans_start(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  // The result is taken after the commit. If the commit fails, the entry may already be built, but
  // rc is RQ_RC_FAILED, so callers must go by rc and not by the entry's content.
  const uint16_t rc = end_trans(ctx, next_req(ctx, dest, fail));
  add_detail(ctx, rc, fail);
  return co_trc_fn_.ret(rc);
}

// Needs a transaction started by the caller. Unlike rq_get_next_req it does not roll back on
// RQ_RC_INVALID or RQ_RC_FAILED, so the caller has to act on those results.
uint16_t rq_get_next_req_in_trans(CO_CTX ctx, uint16_t dest, RQ_FAIL_INFO* fail) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t rc = next_req(ctx, dest, fail);
  add_detail(ctx, rc, fail);
  return co_trc_fn_.ret(rc);
}

void rq_add_hour(CO_CTX ctx, date_time* when) {
  if (when->date.year == CO_NO_YEAR || when->time.hour == CO_NO_HOUR) return;
  // Adds 23 hours and leaves minutes and seconds alone. 00:30 becomes 23:30 on the same day (0 +
  // 23 = 23), while 10:00 gives 33 and so 09:00 on the next day. The date goes through a day
  // number, which carries over the ends of months and years. A value without a date or an hour
  // stays unchanged.
  const uint32_t hours = uint32_t{when->time.hour} + 23;
  when->time.hour = static_cast<uint8_t>(hours % 24);
  if (hours < 24) return;
  const int32_t day = co_new_date(ctx, when->date.year, when->date.month, when->date.day) + 1;
  when->date = {static_cast<uint16_t>(co_year(ctx, day)), static_cast<uint8_t>(co_month(ctx, day)),
                static_cast<uint8_t>(co_day(ctx, day))};
}

uint16_t rq_update_entry(CO_CTX ctx, int32_t db_id, uint8_t* record) {
  CO_TRACE_FUNCTION(ctx);
  // Fan-out records are refused here; this routine updates just roots, functions, domains and
  // targets.
  if (db_id != DB_RQR && db_id != DB_RQF && db_id != DB_RQD && db_id != DB_RQT) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_update_entry", "invalid DAS identifier");
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  // Must run before the put, while the function record can still be changed in memory.
  if (db_id == DB_RQF) rq_chk_subreq_ufid(ctx, record);
  void* key = record;
  const uint16_t rc = db_put(ctx, db_id, 0, &key, record, static_cast<uint32_t>(rq_rhdb::record_size(db_id)));
  // The record must already exist: success is the code for a replaced record, and any other result
  // of the put is reported as a failure.
  if (rc != DBE_REPLACED) return co_trc_fn_.ret(failed(ctx, rc, "db_put", 101));
  return co_trc_fn_.ret(0);
}
