// What the snapshot benchmarks share: a tree of files in directories of
// 1,000, one file in a hundred of it changed, and the outside reference:
// `find -printf` listings of the tree before and after the change compared
// with `sort` and `comm`.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"

namespace snp_bench {

namespace fs = std::filesystem;

constexpr size_t kPerDirectory = 1000;

inline fs::path file_of(const fs::path& tree, size_t i) {
  char name[32];
  std::snprintf(name, sizeof name, "F%05zu.DAT", i % kPerDirectory);
  return tree / ("DIR" + std::to_string(i / kPerDirectory)) / name;
}

inline void make_tree(const fs::path& tree, size_t files) {
  for (size_t i = 0; i < files; ++i) {
    if (i % kPerDirectory == 0) fs::create_directories(file_of(tree, i).parent_path());
    std::ofstream(file_of(tree, i)) << "content " << i << "\n";
  }
}

// One file in a hundred gets longer: the number changed.
inline size_t change_tree(const fs::path& tree, size_t files) {
  size_t changed = 0;
  for (size_t i = 0; i < files; i += 100, ++changed) std::ofstream(file_of(tree, i), std::ios::app) << "changed\n";
  return changed;
}

inline size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

inline void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) bench::die(command);
}

struct Times {
  double before = 0, after = 0;
  double total() const { return before + after; }
};

// The reference over the tree at `root`: its listing (mode, type, time
// and size as an entry's signature, the path as its name) sorted, the
// change of the `files` under `tree`, the second listing and `comm` of the
// two into `ref`, which must list every changed file.
inline Times find_sort_comm(const fs::path& root, const fs::path& tree, size_t files, const fs::path& ref) {
  fs::create_directories(ref);
  const std::string find = "find '" + root.string() + "' -printf '%y%m %T@ %s %P\\n' | LC_ALL=C sort > ";
  Times t;
  bench::Clock::time_point start = bench::Clock::now();
  run(find + "'" + (ref / "before").string() + "'");
  t.before = bench::seconds_since(start);
  const size_t changed = change_tree(tree, files);
  start = bench::Clock::now();
  run(find + "'" + (ref / "after").string() + "'");
  run("LC_ALL=C comm -13 '" + (ref / "before").string() + "' '" + (ref / "after").string() + "' > '" +
      (ref / "dif").string() + "'");
  t.after = bench::seconds_since(start);
  bench::check(lines_of(ref / "dif") == changed, "comm lists every changed file");
  return t;
}

}  // namespace snp_bench
