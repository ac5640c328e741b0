// The transmission lists MRXTCTXS: per connection 18 priority chains and a
// timer chain over one pool of 48-byte entries.
//
// Invariants (tu_check.cpp checks them):
//   1. an entry in use is on exactly one priority chain, the one of its
//      connection and priority index; a free entry is on the free chain;
//   2. a chain's entry_count is the number of its entries and xmit_ready
//      the number of them whose ready state is not 0;
//   3. an entry is on its connection's timer chain exactly when its timer
//      start is not 0;
//   4. entry.muid_row = r exactly when MU_ID row r names the entry.
// Locks: the chains under the caller's chain semaphore (MRXNGSND), the
// pool under MRXNGFRS inside it. tu_tx_timer and tu_tx_no_timer take none:
// their callers hold the chain semaphore.
#include <algorithm>

#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"

namespace {

constexpr const char* kModule = "ng/mrxtucm2";
constexpr uint8_t kPriorities[TU_PRIORITIES] = {240, 208, 128, 120, 112, 104, 96, 88, 80,
                                               72,  64,  56,  48,  40,  32,  24, 16, 8};

TU_TX_ENTRY* entry_of(CO_CTX ctx, int32_t index, const char* function, int position) {
  MRXTCTXS* tx = tu_task(ctx)->tx;
  if (index < 0 || index >= tx->pool.capacity) tu_internal_error(ctx, function, kModule, position);
  return &tu_tx_pool(tx)[index];
}

TU_TX_CHAIN& chain_of(CO_CTX ctx, const TU_TX_ENTRY* e) {
  return tu_task(ctx)->tx->conn[e->conn].chain[e->prty_idx];
}

void take_sem(CO_CTX ctx, CO_SEM_REC* sem, uint16_t held, const char* function) {
  if (held == 0) tu_sem_take(ctx, sem, function);
}

void give_sem(CO_CTX ctx, CO_SEM_REC* sem, uint16_t held, const char* function) {
  if (held == 0) tu_sem_give(ctx, sem, function);
}

// The priority index of a byte, or -1 when it is not a priority.
int tu_prty_find(uint8_t priority) {
  for (int i = 0; i < TU_PRIORITIES; ++i)
    if (kPriorities[i] == priority) return i;
  return -1;
}

}  // namespace

uint16_t tu_prty_idx(CO_CTX ctx, uint8_t priority) {
  const int i = tu_prty_find(priority);
  if (i < 0) tu_internal_error(ctx, "tu_prty_idx", kModule, 30);
  return static_cast<uint16_t>(i);
}

uint16_t tu_tx_capacity(uint16_t conns, uint32_t local_targets) {
  const uint32_t want = std::max<uint32_t>(20u * conns, 16u * local_targets);
  return static_cast<uint16_t>(std::clamp<uint32_t>(want, 1000, 65535));
}

uint16_t tu_tx_chk(CO_CTX ctx, int16_t* free_entries) {
  TU_TASK* t = tu_task(ctx);
  // The pool's counters belong to MRXNGFRS; its order asks for a direction
  // first.
  tu_sem_take(ctx, t->dir_sems[TU_SEND], "tu_tx_chk");
  tu_sem_take(ctx, t->frs_sem, "tu_tx_chk");
  *free_entries = static_cast<int16_t>(t->tx->pool.capacity - t->tx->pool.in_use);
  tu_sem_give(ctx, t->frs_sem, "tu_tx_chk");
  tu_sem_give(ctx, t->dir_sems[TU_SEND], "tu_tx_chk");
  return 0;
}

uint16_t tu_tx_add(CO_CTX ctx, uint16_t conn, CO_SEM_REC* sem, uint8_t priority, uint16_t sl_elid) {
  TU_TASK* t = tu_task(ctx);
  if (conn >= TU_MAX_CONNS) tu_internal_error(ctx, "tu_tx_add", kModule, 31);
  const uint16_t prty = tu_prty_idx(ctx, priority);
  tu_sem_take(ctx, sem, "tu_tx_add");
  const int32_t i = tu_pool_take(ctx, &t->tx->pool, tu_tx_pool(t->tx), "tu_tx_add", kModule, 32);
  if (i < 0) {
    char name[17];
    co_log2(ctx, KVXTC087E, nullptr, CO_MSG_LOG, nullptr, "%s", tu_conn_name(ctx, conn, name));
    tu_sem_give(ctx, sem, "tu_tx_add");
    return 0;
  }
  co_trc2(ctx, 3, TRC_TC, "tu_tx_add", "adding transmission list entry : conn %hu priority %u index %ld sl entry id %hu",
          conn, priority, static_cast<long>(i), sl_elid);
  tu_tx_append(ctx, conn, prty, sl_elid, i, TC_TX_READY);
  tu_sem_give(ctx, sem, "tu_tx_add");
  return 0;
}

void tu_tx_append(CO_CTX ctx, uint16_t conn, uint16_t prty, uint16_t sl_elid, int32_t i, uint16_t ready) {
  TU_TASK* t = tu_task(ctx);
  TU_TX_ENTRY* e = &tu_tx_pool(t->tx)[i];
  TU_TX_CHAIN& c = t->tx->conn[conn].chain[prty];
  e->taken = 0;
  e->sl_elid = sl_elid;
  e->ready = ready;
  e->send_count = 0;
  e->timer_start = 0;
  e->timer_next = e->timer_prev = TU_NONE;
  e->muid_row = TU_NONE;
  e->conn = conn;
  e->prty_idx = prty;
  e->next = TU_NONE;
  e->prev = c.last;
  if (c.last >= 0) {
    tu_tx_pool(t->tx)[c.last].next = i;
  } else {
    c.first = i;
  }
  c.last = i;
  ++c.entry_count;
  if (ready != TC_TX_NOT_READY) ++c.xmit_ready;
}

