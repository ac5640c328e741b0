// The router's timers and its periodic checks (tc_timed_actions).
//
// At most once each 31 seconds of the main loop, with MRXNGSND and then
// MRXNGRCV held for the whole pass over the connections:
//   1. a timed hold whose hold time passed is released, allocation holds
//      whose retry time passed are cleared;
//   2. a connection under a sender or operator hold (2, 3) is left there;
//   3. send side (unless a resynchronisation runs): expired MU_ID rows get
//      a CQMU, expired transmission entries are ready again, and a sender
//      starts when there is work and the limits allow it;
//   4. receive side: expired MU_ID rows get a CRMU and a receiver starts
//      to send it when none runs.
// A row whose MU_ID is locked belongs to a running task: untouched, its
// timer not restarted. A row whose control MU still waits gets no second
// one, but its timer starts again.
//
// Control MUs (big-endian LL and ID, sub-fields {length, key, value}):
//   CQMU  000E 1579 | 06 03 MU_ID(4) | 04 06 instance(2)           14 bytes
//   CRMU  LL   157A | 03 01 flags | 06 03 MU_ID | 04 06 instance   17 bytes
//         SUSPENDED: + 04 04 last structure(2)                      21 bytes
//         and a last byte: + 0A 05 00000000 last byte(4)            31 bytes
//   flags: 2 SUSPENDED, 3 COMPLETED, 5 TERMINATED.
//
// Locks: the direction semaphores are given back around every call that
// takes MRXNGSSS (tu_release_tx, the task counts) and taken again in the
// same order.
#include <memory>

#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/common/tu_mu.h"
#include "ng/kvxtc/tc_router.h"

namespace {

constexpr const char* kModule = "ng/mrxtctim";
constexpr uint32_t kCheckInterval = 30;
constexpr uint32_t kMaxTasks = 80;
constexpr uint16_t kMaxSenders = 8;

uint8_t crmu_flags(CO_CTX ctx, uint16_t state) {
  switch (state) {
    case MU_SUSPENDED: return 2;
    case MU_COMPLETED: return 3;
    case MU_TERMINATED: return 5;
    default: tu_internal_error(ctx, "tc_build_crmu", kModule, 2);
  }
}

void take_both(CO_CTX ctx, const char* function) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, t->dir_sems[TU_SEND], function);
  tu_sem_take(ctx, t->dir_sems[TU_RECEIVE], function);
}

void give_both(CO_CTX ctx, const char* function) {
  TU_TASK* t = tu_task(ctx);
  tu_sem_give(ctx, t->dir_sems[TU_RECEIVE], function);
  tu_sem_give(ctx, t->dir_sems[TU_SEND], function);
}

bool row_may_wait(uint16_t dir, uint16_t state) {
  if (dir == TU_SEND) return state >= MU_TRANSFER_PENDING && state <= MU_CQMU_PENDING;
  return state == MU_SUSPENDED || state == MU_COMPLETED || state == MU_TERMINATED;
}

// The control MU of an expired receive row: a SUSPENDED row tells how far
// its distribution got, or TERMINATED when it cannot be continued.
void build_crmu_of(CO_CTX ctx, const TU_MUID_ROW& r) {
  uint16_t state = r.state, last_struct = 0;
  uint32_t last_byte = 0;
  if (state == MU_SUSPENDED) {
    tu_task(ctx)->loaded_elid = TU_NONE16;
    if (tu_last_stuff_rcvd(ctx, r.sl_elid, &last_struct, &last_byte) != 0) {
      state = MU_TERMINATED;
      last_struct = 0;
      last_byte = 0;
    }
  }
  tc_build_crmu(ctx, r.mu_id, r.instance, state, last_struct, last_byte);
}

void expire_row(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t i) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  const TU_MUID_ROW& r = tu_muid_rows(t->mus)[i];
  co_trc2(ctx, 3, TRC_TC, "tc_muid_timers", "%s MU_ID timer expired : conn %hu MU_ID %ld idx %hu",
          dir == TU_SEND ? "send" : "receive", conn, static_cast<long>(r.mu_id), static_cast<uint16_t>(i));
  if (!row_may_wait(dir, r.state)) tu_internal_error(ctx, "tc_muid_timers", kModule, 1);
  if (r.cmu_index >= 0) {
    co_trc2(ctx, 3, TRC_TC, "tc_muid_timers", "CMU already queued");
  } else {
    if (dir == TU_SEND) {
      tc_build_cqmu(ctx, r.mu_id, r.instance);
    } else {
      build_crmu_of(ctx, r);
    }
    tu_cmuq_write(ctx, conn, dir, t->dir_sems[dir], 1, w->cmu_length, w->cmu_buffer, i);
  }
  tu_muid_timer(ctx, conn, dir, i);
}

