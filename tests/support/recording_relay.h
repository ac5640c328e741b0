// A man in the middle on loopback: it takes the connections made to its
// port one at a time, connects each on to `to_port`, copies both directions
// byte for byte and keeps everything that passed each way, so that a test
// can look for what a recording of the wire would give away.
#pragma once
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "tests/support/ports.h"

namespace recording_relay {

class Relay {
 public:
  explicit Relay(uint16_t to_port) : to_port_(to_port) {
    listen_ = test_ports::loopback_listener(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  uint16_t port() const { return port_; }
  // What the callers sent, and what came back to them, so far.
  std::string from_client() const {
    std::lock_guard lock(mutex_);
    return from_client_;
  }
  std::string from_server() const {
    std::lock_guard lock(mutex_);
    return from_server_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 100) != 1) continue;
      const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = connect_on();
      if (server >= 0) copy(client, server);
      if (server >= 0) ::close(server);
      ::close(client);
    }
  }

  int connect_on() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(to_port_);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) return fd;
    ::close(fd);
    return -1;
  }

  // Until both ends have closed (or the relay ends).
  void copy(int client, int server) {
    bool open[2] = {true, true};
    while (!stop_ && (open[0] || open[1])) {
      pollfd p[2] = {{client, static_cast<short>(open[0] ? POLLIN : 0), 0},
                     {server, static_cast<short>(open[1] ? POLLIN : 0), 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int side = 0; side < 2; ++side) {
        if (!open[side] || p[side].revents == 0) continue;
        const int from = side == 0 ? client : server, to = side == 0 ? server : client;
        char buf[16384];
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0) {
          open[side] = false;
          ::shutdown(to, SHUT_WR);
          continue;
        }
        {
          std::lock_guard lock(mutex_);
          (side == 0 ? from_client_ : from_server_).append(buf, static_cast<size_t>(n));
        }
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t w = ::send(to, buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
          if (w <= 0) break;
          sent += w;
        }
      }
    }
  }

  uint16_t to_port_;
  uint16_t port_ = 0;
  int listen_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string from_client_, from_server_;
  std::thread thread_;
};

// Whether `needle` (not empty) occurs in `recording`.
inline bool holds(std::string_view recording, std::string_view needle) {
  return !needle.empty() && recording.find(needle) != std::string_view::npos;
}

}  // namespace recording_relay
