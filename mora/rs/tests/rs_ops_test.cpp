// The operations around the state machine, on a real database: pending
// status of requests, authorization, activation, the reboot list, the
// software history reset, distribution states and the check of a report.
#include <map>
#include <tuple>

#include "mora/co/memory.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_request.h"
#include "mora/fs/kvxfs.h"
#include "platform/fault.h"
#include "rs_testenv.h"

using namespace rs_test;

namespace {


class RsOps : public RsTest {
 protected:
  void SetUp() override {
    RsTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it must be tested here before
    // family() uses the database.
    if (IsSkipped()) return;
    family();
  }
  // Sends the entry through rs_request with togen 5/1 unless told otherwise. The result starts at
  // 99, so a call that never sets it is noticed, and each call must leave the lock free.
  uint16_t request(Entry& e, uint16_t when, uint16_t token = 5) {
    togen tg{};
    tg.token = token;
    tg.gen = 1;
    uint16_t result = 99;
    rs_request(ctx(), e.q(), e.len, &tg, when, &handle_, &result);
    EXPECT_EQ(handle_.locked, 0);
    return result;
  }
  // Turns a report entry into a locally made request. Corequisite names start at byte 1920 of a
  // request, and 0xFF ends them, so 0xFF right there means an empty list.
  std::unique_ptr<Entry> req(uint16_t type, const std::string& target, const std::string& cf) {
    auto e = report(type, target, cf);
    e->q()->category = QE_REQUEST;
    e->q()->local_origin = 1;
    e->buf[1920] = 0xFF;
    return e;
  }
};

TEST_F(RsOps, PendingStatusByRequestTypeTimeAndTarget) {
  struct Case {
    uint16_t type;
    uint16_t when;
    const char* target;
    int old_state;  // -1: no record
    int state;      // -1: still no record
    uint8_t last_request;
  };
  // The outcome depends on the type, the moment and whether the target is local (ag1) or remote
  // (rem1). An install at schedule time leaves ag1 without a record, but gives rem1 one with
  // CM_NONE and RS_LR_INSTALL. At dispatch, ag1 gets CM_INSTALL_IP. A level that is already active
  // keeps its state in each row; at most last_request changes.
  const Case cases[] = {
      {Q_INSTALL_REQ, RS_AT_DISPATCH, "ag1", -1, CM_INSTALL_IP, RS_LR_INSTALL},
      {Q_INSTALL_REQ, RS_AT_SCHEDULE, "ag1", -1, -1, 0},
      {Q_INSTALL_REQ, RS_AT_SCHEDULE, "rem1", -1, CM_NONE, RS_LR_INSTALL},
      {Q_INSTALL_REQ, RS_AT_DISPATCH, "rem1", CM_I_R_ACTIVE, CM_I_R_ACTIVE, RS_LR_INSTALL},
      {Q_REMOVE_REQ, RS_AT_DISPATCH, "ag1", -1, -1, 0},
      {Q_REMOVE_REQ, RS_AT_DISPATCH, "ag1", CM_I_R_ACTIVE, CM_I_R_ACTIVE, RS_LR_REMOVE},
      {Q_ACCEPT_REQ, RS_AT_SUBMIT, "rem1", -1, CM_NONE, RS_LR_ACCEPT},
      {Q_ACCEPT_REQ, RS_AT_SUBMIT, "ag1", CM_I_R_ACTIVE, CM_I_R_ACTIVE, 0},
      {QE_TYPE_STORE, RS_AT_SUBMIT, "ag1", -1, CM_DIST_PEND, 0},
      {QE_TYPE_STORE, RS_AT_DISPATCH, "ag1", CM_I_R_ACTIVE, CM_I_R_ACTIVE, 0},
      {Q_SINITIATE_REQ, RS_AT_DISPATCH, "ag1", CM_NONE, CM_DIST_PEND, 0},
      {Q_SINSTALL_REQ, RS_AT_SCHEDULE, "rem1", -1, CM_DIST_PEND, 0},
      {Q_SINSTALL_REQ, RS_AT_DISPATCH, "ag1", -1, -1, 0},
      {Q_ACTIVATE_REQ, RS_AT_DISPATCH, "ag1", -1, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.when) + " on " + c.target);
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, kFix), 0);
    // The cases share one target and file, so the record left by the case before must go. The
    // result is not checked, because there may be none to delete.
    rs_cms_delete(ctx(), c.target, &g);
    if (c.old_state >= 0) cms(c.target, kFix, static_cast<uint8_t>(c.old_state));
    auto e = req(c.type, c.target, kFix);
    EXPECT_EQ(request(*e, c.when), RS_DONE);
    Got got = get(c.target, kFix);
    // An assertion here ends the whole loop, not just the case. With state -1 a missing record is
    // the expected outcome, and there is nothing further to compare.
    ASSERT_EQ(got.found, c.state >= 0);
    if (!got.found) continue;
    // The low four bits hold the state; the mask drops flags such as CM_FLAG_AUTHORIZED.
    EXPECT_EQ(got.state() & 0x0F, c.state);
    EXPECT_EQ(got.rec.d.last_request, c.last_request);
    // Types that expect last_request 0 have no expected last_status, so it is compared only where
    // a request is recorded.
    if (c.last_request) {
      EXPECT_EQ(got.rec.d.last_status, RS_LS_REQUESTED);
    }
  }
}

