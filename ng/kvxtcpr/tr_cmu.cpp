// The handlers of the control MUs the sender sends besides its
// distributions (modules mrxtrexp and mrxtrcmu). The pre-parse has put the
// unit's MU_ID, instance and sense code (an RRMU: its date-time) into the
// task; each handler answers through the connection's CMU queue and keeps
// the MU_ID registry up to date. 44: dealt with; 45: no answer queued.
//
// While the registry waits for a resynchronisation (its flag bit 0) a CQMU
// or SEMU naming an MU_ID gets the refusal REMU 0x085D0005 with retry
// action 2, a PRMU nothing; all three log KVXTC089E.
//
//   CQMU  instance older: no answer; else a CRMU with the MU_ID's state, a
//         SUSPENDED one with its received position (TERMINATED when the
//         position cannot be read)
//   PRMU  SUSPENDED: discard (marker 2) and purge; COMPLETED, TERMINATED:
//         purge; IN TRANSIT, not received: KVXTC017W; PURGED: nothing
//   SEMU  without MU_ID: KVXTC016W only; never received: registered
//         TERMINATED; SUSPENDED: by the error action, not retriable (or the
//         position unreadable) discard (marker 3) and TERMINATED, retriable
//         in mid-MU the position; a CRMU with the state in every case
//   RRMU  refused (KVXTC117W) while two conversations are open; entries
//         left: their CRMUs, at most MAX CRMU; all purged: the registry
//         reset to the RRMU's next MU_ID and a RAMU (KVXTC065I)
#include <algorithm>
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/common/tu_mu.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kModule = "ng/mrxtrcmu";

enum : uint16_t {
  kResynchRequired = 47,
  kNoMuId = 1081,
  kPositionRead = 9,
  kPositionUnreadable = 10,
  // registry events
  kInspect = 401, kInstanceTest = 404, kPurge = 414, kTerminate = 416,
  kInTransit = 403, kNotReceived = 407, kSuspended = 413, kPurged = 414, kCompleted = 415, kTerminated = 416,
  kNewer = 417, kEqual = 418, kOlder = 419,
};
constexpr int16_t kMarkerPurged = 2, kMarkerDiscarded = 3;
constexpr uint16_t kRefusalRetry = 2;

constexpr TU_FSM_ROW kCqmuRows[] = {
    {1, 1, 2, 1},          {2, kResynchRequired, 5, 10}, {2, kNewer, 3, 2},      {2, kEqual, 3, 2},
    {2, kOlder, 1, 3},     {3, kInTransit, 5, 5},        {3, kNotReceived, 5, 5}, {3, kSuspended, 4, 8},
    {3, kPurged, 5, 5},    {3, kCompleted, 5, 5},        {3, kTerminated, 5, 5},  {4, kPositionRead, 5, 5},
    {4, kPositionUnreadable, 5, 9}, {5, TU_CMUQ_DONE, 1, 3}, {5, TU_CMUQ_FULL, 1, 4},
};
constexpr TU_FSM kCqmuFsm{"DS_RCV_CQMU_HANDLER", kCqmuRows, 5};

constexpr TU_FSM_ROW kPrmuRows[] = {
    {1, 1, 2, 1},          {2, kResynchRequired, 1, 7}, {2, kInTransit, 1, 6},  {2, kNotReceived, 1, 6},
    {2, kSuspended, 3, 2}, {2, kPurged, 1, 4},          {2, kCompleted, 4, 3},  {2, kTerminated, 4, 3},
    {3, TR_EX_DISCARDED, 4, 3}, {3, TR_EX_DISCARDED_CLOSE_FAILED, 4, 3},        {4, TU_EV_DONE, 1, 4},
};
constexpr TU_FSM kPrmuFsm{"DS_RCV_PRMU_HANDLER", kPrmuRows, 4};

constexpr TU_FSM_ROW kSemuRows[] = {
    {1, 1, 2, 1},           {2, kResynchRequired, 8, 10}, {2, kNewer, 3, 2},     {2, kEqual, 3, 2},
    {2, kOlder, 1, 3},      {2, kNoMuId, 1, 3},           {3, kInTransit, 8, 6}, {3, kNotReceived, 7, 5},
    {3, kSuspended, 4, 7},  {3, kPurged, 8, 6},           {3, kCompleted, 8, 6}, {3, kTerminated, 8, 6},
    {4, TU_ACT_NOT_RETRIABLE, 6, 8}, {4, TU_ACT_RETRY_MID_MU, 5, 9},
    {5, kPositionRead, 8, 6}, {5, kPositionUnreadable, 6, 8},
    {6, TR_EX_DISCARDED, 7, 5}, {6, TR_EX_DISCARDED_CLOSE_FAILED, 7, 5},
    {7, TU_EV_DONE, 8, 6},  {8, TU_CMUQ_DONE, 1, 3},      {8, TU_CMUQ_FULL, 1, 4},
};
constexpr TU_FSM kSemuFsm{"DS_RCV_SEMU_HANDLER", kSemuRows, 8};

using Outcome = TU_FSM_OUTCOME;
using Perform = std::optional<Outcome>;

