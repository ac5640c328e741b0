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
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "snapshot/snp_listing.h"
#include "snapshot/snp_log.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPerDirectory = 1000;

void make_tree(const fs::path& tree, size_t files) {
  for (size_t i = 0; i < files; ++i) {
    const fs::path dir = tree / ("DIR" + std::to_string(i / kPerDirectory));
    if (i % kPerDirectory == 0) fs::create_directories(dir);
    char name[32];
    std::snprintf(name, sizeof name, "F%05zu.DAT", i % kPerDirectory);
    std::ofstream(dir / name) << "content " << i << "\n";
  }
}

// One file in a hundred gets longer.
size_t change_tree(const fs::path& tree, size_t files) {
  size_t changed = 0;
  for (size_t i = 0; i < files; i += 100, ++changed) {
    char name[32];
    std::snprintf(name, sizeof name, "F%05zu.DAT", i % kPerDirectory);
    std::ofstream(tree / ("DIR" + std::to_string(i / kPerDirectory)) / name, std::ios::app) << "changed\n";
  }
  return changed;
}

size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) bench::die(command);
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Args args = bench::parse_args(argc, argv);
  const size_t files = args.number(0, 100000);
  const fs::path dir = bench::make_installation(args.path(1, bench::memory_base(0, argv, 1)), "snp_listing", false);
  fs::create_directories(dir / ".platform");
  std::ofstream(dir / ".platform" / "platform.ini") << "[drives]\nC=" << (dir / "c").string() << "\n";
  const fs::path tree = dir / "c" / "TREE", work = dir / "c" / "WORK", ref = dir / "ref";
  fs::create_directories(work);
  fs::create_directories(ref);
  make_tree(tree, files);
  snp_log_open({(work / "SHTBX.LOG").string()});

  // The pre pass's listing, then the post pass's listing and merge.
  bench::Clock::time_point t = bench::Clock::now();
  bench::check(snp_listing_write("C:\\TREE", "C:\\WORK\\filesys.1st", false) == 0, "first listing");
  const double ours_before = bench::seconds_since(t);
  const size_t changed = change_tree(tree, files);
  t = bench::Clock::now();
  bench::check(snp_listing_write("C:\\TREE", "C:\\WORK\\filesys.2nd", false) == 0, "second listing");
  bench::check(snp_listing_compare("C:\\WORK\\filesys.1st", "C:\\WORK\\filesys.2nd", "C:\\WORK\\filesys.dif", {}) == 0,
               "merge");
  const double ours_after = bench::seconds_since(t);
  bench::check(lines_of(work / "filesys.dif") == changed, "the difference lists every changed file");
  snp_log_close();

  // The same with find, sort and comm: mode, type, time and size as the
  // entry's signature, the path as its name.
  const std::string find = "find '" + tree.string() + "' -printf '%y%m %T@ %s %P\\n' | LC_ALL=C sort > ";
  t = bench::Clock::now();
  run(find + "'" + (ref / "before").string() + "'");
  const double theirs_before = bench::seconds_since(t);
  change_tree(tree, files);
  t = bench::Clock::now();
  run(find + "'" + (ref / "after").string() + "'");
  run("LC_ALL=C comm -13 '" + (ref / "before").string() + "' '" + (ref / "after").string() + "' > '" +
      (ref / "dif").string() + "'");
  const double theirs_after = bench::seconds_since(t);
  bench::check(lines_of(ref / "dif") == changed, "comm lists every changed file");

  std::printf("snapshot listings of %zu files, %zu changed\n", files, changed);
  std::printf("  before: listing %.3f s, find+sort %.3f s\n", ours_before, theirs_before);
  std::printf("  after:  listing+merge %.3f s, find+sort+comm %.3f s\n", ours_after, theirs_after);
  std::printf("  ratio %.2f (ours / find, sort and comm)\n", (ours_before + ours_after) / (theirs_before + theirs_after));
  fs::remove_all(dir);
  return 0;
}
