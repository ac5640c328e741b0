// The change-file flag checks of install requests, through vl_validate with
// each check's flag: change files on disk whose envelopes carry the flags,
// catalogued, with CM status records on the fixture's target "ag1".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mora/cc/tests/cf_samples.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/vl/tests/vl_testenv.h"

namespace {

using vl_test::put_text;
using vl_test::VlTest;

// Each test installs the first file, and the second goes along as its corequisite when the test
// asks for it. Putting a flag on the second alone shows whether a check looks beyond the request's
// main file.
constexpr const char* kMain = "ACME.TOOL.REF.V1";
constexpr const char* kCoreq = "ACME.LIB.REF.V1";
// The first two go to VL_OPT_REMOVABILITY and the last two to VL_OPT_DISK_AREA. The same number
// therefore means different things: 48 is "not removable" in one field and "service area" in the
// other.
constexpr uint16_t kRemovable = 16, kNotRemovable = 48, kActiveArea = 32, kServiceArea = 48;

// Fixture with one configured target and two catalogued change files that carry no flags. A test
// rewrites the file it is about with change_file, builds a request with install and runs a chosen
// check through validate.
class CfFlags : public VlTest {
 protected:
  void SetUp() override {
    VlTest::SetUp();
    // A skip raised in the base SetUp ends only that function, so without this return the lines
    // below would run on an environment that was not set up.
    if (IsSkipped()) return;
    target("ag1");
    change_file(kMain, 0);
    change_file(kCoreq, 0);
  }

  // A change file on disk carrying `flags`, catalogued under `name`.
  void change_file(const std::string& name, uint16_t flags) {
    cf::Envelope e;
    e.global_name = name;
    e.flags = flags;
    // The path depends on the name alone, so calling this again for the same name rewrites the
    // same file. The tests rely on that to change the flags of a file from SetUp.
    const std::string path = (dir() / (name + ".cf")).string();
    cf::write(path, e.image());
    catalog(name, 0, CLASS_SOFTWARE, path);
  }

