// Agent-session control: the connection server's tasks reserve and release
// a target, the request-block API server waits for and takes the target's
// agent work and marks it answered, and every user looks targets up in the
// target control table.
//
// Target flags this module drives (status_flags of TGT_CONFIG):
//   free --sw_activate_daca--> TASK ACTIVE (+ TASK COUNT or STS TASK COUNT
//        INCREMENTED for a task the scheduler started; RETRYING cleared)
//   TASK ACTIVE --sw_get_daca waits--> + TASK WAITING (cleared on return)
//   WORK PENDING (set by the scheduler) --sw_get_daca--> entry status 9,
//        element STARTED, only while the work's windows hold (sw_work_may_go);
//        --sw_done_daca--> WORK PENDING cleared
//   TASK ACTIVE --sw_deact_daca or sw_bad_daca_exit--> free; the counts that
//        the reservation took are given back; a failed session sets RETRYING
//        and, while the current request waits untaken, counts one more
//        failed call of it (call_failures); a session that went well clears
//        the count
//
// Locks: every look at the tables runs under the work-area lock; nothing
// waits while holding it (the 2000 ms pauses of sw_activate_daca and the
// wait on the target's event run unlocked). Reading and rewriting the
// delivered record (the queue's own mutex) runs after the work-area lock,
// the order the scheduler uses too.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/ident.h"
#include "mora/co/mbs.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/sw/sw.h"

