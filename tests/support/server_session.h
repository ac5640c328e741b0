// A session of a user of the test's choice through a GUI run's shared area
// of the test's own, as the tests' executor carries a window's blocks: for
// the blocks that no window of a user without the rights sends, which the
// server must refuse itself.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rbh_conn.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/ui_driver.h"
#include "ui/framework/gi_area.h"

namespace kvxtest {

class ServerSession {
 public:
  ServerSession(CO_CTX ctx, uint32_t area_key) : ctx_(ctx) {
    char name[11];
    gi_area_name(area_key, name);
    area_ = static_cast<gi_shared_area*>(co_malloc(ctx_, GI_AREA_SIZE, CO_SHRMEM, name));
    if (area_ == nullptr) return;
    area_->area_size = GI_AREA_SIZE;
    area_->n_processes = 1;
    area_->front_window = 8;
    ready_ = gi_rb_cf_init(ctx_, &access_, name) == 0 &&
             kvxtest::gui_wait([&] { return gi_load(area_->executor_pid) != 0; }, 30);
  }
  bool ready() const { return ready_; }
  uint16_t send(rb_blocks::Bytes& b) {
    uint16_t rc = 0xFFFF;
    EXPECT_EQ(gi_handoff(ctx_, &access_, area_, b.data(), "TAR", &rc), GiHandoff::answered);
    return rc;
  }
  // 'ON' and 'PW' of `user`: the session handle, 0 when refused.
  uint32_t logon(const char* server, const char* user, const char* password) {
    rb_blocks::Bytes on = rb_blocks::block(RB_START_API, RB_START_API_LEN, 0, 0);
    rb_blocks::put_text(on, RB_ON_SERVER, 64, server);
    rb_blocks::put_text(on, RB_ON_USER, 16, user);
    co::bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_UI);
    co::bytes::store32le(on.data() + RB_ON_VERSION, 3);
    co::bytes::store32le(on.data() + RB_ON_LEVEL, 2);
    if (send(on) != 0) return 0;
    const uint32_t handle = co::bytes::load32le(on.data() + RB_OFF_HANDLE);
    rb_blocks::Bytes pw = rb_blocks::block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, handle, 0);
    rb_blocks::put_text(pw, RB_PW_USER_PWD, 16, password);
    rb_blocks::put_text(pw, RB_PW_TARGET_PWD, 16, RB_NOPW_FLG);
    return send(pw) == 0 ? handle : 0;
  }

 private:
  CO_CTX ctx_;
  gi_shared_area* area_ = nullptr;
  rbapi_access access_{};
  bool ready_ = false;
};

}  // namespace kvxtest
