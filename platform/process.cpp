// Processes: program lookup, start without a shell, wait, exit code and
// termination that cannot hit a process which merely reuses an id.
//
// 1. Lookup: a trailing ".exe" is dropped (names come from a platform that
//    has it); a name with a '/' is taken as a path; otherwise the program's
//    own directory is searched first, then PATH.
// 2. Start: posix_spawn with every descriptor above 2 closed in the child,
//    signal dispositions and mask reset. A detached start spawns from a
//    short-lived intermediate child which is reaped at once: the program
//    becomes the child of the reaper above us and leaves no zombie here.
//    Detached programs can be terminated but not waited for.
//    A child that must die with its parent is forked and sets its
//    parent-death signal before it runs the program (posix_spawn cannot);
//    it checks that its parent is still there after setting it, so a parent
//    that ended in between does not leave it running.
// 3. A pidfd names the started process for the rest of its life, so wait and
//    terminate never reach a later process with the same id; for an id given
//    from outside, the pidfd is taken first and the program is checked after,
//    so a process that ends in between is not signalled in its successor's
//    stead.
#include "platform/process.h"
#include "platform/process_handover.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace plat {
namespace {

// Through syscall(): the C library's declarations of these lack C linkage
// in some versions.
int pidfd_open(pid_t pid, unsigned flags) { return static_cast<int>(syscall(SYS_pidfd_open, pid, flags)); }

int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned flags) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags));
}

std::string without_suffix(const std::string& name, const char* suffix) {
  size_t n = strlen(suffix);
  if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, suffix) == 0)
    return name.substr(0, name.size() - n);
  return name;
}

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_program_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// What the child is given: descriptors, signals, arguments.
class SpawnPlan {
 public:
  SpawnPlan(const std::string& path, const std::vector<std::string>& args, const SpawnOptions& options,
            const Handover& handover = {}) {
    argv_.push_back(const_cast<char*>(path.c_str()));
    for (const auto& arg : args) argv_.push_back(const_cast<char*>(arg.c_str()));
    argv_.push_back(nullptr);
    env_ = handover.env;
    for (char** e = environ; *e != nullptr; ++e) envp_.push_back(*e);
    for (auto& entry : env_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
    posix_spawn_file_actions_init(&actions_);
    if (options.stdout_fd >= 0)
      posix_spawn_file_actions_adddup2(&actions_, options.stdout_fd, STDOUT_FILENO);
    else if (!options.stdout_path.empty())
      posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, options.stdout_path.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0660);
    if (options.stderr_to_stdout) posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
    int keep = handover.fd >= 0 ? kPassedFd : STDERR_FILENO;
    if (handover.fd >= 0) posix_spawn_file_actions_adddup2(&actions_, handover.fd, kPassedFd);
    keep = std::max(keep, keep_own_fds(options));
    posix_spawn_file_actions_addclosefrom_np(&actions_, keep + 1);
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  int spawn(pid_t& pid) const {
    return posix_spawn(&pid, argv_[0], &actions_, &attr_, argv_.data(), const_cast<char* const*>(envp_.data()));
  }

  // The same start from a forked child that dies with the calling thread.
  // The child does only what is safe between fork and exec.
  int spawn_bound(pid_t& pid, const SpawnOptions& options) const {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno;
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
      close(report[0]);
      int err = child_setup(parent, options);
      if (err == 0) {
        execve(argv_[0], argv_.data(), const_cast<char* const*>(envp_.data()));
        err = errno;
      }
      (void)!write(report[1], &err, sizeof err);
      _exit(127);
    }
    int err = pid < 0 ? errno : 0;
    close(report[1]);
    if (err == 0) {
      int child_err = 0;
      ssize_t n;
      while ((n = read(report[0], &child_err, sizeof child_err)) < 0 && errno == EINTR) {
      }
      if (n == static_cast<ssize_t>(sizeof child_err)) {  // exec failed: reap the child
        err = child_err;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
    }
    close(report[0]);
    return err;
  }

 private:
  static int child_setup(pid_t parent, const SpawnOptions& options) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return errno;
    if (getppid() != parent) _exit(127);  // the parent is already gone
    if (options.stdout_fd >= 0) {
      if (dup2(options.stdout_fd, STDOUT_FILENO) < 0) return errno;
    } else if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
      if (fd < 0) return errno;
      if (fd != STDOUT_FILENO) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
      }
    }
    if (options.stderr_to_stdout) dup2(STDOUT_FILENO, STDERR_FILENO);
    close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int fd : options.keep_fds)
      if (fd > STDERR_FILENO) fcntl(fd, F_SETFD, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    return 0;
  }

  // The kept descriptors stay open under their numbers (a dup2 onto itself
  // clears close-on-exec); every other open descriptor below the highest of
  // them is closed. The highest kept descriptor, or 2.
  int keep_own_fds(const SpawnOptions& options) {
    const int* kept = options.keep_fds;
    const int highest = std::max(kept[0], kept[1]);
    for (int fd = STDERR_FILENO + 1; fd < highest; ++fd)
      if (fd != kept[0] && fd != kept[1] && fcntl(fd, F_GETFD) >= 0) posix_spawn_file_actions_addclose(&actions_, fd);
    for (int fd : options.keep_fds)
      if (fd > STDERR_FILENO) posix_spawn_file_actions_adddup2(&actions_, fd, fd);
    return std::max(highest, STDERR_FILENO);
  }

  static constexpr int kPassedFd = 3;
  std::vector<char*> argv_;
  std::vector<std::string> env_;
  std::vector<char*> envp_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Spawns from an intermediate child that ends at once (point 2). The
