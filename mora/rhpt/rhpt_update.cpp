// Hand-overs and reports applied to the request tree: the target records,
// then the domain of their server, then the function, then the root, each
// from the counters the level below changed (rq_rhdb.h, rhpt_tree.h for the
// statuses). At an intermediate node the blocks of other servers go to the
// fan-out records instead (rhpt_fanout.cpp).
//
// One update is one transaction of the request-handler database and one
// file-id transaction (upd_rec), committed together by rq_trans_commit or
// rolled back together: a report changes the whole tree or nothing. The
// hand-over of many targets records a batch of updates in one such
// transaction (upd_rec_in_trans, rhpt_exec.cpp).
//
// What is not here, or no longer here, is no failure: an unknown server or
// target, a missing record, a report of the wrong type, a duplicate report
// all leave the tree as it is (logged) and answer 0. Of a target deleted
// from the configuration only the scheduler's failure (X'08060001') is
// recorded, by the record's stored number (upd_gone_trg); its other reports
// are left. A target is counted into a domain only when its record was written,
// and only into the domain of the server the configuration places it under:
// a block naming one server cannot move the targets of another.
#include <algorithm>
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trgcfg.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using namespace rhpt_int;
using rq_rhdb::failed;
using rq_rhdb::keyed;


const char* tf(bool b) { return b ? "TRUE" : "FALSE"; }

// The error code halves and the type text of the entry in hand.
void log_entry(CO_CTX ctx, uint32_t msg, const QUEUE_ENTRY* e) {
  const uint32_t err = rhpt(ctx)->rpt_error;
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4x:%4.4x", type_text(ctx, e->type).c_str(),
          static_cast<unsigned>(err >> 16), static_cast<unsigned>(err & 0xFFFF));
}

uint16_t invalid_transition(CO_CTX ctx, uint16_t old) {
  co_log2(ctx, KVXRQ062E, nullptr, CO_MSG_LOG, nullptr, "%s", stat_text(ctx, old).c_str());
  return RQ_RC_BAD_STATUS;
}

bool deleted_at_destination(CO_CTX ctx) {
  const uint32_t err = rhpt(ctx)->rpt_error;
  return err == RQ_ERR_DELETED_BY_USER || err == RQ_ERR_DELETED_BY_COND;
}

// A deletion reported for a target that it already deleted: the scan of
// one element can schedule a condition's failure report for a target again
// before the first one reached the tree. A duplicate, not a broken tree.
bool repeats_deletion(CO_CTX ctx, uint16_t old) {
  const uint32_t err = rhpt(ctx)->rpt_error;
  return (err == RQ_ERR_DELETED_BY_COND && old == DELETED_BY_COND) ||
         (err == RQ_ERR_DELETED_BY_USER && old == DELETED_BY_USER);
}

bool single_target(const QUEUE_ENTRY* e) { return e->destination[0] != '\0'; }

// Report types and the request type each answers; the end row is 255.
constexpr struct {
  uint16_t report, request;
} kReportOf[] = {{17, 1},  {18, 2},  {19, 3},  {20, 4},  {21, 5},  {24, 8},  {26, 10},
                 {25, 9},  {27, 11}, {28, 12}, {29, 13}, {30, 14}, {33, 65}, {34, 66},
                 {35, 71}, {38, 73}, {36, 72}, {39, 74}, {40, 75}, {0, 255}};

// What one target did to its domain, gathered over a block.
struct DomainFlags {
  bool srv_done = false, first_started = false, srv_was_held = false, srv_was_waiting = false;
};

// ---- one target into its domain ----------------------------------------------------------

// A reported target that was waiting or held leaves that counter of its
// domain; the change block carries it up to the function.
void leave_counter(Record& dom, uint8_t* change, size_t which) {
  add_at(dom, rhdb_domain::target_counts, which, -1);
  uint8_t* at = change + 2 + 2 * which;
  store16le(at, static_cast<uint16_t>(load16le(at) + 1));
}

