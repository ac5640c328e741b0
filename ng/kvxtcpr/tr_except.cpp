// The exception machines of the receiver (module mrxtrexp): what becomes of
// a distribution MU the receiver cannot go on with. Between them they throw
// away what was received of it (discard), leave it in place for a restart
// in mid-MU (suspend), register the end of its MU_ID, and tell the sender:
// ERROR on the conversation first, then a CRMU or REMU queued.
//
//   DS_RCV_DISCARD_DIST   close the objects, delete the secure-list element
//                         with back-out: 11 (46: the Agent Object file failed
//                         to close)
//   DS_RCV_SUSP_DIST      close the objects, keep the element: 61 (62)
//   DS_RCV_SUSP_TERM      an internal error: suspend (37) or discard (36) by
//                         the error action, or discard at once (1071); the
//                         MU_ID SUSPENDED or TERMINATED; nothing told
//   DS_RCV_SEND_ERR       ERROR: 1040, or 6 with the conversation gone
//   DS_RCV_SEND_ERR_CRMU  ERROR, then a CRMU with the MU_ID's state: 60
//   DS_RCV_SEND_ERR_REMU  ERROR, then a REMU: the entry input again
//   DS_RCV_REMU_SUSP_TERM suspend or discard by the retry action (1, 2:
//                         discard and TERMINATED; 3: suspend and SUSPENDED,
//                         a failed suspension a discard with retry action 2),
//                         then a REMU: 59
//   DS_RCV_SEND_ERR_SUSP_TERM_REMU  ERROR, then the same: 1038
//
// A conversation lost while ERROR is signalled (26, 32) still has the CRMU
// or REMU queued: it waits in the connection's CMU queue for the next
// conversation, and the result 6 tells the caller. A partner that answers
// our ERROR with its own (7) gets the same: this conversation is ended
// rather than the program, so one partner's answer cannot stop the chain.
#include <array>
#include <cstring>

#include "mora/co/file.h"
#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kModule = "ng/mrxtrexp";
constexpr const char* kDiscard = "DS_RCV_DISCARD_DIST";
constexpr const char* kRemuSuspTerm = "DS_RCV_REMU_SUSP_TERM";

// Inputs of the machines.
enum : uint16_t {
  kClosed = 9,
  kCloseFailed = 10,
  kErrorTaken = TU_EV_OK,
  kLost = TU_EV_RESOURCE_FAILURE,
  kDeallocated = TU_EV_DEALLOC_NORMAL,
  kQueued = TU_CMUQ_DONE,
  kQueueFull = TU_CMUQ_FULL,
  kRegistered = TU_EV_DONE,
  kSuspended = 413,
  kTerminated = 416,
};
// The field at offset 66 of the registry entry before a suspend or
// terminate path discards the distribution.
constexpr int16_t kMarkerDiscarded = 3;

constexpr TU_FSM_ROW kDiscardRows[] = {
    {1, 1, 2, 1}, {2, kClosed, 7, 6}, {2, kCloseFailed, 8, 6}, {7, 11, 1, 4}, {8, 11, 1, 5},
};
constexpr TU_FSM kDiscardFsm{kDiscard, kDiscardRows, 8};

constexpr TU_FSM_ROW kSuspRows[] = {
    {1, 1, 5, 5}, {5, kClosed, 3, 2}, {5, kCloseFailed, 1, 4}, {3, kClosed, 1, 3}, {3, kCloseFailed, 1, 4},
};
constexpr TU_FSM kSuspFsm{"DS_RCV_SUSP_DIST", kSuspRows, 5};