TEST_F(RsOps, AnInstallDispatchedWithCorequisitesMarksThemAll) {
  auto e = req(Q_INSTALL_REQ, "ag1", kRef);
  // One corequisite name takes the place of the end marker that req() put at 1920, and the marker
  // moves to just behind it.
  e->set_glob(ctx(), 1920, kOther);
  e->buf[1920 + sizeof(dc_glob)] = 0xFF;
  // The superuser mark is what adds CM_FLAG_AUTHORIZED to the state expected below, for the
  // corequisite as well as the primary file.
  e->q()->superuser = 1;
  EXPECT_EQ(request(*e, RS_AT_DISPATCH), RS_DONE);
  for (const char* cf : {kRef, kOther}) {
    Got g = get("ag1", cf);
    EXPECT_EQ(g.state(), CM_INSTALL_IP | CM_FLAG_AUTHORIZED) << cf;
    EXPECT_EQ(g.rec.d.last_status, RS_LS_REQUESTED) << cf;
  }
}

TEST_F(RsOps, AnUninstallRequestMarksTheInstalledLevelsOfTheFamily) {
  cms("ag1", kFix, CM_I_R_ACTIVE);
  cms("ag1", kUpd, CM_UI_INACTIVE);
  cms("ag1", kRef, CM_I_NR_ACTIVE);
  // The name stops at the family, without a level, so the request reaches the records of its
  // levels and not one exact file.
  auto e = req(Q_UNINSTALL_REQ, "ag1", "APP.PKG");
  EXPECT_EQ(request(*e, RS_AT_DISPATCH), RS_DONE);
  EXPECT_EQ(get("ag1", kFix).rec.d.last_request, RS_LR_UNINSTALL);
  EXPECT_EQ(get("ag1", kRef).rec.d.last_request, RS_LR_UNINSTALL);
  EXPECT_EQ(get("ag1", kUpd).rec.d.last_request, 0) << "an uninstalled level is left";
}

