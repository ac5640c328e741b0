// The road of a GUI's request blocks to a real server: the test plays a
// GUI run's first process (it makes the area and hands off the blocks), the
// request executor kvxgiexec carries them through the request-block API in
// a task of its own, and the command line is the oracle of what the server
// holds. The tests' executor kvxtgiexec adds its controls: a dropped
// session, a delayed answer, its end, the area's network-management
// command and logon request, and the recording that the golden file
// tests/golden/gui_logon.rec holds.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>
#include <thread>

#include "mora/co/memory.h"
#include "mora/rb/rb_lists.h"
#include "tests/road.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/road_server.h"
#include "ui/framework/gi_area.h"

namespace fs = std::filesystem;
using road::has;
using road::Ran;
using road::wait_until;
using rb_blocks::Bytes;
namespace bytes = co::bytes;

namespace {

constexpr const char* kServer = "GUISRV";
constexpr const char* kAdmin = "GUIADM";
constexpr const char* kAdminPwd = "adm-pw";
constexpr const char* kLow = "GUILOW";
constexpr const char* kLowPwd = "low-pw";
constexpr uint16_t kListLen = 29696, kShortTarget = 148;

// One GUI run as its first process sees it: the area and the events.
struct GuiRun {
  GuiRun(CO_CTX ctx, uint32_t pid) : ctx(ctx) {
    gi_area_name(pid, name);
    area = static_cast<gi_shared_area*>(co_malloc(ctx, GI_AREA_SIZE, CO_SHRMEM, name));
    area->area_size = GI_AREA_SIZE;
    area->n_processes = 1;
    rc = gi_rb_cf_init(ctx, &access, name);
  }
  // A further process of the run `area_name`: it finds the area and opens
  // the events.
  GuiRun(CO_CTX ctx, const char* area_name) : ctx(ctx) {
    std::snprintf(name, sizeof name, "%s", area_name);
    area = static_cast<gi_shared_area*>(co_shmfind(ctx, name));
    rc = area != nullptr ? gi_rb_cf_init(ctx, &access, name) : 1;
  }
  // Hands off `b` from the window `window`: the answer's return code.
  uint16_t send(Bytes& b, const char* window = "CAT") {
    uint16_t result = 0;
    const GiHandoff how = gi_handoff(ctx, &access, area, b.data(), window, &result);
    EXPECT_EQ(how, GiHandoff::answered);
    return result;
  }
  // The area logon: 'ON' and, when asked, 'PW' of `user`; the session handle.
  uint32_t logon(const char* user, const char* pwd, uint16_t* pw_rc = nullptr) {
    Bytes on = rb_blocks::block(RB_START_API, RB_START_API_LEN, 0, 0);
    rb_blocks::put_text(on, RB_ON_SERVER, 64, kServer);
    rb_blocks::put_text(on, RB_ON_USER, 16, user);
    bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_UI);
    bytes::store32le(on.data() + RB_ON_VERSION, 3);
    bytes::store32le(on.data() + RB_ON_LEVEL, 2);
    EXPECT_EQ(send(on), 0);
    const uint32_t handle = bytes::load32le(on.data() + RB_OFF_HANDLE);
    Bytes pw = rb_blocks::block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, handle, 0);
    rb_blocks::put_text(pw, RB_PW_USER_PWD, 16, pwd);
    rb_blocks::put_text(pw, RB_PW_TARGET_PWD, 16, RB_NOPW_FLG);
    const uint16_t rc = send(pw);
    if (pw_rc != nullptr) *pw_rc = rc;
    return handle;
  }
  CO_CTX ctx;
  char name[11] = {};
  gi_shared_area* area = nullptr;
  rbapi_access access{};
  uint16_t rc = 0;
};

// The GUI's start of its lost session again, as its hand-off builds it:
// an 'ON' of the server and user of the start data at 300, whose
// passwords are blank there; the new session's handle.
uint32_t start_again(GuiRun& run, uint16_t* rc) {
  Bytes on = rb_blocks::block(RB_START_API, RB_START_API_LEN, 0, 0);
  const uint8_t* start = run.area->start_data;
  for (const auto& [offset, width] : {std::pair{RB_ON_SERVER, 64}, std::pair{RB_ON_USER, 16},
                                      std::pair{RB_ON_USER_PWD, 16}, std::pair{RB_ON_VERSION, 8}})
    std::memcpy(on.data() + offset, start + offset, width);
  bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_UI);
  *rc = run.send(on);
  EXPECT_EQ(rb_blocks::text(on, RB_ON_USER_PWD, 16), "") << "no password comes back";
  return bytes::load32le(on.data() + RB_OFF_HANDLE);
}

