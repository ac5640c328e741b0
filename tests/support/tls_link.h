// A test's end of a connection as the system's own ends speak it: TLS with
// the test kit's identity that every test installation holds (mora/co/tls.h),
// or plain under [tls] plain of the test's installation. The session opens
// at the first read or write, in the role the test plays (the client when
// it called, the server when it was called or took the connection over
// after a start trigger it sent plain), so that a test may make the
// connection before the task it talks to runs. Every wait is bounded.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "mora/co/tls.h"

namespace tls_link {

namespace tls = co::tls;

class Link {
 public:
  Link() = default;
  explicit Link(int fd, tls::Role role = tls::Role::client) : fd_(fd), role_(role) {}
  ~Link() { tls_.reset(); }
  Link(Link&&) = default;
  Link& operator=(Link&&) = default;

  int fd() const { return fd_; }
  void take(int fd, tls::Role role) {
    tls_.reset();
    failed_ = false;
    fd_ = fd;
    role_ = role;
  }
  // Forgets the session (the caller closes the socket).
  void drop() {
    tls_.reset();
    failed_ = false;
    fd_ = -1;
  }

  // All of `data`; false when it cannot go.
  bool send(const void* data, size_t n) const {
    if (plain()) {
      const auto* p = static_cast<const uint8_t*>(data);
      for (size_t done = 0; done < n;) {
        const ssize_t sent = ::send(fd_, p + done, n - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<size_t>(sent);
      }
      return true;
    }
    return secured() && tls_->write_all(data, n, tls::deadline_in(20), tls::never) == tls::Io::done;
  }
  // As recv: the bytes that came (1 to n), 0 at the peer's end, -1 when
  // nothing came within `wait_ms` or the link broke.
  ssize_t recv(void* to, size_t n, int wait_ms = 20000) const {
    if (plain()) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, wait_ms) != 1) return -1;
      return ::recv(fd_, to, n, 0);
    }
    if (!secured()) return 0;
    size_t got = 0;
    const auto end = tls::Clock::now() + std::chrono::milliseconds(wait_ms);
    const tls::Io io = tls_->read_some(to, n, got, end, tls::never);
    if (io == tls::Io::done) return static_cast<ssize_t>(got);
    return io == tls::Io::closed || io == tls::Io::failed ? 0 : -1;
  }
  // Exactly n bytes within `wait_ms` each wait: false when fewer came.
  bool recv_all(void* to, size_t n, int wait_ms = 20000) const {
    auto* p = static_cast<uint8_t*>(to);
    for (size_t got = 0; got < n;) {
      const ssize_t r = recv(p + got, n - got, wait_ms);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

 private:
  static bool plain() { return tls::plain_setting(); }
  // The session, opened on first use; false when it cannot be had.
  bool secured() const {
    if (tls_) return true;
    if (failed_ || fd_ < 0) return false;
    auto channel = std::make_unique<tls::Channel>();
    if (channel->open(nullptr, fd_, role_, tls::deadline_in(20), tls::never, "test") != tls::Io::done) {
      failed_ = true;
      return false;
    }
    tls_ = std::move(channel);
    return true;
  }

  int fd_ = -1;
  tls::Role role_ = tls::Role::client;
  mutable std::unique_ptr<tls::Channel> tls_;
  mutable bool failed_ = false;
};

}  // namespace tls_link
