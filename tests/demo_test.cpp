// The demonstration fails loudly: scripts/demo, run on the programs of
// this build with its test flag --test-fail-install (the change file's
// pre-install script exits 1), stops at its install step, says what it
// expected and what it got, gives the verdict of a failed step, runs no
// later step and leaves no program of its installations running. Run at
// a port that another process listens at, it stops where the scheduler
// started without its listener, naming the process that holds the port.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/test_install.h"
#include "tests/road.h"
#include "tests/support/ports.h"

namespace {

namespace fs = std::filesystem;
using road::has;

struct ScriptRun {
  int status = -1;
  std::string out;
};

ScriptRun run_script(const std::string& command) {
  ScriptRun r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Whether a process runs whose environment names an installation under
// `root` (kvxcfg=<root>/...).
bool runs_under(const fs::path& root) {
  const std::string mark = "kvxcfg=" + root.string() + "/";
  std::error_code ec;
  for (const fs::directory_entry& p : fs::directory_iterator("/proc", ec)) {
    std::ifstream env(p.path() / "environ");
    for (std::string var; std::getline(env, var, '\0');)
      if (var.rfind(mark, 0) == 0) return true;
  }
  return false;
}

TEST(DemoRun, AFailingInstallStopsTheDemoAtItsInstallStepWithWhatItExpectedAndGot) {
  plat::TestInstall scratch;
  const fs::path root = fs::path(scratch.dir()) / "demo";
  const fs::path build = fs::path(road::bin()).parent_path();
  const ScriptRun r = run_script("bash " KVX_SOURCE_DIR "/scripts/demo --build " + build.string() + " --no-build --dir " +
                    root.string() + " --test-fail-install");

  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "\n== install: ")) << r.out;
  EXPECT_TRUE(has(r.out, "\ndemo: step install FAILED\n")) << r.out;
  EXPECT_TRUE(has(r.out, "to end SUCCESSFUL")) << "what the step expected\n" << r.out;
  EXPECT_TRUE(has(r.out, ": FAILED\n")) << "the request's status that it got\n" << r.out;
  EXPECT_TRUE(has(r.out, "the message log's last lines")) << r.out;
  EXPECT_TRUE(has(r.out, "\ndemo: 5 steps passed, step install failed, after ")) << r.out;
  EXPECT_FALSE(has(r.out, "\n== agent-machine: ")) << "no step after the failed one\n" << r.out;
  EXPECT_FALSE(runs_under(root)) << "the demo ends every program it started\n" << r.out;
}

// The demo's port taken before it starts: the scheduler cannot listen
// there (it only logs so), and the programs step fails saying who holds it.
TEST(DemoRun, APortThatAnotherProcessHoldsStopsTheDemoWhereTheSchedulerCannotListen) {
  plat::TestInstall scratch;
  const fs::path root = fs::path(scratch.dir()) / "demo";
  const fs::path build = fs::path(road::bin()).parent_path();
  const uint16_t port = test_ports::low_loopback_port();
  ASSERT_NE(port, 0);
  const int holder = test_ports::loopback_socket(port);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  const ScriptRun r = run_script("bash " KVX_SOURCE_DIR "/scripts/demo --build " + build.string() + " --no-build --dir " +
                                 root.string() + " --port " + std::to_string(port));
  ::close(holder);

  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "\ndemo: step programs FAILED\n")) << r.out;
  EXPECT_TRUE(has(r.out, "kvxschd of server (process ")) << r.out;
  EXPECT_TRUE(has(r.out, "to listen at 127.0.0.1:" + std::to_string(port))) << r.out;
  EXPECT_TRUE(has(r.out, "127.0.0.1:" + std::to_string(port) + " is held by another process: " +
                             std::to_string(::getpid())))
      << r.out;
  EXPECT_FALSE(has(r.out, "\n== build-cf: ")) << "no step after the failed one\n" << r.out;
  EXPECT_FALSE(runs_under(root)) << "the demo ends every program it started\n" << r.out;
}

}  // namespace
