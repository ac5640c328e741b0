// The remove driver kvxcmr taking back an install of many small objects
// made by kvxcmi with backups over a tree that had half of them already:
// the replaced half restored from the backup copies, the new half (in
// directories the install made) deleted. Side by side in one run with
// `cp -a` of the original files back and `rm -r` of the new directories.
// Each run is timed as a program of its own.
//
//   bench/cmr_remove_bench [objects]     (default 10000)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/cm_bench_area.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// The removal of the install as remove_chng_file leaves the record.
void prepare_remove(CO_CTX ctx, const fs::path& dir) {
  RRS r{};
  r.reqtype = REMOVE_REQ;
  r.minst = 0;
  std::snprintf(r.work_area, sizeof r.work_area, "%s", (dir / "work").c_str());
  std::snprintf(r.backup_subdir, sizeof r.backup_subdir, "%s", bench_backup(dir).c_str());
  std::strcpy(r.service_subdir, "NUL");
  std::snprintf(r.uninstcf, sizeof r.uninstcf, "%s", bench_ucf(dir).parent_path().c_str());
  std::snprintf(r.cfname, sizeof r.cfname, "%s", kBenchCf);
  std::strcpy(r.drv_action, "RESTORE_ACTIVE");
  cm_save_status(ctx, (dir / "work" / "rrstatus").c_str(), &r);
}

size_t count_files(const fs::path& root) {
  size_t n = 0;
  if (fs::exists(root))
    for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t objects = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  fs::path dir;
  CO_CTX ctx = cf_bench_task("cmrbench", &dir);
  const fs::path tree = dir / "tree", c = dir / "c", box = c / "box", orig = dir / "orig", cf = dir / "bench.cf";
  fs::create_directories(dir / ".platform");
  std::ofstream(dir / ".platform" / "platform.ini") << "[drives]\nC = " << c.string() << "\n";
  make_small_tree(tree, objects);
  build_cf(ctx, dir, tree, cf);
  // The tree before the install: the files of d0..d49, with other bytes.
  fs::path before = dir / "before";
  make_small_tree(before, objects, 23);
  for (int d = 50; d < 100; ++d) fs::remove_all(before / ("d" + std::to_string(d)));
  const size_t kept = count_files(before);
  const std::string install = bench_driver("kvxcmi").string() + " " + (dir / "work" / "rrstatus").string() + " 4";
  const std::string remove = bench_driver("kvxcmr").string() + " " + (dir / "work" / "rrstatus").string();
  fs::create_directories(c);
  check(std::system(("cp -a " + before.string() + " " + box.string()).c_str()) == 0, "cp -a");
  prepare_install(ctx, dir, cf, CMI_YES);
  check(run_reference(install) >= 0, "kvxcmi");
  check(count_files(box) == objects, "the install placed every object");
  // The installed tree as the reference starts from it, copied now rather
  // than installed a second time: set-up, not measured.
  const fs::path installed_box = dir / "installed";
  check(std::system(("cp -a " + box.string() + " " + installed_box.string()).c_str()) == 0, "cp -a");
  flush_file_system(dir);
  prepare_remove(ctx, dir);
  const double driver = run_reference(remove);
  check(driver >= 0 && count_files(box) == kept && !fs::exists(box / "d99"), "kvxcmr restored the tree");

  fs::remove_all(box);
  fs::rename(installed_box, box);
  check(count_files(box) == objects, "the installed tree back");
  std::string rm = "rm -r";
  for (int d = 50; d < 100; ++d) rm += " " + (box / ("d" + std::to_string(d))).string();
  fs::remove_all(orig);
  check(std::system(("cp -a " + before.string() + " " + orig.string()).c_str()) == 0, "cp -a");
  const double reference = run_reference("cp -a " + orig.string() + "/. " + box.string() + " && " + rm);
  check(reference >= 0 && count_files(box) == kept, "cp -a and rm -r");

  std::printf("remove of %zu objects (%zu restored from their backups, %zu new deleted)\n\n", objects, kept,
              objects - kept);
  std::printf("  %-34s %8.2f s\n", "cp -a of the originals + rm -r", reference);
  std::printf("  %-34s %8.2f s\n", "kvxcmr (RESTORE_ACTIVE)", driver);
  std::printf("  kvxcmr / (cp -a + rm -r): %.2fx\n", reference > 0 ? driver / reference : 0.0);
  fs::remove_all(dir);
  return 0;
}
