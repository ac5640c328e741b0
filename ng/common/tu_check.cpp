// The segments' invariants (see the header comments of tu_muid.cpp,
// tu_cmuq.cpp and tu_txlist.cpp), checked from outside.
#include "ng/common/tu_check.h"

#include <string>
#include <vector>

namespace {

// Walks the chains of the three segments by index and returns text naming the first entry or chain
// that breaks a rule, or an empty string. tu_check_segments runs the registry, the transmission
// lists and the control-MU queues in that order and stops at the first problem. Each check marks
// the entries it reaches, compares the stored tails and counts with what it found, looks for
// in-use entries it did not reach, and ends with check_free on its pool. Links between segments
// are tested from both ends.
std::string at(const char* what, long index) { return std::string(what) + " " + std::to_string(index); }

// Walks a pool's free chain: every free entry once, and nothing else.
template <class Entry>
std::string check_free(const TU_POOL& pool, const Entry* all, const char* what) {
  // The marks turn a loop into an error instead of an endless walk: with 2 -> 5 -> 2 the second
  // visit finds seen[2] set.
  std::vector<bool> seen(pool.capacity);
  long n = 0;
  int32_t last = TU_NONE;
  for (int32_t i = pool.free_head; i >= 0; i = all[i].free_link) {
    if (i >= pool.capacity || seen[i] || all[i].in_use) return at(what, i) + ": bad free chain";
    seen[i] = true;
    last = i;
    ++n;
  }
  if (last != pool.free_tail) return std::string(what) + ": free tail";
  long used = 0;
  for (uint16_t i = 0; i < pool.capacity; ++i) used += all[i].in_use ? 1 : 0;
  // The sum finds entries that are on neither side: with a capacity of 8, 3 in use and 4 on the
  // free chain, 7 differs from 8.
  if (used != pool.in_use || used + n != pool.capacity) return std::string(what) + ": in-use count";
  return {};
}

// on_chain comes in with -1 for each row and gets the owner of each row reached, as connection * 2
// + direction: connection 3, direction 1 gives 7. A row reached twice is caught by its mark.
std::string check_registry(const MRXTCMUS* m, uint16_t conns, std::vector<int>& on_chain) {
  const TU_MUID_ROW* all = tu_muid_rows(const_cast<MRXTCMUS*>(m));
  for (uint16_t c = 0; c < conns; ++c)
    for (uint16_t d = 0; d < 2; ++d) {
      const TU_MUID_REG& g = m->reg[c][d];
      int32_t prev = TU_NONE;
      for (int32_t i = g.head; i >= 0; prev = i, i = all[i].next) {
        if (i >= m->pool.capacity || !all[i].in_use || on_chain[i] >= 0) return at("row", i) + ": row chain";
        // Ids must rise strictly along a chain, so 4, 7, 7 fails at the second 7.
        if (all[i].prev != prev || (prev >= 0 && all[prev].mu_id >= all[i].mu_id)) return at("row", i) + ": order";
        if (all[i].state < MU_NOT_ASSIGNED || all[i].state > MU_TERMINATED) return at("row", i) + ": state";
        on_chain[i] = c * 2 + d;
      }
      if (prev != g.tail) return at("registry", c) + ": tail";
      prev = TU_NONE;
      for (int32_t i = g.timer_head; i >= 0; prev = i, i = all[i].timer_next) {
        // The row chain is walked first because its marks prove here that the row has the same
        // owner. A loop ends at the back link: with 4 -> 6 -> 4, row 4 is met again with prev 6
        // while its timer_prev is TU_NONE.
        if (i >= m->pool.capacity || on_chain[i] != c * 2 + d || all[i].timer_start == 0 || all[i].timer_prev != prev)
          return at("row", i) + ": timer chain";
      }
      if (prev != g.timer_tail) return at("registry", c) + ": timer tail";
      bool free_seen = false;
      // Ids fill the table from the front and 0 is a free slot: 5, 9, 0, 0 passes, 5, 0, 9 fails.
      for (int32_t id : m->locks[c][d]) {
        if (id == 0) free_seen = true;
        if (id != 0 && free_seen) return at("lock table", c) + ": not packed";
      }
    }
  // Only the first conns connections were walked, so an in-use row chained under a higher
  // connection is reported here too.
  for (uint16_t i = 0; i < m->pool.capacity; ++i)
    if (all[i].in_use && on_chain[i] < 0) return at("row", i) + ": in use, on no chain";
  return check_free(m->pool, all, "row pool");
}

std::string check_tx(const MRXTCTXS* tx, const MRXTCMUS* m, uint16_t conns) {
  const TU_TX_ENTRY* all = tu_tx_pool(const_cast<MRXTCTXS*>(tx));
  const TU_MUID_ROW* rows = tu_muid_rows(const_cast<MRXTCMUS*>(m));
  std::vector<bool> seen(tx->pool.capacity);
  for (uint16_t c = 0; c < conns; ++c) {
    for (uint16_t p = 0; p < TU_PRIORITIES; ++p) {
      const TU_TX_CHAIN& ch = tx->conn[c].chain[p];
      int32_t prev = TU_NONE;
      uint16_t n = 0, ready = 0;
      for (int32_t i = ch.first; i >= 0; prev = i, i = all[i].next) {
        const TU_TX_ENTRY& e = all[i];
        if (i >= tx->pool.capacity || seen[i] || !e.in_use || e.prev != prev || e.conn != c || e.prty_idx != p)
          return at("tx entry", i) + ": chain";
        seen[i] = true;
        ++n;
        ready += e.ready != TC_TX_NOT_READY ? 1 : 0;
        // A negative muid_row means no link. The loop over the rows further down tests the other
        // direction, for a row whose entry names a different row or none.
        if (e.muid_row >= 0 && (e.muid_row >= m->pool.capacity || rows[e.muid_row].tx_index != i))
          return at("tx entry", i) + ": MU_ID row link";
      }
      if (prev != ch.last || n != ch.entry_count || ready != ch.xmit_ready) return at("tx chain of conn", c) + ": counts";
    }
    int32_t prev = TU_NONE;
    for (int32_t i = tx->conn[c].timer_first; i >= 0; prev = i, i = all[i].timer_next)
      if (!seen[i] || all[i].timer_start == 0 || all[i].timer_prev != prev || all[i].conn != c)
        return at("tx entry", i) + ": timer chain";
    if (prev != tx->conn[c].timer_last) return at("tx timer chain of conn", c) + ": tail";
  }
  for (uint16_t i = 0; i < tx->pool.capacity; ++i)
    if (all[i].in_use != seen[i]) return at("tx entry", i) + ": in use, on no chain";
  for (uint16_t r = 0; r < m->pool.capacity; ++r)
    if (rows[r].in_use && rows[r].tx_index >= 0 &&
        (rows[r].tx_index >= tx->pool.capacity || all[rows[r].tx_index].muid_row != r))
      return at("row", r) + ": tx link";
  return check_free(tx->pool, all, "tx pool");
}

// A read entry stays on its queue, so the two counters differ: three entries of which one is read
// must give count 3 and unread 2.
std::string check_cmuq(const MRXTCCQS* q, const MRXTCMUS* m, uint16_t conns) {
  const TU_CMUQ_ENTRY* all = tu_cmuq_pool(const_cast<MRXTCCQS*>(q));
  const TU_MUID_ROW* rows = tu_muid_rows(const_cast<MRXTCMUS*>(m));
  std::vector<bool> seen(q->pool.capacity);
  for (uint16_t c = 0; c < conns; ++c)
    for (uint16_t d = 0; d < 2; ++d) {
      const TU_CMUQ_HEAD& h = q->head[c][d];
      int32_t prev = TU_NONE;
      uint16_t n = 0, unread = 0;
      for (int32_t i = h.first; i >= 0; prev = i, i = all[i].next) {
        if (i >= q->pool.capacity || seen[i] || !all[i].in_use || all[i].prev != prev || all[i].length > TU_CMU_MAX)
          return at("cmu entry", i) + ": queue";
        seen[i] = true;
        ++n;
        unread += all[i].read ? 0 : 1;
        if (all[i].row >= 0 && (all[i].row >= m->pool.capacity || rows[all[i].row].cmu_index != i))
          return at("cmu entry", i) + ": row link";
      }
      if (prev != h.last || n != h.count || unread != h.unread) return at("cmu queue of conn", c) + ": counts";
    }
  for (uint16_t i = 0; i < q->pool.capacity; ++i)
    if (all[i].in_use != seen[i]) return at("cmu entry", i) + ": in use, on no queue";
  for (uint16_t r = 0; r < m->pool.capacity; ++r)
    if (rows[r].in_use && rows[r].cmu_index >= 0 &&
        (rows[r].cmu_index >= q->pool.capacity || all[rows[r].cmu_index].row != r))
      return at("row", r) + ": cmu link";
  return check_free(q->pool, all, "cmu pool");
}

}  // namespace

std::string tu_check_segments(CO_CTX ctx) {
  const TU_TASK* t = tu_task(ctx);
  const uint16_t conns = t->ctl->conns_in_use;
  // The start value is -1 because 0 is already the owner number of connection 0, direction 0.
  std::vector<int> on_chain(t->mus->pool.capacity, -1);
  std::string problem = check_registry(t->mus, conns, on_chain);
  if (problem.empty()) problem = check_tx(t->tx, t->mus, conns);
  if (problem.empty()) problem = check_cmuq(t->cqs, t->mus, conns);
  return problem;
}
