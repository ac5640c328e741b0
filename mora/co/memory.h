// Task memory and named shared segments.
//
// Every allocation of the system goes through co_malloc: task memory,
// private to the process, or a named shared segment that every process of
// the installation attaches by name. Both are recorded in the task's memory
// chain (TCB task_mem), so whatever a task still holds at its end is
// released by the task end; co_free_int releases one block earlier.
//
// Shared segments are named mappings "QLonm:" + the first 11 characters of
// the caller's name ("ANON" when none), counted in the shared-memory control
// blocks (smcb) at the start of croca: entries 1 to 255 (entry 1 is croca
// itself), so at most 254 segments of their own exist at a time. A segment
// lives while a task has it attached; its entry is free again when the use
// count reaches 0.
//
// Locks: co_malloc (shared kinds), co_shmfind and co_free_int of a segment
// take the croca mutex; the memory chain belongs to its task.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

namespace plat {
class SharedMemory;
}

// One record per block the task holds, chained from TCB task_mem (the task
// dump lists them).
struct CO_MEM_REC {
  CO_MEM_REC* next;
  uint32_t size;
  void* address;
  uint16_t type;
  uint16_t smcbi;
  char name[20];
  plat::SharedMemory* mapping;
};

inline constexpr uint16_t CO_TSKMEM = 1;         // task memory, cleared
inline constexpr uint16_t CO_SHRMEM = 2;         // shared segment, cleared when created
inline constexpr uint16_t CO_TSKMEM_NOCLEAR = 3; // task memory, not cleared
inline constexpr uint16_t CO_SHRMEM_NOCLEAR = 4; // shared segment, never cleared

// The address of the memory, or null after a logged failure. For a shared
// kind the size makes the segment when it is created; an existing segment
// smaller than the size is refused (KVXCO430E, null).
void* co_malloc(CO_CTX ctx, uint32_t size, uint16_t kind, const char* name);

// Attaches the existing shared segment of that name; null when none is
// recorded or after a logged failure.
void* co_shmfind(CO_CTX ctx, const char* name);

// Releases task memory or detaches a shared segment; `caller` names the
// calling function for the message about an address the task does not hold.
// Returns 0 in every case.
uint16_t co_free_int(CO_CTX ctx, void* address, const char* caller);

namespace co {

// Task memory for one scope, released on every way out; get() is null when
// the allocation failed (co_malloc has logged it). `kind` is CO_TSKMEM or
// CO_TSKMEM_NOCLEAR.
class TaskMemory {
 public:
  TaskMemory(CO_CTX ctx, uint32_t size, const char* label, uint16_t kind = CO_TSKMEM)
      : ctx_(ctx), p_(co_malloc(ctx, size, kind, label)), label_(label) {}
  ~TaskMemory() {
    if (p_ != nullptr) co_free_int(ctx_, p_, label_);
  }
  TaskMemory(const TaskMemory&) = delete;
  TaskMemory& operator=(const TaskMemory&) = delete;
  template <class T = void>
  T* get() const {
    return static_cast<T*>(p_);
  }

 private:
  CO_CTX ctx_;
  void* p_;
  const char* label_;
};

}  // namespace co
