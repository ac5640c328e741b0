// The tree of the change-file benchmarks (build and extraction) and the
// profile of a general change file that carries it: files of 20 to 150 KB
// in 40 directories, two in three text, the rest bytes that do not
// compress, seeded so that every run makes the same tree.
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace bench {

// Makes the tree of about `megabytes` MB under `root`; the number of files.
inline size_t make_cf_tree(const std::filesystem::path& root, size_t megabytes) {
  static const char* words[] = {"change", "file", "target", "server", "object", "install", "of", "the", "and",
                                "catalog", "agent", "plan", "queue", "status"};
  std::mt19937 rng(7);
  const size_t total = megabytes << 20;
  size_t made = 0, files = 0;
  std::string data;
  while (made < total) {
    const std::filesystem::path dir = root / ("d" + std::to_string(files % 40));
    std::filesystem::create_directories(dir);
    const size_t size = std::min<size_t>(20'000 + rng() % 130'000, total - made);
    data.clear();
    if (files % 3 != 2) {
      while (data.size() < size) data += std::string(words[rng() % std::size(words)]) + (rng() % 11 ? " " : "\n");
      data.resize(size);
    } else {
      for (size_t i = 0; i < size; ++i) data.push_back(static_cast<char>(rng()));
    }
    std::ofstream(dir / ("f" + std::to_string(files) + ".dat"), std::ios::binary) << data;
    made += size;
    ++files;
  }
  return files;
}

// The profile of a GEN change file of the whole tree (subdirectories
// included) with its files going to `target_dir`.
inline std::string cf_tree_profile(const std::filesystem::path& tree, const std::string& target_dir, bool pack,
                                   bool secure) {
  return "CHANGE FILE TYPE: GEN\nGLOBAL NAME: SW.BENCH.REF.1\nPACK FILES: " + std::string(pack ? "YES" : "NO") +
         "\nSECURE PACKAGE: " + (secure ? "YES" : "NO") + "\nOBJECT:\n  SOURCE NAME: " + tree.string() +
         "/*\n  TARGET NAME: " + target_dir + "/*\n  TYPE: FILE\n  ACTION: COPY\n  INCLUDE SUBDIRS: YES\n";
}

}  // namespace bench
