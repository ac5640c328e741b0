// Named semaphores: co_open_sema4, co_req_sema4, co_clear_sema4,
// co_close_sema4 and the closing of a task's semaphores at its end.
//
// Semaphore table entry (croca, 88 bytes, entries 5 and up; 0..4 belong to
// croca's own mutexes): name "QLons:..." (empty = free), use_count (task
// records that have it open), timed, locking_task (task id of the holder,
// 65535 = none), type (1 mutex, 0 event).
// Task record (CO_SEM_REC), one per open semaphore, appended to TCB task_sem:
// next, name, the process's handle of the object, the table index.
//
// Invariants:
//  1. The table is changed only under the croca mutex; locking_task is
//     written outside it by the task that takes or gives back the semaphore
//     (it is informational: dumps, and closing a held semaphore).
//  2. A task has at most one record per name.
//  3. An entry whose processes ended without closing keeps name and count;
//     the next opening finds the object gone and creates it again there.
//  4. A semaphore held by a process that died is given back to the next
//     taker, with KVXCO417W naming it and the dead process: a mutex by the
//     platform (abandoned), an event here, when a wait finds it taken by a
//     process that no longer runs (the platform's liveness). The event's
//     word names its taker; giving it back compares that word, so one of
//     several waiters gives it back, and never an event a live process took.
//
// Stop: a timed wait ends as soon as a shutdown or quiesce is pending for the
// task (signal 2): the platform ends the wait when signal 2's word changes.
#include "mora/co/sema4.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/sema4.h"
#include "mora/co/msgint.h"
#include "mora/co/trace.h"
#include "platform/liveness.h"
#include "platform/sync.h"

namespace {

constexpr uint32_t kFirstEntry = 5;
constexpr int kSignalLockMs = 1000;
// How often a waiter for an event looks whether its taker still runs.
constexpr int kTakerCheckMs = 200;

[[noreturn]] void fatal(uint16_t msg, const char* fallback, const std::string& inserts) {
  co_init_log(msg, fallback, inserts.c_str());
  co_fatal_stop();
}

CO_SEMA4_ENTRY& entry_of(const CO_SEM_REC* h) { return co_sema4_table()[h->crocaIndex]; }

// Creates or opens the object of a table entry.
int open_object(plat::NamedObject*& object, const char* name, uint16_t kind) {
  bool created = false;
  if (kind == CO_SEM_MUTEX) {
    auto* m = new (std::nothrow) plat::NamedMutex;
    if (!m) return ENOMEM;
    int rc = m->open(name, created);
    object = m;
    return rc;
  }
  auto* e = new (std::nothrow) plat::NamedEvent;
  if (!e) return ENOMEM;
  int rc = e->open(name, plat::NamedEvent::Reset::automatic, true, created);
  object = e;
  return rc;
}

plat::NamedEvent* event_of(CO_SEM_REC* h) { return static_cast<plat::NamedEvent*>(h->object); }

// One message per semaphore given back for a process that died. (Logging
// is not reentrant: the log's own mutexes, taken while the task logs, are
// given back without it.)
void note_dead_holder(CO_CTX ctx, const CO_SEM_REC* h, int pid) {
  co_log2(ctx, KVXCO417W, nullptr, CO_MSG_LOG, nullptr, "%s|%s", h->name,
          pid > 0 ? std::to_string(pid).c_str() : "?");
}

// An event whose taker no longer runs is set again, as the taker's release
// would have done. True when this call gave it back.
bool give_back_dead_taker(CO_CTX ctx, CO_SEM_REC* h) {
  const int taker = event_of(h)->taker();
  if (taker <= 0 || plat::process_alive(taker) || !event_of(h)->set_if_taken_by(taker)) return false;
  note_dead_holder(ctx, h, taker);
  return true;
}

// Waits for an event in slices, giving it back between them when its taker
// has died; a wait of 0 ms looks once.
plat::Wait wait_event(CO_CTX ctx, CO_SEM_REC* h, int ms, const std::atomic<uint32_t>* stop, uint32_t seen) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  // Waiters look at this process's liveness when it holds the event.
  plat::process_announce();
  for (;;) {
    int left = ms < 0 ? kTakerCheckMs
                      : static_cast<int>(std::max<int64_t>(
                            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count()));
    plat::Wait w = event_of(h)->wait(std::min(left, kTakerCheckMs), stop, seen);
    if (w != plat::Wait::timeout) return w;
    if (give_back_dead_taker(ctx, h)) continue;
    if (ms >= 0 && clock::now() >= deadline) return w;
  }
}

