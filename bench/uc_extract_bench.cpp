// Extracting a general change file on the agent, object by object as the
// install driver does, from the change files (PACK FILES NO and YES) of a
// tree of the change-file build benchmark's kind (by default 256 MB in
// 10,000 files), and flushing it once as the driver does before it saves
// its step, side by side with `tar -xf` and `tar -xZf` (compress) of the
// same tree, each followed by one `sync -f`.
//
//   bench/uc_extract_bench [tree MB] [files]
#include <cstdio>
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

void build(CO_CTX ctx, const fs::path& dir, const fs::path& tree, bool pack, const fs::path& out) {
  const std::string profile = (dir / "p.prof").string();
  std::ofstream(profile) << cf_tree_profile(tree, "/box", pack, false);
  cf_summary cf{};
  check(uc_read_prof(ctx, profile.c_str(), &cf, nullptr, nullptr, 0, 0) == 0, "uc_read_prof");
  std::string name = out.string();
  name.resize(UC_NAME_MAX, '\0');
  const uint16_t rc = uc_write_local(ctx, nullptr, name.data(), &cf, nullptr, 0, 0);
  if (rc != 0) die("uc_write_local: " + std::to_string(rc));
  uc_clear_cf(ctx, &cf);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const size_t files_wanted = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10'000;
  fs::path dir;
  CO_CTX ctx = cf_bench_task("ucextract", &dir);
  const fs::path tree = dir / "tree", work = dir / "work";
  fs::create_directories(work);
  const size_t files = make_cf_tree(tree, megabytes, files_wanted);
  const auto [n_files, n_bytes] = count(tree);
  const double mb = static_cast<double>(megabytes);
  std::printf("tree: %zu MB in %zu files\n\n%-24s %8s %9s\n", megabytes, files, "", "seconds", "MB/s");

  double plain_s = 0, packed_s = 0;
  for (bool pack : {false, true}) {
    const fs::path cf = dir / "bench.cf", box = dir / "box";
    build(ctx, dir, tree, pack, cf);
    flush_file_system(dir);  // the build's write-back is not the extraction's
    const auto t = Clock::now();
    const cc_road::Outcome o = cc_road::extract_all(ctx, cf.string(), work.string() + "/", nullptr, box.string());
    flush_file_system(box);
    const double s = seconds_since(t);
    if (o.rc != 0) die("extraction: " + std::to_string(o.rc));
    check(count(box / "box") == std::make_pair(n_files, n_bytes), "extracted tree equal to the source");
    std::printf("%-24s %8.2f %9.1f\n", pack ? "extract PACK YES" : "extract PACK NO", s, mb / s);
    (pack ? packed_s : plain_s) = s;
    fs::remove_all(box);
    fs::remove(cf);
  }

  const std::string t = "tar -C " + dir.string() + " ";
  const bool have_tar = run_reference(t + "-cf " + (dir / "tree.tar").string() + " tree") >= 0;
  const bool have_tarz = run_reference(t + "-cZf " + (dir / "tree.tar.Z").string() + " tree") >= 0;
  fs::create_directories(dir / "x1");
  fs::create_directories(dir / "x2");
  auto tar_x = [&](const char* into, const char* options, const char* archive) {
    const std::string x = (dir / into).string();
    return run_reference("tar -C " + x + " " + options + " " + (dir / archive).string() + " && sync -f " + x);
  };
  flush_file_system(dir);  // nor are the archives'
  const double tar_s = have_tar ? tar_x("x1", "-xf", "tree.tar") : -1;
  const double tarz_s = have_tarz ? tar_x("x2", "-xZf", "tree.tar.Z") : -1;
  auto tar_row = [&](const char* label, double s) {
    if (s < 0) std::printf("%-24s not available (install tar and ncompress to compare)\n", label);
    else std::printf("%-24s %8.2f %9.1f\n", label, s, mb / s);
  };
  tar_row("tar -xf + sync -f", tar_s);
  tar_row("tar -xZf + sync -f", tarz_s);
  if (tar_s > 0) std::printf("\nPACK NO against tar -xf + sync -f:   %.2fx the time\n", plain_s / tar_s);
  if (tarz_s > 0) std::printf("PACK YES against tar -xZf + sync -f: %.2fx the time\n", packed_s / tarz_s);
  fs::remove_all(dir);
  return 0;
}