constexpr TU_FSM_ROW kSuspTermRows[] = {
    {1, TR_EX_PROG_ERROR, 2, 1},
    {1, TR_EX_DISCARD_NOW, 6, 3},
    {2, TU_ACT_RETRY, 4, 3},
    {2, TU_ACT_RETRY_MID_MU, 3, 2},
    {3, TR_EX_SUSPENDED, 5, 4},
    {3, TR_EX_SUSP_CLOSE_FAILED, 4, 3},
    {4, TR_EX_DISCARDED, 5, 5},
    {4, TR_EX_DISCARDED_CLOSE_FAILED, 5, 5},
    {5, kRegistered, 1, 6},
    {6, TR_EX_DISCARDED, 7, 5},
    {6, TR_EX_DISCARDED_CLOSE_FAILED, 7, 5},
    {7, kRegistered, 1, 8},
};
constexpr TU_FSM kSuspTermFsm{"DS_RCV_SUSP_TERM", kSuspTermRows, 7};

constexpr TU_FSM_ROW kSendErrRows[] = {
    {1, 1, 2, 1}, {2, kErrorTaken, 1, 2}, {2, kLost, 1, 3}, {2, kDeallocated, 1, 3},
};
constexpr TU_FSM kSendErrFsm{"DS_RCV_SEND_ERR", kSendErrRows, 2};

constexpr TU_FSM_ROW kSendErrCrmuRows[] = {
    {1, TR_EX_CRMU, 2, 1}, {2, kErrorTaken, 3, 2}, {2, kLost, 4, 2}, {2, kDeallocated, 4, 2},
    {3, kQueued, 1, 3},    {3, kQueueFull, 1, 4},  {4, kQueued, 1, 5}, {4, kQueueFull, 1, 5},
};
constexpr TU_FSM kSendErrCrmuFsm{"DS_RCV_SEND_ERR_CRMU", kSendErrCrmuRows, 4};

// Each entry input has its pair of states (error being signalled, REMU
// queued) and its result action; 8 is the REMU queued after the
// conversation was lost.
struct RemuEntry {
  uint16_t input, signalling, queued, done_action;
};
constexpr RemuEntry kRemuEntries[] = {
    {TR_EX_REMU_UNRECOGNISED, 2, 3, 3}, {TR_EX_REMU_SUSPENDED, 4, 5, 6}, {TR_EX_REMU_TERMINATED, 6, 7, 7},
    {TR_EX_REMU_NO_MU_ID, 9, 10, 8},    {TR_EX_REMU_REFUSED, 11, 12, 9},
};
constexpr auto kSendErrRemuRows = [] {
  std::array<TU_FSM_ROW, 2 + 6 * std::size(kRemuEntries)> rows{};
  size_t n = 0;
  for (const RemuEntry& e : kRemuEntries) {
    rows[n++] = {1, e.input, e.signalling, 1};
    rows[n++] = {e.signalling, kErrorTaken, e.queued, 2};
    rows[n++] = {e.signalling, kLost, 8, 2};
    rows[n++] = {e.signalling, kDeallocated, 8, 2};
    rows[n++] = {e.queued, kQueued, 1, e.done_action};
    rows[n++] = {e.queued, kQueueFull, 1, 4};
  }
  rows[n++] = {8, kQueued, 1, 5};
  rows[n++] = {8, kQueueFull, 1, 5};
  return rows;
}();
constexpr TU_FSM kSendErrRemuFsm{"DS_RCV_SEND_ERR_REMU", kSendErrRemuRows, 12};

constexpr TU_FSM_ROW kRemuSuspTermRows[] = {
    {1, 1, 2, 1},
    {2, TU_ACT_NOT_RETRIABLE, 4, 2},
    {2, TU_ACT_RETRY, 4, 2},
    {2, TU_ACT_RETRY_MID_MU, 3, 3},
    {3, TR_EX_SUSPENDED, 5, 4},
    {3, TR_EX_SUSP_CLOSE_FAILED, 4, 2},
    {4, TR_EX_DISCARDED, 5, 5},
    {4, TR_EX_DISCARDED_CLOSE_FAILED, 5, 5},
    {5, kRegistered, 6, 6},
    {6, kQueued, 1, 8},
    {6, kQueueFull, 1, 7},
};
constexpr TU_FSM kRemuSuspTermFsm{kRemuSuspTerm, kRemuSuspTermRows, 6};

