// Release-1 request and report blocks: the release-1.0 user-field fix-ups,
// the refusals of a back-level 'SR', the request that reaches the real
// handler, an agent's 'RR' without work and a release-1.0 'PR' through the
// real handlers, and the return code a back-level client cannot know.
#include <arpa/inet.h>

#include "mora/co/qentry.h"
#include "mora/co/vector.h"
#include "mora/rh/tests/rh_backlevel_env.h"
#include "mora/rh/tests/rh_request_env.h"

namespace {

using namespace rh_test;

constexpr size_t kEntry11 = 1608;

class BackLevelRequestsTest : public RhTest {
 protected:
  std::string cfg_lines() const override { return "SERVER: ws1 TCP 127.0.0.1\n"; }
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    rh_state(ctx(), true);
    add_profile("ADMIN", {3, 3, 3, 3, 3, 3, 0, 1, 1});  // every right, every target
  }
  // A session of release 1.0 (level 0) or 1.1 (level 1) through the stub.
  uint32_t open_v1(uint32_t level, const std::string& user, uint16_t kind) {
    if (kind == RB_CLIENT_AGENT) rbh_set_peer_addr(ctx(), htonl(0x7F000001));  // T1's address
    Bytes on = on_block(On("T1", user, kind, 1, rb_blocks::kRemote, user == "ALICE" ? kPwdAlice : ""));
    on.resize(RB_STUB_BUFFER, 0);
    bytes::store16le(on.data() + RB_OFF_LENGTH, 240);
    bytes::store32le(on.data() + RB_ON_LEVEL, level);
    return rb_api_stub(ctx(), on.data()) == 0 ? u32(on, RB_OFF_HANDLE) : 0;
  }
  // A release-1 'SR' for `destination`: the entry's fixed part and an end marker.
  static Bytes sr11(uint32_t handle, uint16_t type, const std::string& destination) {
    Bytes b = block(RB_SCHED_REQUEST, static_cast<uint16_t>(32 + kEntry11), handle);
    bytes::store16le(b.data() + 32 + 52, type);
    put_text(b, 32 + 124, 64, destination);
    bytes::store16le(b.data() + 32 + 1604, CO_V_END);
    b.resize(RB_STUB_BUFFER, 0);
    return b;
  }
};

TEST_F(BackLevelRequestsTest, Release10UserFieldGoesInAndOut) {
  // 'PR' of 1700 bytes: the 84 bytes behind 1616 move on by 16.
  Pair p(RB_PUT_CM_REPORT, 1700, 29696);
  for (size_t i = 1616; i < 1700; ++i) p.client[i] = static_cast<uint8_t>(i);
  bytes::store16le(p.client.data() + 28 + 52, Q_INSTALL_RPT);
  bytes::store16le(p.client.data() + 28 + 48, 1);  // unsolicited
  RBH_CLIENT_BLOCK cb = p.views();
  ASSERT_EQ(rbh_trans_pr_in(ctx(), cb, RBH_IN), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 1716);
  for (size_t i = 1616; i < 1632; ++i) EXPECT_EQ(p.client[i], 0) << i;
  EXPECT_EQ(p.client[1632], static_cast<uint8_t>(1616));
  EXPECT_EQ(p.client[1715], static_cast<uint8_t>(1699));
  EXPECT_EQ(u16(p.client, 28 + 1464), 24);
  cb = p.views();
  ASSERT_EQ(rbh_trans_pr_out(ctx(), cb, RBH_OUT), 0);
  EXPECT_EQ(u16(p.client, RB_OFF_LENGTH), 1700);
  EXPECT_EQ(p.client[1616], static_cast<uint8_t>(1616));
  EXPECT_EQ(p.client[1699], static_cast<uint8_t>(1699));
  EXPECT_EQ(p.client[1700], 0);

  // 'RR' without a request: entry length 4096 becomes 4080, never past the block.
  Pair r(RB_RCV_REQUEST, 4096, 29696);
  bytes::store16le(r.client.data() + RB_RR_ENTRY_LEN, 4096);
  std::fill(r.client.begin() + 1648, r.client.begin() + 4096, 0x31);
  r.client[4096] = 0x99;  // beyond the answer
  cb = r.views();
  ASSERT_EQ(rbh_trans_rr_out(ctx(), cb, RBH_OUT), 0);
  EXPECT_EQ(u16(r.client, RB_RR_ENTRY_LEN), 4080);
  EXPECT_EQ(r.client[1632], 0x31);
  EXPECT_EQ(r.client[4079], 0x31);
  EXPECT_EQ(r.client[4080], 0);
  EXPECT_EQ(r.client[4096], 0x99);

  // 'SR' gains 16 in its length; an install gets its extend flag.
  Pair s(RB_SCHED_REQUEST, 1640, 29696);
  bytes::store16le(s.client.data() + 32 + 52, Q_INSTALL_REQ);
  cb = s.views();
  ASSERT_EQ(rbh_trans_sr_in(ctx(), cb, RBH_IN), 0);
  EXPECT_EQ(u16(s.client, RB_OFF_LENGTH), 1656);
  EXPECT_EQ(u16(s.client, 1510), 255);
}