// intermediate child lives until the pidfd of the program is open: until
// then the program, should it end, stays its zombie and keeps its id.
int spawn_detached(const SpawnPlan& plan, pid_t& pid, int& pidfd) {
  int report_pipe[2], hold_pipe[2];
  if (pipe2(report_pipe, O_CLOEXEC) != 0) return errno;
  if (pipe2(hold_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    close(report_pipe[0]);
    close(report_pipe[1]);
    return err;
  }
  pid_t middle = fork();
  if (middle == 0) {
    pid_t grandchild = -1;
    int err = plan.spawn(grandchild);
    int report[2] = {err, grandchild};
    (void)!write(report_pipe[1], report, sizeof report);
    char c;
    close(hold_pipe[1]);
    while (read(hold_pipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  int err = middle < 0 ? errno : 0;
  close(report_pipe[1]);
  close(hold_pipe[0]);
  int report[2] = {EIO, -1};
  if (err == 0) {
    ssize_t n;
    while ((n = read(report_pipe[0], report, sizeof report)) < 0 && errno == EINTR) {
    }
    err = n == static_cast<ssize_t>(sizeof report) ? report[0] : EIO;
  }
  if (err == 0) {
    pid = report[1];
    pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) err = errno;
  }
  close(hold_pipe[1]);  // lets the intermediate child end
  close(report_pipe[0]);
  while (middle > 0 && waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return err;
}

}  // namespace

uint64_t open_files_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return UINT64_MAX;
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
  }
  return r.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(r.rlim_cur);
}

const std::string& program_dir() {
  static const std::string dir = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
  }();
  return dir;
}

std::string find_program(const std::string& name) {
  std::string program = without_suffix(name, ".exe");
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return is_program_file(program) ? program : std::string();
  std::string dirs = program_dir();
  if (const char* path = getenv("PATH")) dirs += std::string(":") + path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && is_program_file(dir + "/" + program)) return dir + "/" + program;
    start = end + 1;
  }
  return {};
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      detached_(other.detached_),
      ended_(other.ended_),
      exit_code_(other.exit_code_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    detached_ = other.detached_;
    ended_ = other.ended_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Process::~Process() { reset(); }

void Process::reset() {
  if (pidfd_ >= 0) close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
  detached_ = false;
  ended_ = false;
  exit_code_ = -1;
}

int Process::spawn(const std::string& program, const std::vector<std::string>& args,
                   const SpawnOptions& options) {
  reset();
  std::string path = find_program(program);
  if (path.empty()) return ENOENT;
  SpawnPlan plan(path, args, options);
  pid_t pid = -1;
  int pidfd = -1;
  if (options.detached) {
    if (int err = spawn_detached(plan, pid, pidfd)) return err;
  } else {
    if (int err = options.die_with_parent ? plan.spawn_bound(pid, options) : plan.spawn(pid)) return err;
    pidfd = pidfd_open(pid, 0);  // our child: its id is ours until we reap it
    if (pidfd < 0) {
      int err = errno;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return err;
    }
  }
  pid_ = pid;
  pidfd_ = pidfd;
  detached_ = options.detached;
  return 0;
}

int spawn_handing_over(const std::string& program, const std::vector<std::string>& args, const Handover& handover) {
  const std::string path = find_program(program);
  if (path.empty()) return ENOENT;
  SpawnOptions options;
  options.detached = true;
  SpawnPlan plan(path, args, options, handover);
  pid_t pid = -1;
  int pidfd = -1;
  const int err = spawn_detached(plan, pid, pidfd);
  if (pidfd >= 0) close(pidfd);
  return err;
}

int Process::wait(int timeout_ms, int& exit_code) {
  if (pid_ < 0 || detached_) return ECHILD;
  if (!ended_) {
    pollfd p = {pidfd_, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms)) < 0 && errno == EINTR) {
    }
    if (n < 0) return errno;
    if (n == 0) return ETIMEDOUT;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return errno;
    }
    exit_code_ = exit_code_of(status);
    ended_ = true;
    close(pidfd_);
    pidfd_ = -1;
  }
  exit_code = exit_code_;
  return 0;
}

