// Fixture of the tests of kvxuc's server services against this
// installation's own server: the API server's list fixture (targets ws1, T1,
// T2, T3, R1; users with and without rights) with a command-line session of
// LADM opened through rb_api's local road, and the scripted block peer as
// the task's request-block hook, which records every block and answers only
// what a test scripts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "mora/rh/tests/rh_lists_env.h"
#include "mora/uc/tests/uc_session.h"
#include "tests/support/rb_peer.h"

namespace uc_test {

class ServerTest : public rh_test::ListsTest {
 protected:
  void SetUp() override {
    ListsTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(cli_.open(ctx(), "LADM"), 0);
    peer_.emplace(ctx());
  }
  void TearDown() override {
    peer_.reset();
    cli_.close(ctx());
    ListsTest::TearDown();
  }
  rb_peer::ScriptedPeer& peer() { return *peer_; }
  const uint8_t* session() const { return cli_.bytes; }

  // The blocks of `code` that went out, in order.
  std::vector<rb_peer::Exchange> sent(uint16_t code) const {
    std::vector<rb_peer::Exchange> out;
    for (const rb_peer::Exchange& e : peer_->exchanges())
      if (e.code == code) out.push_back(e);
    return out;
  }

  CliSession cli_;
  std::optional<rb_peer::ScriptedPeer> peer_;
};

}  // namespace uc_test
