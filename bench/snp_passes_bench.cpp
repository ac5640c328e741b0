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
#include <fstream>
#include <sstream>

#include "bench/snp_bench_tree.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The sandbox drive: the Windows directory with its INI files, the boot
// files, a desktop, and the product directory C:\TOOLS\QLON (on PATH, with
// the passes copied beside it so their log is the benchmark's own) whose
// configuration excludes the product and the work directory.
void make_machine(const fs::path& dir, const fs::path& c) {
  put(dir / ".platform" / "platform.ini", "[drives]\nC=" + c.string() +
                                              "\n[system]\nwindir=C:\\WINDOWS\n"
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
  for (const char* pass : {"snappre", "snappost"}) fs::copy_file(bin + "/" + pass, product / pass);
  ::setenv("PATH", (product.string() + ":" + std::getenv("PATH")).c_str(), 1);
  bench::check(plat::reg_create_key(plat::kHiveLocalMachine, "SOFTWARE\\Base") == 0, "registry key");
}

// The profile's SOURCE NAME lines.
size_t objects_of(const fs::path& profile) {
  std::ifstream in(profile);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.rfind("SOURCE NAME:", 0) == 0;
  return n;
}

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
  make_machine(dir, c);
  snp_bench::make_tree(tree, files);

  snp_bench::Times ours;
  ours.before = timed_pass(work, "snappre");
  const size_t changed = snp_bench::change_tree(tree, files);
  ours.after = timed_pass(work, "snappost /NAME:BENCH.TREE.V1 /LEVEL:1 /VERSION:1");
  bench::check(objects_of(work / "SHTBX.PRO") == changed, "the profile packages every changed file");

  const snp_bench::Times theirs = snp_bench::find_sort_comm(c, tree, files, dir / "ref");

  std::printf("snapshot passes over %zu files, %zu changed\n", files, changed);
  std::printf("  before: snappre %.3f s, find+sort %.3f s\n", ours.before, theirs.before);
  std::printf("  after:  snappost %.3f s, find+sort+comm %.3f s\n", ours.after, theirs.after);
  std::printf("  ratio %.2f (ours / find, sort and comm)\n", ours.total() / theirs.total());
  fs::remove_all(dir);
  return 0;
}
