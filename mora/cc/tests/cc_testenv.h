// The fixture of kvxcc's tests: the base library's test task, and change
// files written into the test's own directory.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "mora/cc/cc_handle.h"
#include "mora/cc/tests/cf_fixture.h"
#include "mora/co/file.h"
#include "mora/co/tests/task_env.h"

class CcTest : public TaskTest {
 protected:
  void TearDown() override {
    cc_close(ctx(), &h_);
    TaskTest::TearDown();
  }
  // Writes the bytes as a file of the test's directory; its path.
  std::string file(const std::string& name, const cf::Bytes& bytes) {
    std::string p = dir() + "/" + name;
    cf::write(p, bytes);
    return p;
  }
  // Opens a change file for reading into h_ and env_.
  uint16_t open(const std::string& path) {
    return cc_open(ctx(), path.c_str(), CO_O_DENYWR, CC_OPEN_READ, nullptr, &h_, &env_);
  }
  uint16_t open_bytes(const cf::Bytes& bytes) { return open(file("test.cf", bytes)); }

  static cfhandle closed_handle() {
    cfhandle h{};
    h.handle = -1;
    return h;
  }

  cfhandle h_ = closed_handle();
  CF_ENVELOPE env_{};
};
