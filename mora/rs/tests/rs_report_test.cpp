// Reports applied to the CM status records of a real database: the state
// machine over the primary change file and its corequisites, the
// secondary effects across the levels of a family with the vectors the
// report leaves with, a report applied twice, and bad entries.
#include "rs_testenv.h"

using namespace rs_test;

namespace {


// Holds the database with the change file family in place. Tests set the old records with cms(),
// apply an entry and read the records back.
class RsReport : public RsTest {
 protected:
  void SetUp() override {
    RsTest::SetUp();
    if (IsSkipped()) return;
    family();
  }
  // Builds an install report with its result filled in. Effective 16 with removability 16 leads to
  // CM_I_R_ACTIVE, and 16 with 32 to CM_I_NR_ACTIVE.
  std::unique_ptr<Entry> install(const std::string& cf, uint16_t effective, uint16_t removability,
                                 const std::string& target = "ag1") {
    auto e = report(Q_INSTALL_RPT, target, cf);
    install_result(*e, effective, removability);
    return e;
  }
};

TEST_F(RsReport, SuccessfulInstallSetsTheStateAndIsAppliedOnce) {
  cms("ag1", kUpd, CM_INSTALL_IP);
  auto e = install(kUpd, 16, 32);
  EXPECT_EQ(apply(*e), RS_DONE);
  Got g = get("ag1", kUpd);
  ASSERT_TRUE(g.found);
  EXPECT_EQ(g.state(), CM_I_NR_ACTIVE);
  EXPECT_EQ(g.rec.d.last_request, RS_LR_INSTALL);
  EXPECT_EQ(g.rec.d.last_status, RS_LS_OK);
  EXPECT_EQ(g.rec.d.applied & 1, 1);
  EXPECT_EQ(std::string(g.rec.d.user, 5), "alice");
  // 7 is the token apply() uses when none is given; the tests below rely on it to tell a written
  // record from an untouched one.
  EXPECT_EQ(g.rec.d.tg.token, 7);
  EXPECT_EQ(count("KVXRS015I"), 1u);

  // The same report again (a fresh copy, as a restart reads it from its
  // queue): the togen matches and nothing changes.
  cms("ag1", kUpd, CM_I_NR_ACTIVE, 7);
  RsCms before = get("ag1", kUpd).rec;
  // This copy says removable where the first said non-removable. Had it been applied, the state
  // would have become CM_I_R_ACTIVE, so the equal bytes prove it was skipped.
  auto again = install(kUpd, 16, 16);
  EXPECT_EQ(apply(*again), RS_DONE);
  const RsCms after = get("ag1", kUpd).rec;
  EXPECT_EQ(std::memcmp(&after.rec, &before.rec, sizeof before.rec), 0);
}

TEST_F(RsReport, OpenCloseAndOutOfSyncEntriesChangeNothing) {
  for (uint16_t type : {39, 40, 41}) {
    auto e = report(type, "nosuch", kFix);
    EXPECT_EQ(apply(*e), RS_DONE) << type;
  }
  // The target does not exist, so a lookup would have logged this warning: these types finish
  // before the target matters.
  EXPECT_EQ(count("KVXRS016W"), 0u);
}

TEST_F(RsReport, StatusFourOnlyLogsTheReport) {
  cms("ag1", kFix, CM_INSTALL_IP);
  auto e = install(kFix, 16, 16);
  // Without this status the same report would have made the level CM_I_R_ACTIVE.
  status(*e, 4);
  EXPECT_EQ(apply(*e), RS_DONE);
  EXPECT_EQ(get("ag1", kFix).state(), CM_INSTALL_IP);
  EXPECT_EQ(count("KVXRS015I"), 1u);
}

TEST_F(RsReport, AStateErrorIsLoggedAndAForcedReportIsQuiet) {
  cms("ag1", kFix, CM_I_NR_ACTIVE);
  auto e = report(Q_ACCEPT_RPT, "ag1", kFix);
  EXPECT_EQ(apply(*e), RS_DONE);
  EXPECT_EQ(count("KVXRS002W"), 1u);
  // cms() stores token 0 and a write would have stamped 7, so 0 shows that the record was left
  // alone.
  EXPECT_EQ(get("ag1", kFix).rec.d.tg.token, 0) << "an accept on a non-removable level is not written";

  auto forced = report(Q_ACCEPT_RPT, "ag1", kFix);
  forced->q()->rsstatus = RS_FORCED;
  // The count is still 1 from the first report, so the forced one, sent with its own token 8,
  // added nothing.
  EXPECT_EQ(apply(*forced, 8), RS_DONE);
  EXPECT_EQ(count("KVXRS002W"), 1u) << "forced reports log no state error";
}

TEST_F(RsReport, MissingRecordsAreAssumedAndCorequisitesFollow) {
  auto e = install(kFix, 16, 16);
  // In an install report the corequisite names start at 1928, not at 1920 as in a request, and
  // 0xFF ends them here as well.
  e->set_glob(ctx(), 1928, kRef);
  e->buf[1928 + sizeof(dc_glob)] = 0xFF;
  EXPECT_EQ(apply(*e), RS_DONE);
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_ACTIVE);
  EXPECT_EQ(get("ag1", kRef).state(), CM_I_R_ACTIVE);
  // No record was set up, so the primary file and the corequisite each give one warning.
  EXPECT_EQ(count("KVXRS001W"), 2u) << "both records were missing";
}

