// 'MQ' and 'MC' through real sessions against the running router: hold
// over a pattern, the refusals, a purge followed to its end by the session that
// started it and by no other, and the components quiesced and activated
// with and without the scheduler.
#include "mora/co/msg/rb.h"
#include "mora/rh/tests/rh_tcq_env.h"
#include "outside/kvxsa/kvxsa.h"

namespace {

using namespace tcq_env;

class TcqManage : public TcqTest {
 protected:
  Bytes mq(uint16_t action, const std::string& conn, const std::string& alias, uint16_t type,
           uint32_t handle = 0) {
    Bytes b = rb_blocks::block(RB_MANAGE_TCQ, 29696, handle ? handle : session());
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 1);
    rb_blocks::put_text(b, RB_MQ_CONN, 16, conn);
    rb_blocks::put_text(b, RB_MQ_ALIAS, 64, alias);
    bytes::store16le(b.data() + RB_MQ_ACTION, action);
    bytes::store16le(b.data() + RB_MQ_TYPE, type);
    return b;
  }
  uint16_t mc(uint16_t action) {
    Bytes b = rb_blocks::block(RB_MANAGE_COMMS, RB_MC_LEN, session());
    bytes::store16le(b.data() + RB_MC_ACTION, action);
    return call(b);
  }
  // The messages logged since `from` whose names are among `names`, in order.
  std::vector<std::string> messages(size_t from, const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    const std::string l = log().substr(from);
    for (size_t at = l.find("KVXRB"); at != std::string::npos; at = l.find("KVXRB", at + 1))
      for (const std::string& n : names)
        if (l.compare(at, n.size(), n) == 0) out.push_back(l.substr(at, l.find('\n', at) - at));
    return out;
  }
  uint16_t queue_status(const char* conn) {
    uint16_t count = 0, status = 0;
    tc_display_q(ctx_, nullptr, conn, nullptr, 0, nullptr, &count, &status);
    return status;
  }
};

TEST_F(TcqManage, AHoldOverAPatternHoldsEachQueueOfTheRouterAndNoOther) {
  // SNA3 is the router's; SNA2, made after the router read its
  // configuration, has no queue there and is not one of the pattern's.
  router_.reset();
  connection("SNA3", "SNA", "SRVD");
  start_router();
  connection("SNA2", "SNA", "SRVC");
  const size_t from = log_size();
  Bytes b = mq(MQ_HOLD, "SNA*", "", 1);
  EXPECT_EQ(call(b), 0);
  EXPECT_EQ(rb_blocks::u16(b, RB_MQ_NUM), 2);
  const auto seen = messages(from, {"KVXRB144I", "KVXRB146E"});
  ASSERT_EQ(seen.size(), 2u) << log().substr(from);
  EXPECT_NE(seen[0].find("KVXRB144I: Transmission queue SNA1 was held"), std::string::npos);
  EXPECT_NE(seen[1].find("KVXRB144I: Transmission queue SNA3 was held"), std::string::npos);
  EXPECT_TRUE(logged("KVXTC197I: Connection SNA3 is held by the operator", from)) << "the router's own hold";
  EXPECT_EQ(queue_status("SNA1"), TCQ_HELD);
  EXPECT_EQ(queue_status("SNA3"), TCQ_HELD);
  Bytes release = mq(MQ_RELEASE, "SNA1", "", 1);
  EXPECT_EQ(call(release), 0);
  EXPECT_EQ(queue_status("SNA1"), TCQ_RELEASED);
}

TEST_F(TcqManage, RefusedActionsChangeNothing) {
  snads_dists(2);
  start_sched();
  struct Case {
    const char* what;
    Bytes b;
    uint16_t rc;
  } cases[] = {
      {"prioritise on an SNA/DS queue", mq(MQ_PRIORITY, "SNA1", "", 1), RB_RC_BAD_ACTION},
      {"purge of two queues", mq(MQ_PURGE, "", "SRVA", 6), RB_RC_MANY_QUEUES},
      {"delete over a pattern of three", mq(MQ_DELETE, "*", "", 7), RB_RC_MANY_QUEUES},
      {"no such queue", mq(MQ_HOLD, "NOSUCH", "", 7), RB_RC_NO_QUEUES},
      {"unknown action", mq(9, "SNA1", "", 1), RB_RC_BAD_ACTION},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call(c.b), c.rc);
    EXPECT_EQ(rb_blocks::u32(c.b, RB_OFF_ANCHOR), 0u);
  }
  uint16_t count = 0, status = 0;
  tc_display_q(ctx_, nullptr, "SNA1", nullptr, 0, nullptr, &count, &status);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(status, TCQ_RELEASED);
  // The management right is 0x8000: a viewer may list but not manage.
  const uint32_t viewer = open_session("QVIEW");
  ASSERT_NE(viewer, 0u);
  Bytes hold = mq(MQ_HOLD, "SNA1", "", 1, viewer);
  EXPECT_EQ(call(hold), RB_RC_NOT_AUTH);
}

