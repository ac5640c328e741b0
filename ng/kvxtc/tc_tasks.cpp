// The sender and receiver tasks of the chain: their counts (the totals of
// MRXNGCTL and the counts of each connection, which the periodic checks
// read and raise while they hold both direction semaphores), their start,
// and the check for tasks that ended without their exit routine.
//
// A task that the router starts is recorded in the work area (process id,
// connection, direction). A task that the listener or a partner started
// raises its connection's count itself and marks its process for as long
// as it runs (tu_mark_counted). A task's exit routine lowers the count
// before its process ends, so a count above the recorded tasks and the
// marked ones still alive means one was killed: nothing else will ever
// lower that count or unlock its MU_ID, and the connection would never get
// another task. The router then ends the chain's tasks and gateways as a
// stop does (exit type 2), and, once they have all gone, rebuilds the chain
// by the recovery of a start and routes on (tc_main.cpp): the chain starts
// again what the killed task left, without anyone to start the router.
//
// Locks: MRXNGSSS comes before the direction semaphores, so both are given
// back before MRXNGSSS is taken, and taken again (send, then receive) after
// it is given back.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "mora/co/log.h"
#include "mora/co/msg/router.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"
#include "platform/liveness.h"

namespace {

constexpr const char* kModule = "ng/mrxtctsk";

const char* task_name(const TU_CONN& c, uint16_t dir) {
  if (c.network_type == 1) return dir == TU_SEND ? "TC_SEND" : "TC_RCVE";
  return dir == TU_SEND ? "TCP_SEND" : "TCP_RCVE";
}

void record_start(CO_CTX ctx, const char* name, uint16_t conn, uint16_t dir) {
  TC_TWS* w = tc_tws(ctx);
  CO_SPAWNED_TASK spawned{};
  // A task run as a thread of this program has no process of its own: it
  // counts as running (-1), so that nothing is taken from it.
  if (!co_spawned_task(name, 0, &spawned)) spawned.pid = -1;
  if (w->n_started < TC_MAX_TASKS) w->started[w->n_started++] = {spawned.pid, conn, dir, tu_now(ctx), 0};
}

// Drops the recorded tasks that no longer run; counts the others of each
// connection and direction in `alive`. A process announces itself only
// once it runs: one not found yet counts as running until a minute after
// its start.
void drop_ended(TC_TWS* w, uint32_t now, uint16_t (*alive)[2]) {
  constexpr uint32_t kAnnounceWait = 60;
  uint16_t kept = 0;
  for (uint16_t i = 0; i < w->n_started; ++i) {
    TC_STARTED_TASK s = w->started[i];
    if (s.pid > 0) {
      if (plat::process_alive(s.pid)) {
        s.seen = 1;
      } else if (s.seen != 0 || s.started_at + kAnnounceWait < now) {
        continue;
      }
    }
    ++alive[s.conn][s.dir];
    w->started[kept++] = s;
  }
  w->n_started = kept;
}

}  // namespace

uint16_t tc_xmit_ready(CO_CTX ctx, uint16_t conn, uint16_t* entry_count) {
  TU_TASK* t = tu_task(ctx);
  const TU_TX_CONN& tc = t->tx->conn[conn];
  const TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  uint16_t ready = 0;
  *entry_count = 0;
  for (uint16_t p = 0; p < TU_PRIORITIES; ++p) {
    *entry_count = static_cast<uint16_t>(*entry_count + tc.chain[p].entry_count);
    for (int32_t i = tc.chain[p].first; i >= 0; i = all[i].next) {
      const uint16_t state = all[i].ready;
      if (state > TC_TX_RESEND) tu_internal_error(ctx, "tc_xmit_ready", kModule, 1);
      if (state == TC_TX_NOT_READY) continue;
      static const char* const kFound[] = {"", "Transmission list entry ready to transmit : idx %hd",
                                           "Transmission list entry ready to restart  : idx %hd",
                                           "Transmission list entry ready to resend : idx %hd"};
      co_trc2(ctx, 3, TRC_TC, "tc_xmit_ready", kFound[state], static_cast<int16_t>(i));
      if (state == TC_TX_READY && ready == 0) ready = 2;
      if (state != TC_TX_READY) ready = 1;
    }
  }
  return ready;
}

uint16_t tc_start_snd_rcv(CO_CTX ctx, uint16_t conn, uint16_t dir) {
  tu_chk_shutdown(ctx);
  TU_CONN& c = tu_task(ctx)->ctl->conns[conn];
  const char* name = task_name(c, dir);
  uint32_t& alloc_hold = dir == TU_SEND ? c.send_alloc_hold : c.rcv_alloc_hold;
  if (alloc_hold != 0) return 0;
  char az09[] = "AZ09";
  char index[6];
  std::snprintf(index, sizeof index, "%-5.5hu", conn);
  char* args[] = {nullptr, az09, index};
  const uint16_t rc = co_create_task(ctx, name, 3, args);
  if (rc == 0) {
    record_start(ctx, name, conn, dir);
    return 1;
  }
  co_log2(ctx, KVXTC141E, nullptr, CO_MSG_LOG, nullptr, "%s|%hx", name, rc);
  alloc_hold = tu_now(ctx);
  return 0;
}

bool tc_lost_tasks(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  auto alive = std::make_unique<uint16_t[][2]>(TU_MAX_CONNS);
  drop_ended(w, tu_now(ctx), alive.get());
  for (uint16_t conn = 0; conn < t->ctl->conns_in_use; ++conn) {
    const TU_CONN& c = t->ctl->conns[conn];
    for (uint16_t dir = 0; dir < 2; ++dir) {
      const uint16_t count = dir == TU_SEND ? c.send_task_count : c.rcv_task_count;
      // The marks are asked only when the router's own tasks do not explain the count.
      if (count <= alive[conn][dir] || count - alive[conn][dir] <= tu_counted_alive(conn, dir)) continue;
      char name[17];
      co_log2(ctx, KVXTC138E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", task_name(c, dir), tu_conn_name(ctx, conn, name));
      MRXNGCTL* ctl = t->ctl;
      ctl->tc_exit_type = std::max<int16_t>(ctl->tc_exit_type, 2);
      ctl->ng_exit_type = std::max<int16_t>(ctl->ng_exit_type, 2);
      w->chain_lost = 1;
      return true;
    }
  }
  return false;
}

void tc_forget_tasks(CO_CTX ctx) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  TC_TWS* w = tc_tws(ctx);
  ctl->total_send_tasks = ctl->total_rcv_tasks = 0;
  for (TU_TOKEN_SLOT& s : ctl->slots) s = {0, TU_NONE16};
  w->n_started = 0;
  w->chain_lost = 0;
}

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
