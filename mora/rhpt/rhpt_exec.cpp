// Execution of a request whose time has come: the scan yields, one by one,
// the entries of its due subrequests, first for this server's targets,
// then for the targets behind other servers (rhpt_route.cpp), and each goes
// to the scheduler through the task's work queue.
//
// Hand-over of one entry (rq_request_enq), and why in this order:
//   1. the data file's use registered (once: a registered use id stays in
//      the entry);
//   2. the entry added to KVXRQWRK (status word 1);
//   3. the use bit set, the CM status told (report services);
//   4. the tree records the hand-over (one committed transaction);
//   5. a request moves to KVXSHIPT, a report is deleted.
// A kill between 2 and 5 leaves the entry in KVXRQWRK; the main hands the
// element over again with recovery set and the task finishes the entry
// from there (rq_execution_handler) before it scans again: the tree
// update finds its targets already scheduled and changes nothing, so the
// entry reaches KVXSHIPT once.
//
// A request's local targets are handed over in batches (HandOverBatch):
// found by the scan in one transaction, then step 2 for the batch in one
// queue operation (steps 1 and 3 per entry), step 4 for the batch in one
// transaction, step 5 for the first entry and then for the others in one
// queue operation. A kill leaves up to a batch of entries in KVXRQWRK (a
// queue operation of several records leaves each whole or absent), and the
// restart finishes each of them as above; so the flushes of the queues and
// the commits of the scan and of the tree are paid once a batch, not once
// a target.
//
// Authorize and unauthorize are carried out here at once: the request
// becomes its own report, recorded and deleted, never scheduled.
#include <cstring>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/uexit.h"
#include "mora/fs/fs_ufid.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"
#include "mora/rs/rs.h"

namespace {

using namespace rhpt_int;

QUEUE_ENTRY* request_entry(CO_CTX ctx) { return reinterpret_cast<QUEUE_ENTRY*>(rhpt(ctx)->work_entry); }

[[noreturn]] void fail_element(CO_CTX ctx, uint16_t recid, uint16_t rc, uint32_t point, uint32_t value) {
  rq_set_rc(ctx, recid, rc);
  rq_log_and_abort(ctx, point, value);
}

bool has_data_file(const QUEUE_ENTRY* e) { return e->dc_names.data_ufid.file_id != QE_NO_UFID; }

FS_UFID ufid_of(const QUEUE_ENTRY* e) {
  const ufid_triple& u = e->dc_names.data_ufid;
  return {u.file_id, u.for_value, u.with_value};
}

// The CM status told of the entry; its result is only traced.
void tell_report_services(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, uint16_t len, const togen& tg,
                          uint16_t work_recid, bool request) {
  RS_HANDLE handle{};
  if (rs_open(ctx, &handle) != 0) fail_element(ctx, recid, RQ_RC_FAILED, 263, 1);
  uint16_t result = 0;
  if (request) {
    rs_request(ctx, e, len, &tg, RS_AT_SCHEDULE, &handle, &result);
  } else {
    rs_report(ctx, e, &tg, rhpt(ctx)->vector_file, rhpt(ctx)->work_q, work_recid, &len, QE_MAX_LEN, &handle,
              &result);
  }
  co_trc2(ctx, 2, TRC_RHPT, "rq_request_enq", "change management result %hu", result);
  rs_close(ctx, &handle);
}

}  // namespace

uint16_t is_req_rpt(CO_CTX, const QUEUE_ENTRY* entry) {
  return rq_update_kind(entry->type) == RQ_UPD_REQUEST ? QE_REQUEST : QE_REPORT;
}

