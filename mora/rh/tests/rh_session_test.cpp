// Session starts: which client may open a session for which target and
// user, which passwords it must still prove (the markers of the answer and
// the task's flags), its rights word and keys; and what a session counts in
// (user interfaces, server-to-server sessions) is counted out at its end,
// also when its task ends without 'OF'.
#include <unistd.h>

#include <arpa/inet.h>

#include "mora/co/co_rc.h"
#include "mora/rh/tests/rh_testenv.h"
#include "outside/kvxpl/kvxpl.h"

namespace {

using namespace rh_test;

class SessionTest : public RhTest {};

constexpr uint32_t kAdminWord = 0x605115;  // profile ADMIN: R1..R6, R8, R9
constexpr uint32_t kUserWord = 0x4001;     // profile USERP: R1 and R5 (bit 14)
constexpr uint32_t kServerBits = 0x40000;  // CONFIGURATION SERVER_NO_COMMS
constexpr uint32_t kAgentBit = 0x20000;

TEST_F(SessionTest, StartsOfEveryKindOfClient) {
  struct Case {
    const char* what;
    On on;
    uint8_t target_pwd_auth;
    uint8_t lan_auth;
    const char* peer;  // the connection's peer address, or ""
    uint16_t rc;
    const char* message;        // logged by the start, or ""
    const char* user_marker;    // the answer's user-password field (null: not checked)
    const char* target_marker;  // the answer's target-password field
    uint32_t auth;
    int user_ok, target_ok;  // the task's flags after the start (-1: not checked)
    bool key;                // the answer carries a session key
  };
  const char* ask = RB_PWD_ASK;
  const char* no = RB_NOPW_FLG;
  const Case cases[] = {
      {"user interface, password asked", {"T1", "ALICE"}, 0, 0, "", 0, "", ask, no, kServerBits, 0, 1, true},
      {"target password authentication on", {"T1", "ALICE"}, 1, 0, "", 0, "", ask, ask, kServerBits, 0, 0, true},
      {"command line, user without password", {"T1", "BOB", RB_CLIENT_CLI}, 0, 0, "", 0, "", no, no,
       kUserWord | kServerBits, 1, 1, false},
      {"local client names this workstation", {"", "ALICE", RB_CLIENT_UI, 2, 0}, 1, 1, "", 0, "", ask, ask,
       kServerBits, 0, 0, false},
      {"user may not log on from the target", {"T3", "BOB", RB_CLIENT_CLI}, 0, 0, "", 0x3009, "KVXRB009E", nullptr,
       nullptr, 0, -1, -1, false},
      {"version 1, right password", {"T1", "ALICE", RB_CLIENT_UI, 1, kRemote, kPwdAlice}, 0, 0, "", 0, "", nullptr,
       nullptr, kAdminWord | kServerBits, 1, 1, false},
      {"version 1, wrong password", {"T1", "ALICE", RB_CLIENT_UI, 1, kRemote, "wrongpw1"}, 0, 0, "", 0x3146, "",
       nullptr, nullptr, 0, 0, -1, false},
      {"access revoked: refused by its 'PW'", {"T1", "CAROL"}, 0, 0, "", 0, "", ask, no, kServerBits, 0, 1, true},
      {"profile missing", {"T1", "DAVE"}, 0, 0, "", 0x3148, "KVXRB119E", nullptr, nullptr, 0, -1, -1, false},
      {"remuser", {"T1", "remuser"}, 0, 0, "", 0x3169, "KVXRB160E", nullptr, nullptr, 0, -1, -1, false},
      {"unknown user: asked as any user", {"T1", "ZED"}, 0, 0, "", 0, "KVXRB010E", ask, no, kServerBits, 0, 1, true},
      {"unknown target", {"NOSUCH", "ALICE"}, 0, 0, "", 0x3008, "KVXRB008E", nullptr, nullptr, 0, -1, -1, false},
      {"another server's target", {"R1", "ALICE"}, 0, 0, "", 0x3073, "KVXRB023E", nullptr, nullptr, 0, -1, -1,
       false},
      {"agent of a target neither push nor pull", {"T2", "", RB_CLIENT_AGENT}, 0, 0, "", 0x3072, "KVXRB036E",
       nullptr, nullptr, 0, -1, -1, false},
      {"agent, unproven", {"T1", "", RB_CLIENT_AGENT}, 0, 0, "", 0, "", no, ask, kServerBits | kAgentBit, 1, 0,
       true},
      {"agent proven by its address", {"T1", "", RB_CLIENT_AGENT}, 0, 0, "127.0.0.1", 0, "", no, no,
       kServerBits | kAgentBit, 1, 1, false},
      {"server-to-server for another server's target", {"R1", "", RB_CLIENT_STS}, 0, 0, "127.0.0.1", 0, "", no, ask,
       kServerBits, 1, 0, true},
      {"agent-like kind 5 from a foreign address", {"T1", "", RB_CLIENT_AGENT2}, 0, 0, "127.0.0.2", 0, "", no, ask,
       kServerBits | kAgentBit, 1, 0, true},
      {"version 1 agent proven by its address", {"T1", "", RB_CLIENT_AGENT, 1}, 0, 0, "127.0.0.1", 0, "", nullptr,
       nullptr, kServerBits | kAgentBit, 1, 1, false},
      {"version 1 agent from elsewhere", {"T1", "", RB_CLIENT_AGENT, 1}, 0, 0, "", 0, "", nullptr, nullptr,
       kServerBits | kAgentBit, 1, 0, false},
      {"LAN address as configured", {"T1", "ALICE"}, 0, 1, "", 0, "", ask, no, kServerBits, 0, 1, true},
      {"LAN address unknown", {"T2", "ALICE"}, 0, 1, "", 0x3012, "KVXRB018E", nullptr, nullptr, 0, -1, -1, false},
      {"LAN address differs", {"T3", "ALICE"}, 0, 1, "", 0x3013, "KVXRB017E", nullptr, nullptr, 0, -1, -1, false},
      {"server-to-server skips the LAN check", {"T3", "", RB_CLIENT_STS}, 0, 1, "", 0, "", no, ask, kServerBits, 1,
       0, true},
  };
  // Each start in a task of its own, all ended at the end: the end of a task
  // that has no slot ends the process's message log.
  std::vector<CO_CTX> tasks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config().target_pwd_authentication = c.target_pwd_auth;
    config().lan_auth = c.lan_auth;
    CO_CTX t = tasks.emplace_back(new_task());
    if (*c.peer) rbh_set_peer_addr(t, inet_addr(c.peer));
    const size_t from = log_size();
    Bytes b = on_block(c.on);
    EXPECT_EQ(call(b, t), c.rc);
    EXPECT_EQ(u16(b, RB_OFF_RC), c.rc);
    if (*c.message) {
      EXPECT_TRUE(logged(c.message, from));
    }
    if (c.user_marker) {
      EXPECT_EQ(text(b, RB_ON_USER_PWD, 16), c.user_marker);
    }
    if (c.target_marker) {
      EXPECT_EQ(text(b, RB_ON_TARGET_PWD, 20), c.target_marker);
    }
    if (c.rc == 0) {
      EXPECT_EQ(u32(b, RB_ON_AUTH), c.auth);
      EXPECT_NE(u32(b, RB_OFF_HANDLE), 0u);
      EXPECT_EQ(u32(b, RB_ON_SESSION_KEY) != 0, c.key);
      EXPECT_EQ(text(b, RB_ON_SERVER, 64), "ws1");
      const RBH_CONN* conn = rbh_conn(t);
      const bool agent = c.on.kind != RB_CLIENT_UI && c.on.kind != RB_CLIENT_CLI;
      // A user's keys come with its rights: with the proof of its password.
      const bool proven = c.user_ok != 0;
      EXPECT_EQ(conn->tak, agent ? 0xFFFFFFFFu : proven ? 0x5u : 0u);
      EXPECT_EQ(conn->dak, agent ? 0xFFFFFFFFu : proven ? 0x3u : 0u);
    } else {
      EXPECT_EQ(u32(b, RB_OFF_HANDLE), 0u);
    }
    if (c.user_ok >= 0) {
      EXPECT_EQ(rbh_task_flags(t).user_ok, c.user_ok);
    }
    if (c.target_ok >= 0) {
      EXPECT_EQ(rbh_task_flags(t).target_ok, c.target_ok);
    }
  }
  for (CO_CTX t : tasks) coi_term_task(t, 0);
}

