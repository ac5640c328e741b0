// The router's timers.
//
// Every 30 seconds of the main loop (tc_timed_actions): timed holds and
// allocation holds that ran out are ended, then each connection's MU_ID
// timers (unless it is in resynchronisation) and its transmission timers
// run. An MU_ID row that waited longer than its direction's time-out gets
// one control MU (a CQMU when sending, a CRMU when receiving) unless one
// waits already; a transmission entry whose time-out passed is ready again
// (to restart when its MU_ID is SUSPENDED).
//
// Locks: each direction's semaphore around its own walk; never both.
#include "mora/co/bytes.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"

namespace {

constexpr const char* kModule = "ng/mrxtcrec";

// The control MU of a timer: length, code, MU_ID.
uint16_t timer_cmu(uint16_t code, int32_t mu_id, uint8_t out[8]) {
  co::bytes::store16be(out, 8);
  co::bytes::store16be(out + 2, code);
  co::bytes::store32be(out + 4, static_cast<uint32_t>(mu_id));
  return 8;
}

}  // namespace

void tc_muid_timers(CO_CTX ctx, uint16_t conn, uint16_t dir) {
  TU_TASK* t = tu_task(ctx);
  const TU_CONN& c = t->ctl->conns[conn];
  const uint32_t timeout = dir == TU_SEND ? c.send_muid_timeout : c.rcv_muid_timeout;
  tu_sem_take(ctx, t->dir_sems[dir], "tc_muid_timers");
  TU_MUID_REG& g = t->mus->reg[conn][dir];
  TU_MUID_ROW* all = tu_muid_rows(t->mus);
  const uint32_t now = tu_now(ctx);
  // Restarted timers go to the tail: walk only the rows that were there.
  const int32_t last = g.timer_tail;
  for (int32_t i = g.timer_head; i >= 0;) {
    const int32_t next = all[i].timer_next;
    const TU_MUID_ROW& r = all[i];
    const bool waits = dir == TU_SEND ? r.state >= MU_TRANSFER_PENDING && r.state <= MU_CQMU_PENDING
                                      : r.state == MU_SUSPENDED || r.state >= MU_COMPLETED;
    if (waits && r.timer_start + timeout <= now && tu_muid_chk_lock(ctx, conn, dir, r.mu_id) == 0) {
      if (r.cmu_index < 0) {
        uint8_t cmu[8];
        const uint16_t len = timer_cmu(dir == TU_SEND ? TC_CMU_CQMU : TC_CMU_CRMU, r.mu_id, cmu);
        tu_cmuq_write(ctx, conn, dir, t->dir_sems[dir], 1, len, cmu, i);
      }
      tu_muid_timer(ctx, conn, dir, i);
    }
    if (i == last) break;
    i = next;
  }
  tu_sem_give(ctx, t->dir_sems[dir], "tc_muid_timers");
}

void tc_xmit_timers(CO_CTX ctx, uint16_t conn) {
  TU_TASK* t = tu_task(ctx);
  const uint32_t timeout = t->ctl->conns[conn].xmit_timeout;
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "tc_xmit_timers");
  TU_TX_ENTRY* all = tu_tx_pool(t->tx);
  const uint32_t now = tu_now(ctx);
  for (int32_t i = t->tx->conn[conn].timer_first; i >= 0 && all[i].timer_start + timeout <= now;
       i = t->tx->conn[conn].timer_first) {
    TU_TX_ENTRY& e = all[i];
    if (e.in_use == 0 || e.conn != conn || e.ready != TC_TX_NOT_READY)
      tu_internal_error(ctx, "tc_xmit_timers", kModule, 506);
    uint16_t ready = TC_TX_READY;
    if (e.muid_row >= 0) {
      if (tu_muid_rows(t->mus)[e.muid_row].state != MU_SUSPENDED) tu_internal_error(ctx, "tc_xmit_timers", kModule, 507);
      ready = TC_TX_RESTART;
    }
    e.ready = ready;
    ++t->tx->conn[conn].chain[e.prty_idx].xmit_ready;
    tu_tx_no_timer(ctx, conn, i);
  }
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "tc_xmit_timers");
}

void tc_timed_actions(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  const uint32_t now = tu_now(ctx);
  for (uint16_t conn = 0; conn < t->ctl->conns_in_use; ++conn) {
    TU_CONN& c = t->ctl->conns[conn];
    uint32_t set = 0;
    if (tu_enquire_tx(ctx, conn, &set) == TU_HOLD_TIMED && set + c.xmit_hold_time <= now)
      tu_release_tx(ctx, conn, TU_HOLD_TIMED);
    for (uint16_t dir = 0; dir < 2; ++dir) {
      uint32_t& alloc = dir == TU_SEND ? c.send_alloc_hold : c.rcv_alloc_hold;
      tu_sem_take(ctx, t->dir_sems[dir], "tc_timed_actions");
      if (alloc != 0 && alloc + c.alloc_retry_time <= now) alloc = 0;
      const bool resynch = t->mus->reg[conn][dir].flags & MU_REG_RESYNCH_IN_PROGRESS;
      tu_sem_give(ctx, t->dir_sems[dir], "tc_timed_actions");
      if (!resynch) tc_muid_timers(ctx, conn, dir);
    }
    tc_xmit_timers(ctx, conn);
  }
}

