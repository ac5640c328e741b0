// The server connection of the secondary GUI programs against the scripted
// block peer as its task's hook: the logon's marker rule, the sessions it
// ends, the one restart of submitRequest, the shared area and the server
// list of the base configuration.
#include "guiutil/tests/sw_fixture.h"

#include <fstream>
#include <sstream>

#include "mora/co/croca.h"
#include "mora/co/trace.h"
#include "mora/co/sema4.h"
#include "ui/framework/gi_area.h"

namespace {

using namespace sw_test;

TEST_F(SwConnection, TheMarkersOfTheStartAnswerSayWhichPasswordsTheCheckCarries) {
  char target_pwd[17] = "TGTPW123";
  std::memcpy(co_tcb(conn_->taskWS())->target_pwd, target_pwd, 16);
  struct Case {
    const char* user_marker;
    const char* target_marker;
    bool checked;
    const char* user_field;    // what 'PW' carries
    const char* target_field;
  };
  const Case cases[] = {
      {RB_NOPW_FLG, RB_NOPW_FLG, false, "", ""},
      {RB_PWD_ASK, RB_NOPW_FLG, true, kPassword, RB_NOPW_FLG},
      {RB_NOPW_FLG, RB_PWD_ASK, true, RB_NOPW_FLG, "TGTPW123"},
      {RB_PWD_ASK, RB_PWD_ASK, true, kPassword, "TGTPW123"},
  };
  for (const Case& c : cases) {
    startAnswers(c.user_marker, c.target_marker);
    const size_t before = peer_->exchanges().size();
    ASSERT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), 0) << c.user_marker << " " << c.target_marker;
    const auto all = peer_->exchanges();
    std::vector<rb_peer::Exchange> mine(all.begin() + static_cast<long>(before), all.end());
    // A connected object ends its old session before it opens a new one.
    size_t at = 0;
    if (before > 0) {
      ASSERT_EQ(mine.at(0).code, RB_STOP_API);
      at = 1;
    }
    const auto& on = mine.at(at);
    ASSERT_EQ(on.code, RB_START_API);
    // The start request carries no password, ever.
    EXPECT_EQ(field(on.sent, RB_ON_USER_PWD, 16), "");
    EXPECT_EQ(field(on.sent, RB_ON_TARGET_PWD, 16), "");
    EXPECT_EQ(field(on.sent, RB_ON_SERVER, 64), "SRV1");
    EXPECT_EQ(field(on.sent, RB_ON_USER, 16), "ADMIN");
    EXPECT_EQ(load16le(on.sent.data() + RB_ON_CLIENT_KIND), 1);
    ASSERT_EQ(mine.size(), at + (c.checked ? 2u : 1u));
    if (c.checked) {
      const auto& pw = mine.back();
      EXPECT_EQ(pw.code, RB_CHECK_PWD);
      EXPECT_EQ(load16le(pw.sent.data() + RB_OFF_LENGTH), RB_CHECK_PWD_LEN);
      EXPECT_EQ(load32le(pw.sent.data() + RB_OFF_HANDLE), sessions_);
      EXPECT_EQ(field(pw.sent, RB_PW_USER_PWD, 16), c.user_field);
      EXPECT_EQ(field(pw.sent, RB_PW_TARGET_PWD, 16), c.target_field);
    }
    EXPECT_TRUE(conn_->isConnected());
    EXPECT_EQ(load32le(conn_->connectionHandle().bytes), sessions_);
  }
}

