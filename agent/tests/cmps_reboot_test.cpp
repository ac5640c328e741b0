// The reboots that drivers ask for, with the process as a program: the
// restart ends it (the machine's restart log gains a line), the machine
// boots (a new boot time), and the process started after the boot carries
// the request that the server sends again to its end; the reboot-completed
// report that the boot left in its queue goes out at the next session that
// does not resume a request, once. The driver under test is the scripted
// one.
#include "agent/tests/cmps_process_testenv.h"
#include "platform/boot_time.h"

namespace cmps_test {
namespace {

constexpr uint8_t kInstalledRemovableActive = 2;
constexpr uint16_t kRebootCompleted = 31;  // the report type of a reboot-completed report

class CmpsRebootTest : public CmpsInstallProcessTest {
 protected:
  void SetUp() override {
    ::setenv("KVX_REBOOT_DELAY_MS", "0", 1);
    CmpsInstallProcessTest::SetUp();
  }
  void TearDown() override {
    CmpsInstallProcessTest::TearDown();
    ::unsetenv("KVX_REBOOT_DELAY_MS");
  }
  size_t restarts() const {
    const std::string text = msg_test::read_file(dir() / ".platform" / "restart.log");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  void scripted(const char* driver) {
    fs::remove(programs() / driver);
    cm_test::link_or_copy(fs::path(std::getenv("KVX_BIN")) / "kvxtdrv", programs() / driver);
  }

  // The process takes `req` and restarts the machine, which ends it; the
  // machine boots and the process started then takes the request again.
  Outcome through_one_reboot(const FileReq& req) {
    const size_t before = reports().size(), restarts_before = restarts();
    co_test::Proc first = start(req);
    int code = -1;
    EXPECT_FALSE(report_or_end(first, before, &code)) << "the restart ends the process before it reports\n" << log();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(restarts(), restarts_before + 1);
    // The restart ended every process; the boot clears the shutdown it posted.
    co_set_signal(ctx(), kStopSignal, 0);
    EXPECT_EQ(plat::set_boot_time(plat::BootClock::now()), 0);
    const Outcome after = run_process(req);
    EXPECT_NE(rpt16(after.block, CMPS_RQ_TYPE), kRebootCompleted);
    // The server sends the request again until the process has taken its
    // report as delivered; at the next session the queue goes first (and the
    // request is answered out of step). A bounded number of sessions.
    auto reboot_reports = [&] {
      const std::vector<std::vector<uint8_t>> all = reports();
      return std::count_if(all.begin() + static_cast<long>(before), all.end(),
                           [](const auto& r) { return rpt16(r, CMPS_RQ_TYPE) == kRebootCompleted; });
    };
    for (int session = 0; session < 3 && reboot_reports() == 0; ++session) run_process(req);
    EXPECT_EQ(reboot_reports(), 1);
    EXPECT_EQ(restarts(), restarts_before + 1) << "one reboot only";
    return after;
  }
};

// A boot recall comes back after the corequisites; a boot-now recall
// restarts before them and comes back first.
TEST_F(CmpsRebootTest, AnInstallRebootsWhenItsDriverAsksAndCallsItAgainAfterTheBoot) {
  struct Case {
    const char* what;
    uint16_t action;
    std::vector<int> order;
  };
  const Case cases[] = {
      {"boot recall", DRA_BOOT_RECALL, {0, 1, 2, 0}},
      {"boot now and recall", DRA_BOOT_NOW_RECALL, {0, 0, 1, 2}},
  };
  install_driver("kvxtdrv");
  uint16_t token = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Change files of their own: one installed already is not installed again.
    const std::string app = "APP" + std::to_string(token);
    for (const char* part : {".MAIN", ".CO1", ".CO2"}) offer(TestCf(app + part));
    for (const char* f : {"kvxtdrv.order", "kvxtdrv.calls0", "kvxtdrv.calls1", "kvxtdrv.calls2"}) fs::remove(work(f));
    driver_script("order\n@0#1 slot 2 " + std::to_string(c.action) +
                  "\n@0#2 slot 998 4\n@1 slot 998 4\n@2 slot 998 4\n");
    const Outcome o = through_one_reboot(install(token++, app + ".MAIN", {app + ".CO1", app + ".CO2"}));
    EXPECT_EQ(o.cm, "0 0000/0000") << log();
    EXPECT_EQ(driver_order(), c.order);
  }
}

TEST_F(CmpsRebootTest, ARemoveWhoseDriverAsksForABootRecallEndsAfterTheBoot) {
  pre_existing();
  offer_cf(road());
  ASSERT_EQ(run_process(request(1)).cm, "0 0000/0000") << log();
  scripted("kvxcmr");
  driver_script("@0#1 slot 998 1\n@0#2 slot 998 4\n");
  const Outcome o = through_one_reboot(remove_request(2));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(msg_test::read_file(work("kvxtdrv.calls0")), "2\n") << "called again after the boot";
  EXPECT_TRUE(backup_subdir().empty() && ucf().empty()) << "the remove ended";
}

// The uninstall restarts once its walk is done and walks again after the
// boot, its driver called in the state DST_RESTARTED.
TEST_F(CmpsRebootTest, AnUninstallRebootsAndCallsItsDriverAgainAsRestarted) {
  pre_existing();
  offer_cf(road());
  ASSERT_EQ(run_process(request(1)).cm, "0 0000/0000") << log();
  ASSERT_FALSE(ucf().empty());
  serve_cm_states({{kCf, kInstalledRemovableActive}});
  scripted("kvxcmu");
  driver_script("state\n@0#1 slot 998 1\n@0#2 slot 998 4\n");
  const Outcome o = through_one_reboot(uninstall_request(2, kCf, CMI_ACTIVE));
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(msg_test::read_file(work("kvxtdrv.state")),
            std::to_string(DST_STARTED) + "\n" + std::to_string(DST_RESTARTED) + "\n");
  EXPECT_TRUE(ucf().empty()) << "its uninstall control file went with the second call";
}

}  // namespace
}  // namespace cmps_test
