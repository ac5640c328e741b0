// The partner's completion report (CRMU) on one MU_ID of the connection:
// DS_SEND_CRMU_HANDLER sets the partner's state of the MU_ID against this
// side's and runs one reaction, and the four reactions of more than one
// step (purge, release, retry, SEMU).
//
// The matrix (this side's state against the reported one) is kMatrix: one
// row per state of the MU_ID, one action per reported state; kHandlerRows
// is the handler's table built from it.
//
//   1 --1--> 14 resynchronisation pending? --224--> ignored (40651)
//   14 --223--> 2 MU_ID? --39--> ignored (40619)
//   2 --2 (a distribution linked)--> 3 instance --406--> ignored (40478)
//   3 --405--> 4 this side's state --409..413--> 5..9 reported state --> 11
//   2 --4 (none linked)--> 10 this side's state --408/414--> 12 / purge
//   11 --21--> 204, --20--> 20, --38 (retries exhausted)--> terminate
#include <array>
#include <iterator>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sender_replies.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kModule = "ng/mrxtscrm";
constexpr const char* kHandler = "DS_SEND_CRMU_HANDLER";
constexpr const char* kPurge = "DS_SEND_PURGE_ON_CRMU";
constexpr const char* kRelease = "DS_SEND_RELEASE_ON_CRMU";
constexpr const char* kRetry = "DS_SEND_RETRY_ON_CRMU";
constexpr const char* kSemu = "DS_SEND_ISSUE_SEMU_ON_CRMU";

// The handler's actions named by what they do.
enum : uint16_t {
  A_MUID_CHECK = 1, A_INSTANCE = 2, A_HANDLED = 3, A_REPORTED = 4, A_HOLD_DONE = 5, A_OWN_STATE = 6,
  A_IGNORE = 7, A_NOTE = 8, A_RETRY = 9, A_RETRY_START = 10, A_FINISH = 11, A_SEMU = 13, A_NOTE_ASK = 14,
  A_TERMINATE = 15, A_PURGE = 16, A_FAILED = 17, A_HOLD = 18, A_HOLD_FAIL = 20, A_RESEND = 21, A_RESYNCH = 22,
};
// Inputs of the reported states, in the matrix's column order: NOT
// ASSIGNED/RECEIVED, IN TRANSIT, SUSPENDED, TERMINATED, COMPLETED, PURGED.
constexpr uint16_t kReportedInputs[] = {171, 172, 173, 174, 175, 176};
constexpr uint16_t kReportedStates[] = {MU_NOT_ASSIGNED, MU_IN_TRANSIT, MU_SUSPENDED,
                                        MU_TERMINATED,   MU_COMPLETED,  MU_PURGED};

// One row of the matrix: the handler state in which the reported state is
// asked for this side's state, and the action per reported state.
struct MatrixRow {
  uint16_t state;
  std::array<uint16_t, 6> action;
};
constexpr MatrixRow kMatrix[] = {
    {5, {A_RESEND, A_NOTE, A_RETRY, A_RETRY_START, A_FINISH, A_HOLD_FAIL}},                // TRANSFER PENDING
    {6, {A_SEMU, A_NOTE, A_RETRY, A_RETRY_START, A_FINISH, A_HOLD_FAIL}},                  // CQMU PENDING
    {7, {A_SEMU, A_NOTE_ASK, A_TERMINATE, A_TERMINATE, A_FINISH, A_HOLD_FAIL}},            // TERMINATION PENDING
    {8, {A_SEMU, A_NOTE_ASK, A_RETRY, A_RETRY_START, A_FINISH, A_HOLD_FAIL}},              // RETRY PENDING
    {9, {A_HOLD_FAIL, A_HOLD_FAIL, A_RETRY, A_RETRY_START, A_FINISH, A_HOLD_FAIL}},        // SUSPENDED
    {12, {A_HANDLED, A_HOLD, A_HOLD, A_PURGE, A_HOLD, A_HOLD}},                             // NOT ASSIGNED, none linked
};

