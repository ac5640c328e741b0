// The framed exchange with a named service (see dde.h): exact-length reads
// and writes over a local stream socket, every length checked before a
// byte of the payload is kept.
#include "platform/dde/dde.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/install.h"
#include "platform/stream_io.h"

namespace plat::dde {
namespace {

// A client that stops talking loses its conversation after this long.
constexpr int kServerIdleMs = 30000;
// Bounds each single wait in Client::disconnect, not the whole goodbye.
constexpr int kTerminateWaitMs = 2000;

// Compares byte by byte ignoring case. The casts to unsigned char matter because tolower is
// undefined for negative values, which a plain char above 127 can give.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Low byte first whatever the host's order: kAckPositive, 0x8000, goes out as 00 80.
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// The caller must have checked that two bytes are there.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void put_text(std::vector<uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Waits until `fd` is readable: 0, ETIMEDOUT or errno.
int wait_readable(int fd, int timeout_ms) {
  // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time left
  // instead of the full limit. Time already spent gives 0, which still polls once without
  // blocking.
  pollfd p{fd, POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const int r = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (r > 0) return 0;
    if (r == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

int write_frame(int fd, const Frame& f) {
  // The same bound read_frame applies, so an oversized payload fails here before any byte is sent.
  if (f.data.size() > kMaxPayload) return EMSGSIZE;
  std::vector<uint8_t> out{f.type, 0};
  const uint32_t n = static_cast<uint32_t>(f.data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), f.data.begin(), f.data.end());
  return plat::send_all(fd, out.data(), out.size());
}

// 0, ETIMEDOUT, EPROTO (a length over the bound or a cut frame), EPIPE
// (closed between frames), or errno.
int read_frame(int fd, Frame& f, int timeout_ms) {
  if (int rc = wait_readable(fd, timeout_ms)) return rc;
  uint8_t head[6];
  if (int rc = plat::recv_exact(fd, head, sizeof head)) return rc == plat::kStreamEnded ? EPIPE : rc;
  // The top byte is widened before its shift, since shifting a promoted int by 24 could reach the
  // sign bit. Bytes 02 01 00 00 give 2 + 256 = 258.
  const uint32_t n = head[2] | head[3] << 8 | head[4] << 16 | static_cast<uint32_t>(head[5]) << 24;
  // Checked before the buffer is sized, so a peer's length field cannot demand more than
  // kMaxPayload of memory.
  if (n > kMaxPayload) return EPROTO;
  f.type = head[0];
  // Replaces whatever the caller's frame held, so one Frame can be reused across reads.
  f.data.assign(n, 0);
  return n ? plat::recv_exact(fd, f.data.data(), n) : 0;
}

// The NUL-ended texts of a payload; false when one is not ended.
bool texts(const std::vector<uint8_t>& p, size_t from, std::vector<std::string>& out, size_t count) {
  // Appends to `out`, and bytes after the last wanted text are ignored. For "a", NUL, "b", NUL the
  // first text ends at 1, the second runs from 2 to 3, and asking for a third fails because `at`
  // is 4, the size.
  size_t at = from;
  for (size_t i = 0; i < count; ++i) {
    if (at >= p.size()) return false;
    const void* nul = std::memchr(p.data() + at, 0, p.size() - at);
    if (nul == nullptr) return false;
    const size_t end = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p.data());
    out.emplace_back(reinterpret_cast<const char*>(p.data() + at), end - at);
    at = end + 1;
  }
  return true;
}

Frame ack_frame(uint16_t status) {
  Frame f{kFrameAck, {}};
  put16(f.data, status);
  return f;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel supplies the peer's credentials, not the peer itself. A failed lookup counts as
  // another user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

int socket_address(std::string_view service, sockaddr_un& addr) {
  const std::string path = service_path(service);
  if (path.empty()) return ENOENT;
  // Equality is refused too, because the terminating NUL copied below needs a place in sun_path.
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return 0;
}

}  // namespace

std::string service_path(std::string_view service) {
  const std::string& run = run_dir();
  // A slash would let the name reach into another directory. The empty result becomes ENOENT in
  // socket_address.
  if (run.empty() || service.empty() || service.find('/') != std::string_view::npos) return {};
  return run + "/dde." + std::string(service);
}

Frame initiate_frame(std::string_view application, std::string_view topic) {
  Frame f{kFrameInitiate, {}};
  put_text(f.data, application);
  put_text(f.data, topic);
  return f;
}

Frame request_frame(std::string_view item, uint16_t format) {
  Frame f{kFrameRequest, {}};
  put16(f.data, format);
  put_text(f.data, item);
  return f;
}

Frame execute_frame(std::string_view command) {
  Frame f{kFrameExecute, {}};
  put_text(f.data, command);
  return f;
}

uint16_t ack_status(const Frame& f) { return f.data.size() >= 2 ? get16(f.data.data()) : 0; }

std::string data_text(const Frame& f) {
  // A payload of just the header, or less, has no text. Without this test the subtraction below
  // would wrap around.
  if (f.data.size() <= 4) return {};
  const char* text = reinterpret_cast<const char*>(f.data.data() + 4);
  const size_t n = f.data.size() - 4;
  const void* nul = std::memchr(text, 0, n);
  // Text without a NUL is taken to the end of the payload.
  return std::string(text, nul ? static_cast<const char*>(nul) - text : n);
}

Client::~Client() { close(); }

int Client::open(std::string_view service) {
  // Drops any earlier connection, so one Client can be opened again and again.
  close();
  sockaddr_un addr;
  if (socket_address(service, addr) != 0) return kDdeNoConvEstablished;
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return kDdeSysError;
  // A missing socket file and one whose server is gone both fail here, without a wait.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close();
    return kDdeNoConvEstablished;
  }
  return 0;
}

int Client::post(const Frame& f) {
  if (fd_ < 0) return kDdeServerDied;
  return write_frame(fd_, f) == 0 ? 0 : kDdeServerDied;
}

int Client::next(Frame& f, int timeout_ms) {
  if (fd_ < 0) return kDdeServerDied;
  const int rc = read_frame(fd_, f, timeout_ms);
  // ETIMEDOUT leaves the connection open, so the caller may wait again. Other failures are folded
  // into kDdeServerDied.
  if (rc == 0 || rc == ETIMEDOUT) return rc;
  return kDdeServerDied;
}

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  // With -1 a second close does nothing, and later calls to post and next report kDdeServerDied.
  fd_ = -1;
}

int Client::connect(std::string_view service, std::string_view topic, int timeout_ms) {
  if (int rc = open(service)) return rc;
  Frame f;
  // The service name is sent as the application too. A failed write, a time-out, another frame
  // type and a negative status all end the same way, with the connection closed.
  if (post(initiate_frame(service, topic)) != 0 || next(f, timeout_ms) != 0 || f.type != kFrameAck ||
      !(ack_status(f) & kAckPositive)) {
    close();
    return kDdeNoConvEstablished;
  }
  return 0;
}

int Client::execute(std::string_view command, int timeout_ms) {
  if (int rc = post(execute_frame(command))) return rc;
  Frame f;
  const int rc = next(f, timeout_ms);
  // Only the time-out gets a code of its own for this transaction; the other codes from next pass
  // through.
  if (rc == ETIMEDOUT) return kDdeExecAckTimeout;
  if (rc) return rc;
  return f.type == kFrameAck && (ack_status(f) & kAckPositive) ? 0 : kDdeNotProcessed;
}

int Client::request(std::string_view item, uint16_t format, int timeout_ms, std::string& text) {
  // Cleared before anything can fail, so an error never leaves the text of an earlier request.
  text.clear();
  if (int rc = post(request_frame(item, format))) return rc;
  Frame f;
  const int rc = next(f, timeout_ms);
  if (rc == ETIMEDOUT) return kDdeDataAckTimeout;
  if (rc) return rc;
  if (f.type != kFrameData) return kDdeNotProcessed;
  text = data_text(f);
  return 0;
}

void Client::disconnect() {
  Frame f;
  // Frames that arrive ahead of the server's terminate are dropped. With no connection post fails
  // at once and nothing is awaited.
  if (post(Frame{kFrameTerminate, {}}) == 0)
    while (next(f, kTerminateWaitMs) == 0 && f.type != kFrameTerminate) {
    }
  close();
}

// The socket file is removed only by a server that holds it. One whose listen returned EADDRINUSE
// still has fd_ at -1 and leaves the running server's file alone.
Server::~Server() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
}

