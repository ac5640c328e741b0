// Serial ports as terminal devices (see serial.h).
//
// Exclusive: TIOCEXCL keeps other opens out, but not a privileged one, so
// the opener also takes a whole-file lock on its description; an open that
// finds either taken gives EBUSY. Input that waited on the line before the
// open belongs to no one: it is discarded.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <charconv>

#include "platform/sysinfo.h"

namespace plat {
namespace {

// "COMn" (n from 1, either case) as the number n, or 0.
unsigned com_number(std::string_view port) {
  if (port.size() < 4 || std::toupper(static_cast<unsigned char>(port[0])) != 'C' ||
      std::toupper(static_cast<unsigned char>(port[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(port[2])) != 'M')
    return 0;
  unsigned n = 0;
  const char* end = port.data() + port.size();
  const auto [at, ec] = std::from_chars(port.data() + 3, end, n);
  return ec == std::errc() && at == end ? n : 0;
}

int make_raw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return -errno;
  const speed_t in = ::cfgetispeed(&t), out = ::cfgetospeed(&t);
  const tcflag_t kept = t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  ::cfmakeraw(&t);
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS)) | kept | CREAD | CLOCAL;
  ::cfsetispeed(&t, in);
  ::cfsetospeed(&t, out);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return ::tcsetattr(fd, TCSANOW, &t) == 0 ? 0 : -errno;
}

}  // namespace

std::optional<std::string> serial_device(std::string_view port) {
  if (port.empty()) return std::nullopt;
  if (std::optional<std::string> named = platform_setting("serial", port)) {
    if (named->empty()) return std::nullopt;
    return named;
  }
  if (const unsigned n = com_number(port); n > 0) return "/dev/ttyS" + std::to_string(n - 1);
  return std::nullopt;
}

int serial_open(std::string_view port) {
  const std::optional<std::string> device = serial_device(port);
  if (!device) return -ENOENT;
  const int fd = ::open(device->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -errno;
  int rc = 0;
  if (!::isatty(fd)) rc = -ENOTTY;
  if (rc == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) rc = errno == EWOULDBLOCK ? -EBUSY : -errno;
  if (rc == 0 && ::ioctl(fd, TIOCEXCL) != 0) rc = -errno;
  if (rc == 0) rc = make_raw(fd);
  if (rc == 0) ::tcflush(fd, TCIFLUSH);
  if (rc != 0) {
    ::close(fd);
    return rc;
  }
  return fd;
}

ssize_t serial_read(int fd, void* buffer, size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
  }
}

bool serial_wait(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  // An interrupted wait is over early; the caller reads and waits again.
  return ::poll(&p, 1, timeout_ms) != 0;
}

ssize_t serial_write(int fd, const void* data, size_t count) {
  for (;;) {
    const ssize_t n = ::write(fd, data, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -errno;
  }
}

// The exclusive mark stays on the device while another description is
// open (a modem's own hold of it): it goes before the close.
int serial_close(int fd) {
  ::ioctl(fd, TIOCNXCL);
  return ::close(fd) == 0 ? 0 : -errno;
}

}  // namespace plat