  // An install of kMain (with kCoreq when asked) on "ag1" with the given
  // removability and disk-area options, and no schedule of its own: the
  // window starts at the schedule date and time and has no end.
  std::unique_ptr<QUEUE_ENTRY> install(uint16_t removability, uint16_t area, bool coreq = false) {
    auto q = request(Q_INSTALL_REQ, "ag1", kMain);
    if (coreq) set_coreqs(*q, {kCoreq});
    // The options are 16-bit little-endian values at byte offsets inside type_data, so they are
    // stored bytewise and not through a struct member.
    co::bytes::store16le(q->type_data + VL_OPT_REMOVABILITY, removability);
    co::bytes::store16le(q->type_data + VL_OPT_DISK_AREA, area);
    q->sched_date_time = {day(0), {10, 0, 0, 0}};
    q->exec_time_wnd.notbef = q->sched_date_time;
    // "No end" is spelled out in both the date and the time. A test that sets only the time, as
    // the window_end row does, already gives the window an end.
    q->exec_time_wnd.notaft = {{CO_NO_YEAR, 0xFF, 0xFF}, {CO_NO_HOUR, CO_NO_HOUR, CO_NO_HOUR, 0}};
    return q;
  }
  // Today moved by `days`.
  mrx_date day(int days) {
    mrx_date today{};
    mrx_time now{};
    co_date_time(ctx(), &today, &now);
    // The move is made on a day number and then split again, so a step of -1 on the first of a
    // month lands in the month before.
    const int32_t n = co_add_to_date(ctx(), co_new_date(ctx(), today.year, today.month, today.day), 0, 0, days);
    return {static_cast<uint16_t>(co_year(ctx(), n)), static_cast<uint8_t>(co_month(ctx(), n)),
            static_cast<uint8_t>(co_day(ctx(), n))};
  }
};

TEST_F(CfFlags, EachFlagRefusesTheInstallOptionsItForbids) {
  enum Sched { none, yesterday, today, window_end };
  struct Case {
    const char* what;
    uint16_t flags;
    uint16_t removability, area;
    Sched sched;
    uint32_t sense;  // 0: passes
    const char* msg;
  };
  // Each flag has at least one row that passes and one that is refused, so a check that refused or
  // accepted everything would fail here.
  const Case cases[] = {
      {"not removable, installed not removably", CF_FLAG_NOT_REMOVABLE, kNotRemovable, kActiveArea, none, 0, ""},
      {"not removable, installed removably", CF_FLAG_NOT_REMOVABLE, kRemovable, kActiveArea, none,
       VL_SENSE_NOT_REMOVABLE, "KVXVL043E"},
      {"not removable, option 32", CF_FLAG_NOT_REMOVABLE, 32, kActiveArea, none, VL_SENSE_NOT_REMOVABLE, "KVXVL043E"},
      {"not activable, active area", CF_FLAG_NOT_ACTIVABLE, kRemovable, kActiveArea, none, 0, ""},
      {"not activable, service area", CF_FLAG_NOT_ACTIVABLE, kRemovable, kServiceArea, none, VL_SENSE_NOT_ACTIVABLE,
       "KVXVL044E"},
      {"history reset, active area", CF_FLAG_SW_HISTORY_RESET, kRemovable, kActiveArea, none, 0, ""},
      {"history reset, service area", CF_FLAG_SW_HISTORY_RESET, kRemovable, kServiceArea, none, VL_SENSE_HISTORY_AREA,
       "KVXVL048E"},
      {"interactive, neither schedule nor window", CF_FLAG_INTERACTIVE, kRemovable, kActiveArea, none, 0, ""},
      {"interactive, explicit schedule yesterday", CF_FLAG_INTERACTIVE, kRemovable, kActiveArea, yesterday, 0, ""},
      {"interactive, explicit schedule today", CF_FLAG_INTERACTIVE, kRemovable, kActiveArea, today,
       VL_SENSE_INTERACTIVE, "KVXVL045E"},
      {"interactive, window with an end time", CF_FLAG_INTERACTIVE, kRemovable, kActiveArea, window_end,
       VL_SENSE_INTERACTIVE, "KVXVL045E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    change_file(kCoreq, c.flags);  // the corequisite carries the flag
    auto q = install(c.removability, c.area, true);
    if (c.sched == yesterday || c.sched == today) {
      // The date alone does not count as a schedule: install() already sets today's date, and the
      // "none" rows pass with it. With this mark, today (0) is refused for an interactive file and
      // yesterday (-1) passes.
      q->flags |= VL_EXPLICIT_SCHEDULE;
      q->sched_date_time.date = day(c.sched == yesterday ? -1 : 0);
    }
    if (c.sched == window_end) q->exec_time_wnd.notaft.time = {18, 0, 0, 0};
    // Several rows expect the same message, such as KVXVL043E twice, so the search must start
    // behind what earlier rows logged.
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_FILE_SIGN);
    EXPECT_EQ(o.result, c.sense ? VL_CHK_FILE_SIGN : 0u);
    EXPECT_EQ(o.sense, c.sense);
    if (c.sense) {
      // The refusal names the request's file, whichever file carried the flag.
      EXPECT_TRUE(logged(std::string(c.msg) + ": A change file of the install request for " + kMain, from)) << log();
    }
  }
}

TEST_F(CfFlags, OnlyInstallsAreHeldToTheFlags) {
  change_file(kMain, CF_FLAG_NOT_REMOVABLE | CF_FLAG_SW_HISTORY_RESET | CF_FLAG_AUTHORIZE_ALL);
  put_cms("ag1", kMain, CM_I_R_ACTIVE);
  // The target has no configuration and the main file carries three flags, so an install would be
  // refused here. The request passes because of its type, and the zero read count below shows that
  // no change file was opened for it.
  auto q = request(Q_REMOVE_REQ, "nope", kMain);
  reset_counts();
  EXPECT_EQ(validate(*q, VL_CHK_FILE_SIGN | VL_CHK_HSTRY_RST | VL_CHK_CF_FLAGS).result, 0u);
  EXPECT_EQ(vl_read_counts().cf, 0u);
  EXPECT_EQ(q->history_reset, 0);
}

// The history reset: a flag on any file marks the whole request, and no file
// of the target may be in an intermediate state.
TEST_F(CfFlags, AHistoryResetNeedsATargetWithoutIntermediateStates) {
  change_file(kCoreq, CF_FLAG_SW_HISTORY_RESET);
  struct Case {
    uint8_t state;
    bool refused;
  };
  const Case cases[] = {
      {CM_I_NR_ACTIVE, false}, {CM_I_NR_REBOOT, false}, {CM_DISTRIBUTED, false}, {CM_I_R_ACTIVE, true},
      {CM_I_R_REBOOT, true},   {CM_INSTALL_IP, true},   {CM_UI_INACTIVE, true},
  };
  // This file is not part of the request. Its status still decides the outcome, since the check
  // covers whatever the target holds.
  catalog("ACME.OTHER.REF.V1");
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    put_cms("ag1", "ACME.OTHER.REF.V1", c.state);
    auto q = install(kRemovable, kActiveArea, true);
    const size_t from = log_size();
    const Outcome o = validate(*q, VL_CHK_HSTRY_RST);
    EXPECT_EQ(o.result, c.refused ? VL_CHK_HSTRY_RST : 0u);
    // A refused request must not keep the reset mark; it is set only when the check passes.
    EXPECT_EQ(q->history_reset, c.refused ? 0 : 1);
    if (c.refused) {
      EXPECT_EQ(o.sense, VL_SENSE_HISTORY_STATE);
      EXPECT_TRUE(logged("KVXVL047E: The install request resets the software history of ag1", from)) << log();
    }
  }
  // The other file is still in CM_UI_INACTIVE from the last row, which was refused. With the flag
  // gone the same state no longer matters, and no mark is set.
  change_file(kCoreq, 0);
  auto plain = install(kRemovable, kActiveArea, true);
  EXPECT_EQ(validate(*plain, VL_CHK_HSTRY_RST).result, 0u);
  EXPECT_EQ(plain->history_reset, 0);
}

