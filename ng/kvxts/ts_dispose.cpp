// What becomes of the sender's current distribution when it stops working
// on it: DS_SEND_RETAIN_DIST (kept for a later attempt), DS_SEND_DISCARD_DIST
// (dropped, its object uses given back) and DS_SEND_TERMINATE_DIST (its
// MU_ID ended for good), with the two transmission-list steps they share.
// None of them sets an MU_ID state but the termination's purge; the callers
// set the state that fits their case.
//
// Retain:    1 --121--> 2 hold (type 2) --2/3--> 3/6 end the server-object
//            1 --122--> 3 end the read   read --9/10--> release --2--> 1
//            results 13 kept, 14 the read's end failed, 15 the hold failed,
//            16 both (each failure logs 40496).
// Discard:   1 --1--> 2 end the read --9/10--> 3/5 --> remove the entry and
//            discard its secure-list entry --2--> 1 (11, or 12 with 40496)
// Terminate: 1 --131--> 7 log against the request; a distribution that asked
//            for exception reports --132--> 3 reported (the partner's
//            condition report unchanged after a REMU, the connection's next
//            DSU as reporter), any other --133--> 5 discarded; then 4 purged
//            --17--> 6 PRMU queued --2--> 1 (21) or refused --3--> 1 (20).
//
// Crash story (each step is one durable write of its own service; a sender
// killed between two leaves what the router's recovery rebuilds from):
//   retain     the transmission list only (shared memory, rebuilt at start).
//   discard    the entry's discard mark, the object uses, the entry's delete
//              (tu_sl_discard).
//   terminate  the row's disposition (KVXTCMUI), the report's add and the
//              distribution's discard (tu_gen_report), the row's delete.
//
// The PRMU of a purge that deleted the MU_ID's row is queued without a row
// link: the deleted row may go to a new MU_ID before the PRMU is sent, and
// the queue entry must not point at it.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sender_dist.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kRetain = "DS_SEND_RETAIN_DIST";
constexpr const char* kDiscard = "DS_SEND_DISCARD_DIST";
constexpr const char* kTerminate = "DS_SEND_TERMINATE_DIST";

constexpr TU_FSM_ROW kRetainRows[] = {
    {1, 121, 2, 1}, {1, 122, 3, 2}, {2, 2, 3, 2}, {2, 3, 6, 2}, {3, 9, 4, 3}, {3, 10, 5, 3},
    {4, 2, 1, 4},   {5, 2, 1, 6},   {6, 9, 7, 3}, {6, 10, 8, 3}, {7, 2, 1, 8}, {8, 2, 1, 10},
};
constexpr TU_FSM kRetainFsm{kRetain, kRetainRows, 8};

constexpr TU_FSM_ROW kDiscardRows[] = {
    {1, 1, 2, 1}, {2, 9, 3, 2}, {2, 10, 5, 2}, {3, 9, 4, 3}, {3, 10, 6, 3},
    {4, 2, 1, 4}, {5, 9, 6, 3}, {5, 10, 6, 3}, {6, 2, 1, 6},
};
constexpr TU_FSM kDiscardFsm{kDiscard, kDiscardRows, 6};

constexpr TU_FSM_ROW kTerminateRows[] = {
    {1, 131, 7, 13}, {3, 2, 4, 3}, {4, 17, 6, 6}, {5, 11, 4, 3},  {5, 12, 4, 3},
    {6, 2, 1, 7},    {6, 3, 1, 5}, {7, 132, 3, 2}, {7, 133, 5, 4},
};
constexpr TU_FSM kTerminateFsm{kTerminate, kTerminateRows, 7};

// Inputs of these machines.
enum : uint16_t {
  kReadEnded = 9,
  kReadEndFailed = 10,
  kHoldFailed = 3,
  kReport = 132,
  kNoReport = 133,
  kRemuKind = TS_IN_REMU,
};
// Dispositions kept in the MU_ID row.
enum : int16_t { kDiscarded = 2, kReported = 4 };

using namespace ts_fsm;