// The timed hold of a connection when its hold time has passed; the
// connection's hold type from here on.
uint16_t expire_timed_hold(CO_CTX ctx, uint16_t conn, const TU_HOLD_ENTRY& h, uint32_t now) {
  const TU_CONN& c = tu_task(ctx)->ctl->conns[conn];
  if (h.type != TU_HOLD_TIMED || h.time_set + c.xmit_hold_time >= now) return h.type;
  co_trc2(ctx, 3, TRC_TC, "tc_timed_actions", "timed hold expired : conn %hu", conn);
  give_both(ctx, "tc_timed_actions");
  tu_release_tx(ctx, conn, TU_HOLD_TIMED);
  take_both(ctx, "tc_timed_actions");
  return TU_HOLD_NONE;
}

void expire_alloc_holds(CO_CTX ctx, uint16_t conn, uint32_t now) {
  TU_CONN& c = tu_task(ctx)->ctl->conns[conn];
  if (c.send_alloc_hold != 0 && c.send_alloc_hold + c.alloc_retry_time <= now) {
    c.send_alloc_hold = 0;
    co_trc2(ctx, 3, TRC_TC, "tc_timed_actions", "send conversation allocation hold expired : conn %hu", conn);
  }
  if (c.rcv_alloc_hold != 0 && c.rcv_alloc_hold + c.alloc_retry_time <= now) {
    c.rcv_alloc_hold = 0;
    co_trc2(ctx, 3, TRC_TC, "tc_timed_actions", "rcv conversation allocation hold expired : conn %hu", conn);
  }
}

// Whether new work lets another sender start (the connection's own limits).
bool sender_wanted(const TU_CONN& c, uint16_t ready, uint16_t entry_count, uint16_t hold, uint16_t active) {
  const bool work = ready == 1 || (ready == 2 && hold == TU_HOLD_NONE && active <= c.send_conv_count);
  return c.send_task_count < kMaxSenders && (c.send_task_count == 0 || c.network_type != 2) &&
         c.send_task_count < entry_count && c.send_conv_count == c.send_task_count &&
         c.rcv_conv_count == c.rcv_task_count && work;
}

void start_counted(CO_CTX ctx, uint16_t conn, uint16_t dir, uint32_t* total) {
  if (tc_start_snd_rcv(ctx, conn, dir) == 1) *total = tc_inc_task_count(ctx, conn, dir);
}

void send_side(CO_CTX ctx, uint16_t conn, uint16_t hold, uint32_t now, uint32_t* total) {
  TU_TASK* t = tu_task(ctx);
  const TU_CONN& c = t->ctl->conns[conn];
  const uint16_t active = tu_muid_active(ctx, conn, TU_SEND, t->dir_sems[TU_SEND], 1);
  bool start = tc_muid_timers(ctx, conn, TU_SEND, now) == 1 && *total < kMaxTasks && c.send_task_count == 0 &&
               c.rcv_conv_count == c.rcv_task_count;
  tc_xmit_timers(ctx, conn, now);
  uint16_t entry_count = 0;
  const uint16_t ready = tc_xmit_ready(ctx, conn, &entry_count);
  co_trc2(ctx, 1, TRC_TC, "tc_timed_actions", "entry_count = %hu, xmit_ready = %hu", entry_count, ready);
  co_trc2(ctx, 1, TRC_TC, "tc_timed_actions", "hold_type = %hu, active_muid_count = %hu", hold, active);
  co_trc2(ctx, 1, TRC_TC, "tc_timed_actions", "send_conv_count = %hu, rcv_conv_count = %hu", c.send_conv_count,
          c.rcv_conv_count);
  co_trc2(ctx, 1, TRC_TC, "tc_timed_actions", "send_task_count = %hu, rcv_task_count = %hu", c.send_task_count,
          c.rcv_task_count);
  if (*total < kMaxTasks && sender_wanted(c, ready, entry_count, hold, active)) start = true;
  if (start) start_counted(ctx, conn, TU_SEND, total);
}

void receive_side(CO_CTX ctx, uint16_t conn, uint32_t now, uint32_t* total) {
  const TU_CONN& c = tu_task(ctx)->ctl->conns[conn];
  if (tc_muid_timers(ctx, conn, TU_RECEIVE, now) == 1 && *total < kMaxTasks && c.rcv_task_count == 0 &&
      c.send_conv_count == c.send_task_count)
    start_counted(ctx, conn, TU_RECEIVE, total);
}

void check_connection(CO_CTX ctx, uint16_t conn, const TU_HOLD_ENTRY& h, uint32_t now) {
  TU_TASK* t = tu_task(ctx);
  uint32_t total = tc_get_tot_tasks(ctx);
  const uint16_t hold = expire_timed_hold(ctx, conn, h, now);
  expire_alloc_holds(ctx, conn, now);
  if (hold == TU_HOLD_SENDER || hold == TU_HOLD_OPERATOR) return;
  if ((t->mus->reg[conn][TU_SEND].flags & MU_REG_RESYNCH_IN_PROGRESS) == 0) send_side(ctx, conn, hold, now, &total);
  receive_side(ctx, conn, now, &total);
}

}  // namespace