TEST_F(RsOps, RequestTargetsAndEntriesWithoutThem) {
  // An empty target and an unknown one end differently: the first is a failure with a point code,
  // the second gives RS_NO_TARGET and a warning.
  auto none = req(Q_INSTALL_REQ, "", kFix);
  EXPECT_EQ(request(*none, RS_AT_DISPATCH), RS_FAILED);
  // The trailing blank in the text keeps point 8 from matching point 80 or 108.
  EXPECT_TRUE(logged("point 8 "));
  auto unknown = req(Q_INSTALL_REQ, "nosuch", kFix);
  EXPECT_EQ(request(*unknown, RS_AT_DISPATCH), RS_NO_TARGET);
  EXPECT_TRUE(logged("KVXRS016W"));
  // Type 39 is done without its target being needed, so the unknown name does no harm.
  auto open = req(39, "nosuch", kFix);
  EXPECT_EQ(request(*open, RS_AT_DISPATCH), RS_DONE);
}

TEST_F(RsOps, AuthorizeAndUnauthorizeAPattern) {
  // No level has a record yet, so authorizing creates one for each match, holding the flag alone.
  // kOther does not match the pattern and gets none.
  auto auth = req(Q_AUTHORIZE_REQ, "ag1", "APP.PKG.*");
  uint16_t result = 99;
  rs_update_auth(ctx(), auth->q(), auth->len, &handle_, &result);
  EXPECT_EQ(result, RS_DONE);
  for (const char* cf : {kFix, kUpd, kRef}) EXPECT_EQ(get("ag1", cf).state(), CM_FLAG_AUTHORIZED) << cf;
  EXPECT_EQ(count("KVXRS015I"), 3u);
  EXPECT_FALSE(get("ag1", kOther).found);

  // Unauthorize stops at the first entry without a record.
  dc_glob fix;
  // kFix is listed first, so removing its record makes unauthorize stop before it reaches kRef.
  // The call still reports RS_DONE.
  ASSERT_EQ(co_dot_to_glob(ctx(), &fix, kFix), 0);
  rs_cms_delete(ctx(), "ag1", &fix);
  auto un = req(Q_UNAUTHORIZE_REQ, "ag1", "APP.PKG.*");
  rs_update_auth(ctx(), un->q(), un->len, &handle_, &result);
  EXPECT_EQ(result, RS_DONE);
  EXPECT_EQ(get("ag1", kRef).state(), CM_FLAG_AUTHORIZED) << "listed after the missing one: untouched";

  // A remote target: a request changes nothing, nor a failed report.
  auto remote = req(Q_AUTHORIZE_REQ, "rem1", "APP.PKG.*");
  rs_update_auth(ctx(), remote->q(), remote->len, &handle_, &result);
  auto failed = report(Q_AUTHORIZE_RPT, "rem1", "APP.PKG.*");
  status(*failed, 1);
  rs_update_auth(ctx(), failed->q(), failed->len, &handle_, &result);
  EXPECT_FALSE(get("rem1", kFix).found);
  EXPECT_EQ(handle_.locked, 0);
}

TEST_F(RsOps, ActivationMakesInactiveLevelsActive) {
  // Three inactive states and one active one. kRef waits for a removal to take effect, so
  // activation takes it to CM_NONE rather than to an active state.
  const std::pair<const char*, uint8_t> before[] = {{kFix, CM_I_R_INACTIVE}, {kUpd, CM_I_NR_INACTIVE},
                                                    {kRef, CM_R_INACTIVE}, {kOther, CM_I_R_ACTIVE}};
  for (auto [cf, s] : before) cms("ag1", cf, s);
  // The report names kFix only, yet the other inactive levels on ag1 follow it.
  auto e = report(Q_ACTIVATE_RPT, "ag1", kFix);
  EXPECT_EQ(apply(*e), RS_DONE);
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_ACTIVE);
  EXPECT_EQ(get("ag1", kUpd).state(), CM_I_NR_ACTIVE);
  EXPECT_EQ(get("ag1", kRef).state(), CM_NONE);
  EXPECT_EQ(get("ag1", kRef).rec.d.last_request, RS_LR_ACTIVATE);
  EXPECT_EQ(get("ag1", kOther).rec.d.last_request, 0) << "an active level is not written";

  // The record is put back to inactive, because the first report has just made it active.
  cms("ag1", kFix, CM_I_R_INACTIVE);
  auto failed = report(Q_ACTIVATE_RPT, "ag1", kFix);
  status(*failed, 2, 1);
  // Token 8 sets this report apart from the first, which went in with 7: a togen equal to the
  // stored one counts as already applied. The failure keeps the level inactive and adds the error
  // flag.
  EXPECT_EQ(apply(*failed, 8), RS_DONE);
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_INACTIVE | CM_FLAG_ERROR);
  EXPECT_EQ(get("ag1", kFix).rec.d.last_status, RS_LS_FAILED);
}