uint16_t tu_tx_release(CO_CTX ctx, uint16_t conn, CO_SEM_REC* sem, int32_t index) {
  TU_TX_ENTRY* e = entry_of(ctx, index, "tu_tx_release", 33);
  if (e->conn != conn) tu_internal_error(ctx, "tu_tx_release", kModule, 34);
  co_trc2(ctx, 3, TRC_TC, "tu_tx_release", "releasing transmission list entry : conn %hu index %ld", conn,
          static_cast<long>(index));
  tu_sem_take(ctx, sem, "tu_tx_release");
  if (e->taken == 0) tu_internal_error(ctx, "tu_tx_release", kModule, 35);
  e->taken = 0;
  tu_sem_give(ctx, sem, "tu_tx_release");
  return 0;
}

uint16_t tu_tx_resend(CO_CTX ctx, uint16_t conn, CO_SEM_REC* sem, int32_t index) {
  TU_TASK* t = tu_task(ctx);
  TU_TX_ENTRY* e = entry_of(ctx, index, "tu_tx_resend", 36);
  tu_sem_take(ctx, sem, "tu_tx_resend");
  TU_TX_CHAIN& c = chain_of(ctx, e);
  // Counted ready once: an entry already ready stays counted once.
  if (e->ready == TC_TX_NOT_READY) ++c.xmit_ready;
  e->ready = TC_TX_RESEND;
  if (c.entry_count < c.xmit_ready) tu_internal_error(ctx, "tu_tx_resend", kModule, 37);
  const int32_t row = e->muid_row;
  if (row < 0 || row >= t->mus->pool.capacity || tu_muid_rows(t->mus)[row].tx_index != index)
    tu_internal_error(ctx, "tu_tx_resend", kModule, 38);
  tu_muid_no_timer(ctx, conn, TU_SEND, row);
  tu_sem_give(ctx, sem, "tu_tx_resend");
  return 0;
}

uint16_t tu_tx_remove(CO_CTX ctx, uint16_t conn, CO_SEM_REC* sem, uint16_t held, int32_t index) {
  TU_TASK* t = tu_task(ctx);
  TU_TX_ENTRY* e = entry_of(ctx, index, "tu_tx_remove", 39);
  co_trc2(ctx, 3, TRC_TC, "tu_tx_remove", "removing transmission list entry : conn %hu index %ld", conn,
          static_cast<long>(index));
  take_sem(ctx, sem, held, "tu_tx_remove");
  if (e->in_use == 0 || e->conn != conn) tu_internal_error(ctx, "tu_tx_remove", kModule, 40);
  tu_tx_no_timer(ctx, conn, index);
  if (e->muid_row >= 0) tu_muid_rows(t->mus)[e->muid_row].tx_index = TU_NONE;
  e->muid_row = TU_NONE;
  TU_TX_CHAIN& c = chain_of(ctx, e);
  TU_TX_ENTRY* pool = tu_tx_pool(t->tx);
  if (e->prev >= 0) {
    pool[e->prev].next = e->next;
  } else {
    c.first = e->next;
  }
  if (e->next >= 0) {
    pool[e->next].prev = e->prev;
  } else {
    c.last = e->prev;
  }
  --c.entry_count;
  if (e->ready != TC_TX_NOT_READY) --c.xmit_ready;
  if (c.entry_count < c.xmit_ready) tu_internal_error(ctx, "tu_tx_remove", kModule, 41);
  e->next = e->prev = TU_NONE;
  tu_pool_give(ctx, &t->tx->pool, pool, index, "tu_tx_remove");
  give_sem(ctx, sem, held, "tu_tx_remove");
  return 0;
}

uint16_t tu_tx_timer(CO_CTX ctx, uint16_t conn, int32_t index) {
  TU_TASK* t = tu_task(ctx);
  TU_TX_ENTRY* e = entry_of(ctx, index, "tu_tx_timer", 42);
  if (e->timer_start != 0) return 0;
  co_trc2(ctx, 3, TRC_TC, "tu_tx_timer", "Setting transmission list entry timer : conn %hu idx %hu", conn,
          static_cast<uint16_t>(index));
  TU_TX_CONN& c = t->tx->conn[conn];
  // A start of 0 means "not on the chain"; a clock at 0 must not hide it.
  e->timer_start = std::max<uint32_t>(tu_now(ctx), 1);
  e->timer_next = TU_NONE;
  e->timer_prev = c.timer_last;
  if (c.timer_last >= 0) {
    tu_tx_pool(t->tx)[c.timer_last].timer_next = index;
  } else {
    c.timer_first = index;
  }
  c.timer_last = index;
  return 0;
}

uint16_t tu_tx_no_timer(CO_CTX ctx, uint16_t conn, int32_t index) {
  TU_TASK* t = tu_task(ctx);
  TU_TX_ENTRY* e = entry_of(ctx, index, "tu_tx_no_timer", 43);
  co_trc2(ctx, 3, TRC_TC, "tu_tx_no_timer", "Resetting transmission list entry timer : conn %hu idx %hu", conn,
          static_cast<uint16_t>(index));
  if (e->timer_start == 0) return 0;
  TU_TX_CONN& c = t->tx->conn[conn];
  TU_TX_ENTRY* pool = tu_tx_pool(t->tx);
  if (e->timer_prev >= 0) {
    pool[e->timer_prev].timer_next = e->timer_next;
  } else {
    c.timer_first = e->timer_next;
  }
  if (e->timer_next >= 0) {
    pool[e->timer_next].timer_prev = e->timer_prev;
  } else {
    c.timer_last = e->timer_prev;
  }
  e->timer_start = 0;
  e->timer_next = e->timer_prev = TU_NONE;
  return 0;
}