void tc_build_cqmu(CO_CTX ctx, int32_t mu_id, int16_t instance) {
  TC_TWS* w = tc_tws(ctx);
  w->cmu_length = tu_mu_cqmu(w->cmu_buffer, mu_id, instance);
  co_trc2(ctx, 3, TRC_TC, "tc_build_cqmu", "CQMU generated : MU_ID %ld inst %hd", static_cast<long>(mu_id), instance);
}

void tc_build_crmu(CO_CTX ctx, int32_t mu_id, int16_t instance, uint16_t state, uint16_t last_struct,
                   uint32_t last_byte) {
  if (mu_id < 1) tu_internal_error(ctx, "tc_build_crmu", kModule, 3);
  TC_TWS* w = tc_tws(ctx);
  const uint8_t flags = crmu_flags(ctx, state);
  w->cmu_length = tu_mu_crmu(w->cmu_buffer, mu_id, instance, flags, state == MU_SUSPENDED ? last_struct : 0,
                             last_byte);
  co_trc2(ctx, 3, TRC_TC, "tc_build_crmu", "CRMU generated : MU_ID %ld inst %hd state %hu struc %hx byte %lu conn %hu",
          static_cast<long>(mu_id), instance, state, last_struct, static_cast<unsigned long>(last_byte),
          tu_task(ctx)->conn);
}

uint16_t tc_muid_timers(CO_CTX ctx, uint16_t conn, uint16_t dir, uint32_t now) {
  TU_TASK* t = tu_task(ctx);
  const TU_CONN& c = t->ctl->conns[conn];
  const uint32_t timeout = dir == TU_SEND ? c.send_muid_timeout : c.rcv_muid_timeout;
  TU_MUID_REG& g = t->mus->reg[conn][dir];
  TU_MUID_ROW* all = tu_muid_rows(t->mus);
  uint16_t handled = 0;
  // Restarted timers go to the tail: walk only the rows that were there.
  const int32_t last = g.timer_tail;
  for (int32_t i = g.timer_head; i >= 0 && all[i].timer_start + timeout <= now;) {
    const int32_t next = all[i].timer_next;
    if (tu_muid_chk_lock(ctx, conn, dir, all[i].mu_id) == 0) {
      expire_row(ctx, conn, dir, i);
      handled = 1;
    }
    if (i == last) break;
    i = next;
  }
  return handled;
}

void tc_xmit_timers(CO_CTX ctx, uint16_t conn, uint32_t now) {
  TU_TASK* t = tu_task(ctx);
  const uint32_t timeout = t->ctl->conns[conn].xmit_timeout;
  TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  for (int32_t i = t->tx->conn[conn].timer_first; i >= 0 && all[i].timer_start + timeout <= now;
       i = t->tx->conn[conn].timer_first) {
    TU_TX_ENTRY& e = all[i];
    co_trc2(ctx, 3, TRC_TC, "tc_xmit_timers", "Transmission list entry timer expired : conn %hu idx %hd", conn,
            static_cast<int16_t>(i));
    if (e.in_use == 0 || e.conn != conn || e.ready != TC_TX_NOT_READY)
      tu_internal_error(ctx, "tc_xmit_timers", kModule, 4);
    uint16_t ready = TC_TX_READY;
    if (e.muid_row >= 0) {
      if (tu_muid_rows(t->mus)[e.muid_row].state != MU_SUSPENDED) tu_internal_error(ctx, "tc_xmit_timers", kModule, 5);
      ready = TC_TX_RESTART;
    }
    co_trc2(ctx, 3, TRC_TC, "tc_xmit_timers", ready == TC_TX_READY ? "ready status = TC_TX_READY"
                                                                    : "ready status = TC_TX_RESTART");
    e.ready = ready;
    TU_TX_CHAIN& chain = t->tx->conn[conn].chain[e.prty_idx];
    if (++chain.xmit_ready > chain.entry_count) tu_internal_error(ctx, "tc_xmit_timers", kModule, 6);
    tu_tx_no_timer(ctx, conn, i);
  }
}

void tc_timed_actions(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  const uint32_t now = tu_now(ctx);
  if (now <= w->last_timed_check + kCheckInterval) return;
  w->last_timed_check = now;
  co_trc2(ctx, 3, TRC_TC, "tc_timed_actions", "starting time-out checks : time %ld", static_cast<long>(now));
  tc_check_gateways(ctx);
  auto holds = std::make_unique<TU_HOLD_AREA>();
  tu_get_hold_state(ctx, holds.get());
  take_both(ctx, "tc_timed_actions");
  if (!tc_lost_tasks(ctx))
    for (uint16_t conn = 0; conn < t->ctl->conns_in_use; ++conn) check_connection(ctx, conn, holds->conn[conn], now);
  give_both(ctx, "tc_timed_actions");
}
