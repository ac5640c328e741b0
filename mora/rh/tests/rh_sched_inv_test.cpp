// The inventory request of a new target: the request queued is the block
// of the inventory (5324 bytes) as the submission leaves it, byte for byte,
// at fixed moments of the installation's clock (test flavour), with the
// application id of the session's kind and the message of a stopped
// request handler.
//
// One test per process (the database fixture): ctest runs each alone.
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/glob.h"
#include "mora/co/tests/msg_testenv.h"
#include "mora/rh/rh_sched.h"
#include "mora/rh/tests/rh_request_env.h"
#include "tests/support/test_clock.h"

#ifdef KVX_TEST_FLAVOUR
namespace {

using namespace rh_test;

class SchedInvTest : public RhTest {
 protected:
  std::string cfg_lines() const override { return "SERVER: ws1 TCP 127.0.0.1\n"; }
  void SetUp() override {
    RhTest::SetUp();
    if (IsSkipped()) return;
    add_profile("ADMIN", {3, 3, 3, 3, 3, 3, 0, 1, 1});
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
    RhTest::TearDown();
  }
  // A session of ALICE of client `kind` with its password proven: its rights
  // come with the proof.
  uint32_t log_on(uint16_t kind = RB_CLIENT_CLI) {
    const uint32_t h = open(On("ws1", "ALICE", kind, 2, 0));
    EXPECT_EQ(prove(h, kPwdAlice, RB_NOPW_FLG), 0) << log();
    return h;
  }
  void set_clock(int hour, int minute) {
    const int64_t at = 1900022400 + hour * 3600 + minute * 60 + 30;  // 2030-03-18 in UTC
    ASSERT_EQ(kvx_test::set_clock(dir(), at), 0);
  }
};

// The entry the inventory block carries once the submission numbered it.
Bytes expected_entry(CO_CTX ctx, const QUEUE_ENTRY& got, int hour, int minute, int sched_hour, int sched_minute,
                     const char* app) {
  Bytes e(5292, 0);
  auto p16 = [&](size_t off, uint16_t v) { bytes::store16le(e.data() + off, v); };
  auto p32 = [&](size_t off, uint32_t v) { bytes::store32le(e.data() + off, v); };
  put_text(e, 56, 16, "ALICE");
  put_text(e, 72, 64, "ws1");
  p32(136, got.req_id.seq_no);
  const uint8_t submitted[8] = {0xEE, 0x07, 3, 18, static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), 30, 0};
  std::memcpy(e.data() + 160, submitted, 8);
  std::memcpy(e.data() + 168, submitted, 4);
  const uint8_t sched[4] = {static_cast<uint8_t>(sched_hour), static_cast<uint8_t>(sched_minute), 30, 0};
  std::memcpy(e.data() + 172, sched, 4);
  std::memset(e.data() + 180, 0xFF, 4);
  p16(184, 0xFFFF);
  std::memset(e.data() + 188, 0xFF, 4);
  p16(192, 1);
  put_text(e, 196, 16, app);
  p32(376, 1);
  p16(382, got.superuser);
  p16(404, 17);
  p16(410, 1);
  p16(412, QE_REQUEST);
  p16(414, Q_RET_INV_REQ);
  put_text(e, 420, 64, "ws1");
  p32(628, QE_NO_UFID);
  p32(640, QE_NO_UFID);
  dc_glob empty{};
  co_init_glob(ctx, &empty);
  for (size_t off : {1434u, 1522u, 1600u, 1688u}) std::memcpy(e.data() + off, &empty, sizeof empty);
  for (size_t off : {1510u, 1598u, 1676u}) p16(off, DC_NAME_NONE);
  put_text(e, 4936, 16, "ALICE");
  p16(4954, 1);
  p16(5216, V_TARGET_LIST);
  p16(5218, 68);
  p16(5220, 1);
  put_text(e, 5224, 64, "T1");
  p16(5288, 0xFFFF);
  return e;
}

TEST_F(SchedInvTest, TheInventoryBlockByteForByteAtItsMoments) {
  ASSERT_NE(log_on(), 0u);
  rh_state(ctx(), true);
  struct Case {
    int hour, minute, sched_hour, sched_minute;
  } cases[] = {{10, 59, 11, 0}, {23, 30, 23, 31}, {23, 59, 23, 59}, {0, 0, 0, 1}};
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute);
    set_clock(c.hour, c.minute);
    EXPECT_EQ(sched_inv(ctx(), "T1"), 0) << log();
    const std::vector<Bytes> recs = queue_records(reader(), "KVXRHIPT");
    ASSERT_EQ(recs.size(), ++n);
    const Bytes& rec = recs.back();
    ASSERT_EQ(rec.size(), 5292u + 4);
    const QUEUE_ENTRY got = record_entry(rec);
    const Bytes want = expected_entry(ctx(), got, c.hour, c.minute, c.sched_hour, c.sched_minute, "CLI");
    for (size_t i = 0; i < want.size(); ++i)
      if (rec[i] != want[i]) ADD_FAILURE() << "byte " << i << ": " << int(rec[i]) << " != " << int(want[i]);
    EXPECT_EQ(u32(rec, 5292), 0x0000FFFFu);
  }
}

TEST_F(SchedInvTest, ApplicationIdByKindAndAStoppedRequestHandler) {
  set_clock(9, 0);
  struct Case {
    uint16_t kind;
    const char* app;
  } cases[] = {{RB_CLIENT_UI, "GUI"}, {RB_CLIENT_CLI, "CLI"}};
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app);
    const uint32_t h = log_on(c.kind);
    ASSERT_NE(h, 0u);
    rh_state(ctx(), false);
    const size_t from = log_size();
    EXPECT_EQ(sched_inv(ctx(), "T1"), RQ_NOT_RUNNING);
    EXPECT_TRUE(logged("KVXRB066E", from)) << "the request waits for the request handler";
    const std::vector<Bytes> recs = queue_records(reader(), "KVXRHIPT");
    ASSERT_EQ(recs.size(), ++n);
    EXPECT_EQ(text(recs.back(), 196, 16), c.app);
    Bytes off = block(RB_STOP_API, RB_COMMON_LEN, h);
    call(off);
  }
  // A refused request is logged with its code.
  ASSERT_NE(log_on(), 0u);
  const size_t from = log_size();
  EXPECT_EQ(sched_inv(ctx(), "NOSUCH"), RB_RC_NOT_BUILT);
  EXPECT_TRUE(logged("KVXRB057E", from));
}

}  // namespace
#endif