// Before its password is proven a release-2 'ON' answer tells nothing of
// its user: a known user, one that is not there, one whose access is
// revoked and one that may not log on from the target get the same answer,
// without rights. 'PW' then refuses the unknown user as a wrong password,
// the others by their reason, and its successful answer carries the rights.
TEST_F(SessionTest, TheAnswerBeforeThePasswordIsTheSameForEveryUserAndHoldsNoRights) {
  add_user("ERIN", "erinpw12", "ADMIN", 3, false, {"T2"});
  struct Case {
    const char* user;
    const char* pwd;
    uint16_t pw_rc;
  } cases[] = {
      {"ALICE", "wrongpw1", RB_RC_BAD_PWD},   {"ZED", kPwdAlice, RB_RC_BAD_PWD},
      {"CAROL", "carolpw1", RB_RC_REVOKED},   {"ERIN", "erinpw12", RB_RC_LOGIN_TRG},
      {"ALICE", kPwdAlice, 0},
  };
  // The answer without what differs by right: the user named, the handle
  // and the session key (the time of the start).
  auto answer_shape = [](Bytes b) {
    for (auto [at, len] : {std::pair{RB_ON_USER, size_t{16}}, std::pair{RB_OFF_HANDLE, size_t{4}},
                           std::pair{RB_ON_SESSION_KEY, size_t{4}}})
      std::fill(b.begin() + at, b.begin() + at + len, 0);
    return b;
  };
  std::vector<CO_CTX> tasks;
  Bytes first;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.pwd);
    CO_CTX t = tasks.emplace_back(new_task());
    Bytes on = on_block({"T1", c.user, RB_CLIENT_UI});
    ASSERT_EQ(call(on, t), 0);
    EXPECT_EQ(u32(on, RB_ON_AUTH), kServerBits) << "no rights before the proof";
    EXPECT_EQ(rbh_conn(t)->auth, kServerBits);
    if (first.empty()) first = answer_shape(on);
    EXPECT_EQ(answer_shape(on), first) << "the same answer for every user";
    const uint32_t handle = u32(on, RB_OFF_HANDLE);
    Bytes pw = pw_block(t, handle, c.pwd, RB_NOPW_FLG, co_tcb(t)->rbh_scramble_key);
    EXPECT_EQ(call(pw, t), c.pw_rc);
    Bytes dt = block(RB_DATE_TIME, 40, handle);
    if (c.pw_rc != 0) {
      EXPECT_EQ(call(dt, t), RB_RC_USER_PWD) << "a refused proof leaves the session unproven";
      continue;
    }
    EXPECT_EQ(u32(pw, RB_PW_AUTH), kAdminWord | kServerBits);
    EXPECT_EQ(Bytes(pw.begin() + RB_PW_AUTH + 4, pw.begin() + RB_PW_TARGET_PWD + RB_PW_FIELD_LEN), Bytes(28, 0));
    EXPECT_EQ(rbh_conn(t)->tak, 0x5u);
    EXPECT_EQ(call(dt, t), 0);
  }
  for (CO_CTX t : tasks) coi_term_task(t, 0);
}

