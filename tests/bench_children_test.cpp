// A benchmark's children end with it, however it ends: a fatal stop
// (bench::die, what every failed check comes to), a signal that ends it,
// or its normal end after it stopped them itself. Each case runs a
// benchmark stand-in in a process of its own that starts a long-lived
// child (`sleep`), holds it with end_with_benchmark and then ends as the
// case says; the child must be gone soon after.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/bench_util.h"

namespace {

enum class End { die, sigterm, sigint, normal_after_stop };

pid_t start_sleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "600", nullptr);
    std::_Exit(127);
  }
  return pid;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// The stand-in: its child's id goes to `report` before it ends as `how`.
[[noreturn]] void benchmark(End how, int report) {
  const pid_t child = start_sleeper();
  bench::end_with_benchmark(child);
  if (::write(report, &child, sizeof child) != sizeof child) std::_Exit(3);
  // A forked helper of the benchmark that ends normally must not end the
  // benchmark's children with it.
  if (const pid_t helper = ::fork(); helper == 0) std::exit(0);
  else ::waitpid(helper, nullptr, 0);
  if (::waitpid(child, nullptr, WNOHANG) != 0) std::_Exit(5);  // it ended (a zombie answers kill 0)
  switch (how) {
    case End::die: bench::die("a check failed");
    case End::sigterm: ::raise(SIGTERM); break;
    case End::sigint: ::raise(SIGINT); break;
    case End::normal_after_stop:
      ::kill(child, SIGTERM);
      ::waitpid(child, nullptr, 0);
      std::exit(0);
  }
  std::_Exit(4);  // not reached: the signal ended it
}

TEST(BenchChildren, EndWithTheBenchmarkOnEveryWayOut) {
  // The stand-in's orphans come to this process, which reaps them.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const struct {
    End how;
    const char* name;
    bool signalled;
    int code;
  } cases[] = {
      {End::die, "die", false, 1},
      {End::sigterm, "SIGTERM", true, SIGTERM},
      {End::sigint, "SIGINT", true, SIGINT},
      {End::normal_after_stop, "normal end", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t bench_pid = ::fork();
    if (bench_pid == 0) {
      ::close(pipe_fds[0]);
      ::freopen("/dev/null", "w", stderr);
      benchmark(c.how, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(pipe_fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(bench_pid, &status, 0), bench_pid);
    if (c.signalled) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), c.code);
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
    // The child is this process's orphan now (or was reaped by the
    // benchmark): it must be gone, not left sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (alive(child) && std::chrono::steady_clock::now() < end) {
      ::waitpid(child, nullptr, WNOHANG);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(alive(child)) << "the benchmark's child " << child << " outlived it";
    if (alive(child)) ::kill(child, SIGKILL);
  }
}

}  // namespace
