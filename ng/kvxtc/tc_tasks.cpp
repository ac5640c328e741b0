// The task counts of the chain: the totals of MRXNGCTL and the counts of
// each connection, which the periodic checks read and raise while they hold
// both direction semaphores.
//
// Locks: MRXNGSSS comes before the direction semaphores, so both are given
// back before MRXNGSSS is taken, and taken again (send, then receive) after
// it is given back.
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/kvxtc/tc_router.h"

uint32_t tc_get_tot_tasks(CO_CTX ctx) { return tc_inc_task_count(ctx, TU_NONE16, 0); }

uint32_t tc_inc_task_count(CO_CTX ctx, uint16_t conn, uint16_t dir) {
  TU_TASK* t = tu_task(ctx);
  MRXNGCTL* ctl = t->ctl;
  const bool count = conn != TU_NONE16;
  const char* function = count ? "tc_inc_task_count" : "tc_get_tot_tasks";
  if (count) co_trc2(ctx, 2, TRC_TC, function, "Direction is %s, conn is %hu", dir == TU_SEND ? "Send" : "Receive", conn);
  tu_sem_give(ctx, t->dir_sems[TU_RECEIVE], function);
  tu_sem_give(ctx, t->dir_sems[TU_SEND], function);
  tu_sem_take(ctx, t->ctl_sem, function);
  if (count) ++(dir == TU_SEND ? ctl->total_send_tasks : ctl->total_rcv_tasks);
  const uint32_t sum = static_cast<uint32_t>(ctl->total_send_tasks) + ctl->total_rcv_tasks;
  tu_sem_give(ctx, t->ctl_sem, function);
  if (count) {
    co_trc2(ctx, 2, TRC_TC, function, "Send count %hu, recv count %hu", ctl->total_send_tasks, ctl->total_rcv_tasks);
  } else {
    co_trc2(ctx, 2, TRC_TC, function, "Send count %hu, recv count %hu, total %lu", ctl->total_send_tasks,
            ctl->total_rcv_tasks, static_cast<unsigned long>(sum));
  }
  tu_sem_take(ctx, t->dir_sems[TU_SEND], function);
  tu_sem_take(ctx, t->dir_sems[TU_RECEIVE], function);
  if (count) {
    TU_CONN& c = ctl->conns[conn];
    if (dir == TU_SEND) {
      co_trc2(ctx, 2, TRC_TC, function, "Conn send task count now %hu", ++c.send_task_count);
    } else {
      co_trc2(ctx, 2, TRC_TC, function, "Conn receive task count now %hu", ++c.rcv_task_count);
    }
  }
  return sum;
}
