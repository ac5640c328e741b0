// The schedule list: one 104-byte element in SCHED_CTL (croca part 5) for
// every record of the schedule queue "KVXSHSCH", the order of the waiting
// elements, the scheduler's request numbers, and the rebuild of every
// element from the queue at start and after a configuration reload.
//
// Element roles: free --sr_add_entry--> SCHED (in the ordered list) | DACA
// (a target's current request) | STS; SCHED --sr_xfer keep--> NONE (current
// request, record on the ready queue) --sr_add_daca_entry--> DACA; any role
// --sr_del_entry--> free.
//
// Invariants (under the work-area lock):
//  1. `count` elements carry INUSE; the others are zero but for `next` and
//     are on the free chain from `free`.
//  2. Every element of the list from `head` has role SCHED; the list is in
//     sr_goes_before order, ties in arrival order.
//  3. An element with a recptr other than SW_NONE owns that record of
//     "KVXSHSCH" and its togen.
//  4. A target's req_count counts its elements but STS work; its curr_req
//     names an element of role NONE or DACA.
// The records are what survives a stop: the rebuild makes the same elements,
// roles, order and next request number from them.
//
// Cost: a new waiting element walks the list from its head to its place,
// except work that belongs after the last element, which is appended at
// once through the process's tail hint (exact while no element with a
// disconnected mark has joined since the list was last empty: then the list
// is in the one order whatever destination the new work has). The rebuild
// makes every element as it reads its record and links the waiting ones at
// the end, sorted first where that gives the same list, so that each joins
// at the tail.
#include <algorithm>
#include <cstring>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"
#include "mora/vl/kvxvl.h"