TEST_F(RsOps, RebootListAndItsRefusals) {
  cms("ag1", kFix, CM_I_R_REBOOT);
  cms("ag1", kUpd, CM_I_R_REBOOT);
  cms("ag1", kRef, CM_I_NR_REBOOT);
  cms("ag1", kOther, CM_I_R_ACTIVE);
  // rs_cm_reboot gets no lock handle. It hands back a list of the levels waiting for a reboot with
  // the state each should take, and the caller acts on it.
  auto e = report(Q_REBOOT_COMP, "ag1", kFix);
  RS_REBOOT_LIST* list = nullptr;
  uint16_t result = 99;
  rs_cm_reboot(ctx(), e->q(), &list, nullptr, &result);
  EXPECT_EQ(result, RS_DONE);
  // The loop below reads through the pointer, so a missing list has to end the test here.
  ASSERT_NE(list, nullptr);
  // A map makes the comparison independent of the order of the list.
  std::map<std::string, int> got;
  for (uint32_t i = 0; i < list->count; ++i) {
    char dotted[80];
    got[co_glob_to_dot(ctx(), dotted, reinterpret_cast<const dc_glob*>(list->elem[i].glob))] =
        list->elem[i].new_state;
  }
  // The list belongs to the caller, which must free it.
  co_free_int(ctx(), list, "test");
  // The two removable levels go to 2 and the non-removable one to 3. kOther is already active and
  // is not listed.
  EXPECT_EQ(got, (std::map<std::string, int>{{kFix, 2}, {kUpd, 2}, {kRef, 3}}));

  struct Case {
    const char* what;
    uint16_t type;
    const char* target;
    uint16_t status;
    uint16_t result;
    const char* message;
  };
  // A failed report is not an error of the call: it gives RS_DONE with a warning and no list. A
  // missing target or a wrong type gives RS_FAILED.
  const Case cases[] = {{"failed report", Q_REBOOT_COMP, "ag1", 1, RS_DONE, "KVXRS019W"},
                        {"no target", Q_REBOOT_COMP, "", 0, RS_FAILED, "KVXRS018E"},
                        {"wrong type", Q_INSTALL_RPT, "ag1", 0, RS_FAILED, "KVXRS017E"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = report(c.type, c.target, kFix);
    status(*bad, c.status);
    // The pointer still holds the freed list from above, so it must be cleared before the check
    // for nullptr means anything.
    list = nullptr;
    rs_cm_reboot(ctx(), bad->q(), &list, nullptr, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(logged(c.message));
  }
}

TEST_F(RsOps, TheAgentsRebootMakesItsOwnRebootPendingLevelsActive) {
  cms("ag1", kFix, CM_I_R_REBOOT | CM_FLAG_ERROR);
  cms("ag1", kRef, CM_I_NR_REBOOT);
  cms("ag1", kOther, CM_I_R_INACTIVE);
  cms("rem1", kUpd, CM_I_R_REBOOT);
  auto e = report(Q_REBOOT_COMP, "ag1", kFix);
  uint16_t result = 99;
  // Unlike rs_cm_reboot, this call takes the lock handle and writes the new states to the records
  // itself.
  rs_mobc_cm_reboot(ctx(), e->q(), &handle_, &result);
  EXPECT_EQ(result, RS_DONE) << log();
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_ACTIVE | CM_FLAG_ERROR) << "only the state changes";
  EXPECT_EQ(get("ag1", kRef).state(), CM_I_NR_ACTIVE);
  EXPECT_EQ(get("ag1", kOther).state(), CM_I_R_INACTIVE) << "not waiting for a reboot";
  EXPECT_EQ(get("rem1", kUpd).state(), CM_I_R_REBOOT) << "another target's record";
  EXPECT_EQ(handle_.locked, 0) << "the lock is given back";

  auto failed = report(Q_REBOOT_COMP, "ag1", kFix);
  status(*failed, 2);
  // The level is active after the first report, so it is set to wait again; otherwise the failed
  // one would have nothing to leave alone.
  cms("ag1", kFix, CM_I_R_REBOOT);
  rs_mobc_cm_reboot(ctx(), failed->q(), &handle_, &result);
  EXPECT_EQ(result, RS_DONE);
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_REBOOT) << "a failed report changes nothing";
}

