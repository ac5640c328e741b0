// The sender's two turns of a conversation: DS_SEND_RECEIVING (records
// from the partner parsed as control MUs and handed on) and DS_SEND_SENDING
// (queued control MUs, then distributions, as conversation control allows).
//
// Receiving: 1 --1--> 8 stop check --42--> 2 receive --5--> 3 parse
//   3 --201--> 4 CRMU under its MU_ID lock, taken without waiting (a CRMU
//              whose MU_ID another task holds is dropped) --204--> 8
//   3 --202--> 6 REMU: records read until its condition report --206--> 5
//              REMU under its MU_ID lock, waited for --205--> 8
//   the partner's turn (225) or deallocation (32, 6) ends the turn; a REMU
//   without its report before either logs 40617.
// Sending: 1 --1--> 2 ask conversation control
//   2 --191--> 3 control MU --193--> 2 ... --194--> 4 distribution --22/23--> 2
//   2 --192--> 5 control MUs, then the turn ends (225)
//   2 --53--> 6 control MUs, then the conversation ends normally (31)
//   2 --241--> resynchronisation first; 2 --43--> abnormal end (29)
#include "mora/co/log.h"
#include "mora/co/msg/sender.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kModule = "ng/mrxtstop";
constexpr const char* kReceiving = "DS_SEND_RECEIVING";
constexpr const char* kSending = "DS_SEND_SENDING";

// Each row reads state, input, next state, action, and the action's result is the next input. A
// REMU whose condition report is in the second record after it runs 3 --202--> 6 --5--> 7 --207-->
// 6 --5--> 7 --206--> 5 --205--> 8. Input 225 is an ordinary change of turn in state 2 but an
// abnormal end in state 6, where a REMU is still waiting for its report.
constexpr TU_FSM_ROW kReceivingRows[] = {
    {1, 1, 8, 10},   {2, 5, 3, 2},    {2, 6, 1, 3},    {2, 7, 8, 10},   {2, 8, 1, 5},    {2, 32, 1, 3},
    {2, 225, 1, 4},  {3, 56, 1, 5},   {3, 201, 4, 6},  {3, 202, 6, 8},  {3, 203, 2, 11}, {4, 20, 1, 5},
    {4, 204, 8, 10}, {5, 20, 1, 5},   {5, 205, 8, 10}, {6, 5, 7, 9},    {6, 6, 1, 3},    {6, 7, 8, 10},
    {6, 8, 1, 5},    {6, 32, 1, 13},  {6, 225, 1, 12}, {7, 56, 1, 5},   {7, 206, 5, 7},  {7, 207, 6, 8},
    {8, 42, 2, 1},   {8, 43, 1, 5},
};
// The last value equals the highest state number used in the rows, here 8, so a row that adds a
// state has to raise it too.
constexpr TU_FSM kReceivingFsm{kReceiving, kReceivingRows, 8};

// States 3, 5 and 6 run the same action and differ only in what follows once no control MU is left
// (194): 3 goes on to a distribution, 5 gives up the turn, 6 ends the conversation. Input 193
// leads from all three back to state 2.
constexpr TU_FSM_ROW kSendingRows[] = {
    {1, 1, 2, 1},   {2, 43, 1, 5},  {2, 53, 6, 2},  {2, 191, 3, 2}, {2, 192, 5, 2}, {2, 241, 1, 8},
    {3, 6, 1, 6},   {3, 7, 1, 3},   {3, 8, 1, 5},   {3, 20, 1, 5},  {3, 193, 2, 1}, {3, 194, 4, 4},
    {4, 6, 1, 6},   {4, 7, 1, 3},   {4, 8, 1, 5},   {4, 20, 1, 5},  {4, 22, 2, 1},  {4, 23, 2, 1},
    {4, 195, 1, 3}, {5, 6, 1, 6},   {5, 7, 1, 3},   {5, 8, 1, 5},   {5, 20, 1, 5},  {5, 193, 2, 1},
    {5, 194, 1, 3}, {6, 6, 1, 6},   {6, 7, 1, 3},   {6, 8, 1, 5},   {6, 20, 1, 5},  {6, 193, 2, 1},
    {6, 194, 1, 7},
};
constexpr TU_FSM kSendingFsm{kSending, kSendingRows, 6};

using namespace ts_fsm;

// Conversation control is told of the receive before it starts. Its answer is dropped; the next
// input comes from the buffer manager alone.
uint16_t receive(CO_CTX ctx) {
  ts_conv_control(ctx, TS_IN_RECEIVING);
  return tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE);
}

uint16_t parse(CO_CTX ctx) {
  const uint16_t in = ts_parse_cmu(ctx);
  // The entry loaded for earlier work is forgotten here, so that the reaction to this record does
  // not take it for its own.
  tu_task(ctx)->loaded_elid = TU_NONE16;
  tu_task(ctx)->loaded_len = 0;
  return in;
}

