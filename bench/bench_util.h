// What every benchmark program shares: its clock, a fatal stop that names
// the program, and a fresh installation of its own in a temporary directory.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  std::exit(1);
}

inline void check(bool ok, const char* what) {
  if (!ok) die(std::string(what) + " failed");
}

// The median of the samples (the upper one of an even count).
inline double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// The processes a benchmark started that must not outlive it (a server's
// programs, a simulated agent), each held by a pidfd so that one already
// ended and reaped is never taken for another that got its id. Whatever
// ends the benchmark, they end with it: at the exit (die(), check(), or the
// end of main after they were stopped in order, when they are gone
// already) each gets SIGTERM and up to 30 s, then SIGKILL; SIGINT, SIGTERM
// and SIGHUP (scripts/bench stops a lane with SIGTERM) pass SIGTERM on to
// them before the benchmark ends by that signal.
namespace children {

inline constexpr int kMost = 16;
inline int pidfds[kMost];
inline volatile sig_atomic_t held = 0;
// The benchmark's own process: a forked child inherits the handlers and the
// pidfds, but what it does at its own end is none of theirs.
inline pid_t owner = 0;

inline void signal_each(int sig) {
  if (::getpid() != owner) return;
  for (int i = 0; i < held; ++i) ::syscall(SYS_pidfd_send_signal, pidfds[i], sig, nullptr, 0);
}

inline void end_each() {
  if (::getpid() != owner) return;
  signal_each(SIGTERM);
  for (int i = 0; i < held; ++i) {
    pollfd ended{pidfds[i], POLLIN, 0};
    if (::poll(&ended, 1, 30000) != 1) ::syscall(SYS_pidfd_send_signal, pidfds[i], SIGKILL, nullptr, 0);
  }
}

inline void pass_on(int sig) {
  signal_each(SIGTERM);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace children

// Makes `pid`, a child of this benchmark, end with it (see above).
inline void end_with_benchmark(pid_t pid) {
  if (children::held == 0) {
    children::owner = ::getpid();
    std::atexit(children::end_each);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, children::pass_on);
  }
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 || children::held == children::kMost) {
    ::kill(pid, SIGKILL);  // the benchmark could not end it later
    die("holding child " + std::to_string(pid));
  }
  children::pidfds[children::held] = fd;
  children::held = children::held + 1;
}

// What `sync -f` does for the file system under `path`.
inline void flush_file_system(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(fd >= 0 && ::syncfs(fd) == 0, "syncfs");
  ::close(fd);
}

// The base configuration of a server without communications whose files lie
// in `dir`.
inline std::string server_cfg(const std::filesystem::path& dir) {
  return "WORKSTATION NAME: ws1\nFILE PATH: " + dir.string() +
         "/\nCONFIGURATION: SERVER_NO_COMMS\nMESSAGE LOG LEVEL: N\n"
         "LOG FILE SIZE: 1000000\nAPI TRACE FILE SIZE: 100000\n"
         "TRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\n";
}

// The least base configuration a task starts with.
inline const char* kMinimalCfg =
    "WORKSTATION NAME: ws1\nLOG FILE SIZE: 100000\nAPI TRACE FILE SIZE: 100000\n"
    "TRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\n";

// Where a benchmark's installation goes: argv[at] when it is given, else
// memory (/dev/shm) where there is such a directory, else the temporary
// directory.
inline std::filesystem::path memory_base(int argc, char** argv, int at) {
  if (argc > at) return argv[at];
  return std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                   : std::filesystem::temp_directory_path();
}

// Makes the directory <base>/<name>.XXXXXX, writes its qlon.cfg (the server
// configuration when `server`, else the least one) and points kvxcfg at it.
inline std::filesystem::path make_installation(const std::filesystem::path& base, const std::string& name,
                                               bool server) {
  std::string tmpl = (base / (name + ".XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  const std::filesystem::path dir = tmpl;
  if (server) std::filesystem::create_directories(dir / "db");
  std::ofstream(dir / "qlon.cfg") << (server ? server_cfg(dir) : std::string(kMinimalCfg));
  ::setenv("kvxcfg", dir.c_str(), 1);
  return dir;
}

// A program's arguments: whether "--full" (the large sizes) is among them,
// and the others in their order. scripts/bench gives its own arguments to
// every program.
struct Args {
  bool full = false;
  std::vector<std::string> rest;
  // The number at `i`, or `otherwise` when there is none.
  unsigned long number(size_t i, unsigned long otherwise) const {
    return i < rest.size() ? std::strtoul(rest[i].c_str(), nullptr, 10) : otherwise;
  }
  std::filesystem::path path(size_t i, const std::filesystem::path& otherwise) const {
    return i < rest.size() ? std::filesystem::path(rest[i]) : otherwise;
  }
};

// Two installations that talk take each other's TLS certificate (made by
// kvxdbini) into their trusted.pem; with `plain` both speak the plain
// protocol instead ([tls] plain), for the figure without TLS.
inline void trust_each_other(const std::filesystem::path& a, const std::filesystem::path& b, bool plain = false) {
  for (const auto& [to, from] : {std::pair{a, b}, std::pair{b, a}}) {
    std::ifstream cert(from / "tls" / "own.pem");
    check(cert.good(), "a TLS certificate of kvxdbini");
    std::ofstream(to / "tls" / "trusted.pem", std::ios::app) << cert.rdbuf();
    if (!plain) continue;
    std::filesystem::create_directories(to / ".platform");
    std::ofstream(to / ".platform" / "platform.ini", std::ios::app) << "[tls]\nplain = yes\n";
  }
}

inline Args parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--full")
      a.full = true;
    else
      a.rest.emplace_back(argv[i]);
  }
  return a;
}

inline std::vector<uint8_t> record(size_t len, size_t seed) {
  std::vector<uint8_t> v(len);
  for (size_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return v;
}

// The floor of queue writes: each of n records of `len` bytes appended to a
// plain file and made durable with one fdatasync.
inline double plain_append_seconds(const std::filesystem::path& dir, size_t n, size_t len) {
  std::filesystem::path file = dir / "floor.dat";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("floor file");
    std::exit(1);
  }
  auto start = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    auto r = record(len, i);
    if (::write(fd, r.data(), r.size()) != static_cast<ssize_t>(r.size()) || ::fdatasync(fd) != 0) {
      std::perror("floor write");
      std::exit(1);
    }
  }
  double s = seconds_since(start);
  ::close(fd);
  std::filesystem::remove(file);
  return s;
}

}  // namespace bench
