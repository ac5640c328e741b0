// The attach stand-in (see attach.h).
#include "platform/cpic/attach.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/cpic/cpic.h"
#include "platform/cpic/cpic_wire.h"
#include "platform/process_handover.h"
#include "platform/sysinfo.h"

namespace plat::cpic {
namespace {

// Answers incoming conversations one at a time: attach_serve accepts a connection, and serve_one
// peeks at its allocate frame, checks the peer's address, spawns the program and writes the reply
// code. The frame is only peeked at, so it is still in the socket when the spawned program's
// cmaccp reads it. lu_address supplies both the address to listen on and the one a peer must come
// from.
constexpr int kPeekWaitMs = 5000;

// The allocate frame at the head of `fd`, left in the socket for the
// program that takes the conversation.
bool peek_allocate(int fd, AllocateRequest& request) {
  std::vector<uint8_t> buf(6 + 17 + 8 + 64 + 3);
  for (int waited = 0; waited < kPeekWaitMs; waited += 50) {
    // Each peek starts again at the frame's first byte, so n is the total that has arrived, not an
    // increment.
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (n >= 6) {
      // The payload length is big-endian in bytes 2 to 5: 0, 0, 0, 40 means 40 bytes, so the frame
      // is complete once 46 are there. A length above 92 could never fit the buffer and is
      // refused.
      const uint32_t len = static_cast<uint32_t>(buf[2]) << 24 | buf[3] << 16 | buf[4] << 8 | buf[5];
      if (buf[0] != kFrameAllocate || len > buf.size() - 6) return false;
      if (static_cast<size_t>(n) >= 6 + len)
        return parse_allocate(std::vector<uint8_t>(buf.begin() + 6, buf.begin() + 6 + len), request);
    }
    pollfd p{fd, POLLIN, 50};
    (void)::poll(&p, 1, 50);
  }
  return false;
}

// Compares addresses without ports, because connect_to binds the caller's LU address but leaves
// the port open. An LU without an entry counts as a mismatch.
bool peer_is(int fd, const std::string& lu) {
  std::string host;
  uint16_t port = 0;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  in_addr want{};
  return lu_address(lu, host, port) && ::inet_pton(AF_INET, host.c_str(), &want) == 1 &&
         ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
         peer.sin_addr.s_addr == want.s_addr;
}

// Starts the program registered for the TP with the conversation.
CM_INT32 start_program(int fd, const std::string& tp) {
  const std::optional<std::string> line = platform_setting("cpic.tp", tp);
  if (!line) return CM_TPN_NOT_RECOGNIZED;
  std::istringstream in(*line);
  std::string program;
  std::vector<std::string> args;
  in >> program;
  // Arguments split at white space with no quoting, so none can contain a blank.
  for (std::string w; in >> w;) args.push_back(w);
  // The child gets the socket as descriptor 3, so it may not already be 3.
  const int passed = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  if (passed < 0) return CM_TP_NOT_AVAILABLE_NO_RETRY;
  const Handover handover{passed, {std::string(kAttachVariable) + "=" + std::to_string(kAttachFd)}};
  const int err = program.empty() ? ENOENT : spawn_handing_over(program, args, handover);
  ::close(passed);
  return err == 0 ? CM_OK : CM_TP_NOT_AVAILABLE_NO_RETRY;
}

void serve_one(int fd) {
  AllocateRequest request;
  // Without a readable allocate frame no reply goes out; the caller's cmallc sees the stream end
  // and reports CM_ALLOCATE_FAILURE_RETRY.
  if (!peek_allocate(fd, request)) return;
  const CM_INT32 code = !peer_is(fd, request.lu) ? CM_SECURITY_NOT_VALID : start_program(fd, request.tp);
  (void)write_code_frame(fd, kFrameAllocReply, code);
}

}  // namespace

bool lu_address(const std::string& lu, std::string& host, uint16_t& port) {
  if (lu.empty()) return false;
  const std::optional<std::string> at = platform_setting("cpic.lu", lu);
  if (!at) return false;
  const size_t colon = at->rfind(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  const long p = std::strtol(at->c_str() + colon + 1, &end, 10);
  // Nothing may follow the digits, and an empty port reads as 0 and is refused. host and port are
  // written only after this check, so a failure leaves them untouched.
  if (*end != '\0' || p <= 0 || p > 65535) return false;
  host = at->substr(0, colon);
  port = static_cast<uint16_t>(p);
  return true;
}

int attach_listen() {
  std::string host;
  uint16_t port = 0;
  const std::optional<std::string> own = platform_setting("cpic", "lu");
  if (!own || !lu_address(*own, host, port)) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &at.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0) {
    // close may overwrite errno, which the caller needs.
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

void attach_serve(int listener, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    pollfd p{listener, POLLIN, 0};
    // A timeout or an interrupted wait goes back to the test of stop.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    no_delay(fd);
    pace(fd);
    serve_one(fd);
    ::close(fd);
  }
}

}  // namespace plat::cpic
