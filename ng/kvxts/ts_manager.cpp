// DS_SEND_MANAGER, which owns the sender's conversation, and
// DS_SEND_CONVERSATION_CONTROL, which decides what the sender may send.
//
// Manager (looping):
//   1 --48--> 2 allocate --5--> 4 sending turn --225--> 6 idle check --225--> 5
//   1 --49--> 3 accept   --5--> 5 receiving turn --225--> 4
//   4, 5, 8 --29/30/31--> 7 end (abend / gone / flush) --5--> 1
//   4 --241--> 8 MU_ID resynchronisation --242--> 4
// Conversation control (stepping, state conv_ctl_state):
//   1 normal      --215 a distribution went out--> 2
//   2 retain pending (192 to every 211) --212 receive, 214 CRMU--> 1
//   1, 2 --53 CRMU with the terminate indicator--> 3 held (53 to every 211)
//   3 --214 CRMU without it--> 1
// Every answer to 211 first checks the shutdown flag, a terminate (43), the
// task's stop signal (43) and the registry's reset flags (241).
#include "mora/co/log.h"
#include "mora/co/msg/sender.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxts/ts.h"

namespace {

constexpr const char* kModule = "ng/mrxtstop";
constexpr const char* kManager = "DS_SEND_MANAGER";
constexpr const char* kControl = "DS_SEND_CONVERSATION_CONTROL";

// Columns are state, input, next state and action. Action 99 has no case in ts_manager, so {7, 5,
// 1, 99} only leads back to state 1. What an action returns is the next input, looked up in the
// state just entered: ts_sending runs in state 4 and can be answered there with 29, 30, 31, 225 or
// 241.
constexpr TU_FSM_ROW kManagerRows[] = {
    {1, 48, 2, 1},  {1, 49, 3, 2},  {2, 5, 4, 3},   {2, 28, 1, 4},  {2, 29, 7, 5},  {3, 5, 5, 6},
    {3, 29, 7, 10}, {3, 67, 1, 99}, {4, 29, 7, 10}, {4, 30, 7, 8},  {4, 31, 7, 9},  {4, 225, 6, 7},
    {4, 241, 8, 11}, {5, 29, 7, 10}, {5, 30, 7, 8}, {5, 31, 7, 9},  {5, 225, 4, 3}, {6, 31, 7, 9},
    {6, 225, 5, 6}, {7, 5, 1, 99},  {8, 29, 7, 10}, {8, 30, 7, 8},  {8, 31, 7, 9},  {8, 242, 4, 3},
};
constexpr TU_FSM kManagerFsm{kManager, kManagerRows, 8};

// The 211 rows keep the state, so asking for permission changes nothing. State 3 also maps 212 and
// 215 to itself: a receive, which releases state 2, does not lift the hold, and only 214 does.
constexpr TU_FSM_ROW kControlRows[] = {
    {1, 53, 3, 99}, {1, 211, 1, 1}, {1, 212, 1, 99}, {1, 214, 1, 99}, {1, 215, 2, 99}, {2, 53, 3, 99},
    {2, 211, 2, 2}, {2, 212, 1, 99}, {2, 214, 1, 99}, {3, 53, 3, 99}, {3, 211, 3, 3}, {3, 212, 3, 99},
    {3, 214, 1, 99}, {3, 215, 3, 99},
};
constexpr TU_FSM kControlFsm{kControl, kControlRows, 3};

using namespace ts_fsm;

// The connection's send counts, under MRXNGSND.
void count_conversation(CO_CTX ctx, bool also_task) {
  TU_TASK* t = tu_task(ctx);
  TS_TWS* w = ts_tws(ctx);
  // The counts belong to the connection, not to the task, so they change only while dir_sem is
  // held.
  tu_sem_take(ctx, t->dir_sem, "ts_manager");
  TU_CONN& c = t->ctl->conns[t->conn];
  if (also_task) {
    tu_mark_counted(ctx);
    ++c.send_task_count;
    w->task_counted = 1;
  }
  ++c.send_conv_count;
  w->conv_counted = 1;
  // Copied before the semaphore is given back, so the message shows the total this task reached
  // even if another task counts itself meanwhile.
  const uint16_t tasks = c.send_task_count;
  tu_sem_give(ctx, t->dir_sem, "ts_manager");
  if (also_task) {
    char name[17];
    co_log2(ctx, KVXTC080I, nullptr, CO_MSG_LOG, nullptr, "%hu|%s|%hu", t->start_mode, tu_conn_name(ctx, t->conn, name),
            tasks);
  }
}

uint16_t allocate(CO_CTX ctx) {
  const uint16_t rc = tu_allocate_conv(ctx);
  // A failed allocation leaves the counts alone. The code goes back to ts_manager as the input for
  // state 2: 5 goes on to sending, 28 and 29 are logged.
  if (rc == TU_EV_OK) count_conversation(ctx, false);
  return rc;
}

uint16_t accept(CO_CTX ctx) {
  const uint16_t rc = tu_accept_conv(ctx);
  // Accepting also counts the task, which allocating does not.
  if (rc == TU_EV_OK) count_conversation(ctx, true);
  return rc;
}

// The checks before every answer to the sending loop: 0 when none applies.
uint16_t may_send(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  tu_chk_shutdown(ctx);
  uint16_t flags = 0;
  tu_muid_reg_flag(ctx, t->conn, t->dir, t->dir_sem, 0, 0, &flags);
  if (t->ctl->tc_exit_type == 2) {
    if (t->conn == TU_NONE16) tu_internal_error(ctx, "ts_conv_control", kModule, 1);
    char name[17];
    co_log2(ctx, KVXTC075W, nullptr, CO_MSG_LOG, nullptr, "%s|%hu|%hd", tu_conn_name(ctx, t->conn, name), t->dir,
            t->ctl->tc_exit_type);
    return TS_IN_STOP;
  }
  if (co_tcb(ctx)->sig_dang != 0) return TS_IN_STOP;
  // The flags were fetched before the stop checks but are tested last, so a stop wins over a
  // resynchronisation when both apply.
  if (flags & (MU_REG_RESET_PENDING | MU_REG_RESYNCH_PENDING)) return TS_IN_RESYNCH;
  return 0;
}

}  // namespace