// Where an action of the matrix goes: a reaction that ran (11), a hold
// raised (13), or the end (1).
constexpr uint16_t after(uint16_t action) {
  switch (action) {
    case A_HANDLED:
    case A_HOLD_FAIL: return 1;
    case A_HOLD: return 13;
    default: return 11;
  }
}

constexpr TU_FSM_ROW kFixedRows[] = {
    {1, 1, 14, A_RESYNCH},       {14, 223, 2, A_MUID_CHECK}, {14, 224, 1, A_HANDLED},  {2, 2, 3, A_INSTANCE},
    {2, 4, 10, A_OWN_STATE},     {2, 39, 1, A_HANDLED},      {3, 405, 4, A_OWN_STATE}, {3, 406, 11, A_IGNORE},
    {4, 409, 5, A_REPORTED},     {4, 410, 6, A_REPORTED},    {4, 411, 7, A_REPORTED},  {4, 412, 8, A_REPORTED},
    {4, 413, 9, A_REPORTED},     {10, 408, 12, A_REPORTED},  {10, 414, 11, A_PURGE},   {11, 20, 1, A_FAILED},
    {11, 21, 1, A_HANDLED},      {11, 38, 11, A_TERMINATE},  {13, 2, 1, A_HOLD_DONE},  {13, 3, 1, A_FAILED},
};
constexpr size_t kRows = std::size(kFixedRows) + std::size(kMatrix) * 6;

constexpr std::array<TU_FSM_ROW, kRows> handler_rows() {
  std::array<TU_FSM_ROW, kRows> rows{};
  size_t n = 0;
  for (const TU_FSM_ROW& r : kFixedRows) rows[n++] = r;
  for (const MatrixRow& m : kMatrix)
    for (size_t c = 0; c < 6; ++c) rows[n++] = {m.state, kReportedInputs[c], after(m.action[c]), m.action[c]};
  return rows;
}
constexpr std::array<TU_FSM_ROW, kRows> kHandlerRows = handler_rows();
constexpr TU_FSM kHandlerFsm{kHandler, kHandlerRows, 14};

constexpr TU_FSM_ROW kPurgeRows[] = {
    {1, 181, 2, 1}, {1, 182, 3, 5}, {2, 17, 5, 3}, {3, 11, 4, 1},
    {3, 12, 4, 1},  {4, 17, 5, 3},  {5, 2, 1, 2},  {5, 3, 1, 4},
};
constexpr TU_FSM kPurgeFsm{kPurge, kPurgeRows, 5};

constexpr TU_FSM_ROW kReleaseRows[] = {{1, 221, 1, 4}, {1, 222, 2, 1}, {2, 2, 1, 4}, {2, 3, 1, 3}};
constexpr TU_FSM kReleaseFsm{kRelease, kReleaseRows, 2};

constexpr TU_FSM_ROW kRetryRows[] = {
    {1, 33, 2, 1}, {1, 34, 2, 10}, {2, 36, 4, 2}, {2, 37, 3, 3}, {2, 38, 1, 9},
    {3, 17, 1, 7}, {4, 9, 5, 5},   {5, 17, 6, 6}, {6, 2, 1, 7},  {6, 3, 1, 8},
};
constexpr TU_FSM kRetryFsm{kRetry, kRetryRows, 6};

constexpr TU_FSM_ROW kSemuRows[] = {{1, 1, 2, 1}, {2, 2, 3, 2}, {2, 3, 1, 3}, {3, 2, 1, 4}};
constexpr TU_FSM kSemuFsm{kSemu, kSemuRows, 3};

using namespace ts_fsm;

uint16_t resynch_check(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  uint16_t flags = 0;
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, 0, 0, &flags);
  if ((flags & (MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING)) == 0) return 223;
  co_log2(ctx, KVXTC206I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", TsConnName(ctx).text, static_cast<long>(t->mu_id));
  return 224;
}

