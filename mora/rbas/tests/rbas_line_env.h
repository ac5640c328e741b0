// The serial line's in-process tests: the test program's task in an
// installation of its own (task_env.h), its ports mapped in platform.ini
// to pseudo-terminals, either a bare pair whose master the test plays, or
// the lines of the modem stand-in kvxmodem (a real process); a second task
// for the far end of a line, run in a thread.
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
#include "platform/process.h"

namespace line_env {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The dialogue's fixed waits divided by this in the tests (2000 ms: 100).
inline constexpr int kPace = 20;
// The modem stand-in's escape guard: below the paced waits around "+++".
inline constexpr int kGuardMs = 40;

inline fs::path install_dir() { return task_env::process().install.dir(); }

// platform.ini of an installation: the ports' devices and the pace.
inline void map_ports(const fs::path& install, const std::map<std::string, std::string>& devices) {
  fs::create_directories(install / ".platform");
  std::ofstream ini(install / ".platform" / "platform.ini");
  ini << "[serial]\npace = " << kPace << "\n";
  for (const auto& [port, device] : devices) ini << port << " = " << device << "\n";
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

// The modem stand-in with its lines ("NAME:NUMBER[:OPTIONS]"), its files
// in `dir` (by default under the test program's installation).
class Modems {
 public:
  explicit Modems(const std::vector<std::string>& lines) : Modems(install_dir() / "modems", lines) {}
  Modems(const fs::path& dir, const std::vector<std::string>& lines) : dir_(dir) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::vector<std::string> args = {"-g", std::to_string(kGuardMs), dir_.string()};
    args.insert(args.end(), lines.begin(), lines.end());
    plat::SpawnOptions o;
    o.die_with_parent = true;
    process_.spawn(std::string(std::getenv("KVX_BIN")) + "/kvxmodem", args, o);
    for (int n = 0; n < 500 && !fs::exists(dir_ / "lines"); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(dir_ / "lines");
    std::string name, number, device;
    while (in >> name >> number >> device) devices_[name] = device;
  }
  ~Modems() {
    ::kill(process_.pid(), SIGTERM);
    int code = 0;
    if (process_.wait(5000, code) != 0) process_.terminate();
  }
  // The lines as ports of the same names.
  const std::map<std::string, std::string>& devices() const { return devices_; }
  // Only the devices of `names`.
  std::map<std::string, std::string> devices(const std::vector<std::string>& names) const {
    std::map<std::string, std::string> some;
    for (const std::string& n : names) some[n] = devices_.at(n);
    return some;
  }
  // The commands and answers of one line, in order ("> ATH0", "< OK").
  std::vector<std::string> log_of(const std::string& line) const {
    std::ifstream in(dir_ / "modem.log");
    std::vector<std::string> found;
    std::string l;
    while (std::getline(in, l))
      if (l.rfind(line + " ", 0) == 0) found.push_back(l.substr(line.size() + 1));
    return found;
  }

  // Waits (at most 20 s) until the line's log holds `text`.
  bool saw(const std::string& line, const std::string& text, size_t times = 1) const {
    for (int n = 0; n < 2000; ++n) {
      const auto log = log_of(line);
      if (static_cast<size_t>(std::count(log.begin(), log.end(), text)) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
 private:
  fs::path dir_;
  plat::Process process_;
  std::map<std::string, std::string> devices_;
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
