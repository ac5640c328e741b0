// Whole-buffer reads and writes over a stream socket, shared by the layer's
// framed conversations and the programs that speak over sockets.
#pragma once

#include <cstddef>

namespace plat {

// recv_exact's answer when the stream ended before the first byte: the
// peer closed between messages, not inside one.
inline constexpr int kStreamEnded = -1;

// Sends all `n` bytes, retrying after signals, never raising SIGPIPE:
// 0 or errno.
int send_all(int fd, const void* data, size_t n);

// Receives exactly `n` bytes: 0; kStreamEnded before the first byte; EPROTO
// when the stream ends within them; else errno.
int recv_exact(int fd, void* out, size_t n);
// Receives at least `least` and at most `most` bytes, as many as come
// (`got`), with recv_exact's answers.
int recv_at_least(int fd, void* out, size_t least, size_t most, size_t& got);

}  // namespace plat