TEST_F(SwConnection, MyselfIsRefusedUnsentAWrongPasswordEndsItsSessionAndCloseSendsOneStop) {
  EXPECT_EQ(conn_->connect("ADMIN", kPassword, "MYSELF", nullptr), SW_RC_MYSELF);
  EXPECT_TRUE(peer_->exchanges().empty());
  ASSERT_EQ(conn_->connect("ADMIN", kPassword, "myself", nullptr), 0);
  EXPECT_EQ(field(peer_->exchanges().at(0).sent, RB_ON_SERVER, 64), "myself");
  ASSERT_EQ(conn_->disconnect(), 0);
  EXPECT_FALSE(conn_->isConnected());

  startAnswers(RB_PWD_ASK, RB_NOPW_FLG);
  const size_t before = peer_->exchanges().size();
  EXPECT_EQ(conn_->connect("ADMIN", "wrong", "SRV1", nullptr), RB_RC_BAD_PWD);
  EXPECT_FALSE(conn_->isConnected());
  const auto all = peer_->exchanges();
  ASSERT_EQ(all.size(), before + 3);
  EXPECT_EQ(all[before].code, RB_START_API);
  EXPECT_EQ(all[before + 1].code, RB_CHECK_PWD);
  // The session the refused password opened is ended, not left open.
  EXPECT_EQ(all[before + 2].code, RB_STOP_API);
  EXPECT_EQ(load32le(all[before + 2].sent.data() + RB_OFF_HANDLE), sessions_);

  // The next try is a whole new logon.
  ASSERT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), 0);
  EXPECT_EQ(peer_->exchanges().at(before + 3).code, RB_START_API);
  const size_t open = peer_->exchanges().size();
  conn_.reset();  // the end of the program: one stop, for the open session
  const auto last = peer_->exchanges();
  ASSERT_EQ(last.size(), open + 1);
  EXPECT_EQ(last.back().code, RB_STOP_API);
  peer_.reset();
}

TEST_F(SwConnection, TheAreaHasItsSizeAttachAndStartAnswerWithoutAnyPassword) {
  startAnswers(RB_PWD_ASK, RB_NOPW_FLG);
  ASSERT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), 0);
  const uint8_t* a = area();
  ASSERT_NE(a, nullptr);
  char name[11];
  gi_area_name(static_cast<uint32_t>(getpid()), name);
  EXPECT_STREQ(tws().area_name, name);
  EXPECT_EQ(load16le(a + 256), SW_AREA_SIZE);
  EXPECT_EQ(load16le(a + 292), 1);
  EXPECT_EQ(load32le(a + 300 + RB_OFF_HANDLE), sessions_);
  EXPECT_EQ(load32le(a + 300 + RB_ON_AUTH), 0x1234u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(a[300 + RB_ON_USER_PWD + i], 0) << i;
    EXPECT_EQ(a[300 + RB_ON_TARGET_PWD + i], 0) << i;
  }
  // The password lies in no byte of the area or the work area.
  EXPECT_FALSE(holds(std::vector<uint8_t>(a, a + SW_AREA_SIZE), kPassword));
  const auto* w = static_cast<const uint8_t*>(conn_->taskWS());
  EXPECT_FALSE(holds(std::vector<uint8_t>(w, w + SW_TWS_SIZE), kPassword));
  // The work area's fields by position.
  EXPECT_EQ(field(std::vector<uint8_t>(w, w + SW_TWS_SIZE), 116, 64), "SRV1");
  EXPECT_EQ(field(std::vector<uint8_t>(w, w + SW_TWS_SIZE), 180, 16), "ADMIN");
  EXPECT_EQ(load32le(w + 16), sessions_);
  EXPECT_EQ(load32le(w + 244), 0x1234u);
  EXPECT_EQ(load16le(w + 1646), 77);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(w + 1652 + 12)).find("GI_RBAPI_FREE_GI"), std::string::npos);
  EXPECT_EQ(conn_->getServerName(), "SRV1");
}

// With every trace on, a logon that proves its password and a restart
// leave traces, and not one holds the password.
TEST_F(SwConnection, TheTracesOfALogonAndARestartHoldNoPassword) {
  uint16_t masks[CO_TRC_MASKS];
  std::fill(std::begin(masks), std::end(masks), uint16_t{0});
  co_put_trclvl(ctx_, masks, 0);
  co_tcb(ctx_)->trc_init = 0;  // the task started before: it reads the masks again
  startAnswers(RB_PWD_ASK, RB_NOPW_FLG);
  ASSERT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), 0);
  ASSERT_EQ(conn_->restartRBAPI(), 0);
  std::string traced;
  for (const char* file : co_tcb(ctx_)->trc_file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    traced += s.str();
  }
  EXPECT_NE(traced.find("Copy over start API data"), std::string::npos) << traced.substr(0, 2000);
  EXPECT_NE(traced.find("AUTHORIZATION"), std::string::npos);
  EXPECT_EQ(traced.find(kPassword), std::string::npos);
}