namespace {

// Step 1 of a hand-over: the use of the entry's data file registered (once:
// a registered use id stays in the entry), and the entry's status word
// that KVXRQWRK holds.
void register_use(CO_CTX ctx, QUEUE_ENTRY* e) {
  if (has_data_file(e) && e->dc_names.data_ufid.with_value == QE_NO_UFID) {
    FS_UFID h = ufid_of(e);
    if (uint16_t rc = db_ufid_reg_use(ctx, &h, &e->req_id, e->subreq_id); rc != 0) {
      co_log2(ctx, KVXRQ129E, nullptr, CO_MSG_LOG, nullptr, "%hx|%.256s", rc, e->dc_names.data_file.name);
      rq_log_and_abort(ctx, 119, rc);
    }
    e->dc_names.data_ufid = {h.element_id, h.instance, h.use_id};
  }
  e->status = 1;
}

// Step 3: the use bit of the entry's data file set, the CM status told.
void tell_use(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, uint16_t len, const togen& tg, uint16_t work_recid,
              bool request) {
  if (has_data_file(e)) {
    const FS_UFID h = ufid_of(e);
    if (uint16_t rc = db_ufid_add_use(ctx, &h, &e->req_id, e->subreq_id); rc != 0 && rc != FM_RC_BIT_SET) {
      co_log2(ctx, KVXRQ130E, nullptr, CO_MSG_LOG, nullptr, "%hx|%.256s", rc, e->dc_names.data_file.name);
      rq_log_and_abort(ctx, 136, rc);
    }
  }
  const uint16_t t = e->type;
  if (t != Q_AUTHORIZE_REQ && t != Q_UNAUTHORIZE_REQ && t != Q_AUTHORIZE_RPT && t != Q_UNAUTHORIZE_RPT)
    tell_report_services(ctx, recid, e, len, tg, work_recid, request);
}

// Steps 1 to 3 of a hand-over: the entry in KVXRQWRK (added, or found there
// at `work_recid`), its use of the data file set, the CM status told. The
// entry's record id in KVXRQWRK.
uint16_t enter_work(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, uint16_t len, uint16_t work_recid, bool request) {
  RHPT_FIELDS* f = rhpt(ctx);
  togen tg{};
  if (work_recid == RQ_NO_WORK_RECID) {
    register_use(ctx, e);
    if (uint16_t rc = co_add_secq(ctx, f->work_q, e, len, &work_recid, &tg); rc != 0)
      fail_element(ctx, recid, RQ_RC_FAILED, 127, rc);
    rq_step(RQ_STEP_WORK_ADDED);
  } else {
    std::vector<uint8_t> scratch(QE_MAX_LEN);
    uint16_t got = static_cast<uint16_t>(scratch.size());
    co_getelt_secq(ctx, f->work_q, scratch.data(), &got, work_recid, &tg);
  }
  tell_use(ctx, recid, e, len, tg, work_recid, request);
  return work_recid;
}

// Step 4 failed with `rc`: an entry the tree refuses leaves KVXRQWRK; the
// element fails either way.
[[noreturn]] void record_failed(CO_CTX ctx, uint16_t recid, uint16_t rc, uint16_t work_recid) {
  if (rc == RQ_RC_INVALID || rc == RQ_RC_BAD_STATUS) {
    if (uint16_t del = rq_delelt_ufid(ctx, rhpt(ctx)->work_q, work_recid, nullptr); del != 0)
      rq_log_and_abort(ctx, 128, del);
    fail_element(ctx, recid, rc, 129, rc);
  }
  fail_element(ctx, recid, RQ_RC_FAILED, 130, rc);
}

// Step 5 of a request, before its move: the exit told, the move logged.
void announce_move(CO_CTX ctx, QUEUE_ENTRY* e) {
  if (e->type != Q_CANCEL_CMD && (e->flags & RQ_STS_FLAG) == 0) co_call_uexit(ctx, CO_UEXIT_SERVER_REQUEST, e);
  rq_log_xfer(ctx, e);
}

// Step 5 of a request announced: to KVXSHIPT.
void xfer_to_sched(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, uint16_t len, uint16_t work_recid) {
  uint16_t to = work_recid;
  if (uint16_t rc = co_xfer_secq(ctx, rhpt(ctx)->work_q, rq_tws(ctx)->sched_q, e, len, &to, nullptr); rc != 0)
    fail_element(ctx, recid, RQ_RC_FAILED, 131, rc);
  rq_step(RQ_STEP_MOVED_TO_SCHED);
}

// Step 5 of a request: to KVXSHIPT.
void move_to_sched(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, uint16_t len, uint16_t work_recid) {
  announce_move(ctx, e);
  xfer_to_sched(ctx, recid, e, len, work_recid);
}

// The hand-over of a request's local targets, a batch at a time: the scan
// finds up to kMaxEntries of them in one transaction; then step 2 for the
// whole batch in one queue operation (steps 1 and 3 for each entry around
// it), step 4 for the whole batch in one transaction, step 5 for the first
// entry alone (the scheduler starts on it while the others are moved) and
// for the others in one queue operation, in the order of KVXRQWRK. So the
// flushes of the queues, as the commits of the scan and of the tree, are
// paid once a batch, not once a target. The crash story is that of one entry
// (rq_request_enq): a kill leaves the batch's entries in KVXRQWRK, the tree
// recording all or none of them, and the restart finishes every one; a
// kill before the first entry is added leaves nothing, and the restart's
// scan finds the targets waiting still.
//
// What the batch does not take (a cancel, a fetch through another server,
// an authorization, a failure, the end) ends it: the batch is handed over
// first, then that outcome is handled as without the batch. When the
// batch's scan or its record fails, the batch is handled as without it:
// the scan goes back to where the batch began (nothing of it was written)
// and the rest of the request is handed over one entry at a time, so that
// the entries before a failure reach the scheduler and it fails alone.
class HandOverBatch {
 public:
  HandOverBatch(CO_CTX ctx, uint16_t recid) : ctx_(ctx), recid_(recid) {}