int Server::listen(std::string_view service, std::string_view topic) {
  sockaddr_un addr;
  if (int rc = socket_address(service, addr)) return rc;
  Client probe;
  // This must come before the unlink below, which would otherwise take the socket file from under
  // a live server. That server sees the probe as a client that closes without an initiate.
  if (probe.open(service) == 0) return EADDRINUSE;
  probe.close();
  path_ = addr.sun_path;
  ::unlink(path_.c_str());  // a socket its dead server left behind
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return errno;
  // Up to about eight clients can queue in the kernel while serve_once is busy with one
  // conversation.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
    // Kept aside because the close that follows may change errno.
    const int err = errno;
    ::close(fd_);
    // Tells the destructor and serve_once that nothing is listening.
    fd_ = -1;
    return err;
  }
  service_ = service;
  topic_ = topic;
  return 0;
}

int Server::serve_once(Handler& handler, int timeout_ms) {
  if (fd_ < 0) return EBADF;
  const int rc = wait_readable(fd_, timeout_ms);
  if (rc == ETIMEDOUT) return 0;
  if (rc) return rc;
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  // An interrupted call or a client that left before it was accepted counts as no client, not as a
  // listener error.
  if (fd < 0) return errno == EINTR || errno == ECONNABORTED ? 0 : errno;
  // A peer of another user is closed without an answer and its bytes are not read.
  if (peer_is_own_user(fd)) converse(fd, handler);
  ::close(fd);
  return 0;
}