namespace {

constexpr uint16_t kStWait = 1;
constexpr uint16_t kStStartSched = 2;
constexpr uint16_t kStExpired = 4;
constexpr uint16_t kStCompleted = 6;
constexpr uint16_t kStHeld = 8;
constexpr uint16_t kStStarted = 9;
constexpr uint16_t kCatRequest = 2;
constexpr uint16_t kCatReport = 3;
constexpr uint16_t kTypeActivate = 4;
constexpr uint16_t kTypeInitiate = 5;
constexpr uint16_t kTypeSendInitiate = 12;
constexpr uint16_t kTypeCancel = 15;
constexpr uint16_t kTypeOpenWindow = 74;
constexpr uint16_t kTypeCloseWindow = 75;
constexpr uint32_t kSendFlag = 0x01;
constexpr uint16_t kOutstandingFlag = 0x04;
constexpr uint32_t kRequestNoReset = 99999;

SCHED_CTL* ctl(CO_CTX ctx) { return sh_tws(ctx)->sched_ctl; }
SR_LISTELT& elem_of(CO_CTX ctx, uint16_t i) { return *sr_elem(ctl(ctx), i); }

uint32_t step_request_no(uint32_t n) { return n == 0xFFFFFFFFu ? 1 : n + 1; }

// Gives the entry the next request number.
void number_entry(CO_CTX ctx, QUEUE_ENTRY* entry) {
  SH_TWS* tws = sh_tws(ctx);
  entry->request_no = tws->sh_next_request;
  tws->sh_next_request = step_request_no(tws->sh_next_request);
}

bool disconnected_mark(const SR_LISTELT& x) {
  return (x.disconnected_request & 0x01) && !(x.disconnected_request & 0x02);
}
bool disconnected(const SR_LISTELT& x, bool mobile) { return mobile && disconnected_mark(x); }

// -1, 0, 1 as the first differing of the values compares.
int three_way(std::initializer_list<std::pair<int, int>> pairs) {
  for (auto [a, b] : pairs)
    if (a != b) return a < b ? -1 : 1;
  return 0;
}

// A time of 0xFF (no time) is earlier than any time.
int compare_start(const date_time& a, const date_time& b) {
  int d = three_way({{a.date.year, b.date.year}, {a.date.month, b.date.month}, {a.date.day, b.date.day}});
  if (d != 0) return d;
  const bool na = a.time.hour == CO_NO_HOUR, nb = b.time.hour == CO_NO_HOUR;
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return three_way({{a.time.hour, b.time.hour}, {a.time.minute, b.time.minute}, {a.time.second, b.time.second}});
}

bool is_mobile_destination(CO_CTX ctx, const QUEUE_ENTRY* entry) {
  if (entry->destination[0] == '\0') return false;
  const TGT_CONFIG* t = sh_find_target(ctx, entry->destination);
  return t != nullptr && (t->type & SH_MOBILE);
}

// Takes `elem` out of the ordered list; `prev` is the element before it.
void unlink_from_list(CO_CTX ctx, uint16_t elem, uint16_t prev, uint32_t head_point, uint32_t prev_point) {
  SCHED_CTL* sc = ctl(ctx);
  SR_LISTELT& e = elem_of(ctx, elem);
  if (e.next == SW_NONE) sh_tws(ctx)->list_tail = prev;
  if (prev == SW_NONE) {
    if (sc->head != elem) sh_log_and_abort(ctx, head_point, sc->head);
    sc->head = e.next;
    co_trc2(ctx, 3, TRC_SH, "sr_del_entry", "Remove from the head of Schedule List - head is now %hu", sc->head);
  } else {
    SR_LISTELT& p = elem_of(ctx, prev);
    if (p.next != elem) sh_log_and_abort(ctx, prev_point, p.next);
    p.next = e.next;
  }
}

// Moves the entry in hand from `source` into the schedule queue and makes
// `elem` its owner.
void move_into_schedule(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t recid,
                        uint16_t elem, uint32_t point) {
  togen tg{};
  uint16_t id = recid;
  uint16_t rc = co_xfer_secq(ctx, source, sh_tws(ctx)->sched_q, entry, length, &id, &tg);
  if (rc != 0) sh_log_and_abort(ctx, point, rc);
  SR_LISTELT& e = elem_of(ctx, elem);
  e.recptr = id;
  e.togen_token = tg.token;
  e.togen_gen = tg.gen;
}

// Wakes the session that waits for the target's agent work.
void post_work_event(CO_CTX ctx, const TGT_CONFIG& t) {
  const std::string name = sw_daca_sem_name(t.targetname);
  co_trc2(ctx, 3, TRC_SH, "sr_add_daca", "Open synchronization semaphore %s", name.c_str());
  CO_SEM_REC* ev = nullptr;
  if (co_open_sema4(ctx, name.c_str(), &ev, 1, CO_SEM_EVENT) != 0 || ev == nullptr) return;
  co_clear_sema4(ctx, ev);
  co_close_sema4(ctx, ev);
}

void flags_of(CO_CTX ctx, const QUEUE_ENTRY* entry, SR_LISTELT& e) {
  e.flags = SR_INUSE;
  if (entry->category == kCatRequest && vl_is_cm(ctx, entry->type)) {
    e.flags |= SR_CHANGE_MGMT;
    if (entry->type == kTypeInitiate || entry->type == kTypeSendInitiate) e.flags |= SR_EXECUTE;
    if (entry->type == kTypeActivate) e.flags |= SR_ACTIVATE;
  } else if (entry->category == kCatRequest) {
    e.flags |= SR_DISTRIBUTION;
    if (entry->flags & kSendFlag) e.flags |= SR_SEND;
  }
  e.flags |= entry->local_origin != 0 ? SR_LOCAL : SR_REMOTE;
  if (entry->category == kCatReport) e.flags |= SR_REPORT;
  if (entry->status == kStStarted) e.flags |= SR_STARTED;
}

}  // namespace

void sh_reg_entry(CO_CTX ctx, const QUEUE_ENTRY* entry) {
  co_reg_correl(ctx, const_cast<req_id*>(&entry->req_id), entry->subreq_id, entry->destination, entry->category,
                nullptr);
  vl_get_req_str(ctx, entry->type, sh_tws(ctx)->req_type_text);
}

