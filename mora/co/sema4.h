// Named semaphores: mutexes and events that any process of the installation
// opens by name ("QLons:" + the caller's name).
//
// A semaphore is a mutex (kind 1), held by the thread that took it, or an
// event (kind 0) used as a lock that any thread or process may give back: an
// auto-reset event created signalled, so that one request gets through and
// the next waits until the event is set again. A timed semaphore takes part
// in the stop: once a shutdown or quiesce (signal 2) is pending for the task,
// a timed request returns CO_RC_TIMEOUT instead of waiting, and a wait in
// progress ends.
//
// Each open semaphore is recorded in the semaphore table of croca (name, use
// count, timed flag, holder, kind) and in the task's list (TCB task_sem); the
// handle is the task's record. The task end closes what is still open.
//
// A holder that dies (SIGKILL, a crash) gives nothing back itself: the next
// request finds the holder gone, by the liveness of its process, takes the
// semaphore as if it had been given back and logs KVXCO417W with the
// semaphore's name and the dead process. An event is looked at again every
// 200 ms of a wait, so a waiter gets it within that time.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

namespace plat {
class NamedObject;
}

// The task's record of an open semaphore; its address is the handle.
struct CO_SEM_REC {
  CO_SEM_REC* next;
  char name[76];              // the full name, with the prefix
  plat::NamedObject* object;  // the process's handle: a mutex or an event
  uint16_t crocaIndex;        // entry of the semaphore table
  uint16_t type;              // CO_SEM_MUTEX or CO_SEM_EVENT
};

inline constexpr uint16_t CO_SEM_EVENT = 0;
inline constexpr uint16_t CO_SEM_MUTEX = 1;
inline constexpr int32_t CO_SEM_WAIT_FOREVER = -1;

// Opens or creates the semaphore. 0 with the handle, or CO_RC_SEM_ERROR (279)
// when the name is open with the other timed flag. Opening the same name
// twice in one task gives the same handle.
uint16_t co_open_sema4(CO_CTX ctx, const char* name, CO_SEM_REC** handle, uint16_t timed, uint16_t kind);

// Takes the semaphore: 0 when held, CO_RC_TIMEOUT (258) on a time-out or a
// pending stop (timed semaphores only; an untimed one waits without limit),
// 0xFFFF when the wait failed while the task is ending.
uint16_t co_req_sema4(CO_CTX ctx, CO_SEM_REC* handle, int32_t milliseconds);
// The same, telling in `abandoned` (when not null) whether a mutex came from
// a holder that ended without giving it back: what it guards may be half
// changed.
uint16_t co_req_sema4_ex(CO_CTX ctx, CO_SEM_REC* handle, int32_t milliseconds, bool* abandoned);

// Gives it back (a mutex is released, an event set). Returns 0.
uint16_t co_clear_sema4(CO_CTX ctx, CO_SEM_REC* handle);

// Closes it for this task, giving it back first when the task holds it.
uint16_t co_close_sema4(CO_CTX ctx, CO_SEM_REC* handle);

// True when the semaphore table names this task as the holder of `handle`
// (null: false), or of the semaphore that the task has open by `name`.
bool co_sema4_held(CO_CTX ctx, const CO_SEM_REC* handle);
bool co_sema4_held(CO_CTX ctx, const char* name);
