// What the change-file benchmarks (build and extraction) share: their task
// in a fresh installation, the tree (files of 20 to 150 KB in 40
// directories, two in three text, the rest bytes that do not compress,
// seeded so that every run makes the same tree; or a given number of files
// of a given total), the profile of a general
// change file that carries it, and the timed run of the outside reference.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "bench/bench_util.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_record.h"

namespace bench {

// The workstation has no token definitions on any server.
inline uint16_t cf_bench_no_server(CO_CTX, void*) { return DBE_NOT_FOUND; }

// A task in a fresh server installation `name`.XXXXXX under the temporary
// directory, whose request blocks find no server; the installation's
// directory into *dir.
inline CO_CTX cf_bench_task(const char* name, std::filesystem::path* dir) {
  *dir = make_installation(std::filesystem::temp_directory_path(), name, true);
  CO_CTX ctx = co_init_task("ucbench", 0, 1);
  check(ctx != nullptr, "co_init_task");
  cc_set_rb_hook(ctx, cf_bench_no_server);
  return ctx;
}

// Runs a command line of fixed text (the outside reference); its time, or
// a negative time when it failed.
inline double run_reference(const std::string& command) {
  const auto t = Clock::now();
  const int rc = std::system((command + " 2>/dev/null").c_str());
  return rc == 0 ? seconds_since(t) : -1;
}

// Makes the tree of about `megabytes` MB under `root`; the number of files.
// With `files_wanted`, exactly that many files, their sizes spread evenly
// around the mean that gives about the megabytes (a quarter to seven
// quarters of it).
inline size_t make_cf_tree(const std::filesystem::path& root, size_t megabytes, size_t files_wanted = 0) {
  static const char* words[] = {"change", "file", "target", "server", "object", "install", "of", "the", "and",
                                "catalog", "agent", "plan", "queue", "status"};
  std::mt19937 rng(7);
  const size_t total = megabytes << 20;
  size_t made = 0, files = 0;
  std::string data;
  while (files_wanted ? files < files_wanted : made < total) {
    const std::filesystem::path dir = root / ("d" + std::to_string(files % 40));
    std::filesystem::create_directories(dir);
    const size_t mean = files_wanted ? std::max<size_t>(total / files_wanted, 4) : 0;
    const size_t drawn = files_wanted ? mean / 4 + rng() % (mean * 3 / 2) : 20'000 + rng() % 130'000;
    const size_t size = files_wanted ? drawn : std::min<size_t>(drawn, total - made);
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

// Builds the change file `out` of `tree` (its files going to `target_dir`)
// with the profile written beside it in `dir`: the seconds of the build
// itself (uc_write_local), the profile read before them.
inline double build_cf(CO_CTX ctx, const std::filesystem::path& dir, const std::filesystem::path& tree,
                       const std::string& target_dir, bool pack, bool secure, const std::filesystem::path& out) {
  const std::string profile = (dir / "p.prof").string();
  std::ofstream(profile) << cf_tree_profile(tree, target_dir, pack, secure);
  cf_summary cf{};
  check(uc_read_prof(ctx, profile.c_str(), &cf, nullptr, nullptr, 0, 0) == 0, "uc_read_prof");
  std::string name = out.string();
  name.resize(UC_NAME_MAX, '\0');
  const auto t = Clock::now();
  const uint16_t rc = uc_write_local(ctx, nullptr, name.data(), &cf, nullptr, 0, 0);
  const double seconds = seconds_since(t);
  if (rc != 0) die("uc_write_local: " + std::to_string(rc));
  uc_clear_cf(ctx, &cf);
  return seconds;
}

}  // namespace bench
