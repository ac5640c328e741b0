// The partner's error report (REMU) with its condition report:
// DS_SEND_REMU_HANDLER decides whether the REMU is acted on at all, takes
// the error action and sends the distribution down one road; the road is
// data (kRoad: this side's state of the MU_ID against the error action).
//
//   1 --1--> 14 registry check: resynchronisation pending (40652), asked
//               for (X'085D0005', or X'085D0001'/X'085D0002' with a date
//               and time other than the last reset's: 40507), or on --223-->
//   2 log (40618 / 40638) --2 (a distribution linked)--> 3 instance
//               --405--> 4 state --409..412--> 5..8 error action --> 9 road
//   2 --4 (none linked)--> 12 state: PURGED ignored, NOT ASSIGNED holds the
//               connection (40501)
//   9 --21--> 205, --20--> 20 (the closing control MU found the queue full)
//
// DS_SEND_CHECK_CONV_FAIL drops a REMU that only repeats a conversation
// failure this side saw itself (40); DS_SEND_QUERY_ON_REMU asks the partner
// with a CQMU; DS_SEND_RETRY_ON_REMU purges the MU_ID, makes the
// distribution new and answers with a PRMU.
#include <array>
#include <cstring>
#include <iterator>

#include "mora/co/log.h"
#include "mora/co/msg/sender_replies.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kModule = "ng/mrxtsrem";
constexpr const char* kHandler = "DS_SEND_REMU_HANDLER";
constexpr const char* kQuery = "DS_SEND_QUERY_ON_REMU";
constexpr const char* kRetry = "DS_SEND_RETRY_ON_REMU";
constexpr uint16_t kRepeated = 40;

enum : uint16_t {
  A_LOG = 1, A_INSTANCE = 2, A_HANDLED = 3, A_STATE = 5, A_ERROR_ACTION = 7, A_CONV_FAIL = 8, A_TERMINATE = 9,
  A_QUERY = 10, A_RETRY = 11, A_TERMINATE_LIMIT = 13, A_FAILED = 14, A_UNASSIGNED = 15, A_UNASSIGNED_DONE = 16,
  A_REGISTRY = 17,
};
// The road by this side's state of the MU_ID (the handler state where its
// error action arrives) and the error action: 35, 36, 37, 38, 40 (a
// repeated conversation failure); 0 none.
constexpr uint16_t kActions[] = {TU_ACT_NOT_RETRIABLE, TU_ACT_RETRY, TU_ACT_RETRY_MID_MU, TU_ACT_RETRY_EXHAUSTED,
                                 kRepeated};
struct RoadRow {
  uint16_t state;
  std::array<uint16_t, 5> action;
};
constexpr RoadRow kRoad[] = {
    {5, {A_TERMINATE, A_RETRY, A_QUERY, A_TERMINATE_LIMIT, 0}},                           // TRANSFER PENDING
    {6, {A_TERMINATE, A_RETRY, A_HANDLED, A_TERMINATE_LIMIT, 0}},                         // CQMU PENDING
    {7, {A_TERMINATE, A_TERMINATE_LIMIT, A_TERMINATE_LIMIT, A_TERMINATE_LIMIT, A_HANDLED}},  // TERMINATION PENDING
    {8, {A_TERMINATE, A_RETRY, A_QUERY, A_TERMINATE_LIMIT, A_HANDLED}},                   // RETRY PENDING
};
constexpr TU_FSM_ROW kFixedRows[] = {
    {1, 1, 14, A_REGISTRY},   {14, 223, 2, A_LOG},       {14, 224, 1, A_HANDLED},   {2, 2, 3, A_INSTANCE},
    {2, 4, 12, A_STATE},      {3, 405, 4, A_STATE},      {3, 406, 1, A_HANDLED},    {4, 409, 5, A_ERROR_ACTION},
    {4, 410, 6, A_ERROR_ACTION}, {4, 411, 7, A_CONV_FAIL}, {4, 412, 8, A_CONV_FAIL}, {4, 413, 1, A_HANDLED},
    {9, 20, 1, A_FAILED},     {9, 21, 1, A_HANDLED},     {12, 408, 13, A_UNASSIGNED}, {12, 414, 1, A_HANDLED},
    {13, 2, 1, A_UNASSIGNED_DONE}, {13, 3, 1, A_UNASSIGNED_DONE},
};
constexpr size_t road_cells() {
  size_t n = 0;
  for (const RoadRow& r : kRoad)
    for (uint16_t a : r.action) n += a != 0;
  return n;
}
constexpr size_t kRows = std::size(kFixedRows) + road_cells();
constexpr std::array<TU_FSM_ROW, kRows> handler_rows() {
  std::array<TU_FSM_ROW, kRows> rows{};
  size_t n = 0;
  for (const TU_FSM_ROW& r : kFixedRows) rows[n++] = r;
  for (const RoadRow& r : kRoad)
    for (size_t c = 0; c < std::size(kActions); ++c)
      if (r.action[c] != 0)
        rows[n++] = {r.state, kActions[c], static_cast<uint16_t>(r.action[c] == A_HANDLED ? 1 : 9), r.action[c]};
  return rows;
}
constexpr std::array<TU_FSM_ROW, kRows> kHandlerRows = handler_rows();
constexpr TU_FSM kHandlerFsm{kHandler, kHandlerRows, 14};

