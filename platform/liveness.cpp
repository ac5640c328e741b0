// Liveness of the installation's processes (liveness.h): byte <pid> of the
// run directory's file "live", write-locked through a description of the
// process's own for as long as it runs.
//
// Two descriptions per process: one holds the process's own lock, the other
// asks the kernel (F_OFD_GETLK) about other bytes. A question asked through
// the holding description would not see the process's own lock.
//
// Locks: one in-process mutex around the descriptors; a fork handler drops
// the child's copies (the inherited description holds the parent's byte).
#include "platform/liveness.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/install.h"

namespace plat {
namespace {

struct Liveness {
  std::mutex m;
  std::string run_dir;  // the installation the descriptors belong to
  pid_t pid = -1;       // the process whose byte is held
  int hold_fd = -1;
  int ask_fd = -1;
};
Liveness& state() {
  static auto* s = new Liveness;  // never destroyed: exit handlers ask it
  return *s;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The mutex is held across fork(), so the child's copy is in a known state.
// The child holds nothing until it announces itself: it drops the copies of
// its parent's descriptors (the lock stays with the parent's own).
void atfork_prepare() { state().m.lock(); }
void atfork_parent() { state().m.unlock(); }
void atfork_child() {
  Liveness& s = state();
  close_fd(s.hold_fd);
  close_fd(s.ask_fd);
  s.pid = -1;
  s.run_dir.clear();
  s.m.unlock();
}

flock byte_of(pid_t pid, short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = pid;
  fl.l_len = 1;
  return fl;
}

// Opens the descriptors for the current installation. Under s.m.
int open_for_install(Liveness& s) {
  const std::string& dir = run_dir();
  if (dir.empty()) return ENXIO;
  if (s.run_dir == dir && s.ask_fd >= 0) return 0;
  close_fd(s.hold_fd);
  close_fd(s.ask_fd);
  s.pid = -1;
  const std::string path = dir + "/live";
  s.ask_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (s.ask_fd < 0) return errno;
  s.run_dir = dir;
  return 0;
}

}  // namespace

int process_announce() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(atfork_prepare, atfork_parent, atfork_child); });
  Liveness& s = state();
  std::lock_guard guard(s.m);
  if (int err = open_for_install(s)) return err;
  const pid_t self = ::getpid();
  if (s.pid == self && s.hold_fd >= 0) return 0;
  close_fd(s.hold_fd);
  s.hold_fd = ::open((s.run_dir + "/live").c_str(), O_RDWR | O_CLOEXEC);
  if (s.hold_fd < 0) return errno;
  flock fl = byte_of(self, F_WRLCK);
  if (::fcntl(s.hold_fd, F_OFD_SETLK, &fl) != 0) {
    int err = errno;
    close_fd(s.hold_fd);
    return err;
  }
  s.pid = self;
  return 0;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (pid == ::getpid()) return true;
  Liveness& s = state();
  std::lock_guard guard(s.m);
  if (open_for_install(s) != 0) return true;
  flock fl = byte_of(pid, F_WRLCK);
  if (::fcntl(s.ask_fd, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

}  // namespace plat
