// The get/store service of server objects: a request carrying a 1 GB data
// object stored from its stream in 65535-byte chunks and streamed back,
// against `cp` of the stored data object on the same disk in the same run;
// and the time a sender takes to resume at the middle of the stream.
//
//   bench/fs_gs_bench [megabytes of data object] [directory on the disk to measure]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ufid.h"

extern char** environ;

namespace {

using namespace bench;

namespace fs = std::filesystem;
namespace bytes = co::bytes;

[[noreturn]] void fail(const char* what, unsigned rc) {
  std::fprintf(stderr, "%s failed: %u\n", what, rc);
  std::exit(1);
}

void put_var(std::vector<uint8_t>& out, uint16_t id, std::initializer_list<uint8_t> data) {
  uint8_t head[4];
  bytes::store16be(head, static_cast<uint16_t>(4 + data.size()));
  bytes::store16be(head + 2, id);
  out.insert(out.end(), head, head + 4);
  out.insert(out.end(), data);
}

// Hands the stream of a request with a data object of `size` bytes to
// `sink` in chunks of at most 65535 bytes, without holding it whole.
class StreamWriter {
 public:
  template <class Sink>
  static uint64_t write(uint32_t size, Sink sink) {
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
      bytes::store16be(prefix, static_cast<uint16_t>((plen + n) | (more ? 0x8000 : 0)));
      bytes::store16be(prefix + 2, SO_ID_CONTENT);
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
};

void run(std::initializer_list<const char*> args) {
  std::vector<char*> argv;
  for (const char* a : args) argv.push_back(const_cast<char*>(a));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) fail(argv[0], 0);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) fail(argv[0], unsigned(st));
}

// cp of the file, and cp with the copy made durable (the store makes its
// data durable as it goes).
struct CpTimes {
  double plain, synced;
};
CpTimes cp_seconds(const std::string& from, const std::string& to) {
  CpTimes t{};
  auto start = Clock::now();
  run({"cp", from.c_str(), to.c_str()});
  t.plain = seconds_since(start);
  fs::remove(to);
  start = Clock::now();
  run({"cp", from.c_str(), to.c_str()});
  run({"sync", to.c_str()});
  t.synced = seconds_since(start);
  fs::remove(to);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const uint32_t size = static_cast<uint32_t>(std::min<uint64_t>(mb << 20, 0xFFFFFFFFull));
  fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const fs::path dir = make_installation(base, "fs_gs_bench", false);
  CO_CTX ctx = co_init_task("gsbench", 0, 1);
  GSI_TWS* tws = nullptr;
  FS_UFID srv{}, data{};
  if (uint16_t rc = gs_initiate_svr(ctx, &tws)) fail("gs_initiate_svr", rc);
  for (FS_UFID* h : {&srv, &data})
    if (uint16_t rc = db_ufid_get(ctx, h, nullptr, nullptr, "B", nullptr, nullptr, nullptr)) fail("db_ufid_get", rc);

  // The stream is made before the clock starts: the store is timed alone.
  std::vector<std::vector<uint8_t>> chunks;
  const uint64_t stream_len =
      StreamWriter::write(size, [&](const std::vector<uint8_t>& chunk) { chunks.push_back(chunk); });
  const uint8_t ref[8] = {};
  auto start = Clock::now();
  if (uint16_t rc = gs_init_write(ctx, tws, 1, &srv, &data, ref)) fail("gs_init_write", rc);
  for (const std::vector<uint8_t>& chunk : chunks)
    if (uint16_t rc = gs_write(ctx, tws, chunk.data(), static_cast<uint16_t>(chunk.size()), &srv, &data))
      fail("gs_write", rc);
  if (uint16_t rc = gs_term_write(ctx, tws, 1, &srv, &data)) fail("gs_term_write", rc);
  const double store_s = seconds_since(start);
  chunks = {};

  std::vector<uint8_t> buf(GS_MIN_READ_BUF);
  start = Clock::now();
  uint64_t read_len = 0;
  uint16_t rc = gs_init_read(ctx, tws, &srv, 1);
  while (rc == GS_RC_OK) {
    uint16_t got = 0;
    rc = gs_read(ctx, tws, buf.data(), static_cast<uint16_t>(buf.size()), &got);
    read_len += got;
  }
  gs_term_read(ctx, tws);
  const double read_s = seconds_since(start);
  if (rc != GS_RC_EOF || read_len != stream_len) fail("streaming back", rc);

  const uint32_t middle = static_cast<uint32_t>(stream_len / 2);
  start = Clock::now();
  uint16_t got = 0;
  if ((rc = gs_init_read(ctx, tws, &srv, middle))) fail("gs_init_read at the middle", rc);
  if ((rc = gs_read(ctx, tws, buf.data(), static_cast<uint16_t>(buf.size()), &got)) != GS_RC_OK)
    fail("gs_read at the middle", rc);
  const double resume_s = seconds_since(start);
  gs_term_read(ctx, tws);

  char data_name[256];
  if ((rc = db_ufid_getname(ctx, &data, nullptr, nullptr, data_name))) fail("db_ufid_getname", rc);
  const CpTimes cp = cp_seconds(data_name, (dir / "copy").string());

  std::printf("data object %u bytes, stream %llu bytes; reference: cp of the stored data object\n", size,
              static_cast<unsigned long long>(stream_len));
  std::printf("%-22s %10s %8s %12s\n", "", "seconds", "vs cp", "vs cp+sync");
  std::printf("%-22s %10.3f %8.2f %12.2f\n", "store (65535 chunks)", store_s, store_s / cp.plain,
              store_s / cp.synced);
  std::printf("%-22s %10.3f %8.2f %12.2f\n", "stream back", read_s, read_s / cp.plain, read_s / cp.synced);
  std::printf("%-22s %10.3f\n", "cp", cp.plain);
  std::printf("%-22s %10.3f\n", "cp + sync of the copy", cp.synced);
  std::printf("%-22s %10.6f (first chunk at stream byte %u)\n", "resume at the middle", resume_s, middle);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
