// The heads of the control files written before an install driver runs,
// line for line; a second install of the same change file finds and
// rewrites them after keeping ".bck" copies; the search by name, also
// through a request's corequisites; and what a failed write leaves.
#include <gtest/gtest.h>

#include "agent/cmps_install.h"
#include "agent/tests/cmps_testenv.h"
#include "platform/fault.h"

namespace cmps_test {
namespace {

// Byte offset in the request record at which SetUp stores APP.MAIN as a dc_glob. create_bcf is not
// given that name as an argument; it comes out as the sixth line of backup.ctl, ahead of the
// corequisites.
constexpr size_t kNameInRequest = 1522;

// The create and locate functions are called directly, with the envelope and the request filled in
// memory, and no driver runs. ucf_ receives the path of a file, while bcf_ and acf_ receive
// directories in which backup.ctl and activate.ctl lie.
class CmpsCtlFilesTest : public CmpsTest {
 protected:
  void SetUp() override {
    CmpsTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so it has to be checked here
    // before init() runs.
    if (IsSkipped()) return;
    ASSERT_EQ(init(), 0);
    CF_ENVELOPE& env = cmps_envelope(cm());
    // Envelope fields not set below read as empty strings, so the expected heads rest on these
    // four values and not on what init() left.
    std::memset(&env, 0, sizeof env);
    std::strcpy(env.prereq_cmd, "pre.cmd");
    std::strcpy(env.accept_drv, "kvxcma");
    std::strcpy(env.remove_drv, "kvxcmr");
    std::strcpy(env.uninstall_drv, "kvxcmu");
    w()->rrs.reqtype = INSTALL_REQ;
    glob_at(cmps_request(cm()) + kNameInRequest, "APP.MAIN");
    // The corequisite names lie 76 bytes apart in the part.
    glob_at(part_, "APP.CO1");
    glob_at(part_ + 76, "APP.CO2");
    // 16 is one of the two values that give "Extend Filesystem: YES", the line the backup.ctl head
    // is expected to hold.
    bytes::store16le(part_ + 478, 16);
  }
  // The glob is built in a local and copied bytewise, because the target is a plain byte offset
  // with no promise of alignment.
  void glob_at(uint8_t* at, const char* dotted) {
    dc_glob g;
    co_dot_to_glob(cm(), &g, dotted);
    std::memcpy(at, &g, sizeof g);
  }
  // Empty lines are kept, since the heads are checked by position: "A\n\nB\n" gives three entries,
  // the second empty.
  static std::vector<std::string> lines(const fs::path& p) {
    std::vector<std::string> out;
    std::string text = msg_test::read_file(p);
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      out.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
  fs::path service_list() const { return fs::path(daca(cm_ctx())->service_path) / "service.ctl"; }
  // cm() is not const, so the const service_list() reaches the context through this cast.
  CO_CTX cm_ctx() const { return const_cast<CmpsCtlFilesTest*>(this)->cm(); }

  // The three heads of an install of `name`.
  void create_all(const char* name) {
    // A failed ASSERT leaves this helper and not the test that called it. The 32 passed to
    // create_acf gives its "Extend Filesystem: YES".
    ASSERT_EQ(create_ucf(cm(), name, ucf_, &result_), 0);
    ASSERT_EQ(create_bcf(cm(), name, bcf_, part_, &result_), 0) << log();
    ASSERT_EQ(create_acf(cm(), name, acf_, "", "INSTALL", "pre.cmd", "", 32, &result_), 0);
  }

  // Zero-filled, so the corequisite places that SetUp leaves alone come out as the four empty
  // lines of backup.ctl.
  uint8_t part_[3072] = {};
  char ucf_[256] = {}, bcf_[256] = {}, acf_[256] = {};
  CM_RESULT result_{};
};

TEST_F(CmpsCtlFilesTest, AFirstInstallWritesTheHeadsLineForLine) {
  create_all("APP.CO1");
  EXPECT_EQ(fs::path(ucf_).filename(), "UC000000");
  EXPECT_EQ(lines(ucf_), (std::vector<std::string>{"APP.CO1", "pre.cmd", "", "kvxcmu", "NONE", "CM Driver Section:"}));
  EXPECT_EQ(fs::path(bcf_).filename(), "BS000000");
  EXPECT_EQ(lines(fs::path(bcf_) / "backup.ctl"),
            (std::vector<std::string>{"APP.CO1", "pre.cmd", "", "kvxcma", "kvxcmr", "APP.MAIN", "APP.CO1", "APP.CO2",
                                      "", "", "", "", "NONE", "Extend Filesystem: YES", "CM Driver Section:"}));
  EXPECT_EQ(fs::path(acf_).filename(), "SS000000");
  EXPECT_EQ(lines(fs::path(acf_) / "activate.ctl"),
            (std::vector<std::string>{"APP.CO1", "pre.cmd", "", "NONE", "INSTALL", "Extend Filesystem: YES",
                                      "CM Driver Section:"}));
  // The service list holds the path of the SS directory, not that of activate.ctl inside it.
  EXPECT_EQ(lines(service_list()), (std::vector<std::string>{acf_}));
}

TEST_F(CmpsCtlFilesTest, ExtendFilesystemIsYesOnlyFor16And32) {
  const struct {
    uint16_t value;
    const char* line;
  } cases[] = {{16, "Extend Filesystem: YES"}, {32, "Extend Filesystem: YES"}, {48, "Extend Filesystem: NO"},
               {0, "Extend Filesystem: NO"}};
  for (const auto& c : cases) {
    // The same name is used for every value, so each turn rewrites one activate.ctl and index 5,
    // its sixth line, shows the latest value. 48 is 16 + 32 and still gives NO: the value is
    // compared whole, not tested bit by bit.
    ASSERT_EQ(create_acf(cm(), "APP.X", acf_, "kvxcmt1", "REMOVE", "", "post", c.value, &result_), 0);
    EXPECT_EQ(lines(fs::path(acf_) / "activate.ctl")[5], c.line) << c.value;
  }
}

TEST_F(CmpsCtlFilesTest, ASecondInstallRewritesTheSameFilesAfterTheirBackupCopies) {
  create_all("APP.CO1");
  // Copies are needed because the second create_all writes its paths into the same member buffers,
  // and the old contents must be read before the files are rewritten in place.
  const std::string first_ucf = ucf_, first_bcf = bcf_, first_acf = acf_;
  const std::string old_ucf = msg_test::read_file(ucf_);
  const std::string old_bcf = msg_test::read_file(fs::path(bcf_) / "backup.ctl");
  std::strcpy(cmps_envelope(cm()).prereq_cmd, "new.cmd");
  create_all("APP.CO1");
  EXPECT_EQ(ucf_, first_ucf);
  EXPECT_EQ(bcf_, first_bcf);
  EXPECT_EQ(acf_, first_acf);
  EXPECT_EQ(lines(ucf_)[1], "new.cmd");
  EXPECT_EQ(msg_test::read_file(fs::path(w()->ucf_path) / "uninst.bck"), old_ucf);
  EXPECT_EQ(msg_test::read_file(fs::path(bcf_) / "backup.bck"), old_bcf);
  // The second install reuses its SS directory, which is already listed, so no second line is
  // added.
  EXPECT_EQ(lines(service_list()).size(), 1u);
  // Another change file gets files of its own.
  create_all("APP.CO2");
  EXPECT_EQ(fs::path(ucf_).filename(), "UC000001");
  EXPECT_EQ(lines(service_list()).size(), 2u);
}

TEST_F(CmpsCtlFilesTest, TheSearchFindsARequestThroughItsCorequisitesAndClearsLeftovers) {
  ASSERT_EQ(create_bcf(cm(), "APP.CO1", bcf_, part_, &result_), 0);
  // A backup directory without a backup.ctl, as an install that stopped early could leave; the
  // searches below remove it on their way.
  const fs::path leftover = fs::path(w()->backup_path) / "BS000007";
  fs::create_directories(leftover);
  char found[256] = {};
  struct Case {
    uint16_t kind;
    const char* name;
    uint16_t rc;
  } cases[] = {
      {CM_LOCATE_BCF, "APP.CO1", 0},          {CM_LOCATE_BCF, "APP.MAIN", CM_RC_NOT_FOUND},
      {CM_LOCATE_BCF_REQ, "APP.MAIN", 0},     {CM_LOCATE_BCF_REQ, "APP.CO2", 0},
      {CM_LOCATE_BCF_REQ, "pre.cmd", CM_RC_NOT_FOUND},  // line 2 is no change file
      {CM_LOCATE_ACF, "APP.CO1", CM_RC_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // Cleared so that a path found by the previous case cannot pass for this one's.
    std::memset(found, 0, sizeof found);
    EXPECT_EQ(locate_acf_bcf(cm(), c.kind, c.name, 0, nullptr, found, &result_), c.rc) << c.kind << " " << c.name;
    if (c.rc == 0) {
      EXPECT_STREQ(found, bcf_) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(leftover));

  // Kept open, the caller reads on after the matching line.
  char buffer[512];
  S_READ_INFO reader{};
  reader.buffer = buffer;
  reader.size = sizeof buffer;
  // The 1 keeps the file open at the match. APP.CO2 is the last corequisite filled in, so the next
  // line read is the first empty place, and closing the reader falls to the caller.
  ASSERT_EQ(locate_acf_bcf(cm(), CM_LOCATE_BCF_REQ, "APP.CO2", 1, &reader, found, &result_), 0);
  char* line = nullptr;
  ASSERT_EQ(co_get_text(cm(), CO_TEXT_NEXT, &reader, &line), 0);
  EXPECT_STREQ(line, "");
  co_close_text(cm(), &reader);
}

TEST_F(CmpsCtlFilesTest, ABackupControlFileCutShortIsAnError) {
  const fs::path sub = fs::path(w()->backup_path) / "BS000000";
  fs::create_directories(sub);
  // The file ends after the request's name, where the corequisites should follow. APP.CO1 has not
  // matched by then, so the search runs into the end and must report a file error instead of "not
  // found".
  msg_test::write_file(sub / "backup.ctl", "APP.OTHER\npre\npost\nacc\nrem\nAPP.MAIN\n");
  char found[256] = {};
  EXPECT_EQ(locate_acf_bcf(cm(), CM_LOCATE_BCF_REQ, "APP.CO1", 0, nullptr, found, &result_), CM_RC_FILE_ERR);
  EXPECT_EQ(result_.status, CM_STATUS_FAILED);
  EXPECT_TRUE(logged("KVXCM014E"));
}

TEST_F(CmpsCtlFilesTest, AFailedWriteLeavesNoHalfMadeControlFile) {
  plat::FaultPlan plan;
  plan.mode = plat::FaultMode::fail;
  plan.layers = plat::kFaultFiles;
  plan.ops = plat::kFaultWrite;
  plan.err = ENOSPC;
  // Armed anew before each create call, so that each one meets a failing write of its own.
  plat::fault_arm(plan);
  EXPECT_EQ(create_ucf(cm(), "APP.CO1", ucf_, &result_), CM_RC_FILE_ERR);
  plat::fault_arm(plan);
  EXPECT_EQ(create_bcf(cm(), "APP.CO1", bcf_, part_, &result_), CM_RC_FILE_ERR);
  plat::fault_arm(plan);  // the service list's line
  EXPECT_EQ(create_acf(cm(), "APP.CO1", acf_, "", "INSTALL", "", "", 0, &result_), CMPS_FAILED);
  // create_acf writes the service list first and activate.ctl second. Failing write 2 therefore
  // tests that the line already added to the list is taken out again; the return code differs too,
  // CM_RC_FILE_ERR instead of CMPS_FAILED.
  plan.at = 2;  // activate.ctl, after the service list took its line
  plat::fault_arm(plan);
  EXPECT_EQ(create_acf(cm(), "APP.CO1", acf_, "", "INSTALL", "", "", 0, &result_), CM_RC_FILE_ERR);
  plat::fault_disarm();
  EXPECT_STREQ(ucf_, "");
  EXPECT_STREQ(bcf_, "");
  EXPECT_STREQ(acf_, "");
  EXPECT_EQ(result_.status, CM_STATUS_FAILED);
  // No UC file and no BS or SS directory may remain; service.ctl and uninst are the two entries
  // allowed.
  for (const char* area : {w()->ucf_path, w()->backup_path, w()->service_path})
    for (const auto& e : fs::directory_iterator(area))
      EXPECT_TRUE(e.path().filename() == "service.ctl" || e.path().filename() == "uninst") << e.path();
  // The last create_acf did add its line before failing, so the list must be empty again or gone.
  EXPECT_TRUE(!fs::exists(service_list()) || lines(service_list()).empty());
}

}  // namespace
}  // namespace cmps_test