// Logs the table row that ended a step: state is the one the machine was in when the input
// arrived, not the one it moves to.
void ts_log_ended(CO_CTX ctx, const char* machine, const TU_FSM_ROW& r) {
  co_log2(ctx, KVXTC049E, nullptr, CO_MSG_LOG, nullptr, "%s|%hd|%hd|%hd", machine, r.action, r.state, r.input);
}

void ts_manager(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  // A call with 48 runs 2, 4, 6, 5, 4 and so on as long as allocation gives 5 and each turn gives
  // 225.
  tu_fsm_run(ctx, kManagerFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    switch (r.action) {
      case 1: return tu_fsm_next(allocate(ctx));
      case 2: return tu_fsm_next(accept(ctx));
      case 3: return tu_fsm_next(ts_sending(ctx, TS_IN_START));
      case 4: ts_log_ended(ctx, kManager, r); return Outcome{};
      case 5: ts_log_ended(ctx, kManager, r); return tu_fsm_next(tu_dealloc_conv(ctx, TU_EV_DEALLOC_ABEND));
      case 6: return tu_fsm_next(ts_receiving(ctx, TS_IN_START));
      case 7: return tu_fsm_next(tu_idle_detector(ctx, TU_EV_CHANGE_DIRECTION));
      // Input 30 makes no deallocation call; OK is fed straight to state 7, whose only row takes
      // it to state 1.
      case 8: return tu_fsm_next(TU_EV_OK);
      case 9: return tu_fsm_next(tu_dealloc_conv(ctx, TU_EV_IDLE_END));
      case 10: return tu_fsm_next(tu_dealloc_conv(ctx, TU_EV_DEALLOC_ABEND));
      case 11: return tu_fsm_next(ts_mu_id_resynch(ctx));
      default: return std::nullopt;
    }
  });
  co_trc_fn_.ret(0);
}

uint16_t ts_conv_control(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  TS_TWS* w = ts_tws(ctx);
  // One step for each call. The state stays in the work area between calls, unlike the loop in
  // ts_manager.
  const uint16_t result =
      tu_fsm_once(ctx, kControlFsm, &w->conv_ctl_state, input, [&](const TU_FSM_ROW& r) -> std::optional<uint16_t> {
        if (r.action < 1 || r.action > 3) return std::nullopt;
        // An answer from may_send replaces the state's own answer, in state 3 as well.
        if (const uint16_t check = may_send(ctx); check != 0) return check;
        // An exit type of 1 lets control MUs out but holds back new distributions, the same answer
        // state 2 gives.
        if (r.action == 1) return tu_task(ctx)->ctl->tc_exit_type == 1 ? TS_IN_CMUS_ONLY : TS_IN_CMUS_THEN_DISTS;
        return r.action == 2 ? TS_IN_CMUS_ONLY : TS_IN_HELD;
      });
  return co_trc_fn_.ret(result);
}
