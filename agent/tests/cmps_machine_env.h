// The machine launcher (outside/kvxmachine) around the change-management
// process: the machine's program directory and services set up so that
// its boot starts the agent through the service program, and a run of the
// machine until the reports the agent made satisfy a test. Reboots that a
// driver asks for go through the launcher: it stops every process of the
// installation, boots again (a new boot time) and starts the services.
#pragma once
#include <signal.h>

#include <fstream>
#include <functional>

#include "agent/tests/cmps_process_testenv.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace cmps_test {

inline constexpr uint16_t kRebootCompleted = 31;  // the report type of a reboot-completed report

class CmpsMachineTest : public CmpsInstallProcessTest {
 protected:
  // Longer than the service program takes to act on its stop control, so
  // that the stop surely comes before the restart, as at a real reboot.
  static constexpr const char* kRebootDelayMs = "1000";
  static constexpr const char* kRunServices = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";

  void TearDown() override {
    ::unsetenv("QLONBASE");
    CmpsInstallProcessTest::TearDown();
    ::unsetenv("KVX_REBOOT_DELAY_MS");
  }
  size_t restarts() const {
    const std::string text = msg_test::read_file(dir() / ".platform" / "restart.log");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // The machine: its program directory under FILE PATH, whose activation
  // copies the boot set-up makes; the service program's programs, or on a
  // machine without services (Windows 95) its start program named by the
  // RunServices value. With `new_agent` the program directory is drive D
  // too, so that a change file can replace the agent's own files.
  void machine_set_up(bool without_services, bool new_agent) {
    fs::create_directory_symlink(programs(), dir() / "bin");
    if (new_agent) {
      fs::remove_all(dir() / "d");
      fs::create_directory_symlink(programs(), dir() / "d");
    }
    for (const char* copy : {"kvxsagn1", "kvxcmam1", "kvxcmt1", "kvxinit1"}) fs::remove(programs() / copy);
    std::ofstream(dir() / ".platform" / "platform.ini", std::ios::app)
        << "\n[kvxsagnt]\nnormal = " << (programs() / "kvxcmps").string()
        << "\nactivation = " << (programs() / "kvxcmam1").string() << "\n";
    if (without_services) {
      std::ofstream(dir() / ".platform" / "platform.ini", std::ios::app) << "[system]\nwindows = 95\n";
      ::setenv("QLONBASE", dir().c_str(), 1);
      ASSERT_EQ(plat::reg_create_key(plat::kHiveLocalMachine, kRunServices), 0);
      ASSERT_EQ(plat::reg_set_string(plat::kHiveLocalMachine, kRunServices, "Quillon", (programs() / "kvxinit").string()),
                0);
      return;
    }
    ASSERT_EQ(
        plat::service_create({"Quillon", (programs() / "kvxsagnt").string() + " X", plat::StartType::automatic}), 0);
    ASSERT_EQ(plat::service_create(
                  {"Quillon (Act)", (programs() / "kvxsagn1").string() + " D", plat::StartType::disabled}),
              0);
  }
  // Runs the machine until the reports it made (in order) satisfy `done`,
  // at most two minutes: those reports. `while_running` sees the machine
  // before it stops.
  using Reports = std::vector<std::vector<uint8_t>>;
  Reports run_machine(const std::function<bool(const Reports&)>& done, const std::function<void()>& while_running) {
    ::setenv("KVX_REBOOT_DELAY_MS", kRebootDelayMs, 1);
    const size_t reports_before = reports().size();
    plat::Process machine;
    EXPECT_EQ(machine.spawn((fs::path(std::getenv("KVX_BIN")) / "kvxmachine").string(), {}), 0);
    Reports made;
    for (int i = 0; i < 6000; ++i) {
      const Reports all = reports();
      made.assign(all.begin() + static_cast<long>(reports_before), all.end());
      if (done(made)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while_running();
    stop_asked_ = true;  // a server call that waits for work ends with the machine
    ::kill(machine.pid(), SIGTERM);
    int code = -1;
    EXPECT_EQ(machine.wait(60000, code), 0);
    return made;
  }
  // The first report of `type` at or after `from`.
  static Reports::const_iterator report_of(Reports::const_iterator from, Reports::const_iterator end, uint16_t type) {
    return std::find_if(from, end, [type](const auto& r) { return rpt16(r, CMPS_RQ_TYPE) == type; });
  }
  // The reboot-completed reports from `from` on.
  static long reboot_reports(Reports::const_iterator from, Reports::const_iterator end) {
    return std::count_if(from, end, [](const auto& r) { return rpt16(r, CMPS_RQ_TYPE) == kRebootCompleted; });
  }
};

}  // namespace cmps_test