void upd_trg_srv(CO_CTX ctx, uint16_t kind, uint8_t* change, Record& dom, DomainFlags* fl, uint16_t new_status) {
  using namespace rhdb_domain;
  const RHPT_FIELDS* f = rhpt(ctx);
  uint8_t* counts = change + 2;
  auto add_change = [&](size_t i) { store16le(counts + 2 * i, static_cast<uint16_t>(load16le(counts + 2 * i) + 1)); };
  const uint16_t status = load16le(&dom[rhdb_domain::status]);
  if (kind == RQ_UPD_REPORT) {
    store16le(&dom[error_level], std::max(load16le(&dom[error_level]), f->rpt_level));
    const size_t level = rq_level_counter(f->rpt_level);
    add_at(dom, target_counts, RHDB_COMPLETED, 1), add_change(RHDB_COMPLETED);
    add_at(dom, target_counts, level, 1), add_change(level);
    if (deleted_at_destination(ctx)) add_at(dom, target_counts, RHDB_DELETED, 1), add_change(RHDB_DELETED);
    if (count_at(dom, target_counts, RHDB_COMPLETED) == count_at(dom, target_counts, RHDB_COUNT)) {
      co_trc2(ctx, 2, TRC_RHPT, "upd_trg_srv", "All targets completed");
      fl->srv_done = true;
      fl->srv_was_waiting |= status == RQ_WAIT_FOR_SCHED;
      fl->srv_was_held |= status == RQ_HELD;
      store16le(&dom[rhdb_domain::status], rq_comp_srv_stat(ctx, dom.data()));
    }
    return;
  }
  if (kind != RQ_UPD_REQUEST) {
    co_trc2(ctx, 1, TRC_RHPT, "upd_trg_srv", "called with invalid type %hu", kind);
    return;
  }
  if (status != RQ_SCHEDULING && status != RQ_WAIT_FOR_SCHED) return;
  add_at(dom, target_counts, RHDB_WAITING, -1), add_change(RHDB_WAITING);
  const uint16_t n = count_at(dom, target_counts, RHDB_COUNT);
  const uint16_t waiting = count_at(dom, target_counts, RHDB_WAITING), held = count_at(dom, target_counts, RHDB_HELD);
  if (n == static_cast<uint16_t>(count_at(dom, target_counts, RHDB_DELETED) + waiting + held + 1) || n == 1) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_trg_srv", "First UOW started for domain %.64s", &dom[server]);
    fl->first_started = true;
    if (status == RQ_WAIT_FOR_SCHED) store16le(&dom[rhdb_domain::status], new_status);
  }
  if (waiting == 0 && held == 0) {
    fl->srv_done = true;
    store16le(&dom[rhdb_domain::status], new_status);
  }
}

// ---- the root -----------------------------------------------------------------------------

struct FunctionDone {
  bool first_started, deleted, was_held, was_waiting;
  uint16_t level;
};

uint16_t upd_root_rec(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind, const FunctionDone& fn) {
  using namespace rhdb_root;
  Record root = keyed(ctx, DB_RQR, e->req_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) return failed(ctx, rc, "db_get", 155);
  const uint16_t old = load16le(&root[status]);
  const uint16_t next = get_new_stat(ctx, e, old, RQ_REC_ROOT, kind, root.data());
  if (next == RQ_STAT_INVALID) return invalid_transition(ctx, old);
  if (kind == RQ_UPD_REQUEST) {
    if (fn.first_started) {
      if (e->type != QE_TYPE_STORE) add_at(root, counts, RHDB_WAITING, -1);
      if (old == RQ_WAIT_FOR_SCHED) store16le(&root[status], next);
    }
  } else {
    add_at(root, counts, RHDB_COMPLETED, 1);
    if (fn.was_waiting) add_at(root, counts, RHDB_WAITING, -1);
    if (fn.was_held) add_at(root, counts, RHDB_HELD, -1);
    if (e->type == Q_FETCH_RPT && rhpt(ctx)->rpt_level != LEVEL_OK) {
      co_trc2(ctx, 2, TRC_RHPT, "upd_root_rec", "decrementing subreq_waiting for bad fetch_rpt");
      add_at(root, counts, RHDB_WAITING, -1);
    } else if (e->type != Q_FETCH_RPT && fn.first_started) {
      add_at(root, counts, RHDB_WAITING, -1);
    }
    co_trc2(ctx, 2, TRC_RHPT, "upd_root_rec", "fnc_errlevel is %hu", fn.level);
    store16le(&root[error_level], std::max(load16le(&root[error_level]), fn.level));
    add_at(root, counts, rq_level_counter(fn.level), 1);
    if (fn.level == LEVEL_OK && fn.deleted) add_at(root, counts, RHDB_DELETED, 1);
    if (count_at(root, counts, RHDB_COMPLETED) == count_at(root, counts, RHDB_COUNT) &&
        load16le(&root[subreq_fanout_count]) == 0)
      store16le(&root[status], rq_comp_root_stat(ctx, root.data()));
  }
  co_trc2(ctx, 2, TRC_RHPT, "upd_root_rec", "updating with status %hu", load16le(&root[status]));
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQR, root); rc != DBE_REPLACED) return failed(ctx, rc, "db_put", 156);
  return 0;
}

