// A hold of the connection that the hold service reports as not applied:
// the roads of the senders' machines that only such a hold reaches. The
// retain that holds ends with 15, or 16 when the server object's read did
// not end cleanly either, and its callers go on as after any retain; the
// reply handlers that hold for an MU_ID never assigned end as their tables
// say. Each runs in a sender process beside the router of the test's own
// process, with the hold failed by name.
#include "mora/co/msg/sender_dist.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tu_check.h"
#include "ng/kvxts/tests/ts_reply_env.h"
#include "platform/fault.h"

namespace {

using ts_test::kConn;

class TsHoldFailed : public ts_test::Replies {
 protected:
  // Runs `step` with the hold failed, and the end of the server object's
  // read too when `read_fails`.
  static uint16_t failing_hold(ts_test::Sender& s, bool read_fails,
                               const std::function<uint16_t(ts_test::Sender&)>& step) {
    plat::FaultPlan plan;
    plan.mode = plat::FaultMode::fail;
    plan.point = "tu_hold_tx";
    plan.key = kConn;
    plan.also = read_fails ? "gs_term_read" : nullptr;
    plat::fault_arm(plan);
    const uint16_t rc = step(s);
    plat::fault_disarm();
    return rc;
  }
};

TEST_F(TsHoldFailed, ARetainThatHoldsEndsWithFifteenOrSixteenAndItsCallerGoesOnAsAfterAnyRetain) {
  FS_UFID server{};
  ASSERT_EQ(db_ufid_get(ctx(), &server, nullptr, nullptr, "SO", nullptr, nullptr, nullptr), 0);
  const auto retain = [](ts_test::Sender& s) { return ts_retain_dist(s.ctx(), TS_RETAIN_HOLD); };
  const auto protocol_error = [](ts_test::Sender& s) { return ts_dmu_prot_err(s.ctx(), TS_IN_PROTOCOL_ERROR); };
  const struct Row {
    const char* what;
    std::function<uint16_t(ts_test::Sender&)> step;
    bool read_fails;
    uint16_t result;
    const char* ended;  // 40496 of the retain
    uint16_t state_after;
  } rows[] = {
      {"a retain", retain, false, TS_RETAINED_HOLD_FAILED, "DS_SEND_RETAIN_DIST ended on action 8 in state 7 with input 2",
       MU_TRANSFER_PENDING},
      {"a retain whose read does not end cleanly", retain, true, TS_RETAINED_BOTH_FAILED,
       "DS_SEND_RETAIN_DIST ended on action 10 in state 8 with input 2", MU_TRANSFER_PENDING},
      {"a protocol error", protocol_error, false, TU_EV_PROTOCOL_ERROR,
       "DS_SEND_RETAIN_DIST ended on action 8 in state 7 with input 2", MU_TERMINATION_PENDING},
      {"a protocol error whose read does not end cleanly", protocol_error, true, TU_EV_PROTOCOL_ERROR,
       "DS_SEND_RETAIN_DIST ended on action 10 in state 8 with input 2", MU_TERMINATION_PENDING},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> e = ts_test::distribution();
    ts_test::put_ufid(e, SL_SERVER_OBJ, server);
    const Held h = OnConnection::hold(e);  // the held distribution, not the connection's hold
    TU_MUID_ROW image{};
    image.state = MU_TRANSFER_PENDING;
    tu_muid_update(ctx(), kConn, TU_SEND, snd(), h.mu_id, h.row, MU_UPD_STATE, &image);
    const size_t ended_before = logged(r.ended), held_before = logged("KVXTC198I");
    const std::string got = as_holder(h, [&](ts_test::Sender& s) {
      if (gs_initiate_svr(s.ctx(), &s.tu()->gs_session) != 0) return uint16_t{0};
      s.w()->gs_read_open = 1;
      const uint16_t rc = failing_hold(s, r.read_fails, r.step);
      return s.w()->gs_read_open == 0 ? rc : uint16_t{0};  // the read counts as ended
    });
    EXPECT_EQ(got, std::to_string(r.result) + " " + std::to_string(h.row) + " -1 65535") << r.what;
    EXPECT_EQ(logged(r.ended), ended_before + 1) << r.what << "\n" << inst_.log();
    // Not held, and the entry given back all the same.
    EXPECT_EQ(hold(), TU_HOLD_NONE) << r.what;
    EXPECT_EQ(logged("KVXTC198I"), held_before) << r.what;
    EXPECT_TRUE(stored(h.elid)) << r.what;
    EXPECT_EQ(tx_of(h).in_use, 1) << r.what;
    EXPECT_EQ(tx_of(h).taken, 0) << r.what;
    EXPECT_EQ(row_image(h.mu_id).state, r.state_after) << r.what;
    EXPECT_EQ(tu_check_segments(ctx()), "") << r.what;
  }
}

// The partner names an MU_ID this side never gave out: the CRMU handler
// ends with its failure (20), the REMU handler logs the hold it could not
// raise and ends the REMU as handled (205).
TEST_F(TsHoldFailed, ARepliesHoldForAnMuIdNeverAssignedEndsAsItsHandlersTableSays) {
  const struct Row {
    const char* what;
    std::function<uint16_t(ts_test::Sender&)> step;
    uint16_t result;
    const char* logged;
    const char* ended;  // 40496, or nullptr
  } rows[] = {
      {"a CRMU",
       [](ts_test::Sender& s) {
         s.w()->rcvr_state = MU_IN_TRANSIT;
         s.tu()->crmu_last_byte = MU_NO_LAST_BYTE;
         return ts_crmu_handler(s.ctx(), TS_IN_START);
       },
       TS_REACT_FAILED, "KVXTC053W", nullptr},
      {"a REMU",
       [](ts_test::Sender& s) {
         s.w()->cmu_kind = TS_IN_REMU;
         s.tu()->sense = 0x08A60001;
         s.tu()->rmu_retry_action = 1;
         return ts_remu_handler(s.ctx(), TS_IN_START);
       },
       TS_IN_REMU_DONE, "KVXTC055W", "DS_SEND_REMU_HANDLER ended on action 16 in state 13 with input 3"},
  };
  for (const Row& r : rows) {
    const int32_t never = t()->mus->reg[kConn][TU_SEND].next_mu_id + 3;
    const size_t logged_before = logged(r.logged), ended_before = r.ended ? logged(r.ended) : 0;
    const std::string out = as_replier([&](ts_test::Sender& s) {
      parsed(s, never, 1);
      return std::to_string(failing_hold(s, false, r.step));
    });
    EXPECT_EQ(queue_effects(static_cast<uint16_t>(std::stoi(out))), std::to_string(r.result) + " . 0") << r.what;
    EXPECT_EQ(logged(r.logged), logged_before + 1) << r.what;
    if (r.ended) {
      EXPECT_EQ(logged(r.ended), ended_before + 1) << r.what << "\n" << inst_.log();
    }
    clear();
  }
}

}  // namespace