TEST_F(RsReport, DiscoveryCreatesARecordButLeavesAnInstalledOne) {
  auto e = report(Q_RET_INV_RPT, "ag1", kFix);
  e->q()->type = Q_INSTALL_RPT;
  // This mark turns an install report into a discovery: the record becomes CM_DISCOVERED instead
  // of an installed state.
  e->q()->unsolicited = 1;
  EXPECT_EQ(apply(*e), RS_DONE);
  Got g = get("ag1", kFix);
  EXPECT_EQ(g.state(), CM_DISCOVERED);
  EXPECT_EQ(g.rec.d.last_request, RS_LR_DISCOVERED);

  cms("ag1", kUpd, CM_I_R_ACTIVE);
  auto installed = report(Q_INSTALL_RPT, "ag1", kUpd);
  installed->q()->unsolicited = 1;
  EXPECT_EQ(apply(*installed), RS_DONE);
  EXPECT_EQ(get("ag1", kUpd).state(), CM_I_R_ACTIVE);
  // Still 0, so the installed record was not even rewritten with the same state.
  EXPECT_EQ(get("ag1", kUpd).rec.d.last_request, 0);
}

// The family scene: a fix active, then a removable update backlevels it,
// and removing the update reinstates it.
TEST_F(RsReport, BacklevelAndReinstateAcrossAFixAndAnUpdate) {
  // kFix is active and kUpd is being installed on top of it.
  cms("ag1", kFix, CM_I_R_ACTIVE);
  cms("ag1", kUpd, CM_INSTALL_IP);
  auto up = install(kUpd, 16, 16);
  EXPECT_EQ(apply(*up), RS_DONE);
  Got fix = get("ag1", kFix);
  EXPECT_EQ(fix.state(), CM_I_R_ACTIVE | CM_FLAG_BACKLEVEL);
  EXPECT_EQ(fix.rec.d.last_request, RS_LR_BACKLEVEL);
  // The report leaves with the name of the level it pushed back, and rsstatus says that it carries
  // secondary effects.
  EXPECT_EQ(up->names(ctx(), V_BACK_NAMES), std::vector<std::string>{kFix});
  EXPECT_EQ(up->q()->rsstatus, RS_SEC_EFFECTS);
  EXPECT_EQ(count("KVXRS010I"), 1u);

  auto rm = report(Q_REMOVE_RPT, "ag1", kUpd);
  rm->set<uint16_t>(2384, 16);
  // Token 9 keeps the removal from looking like a repeat of the install, which stored 7 in both
  // records.
  EXPECT_EQ(apply(*rm, 9), RS_DONE);
  fix = get("ag1", kFix);
  EXPECT_EQ(fix.state(), CM_I_R_ACTIVE);
  EXPECT_EQ(fix.rec.d.last_request, RS_LR_REINSTATED);
  // Removing the update clears its own state, and the backlevel flag on kFix goes in the same
  // step.
  EXPECT_EQ(get("ag1", kUpd).state(), CM_NONE);
  EXPECT_EQ(rm->names(ctx(), V_SECOND_NAMES), std::vector<std::string>{kFix});
  auto* second = static_cast<uint16_t*>(co_v_struc_ptr(ctx(), rm->q(), rm->len, V_SECOND_INSTALL));
  // The two values are read through this pointer, so a missing vector must end the test here.
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second[0], 16);
  EXPECT_EQ(second[1], 32);
}