TEST_F(RsOps, SoftwareHistoryResetKeepsOnlyTheReportedFile) {
  for (const char* cf : {kFix, kUpd, kRef, kOther}) cms("ag1", cf, CM_I_R_ACTIVE);
  // This replaces the active record written by the loop, so that kFix is the file being installed.
  cms("ag1", kFix, CM_INSTALL_IP);
  auto e = report(Q_INSTALL_RPT, "ag1", kFix);
  install_result(*e, 16, 16);
  // With this flag the install also drops the target's other records. kOther goes too, though it
  // lies outside the family, so the reset covers the target and not just the levels.
  e->q()->history_reset = 1;
  EXPECT_EQ(apply(*e), RS_DONE);
  EXPECT_TRUE(get("ag1", kFix).found);
  for (const char* cf : {kUpd, kRef, kOther}) EXPECT_FALSE(get("ag1", cf).found) << cf;
}

TEST_F(RsOps, DistributionStatesOfStoreDeleteAndUpdateReports) {
  cms("ag1", kFix, CM_DIST_PEND);
  auto stored = report(Q_STORE_RPT, "ag1", kFix);
  EXPECT_EQ(apply(*stored), RS_DONE);
  EXPECT_EQ(get("ag1", kFix).state(), CM_DISTRIBUTED);

  // Back to pending for the failed case: success leads from CM_DIST_PEND to CM_DISTRIBUTED,
  // failure to CM_NONE.
  cms("ag1", kFix, CM_DIST_PEND);
  auto failed = report(Q_STORE_RPT, "ag1", kFix);
  status(*failed, 1);
  EXPECT_EQ(apply(*failed), RS_DONE);
  EXPECT_EQ(get("ag1", kFix).state(), CM_NONE);

  // There is no record for this name beforehand; the store report itself brings it in.
  auto fresh = report(Q_STORE_RPT, "ag1", "NEW.PKG.REF.1.0");
  EXPECT_EQ(apply(*fresh), RS_DONE);
  EXPECT_EQ(get("ag1", "NEW.PKG.REF.1.0").state(), CM_DISTRIBUTED) << "catalogued and recorded";

  cms("ag1", kUpd, CM_I_R_ACTIVE);
  auto upd = report(Q_UPDCM_RPT, "ag1", kUpd);
  upd->set<uint8_t>(1934, 3);
  // The byte at 1938 is the state the report wants to set. An active level resists it until the
  // field at 1932 holds 16, as the two calls below show.
  upd->set<uint8_t>(1938, CM_DISTRIBUTED);
  EXPECT_EQ(apply(*upd), RS_DONE);
  EXPECT_EQ(get("ag1", kUpd).state(), CM_I_R_ACTIVE) << "without force";
  upd->set<uint16_t>(1932, 16);
  EXPECT_EQ(apply(*upd), RS_DONE);
  EXPECT_EQ(get("ag1", kUpd).state(), CM_DISTRIBUTED) << "with force";

  // A delete report: a distributed file's record goes, and so does its
  // catalog entry once no target needs it; an installed one stays. The
  // uncatalogue asks the group ALL, which holds targets with a mode.
  target("ag1", DB_CLIENT | DB_TARGET_LOCAL, DB_TARGET_PUSH);
  for (auto [cf, state, stays] : {std::tuple{kOther, CM_DISTRIBUTED, false}, std::tuple{kRef, CM_I_R_ACTIVE, true}}) {
    SCOPED_TRACE(cf);
    cms("ag1", cf, state);
    // The entry is built for kFix, but the file to delete is named in dc_names. The result follows
    // delete_name, so both cases can share the same primary file.
    auto del = report(Q_DELETE_RPT, "ag1", kFix);
    del->set_glob(ctx(), offsetof(QUEUE_ENTRY, dc_names) + offsetof(DC_NAMES, delete_name), cf);
    del->q()->dc_names.delete_kind = DC_NAME_DONE;
    EXPECT_EQ(apply(*del), RS_DONE);
    EXPECT_EQ(get("ag1", cf).found, stays);
    auto entry = std::make_unique<cat_entry>();
    dc_glob g;
    ASSERT_EQ(co_dot_to_glob(ctx(), &g, cf), 0);
    // fs_match_name returns 0 when the catalog has the name, so for both files the catalog entry
    // must stay or go together with the record.
    EXPECT_EQ(fs_match_name(ctx(), &g, entry.get()) == 0, stays) << "catalogued";
  }

  cms("ag1", kRef, CM_I_R_ACTIVE);
  auto bad = report(Q_STORE_RPT, "ag1", kRef);
  bad->set<uint16_t>(RS_STATUS_OFF + 4, 0x080A);
  bad->set<uint16_t>(RS_STATUS_OFF + 6, 0x0008);
  // RS_DONE only says that the entry was dealt with; the proof that the bad status had no effect
  // is the unchanged state.
  EXPECT_EQ(apply(*bad), RS_DONE);
  EXPECT_EQ(get("ag1", kRef).state(), CM_I_R_ACTIVE) << "a bad report changes no distribution state";
}

