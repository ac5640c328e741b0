// DS_RCV_MANAGER: the receiver's conversation from its allocation (a task
// the router started) or acceptance (a task the listener started) to its
// end, handing the turn between the sending and the receiving phase. After
// each sending phase the idle detector decides: two turn-arounds with no
// traffic between them end the conversation normally (DEALLOC).
//
//   1 --48--> 2 allocate --5--> 4 send --225--> 5 idle check --225--> 3 receive
//   1 --49--> 8 accept   --5--> 3 receive --225--> 4 send
//   3 --1001--> 6 final sending --*--> 7 deallocate
//   4, 5, 6 --31--> 7 deallocate (DEALLOC); 3, 4, 8 --29--> 7 drop;
//   3, 4, 6 --30--> 7 ended; 7 --5--> 1
//   2 --28--> 1 (KVXTC049I: the allocation failed); 8 --67--> 1
//
// Counts, under MRXNGRCV: a conversation allocated or accepted raises the
// connection's conversation count (conv_counted); an accepted one also
// raises the connection's receive task count (accepted), after marking the
// task's process for the router's check (tu_mark_counted), and logs
// KVXTC080I.
#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kName = "DS_RCV_MANAGER";

constexpr TU_FSM_ROW kRows[] = {
    {1, 48, 2, 1},  {1, 49, 8, 2},  {2, 5, 4, 3},   {2, 28, 1, 5},  {2, 29, 7, 4},  {3, 29, 7, 7},
    {3, 30, 7, 6},  {3, 225, 4, 3}, {3, 1001, 6, 3}, {4, 29, 7, 7}, {4, 30, 7, 6},  {4, 31, 7, 9},
    {4, 225, 5, 8}, {5, 31, 7, 9},  {5, 225, 3, 10}, {6, 29, 7, 9}, {6, 30, 7, 6},  {6, 31, 7, 9},
    {6, 225, 7, 9}, {7, 5, 1, 99},  {8, 5, 3, 10},  {8, 29, 7, 7},  {8, 67, 1, 99},
};
constexpr TU_FSM kFsm{kName, kRows, 8};

using Outcome = TU_FSM_OUTCOME;

// The connection's counts of a conversation that now exists.
void count_conversation(CO_CTX ctx, bool also_task) {
  TU_TASK* t = tu_task(ctx);
  TR_TWS* w = tr_tws(ctx);
  tu_sem_take(ctx, t->dir_sem, "tr_manager");
  TU_CONN& c = t->ctl->conns[t->conn];
  if (also_task) {
    tu_mark_counted(ctx);
    ++c.rcv_task_count;
    w->accepted = 1;
  }
  ++c.rcv_conv_count;
  w->conv_counted = 1;
  if (also_task) {
    char name[17];
    co_log2(ctx, KVXTC080I, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%hu", t->start_mode, tu_conn_name(ctx, t->conn, name),
            c.rcv_task_count);
  }
  tu_sem_give(ctx, t->dir_sem, "tr_manager");
}

uint16_t allocate(CO_CTX ctx) {
  co_trc2(ctx, 2, TRC_TC, "tr_manager", "Allocating conversation");
  const uint16_t rc = tu_allocate_conv(ctx);
  if (rc == TU_EV_OK) count_conversation(ctx, false);
  return rc;
}

uint16_t accept(CO_CTX ctx) {
  co_trc2(ctx, 2, TRC_TC, "tr_manager", "Accepting conversation");
  const uint16_t rc = tu_accept_conv(ctx);
  if (rc == TU_EV_OK) count_conversation(ctx, true);
  return rc;
}

}  // namespace

void tr_manager(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return tu_fsm_next(allocate(ctx));
      case 2: return tu_fsm_next(accept(ctx));
      case 3:
        co_trc2(ctx, 3, TRC_TC, "tr_manager", "send state entered : conn %hu", tu_task(ctx)->conn);
        return tu_fsm_next(tr_sending(ctx, TR_IN_START_SENDING));
      case 4: tr_log_ended(ctx, kName, r); return tu_fsm_next(tu_dealloc_conv(ctx, TU_EV_DEALLOC_ABEND));
      case 5: tr_log_ended(ctx, kName, r); return Outcome{};
      case 6: return tu_fsm_next(TU_EV_OK);
      case 7: return tu_fsm_next(tu_dealloc_conv(ctx, TU_EV_DEALLOC_ABEND));
      case 8: return tu_fsm_next(tu_idle_detector(ctx, TU_EV_CHANGE_DIRECTION));
      case 9: return tu_fsm_next(tu_dealloc_conv(ctx, TU_EV_IDLE_END));
      case 10:
        co_trc2(ctx, 3, TRC_TC, "tr_manager", "receive state entered : conn %hu", tu_task(ctx)->conn);
        return tu_fsm_next(tr_receiving(ctx, TR_IN_START_RECEIVING));
      default: return std::nullopt;
    }
  });
  co_trc_fn_.ret(0);
}