void Server::converse(int fd, Handler& handler) {
  Frame f;
  if (read_frame(fd, f, kServerIdleMs) != 0 || f.type != kFrameInitiate) return;
  std::vector<std::string> names;
  // The order matters: names[0] and names[1] exist only once texts has returned true.
  const bool ours = texts(f.data, 0, names, 2) && same_text(names[0], service_) && same_text(names[1], topic_);
  // A refused client still gets its negative acknowledgement before the connection ends.
  if (write_frame(fd, ack_frame(ours ? kAckPositive : 0)) != 0 || !ours) return;
  // Ends on a closed connection, a broken frame or kServerIdleMs of silence, so an idle client
  // cannot hold the server for good.
  while (read_frame(fd, f, kServerIdleMs) == 0) {
    Frame answer;
    if (f.type == kFrameTerminate) {
      write_frame(fd, Frame{kFrameTerminate, {}});
      return;
    }
    // Fresh for each frame, since texts appends and args[0] must belong to this one.
    std::vector<std::string> args;
    // An execute whose command has no NUL falls through to the negative acknowledgement at the
    // end, and the conversation goes on.
    if (f.type == kFrameExecute && texts(f.data, 0, args, 1)) {
      // The handler runs before the answer is sent, so its running time counts against the
      // client's time-out.
      answer = ack_frame(handler.execute(args[0]) ? kAckPositive : 0);
    } else if (f.type == kFrameRequest && f.data.size() >= 2 && texts(f.data, 2, args, 1)) {
      const uint16_t format = get16(f.data.data());
      const std::optional<std::string> data = handler.request(args[0], format);
      // The 5 is two bytes of status, two of format and the closing NUL, so the longest data is
      // 1048576 - 5 = 1048571 bytes. Longer data is answered like a missing item.
      if (data && data->size() + 5 <= kMaxPayload) {
        answer.type = kFrameData;
        put16(answer.data, kAckPositive);
        put16(answer.data, format);
        put_text(answer.data, *data);
      } else {
        answer = ack_frame(0);
      }
    } else {
      answer = ack_frame(0);
    }
    if (write_frame(fd, answer) != 0) return;
  }
}

}  // namespace plat::dde