// Ends an open read of the entry's server object: 9, or 10 when ending it
// failed; the read counts as ended either way.
uint16_t end_server_read(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  const bool has_server = static_cast<int32_t>(co::bytes::load32le(t->entry_buf + SL_SERVER_OBJ)) != -1;
  if (!has_server || w->gs_read_open == 0) return kReadEnded;
  const uint16_t rc = gs_term_read(ctx, t->gs_session);
  w->gs_read_open = 0;
  return rc == 0 ? kReadEnded : kReadEndFailed;
}

void set_disposition(CO_CTX ctx, int16_t disposition) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW image{};
  image.pending_action = disposition;
  tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, MU_UPD_PENDING, &image);
}

// Action 13: the entry loaded, the end logged against its request; whether
// its originator is to get a report (a report is never reported on).
uint16_t classify(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_load_entry(ctx, t->loaded_elid, "ts_term_dist");
  tu_log_for_request(ctx, t->entry_buf, KVXTC200E);
  return tu_exception_reports(t->entry_buf) ? kReport : kNoReport;
}

// Action 2: the transmission-list entry goes, the secure-list entry becomes
// the report to the originator.
uint16_t report(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  set_disposition(ctx, kReported);
  ts_dist_remove(ctx, 0);
  if (w->cmu_kind == kRemuKind && w->rcvd_snacr_length != 0) {
    // The partner's condition report goes into the report unchanged, with
    // the partner as the reporting DSU.
    char reporter[16];
    std::memcpy(reporter, t->ctl->conns[t->conn].next_dsu, sizeof reporter);
    tu_gen_report(ctx, t->loaded_elid, t->sense, w->rcvd_snacr_length, w->rcvd_snacr, reporter);
  } else {
    tu_rpt_info(t->sense, t->rpt_info);
    t->rpt_info_len = TU_RPT_INFO_LEN;
    tu_gen_report(ctx, t->loaded_elid, t->sense, TU_RPT_INFO_LEN, t->rpt_info, nullptr);
  }
  return TS_IN_CMUQ_DONE;
}

// Action 4.
uint16_t discard(CO_CTX ctx) {
  set_disposition(ctx, kDiscarded);
  return ts_discard_dist(ctx, TS_IN_START);
}

}  // namespace

uint16_t ts_dist_release(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  tu_tx_release(ctx, t->conn, t->dir_sem, t->tx_index);
  t->tx_index = TU_NONE;
  t->loaded_elid = TU_NONE16;
  return co_trc_fn_.ret(TS_IN_CMUQ_DONE);
}

uint16_t ts_dist_remove(CO_CTX ctx, uint16_t discard_entry) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  tu_tx_remove(ctx, t->conn, t->dir_sem, 0, t->tx_index);
  t->tx_index = TU_NONE;
  if (discard_entry != 0) {
    tu_sl_discard(ctx, t->loaded_elid, 0);
    t->loaded_elid = TU_NONE16;
  }
  return co_trc_fn_.ret(TS_IN_CMUQ_DONE);
}

uint16_t ts_retain_dist(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t result = tu_fsm_run(ctx, kRetainFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(tu_hold_tx(ctx, t->conn, TU_HOLD_SENDER) == 0 ? uint16_t{TS_IN_CMUQ_DONE} : uint16_t{kHoldFailed});
      case 2: return next(end_server_read(ctx));
      case 3: return next(ts_dist_release(ctx));
      case 4: return done(TS_RETAINED);
      case 6: return ended(ctx, kRetain, r, TS_RETAINED_READ_FAILED);
      case 8: return ended(ctx, kRetain, r, TS_RETAINED_HOLD_FAILED);
      case 10: return ended(ctx, kRetain, r, TS_RETAINED_BOTH_FAILED);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_discard_dist(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kDiscardFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(end_server_read(ctx));
      case 2: return next(kReadEnded);
      case 3: return next(ts_dist_remove(ctx, 1));
      case 4: return done(TS_DISCARDED);
      case 6: return ended(ctx, kDiscard, r, TS_DISCARDED_READ_FAILED);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_term_dist(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kTerminateFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 2: return next(report(ctx));
      case 3: return next(ts_purge_mu_id(ctx));
      case 4: return next(discard(ctx));
      case 5: return done(TS_IN_ABORT);
      case 6: return next(ts_queue_prmu(ctx));
      case 7: return done(TS_TERMINATED);
      case 13: return next(classify(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
