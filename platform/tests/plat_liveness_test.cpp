// Liveness of the installation's processes: a process that announced itself
// is alive until it ends, however it ends; one that never did is not; the
// child of a fork does not keep its parent alive; installations do not see
// each other's processes.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "platform/liveness.h"
#include "platform/test_install.h"
#include "plat_child.h"

namespace plat {
namespace {

using test::Gate;
using test::fork_child;
using test::wait_child;

// A child that announces itself (or not), passes the gate and sleeps.
pid_t sleeper(const Gate& ready, bool announce) {
  return fork_child([&] {
    if (announce && process_announce() != 0) return 1;
    ready.pass();
    ::pause();
    return 0;
  });
}

TEST(Liveness, AnAnnouncedProcessIsAliveUntilItIsKilled) {
  TestInstall inst;
  ASSERT_EQ(process_announce(), 0);
  EXPECT_TRUE(process_alive(::getpid()));
  for (int sig : {SIGKILL, SIGTERM}) {
    Gate ready;
    pid_t pid = sleeper(ready, true);
    ASSERT_TRUE(ready.wait());
    EXPECT_TRUE(process_alive(pid));
    ::kill(pid, sig);
    EXPECT_EQ(wait_child(pid), 128 + sig);
    EXPECT_FALSE(process_alive(pid)) << "signal " << sig;
  }
}

TEST(Liveness, AProcessThatNeverAnnouncedItselfIsNotAlive) {
  TestInstall inst;
  Gate ready;
  pid_t pid = sleeper(ready, false);
  ASSERT_TRUE(ready.wait());
  EXPECT_FALSE(process_alive(pid)) << "a bare running id says nothing";
  ::kill(pid, SIGKILL);
  wait_child(pid);
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(-1));
}

TEST(Liveness, AForkedChildDoesNotKeepItsParentAlive) {
  TestInstall inst;
  Gate child_ready, grandchild_ready;
  pid_t grandchild = -1;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = fork_child([&] {
    if (process_announce() != 0) return 1;
    pid_t g = sleeper(grandchild_ready, false);  // inherits the child's descriptors
    (void)!::write(fds[1], &g, sizeof g);
    return grandchild_ready.wait() ? 0 : 2;
  });
  ASSERT_EQ(::read(fds[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  ASSERT_EQ(wait_child(child), 0);
  EXPECT_FALSE(process_alive(child)) << "the grandchild still runs with copies of its descriptors";
  EXPECT_FALSE(process_alive(grandchild));
  ::kill(grandchild, SIGKILL);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Liveness, InstallationsDoNotSeeEachOthersProcesses) {
  Gate ready;
  pid_t pid;
  {
    TestInstall first;
    pid = sleeper(ready, true);
    ASSERT_TRUE(ready.wait());
    EXPECT_TRUE(process_alive(pid));
  }
  TestInstall second;
  EXPECT_FALSE(process_alive(pid));
  ::kill(pid, SIGKILL);
  wait_child(pid);
}

}  // namespace
}  // namespace plat
