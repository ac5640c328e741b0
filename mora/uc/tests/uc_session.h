// A command-line client's session on the server machine, opened through
// rb_api's local road for the tests whose profiles the real server checks.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mora/rh/tests/rh_testenv.h"
#include "outside/kvxrb/kvxrb.h"

namespace uc_test {

struct CliSession {
  uint32_t handle = 0;
  uint8_t bytes[8] = {};  // the handle and connection as the blocks carry them

  // Logs `user` on: 0 or rb_api's code.
  uint16_t open(CO_CTX ctx, const std::string& user) {
    rh_test::Bytes on = rh_test::on_block(rh_test::On{"", user, RB_CLIENT_CLI, 2, 0});
    if (uint16_t rc = rb_api(ctx, on.data())) return rc;
    handle = rh_test::u32(on, RB_OFF_HANDLE);
    std::memcpy(bytes, on.data() + RB_OFF_HANDLE, sizeof bytes);
    return 0;
  }
  // Logs off a session that open() started.
  void close(CO_CTX ctx) {
    if (handle == 0) return;
    rh_test::Bytes off = rh_test::block(RB_STOP_API, 28, handle, 0);
    EXPECT_EQ(rb_api(ctx, off.data()), 0);
    handle = 0;
  }
};

}  // namespace uc_test
