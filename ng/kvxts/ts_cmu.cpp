// DS_SEND_SEND_CONTROL_MU: the oldest unread control MU of the connection's
// queue sent on the conversation, one per call. The entry leaves the queue
// only after its send succeeded; a failed send makes it unread again, in
// its place, so that it is the first one sent next time.
//
//   1 --54--> 2 read --2--> 3 send --5--> 4 remove --2--> 1 (193)
//             2 --4 none--> 1 (194)
//             3 --6/7/8--> 5/6/8 release --2--> 1 (6, 7, or 8 with 40496)
#include "mora/co/trace.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kName = "DS_SEND_SEND_CONTROL_MU";

constexpr TU_FSM_ROW kRows[] = {
    {1, 54, 2, 1}, {2, 2, 3, 2}, {2, 4, 1, 4}, {3, 5, 4, 5}, {3, 6, 5, 6}, {3, 7, 6, 6},
    {3, 8, 8, 6},  {4, 2, 1, 7}, {5, 2, 1, 8}, {6, 2, 1, 9}, {8, 2, 1, 11},
};
constexpr TU_FSM kFsm{kName, kRows, 8};

using namespace ts_fsm;

uint16_t send(CO_CTX ctx) {
  TS_TWS* w = ts_tws(ctx);
  TU_TASK* t = tu_task(ctx);
  tu_idle_detector(ctx, TU_EV_UNIT_SENT);
  std::copy(w->cmu_buffer, w->cmu_buffer + w->cmu_length, t->conv_buf);
  t->conv_len = w->cmu_length;
  return tu_send_conv_mgr(ctx, TU_EV_SEND);
}

}  // namespace

uint16_t ts_send_cmu(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TS_TWS* w = ts_tws(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t result = tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1:
        return tu_fsm_next(
            tu_cmuq_read(ctx, t->conn, t->dir, t->dir_sem, &w->cmu_length, w->cmu_buffer, &w->cmuq_entry));
      case 2: return tu_fsm_next(send(ctx));
      case 4: return tu_fsm_done(TS_IN_NO_CMU);
      case 5: return tu_fsm_next(tu_cmuq_remove(ctx, t->conn, t->dir, t->dir_sem, 0, w->cmuq_entry));
      case 6: return tu_fsm_next(tu_cmuq_release(ctx, t->conn, t->dir, t->dir_sem, w->cmuq_entry));
      case 7: return tu_fsm_done(TS_IN_CMU_SENT);
      case 8: return tu_fsm_done(TU_EV_CONV_FAILURE);
      case 9: return tu_fsm_done(TU_EV_PROGRAM_ERROR);
      case 11: ts_log_ended(ctx, kName, r); return tu_fsm_done(TU_EV_PROTOCOL_ERROR);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
