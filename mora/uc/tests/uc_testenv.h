// Fixture of kvxuc's tests: the base library's test task with the scripted
// block peer installed as its request-block hook, answering as the server
// would the blocks a test scripts.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "mora/co/bytes.h"
#include "mora/co/tests/task_env.h"
#include "mora/rb/rb_api.h"
#include "tests/support/rb_peer.h"

class UcTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    peer_.emplace(ctx());
  }
  void TearDown() override {
    peer_.reset();
    TaskTest::TearDown();
  }
  rb_peer::ScriptedPeer& peer() { return *peer_; }

  static constexpr uint8_t kSession[8] = {1, 2, 3, 4, 5, 6, 7, 8};

 private:
  std::optional<rb_peer::ScriptedPeer> peer_;
};
