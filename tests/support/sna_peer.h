// The scripted SNA/DS partner of the sender's tests, over platform/cpic's
// wire: it plays the partner LU's attach side (takes an allocation and
// answers it with the code a test gives, or takes it and ends it at once)
// or allocates to the sender's own attach side, then the receiving side of
// the conversation, frame by frame as the test scripts it: records it reads
// and checks, records it sends with the status that comes with them. Every
// read is bounded in time, so that a sender
// that never sends fails the test instead of hanging it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cpic/cpic_wire.h"

namespace sna_peer {

class Peer {
 public:
  Peer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0)
      std::abort();
    port_ = ntohs(at.sin_port);
  }
  ~Peer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  uint16_t port() const { return port_; }
  int peer() const { return peer_; }

  // Takes the next allocation and answers it with `code`: what it asked
  // for; an empty TP when none came within `wait_ms`.
  plat::cpic::AllocateRequest answer(int32_t code, int wait_ms = 20000) {
    plat::cpic::AllocateRequest r = take_allocation(wait_ms);
    if (!r.tp.empty()) plat::cpic::write_code_frame(peer_, plat::cpic::kFrameAllocReply, code);
    return r;
  }
  // Answers the next allocation with 0 and ends the conversation with
  // `end_code` in the same write, so that the end is there before the
  // sender's first verb after its allocation.
  plat::cpic::AllocateRequest answer_and_end(int32_t end_code, int wait_ms = 20000) {
    plat::cpic::AllocateRequest r = take_allocation(wait_ms);
    if (r.tp.empty()) return r;
    uint8_t both[20] = {plat::cpic::kFrameAllocReply, 0, 0, 0, 0, 4, 0, 0, 0, 0,
                        plat::cpic::kFrameEnd,        0, 0, 0, 0, 4};
    for (int i = 0; i < 4; ++i) both[16 + i] = static_cast<uint8_t>(end_code >> (24 - 8 * i));
    if (::send(peer_, both, sizeof both, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof both)) return {};
    return r;
  }

  // Allocates a conversation to the attach side listening at `port`,
  // speaking for `lu` (whose address is this host's loopback): the attach
  // side's answer, or -1 when none came.
  int32_t allocate(uint16_t port, const plat::cpic::AllocateRequest& request, int wait_ms = 20000) {
    if (peer_ >= 0) ::close(peer_);
    peer_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    if (::connect(peer_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return -1;
    const std::vector<uint8_t> payload = plat::cpic::allocate_payload(request);
    plat::cpic::write_frame(peer_, plat::cpic::kFrameAllocate, 0, payload.data(), static_cast<uint32_t>(payload.size()));
    const plat::cpic::Frame f = next(wait_ms);
    return f.type == plat::cpic::kFrameAllocReply ? plat::cpic::frame_code(f) : -1;
  }

  // The next frame of the conversation; type 0 when none came in time or
  // the sender's end went away.
  plat::cpic::Frame next(int wait_ms = 20000) {
    plat::cpic::Frame f;
    if (peer_ < 0 || !readable(peer_, wait_ms) || plat::cpic::read_frame(peer_, f) != 0) return {};
    return f;
  }
  // A record with the status that comes with it (1: the sender may send).
  void send(const std::vector<uint8_t>& record, uint8_t status) {
    plat::cpic::write_frame(peer_, plat::cpic::kFrameData, status, record.data(), static_cast<uint32_t>(record.size()));
  }

 private:
  plat::cpic::AllocateRequest take_allocation(int wait_ms) {
    plat::cpic::AllocateRequest r;
    if (!readable(fd_, wait_ms)) return r;
    if (peer_ >= 0) ::close(peer_);
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    plat::cpic::Frame f;
    if (plat::cpic::read_frame(peer_, f) != 0 || !plat::cpic::parse_allocate(f.data, r)) return {};
    return r;
  }
  static bool readable(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) == 1;
  }
  int fd_ = -1, peer_ = -1;
  uint16_t port_ = 0;
};

// Whether a record is whole SNA/DS structures (LL, ID, data) end to end, each
// of at least 4 bytes, the more-segments bit only where `segmented` allows:
// "" or what is wrong.
inline std::string check_structures(const std::vector<uint8_t>& r, bool segmented = false) {
  size_t at = 0;
  while (at < r.size()) {
    if (r.size() - at < 4) return "a structure header cut at " + std::to_string(at);
    const uint16_t ll = static_cast<uint16_t>(r[at] << 8 | r[at + 1]);
    if ((ll & 0x8000) && !segmented) return "a segment bit at " + std::to_string(at);
    const size_t len = ll & 0x7FFF;
    if (len < 4 || len > r.size() - at) return "a length of " + std::to_string(len) + " at " + std::to_string(at);
    at += len;
  }
  return "";
}

}  // namespace sna_peer
