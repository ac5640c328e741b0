// The ordered list of the request handler (layout and invariants in rq.h)
// and its queue KVXRHORD.
//
// Insertion order: walk the used list and stop before the first element
// that is not a command and that the new entry precedes: a command precedes
// every non-command; an entry of the same priority precedes an element with
// a later schedule date and time; a priority entry precedes a normal one.
// So commands stay first in arrival order, priority entries come before the
// rest, each group by schedule time, and ties keep their arrival order.
//
// Crash story of mr_add (the caller's process may die at any point; the
// admin lock is then abandoned and the next taker checks the list):
//   1. lock taken            nothing changed
//   2. list linked           the element is on the used list; the record is
//                            still in the source queue. The list is sound by
//                            shape; the request handler's restart rebuilds it
//                            from KVXRHORD without this element and takes the
//                            record from its input queue again.
//   3. record transferred    the record is in KVXRHORD only (the queue's
//                            journal makes the transfer whole or nothing);
//                            the restart rebuilds its element.
//   4. recptr stored, lock released.
// Linking itself changes `free`, the new element's `next`, the link into the
// used list and `count`, in that order; a death in between leaves a list that
// fails the check, which ends the next taker so that the restart rebuilds it.
#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>
#include <vector>

#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/reader.h"
#include "mora/co/trace.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_tws.h"

namespace {

RQ_STEP_HOOK g_step_hook = nullptr;


ORD_CTL* shared_list(CO_CTX ctx) { return static_cast<ORD_CTL*>(co_croca(ctx, 15)); }

bool is_command(uint16_t category) { return category == QE_COMMAND; }

// What places an entry or element in the list: commands first, then
// priority entries (priority 1), then the rest, whatever their priority
// value.
struct Place {
  int rank;
  const date_time* sched;
};

Place place_of(const QUEUE_ENTRY& q) {
  return {is_command(q.category) ? 0 : q.priority == 1 ? 1 : 2, &q.sched_date_time};
}

Place place_of(const ORD_ELEM& e) { return {is_command(e.category) ? 0 : e.priority_request == 1 ? 1 : 2, &e.sched}; }

// True when `a` goes before `b`: by rank, then (but for commands, which
// keep their arrival order) by schedule date and time. A strict weak order,
// so that the rebuild's stable sort and mr_add_list's insertion place the
// same entries alike. The dates and times compare untraced.
bool precedes(const Place& a, const Place& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.rank == 0) return false;
  const int16_t dd = co_date_order(a.sched->date, b.sched->date);
  if (dd != 0) return dd < 0;
  return co_time_order(a.sched->time, b.sched->time) < 0;
}

bool goes_before(const QUEUE_ENTRY& q, const ORD_ELEM& e) { return precedes(place_of(q), place_of(e)); }

void fill_element(ORD_ELEM& e, const QUEUE_ENTRY& q) {
  e.sched = q.sched_date_time;
  e.req_id = q.req_id;
  e.sched2 = q.rec_expir_date_time;
  e.category = q.category;
  e.priority_request = q.priority;
  e.recgen_continue = q.recgen_continue;
  e.flags = q.req_flags;
  e.status = q.status;
  // A rebuild does not clear its elements: no count of an earlier one stays.
  e.attempts = 0;
}

bool same_request(const ::req_id& a, const ::req_id& b) {
  return std::strncmp(a.user, b.user, sizeof a.user) == 0 && std::strncmp(a.server, b.server, sizeof a.server) == 0 &&
         a.seq_no == b.seq_no && a.recursion_no == b.recursion_no;
}

// The fixed part of a record read from a queue, through the bounded reader:
// a record too short to hold it is refused, with where it ended.
bool load_fixed(std::span<const std::byte> record, QUEUE_ENTRY* fixed, const char** what, size_t* offset) {
  co::ByteReader r(record);
  if (r.bytes(fixed, sizeof *fixed)) return true;
  *what = r.error();
  *offset = r.error_offset();
  return false;
}

// Links the first `count` elements, filled in arrival order, into the used
// list in the list's order (ties keep their arrival order, as an insertion
// of each in turn keeps them); the rest stay on the free chain.
void link_in_order(ORD_CTL* list, uint16_t count) {
  std::vector<uint16_t> order(count);
  std::iota(order.begin(), order.end(), uint16_t{0});
  std::stable_sort(order.begin(), order.end(), [list](uint16_t a, uint16_t b) {
    return precedes(place_of(list->elem[a]), place_of(list->elem[b]));
  });
  uint16_t* link = &list->head;
  for (uint16_t i : order) {
    *link = i;
    link = &list->elem[i].next;
  }
  *link = RQ_NO_ELEM;
  list->free = count < RQ_ORD_MAX ? count : RQ_NO_ELEM;
  list->count = count;
}

}  // namespace

void rq_set_step_hook(RQ_STEP_HOOK hook) { g_step_hook = hook; }

void rq_step(unsigned step) {
  if (g_step_hook) g_step_hook(step);
}

