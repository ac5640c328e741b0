// The server-to-server connection work queues of the work area: one queue
// record per configured connection, each with three priority chains of
// schedule-list elements, and the queue list `q_list`, one chain per queue
// state, from which the next queue to serve is taken in constant time.
//
// Queue record SW_QUEUE (56 bytes, sw.h): hdr (its place in q_list chain
// q_state), q_name, retry_timer, q_state, q_flags, curr_entry (the element
// an STS task is serving, SW_NONE for none), pri_chain[LOW, HIGH, MAX].
//
// Invariants:
//  1. A record is in exactly one q_list chain, the one numbered q_state, and
//     q_state is the first match of: FREE flag 0, ACTIVE 7, HELD 6, RETRY 5,
//     MAX chain not empty 4, HIGH 3, LOW 2, else 1 (state_of below). Every
//     operation that changes flags or chains ends with sw_state_change, so
//     each q_list chain holds its queues in the order they entered it.
//  2. An element is in the chain of its own priority of the queue its
//     `queue` field names, or `queue` is SW_NONE and it is in no queue.
//  3. MAX is last in, first out; LOW and HIGH ascend by request_no (32-bit
//     unsigned), a tie going in front of the elements it ties with.
//  4. ACTIVE and FAILED are set by the STS tasks only; the library clears
//     them (sw_poll) and copies them from a saved queue across a reload.
//
// Locks: every operation runs with the caller's handle holding the
// work-area lock (the chain operations check it); none takes it.
#include <cstring>

#include "mora/co/croca.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/trace.h"
#include "mora/sw/sw.h"

