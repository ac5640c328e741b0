// Test helper: a task context without a slot, for operations that use only
// the task's own chains, and a view of the messages it logs.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mora/co/task.h"

class FakeTask {
 public:
  FakeTask() {
    block_ = static_cast<char*>(std::aligned_alloc(16, sizeof(TCB) + 64));
    std::memset(block_, 0, sizeof(TCB) + 64);
    std::strcpy(reinterpret_cast<TCB*>(block_)->task_name, "fstest");
  }
  ~FakeTask() { std::free(block_); }
  FakeTask(const FakeTask&) = delete;
  FakeTask& operator=(const FakeTask&) = delete;
  CO_CTX ctx() const { return co_ctx(reinterpret_cast<TCB*>(block_)); }

 private:
  char* block_;
};

// Collects what the task logs between start() and logged().
class LogWatch {
 public:
  void start() {
    testing::internal::CaptureStderr();
    on_ = true;
  }
  std::string logged() {
    if (!on_) return {};
    on_ = false;
    return testing::internal::GetCapturedStderr();
  }
  ~LogWatch() {
    if (on_) testing::internal::GetCapturedStderr();
  }

 private:
  bool on_ = false;
};
