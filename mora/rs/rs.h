// Exports of report services (kvxrs): the handle of the CM status lock.
//
// Every process that changes CM status records (processing task, scheduler,
// agent change-management process) opens the handle once with rs_open,
// passes it to every report-services call and closes it with rs_close. The
// handle lives in the caller's memory, usually its task work area.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

struct CO_SEM_REC;

// The caller's handle: the base library's semaphore handle, then the
// lock-held flag (1 while this task holds the lock).
struct RS_HANDLE {
  CO_SEM_REC* sem;
  uint16_t locked;
};

// Opens, or creates for the first process, the installation's mutex
// `rs_access_sem` (untimed: a wait on it has no limit) and clears the
// lock-held flag. 0, or 1 when the base library refuses the name (it is
// open elsewhere with a time-out).
uint16_t rs_open(CO_CTX ctx, RS_HANDLE* handle);

// Closes the mutex for this task. Closing while the lock is held is a
// program error: it is logged and the process ends (CO_EXIT_FATAL).
uint16_t rs_close(CO_CTX ctx, RS_HANDLE* handle);
