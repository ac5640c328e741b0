// The get/store service of server objects: a request carrying a 1 GB data
// object stored from its stream in 65535-byte chunks and streamed back,
// against `cp` of the stored data object on the same disk in the same run;
// and the time a sender takes to resume at the middle of the stream.
//
//   bench/fs_gs_bench [megabytes of data object] [directory on the disk to measure]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gs_stream.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_sobj.h"
#include "mora/fs/fs_ufid.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* what, unsigned rc) {
  std::fprintf(stderr, "%s failed: %u\n", what, rc);
  std::exit(1);
}

// cp of the file, and cp with the copy made durable (the store makes its
// data durable as it goes).
struct CpTimes {
  double plain, synced;
};
CpTimes cp_seconds(const std::string& from, const std::string& to) {
  CpTimes t{};
  auto start = Clock::now();
  gs_bench::run({"cp", from.c_str(), to.c_str()});
  t.plain = seconds_since(start);
  fs::remove(to);
  start = Clock::now();
  gs_bench::run({"cp", from.c_str(), to.c_str()});
  gs_bench::run({"sync", to.c_str()});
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
  uint64_t stream_len = 0;
  std::vector<std::vector<uint8_t>> chunks = gs_bench::stream_chunks(size, &stream_len);
  const double store_s = gs_bench::store_seconds(ctx, tws, srv, data, chunks);
  chunks = {};

  std::vector<uint8_t> buf(GS_MIN_READ_BUF);
  auto start = Clock::now();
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
