// The control-MU queues MRXTCCQS: one FIFO per connection and direction of
// short control MUs (at most 100 bytes) over one pool of 128-byte entries.
// An entry is read (marked, not removed), then removed once sent or
// released to be read again.
//
// Invariants (tu_check.cpp checks them): an entry is on the free chain or on
// exactly one queue; a queue's count is its entries and its unread count
// those with a clear read flag; entry.row = r exactly when MU_ID row r names
// the entry.
// Locks: the direction semaphore around each operation (with the
// already-locked flag the caller holds it); MRXNGFRS inside it for the pool.
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"

namespace {

constexpr const char* kModule = "ng/mrxtucmn";

TU_CMUQ_HEAD& head_of(CO_CTX ctx, uint16_t conn, uint16_t dir) { return tu_task(ctx)->cqs->head[conn][dir]; }

TU_CMUQ_ENTRY* entry_of(CO_CTX ctx, int32_t index, const char* function, int position) {
  MRXTCCQS* q = tu_task(ctx)->cqs;
  if (index < 0 || index >= q->pool.capacity || tu_cmuq_pool(q)[index].in_use == 0)
    tu_internal_error(ctx, function, kModule, position);
  return &tu_cmuq_pool(q)[index];
}

void check_args(CO_CTX ctx, uint16_t conn, uint16_t dir, const char* function) {
  if (conn >= TU_MAX_CONNS || dir > TU_RECEIVE) tu_internal_error(ctx, function, kModule, 300);
}

// Takes an entry off its queue and frees it; the direction semaphore held.
void remove_entry(CO_CTX ctx, uint16_t conn, uint16_t dir, int32_t index) {
  TU_TASK* t = tu_task(ctx);
  TU_CMUQ_ENTRY* all = tu_cmuq_pool(t->cqs);
  TU_CMUQ_ENTRY* e = entry_of(ctx, index, "tu_cmuq_remove", 301);
  co_trc2(ctx, 3, TRC_TC, "tu_cmuq_remove", "Removing CMU queue entry : conn %hu dir %hu index %ld", conn, dir,
          static_cast<long>(index));
  if (e->row >= 0) {
    TU_MUID_ROW& r = tu_muid_rows(t->mus)[e->row];
    r.cmu_index = TU_NONE;
    // The wait for the partner's answer counts from when the control MU left.
    if (r.timer_start != 0) tu_muid_timer(ctx, conn, dir, e->row);
  }
  TU_CMUQ_HEAD& h = head_of(ctx, conn, dir);
  if (e->prev >= 0) {
    all[e->prev].next = e->next;
  } else {
    h.first = e->next;
  }
  if (e->next >= 0) {
    all[e->next].prev = e->prev;
  } else {
    h.last = e->prev;
  }
  --h.count;
  if (e->read == 0) --h.unread;
  e->next = e->prev = e->row = TU_NONE;
  e->read = 0;
  tu_pool_give(ctx, &t->cqs->pool, all, index, "tu_cmuq_remove");
}

}  // namespace

uint32_t tu_cmuq_entries(uint16_t conns) {
  const uint32_t entries = 40u * conns;
  return tu_cmuq_seg_size(entries) < 65536 ? 361 : entries;
}

uint16_t tu_cmuq_write(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t locked, uint16_t length,
                       const void* data, int32_t row) {
  check_args(ctx, conn, dir, "tu_cmuq_write");
  if (length > TU_CMU_MAX) tu_internal_error(ctx, "tu_cmuq_write", kModule, 302);
  TU_TASK* t = tu_task(ctx);
  if (locked == 0) tu_sem_take(ctx, sem, "tu_cmuq_write");
  TU_CMUQ_ENTRY* all = tu_cmuq_pool(t->cqs);
  const int32_t i = tu_pool_take(ctx, &t->cqs->pool, all, "tu_cmuq_write", kModule, 303);
  uint16_t rc = TU_CMUQ_DONE;
  if (i < 0) {
    char name[17];
    co_log2(ctx, KVXTC038E, nullptr, CO_MSG_LOG, nullptr, "%s|%hu", tu_conn_name(ctx, conn, name), dir);
    rc = TU_CMUQ_FULL;
  } else {
    co_trc2(ctx, 3, TRC_TC, "tu_cmuq_write", "Adding CMU queue entry : conn %hu dir %hu index %ld", conn, dir,
            static_cast<long>(i));
    TU_CMUQ_ENTRY& e = all[i];
    e.read = 0;
    e.length = length;
    std::memset(e.data, 0, sizeof e.data);
    std::memcpy(e.data, data, length);
    e.row = TU_NONE;
    if (row >= 0) {
      TU_MUID_ROW& r = tu_muid_rows(t->mus)[row];
      if (r.cmu_index >= 0) all[r.cmu_index].row = TU_NONE;
      r.cmu_index = i;
      e.row = row;
    }
    TU_CMUQ_HEAD& h = head_of(ctx, conn, dir);
    e.next = TU_NONE;
    e.prev = h.last;
    if (h.last >= 0) {
      all[h.last].next = i;
    } else {
      h.first = i;
    }
    h.last = i;
    ++h.count;
    ++h.unread;
  }
  if (locked == 0) tu_sem_give(ctx, sem, "tu_cmuq_write");
  return rc;
}