// Only the target's own statuses count: another target's intermediate state,
// a status taken away again and a target without any status block nothing.
TEST_F(CfFlags, AHistoryResetReadsOnlyTheTargetsOwnStatuses) {
  change_file(kCoreq, CF_FLAG_SW_HISTORY_RESET);
  target("ag2");
  target("ag3");
  catalog("ACME.OTHER.REF.V1");
  catalog("ACME.THIRD.REF.V1");
  put_cms("ag2", "ACME.OTHER.REF.V1", CM_I_R_ACTIVE);
  put_cms("ag1", "ACME.OTHER.REF.V1", CM_INSTALL_IP);
  put_cms("ag1", "ACME.THIRD.REF.V1", CM_I_NR_ACTIVE);
  dc_glob g;
  ASSERT_EQ(co_dot_to_glob(ctx(), &g, "ACME.OTHER.REF.V1"), 0);
  // The key holds a pointer to g, so g must stay alive until db_del returns. Only the record of
  // ag1 is deleted; the one of ag2 for the same file is needed at the end.
  CMS_KEY key{"ag1", &g};
  ASSERT_EQ(db_del(ctx(), DB_CMS, 2, &key), 0);
  for (const char* t : {"ag1", "ag3"}) {
    SCOPED_TRACE(t);
    auto q = install(kRemovable, kActiveArea, true);
    put_text(q->destination, t);
    EXPECT_EQ(validate(*q, VL_CHK_HSTRY_RST).result, 0u);
    EXPECT_EQ(q->history_reset, 1);
  }
  // Counter-check: the status that did not disturb ag1 and ag3 does refuse the request once ag2 is
  // the destination.
  auto q = install(kRemovable, kActiveArea, true);
  put_text(q->destination, "ag2");
  EXPECT_EQ(validate(*q, VL_CHK_HSTRY_RST).result, VL_CHK_HSTRY_RST);
}

TEST_F(CfFlags, FilesToAuthorizeNeedTheTargetsConfiguration) {
  // This is the live base configuration, changed in place for each row. The setting is put back to
  // 0 after the loop so that it does not carry over.
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx(), 1));
  struct Case {
    uint16_t flags;
    uint8_t setting;
    const char* dest;
    uint32_t result;
    const char* msg;  // null: nothing logged
  };
  const Case cases[] = {
      {CF_FLAG_AUTHORIZE_ALL, 0, "ag1", 0, nullptr},
      {0, 1, "ag1", 0, nullptr},
      {0, 0, "nope", 0, nullptr},  // nothing to authorize: the target is not read
      {0, 1, "nope", VL_CHK_CF_FLAGS, "KVXVL012W"},
      {CF_FLAG_AUTHORIZE_ALL, 0, "nope", VL_CHK_CF_FLAGS, "KVXVL012W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dest) + " setting " + std::to_string(c.setting));
    change_file(kMain, c.flags);
    cfg->authorize = c.setting;
    auto q = request(Q_INSTALL_REQ, c.dest, kMain);
    const size_t from = log_size();
    reset_counts();
    EXPECT_EQ(validate(*q, VL_CHK_CF_FLAGS).result, c.result);
    // The configuration is read once when the flag or the setting asks for authorization, and not
    // at all otherwise. A failed lookup counts too: setting 1 with "nope" gives 1, while 0 and 0
    // with "nope" gives 0.
    EXPECT_EQ(vl_read_counts().tgtcfg, c.flags || c.setting ? 1u : 0u);
    if (c.msg) { EXPECT_TRUE(logged(c.msg, from)) << log(); }
  }
  cfg->authorize = 0;
}

// Calls auth_cfflags directly, without a request. The database's not-found code comes back as the
// result, and the type text passed in becomes part of the logged message.
TEST_F(CfFlags, AuthorizingToATargetWithoutRecordIsRefusedAndLogged) {
  const size_t from = log_size();
  dc_glob name;
  ASSERT_EQ(co_dot_to_glob(ctx(), &name, kMain), 0);
  EXPECT_EQ(auth_cfflags(ctx(), &name, "ag1", "install request"), 0);
  EXPECT_EQ(auth_cfflags(ctx(), &name, "gone", "install request"), DBE_NOT_FOUND);
  EXPECT_TRUE(logged("KVXVL050E: The install request cannot authorize " + std::string(kMain) + " to gone", from))
      << log();
}

}  // namespace
