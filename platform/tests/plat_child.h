// Helpers of the platform tests: forked child processes and a gate through
// which a child tells its parent that it got somewhere.
#pragma once
#include <linux/capability.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstdint>
#include <csignal>
#include <functional>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plat::test {

// Gives up this process's privilege of binding reserved ports (which it
// has as root), as an installation run by an ordinary user lacks it:
// false when it cannot.
inline bool drop_bind_privilege() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &head, data) != 0) return false;
  const uint32_t bit = 1u << (CAP_NET_BIND_SERVICE % 32);
  data[CAP_NET_BIND_SERVICE / 32].effective &= ~bit;
  data[CAP_NET_BIND_SERVICE / 32].permitted &= ~bit;
  return ::syscall(SYS_capset, &head, data) == 0;
}

// Runs `fn` in a forked child; its result is the child's exit code.
inline pid_t fork_child(const std::function<int()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}

// Waits for a child: its exit code, 128 + signal when a signal ended it,
// or -1 when it did not end within `timeout_ms` (it is killed then).
inline int wait_child(pid_t pid, int timeout_ms = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A one-way signal between processes (a pipe): one side passes, the other
// waits for it with a time limit.
class Gate {
 public:
  Gate() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Gate() {
    close(fds_[0]);
    close(fds_[1]);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void pass() const {
    char c = 1;
    (void)!write(fds_[1], &c, 1);
  }
  // True when the other side passed within `timeout_ms`.
  bool wait(int timeout_ms = 20000) const {
    pollfd p = {fds_[0], POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    char c;
    return read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2];
};

}  // namespace plat::test