// The targets of an 'LS' answer.
std::set<std::string> listed_targets(const Bytes& ls) {
  std::set<std::string> listed;
  const uint16_t n = bytes::load16le(ls.data() + RB_LS_COUNT);
  for (uint16_t i = 0; i < n; ++i) listed.insert(rb_blocks::text(ls, RB_LS_ENTRIES + i * kShortTarget, 64));
  return listed;
}

bool area_holds(const gi_shared_area* area, const std::string& text) {
  const auto* b = reinterpret_cast<const char*>(area);
  return std::string_view(b, sizeof *area).find(text) != std::string_view::npos;
}

Bytes list_targets(uint32_t handle) {
  Bytes ls = rb_blocks::block(RB_LIST_ENTRIES, kListLen, handle, 0);
  bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(ls.data() + RB_LS_COUNT, (kListLen - RB_LS_ENTRIES) / kShortTarget);
  bytes::store16le(ls.data() + RB_LS_TYPE, 4);
  bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, kShortTarget);
  return ls;
}

class GuiLive : public road_server::RoadServer {
 protected:
  GuiLive() : RoadServer({kServer, "GUINET", "GUIALL", kAdmin, kAdminPwd, "GUINONE", kLow, kLowPwd}) {}
  void TearDown() override {
    exec_.stop();
    RoadServer::TearDown();
  }
  // The executor (`program`, with `args`), once it serves every run.
  void start_executor(const std::vector<GuiRun*>& runs, const std::string& program = "kvxgiexec",
                      const std::vector<std::string>& args = {}) {
    ASSERT_EQ(exec_.start(road::bin() + "/" + program, args), 0);
    ASSERT_TRUE(wait_until(
        [&] {
          for (GuiRun* r : runs)
            if (gi_load(r->area->executor_pid) != static_cast<uint32_t>(exec_.pid())) return false;
          return true;
        },
        30));
  }
  // The tests' executor with its controls.
  void start_test_executor(const std::vector<GuiRun*>& runs, const std::vector<std::string>& controls) {
    start_executor(runs, "kvxtgiexec", controls);
  }
  fs::path records() const { return dir() / "records"; }

  road::Program exec_;
};

TEST_F(GuiLive, TheFullRightsUsersTargetListIsTheCommandLines) {
  ASSERT_EQ(road::qlon(dir(), {"ADDTG", "GUIT1", "-S", "GUIT1"}).rc, 0) << log();
  ASSERT_EQ(road::qlon(dir(), {"ADDTG", "GUIT2", "-S", "GUIT2"}).rc, 0) << log();
  GuiRun run(ctx_, 0x0000A001);
  ASSERT_EQ(run.rc, 0);
  start_executor({&run});

  uint16_t pw_rc = 0xFFFF;
  const uint32_t handle = run.logon(kAdmin, kAdminPwd, &pw_rc);
  EXPECT_EQ(pw_rc, 0);
  // The answered start is in the area for the other processes, without a
  // password; the session is not lost.
  EXPECT_EQ(rb_blocks::text(Bytes(run.area->start_data, run.area->start_data + GI_START_DATA_LEN), RB_ON_USER, 16),
            kAdmin);
  EXPECT_EQ(run.area->session_lost, 0);
  EXPECT_EQ(run.area->password[0], '\0');

  Bytes dt = rb_blocks::block(RB_DATE_TIME, 40, handle, 0);
  EXPECT_EQ(run.send(dt), 0);

  Bytes ls = list_targets(handle);
  const uint16_t rc = run.send(ls);
  ASSERT_TRUE(rc == 0 || rc == RB_NO_MORE) << rc;
  ASSERT_EQ(bytes::load16le(ls.data() + RB_OFF_LENGTH), kListLen);
  const std::set<std::string> listed = listed_targets(ls);

  const Ran lstg = road::qlon(dir(), {"LSTG", "*"});
  ASSERT_EQ(lstg.rc, 0) << lstg.out;
  EXPECT_EQ(listed, (std::set<std::string>{kServer, "GUIT1", "GUIT2"})) << lstg.out;
  for (const std::string& t : listed) EXPECT_TRUE(has(lstg.out, t)) << t << " not in\n" << lstg.out;
}

