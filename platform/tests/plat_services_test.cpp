// The service control manager stand-in: registration and configuration
// changes, the database lock between processes, a service program's run
// state and its stop control, a service that died reading as stopped, and a
// machine without a service control manager.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/services.h"
#include "platform/test_install.h"
#include "platform/tests/plat_child.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& cond) {
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

ServiceState status_of(std::string_view name, pid_t* pid = nullptr) {
  ServiceState state = ServiceState::stopped;
  EXPECT_EQ(service_query_status(name, state, pid), 0);
  return state;
}

TEST(ServicesTest, RegisteredConfigurationIsReadAndChanged) {
  TestInstall install;
  ASSERT_EQ(service_create({"Quillon", "/inst/bin/kvxsagnt.exe X", StartType::automatic}), 0);
  EXPECT_EQ(service_create({"QUILLON", "/x", StartType::demand}), EEXIST);
  EXPECT_EQ(service_create({"a\\b", "/x", StartType::demand}), EINVAL);
  EXPECT_EQ(service_create({"", "/x", StartType::demand}), EINVAL);
  EXPECT_EQ(service_create({"b", "/x\n/y", StartType::demand}), EINVAL);

  ServiceConfig config;
  ASSERT_EQ(service_query_config("quillon", config), 0);
  EXPECT_EQ(config.name, "Quillon");
  EXPECT_EQ(config.command_line, "/inst/bin/kvxsagnt.exe X");
  EXPECT_EQ(config.start_type, StartType::automatic);

  ASSERT_EQ(service_change_config("Quillon", StartType::disabled, "/inst/bin/kvxsagnt.exe D"), 0);
  ASSERT_EQ(service_query_config("Quillon", config), 0);
  EXPECT_EQ(config.command_line, "/inst/bin/kvxsagnt.exe D");
  EXPECT_EQ(config.start_type, StartType::disabled);
  EXPECT_EQ(service_start("Quillon"), EPERM) << "disabled";

  EXPECT_EQ(service_query_config("Quillon (Act)", config), ENOENT);
  EXPECT_EQ(service_change_config("Quillon (Act)", StartType::automatic, "/x A"), ENOENT);
  ServiceState state;
  EXPECT_EQ(service_query_status("Quillon (Act)", state), ENOENT);
  EXPECT_EQ(service_control_stop("Quillon (Act)"), ENOENT);
}

TEST(ServicesTest, DatabaseLockIsHeldAgainstOtherProcesses) {
  TestInstall install;
  ServiceDatabaseLock lock;
  ASSERT_EQ(lock.try_lock(), 0);
  EXPECT_EQ(test::wait_child(test::fork_child([] {
              ServiceDatabaseLock other;
              return other.try_lock() == EAGAIN ? 0 : 1;
            })),
            0);
  ASSERT_EQ(service_create({"Quillon", "/x X", StartType::automatic}), 0) << "changes go on under the lock";
  lock.unlock();
  EXPECT_EQ(test::wait_child(test::fork_child([] {
              ServiceDatabaseLock other;
              return other.try_lock();
            })),
            0);
}

// The service learns who stopped it: the test process here.
TEST(ServicesTest, StopControlReachesTheRunningServiceOnceWithItsSender) {
  TestInstall install;
  ASSERT_EQ(service_create({"Quillon", "/x X", StartType::automatic}), 0);
  EXPECT_EQ(status_of("Quillon"), ServiceState::stopped);
  EXPECT_EQ(service_control_stop("Quillon"), ESRCH) << "not running";

  test::Gate started;
  pid_t child = test::fork_child([&started] {
    ServiceRun run;
    if (run.begin("quillon") != 0) return 1;
    ServiceRun second;
    if (second.begin("Quillon") != EALREADY) return 2;
    run.set_state(ServiceState::running);
    if (run.stopper() != 0) return 3;
    started.pass();
    while (!run.wait_stop(100)) {
    }
    return run.stopper() == getppid() ? 0 : 4;
  });
  ASSERT_TRUE(started.wait());
  pid_t pid = 0;
  EXPECT_EQ(status_of("Quillon", &pid), ServiceState::running);
  EXPECT_EQ(pid, child);
  EXPECT_EQ(service_start("Quillon"), EALREADY);
  EXPECT_EQ(service_control_stop("QUILLON"), 0);
  EXPECT_EQ(test::wait_child(child), 0);
  EXPECT_EQ(status_of("Quillon"), ServiceState::stopped);
  EXPECT_EQ(service_control_stop("Quillon"), ESRCH);
}

TEST(ServicesTest, ServiceThatDiedReadsAsStoppedAndStartsAgain) {
  TestInstall install;
  const std::string marker = install.dir() + "/started";
  const std::string script = install.dir() + "/svc.sh";
  std::ofstream(script) << "touch " << marker << "\n";
  ASSERT_EQ(service_create({"Quillon", "/bin/sh " + script + " X", StartType::automatic}), 0);

  test::Gate started;
  pid_t child = test::fork_child([&started] {
    ServiceRun run;
    if (run.begin("Quillon") != 0) return 1;
    run.set_state(ServiceState::running);
    started.pass();
    pause();
    return 0;
  });
  ASSERT_TRUE(started.wait());
  EXPECT_EQ(status_of("Quillon"), ServiceState::running);
  kill(child, SIGKILL);
  test::wait_child(child);
  EXPECT_EQ(status_of("Quillon"), ServiceState::stopped);
  EXPECT_EQ(service_control_stop("Quillon"), ESRCH);
  ASSERT_EQ(service_start("Quillon"), 0);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(marker); })) << "the command line ran";
}

TEST(ServicesTest, MachineWithoutServiceManagerAnswersNotImplemented) {
  TestInstall install;
  std::filesystem::create_directories(install.dir() + "/.platform");
  std::ofstream(install.dir() + "/.platform/platform.ini") << "[system]\nwindows = 95\n";
  EXPECT_EQ(services_available(), ENOSYS);
  EXPECT_EQ(service_create({"Quillon", "/x X", StartType::automatic}), ENOSYS);
  ServiceConfig config;
  EXPECT_EQ(service_query_config("Quillon", config), ENOSYS);
  ServiceDatabaseLock lock;
  EXPECT_EQ(lock.try_lock(), ENOSYS);
  EXPECT_EQ(service_control_stop("Quillon"), ENOSYS);
  ServiceRun run;
  EXPECT_EQ(run.begin("Quillon"), ENOSYS);
}

}  // namespace
}  // namespace plat