TEST_F(TcqManage, APurgeIsFollowedToItsEndOnlyByItsSession) {
  snads_dists(5);
  const size_t from = log_size();
  Bytes b = mq(MQ_PURGE, "", "SRVB", 1);
  ASSERT_EQ(call(b), 0);
  EXPECT_TRUE(logged("KVXRB149I: The purge of transmission queue SNA1 was started", from));
  EXPECT_EQ(rb_blocks::text(b, RB_MQ_CONN, 16), "SNA1") << "the resolved queue's connection";
  EXPECT_EQ(rb_blocks::u16(b, RB_MQ_TOTAL), 5);
  EXPECT_EQ(rb_blocks::u16(b, RB_MQ_NUM), 5);
  const uint32_t anchor = rb_blocks::u32(b, RB_OFF_ANCHOR);
  ASSERT_NE(anchor, 0u);

  // No other session follows it: not another task's, not this task's next
  // one, not under a handle the session was not given.
  CO_CTX other = co_init_task("tcqother", 0, 1);
  const uint32_t theirs = open_session("QADM", other);
  ASSERT_NE(theirs, 0u);
  Bytes stranger = mq(MQ_PURGE, "SNA1", "SRVB", 1, theirs);
  bytes::store16le(stranger.data() + RB_OFF_LIST_FLAGS, 2);
  bytes::store32le(stranger.data() + RB_OFF_ANCHOR, anchor);
  EXPECT_EQ(call(stranger, other), RB_RC_BAD_ANCHOR);
  Bytes made_up = mq(MQ_PURGE, "SNA1", "SRVB", 1);
  bytes::store16le(made_up.data() + RB_OFF_LIST_FLAGS, 2);
  bytes::store32le(made_up.data() + RB_OFF_ANCHOR, 1);
  EXPECT_EQ(call(made_up), RB_RC_BAD_ANCHOR);
  Bytes off = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle_);
  ASSERT_EQ(call(off), 0);
  handle_ = open_session();
  Bytes later = mq(MQ_PURGE, "SNA1", "SRVB", 1);
  bytes::store16le(later.data() + RB_OFF_LIST_FLAGS, 2);
  bytes::store32le(later.data() + RB_OFF_ANCHOR, anchor);
  EXPECT_EQ(call(later), RB_RC_BAD_ANCHOR);
  coi_term_task(other, 0);
}

TEST_F(TcqManage, APurgePollsUntilComplete) {
  snads_dists(5);
  Bytes b = mq(MQ_PURGE, "SNA1", "", 1);
  ASSERT_EQ(call(b), 0);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
  // The router purges on its own after its answer: each poll sees what is
  // left, never more than before.
  std::vector<uint16_t> left{5};
  for (int i = 0; i < 200 && rb_blocks::u16(b, RB_MQ_COMPLETE) == 0; ++i) {
    ASSERT_EQ(call(b), 0);
    EXPECT_LE(rb_blocks::u16(b, RB_MQ_NUM), left.back());
    left.push_back(rb_blocks::u16(b, RB_MQ_NUM));
    EXPECT_EQ(rb_blocks::u16(b, RB_MQ_TOTAL), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(left.back(), 0);
  EXPECT_EQ(rb_blocks::u16(b, RB_MQ_COMPLETE), 1);
  EXPECT_EQ(rb_blocks::u32(b, RB_OFF_ANCHOR), 0u) << "the purge's anchor goes with its end";
  uint16_t count = 9, status = 0;
  tc_display_q(ctx_, nullptr, "SNA1", nullptr, 0, nullptr, &count, &status);
  EXPECT_EQ(count, 0);
}

TEST_F(TcqManage, TheComponentsWithoutAndWithTheScheduler) {
  size_t from = log_size();
  EXPECT_EQ(mc(21), SA_RC_NOT_STARTED);
  EXPECT_EQ(messages(from, {"KVXRB140I", "KVXRB141E"}),
            (std::vector<std::string>{"KVXRB141E: The STS component could not be quiesced (return code 16389).",
                                      "KVXRB140I: The TC component was quiesced."}));
  uint16_t count = 0, status = 0;
  ASSERT_EQ(tc_get_status(ctx_, &count, &status), 0);
  EXPECT_EQ(status, TC_COMP_HELD);
  EXPECT_EQ(mc(3), RB_RC_BAD_ACTION);
  start_sched();
  EXPECT_EQ(mc(42), 0);
  ASSERT_EQ(tc_get_status(ctx_, &count, &status), 0);
  EXPECT_EQ(status, TC_COMP_RELEASED);
  EXPECT_EQ(mc(16), 0);
  Bytes b = lq("*", 1, 7, 255, 0);
  EXPECT_EQ(call(b), RB_NO_MORE);
  EXPECT_EQ(rb_blocks::u16(b, RB_LQ_COMM_STATUS), 0x211) << "STS commands held";
  from = log_size();
  EXPECT_EQ(mc(32), 0);
  EXPECT_TRUE(logged("KVXRB142I: The STS component was activated", from));
}

TEST_F(TcqManage, AServerWithoutCommunicationsRefusesTheComponents) {
  croca->bn_cfg.configuration = 2;
  EXPECT_EQ(mc(1), RB_RC_NO_COMMS);
  Bytes b = mq(MQ_HOLD, "SNA1", "", 1);
  EXPECT_EQ(call(b), RB_RC_NO_COMMS);
  EXPECT_EQ(queue_status("SNA1"), TCQ_RELEASED);
}

}  // namespace