int Process::terminate() {
  if (pidfd_ < 0) return ESRCH;
  return pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0) == 0 ? 0 : errno;
}

namespace {

// Does process `pid` run `program` (base name, ".exe" ignored)? Its
// executable decides; where that cannot be read (another user's process),
// the name it was started by.
bool runs_program(pid_t pid, const std::string& program) {
  std::string proc = "/proc/" + std::to_string(pid);
  char buf[PATH_MAX];
  ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string exe = without_suffix(std::string(buf, static_cast<size_t>(n)), " (deleted)");
    if (base_name(exe) == program) return true;
  }
  int fd = open((proc + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  return without_suffix(base_name(buf), ".exe") == program;
}

// Does process `pid` map a file under `dir`? (Its maps list the files'
// canonical paths.)
bool maps_file_under(pid_t pid, const std::string& dir) {
  int fd = open(("/proc/" + std::to_string(pid) + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string needle = " " + dir + "/";
  std::string text;
  char buf[16384];
  bool found = false;
  ssize_t n;
  while (!found && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
    if (n < 0) continue;
    text.append(buf, static_cast<size_t>(n));
    found = text.find(needle) != std::string::npos;
    text.erase(0, text.size() > needle.size() ? text.size() - needle.size() : 0);  // keep a match across reads
  }
  close(fd);
  return found;
}

// Is process `pid` on its way out? Its memory, and with it what tells
// its program, goes before its open files and their locks do (and a
// process whose first thread ended shows none while other threads run),
// so such a process can no longer be identified but still holds what it
// had open. The kernel marks it exiting (PF_EXITING in the flags of its
// stat line, the ninth field).
bool is_exiting(pid_t pid) {
  constexpr unsigned long kExiting = 0x4;
  int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The name in parentheses may hold spaces and parentheses itself.
  const char* at = std::strrchr(buf, ')');
  if (at == nullptr) return false;
  unsigned long flags = 0;
  return std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %lu", &flags) == 1 && (flags & kExiting) != 0;
}

bool is_identity(pid_t pid, const ProcessIdentity& identity) {
  bool program = false;
  for (const std::string& name : identity.programs)
    program = program || runs_program(pid, without_suffix(base_name(name), ".exe"));
  return program && (identity.maps_under.empty() || maps_file_under(pid, identity.maps_under));
}

}  // namespace

int terminate_if_program(pid_t pid, const std::string& program) {
  return terminate_if(pid, ProcessIdentity{{program}, {}}, 0);
}

// The pidfd is taken before the checks: should the process end and its id be
// reused in between, the checks may read the newcomer, but the signal can
// only reach the process the pidfd names, which has ended.
int terminate_if(pid_t pid, const ProcessIdentity& identity, int wait_ms) {
  if (pid <= 0) return ESRCH;
  int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) return errno;
  int err = ESRCH;
  bool wait = false;
  if (is_identity(pid, identity)) {
    err = pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) == 0 ? 0 : errno;
    wait = err == 0;
  } else {
    // Ending already: not signalled, but waited for as one that was, so
    // that what it still holds is free when it counts as gone.
    wait = is_exiting(pid);
  }
  if (wait && wait_ms != 0) {
    pollfd p = {pidfd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, wait_ms)) < 0 && errno == EINTR) {
    }
    if (n == 0) err = ETIMEDOUT;
  }
  close(pidfd);
  return err;
}

}  // namespace plat
