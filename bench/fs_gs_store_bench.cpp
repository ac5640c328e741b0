// The get/store service's store alone: a request carrying a data object
// (256 MB by default) stored from its stream in 65535-byte chunks, against
// `cp` of the stored data object followed by one fsync of the copy
// (`sync FILE`) on the same disk.
// The two alternate, round after round, so that a loaded machine weighs on
// both alike; each round's figures, then the medians and their ratio.
//
//   bench/fs_gs_store_bench [megabytes of data object] [rounds] [directory on the disk to measure]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gs_stream.h"
#include "mora/co/task.h"
#include "mora/fs/fs_gs.h"
#include "mora/fs/fs_ufid.h"

namespace {

namespace fs = std::filesystem;
using bench::median;

FS_UFID new_ufid(CO_CTX ctx) {
  FS_UFID h{};
  if (uint16_t rc = db_ufid_get(ctx, &h, nullptr, nullptr, "B", nullptr, nullptr, nullptr))
    bench::die("db_ufid_get " + std::to_string(rc));
  return h;
}

std::string file_of(CO_CTX ctx, const FS_UFID& h) {
  char name[256];
  if (uint16_t rc = db_ufid_getname(ctx, &h, nullptr, nullptr, name)) bench::die("db_ufid_getname " + std::to_string(rc));
  return name;
}

// cp of the stored data object and one fsync of the copy: a flush of the
// copy's whole file system would also wait for others' write-back.
double cp_sync_seconds(const std::string& from, const fs::path& to) {
  const auto start = bench::Clock::now();
  gs_bench::run({"cp", from.c_str(), to.c_str()});
  gs_bench::run({"sync", to.c_str()});
  const double s = bench::seconds_since(start);
  fs::remove(to);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::parse_args(argc, argv);
  const uint32_t size = static_cast<uint32_t>(std::min<unsigned long>(args.number(0, 256) << 20, 0xFFFFFFFFul));
  const int rounds = std::max(1, static_cast<int>(args.number(1, 3)));
  const fs::path dir = bench::make_installation(args.path(2, fs::current_path()), "fs_gs_store_bench", false);
  CO_CTX ctx = co_init_task("gsbench", 0, 1);
  GSI_TWS* tws = nullptr;
  if (uint16_t rc = gs_initiate_svr(ctx, &tws)) bench::die("gs_initiate_svr " + std::to_string(rc));
  uint64_t stream_len = 0;
  const std::vector<std::vector<uint8_t>> chunks = gs_bench::stream_chunks(size, &stream_len);

  std::printf("data object %u bytes, stream %llu bytes, %d rounds\n", size,
              static_cast<unsigned long long>(stream_len), rounds);
  std::printf("%-6s %12s %18s\n", "round", "store s", "cp + fsync s");
  std::vector<double> store, reference;
  for (int r = 0; r < rounds; ++r) {
    const FS_UFID srv = new_ufid(ctx), data = new_ufid(ctx);
    store.push_back(gs_bench::store_seconds(ctx, tws, srv, data, chunks));
    const std::string data_name = file_of(ctx, data);
    reference.push_back(cp_sync_seconds(data_name, dir / "copy"));
    // Each round stores into files of its own; the last round's go too.
    fs::remove(data_name);
    fs::remove(file_of(ctx, srv));
    std::printf("%-6d %12.3f %18.3f\n", r + 1, store.back(), reference.back());
  }
  const double s = median(store), ref = median(reference);
  std::printf("median: store %.3f s, cp + fsync %.3f s\n", s, ref);
  std::printf("ratio (store against cp + fsync): %.2f\n", s / ref);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
