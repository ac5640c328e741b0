// DS_RCV_SENDING: one sending phase of the receiver. The control MUs queued
// for the connection's receiving direction go out one by one in queue
// order, a stop check before each; a unit leaves the queue only once it was
// sent, and one whose send failed is released to be read again in a later
// phase. With the queue empty the phase ends with the turn (225), after the
// termination CRMU (X'0007157A030110') while the router ends its work (TC
// exit flag 1): at most once in the task's life.
//
//   1 --54--> 8 stop check --42--> 2 read --2--> 3 send --5--> 4 remove --2--> 8
//             8 --43--> 1 (29, KVXTC049I)
//             2 --4 empty--> 7 termination CRMU or nothing --5--> 1 (225)
//             3 --6--> 5 release --2--> 1 (30)
//             3 --7/8--> 6 release --2--> 1 (29, KVXTC049I)
//             7 --6--> 1 (30); 7 --7/8--> 1 (29, KVXTC049I)
#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/trace.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kName = "DS_RCV_SENDING";

constexpr TU_FSM_ROW kRows[] = {
    {1, 54, 8, 13}, {8, 42, 2, 1}, {8, 43, 1, 9}, {2, 2, 3, 2}, {2, 4, 7, 11}, {3, 5, 4, 5},
    {3, 6, 5, 6},   {3, 7, 6, 6},  {3, 8, 6, 6},  {4, 2, 8, 13}, {5, 2, 1, 7}, {6, 2, 1, 9},
    {7, 5, 1, 4},   {7, 6, 1, 7},  {7, 7, 1, 9},  {7, 8, 1, 9},
};
constexpr TU_FSM kFsm{kName, kRows, 8};

using Outcome = TU_FSM_OUTCOME;

uint16_t send(CO_CTX ctx) {
  tu_idle_detector(ctx, TU_EV_UNIT_SENT);
  return tu_send_conv_mgr(ctx, TU_EV_SEND);
}

// Action 11: the termination CRMU when the router ends its work and this
// task has not yet said so; the flag is set whatever the send gave.
uint16_t termination_crmu(CO_CTX ctx) {
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = tu_task(ctx);
  if (t->ctl->tc_exit_type != 1 || w->terminating != 0) return TU_EV_OK;
  tr_build_crmu(ctx, &t->conv_len, t->conv_buf, 0, 0, 1, 0, 0, 0);
  const uint16_t sent = send(ctx);
  w->terminating = 1;
  return sent;
}

}  // namespace

void tr_log_ended(CO_CTX ctx, const char* machine, const TU_FSM_ROW& r) {
  co_log2(ctx, KVXTC049I, nullptr, CO_MSG_LOG, nullptr, "%s|%hd|%hd|%hd", machine, r.action, r.state, r.input);
}

uint16_t tr_stop_check(CO_CTX ctx) {
  tu_chk_shutdown(ctx);
  const bool stop = tu_task(ctx)->ctl->tc_exit_type == 2 || co_tcb(ctx)->sig_dang != 0;
  return stop ? TR_IN_STOP : TR_IN_NO_STOP;
}

uint16_t tr_sending(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TR_TWS* w = tr_tws(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t result = tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1:
        return tu_fsm_next(tu_cmuq_read(ctx, t->conn, t->dir, t->dir_sem, &t->conv_len, t->conv_buf, &w->cmuq_entry));
      case 2: return tu_fsm_next(send(ctx));
      case 4: return tu_fsm_done(TU_EV_CHANGE_DIRECTION);
      case 5:
        co_trc2(ctx, 4, TRC_TC, "tr_sending", "CMU sent : conn %hu", t->conn);
        return tu_fsm_next(tu_cmuq_remove(ctx, t->conn, t->dir, t->dir_sem, 0, w->cmuq_entry));
      case 6: return tu_fsm_next(tu_cmuq_release(ctx, t->conn, t->dir, t->dir_sem, w->cmuq_entry));
      case 7: return tu_fsm_done(TR_IN_GONE);
      case 9: tr_log_ended(ctx, kName, r); return tu_fsm_done(TU_EV_DEALLOC_ABEND);
      case 11: return tu_fsm_next(termination_crmu(ctx));
      case 13: return tu_fsm_next(tr_stop_check(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