bool rq_check_ord(const ORD_CTL* list, char* why, size_t why_len) {
  uint8_t seen[RQ_ORD_MAX] = {};
  auto fail = [&](const char* text, unsigned a) {
    std::snprintf(why, why_len, text, a);
    return false;
  };
  // Each chain is walked at most RQ_ORD_MAX steps: a cycle shows as an
  // element met twice.
  auto walk = [&](uint16_t first, uint8_t mark, unsigned* n) -> bool {
    for (uint16_t i = first; i != RQ_NO_ELEM; i = list->elem[i].next) {
      if (i >= RQ_ORD_MAX) return fail("index %u out of range", i);
      if (seen[i]) return fail("element %u is on a chain twice", i);
      seen[i] = mark;
      ++*n;
    }
    return true;
  };
  unsigned used = 0, unused = 0;
  if (!walk(list->head, 1, &used) || !walk(list->free, 2, &unused)) return false;
  if (used + unused != RQ_ORD_MAX) return fail("%u elements are on no chain", RQ_ORD_MAX - used - unused);
  if (used != list->count) return fail("count differs from the %u elements in use", used);
  for (uint16_t i = 0; i < RQ_ORD_MAX; ++i) {
    if (seen[i] != 2) continue;
    ORD_ELEM copy = list->elem[i];
    copy.next = 0;
    static const ORD_ELEM kZero{};
    if (std::memcmp(&copy, &kZero, sizeof copy) != 0) return fail("free element %u is not cleared", i);
  }
  return true;
}

uint16_t mr_add_list(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t* index) {
  CO_TRACE_FUNCTION(ctx);
  ORD_CTL* list = shared_list(ctx);
  if (list->free == RQ_NO_ELEM) {
    co_trc2(ctx, 4, TRC_RHLIB, "mr_add_list", "no free element in the ordered list");
    return co_trc_fn_.ret(RQ_LIST_FULL);
  }
  uint16_t prev = RQ_NO_ELEM, at = list->head;
  while (at != RQ_NO_ELEM && !goes_before(*entry, list->elem[at])) {
    prev = at;
    at = list->elem[at].next;
  }
  uint16_t n = list->free;
  ORD_ELEM& e = list->elem[n];
  list->free = e.next;
  e.next = at;
  if (prev == RQ_NO_ELEM)
    list->head = n;
  else
    list->elem[prev].next = n;
  fill_element(e, *entry);
  ++list->count;
  *index = n;
  co_trc2(ctx, 2, TRC_RHLIB, "mr_add_list", "entry placed in element %u", n);
  return co_trc_fn_.ret(0);
}

void rq_name_record(CO_CTX ctx, uint16_t index, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  ORD_CTL* list = shared_list(ctx);
  uint16_t prev = RQ_NO_ELEM;
  for (uint16_t i = list->head; i != RQ_NO_ELEM;) {
    const uint16_t next = list->elem[i].next;
    if (i != index && list->elem[i].recptr == recid) {
      co_log2(ctx, KVXRQ214W, nullptr, CO_MSG_LOG, nullptr, "%hu", recid);
      mr_del_list(ctx, i, prev);
    } else {
      prev = i;
    }
    i = next;
  }
  list->elem[index].recptr = recid;
}

void mr_del_list(CO_CTX ctx, uint16_t index, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  ORD_CTL* list = shared_list(ctx);
  ORD_ELEM& e = list->elem[index];
  if (prev == RQ_NO_ELEM)
    list->head = e.next;
  else
    list->elem[prev].next = e.next;
  std::memset(&e, 0, sizeof e);
  e.next = list->free;
  list->free = index;
  --list->count;
}

uint16_t mr_search(CO_CTX ctx, const ::req_id* id, uint16_t* index) {
  CO_TRACE_FUNCTION(ctx);
  const ORD_CTL* list = shared_list(ctx);
  for (uint16_t i = list->head; i != RQ_NO_ELEM; i = list->elem[i].next) {
    const ORD_ELEM& e = list->elem[i];
    if (e.category == QE_REQUEST && same_request(e.req_id, *id)) {
      *index = i;
      return co_trc_fn_.ret(1);
    }
  }
  return co_trc_fn_.ret(0);
}

uint16_t rq_search_recid(CO_CTX ctx, uint16_t recid, uint16_t* prev, uint16_t* index) {
  CO_TRACE_FUNCTION(ctx);
  const ORD_CTL* list = shared_list(ctx);
  uint16_t before = RQ_NO_ELEM;
  for (uint16_t i = list->head; i != RQ_NO_ELEM; i = list->elem[i].next) {
    if (list->elem[i].recptr == recid) {
      *prev = before;
      *index = i;
      return co_trc_fn_.ret(1);
    }
    before = i;
  }
  *prev = before;
  return co_trc_fn_.ret(0);
}

uint16_t rq_set_aside_ends(CO_CTX ctx, uint16_t recid) {
  const ORD_CTL* list = shared_list(ctx);
  if (list == nullptr) return 0;
  // A list never built since the area was made is all zeros: element 0
  // names itself as the next, so the walk stops after RQ_ORD_MAX steps.
  uint16_t i = list->head;
  for (uint16_t steps = 0; i < RQ_ORD_MAX && steps < RQ_ORD_MAX; i = list->elem[i].next, ++steps) {
    const ORD_ELEM& e = list->elem[i];
    if (e.recptr == recid) return rq_set_aside(e) ? e.attempts : 0;
  }
  return 0;
}

