// What the snapshot benchmarks share: a packager's machine, a tree of
// files in directories of 1,000, one file in a hundred of it changed, the
// objects of the profile the passes write, and the outside reference:
// `find -printf` listings of the tree before and after the change compared
// with `sort` and `comm`.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace snp_bench {

namespace fs = std::filesystem;

constexpr size_t kPerDirectory = 1000;

inline void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The sandbox drive `c` of the machine whose settings lie in `dir`: the
// Windows directory with its INI files, the boot files, a desktop, and the
// product directory C:\TOOLS\QLON (returned, on PATH, with the `tools`
// copied beside it so their logs are the benchmark's own) whose
// configuration excludes the product and the work directory C:\WORK.
// `drives`: more lines of the drive table.
inline fs::path make_machine(const fs::path& dir, const fs::path& c, const std::vector<std::string>& tools,
                             const std::string& drives = "") {
  put(dir / ".platform" / "platform.ini", "[drives]\nC=" + c.string() + "\n" + drives +
                                              "[system]\nwindir=C:\\WINDOWS\n"
                                              "[folders]\nDESKTOP=C:\\WINDOWS\\Desktop\n"
                                              "STARTMNU=C:\\WINDOWS\\Start Menu\n");
  put(c / "WINDOWS" / "WIN.INI", "[windows]\nload=\n");
  put(c / "WINDOWS" / "SYSTEM.INI", "[boot]\nshell=explorer.exe\n");
  put(c / "CONFIG.SYS", "FILES=40\n");
  put(c / "AUTOEXEC.BAT", "PATH C:\\DOS\n");
  fs::create_directories(c / "WINDOWS" / "Desktop");
  fs::create_directories(c / "WINDOWS" / "Start Menu" / "Programs");
  fs::create_directories(c / "WORK");
  const fs::path product = c / "TOOLS" / "QLON";
  put(product / "SYSLEVEL.SVC", "level");
  put(product / "SHTBX.INI",
      "[FILESTOEXCLUDEINWINDOWSNT]\n$(PROD)\nC:\\WORK\n"
      "[FILESTOMONITORINWINDOWSNT]\n$(WINDIR)\\*.INI\nC:\\CONFIG.SYS\nC:\\AUTOEXEC.BAT\n");
  const std::string bin = fs::path(plat::program_dir()).parent_path().string() + "/bin";
  for (const std::string& tool : tools) fs::copy_file(bin + "/" + tool, product / tool);
  ::setenv("PATH", (product.string() + ":" + std::getenv("PATH")).c_str(), 1);
  bench::check(plat::reg_create_key(plat::kHiveLocalMachine, "SOFTWARE\\Base") == 0, "registry key");
  return product;
}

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
constexpr size_t kChangeEvery = 100;

inline size_t change_tree(const fs::path& tree, size_t files) {
  size_t changed = 0;
  for (size_t i = 0; i < files; i += kChangeEvery, ++changed)
    std::ofstream(file_of(tree, i), std::ios::app) << "changed\n";
  return changed;
}

inline size_t lines_of(const fs::path& file) {
  std::ifstream in(file);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The profile's SOURCE NAME lines.
inline size_t objects_of(const fs::path& profile) {
  std::ifstream in(profile);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind("SOURCE NAME:", 0) == 0;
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