bool sr_goes_before(const SR_LISTELT& e, const SR_LISTELT& c, bool mobile) {
  const auto pe = static_cast<uint16_t>(e.priority), pc = static_cast<uint16_t>(c.priority);
  if (pe != pc) return pe > pc;
  const bool de = disconnected(e, mobile), dc = disconnected(c, mobile);
  if (de != dc) return de;
  if (pe == SW_PR_LOW) {
    const int start = compare_start(e.exec_time_wnd.not_before, c.exec_time_wnd.not_before);
    if (start != 0) return start < 0;
  }
  return e.request_no < c.request_no;
}

void sr_int_reqid(CO_CTX ctx, const req_id* rid, SR_REQID* out) {
  char server[sizeof rid->server + 1] = {};
  std::memcpy(server, rid->server, sizeof rid->server);
  if (sh_find_tgt_idx(ctx, server, &out->server_idx) != 0) out->server_idx = SW_NONE;
  std::memcpy(out->user, rid->user, sizeof out->user);
  out->seq_no = rid->seq_no;
  out->recursion_no = rid->recursion_no;
}

uint16_t sr_compare_reqid(CO_CTX, const SR_REQID* a, const char* sub_a, const SR_REQID* b, const char* sub_b) {
  if (a->server_idx != b->server_idx || a->seq_no != b->seq_no || a->recursion_no != b->recursion_no) return 0;
  if (std::memcmp(a->user, b->user, sizeof a->user) != 0) return 0;
  const bool empty_a = sub_a == nullptr || sub_a[0] == '\0', empty_b = sub_b == nullptr || sub_b[0] == '\0';
  if (empty_a || empty_b) return empty_a == empty_b ? 1 : 0;
  return std::strncmp(sub_a, sub_b, 16) == 0 ? 1 : 0;
}

uint16_t sr_add_entry(CO_CTX ctx, QUEUE_ENTRY* entry, int16_t role, uint16_t* elem) {
  CO_TRACE_FUNCTION(ctx);
  SCHED_CTL* sc = ctl(ctx);
  SH_TWS* tws = sh_tws(ctx);
  if (sc->free == SW_NONE || sc->count >= sc->dim || sc->free >= sc->dim) {
    co_trc2(ctx, 1, TRC_SH, "sr_add_entry", "No more space in SR_LISTELT array - add failed (dim %hu, count %hu, free %hu)",
            sc->dim, sc->count, sc->free);
    return co_trc_fn_.quit(SR_FULL);
  }
  uint16_t target = SW_NONE;
  int16_t local = 0;
  if (role != SR_FOR_STS) {
    if (sh_find_tgt_idx(ctx, entry->destination, &target) != 0) {
      co_trc2(ctx, 1, TRC_SH, "sr_add_entry", "Target not in Scheduler target config table - add failed");
      return co_trc_fn_.quit(SR_NO_TARGET);
    }
    local = (sh_tgt(tws->tcf, target)->type & SH_REMOTE) ? 0 : 1;
  }
  uint16_t origin = SW_NONE;
  if (sh_find_tgt_idx(ctx, entry->originator, &origin) != 0) origin = SW_NONE;

  const uint16_t i = sc->free;
  SR_LISTELT& e = elem_of(ctx, i);
  sc->free = e.next;
  ++sc->count;
  std::memset(&e, 0, sizeof e);
  e.comp_for = role;
  sw_init_hdr(ctx, &tws->sw, &e.hdr);
  e.queue = e.next = e.recptr = SW_NONE;
  sr_int_reqid(ctx, &entry->req_id, &e.req_id);
  std::memcpy(e.subreq_id, entry->subreq_id, sizeof e.subreq_id);
  e.exec_time_wnd.not_before = entry->exec_time_wnd.notbef;
  e.exec_time_wnd.not_after = entry->exec_time_wnd.notaft;
  e.exec_time_wnd.time_ref = entry->exec_wnd_word;
  sw_conv_exec_wnd(ctx, &e.exec_time_wnd, local);
  flags_of(ctx, entry, e);
  e.target_idx = target;
  e.origin_idx = origin;
  const bool high = entry->type == kTypeCancel || entry->type == kTypeOpenWindow || entry->priority != 0;
  e.priority = high ? SW_PR_HIGH : SW_PR_LOW;
  e.log_held_stat = entry->status == kStHeld ? 1 : 0;
  e.request_no = e.ui_correlator = entry->request_no;
  if (target != SW_NONE) {
    TGT_CONFIG* t = sh_tgt(tws->tcf, target);
    const mrx_time& opens = e.exec_time_wnd.not_before.time;
    if (entry->type == kTypeOpenWindow) t->dstn_window_start = opens;
    if (entry->type == kTypeCloseWindow) t->dstn_window_stop = opens;
    if (target < tws->tcf->max_tgt) ++t->req_count;
  }
  e.disconnected_request = entry->disconnected_status;
  e.req_type = entry->type;
  uint16_t open_flags = 0;
  std::memcpy(&open_flags, entry->type_data, sizeof open_flags);
  e.outstanding = entry->type == kTypeOpenWindow && (open_flags & kOutstandingFlag) ? 1 : 0;
  *elem = i;
  return co_trc_fn_.ret(0);
}