void mr_order_list(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  ORD_CTL* list = tws->ord_ctl;
  list->head = RQ_NO_ELEM;
  list->free = 0;
  list->count = 0;
  // Every element starts cleared: an element that was in use when the
  // request handler stopped must not hand its old return code or flags to
  // the entry that takes it now.
  for (uint16_t i = 0; i < RQ_ORD_MAX; ++i) {
    std::memset(&list->elem[i], 0, sizeof(ORD_ELEM));
    list->elem[i].next = static_cast<uint16_t>(i + 1);
  }
  list->elem[RQ_ORD_MAX - 1].next = RQ_NO_ELEM;
  // The records fill the elements in their queue's order and are linked
  // once all are read: an insertion each would walk the list before its
  // place, n²/2 comparisons for n records. A death before the linking
  // leaves filled elements on the free chain: the list fails the check,
  // and the restart rebuilds it.
  uint16_t count = 0;
  uint16_t recid = SECQ_START;
  for (;;) {
    uint16_t len = static_cast<uint16_t>(RQ_MAX_RECORD);
    uint16_t rc = co_getnxt_secq(ctx, tws->ord_q, tws->first_entry, &len, &recid, nullptr);
    if (rc == CO_RC_SECQ_EMPTY) break;
    if (rc != 0) rq_log_and_abort(ctx, RQ_PT_ORD_READ, rc);
    QUEUE_ENTRY fixed;
    const char* what = nullptr;
    size_t at = 0;
    if (!load_fixed(std::span(reinterpret_cast<const std::byte*>(tws->first_entry), len), &fixed, &what, &at)) {
      co_log2(ctx, KVXRQ186E, nullptr, CO_MSG_LOG, nullptr, "%u|%s|%lu", recid, what,
              static_cast<unsigned long>(at));
      continue;
    }
    if (count == RQ_ORD_MAX) {
      co_log2(ctx, KVXRQ003E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      break;
    }
    fill_element(list->elem[count], fixed);
    list->elem[count].recptr = recid;
    ++count;
  }
  link_in_order(list, count);
}

void mr_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  uint16_t rc = co_open_secq(ctx, "KVXRHORD", &tws->ord_q, 128, 512, "DX");
  if (rc != 0) rq_log_and_abort(ctx, RQ_PT_ORD_OPEN, rc);
  tws->ord_ctl = shared_list(ctx);
  mr_order_list(ctx);
}

uint16_t mr_add(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t* recid,
                uint16_t* index) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  rq_lock(ctx);
  if ((entry->category == QE_REQUEST || entry->category == QE_COMMAND) &&
      std::strncmp(entry->req_id.server, tws->local_server, sizeof entry->req_id.server) != 0) {
    // Requests and commands of other servers are scheduled at once.
    co_date_time(ctx, &entry->sched_date_time.date, &entry->sched_date_time.time);
  }
  if (mr_add_list(ctx, entry, index) == RQ_LIST_FULL) {
    rq_unlock(ctx);
    return co_trc_fn_.ret(RQ_LIST_FULL);
  }
  rq_step(RQ_STEP_LINKED);
  uint16_t rc = co_xfer_secq(ctx, source, tws->ord_q, entry, length, recid, nullptr);
  if (rc != 0) rq_log_and_abort(ctx, RQ_PT_ORD_XFER, rc);
  rq_step(RQ_STEP_TRANSFERRED);
  rq_name_record(ctx, *index, *recid);
  rq_unlock(ctx);
  return co_trc_fn_.ret(0);
}

void mr_delete(CO_CTX ctx, uint16_t index, uint16_t prev, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  // The file ids the record holds are released by the file-id tracking
  // once it exists; until then the record is deleted as it is.
  uint16_t rc = co_delelt_secq(ctx, tws->ord_q, recid);
  if (rc != 0) rq_log_and_abort(ctx, RQ_PT_ORD_DELETE, rc);
  if (index != RQ_NO_ELEM) mr_del_list(ctx, index, prev);
}

uint16_t rq_rem_from_order(CO_CTX ctx, const QUEUE_ENTRY*, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  // The caller may hold the admin lock already; else it is taken here.
  const uint16_t lock = rq_lock(ctx);
  if (lock != 0 && lock != RQ_ALREADY_LOCKED) return co_trc_fn_.ret(lock);
  uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
  uint16_t rc = 0;
  if (rq_search_recid(ctx, recid, &prev, &index) == 1) {
    // The record's file ids go with it, released once, where the program
    // tracks them; the record is read from the queue, not taken from the caller.
    RQ_TWS* tws = rq_tws(ctx);
    rc = tws->del_q ? rq_delelt_ufid(ctx, tws->ord_q, recid, nullptr) : co_delelt_secq(ctx, tws->ord_q, recid);
    if (rc == 0) mr_del_list(ctx, index, prev);
  }
  if (lock == 0) rq_unlock(ctx);
  return co_trc_fn_.ret(rc);
}