TEST_F(BackLevelRequestsTest, ABackLevelClientSubmitsForItselfOnly) {
  const uint32_t h = open_v1(1, "BOB", RB_CLIENT_UI);
  ASSERT_NE(h, 0u);
  struct Case {
    uint16_t type;
    const char* destination;
    const char* message;
  } cases[] = {{Q_RET_INV_REQ, "T1", nullptr}, {QE_TYPE_FETCH, "T1", nullptr}, {Q_DELETE_REQ, "T1", nullptr},
               {Q_ACTIVATE_REQ, "T2", "KVXRB168E"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Bytes b = sr11(h, c.type, c.destination);
    const size_t from = log_size();
    rb_api_stub(ctx(), b.data());
    EXPECT_EQ(u16(b, RB_OFF_RC), RB_RC_NOT_BUILT);
    EXPECT_TRUE(logged("KVXRB169E", from));
    if (c.message) {
      EXPECT_TRUE(logged(c.message, from));
    }
  }
  EXPECT_EQ(queue_records(reader(), "KVXRHIPT").size(), 0u);
}

// A request for the session's own target reaches the handler as a current
// entry; the answer keeps the client's length and layout, and the
// validation's failure (an install without a change file) is a code that
// release 1 knows, where a current client gets the validation's own.
TEST_F(BackLevelRequestsTest, ARequestForItsOwnTargetReachesTheHandler) {
  const uint32_t current = open(On("T1", "ALICE"));
  ASSERT_EQ(prove(current, kPwdAlice, RB_NOPW_FLG), 0);
  Bytes sr = sr_block(current, Q_INSTALL_REQ, RB_SR_CHECK_ONLY, {"T1"});
  EXPECT_EQ(call(sr), RB_RC_BAD_REQUEST);
  rbh_exit_proc(ctx(), 1);

  // Release 1.1, and release 1.0 whose length field leaves out the 16-byte
  // user field until its fix-up, which release 1.1 never gets, counts it.
  for (uint32_t level : {1u, 0u}) {
    SCOPED_TRACE(level);
    const uint32_t h = open_v1(level, "ALICE", RB_CLIENT_UI);
    ASSERT_NE(h, 0u);
    Bytes b = sr11(h, Q_INSTALL_REQ, "T1");
    if (level == 0) bytes::store16le(b.data() + RB_OFF_LENGTH, static_cast<uint16_t>(32 + kEntry11 - 16));
    bytes::store16le(b.data() + RB_SR_ACTION, RB_SR_CHECK_ONLY);
    const size_t from = log_size();
    rb_api_stub(ctx(), b.data());
    EXPECT_EQ(u16(b, RB_OFF_RC), RB_RC_NOT_BUILT);
    EXPECT_TRUE(logged("KVXVL004E", from));  // the validation ran on the translated entry
    EXPECT_FALSE(logged("KVXRB168E", from));
    EXPECT_EQ(u16(b, RB_OFF_LENGTH), 32 + kEntry11);
    EXPECT_EQ(u16(b, RB_SR_ACTION), RB_SR_CHECK_ONLY);
    EXPECT_EQ(u16(b, 32 + 52), Q_INSTALL_REQ);
    EXPECT_EQ(text(b, 32 + 124, 64), "T1");  // from the target list the handler received
    rbh_exit_proc(ctx(), 1);
  }
}

// A row without an output translation ('AE', 'UA') still answers the
// handler's code in the client's block; a user interface's 'UA' never
// reaches the handler.
TEST_F(BackLevelRequestsTest, AFailedAuthorizationUpdateAnswersTheHandlersCode) {
  for (uint16_t kind : {RB_CLIENT_AGENT, RB_CLIENT_UI}) {
    SCOPED_TRACE(kind);
    const uint32_t h = open_v1(1, kind == RB_CLIENT_UI ? "BOB" : "", kind);
    ASSERT_NE(h, 0u);
    Bytes ua = block(rb_code('U', 'A'), 172, h);
    put_text(ua, 28 + 11, 65, "NO.SUCH");
    put_text(ua, 104, 64, "NOGROUP");
    ua.resize(RB_STUB_BUFFER, 0);
    const size_t from = log_size();
    const uint16_t rc = rb_api_stub(ctx(), ua.data());
    EXPECT_NE(u16(ua, RB_OFF_RC), 0);
    if (kind == RB_CLIENT_UI) {
      EXPECT_EQ(u16(ua, RB_OFF_RC), RB_RC_NOT_BUILT);
      EXPECT_TRUE(logged("KVXRB169E", from));
    } else {
      EXPECT_EQ(u16(ua, RB_OFF_RC), rc);
      EXPECT_NE(rc, RB_RC_NOT_BUILT);
    }
    rbh_exit_proc(ctx(), 1);
  }
}

TEST_F(BackLevelRequestsTest, ReturnCodesBackLevelClientsKnow) {
  EXPECT_EQ(rbh_trans_rc10(ctx(), RB_RC_BAD_REQUEST), RB_RC_NOT_BUILT);
  EXPECT_EQ(rbh_trans_rc11(ctx(), RB_RC_BAD_REQUEST), RB_RC_NOT_BUILT);
  EXPECT_EQ(rbh_trans_rc31(ctx(), RB_RC_BAD_REQUEST), 0);  // translated release-3.1 lists keep theirs
  for (uint16_t rc : {RB_RC_NOT_AUTH, RB_RC_SHORT_BLOCK, uint16_t{0x2003}}) {
    EXPECT_EQ(rbh_trans_rc10(ctx(), rc), 0) << rc;
    EXPECT_EQ(rbh_trans_rc11(ctx(), rc), 0) << rc;
  }
}

TEST_F(BackLevelRequestsTest, AnAgentWithoutWorkGetsAnEmptyAnswer) {
  for (uint32_t level : {1u, 0u}) {
    SCOPED_TRACE(level);
    const uint32_t h = open_v1(level, "", RB_CLIENT_AGENT);
    ASSERT_NE(h, 0u);
    Bytes rr = block(RB_RCV_REQUEST, 44, h);
    rr.resize(RB_STUB_BUFFER, 0);
    rb_api_stub(ctx(), rr.data());
    EXPECT_NE(u16(rr, RB_OFF_RC), 0);
    EXPECT_EQ(u16(rr, RB_OFF_LENGTH), 4096);
    EXPECT_EQ(u16(rr, RB_RR_TOGEN), 0);
    EXPECT_EQ(u16(rr, RB_RR_ENTRY_LEN), level == 1 ? 4096 : 4080);
    rbh_exit_proc(ctx(), 1);
  }
}

// A release-1.0 reboot report (unsolicited) is 16 bytes longer to the
// translation and reaches the scheduler's input queue as a current report;
// its answer (1608 bytes of entry, counted as release 1.1 counts them) is 16
// bytes shorter again.
TEST_F(BackLevelRequestsTest, Release10ReportThroughTheHandler) {
  const uint32_t h = open_v1(0, "", RB_CLIENT_AGENT);
  ASSERT_NE(h, 0u);
  EXPECT_NE(rbh_conn(ctx())->auth & 0x20000, 0u);  // the agent's rights, as its start computed them
  Bytes pr = block(RB_PUT_CM_REPORT, 1700, h);
  uint8_t* e = pr.data() + 28;
  bytes::store16le(e + 52, Q_REBOOT_COMP);
  bytes::store16le(e + 46, 9);
  bytes::store16le(e + 48, 1);
  put_text(pr, 28 + 124, 64, "T1");
  bytes::store16le(e + 1588, CO_V_END);  // release 1.0: vectors where the user field would be
  pr.resize(RB_STUB_BUFFER, 0);
  const size_t from = log_size();
  rb_api_stub(ctx(), pr.data());
  EXPECT_EQ(u16(pr, RB_OFF_RC), 0) << log().substr(from);
  EXPECT_EQ(u16(pr, RB_OFF_LENGTH), 28 + 1608 - 16);
  const std::vector<Bytes> queued = queue_records(reader(), "KVXSHIPT");
  ASSERT_EQ(queued.size(), 1u);
  const QUEUE_ENTRY q = record_entry(queued[0]);
  EXPECT_EQ(q.type, Q_REBOOT_COMP);
  EXPECT_EQ(q.status, 1);          // a completed reboot waits
  EXPECT_EQ(q.category, QE_REPORT);
  EXPECT_EQ(std::string(q.destination), "T1");
}

}  // namespace
