// The scripted SNA/DS partner of the sender's tests, over platform/cpic's
// wire: it plays the partner LU's attach side (takes an allocation and
// answers it with the code a test gives, or takes it and signals at once:
// a request to send, a Send_Error, an end) or allocates to the sender's own
// attach side, then the receiving side of the conversation, frame by frame
// as the test scripts it: records it reads and checks, records it sends
// with the status that comes with them (a normal end with the last, when
// asked), a Send_Error, a request to send, an abnormal end at the n-th
// record. ObjectStore takes the records of a distribution MU, checks every
// structure, segment bit and sub-field, and keeps its Agent and Server
// Objects in files. Every read is bounded in time, so that a sender that
// never sends fails the test instead of hanging it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ng/common/tu_mu.h"
#include "platform/cpic/cpic_wire.h"
#include "tests/support/ports.h"

namespace sna_peer {

class Peer {
 public:
  // The conversations it takes read into a fixed buffer of kReadWindow
  // bytes (the kernel would grow it to megabytes): with the sender's paced
  // socket, a sender is never more than a few segments ahead of what this
  // partner has read, whatever the load.
  static constexpr int kReadWindow = 8 * 1024;
  Peer() {
    fd_ = test_ports::loopback_listener(port_);
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReadWindow, sizeof kReadWindow);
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
  // Answers the next allocation with 0 and sends `signal` (kFrameRts,
  // kFrameError or kFrameEnd, the last two with `code`) in the same write,
  // so that it is there before the sender's first verb after its
  // allocation.
  plat::cpic::AllocateRequest answer_then(uint8_t signal, int32_t code = 0, int wait_ms = 20000) {
    plat::cpic::AllocateRequest r = take_allocation(wait_ms);
    if (r.tp.empty()) return r;
    std::vector<uint8_t> both = code_frame(plat::cpic::kFrameAllocReply, 0);
    const std::vector<uint8_t> second =
        signal == plat::cpic::kFrameRts ? std::vector<uint8_t>{signal, 0, 0, 0, 0, 0} : code_frame(signal, code);
    both.insert(both.end(), second.begin(), second.end());
    if (::send(peer_, both.data(), both.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(both.size())) return {};
    return r;
  }
  plat::cpic::AllocateRequest answer_and_end(int32_t end_code, int wait_ms = 20000) {
    return answer_then(plat::cpic::kFrameEnd, end_code, wait_ms);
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
    reader_ = {};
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
    if (peer_ < 0 || (!reader_.pending() && !readable(peer_, wait_ms)) || reader_.read(peer_, f) != 0) return {};
    return f;
  }
  // A record with the status that comes with it (1: the sender may send);
  // `deallocate`: the partner's normal end comes with it.
  void send(const std::vector<uint8_t>& record, uint8_t status, bool deallocate = false) {
    const uint8_t flags = static_cast<uint8_t>(status | (deallocate ? plat::cpic::kDeallocAttached : 0));
    plat::cpic::write_frame(peer_, plat::cpic::kFrameData, flags, record.data(), static_cast<uint32_t>(record.size()));
  }
  void request_to_send() { plat::cpic::write_frame(peer_, plat::cpic::kFrameRts, 0, nullptr, 0); }
  // The receiving side's Send_Error purges what it has not read.
  void send_error() { plat::cpic::write_code_frame(peer_, plat::cpic::kFrameError, 22); }
  void end(int32_t code) { plat::cpic::write_code_frame(peer_, plat::cpic::kFrameEnd, code); }
  // Reads the sender's records up to the n-th and ends the conversation
  // abnormally after it: the records read (fewer when the sender stopped
  // first, then nothing is ended).
  std::vector<std::vector<uint8_t>> abend_at_segment(size_t n, int wait_ms = 20000) {
    std::vector<std::vector<uint8_t>> got;
    while (got.size() < n) {
      plat::cpic::Frame f = next(wait_ms);
      if (f.type != plat::cpic::kFrameData) return got;
      if (!f.data.empty()) got.push_back(std::move(f.data));
    }
    end(17);
    return got;
  }

 private:
  plat::cpic::AllocateRequest take_allocation(int wait_ms) {
    plat::cpic::AllocateRequest r;
    if (!readable(fd_, wait_ms)) return r;
    if (peer_ >= 0) ::close(peer_);
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    reader_ = {};
    plat::cpic::Frame f;
    if (reader_.read(peer_, f) != 0 || !plat::cpic::parse_allocate(f.data, r)) return {};
    return r;
  }
  static std::vector<uint8_t> code_frame(uint8_t type, int32_t code) {
    std::vector<uint8_t> f{type, 0, 0, 0, 0, 4};
    for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(code >> (24 - 8 * i)));
    return f;
  }
  static bool readable(int fd, int wait_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) == 1;
  }
  int fd_ = -1, peer_ = -1;
  plat::cpic::FrameReader reader_;  // the frames the peer's conversation brought
  uint16_t port_ = 0;
};

