// A GUI process's request blocks through the request hand-off against a
// real server: the test is the process (its work area and the run's shared
// area), the tests' executor kvxtgiexec carries the blocks, drops a session
// or ends on command, and records what reached the server.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/memory.h"
#include "mora/rb/rbh_conn.h"
#include "tests/road.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/gui_session.h"
#include "tests/support/road_server.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbwrap.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"
#include "tests/support/test_clock.h"
#include "platform/test_install.h"

// The test is a GUI process without a program's own start and idle work.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

namespace fs = std::filesystem;
using rb_blocks::Bytes;
namespace bytes = co::bytes;

namespace {

constexpr const char* kServer = "RBASRV";
constexpr const char* kAdmin = "RBAADM";
constexpr const char* kAdminPwd = "rba-pw";

using Send = uint16_t (*)(void* block);
// Both adapters give the two entry points one signature, so a test can run the same steps over
// kRoads. by_callback reads tws at the time of the call.
uint16_t by_gui(void* block) { return gui_rbapi(block, nullptr, 0); }
uint16_t by_callback(void* block) { return gi_rbapi_callback(tws, block); }

struct Road {
  const char* name;
  Send send;
};
const Road kRoads[] = {{"gui_rbapi", by_gui}, {"gi_rbapi_callback", by_callback}};

class GuiRbapi : public gui_session::GuiSession {
 protected:
  GuiRbapi() : GuiSession({kServer, "RBANET", "RBAALL", kAdmin, kAdminPwd, "RBANONE", "RBALOW", "low-pw"}) {}

  // The handle is taken from session() at the moment of building, so a block made before a restart
  // keeps the old handle and has to be built after logon().
  Bytes date_time() const { return rb_blocks::block(RB_DATE_TIME, 40, session(), 0); }
};

TEST_F(GuiRbapi, AFirstDropRestartsTheSessionSilentlyAndSendsTheBlockAgain) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    // Each road gets an executor of its own, because the number after --drop counts the blocks
    // carried since its start. logon() uses 1 and 2 ('ON' and 'PW'), so 3 is the date request
    // below.
    start_executor({"--drop", "3"});
    logon();
    const uint32_t dropped = session();
    Bytes dt = date_time();
    EXPECT_EQ(road.send(dt.data()), 0) << log();
    EXPECT_EQ(bytes::load16le(dt.data() + RB_OFF_RC), 0);
    // The restart writes the new handle into the caller's own buffer. Without that, the second
    // sending would still carry the dropped session.
    EXPECT_EQ(bytes::load32le(dt.data() + RB_OFF_HANDLE), session()) << "sent again with the new session";
    EXPECT_NE(session(), dropped);
    // The dropped block never reached the server: the start again (with the
    // executor's own proof of the password) and the block once more did.
    const std::string rec = record();
    // The dropped block takes no number in the record: 1 and 2 are the first logon, 3 and 4 the
    // restart, 5 the block sent again.
    for (const char* line : {"block 3 'ON' length 564 rc 0x0000", "block 4 'PW' length 132 rc 0x0000",
                             "block 5 'DT' length 40 rc 0x0000"})
      EXPECT_NE(rec.find(line), std::string::npos) << line << "\n" << rec;
    end_executor();
  }
}

TEST_F(GuiRbapi, ADropWhileAListIsContinuedFailsTheBlockAfterTheRestart) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    start_executor({"--drop", "3"});
    logon();
    Bytes dt = date_time();
    // The anchor is the only difference from the test before, and it turns the result from 0 into
    // RB_XPORT_FAIL. A continued list belongs to the session that was lost, so sending the block
    // again could not go on with it.
    bytes::store32le(dt.data() + RB_OFF_ANCHOR, 7);  // the list's anchor from an earlier answer
    EXPECT_EQ(road.send(dt.data()), RB_XPORT_FAIL);
    // The session is back for the caller's new list; the block was not sent again.
    Bytes next = date_time();
    // This block is built after the failed call and so carries the new session's handle; it passes
    // without another logon().
    EXPECT_EQ(road.send(next.data()), 0);
    const std::string rec = record();
    EXPECT_NE(rec.find("block 3 'ON' length 564 rc 0x0000"), std::string::npos) << rec;
    EXPECT_NE(rec.find("block 5 'DT' length 40 rc 0x0000"), std::string::npos) << rec;
    // The restart is 3 and 4 and the new block is 5. Had the failed block been sent again too, it
    // would have taken 5 and pushed the new one to 6.
    EXPECT_EQ(rec.find("block 6"), std::string::npos) << rec;
    end_executor();
  }
}