TEST_F(RsReport, NonRemovableInstallLeavesAnInactiveLevelAlone) {
  cms("ag1", kFix, CM_I_R_INACTIVE);
  cms("ag1", kRef, CM_INSTALL_IP);
  // Removability 32 makes this a non-removable install, which would normally take the lower levels
  // away.
  auto e = install(kRef, 16, 32);
  EXPECT_EQ(apply(*e), RS_DONE);
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_INACTIVE);
  EXPECT_EQ(get("ag1", kFix).rec.d.tg.token, 0) << "not written";
  EXPECT_EQ(count("KVXRS007W"), 1u);
  // The record and the outgoing report differ on purpose: the level keeps its state with a
  // warning, yet its name is still in the vector of deleted names.
  EXPECT_EQ(e->names(ctx(), V_DELETED_NAMES), std::vector<std::string>{kFix}) << "still reported";
}

TEST_F(RsReport, AFamilyWithoutOtherLevelsAppendsNoVector) {
  cms("ag1", kRef, CM_INSTALL_IP);
  auto e = install(kRef, 16, 32);
  EXPECT_EQ(apply(*e), RS_DONE);
  // Only kRef has a record, so there is no effect to write: the vector file stays empty and the
  // entry keeps its length.
  EXPECT_EQ(std::filesystem::file_size(vec_file_), 0u);
  EXPECT_EQ(e->len, QE_EMPTY_LEN);
}

TEST_F(RsReport, ARemoteReportThatOmitsAnExpectedEffectResetsTheLevel) {
  cms("rem1", kFix, CM_I_R_ACTIVE);
  cms("rem1", kUpd, CM_I_R_ACTIVE);
  // For a remote target the effects are expected to come with the report. This one carries no
  // vectors, although a non-removable install should have named both lower levels.
  auto e = install(kRef, 16, 32, "rem1");
  EXPECT_EQ(apply(*e), RS_DONE);
  for (const char* cf : {kFix, kUpd}) {
    Got g = get("rem1", cf);
    EXPECT_EQ(g.state(), CM_NONE) << cf;
    // Token 7 shows that the reset was written by this report; each of the two levels also gives
    // one warning.
    EXPECT_EQ(g.rec.d.tg.token, 7) << cf;
  }
  EXPECT_EQ(count("KVXRS005W"), 2u);
  EXPECT_EQ(count("KVXRS011I"), 1u) << "a remote target's report is logged";
}

TEST_F(RsReport, ARemoteReportAppliesTheEffectsItCarries) {
  cms("rem1", kFix, CM_I_R_ACTIVE);
  auto e = install(kUpd, 16, 16, "rem1");
  dc_glob fix;
  ASSERT_EQ(co_dot_to_glob(ctx(), &fix, kFix), 0);
  // The report names kFix as backlevelled, which is the effect expected for a removable update, so
  // the level gets the flag instead of a reset.
  e->add_vector(ctx(), V_BACK_NAMES, &fix, sizeof fix);
  EXPECT_EQ(apply(*e), RS_DONE);
  EXPECT_EQ(get("rem1", kFix).state(), CM_I_R_ACTIVE | CM_FLAG_BACKLEVEL);
  EXPECT_EQ(count("KVXRS005W"), 0u);
}

