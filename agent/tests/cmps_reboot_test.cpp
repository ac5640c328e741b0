// The reboots that drivers ask for, with the process as a program: the
// restart ends it (the machine's restart log gains a line), the machine
// boots (a new boot time), and the process started after the boot carries
// the request that the server sends again to its end; the reboot-completed
// report that the boot left in its queue goes out at the next session that
// does not resume a request, once. The driver under test is the scripted
// one. The activation roads run under the machine launcher instead.
#include <sstream>

#include "agent/tests/cmps_machine_env.h"
#include "platform/boot_time.h"

namespace cmps_test {
namespace {

constexpr uint8_t kInstalledRemovableActive = 2;
constexpr uint16_t kActivateReport = 20;

class CmpsRebootTest : public CmpsMachineTest {
 protected:
  void SetUp() override {
    ::setenv("KVX_REBOOT_DELAY_MS", "0", 1);
    CmpsMachineTest::SetUp();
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
    auto reboot_reports_since = [&] {
      const Reports all = reports();
      return reboot_reports(all.begin() + static_cast<long>(before), all.end());
    };
    for (int session = 0; session < 3 && reboot_reports_since() == 0; ++session) run_process(req);
    EXPECT_EQ(reboot_reports_since(), 1);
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

// The machine launcher plays the whole activation of what a request left
// staged in the service area: the service program starts the agent, which
// sets up the boot (the copies made in its program directory, the services
// switched) and restarts; the launcher boots into the activation (the
// manager runs the activate driver over the staged subdirectory) and, asked
// by the activation's service program, into the normal boot, whose agent
// reports the activation that the server sends again, and the reboot at
// its next session, as the road without the launcher does.
enum class Staging { install, remove, uninstall };
struct StagedRoad {
  const char* what;
  Staging staging;  // an install into the service area, or a remove or an uninstall of an active one
  // A machine without services (Windows 95): its start program, named by
  // the RunServices value, in place of the two services.
  bool without_services = false;
  // The change also replaces the agent's program and the base library.
  bool new_agent = false;
};

void PrintTo(const StagedRoad& road, std::ostream* os) { *os << road.what; }

class CmpsLauncherTest : public CmpsRebootTest, public ::testing::WithParamInterface<StagedRoad> {
 protected:
  // The request that stages the change (the install itself, or a remove or
  // an uninstall of it into the service area).
  FileReq staging() {
    switch (GetParam().staging) {
      case Staging::remove: return remove_request(2, kCf, CMI_SERVICE, 32);
      case Staging::uninstall: return uninstall_request(2, kCf, CMI_SERVICE);
      case Staging::install: break;
    }
    return request(1, CMI_YES, CMI_SERVICE);
  }
  // The active area once the activation is done.
  Tree activated(const Tree& before) const {
    // An uninstall too ends as before the install: the files that the
    // install brought go, the one it replaced and the one it deleted come
    // back from their copies.
    return GetParam().staging == Staging::install ? installed_tree() : before;
  }
  // The agent's program and the base library as this build has them, with
  // a line added that tells them from the originals (the loader reads no
  // further than the sections).
  static std::string marked(const char* name) {
    return msg_test::read_file(fs::path(std::getenv("KVX_BIN")) / name) + "\nnew " + name + "\n";
  }
  static constexpr const char* kAgentFiles[] = {"kvxcmps", "libkvxco.so"};
  // The road's change file; for a new agent also the agent's program and
  // the base library, marked, into the program directory (drive D).
  ChangeFile change() const {
    ChangeFile c = road();
    if (GetParam().new_agent)
      for (const char* name : kAgentFiles) {
        cm_cf::Object o = cm_cf::file(std::string("D:/") + name, marked(name));
        o.mode = 0100755;
        c.objects.push_back(o);
      }
    return c;
  }
  // What the running agent of this installation executes and maps as the
  // base library, read through its own process entries (the files it
  // holds, whatever their names show now).
  struct Images {
    std::string program, library;
  };
  static Images running_agent() {
    Images images;
    for (uint32_t i = 0; i < croca->max_tasks; ++i) {
      const CO_TASK_SLOT& slot = co_task_array()[i];
      if (std::string(slot.name, strnlen(slot.name, sizeof slot.name)) != "kvxcmps" || ::kill(slot.pid, 0) != 0)
        continue;
      const std::string proc = "/proc/" + std::to_string(slot.pid);
      EXPECT_TRUE(images.program.empty()) << "two agents running";
      images.program = msg_test::read_file(proc + "/exe");
      std::istringstream maps(msg_test::read_file(proc + "/maps"));
      for (std::string line; std::getline(maps, line);)
        if (fs::path(line.substr(line.rfind(' ') + 1)).filename() == "libkvxco.so") {
          images.library = msg_test::read_file(proc + "/map_files/" + line.substr(0, line.find(' ')));
          break;
        }
    }
    return images;
  }
  // The boot set-up is removed: the services back to normal, or the marker
  // of a pending activation gone (the start program's value stays).
  void expect_normal_boot_set_up() {
    if (GetParam().without_services) {
      EXPECT_FALSE(fs::exists(dir() / "kvxact"));
      std::string program;
      EXPECT_EQ(plat::reg_query_string(plat::kHiveLocalMachine, kRunServices, "Quillon", program), 0);
      EXPECT_EQ(program, (dir() / "bin" / "kvxinit1.exe").string());
      return;
    }
    plat::ServiceConfig normal, activation;
    ASSERT_EQ(plat::service_query_config("Quillon", normal), 0);
    ASSERT_EQ(plat::service_query_config("Quillon (Act)", activation), 0);
    EXPECT_EQ(normal.command_line.back(), 'X') << "the boot set-up is removed";
    EXPECT_EQ(activation.start_type, plat::StartType::disabled);
  }
};

TEST_P(CmpsLauncherTest, TheMachineBootsIntoTheActivationAndBackAndTheAgentReportsIt) {
  const Staging how = GetParam().staging;
  pre_existing();
  const Tree before = tree_of(dir() / "c");
  offer_cf(change());
  if (how != Staging::install) {
    ASSERT_EQ(run_process(request(1)).cm, "0 0000/0000") << log();
  }
  if (how == Staging::uninstall) serve_cm_states({{kCf, kInstalledRemovableActive}});
  ASSERT_EQ(run_process(staging()).cm, "0 0000/0000") << log();
  const fs::path staged = service_subdir();
  ASSERT_FALSE(staged.empty()) << log();
  const Tree waiting = tree_of(dir() / "c");

  machine_set_up(GetParam().without_services, GetParam().new_agent);
  // The staging request once more, should the agent still owe its end;
  // then the activation, and the same again after the boots. The session
  // that takes it up again leaves the reboot-completed report queued; the
  // server then has no work for a while, and at the next session, which
  // sends the activation once more, the queue goes first.
  FileReq activate(ACTIVATE_REQ, 3);
  activate.word(0, 1);
  for (const Req& r : {Req(staging()), Req(activate), Req(activate), Req::none(), Req(activate)})
    requests_.push_back(r);
  Images agent;
  const Reports made = run_machine(
      [](const Reports& r) {
        return report_of(report_of(r.begin(), r.end(), kActivateReport), r.end(), kRebootCompleted) != r.end();
      },
      [&] { agent = running_agent(); });
  const auto report = report_of(made.begin(), made.end(), kActivateReport);
  ASSERT_NE(report, made.end()) << "no activate report\n" << log();
  EXPECT_EQ(cm_of(*report), "0 0000/0000") << log();
  EXPECT_EQ(restarts(), 2u) << "into the activation and back into the normal boot";
  EXPECT_EQ(reboot_reports(report, made.end()), 1) << "the boot after the activation owes one\n" << log();
  EXPECT_EQ(reboot_reports(made.begin(), made.end()), 2) << "one for each boot the agent ran in: the first and the last";
  const Tree expected = activated(before);
  EXPECT_NE(waiting, expected) << "the active area waited for the activation";
  EXPECT_EQ(tree_of(dir() / "c"), expected);
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_EQ(msg_test::read_file(dir() / "service" / "service.ctl"), "");
  expect_normal_boot_set_up();
  EXPECT_EQ(count_in_log("KVXCM116I"), 1u) << "the manager's messages reach the log once";
  if (how == Staging::remove) {
    EXPECT_TRUE(ucf().empty()) << "the removed change file's uninstall control file goes";
  }
  if (GetParam().new_agent) {
    // Compared whole, not printed: the images are long.
    EXPECT_TRUE(agent.program == marked("kvxcmps")) << "the agent after the boot runs the new program";
    EXPECT_TRUE(agent.library == marked("libkvxco.so")) << "and maps the new base library";
    for (const char* name : kAgentFiles) EXPECT_TRUE(msg_test::read_file(programs() / name) == marked(name)) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CmpsLauncherTest,
    ::testing::Values(StagedRoad{"StagedInstall", Staging::install},
                      StagedRoad{"RemoveRestoringTheOriginals", Staging::remove},
                      StagedRoad{"UninstallLeavingTheDeletes", Staging::uninstall},
                      StagedRoad{"StagedInstallWithoutServices", Staging::install, true},
                      StagedRoad{"StagedInstallOfANewAgentAndBaseLibrary", Staging::install, false, true}),
    [](const ::testing::TestParamInfo<StagedRoad>& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace cmps_test