  // The scan's next outcome for the caller, with its entry in the entry in
  // hand; false when a whole batch was handed over instead and the scan
  // goes on.
  bool next(uint16_t* rc, RQ_FAIL_INFO* fail) {
    if (alone_) {
      *rc = rq_get_next_req(ctx_, RQ_DEST_LOCAL, fail);
      return true;
    }
    const ScanPosition from = position();
    if (!scan(rc, fail)) {
      // Nothing of the batch was written; alone, its first entry failed as
      // it would have without the batch. Otherwise back to where the batch
      // began, one entry at a time from there.
      if (n_ == 0) return true;
      restore(from);
      n_ = 0;
      alone_ = true;
      *rc = rq_get_next_req(ctx_, RQ_DEST_LOCAL, fail);
      return true;
    }
    if (last_taken_) {
      hand_over();
      return false;
    }
    if (n_ != 0) {
      // The outcome that ended the batch waits in the entry in hand.
      uint8_t* in_hand = rq_tws(ctx_)->first_entry;
      const std::vector<uint8_t> kept(in_hand, in_hand + QE_MAX_LEN);
      hand_over();
      std::memcpy(in_hand, kept.data(), kept.size());
    }
    return true;
  }

 private:
  // Enough to spread the transactions' flushes thin; few enough that a
  // restart finishes the batch at once.
  static constexpr size_t kMaxEntries = 64;
  struct Entry {
    std::vector<uint8_t> bytes;
    uint16_t len = 0;
    uint16_t work_recid = 0;
    togen tg{};  // of its record in KVXRQWRK
  };
  struct ScanPosition {
    uint16_t started;
    uint8_t lists[sizeof RHPT_FIELDS::scan_list];
    RHDB_KEY target;
    uint8_t fanout[sizeof RHPT_FIELDS::cur_fanout];
  };

  ScanPosition position() const {
    const RHPT_FIELDS* f = rhpt(ctx_);
    ScanPosition p{f->scan_started, {}, f->cur_target, {}};
    std::memcpy(p.lists, f->scan_list, sizeof p.lists);
    std::memcpy(p.fanout, f->cur_fanout, sizeof p.fanout);
    return p;
  }
  void restore(const ScanPosition& p) {
    RHPT_FIELDS* f = rhpt(ctx_);
    f->scan_started = p.started;
    std::memcpy(f->scan_list, p.lists, sizeof p.lists);
    f->cur_target = p.target;
    std::memcpy(f->cur_fanout, p.fanout, sizeof p.fanout);
  }

  // Plain requests to local targets; a cancel, a fetch through another
  // server and an authorization are handed over alone.
  bool takes(const QUEUE_ENTRY* e) const {
    if (is_req_rpt(ctx_, e) != QE_REQUEST || request_entry(ctx_)->type == Q_CANCEL_CMD) return false;
    if (e->type == QE_TYPE_FETCH && e->destination[0] == '\0') return false;
    return e->type != Q_AUTHORIZE_REQ && e->type != Q_UNAUTHORIZE_REQ;
  }

  // Scans entries into the batch in one transaction until it is full or an
  // outcome ends it (*rc, *fail; the last one taken when full): false when
  // the transaction failed or was rolled back, *rc then as rq_get_next_req
  // would have answered.
  bool scan(uint16_t* rc, RQ_FAIL_INFO* fail) {
    QUEUE_ENTRY* cur = rhpt_entry(ctx_);
    last_taken_ = false;
    *rc = RQ_RC_FAILED;
    if (rq_trans_start(ctx_) != 0) return false;
    do {
      *fail = {};
      *rc = rq_get_next_req_in_trans(ctx_, RQ_DEST_LOCAL, fail);
      last_taken_ = *rc == 0 && takes(cur);
      if (last_taken_) keep(cur);
    } while (last_taken_ && n_ < kMaxEntries);
    if (*rc == RQ_RC_INVALID || *rc == RQ_RC_FAILED) {
      if (rq_trans_rollback(ctx_) != 0) *rc = RQ_RC_FAILED;
      return false;
    }
    if (rq_trans_commit(ctx_) == 0) return true;
    *rc = RQ_RC_FAILED;
    return false;
  }

