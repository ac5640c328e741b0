// User-interface count, machine identity and timers, in a task of a test
// installation of its own.
#include "mora/co/ident.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/tests/co_testenv.h"
#include "tests/support/test_clock.h"

namespace {

// Runs a task in a private installation and checks what it reports about itself and its machine:
// the count of user interfaces, configuration paths, network type, host and user names, and
// timers. SetUp writes the configuration, starts the task and stores its file path, which route()
// then uses to place a routing table where co_get_nwtype looks for it. The administrator rule at
// the end needs no task and stands outside the fixture.
class Ident : public ::testing::Test {
 protected:
  void SetUp() override {
    // Written before the task starts, so the limit of two is in place when it initializes.
    co_test::write_file(inst.dir() / "qlon.cfg", std::string(co_test::kBaseCfg) + "MAX USER INTERFACES: 2\n");
    ctx = co_init_task("identtest", 0, 1);
    // The paths test expects this user in the names of the interface files.
    std::strcpy(co_tcb(ctx)->user, "ADMIN");
    co_get_qlon_path(ctx, file_path, nullptr);
  }
  void TearDown() override { coi_term_task(ctx, 0); }
  void route(const std::string& text) {
    // The stored path already ends in '/', so the directory name is simply appended.
    std::filesystem::create_directories(std::string(file_path) + "db");
    co_test::write_file(std::string(file_path) + "db/routetab", text);
  }
  // Constructed before SetUp and destroyed after TearDown, so the directory exists for as long as
  // the task runs.
  co_test::Install inst;
  CO_CTX ctx = nullptr;
  char file_path[256] = "";
};

TEST_F(Ident, UserInterfaceCountStopsAtTheLimit) {
  EXPECT_EQ(co_add_ui(ctx), 0);
  EXPECT_EQ(co_add_ui(ctx), 0);
  EXPECT_EQ(co_add_ui(ctx), CO_RC_UI_LIMIT);
  // Refused calls must not raise the count. After two refusals a single co_del_ui is enough to let
  // one more in.
  EXPECT_EQ(co_add_ui(ctx), CO_RC_UI_LIMIT);
  co_del_ui(ctx);
  EXPECT_EQ(co_add_ui(ctx), 0);
  EXPECT_EQ(co_add_ui(ctx), CO_RC_UI_LIMIT);
  // Two removals match the two interfaces still counted.
  co_del_ui(ctx);
  co_del_ui(ctx);
}

TEST_F(Ident, PathsUnderFilePath) {
  std::string fp = file_path;
  ASSERT_FALSE(fp.empty());
  EXPECT_EQ(fp.back(), '/');
  // Starts non-empty to show that the call sets it to an empty string.
  char second[8] = "x";
  char p[256];
  co_get_qlon_path(ctx, p, second);
  EXPECT_EQ(std::string(p), fp);
  EXPECT_STREQ(second, "");
  co_get_uicfg(ctx, p, 1);
  EXPECT_EQ(std::string(p), fp + "uicfg/ADMIN.gui");
  co_get_uicfg(ctx, p, 0);
  EXPECT_EQ(std::string(p), fp + "uicfg/ADMIN.cli");
}

TEST_F(Ident, NetworkTypeFromTheRoutingTable) {
  struct Row {
    const char* text;
    uint16_t rc;
    uint16_t type;
  } rows[] = {
      {"NETWORK PROTOCOL:     TCP/IP\nROUTE x\n", 0, CO_NW_TCPIP},
      {"NETWORK PROTOCOL: APPC\n", 0, CO_NW_APPC},
      {"NETWORK PROTOCOL:\tBOTH   \n", 0, CO_NW_BOTH},
      {"NETWORK PROTOCOL: TCP/IP", 0, CO_NW_TCPIP},       // no line end
      {"NETWORK PROTOCOL: NBI\n", DBE_NOT_FOUND, 0},
      {"NETWORK PROTOCOL: tcp/ip\n", DBE_NOT_FOUND, 0},  // exact
      {"NETWORK PROTOCOL:\n", DBE_NOT_FOUND, 0},         // no value
      {"NETWORK PROTOCOL TCP/IP\n", DBE_NOT_FOUND, 0},   // no colon
      {"ROUTE x\nROUTE y\n", 0, 0},                      // no such line
      // Only the first 70 bytes count.
      {"# a comment line that is long enough to push the keyword out of reach\nNETWORK PROTOCOL: APPC\n", 0,
       0},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.text);
    route(r.text);
    // 99 is no valid answer, so a 0 shows that the type is written on failure too. A table without
    // the keyword returns 0 with type 0, while a keyword with an unknown value returns
    // DBE_NOT_FOUND.
    uint16_t type = 99;
    EXPECT_EQ(co_get_nwtype(ctx, &type), r.rc);
    EXPECT_EQ(type, r.type);
  }
  std::filesystem::remove(std::string(file_path) + "db/routetab");
  uint16_t type = 99;
  EXPECT_EQ(co_get_nwtype(ctx, &type), DBE_NOT_FOUND);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(co_tcb(ctx)->task_file, nullptr);  // the table is closed again
}