namespace {

// Links `elem` at its place in the ordered list; `mobile`: its destination
// is a mobile target.
void link_elem(CO_CTX ctx, uint16_t elem, bool mobile) {
  SCHED_CTL* sc = ctl(ctx);
  SH_TWS* tws = sh_tws(ctx);
  SR_LISTELT& e = elem_of(ctx, elem);
  if (sc->head == SW_NONE) {
    tws->list_tail = SW_NONE;
    tws->list_unsorted = false;
  }
  uint16_t prev = SW_NONE, cur = sc->head;
  // In a list in the one order, work that does not go before the last
  // element goes after every element: the walk would end at the tail.
  const bool tail_known = tws->list_tail != SW_NONE && elem_of(ctx, tws->list_tail).next == SW_NONE;
  if (tail_known && !tws->list_unsorted && !sr_goes_before(e, elem_of(ctx, tws->list_tail), mobile)) {
    prev = tws->list_tail;
    cur = SW_NONE;
  }
  while (cur != SW_NONE && !sr_goes_before(e, elem_of(ctx, cur), mobile)) {
    prev = cur;
    cur = elem_of(ctx, cur).next;
  }
  e.next = cur;
  if (prev == SW_NONE)
    sc->head = elem;
  else
    elem_of(ctx, prev).next = elem;
  if (cur == SW_NONE) tws->list_tail = elem;
  if (disconnected_mark(e)) tws->list_unsorted = true;
}

}  // namespace

void sr_link_entry(CO_CTX ctx, uint16_t elem, const QUEUE_ENTRY* entry) {
  link_elem(ctx, elem, is_mobile_destination(ctx, entry));
}

void sr_link_head(CO_CTX ctx, uint16_t elem) {
  SCHED_CTL* sc = ctl(ctx);
  SH_TWS* tws = sh_tws(ctx);
  if (sc->head == SW_NONE) {
    tws->list_tail = elem;
    tws->list_unsorted = false;
  } else {
    // Ahead of its place in the order: new work must walk to its place.
    tws->list_unsorted = true;
  }
  elem_of(ctx, elem).next = sc->head;
  sc->head = elem;
}

uint16_t sr_add_list(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* elem) {
  uint16_t rc = sr_add_entry(ctx, entry, SR_FOR_SCHED, elem);
  if (rc == 0) sr_link_entry(ctx, *elem, entry);
  return rc;
}

