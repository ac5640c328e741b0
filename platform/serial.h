// Serial ports: a port name of the system's first platform ("COM1") is a
// terminal device here, opened so that it behaves as the connection server
// expects of a port: raw bytes both ways, never the process's controlling
// terminal, held by one opener at a time, reads that return at once with
// what has arrived. Speed, parity and handshake stay the device's.
//
// The device of a port comes from the [serial] section of platform.ini,
// keyed by the port name:
//
//   [serial]
//   COM1 = /dev/ttyUSB0
//   MODEM = /dev/pts/7
//
// A port the section does not name is COMn -> /dev/ttyS(n-1); any other
// name has no device.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace plat {

// The device path of `port`, or nullopt when it has none.
std::optional<std::string> serial_device(std::string_view port);

// Opens the port's device: the descriptor, or -errno (ENOENT for a port
// without a device, EBUSY when another opener holds it).
int serial_open(std::string_view port);
// One read of what has arrived (0 when nothing): the count, or -errno.
ssize_t serial_read(int fd, void* buffer, size_t count);
// Waits at most `timeout_ms` for bytes to arrive: true when the next read
// would return at once (with bytes, or with the line's failure), false when
// the time passed first.
bool serial_wait(int fd, int timeout_ms);
// One write: the count taken, or -errno.
ssize_t serial_write(int fd, const void* data, size_t count);
// Closes the descriptor: 0 or -errno.
int serial_close(int fd);

}  // namespace plat
