// Frames of a conversation (see cpic_wire.h): exact-length reads and
// writes over a stream socket, lengths checked before anything is kept.
#include "platform/cpic/cpic_wire.h"

#include "platform/stream_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat::cpic {
namespace {

void put32be(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

uint32_t get32be(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
         static_cast<uint32_t>(in[2]) << 8 | in[3];
}

// The next NUL-ended text of at most `max` characters at `at`.
bool next_text(const std::vector<uint8_t>& p, size_t& at, size_t max, std::string& out) {
  const size_t left = p.size() - at;
  const void* nul = std::memchr(p.data() + at, 0, left);
  if (nul == nullptr) return false;
  const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (p.data() + at));
  if (len > max) return false;
  out.assign(reinterpret_cast<const char*>(p.data() + at), len);
  at += len + 1;
  return true;
}

}  // namespace

void no_delay(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void pace(int fd) {
  const int window = kPacingWindow;
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &window, sizeof window);
}

int append_frame(std::vector<uint8_t>& out, uint8_t type, uint8_t flags, const void* data, uint32_t len) {
  if (len > kMaxPayload) return EMSGSIZE;
  const size_t at = out.size();
  out.resize(at + 6 + len);
  out[at] = type;
  out[at + 1] = flags;
  put32be(&out[at + 2], len);
  if (len > 0) std::memcpy(&out[at + 6], data, len);
  return 0;
}

int append_code_frame(std::vector<uint8_t>& out, uint8_t type, int32_t code) {
  uint8_t payload[4];
  put32be(payload, static_cast<uint32_t>(code));
  return append_frame(out, type, 0, payload, sizeof payload);
}

int write_frame(int fd, uint8_t type, uint8_t flags, const void* data, uint32_t len) {
  std::vector<uint8_t> out;
  if (int err = append_frame(out, type, flags, data, len)) return err;
  return plat::send_all(fd, out.data(), out.size());
}

int write_code_frame(int fd, uint8_t type, int32_t code) {
  std::vector<uint8_t> out;
  (void)append_code_frame(out, type, code);
  return plat::send_all(fd, out.data(), out.size());
}

namespace {

constexpr size_t kHead = 6;

// The frame's type and flags from its head: its payload length, or 0 with
// EPROTO in `err` when it is longer than kMaxPayload.
uint32_t take_head(const uint8_t* head, Frame& frame, int& err) {
  const uint32_t len = get32be(&head[2]);
  err = len > kMaxPayload ? EPROTO : 0;
  if (err != 0) return 0;
  frame.type = head[0];
  frame.flags = head[1];
  frame.data.resize(len);
  return len;
}

}  // namespace

int read_frame(int fd, Frame& frame) {
  uint8_t head[kHead];
  if (int rc = plat::recv_exact(fd, head, sizeof head)) return rc;
  int err = 0;
  const uint32_t len = take_head(head, frame, err);
  if (err != 0 || len == 0) return err;
  return plat::recv_exact(fd, frame.data.data(), len);
}

// Receives until `n` bytes (at most kBuffer) wait in the buffer.
int FrameReader::fill(int fd, size_t n) {
  if (end_ - at_ >= n) return 0;
  std::memmove(buf_, buf_ + at_, end_ - at_);
  end_ -= at_;
  at_ = 0;
  size_t got = 0;
  const int rc = plat::recv_at_least(fd, buf_ + end_, n - end_, kBuffer - end_, got);
  if (rc == kStreamEnded && end_ != 0) return EPROTO;  // a head began
  end_ += got;
  return rc;
}

int FrameReader::read(int fd, Frame& frame) {
  if (int rc = fill(fd, kHead)) return rc;
  int err = 0;
  const uint32_t len = take_head(buf_ + at_, frame, err);
  if (err != 0) return err;
  at_ += kHead;
  const size_t here = std::min<size_t>(len, end_ - at_);
  if (here > 0) std::memcpy(frame.data.data(), buf_ + at_, here);
  at_ += here;
  if (here == len) return 0;
  const int rc = plat::recv_exact(fd, frame.data.data() + here, len - here);
  return rc == kStreamEnded ? EPROTO : rc;  // the frame began: it is cut short
}

int32_t frame_code(const Frame& frame) {
  if (frame.data.size() != 4) return -1;
  return static_cast<int32_t>(get32be(frame.data.data()));
}

std::vector<uint8_t> allocate_payload(const AllocateRequest& request) {
  std::vector<uint8_t> out;
  for (const std::string* s : {&request.lu, &request.mode, &request.tp}) {
    out.insert(out.end(), s->begin(), s->end());
    out.push_back(0);
  }
  return out;
}

bool parse_allocate(const std::vector<uint8_t>& payload, AllocateRequest& request) {
  size_t at = 0;
  return next_text(payload, at, 17, request.lu) && next_text(payload, at, 8, request.mode) &&
         next_text(payload, at, 64, request.tp) && at == payload.size();
}

}  // namespace plat::cpic