struct Position {
  uint16_t last_struct = 0;
  uint32_t last_byte = 0;
};

const char* conn_name(CO_CTX ctx, char (&name)[17]) { return tu_conn_name(ctx, tu_task(ctx)->conn, name); }

TU_MUID_ROW inspect(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW row{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &row);
  return row;
}

bool resynch_required(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  uint16_t flags = 0;
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, 0, 0, &flags);
  if ((flags & MU_REG_RESET_PENDING) == 0) return false;
  char name[17];
  co_log2(ctx, KVXTC089E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%ld|%ld", conn_name(ctx, name),
          tr_mu_kind_name(tr_tws(ctx)->mu_kind), static_cast<long>(t->mu_id), static_cast<long>(t->instance));
  return true;
}

// The registry check: 47 while a resynchronisation is due, else the event
// of `then` (the instance test, or the PRMU's inspection).
uint16_t registry_check(CO_CTX ctx, uint16_t then) {
  return resynch_required(ctx) ? uint16_t{kResynchRequired} : tr_muid_reg(ctx, then);
}

// A held element is only a copy; the position of another one is read from
// the secure list.
void hold_none_but(CO_CTX ctx, uint16_t elid) {
  TU_TASK* t = tu_task(ctx);
  if (t->loaded_elid == elid) return;
  t->loaded_elid = TU_NONE16;
  t->loaded_len = 0;
}

// The received position of the MU_ID's element: 9, or 10 when it could
// not be read.
uint16_t read_position(CO_CTX ctx, Position& p) {
  const TU_MUID_ROW row = inspect(ctx);
  if (row.sl_elid == TU_NONE16) return kPositionUnreadable;
  hold_none_but(ctx, row.sl_elid);
  return tu_last_stuff_rcvd(ctx, row.sl_elid, &p.last_struct, &p.last_byte) == 0 ? kPositionRead
                                                                                 : kPositionUnreadable;
}

// A CRMU of the entry's state (or `state` when given) for the unit's MU_ID,
// with the position a SUSPENDED state carries.
uint16_t crmu_for_entry(CO_CTX ctx, const Position& p, uint16_t state = 0) {
  TU_TASK* t = tu_task(ctx);
  const TU_MUID_ROW row = inspect(ctx);
  const int16_t instance = row.instance > 0 ? row.instance : t->instance;
  if (state == 0) state = row.state;
  const bool at = state == MU_SUSPENDED;
  return tr_queue_crmu(ctx, t->mu_id, instance, state, at ? p.last_struct : 0, at ? p.last_byte : 0, t->muid_row, 0);
}

// The refusal while a resynchronisation is due.
uint16_t refusal_remu(CO_CTX ctx) {
  tr_build_snacr(ctx, TR_SENSE_RESYNCH_REQUIRED, nullptr, 0, nullptr, 0, nullptr, 0);
  return tr_queue_remu(ctx, 0, 0, kRefusalRetry, -1);
}

// Action 7 of the SEMU: the suspended distribution's element held, then
// what the reported sense code asks.
uint16_t semu_error_action(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const TU_MUID_ROW row = inspect(ctx);
  t->loaded_len = SL_MAX_LEN;
  tu_sl_getelt(ctx, t->sl_q, t->entry_buf, &t->loaded_len, row.sl_elid, &t->loaded_togen);
  t->loaded_elid = row.sl_elid;
  return tu_error_action(ctx, TU_SEMU_RECEIVED);
}

uint16_t semu_first(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 4, TRC_TC, "tr_semu_handler", "SEMU received : conn %hu MU_ID %ld : Sense code %lx", t->conn,
          static_cast<long>(t->mu_id), static_cast<unsigned long>(t->sense));
  const auto high = static_cast<uint16_t>(t->sense >> 16), low = static_cast<uint16_t>(t->sense);
  char name[17];
  if (t->mu_id == 0) {
    co_log2(ctx, KVXTC016W, nullptr, CO_MSG_LOG, nullptr, "%04hx|%04hx|%s", high, low, conn_name(ctx, name));
    return kNoMuId;
  }
  co_log2(ctx, KVXTC192W, nullptr, CO_MSG_LOG, nullptr, "%04hx|%04hx|%s|%ld|%hd", high, low,
          conn_name(ctx, name), static_cast<long>(t->mu_id), t->instance);
  return registry_check(ctx, kInstanceTest);
}

// The 20 reset values of the registry head from an RRMU's date-time.
void reset_values(const TU_DATE_TIME& dt, uint8_t out[20]) {
  std::memset(out, 0, 20);
  std::memcpy(out, &dt, sizeof dt);
}

