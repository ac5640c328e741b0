// Whole-buffer socket reads and writes (see stream_io.h).
#include "platform/stream_io.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace plat {

// Loops over partial socket transfers until the requested amount is done, going on after EINTR and
// returning other errors as errno values; recv_exact is recv_at_least with both bounds equal.
int send_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}

int recv_at_least(int fd, void* out, size_t least, size_t most, size_t& got) {
  auto* p = static_cast<uint8_t*>(out);
  got = 0;
  while (got < least) {
    // Asks for up to `most`, so bytes past `least` may arrive too; `most` must not be below
    // `least`.
    const ssize_t r = ::recv(fd, p + got, most - got, 0);
    if (r == 0) return got == 0 ? kStreamEnded : EPROTO;
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    got += static_cast<size_t>(r);
  }
  return 0;
}

int recv_exact(int fd, void* out, size_t n) {
  size_t got = 0;
  return recv_at_least(fd, out, n, n, got);
}

}  // namespace plat