inline uint16_t be16_at(const std::vector<uint8_t>& r, size_t at) { return static_cast<uint16_t>(r[at] << 8 | r[at + 1]); }

// Whether the data of a structure is sub-fields (L, key, value) end to end,
// each of at least 2 bytes: "" or what is wrong. The objects, the condition
// report's body and the Suffix carry none.
inline std::string check_sub_fields(const std::vector<uint8_t>& r, size_t from, size_t to) {
  for (size_t at = from; at < to;) {
    const size_t len = r[at];
    if (len < 2 || len > to - at) return "a sub-field length of " + std::to_string(len) + " at " + std::to_string(at);
    at += len;
  }
  return "";
}
inline bool has_sub_fields(uint16_t id) {
  return id != MU_LLID_AGENT && id != MU_LLID_SERVER && id != MU_LLID_SNACR && id != MU_LLID_SUFFIX;
}

// Whether a record is whole SNA/DS structures (LL, ID, data) end to end, each
// of at least 4 bytes, their sub-fields whole, the more-segments bit only
// where `segmented` allows: "" or what is wrong.
inline std::string check_structures(const std::vector<uint8_t>& r, bool segmented = false) {
  size_t at = 0;
  while (at < r.size()) {
    if (r.size() - at < 4) return "a structure header cut at " + std::to_string(at);
    const uint16_t ll = be16_at(r, at);
    if ((ll & 0x8000) && !segmented) return "a segment bit at " + std::to_string(at);
    const size_t len = ll & 0x7FFF;
    if (len < 4 || len > r.size() - at) return "a length of " + std::to_string(len) + " at " + std::to_string(at);
    if (has_sub_fields(be16_at(r, at + 2)))
      if (std::string bad = check_sub_fields(r, at + 4, at + len); !bad.empty()) return bad;
    at += len;
  }
  return "";
}

// The receiving side of distribution MUs, record by record as the sender
// sends its segments: the Agent Object goes to "agent.obj" and the Server
// Object's data, its segments joined, to "server.obj" in the directory it
// is given. Only the Server Object may be segmented; a segment that says
// more follows must end its record, and the next record starts with the
// continuation (LL and data, no ID).
class ObjectStore {
 public:
  explicit ObjectStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // "" or what is wrong with the record.
  std::string take(const std::vector<uint8_t>& r) {
    if (complete_) return "a record after the Suffix";
    size_t at = 0;
    if (server_goes_on_) {
      if (r.size() < 2) return "a continuation cut short";
      const uint16_t ll = be16_at(r, 0);
      const size_t len = ll & 0x7FFF;
      if (len < 2 || len > r.size()) return "a continuation length of " + std::to_string(len);
      append(server_file(), r, 2, len);
      server_goes_on_ = (ll & 0x8000) != 0;
      at = len;
    }
    while (at < r.size()) {
      if (server_goes_on_) return "a segment that goes on before the end of its record";
      if (r.size() - at < 4) return "a structure header cut at " + std::to_string(at);
      const uint16_t ll = be16_at(r, at), id = be16_at(r, at + 2);
      const size_t len = ll & 0x7FFF;
      if (len < 4 || len > r.size() - at) return "a length of " + std::to_string(len) + " at " + std::to_string(at);
      if ((ll & 0x8000) && id != MU_LLID_SERVER) return "a segment bit at " + std::to_string(at);
      if (complete_) return "a structure after the Suffix";
      if (has_sub_fields(id))
        if (std::string bad = check_sub_fields(r, at + 4, at + len); !bad.empty()) return bad;
      if (id == MU_LLID_AGENT) append(agent_file(), r, at + 4, at + len);
      if (id == MU_LLID_SERVER) {
        append(server_file(), r, at + 4, at + len);
        server_goes_on_ = (ll & 0x8000) != 0;
      }
      if (id == MU_LLID_SUFFIX) complete_ = true;
      at += len;
    }
    return "";
  }
  bool complete() const { return complete_; }
  std::filesystem::path agent_file() const { return dir_ / "agent.obj"; }
  std::filesystem::path server_file() const { return dir_ / "server.obj"; }

 private:
  static void append(const std::filesystem::path& file, const std::vector<uint8_t>& r, size_t from, size_t to) {
    std::ofstream(file, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(r.data() + from), static_cast<std::streamsize>(to - from));
  }
  std::filesystem::path dir_;
  bool server_goes_on_ = false, complete_ = false;
};

}  // namespace sna_peer
