// The outside reference of the benchmarks of the two-server road: the same
// bytes copied over a plain loopback TCP socket into files.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"

namespace bench {

// A loopback listener: its socket, its address into `at`.
inline int listener(sockaddr_in& at) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  check(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd, 1) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0,
        "loopback listener");
  return fd;
}

inline void read_exactly(int fd, uint8_t* buf, size_t n) {
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    check(r > 0, "plain read");
    got += static_cast<size_t>(r);
  }
}

// The sending side of a plain copy: connects to `at` and writes `pieces`
// pieces of `len` bytes, each followed by a wait for `reply` bytes when
// `reply` is not 0; the connected socket.
inline int send_pieces(const sockaddr_in& at, size_t pieces, size_t len, size_t reply) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0, "plain connect");
  std::vector<uint8_t> buf(len, 0x5A), answer(reply);
  for (size_t i = 0; i < pieces; ++i) {
    check(::write(fd, buf.data(), len) == static_cast<ssize_t>(len), "plain write");
    if (reply != 0) read_exactly(fd, answer.data(), reply);
  }
  return fd;
}

// The plain copy: `pieces` pieces of `len` bytes over one loopback socket,
// each stored into a synced file of its own in `dir` and answered with
// `reply` bytes when `one_file` is false, else all into one file synced
// at the end; the seconds from the connect to the last byte stored.
inline double plain_seconds(const std::filesystem::path& dir, size_t pieces, size_t len, size_t reply, bool one_file) {
  std::filesystem::create_directories(dir);
  sockaddr_in at{};
  const int l = listener(at);
  std::thread reader([&] {
    const int fd = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<uint8_t> buf(len), answer(reply, 1);
    int out = -1;
    for (size_t i = 0; i < pieces; ++i) {
      if (out < 0) out = ::open((dir / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      check(out >= 0, "plain file");
      read_exactly(fd, buf.data(), len);
      check(::write(out, buf.data(), len) == static_cast<ssize_t>(len), "plain file write");
      if (one_file && i + 1 < pieces) continue;
      check(::fdatasync(out) == 0 && ::close(out) == 0, "plain file sync");
      out = -1;
      if (reply != 0) check(::write(fd, answer.data(), reply) == static_cast<ssize_t>(reply), "plain answer");
    }
    ::close(fd);
  });
  const auto start = Clock::now();
  const int fd = send_pieces(at, pieces, len, reply);
  reader.join();
  const double s = seconds_since(start);
  ::close(fd);
  ::close(l);
  std::filesystem::remove_all(dir);
  return s;
}

}  // namespace bench
