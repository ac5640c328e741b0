// The snapshot passes as a packager runs them: `snappre` over a machine
// whose drive C: holds a tree of files, one file in a hundred of the tree
// changed, then `snappost` writing the package's profile, beside
// `find -printf` listings of the same drive before and after the change
// compared with `sort` and `comm`. Prints each side's time and the ratio.
//
//   snp_passes_bench [files] [directory]
// files: 100,000 by default, in directories of 1,000; directory: where the
// installation goes (memory by default).
#include <cstdio>

#include "bench/snp_bench_tree.h"

namespace {

namespace fs = std::filesystem;

double timed_pass(const fs::path& work, const std::string& words) {
  const bench::Clock::time_point t = bench::Clock::now();
  snp_bench::run("cd '" + work.string() + "' && " + words);
  return bench::seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::parse_args(argc, argv);
  const size_t files = args.number(0, 100000);
  const fs::path dir = bench::make_installation(args.path(1, bench::memory_base(0, argv, 1)), "snp_passes", false);
  const fs::path c = dir / "c", tree = c / "TREE", work = c / "WORK";
  snp_bench::make_machine(dir, c, {"snappre", "snappost"});
  snp_bench::make_tree(tree, files);

  snp_bench::Times ours;
  ours.before = timed_pass(work, "snappre");
  const size_t changed = snp_bench::change_tree(tree, files);
  ours.after = timed_pass(work, "snappost /NAME:BENCH.TREE.V1 /LEVEL:1 /VERSION:1");
  bench::check(snp_bench::objects_of(work / "SHTBX.PRO") == changed, "the profile packages every changed file");

  const snp_bench::Times theirs = snp_bench::find_sort_comm(c, tree, files, dir / "ref");

  std::printf("snapshot passes over %zu files, %zu changed\n", files, changed);
  std::printf("  before: snappre %.3f s, find+sort %.3f s\n", ours.before, theirs.before);
  std::printf("  after:  snappost %.3f s, find+sort+comm %.3f s\n", ours.after, theirs.after);
  std::printf("  ratio %.2f (ours / find, sort and comm)\n", ours.total() / theirs.total());
  fs::remove_all(dir);
  return 0;
}
