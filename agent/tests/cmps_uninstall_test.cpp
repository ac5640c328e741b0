// The uninstall request with the process and its drivers as programs: a
// component's reference and update installed for real beside another
// component, then uninstalled by the action their CM states ask (the
// server's records through 'QE'); and the CM state read from the agent's
// own database for a disconnected request.
#include "agent/cmps_install.h"
#include "agent/tests/cmps_process_testenv.h"
#include "mora/db/db_cmstat.h"
#include "mora/db/kvxdb.h"

namespace cmps_test {
namespace {

constexpr uint8_t kInstalledRemovableActive = 2, kRemovedInactive = 6;
constexpr const char* kUpd = "ACME.TOOL.UPD";
constexpr const char* kOther = "ACME.OTHER.REF";

class CmpsUninstallTest : public CmpsInstallProcessTest {
 protected:
  // ACME.TOOL.REF replaces a.txt (there before: mark N) and makes new/ and
  // common.txt; ACME.TOOL.UPD adds upd.txt; ACME.OTHER.REF, another
  // component, makes other.txt and common.txt as well.
  void install_three() {
    pre_existing();
    const std::vector<std::pair<std::string, std::vector<cm_cf::Object>>> cfs = {
        {kCf,
         {cm_cf::file("/opt/app/a.txt", "new a"), cm_cf::file("/opt/app/new/b.txt", "new b"),
          cm_cf::file("/opt/app/common.txt", "common")}},
        {kUpd, {cm_cf::file("/opt/app/upd.txt", "update")}},
        {kOther, {cm_cf::file("/opt/app/other.txt", "other"), cm_cf::file("/opt/app/common.txt", "common")}},
    };
    uint16_t token = 100;
    for (const auto& [name, objects] : cfs) {
      ChangeFile cf;
      cf.global_name = name;
      cf.pre_request = cf.post_request = "";
      cf.objects = objects;
      offer_cf(cf);
      FileReq req = install(++token, name);
      req.word(kRemovability, CMI_YES).word(kAlterActive, CMI_ACTIVE);
      ASSERT_EQ(run_process(req).cm, "0 0000/0000") << name << log();
    }
    ASSERT_EQ(ucfs().size(), 3u);
  }
};

// Option 32: the reference (installed removably, active) and the update
// (no record on the server: installed active, not removable) are taken
// out of the active area; what the agent did not install, and what the
// other component has too, stays.
TEST_F(CmpsUninstallTest, TheComponentsFilesGoFromTheActiveArea) {
  install_three();
  serve_cm_states({{kCf, kInstalledRemovableActive}});
  const Outcome o = run_process(uninstall_request(200, kUpd, CMI_ACTIVE));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(report_word(o, kUninstallIndicator), 16);
  const Tree now = tree_of(dir() / "c");
  EXPECT_EQ(now.at("opt/app/a.txt"), "old a") << "there before the agent ('N'): its original back from the backup";
  EXPECT_FALSE(now.count("opt/app/new")) << log();
  EXPECT_FALSE(now.count("opt/app/upd.txt"));
  EXPECT_EQ(now.at("opt/app/common.txt"), "common") << "the other component's uninstall control file lists it";
  EXPECT_EQ(now.at("opt/app/other.txt"), "other");
  EXPECT_EQ(ucfs().size(), 1u);
  EXPECT_TRUE(ucfs().count(kOther));
  EXPECT_TRUE(backup_of_cf(kCf).empty() && backup_of_cf(kUpd).empty());
  EXPECT_FALSE(backup_of_cf(kOther).empty());
  // The CM status was asked of the server for each of the component's
  // change files, keyed by this target and the change file.
  size_t asked = 0;
  for (const auto& x : peer().exchanges())
    if (x.code == RB_QUERY_ENTRY && bytes::load16le(x.sent.data() + RB_QE_REC_TYPE) == 10) {
      ++asked;
      EXPECT_EQ(bytes::load16le(x.sent.data() + RB_QE_KEY_KIND), 2);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(x.sent.data() + RB_QE_DATA)), "ws1");
    }
  EXPECT_EQ(asked, 2u);
}

// Option 48: the deletions wait in the "activate.ctl" of a new service
// subdirectory; a change file removed inactive needs no driver.
TEST_F(CmpsUninstallTest, OptionFortyEightLeavesTheDeletionsToTheActivation) {
  install_three();
  const Tree before = tree_of(dir() / "c");
  serve_cm_states({{kUpd, kRemovedInactive}});
  const Outcome o = run_process(uninstall_request(200, kCf, CMI_SERVICE));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(report_word(o, kUninstallIndicator), 32) << "an activation is needed";
  EXPECT_EQ(tree_of(dir() / "c"), before) << "nothing deleted in the active area";
  const fs::path staged = service_subdir();
  ASSERT_FALSE(staged.empty()) << log();
  const std::string acf = msg_test::read_file(staged / "activate.ctl");
  EXPECT_NE(acf.find("\nUNINSTALL\n"), std::string::npos) << acf;
  EXPECT_NE(acf.find("*a=df *o=" + on_c("/opt/app/new/b.txt").string()), std::string::npos) << acf;
  // Replaced by the install: its original is staged for the activation to
  // put back, since the backup subdirectory goes now.
  EXPECT_NE(acf.find("*a=cf *o=" + on_c("/opt/app/a.txt").string()), std::string::npos) << acf;
  EXPECT_EQ(msg_test::read_file(staged.string() + on_c("/opt/app/a.txt").string()), "old a");
  EXPECT_EQ(acf.find(on_c("/opt/app/upd.txt").string()), std::string::npos) << "removed inactive: no driver";
  EXPECT_EQ(ucfs().size(), 1u) << "both of the component's control files are done";
}