TEST_F(RsReport, SeveralTargetsBuildNoVectorsAndAnUnknownOneIsSkipped) {
  target("ag2");
  cms("ag1", kFix, CM_I_R_ACTIVE);
  cms("ag2", kFix, CM_I_R_ACTIVE);
  // The target stays empty so that the address list decides who is meant.
  auto e = install(kUpd, 16, 16, "");
  address_list(ctx(), *e, {"nosuch", "ag1", "ag2"});
  const uint16_t len = e->len;
  EXPECT_EQ(apply(*e), RS_DONE) << log();
  EXPECT_EQ(get("ag1", kUpd).state(), CM_I_R_ACTIVE);
  EXPECT_EQ(get("ag2", kUpd).state(), CM_I_R_ACTIVE);
  // With a single target this same install would have set CM_FLAG_BACKLEVEL on kFix.
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_ACTIVE) << "no secondary effects for several targets";
  EXPECT_EQ(e->len, len);
  EXPECT_TRUE(logged("KVXSF014W")) << "the unknown address";
}

TEST_F(RsReport, BadEntriesGiveTheirPointCode) {
  struct Case {
    const char* what;
    std::function<void(Entry&)> spoil;
    const char* point;
  };
  // The first case needs no spoiling: an entry built with an empty target and no list is already
  // bad.
  const Case cases[] = {
      {"neither target nor address list", [](Entry&) {}, "point 108 "},
      {"address list vector past the entry's length",
       [this](Entry& e) {
         address_list(ctx(), e, {"ag1"});
         // The bytes stay in the buffer and only the length shrinks, so the case fails only if the
         // vector is checked against the length.
         e.len = static_cast<uint16_t>(e.len - 20);
       },
       "point 108 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = install(kUpd, 16, 16, "");
    c.spoil(*e);
    EXPECT_EQ(apply(*e), RS_FAILED);
    EXPECT_TRUE(logged(c.point)) << log();
  }
}

TEST_F(RsReport, ALocalChainPastTheLengthOrATooSmallBufferAppendsNothing) {
  cms("ag1", kFix, CM_I_R_ACTIVE);
  auto past = install(kUpd, 16, 16);
  past->len = QE_EMPTY_LEN - 2;  // the end marker lies outside the entry
  EXPECT_EQ(apply(*past), RS_FAILED);
  EXPECT_TRUE(logged("point 270 ")) << log();

  cms("ag1", kFix, CM_I_R_ACTIVE);
  auto longer = install(kUpd, 16, 16);
  uint16_t result = 99;
  togen tg{};
  tg.token = 10;
  // The entry itself is whole, but the buffer size passed in is 4 bytes less than its length.
  rs_report(ctx(), longer->q(), &tg, vec_file_.c_str(), nullptr, 0, &longer->len, QE_EMPTY_LEN - 4, &handle_,
            &result);
  EXPECT_EQ(result, RS_FAILED) << "an entry longer than the buffer that holds it";
  // The log still holds the line from the first entry, hence 2.
  EXPECT_EQ(count("point 270 "), 2u);

  cms("ag1", kFix, CM_I_R_ACTIVE);
  auto small = install(kUpd, 16, 16);
  tg.token = 11;
  // The 40 spare bytes cannot hold the vector for kFix, so the failure comes only when it is
  // appended.
  rs_report(ctx(), small->q(), &tg, vec_file_.c_str(), nullptr, 0, &small->len, QE_EMPTY_LEN + 40, &handle_,
            &result);
  EXPECT_EQ(result, RS_FAILED);
  EXPECT_TRUE(logged("point 285 ")) << log();
  EXPECT_EQ(small->len, QE_EMPTY_LEN) << "nothing appended";
  // The record was changed before the append failed and is not rolled back.
  EXPECT_EQ(get("ag1", kFix).state(), CM_I_R_ACTIVE | CM_FLAG_BACKLEVEL) << "the local effect stays";
}

TEST_F(RsReport, ARemoteChainPastTheLengthIsRefused) {
  cms("rem1", kFix, CM_I_R_ACTIVE);
  auto e = install(kUpd, 16, 16, "rem1");
  dc_glob fix;
  ASSERT_EQ(co_dot_to_glob(ctx(), &fix, kFix), 0);
  e->add_vector(ctx(), V_BACK_NAMES, &fix, sizeof fix);
  // The vector now runs 30 bytes past the entry's end. For a remote target the chain is read for
  // its effects, and the refusal has its own point, 310 instead of 270.
  e->len = static_cast<uint16_t>(e->len - 30);
  EXPECT_EQ(apply(*e), RS_FAILED);
  EXPECT_TRUE(logged("point 310 ")) << log();
}

}  // namespace