// ---- the function -------------------------------------------------------------------------

struct DomainDone {
  DomainFlags flags;
  bool deleted;
  uint16_t level;
};

uint16_t upd_req_rec(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind, const uint8_t* change, const DomainDone& d) {
  using namespace rhdb_funct;
  Record fn = keyed(ctx, DB_RQF, e->req_id, e->subreq_id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQF, fn); rc != 0) return failed(ctx, rc, "db_get", 153);
  const uint16_t old = load16le(&fn[status]);
  const uint16_t next = get_new_stat(ctx, e, old, RQ_REC_FUNCT, kind, fn.data());
  if (next == RQ_STAT_INVALID) return invalid_transition(ctx, old);
  if (next == old) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_req_rec", "status already as expected, recovery flag is %s",
            tf(rhpt(ctx)->recovery));
    return 0;
  }
  const uint8_t* ch = change + 2;
  auto change_at = [&](size_t i) { return load16le(ch + 2 * i); };
  bool first_started = d.flags.first_started, complete = false, was_waiting = false, was_held = false;
  if (kind == RQ_UPD_REQUEST) {
    if (old == RQ_SCHEDULING || old == RQ_WAIT_FOR_SCHED) add_at(fn, target_counts, RHDB_WAITING, -change_at(RHDB_WAITING));
    if (first_started) {
      add_at(fn, domain_counts, RHDB_WAITING, -1);
      if (old == RQ_WAIT_FOR_SCHED) {
        store16le(&fn[status], next);
      } else if (load16le(&fn[type]) != QE_TYPE_FETCH) {
        co_trc2(ctx, 2, TRC_RHPT, "upd_req_rec", "resetting first started flag");
        first_started = false;
      }
    }
    if (d.flags.srv_done && count_at(fn, domain_counts, RHDB_WAITING) == 0 &&
        count_at(fn, domain_counts, RHDB_HELD) == 0 && load16le(&fn[fanout_count]) == 0) {
      co_trc2(ctx, 2, TRC_RHPT, "upd_req_rec", "updating status with %hu", next);
      complete = true;
      store16le(&fn[status], next);
    }
  } else {
    add_at(fn, target_counts, RHDB_WAITING, -change_at(RHDB_WAITING));
    add_at(fn, target_counts, RHDB_HELD, -change_at(RHDB_HELD));
    for (size_t i : {RHDB_COMPLETED, RHDB_COMPL_SUCC, RHDB_FAILED_W, RHDB_FAILED_E, RHDB_FAILED_S, RHDB_FAILED_C,
                     RHDB_DELETED})
      add_at(fn, target_counts, i, change_at(i));
    if (d.flags.srv_was_waiting) add_at(fn, domain_counts, RHDB_WAITING, -1);
    if (d.flags.srv_was_held) add_at(fn, domain_counts, RHDB_HELD, -1);
    if (d.flags.srv_done) {
      co_trc2(ctx, 2, TRC_RHPT, "upd_req_rec", "lower level completed");
      add_at(fn, domain_counts, RHDB_COMPLETED, 1);
      if (d.deleted) add_at(fn, domain_counts, RHDB_DELETED, 1);
      store16le(&fn[error_level], std::max(load16le(&fn[error_level]), d.level));
      add_at(fn, domain_counts, rq_level_counter(d.level), 1);
    }
    if (count_at(fn, domain_counts, RHDB_COMPLETED) == count_at(fn, domain_counts, RHDB_COUNT) &&
        load16le(&fn[fanout_count]) == 0) {
      co_trc2(ctx, 2, TRC_RHPT, "upd_req_rec", "All servers completed");
      complete = true;
      was_waiting = old == RQ_WAIT_FOR_SCHED;
      was_held = old == RQ_HELD;
      store16le(&fn[status], rq_comp_req_stat(ctx, fn.data()));
    }
  }
  rq_chk_subreq_ufid(ctx, fn.data());
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQF, fn); rc != DBE_REPLACED) return failed(ctx, rc, "db_put", 154);
  const uint16_t now = load16le(&fn[status]);
  if (now == RQ_COMPLETED_OK || now == RQ_COMPLETED_NOK || now == RQ_DELETED)
    rq_log_req_compl(ctx, rq_funct_text_type(fn.data()), now, load16le(&fn[error_level]));
  co_trc2(ctx, 2, TRC_RHPT, "upd_req_rec", "function_completed is %s, first_started %s", complete ? "True" : "False",
          first_started ? "True" : "False");
  if (!complete && !first_started) return 0;
  return upd_root_rec(ctx, e, kind,
                      {first_started, now == RQ_DELETED, was_held, was_waiting, load16le(&fn[error_level])});
}