constexpr TU_FSM_ROW kConvFailRows[] = {
    {1, 1, 2, 1}, {2, 40, 3, 2}, {2, 41, 4, 3}, {3, 2, 1, 4},
    {4, 35, 1, 5}, {4, 36, 1, 7}, {4, 37, 1, 6}, {4, 38, 1, 8},
};
constexpr TU_FSM kConvFailFsm{"DS_SEND_CHECK_CONV_FAIL", kConvFailRows, 4};

constexpr TU_FSM_ROW kQueryRows[] = {{1, 1, 3, 2}, {3, 17, 4, 3}, {4, 2, 1, 4}, {4, 3, 1, 5}};
constexpr TU_FSM kQueryFsm{kQuery, kQueryRows, 4};

constexpr TU_FSM_ROW kRetryRows[] = {{1, 1, 2, 1}, {2, 17, 3, 2}, {3, 9, 5, 5}, {3, 10, 5, 5}, {5, 2, 1, 6}, {5, 3, 1, 3}};
constexpr TU_FSM kRetryFsm{kRetry, kRetryRows, 5};

using namespace ts_fsm;

constexpr uint32_t kResynchAsked = 0x085D0005, kResynchOld = 0x085D0001, kResynchDated = 0x085D0002;

// Whether a REMU of sense X'085D0001' or X'085D0002' asks for a
// resynchronisation: its third supplemental report is a date and time
// other than the last reset's (to the hundredth, the zone not compared).
bool dated_asks(CO_CTX ctx, const TU_MUID_REG& reg) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  TU_DATE_TIME dt{};
  if (w->supp_report_count < 3 || ts_get_datetime(ctx, w->supp_reports[2], w->supp_report_lengths[2], &dt) != 0) {
    co_log2(ctx, KVXTC175W, nullptr, CO_MSG_LOG, nullptr, "%s|%04hx|%04hx", TsConnName(ctx).text, ts_hi(t->sense),
            ts_lo(t->sense));
    return false;
  }
  TU_DATE_TIME last{};
  std::memcpy(&last, reg.resynch, sizeof last);
  return tu_comp_time(ctx, &dt, &last) != 0;
}

uint16_t registry_check(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  t->loaded_elid = t->muid_row >= 0 ? tu_muid_rows(t->mus)[t->muid_row].sl_elid : TU_NONE16;
  t->loaded_len = 0;
  TU_MUID_REG reg{};
  tu_muid_reg_insp(ctx, t->conn, t->dir, t->dir_sem, &reg);
  if (reg.flags & (MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING)) {
    co_log2(ctx, KVXTC207I, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%04hx|%04hx", TsConnName(ctx).text,
            static_cast<long>(t->mu_id), ts_hi(t->sense), ts_lo(t->sense));
    return 224;
  }
  bool resynch = t->sense == kResynchAsked;
  if (t->sense == kResynchOld || t->sense == kResynchDated) {
    resynch = dated_asks(ctx, reg);
    if (!resynch && t->sense == kResynchDated) tu_hold_tx(ctx, t->conn, TU_HOLD_TIMED);
  }
  if (!resynch) return 223;
  co_log2(ctx, KVXTC061W, nullptr, CO_MSG_LOG, nullptr, "%s", TsConnName(ctx).text);
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, MU_REG_RESYNCH_PENDING, 0, nullptr);
  return 224;
}