// One 'QC' block under the scripted transport codes: the restart it gets,
// what is sent again and what comes back.
TEST_F(SwConnection, ATransportFailureRestartsTheSessionOnceAndAListBlockIsNotSentAgain) {
  ASSERT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), 0);
  struct Case {
    const char* what;
    std::vector<uint16_t> rcs;  // the answers to the block, in turn
    uint32_t anchor;            // the list continuation handle
    bool restart_fails;
    uint16_t want;
    std::vector<uint16_t> sent;  // the codes sent, from the block on
  };
  const uint16_t QC = RB_MATCH_CAT, ON = RB_START_API, OF = RB_STOP_API;
  const Case cases[] = {
      {"0x3014 once", {RB_RC_NO_SESSION, 0}, 0, false, 0, {QC, OF, ON, QC}},
      {"0x3014 twice", {RB_RC_NO_SESSION, RB_RC_NO_SESSION}, 0, false, RB_RC_NO_SESSION, {QC, OF, ON, QC}},
      {"a next block with 0x3001", {RB_RC_HANDLE}, 7, false, RB_XPORT_FAIL, {QC, OF, ON}},
      {"a failing restart", {RB_XPORT_FAIL}, 0, true, RB_RC_NO_USER, {QC, OF, ON}},
      {"another code", {RB_RC_NOT_AUTH}, 0, false, RB_RC_NOT_AUTH, {QC}},
  };
  for (const Case& c : cases) {
    size_t turn = 0;
    peer_->answer(QC, [&](std::span<uint8_t>) -> uint16_t { return c.rcs.at(turn++); });
    if (c.restart_fails) peer_->answer(ON, [](std::span<uint8_t>) -> uint16_t { return RB_RC_NO_USER; });
    const uint32_t session_before = sessions_;
    const size_t before = peer_->exchanges().size();
    uint8_t block[RB_MATCH_CAT_LEN];
    std::memset(block, 0, sizeof block);
    store16le(block + RB_OFF_CODE, QC);
    store16le(block + RB_OFF_LENGTH, RB_MATCH_CAT_LEN);
    std::memcpy(block + RB_OFF_HANDLE, conn_->connectionHandle().bytes, 8);
    store32le(block + RB_OFF_ANCHOR, c.anchor);
    EXPECT_EQ(conn_->submitRequest(block, nullptr, 0), c.want) << c.what;
    std::vector<uint16_t> sent = codes();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
    EXPECT_EQ(sent, c.sent) << c.what;
    const auto all = peer_->exchanges();
    // The restart sends no password on 'ON' and the block goes again with
    // the new session's handle.
    for (size_t i = before; i < all.size(); ++i) {
      if (all[i].code == ON) {
        EXPECT_EQ(field(all[i].sent, RB_ON_USER_PWD, 16), "") << c.what;
      }
      if (all[i].code == QC && i > before) {
        EXPECT_EQ(load32le(all[i].sent.data() + RB_OFF_HANDLE), session_before + 1) << c.what;
      }
    }
    if (c.restart_fails) startAnswers(RB_NOPW_FLG, RB_NOPW_FLG);
    EXPECT_EQ(tws().restarting, 0);
  }
}

TEST_F(SwConnection, ARestartProvesThePasswordWithACheckAsTheLogonDid) {
  startAnswers(RB_PWD_ASK, RB_NOPW_FLG);
  ASSERT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), 0);
  const size_t before = peer_->exchanges().size();
  ASSERT_EQ(conn_->restartRBAPI(), 0);
  const auto all = peer_->exchanges();
  ASSERT_EQ(all.size(), before + 3);
  EXPECT_EQ(all[before].code, RB_STOP_API);
  EXPECT_EQ(all[before + 1].code, RB_START_API);
  EXPECT_EQ(field(all[before + 1].sent, RB_ON_SERVER, 64), "SRV1");
  EXPECT_EQ(field(all[before + 1].sent, RB_ON_USER, 16), "ADMIN");
  EXPECT_EQ(field(all[before + 1].sent, RB_ON_USER_PWD, 16), "");
  EXPECT_EQ(all[before + 2].code, RB_CHECK_PWD);
  EXPECT_EQ(field(all[before + 2].sent, RB_PW_USER_PWD, 16), kPassword);
}

