// CID change files through the change-management process as a program of
// its own: install, remove, accept and uninstall requests reach the CID
// drivers that the change file names, and a maintenance program that asks
// for a reboot restarts the machine: the launcher boots it again, and the
// agent that the boot starts calls the driver again and owes the server
// one reboot report.
#include "agent/cid/cid.h"
#include "agent/cid/tests/cid_cfbuild.h"
#include "agent/tests/cmps_machine_env.h"

namespace cmps_test {
namespace {

constexpr uint16_t kInstallReport = 17;

class CmpsCidTest : public CmpsMachineTest {
 protected:
  fs::path calls_log() const { return dir() / "calls"; }
  std::string calls() const { return fs::exists(calls_log()) ? msg_test::read_file(calls_log()) : std::string(); }
  cid_test::Prog program(const std::string& name, const std::map<std::string, std::string>& codes) const {
    return cid_test::Prog(cid_test::cid_program(dir() / "p" / name, calls_log(), codes));
  }
  void offer(const cid_test::CidFile& cf) {
    const cf::Bytes b = cf.image();
    server_cfs_[kCf] = std::string(reinterpret_cast<const char*>(b.data()), b.size());
  }
  // The first word of each line of the calls.
  std::string ran() const {
    std::string out, c = calls();
    for (size_t at = 0, end; (end = c.find('\n', at)) != std::string::npos; at = end + 1)
      out += (out.empty() ? "" : " ") + c.substr(at, c.find(' ', at) - at);
    return out;
  }
};

TEST_F(CmpsCidTest, InstallRemoveAcceptAndUninstallReachTheCidDriversOfTheChangeFile) {
  cid_test::CidFile cf;
  cf.install = program("setup", {{"*", "0000"}});
  cf.backup = program("bk", {{"*", "0000"}});
  cf.remove = program("rem", {{"*", "0000"}});
  cf.accept = program("acc", {{"*", "0000"}});
  cf.uninstall = program("unin", {{"*", "0000"}});
  offer(cf);
  EXPECT_EQ(run_process(request(1)).cm, "0 0000/0000") << log();
  EXPECT_EQ(ran(), "bk setup");
  EXPECT_EQ(cid_test::driver_lines(msg_test::read_file(backup_subdir() / "backup.ctl")).size(), 10u) << log();
  EXPECT_EQ(run_process(remove_request(2)).cm, "0 0000/0000") << log();
  EXPECT_EQ(ran(), "bk setup rem");
  EXPECT_EQ(run_process(request(3)).cm, "0 0000/0000") << log();
  EXPECT_EQ(run_process(accept_request(4)).cm, "0 0000/0000") << log();
  EXPECT_EQ(ran(), "bk setup rem bk setup acc");
  // An uninstall of a change file installed active takes it back at once.
  serve_cm_states({{kCf, 2}});
  EXPECT_EQ(run_process(request(5, kNoBackups)).cm, "0 0000/0000") << log();
  EXPECT_EQ(run_process(uninstall_request(6, kCf, CMI_ACTIVE)).cm, "0 0000/0000") << log();
  EXPECT_EQ(ran(), "bk setup rem bk setup acc setup unin");
}

// The machine runs under its launcher: the agent that its boot starts takes
// the install, whose second maintenance program asks for a reboot; the
// launcher ends every process and boots again, and the agent of that boot
// calls the driver again (only the second program runs again, with its
// state) and reports the install. The server then has no work for a while;
// at the next session the reboot-completed report that the boot left
// queued goes out, once.
TEST_F(CmpsCidTest, AMaintenanceProgramAskingForARebootIsCalledAgainAfterTheLaunchersBootAndTheBootIsReported) {
  cid_test::CidFile cf;
  cf.maint = {program("m1", {{"*", "0000"}}), program("m2", {{"00", "FF01"}, {"*", "0000"}}),
              program("m3", {{"*", "FE00"}})};
  cf.install = program("setup", {{"*", "0000"}});
  offer(cf);
  machine_set_up(false, false);
  const FileReq req = request(1, kNoBackups);
  for (const Req& r : {Req(req), Req(req), Req::none(), Req(req)}) requests_.push_back(r);
  const Reports made = run_machine(
      [](const Reports& r) {
        return report_of(report_of(r.begin(), r.end(), kInstallReport), r.end(), kRebootCompleted) != r.end();
      },
      [] {});
  const auto report = report_of(made.begin(), made.end(), kInstallReport);
  ASSERT_NE(report, made.end()) << "no install report\n" << log();
  EXPECT_EQ(cm_of(*report), "0 0000/0000") << log();
  EXPECT_EQ(restarts(), 1u) << "the program's reboot only";
  EXPECT_EQ(ran(), "m1 m2 m3 m2 setup");
  EXPECT_NE(calls().find("m2 state=01"), std::string::npos) << calls();
  EXPECT_EQ(reboot_reports(report, made.end()), 1) << "the boot the program asked for owes one\n" << log();
  EXPECT_EQ(reboot_reports(made.begin(), report), 0) << "the agent's first start on the machine owes none";
}

// The process killed with its driver while the second of three maintenance
// programs runs: started again, it calls the driver again, which resumes at
// the saved state with the saved words (the first program is not run
// again).
TEST_F(CmpsCidTest, AProcessKilledWithItsDriverResumesTheCidStepsWhereTheyWereSaved) {
  const fs::path running = dir() / "running";
  cid_test::CidFile cf;
  cf.maint = {program("m1", {{"*", "0000"}}),
              cid_test::Prog(cid_test::cid_program(
                  dir() / "p" / "m2", calls_log(), {{"*", "0000"}},
                  "test -e " + running.string() + " || { touch " + running.string() + "; sleep 60; }\n")),
              program("m3", {{"*", "0000"}})};
  cf.install = program("setup", {{"*", "0000"}});
  offer(cf);
  const FileReq req = request(1, kNoBackups);
  {
    co_test::Proc p = start(req);
    for (int i = 0; i < 1200 && !fs::exists(running); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(running)) << log();
    kill(p.pid(), SIGKILL);
    p.wait(30);
  }
  RRS saved{};
  ASSERT_EQ(cm_load_status(ctx(), (dir() / "work" / "rrstatus").c_str(), &saved, 0), 0);
  EXPECT_EQ(saved.slot[0].dsst, DST_CID_MAINTENANCE);
  EXPECT_EQ(saved.slot[0].cid_words[CID_WORD_STARTED], 1);
  const Outcome o = run_process(req);
  EXPECT_EQ(o.cm, "0 0000/0000") << log();
  EXPECT_EQ(ran(), "m1 m2 m2 m3 setup");
}

}  // namespace
}  // namespace cmps_test
