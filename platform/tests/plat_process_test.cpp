// Processes: lookup in the program's directory and along PATH; arguments
// reach the program untouched (no shell); the child's standard output can
// go to a file or into a descriptor of ours; exit codes; waits with a time
// limit; termination, refused for an id that runs another program; detached
// starts leave no zombie.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/test_install.h"

namespace plat {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return install_.dir() + "/" + name; }
  static std::string read_file(const std::string& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  TestInstall install_;
};

TEST_F(ProcessTest, FindsProgramsInItsOwnDirectoryThenOnPath) {
  const std::string self = program_dir() + "/plat_tests";
  EXPECT_EQ(find_program("plat_tests"), self);
  EXPECT_EQ(find_program("plat_tests.exe"), self);
  EXPECT_EQ(find_program("PLAT_TESTS.EXE"), "") << "names are case-sensitive here";
  const std::string sh = find_program("sh.exe");
  ASSERT_FALSE(sh.empty());
  EXPECT_EQ(sh.substr(sh.size() - 3), "/sh");
  EXPECT_EQ(find_program("no-such-program-here"), "");
  EXPECT_EQ(find_program(self), self);
  Process p;
  EXPECT_EQ(p.spawn("no-such-program-here", {}), ENOENT);
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUntouchedAndStdoutGoesToTheFile) {
  const std::string out = path("out.txt");
  SpawnOptions options;
  options.stdout_path = out;
  for (int run = 0; run < 2; ++run) {
    Process p;
    ASSERT_EQ(p.spawn("sh", {"-c", "printf '%s|' \"$@\"", "sh", "a b", "$HOME", ";x", "*"}, options), 0);
    int code = -1;
    ASSERT_EQ(p.wait(10000, code), 0);
    EXPECT_EQ(code, 0);
  }
  EXPECT_EQ(read_file(out), "a b|$HOME|;x|*|a b|$HOME|;x|*|") << "appended, run after run";

  // The program's own directory: this test program, asked to list itself.
  Process self;
  ASSERT_EQ(self.spawn("plat_tests", {"--gtest_list_tests", "--gtest_filter=ProcessTest.*"}, options), 0);
  int code = -1;
  ASSERT_EQ(self.wait(20000, code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_NE(read_file(out).find("FindsProgramsInItsOwnDirectoryThenOnPath"), std::string::npos);
}

TEST_F(ProcessTest, StderrFollowsStdoutWhenAsked) {
  SpawnOptions options;
  options.stdout_path = path("both.txt");
  options.stderr_to_stdout = true;
  Process p;
  ASSERT_EQ(p.spawn("sh", {"-c", "echo out; echo err >&2"}, options), 0);
  int code = -1;
  ASSERT_EQ(p.wait(10000, code), 0);
  EXPECT_EQ(read_file(path("both.txt")), "out\nerr\n");
}

// Standard output into a pipe of ours, read while the program runs: more
// than a pipe holds comes through whole, on both roads of start.
TEST_F(ProcessTest, StdoutGoesIntoADescriptorOfOurs) {
  // GCC 12 reports a std::string copy that an operator+ or a resize inlines
  // here as out of bounds (-Warray-bounds, -Wstringop-overflow and
  // -Wstringop-overread), a false report of that compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "bound to its parent" : "plain start");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    SpawnOptions options;
    options.stdout_fd = ends[1];
    options.die_with_parent = bound;
    Process p;
    ASSERT_EQ(p.spawn("sh", {"-c", "head -c 200000 /dev/zero | tr '\\0' x; echo end"}, options), 0);
    close(ends[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) != 0;)
      if (n > 0) got.append(buf, size_t(n));
      else if (errno != EINTR) break;
    close(ends[0]);
    int code = -1;
    ASSERT_EQ(p.wait(10000, code), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got, std::string(200000, 'x') + "end\n");
  }
#pragma GCC diagnostic pop
}

TEST_F(ProcessTest, ExitCodes) {
  const std::pair<const char*, int> cases[] = {
      {"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -TERM $$", 128 + SIGTERM}};
  for (auto [script, expected] : cases) {
    Process p;
    ASSERT_EQ(p.spawn("sh", {"-c", script}), 0);
    int code = -1;
    ASSERT_EQ(p.wait(kInfinite, code), 0) << script;
    EXPECT_EQ(code, expected) << script;
    EXPECT_EQ(p.wait(0, code), 0) << "a second wait gives the same";
    EXPECT_EQ(code, expected);
  }
}

TEST_F(ProcessTest, OnlyStandardDescriptorsAreInherited) {
  int leaked = open(path("leak").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
  ASSERT_GE(leaked, 3);
  Process p;
  std::string check = "test -e /proc/$$/fd/" + std::to_string(leaked) + " && exit 1; exit 0";
  ASSERT_EQ(p.spawn("sh", {"-c", check}), 0);
  int code = -1;
  ASSERT_EQ(p.wait(10000, code), 0);
  EXPECT_EQ(code, 0);
  close(leaked);
}

// A child bound to its parent is started as any other (output, descriptors,
// exit code) and ends when the process that started it ends, by a kill too.
TEST_F(ProcessTest, ChildBoundToItsParentDiesWithIt) {
  int leaked = open(path("leak").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
  SpawnOptions options;
  options.stdout_path = path("bound.txt");
  options.stderr_to_stdout = true;
  options.die_with_parent = true;
  Process p;
  std::string script = "echo out; echo err >&2; test -e /proc/$$/fd/" + std::to_string(leaked) + " && exit 1; exit 3";
  ASSERT_EQ(p.spawn("sh", {"-c", script}, options), 0);
  int code = -1;
  ASSERT_EQ(p.wait(10000, code), 0);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(read_file(path("bound.txt")), "out\nerr\n");
  close(leaked);

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t middle = fork();
  if (middle == 0) {
    Process sleeper;
    SpawnOptions bound;
    bound.die_with_parent = true;
    if (sleeper.spawn("sleep", {"30"}, bound) != 0) _exit(1);
    pid_t pid = sleeper.pid();
    (void)!write(report[1], &pid, sizeof pid);
    pause();
    _exit(0);
  }
  pid_t sleeper = 0;
  ASSERT_EQ(read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  close(report[0]);
  close(report[1]);
  ASSERT_EQ(kill(middle, SIGKILL), 0);
  waitpid(middle, nullptr, 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = kill(sleeper, 0) != 0;
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone) << "the bound child outlived its parent";
}

// Starts from a process whose other threads allocate all the while: the
// child takes no lock between fork and exec that one of them may hold (the
// allocator's, the sanitizer's), so every road of start comes back and its
// program runs. Bounded: 40 starts a road; a hang fails after a minute.
TEST_F(ProcessTest, EveryRoadOfStartCompletesWhileOtherThreadsAllocate) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int i = 0; i < 3; ++i)
    busy.emplace_back([&stop] {
      while (!stop) {
        std::vector<std::string> rows(64, std::string(100, 'x'));
        rows.clear();
      }
    });
  struct Road {
    const char* what;
    bool detached, bound;
  };
  const Road roads[] = {{"plain", false, false}, {"bound to its parent", false, true}, {"detached", true, false}};
  std::promise<std::string> outcome;
  std::future<std::string> failed = outcome.get_future();
  std::thread starts([&] {
    std::string what;
    for (const Road& r : roads)
      for (int n = 0; n < 40 && what.empty(); ++n) {
        SpawnOptions options;
        options.detached = r.detached;
        options.die_with_parent = r.bound;
        Process p;
        int code = -1;
        if (p.spawn("true", {}, options) != 0 || (!r.detached && (p.wait(10000, code) != 0 || code != 0)))
          what = r.what;
      }
    outcome.set_value(what);
  });
  if (failed.wait_for(60s) != std::future_status::ready) {
    std::fprintf(stderr, "a start from a process of busy threads hung\n");
    std::abort();
  }
  EXPECT_EQ(failed.get(), "") << "a start failed";
  stop = true;
  starts.join();
  for (std::thread& t : busy) t.join();
}

TEST_F(ProcessTest, WaitTimesOutAndTerminateEndsTheProcess) {
  Process p;
  ASSERT_EQ(p.spawn("sleep", {"30"}), 0);
  int code = -1;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(p.wait(50, code), ETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_EQ(p.terminate(), 0);
  ASSERT_EQ(p.wait(10000, code), 0);
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_EQ(p.terminate(), ESRCH) << "ended and reaped: its id may be another's now";
}

TEST_F(ProcessTest, TerminateIfProgramRefusesAnotherProgram) {
  Process p;
  ASSERT_EQ(p.spawn("sleep", {"30"}), 0);
  EXPECT_EQ(terminate_if_program(p.pid(), "cat"), ESRCH);
  EXPECT_EQ(terminate_if_program(p.pid(), "sleepy"), ESRCH);
  int code = -1;
  EXPECT_EQ(p.wait(100, code), ETIMEDOUT) << "still running";
  EXPECT_EQ(terminate_if_program(p.pid(), "SLEEP.EXE"), ESRCH) << "case matters on this platform";
  EXPECT_EQ(terminate_if_program(p.pid(), "sleep.exe"), 0);
  ASSERT_EQ(p.wait(10000, code), 0);
  EXPECT_EQ(code, 128 + SIGKILL);
  EXPECT_EQ(terminate_if_program(p.pid(), "sleep"), ESRCH) << "gone";
  EXPECT_EQ(terminate_if_program(0, "sleep"), ESRCH);
}

// A process whose first thread has ended while another still runs shows
// neither its program nor its command line, as one does that is being
// torn down after a kill, but it still holds its open files and their
// locks: terminate_if waits for it, and what it held is free once it says
// the process is gone.
TEST_F(ProcessTest, TerminateIfWaitsForAProcessOnItsWayOutUntilWhatItHeldIsFree) {
  const std::string file = path("held");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  int ready[2], release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  flock byte{};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_len = 1;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int own = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0 || ::fcntl(own, F_OFD_SETLK, &byte) != 0) ::_exit(1);
    std::thread([&] {
      char c;
      while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }).detach();
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    // This thread alone ends, unwinding nothing of the test's.
    ::syscall(SYS_exit, 0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  char self[PATH_MAX] = "";
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const auto limit = std::chrono::steady_clock::now() + 10s;
  char target[PATH_MAX];
  while (::readlink(exe.c_str(), target, sizeof target) > 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  ASSERT_LT(::readlink(exe.c_str(), target, sizeof target), 0) << "its first thread ended";

  auto ended = std::async(std::launch::async, [&] {
    return terminate_if(child, ProcessIdentity{{std::filesystem::path(self).filename().string()}, {}}, 10000);
  });
  EXPECT_EQ(ended.wait_for(300ms), std::future_status::timeout) << "not gone while it still holds the file";
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  EXPECT_EQ(ended.get(), ESRCH);
  flock probe = byte;
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_UNLCK) << "what it held is free";
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int f : {fd, ready[0], ready[1], release[0], release[1]}) ::close(f);
}

TEST_F(ProcessTest, DetachedStartLeavesNoZombieOfOurs) {
  SpawnOptions options;
  options.detached = true;
  options.stdout_path = path("detached.txt");
  Process p;
  ASSERT_EQ(p.spawn("sh", {"-c", "echo started"}, options), 0);
  ASSERT_GT(p.pid(), 0);
  int code;
  EXPECT_EQ(p.wait(0, code), ECHILD);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (read_file(path("detached.txt")) != "started\n" && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(read_file(path("detached.txt")), "started\n");
  EXPECT_EQ(waitpid(p.pid(), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "not our child, so never our zombie";

  Process long_running;
  ASSERT_EQ(long_running.spawn("sleep", {"30"}, options), 0);
  EXPECT_EQ(long_running.terminate(), 0) << "a detached process can still be ended";
}

// The two kept descriptors reach the child under their own numbers, a
// close-on-exec one too; every other descriptor, inheritable or not, is
// closed there. In each way of starting.
TEST_F(ProcessTest, TheKeptDescriptorsReachTheChildUnderTheirNumbersAndNoOther) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  for (int fd : {5, 6, 7, 8}) ASSERT_EQ(::dup2(p[1], fd), fd);  // inheritable
  ASSERT_EQ(::dup3(p[1], 9, O_CLOEXEC), 9);
  struct Case {
    const char* what;
    bool detached, bound;
  };
  const Case cases[] = {{"waited", false, false}, {"dying with its parent", false, true}, {"detached", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = path((std::string(c.what) + ".txt").c_str());
    SpawnOptions options;
    options.stdout_path = out;
    options.detached = c.detached;
    options.die_with_parent = c.bound;
    options.keep_fds[0] = 9;
    options.keep_fds[1] = 7;
    Process child;
    ASSERT_EQ(child.spawn("sh", {"-c", "for n in 3 4 5 6 7 8 9 10; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; echo"},
                          options),
              0);
    if (!c.detached) {
      int code = -1;
      ASSERT_EQ(child.wait(10000, code), 0);
    }
    std::string seen;
    for (int i = 0; i < 1000 && seen.find('\n') == std::string::npos; ++i) {
      seen = read_file(out);
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(seen, "7 9 \n");
  }
  EXPECT_EQ(::fcntl(9, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "this process's own descriptor is left as it was";
  for (int fd : {p[0], p[1], 5, 6, 7, 8, 9}) ::close(fd);
}

}  // namespace
}  // namespace plat
