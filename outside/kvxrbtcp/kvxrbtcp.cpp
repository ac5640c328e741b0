// The TCP/IP request-block protocol module (interface in kvxrbtcp.h).
//
// A connection is made without blocking past the caller's time-out: the
// socket connects non-blocking and the connect is awaited with poll. A
// refused or unanswered connect, and a record without a host or port, are
// "nobody answers" (5); only a failure of this machine (no socket) is 1.
// NetBIOS and IPX addresses are not reachable from here: 5.
#include "outside/kvxrbtcp/kvxrbtcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"

#define KVXRBTCP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t kProtocol = 702, kHost = 704, kHostLen = 256, kPort = 976;
constexpr uint16_t kTcp = 1;

// A socket connected to host:port within the time-out, or -1 with *rc set.
int connect_to(const std::string& host, uint16_t port, uint16_t timeout_s, uint16_t* rc) {
  *rc = RXS_RC_NO_ANSWER;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      *rc = RXS_RC_FAILED;
      continue;
    }
    int err = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      err = ::poll(&p, 1, timeout_s * 1000) == 1 ? 0 : ETIMEDOUT;
      socklen_t len = sizeof err;
      if (err == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      ::close(fd);
      fd = -1;
      *rc = RXS_RC_NO_ANSWER;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    *rc = RXS_RC_OK;
  }
  return fd;
}

}  // namespace

KVXRBTCP_EXPORT uint16_t rxs_make_connect(void*, RXS_CONN* conn, const char*, const void* target_record,
                                          uint16_t timeout_s) {
  conn->socket = -1;
  const auto* r = static_cast<const uint8_t*>(target_record);
  if (co::bytes::load16le(r + kProtocol) != kTcp) return RXS_RC_NO_ANSWER;
  const std::string host(co::bytes::field_get(reinterpret_cast<const char*>(r + kHost), kHostLen));
  const uint16_t port = co::bytes::load16le(r + kPort);
  if (host.empty() || port == 0) return RXS_RC_NO_ANSWER;
  uint16_t rc = RXS_RC_NO_ANSWER;
  conn->socket = connect_to(host, port, timeout_s, &rc);
  return rc;
}

KVXRBTCP_EXPORT uint16_t rxs_send_data(void*, RXS_CONN* conn, const void* data, uint32_t length, const char*) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint32_t sent = 0; sent < length;) {
    const ssize_t n = ::send(conn->socket, p + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return RXS_RC_FAILED;
    sent += static_cast<uint32_t>(n);
  }
  return RXS_RC_OK;
}

KVXRBTCP_EXPORT uint16_t rxs_close_connect(void*, RXS_CONN* conn) {
  if (conn->socket >= 0) ::close(conn->socket);
  conn->socket = -1;
  return RXS_RC_OK;
}