namespace {

constexpr uint16_t kNoneFound = 4;
constexpr uint16_t kQuiesced = 2;

SW_SEG* seg_of(CO_CTX ctx, SW_HANDLE* h, const char* function) {
  if (h == nullptr || !h->locked || h->seg == nullptr) sw_fatal(ctx, function, __LINE__);
  return h->seg;
}

SR_LISTELT* elem_of(CO_CTX ctx, SW_HANDLE* h, uint16_t elem) {
  return static_cast<SR_LISTELT*>(sw_get_ptr(ctx, h, SW_OBJ_LISTELT, elem));
}

// The name cut to at most 15 bytes, never inside a character (UTF-8 here).
void copy_name(char (&to)[16], const char* name) {
  std::memset(to, 0, sizeof to);
  size_t n = strnlen(name, sizeof to);
  if (n == sizeof to) {
    n = sizeof to - 1;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(to, name, n);
}

void fill_id(SW_Q_ID* id, const char* name, uint16_t index) {
  std::memset(id, 0, sizeof *id);
  copy_name(id->q_name, name);
  id->q_index = index;
}

uint16_t search(CO_CTX ctx, SW_SEG* seg, const char* name) {
  for (uint16_t i = 0; i < seg->num_queues; ++i) {
    const SW_QUEUE& q = *sw_queue(seg, i);
    if ((q.q_flags & SW_QF_FREE) == 0 && std::strncmp(q.q_name, name, sizeof q.q_name) == 0 &&
        strnlen(name, sizeof q.q_name + 1) < sizeof q.q_name) {
      co_trc2(ctx, 3, TRC_SW, "sw_find_q", "Queue %u matches", i);
      return i;
    }
  }
  return SW_NONE;
}

uint16_t state_of(const SW_QUEUE& q) {
  if (q.q_flags & SW_QF_FREE) return SW_QS_FREE;
  if (q.q_flags & SW_QF_ACTIVE) return SW_QS_ACTIVE;
  if (q.q_flags & SW_QF_HELD) return SW_QS_HELD;
  if (q.q_flags & SW_QF_RETRY) return SW_QS_RETRY;
  if (q.pri_chain[SW_PR_MAX].count != 0) return SW_QS_MAX;
  if (q.pri_chain[SW_PR_HIGH].count != 0) return SW_QS_HIGH;
  if (q.pri_chain[SW_PR_LOW].count != 0) return SW_QS_LOW;
  return SW_QS_EMPTY;
}

uint16_t index_of(SW_SEG* seg, const SW_QUEUE* q) {
  return static_cast<uint16_t>((reinterpret_cast<const char*>(q) - reinterpret_cast<const char*>(sw_queue(seg, 0))) /
                               sizeof(SW_QUEUE));
}

// An id of the queue record numbered `index`.
SW_Q_ID id_of(SW_SEG* seg, uint16_t index) {
  SW_Q_ID id{};
  fill_id(&id, sw_queue(seg, index)->q_name, index);
  return id;
}

// The record a queue id names, or null after tracing `missing`.
SW_QUEUE* find_traced(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id, const char* function, const char* missing) {
  SW_QUEUE* q = sw_get_q_ptr(ctx, h, id);
  if (q == nullptr) co_trc2(ctx, 2, TRC_SW, function, missing);
  return q;
}

uint16_t priority_of(CO_CTX ctx, const SR_LISTELT& e) {
  const auto p = static_cast<uint16_t>(e.priority);
  if (p > SW_PR_MAX) sw_fatal(ctx, "sw_queue", __LINE__);
  return p;
}

}  // namespace

SW_Q_ID* sw_find_q(CO_CTX ctx, SW_HANDLE* h, const char* name, SW_Q_ID* id) {
  SW_SEG* seg = seg_of(ctx, h, "sw_find_q");
  if (name == nullptr || id == nullptr) sw_fatal(ctx, "sw_find_q", __LINE__);
  const uint16_t i = search(ctx, seg, name);
  if (i == SW_NONE) {
    co_trc2(ctx, 3, TRC_SW, "sw_find_q", "No matching queue found");
    return nullptr;
  }
  fill_id(id, name, i);
  return id;
}

SW_QUEUE* sw_get_q_ptr(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id) {
  SW_SEG* seg = seg_of(ctx, h, "sw_get_q_ptr");
  if (id == nullptr) sw_fatal(ctx, "sw_get_q_ptr", __LINE__);
  if (id->q_index < seg->num_queues) {
    SW_QUEUE* q = sw_queue(seg, id->q_index);
    if ((q->q_flags & SW_QF_FREE) == 0 && std::strncmp(q->q_name, id->q_name, sizeof q->q_name) == 0) return q;
  }
  char name[17] = {};
  std::memcpy(name, id->q_name, sizeof id->q_name);
  const uint16_t i = search(ctx, seg, name);
  if (i == SW_NONE) return nullptr;
  id->q_index = i;
  return sw_queue(seg, i);
}

uint16_t sw_add_q(CO_CTX ctx, SW_HANDLE* h, const char* name, SW_Q_ID* id) {
  CO_TRACE_FUNCTION(ctx);
  SW_SEG* seg = seg_of(ctx, h, "sw_add_q");
  if (name == nullptr || id == nullptr) sw_fatal(ctx, "sw_add_q", __LINE__);
  const uint16_t i = sw_get_head(ctx, h, &seg->q_list[SW_QS_FREE]);
  if (i == SW_NONE) {
    co_trc2(ctx, 1, TRC_SW, "sw_add_q", "The new queue could not be allocated");
    return co_trc_fn_.quit(1);
  }
  SW_QUEUE& q = *sw_queue(seg, i);
  q.q_flags = 0;
  copy_name(q.q_name, name);
  q.curr_entry = SW_NONE;
  for (SW_CHN_ROOT& r : q.pri_chain) sw_init_chn_root(ctx, h, &r, SW_OBJ_LISTELT);
  for (uint16_t s = 0; s < seg->num_saved; ++s) {
    const SW_QUEUE& saved = *sw_queue(seg, seg->num_queues + s);
    if (std::strncmp(saved.q_name, q.q_name, sizeof q.q_name) == 0) {
      co_trc2(ctx, 2, TRC_SW, "sw_add_q", "Matched with saved queue");
      q.q_flags = saved.q_flags;
      break;
    }
  }
  fill_id(id, name, i);
  sw_state_change(ctx, h, id);
  return co_trc_fn_.ret(0);
}

void sw_state_change(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id) {
  SW_SEG* seg = seg_of(ctx, h, "sw_state_change");
  SW_QUEUE* q = find_traced(ctx, h, id, "sw_state_change", "The connection has disappeared - quit");
  if (q == nullptr) return;
  const uint16_t state = state_of(*q);
  if (state == q->q_state) return;
  const uint16_t i = index_of(seg, q);
  sw_unlink(ctx, h, &seg->q_list[q->q_state], i);
  sw_add_to_tail(ctx, h, &seg->q_list[state], i);
  q->q_state = state;
}

void sw_add_to_q(CO_CTX ctx, SW_HANDLE* h, uint16_t elem, SW_Q_ID* id) {
  SW_QUEUE* q = find_traced(ctx, h, id, "sw_add_to_q", "The queue no longer exists - quit");
  if (q == nullptr) return;
  SR_LISTELT& e = *elem_of(ctx, h, elem);
  if (e.flags & SR_STARTED) q->curr_entry = elem;
  e.queue = id->q_index;
  if (e.hdr.prev != SW_NONE || e.hdr.next != SW_NONE) sw_fatal(ctx, "sw_add_to_q", __LINE__);
  SW_CHN_ROOT* chain = &q->pri_chain[priority_of(ctx, e)];
  if (e.priority == SW_PR_MAX) {
    co_trc2(ctx, 3, TRC_SW, "sw_add_to_q", "Add to head of high priority queue");
    sw_add_to_head(ctx, h, chain, elem);
  } else {
    uint16_t at = sw_get_tail(ctx, h, chain);
    while (at != SW_NONE && elem_of(ctx, h, at)->request_no >= e.request_no) at = sw_get_prev(ctx, h, chain, at);
    if (at == SW_NONE)
      sw_add_to_head(ctx, h, chain, elem);
    else
      sw_add_after(ctx, h, chain, elem, at);
  }
  sw_state_change(ctx, h, id);
}

void sw_unlnk_q_entry(CO_CTX ctx, SW_HANDLE* h, uint16_t elem) {
  SW_SEG* seg = seg_of(ctx, h, "sw_unlnk_q_entry");
  SR_LISTELT& e = *elem_of(ctx, h, elem);
  if (e.queue >= seg->num_queues) sw_fatal(ctx, "sw_unlnk_q_entry", __LINE__);
  SW_QUEUE& q = *sw_queue(seg, e.queue);
  sw_unlink(ctx, h, &q.pri_chain[priority_of(ctx, e)], elem);
  if (q.curr_entry == elem) q.curr_entry = SW_NONE;
  SW_Q_ID id = id_of(seg, e.queue);
  e.queue = SW_NONE;
  sw_state_change(ctx, h, &id);
}

uint16_t sw_geth_q(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id) {
  SW_QUEUE* q = sw_get_q_ptr(ctx, h, id);
  if (q == nullptr) return SW_NONE;
  for (uint16_t p : {SW_PR_MAX, SW_PR_HIGH, SW_PR_LOW})
    if (q->pri_chain[p].count != 0) return sw_get_head(ctx, h, &q->pri_chain[p]);
  return SW_NONE;
}

uint16_t sw_q_size(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id) {
  const SW_QUEUE* q = sw_get_q_ptr(ctx, h, id);
  if (q == nullptr) return 0;
  return static_cast<uint16_t>(q->pri_chain[0].count + q->pri_chain[1].count + q->pri_chain[2].count);
}

uint16_t sw_get_purge_qe(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id) {
  SW_QUEUE* q = sw_get_q_ptr(ctx, h, id);
  if (q == nullptr) return SW_NONE;
  uint16_t elem = SW_NONE;
  for (uint16_t p : {SW_PR_LOW, SW_PR_HIGH, SW_PR_MAX})
    if (q->pri_chain[p].count != 0) {
      elem = sw_get_tail(ctx, h, &q->pri_chain[p]);
      break;
    }
  if (elem == SW_NONE) return SW_NONE;
  if (elem == q->curr_entry && q->q_state == SW_QS_ACTIVE) {
    co_trc2(ctx, 3, TRC_SW, "sw_get_purge_qe", "This is current entry - don't use it");
    return SW_NONE;
  }
  sw_unlnk_q_entry(ctx, h, elem);
  return elem;
}

uint16_t sw_what_q_next(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id) {
  SW_SEG* seg = seg_of(ctx, h, "sw_what_q_next");
  if (id == nullptr) sw_fatal(ctx, "sw_what_q_next", __LINE__);
  for (uint16_t state : {SW_QS_MAX, SW_QS_HIGH, SW_QS_LOW}) {
    const uint16_t i = sw_get_head(ctx, h, &seg->q_list[state]);
    if (i != SW_NONE) {
      *id = id_of(seg, i);
      return 0;
    }
  }
  return kNoneFound;
}

uint16_t sw_ok_start_task(CO_CTX ctx, SW_HANDLE* h) {
  SW_SEG* seg = seg_of(ctx, h, "sw_ok_start_task");
  if (seg->q_list_state == kQuiesced) {
    co_trc2(ctx, 2, TRC_SW, "sw_ok_start_task", "STS is quiesced - don't start a new task");
    return 0;
  }
  if (seg->sts_tasks == seg->max_sts) {
    co_trc2(ctx, 2, TRC_SW, "sw_ok_start_task", "Max number of STS tasks reached - don't start another");
    return 0;
  }
  SW_Q_ID id{};
  if (sw_what_q_next(ctx, h, &id) != 0) {
    co_trc2(ctx, 3, TRC_SW, "sw_ok_start_task", "No connections to process - don't start another STS task");
    return 0;
  }
  return 1;
}

void sw_retry_q(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id) {
  SW_QUEUE* q = find_traced(ctx, h, id, "sw_retry_q", "Queue not found - quit");
  if (q == nullptr) return;
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  q->q_flags |= SW_QF_RETRY;
  q->retry_timer = co_start_timer(ctx, static_cast<uint16_t>(cfg->sts_retry_time));
  sw_state_change(ctx, h, id);
  co_log2(ctx, KVXSV010I, nullptr, CO_MSG_LOG, nullptr, "%s", id->q_name);
}

void sw_poll(CO_CTX ctx, SW_HANDLE* h) {
  SW_SEG* seg = seg_of(ctx, h, "sw_poll");
  for (uint16_t i = sw_get_head(ctx, h, &seg->q_list[SW_QS_RETRY]); i != SW_NONE;
       i = sw_get_head(ctx, h, &seg->q_list[SW_QS_RETRY])) {
    SW_QUEUE& q = *sw_queue(seg, i);
    if (!co_test_timer(ctx, q.retry_timer)) {
      co_trc2(ctx, 3, TRC_SW, "sw_poll", "This queue has not expired its retry timer - exit loop");
      break;
    }
    q.q_flags &= ~SW_QF_RETRY;
    SW_Q_ID id = id_of(seg, i);
    sw_state_change(ctx, h, &id);
  }
  SW_CHN_ROOT* active = &seg->q_list[SW_QS_ACTIVE];
  for (uint16_t i = sw_get_head(ctx, h, active); i != SW_NONE;) {
    const uint16_t next = sw_get_next(ctx, h, active, i);
    SW_QUEUE& q = *sw_queue(seg, i);
    if (q.q_flags & SW_QF_FAILED) {
      co_trc2(ctx, 2, TRC_SW, "sw_poll", "Failed queue located");
      q.q_flags &= ~(SW_QF_ACTIVE | SW_QF_FAILED);
      SW_Q_ID id = id_of(seg, i);
      sw_retry_q(ctx, h, &id);
    }
    i = next;
  }
}

uint16_t sw_get_comp_work(CO_CTX ctx, SW_HANDLE* h) {
  SW_SEG* seg = seg_of(ctx, h, "sw_get_comp_work");
  const uint16_t elem = sw_get_head(ctx, h, &seg->comp_chain);
  if (elem != SW_NONE) sw_unlink(ctx, h, &seg->comp_chain, elem);
  return elem;
}

void sw_hold_q(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id, int16_t hold) {
  SW_QUEUE* q = find_traced(ctx, h, id, "sw_hold_q", "The queue no longer exists");
  if (q == nullptr) return;
  if (hold != 0)
    q->q_flags |= SW_QF_HELD;
  else
    q->q_flags &= ~SW_QF_HELD;
  sw_state_change(ctx, h, id);
}

void sw_quiesce(CO_CTX ctx, SW_HANDLE* h, int16_t quiesce) {
  seg_of(ctx, h, "sw_quiesce")->q_list_state = quiesce != 0 ? kQuiesced : 1;
}

void sw_deconfig(CO_CTX ctx, SW_HANDLE* h) {
  CO_TRACE_FUNCTION(ctx);
  SW_SEG* seg = seg_of(ctx, h, "sw_deconfig");
  seg->num_saved = 0;
  const uint16_t room = seg->total_slots > seg->num_queues ? seg->total_slots - seg->num_queues : 0;
  for (uint16_t i = 0; i < seg->num_queues; ++i) {
    const SW_QUEUE& q = *sw_queue(seg, i);
    if ((q.q_flags & SW_QF_ACTIVE) == 0 || (q.q_flags & SW_QF_FREE) != 0) continue;
    if (seg->num_saved == room) {
      co_trc2(ctx, 1, TRC_SW, "sw_deconfig", "Can't save active queue %s", q.q_name);
      continue;
    }
    co_trc2(ctx, 2, TRC_SW, "sw_deconfig", "Save active queue %s", q.q_name);
    *sw_queue(seg, seg->num_queues + seg->num_saved++) = q;
  }
  sw_reset_queues(ctx, h);
  co_trc_fn_.ret(0);
}

void sw_deconfig_end(CO_CTX ctx, SW_HANDLE* h) { seg_of(ctx, h, "sw_deconfig_end")->num_saved = 0; }

uint32_t* sw_get_sts_timer(CO_CTX ctx, SW_HANDLE* h) { return &seg_of(ctx, h, "sw_get_sts_timer")->sts_timer; }
