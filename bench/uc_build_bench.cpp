// Building a general change file from a tree (by default 256 MB in 10,000
// files: text, and data that does not compress), with PACK FILES NO and YES
// and SECURE PACKAGE NO and YES, side by side with `tar -cf` and `tar -cZf`
// (compress) of the same tree, each followed by one `sync -f`: the build
// puts its change file in place flushed. The builds and the archives take
// turns for a few rounds (by default 3) and each gives its best: the
// machine's flushes swing more than the work does.
//
//   bench/uc_build_bench [tree MB] [files] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "bench/cf_bench_tree.h"
#include "mora/co/task.h"

using namespace bench;
namespace fs = std::filesystem;

namespace {

// One way of building, or the reference: its best time and the size of what
// it wrote against the tree.
struct Row {
  std::string label;
  double best = 1e30, ratio = 0;
  bool available = true;
  void take(double seconds, const fs::path& out, size_t megabytes) {
    if (seconds < 0) {
      available = false;
      return;
    }
    best = std::min(best, seconds);
    ratio = static_cast<double>(fs::file_size(out)) / static_cast<double>(megabytes << 20);
  }
  void print(double mb) const {
    if (!available) std::printf("%-24s not available (install tar and ncompress to compare)\n", label.c_str());
    else std::printf("%-24s %8.2f %9.1f %8.3f\n", label.c_str(), best, mb / best, ratio);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const size_t files_wanted = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10'000;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
  fs::path dir;
  CO_CTX ctx = cf_bench_task("ucbuild", &dir);
  const fs::path tree = dir / "tree";
  const size_t files = make_cf_tree(tree, megabytes, files_wanted);
  const double mb = static_cast<double>(megabytes);
  std::printf("tree: %zu MB in %zu files; best of %d alternating rounds (SECURE YES once)\n\n%-24s %8s %9s %8s\n",
              megabytes, files, rounds, "", "seconds", "MB/s", "ratio");

  // The rows compared (SECURE NO against tar) take turns every round; the
  // SECURE YES rows, shown beside them, run in the first.
  Row builds[2][2] = {{{"PACK NO, SECURE NO"}, {"PACK NO, SECURE YES"}},
                      {{"PACK YES, SECURE NO"}, {"PACK YES, SECURE YES"}}};
  Row tar{"tar -cf + sync -f"}, tarz{"tar -cZf + sync -f"};
  const fs::path out = dir / "bench.cf", tar_out = dir / "tree.tar", tarz_out = dir / "tree.tar.Z";
  const std::string t = "tar -C " + dir.string() + " ";
  const std::string sync = " && sync -f " + dir.string();
  // Each run starts with its output gone and the disk quiet: the write-back
  // of the run before is not its own.
  auto fresh = [&](const fs::path& output) {
    fs::remove(output);
    flush_file_system(dir);
  };
  for (int round = 0; round < rounds; ++round) {
    for (bool pack : {false, true}) {
      for (bool secure : {false, true}) {
        if (secure && round > 0) continue;
        fresh(out);
        builds[pack][secure].take(build_cf(ctx, dir, tree, "/opt/bench", pack, secure, out), out, megabytes);
      }
      Row& reference = pack ? tarz : tar;
      const fs::path& archive = pack ? tarz_out : tar_out;
      if (!reference.available) continue;
      fresh(archive);
      reference.take(run_reference(t + (pack ? "-cZf " : "-cf ") + archive.string() + " tree" + sync), archive,
                     megabytes);
    }
  }
  for (const auto& pack : builds)
    for (const Row& row : pack) row.print(mb);
  tar.print(mb);
  tarz.print(mb);
  if (tar.available)
    std::printf("\nPACK NO against tar -cf + sync -f:   %.2fx the time\n", builds[0][0].best / tar.best);
  if (tarz.available)
    std::printf("PACK YES against tar -cZf + sync -f: %.2fx the time\n", builds[1][0].best / tarz.best);
  fs::remove_all(dir);
  return 0;
}
