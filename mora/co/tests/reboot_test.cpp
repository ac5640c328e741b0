// Restart of the machine: the Windows 95 boot command, a restart request
// that fails, and the restart that ends the calling process with exit code
// 0 after the shutdown signal and the service's stop control; the command
// file "kvxboot" in place of the machine's restart. The machine restart
// itself is the installation's record (platform/restart.h), never the host.
#include "mora/co/reboot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/tests/task_env.h"
#include "platform/services.h"

namespace {

namespace fs = std::filesystem;

class RebootTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    inst_ = task_env::process().install.dir();
    fs::remove_all(inst_ / ".platform");
    fs::create_directories(inst_ / ".platform");
    scripts_ = fs::path(dir()) / "scripts";
    fs::create_directories(scripts_);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (scripts_.string() + ":" + saved_path_).c_str(), 1);
    ::setenv("KVX_REBOOT_DELAY_MS", "50", 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("KVX_REBOOT_DELAY_MS");
    ::unsetenv("KVXBOOT");
    fs::remove_all(inst_ / ".platform");
    TaskTest::TearDown();
  }
  // A program on the search path that writes a line to `marker`.
  void script(const std::string& name, const fs::path& marker, int exit_code = 0) {
    co_test::write_file(scripts_ / name, "#!/bin/sh\necho \"" + name + " ran\"\necho ran >> " + marker.string() +
                                             "\nexit " + std::to_string(exit_code) + "\n");
    fs::permissions(scripts_ / name, fs::perms::owner_all);
  }
  void windows(const char* version) {
    co_test::write_file(inst_ / ".platform/platform.ini", std::string("[system]\nwindows = ") + version + "\n");
  }
  uint16_t shutdown_gen() const { return croca->signals[EV_SHUT - 1].gen; }
  fs::path restart_log() const { return inst_ / ".platform/restart.log"; }
  // co_reboot in a forked child: its exit code (or -1 while it runs on).
  int reboot_in_child() {
    pid_t pid = fork();
    if (pid == 0) _exit(co_reboot(ctx(), 7, nullptr) == CO_RC_REBOOT_FAILED ? 89 : 88);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path inst_, scripts_;
  std::string saved_path_;
};

TEST_F(RebootTest, Windows95RunsTheBootCommandAndReturns) {
  windows("95");
  const fs::path marker = fs::path(dir()) / "kvxboot2.ran";
  const fs::path output = fs::path(dir()) / "boot.out";
  script("kvxboot2", marker, 3);
  const uint16_t gen = shutdown_gen();
  EXPECT_EQ(co_reboot(ctx(), 1, output.c_str()), CO_RC_REBOOT_FAILED);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_NE(co_test::read_file(output).find("kvxboot2 ran"), std::string::npos) << "its output went to the file";
  EXPECT_EQ(shutdown_gen(), gen) << "no shutdown posted";
  EXPECT_FALSE(fs::exists(restart_log()));

  fs::remove(scripts_ / "kvxboot2");
  EXPECT_EQ(co_reboot(ctx(), 1, nullptr), CO_RC_REBOOT_FAILED) << "no boot command at all";
}

// A restart request that fails is known only once the shutdown is posted;
// a command file that is not there is known before, and nothing is posted.
TEST_F(RebootTest, AFailedRestartRequestReturnsAfterTheShutdownAMissingCommandFileBeforeIt) {
  ::setenv("KVXBOOT", "1", 1);
  const uint16_t before = shutdown_gen();
  EXPECT_EQ(co_reboot(ctx(), 1, nullptr), CO_RC_REBOOT_FAILED);
  EXPECT_EQ(shutdown_gen(), before);
  ::unsetenv("KVXBOOT");

  fs::create_directories(restart_log());  // the record cannot be written
  const uint16_t gen = shutdown_gen();
  EXPECT_EQ(co_reboot(ctx(), 1, nullptr), CO_RC_REBOOT_FAILED);
  EXPECT_NE(shutdown_gen(), gen);
  EXPECT_EQ(croca->signals[EV_SHUT - 1].state, 4);
}

TEST_F(RebootTest, RestartStopsTheServiceAndEndsTheProcessWithCodeZero) {
  ASSERT_EQ(plat::service_create({"Quillon", "/q/kvxsagnt.exe X", plat::StartType::automatic}), 0);
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t service = fork();
  if (service == 0) {
    plat::ServiceRun run;
    if (run.begin("Quillon") != 0) _exit(1);
    run.set_state(plat::ServiceState::running);
    char c = 1;
    (void)!write(gate[1], &c, 1);
    for (int i = 0; i < 100; ++i)
      if (run.wait_stop(100)) _exit(0);
    _exit(2);
  }
  char c = 0;
  ASSERT_EQ(read(gate[0], &c, 1), 1);
  const uint16_t gen = shutdown_gen();

  EXPECT_EQ(reboot_in_child(), 0);
  int status = 0;
  waitpid(service, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the service was told to stop";
  EXPECT_NE(shutdown_gen(), gen);
  const std::string record = co_test::read_file(restart_log());
  EXPECT_NE(record.find("flags=3 Automatic reboot triggered by QLon server\n"), std::string::npos) << record;
  close(gate[0]);
  close(gate[1]);
}

TEST_F(RebootTest, CommandFileTakesThePlaceOfTheMachineRestart) {
  const fs::path marker = fs::path(dir()) / "kvxboot.ran";
  script("kvxboot", marker);
  ::setenv("KVXBOOT", "1", 1);
  EXPECT_EQ(reboot_in_child(), 0);
  for (int i = 0; i < 400 && !fs::exists(marker); ++i) usleep(10000);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(restart_log()));
}

}  // namespace
