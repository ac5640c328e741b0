// Test helper: a task context without a slot in the shared area (a zeroed
// task control block and work area), for operations that use only the
// task's own fields and resource chains.
#pragma once
#include <cstdlib>
#include <cstring>

#include "mora/co/task.h"

class BareTask {
 public:
  BareTask() {
    block_ = static_cast<char*>(std::aligned_alloc(16, sizeof(TCB) + 64));
    std::memset(block_, 0, sizeof(TCB) + 64);
    std::strcpy(reinterpret_cast<TCB*>(block_)->task_name, "co5test");
  }
  ~BareTask() { std::free(block_); }
  BareTask(const BareTask&) = delete;
  BareTask& operator=(const BareTask&) = delete;
  CO_CTX ctx() const { return co_ctx(reinterpret_cast<TCB*>(block_)); }

 private:
  char* block_;
};