// ---- targets ------------------------------------------------------------------------------

struct TargetDone {
  bool applied = false, dec_held = false, dec_waiting = false;
};

uint16_t upd_srv_local(CO_CTX ctx, QUEUE_ENTRY* e, const char* server, uint16_t kind, const TargetDone& t);

// Whether the entry in hand changes a target record at all: a report that
// does not answer the record's request, or a status it already has, leaves
// it (`quiet`: without the duplicate's KVXRQ066W).
bool changes_target(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind, const Record& rec, bool quiet, uint16_t* next,
                    uint16_t* rc) {
  *rc = 0;
  if (kind == RQ_UPD_REPORT && match_rpt_req(ctx, e, rec.data()) != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "upd_trg_rec", "report does not match its request. Resetted to DC_OK");
    return false;
  }
  const uint16_t old = load16le(&rec[rhdb_target::status]);
  if (kind == RQ_UPD_REPORT && repeats_deletion(ctx, old)) {
    if (!quiet) log_entry(ctx, KVXRQ066W, e);
    return false;
  }
  *next = get_new_stat(ctx, e, old, RQ_REC_TARGET, kind, rec.data());
  if (*next == RQ_STAT_INVALID) {
    if (!quiet) *rc = invalid_transition(ctx, old);
    return false;
  }
  if (*next != old) return true;
  if (quiet) return false;
  if (kind == RQ_UPD_REPORT) log_entry(ctx, KVXRQ066W, e);
  else co_trc2(ctx, 2, TRC_RHPT, "upd_trg_rec", "status already as expected, recovery flag is %s", tf(rhpt(ctx)->recovery));
  return false;
}

// The record's new status `next` and its report; false when it is already
// as the entry would make it (a delete scheduled before).
bool set_target(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind, uint16_t next, Record& rec, TargetDone* t) {
  using namespace rhdb_target;
  const RHPT_FIELDS* f = rhpt(ctx);
  const uint16_t old = load16le(&rec[status]);
  t->dec_waiting = kind == RQ_UPD_REPORT && old == RQ_WAIT_FOR_SCHED;
  t->dec_held = kind == RQ_UPD_REPORT && old == RQ_HELD;
  store16le(&rec[status], next);
  if (kind == RQ_UPD_REPORT) {
    co::bytes::store32le(&rec[error_code], f->rpt_error);
    store16le(&rec[error_level], f->rpt_level);
    get_rpt_data(ctx, e, static_cast<uint16_t>(QE_MAX_LEN), &rec[report]);
    std::memcpy(&rec[completed], &e->status_date_time, 8);
    if (f->rpt_error == RQ_ERR_DELETED_BY_USER) {
      co_trc2(ctx, 2, TRC_RHPT, "upd_trg_rec", "processing report for DELETE command");
      store16le(&rec[status], DELETED_BY_USER);
      store16le(&rec[pending_cmd], RQ_NO_PENDING_CMD);
    } else if (f->rpt_error == RQ_ERR_DELETED_BY_COND) {
      co_trc2(ctx, 2, TRC_RHPT, "upd_trg_rec", "processing failure for conditioning");
      store16le(&rec[status], DELETED_BY_COND);
    }
  } else if (load16le(&rec[pending_cmd]) == RQ_DELETE_SCHEDULING) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_trg_rec", "setting pending_cmd to delete scheduled");
    store16le(&rec[pending_cmd], RQ_DELETE_SCHEDULED);
  } else if (load16le(&rec[pending_cmd]) == RQ_DELETE_SCHEDULED) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_trg_rec", "status already as expected, recovery flag is %s", tf(f->recovery));
    return false;
  }
  return true;
}