// Both change files count as installed inactive, but nothing of them is
// staged: no driver runs, their backups and control files go, the tree
// stays, and with option 48 no activation is needed after all (said at the
// normal log level).
TEST_F(CmpsUninstallTest, InstalledInactiveWithoutAServiceSubdirectoryRunsNoDriver) {
  target_log_level(1);
  install_three();
  const Tree before = tree_of(dir() / "c");
  constexpr uint8_t kInstalledRemovableInactive = 4;
  serve_cm_states({{kCf, kInstalledRemovableInactive}, {kUpd, kInstalledRemovableInactive}});
  const size_t logged_before = log().size();
  const Outcome o = run_process(uninstall_request(200, kCf, CMI_SERVICE));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(report_word(o, kUninstallIndicator), 16);
  EXPECT_NE(log().find("KVXCM025I", logged_before), std::string::npos) << log().substr(logged_before);
  EXPECT_EQ(log().find("Task kvxcmu started", logged_before), std::string::npos) << "no driver ran";
  EXPECT_EQ(tree_of(dir() / "c"), before);
  EXPECT_EQ(ucfs().size(), 1u);
  EXPECT_TRUE(backup_of_cf(kCf).empty() && backup_of_cf(kUpd).empty());
}

TEST_F(CmpsUninstallTest, AComponentWithoutUninstallControlFilesSucceedsAtOnce) {
  const Outcome o = run_process(uninstall_request(1, kCf, CMI_SERVICE));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(report_word(o, kUninstallIndicator), 16);
}

// A disconnected request reads the CM state from the agent's own database;
// a change file it has no record of counts as installed active.
class CmpsCmStateTest : public CmpsFileTest {};

TEST_F(CmpsCmStateTest, ADisconnectedRequestReadsTheLocalDatabase) {
  ASSERT_EQ(init(), 0);
  CM_STATUS record{};
  std::strcpy(record.target, "ws1");
  ASSERT_EQ(co_dot_to_glob(ctx(), &record.glob, "ACME.TOOL.REF"), 0);
  record.status = 0x80 | kRemovedInactive;
  cat_entry e{};
  ASSERT_EQ(co_dot_to_glob(ctx(), &e.glob, "ACME.TOOL.REF"), 0);
  const void* cat_key = &e.glob;
  ASSERT_EQ(db_put(ctx(), DB_CAT, 1, &cat_key, &e, sizeof e), 0);
  CMS_KEY key{"ws1", &record.glob};
  ASSERT_EQ(db_put(ctx(), DB_CMS, 2, &key, &record, sizeof record), 0);
  std::memcpy(w()->startapi + RB_ON_TARGET, "ws1", 4);
  w()->rrs.reqflags = CMPS_DISCONNECTED;
  CM_RESULT result{};
  uint8_t state = 0;
  ASSERT_EQ(get_cm_status(cm(), "ACME.TOOL.REF", &state, &result), 0);
  EXPECT_EQ(state, kRemovedInactive);
  ASSERT_EQ(get_cm_status(cm(), "ACME.NONE.REF", &state, &result), 0);
  EXPECT_EQ(state, 3) << "no record: installed active, not removable";
  EXPECT_EQ(peer().count(RB_QUERY_ENTRY), 0u) << "the server is not asked";
}

// A request found finished (minst 100) after a restart answers from its
// report: no driver, no control file or copy touched, nothing saved.
TEST_F(CmpsCmStateTest, ARestartOfAFinishedRequestTouchesNoFile) {
  ASSERT_EQ(init(), 0);
  const fs::path bs = fs::path(w()->backup_path) / "BS000001";
  fs::create_directories(bs);
  msg_test::write_file(bs / "backup.ctl", std::string(kCf) + "\n\n\n\n\n" + kCf + "\n\n\n\n\n\n\n\nExtend Filesystem: NO\n");
  msg_test::write_file(bs / "copy", "a copy");
  const struct {
    uint16_t reqtype;
    uint16_t (*processor)(CO_CTX);
  } rows[] = {{REMOVE_REQ, remove_rp}, {ACCEPT_REQ, accept_rp}, {UNINSTALL_REQ, uninstall_rp}};
  for (const auto& r : rows) {
    for (uint16_t status : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "request type " << r.reqtype << ", status " << status);
      RRS& rrs = w()->rrs;
      rrs.reqtype = r.reqtype;
      rrs.minst = CM_MINST_COMPLETE;
      cm_result_of(&rrs)->status = status;
      fs::remove(work("rrstatus"));
      EXPECT_EQ(r.processor(cm()), status == 0 ? 0 : CMPS_FAILED);
      EXPECT_FALSE(fs::exists(work("rrstatus"))) << "nothing saved";
      EXPECT_EQ(msg_test::read_file(bs / "copy"), "a copy");
    }
  }
}

}  // namespace
}  // namespace cmps_test