plat::Wait wait_object(CO_CTX ctx, CO_SEM_REC* h, int ms, const std::atomic<uint32_t>* stop = nullptr,
                       uint32_t seen = 0) {
  if (h->type == CO_SEM_EVENT) return wait_event(ctx, h, ms, stop, seen);
  auto* mutex = static_cast<plat::NamedMutex*>(h->object);
  plat::Wait w = mutex->lock(ms, stop, seen);
  if (w == plat::Wait::abandoned) note_dead_holder(ctx, h, mutex->abandoned_by());
  return w;
}

bool give_back(CO_SEM_REC* h) {
  if (h->type == CO_SEM_MUTEX) return static_cast<plat::NamedMutex*>(h->object)->unlock();
  return static_cast<plat::NamedEvent*>(h->object)->set();
}

void destroy_object(CO_SEM_REC* h) {
  if (h->type == CO_SEM_MUTEX) delete static_cast<plat::NamedMutex*>(h->object);
  else delete static_cast<plat::NamedEvent*>(h->object);
}

// A timed wait that ends early when a stop becomes pending for the task.
// The platform ends the wait when signal 2's word changes from what was seen
// before the check; a change that does not concern this task waits on.
plat::Wait timed_wait(CO_CTX ctx, CO_SEM_REC* h, int32_t ms) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(std::max<int32_t>(ms, 0));
  const std::atomic<uint32_t>* word = co_stop_word();
  for (;;) {
    uint32_t seen = word ? word->load() : 0;
    if (co_stop_pending(ctx)) return plat::Wait::stopped;
    int left = ms < 0 ? plat::kInfinite
                      : static_cast<int>(std::max<int64_t>(
                            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count()));
    plat::Wait w = wait_object(ctx, h, left, word, seen);
    if (w != plat::Wait::stopped) return w;
  }
}

void close_one(CO_CTX ctx, CO_SEM_REC* h);

// A task ending on a fatal signal: the process ends right after. A mutex
// it holds is abandoned with the process and the next waiter gets it; an
// event it holds is given back here. The table is put right only when the
// croca mutex comes within a short time; nothing is freed.
void forget_all(CO_CTX ctx) {
  TCB* tcb = co_tcb(ctx);
  if (!co_req_croca_sema4_timed(kSignalLockMs)) return;
  for (CO_SEM_REC* h = tcb->task_sem; h; h = h->next) {
    CO_SEMA4_ENTRY& e = entry_of(h);
    if (e.locking_task == tcb->task_id) {
      e.locking_task = kSemNone;
      if (h->type == CO_SEM_EVENT) give_back(h);
    }
    if (e.use_count > 0 && --e.use_count == 0) std::memset(e.name, 0, sizeof e.name);
  }
  co_clear_croca_sema4();
  tcb->task_sem = nullptr;
}

void release_all(CO_CTX ctx, int type, bool) {
  if (type != kTermNormal) return forget_all(ctx);
  TCB* tcb = co_tcb(ctx);
  while (tcb->task_sem) close_one(ctx, tcb->task_sem);
}

[[maybe_unused]] const bool g_registered = (co_set_task_releaser(TaskRelease::semaphores, release_all), true);

}  // namespace