uint16_t sr_add_daca_entry(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t* elem) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t target = 0;
  if (sh_find_tgt_idx(ctx, entry->destination, &target) != 0) return co_trc_fn_.quit(SR_NO_TARGET);
  TGT_CONFIG* t = sh_tgt(sh_tws(ctx)->tcf, target);
  if (t->curr_req == SW_NONE) {
    co_trc2(ctx, 3, TRC_SH, "sr_add_daca_entry", "Add new SR_LISTELT");
    uint16_t rc = sr_add_entry(ctx, entry, SR_FOR_DACA, elem);
    if (rc != 0) return co_trc_fn_.quit(rc);
    t->curr_req = *elem;
  } else {
    co_trc2(ctx, 3, TRC_SH, "sr_add_daca_entry", "SR_LISTELT already exists");
    SR_LISTELT& e = elem_of(ctx, t->curr_req);
    SR_REQID id{};
    sr_int_reqid(ctx, &entry->req_id, &id);
    if (!sr_compare_reqid(ctx, &e.req_id, e.subreq_id, &id, entry->subreq_id))
      sh_log_and_abort(ctx, SH_PT_CURR_REQ_OTHER, t->curr_req);
    if (e.recptr != SW_NONE) sh_log_and_abort(ctx, SH_PT_CURR_REQ_RECORD, e.recptr);
    e.comp_for = SR_FOR_DACA;
    *elem = t->curr_req;
  }
  t->status_flags |= SH_WORK_PENDING;
  return co_trc_fn_.ret(0);
}

uint16_t sr_add(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  number_entry(ctx, entry);
  uint16_t elem = SW_NONE;
  uint16_t rc = sr_add_list(ctx, entry, &elem);
  if (rc != 0) return co_trc_fn_.quit(rc);
  move_into_schedule(ctx, entry, source, length, recid, elem, SH_PT_SCHED_XFER_IN);
  return co_trc_fn_.ret(0);
}

uint16_t sr_add_daca(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  if (entry->status != kStStartSched) sh_log_and_abort(ctx, SH_PT_DACA_STATUS, entry->status);
  uint16_t elem = SW_NONE;
  uint16_t rc = sr_add_daca_entry(ctx, entry, &elem);
  if (rc != 0) return co_trc_fn_.quit(rc);
  move_into_schedule(ctx, entry, source, length, recid, elem, SH_PT_DACA_XFER_IN);
  SH_TWS* tws = sh_tws(ctx);
  const uint16_t target = elem_of(ctx, elem).target_idx;
  if (target < tws->tcf->max_tgt && (sh_tgt(tws->tcf, target)->status_flags & SH_TASK_ACTIVE))
    post_work_event(ctx, *sh_tgt(tws->tcf, target));
  return co_trc_fn_.ret(0);
}

uint16_t sr_add_sts_entry(CO_CTX ctx, QUEUE_ENTRY* entry, SW_Q_ID* queue, uint16_t* elem) {
  uint16_t rc = sr_add_entry(ctx, entry, SR_FOR_STS, elem);
  if (rc != 0) return rc;
  co_trc2(ctx, 3, TRC_SH, "sr_add_sts_entry", "Add SR_LISTELT entry to STS queue");
  sw_add_to_q(ctx, &sh_tws(ctx)->sw, *elem, queue);
  return 0;
}

uint16_t sr_add_sts(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t recid,
                    SW_Q_ID* queue) {
  CO_TRACE_FUNCTION(ctx);
  number_entry(ctx, entry);
  uint16_t elem = SW_NONE;
  uint16_t rc = sr_add_sts_entry(ctx, entry, queue, &elem);
  if (rc != 0) return co_trc_fn_.quit(rc);
  move_into_schedule(ctx, entry, source, length, recid, elem, SH_PT_STS_XFER_IN);
  return co_trc_fn_.ret(0);
}

void sr_get_next(CO_CTX ctx, uint16_t* elem) {
  *elem = *elem == SW_NONE ? ctl(ctx)->head : elem_of(ctx, *elem).next;
}