// A target deleted from the configuration while its work was out: the
// scheduler fails that work with X'08060001'. Its record is keyed by the
// number the target had, which no name reaches any more, so it is found by
// that stored number among the records of the function's domains whose
// targets are gone (db_get_rqt_gone), and written back by it. Such records
// differ in nothing but that number and each ends with this same failure,
// so the first one the failure still changes takes it. Any other report of
// a gone target cannot be told from another gone target's and is left
// (KVXRQ085W), as is a failure that finds no such record.
uint16_t upd_gone_trg(CO_CTX ctx, QUEUE_ENTRY* e, const char* target, uint16_t kind, bool propagate,
                      TargetDone* t) {
  const RHPT_FIELDS* f = rhpt(ctx);
  auto ignored = [&] {
    co_trc2(ctx, 1, TRC_RHPT, "upd_trg_rec", "report gotten but target deconfigured");
    co_log2(ctx, KVXRQ085W, nullptr, CO_MSG_LOG, nullptr, "%s|%.64s|%4.4x:%4.4x", type_text(ctx, e->type).c_str(),
            target, static_cast<unsigned>(f->rpt_error >> 16), static_cast<unsigned>(f->rpt_error & 0xFFFF));
    return uint16_t{0};
  };
  if (f->rpt_error != VL_SENSE_NO_TARGET) return ignored();
  std::vector<Record> domains;
  if (uint16_t rc = rq_rhdb::list_all(ctx, DB_RQD, keyed(ctx, DB_RQD, e->req_id, e->subreq_id), 146, &domains);
      rc != 0)
    return rc;
  for (const Record& dom : domains) {
    const std::string server(co::bytes::field_get(reinterpret_cast<const char*>(&dom[rhdb_domain::server]), 64));
    const Record head = keyed(ctx, DB_RQT, e->req_id, e->subreq_id, server.c_str(), target);
    Record rec(head.size(), 0);
    uint32_t number = 0;
    uint16_t rc;
    while ((rc = db_get_rqt_gone(ctx, head.data(), &number, rec.data(), static_cast<uint32_t>(rec.size()))) == 0) {
      uint16_t next = 0, quiet_rc = 0;
      if (!changes_target(ctx, e, kind, rec, true, &next, &quiet_rc) || !set_target(ctx, e, kind, next, rec, t))
        continue;
      if ((rc = db_put_rqt_gone(ctx, number, rec.data(), static_cast<uint32_t>(rec.size()))) != DBE_REPLACED)
        return failed(ctx, rc, "db_put_rqt_gone", 148);
      co_trc2(ctx, 2, TRC_RHPT, "upd_trg_rec", "Record of deconfigured target number %lu updated under %s",
              static_cast<unsigned long>(number), server.c_str());
      t->applied = true;
      return propagate ? upd_srv_local(ctx, e, server.c_str(), kind, *t) : 0;
    }
    if (rc != DBE_END_OF_LIST) return failed(ctx, rc, "db_get_rqt_gone", 147);
  }
  return ignored();
}

// One target record; `applied` when it was written.
uint16_t upd_trg_rec(CO_CTX ctx, QUEUE_ENTRY* e, const char* target, uint16_t kind, bool propagate, TargetDone* t) {
  *t = {};
  rq_reg_correl(ctx, &e->req_id, e->subreq_id, target, e->category, nullptr);
  char server_name[64] = {};
  if (uint16_t rc = db_get_srv(ctx, target, server_name); rc != 0) {
    if (rc != DBE_NOT_FOUND || kind != RQ_UPD_REPORT) return failed(ctx, rc, "db_get_srv", 146);
    return upd_gone_trg(ctx, e, target, kind, propagate, t);
  }
  Record rec = keyed(ctx, DB_RQT, e->req_id, e->subreq_id, server_name, target);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQT, rec); rc != 0) {
    if (rc != DBE_NOT_FOUND || kind != RQ_UPD_REPORT) return failed(ctx, rc, "db_get", 147);
    co_trc2(ctx, 1, TRC_RHPT, "upd_trg_rec", "unsolicited report gotten");
    log_entry(ctx, KVXRQ063W, e);
    return 0;
  }
  uint16_t next = 0, rc = 0;
  if (!changes_target(ctx, e, kind, rec, false, &next, &rc) || !set_target(ctx, e, kind, next, rec, t)) return rc;
  if ((rc = rq_rhdb::put(ctx, DB_RQT, rec)) != DBE_REPLACED) return failed(ctx, rc, "db_put", 148);
  co_trc2(ctx, 2, TRC_RHPT, "upd_trg_rec", "Target record updated with status %hu", load16le(&rec[rhdb_target::status]));
  t->applied = true;
  return propagate ? upd_srv_local(ctx, e, server_name, kind, *t) : 0;
}

// The domain record of the entry's function and a server; 0 with the
// record empty when the update is to be left (logged).
uint16_t read_domain(CO_CTX ctx, QUEUE_ENTRY* e, const char* server, uint16_t kind, Record* dom, int point) {
  *dom = keyed(ctx, DB_RQD, e->req_id, e->subreq_id, server);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQD, *dom); rc != 0) {
    dom->clear();
    if (rc != DBE_NOT_FOUND || kind != RQ_UPD_REPORT) return failed(ctx, rc, "db_get", point);
    co_trc2(ctx, 1, TRC_RHPT, "read_domain", "unsolicited report gotten");
    log_entry(ctx, KVXRQ063W, e);
  }
  return 0;
}