uint16_t log_remu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 4, TRC_TC, "ts_remu_handler", "REMU received : conn %hu MU_ID %ld : Sense code %lx", t->conn,
          static_cast<long>(t->mu_id), static_cast<unsigned long>(t->sense));
  if (t->mu_id == 0) {
    co_log2(ctx, KVXTC172W, nullptr, CO_MSG_LOG, nullptr, "%04hx|%04hx|%s", ts_hi(t->sense), ts_lo(t->sense),
            TsConnName(ctx).text);
    return TS_IN_NONE_THERE;
  }
  co_log2(ctx, KVXTC193I, nullptr, CO_MSG_LOG, nullptr, "%04hx|%04hx|%s|%ld|%hd", ts_hi(t->sense),
          ts_lo(t->sense), TsConnName(ctx).text, static_cast<long>(t->mu_id), t->instance);
  if (t->muid_row < 0) return TS_IN_NONE_THERE;
  t->tx_index = ts_row(ctx).tx_index;
  return t->tx_index < 0 ? TS_IN_NONE_THERE : TS_IN_CMUQ_DONE;
}

uint16_t state(CO_CTX ctx) { return tu_task(ctx)->mu_id == 0 ? 414 : ts_mu_id_reg(ctx, 401); }

// The distribution's entry loaded and the error action of the REMU taken.
uint16_t error_action(CO_CTX ctx) {
  ts_load_row_entry(ctx, ts_row(ctx), "ts_remu_handler");
  return tu_error_action(ctx, TU_REMU_RECEIVED);
}

uint16_t unassigned(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  t->sense = 0x10180002;
  t->rpt_info_len = 0;
  co_log2(ctx, KVXTC055W, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", TsConnName(ctx).text, static_cast<long>(t->mu_id));
  return tu_hold_tx(ctx, t->conn, TU_HOLD_SENDER) == 0 ? TS_IN_CMUQ_DONE : 3;
}

}  // namespace

uint16_t ts_remu_handler(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  if (input == TS_IN_START) ts_row_again(ctx);
  const uint16_t result = tu_fsm_run(ctx, kHandlerFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case A_REGISTRY: return next(registry_check(ctx));
      case A_LOG: return next(log_remu(ctx));
      case A_INSTANCE: return next(ts_mu_id_reg(ctx, 404));
      case A_HANDLED: return done(TS_IN_REMU_DONE);
      case A_STATE: return next(state(ctx));
      case A_ERROR_ACTION: return next(error_action(ctx));
      case A_CONV_FAIL: return next(ts_chk_conv_fail(ctx, 1));
      case A_TERMINATE:
      case A_TERMINATE_LIMIT: return next(ts_term_dist(ctx, TS_TERMINATE));
      case A_QUERY: return next(ts_query_on_remu(ctx, 1));
      case A_RETRY: return next(ts_retry_on_remu(ctx, 1));
      case A_FAILED: return done(TS_REACT_FAILED);
      case A_UNASSIGNED: return next(unassigned(ctx));
      case A_UNASSIGNED_DONE: return ended(ctx, kHandler, r, TS_IN_REMU_DONE);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_chk_conv_fail(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kConvFailFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(ts_dup_conv_rpt(ctx));
      case 2: return next(TS_IN_CMUQ_DONE);
      case 3: return next(error_action(ctx));
      case 4: return done(kRepeated);
      case 5:
      case 6:
      case 7:
      case 8: return done(r.input);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_dup_conv_rpt(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if (t->sense != TU_SENSE_RESOURCE) {
    co_trc2(ctx, 3, TRC_TC, "ts_dup_conv_rpt", "REMU does not report conversation failure : %lx",
            static_cast<unsigned long>(t->sense));
    return co_trc_fn_.ret(41);
  }
  co_trc2(ctx, 3, TRC_TC, "ts_dup_conv_rpt", "REMU reports conversation failure : %lx",
          static_cast<unsigned long>(t->sense));
  const TU_MUID_ROW row = ts_row(ctx);
  if (row.state != MU_TERMINATION_PENDING && row.state != MU_RETRY_PENDING)
    tu_internal_error(ctx, "ts_dup_conv_rpt", kModule, 1);
  return co_trc_fn_.ret(row.send_mark != 0 ? kRepeated : 41);
}

uint16_t ts_query_on_remu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kQueryFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 2: return next(ts_mu_id_reg(ctx, 410));
      case 3: return next(ts_queue_cqmu(ctx));
      case 4: return ended(ctx, kQuery, r, TS_REACT_DONE);
      case 5: return ended(ctx, kQuery, r, TS_REACT_FAILED);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_retry_on_remu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kRetryFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return next(ts_purge_as_new(ctx));
      case 2: return next(9);
      case 5: return next(ts_queue_prmu(ctx));
      case 6: return ended(ctx, kRetry, r, TS_REACT_DONE);
      case 3: return ended(ctx, kRetry, r, TS_REACT_FAILED);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
