// The snapshot passes' file-system half: the listing of a tree of files
// before an install, the listing after it with 1% of the files changed,
// and their merge into the difference list, beside `find -printf` listings
// of the same tree compared with `sort` and `comm`. Prints each side's
// time and the ratio.
//
//   snp_listing_bench [files] [directory]
// files: 100,000 by default, in directories of 1,000; directory: where the
// installation goes (memory by default).
#include <cstdio>
#include <fstream>

#include "bench/snp_bench_tree.h"
#include "snapshot/snp_listing.h"
#include "snapshot/snp_log.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const bench::Args args = bench::parse_args(argc, argv);
  const size_t files = args.number(0, 100000);
  const fs::path dir = bench::make_installation(args.path(1, bench::memory_base(0, argv, 1)), "snp_listing", false);
  fs::create_directories(dir / ".platform");
  std::ofstream(dir / ".platform" / "platform.ini") << "[drives]\nC=" << (dir / "c").string() << "\n";
  const fs::path tree = dir / "c" / "TREE", work = dir / "c" / "WORK", ref = dir / "ref";
  fs::create_directories(work);
  snp_bench::make_tree(tree, files);
  snp_log_open({(work / "SHTBX.LOG").string()});

  // The pre pass's listing, then the post pass's listing and merge.
  bench::Clock::time_point t = bench::Clock::now();
  bench::check(snp_listing_write("C:\\TREE", "C:\\WORK\\filesys.1st", false) == 0, "first listing");
  const double ours_before = bench::seconds_since(t);
  const size_t changed = snp_bench::change_tree(tree, files);
  t = bench::Clock::now();
  bench::check(snp_listing_write("C:\\TREE", "C:\\WORK\\filesys.2nd", false) == 0, "second listing");
  bench::check(snp_listing_compare("C:\\WORK\\filesys.1st", "C:\\WORK\\filesys.2nd", "C:\\WORK\\filesys.dif", {}) == 0,
               "merge");
  const double ours_after = bench::seconds_since(t);
  bench::check(snp_bench::lines_of(work / "filesys.dif") == changed, "the difference lists every changed file");
  snp_log_close();

  // The same with find, sort and comm.
  const snp_bench::Times theirs = snp_bench::find_sort_comm(tree, tree, files, ref);

  std::printf("snapshot listings of %zu files, %zu changed\n", files, changed);
  std::printf("  before: listing %.3f s, find+sort %.3f s\n", ours_before, theirs.before);
  std::printf("  after:  listing+merge %.3f s, find+sort+comm %.3f s\n", ours_after, theirs.after);
  std::printf("  ratio %.2f (ours / find, sort and comm)\n", (ours_before + ours_after) / theirs.total());
  fs::remove_all(dir);
  return 0;
}
