// The API trace of a traced session: its trace lines and its records in the
// API trace file, byte for byte; and no password that a client sent or the
// database stores reaches the trace, the API trace file (whose dump shows
// the block) or the message log, while the block handed back keeps its
// fields.
#include <cstdlib>
#include <sstream>

#include "mora/rb/rb_lists.h"
#include "mora/rh/rh_backlevel.h"
#include "mora/rh/tests/rh_testenv.h"

namespace {

using namespace rh_test;

class ApiTraceTest : public RhTest {
 protected:
  void SetUp() override {
    ::setenv("kvxitrc", "2", 1);  // every component at level 2: the API trace lines
    RhTest::SetUp();
  }
  void TearDown() override {
    RhTest::TearDown();
    ::unsetenv("kvxitrc");
  }
  std::string trace() const {
    return msg_test::read_file(dir() / "kvxtrc1") + msg_test::read_file(dir() / "kvxtrc2");
  }
  std::string api() const { return msg_test::read_file(dir() / "kvxapi"); }
  // The texts of the trace lines of rbh_trace (after the header's " : ").
  std::vector<std::string> trace_texts() const {
    std::vector<std::string> out;
    std::istringstream in(trace());
    for (std::string l; std::getline(in, l);)
      if (l.find(" rbh_trace ") != std::string::npos && l.find(" : ") != std::string::npos)
        out.push_back(l.substr(l.find(" : ") + 3));
    return out;
  }
};

TEST_F(ApiTraceTest, LinesOfATracedSession) {
  Bytes on = on_block({"T1", "BOB", RB_CLIENT_UI});  // T1 traces client kinds 1 and 2
  ASSERT_EQ(call(on), 0);
  const uint32_t h = u32(on, RB_OFF_HANDLE);
  Bytes dt = block(RB_DATE_TIME, 40, h);
  ASSERT_EQ(call(dt), 0);
  Bytes unknown = block(rb_code('S', 'K'), 32, h);
  EXPECT_EQ(call(unknown), RB_RC_UNKNOWN);

  const std::string hs = std::to_string(h);
  const std::vector<std::string> want = {
      "RB_START_API Request  Handle=0 Length=564, rc=0",
      "RB_START_API Response Handle=" + hs + " Length=564, rc=0",
      "RB_DATE_TIME Request  Handle=" + hs + " Length=40, rc=0",
      "RB_DATE_TIME Response Handle=" + hs + " Length=40, rc=0",
      "RB_UPDATE_SK6000 Request  Handle=" + hs + " Length=32, rc=0",
      "RB_UPDATE_SK6000 Response Handle=" + hs + " Length=32, rc=3003",
  };
  EXPECT_EQ(trace_texts(), want);

  const std::string a = api();
  EXPECT_NE(a.find("KVXRB001I: RB_START_API Request  Handle=0 Length=564 SendLength=564 rc=0\n00000000  4e 4f 34 02"),
            std::string::npos);
  EXPECT_NE(a.find("KVXRB001I: RB_DATE_TIME Response Handle=" + hs +
                   " Length=40 SendLength=40 rc=0\n00000000  54 44 28 00 28 00"),
            std::string::npos);
  EXPECT_NE(a.find("KVXRB001I: RB_UPDATE_SK6000 Response Handle=" + hs + " Length=32 SendLength=32 rc=3003"),
            std::string::npos);
}

TEST_F(ApiTraceTest, AnUntracedSessionWritesNoApiRecord) {
  ASSERT_NE(open({"T3", "ALICE", RB_CLIENT_STS}), 0u);  // T3 traces no client kind
  EXPECT_EQ(api().find("KVXRB001I"), std::string::npos);
}

TEST_F(ApiTraceTest, NoPasswordReachesTraceApiFileOrLog) {
  config().target_pwd_authentication = 1;
  // Version 1 sends the user password in 'ON'; the block comes back with it.
  Bytes v1 = on_block({"T1", "ALICE", RB_CLIENT_UI, 1, kRemote, kPwdAlice});
  put_text(v1, RB_ON_TARGET_PWD, 20, kPwdT1);
  ASSERT_EQ(call(v1), 0);
  EXPECT_EQ(text(v1, RB_ON_USER_PWD, 16), kPwdAlice);
  EXPECT_EQ(text(v1, RB_ON_TARGET_PWD, 20), kPwdT1);

  // Version 2, a local client: the server fills in the task's target
  // password; then both passwords are proved, clear and scrambled.
  CO_CTX local = new_task("rhlocal");
  Bytes v2 = on_block({"", "ALICE", RB_CLIENT_UI, 2, 0});
  ASSERT_EQ(call(v2, local), 0);
  const uint32_t lh = u32(v2, RB_OFF_HANDLE);
  EXPECT_EQ(prove(lh, "wrongpw1", kPwdServer, local), RB_RC_BAD_PWD);
  EXPECT_EQ(prove(lh, kPwdAlice, kPwdServer, local), 0);

  CO_CTX remote = new_task("rhremote");
  const uint32_t rh = open({"T1", "ALICE"}, remote);
  ASSERT_NE(rh, 0u);
  EXPECT_EQ(prove(rh, kPwdAlice, kPwdT1, remote), 0);
  // A password written in a field no rule masks stays out of the dump
  // once its function registers the field.
  rbh_trace_mask(RB_DATE_TIME, {28, 8});
  Bytes dt = block(RB_DATE_TIME, 40, rh);
  put_text(dt, 28, 8, "dtsecr1");
  ASSERT_EQ(call(dt, remote), 0);

  ASSERT_NE(api().find("RB_CHECK_PWD Request"), std::string::npos);
  const std::string all = trace() + api() + log();
  for (const std::string pwd : {kPwdAlice, kPwdT1, kPwdServer, "wrongpw1", "dtsecr1"}) {
    EXPECT_EQ(all.find(pwd), std::string::npos) << pwd;
    EXPECT_EQ(all.find(hex_of(pwd.substr(0, 4))), std::string::npos) << pwd;
  }
  coi_term_task(local, 0);
  coi_term_task(remote, 0);
}

// Back-level blocks are dumped in their own layouts: a release-1 'ON'
// keeps its password out, and the target records of release-1 and
// release-3.1 'LE' answers (at 180 and 570, not where a current answer has
// them) keep their stored passwords out of the dump, while the client gets
// them as they are.
TEST_F(ApiTraceTest, BackLevelBlocksKeepTheirPasswordsOut) {
  auto stored = [&](const char* name) {
    auto rec = std::make_unique<DB_TARGET_CONFIG>();
    const char* key = name;
    EXPECT_EQ(db_get(ctx(), DB_TRG, 1, &key, rec.get(), sizeof *rec), 0);
    return std::string(rec->fixed.password, sizeof rec->fixed.password);
  };
  const std::string t1 = stored("T1");
  struct Case {
    uint32_t version, level;
    uint16_t length;            // of the 'LE' block
    size_t count, type, reclen, records;
  } cases[] = {{1, 1, 4096, 172, 174, 176, 180}, {2, 0, 29696, 562, 564, 566, 570}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Bytes on = on_block({"T1", "ALICE", RB_CLIENT_UI, c.version, kRemote, kPwdAlice});
    bytes::store32le(on.data() + RB_ON_LEVEL, c.level);
    if (c.version == 1) bytes::store16le(on.data() + RB_OFF_LENGTH, 240);
    on.resize(RB_STUB_BUFFER, 0);
    ASSERT_EQ(rb_api_stub(ctx(), on.data()), 0);
    const uint32_t h = u32(on, RB_OFF_HANDLE);
    if (c.version == 2) {
      Bytes pw = rb_blocks::pw_block(ctx(), h, kPwdAlice, RB_NOPW_FLG, co_tcb(ctx())->rbh_scramble_key);
      pw.resize(RB_STUB_BUFFER, 0);
      ASSERT_EQ(rb_api_stub(ctx(), pw.data()), 0);
    }
    Bytes le = block(RB_LIST_ENTRY, c.length, h);
    bytes::store16le(le.data() + RB_OFF_LIST_FLAGS, 1);
    bytes::store16le(le.data() + 92, 0xFF);  // every kind and mode of target
    le[94] = 0xFF;
    bytes::store16le(le.data() + c.count, 8);
    bytes::store16le(le.data() + c.type, RB_LE_TRG_GRP);
    bytes::store16le(le.data() + c.reclen, 300);
    le.resize(RB_STUB_BUFFER, 0);
    rb_api_stub(ctx(), le.data());
    ASSERT_GT(u16(le, c.count), 0) << u16(le, RB_OFF_RC);
    bool handed = false;
    for (size_t i = 0; i < u16(le, c.count); ++i)
      handed |= std::string(reinterpret_cast<const char*>(le.data()) + c.records + i * 300 +
                                offsetof(TRG_CNTL, password), 16) == t1;
    EXPECT_FALSE(handed) << "a person's session is never handed a target's stored password";
    rbh_exit_proc(ctx(), 1);
  }
  ASSERT_NE(api().find("RB_LIST_ENTRY Response"), std::string::npos);
  const std::string all = trace() + api() + log();
  EXPECT_EQ(all.find(kPwdAlice), std::string::npos);
  EXPECT_EQ(all.find(hex_of(std::string(kPwdAlice).substr(0, 4))), std::string::npos);
  EXPECT_EQ(all.find(hex_of(t1.substr(0, 4))), std::string::npos);
  EXPECT_EQ(all.find(hex_of(t1.substr(6, 4))), std::string::npos);
}

}  // namespace