  void keep(const QUEUE_ENTRY* e) {
    if (n_ == entries_.size()) entries_.emplace_back();
    Entry& w = entries_[n_++];
    rq_q_entry_recsize(ctx_, e, QE_MAX_LEN, &w.len);
    w.bytes.assign(QE_MAX_LEN, 0);
    std::memcpy(w.bytes.data(), e, w.len);
  }

  // The entry, its target registered as the correlator of what is logged.
  QUEUE_ENTRY* correl(Entry& w) {
    auto* e = reinterpret_cast<QUEUE_ENTRY*>(w.bytes.data());
    rq_reg_correl(ctx_, &e->req_id, e->subreq_id, e->destination, e->category, nullptr);
    return e;
  }

  void hand_over() {
    add_all();
    for (size_t i = 0; i < n_; ++i) {
      Entry& w = entries_[i];
      tell_use(ctx_, recid_, correl(w), w.len, w.tg, w.work_recid, true);
    }
    if (record_all() == 0) {
      rq_step(RQ_STEP_HANDOVER_RECORDED);
      move_all();
    } else {
      for (size_t i = 0; i < n_; ++i) one_by_one(entries_[i]);
    }
    n_ = 0;
  }

  // Steps 1 and 2 for the batch: every entry into KVXRQWRK in one put (one
  // by one when the put cannot take them all).
  void add_all() {
    std::vector<SECQ_BATCH_REC> recs(n_);
    for (size_t i = 0; i < n_; ++i) {
      QUEUE_ENTRY* e = correl(entries_[i]);
      register_use(ctx_, e);
      recs[i] = {e, entries_[i].len, 0, {}};
    }
    const uint16_t rc = co_put_secq_batch(ctx_, rhpt(ctx_)->work_q, recs.data(), static_cast<uint16_t>(n_));
    for (size_t i = 0; i < n_; ++i) {
      Entry& w = entries_[i];
      if (rc == 0) {
        w.work_recid = recs[i].recid, w.tg = recs[i].tg;
      } else if (uint16_t one = co_add_secq(ctx_, rhpt(ctx_)->work_q, correl(w), w.len, &w.work_recid, &w.tg);
                 one != 0) {
        fail_element(ctx_, recid_, RQ_RC_FAILED, 127, one);
      }
    }
    rq_step(RQ_STEP_WORK_ADDED);
  }

  // Step 5 for the batch: the first entry alone, the others in one transfer
  // (one by one when the transfer cannot take them all).
  void move_all() {
    move_to_sched(ctx_, recid_, correl(entries_[0]), entries_[0].len, entries_[0].work_recid);
    if (n_ < 2) return;
    std::vector<SECQ_BATCH_REC> recs;
    for (size_t i = 1; i < n_; ++i) {
      QUEUE_ENTRY* e = correl(entries_[i]);
      announce_move(ctx_, e);
      recs.push_back({e, entries_[i].len, entries_[i].work_recid, {}});
    }
    if (co_xfer_secq_batch(ctx_, rhpt(ctx_)->work_q, rq_tws(ctx_)->sched_q, recs.data(),
                           static_cast<uint16_t>(recs.size())) == 0) {
      rq_step(RQ_STEP_MOVED_TO_SCHED);
      return;
    }
    for (size_t i = 1; i < n_; ++i)
      xfer_to_sched(ctx_, recid_, correl(entries_[i]), entries_[i].len, entries_[i].work_recid);
  }

  uint16_t record_all() {
    if (rq_trans_start(ctx_) != 0) return RQ_RC_FAILED;
    for (size_t i = 0; i < n_; ++i) {
      if (const uint16_t rc = upd_rec_in_trans(ctx_, correl(entries_[i]), RQ_UPD_REQUEST); rc != 0) {
        co_trc2(ctx_, 1, TRC_RHPT, "rq_schedule_request", "batch of %u not recorded: %hu", static_cast<unsigned>(n_),
                rc);
        return rq_trans_rollback(ctx_) != 0 ? RQ_RC_FAILED : rc;
      }
    }
    return rq_trans_commit(ctx_);
  }