void sr_del_entry(CO_CTX ctx, uint16_t elem, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  SCHED_CTL* sc = ctl(ctx);
  SR_LISTELT& e = elem_of(ctx, elem);
  if (e.comp_for == SR_FOR_SCHED) unlink_from_list(ctx, elem, prev, SH_PT_HEAD_LINK, SH_PT_PREV_LINK);
  if (e.comp_for == SR_FOR_STS && e.queue != SW_NONE) {
    co_trc2(ctx, 3, TRC_SH, "sr_del_entry", "Remove from STS queue");
    sw_unlnk_q_entry(ctx, &tws->sw, elem);
  }
  if (e.comp_for != SR_FOR_STS && e.target_idx < tws->tcf->max_tgt) {
    TGT_CONFIG* t = sh_tgt(tws->tcf, e.target_idx);
    if (t->req_count > 0) --t->req_count;
    if (t->curr_req == elem) {
      co_trc2(ctx, 3, TRC_SH, "sr_del_entry", "Updating target curr_req and status_flags");
      t->curr_req = SW_NONE;
      t->status_flags &= ~SH_WORK_PENDING;
      // The next request of the target gets its own calls.
      t->call_failures = 0;
    }
  }
  std::memset(&e, 0, sizeof e);
  e.next = sc->free;
  sc->free = elem;
  --sc->count;
  if (sc->count == 0 && tws->sh_next_request > kRequestNoReset) {
    co_trc2(ctx, 3, TRC_SH, "sr_del_entry", "Reset sh_next_request to 1");
    tws->sh_next_request = 1;
  }
}

void sr_delete(CO_CTX ctx, uint16_t elem, uint16_t prev, uint16_t recid) {
  uint16_t rc = co_delelt_secq(ctx, sh_tws(ctx)->sched_q, recid);
  if (rc != 0) sh_log_and_abort(ctx, SH_PT_SCHED_DELETE, rc);
  if (elem != SW_NONE) sr_del_entry(ctx, elem, prev);
}

void sr_xfer(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, uint16_t elem, uint16_t prev, CO_QUEUE_REC* dest,
             uint16_t recid, int16_t keep) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  uint16_t id = recid;
  uint16_t rc = co_xfer_secq(ctx, tws->sched_q, dest, entry, length, &id, nullptr);
  if (rc != 0) sh_log_and_abort(ctx, SH_PT_SCHED_XFER_OUT, rc);
  if (elem == SW_NONE) return;
  if (keep == 0) {
    co_trc2(ctx, 3, TRC_SH, "sr_xfer", "Deleting the Schedule List entry");
    sr_del_entry(ctx, elem, prev);
    return;
  }
  co_trc2(ctx, 3, TRC_SH, "sr_xfer", "Keeping the SR_LISTELT entry");
  unlink_from_list(ctx, elem, prev, SH_PT_KEEP_HEAD_LINK, SH_PT_KEEP_PREV_LINK);
  SR_LISTELT& e = elem_of(ctx, elem);
  e.next = SW_NONE;
  e.comp_for = SR_FOR_NONE;
  e.recptr = SW_NONE;
  if (e.target_idx < tws->tcf->max_tgt) {
    TGT_CONFIG* t = sh_tgt(tws->tcf, e.target_idx);
    if (t->curr_req != SW_NONE) sh_log_and_abort(ctx, SH_PT_CURR_REQ_SET, t->curr_req);
    t->curr_req = elem;
  }
}

uint16_t sr_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 2, TRC_SH, "sr_init", "Open the Schedule");
  uint16_t rc = co_open_secq(ctx, "KVXSHSCH", &tws->sched_q, 128, 512, "DX");
  if (rc != 0) sh_log_and_abort(ctx, SH_PT_SCHED_OPEN, rc);
  tws->sched_ctl = sw_sched_ctl(ctx);
  co_trc2(ctx, 2, TRC_SH, "sr_init", "Build the Schedule List");
  return co_trc_fn_.ret(sr_sched_list(ctx));
}

