// Test helper: a task context without a slot, for operations that use only
// the task's own chains.
#pragma once
#include <cstdlib>
#include <cstring>
#include <new>

#include "mora/co/task.h"

// A zeroed TCB and TWS (no slot; enough for the operations that only use
// the task's own chains).
class FakeTask {
 public:
  FakeTask() {
    block_ = static_cast<char*>(std::aligned_alloc(16, sizeof(TCB) + 64));
    std::memset(block_, 0, sizeof(TCB) + 64);
    std::strcpy(reinterpret_cast<TCB*>(block_)->task_name, "fstest");
  }
  ~FakeTask() { std::free(block_); }
  CO_CTX ctx() const { return co_ctx(reinterpret_cast<TCB*>(block_)); }

 private:
  char* block_;
};