uint16_t co_open_sema4(CO_CTX ctx, const char* name, CO_SEM_REC** handle, uint16_t timed, uint16_t kind) {
  CO_TRACE_FUNCTION(ctx);
  TCB* tcb = co_tcb(ctx);
  kind = kind ? CO_SEM_MUTEX : CO_SEM_EVENT;
  char full[76];
  std::snprintf(full, sizeof full, "QLons:%.67s", name ? name : "");
  *handle = nullptr;
  co_req_croca_sema4();
  for (CO_SEM_REC* h = tcb->task_sem; h; h = h->next)
    if (std::strcmp(h->name, full) == 0) {
      co_clear_croca_sema4();
      *handle = h;
      return co_trc_fn_.ret(CO_OK);
    }
  CO_SEMA4_ENTRY* table = co_sema4_table();
  const uint32_t size = croca->max_sema4;
  uint32_t found = size, free_entry = size;
  for (uint32_t i = kFirstEntry; i < size; ++i) {
    if (table[i].name[0] == '\0') {
      if (free_entry == size) free_entry = i;
    } else if (std::strncmp(table[i].name, full, sizeof table[i].name) == 0) {
      found = i;
      break;
    }
  }
  plat::NamedObject* object = nullptr;
  uint32_t index = found;
  if (found < size) {
    CO_SEMA4_ENTRY& e = table[found];
    if (e.timed != timed) {
      co_clear_croca_sema4();
      return co_trc_fn_.ret(CO_RC_SEM_ERROR);
    }
    if ((e.type ? CO_SEM_MUTEX : CO_SEM_EVENT) != kind) co_fatal_stop();
    // The platform opens the object when a process holds it, or creates it
    // anew (free, or signalled) when its holders are gone.
    if (int rc = open_object(object, full, kind); rc != 0) {
      co_clear_croca_sema4();
      fatal(KVXCO078E, "KVXCO078E: Failed to open the semaphore array. Errno = %1$s.\n", std::to_string(rc));
    }
    ++e.use_count;
  } else {
    if (free_entry == size) {
      co_clear_croca_sema4();
      fatal(KVXCO026E, "KVXCO026E: Attempt to open too many semaphores. The limit is %1$s.\n",
            std::to_string(size));
    }
    if (int rc = open_object(object, full, kind); rc != 0) {
      co_clear_croca_sema4();
      fatal(KVXCO078E, "KVXCO078E: Failed to open the semaphore array. Errno = %1$s.\n", std::to_string(rc));
    }
    CO_SEMA4_ENTRY& e = table[free_entry];
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.name, sizeof e.name, "%.73s", full);
    e.use_count = 1;
    e.locking_task = kSemNone;
    e.timed = timed;
    e.type = kind;
    index = free_entry;
  }
  auto* h = new (std::nothrow) CO_SEM_REC{};
  if (!h) {
    co_clear_croca_sema4();
    fatal(KVXCO027E, "KVXCO027E: Unable to allocate task semaphore control block for semaphore %1$s.\n", full);
  }
  std::memcpy(h->name, full, sizeof full);
  h->object = object;
  h->crocaIndex = static_cast<uint16_t>(index);
  h->type = kind;
  CO_SEM_REC** tail = &tcb->task_sem;
  while (*tail) tail = &(*tail)->next;
  *tail = h;
  co_clear_croca_sema4();
  *handle = h;
  return co_trc_fn_.ret(CO_OK);
}

uint16_t co_req_sema4(CO_CTX ctx, CO_SEM_REC* handle, int32_t milliseconds) {
  return co_req_sema4_ex(ctx, handle, milliseconds, nullptr);
}