// The domain's new status; 0 with *go false when nothing is to change.
uint16_t domain_status(CO_CTX ctx, QUEUE_ENTRY* e, const Record& dom, uint16_t kind, uint16_t* next, bool* go) {
  const uint16_t old = load16le(&dom[rhdb_domain::status]);
  *next = get_new_stat(ctx, e, old, RQ_REC_DOMAIN, kind, dom.data());
  *go = false;
  if (*next == RQ_STAT_INVALID) return invalid_transition(ctx, old);
  if (*next == old) {
    co_trc2(ctx, 2, TRC_RHPT, "domain_status", "status already as expected, recovery flag is %s",
            tf(rhpt(ctx)->recovery));
    if (kind == RQ_UPD_REPORT && !rhpt(ctx)->recovery) log_entry(ctx, KVXRQ066W, e);
    return 0;
  }
  *go = true;
  return 0;
}

uint16_t write_domain_and_up(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind, Record& dom, const uint8_t* change,
                             const DomainFlags& fl, int point) {
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQD, dom); rc != DBE_REPLACED) return failed(ctx, rc, "db_put", point);
  co_trc2(ctx, 2, TRC_RHPT, "upd_srv", "Server %.64s updated", &dom[rhdb_domain::server]);
  return upd_req_rec(ctx, e, kind, change,
                     {fl, load16le(&dom[rhdb_domain::status]) == RQ_DELETED, load16le(&dom[rhdb_domain::error_level])});
}

uint16_t upd_srv_local(CO_CTX ctx, QUEUE_ENTRY* e, const char* server, uint16_t kind, const TargetDone& t) {
  Record dom;
  if (uint16_t rc = read_domain(ctx, e, server, kind, &dom, 158); rc != 0 || dom.empty()) return rc;
  uint16_t next = 0;
  bool go = false;
  if (uint16_t rc = domain_status(ctx, e, dom, kind, &next, &go); rc != 0 || !go) return rc;
  uint8_t change[RHDB_TARGET_INFO_LEN] = {};
  if (t.dec_waiting) leave_counter(dom, change, RHDB_WAITING);
  if (t.dec_held) leave_counter(dom, change, RHDB_HELD);
  DomainFlags fl;
  upd_trg_srv(ctx, kind, change, dom, &fl, next);
  co_trc2(ctx, 2, TRC_RHPT, "upd_srv_local", "server completed flag is %s, first_started %s", tf(fl.srv_done),
          tf(fl.first_started));
  return write_domain_and_up(ctx, e, kind, dom, change, fl, 159);
}

