// The exception machines of a DMU that cannot be sent whole. Each gives the
// distribution back to its transmission list (retain), moves its MU_ID to
// where it waits for the partner's next word on it, and tells the builder
// whether the conversation goes on.
//
// Clean-up (DS_SEND_CLEANUP_EXCEPT): error action of the sense code, then in
//   this order: retained, MU_ID TERMINATION PENDING (35, 38) or RETRY PENDING
//   (36, 37), a SEMU with the sense code queued: 25, or 20 when the queue is
//   full (40496).
// Encode (DS_SEND_DMU_ENCODE_EXCEPT): a segment was handed over already, so
//   Send_Error first, then the clean-up:
//     Send_Error   cleanup 25   cleanup 20
//     5 done       22           20
//     7 partner's  7            20
//     26 28 29 32  6            6       (32: the partner deallocated
//     27 SVC       8            20       normally; the conversation is gone)
//   every path logs 40496.
// Protocol error (DS_SEND_DMU_PROTOCOL_ERROR): retained with the connection
//   held (type 2), TERMINATION PENDING, 8; no Send_Error, no SEMU.
// Program error received (DS_SEND_PROG_ERROR_RECEIVED): retained, RETRY
//   PENDING, 7; no Send_Error, no SEMU.
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kCleanup = "DS_SEND_CLEANUP_EXCEPT";
constexpr const char* kEncode = "DS_SEND_DMU_ENCODE_EXCEPT";
constexpr const char* kProtocol = "DS_SEND_DMU_PROTOCOL_ERROR";
constexpr const char* kProgram = "DS_SEND_PROG_ERROR_RECEIVED";

constexpr TU_FSM_ROW kCleanupRows[] = {
    {1, 1, 2, 1},  {2, 35, 3, 2}, {2, 36, 4, 2}, {2, 37, 4, 2}, {2, 38, 3, 2}, {3, 13, 5, 4},
    {3, 14, 5, 4}, {4, 13, 5, 3}, {4, 14, 5, 3}, {5, 17, 6, 6}, {6, 2, 1, 7},  {6, 3, 1, 8},
};
constexpr TU_FSM kCleanupFsm{kCleanup, kCleanupRows, 6};

constexpr TU_FSM_ROW kEncodeRows[] = {
    {1, 1, 2, 1},  {2, 5, 3, 2},  {2, 7, 5, 2},  {2, 26, 4, 2}, {2, 27, 6, 2}, {2, 28, 4, 2},
    {2, 29, 4, 2}, {2, 32, 4, 2}, {3, 20, 1, 4}, {3, 25, 1, 3}, {4, 20, 1, 5}, {4, 25, 1, 5},
    {5, 20, 1, 4}, {5, 25, 1, 6}, {6, 20, 1, 4}, {6, 25, 1, 7},
};
constexpr TU_FSM kEncodeFsm{kEncode, kEncodeRows, 6};

// The two machines without a Send_Error or a SEMU share their form: retain
// (any of 13 to 16), set the MU_ID state, end.
constexpr TU_FSM_ROW kProtocolRows[] = {
    {1, TS_IN_PROTOCOL_ERROR, 2, 1}, {2, 13, 3, 2}, {2, 14, 3, 2}, {2, 15, 3, 2}, {2, 16, 3, 2}, {3, 17, 1, 3},
};
constexpr TU_FSM kProtocolFsm{kProtocol, kProtocolRows, 3};
constexpr TU_FSM_ROW kProgramRows[] = {
    {1, TS_IN_PROGRAM_ERROR, 2, 1}, {2, 13, 3, 2}, {2, 14, 3, 2}, {2, 15, 3, 2}, {2, 16, 3, 2}, {3, 17, 1, 3},
};
constexpr TU_FSM kProgramFsm{kProgram, kProgramRows, 3};

// MU_ID events of the registry machine.
enum : uint16_t { kTerminationPending = 411, kRetryPending = 412 };

using namespace ts_fsm;

// Action 6 of the clean-up: the row's sense code, then the SEMU of the
// MU_ID's instance queued linked to its row.
uint16_t queue_semu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  TU_MUID_ROW image{};
  image.sense = t->sense;
  tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, MU_UPD_SENSE, &image);
  TU_MUID_ROW row{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
  ts_build_semu(ctx, t->mu_id, row.instance, t->sense);
  return tu_cmuq_write(ctx, t->conn, t->dir, t->dir_sem, 0, w->cmu_length, w->cmu_buffer, t->muid_row);
}

// Retain, state, end: the protocol error and the program error received.
uint16_t retain_then_state(CO_CTX ctx, const TU_FSM& m, uint16_t input, uint16_t retain, uint16_t event,
                           uint16_t result) {
  return tu_fsm_run(ctx, m, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(ts_retain_dist(ctx, retain));
      case 2: return next(ts_mu_id_reg(ctx, event));
      case 3: return ended(ctx, m.name, r, result);
      default: return std::nullopt;
    }
  });
}

}  // namespace

uint16_t ts_clean_except(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kCleanupFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(tu_error_action(ctx, TU_SEMU_SENDING));
      case 2: return next(ts_retain_dist(ctx, TS_RETAIN));
      case 3: return next(ts_mu_id_reg(ctx, kRetryPending));
      case 4: return next(ts_mu_id_reg(ctx, kTerminationPending));
      case 6: return next(queue_semu(ctx));
      case 7: return done(TS_IN_EXCEPTION_HANDLED);
      case 8: return ended(ctx, kCleanup, r, TS_IN_ABORT);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_dmu_enc_excpt(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kEncodeFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(tu_send_error(ctx));
      case 2: return next(ts_clean_except(ctx, TS_IN_START));
      case 3: return ended(ctx, kEncode, r, TS_IN_NOT_SENT);
      case 4: return ended(ctx, kEncode, r, TS_IN_ABORT);
      case 5: return ended(ctx, kEncode, r, TU_EV_CONV_FAILURE);
      case 6: return ended(ctx, kEncode, r, TU_EV_PROGRAM_ERROR);
      case 7: return ended(ctx, kEncode, r, TU_EV_PROTOCOL_ERROR);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_dmu_prot_err(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(
      retain_then_state(ctx, kProtocolFsm, input, TS_RETAIN_HOLD, kTerminationPending, TU_EV_PROTOCOL_ERROR));
}

uint16_t ts_p_err_rcvd(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  return co_trc_fn_.ret(retain_then_state(ctx, kProgramFsm, input, TS_RETAIN, kRetryPending, TU_EV_PROGRAM_ERROR));
}