  void one_by_one(Entry& w) {
    QUEUE_ENTRY* e = correl(w);
    if (const uint16_t rc = rq_update(ctx_, e, RQ_UPD_REQUEST, w.work_recid, nullptr); rc != 0)
      record_failed(ctx_, recid_, rc, w.work_recid);
    rq_step(RQ_STEP_HANDOVER_RECORDED);
    move_to_sched(ctx_, recid_, e, w.len, w.work_recid);
  }

  CO_CTX ctx_;
  uint16_t recid_;
  std::vector<Entry> entries_;
  size_t n_ = 0;
  bool last_taken_ = false;
  bool alone_ = false;
};

}  // namespace

void rq_request_enq(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* e, uint16_t work_recid) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  const bool request = is_req_rpt(ctx, e) == QE_REQUEST;
  uint16_t len = 0;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &len);
  work_recid = enter_work(ctx, recid, e, len, work_recid, request);
  const bool cancel = request_entry(ctx)->type == Q_CANCEL_CMD;
  if (cancel && request) {
    // A cancel entry's hand-over moves its targets from 8 to 9, so that a
    // restart tells a target whose entry is gone on from one without.
    if (e->category == QE_COMMAND && e->type == Q_CANCEL_CMD)
      if (const uint16_t rc = rq_cancel_handed_on(ctx, e); rc != 0) record_failed(ctx, recid, rc, work_recid);
  } else {
    if (!request) get_errors(ctx, e, &f->rpt_error, &f->rpt_level);
    const uint16_t rc = rq_update(ctx, e, request ? RQ_UPD_REQUEST : RQ_UPD_REPORT, work_recid, nullptr);
    f->rpt_error = 0, f->rpt_level = 0;
    if (rc != 0) record_failed(ctx, recid, rc, work_recid);
  }
  rq_step(RQ_STEP_HANDOVER_RECORDED);
  if (!request) {
    // Its copies go to the origin and the focal points (rhpt_report.cpp).
    if (rq_rpt_build_trans(ctx, e, RQ_NO_WORK_RECID, 1) != 0) {
      if (uint16_t rc = rq_delelt_ufid(ctx, f->work_q, work_recid, nullptr); rc != 0) rq_log_and_abort(ctx, 303, rc);
      return;
    }
    if (uint16_t rc = co_delelt_secq(ctx, f->work_q, work_recid); rc != 0)
      fail_element(ctx, recid, RQ_RC_FAILED, 335, rc);
    return;
  }
  move_to_sched(ctx, recid, e, len, work_recid);
}

void un_auth_req(CO_CTX ctx, QUEUE_ENTRY* e, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  const std::string type = type_text(ctx, e->type);
  char name[DC_GLOB_TEXT_LEN] = {};
  co_glob_to_dot(ctx, name, &e->dc_names.stored_name.glob);
  std::memset(e->type_data, 0, 8);
  RS_HANDLE handle{};
  if (rs_open(ctx, &handle) != 0) fail_element(ctx, recid, RQ_RC_FAILED, 312, 1);
  uint16_t len = 0, result = 0;
  rq_q_entry_recsize(ctx, e, QE_MAX_LEN, &len);
  rs_update_auth(ctx, e, len, &handle, &result);
  if (result != 0) {
    store16le(&e->type_data[4], static_cast<uint16_t>(RQ_ERR_AUTH_FAILED >> 16));
    store16le(&e->type_data[6], 0);
    co_log2(ctx, KVXRQ106E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%4.4x:%4.4x", type.c_str(), name,
            static_cast<unsigned>(RQ_ERR_AUTH_FAILED >> 16), 0u);
    store16le(&e->type_data[0], 2);
  } else {
    co_log2(ctx, KVXRQ107I, nullptr, CO_MSG_LOG, nullptr, "%s|%s", type.c_str(), name);
    store16le(&e->type_data[0], 0);
  }
  rs_close(ctx, &handle);
  store16le(&e->type_data[2], 0);
  e->status_date_time.time = rq_tws(ctx)->cur_time;
  e->category = QE_REPORT;
  e->type = e->type == Q_AUTHORIZE_REQ ? Q_AUTHORIZE_RPT : Q_UNAUTHORIZE_RPT;
}

