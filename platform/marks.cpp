// Marks held by the installation's processes (marks.h): bytes of the run
// directory's file "marks", write-locked through one description of the
// holder's own for as long as it keeps them.
//
// Counting: F_OFD_GETLK names one conflicting lock of a range, not the
// lowest, so a range with a holder is split around the byte found and both
// sides are asked again: 2k + 1 questions for k holders.
//
// Locks: one in-process mutex around the holding descriptor; a fork handler
// drops the child's copy (the inherited description holds the parent's
// bytes, and a child that lives on would keep them after its parent died).
#include "platform/marks.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/install.h"

namespace plat {
namespace {

struct Holder {
  std::mutex m;
  std::string run_dir;  // the installation the descriptor belongs to
  int fd = -1;
};
Holder& holder() {
  static auto* h = new Holder;  // never destroyed: exit handlers may give marks back
  return *h;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void atfork_prepare() { holder().m.lock(); }
void atfork_parent() { holder().m.unlock(); }
void atfork_child() {
  Holder& h = holder();
  close_fd(h.fd);
  h.run_dir.clear();
  h.m.unlock();
}

std::string marks_path(const std::string& dir) { return dir + "/marks"; }

int open_marks(const std::string& dir) {
  return ::open(marks_path(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

flock range_of(uint64_t from, uint64_t len, short type) {
  flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(from);
  fl.l_len = static_cast<off_t>(len);
  return fl;
}

// The holding descriptor of the current installation. Under h.m.
int holding_fd(Holder& h) {
  const std::string& dir = run_dir();
  if (dir.empty()) return -ENXIO;
  if (h.fd >= 0 && h.run_dir == dir) return h.fd;
  close_fd(h.fd);
  h.fd = open_marks(dir);
  if (h.fd < 0) return -errno;
  h.run_dir = dir;
  return h.fd;
}

int set_lock(uint64_t at, short type) {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(atfork_prepare, atfork_parent, atfork_child); });
  Holder& h = holder();
  std::lock_guard guard(h.m);
  const int fd = holding_fd(h);
  if (fd < 0) return -fd;
  flock fl = range_of(at, 1, type);
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// Holders in [from, from + len), asked through `fd`.
int count_in(int fd, uint64_t from, uint64_t len, uint32_t* n) {
  if (len == 0) return 0;
  flock fl = range_of(from, len, F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return errno;
  if (fl.l_type == F_UNLCK) return 0;
  const uint64_t lo = static_cast<uint64_t>(fl.l_start) < from ? from : static_cast<uint64_t>(fl.l_start);
  const uint64_t end = from + len;
  const uint64_t hi = fl.l_len == 0 || static_cast<uint64_t>(fl.l_start + fl.l_len) > end
                          ? end
                          : static_cast<uint64_t>(fl.l_start + fl.l_len);
  *n += static_cast<uint32_t>(hi - lo);
  if (int err = count_in(fd, from, lo - from, n)) return err;
  return count_in(fd, hi, end - hi, n);
}

}  // namespace

int mark_hold(uint64_t at) { return set_lock(at, F_WRLCK); }

int mark_drop(uint64_t at) { return set_lock(at, F_UNLCK); }

int marks_held(uint64_t from, uint64_t len, uint32_t* n) {
  *n = 0;
  const std::string& dir = run_dir();
  if (dir.empty()) return ENXIO;
  // A description of its own: asked through the holding one, the
  // process's own marks would answer as free.
  const int fd = open_marks(dir);
  if (fd < 0) return errno;
  const int err = count_in(fd, from, len, n);
  ::close(fd);
  if (err != 0) *n = 0;
  return err;
}

}  // namespace plat
