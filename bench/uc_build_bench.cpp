// Building a general change file from a tree (by default 256 MB in 10,000
// files: text, and data that does not compress), with PACK FILES NO and YES
// and SECURE PACKAGE NO and YES, side by side with `tar -cf` and `tar -cZf`
// (compress) of the same tree, each followed by one `sync -f`: the build
// puts its change file in place flushed.
//
//   bench/uc_build_bench [tree MB] [files]
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/cf_bench_tree.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_record.h"

using namespace bench;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const size_t files_wanted = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10'000;
  fs::path dir;
  CO_CTX ctx = cf_bench_task("ucbuild", &dir);
  const fs::path tree = dir / "tree";
  const size_t files = make_cf_tree(tree, megabytes, files_wanted);
  const double mb = static_cast<double>(megabytes);
  std::printf("tree: %zu MB in %zu files\n\n%-24s %8s %9s %8s\n", megabytes, files, "", "seconds", "MB/s", "ratio");

  double plain_s = 0, packed_s = 0;
  for (bool pack : {false, true}) {
    for (bool secure : {false, true}) {
      const std::string profile = (dir / "p.prof").string();
      std::ofstream(profile) << cf_tree_profile(tree, "/opt/bench", pack, secure);
      cf_summary cf{};
      check(uc_read_prof(ctx, profile.c_str(), &cf, nullptr, nullptr, 0, 0) == 0, "uc_read_prof");
      std::string name = (dir / "bench.cf").string();
      name.resize(UC_NAME_MAX, '\0');
      flush_file_system(dir);  // the last build's write-back is not this one's
      const auto t = Clock::now();
      const uint16_t rc = uc_write_local(ctx, nullptr, name.data(), &cf, nullptr, 0, 0);
      const double s = seconds_since(t);
      if (rc != 0) die("uc_write_local: " + std::to_string(rc));
      uc_clear_cf(ctx, &cf);
      const double ratio = static_cast<double>(fs::file_size(dir / "bench.cf")) / static_cast<double>(megabytes << 20);
      const std::string label = std::string("PACK ") + (pack ? "YES" : "NO") + ", SECURE " + (secure ? "YES" : "NO");
      std::printf("%-24s %8.2f %9.1f %8.3f\n", label.c_str(), s, mb / s, ratio);
      if (!secure) (pack ? packed_s : plain_s) = s;
    }
  }

  const std::string t = "tar -C " + dir.string() + " ";
  const std::string sync = " && sync -f " + dir.string();
  flush_file_system(dir);
  const double tar_s = run_reference(t + "-cf " + (dir / "tree.tar").string() + " tree" + sync);
  const double tarz_s = run_reference(t + "-cZf " + (dir / "tree.tar.Z").string() + " tree" + sync);
  auto tar_row = [&](const char* label, double s, const fs::path& out) {
    if (s < 0) {
      std::printf("%-24s not available (install tar and ncompress to compare)\n", label);
      return;
    }
    std::printf("%-24s %8.2f %9.1f %8.3f\n", label, s, mb / s,
                static_cast<double>(fs::file_size(out)) / static_cast<double>(megabytes << 20));
  };
  tar_row("tar -cf + sync -f", tar_s, dir / "tree.tar");
  tar_row("tar -cZf + sync -f", tarz_s, dir / "tree.tar.Z");
  if (tar_s > 0) std::printf("\nPACK NO against tar -cf + sync -f:   %.2fx the time\n", plain_s / tar_s);
  if (tarz_s > 0) std::printf("PACK YES against tar -cZf + sync -f: %.2fx the time\n", packed_s / tarz_s);
  fs::remove_all(dir);
  return 0;
}
