// The road of a GUI's request blocks to a real server: the test plays a
// GUI run's first process (it makes the area and hands off the blocks), the
// request executor kvxgiexec carries them through the request-block API in
// a task of its own, and the command line is the oracle of what the server
// holds.
#include <signal.h>

#include <gtest/gtest.h>

#include <set>

#include "mora/co/memory.h"
#include "mora/rb/rb_lists.h"
#include "tests/road.h"
#include "tests/support/rb_blocks.h"
#include "ui/gi_area.h"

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

Bytes list_targets(uint32_t handle) {
  Bytes ls = rb_blocks::block(RB_LIST_ENTRIES, kListLen, handle, 0);
  bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(ls.data() + RB_LS_COUNT, (kListLen - RB_LS_ENTRIES) / kShortTarget);
  bytes::store16le(ls.data() + RB_LS_TYPE, 4);
  bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, kShortTarget);
  return ls;
}

class GuiLive : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data() / "uicfg");
    msg_test::write_file(dir() / "qlon.cfg", config());
    ASSERT_EQ(run_tool("printf 'agent-pw\\n' | " + road::bin() + "/kvxtgtpw"), 0);
    ASSERT_EQ(run_tool(road::bin() + "/kvxdbini"), 0);
    ctx_ = co_init_task("guilive", 0, 1);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "GUIALL", {3, 3, 3, 3, 3, 3, 0, 1, 1}), 0);
    ASSERT_EQ(rb_blocks::put_profile(ctx_, "GUINONE", {0, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, kAdmin, kAdminPwd, "GUIALL", 3, true, {}), 0);
    ASSERT_EQ(rb_blocks::put_user(ctx_, kLow, kLowPwd, "GUINONE", 3, true, {}), 0);
    ::setenv("KVXUSER", kAdmin, 1);
    ::setenv("KVXPASSWORD", kAdminPwd, 1);
    ::setenv("LANG", "C.UTF-8", 1);
  }
  void TearDown() override {
    exec_.stop();
    if (ctx_) coi_term_task(ctx_, 0);
  }
  fs::path dir() const { return inst_.dir(); }
  fs::path data() const { return dir() / "data"; }
  std::string log() const { return msg_test::read_file(data() / "kvxlog"); }
  std::string config() const {
    return msg_test::config(std::string("WORKSTATION NAME: ") + kServer + "\nFILE PATH: " + data().string() +
                            "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS\nTCP/IP PORT: " +
                            std::to_string(20000 + ::getpid() % 12000) + "\nSERVER: " + kServer +
                            " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: GUINET\n");
  }
  int run_tool(const std::string& command) const {
    return std::system((command + " >" + (dir() / "tool.out").string() + " 2>&1").c_str());
  }
  void start_executor(const std::vector<GuiRun*>& runs) {
    ASSERT_EQ(exec_.start(road::bin() + "/kvxgiexec"), 0);
    ASSERT_TRUE(wait_until(
        [&] {
          for (GuiRun* r : runs)
            if (gi_load(r->area->executor_pid) != static_cast<uint32_t>(exec_.pid())) return false;
          return true;
        },
        30));
  }

  plat::TestInstall inst_;
  CO_CTX ctx_ = nullptr;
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
  std::set<std::string> listed;
  const uint16_t n = bytes::load16le(ls.data() + RB_LS_COUNT);
  for (uint16_t i = 0; i < n; ++i) listed.insert(rb_blocks::text(ls, RB_LS_ENTRIES + i * kShortTarget, 64));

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

}  // namespace
