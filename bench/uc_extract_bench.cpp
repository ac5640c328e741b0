// Extracting a general change file on the agent, object by object as the
// install driver does, from the change files (PACK FILES NO and YES) of a
// tree of the change-file build benchmark's kind (by default 256 MB in
// 10,000 files), and flushing it once as the driver does before it saves
// its step, side by side with `tar -xf` and `tar -xZf` (compress) of the
// same tree, each followed by one `sync -f`. The four runs take turns for
// a few rounds (by default 3) and each gives its best: the machine's
// flushes swing more than the work does.
//
//   bench/uc_extract_bench [tree MB] [files] [rounds]
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "bench/cf_bench_tree.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/cc/tests/extract_loop.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_record.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// Files and bytes under a root.
std::pair<size_t, uintmax_t> count(const fs::path& root) {
  size_t files = 0;
  uintmax_t bytes = 0;
  for (auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) ++files, bytes += e.file_size();
  return {files, bytes};
}

// A run's two parts: the work, and the one flush behind it.
struct Run {
  double work = 1e30, flush = 0;
  double total() const { return work + flush; }
};

// One extraction into `box`, flushed as the driver flushes it.
Run extract(CO_CTX ctx, const fs::path& cf, const fs::path& work, const fs::path& box,
            std::pair<size_t, uintmax_t> expected) {
  const auto t = Clock::now();
  const cc_road::Outcome o = cc_road::extract_all(ctx, cf.string(), work.string() + "/", nullptr, box.string());
  Run r{seconds_since(t), 0};
  const auto f = Clock::now();
  flush_file_system(box);
  r.flush = seconds_since(f);
  if (o.rc != 0) die("extraction: " + std::to_string(o.rc));
  check(count(box / "box") == expected, "extracted tree equal to the source");
  return r;
}

// Removes what a run put in `dir` and flushes the removal, which is not the
// next run's work.
void clear(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  flush_file_system(dir);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const size_t files_wanted = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10'000;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
  fs::path dir;
  CO_CTX ctx = cf_bench_task("ucextract", &dir);
  const fs::path tree = dir / "tree", work = dir / "work", box = dir / "box";
  fs::create_directories(work);
  const size_t files = make_cf_tree(tree, megabytes, files_wanted);
  const auto expected = count(tree);
  const double mb = static_cast<double>(megabytes);
  std::printf("tree: %zu MB in %zu files; best of %d alternating rounds\n\n%-24s %8s %9s %8s %8s\n", megabytes, files,
              rounds, "", "seconds", "MB/s", "work", "flush");

  const fs::path cf_plain = dir / "plain.cf", cf_packed = dir / "packed.cf";
  build_cf(ctx, dir, tree, "/box", false, false, cf_plain);
  build_cf(ctx, dir, tree, "/box", true, false, cf_packed);
  const std::string t = "tar -C " + dir.string() + " ";
  const bool have_tar = run_reference(t + "-cf " + (dir / "tree.tar").string() + " tree") >= 0;
  const bool have_tarz = run_reference(t + "-cZf " + (dir / "tree.tar.Z").string() + " tree") >= 0;
  flush_file_system(dir);  // the builds' write-back is not the extraction's, nor the archives'

  // Each side's best run; one that is not there has no work (below zero).
  Run plain, packed, tar, tarz;
  if (!have_tar) tar.work = -1;
  if (!have_tarz) tarz.work = -1;
  auto tar_x = [&](const char* options, const char* archive) {
    const auto t = Clock::now();
    if (run_reference("tar -C " + box.string() + " " + options + " " + (dir / archive).string()) < 0)
      die(std::string("tar ") + options);
    Run r{seconds_since(t), 0};
    r.flush = run_reference("sync -f " + box.string());
    return r;
  };
  auto best = [&](Run& keep, const Run& r) {
    if (r.total() < keep.total()) keep = r;
    clear(box);
  };
  clear(box);
  for (int r = 0; r < rounds; ++r) {
    best(plain, extract(ctx, cf_plain, work, box, expected));
    if (have_tar) best(tar, tar_x("-xf", "tree.tar"));
    best(packed, extract(ctx, cf_packed, work, box, expected));
    if (have_tarz) best(tarz, tar_x("-xZf", "tree.tar.Z"));
  }
  auto row = [&](const char* label, const Run& r) {
    if (r.work < 0) std::printf("%-24s not available (install tar and ncompress to compare)\n", label);
    else std::printf("%-24s %8.2f %9.1f %8.2f %8.2f\n", label, r.total(), mb / r.total(), r.work, r.flush);
  };
  row("extract PACK NO", plain);
  row("extract PACK YES", packed);
  row("tar -xf + sync -f", tar);
  row("tar -xZf + sync -f", tarz);
  if (tar.work > 0) std::printf("\nPACK NO against tar -xf + sync -f:   %.2fx the time\n", plain.total() / tar.total());
  if (tarz.work > 0)
    std::printf("PACK YES against tar -xZf + sync -f: %.2fx the time\n", packed.total() / tarz.total());
  fs::remove_all(dir);
  return 0;
}
