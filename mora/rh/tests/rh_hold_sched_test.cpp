// 'HL' against a running kvxschd in a server installation made by
// kvxdbini: a hold and a release of a target the scheduler holds set and
// clear the held bits in its table and the held byte of the target's
// record; a target configured after the scheduler loaded its table (the
// scheduler answers 0x4006) is held by its record, and the configuration
// signal has the scheduler load it so.
//
// One test per process: ctest runs each test in its own process.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mora/db/db_trgcfg.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rbh_server.h"
#include "mora/rh/tests/sched_install_env.h"
#include "mora/sw/sw.h"
#include "tests/support/rb_blocks.h"

namespace {

using namespace sched_env;
using rb_blocks::Bytes;

class HoldSched : public SchedInstallTest {
 protected:
  void SetUp() override {
    SchedInstallTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "OPER", {3, 0, 0, 0, 0, 2, 0, 0, 0}), 0);  // the hold right
    ASSERT_EQ(rb_blocks::put_user(ctx_, "OLGA", "", "OPER", 3, true, {}), 0);
    ASSERT_EQ(put_agent_target(ctx_, "T1"), 0);
  }
  uint32_t session() {
    rb_blocks::On on("SRV1", "OLGA", RB_CLIENT_CLI, 2, 0);
    on.server = "SRV1";
    Bytes b = rb_blocks::on_block(on);
    return rb_api_h(ctx_, b.data()) == 0 ? rb_blocks::u32(b, RB_OFF_HANDLE) : 0;
  }
  uint16_t hl(uint32_t h, const std::string& name, uint16_t action) {
    Bytes b = rb_blocks::block(RB_API_HOLD_CTL, 94, h);
    rb_blocks::put_text(b, 28, 64, name);
    co::bytes::store16le(b.data() + 92, action);
    return rb_api_h(ctx_, b.data());
  }
  uint8_t held_byte(const std::string& name) {
    auto r = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name.c_str();
    EXPECT_EQ(db_get(ctx_, DB_TRG, 1, &key, r.get(), sizeof *r), 0);
    return r->fixed.log[2];
  }
  // The target's held bits in the scheduler's table; 0xEE when it holds no such target.
  uint8_t held_status(const char* name) {
    uint8_t held = 0xEE;
    under_sched_lock(probe_, [&](SCHED_CTL*, SW_HANDLE* h) {
      if (TGT_CONFIG* t = sw_find_target(probe_, h, name)) held = t->held_status;
    });
    return held;
  }
};

TEST_F(HoldSched, TheRunningSchedulerHoldsWhatHlAsksAndLoadsATargetItDidNotHoldHeld) {
  start_sched();
  const uint32_t h = session();
  ASSERT_NE(h, 0u);
  constexpr uint8_t kBoth = SH_TARGET_HELD | SH_QUEUE_HELD;
  ASSERT_EQ(hl(h, "T1", 1), 0) << log();
  EXPECT_EQ(held_status("T1") & kBoth, kBoth);
  EXPECT_EQ(held_byte("T1"), 1);
  ASSERT_EQ(hl(h, "T1", 0), 0) << log();
  EXPECT_EQ(held_status("T1") & kBoth, 0);
  EXPECT_EQ(held_byte("T1"), 0);

  ASSERT_EQ(put_agent_target(ctx_, "T2"), 0);
  ASSERT_EQ(held_status("T2"), 0xEE) << "configured after the scheduler loaded its table";
  ASSERT_EQ(hl(h, "T2", 1), 0) << log();
  EXPECT_EQ(held_byte("T2"), 1);
  ASSERT_TRUE(wait_until([&] { return held_status("T2") != 0xEE; })) << "the configuration signal" << log();
  EXPECT_NE(held_status("T2") & SH_TARGET_HELD, 0);
  ASSERT_EQ(hl(h, "T2", 0), 0) << log();
  EXPECT_EQ(held_status("T2") & kBoth, 0);
  EXPECT_EQ(held_byte("T2"), 0);
}

}  // namespace