namespace {

void reset_area(CO_CTX ctx) {
  co_trc2(ctx, 2, TRC_SH, "sr_sched_list", "Resetting the Schedule Control Area and Schedule List");
  SCHED_CTL* sc = ctl(ctx);
  std::memset(sr_elem(sc, 0), 0, sizeof(SR_LISTELT) * sc->dim);
  for (uint16_t i = 0; i < sc->dim; ++i) sr_elem(sc, i)->next = i + 1 < sc->dim ? i + 1 : SW_NONE;
  sc->head = SW_NONE;
  sc->free = sc->dim == 0 ? SW_NONE : 0;
  sc->count = 0;
  SH_TWS* tws = sh_tws(ctx);
  tws->sh_next_request = 0;
  tws->list_tail = SW_NONE;
  tws->list_unsorted = false;
}

// Work for a server-to-server connection found by the rebuild. Completed
// work goes, expired work is failed through the input queue, work for a
// connection that is no longer configured is failed; the rest goes back on
// its connection's queue: 0 done (`elem` SW_NONE), 0 with an element whose
// record is to be kept, or SR_FULL.
uint16_t rebuild_sts(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, uint16_t recid, const togen& tg,
                     uint16_t* elem) {
  *elem = SW_NONE;
  if (entry->status == kStCompleted) {
    co_trc2(ctx, 3, TRC_SH, "sr_sched_list", "Completed work - delete");
    sr_delete(ctx, SW_NONE, SW_NONE, recid);
    return 0;
  }
  if (entry->status == kStExpired) {
    co_trc2(ctx, 3, TRC_SH, "sr_sched_list", "Expired work - transfer to Scheduler Input Queue");
    sr_xfer(ctx, entry, length, SW_NONE, SW_NONE, sh_tws(ctx)->input_q, recid, 0);
    return 0;
  }
  char conn[sizeof entry->connection + 1] = {};
  std::memcpy(conn, entry->connection, sizeof entry->connection);
  SW_Q_ID queue{};
  if (sw_find_q(ctx, &sh_tws(ctx)->sw, conn, &queue) == nullptr) {
    co_trc2(ctx, 1, TRC_SH, "sr_sched_list", "Add failed - STS connection %s unknown", conn);
    sh_reg_entry(ctx, entry);
    co_log2(ctx, KVXSH263E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", sh_tws(ctx)->req_type_text, conn);
    sh_sch_log_xfer(ctx, entry, length, &tg, SW_NONE, SW_NONE, nullptr, SH_SENSE_NO_CONNECTION, recid);
    return 0;
  }
  return sr_add_sts_entry(ctx, entry, &queue, elem);
}

// A waiting element that the rebuild made and has yet to link.
struct Waiting {
  uint16_t elem;
  bool mobile;  // its destination is a mobile target
};

// Links the waiting elements of the rebuild, read in `waiting` order, so
// that the list comes out as if each had been linked as it was read. While
// none of them carries a disconnected mark, sr_goes_before is one order
// whatever the destination, and linking one by one sorts them stably (each
// goes after every element it does not go before): so they are sorted
// first and each joins at the tail, instead of walking the list from its
// head once per record.
void link_waiting(CO_CTX ctx, std::vector<Waiting>& waiting) {
  const bool marked = std::any_of(waiting.begin(), waiting.end(),
                                  [&](const Waiting& w) { return disconnected_mark(elem_of(ctx, w.elem)); });
  if (!marked)
    std::stable_sort(waiting.begin(), waiting.end(), [&](const Waiting& a, const Waiting& b) {
      return sr_goes_before(elem_of(ctx, a.elem), elem_of(ctx, b.elem), false);
    });
  for (const Waiting& w : waiting) link_elem(ctx, w.elem, w.mobile);
}

// Makes the element of one record of the schedule queue: 0, or 1 when the
// area is full. A waiting element joins `waiting`, to be linked at the end.
// `kept`: the entry was only read (it became an element); else what was
// done with it may have written into it.
uint16_t rebuild_one(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, uint16_t recid, const togen& tg,
                     std::vector<Waiting>& waiting, bool& kept) {
  uint16_t elem = SW_NONE, rc = 0;
  if (entry->connection[0] != '\0') {
    rc = rebuild_sts(ctx, entry, length, recid, tg, &elem);
    if (rc == 0 && elem == SW_NONE) return 0;
  } else if (entry->status == kStWait || entry->status == kStHeld) {
    rc = sr_add_entry(ctx, entry, SR_FOR_SCHED, &elem);
    if (rc == 0) waiting.push_back({elem, is_mobile_destination(ctx, entry)});
  } else if (entry->status == kStStartSched || entry->status == kStStarted)
    rc = sr_add_daca_entry(ctx, entry, &elem);
  else
    sh_log_and_abort(ctx, SH_PT_REBUILD_STATUS, entry->status);
  if (rc == 0) {
    SR_LISTELT& e = elem_of(ctx, elem);
    e.recptr = recid;
    e.togen_token = tg.token;
    e.togen_gen = tg.gen;
    kept = true;
    return 0;
  }
  if (rc == SR_FULL) {
    co_trc2(ctx, 1, TRC_SH, "sr_sched_list", "Add failed - SR_LISTELT array is full");
    co_log2(ctx, KVXSH057E, nullptr, CO_MSG_LOG, nullptr, "%hu", ctl(ctx)->dim);
    return SR_FULL;
  }
  // The target is no longer configured: the request is failed with its
  // report, which leaves the schedule queue for the request handler.
  co_trc2(ctx, 1, TRC_SH, "sr_sched_list", "Add failed - target not in Scheduler target table");
  sh_reg_entry(ctx, entry);
  char dest[sizeof entry->destination + 1] = {};
  std::memcpy(dest, entry->destination, sizeof entry->destination);
  co_log2(ctx, KVXSH054W, nullptr, CO_MSG_LOG, nullptr, "%s", dest);
  co_log2(ctx, KVXSH093W, nullptr, CO_MSG_LOG, nullptr, "%s", sh_tws(ctx)->req_type_text);
  sh_sch_log_xfer(ctx, entry, length, &tg, SW_NONE, SW_NONE, nullptr, SH_SENSE_DECONFIGURED, recid);
  return 0;
}

}  // namespace

uint16_t sr_sched_list(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  reset_area(ctx);
  co_trc2(ctx, 2, TRC_SH, "sr_sched_list", "Loading the Schedule Secure Queue");
  auto* entry = reinterpret_cast<QUEUE_ENTRY*>(tws->q_entry);
  uint32_t highest = 0;
  uint16_t result = 0;
  std::vector<Waiting> waiting;
  const ShTargetIndex targets(ctx);
  // The bytes behind each record are zero, so that a short record shows no
  // field of an earlier one; only those that an earlier record (or what
  // was done with it) may have written are cleared, not the whole buffer
  // once a record.
  uint32_t written_to = SH_MAX_ENTRY;
  for (uint16_t recid = SECQ_START;;) {
    uint16_t length = SH_MAX_ENTRY;
    togen tg{};
    uint16_t rc = co_getnxt_secq(ctx, tws->sched_q, entry, &length, &recid, &tg);
    if (rc == CO_RC_SECQ_EMPTY) break;
    if (rc != 0) sh_log_and_abort(ctx, SH_PT_REBUILD_READ, rc);
    if (written_to > length) std::memset(tws->q_entry + length, 0, written_to - length);
    if (entry->request_no > highest) highest = entry->request_no;
    bool kept = false;
    if (rebuild_one(ctx, entry, length, recid, tg, waiting, kept) == SR_FULL) {
      result = SR_FULL;
      break;
    }
    written_to = kept ? length : SH_MAX_ENTRY;
  }
  link_waiting(ctx, waiting);
  tws->sh_next_request = step_request_no(highest);
  return co_trc_fn_.ret(result);
}