TEST_F(GuiLive, TwoRunsKeepTheirSessionsAndTheLowRightsUserIsRefused) {
  GuiRun admin(ctx_, 0x0000B001), low(ctx_, 0x0000B002);
  start_executor({&admin, &low});
  const uint32_t admin_handle = admin.logon(kAdmin, kAdminPwd);
  uint16_t pw_rc = 0xFFFF;
  const uint32_t low_handle = low.logon(kLow, kLowPwd, &pw_rc);
  EXPECT_EQ(pw_rc, 0);
  // Each area holds its own session's start.
  EXPECT_EQ(rb_blocks::text(Bytes(admin.area->start_data, admin.area->start_data + GI_START_DATA_LEN), RB_ON_USER, 16),
            kAdmin);
  EXPECT_EQ(rb_blocks::text(Bytes(low.area->start_data, low.area->start_data + GI_START_DATA_LEN), RB_ON_USER, 16),
            kLow);
  Bytes low_ls = list_targets(low_handle);
  const uint16_t refused = low.send(low_ls);
  EXPECT_NE(refused, 0);
  EXPECT_NE(refused, RB_NO_MORE);
  Bytes admin_ls = list_targets(admin_handle);
  const uint16_t rc = admin.send(admin_ls);
  EXPECT_TRUE(rc == 0 || rc == RB_NO_MORE) << rc;

  // The executor ends: both runs are told, and hand off nothing more.
  kill(exec_.pid(), SIGTERM);
  ASSERT_TRUE(wait_until([&] { return gi_load(admin.area->quit_all) == 1 && gi_load(low.area->quit_all) == 1; }, 30));
  Bytes dt = rb_blocks::block(RB_DATE_TIME, 40, admin_handle, 0);
  uint16_t result = 0;
  EXPECT_EQ(gi_handoff(ctx_, &admin.access, admin.area, dt.data(), "CAT", &result), GiHandoff::quitting);
}

// The executor drops the session at the third block: the block comes back
// with a transport code and 296 says so. The GUI starts the session again
// from the start data, which holds no password: the executor gives the
// server the passwords it kept and proves the new session with the kept
// 'PW' itself, so the server serves it; the old session is gone.
TEST_F(GuiLive, ALostSessionStartedAgainFromTheStartDataIsProvedByTheExecutor) {
  fs::create_directories(records());
  GuiRun run(ctx_, 0x0000C001);
  start_test_executor({&run}, {"--drop", "3", "--record", records().string()});
  const uint32_t old_handle = run.logon(kAdmin, kAdminPwd);
  Bytes dt = rb_blocks::block(RB_DATE_TIME, 40, old_handle, 0);
  EXPECT_EQ(run.send(dt), RB_XPORT_FAIL);
  EXPECT_EQ(gi_load(run.area->session_lost), 1);

  uint16_t rc = 0xFFFF;
  const uint32_t handle = start_again(run, &rc);
  ASSERT_EQ(rc, 0) << log();
  EXPECT_EQ(gi_load(run.area->session_lost), 0);
  EXPECT_EQ(bytes::load32le(run.area->start_data + RB_OFF_HANDLE), handle);
  Bytes again = rb_blocks::block(RB_DATE_TIME, 40, handle, 0);
  EXPECT_EQ(run.send(again), 0) << "the new session is proved";
  Bytes ls = list_targets(handle);
  const uint16_t ls_rc = run.send(ls);
  EXPECT_TRUE(ls_rc == 0 || ls_rc == RB_NO_MORE) << ls_rc;
  EXPECT_EQ(listed_targets(ls), std::set<std::string>{kServer});
  if (handle != old_handle) {
    Bytes old = rb_blocks::block(RB_DATE_TIME, 40, old_handle, 0);
    EXPECT_NE(run.send(old), 0) << "the dropped session is not served";
  }
  EXPECT_FALSE(area_holds(run.area, kAdminPwd));
  // What the executor sent: the dropped block never reached the server;
  // the 'ON' that started the session again was followed by its own 'PW'.
  const std::string record = msg_test::read_file(records() / (std::string(run.name) + ".rec"));
  const size_t at_on = record.find("block 3 'ON' length 564 rc 0x0000"), at_pw = record.find("block 4 'PW' length 132 rc 0x0000");
  EXPECT_NE(at_on, std::string::npos) << record;
  EXPECT_NE(at_pw, std::string::npos) << record;
  EXPECT_LT(at_on, at_pw);
}

