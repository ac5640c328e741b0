// Loopback ports for tests and benchmarks that start servers of their own:
// whether a port can be taken at this moment. Nothing here depends on
// GoogleTest or on the system's libraries.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace test_ports {

// A TCP socket (close-on-exec) bound to `port` of the loopback address
// (0: one the kernel finds free), sharing it (SO_REUSEADDR) when `share`;
// -1 when the bind is refused.
inline int loopback_socket(uint16_t port, bool share = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// True when a TCP socket can be bound to `port` of the loopback address now.
inline bool loopback_port_free(uint16_t port) {
  const int fd = loopback_socket(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The next port of the low range to try: from 20000 to 31999, in random
// order, never one this process tried before. (A fixed stride from a start
// of the process id ran into the ports of another process that had picked
// along the same stride, every one of them.) 0 once the range is spent.
inline uint16_t next_low_port() {
  static std::mutex mutex;
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  static std::set<uint16_t> given;
  std::lock_guard lock(mutex);
  for (int n = 0; n < 4000; ++n) {
    const auto port = static_cast<uint16_t>(20000 + rng() % 12000);
    if (given.insert(port).second) return port;
  }
  return 0;
}

// A loopback port free now below 32768, for a program whose configuration
// takes its port as a positive 16-bit number, bound at once by a caller
// that tries again when the bind fails (another test may take the port
// first): a caller that cannot wants low_loopback_socket(), and a port
// named to a program that listens later wants a ReservedPort(kLowRange).
// 0 when none could be had.
inline uint16_t low_loopback_port() {
  for (int n = 0; n < 4000; ++n) {
    const uint16_t port = next_low_port();
    if (port == 0 || loopback_port_free(port)) return port;
  }
  return 0;
}

// A TCP socket (close-on-exec) bound to a loopback port below 32768, not
// listening yet, for a configuration that takes a positive 16-bit port;
// `port` gets it. The bind is the pick, so no other test can take the port
// in between. Aborts when none can be had: a test cannot go on without it.
inline int low_loopback_socket(uint16_t& port) {
  for (int n = 0; n < 4000; ++n) {
    port = next_low_port();
    if (port == 0) std::abort();
    if (const int fd = loopback_socket(port); fd >= 0) return fd;
  }
  std::abort();
}

// A loopback port the kernel finds free now, from its ephemeral range:
// apart from the fixed range that the servers' tests pick from, so a test
// that must name its port before a program listens there does not meet
// them. 0 when none could be had.
inline uint16_t kernel_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// Asks ReservedPort for a port of the low range (below 32768).
struct LowRange {};
inline constexpr LowRange kLowRange{};

// A port kept from every other pick while the object lives, for a
// program that listens there later at a loopback address of its own: a socket
// bound to it at every address, never listening. Bound before it may be
// shared, so the kernel gives it no port another socket holds; shared
// after (SO_REUSEADDR), so that a listener that sets SO_REUSEADDR too binds
// it, while an outgoing connection's port, a free-port pick or a listener
// that does not share it are refused it meanwhile. Since the port is never
// free while it is held, whether its program listens is asked with
// port_listening(). Aborts when no port can be had: a test cannot
// go on without it.
class ReservedPort {
 public:
  // One of the kernel's ephemeral range.
  ReservedPort() : fd_(reserve(0)) {
    if (fd_ < 0) std::abort();
  }
  // One below 32768, for a configuration that takes a positive 16-bit port.
  explicit ReservedPort(LowRange) {
    while (fd_ < 0) {
      const uint16_t port = next_low_port();
      if (port == 0) std::abort();
      fd_ = reserve(port);
    }
  }
  ~ReservedPort() { ::close(fd_); }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  uint16_t port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
  }

 private:
  // The socket holding `port` (0: any the kernel finds free), or -1.
  static int reserve(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    const int on = 1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0)
      return fd;
    if (fd >= 0) ::close(fd);
    return -1;
  }

  int fd_ = -1;
};

// Whether a socket of this host listens at `port` now, read from the
// kernel's table so that no connection is made to find out.
inline bool port_listening(uint16_t port) {
  std::FILE* table = std::fopen("/proc/net/tcp", "r");
  if (table == nullptr) return false;
  char line[256];
  bool listening = false;
  constexpr unsigned kListen = 0x0A;
  while (!listening && std::fgets(line, sizeof line, table) != nullptr) {
    // "   0: 0100007F:4E21 00000000:0000 0A ...": slot, local, remote, state.
    unsigned at = 0, state = 0;
    if (std::sscanf(line, " %*u: %*8x:%4x %*8x:%*4x %2x", &at, &state) == 2)
      listening = at == port && state == kListen;
  }
  std::fclose(table);
  return listening;
}

// A listening TCP socket (close-on-exec) at `address`:`port` (address in
// network order), which a program of the test then finds taken; -1 when it
// cannot be made (errno says why).
inline int listener_at(uint16_t port, in_addr_t address = htonl(INADDR_LOOPBACK)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// A listening TCP socket (close-on-exec) on a port the kernel finds free
// at `address` (network order); `port` gets it. Aborts when there is none:
// a test cannot go on without its partner.
inline int loopback_listener(uint16_t& port, in_addr_t address = htonl(INADDR_LOOPBACK)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = address;
  socklen_t len = sizeof at;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    std::abort();
  port = ntohs(at.sin_port);
  return fd;
}

// `n` connections to loopback `port` that never send a byte, held while the
// object lives: a flood of silent clients. The connects are begun without
// waiting, so that a listener slower than the flood holds up no test.
class SilentConnections {
 public:
  SilentConnections(uint16_t port, size_t n) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (size_t i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fds_.push_back(fd);
    }
  }
  ~SilentConnections() {
    for (int fd : fds_) ::close(fd);
  }
  SilentConnections(const SilentConnections&) = delete;
  SilentConnections& operator=(const SilentConnections&) = delete;

  size_t size() const { return fds_.size(); }
  // How many the other side has closed (a read would see their end).
  size_t n_closed_by_peer() const {
    size_t n = 0;
    for (int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      char b;
      if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) && ::recv(fd, &b, 1, MSG_PEEK) == 0) ++n;
    }
    return n;
  }

 private:
  std::vector<int> fds_;
};