TEST_F(RsOps, CheckOfAReportAgainstTheStoredStatus) {
  cms("ag1", kFix, CM_I_R_ACTIVE);
  RsCms stored = get("ag1", kFix).rec;
  // The target is left empty because the address list names it; the last case further down has
  // neither.
  auto base = report(Q_INSTALL_RPT, "", kFix);
  address_list(ctx(), *base, {"ag1"});
  const uint32_t at = rs_entry_seconds(ctx(), base->q());
  // The stored time is set to exactly the report's own, so a shift of one second is enough to fall
  // on either side.
  stored.d.date = at;
  std::memcpy(stored.d.user, "alice", 5);
  ASSERT_TRUE(rs_written(rs_cms_write(ctx(), &stored)));

  struct Case {
    const char* what;
    int second_shift;
    const char* user;
    uint16_t result;
  };
  // A later report passes and an earlier one is out of date. At equal times the user decides:
  // alice again is a repeat, bob is a new report.
  const Case cases[] = {{"same time, origin and user", 0, "alice", RS_OUT_OF_DATE},
                        {"same time, another user", 0, "bob", RS_DONE},
                        {"one second later", 1, "alice", RS_DONE},
                        {"one second earlier", -1, "alice", RS_OUT_OF_DATE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case works on a copy, so its user and time do not leak into the next.
    Entry e = *base;
    put_text(e.q()->user, c.user);
    co_sec_to_time(ctx(), &e.q()->status_date_time.date, &e.q()->status_date_time.time,
                   static_cast<int32_t>(at) + c.second_shift);
    uint16_t result = 99;
    rs_check_cm(ctx(), e.q(), e.len, "ws1", &result);
    EXPECT_EQ(result, c.result);
  }
  // With two addresses the check does not refuse the report, even if one target alone might call
  // for it.
  target("ag2");
  auto two = report(Q_INSTALL_RPT, "", kFix);
  address_list(ctx(), *two, {"ag1", "ag2"});
  uint16_t result = 99;
  rs_check_cm(ctx(), two->q(), two->len, "ws1", &result);
  EXPECT_EQ(result, RS_DONE) << "several targets are processed";
  auto none = report(Q_INSTALL_RPT, "", kFix);
  rs_check_cm(ctx(), none->q(), none->len, "ws1", &result);
  EXPECT_EQ(result, RS_FAILED);
  EXPECT_TRUE(logged("point 663 "));

  // An activate report older than the last activation recorded.
  stored.d.last_request = RS_LR_ACTIVATE;
  // The stored time is unchanged, so the activate report below, 60 seconds earlier, is older than
  // the recorded activation.
  ASSERT_TRUE(rs_written(rs_cms_write(ctx(), &stored)));
  auto act = report(Q_ACTIVATE_RPT, "", kFix);
  address_list(ctx(), *act, {"ag1"});
  co_sec_to_time(ctx(), &act->q()->status_date_time.date, &act->q()->status_date_time.time,
                 static_cast<int32_t>(at) - 60);
  rs_check_cm(ctx(), act->q(), act->len, "ws1", &result);
  EXPECT_EQ(result, RS_OUT_OF_DATE);
}

}  // namespace

