// The serial line's in-process tests: the test program's task in an
// installation of its own (task_env.h), its ports mapped in platform.ini
// to pseudo-terminals, either a bare pair whose master the test plays, or
// the lines of the kit's modem stand-in (tests/support/modem_lines.h); a
// second task for the far end of a line, run in a thread.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/tests/task_env.h"
#include "mora/rbas/rbas_async.h"
#include "tests/support/modem_lines.h"

namespace line_env {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline fs::path install_dir() { return task_env::process().install.dir(); }

// platform.ini of an installation: the ports' devices and the tests' pace.
inline void map_ports(const fs::path& install, const std::map<std::string, std::string>& devices) {
  fs::create_directories(install / ".platform");
  std::ofstream(install / ".platform" / "platform.ini") << modem_lines::serial_section(devices, modem_lines::kQuickPace);
}
inline void map_ports(const std::map<std::string, std::string>& devices) { map_ports(install_dir(), devices); }

// A bare pseudo-terminal pair: the test holds the master; the port under
// test opens the other end.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::grantpt(master_);
    ::unlockpt(master_);
    device_ = ::ptsname(master_);
    keep_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    ::tcgetattr(keep_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(keep_, TCSANOW, &t);
  }
  ~Pty() {
    ::close(keep_);
    ::close(master_);
  }
  const std::string& device() const { return device_; }
  void write(const std::string& bytes) const { write(Bytes(bytes.begin(), bytes.end())); }
  void write(const Bytes& bytes) const {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(master_, bytes.data() + at, bytes.size() - at);
      if (n > 0) at += static_cast<size_t>(n);
    }
  }
  // What arrives within `ms` of quiet.
  Bytes read(int ms = 300) const {
    Bytes got;
    uint8_t buf[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, ms) != 1) return got;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return got;
      got.insert(got.end(), buf, buf + n);
    }
  }
  int master() const { return master_; }

 private:
  int master_ = -1, keep_ = -1;
  std::string device_;
};

// The kit's modem stand-in at the paced escape guard, its files by default
// under the test program's installation.
class Modems : public modem_lines::Modems {
 public:
  explicit Modems(const std::vector<std::string>& lines) : Modems(install_dir() / "modems", lines) {}
  Modems(const fs::path& dir, const std::vector<std::string>& lines) : modem_lines::Modems(dir, lines, modem_lines::kQuickGuardMs) {}
};

// A task of its own in a thread, for the far end of a line.
class Peer {
 public:
  explicit Peer(std::function<void(CO_CTX)> work)
      : thread_([work = std::move(work)] {
          CO_CTX ctx = co_init_task("linepeer", 64, 0);
          work(ctx);
          coi_term_task(ctx, kTermNormal);
        }) {}
  ~Peer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A line opened on `port` without any dialogue.
struct OpenLine {
  OpenLine(CO_CTX ctx, const std::string& port) : ctx_(ctx) {
    ad = new ASYNC_DATA{};
    rc = ail_open(ctx, port.c_str(), ad);
  }
  ~OpenLine() {
    ail_close(ctx_, ad->port);
    delete ad;
  }
  CO_CTX ctx_;
  ASYNC_DATA* ad;
  int32_t rc;
};

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace line_env

// The serial tests' fixture: the program's task (TaskTest), and a clear
// stop at the start of each test.
class LineTest : public TaskTest {
 protected:
  void SetUp() override {
    TaskTest::SetUp();
    co_tcb(ctx())->sig_dang = 0;
  }
};