uint16_t crmu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  tu_idle_detector(ctx, TU_EV_UNIT_RECEIVED);
  // The hold indicator is acted on before the lock is tried, so a CRMU dropped below still holds
  // the connection.
  ts_conv_control(ctx, w->term_indicator ? TS_IN_HELD : TS_IN_CRMU_NO_HOLD);
  if (w->term_indicator) {
    char name[17];
    co_log2(ctx, KVXTC174W, nullptr, CO_MSG_LOG, nullptr, "%s", tu_conn_name(ctx, t->conn, name));
    tu_hold_tx(ctx, t->conn, TU_HOLD_TIMED);
  }
  // Kept in a local so that the unlock names the MU_ID that was locked, whatever the handler does
  // to the task's field. MU_ID 0 takes no lock; the handler logs and ignores it.
  const int32_t mu_id = t->mu_id;
  if (mu_id != 0 && tu_muid_lock(ctx, t->conn, t->dir, t->dir_sem, mu_id, 0) != 0) {
    co_trc2(ctx, 3, TRC_TC, "ts_receiving", "CRMU ignored - lock in use : conn %hu dir %hu MU_ID %ld", t->conn, t->dir,
            static_cast<long>(mu_id));
    // The same result as a handled CRMU, so the turn goes on with the stop check.
    return TS_IN_CRMU_DONE;
  }
  const uint16_t in = ts_crmu_handler(ctx, TS_IN_START);
  if (mu_id != 0) tu_muid_unlock(ctx, t->conn, t->dir, t->dir_sem, mu_id);
  return in;
}

uint16_t remu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_idle_detector(ctx, TU_EV_UNIT_RECEIVED);
  const int32_t mu_id = t->mu_id;
  // The last argument 1 asks for waiting, where the CRMU passes 0; the result is therefore not
  // tested.
  if (mu_id != 0) tu_muid_lock(ctx, t->conn, t->dir, t->dir_sem, mu_id, 1);
  const uint16_t in = ts_remu_handler(ctx, TS_IN_START);
  if (mu_id != 0) tu_muid_unlock(ctx, t->conn, t->dir, t->dir_sem, mu_id);
  return in;
}

uint16_t stop_check(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_chk_shutdown(ctx);
  if (t->ctl->tc_exit_type == 2) {
    // The message below names the connection, so one must be set by now.
    if (t->conn == TU_NONE16) tu_internal_error(ctx, "ts_receiving", kModule, 2);
    char name[17];
    co_log2(ctx, KVXTC075W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hd", tu_conn_name(ctx, t->conn, name), t->dir,
            t->ctl->tc_exit_type);
    return TS_IN_STOP;
  }
  // A nonzero sig_dang stops the turn as well, but without the message above.
  return co_tcb(ctx)->sig_dang == 0 ? TS_IN_NO_STOP : TS_IN_STOP;
}

void no_condition_report(CO_CTX ctx) {
  char name[17];
  co_log2(ctx, KVXTC171E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld", tu_conn_name(ctx, tu_task(ctx)->conn, name),
          static_cast<long>(tu_task(ctx)->mu_id));
}

}  // namespace

// Runs until the turn or the conversation ends. Stops are looked for at the start, after a CRMU or
// REMU and on input 7, not between the records of one REMU.
uint16_t ts_receiving(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kReceivingFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return tu_fsm_next(receive(ctx));
      case 2: return tu_fsm_next(parse(ctx));
      case 3: return tu_fsm_done(TS_IN_GONE);
      case 4: return tu_fsm_done(TU_EV_CHANGE_DIRECTION);
      case 5: ts_log_ended(ctx, kReceiving, r); return tu_fsm_done(TU_EV_DEALLOC_ABEND);
      case 6: return tu_fsm_next(crmu(ctx));
      case 7: return tu_fsm_next(remu(ctx));
      // Reads a further record of the same REMU, so conversation control is not told of a new
      // receive.
      case 8: return tu_fsm_next(tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE));
      case 9: return tu_fsm_next(ts_parse_snacr(ctx));
      case 10: return tu_fsm_next(stop_check(ctx));
      case 11: {
        char name[17];
        co_log2(ctx, KVXTC054W, nullptr, CO_MSG_LOG, nullptr, "%s", tu_conn_name(ctx, tu_task(ctx)->conn, name));
        // The record is skipped and the next one awaited without a stop check in between.
        return tu_fsm_next(receive(ctx));
      }
      // Both endings log the missing report; they differ in the result, as the partner has only
      // turned the conversation round here and has left it in the next case.
      case 12: no_condition_report(ctx); return tu_fsm_done(TU_EV_DEALLOC_ABEND);
      case 13: no_condition_report(ctx); return tu_fsm_done(TS_IN_GONE);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t ts_sending(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kSendingFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      // Asked again after control MUs (193) and after a distribution (22, 23), so that each
      // further step rests on a fresh answer.
      case 1: return tu_fsm_next(ts_conv_control(ctx, TS_IN_MAY_SEND));
      case 2: return tu_fsm_next(ts_send_cmu(ctx, TS_IN_SEND_CMUS));
      case 3: return tu_fsm_done(TU_EV_CHANGE_DIRECTION);
      case 4: return tu_fsm_next(ts_send_dist(ctx, TS_IN_START));
      case 5: return tu_fsm_done(TU_EV_DEALLOC_ABEND);
      case 6: return tu_fsm_done(TS_IN_GONE);
      case 7: return tu_fsm_done(TU_EV_IDLE_END);
      // The resynchronisation is not run here; the result leaves it to the caller.
      case 8: return tu_fsm_done(TS_IN_RESYNCH);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