TEST_F(GuiRbapi, AProcessWhoseSessionAnotherStartedAgainTakesThatSessionAndStartsNoneOfItsOwn) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    // Block 5, this process's first after the other's start, finds its old
    // session unknown while the area's session stands.
    start_executor({"--refuse", "5:3001"});
    logon();
    const uint32_t own = session();
    // The handle, the start data and the selector make up what this process holds of its session.
    // They are copied here because the second logon() overwrites them in tws, and are put back
    // afterwards to leave the process behind the shared area.
    uint8_t handle[sizeof tws->session_handle];
    uint8_t start[sizeof tws->start_api_data];
    std::memcpy(handle, tws->session_handle, sizeof handle);
    std::memcpy(start, tws->start_api_data, sizeof start);
    const uint8_t selector = tws->rbapi_access.session_selector;
    // Another process of the run starts the session again (blocks 3 and 4);
    // this one still holds the session it had.
    logon();
    const uint32_t restarted = session();
    // Everything below tells the sessions apart by their handles, so equal handles would make
    // those checks pass without proving anything.
    ASSERT_NE(restarted, own);
    std::memcpy(tws->session_handle, handle, sizeof handle);
    std::memcpy(tws->start_api_data, start, sizeof start);
    tws->rbapi_access.session_selector = selector;

    Bytes dt = date_time();
    EXPECT_EQ(road.send(dt.data()), 0) << log();
    EXPECT_EQ(bytes::load32le(dt.data() + RB_OFF_HANDLE), restarted) << "sent again under the area's session";
    EXPECT_EQ(session(), restarted);
    // Taking over the session means more than the handle: the start data and the selector must
    // match the area's as well.
    EXPECT_EQ(std::memcmp(tws->start_api_data, tws->shared_area->start_data, GI_START_DATA_LEN), 0);
    EXPECT_EQ(tws->rbapi_access.session_selector, tws->shared_area->session_selector);
    // The refused block never reached the server: the record holds the two
    // starts and the block once, under the restarted session.
    const std::string rec = record();
    const auto sent = gui_session::exchanges(rec);
    // One 'ON' for each logon() above; a third would mean that this process had started a session
    // itself.
    EXPECT_EQ(gui_session::of_code(sent, "ON").size(), 2u) << "no start of its own\n" << rec;
    const auto dts = gui_session::of_code(sent, "DT");
    ASSERT_EQ(dts.size(), 1u) << rec;
    EXPECT_EQ(bytes::load32le(dts[0].block.data() + RB_OFF_HANDLE), restarted);
    EXPECT_EQ(bytes::load16le(dts[0].answer.data() + RB_OFF_RC), 0);
    end_executor();
  }
}

TEST_F(GuiRbapi, NoPasswordStaysInTheAreaAfterALogonRefusedOrNot) {
  struct Case {
    const char* what;
    std::vector<std::string> controls;
    const char* password;
    const char* target_password;
    bool accepted;
  };
  const Case cases[] = {
      {"the server refuses the password", {}, "wrong-pw", "target-pw", false},
      {"the executor answers without the server", {"--refuse", "PW#1:2001"}, kAdminPwd, "target-pw", false},
      {"the password is right", {}, kAdminPwd, RB_NOPW_FLG, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_executor(c.controls);
    logon_info logon{};
    std::strcpy(logon.server, kServer);
    std::strcpy(logon.user, kAdmin);
    // The session is started without logon(), which would send its own 'PW' block. Here the test
    // builds that block, so that it can choose both passwords.
    ASSERT_EQ(rbapi_start_api(&logon), 0) << log();
    Bytes pw = rb_blocks::block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, session(), 0);
    rb_blocks::put_text(pw, RB_PW_USER_PWD, 16, c.password);
    rb_blocks::put_text(pw, RB_PW_TARGET_PWD, 16, c.target_password);
    EXPECT_EQ(gui_rbapi(pw.data(), nullptr, 0) == 0, c.accepted) << log();
    // The view is given its length explicitly, so the search runs over all GI_AREA_SIZE bytes and
    // does not stop at the first zero byte.
    const std::string_view whole(reinterpret_cast<const char*>(tws->shared_area), GI_AREA_SIZE);
    EXPECT_EQ(whole.find(c.password), std::string_view::npos) << "the user's password";
    EXPECT_EQ(whole.find("target-pw"), std::string_view::npos) << "the target's password";
    end_executor();
  }
}