constexpr TU_FSM_ROW kErrSptmRemuRows[] = {
    {1, 1, 2, 1},
    {2, kErrorTaken, 3, 2},
    {2, kLost, 8, 3},
    {2, kDeallocated, 8, 3},
    {3, TU_ACT_NOT_RETRIABLE, 5, 4},
    {3, TU_ACT_RETRY, 5, 4},
    {3, TU_ACT_RETRY_MID_MU, 4, 5},
    {4, TR_EX_SUSPENDED, 6, 6},
    {4, TR_EX_SUSP_CLOSE_FAILED, 5, 4},
    {5, TR_EX_DISCARDED, 6, 7},
    {5, TR_EX_DISCARDED_CLOSE_FAILED, 6, 7},
    {6, kRegistered, 7, 8},
    {7, kQueued, 1, 10},
    {7, kQueueFull, 1, 9},
    {8, TR_EX_REMU_SP_TM_DONE, 1, 11},
};
constexpr TU_FSM kErrSptmRemuFsm{"DS_RCV_SEND_ERR_SUSP_TERM_REMU", kErrSptmRemuRows, 8};

using Outcome = TU_FSM_OUTCOME;
using Perform = std::optional<Outcome>;

// ERROR on the conversation. The partner answering it with its own ERROR
// leaves nothing to say on this conversation: it is ended, and the machine
// goes on as when the conversation failed.
uint16_t signal_error(CO_CTX ctx) {
  const uint16_t rc = tu_send_error(ctx);
  if (rc != TU_EV_PROGRAM_ERROR) return rc;
  co_trc2(ctx, 3, TRC_TC, "tr_send_err", "partner answered ERROR with ERROR : conn %hu", tu_task(ctx)->conn);
  tu_dealloc_conv(ctx, TU_EV_DEALLOC_ABEND);
  return kLost;
}

// The Agent Object file closed: 9, or 10 after KVXTC095E.
uint16_t close_agent(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  if (!w->agt_open) return kClosed;
  const uint16_t rc = co_close_sync(ctx, w->agt_fd);
  w->agt_open = 0;
  w->agt_fd = -1;
  if (rc == 0) return kClosed;
  co_log2(ctx, KVXTC095E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, w->agt_name);
  return kCloseFailed;
}

// A Server Object write in progress ended without completing it.
void end_server_write(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  if (!w->svr_writing) return;
  // The service discards what it still buffers; the ufids serve a store only.
  if (gs_term_write(ctx, w->tu.gs_session, 0, nullptr, nullptr) != 0)
    tu_internal_error(ctx, "end_server_write", kModule, 1);
  w->svr_writing = 0;
}

TU_MUID_ROW inspect(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW row{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
  return row;
}

// The instance a unit for the MU_ID carries: the registered one, or the
// task's before one is registered.
int16_t instance_of(CO_CTX ctx, const TU_MUID_ROW& row) {
  return row.instance > 0 ? row.instance : tu_task(ctx)->instance;
}

// Action 6 of the discard: the element, its objects backed out.
uint16_t discard_element(CO_CTX ctx) {
  const TU_MUID_ROW row = inspect(ctx);
  if (row.sl_elid != TU_NONE16) tu_sl_discard(ctx, row.sl_elid, 1);
  return TR_EX_DISCARDED;
}

// The retry action of a REMU for the task's sense code.
uint16_t retry_of(CO_CTX ctx, uint16_t event) {
  switch (event) {
    case TU_ACT_NOT_RETRIABLE: return 1;
    case TU_ACT_RETRY: return 2;
    case TU_ACT_RETRY_MID_MU: return 3;
    default: tu_internal_error(ctx, "retry_of", kModule, 2);
  }
}

uint16_t susp_term_error_action(CO_CTX ctx, uint16_t& retry) {
  const uint16_t event = tu_error_action(ctx, TU_REMU_SENDING);
  retry = retry_of(ctx, event);
  return event;
}

// Suspended, or else discarded with retry action 2.
uint16_t suspend_or_retry_2(CO_CTX ctx, uint16_t& retry) {
  const uint16_t rc = tr_susp_dist(ctx, TR_EX_START);
  if (rc != TR_EX_SUSPENDED) retry = 2;
  return rc;
}

}  // namespace