// `n` connections to loopback `port` from `from` (network order), each
// sending `opening` once connected and then holding, while the object
// lives: a burst of openings that never finish (one byte of a TLS record,
// a start trigger, a greeting). Each connect waits at most a second, so
// that a listener slower than the burst holds up no test.
class OpeningBurst {
 public:
  OpeningBurst(uint16_t port, size_t n, const std::string& opening, in_addr_t from = htonl(INADDR_LOOPBACK)) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = from;
    for (size_t i = 0; i < n; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      fds_.push_back(fd);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) continue;
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) == 1 && ::send(fd, opening.data(), opening.size(), MSG_NOSIGNAL) ==
                                           static_cast<ssize_t>(opening.size()))
        ++n_sent_;
    }
  }
  ~OpeningBurst() {
    for (int fd : fds_) ::close(fd);
  }
  OpeningBurst(const OpeningBurst&) = delete;
  OpeningBurst& operator=(const OpeningBurst&) = delete;

  // How many sent their opening whole.
  size_t n_sent() const { return n_sent_; }
  // How many the other side has closed (a read would see their end).
  size_t n_closed_by_peer() const {
    size_t n = 0;
    char b[64];
    for (int fd : fds_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) continue;
      ssize_t got;
      while ((got = ::recv(fd, b, sizeof b, MSG_DONTWAIT)) > 0) {
      }
      if (got == 0 || (p.revents & POLLHUP)) ++n;
    }
    return n;
  }

 private:
  std::vector<int> fds_;
  size_t n_sent_ = 0;
};

}  // namespace test_ports