// The administrator at the server machine needs no user password: the
// administrator's user record, a client on the server machine, and a
// process of the machine's administrator account (uid 0's, as the command
// line's administrator commands take it). Anyone else proves it.
TEST_F(SessionTest, TheAdministratorAtTheServerMachineNeedsNoUserPassword) {
  add_user("Administrator", "adminpw1", "ADMIN", 3, true, {});
  const bool os_admin = geteuid() == 0;
  struct Case {
    const char* what;
    On on;
    bool asked;
  } cases[] = {
      {"administrator at the server machine", {"", "Administrator", RB_CLIENT_CLI, 2, 0}, !os_admin},
      {"administrator over a connection", {"T1", "Administrator", RB_CLIENT_CLI}, true},
      {"another user at the server machine", {"", "ALICE", RB_CLIENT_CLI, 2, 0}, true},
  };
  std::vector<CO_CTX> tasks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CO_CTX t = tasks.emplace_back(new_task());
    Bytes b = on_block(c.on);
    ASSERT_EQ(call(b, t), 0);
    EXPECT_EQ(text(b, RB_ON_USER_PWD, 16), c.asked ? RB_PWD_ASK : RB_NOPW_FLG);
    EXPECT_EQ(rbh_task_flags(t).user_ok, c.asked ? 0 : 1);
  }
  for (CO_CTX t : tasks) coi_term_task(t, 0);
}

