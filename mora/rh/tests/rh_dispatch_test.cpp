// Blocks of open sessions through rb_api_h: what is served before the
// passwords are proved, the session and code checks, the answer fields of
// every block, short blocks, the end of a session, and the session's handle
// table.
#include <arpa/inet.h>

#include "mora/co/msg/rb.h"
#include "mora/rh/tests/rh_testenv.h"

namespace {

using namespace rh_test;

class DispatchTest : public RhTest {
 protected:
  // Every code of the server's table and two it does not know.
  static std::vector<uint16_t> all_codes() {
    std::vector<uint16_t> codes;
    for (const char* c : {"ON", "OF", "DT", "LE", "LS", "QE", "RT", "AE", "AM", "DE", "CF", "MC", "LQ", "DQ", "MQ",
                          "AC", "DC", "LC", "QC", "VC", "CC", "QU", "UC", "GG", "GP", "PF", "GF", "DF", "SR", "LR",
                          "DR", "LH", "UA", "RR", "PR", "TR", "LM", "QM", "IA", "HL", "PS", "SK", "PW", "LD", "GL",
                          "NO", "ZZ"})
      codes.push_back(rb_code(c[0], c[1]));
    return codes;
  }
  // A block of the code big enough for any function of this library.
  static Bytes any_block(uint16_t code, uint32_t handle) { return block(code, RB_START_API_LEN, handle); }
};

TEST_F(DispatchTest, WithoutSessionNoHandlerRuns) {
  config().lan_auth = 1;
  Bytes dt = block(RB_DATE_TIME, 40, 0);
  bytes::store16le(dt.data() + RB_OFF_LOG_LEVEL, 9);
  const size_t from = log_size();
  EXPECT_EQ(call(dt), RB_RC_NO_SESSION);
  EXPECT_TRUE(logged("KVXRB007E: Request-block function TD", from));  // the code as the block stores it
  EXPECT_EQ(u16(dt, RB_OFF_RC), RB_RC_NO_SESSION);
  EXPECT_EQ(dt[RB_OFF_LAN_AUTH], 1);
  EXPECT_EQ(u16(dt, RB_OFF_LOG_LEVEL), 9);  // no session: the block's own value
  EXPECT_EQ(u16(dt, 28), 0);                // no date: the handler never ran

  // A failed start leaves no session either.
  Bytes bad = on_block({"NOSUCH", "ALICE"});
  EXPECT_EQ(call(bad), RB_RC_NO_TARGET);
  EXPECT_EQ(call(dt), RB_RC_NO_SESSION);
}

TEST_F(DispatchTest, EveryAnswerCarriesRcLanFlagAndLogLevel) {
  config().lan_auth = 1;
  const uint32_t h = open({"T1", "BOB", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  struct Case {
    const char* what;
    Bytes b;
    uint16_t rc;
    const char* message;
  } cases[] = {
      {"date and time", block(RB_DATE_TIME, 40, h), 0, ""},
      {"not served by the server", block(rb_code('D', 'R'), 40, h), RB_RC_UNKNOWN, "KVXRB004E"},
      {"issue accept", block(rb_code('I', 'A'), 40, h), RB_RC_UNKNOWN, "KVXRB004E"},
      {"SK", block(rb_code('S', 'K'), 40, h), RB_RC_UNKNOWN, "KVXRB004E"},
      {"\"ON\" stored as it reads", block(rb_code('N', 'O'), RB_START_API_LEN, h), RB_RC_UNKNOWN, "KVXRB004E"},
      {"'MC' without its quiesce option", block(rb_code('M', 'C'), 30, h), RB_RC_SHORT_BLOCK, ""},
      {"stale handle", block(RB_DATE_TIME, 40, h + 1000), RB_RC_HANDLE, "KVXRB005E"},
      {"block shorter than its function", block(RB_DATE_TIME, 36, h), RB_RC_SHORT_BLOCK, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = log_size();
    const uint16_t length = u16(c.b, RB_OFF_LENGTH);
    EXPECT_EQ(call(c.b), c.rc);
    EXPECT_EQ(u16(c.b, RB_OFF_RC), c.rc);
    EXPECT_EQ(c.b[RB_OFF_LAN_AUTH], 1);
    EXPECT_EQ(u16(c.b, RB_OFF_LOG_LEVEL), 2);  // T1's message log level
    EXPECT_EQ(u16(c.b, RB_OFF_LENGTH), length);
    if (*c.message) {
      EXPECT_TRUE(logged(c.message, from));
    }
  }
  // A buffer without room for the header is not written at all.
  Bytes tiny = block(RB_DATE_TIME, 20, h);
  const Bytes before = tiny;
  EXPECT_EQ(call(tiny), RB_RC_SHORT_BLOCK);
  EXPECT_EQ(tiny, before);
}

// 'LM' among the refused: a client that has proven nothing writes nothing
// into the server's log.
TEST_F(DispatchTest, BeforeTheUserPasswordOnlyTheLogonCodesAreServed) {
  const uint32_t h = open({"T1", "ALICE"});
  ASSERT_NE(h, 0u);
  for (uint16_t code : all_codes()) {
    if (code == RB_START_API || code == RB_STOP_API || code == RB_CHECK_PWD) continue;
    Bytes b = any_block(code, h);
    const bool exempt = code == RB_RCV_REQUEST;
    const uint16_t rc = call(b);
    if (exempt) {
      EXPECT_NE(rc, RB_RC_USER_PWD) << rh_test::text(b, 0, 2);
    } else {
      EXPECT_EQ(rc, RB_RC_USER_PWD) << rh_test::text(b, 0, 2);
    }
  }
  EXPECT_EQ(prove(h, "wrongpw1", RB_NOPW_FLG), RB_RC_BAD_PWD);
  EXPECT_EQ(prove(h, kPwdAlice, RB_NOPW_FLG), 0);
  Bytes dt = block(RB_DATE_TIME, 40, h);
  EXPECT_EQ(call(dt), 0);
}

TEST_F(DispatchTest, AnAgentProvesItsTargetBeforeAnyWork) {
  struct Case {
    const char* what;
    uint16_t kind;
    const char* peer;
    bool by_pw;
    bool served;
  } cases[] = {
      {"agent, unproven", RB_CLIENT_AGENT, "", false, false},
      {"agent, proven by 'PW'", RB_CLIENT_AGENT, "", true, true},
      {"agent, proven by its address", RB_CLIENT_AGENT, "127.0.0.1", false, true},
      {"server-to-server, unproven", RB_CLIENT_STS, "127.0.0.2", false, false},
      {"server-to-server, proven by 'PW'", RB_CLIENT_STS, "", true, true},
      {"kind 5, proven by its address", RB_CLIENT_AGENT2, "127.0.0.1", false, true},
  };
  std::vector<CO_CTX> tasks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CO_CTX t = tasks.emplace_back(new_task());
    if (*c.peer) rbh_set_peer_addr(t, inet_addr(c.peer));
    const uint32_t h = open({"T1", "", c.kind}, t);
    ASSERT_NE(h, 0u);
    if (c.by_pw) {
      EXPECT_EQ(prove(h, RB_NOPW_FLG, "wrongpw1", t), RB_RC_BAD_PWD);
      EXPECT_EQ(prove(h, RB_NOPW_FLG, kPwdT1, t), 0);
    }
    for (uint16_t code : {RB_RCV_REQUEST, RB_DATE_TIME, rb_code('P', 'R'), rb_code('Q', 'E')}) {
      Bytes b = any_block(code, h);
      const uint16_t rc = call(b, t);
      if (c.served) {
        EXPECT_NE(rc, RB_RC_TARGET_PWD);
      } else {
        EXPECT_EQ(rc, RB_RC_TARGET_PWD);
      }
    }
    Bytes lm = block(RB_LOG_MESSAGE, 210, h);
    EXPECT_EQ(call(lm, t) == RB_RC_TARGET_PWD, !c.served);
  }
  for (CO_CTX t : tasks) coi_term_task(t, 0);
}

TEST_F(DispatchTest, StopEndsTheSessionOnce) {
  const uint32_t h = open({"T1", "BOB", RB_CLIENT_CLI});
  Bytes stale_off = block(RB_STOP_API, RB_COMMON_LEN, h + 1);
  EXPECT_EQ(call(stale_off), RB_RC_HANDLE);
  EXPECT_NE(rbh_conn(ctx()), nullptr);  // a stop with a wrong handle ends nothing
  Bytes off = block(RB_STOP_API, RB_COMMON_LEN, h);
  EXPECT_EQ(call(off), 0);
  EXPECT_EQ(rbh_conn(ctx()), nullptr);
  EXPECT_EQ(co_tcb(ctx())->server[0], '\0');
  EXPECT_EQ(call(off), RB_RC_NO_SESSION);
  // A later start gives a new handle.
  const uint32_t again = open({"T1", "BOB", RB_CLIENT_CLI});
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, h);
}

TEST_F(DispatchTest, PasswordCheckAnswersAndClearsItsFields) {
  const uint32_t h = open({"T1", "ALICE"});
  const uint32_t key = co_tcb(ctx())->rbh_scramble_key;
  ASSERT_NE(key, 0u);
  struct Case {
    const char* what;
    std::string user, target;
    uint16_t rc;
    const char* message;
  } cases[] = {
      {"nothing to check", RB_NOPW_FLG, RB_NOPW_FLG, 0, ""},
      {"wrong user password", "wrongpw1", RB_NOPW_FLG, RB_RC_BAD_PWD, "KVXRB120E"},
      {"wrong target password", RB_NOPW_FLG, "wrongpw1", RB_RC_BAD_PWD, "KVXRB118E"},
      {"both right", kPwdAlice, kPwdT1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = log_size();
    Bytes b = pw_block(ctx(), h, c.user, c.target, key);
    EXPECT_EQ(call(b), c.rc);
    if (*c.message) {
      EXPECT_TRUE(logged(c.message, from));
    }
    // The fields go back cleared; a successful answer has the rights word
    // in their first four bytes.
    EXPECT_EQ(u32(b, RB_PW_AUTH), c.rc == 0 ? rbh_conn(ctx())->auth : 0u);
    EXPECT_EQ(Bytes(b.begin() + RB_PW_AUTH + 4, b.begin() + RB_PW_USER_PWD + 32), Bytes(28, 0));
  }
  // The same password sent unscrambled by a remote client does not match.
  Bytes clear = pw_block(ctx(), h, kPwdAlice, RB_NOPW_FLG, 0);
  EXPECT_EQ(call(clear), RB_RC_BAD_PWD);
  // A user whose attempts are used up is refused before any check.
  add_user("ALICE", kPwdAlice, "ADMIN", 0, true, {});
  Bytes revoked = pw_block(ctx(), h, kPwdAlice, RB_NOPW_FLG, key);
  EXPECT_EQ(call(revoked), RB_RC_REVOKED);
}

TEST_F(DispatchTest, DateTimeAndClientMessages) {
  const uint32_t h = open({"T1", "BOB", RB_CLIENT_CLI});
  Bytes dt = block(RB_DATE_TIME, 40, h);
  const uint32_t before = static_cast<uint32_t>(::time(nullptr));
  ASSERT_EQ(call(dt), 0);
  EXPECT_GE(u32(dt, 36), before);
  EXPECT_LE(u32(dt, 36), before + 5);
  EXPECT_GE(u16(dt, 28), 2000);
  EXPECT_TRUE(dt[30] >= 1 && dt[30] <= 12);
  EXPECT_EQ(dt[35], 0);

  // A client's message with its inserts, and one that carries a correlator.
  Bytes lm = block(RB_LOG_MESSAGE, 260, h);
  bytes::store16le(lm.data() + 28, KVXRB008E);
  put_text(lm, 200, 60, "CLIENTX|extra");
  size_t from = log_size();
  EXPECT_EQ(call(lm), 0);
  EXPECT_TRUE(logged("KVXRB008E: Target CLIENTX", from));
  bytes::store16le(lm.data() + 30, 4);
  put_text(lm, 32, 168, "@BOB ws1 77");
  from = log_size();
  EXPECT_EQ(call(lm), 0);
  EXPECT_TRUE(logged("@BOB ws1 77", from));
}

TEST_F(DispatchTest, ListAnchorsBelongToOneSessionAndKind) {
  void* got = nullptr;
  EXPECT_EQ(rbh_anchor_get(ctx(), 1 << 5, RBH_ANCHOR_LIST, &got), RB_RC_BAD_ANCHOR);  // no session
  const uint32_t h = open({"T1", "BOB", RB_CLIENT_CLI});
  ASSERT_NE(h, 0u);
  uint32_t list = 0, record = 0;
  void* mem = nullptr;
  ASSERT_EQ(rbh_anchor_new(ctx(), RBH_ANCHOR_LIST, 64, &list, &mem), 0);
  std::memset(mem, 0x5A, 64);
  ASSERT_EQ(rbh_anchor_new(ctx(), RBH_ANCHOR_RECORD, 16, &record, &mem), 0);
  EXPECT_NE(list, 0u);
  EXPECT_NE(list, record);
  EXPECT_EQ(rbh_anchor_get(ctx(), list, RBH_ANCHOR_LIST, &got), 0);
  EXPECT_EQ(static_cast<uint8_t*>(got)[63], 0x5A);
  struct Case {
    const char* what;
    uint32_t anchor;
    uint16_t kind;
  } refused[] = {
      {"another kind", list, RBH_ANCHOR_RECORD},
      {"never given", list ^ 0x100, RBH_ANCHOR_LIST},
      {"zero", 0, RBH_ANCHOR_LIST},
  };
  for (const Case& c : refused) EXPECT_EQ(rbh_anchor_get(ctx(), c.anchor, c.kind, &got), RB_RC_BAD_ANCHOR) << c.what;
  EXPECT_EQ(rbh_anchor_free(ctx(), record, RBH_ANCHOR_RECORD), 0);
  EXPECT_EQ(rbh_anchor_get(ctx(), record, RBH_ANCHOR_RECORD, &got), RB_RC_BAD_ANCHOR);
  // A new anchor in the released slot is not the old one.
  uint32_t next = 0;
  ASSERT_EQ(rbh_anchor_new(ctx(), RBH_ANCHOR_RECORD, 16, &next, &mem), 0);
  EXPECT_NE(next, record);
  // The session's end releases its anchors: a new session cannot use them.
  Bytes off = block(RB_STOP_API, RB_COMMON_LEN, h);
  ASSERT_EQ(call(off), 0);
  ASSERT_NE(open({"T1", "BOB", RB_CLIENT_CLI}), 0u);
  EXPECT_EQ(rbh_anchor_get(ctx(), list, RBH_ANCHOR_LIST, &got), RB_RC_BAD_ANCHOR);
}

}  // namespace