uint16_t rq_schedule_request(CO_CTX ctx, uint16_t recid, uint16_t* more) {
  CO_TRACE_FUNCTION(ctx);
  QUEUE_ENTRY* cur = rhpt_entry(ctx);
  HandOverBatch batch(ctx, recid);
  for (;;) {
    RQ_FAIL_INFO fail{};
    uint16_t rc = 0;
    if (!batch.next(&rc, &fail)) continue;
    switch (rc) {
      case 0:
        if (cur->type == QE_TYPE_FETCH && cur->destination[0] == '\0') {
          // A fetch of another server goes to the server that holds the data.
          V_ADDRESS_HEAD head{};
          if (rq_addr_list(ctx, cur, &head).empty()) rq_log_and_abort(ctx, 116, 0);
          int16_t hops = static_cast<int16_t>(cur->hop_count);
          uint32_t sense = 0;
          if (rq_get_route(ctx, cur, reinterpret_cast<const char*>(&head.source), 0, cur->connection, &hops,
                           &sense) == 0) {
            cur->hop_count = static_cast<uint16_t>(hops);
            rq_request_enq(ctx, recid, cur, RQ_NO_WORK_RECID);
          } else {
            co_trc2(ctx, 1, TRC_RHPT, "rq_schedule_request", "routing error");
            fail.req_id = cur->req_id;
            std::memcpy(fail.function, cur->subreq_id, sizeof fail.function);
            fail.type = cur->type;
            fail.error = sense;
            rq_fail_req_rpt(ctx, cur, recid, &fail, more, 0);
          }
        } else if (cur->type == Q_AUTHORIZE_REQ || cur->type == Q_UNAUTHORIZE_REQ) {
          co_call_uexit(ctx, CO_UEXIT_SERVER_REQUEST, cur);
          un_auth_req(ctx, cur, recid);
          rq_request_enq(ctx, recid, cur, RQ_NO_WORK_RECID);
          co_call_uexit(ctx, CO_UEXIT_SERVER_REPORT, cur);
        } else {
          rq_request_enq(ctx, recid, cur, RQ_NO_WORK_RECID);
          if (cur->type == Q_AUTHORIZE_RPT || cur->type == Q_UNAUTHORIZE_RPT)
            co_call_uexit(ctx, CO_UEXIT_SERVER_REPORT, cur);
        }
        break;
      case RQ_RC_COND_FAILED: rq_fail_req_rpt(ctx, cur, recid, &fail, more, 0); break;
      case RQ_RC_LOCAL_FAILED: rq_fail_req_rpt(ctx, cur, recid, &fail, more, 1); break;
      case RQ_RC_NOTHING: return co_trc_fn_.ret(0);
      case RQ_RC_NEW_INSTANCE:
      case RQ_RC_STOP_RECUR: return co_trc_fn_.ret(rc);
      case RQ_RC_INVALID: fail_element(ctx, recid, RQ_RC_INVALID, 132, rc);
      default: fail_element(ctx, recid, RQ_RC_FAILED, 133, rc);
    }
  }
}

void rq_exec_request(CO_CTX ctx, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  QUEUE_ENTRY* request = request_entry(ctx);
  std::memset(f->work_entry, 0, sizeof f->work_entry);
  std::memcpy(f->work_entry, rq_tws(ctx)->first_entry, f->entry_len);
  uint16_t more = 1;
  bool new_instance = false, error = false;
  while (more == 1 && !new_instance && !error) {
    more = 0;
    for (uint16_t dest : {RQ_DEST_LOCAL, RQ_DEST_REMOTE}) {
      const uint16_t rc = rq_start_req(ctx, dest);
      if (rc == 0) {
        const uint16_t next = dest == RQ_DEST_LOCAL ? rq_schedule_request(ctx, recid, &more)
                                                    : rq_route_req(ctx, recid, &more);
        new_instance = next == RQ_RC_NEW_INSTANCE;
      } else if (rc == RQ_RC_NEW_INSTANCE) {
        new_instance = true;
      } else if (rc == RQ_RC_FAILED) {
        fail_element(ctx, recid, RQ_RC_FAILED, dest == RQ_DEST_LOCAL ? 157 : 170, rc);
      } else if (rc != RQ_RC_NOTHING) {
        co_trc2(ctx, 1, TRC_RHPT, "rq_exec_request", "error %hu while preparing the list", rc);
        error = true;
      }
      if (new_instance || error) break;
    }
  }
  rq_set_status(ctx, request, recid, RQ_SCHEDULED, new_instance ? RQ_FLAG_NEW_INSTANCE : 0, 0, request->rpt_status);
}