namespace {

TEST_F(RsOps, TheOriginServerOfAReport) {
  struct Case {
    const char* originator;
    bool rgn_ren;
    const char* origin;
  };
  // With the flag, the origin is the text before the point, from 1 to 8 characters long: ABCDEFGH
  // is taken, while ABCDEFGHI, an empty prefix or a name without a point gives an empty origin.
  // Without the flag the originator is looked up as a target, so rem1 gives NET and an unknown
  // name gives an empty origin.
  const Case cases[] = {{"NET.X", true, "NET"},         {"ABCDEFGH.X", true, "ABCDEFGH"},
                        {"ABCDEFGHI.X", true, ""},      {".X", true, ""},
                        {"NOPOINT", true, ""},          {"rem1", false, "NET"},
                        {"nosuch", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.originator);
    auto e = report(Q_INSTALL_RPT, "ag1", kFix);
    put_text(e->q()->originator, c.originator);
    e->q()->flags = c.rgn_ren ? RR_RGN_REN_ORG : 0;
    char origin[RS_ORIGIN_LEN + 1] = {};
    // The return code is 0 even when no origin is found, so a caller has to look at the text.
    EXPECT_EQ(rs_get_org_tgt(ctx(), e->q(), origin), 0);
    EXPECT_STREQ(origin, c.origin);
  }
}

TEST_F(RsOps, AFailedWriteUnderTheLockIsLoggedAndLeavesTheLockFree) {
  // The vector file cannot be written: the report fails at that step.
  uint16_t result = RS_DONE;
  // Which file write hits the vector file is not fixed here, so the fault moves from the first
  // write to the eighth until the report fails.
  for (long p = 1; p <= 8 && result == RS_DONE; ++p) {
    // A round that still ends with RS_DONE may have changed both records, so each round sets them
    // up again.
    cms("ag1", kFix, CM_I_R_ACTIVE);
    cms("ag1", kRef, CM_INSTALL_IP);
    auto e = report(Q_INSTALL_RPT, "ag1", kRef);
    install_result(*e, 16, 32);
    plat::fault_arm({.mode = plat::FaultMode::fail, .at = p, .layers = plat::kFaultFiles, .ops = plat::kFaultWrite});
    // Tokens from 101 on differ in each round, so no round is taken for a repeat of the one
    // before.
    result = apply(*e, static_cast<uint16_t>(p + 100));
    // The fault must be off before the checks and the next round's setup use files again.
    plat::fault_disarm();
  }
  EXPECT_EQ(result, RS_FAILED);
  EXPECT_TRUE(logged("KVXRS012E: Report services failed at point 240 ")) << log();
  // The vector file comes before the effects on other levels, so a failure there leaves kFix as it
  // was.
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_ACTIVE) << "no effect applied from a vector file not written";
  // Only another process can show that the mutex itself is free.
  EXPECT_EQ(msg_test::in_child([] {
              msg_test::Task task("rsnext");
              RS_HANDLE h{};
              if (rs_open(task.ctx(), &h) != 0) return 1;
              { RsLockGuard lock(task.ctx(), &h); }
              rs_close(task.ctx(), &h);
              return 0;
            }),
            0)
      << "another process takes the lock";
}