namespace {

constexpr int kBusyTries = 4;
constexpr uint32_t kBusyPauseMs = 2000;
constexpr uint16_t kStatusDelivered = 9;
constexpr size_t kMaxTargetBytes = 63;
// Names co_open_sema4 keeps whole.
constexpr size_t kMaxSemName = 67;

// The id from a C string: at most 63 bytes, never half a character.
void fill_id(CO_CTX ctx, const char* name, SW_TRG_ID* id) {
  std::memset(id->targetname, 0, sizeof id->targetname);
  id->tct_index = 0;
  if (name == nullptr) return;
  const char* end = name;
  while (*end != '\0') {
    const char* next = co_next_char(ctx, end);
    if (next == end || static_cast<size_t>(next - name) > kMaxTargetBytes) break;
    end = next;
  }
  std::memcpy(id->targetname, name, static_cast<size_t>(end - name));
}

const BN_CFG& config(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

uint16_t period_s(uint32_t seconds) { return static_cast<uint16_t>(seconds > 0xFFFF ? 0xFFFF : seconds); }

// Gives back the task counts that the target's reservation took.
void give_back_counts(DACA_CNTL& dc, TGT_CONFIG& t) {
  if (t.status_flags & SH_TASK_COUNTED) {
    if (dc.daca_tasks > 0) --dc.daca_tasks;
    t.status_flags &= ~SH_TASK_COUNTED;
  }
  if (t.status_flags & SH_ASYNC_COUNTED) {
    if (dc.async_tasks > 0) --dc.async_tasks;
    t.status_flags &= ~SH_ASYNC_COUNTED;
  }
  if (t.status_flags & SH_STS_TASK_COUNTED) {
    if (dc.sdaca_tasks > 0) --dc.sdaca_tasks;
    t.status_flags &= ~SH_STS_TASK_COUNTED;
  }
}

// Counts a task the scheduler started against its limit: 0 or SW_RC_LIMIT.
uint16_t count_task(CO_CTX ctx, DACA_CNTL& dc, TGT_CONFIG& t, int16_t protocol) {
  if (t.type & SH_REMOTE) {
    if (t.status_flags & SH_STS_TASK_COUNTED) return 0;
    if (dc.sdaca_tasks >= dc.max_sdaca_tasks) {
      co_trc2(ctx, 1, TRC_SW, "sw_activate_daca", "Max number of STS DACA RBAS tasks reached - quit");
      return SW_RC_LIMIT;
    }
    ++dc.sdaca_tasks;
    t.status_flags |= SH_STS_TASK_COUNTED;
    return 0;
  }
  if (t.status_flags & SH_TASK_COUNTED) return 0;
  if (dc.daca_tasks >= dc.max_daca_tasks) {
    co_trc2(ctx, 1, TRC_SW, "sw_activate_daca", "Max number of local DACA RBAS tasks reached - quit");
    return SW_RC_LIMIT;
  }
  ++dc.daca_tasks;
  t.status_flags |= SH_TASK_COUNTED;
  if (protocol == SW_PROT_ASYNC) {
    ++dc.async_tasks;
    t.status_flags |= SH_ASYNC_COUNTED;
  }
  return 0;
}

// The retry period after a failed dial-out session, which it counts.
uint16_t dial_failed(CO_CTX ctx, TGT_CONFIG& t) {
  const BN_CFG& cfg = config(ctx);
  ++t.dial_failures;
  co_trc2(ctx, 3, TRC_SW, "sw_deact_daca", "Successive dial failures now %d", t.dial_failures);
  if (t.dial_failures != cfg.max_dial_retries) return period_s(cfg.daca_retry_time);
  co_trc2(ctx, 3, TRC_SW, "sw_deact_daca", "Threshold reached - using retry period of %d",
          static_cast<int>(cfg.dial_retry_period));
  t.dial_failures = 0;
  return period_s(cfg.dial_retry_period);
}

// A failed session counts against the request it could not deliver: only
// while the target has work that no agent has taken yet.
void count_failed_call(CO_CTX ctx, TGT_CONFIG& t) {
  SCHED_CTL* sc = sw_sched_ctl(ctx);
  if (sc == nullptr || !(t.status_flags & SH_WORK_PENDING) || t.curr_req == SW_NONE || t.curr_req >= sc->dim) return;
  if (sr_elem(sc, t.curr_req)->flags & SR_STARTED) return;
  if (t.call_failures < 0xFFFF) ++t.call_failures;
  co_trc2(ctx, 2, TRC_SW, "sw_deact_daca", "Failed calls of the current request now %d", t.call_failures);
}

struct CallFailures {
  std::mutex lock;
  std::map<std::string, std::string> reasons;
};
CallFailures& call_failures() {
  static CallFailures kept;
  return kept;
}

size_t fnv_hex_tail(const char* s, char* out, size_t out_len) {
  uint64_t h = 1469598103934665603ull;
  for (const char* p = s; *p != '\0'; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 1099511628211ull;
  return static_cast<size_t>(std::snprintf(out, out_len, "#%016llx", static_cast<unsigned long long>(h)));
}

}  // namespace

std::string sw_daca_sem_name(const char* targetname) {
  std::string name = std::string("DACAIQ") + targetname;
  if (name.size() <= kMaxSemName) return name;
  char tail[20];
  const size_t tail_len = fnv_hex_tail(targetname, tail, sizeof tail);
  // The readable prefix is cut at a character boundary.
  size_t keep = kMaxSemName - tail_len;
  while (keep > 0 && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + tail;
}

TGT_CONFIG* sw_find_target(CO_CTX ctx, SW_HANDLE* h, const char* name) {
  if (!h->locked) sw_fatal(ctx, "sw_find_target", __LINE__);
  SH_TCF* tcf = sw_tcf(ctx);
  if (tcf == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  for (uint32_t i = 0; i < tcf->max_tgt; ++i) {
    TGT_CONFIG* t = sh_tgt(tcf, i);
    if (std::strncmp(t->targetname, name, sizeof t->targetname) == 0) return t;
  }
  return nullptr;
}

TGT_CONFIG* sw_get_trg(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id) {
  if (!h->locked) sw_fatal(ctx, "sw_get_trg", __LINE__);
  SH_TCF* tcf = sw_tcf(ctx);
  if (tcf == nullptr) {
    co_trc2(ctx, 2, TRC_SW, "sw_get_trg", "CROCA was not available");
    return nullptr;
  }
  if (tcf->max_tgt == 0) {
    co_trc2(ctx, 2, TRC_SW, "sw_get_trg", "No targets are defined");
    return nullptr;
  }
  if (id->tct_index >= tcf->max_tgt) id->tct_index = 0;
  auto same = [&](uint32_t i) {
    return std::strncmp(sh_tgt(tcf, i)->targetname, id->targetname, sizeof id->targetname) == 0;
  };
  if (same(id->tct_index)) return sh_tgt(tcf, id->tct_index);
  co_trc2(ctx, 3, TRC_SW, "sw_get_trg", "The target was wrong - scan the list");
  if (id->targetname[0] == '\0') return nullptr;
  for (id->tct_index = 0; id->tct_index < tcf->max_tgt; ++id->tct_index)
    if (same(id->tct_index)) return sh_tgt(tcf, id->tct_index);
  return nullptr;
}

uint16_t sw_activate_daca(CO_CTX ctx, SW_HANDLE* h, const char* name, SW_TRG_ID* id, int16_t protocol,
                          int16_t task) {
  CO_TRACE_FUNCTION(ctx);
  fill_id(ctx, name, id);
  TGT_CONFIG* t = nullptr;
  for (int attempt = 1;; ++attempt) {
    if (sw_lock(ctx, h) != 0) {
      co_trc2(ctx, 1, TRC_SW, "sw_activate_daca", "Failed to lock shared memory");
      return co_trc_fn_.quit(SW_RC_LOCK);
    }
    t = sw_get_trg(ctx, h, id);
    if (t == nullptr) {
      co_trc2(ctx, 1, TRC_SW, "sw_activate_daca", "Target not found - quit");
      sw_unlock(ctx, h);
      return co_trc_fn_.quit(SW_RC_NO_TARGET);
    }
    if (!(t->status_flags & SH_TASK_ACTIVE)) break;
    co_trc2(ctx, 2, TRC_SW, "sw_activate_daca", "A DACA task is already processing this target");
    sw_unlock(ctx, h);
    co_delay(ctx, kBusyPauseMs);
    if (attempt == kBusyTries) {
      co_trc2(ctx, 1, TRC_SW, "sw_activate_daca", "Assuming the queue is busy, retry later?");
      return co_trc_fn_.quit(SW_RC_BUSY);
    }
  }
  if (task != 0) {
    DACA_CNTL* dc = sw_daca_cntl(ctx);
    uint16_t rc = dc == nullptr ? SW_RC_LOCK : count_task(ctx, *dc, *t, protocol);
    if (rc != 0) {
      sw_unlock(ctx, h);
      return co_trc_fn_.quit(rc);
    }
  }
  t->status_flags |= SH_TASK_ACTIVE;
  t->status_flags &= ~SH_RETRYING;
  sw_unlock(ctx, h);
  return co_trc_fn_.ret(0);
}

void sw_deact_daca(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id, int16_t failed, int16_t protocol, int16_t task) {
  CO_TRACE_FUNCTION(ctx);
  if (sw_lock(ctx, h) != 0) {
    co_trc2(ctx, 1, TRC_SW, "sw_deact_daca", "Could not lock SW shared memory - quit");
    return;
  }
  DACA_CNTL* dc = sw_daca_cntl(ctx);
  TGT_CONFIG* t = (task != 0 && dc == nullptr) ? nullptr : sw_get_trg(ctx, h, id);
  if (t == nullptr) {
    co_trc2(ctx, 1, TRC_SW, "sw_deact_daca", "The target has disappeared");
    sw_unlock(ctx, h);
    return;
  }
  uint16_t period = period_s(config(ctx).daca_retry_time);
  if (task != 0) {
    give_back_counts(*dc, *t);
    if (protocol == SW_PROT_ASYNC && failed != 0) {
      period = dial_failed(ctx, *t);
    } else if (protocol == SW_PROT_ASYNC) {
      co_trc2(ctx, 3, TRC_SW, "sw_deact_daca", "Successfull async DACA RBAS connection - reset failure count");
      t->dial_failures = 0;
    }
  }
  t->status_flags &= ~SH_TASK_ACTIVE;
  if (failed != 0) {
    t->status_flags |= SH_RETRYING;
    t->retry_timer = co_start_timer(ctx, period);
    count_failed_call(ctx, *t);
  } else {
    t->call_failures = 0;
  }
  sw_unlock(ctx, h);
}

void sw_note_call_failure(const char* targetname, const std::string& reason) {
  CallFailures& kept = call_failures();
  std::lock_guard guard(kept.lock);
  kept.reasons[targetname] = reason;
}

std::string sw_take_call_failure(const char* targetname) {
  CallFailures& kept = call_failures();
  std::lock_guard guard(kept.lock);
  auto at = kept.reasons.find(targetname);
  if (at == kept.reasons.end()) return {};
  std::string reason = std::move(at->second);
  kept.reasons.erase(at);
  return reason;
}

void sw_bad_daca_exit(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id) {
  CO_TRACE_FUNCTION(ctx);
  const bool took = !h->locked;
  if (took && sw_lock(ctx, h) != 0) return;
  if (TGT_CONFIG* t = sw_get_trg(ctx, h, id)) {
    // The reservation's counts go back now: no later release of this
    // target may come, and counts kept for it would hold places forever.
    if (DACA_CNTL* dc = sw_daca_cntl(ctx)) give_back_counts(*dc, *t);
    t->status_flags &= ~SH_TASK_ACTIVE;
  }
  if (took) sw_unlock(ctx, h);
}

uint16_t sw_open_daca_q(CO_CTX ctx, SW_HANDLE* h, const char* name, SW_TRG_ID* id) {
  CO_TRACE_FUNCTION(ctx);
  fill_id(ctx, name, id);
  const std::string sem = sw_daca_sem_name(id->targetname);
  if (co_open_sema4(ctx, sem.c_str(), &h->daca_sem, 1, CO_SEM_EVENT) != 0 || h->daca_sem == nullptr) {
    h->daca_sem = nullptr;
    return co_trc_fn_.quit(SW_RC_NO_SEMA4);
  }
  if (sw_lock(ctx, h) != 0) {
    co_trc2(ctx, 1, TRC_SW, "sw_open_daca_q", "Shared memory not initialised - quit");
    return co_trc_fn_.quit(SW_RC_LOCK);
  }
  uint16_t rc = 0;
  const TGT_CONFIG* t = sw_get_trg(ctx, h, id);
  if (t == nullptr) {
    co_trc2(ctx, 1, TRC_SW, "sw_open_daca_q", "Target not found - quit");
    rc = SW_RC_NO_TARGET;
  } else if (!(t->status_flags & SH_TASK_ACTIVE)) {
    co_trc2(ctx, 1, TRC_SW, "sw_open_daca_q", "No DACA task is already processing this target - quit");
    rc = SW_RC_NO_TASK;
  }
  sw_unlock(ctx, h);
  return co_trc_fn_.ret(rc);
}

namespace {

// One look at the target under the lock: 0 with the element to deliver in
// `elem`, SW_RC_NO_WORK when there is none yet, or a final result.
uint16_t look_for_work(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id, uint16_t* elem) {
  if (sw_sched_ctl(ctx)->running == SCHD_LOADED) {
    co_trc2(ctx, 1, TRC_SW, "sw_get_daca", "Scheduler still initialising - quit");
    return SW_RC_LOADING;
  }
  const TGT_CONFIG* t = sw_get_trg(ctx, h, id);
  if (t == nullptr) {
    co_trc2(ctx, 1, TRC_SW, "sw_get_daca", "The target has disappeared - quit");
    return SW_RC_NO_TARGET;
  }
  if (t->held_status & SH_DACA_Q_HELD) {
    co_trc2(ctx, 1, TRC_SW, "sw_get_daca", "The queue to this target is held - quit");
    return SW_RC_HELD;
  }
  if (!(t->status_flags & SH_WORK_PENDING) || t->curr_req == SW_NONE) return SW_RC_NO_WORK;
  // Work not yet taken goes only inside its windows: one may have closed
  // since the scheduler handed it over (the scheduler then takes it back).
  const SR_LISTELT& e = *sr_elem(sw_sched_ctl(ctx), t->curr_req);
  if (!(e.flags & SR_STARTED) && !sw_work_may_go(ctx, *t, e)) {
    co_trc2(ctx, 2, TRC_SW, "sw_get_daca", "The work is outside its windows - not delivered");
    return SW_RC_NO_WORK;
  }
  *elem = t->curr_req;
  return 0;
}

// Under the lock: the target still has `elem` as its work and the element
// still owns the record that was read. A cancel in between may have freed
// the element and given it, or the record id, to another request.
bool still_current(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id, uint16_t elem, uint16_t recptr, const togen& tg) {
  const TGT_CONFIG* t = sw_get_trg(ctx, h, id);
  if (t == nullptr || t->curr_req != elem || !(t->status_flags & SH_WORK_PENDING)) return false;
  const SR_LISTELT* e = sr_elem(sw_sched_ctl(ctx), elem);
  return (e->flags & SR_INUSE) && e->recptr == recptr && e->togen_token == tg.token && e->togen_gen == tg.gen;
}

void clear_waiting(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id) {
  if (TGT_CONFIG* t = sw_get_trg(ctx, h, id)) t->status_flags &= ~SH_TASK_WAITING;
}

}  // namespace

uint16_t sw_get_daca(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id, void* buffer, uint16_t* length,
                     CO_QUEUE_REC* queue, uint32_t timeout_ms, togen* generation) {
  CO_TRACE_FUNCTION(ctx);
  if (sw_sched_ctl(ctx) == nullptr) {
    co_trc2(ctx, 1, TRC_SW, "sw_get_daca", "Could not read CROCA - quit");
    return co_trc_fn_.quit(SW_RC_LOCK);
  }
  const uint16_t size = *length;
  uint16_t wait_rc = 0;
  bool waited = false;
  uint16_t rc = 0;
  for (;;) {
    if (sw_lock(ctx, h) != 0) return co_trc_fn_.quit(SW_RC_LOCK);
    uint16_t elem = SW_NONE;
    rc = look_for_work(ctx, h, id, &elem);
    if (rc == 0) {
      const uint16_t recptr = sr_elem(sw_sched_ctl(ctx), elem)->recptr;
      sw_unlock(ctx, h);
      *length = size;
      togen tg{};
      const uint16_t read_rc = co_getelt_secq(ctx, queue, buffer, length, recptr, &tg);
      if (read_rc != 0 || *length < offsetof(QUEUE_ENTRY, status) + 2) {
        co_trc2(ctx, 1, TRC_SW, "sw_get_daca", "Error reading the secure queue entry, rc = %hx", read_rc);
        if (waited && sw_lock(ctx, h) == 0) {
          clear_waiting(ctx, h, id);
          sw_unlock(ctx, h);
        }
        return co_trc_fn_.quit(SW_RC_READ);
      }
      if (sw_lock(ctx, h) != 0) return co_trc_fn_.quit(SW_RC_LOCK);
      if (still_current(ctx, h, id, elem, recptr, tg)) {
        co::bytes::store16le(static_cast<uint8_t*>(buffer) + offsetof(QUEUE_ENTRY, status), kStatusDelivered);
        co_update_secq(ctx, queue, buffer, *length, recptr);
        sr_elem(sw_sched_ctl(ctx), elem)->flags |= SR_STARTED;
        if (generation != nullptr) *generation = tg;
        break;
      }
      // The work changed hands while the record was read: none for us yet.
      co_trc2(ctx, 2, TRC_SW, "sw_get_daca", "The work changed while it was read - wait again");
      rc = SW_RC_NO_WORK;
    }
    if (rc != SW_RC_NO_WORK) break;
    if (wait_rc != 0) {
      co_trc2(ctx, 1, TRC_SW, "sw_get_daca", "Timed out - quit");
      break;
    }
    TGT_CONFIG* t = sw_get_trg(ctx, h, id);
    if (t == nullptr) {
      rc = SW_RC_NO_TARGET;
      break;
    }
    t->status_flags |= SH_TASK_WAITING;
    sw_unlock(ctx, h);
    waited = true;
    wait_rc = co_req_sema4(ctx, h->daca_sem, static_cast<int32_t>(timeout_ms));
  }
  if (waited) clear_waiting(ctx, h, id);
  sw_unlock(ctx, h);
  return co_trc_fn_.ret(rc);
}

void sw_done_daca(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id) {
  CO_TRACE_FUNCTION(ctx);
  if (sw_lock(ctx, h) != 0) return;
  if (TGT_CONFIG* t = sw_get_trg(ctx, h, id))
    t->status_flags &= ~SH_WORK_PENDING;
  else
    co_trc2(ctx, 1, TRC_SW, "sw_done_daca", "The target has disappeared");
  sw_unlock(ctx, h);
}

void sw_close_daca_q(CO_CTX ctx, SW_HANDLE* h) {
  if (h->daca_sem != nullptr) co_close_sema4(ctx, h->daca_sem);
  h->daca_sem = nullptr;
}