uint16_t co_req_sema4_ex(CO_CTX ctx, CO_SEM_REC* handle, int32_t milliseconds, bool* abandoned) {
  CO_TRACE_FUNCTION(ctx);
  if (abandoned) *abandoned = false;
  if (!handle)
    fatal(KVXCO071E,
          "KVXCO071E: Attempt to perform semaphore operation on semaphore %1$s, which is not open in this task.\n",
          "");
  CO_SEMA4_ENTRY& e = entry_of(handle);
  plat::Wait w;
  if (e.timed) {
    w = timed_wait(ctx, handle, milliseconds);
    if ((w == plat::Wait::ok || w == plat::Wait::abandoned) && co_stop_pending(ctx)) {
      // Undone for an event too: a caller told "not taken" never gives it
      // back, and an event kept as a lock would then stay held for ever.
      give_back(handle);
      return co_trc_fn_.ret(CO_RC_TIMEOUT);
    }
  } else {
    w = wait_object(ctx, handle, plat::kInfinite);
  }
  switch (w) {
    case plat::Wait::abandoned:
      if (abandoned) *abandoned = true;
      [[fallthrough]];
    case plat::Wait::ok:
      e.locking_task = co_tcb(ctx)->task_id;
      return co_trc_fn_.ret(CO_OK);
    case plat::Wait::timeout:
    case plat::Wait::stopped:
      return co_trc_fn_.ret(CO_RC_TIMEOUT);
    case plat::Wait::failed:
      break;
  }
  int err = errno;
  if (co_tcb(ctx)->in_term) return co_trc_fn_.ret(0xFFFF);
  fatal(KVXCO013E, "KVXCO013E: Failed to request semaphore %1$s, errno = %2$s.\n",
        std::string(handle->name) + "|" + std::to_string(err));
}

uint16_t co_clear_sema4(CO_CTX ctx, CO_SEM_REC* handle) {
  CO_TRACE_FUNCTION(ctx);
  if (!handle)
    fatal(KVXCO071E,
          "KVXCO071E: Attempt to perform semaphore operation on semaphore %1$s, which is not open in this task.\n",
          "");
  CO_SEMA4_ENTRY& e = entry_of(handle);
  e.locking_task = kSemNone;
  if (give_back(handle)) return co_trc_fn_.ret(CO_OK);
  int err = errno;
  e.locking_task = co_tcb(ctx)->task_id;
  if (co_tcb(ctx)->in_term) return co_trc_fn_.ret(CO_OK);
  fatal(KVXCO029E, "KVXCO029E: Failed to clear semaphore %1$s, errno = %2$s.\n",
        std::string(handle->name) + "|" + std::to_string(err));
}

namespace {

void close_one(CO_CTX ctx, CO_SEM_REC* h) {
  TCB* tcb = co_tcb(ctx);
  co_req_croca_sema4();
  CO_SEM_REC** link = &tcb->task_sem;
  while (*link && *link != h) link = &(*link)->next;
  if (!*link) {
    co_clear_croca_sema4();
    fatal(KVXCO030E, "KVXCO030E: Attempt to close semaphore %1$s, which is not open in this task.\n", "");
  }
  CO_SEMA4_ENTRY& e = entry_of(h);
  if (e.locking_task == tcb->task_id) co_clear_sema4(ctx, h);
  if (e.use_count > 0) --e.use_count;
  if (e.use_count == 0) {
    std::memset(e.name, 0, sizeof e.name);
    e.locking_task = kSemNone;
    e.timed = 0;
  }
  *link = h->next;
  destroy_object(h);  // closes the process's handle
  delete h;
  co_clear_croca_sema4();
}

}  // namespace

uint16_t co_close_sema4(CO_CTX ctx, CO_SEM_REC* handle) {
  CO_TRACE_FUNCTION(ctx);
  close_one(ctx, handle);
  return co_trc_fn_.ret(CO_OK);
}

bool co_sema4_held(CO_CTX ctx, const CO_SEM_REC* handle) {
  return handle && co_sema4_table()[handle->crocaIndex].locking_task == co_tcb(ctx)->task_id;
}

bool co_sema4_held(CO_CTX ctx, const char* name) {
  // The record's name is "QLons:" and at most 67 characters of `name`;
  // compared in place, since the message filter asks on every message.
  // Each record is compared only as far as it agrees, not measured whole;
  // the first character of the name behind the prefix sorts out nearly all.
  constexpr std::string_view kPrefix = "QLons:";
  const size_t n = strnlen(name, 67);
  for (const CO_SEM_REC* h = co_tcb(ctx)->task_sem; h; h = h->next) {
    const char* held = h->name;
    if (held[kPrefix.size()] == name[0] && std::strncmp(held, kPrefix.data(), kPrefix.size()) == 0 &&
        std::strncmp(held + kPrefix.size(), name, n) == 0 && held[kPrefix.size() + n] == '\0')
      return co_sema4_held(ctx, h);
  }
  return false;
}