TEST_F(RsOps, AnAuthorizationWithoutTargetIsRefused) {
  // The same split as for rs_request: an empty target fails with a point code, an unknown one
  // gives RS_NO_TARGET.
  auto e = req(Q_AUTHORIZE_REQ, "", kFix);
  uint16_t result = 99;
  rs_update_auth(ctx(), e->q(), e->len, &handle_, &result);
  EXPECT_EQ(result, RS_FAILED);
  EXPECT_TRUE(logged("point 78 "));
  auto unknown = req(Q_AUTHORIZE_REQ, "nosuch", kFix);
  rs_update_auth(ctx(), unknown->q(), unknown->len, &handle_, &result);
  EXPECT_EQ(result, RS_NO_TARGET);
}

}  // namespace

namespace {

TEST_F(RsOps, AReportOfThisServersOwnRequestAsksTheRequestDatabase) {
  cms("ag1", kFix, CM_I_R_ACTIVE);
  RsCms stored = get("ag1", kFix).rec;
  stored.d.date = 0;  // the stored status is older: only the request can say no
  ASSERT_TRUE(rs_written(rs_cms_write(ctx(), &stored)));
  auto e = report(Q_INSTALL_RPT, "", kFix);
  address_list(ctx(), *e, {"ag1"});
  // This server name equals the one passed to rs_check_cm below, which marks the report as the
  // answer to a request made here.
  put_text(e->q()->req_id.server, "ws1");
  e->q()->req_id.seq_no = 12;
  put_text(e->q()->subreq_id, "F1");

  auto sub = std::make_unique<DB_TARGET_SUBREQ>();
  // The structure serves as both key and data, so fields that are not set below must hold zeros
  // and not leftovers from the heap.
  std::memset(sub.get(), 0, sizeof *sub);
  // The request id, the subrequest id, the destination server and the target must agree with the
  // report, or the lookup would miss this record.
  sub->id = e->q()->req_id;
  std::memcpy(sub->subreq_id, e->q()->subreq_id, sizeof sub->subreq_id);
  ASSERT_EQ(db_get_srv(ctx(), "ag1", sub->dest_server), 0);
  put_text(sub->target, "ag1");
  struct Case {
    uint16_t status;
    uint16_t result;
  };
  // A stored status of 513 or 1025 makes the report out of date, while 66 or 33 lets it through.
  for (const Case& c : {Case{513, RS_OUT_OF_DATE}, Case{1025, RS_OUT_OF_DATE}, Case{66, RS_DONE}, Case{33, RS_DONE}}) {
    SCOPED_TRACE(c.status);
    // The status is the first two bytes of the block; they are copied, since the block is raw
    // storage.
    std::memcpy(sub->trg_block, &c.status, sizeof c.status);
    const DB_TARGET_SUBREQ* key = sub.get();
    const uint16_t put = db_put(ctx(), 21, 0, &key, sub.get(), sizeof *sub);
    // From the second round on the key is already there, so DBE_REPLACED is as good as 0.
    ASSERT_TRUE(put == 0 || put == DBE_REPLACED) << put;
    uint16_t result = 99;
    rs_check_cm(ctx(), e->q(), e->len, "ws1", &result);
    EXPECT_EQ(result, c.result);
  }
}

}  // namespace