// The parsed configuration's entries as the base library holds them: an
// empty name marks an unused entry.
TEST_F(SwConnection, TheServerListHasTheUsedEntriesInOrderWithoutMyself) {
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx_, 1));
  ASSERT_NE(cfg, nullptr);
  struct Case {
    std::vector<const char*> entries;
    const char* list;
  };
  const Case cases[] = {
      {{"SRV1", "", "MYSELF", "SRV2", ""}, "SRV1 SRV2"},
      {{"", "", "", "", ""}, ""},
      {{"MYSELF", "", "", "", ""}, ""},
      {{"A", "myself", "B", "C", "D"}, "A myself B C D"},
      {{"XMYSELF", "MYSELF", "B", "MYSELF", ""}, "XMYSELF B"},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.entries.size(); ++i) {
      std::memset(cfg->server[i].name, 0, sizeof cfg->server[i].name);
      std::strncpy(cfg->server[i].name, c.entries[i], sizeof cfg->server[i].name - 1);
    }
    EXPECT_EQ(conn_->getServersList(), c.list);
  }
}

}  // namespace

namespace {

using namespace sw_test;

// An event of the hand-off that exists under another kind of wait cannot
// be opened: the library's own message names it, and the connection still
// logs on.
TEST(SwConnectionEvents, AnEventThatCannotBeCreatedIsLoggedUnderTheLibrarysMessage) {
  msg_test::Install install;
  msg_test::Task other("other");
  char area[11];
  gi_area_name(static_cast<uint32_t>(getpid()), area);
  CO_SEM_REC* held = nullptr;
  ASSERT_EQ(co_open_sema4(other.ctx(), (std::string("GI_RBAPI_FREE_") + area).c_str(), &held, 0, CO_SEM_EVENT), 0);
  CO_CTX ctx = nullptr;
  {
    SwServerConnection conn;
    ctx = conn.taskWS();
    rb_peer::ScriptedPeer peer(ctx);
    peer.answer(RB_START_API, [](std::span<uint8_t>) -> uint16_t { return 0; });
    peer.answer(RB_STOP_API, [](std::span<uint8_t>) -> uint16_t { return 0; });
    EXPECT_EQ(conn.connect("ADMIN", kPassword, "SRV1", nullptr), 0);
  }
  coi_term_task(ctx, 0);
  const std::string log = install.log();
  EXPECT_NE(log.find("KVXGI076E"), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("GI_RBAPI_FREE_") + area), std::string::npos) << log;
  EXPECT_EQ(log.find("KVXGI027E"), std::string::npos) << log;
}

// The rights of a session whose password was proved come in the check's
// answer: the work area and the shared area keep them beside the start
// answer's; a refused check adds none.
TEST_F(SwConnection, APasswordCheckGivesTheSessionTheRightsItsAnswerCarries) {
  for (const uint16_t answer : {uint16_t{0}, uint16_t{0x3025}}) {
    SCOPED_TRACE(answer);
    startAnswers(RB_PWD_ASK, RB_NOPW_FLG);
    peer_->answer(RB_CHECK_PWD, [answer](std::span<uint8_t> b) -> uint16_t {
      store32le(b.data() + RB_PW_AUTH, answer == 0 ? 0x40F0u : 0u);
      return answer;
    });
    EXPECT_EQ(conn_->connect("ADMIN", kPassword, "SRV1", nullptr), answer);
    if (answer != 0) continue;
    EXPECT_EQ(load32le(tws().start_answer + RB_ON_AUTH), 0x1234u | 0x40F0u);
    EXPECT_EQ(load32le(area() + 300 + RB_ON_AUTH), 0x1234u | 0x40F0u);
  }
}

}  // namespace