TEST_F(GuiRbapi, ALogMessageThroughTheCallbackCarriesTheSessionHandle) {
  start_executor({});
  logon();
  // The block is built with handle 0, so the handle found in the record can only have been filled
  // in on the way.
  Bytes lm = rb_blocks::block(RB_LOG_MESSAGE, RB_COMMON_LEN + 8, 0, 0);
  const uint16_t rc = gi_rbapi_callback(tws, lm.data());
  // Only a transport code fails the test here; any other return code is accepted.
  EXPECT_FALSE(gi_transport_code(rc)) << rc;
  char handle[16];
  // session() is the little-endian value, while the record shows the bytes in memory order. A
  // handle 0x12345678 lies in memory as 78 56 34 12, and the swap makes it print as "78563412".
  std::snprintf(handle, sizeof handle, "%08x", __builtin_bswap32(session()));
  const std::string rec = record();
  const size_t at = rec.find("block 3 'LM'");
  ASSERT_NE(at, std::string::npos) << rec;
  // The first line of the block sent: bytes 8 to 11 are the handle.
  const size_t sent = rec.find("\n0000 ", at);
  ASSERT_NE(sent, std::string::npos);
  // Skipping the 6 characters of "\n0000 " and 16 hex digits (8 bytes) leads to byte 8; the next 8
  // digits are the 4 bytes of the handle.
  EXPECT_EQ(rec.substr(sent + 6 + 16, 8), handle) << rec.substr(at, 200);
}

TEST_F(GuiRbapi, AnEndingGuiHandsOffNothingAndAnswersWithATransportCode) {
  start_executor({});
  logon();
  // Set only after logon(), whose two blocks still have to be handed off.
  app_abort_api = 1;
  Bytes dt = date_time();
  const Bytes before = dt;
  EXPECT_EQ(rb_to_skinny(dt.data(), nullptr, 0), RB_XPORT_FAIL);
  EXPECT_EQ(dt, before) << "the block is left as it was";
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    EXPECT_EQ(road.send(dt.data()), RB_XPORT_FAIL);
  }
  // The logon took 1 and 2, so a missing block 3 shows that none of the three sends above got
  // through.
  EXPECT_EQ(record().find("block 3"), std::string::npos) << record();
}