uint16_t mu_id_check(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  if (t->mu_id == 0) {
    co_log2(ctx, KVXTC173I, nullptr, CO_MSG_LOG, nullptr, "%s", TsConnName(ctx).text);
    return 39;
  }
  if (t->muid_row < 0) return TS_IN_NONE_THERE;
  t->tx_index = ts_row(ctx).tx_index;
  return t->tx_index < 0 ? TS_IN_NONE_THERE : TS_IN_CMUQ_DONE;
}

uint16_t reported(CO_CTX ctx) {
  const uint16_t state = ts_tws(ctx)->rcvr_state;
  for (size_t c = 0; c < std::size(kReportedStates); ++c)
    if (kReportedStates[c] == state) return kReportedInputs[c];
  tu_internal_error(ctx, "ts_crmu_handler", kModule, 1);
}

void log_note(CO_CTX ctx) {
  co_log2(ctx, KVXTC052I, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", TsConnName(ctx).text, tu_task(ctx)->dir);
}

uint16_t resend(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const TU_MUID_ROW row = ts_row(ctx);
  if (row.instance == 1) {
    co_log2(ctx, KVXTC194I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", TsConnName(ctx).text, static_cast<long>(t->mu_id));
    tu_tx_resend(ctx, t->conn, t->dir_sem, row.tx_index);
  } else {
    co_log2(ctx, KVXTC195I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%hd|%hd", TsConnName(ctx).text,
            static_cast<long>(t->mu_id), row.instance, t->instance);
  }
  return ts_rel_on_crmu(ctx, 221);
}

// The partner has the distribution: logged against its request, then
// discarded, purged and answered with a PRMU.
uint16_t finish(CO_CTX ctx) {
  ts_load_row_entry(ctx, ts_row(ctx), "ts_crmu_handler");
  ts_log_delivered(ctx);
  return ts_purge_on_crmu(ctx, 182);
}

uint16_t terminate(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const TU_MUID_ROW row = ts_row(ctx);
  ts_load_row_entry(ctx, row, "ts_crmu_handler");
  t->loaded_len = 0;  // the terminating machine reads the entry afresh
  t->sense = row.sense != 0 ? row.sense : 0x085C0000;
  t->rpt_info_len = 0;
  return ts_term_dist(ctx, TS_TERMINATE);
}

uint16_t hold(CO_CTX ctx, uint16_t message) {
  TU_TASK* t = tu_task(ctx);
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%ld", TsConnName(ctx).text, ts_tws(ctx)->rcvr_state,
          static_cast<long>(t->mu_id));
  return tu_hold_tx(ctx, t->conn, TU_HOLD_SENDER);
}

uint16_t hold_for_unassigned(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  t->sense = 0x10180002;
  t->rpt_info_len = 0;
  return hold(ctx, KVXTC053W) == 0 ? TS_IN_CMUQ_DONE : 3;
}

// The completed distribution dropped: its disposition on record first, so
// that a restart of the chain discards it too. The discard goes on with the
// row's entry as the caller read it for this report (the disposition does
// not change the entry), not with a second read of it.
uint16_t discard_completed(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const TU_MUID_ROW row = ts_row(ctx);
  TU_MUID_ROW image{};
  image.pending_action = 2;
  tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, MU_UPD_PENDING, &image);
  t->tx_index = row.tx_index;
  return ts_discard_dist(ctx, TS_IN_START);
}

// The retry's error action, with the distribution's entry loaded.
uint16_t error_action(CO_CTX ctx, uint16_t origin) {
  ts_load_row_entry(ctx, ts_row(ctx), "ts_retry_on_crmu");
  return tu_error_action(ctx, origin);
}

