// A man in the middle on loopback: it takes the connections made to its
// port one at a time, connects each on to `to_port`, copies both directions
// byte for byte and keeps everything that passed each way, so that a test
// can look for what a recording of the wire would give away.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/ports.h"

namespace recording_relay {

// The relay runs in a child process of its own, not a thread: the tests
// that record through it fork their steps (tests/support/servers.h), which
// is safe only from a process of one thread. The child makes system calls
// only (each safe after a fork), with its buffer on the stack, and writes
// what passes into two memory files that the test reads.
class Relay {
 public:
  explicit Relay(uint16_t to_port) : to_port_(to_port) {
    listen_ = test_ports::loopback_listener(port_);
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) std::abort();
    for (int& fd : records_)
      if ((fd = ::memfd_create("recording", MFD_CLOEXEC)) < 0) std::abort();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      ::close(stop[1]);
      stop_ = stop[0];
      // A peer that has gone ends a copy, not the relay.
      ::signal(SIGPIPE, SIG_IGN);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() == parent) run();
      ::_exit(0);
    }
    ::close(stop[0]);
    stop_ = stop[1];
  }
  // Closing the stop pipe ends the child.
  ~Relay() {
    ::close(stop_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(listen_);
    for (int fd : records_) ::close(fd);
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  uint16_t port() const { return port_; }
  // What the callers sent, and what came back to them, so far.
  std::string from_client() const { return recorded(records_[0]); }
  std::string from_server() const { return recorded(records_[1]); }

 private:
  static std::string recorded(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    std::string out(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
  }

  // Whether the test has asked the child to end (or has itself ended).
  bool stopping() const {
    pollfd p{stop_, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }

  void run() {
    while (!stopping()) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0 || p[0].revents == 0) continue;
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
  void copy(int client, int server) const {
    bool open[2] = {true, true};
    while (!stopping() && (open[0] || open[1])) {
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
        // Recorded before it is passed on: what the far end answers to it
        // cannot be recorded first.
        put(records_[side], buf, n);
        put(to, buf, n);
      }
    }
  }

  static void put(int fd, const char* buf, ssize_t n) {
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w <= 0) return;
      done += w;
    }
  }

  uint16_t to_port_;
  uint16_t port_ = 0;
  int listen_ = -1;
  int stop_ = -1;  // the child's read end, the test's write end
  int records_[2] = {-1, -1};  // from the client, from the server
  pid_t pid_ = -1;
};

// Whether `needle` (not empty) occurs in `recording`.
inline bool holds(std::string_view recording, std::string_view needle) {
  return !needle.empty() && recording.find(needle) != std::string_view::npos;
}

}  // namespace recording_relay