TEST_F(GuiRbapi, TheExecutorEndingWithTheAnswerEndsTheGuiAfterTheAnswerIsIn) {
  start_executor({"--end", "3"});
  logon();
  // The statement runs in a child process, so the exit ends only the child and the test can still
  // read the log and the record. The empty pattern accepts any error output.
  EXPECT_EXIT(
      {
        Bytes dt = date_time();
        rb_to_skinny(dt.data(), nullptr, 0);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "");
  EXPECT_NE(log().find("KVXGI029E: The request executor is ending: window CAT of the GUI ends."), std::string::npos)
      << log();
  EXPECT_NE(record().find("block 3 'DT' length 40 rc 0x0000"), std::string::npos) << record();
}

TEST_F(GuiRbapi, TheSessionsQuestionsAndSettingsReachTheServer) {
  KVX_NEEDS_TEST_BUILD("fixed clock ([clock] now)");
  // The server's clock: 15 March 2027, 12:34:56 UTC.
  ASSERT_EQ(kvx_test::set_clock(dir(), 1805114096), 0);
  ::setenv("TZ", "UTC", 1);
  start_executor({});
  logon();

  sched_time when{};
  EXPECT_EQ(rbapi_date_time(&when, nullptr, 0), 0) << log();
  EXPECT_EQ((std::array<int, 7>{when.year, when.month, when.day, when.hour, when.minute, when.second, when.reserved}),
            (std::array<int, 7>{2027, 3, 15, 12, 34, 56, 0}));

  rb_check_pwd check{};
  std::strcpy(check.target_password, RB_NOPW_FLG);
  std::strcpy(check.user_password, "not-it");
  EXPECT_EQ(rbapi_check_pwd(&check, nullptr, 0), static_cast<int16_t>(RB_RC_BAD_PWD)) << log();
  std::strcpy(check.user_password, kAdminPwd);
  EXPECT_EQ(rbapi_check_pwd(&check, nullptr, 0), 0) << log();

  EXPECT_EQ(rbapi_set_tracing(kServer, 1, nullptr, 0), 0) << log();
  // The refused switch still takes number 7 in the record, which is why the list below goes from 6
  // to 8.
  EXPECT_NE(rbapi_set_tracing("RBANOSUCH", 1, nullptr, 0), 0) << log();
  EXPECT_EQ(rbapi_act_conf(nullptr, 0), 0) << log();

  // Each block went with the session's handle; the trace switch names its
  // target, all masks and the switch.
  const std::string rec = record();
  for (const char* line : {"block 3 'DT' length 40", "block 4 'PW' length 132", "block 5 'PW' length 132",
                           "block 6 'TR' length 100", "block 8 'CF' length 28"})
    EXPECT_NE(rec.find(line), std::string::npos) << line << "\n" << rec;
  const size_t tr = rec.find("\n0050 ", rec.find("block 6 'TR'"));
  ASSERT_NE(tr, std::string::npos) << rec;
  // The line starts at byte 0x50 (80), and 24 hex digits further is byte 92. "03000100" is two
  // little-endian 16-bit values, 3 and 1.
  EXPECT_EQ(rec.substr(tr + 6 + 24, 8), "03000100") << rec.substr(tr, 60);
  EXPECT_EQ(rec.find(kAdminPwd), std::string::npos) << "no password in the recording";
}

TEST_F(GuiRbapi, TheLanSettingChangesOnlyItsFieldOfTheServersBaseRecord) {
  start_executor({});
  logon();
  std::vector<uint8_t> before(4988), after(4988);
  ASSERT_EQ(rbapi_get_entry(0, 4988, 0, 0, 0, before.data(), nullptr, 0), 0) << log();
  const uint16_t old = co::bytes::load16le(before.data() + offsetof(BN_CFG, lan_auth));
  // The first value always differs from the stored one and the second puts it back: an old value
  // of 0 gives 1 then 0, an old value of 5 gives 0 then 5. The server's record thus ends as it
  // began.
  for (const uint16_t value : {uint16_t(old == 0 ? 1 : 0), old}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(rbapi_base_save(value, nullptr, 0), 0) << log();
    ASSERT_EQ(rbapi_get_entry(0, 4988, 0, 0, 0, after.data(), nullptr, 0), 0) << log();
    EXPECT_EQ(co::bytes::load16le(after.data() + offsetof(BN_CFG, lan_auth)), value);
    // With the old setting put back into the copy, one comparison of the whole buffer covers all
    // the other bytes.
    co::bytes::store16le(after.data() + offsetof(BN_CFG, lan_auth), old);
    EXPECT_EQ(after, before) << "every other byte as it was";
  }
  // Written whole with the replace mode, read whole before.
  constexpr size_t kAeMode = 28, kAeLength = 30;
  const auto saves = gui_session::of_code(gui_session::exchanges(record()), "AE");
  // One save for each round of the loop.
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(co::bytes::load16le(saves[0].block.data() + kAeMode), 3);
  EXPECT_EQ(co::bytes::load16le(saves[0].block.data() + kAeLength), 4988);
}

TEST_F(GuiRbapi, AStartOverAnAsynchronousLineMarksTheArea) {
  start_executor({});
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx_, 1));
  const uint16_t protocol = cfg->server[0].protocol;
  // Both pairs must have the same type for the list to compile, so CO_PROT_ASY has to be a
  // uint16_t like the saved protocol.
  for (const auto& [type, marked] : {std::pair{CO_PROT_ASY, 1u}, std::pair{protocol, 0u}}) {
    SCOPED_TRACE(type);
    // The mark is first set to the opposite of what is expected, so a start that left it alone
    // would fail in both rounds, the clearing one included.
    gi_store(tws->shared_area->async_line, 1u - marked);
    cfg->server[0].protocol = type;
    logon_info logon{};
    std::strcpy(logon.server, kServer);
    std::strcpy(logon.user, kAdmin);
    EXPECT_EQ(rbapi_start_api(&logon), 0) << log();
    EXPECT_EQ(gi_load(tws->shared_area->async_line), marked);
  }
  // The test changed the configuration in place, so the saved protocol goes back. The loop uses
  // EXPECT rather than ASSERT, and a failed start therefore still reaches this line.
  cfg->server[0].protocol = protocol;
}

}  // namespace