uint16_t tu_cmuq_read(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t* length, void* data,
                      int32_t* index) {
  check_args(ctx, conn, dir, "tu_cmuq_read");
  TU_TASK* t = tu_task(ctx);
  tu_sem_take(ctx, sem, "tu_cmuq_read");
  TU_CMUQ_HEAD& h = head_of(ctx, conn, dir);
  uint16_t rc = TU_CMUQ_EMPTY;
  if (h.unread != 0) {
    --h.unread;
    TU_CMUQ_ENTRY* all = tu_cmuq_pool(t->cqs);
    int32_t i = h.first;
    while (i >= 0 && all[i].read != 0) i = all[i].next;
    if (i < 0) tu_internal_error(ctx, "tu_cmuq_read", kModule, 304);
    all[i].read = 1;
    std::memcpy(data, all[i].data, all[i].length);
    *length = all[i].length;
    *index = i;
    co_trc2(ctx, 3, TRC_TC, "tu_cmuq_read", "Read CMU queue entry : conn %hu dir %hu index %ld", conn, dir,
            static_cast<long>(i));
    rc = TU_CMUQ_DONE;
  }
  tu_sem_give(ctx, sem, "tu_cmuq_read");
  return rc;
}

uint16_t tu_cmuq_release(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, int32_t index) {
  check_args(ctx, conn, dir, "tu_cmuq_release");
  if (index < 0) tu_internal_error(ctx, "tu_cmuq_release", kModule, 305);
  co_trc2(ctx, 3, TRC_TC, "tu_cmuq_release", "Releasing CMU queue entry : conn %hu dir %hu index %ld", conn, dir,
          static_cast<long>(index));
  tu_sem_take(ctx, sem, "tu_cmuq_release");
  TU_CMUQ_ENTRY* e = entry_of(ctx, index, "tu_cmuq_release", 306);
  if (e->read == 0) tu_internal_error(ctx, "tu_cmuq_release", kModule, 307);
  e->read = 0;
  ++head_of(ctx, conn, dir).unread;
  tu_sem_give(ctx, sem, "tu_cmuq_release");
  return TU_CMUQ_DONE;
}

uint16_t tu_cmuq_remove(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem, uint16_t locked, int32_t index) {
  check_args(ctx, conn, dir, "tu_cmuq_remove");
  if (index < 0) tu_internal_error(ctx, "tu_cmuq_remove", kModule, 308);
  if (locked == 0) tu_sem_take(ctx, sem, "tu_cmuq_remove");
  remove_entry(ctx, conn, dir, index);
  if (locked == 0) tu_sem_give(ctx, sem, "tu_cmuq_remove");
  return TU_CMUQ_DONE;
}

uint16_t tu_cmuq_purge(CO_CTX ctx, uint16_t conn, uint16_t dir, CO_SEM_REC* sem) {
  check_args(ctx, conn, dir, "tu_cmuq_purge");
  co_trc2(ctx, 3, TRC_TC, "tu_cmuq_purge", "Purging CMU queue : conn %hu dir %hu", conn, dir);
  tu_sem_take(ctx, sem, "tu_cmuq_purge");
  TU_CMUQ_HEAD& h = head_of(ctx, conn, dir);
  while (h.last >= 0) remove_entry(ctx, conn, dir, h.last);
  if (h.first >= 0 || h.count != 0 || h.unread != 0) tu_internal_error(ctx, "tu_cmuq_purge", kModule, 309);
  tu_sem_give(ctx, sem, "tu_cmuq_purge");
  return TU_CMUQ_DONE;
}