// Two processes of one run hand off at once: the first's 'LS' is held by
// the executor while the second's 'DT' waits for the slot; each gets its
// own answer at its own length, and the recording has them one after the
// other, whole.
TEST_F(GuiLive, TwoProcessesHandingOffAtOnceNeverMixBlocks) {
  fs::create_directories(records());
  GuiRun first(ctx_, 0x0000D001);
  start_test_executor({&first}, {"--delay", "3:1500", "--record", records().string()});
  const uint32_t handle = first.logon(kAdmin, kAdminPwd);

  Bytes dt = rb_blocks::block(RB_DATE_TIME, 40, handle, 0);
  dt.resize(64, 0x5A);
  uint16_t dt_rc = 0xFFFF;
  std::thread second_process([&] {
    CO_CTX task = co_init_task("guiproc2", 0, 1);
    GuiRun second(task, first.name);
    EXPECT_EQ(second.rc, 0);
    // Once the first process's block is in the area.
    EXPECT_TRUE(wait_until([&] { return bytes::load16le(first.area->rb_buffer) == RB_LIST_ENTRIES; }, 30));
    dt_rc = second.send(dt);
    co_free_int(task, second.area, "second");
    coi_term_task(task, 0);
  });
  Bytes ls = list_targets(handle);
  const uint16_t ls_rc = first.send(ls);
  second_process.join();

  EXPECT_TRUE(ls_rc == 0 || ls_rc == RB_NO_MORE) << ls_rc;
  EXPECT_EQ(bytes::load16le(ls.data()), RB_LIST_ENTRIES);
  EXPECT_EQ(listed_targets(ls), std::set<std::string>{kServer});
  EXPECT_EQ(dt_rc, 0);
  EXPECT_EQ(bytes::load16le(dt.data()), RB_DATE_TIME);
  EXPECT_GE(bytes::load16le(dt.data() + 28), 2000) << "the server's year";
  for (size_t i = 40; i < dt.size(); ++i) ASSERT_EQ(dt[i], 0x5A) << "past the block's length, at " << i;
  const std::string record = msg_test::read_file(records() / (std::string(first.name) + ".rec"));
  const size_t at_ls = record.find("block 3 'LS' length 29696 rc 0x"), at_dt = record.find("block 4 'DT' length 40 rc 0x0000");
  EXPECT_NE(at_ls, std::string::npos) << record.substr(0, 2000);
  EXPECT_NE(at_dt, std::string::npos);
  EXPECT_LT(at_ls, at_dt);
}

// The controls that set the area: a network-management call's area that
// the executor makes before it serves anything, with the command, its data
// and the logon request, as a GUI process finds it when it starts; the
// logon request in every area the executor attaches; and its end with the
// first block answered: that answer still comes back, and quit_all is set
// in every area when it does.
TEST_F(GuiLive, TheExecutorsAreaFieldsReachEveryRunAndItsEndComesWithTheAnswer) {
  GuiRun one(ctx_, 0x0000E001), two(ctx_, 0x0000E002);
  start_test_executor({&one, &two}, {"--nm", "6209:GUIT1", "--logon-request", "--end", "1"});
  char call_name[11];
  gi_area_name(static_cast<uint32_t>(exec_.pid()), call_name);
  GuiRun call(ctx_, call_name);
  ASSERT_EQ(call.rc, 0) << "no area " << call_name;
  EXPECT_EQ(gi_load(call.area->area_size), GI_AREA_SIZE);
  EXPECT_EQ(gi_load(call.area->nm_command), 6209u);
  EXPECT_STREQ(call.area->nm_data, "GUIT1");
  EXPECT_EQ(gi_load(call.area->logon_request), 1);
  for (GuiRun* run : {&one, &two}) {
    EXPECT_EQ(gi_load(run->area->nm_command), 0u) << run->name << ": a run the GUI made is no call";
    EXPECT_EQ(gi_load(run->area->logon_request), 1) << run->name;
  }
  Bytes dt = rb_blocks::block(RB_DATE_TIME, 40, 0, 0);
  EXPECT_EQ(one.send(dt), RB_XPORT_FAIL) << "answered: no session";
  EXPECT_EQ(gi_load(one.area->quit_all), 1) << "set before the answer was given";
  ASSERT_TRUE(wait_until([&] { return !exec_.running(); }, 30)) << "the executor ended";
  ASSERT_TRUE(wait_until([&] { return gi_load(two.area->quit_all) == 1; }, 30));
  uint16_t result = 0;
  EXPECT_EQ(gi_handoff(ctx_, &two.access, two.area, dt.data(), "CAT", &result), GiHandoff::quitting);
}

// What the executor's task sent to the server and got back for a logon and
// the end of the session, byte for byte as recorded (passwords blanked), is
// the checked-in golden recording: the installation and its clock are
// fixed, so any change in a block's bytes shows.
TEST_F(GuiLive, TheRecordingOfALogonIsTheGoldenOne) {
  ASSERT_TRUE(msg_test::hand_over_file(dir() / ".platform" / "platform.ini",
                                       "[drives]\nC=" + sandbox().string() + "\n[clock]\nnow = 1767225600\n"));
  fs::create_directories(records());
  GuiRun run(ctx_, 0x0000F001);
  start_test_executor({&run}, {"--record", records().string()});
  const uint32_t handle = run.logon(kAdmin, kAdminPwd);
  Bytes off = rb_blocks::block(RB_STOP_API, RB_COMMON_LEN, handle, 0);
  EXPECT_EQ(run.send(off), 0);
  const fs::path recorded = records() / "GI0000f001.rec";
  const std::string golden = msg_test::read_file(fs::path(KVX_GOLDEN_DIR) / "gui_logon.rec");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(msg_test::read_file(recorded), golden) << "diff " << recorded << " tests/golden/gui_logon.rec";
}

}  // namespace