// One address block of a server whose targets this server keeps.
uint16_t upd_srv_rec(CO_CTX ctx, QUEUE_ENTRY* e, const AddrBlock& block, uint16_t kind) {
  DB_TARGET_CONFIG cfg{};
  uint16_t rc = db_trg_from_rr(ctx, reinterpret_cast<const char*>(block.data), &cfg, sizeof cfg.fixed);
  if (rc == DBE_NOT_FOUND) {
    co_trc2(ctx, 1, TRC_RHPT, "upd_srv_rec", "Unknown destination server RGN.REN is %.8s.%.8s", block.data,
            block.data + 8);
    log_entry(ctx, KVXRQ063W, e);
    return 0;
  }
  if (rc != 0) return failed(ctx, rc, "db_trg_from_rr", 149);
  const std::string server(co::bytes::field_get(cfg.fixed.target_name, sizeof cfg.fixed.target_name));
  Record dom;
  if ((rc = read_domain(ctx, e, server.c_str(), kind, &dom, 150)) != 0 || dom.empty()) return rc;
  uint16_t next = 0;
  bool go = false;
  if ((rc = domain_status(ctx, e, dom, kind, &next, &go)) != 0 || !go) return rc;
  uint8_t change[RHDB_TARGET_INFO_LEN] = {};
  DomainFlags fl;
  for (uint16_t i = 0; i < block.n_targets; ++i) {
    char rr[16];
    std::memcpy(rr, block.data, 8);
    std::memcpy(rr + 8, block.target(i), 8);
    DB_TARGET_CONFIG trg{};
    rc = db_trg_from_rr(ctx, rr, &trg, sizeof trg.fixed);
    if (rc == DBE_NOT_FOUND) {
      co_trc2(ctx, 1, TRC_RHPT, "upd_srv_rec", "Unknown destination target RGN.REN is %.8s.%.8s", rr, rr + 8);
      log_entry(ctx, KVXRQ063W, e);
      continue;
    }
    if (rc != 0) return failed(ctx, rc, "db_trg_from_rr", 151);
    const std::string target(co::bytes::field_get(trg.fixed.target_name, sizeof trg.fixed.target_name));
    // The record of a target lies under the server the configuration
    // names; a block of another server must not count it here.
    char configured[64] = {};
    if ((rc = db_get_srv(ctx, target.c_str(), configured)) != 0 && rc != DBE_NOT_FOUND)
      return failed(ctx, rc, "db_get_srv", 151);
    if (rc != 0 || co::bytes::field_get(configured, sizeof configured) != server) {
      co_trc2(ctx, 1, TRC_RHPT, "upd_srv_rec", "target %s is not served by %s", target.c_str(), server.c_str());
      log_entry(ctx, KVXRQ063W, e);
      continue;
    }
    TargetDone t;
    if ((rc = upd_trg_rec(ctx, e, target.c_str(), kind, false, &t)) != 0) return rc;
    if (!t.applied) continue;
    if (t.dec_waiting) {
      leave_counter(dom, change, RHDB_WAITING);
      // Only a domain still waiting counts among its function's waiting
      // domains; one that has started left that count when it started.
      if (count_at(dom, rhdb_domain::target_counts, RHDB_WAITING) + count_at(dom, rhdb_domain::target_counts, RHDB_HELD) == 0 &&
          load16le(&dom[rhdb_domain::status]) == RQ_WAIT_FOR_SCHED) {
        co_trc2(ctx, 2, TRC_RHPT, "upd_srv_rec", "Level completed for domain %s", server.c_str());
        fl.srv_was_waiting = true;
      }
    }
    if (t.dec_held) leave_counter(dom, change, RHDB_HELD);
    upd_trg_srv(ctx, kind, change, dom, &fl, next);
  }
  return write_domain_and_up(ctx, e, kind, dom, change, fl, 152);
}

uint16_t rq_upd_all_addrs(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  std::span<uint8_t> list = rq_addr_list(ctx, e, nullptr);
  if (list.empty()) {
    co_log2(ctx, KVXRQ020E, nullptr, CO_MSG_LOG, nullptr, "%s", "V_ADDRESS_LIST");
    return co_trc_fn_.ret(RQ_RC_INVALID);
  }
  const bool local = local_request(ctx, e->req_id);
  if (local) co_trc2(ctx, 2, TRC_RHPT, "rq_upd_all_addrs", "local originator");
  bool whole = false;
  const std::vector<AddrBlock> blocks = addr_blocks(list, &whole);
  if (!whole) {
    co_log2(ctx, KVXRQ020E, nullptr, CO_MSG_LOG, nullptr, "%s", "V_ADDRESS_LIST");
    return co_trc_fn_.ret(RQ_RC_INVALID);
  }
  for (const AddrBlock& b : blocks) {
    uint16_t rc;
    if (local || same_rr(b.data, rq_tws(ctx)->local_rr)) {
      co_trc2(ctx, 3, TRC_RHPT, "rq_upd_all_addrs", "Not intermediate node - update target and server records");
      rc = upd_srv_rec(ctx, e, b, kind);
    } else {
      co_trc2(ctx, 3, TRC_RHPT, "rq_upd_all_addrs", "Intermediate node - process fanout records");
      rc = upd_fanout_rec(ctx, e, b.data, kind);
    }
    if (rc != 0) return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(0);
}

bool fetch_request_here(CO_CTX ctx, QUEUE_ENTRY* e) {
  return (e->flags & RQ_STS_FLAG) != 0 || single_target(e) || local_request(ctx, e->req_id);
}

bool fetch_report_here(CO_CTX ctx, QUEUE_ENTRY* e) {
  if ((e->flags & RQ_STS_FLAG) != 0 || single_target(e)) return true;
  return (rq_get_addr_flag(ctx, e) & (RQ_ADDR_REPORT_TO | RQ_ADDR_NO_REPORT_TO)) != 0;
}

}  // namespace

uint16_t rq_update_kind(uint16_t type) {
  const bool request = (type >= 1 && type <= 5) || (type >= 8 && type <= 15) || (type >= 64 && type <= 71) ||
                       (type >= 73 && type <= 75);
  return request ? RQ_UPD_REQUEST : RQ_UPD_REPORT;
}