// Step 3 of the RRMU: a CRMU for every entry not PURGED, at most MAX CRMU
// of them (one when it is 0), under the direction semaphore. Whether one
// was due; `result` 45 when one could not be queued.
bool crmus_of_entries(CO_CTX ctx, uint16_t& result) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  const uint16_t most = std::max<uint16_t>(t->ctl->conns[t->conn].max_crmu, 1);
  const TU_MUID_ROW* rows = tu_muid_rows(t->mus);
  uint16_t count = 0;
  bool due = false;
  tu_sem_take(ctx, t->dir_sem, "tr_rrmu_handler");
  for (int32_t i = t->mus->reg[t->conn][t->dir].head; i >= 0 && count < most; i = rows[i].next) {
    const TU_MUID_ROW& row = rows[i];
    if (row.state == MU_NOT_ASSIGNED) tu_internal_error(ctx, "tr_rrmu_handler", kModule, 1);
    if (row.state == MU_PURGED) continue;
    due = true;
    Position p;
    if (row.state == MU_SUSPENDED) {
      t->loaded_elid = TU_NONE16;
      t->loaded_len = 0;
      if (tu_last_stuff_rcvd(ctx, row.sl_elid, &p.last_struct, &p.last_byte) != 0) {
        result = TR_CMU_NOT_ANSWERED;
        break;
      }
    }
    if (tr_queue_crmu(ctx, row.mu_id, row.instance, row.state, p.last_struct, p.last_byte, i, 1) != TU_CMUQ_DONE) {
      result = TR_CMU_NOT_ANSWERED;
      break;
    }
    ++count;
  }
  tu_sem_give(ctx, t->dir_sem, "tr_rrmu_handler");
  return due;
}

}  // namespace

uint16_t tr_cqmu_handler(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  if (input == TR_EX_START) tu_muid_row_again(ctx);
  Position p;
  const uint16_t result = tu_fsm_run(ctx, kCqmuFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(registry_check(ctx, kInstanceTest));
      case 2: return tu_fsm_next(tr_muid_reg(ctx, kInspect));
      case 3: return tu_fsm_done(TR_CMU_DONE);
      case 4: return tu_fsm_done(TR_CMU_NOT_ANSWERED);
      case 5: return tu_fsm_next(crmu_for_entry(ctx, p));
      case 8: return tu_fsm_next(read_position(ctx, p));
      case 9: return tu_fsm_next(crmu_for_entry(ctx, p, MU_TERMINATED));
      case 10: return tu_fsm_next(refusal_remu(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_prmu_handler(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  if (input == TR_EX_START) tu_muid_row_again(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t result = tu_fsm_run(ctx, kPrmuFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(registry_check(ctx, kInspect));
      case 2: return tu_fsm_next(tr_discard_marked(ctx, kMarkerPurged));
      case 3: return tu_fsm_next(tr_muid_reg(ctx, kPurge));
      case 4: return tu_fsm_done(TR_CMU_DONE);
      case 6: {
        char name[17];
        co_log2(ctx, KVXTC017W, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", conn_name(ctx, name),
                static_cast<long>(t->mu_id));
        return tu_fsm_done(TR_CMU_DONE);
      }
      case 7: return tu_fsm_done(TR_CMU_DONE);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_semu_handler(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  if (input == TR_EX_START) tu_muid_row_again(ctx);
  Position p;
  const uint16_t result = tu_fsm_run(ctx, kSemuFsm, input, [&](const TU_FSM_ROW& r) -> Perform {
    switch (r.action) {
      case 1: return tu_fsm_next(semu_first(ctx));
      case 2: return tu_fsm_next(tr_muid_reg(ctx, kInspect));
      case 3: return tu_fsm_done(TR_CMU_DONE);
      case 4: return tu_fsm_done(TR_CMU_NOT_ANSWERED);
      case 5: return tu_fsm_next(tr_muid_reg(ctx, kTerminate));
      case 6: return tu_fsm_next(crmu_for_entry(ctx, p));
      case 7: return tu_fsm_next(semu_error_action(ctx));
      case 8: return tu_fsm_next(tr_discard_marked(ctx, kMarkerDiscarded));
      case 9: return tu_fsm_next(read_position(ctx, p));
      case 10: return tu_fsm_next(refusal_remu(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tr_rrmu_handler(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = &w->tu;
  char name[17];
  conn_name(ctx, name);
  if (t->ctl->conns[t->conn].rcv_conv_count > 1) {
    co_log2(ctx, KVXTC117W, nullptr, CO_MSG_LOG, nullptr, "%s", name);
    return co_trc_fn_.ret(TR_CMU_NOT_ANSWERED);
  }
  uint16_t result = TR_CMU_DONE;
  uint16_t flags = 0;
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, 0, 0, &flags);
  if ((flags & MU_REG_RESET_PENDING) == 0 && crmus_of_entries(ctx, result)) return co_trc_fn_.ret(result);
  uint8_t reset[20];
  reset_values(w->datetime, reset);
  tu_muid_reset(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, reset);
  tr_build_ramu(ctx, &w->cmu_length, w->cmu_buffer, t->mu_id, &w->datetime, w->raw_time, w->raw_time_len);
  if (tu_cmuq_write(ctx, t->conn, t->dir, t->dir_sem, 0, w->cmu_length, w->cmu_buffer, -1) != TU_CMUQ_DONE)
    return co_trc_fn_.ret(TR_CMU_NOT_ANSWERED);
  co_log2(ctx, KVXTC065I, nullptr, CO_MSG_LOG, nullptr, "%s", name);
  return co_trc_fn_.ret(TR_CMU_DONE);
}
