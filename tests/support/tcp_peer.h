// The scripted partner server of the TCP/IP conversation tests, in either
// role: it listens on a loopback port and takes the connection that a task
// allocates to it, or it connects to a listener (or to a socket handed to a
// task) and allocates itself; then it reads and writes the conversation's
// records as the test scripts them, well-formed or not (any bytes at all).
// Every read is bounded in time, so that a task that never writes fails the
// test instead of hanging it. The records travel as the system's own ends
// carry them (tests/support/tls_link.h): the peer's TLS end opens at its
// first read or write, in the role opposite the task's.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ng/common/tu_tcp_wire.h"
#include "tests/support/ports.h"
#include "tests/support/tls_link.h"

namespace tcp_peer {

using Bytes = std::vector<uint8_t>;

// 16 bytes of a DSU name: RGN and REN, each NUL-padded to 8.
inline std::string dsu(const std::string& rgn, const std::string& ren) {
  std::string out(16, '\0');
  out.replace(0, rgn.size(), rgn);
  out.replace(8, ren.size(), ren);
  return out;
}

inline Bytes control(uint16_t type) { return {0x80, 0, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)}; }

// A data segment of `length` bytes (LL included), its LL word `ll` when
// given (a continuation flag, or a bad length).
inline Bytes segment(uint16_t length, int ll = -1) {
  Bytes b(length < 2 ? 2 : length, 0x5A);
  const uint16_t word = ll < 0 ? length : static_cast<uint16_t>(ll);
  b[0] = static_cast<uint8_t>(word >> 8), b[1] = static_cast<uint8_t>(word);
  return b;
}

// An init message as a partner of side `dir` writes it.
inline Bytes init(uint16_t type, const std::string& from, const std::string& to, uint16_t dir, uint32_t reason = 0) {
  Bytes b(tu_tcp::kInitLen);
  tu_tcp::build_init({type, from.data(), to.data(), dir, reason}, b.data());
  return b;
}

class Peer {
 public:
  // A listener on a free loopback port of `address` (network order).
  explicit Peer(in_addr_t address = htonl(INADDR_LOOPBACK)) { listen_ = test_ports::loopback_listener(port_, address); }
  ~Peer() {
    link_.drop();
    if (fd_ >= 0) ::close(fd_);
    ::close(listen_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }

  // Accepting role: the next connection within `wait_ms`; false when none.
  bool take(int wait_ms = 20000) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) return false;
    fd_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    link_.take(fd_, co::tls::Role::server);
    return fd_ >= 0;
  }
  // Allocating role: connects to `port` of `address` from the local
  // address `from` (any when not given); false when it cannot.
  bool connect_to(uint16_t port, in_addr_t address = htonl(INADDR_LOOPBACK), in_addr_t from = htonl(INADDR_ANY)) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = from;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = address;
    if ((from != htonl(INADDR_ANY) && ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd);
      return false;
    }
    link_.take(fd, co::tls::Role::client);
    fd_ = fd;  // connected: a script waiting for fd() may write now
    return true;
  }
  // A connected pair through this listener: this peer's end connects, the
  // other end (returned) is what a listener would hand to a task.
  int pair() {
    if (!connect_to(port_)) return -1;
    return ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  }

  bool send(const Bytes& b) const { return link_.send(b.data(), b.size()); }
  // Exactly `n` bytes within `wait_ms` (each wait); fewer when the task
  // closed or stayed silent.
  Bytes read(size_t n, int wait_ms = 20000) const {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      const ssize_t r = link_.recv(b.data() + got, n - got, wait_ms);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    b.resize(got);
    return b;
  }
  Bytes read_init(int wait_ms = 20000) const { return read(tu_tcp::kInitLen, wait_ms); }
  // The type of the next control message, -1 when none came whole.
  int read_control(int wait_ms = 20000) const {
    const Bytes b = read(4, wait_ms);
    if (b.size() != 4 || b[0] != 0x80 || b[1] != 0) return -1;
    return b[2] << 8 | b[3];
  }
  // The next data segment whole (its LL included); empty when none.
  Bytes read_segment(int wait_ms = 20000) const {
    Bytes head = read(2, wait_ms);
    if (head.size() != 2) return {};
    const size_t length = (head[0] << 8 | head[1]) & 0x7FFF;
    if (length < 2) return head;
    Bytes rest = read(length - 2, wait_ms);
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  }
  // Whether the task closed the connection within `wait_ms`, having
  // written nothing more: the end of the stream, or a reset when it closed
  // with this peer's bytes unread.
  bool closed(int wait_ms = 20000) const {
    uint8_t byte;
    errno = 0;
    const ssize_t n = link_.recv(&byte, 1, wait_ms);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  void close() {
    link_.drop();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int listen_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
  tls_link::Link link_;
};

}  // namespace tcp_peer