TEST_F(Ident, MachineIdentity) {
  char host[256];
  ASSERT_EQ(co_gethostname(host, sizeof host), 0);
  char real[256];
  ASSERT_EQ(gethostname(real, sizeof real), 0);
  std::string expect = real;
  // Only the part before the first dot is expected; without a dot find() returns npos and the
  // whole name stays.
  expect = expect.substr(0, expect.find('.'));
  EXPECT_EQ(std::string(host), expect);
  // One byte has room for the terminator only; the call still succeeds and yields an empty name.
  char tiny[1] = {'x'};
  EXPECT_EQ(co_gethostname(tiny, sizeof tiny), 0);
  EXPECT_EQ(tiny[0], 0);

  char user[16];
  ASSERT_EQ(co_get_os_user(ctx, user), 0);
  EXPECT_STREQ(user, getpwuid(geteuid())->pw_name);
  EXPECT_EQ(co_get_ipaddr(ctx), 0);
  EXPECT_EQ(co_extend_jfs(ctx), CO_RC_NOT_EXTENDED);
  EXPECT_EQ(co_chk_empty_drv(ctx), 0);
}

#ifdef KVX_TEST_FLAVOUR
// The timers read the installation's clock: a test moves a retry or start
// timer past its expiry by moving the fixed clock, without waiting.
TEST_F(Ident, TimersFollowTheInstallationClock) {
  auto fix = [&](int64_t now) { ASSERT_EQ(kvx_test::set_clock(inst.dir(), now), 0); };
  fix(1'700'000'000);
  const uint32_t expiry = co_start_timer(ctx, 30);
  EXPECT_EQ(expiry, 1'700'000'030u);
  // The timer runs out only after its expiry second: at 1'700'000'030 it still holds, one second
  // later it has expired.
  const std::pair<int64_t, uint16_t> cases[] = {{1'700'000'000, 0}, {1'700'000'030, 0}, {1'700'000'031, 1}};
  for (const auto& [now, expired] : cases) {
    fix(now);
    EXPECT_EQ(co_test_timer(ctx, expiry), expired) << now;
  }
}
#endif

// The command line's administrator commands and the API server's session
// check share this one rule.
TEST(OsAdmin, TheAdministratorIsTheAccountOfUidZero) {
  // Names are compared exactly, including case, so "ROOT" and "administrator" fail.
  const std::pair<const char*, bool> cases[] = {
      {"Administrator", true}, {"root", true},   {"administrator", false},
      {"ROOT", false},         {"nobody", false}, {"", false},
  };
  for (const auto& [name, admin] : cases) EXPECT_EQ(co_is_os_admin(name), admin) << name;
}

}  // namespace
