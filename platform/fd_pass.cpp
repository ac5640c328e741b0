// Descriptors passed between processes of an installation (fd_pass.h).
#include "platform/fd_pass.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/install.h"

namespace plat {

std::string called_socket_path() {
  const std::string& dir = run_dir();
  // Without the test an empty run directory would give "/rb.sock", a path at the file system's
  // root.
  return dir.empty() ? std::string() : dir + "/rb.sock";
}

int send_fd(int socket, int fd) {
  // A stream socket carries no descriptor without at least one byte of data; recv_fd looks for one
  // only after a 'Y'.
  char byte = fd >= 0 ? 'Y' : 'N';
  iovec iov{&byte, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  // With MSG_NOSIGNAL a peer that has gone gives EPIPE here instead of a SIGPIPE, which by default
  // ends the process.
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == 1 ? 0 : errno;
}

int recv_fd(int socket) {
  char byte = 0;
  iovec iov{&byte, 1};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  // A closed socket reads as 0 bytes, hence -1. MSG_CMSG_CLOEXEC marks the descriptor as it
  // arrives, leaving no moment for another thread's exec to inherit it.
  if (::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC) != 1 || byte != 'Y') return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int))) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
      // The number is new in this process, and the caller owns it and must close it.
      return fd;
    }
  }
  return -1;
}

}  // namespace plat