// Resume from where the partner stopped: the MU_ID SUSPENDED first (its
// entry becomes ready for a restart, taken only with the MU_ID's lock,
// which this task holds), then the restart point written.
uint16_t resume(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint16_t in = ts_mu_id_reg(ctx, 413);
  co::bytes::store16le(t->entry_buf + SL_LAST_STRUCT, t->crmu_last_struct);
  co::bytes::store32le(t->entry_buf + SL_LAST_BYTE, t->crmu_last_byte);
  tu_sl_update(ctx, t->sl_q, t->entry_buf, t->loaded_len, t->loaded_elid);
  return in;
}

uint16_t semu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW row = ts_row(ctx);
  if (row.sense != 0) {
    t->sense = row.sense;
  } else {
    t->sense = row.sense = 0x085C0001;
    tu_muid_update(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, MU_UPD_SENSE, &row);
  }
  t->rpt_info_len = 0;
  ts_build_semu(ctx, t->mu_id, row.instance, t->sense);
  return ts_queue_cmu(ctx, t->muid_row);
}

}  // namespace

uint16_t ts_crmu_handler(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  if (input == TS_IN_START) ts_row_again(ctx);
  const uint16_t result = tu_fsm_run(ctx, kHandlerFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case A_RESYNCH: return next(resynch_check(ctx));
      case A_MUID_CHECK: return next(mu_id_check(ctx));
      case A_INSTANCE: return next(ts_mu_id_reg(ctx, 404));
      case A_OWN_STATE: return next(ts_mu_id_reg(ctx, 401));
      case A_REPORTED: return next(reported(ctx));
      case A_HANDLED:
      case A_HOLD_DONE: return done(TS_IN_CRMU_DONE);
      case A_FAILED: return done(TS_REACT_FAILED);
      case A_IGNORE: return next(ts_rel_on_crmu(ctx, 221));
      case A_NOTE: log_note(ctx); return next(ts_rel_on_crmu(ctx, 221));
      case A_NOTE_ASK: log_note(ctx); return next(ts_rel_on_crmu(ctx, 222));
      case A_RESEND: return next(resend(ctx));
      case A_RETRY: return next(ts_retry_on_crmu(ctx, 33));
      case A_RETRY_START: return next(ts_retry_on_crmu(ctx, 34));
      case A_FINISH: return next(finish(ctx));
      case A_SEMU: return next(ts_semu_on_crmu(ctx, 1));
      case A_TERMINATE: return next(terminate(ctx));
      case A_PURGE: return next(ts_purge_on_crmu(ctx, 181));
      case A_HOLD: return next(hold_for_unassigned(ctx));
      case A_HOLD_FAIL: hold(ctx, KVXTC056E); return done(TS_REACT_FAILED);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_purge_on_crmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kPurgeFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(ts_purge_mu_id(ctx));
      case 2: return done(TS_REACT_DONE);
      case 3: return next(ts_queue_prmu(ctx));
      case 4: return done(TS_REACT_FAILED);
      case 5: return next(discard_completed(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_rel_on_crmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kReleaseFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(ts_queue_cqmu(ctx));
      case 3: return done(TS_REACT_FAILED);
      case 4: return done(TS_REACT_DONE);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_retry_on_crmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kRetryFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(error_action(ctx, TU_CRMU_SP_RCVD));
      case 10: return next(error_action(ctx, TU_CRMU_TM_RCVD));
      case 2: return next(9);
      case 3: return next(resume(ctx));
      case 5: return next(ts_purge_as_new(ctx));
      case 6: return next(ts_queue_prmu(ctx));
      case 7: ts_log_ended(ctx, kRetry, r); return done(TS_REACT_DONE);
      case 8: ts_log_ended(ctx, kRetry, r); return done(TS_REACT_FAILED);
      case 9: return done(TU_ACT_RETRY_EXHAUSTED);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_semu_on_crmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kSemuFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(semu(ctx));
      case 2: ts_log_ended(ctx, kSemu, r); return next(TS_IN_CMUQ_DONE);
      case 3: return done(TS_REACT_FAILED);
      case 4: return done(TS_REACT_DONE);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