uint16_t tr_queue_crmu(CO_CTX ctx, int32_t mu_id, int16_t instance, uint16_t state, uint16_t last_struct,
                       uint32_t last_byte, int32_t row, uint16_t locked) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  tr_build_crmu(ctx, &w->cmu_length, w->cmu_buffer, mu_id, instance, w->terminating, state, last_struct, last_byte);
  return tu_cmuq_write(ctx, t->conn, t->dir, t->dir_sem, locked, w->cmu_length, w->cmu_buffer, row);
}

uint16_t tr_queue_remu(CO_CTX ctx, int32_t mu_id, int16_t instance, uint16_t retry, int32_t row) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  char dsu[16];
  tu_sem_take(ctx, t->ctl_sem, "tr_queue_remu");
  std::memcpy(dsu, t->ctl->own_dsu, sizeof dsu);
  tu_sem_give(ctx, t->ctl_sem, "tr_queue_remu");
  tr_build_remu(ctx, &w->cmu_length, w->cmu_buffer, mu_id, instance, retry, dsu, t->rpt_info,
                static_cast<uint16_t>(t->rpt_info_len), t->sense);
  return tu_cmuq_write(ctx, t->conn, t->dir, t->dir_sem, 0, w->cmu_length, w->cmu_buffer, row);
}

uint16_t tr_discard_marked(CO_CTX ctx, int16_t marker) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW image{};
  image.pending_action = marker;
  tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, MU_UPD_PENDING, &image);
  return tr_discard_dist(ctx, TR_EX_START);
}

