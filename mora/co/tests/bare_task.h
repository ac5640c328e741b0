// Test helpers: a task context without a slot in the shared area (a zeroed
// task control block and work area), for operations that use only the
// task's own fields and resource chains; and a fixture of such a task with
// a directory of its own for the files the operation under test reads and
// writes.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "mora/co/task.h"
#include "platform/test_install.h"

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

// A bare task and the test's installation directory.
class BareTaskTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return install_.dir() + "/" + name; }
  // A file of the directory as it lies on disk: a text, or bytes of the
  // container asked for.
  template <typename Bytes = std::string>
  Bytes read(const std::string& name) const {
    std::ifstream f(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
  }

  plat::TestInstall install_;
  BareTask task_;
};
