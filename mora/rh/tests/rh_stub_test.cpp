// The remote entry rb_api_stub: the road each block takes by the client's
// RB-API version and level, the blocks it refuses, and that a remote block
// never makes its session local.
#include "mora/rh/rh_backlevel.h"
#include "mora/rh/tests/rh_testenv.h"

namespace {

using namespace rh_test;

class StubTest : public RhTest {
 protected:
  // The block in a buffer of the connection server's size.
  uint16_t stub(Bytes& b, CO_CTX c = nullptr) {
    const size_t length = b.size();
    b.resize(RB_STUB_BUFFER, 0);
    uint16_t rc = rb_api_stub(c ? c : ctx(), b.data());
    b.resize(std::max<size_t>(length, u16(b, RB_OFF_LENGTH)));
    return rc;
  }
  // 'ON' of a client of `version` and `level`: release 1 sends 240 bytes.
  // BOB has no password: his session is served at once.
  static Bytes on(uint32_t version, uint32_t level, On a = On("T1", "BOB")) {
    a.version = version;
    Bytes b = on_block(a);
    bytes::store32le(b.data() + RB_ON_LEVEL, level);
    if (version < 2) {
      b.resize(240);
      bytes::store16le(b.data() + RB_OFF_LENGTH, 240);
    }
    return b;
  }
  uint32_t open_stub(uint32_t version, uint32_t level) {
    Bytes b = on(version, level);
    return stub(b) == 0 ? u32(b, RB_OFF_HANDLE) : 0;
  }
  // A 'DT' block of the session through the stub: its rc.
  uint16_t date_time(uint32_t handle) {
    Bytes dt = block(RB_DATE_TIME, 40, handle);
    stub(dt);
    return u16(dt, RB_OFF_RC);
  }
};

TEST_F(StubTest, IssueAcceptComesBackByteForByte) {
  for (bool session : {false, true}) {
    if (session) {
      ASSERT_NE(open_stub(2, 2), 0u);
    }
    Bytes ia = block(rb_code('I', 'A'), 64, 77);
    for (size_t i = RB_COMMON_LEN; i < ia.size(); ++i) ia[i] = static_cast<uint8_t>(i);
    Bytes sent = ia;
    sent.resize(RB_STUB_BUFFER, 0);
    ia.resize(RB_STUB_BUFFER, 0);
    EXPECT_EQ(rb_api_stub(ctx(), ia.data()), 0) << session;
    EXPECT_EQ(ia, sent) << session;
  }
}

TEST_F(StubTest, TheSessionStartTakesItsReleaseRoad) {
  // rc field as sent: release 1.0 leaves a handler's 0 out of it.
  constexpr uint16_t kSentRc = 0x1234;
  struct Case {
    uint32_t version, level;
    uint16_t rc;             // the block's answer
    uint16_t length;         // of the answer
    bool session;
  } cases[] = {
      {1, 0, kSentRc, 240, true},   // release 1.0
      {1, 101, kSentRc, 240, true}, // release 1.0
      {1, 1, 0, 240, true},         // release 1.1
      {1, 2, 0xFFFF, 240, false},   // no such level
      {0, 1, 0xFFFF, 240, false},   // no such version
      {2, 0, 0, 564, true},         // current block, whatever the level
      {4, 1, 0, 564, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " level " << c.level);
    Bytes b = on(c.version, c.level);
    bytes::store16le(b.data() + RB_OFF_RC, kSentRc);
    stub(b);
    EXPECT_EQ(u16(b, RB_OFF_RC), c.rc);
    EXPECT_EQ(u16(b, RB_OFF_LENGTH), c.length);
    EXPECT_EQ(u32(b, RB_OFF_HANDLE) != 0, c.session);
    if (c.session) {
      EXPECT_EQ(text(b, RB_ON_TARGET, 64), "T1");
    }
    // A session answers its next block; without one it is lost.
    EXPECT_EQ(date_time(u32(b, RB_OFF_HANDLE)) == RB_XPORT_FAIL, !c.session);
    rbh_exit_proc(ctx(), 1);
  }
}

TEST_F(StubTest, LaterBlocksTakeTheSessionsRoad) {
  const uint16_t DT = RB_DATE_TIME, LD = rb_code('L', 'D'), GL = rb_code('G', 'L');
  struct Case {
    uint32_t version, level;
    uint16_t code;
    uint16_t rc;
  } cases[] = {
      {1, 0, DT, RB_RC_NOT_BUILT},   // release 1 has no 'DT'
      {1, 1, DT, RB_RC_NOT_BUILT},
      {2, 0, DT, 0},                 // release 3.1 is served in place
      {3, 1, LD, RB_RC_NOT_BUILT},   // but has no 'LD' nor 'GL'
      {2, 1, GL, RB_RC_NOT_BUILT},
      {2, 2, DT, 0},                 // current
      {4, 2, DT, 0},
      {4, 1, DT, 0xFFFF},            // no such release
      {4, 1, RB_STOP_API, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " level " << c.level << " code " << c.code);
    const uint32_t handle = open_stub(c.version, c.level);
    ASSERT_NE(handle, 0u);
    const size_t from = log_size();
    Bytes b = block(c.code, 200, handle);
    EXPECT_EQ(stub(b), c.rc);
    EXPECT_EQ(u16(b, RB_OFF_RC), c.rc);
    EXPECT_EQ(logged("KVXRB169E", from), c.rc == RB_RC_NOT_BUILT);
    if (c.rc == 0 && c.code == DT) {
      EXPECT_NE(u16(b, 28), 0);  // the year
    }
    rbh_exit_proc(ctx(), 1);
  }
}

TEST_F(StubTest, WithoutSessionTheLinkIsLost) {
  Bytes dt = block(RB_DATE_TIME, 40, 5);
  bytes::store16le(dt.data() + 30, 0x4242);
  EXPECT_EQ(stub(dt), RB_XPORT_FAIL);
  EXPECT_EQ(u16(dt, RB_OFF_RC), RB_XPORT_FAIL);
  EXPECT_EQ(u16(dt, 30), 0x4242);
  EXPECT_EQ(u16(dt, RB_OFF_SEND_LENGTH), 0);  // nothing else changes

  for (uint32_t version : {1u, 2u}) {
    const uint32_t handle = open_stub(version, version == 1 ? 1 : 2);
    Bytes off = block(RB_STOP_API, 28, handle);
    EXPECT_EQ(stub(off), 0) << version;
    EXPECT_EQ(date_time(handle), RB_XPORT_FAIL) << version;
  }
}

TEST_F(StubTest, ALengthBeyondTheBufferIsRefused) {
  ASSERT_NE(open_stub(2, 2), 0u);
  Bytes b = block(RB_DATE_TIME, 40, 1);
  b.resize(RB_STUB_BUFFER, 0);
  bytes::store16le(b.data() + RB_OFF_LENGTH, RB_STUB_BUFFER + 1);
  EXPECT_EQ(rb_api_stub(ctx(), b.data()), RB_RC_SHORT_BLOCK);
  EXPECT_EQ(u16(b, RB_OFF_RC), RB_RC_SHORT_BLOCK);
  EXPECT_EQ(u16(b, 28), 0);  // no handler ran
}

// A remote client that sends connection handle 0 stays remote: its own
// target, a session key for its passwords, and its 0 back in the answer.
TEST_F(StubTest, ARemoteBlockNeverMakesItsSessionLocal) {
  for (uint32_t version : {1u, 2u}) {
    SCOPED_TRACE(version);
    On a("T1", "ALICE", RB_CLIENT_UI, version, 0, kPwdAlice);
    Bytes direct = on(version, 2, a);
    bytes::store32le(direct.data() + RB_ON_LEVEL, version == 1 ? 1 : 2);
    Bytes remote = direct;
    co_tcb(ctx())->rbh_scramble_key = 0;
    EXPECT_EQ(stub(remote), 0);
    EXPECT_EQ(text(remote, RB_ON_TARGET, 64), "T1");
    EXPECT_EQ(rh::field(rbh_conn(ctx())->target), "T1");
    EXPECT_EQ(rbh_conn(ctx())->local, 0);
    EXPECT_EQ(u32(remote, RB_OFF_CONN_HANDLE), 0u);
    if (version == 2) {
      EXPECT_NE(u32(remote, RB_ON_SESSION_KEY), 0u);
    }
    rbh_exit_proc(ctx(), 1);
  }
  // The same block handed to rb_api_h by a client on this machine is local.
  Bytes local = on_block(On("T1", "ALICE", RB_CLIENT_UI, 2, 0));
  EXPECT_EQ(call(local), 0);
  EXPECT_EQ(text(local, RB_ON_TARGET, 64), "ws1");
}

TEST_F(StubTest, EverySessionStartRegistersTheLibrarysStamp) {
  std::memset(&croca->lib_stamp[8], 0, sizeof croca->lib_stamp[8]);
  Bytes b = on(1, 1);
  stub(b);
  EXPECT_STREQ(croca->lib_stamp[8].date, "May  5 1997");
  EXPECT_STREQ(croca->lib_stamp[8].time, "10:22:24");
}

}  // namespace