uint16_t tr_discard_dist(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TR_TWS* w = tr_tws(ctx);
  const uint16_t result = tu_fsm_run(ctx, kDiscardFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: {
        if (w->agt_open && w->svr_writing) tu_internal_error(ctx, "tr_discard_dist", kModule, 3);
        const uint16_t closed = close_agent(ctx);
        end_server_write(ctx);
        return tu_fsm_next(closed);
      }
      case 4:
        co_trc2(ctx, 3, TRC_TC, "tr_discard_dist", "distribution discarded : conn %hu MU_ID %ld", w->tu.conn,
                static_cast<long>(w->tu.mu_id));
        return tu_fsm_done(TR_EX_DISCARDED);
      case 5: tr_log_ended(ctx, kDiscard, r); return tu_fsm_done(TR_EX_DISCARDED_CLOSE_FAILED);
      case 6: return tu_fsm_next(discard_element(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_susp_dist(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t result = tu_fsm_run(ctx, kSuspFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 2: end_server_write(ctx); return tu_fsm_next(kClosed);
      case 3:
        co_trc2(ctx, 3, TRC_TC, "tr_susp_dist", "distribution suspended : conn %hu MU_ID %ld", t->conn,
                static_cast<long>(t->mu_id));
        return tu_fsm_done(TR_EX_SUSPENDED);
      case 4: return tu_fsm_done(TR_EX_SUSP_CLOSE_FAILED);
      case 5: return tu_fsm_next(close_agent(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_susp_term(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kSuspTermFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(tu_error_action(ctx, TU_PROG_ERROR));
      case 2: return tu_fsm_next(tr_susp_dist(ctx, TR_EX_START));
      case 3: return tu_fsm_next(tr_discard_marked(ctx, kMarkerDiscarded));
      case 4: return tu_fsm_next(tr_muid_reg(ctx, kSuspended));
      case 5: return tu_fsm_next(tr_muid_reg(ctx, kTerminated));
      case 6: return tu_fsm_done(TR_EX_SUSP_TERM_DONE);
      case 8: return tu_fsm_done(TR_EX_TERMINATED_AT_ONCE);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_send_err(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kSendErrFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(signal_error(ctx));
      case 2: return tu_fsm_done(TR_EX_ERROR_SENT);
      case 3: return tu_fsm_done(TR_EX_CONV_LOST);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_send_err_crmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  const auto queue_state = [&] {
    const TU_MUID_ROW row = inspect(ctx);
    // A suspended MU_ID is answered with its position, never from here.
    if (row.state == MU_SUSPENDED) tu_internal_error(ctx, "tr_send_err_crmu", kModule, 4);
    return tr_queue_crmu(ctx, t->mu_id, instance_of(ctx, row), row.state, 0, 0, t->muid_row, 0);
  };
  const uint16_t result = tu_fsm_run(ctx, kSendErrCrmuFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(signal_error(ctx));
      case 2: return tu_fsm_next(queue_state());
      case 3: return tu_fsm_done(TR_EX_CRMU);
      case 4: return tu_fsm_done(TR_EX_CMUQ_FULL);
      case 5: return tu_fsm_done(TR_EX_CONV_LOST);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_send_err_remu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  const auto queue_remu = [&] {
    const uint16_t retry = retry_of(ctx, tu_error_action(ctx, TU_REMU_SENDING));
    if (t->mu_id == 0) return tr_queue_remu(ctx, 0, 0, retry, t->muid_row);
    return tr_queue_remu(ctx, t->mu_id, instance_of(ctx, inspect(ctx)), retry, t->muid_row);
  };
  const uint16_t result = tu_fsm_run(ctx, kSendErrRemuFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(signal_error(ctx));
      case 2: return tu_fsm_next(queue_remu());
      case 3: return tu_fsm_done(TR_EX_REMU_UNRECOGNISED);
      case 4: return tu_fsm_done(TR_EX_CMUQ_FULL);
      case 5: return tu_fsm_done(TR_EX_CONV_LOST);
      case 6: return tu_fsm_done(TR_EX_REMU_SUSPENDED);
      case 7: return tu_fsm_done(TR_EX_REMU_TERMINATED);
      case 8: return tu_fsm_done(TR_EX_REMU_NO_MU_ID);
      case 9: return tu_fsm_done(TR_EX_REMU_REFUSED);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_remu_sp_tm(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  uint16_t retry = 0;
  const uint16_t result = tu_fsm_run(ctx, kRemuSuspTermFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(susp_term_error_action(ctx, retry));
      case 2: return tu_fsm_next(tr_discard_marked(ctx, kMarkerDiscarded));
      case 3: return tu_fsm_next(suspend_or_retry_2(ctx, retry));
      case 4: return tu_fsm_next(tr_muid_reg(ctx, kSuspended));
      case 5: return tu_fsm_next(tr_muid_reg(ctx, kTerminated));
      case 6: return tu_fsm_next(tr_queue_remu(ctx, t->mu_id, instance_of(ctx, inspect(ctx)), retry, t->muid_row));
      case 7: tr_log_ended(ctx, kRemuSuspTerm, r); return tu_fsm_done(TR_EX_REMU_SP_TM_DONE);
      case 8: return tu_fsm_done(TR_EX_REMU_SP_TM_DONE);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_err_sptm_remu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  uint16_t retry = 0;
  const uint16_t result = tu_fsm_run(ctx, kErrSptmRemuFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(signal_error(ctx));
      case 2: return tu_fsm_next(susp_term_error_action(ctx, retry));
      case 3: return tu_fsm_next(tr_remu_sp_tm(ctx, TR_EX_START));
      case 4: return tu_fsm_next(tr_discard_marked(ctx, kMarkerDiscarded));
      case 5: return tu_fsm_next(suspend_or_retry_2(ctx, retry));
      case 6: return tu_fsm_next(tr_muid_reg(ctx, kSuspended));
      case 7: return tu_fsm_next(tr_muid_reg(ctx, kTerminated));
      case 8: return tu_fsm_next(tr_queue_remu(ctx, t->mu_id, instance_of(ctx, inspect(ctx)), retry, t->muid_row));
      case 9: return tu_fsm_done(TR_EX_CMUQ_FULL);
      case 10: return tu_fsm_done(TR_EX_SPTM_REMU_DONE);
      case 11: return tu_fsm_done(TR_EX_CONV_LOST);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
