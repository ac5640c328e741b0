// What the get/store service's benchmarks share: the byte stream of a
// request carrying a data object, a timed store of it through the service,
// and running a reference program.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ufid.h"

extern char** environ;

namespace gs_bench {

inline void put_var(std::vector<uint8_t>& out, uint16_t id, std::initializer_list<uint8_t> data) {
  uint8_t head[4];
  co::bytes::store16be(head, static_cast<uint16_t>(4 + data.size()));
  co::bytes::store16be(head + 2, id);
  out.insert(out.end(), head, head + 4);
  out.insert(out.end(), data);
}

// Hands the stream of a request with a data object of `size` bytes to
// `sink` in chunks of at most 65535 bytes, without holding it whole; the
// stream's length.
template <class Sink>
uint64_t write_stream(uint32_t size, Sink sink) {
  std::vector<uint8_t> chunk;
  chunk.reserve(GS_WRITE_BUF);
  uint64_t total = 0;
  auto add = [&](const uint8_t* p, size_t n) {
    while (n) {
      size_t k = std::min(n, GS_WRITE_BUF - chunk.size());
      chunk.insert(chunk.end(), p, p + k);
      p += k, n -= k, total += k;
      if (chunk.size() == GS_WRITE_BUF) sink(chunk), chunk.clear();
    }
  };
  std::vector<uint8_t> head;
  put_var(head, SO_ID_REQUEST, {0x04, 0x01, 0x21, 0x10});
  put_var(head, 0x1533, {});
  put_var(head, 0x1536, {});
  put_var(head, 0x1537, {0x06, 0x81, 0, 0, 0, 0});
  put_var(head, 0x1538, {0x07, 0x04, 0x05, 0x01, 'B', 'I', 'G'});
  put_var(head, SO_ID_ALLOCATION,
          {0x0A, 0x08, 0, 0, 0, 0, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
  add(head.data(), head.size());
  std::vector<uint8_t> data(GS_SEGMENT_MAX);
  for (uint32_t at = 0; at < size || at == 0;) {
    const uint32_t n = std::min<uint32_t>(size - at, GS_SEGMENT_MAX);
    const bool more = size - at > GS_SEGMENT_MAX;
    uint8_t prefix[4];
    const size_t plen = at == 0 ? 4 : 2;
    co::bytes::store16be(prefix, static_cast<uint16_t>((plen + n) | (more ? 0x8000 : 0)));
    co::bytes::store16be(prefix + 2, SO_ID_CONTENT);
    add(prefix, plen);
    for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>((at + i) * 7 + ((at + i) >> 11));
    add(data.data(), n);
    at += n;
    if (n == 0) break;
  }
  std::vector<uint8_t> tail;
  put_var(tail, 0x1542, {});
  put_var(tail, 0x1543, {});
  put_var(tail, 0x154C, {});
  add(tail.data(), tail.size());
  if (!chunk.empty()) sink(chunk);
  return total;
}

// The stream of a request with a data object of `size` bytes, made whole
// before any clock starts.
inline std::vector<std::vector<uint8_t>> stream_chunks(uint32_t size, uint64_t* stream_len) {
  std::vector<std::vector<uint8_t>> chunks;
  *stream_len = write_stream(size, [&](const std::vector<uint8_t>& chunk) { chunks.push_back(chunk); });
  return chunks;
}

// Stores the stream into the server object `srv` with its data object
// `data`, as the receiving side does: the seconds it took.
inline double store_seconds(CO_CTX ctx, GSI_TWS* tws, const FS_UFID& srv, const FS_UFID& data,
                            const std::vector<std::vector<uint8_t>>& chunks) {
  const uint8_t ref[8] = {};
  const auto start = bench::Clock::now();
  if (uint16_t rc = gs_init_write(ctx, tws, 1, &srv, &data, ref)) bench::die("gs_init_write " + std::to_string(rc));
  for (const std::vector<uint8_t>& chunk : chunks)
    if (uint16_t rc = gs_write(ctx, tws, chunk.data(), static_cast<uint16_t>(chunk.size()), &srv, &data))
      bench::die("gs_write " + std::to_string(rc));
  if (uint16_t rc = gs_term_write(ctx, tws, 1, &srv, &data)) bench::die("gs_term_write " + std::to_string(rc));
  return bench::seconds_since(start);
}

// Runs a reference program (argument vector, no shell) to its successful end.
inline void run(std::initializer_list<const char*> args) {
  std::vector<char*> argv;
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) bench::die(argv[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) bench::die(std::string(argv[0]) + " " + std::to_string(st));
}

}  // namespace gs_bench
