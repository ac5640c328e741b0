// DS_RCV_RECEIVING: one receiving phase of the receiver, from the turn to
// receive until the partner hands it back (225), the conversation ends (30)
// or a stop or failure ends the phase (29). A stop check comes before each
// wait for the next unit.
//
// This is the phase's first version: it takes the partner's REVERSE,
// DEALLOC and ERROR, failures of the conversation and the stop check; a
// data segment counts as traffic for the idle detector and is logged
// (KVXTC320W) and dropped, and the phase goes on with the next unit. The
// machine is the whole table of the phase; its pre-parse and the handlers
// of distribution and control MUs (the actions of states 3 to 9) are not
// here yet, so the segment's row (3, 44) leads straight to the stop check.
//
//   1 --1--> 10 stop check --42--> 2 receive --5--> 3 dropped --44--> 10 ...
//            10 --43--> 1 (29, KVXTC049I)
//            2 --7 the partner's ERROR, answered--> 2 receive
//            2 --225--> 1 (225); 2 --6/32--> 1 (30); 2 --8--> 1 (29)
#include "mora/co/log.h"
#include "mora/co/msg/receiver.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kName = "DS_RCV_RECEIVING";

constexpr TU_FSM_ROW kRows[] = {
    {1, 1, 10, 14},   {2, 5, 3, 2},     {2, 6, 1, 4},     {2, 7, 2, 1},    {2, 8, 1, 5},     {2, 32, 1, 4},
    {2, 225, 1, 3},   {3, 44, 10, 14},  {3, 1011, 4, 6},  {3, 1012, 5, 7}, {3, 1013, 6, 8},  {3, 1014, 7, 9},
    {3, 1015, 9, 13}, {3, 1016, 8, 10}, {3, 1017, 1, 5},  {4, 6, 1, 4},    {4, 8, 1, 5},     {4, 22, 10, 14},
    {4, 44, 10, 14},  {4, 51, 1, 3},    {4, 52, 1, 5},    {4, 53, 1, 11},  {4, 55, 1, 11},   {5, 44, 10, 14},
    {5, 45, 1, 5},    {6, 44, 10, 14},  {7, 44, 10, 14},  {7, 45, 1, 5},   {8, 6, 1, 4},     {8, 52, 1, 5},
    {8, 63, 1, 11},   {9, 44, 10, 14},  {9, 45, 1, 5},    {10, 42, 2, 1},  {10, 43, 1, 5},
};
constexpr TU_FSM kFsm{kName, kRows, 10};

using Outcome = TU_FSM_OUTCOME;

// Action 2 of this version: the segment is traffic, logged and dropped.
uint16_t drop_segment(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_idle_detector(ctx, TU_EV_UNIT_RECEIVED);
  char name[17];
  co_log2(ctx, KVXTC320W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", tu_conn_name(ctx, t->conn, name), t->conv_len);
  t->conv_len = 0;
  return TR_IN_MU_DONE;
}

}  // namespace

uint16_t tr_receiving(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return tu_fsm_next(tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE));
      case 2: return tu_fsm_next(drop_segment(ctx));
      case 3: return tu_fsm_done(TU_EV_CHANGE_DIRECTION);
      case 4: return tu_fsm_done(TR_IN_GONE);
      case 5: tr_log_ended(ctx, kName, r); return tu_fsm_done(TU_EV_DEALLOC_ABEND);
      case 14: return tu_fsm_next(tr_stop_check(ctx));
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}
