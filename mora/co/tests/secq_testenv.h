// Test helpers of the secure queues: record payloads, listing a queue's
// records, raw access to a queue file, and waiting for a child's mark
// (written whole by kvx_test::hand_over_file).
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mora/co/secq.h"
#include "tests/support/handshake.h"

namespace secq_test {

namespace fs = std::filesystem;

inline std::vector<uint8_t> pattern(uint32_t len, uint32_t seed) {
  std::vector<uint8_t> v(len);
  for (uint32_t i = 0; i < len; ++i) v[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1);
  return v;
}

inline fs::path queue_file(const fs::path& install, const std::string& name) {
  return install / "queue" / name;
}

struct Rec {
  uint16_t id;
  togen tg;
  std::vector<uint8_t> data;
};

// Every record of the queue in file order (co_getnxt_secq from the head).
inline std::vector<Rec> records(CO_CTX ctx, CO_QUEUE_REC* h) {
  std::vector<Rec> out;
  uint16_t id = SECQ_START;
  for (;;) {
    std::vector<uint8_t> buf(65535);
    uint16_t len = static_cast<uint16_t>(buf.size());
    togen tg{};
    if (co_getnxt_secq(ctx, h, buf.data(), &len, &id, &tg) != CO_OK) break;
    buf.resize(len);
    out.push_back({id, tg, std::move(buf)});
  }
  return out;
}

inline uint16_t put(CO_CTX ctx, CO_QUEUE_REC* h, const std::vector<uint8_t>& data, uint16_t* id = nullptr,
                    togen* tg = nullptr) {
  uint16_t rid = 0;
  togen t{};
  return co_put_secq(ctx, h, data.data(), static_cast<uint16_t>(data.size()), id ? id : &rid, tg ? tg : &t);
}

// Overwrites bytes of a queue file at a block, as damage would.
inline void poke(const fs::path& file, uint32_t block, uint16_t blksize, const std::vector<uint8_t>& bytes) {
  int fd = ::open(file.c_str(), O_WRONLY);
  if (fd < 0) return;
  ssize_t w = ::pwrite(fd, bytes.data(), bytes.size(), off_t{block} * blksize);
  (void)w;
  ::close(fd);
}

using kvx_test::wait_file;

}  // namespace secq_test