TEST_F(SessionTest, TheConfigurationAndTheClientKindAddTheirBits) {
  struct Case {
    uint8_t configuration;
    uint16_t kind;
    uint32_t bits;
  } cases[] = {
      {0, RB_CLIENT_CLI, 0},          {1, RB_CLIENT_CLI, 0x10000},  {2, RB_CLIENT_CLI, 0x40000},
      {3, RB_CLIENT_CLI, 0},          {4, RB_CLIENT_CLI, 0x100000}, {5, RB_CLIENT_CLI, 0x110000},
      {5, RB_CLIENT_AGENT2, 0x130000}, {0, RB_CLIENT_AGENT, 0x20000}, {0, RB_CLIENT_STS, 0},
  };
  const uint8_t configured = config().configuration;
  std::vector<CO_CTX> tasks;
  for (const Case& c : cases) {
    config().configuration = c.configuration;
    CO_CTX t = tasks.emplace_back(new_task());
    Bytes b = on_block({"T1", "BOB", c.kind});
    ASSERT_EQ(call(b, t), 0);
    const bool user = c.kind == RB_CLIENT_CLI;
    EXPECT_EQ(u32(b, RB_ON_AUTH), (user ? kUserWord : 0) | c.bits) << int(c.configuration) << " " << c.kind;
    // A refresh of the rights keeps them.
    add_profile("USERP", {1, 0, 0, 0, 1, 0, 0, 0, 0});
    Bytes dt = block(RB_DATE_TIME, 40, u32(b, RB_OFF_HANDLE));
    call(dt, t);
    EXPECT_EQ(rbh_conn(t)->auth, (user ? kUserWord : 0) | c.bits);
  }
  config().configuration = configured;
  for (CO_CTX t : tasks) coi_term_task(t, 0);
}

TEST_F(SessionTest, ALocalClientGetsTheTaskTargetPasswordCheckedNeverShown) {
  config().target_pwd_authentication = 1;
  On local{"", "BOB", RB_CLIENT_CLI, 2, 0};
  add_user("BOB", "", "USERP", 3, true, {});
  Bytes b = on_block(local);
  ASSERT_EQ(call(b), 0);
  EXPECT_EQ(text(b, RB_ON_TARGET, 64), "ws1");
  EXPECT_EQ(text(b, RB_ON_TARGET_PWD, 20), RB_PWD_ASK);
  // Local sessions scramble nothing: the password goes as it is.
  EXPECT_EQ(u32(b, RB_ON_SESSION_KEY), 0u);
  const uint32_t handle = u32(b, RB_OFF_HANDLE);
  Bytes dt = block(RB_DATE_TIME, 40, handle, 0);
  EXPECT_EQ(call(dt), RB_RC_TARGET_PWD);
  EXPECT_EQ(prove(handle, RB_NOPW_FLG, "wrongpw1"), RB_RC_BAD_PWD);
  EXPECT_EQ(prove(handle, RB_NOPW_FLG, kPwdServer), 0);
  EXPECT_EQ(call(dt), 0);
}