uint16_t rq_update(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t kind, uint16_t checkpoint, uint16_t* index) {
  CO_TRACE_FUNCTION(ctx);
  if (kind == RQ_UPD_REQUEST || kind == RQ_UPD_REPORT) return co_trc_fn_.ret(upd_rec(ctx, entry, kind));
  if (kind == RQ_UPD_COMMAND) return co_trc_fn_.ret(upd_cmd(ctx, entry, checkpoint, index));
  co_log2(ctx, KVXRQ013E, nullptr, CO_MSG_LOG, nullptr, "%hu", kind);
  return co_trc_fn_.ret(RQ_RC_INVALID);
}

uint16_t upd_rec(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  if (rq_trans_start(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  if (const uint16_t rc = upd_rec_in_trans(ctx, e, kind); rc != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "upd_rec", "rolling back transactions");
    if (rq_trans_rollback(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
    return co_trc_fn_.ret(rc);
  }
  return co_trc_fn_.ret(rq_trans_commit(ctx));
}

uint16_t upd_rec_in_trans(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t rc;
  if (e->type == QE_TYPE_FETCH && e->category == QE_REQUEST && fetch_request_here(ctx, e)) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_rec", "special processing for fetch request");
    rc = upd_fetch_req(ctx, e, kind);
  } else if (e->type == Q_FETCH_RPT && load16le(e->type_data) == 0 && fetch_report_here(ctx, e)) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_rec", "special processing for successful fetch report");
    rc = upd_fetch_rpt(ctx, e, kind);
  } else if (single_target(e)) {
    co_trc2(ctx, 2, TRC_RHPT, "upd_rec", "Called for single local target");
    rc = upd_trg_rec_single(ctx, e, e->destination, kind);
  } else {
    co_trc2(ctx, 2, TRC_RHPT, "upd_rec", "Called for list of targets");
    rc = rq_upd_all_addrs(ctx, e, kind);
  }
  return co_trc_fn_.ret(rc);
}

uint16_t upd_trg_rec_single(CO_CTX ctx, QUEUE_ENTRY* e, const char* target, uint16_t kind) {
  TargetDone t;
  return upd_trg_rec(ctx, e, target, kind, true, &t);
}

uint16_t match_rpt_req(CO_CTX ctx, const QUEUE_ENTRY* report, const uint8_t* target_record) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t rpt = report->type;
  const uint16_t req = load16le(target_record + rhdb_target::type);
  if (rpt == Q_DISTRIB_RPT || rpt == Q_VAGUE_CM_RPT || rpt == Q_ANY_TYPE) {
    co_trc2(ctx, 2, TRC_RHPT, "match_rpt_req", "Report type %hu matches any request type", rpt);
    return co_trc_fn_.ret(0);
  }
  if ((rpt == Q_TRANSFER_RPT || rpt == Q_STORE_RPT || rpt == Q_FETCH_RPT) &&
      (req == Q_DELETE_REQ || req == QE_TYPE_STORE || req == QE_TYPE_FETCH)) {
    co_trc2(ctx, 2, TRC_RHPT, "match_rpt_req", "Fetch/store/xfer report type %hu matches request type %hu", rpt, req);
    return co_trc_fn_.ret(0);
  }
  const auto* row = std::begin(kReportOf);
  while (row->request != 255 && row->report != rpt) ++row;
  const uint32_t err = rhpt(ctx)->rpt_error;
  const unsigned hi = err >> 16, lo = err & 0xFFFF;
  const char* target = reinterpret_cast<const char*>(target_record + rhdb_target::target);
  if (row->request == 255) {
    co_log2(ctx, KVXRQ064E, nullptr, CO_MSG_LOG, nullptr, "%.64s|%4.4x:%4.4x", target, hi, lo);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  if (row->request == req) {
    co_trc2(ctx, 2, TRC_RHPT, "match_rpt_req", "Match found");
    return co_trc_fn_.ret(0);
  }
  const bool silent = (rpt == Q_INSTALL_RPT && (req == Q_CHKCM_REQ || req == Q_ACTIVATE_REQ || req == Q_RET_INV_REQ)) ||
                      (req == Q_UPDCM_REQ && (rpt == 17 || rpt == 18 || rpt == 19 || rpt == 20 || rpt == 29));
  if (silent) {
    co_trc2(ctx, 2, TRC_RHPT, "match_rpt_req", "Install rpt for req type %hu", req);
    return co_trc_fn_.ret(RQ_RC_FAILED);
  }
  co_log2(ctx, KVXRQ065E, nullptr, CO_MSG_LOG, nullptr, "%s|%4.4x:%4.4x|%s", type_text(ctx, row->request).c_str(), hi,
          lo, type_text(ctx, req).c_str());
  return co_trc_fn_.ret(RQ_RC_FAILED);
}
