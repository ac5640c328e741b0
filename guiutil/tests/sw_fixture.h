// The server connection of a test: made in the test process over a test
// installation, with the scripted block peer as its task's hook answering
// 'ON' (a new session each time, with the markers a test sets), 'PW' (the
// password kPassword) and 'OF'.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "guiutil/swsrvcon.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/rb/rb_catalog.h"
#include "tests/support/rb_peer.h"

namespace sw_test {

using co::bytes::load16le;
using co::bytes::load32le;
using co::bytes::store16le;
using co::bytes::store32le;

inline constexpr const char* kPassword = "Secret7";

inline std::string field(const std::vector<uint8_t>& block, size_t at, size_t width) {
  const auto* p = reinterpret_cast<const char*>(block.data() + at);
  return std::string(p, strnlen(p, width));
}

inline bool holds(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

class SwConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = std::make_unique<SwServerConnection>();
    ctx_ = conn_->taskWS();
    ASSERT_NE(ctx_, nullptr);
    peer_ = std::make_unique<rb_peer::ScriptedPeer>(conn_->taskWS());
    startAnswers(RB_NOPW_FLG, RB_NOPW_FLG);
    peer_->answer(RB_CHECK_PWD, [this](std::span<uint8_t> b) -> uint16_t {
      const std::string given(reinterpret_cast<const char*>(b.data() + RB_PW_USER_PWD),
                              strnlen(reinterpret_cast<const char*>(b.data() + RB_PW_USER_PWD), 16));
      std::memset(b.data() + RB_PW_USER_PWD, 0, 32);
      return given == kPassword || given == RB_NOPW_FLG ? 0 : RB_RC_BAD_PWD;
    });
    peer_->answer(RB_STOP_API, [](std::span<uint8_t>) -> uint16_t { return 0; });
  }
  // The program's end: the connection goes, then its task (each test has
  // an installation of its own, and a process serves one at a time).
  void TearDown() override {
    peer_.reset();
    conn_.reset();
    if (ctx_ != nullptr) coi_term_task(ctx_, 0);
  }
  // Every 'ON' opens a session of its own number with these markers.
  void startAnswers(const char* user_marker, const char* target_marker) {
    peer_->answer(RB_START_API, [this, user_marker, target_marker](std::span<uint8_t> b) -> uint16_t {
      std::memset(b.data() + RB_ON_USER_PWD, 0, 16);
      std::memset(b.data() + RB_ON_TARGET_PWD, 0, 20);
      std::memcpy(b.data() + RB_ON_USER_PWD, user_marker, std::strlen(user_marker));
      std::memcpy(b.data() + RB_ON_TARGET_PWD, target_marker, std::strlen(target_marker));
      store32le(b.data() + RB_OFF_HANDLE, ++sessions_);
      store32le(b.data() + RB_ON_AUTH, 0x1234);
      store16le(b.data() + RB_ON_MAX_TARGETS, 77);
      return 0;
    });
  }
  std::vector<uint16_t> codes() const {
    std::vector<uint16_t> out;
    for (const auto& e : peer_->exchanges()) out.push_back(e.code);
    return out;
  }
  const uint8_t* area() const {
    return static_cast<const uint8_t*>(co_shmfind(conn_->taskWS(), reinterpret_cast<const SW_TWS*>(conn_->taskWS())->area_name));
  }
  const SW_TWS& tws() const { return *static_cast<const SW_TWS*>(conn_->taskWS()); }

  msg_test::Install install_;
  CO_CTX ctx_ = nullptr;
  std::unique_ptr<SwServerConnection> conn_;
  std::unique_ptr<rb_peer::ScriptedPeer> peer_;
  uint32_t sessions_ = 0;
};

}  // namespace sw_test
