// Test helper: whether anything in this process or another opened a file
// of one directory while the watch was on (inotify). The confinement tests
// use it to show that a name leaving the server's file area was refused
// before anything was opened, not merely that the open failed.
#pragma once
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

namespace test_support {

class OpenWatch {
 public:
  explicit OpenWatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ok_ = inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_ACCESS) >= 0;
  }
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool ok() const { return ok_; }
  // True when a file of the directory (or the directory itself) was opened
  // or read since the last call; the events are consumed.
  bool opened() {
    alignas(inotify_event) char buf[4096];
    bool any = false;
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) any = true;
    return any;
  }

 private:
  int fd_;
  bool ok_ = false;
};

}  // namespace test_support