TEST_F(SessionTest, ServerToServerSessionsUpToMaxSts) {
  config().max_sts = 2;
  CO_CTX a = new_task("sts_a"), b = new_task("sts_b"), c = new_task("sts_c");
  On sts{"R1", "", RB_CLIENT_STS};
  EXPECT_NE(open(sts, a), 0u);
  EXPECT_NE(open(sts, b), 0u);
  const size_t from = log_size();
  Bytes refused = on_block(sts);
  EXPECT_EQ(call(refused, c), RB_RC_MAX_STS);
  EXPECT_TRUE(logged("KVXRB116E", from));
  // A second start of the refused task does not count it twice.
  EXPECT_EQ(call(refused, c), RB_RC_MAX_STS);
  // One ends with 'OF', one with its task: both count out.
  coi_term_task(a, 0);
  EXPECT_NE(open(sts, c), 0u);
  Bytes stop = block(RB_STOP_API, RB_COMMON_LEN, rbh_conn(b)->handle);
  EXPECT_EQ(call(stop, b), 0);
  EXPECT_EQ(*static_cast<uint16_t*>(co_croca(ctx(), 18)), 1);
  coi_term_task(b, 0);
  coi_term_task(c, 0);
  EXPECT_EQ(*static_cast<uint16_t*>(co_croca(ctx(), 18)), 0);
}

TEST_F(SessionTest, UserInterfacesCountOutWhenTheirTaskEnds) {
  config().max_ui = 1;
  On ui{"T1", "BOB", RB_CLIENT_UI};
  CO_CTX a = new_task("ui_a"), b = new_task("ui_b");
  EXPECT_NE(open(ui, a), 0u);
  const size_t from = log_size();
  Bytes refused = on_block(ui);
  EXPECT_EQ(call(refused, b), CO_RC_UI_LIMIT);
  EXPECT_TRUE(logged("KVXRB105E", from));
  coi_term_task(a, 0);
  EXPECT_NE(open(ui, b), 0u);
  // Version 1 clients are no user interfaces that count.
  On old{"T1", "BOB", RB_CLIENT_UI, 1};
  EXPECT_NE(open(old, ctx()), 0u);
  coi_term_task(b, 0);
}

TEST_F(SessionTest, PlanAuthorizationFromThePlanLibrary) {
  On ui{"T1", "BOB", RB_CLIENT_CLI};
  struct Case {
    uint8_t feature;
    uint16_t library;
    uint32_t want;
  } cases[] = {{0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
  for (const Case& c : cases) {
    config().plan_feature = c.feature;
    kvxpl_set_answer("rb_pln_auth", c.library);
    Bytes b = on_block(ui);
    ASSERT_EQ(call(b), 0);
    EXPECT_EQ(u32(b, RB_ON_PLAN_AUTH), c.want) << int(c.feature) << " " << c.library;
  }
  EXPECT_EQ(kvxpl_calls("rb_pln_auth"), 2u);
}

TEST_F(SessionTest, AgentSessionShowsInTheTargetStatusOnceProven) {
  auto status = [&] {
    TRG_STAT st{};
    EXPECT_EQ(db_get_trg_stat(ctx(), "T1", &st), 0);
    EXPECT_EQ(db_put_trg_stat(ctx(), "T1", &st), 0);
    return st;
  };
  CO_CTX agent = new_task("agent");
  const uint32_t handle = open({"T1", "", RB_CLIENT_AGENT}, agent);
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(status().active, 0);
  Bytes rr = block(RB_RCV_REQUEST, 48, handle);
  EXPECT_EQ(call(rr, agent), RB_RC_TARGET_PWD);
  EXPECT_EQ(prove(handle, RB_NOPW_FLG, kPwdT1, agent), 0);
  EXPECT_EQ(status().active, 1);
  EXPECT_EQ(status().timer, 120);
  Bytes off = block(RB_STOP_API, RB_COMMON_LEN, handle);
  EXPECT_EQ(call(off, agent), 0);
  EXPECT_EQ(status().active, 0);
  coi_term_task(agent, 0);

  // An agent proven by its address whose task ends without 'OF'.
  CO_CTX gone = new_task("agent2");
  rbh_set_peer_addr(gone, inet_addr("127.0.0.1"));
  ASSERT_NE(open({"T1", "", RB_CLIENT_AGENT}, gone), 0u);
  EXPECT_EQ(status().active, 1);
  coi_term_task(gone, 0);
  EXPECT_EQ(status().active, 0);
}

}  // namespace
