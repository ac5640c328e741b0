// Building a general change file from a tree of about 256 MB in a few
// thousand files (text, and data that does not compress), with PACK FILES
// NO and YES and SECURE PACKAGE NO and YES, side by side with `tar -cf`
// and `tar -cZf` (compress) of the same tree.
//
//   bench/uc_build_bench [tree MB]
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/cc/cc_rbsend.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"
#include "mora/uc/uc_local.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_record.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// The workstation has no token definitions on any server.
uint16_t no_server(CO_CTX, void*) { return DBE_NOT_FOUND; }

// Files of 20 to 150 KB in 40 directories: two in three text, the rest
// bytes that do not compress.
size_t make_tree(const fs::path& root, size_t megabytes) {
  static const char* words[] = {"change", "file", "target", "server", "object", "install", "of", "the", "and",
                                "catalog", "agent", "plan", "queue", "status"};
  std::mt19937 rng(7);
  const size_t total = megabytes << 20;
  size_t made = 0, files = 0;
  std::string data;
  while (made < total) {
    const fs::path dir = root / ("d" + std::to_string(files % 40));
    fs::create_directories(dir);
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

// Runs a shell command line of fixed text; its time, or a negative time.
double run(const std::string& command) {
  const auto t = Clock::now();
  const int rc = std::system((command + " 2>/dev/null").c_str());
  return rc == 0 ? seconds_since(t) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const fs::path dir = make_installation(fs::temp_directory_path(), "ucbuild", true);
  CO_CTX ctx = co_init_task("ucbench", 0, 1);
  check(ctx != nullptr, "co_init_task");
  cc_set_rb_hook(ctx, no_server);
  const fs::path tree = dir / "tree";
  const size_t files = make_tree(tree, megabytes);
  const double mb = static_cast<double>(megabytes);
  std::printf("tree: %zu MB in %zu files\n\n%-24s %8s %9s %8s\n", megabytes, files, "", "seconds", "MB/s", "ratio");

  double plain_s = 0, packed_s = 0;
  for (bool pack : {false, true}) {
    for (bool secure : {false, true}) {
      const std::string profile = (dir / "p.prof").string();
      std::ofstream(profile) << "CHANGE FILE TYPE: GEN\nGLOBAL NAME: SW.BENCH.REF.1\nPACK FILES: "
                             << (pack ? "YES" : "NO") << "\nSECURE PACKAGE: " << (secure ? "YES" : "NO")
                             << "\nOBJECT:\n  SOURCE NAME: " << tree.string()
                             << "/*\n  TARGET NAME: /opt/bench/*\n  TYPE: FILE\n  ACTION: COPY\n"
                             << "  INCLUDE SUBDIRS: YES\n";
      cf_summary cf{};
      check(uc_read_prof(ctx, profile.c_str(), &cf, nullptr, nullptr, 0, 0) == 0, "uc_read_prof");
      std::string name = (dir / "bench.cf").string();
      name.resize(UC_NAME_MAX, '\0');
      const auto t = Clock::now();
      const uint16_t rc = uc_write_local(ctx, nullptr, name.data(), &cf, nullptr, 0, 0);
      const double s = seconds_since(t);
      if (rc != 0) die("uc_write_local: " + std::to_string(rc));
      uc_clear_cf(ctx, &cf);
      const double ratio = static_cast<double>(fs::file_size(dir / "bench.cf")) / static_cast<double>(megabytes << 20);
      const std::string label = std::string("PACK ") + (pack ? "YES" : "NO") + ", SECURE " + (secure ? "YES" : "NO");
      std::printf("%-24s %8.2f %9.1f %8.3f\n", label.c_str(), s, mb / s, ratio);
      if (!secure) (pack ? packed_s : plain_s) = s;
    }
  }

  const std::string t = "tar -C " + dir.string() + " ";
  const double tar_s = run(t + "-cf " + (dir / "tree.tar").string() + " tree");
  const double tarz_s = run(t + "-cZf " + (dir / "tree.tar.Z").string() + " tree");
  auto tar_row = [&](const char* label, double s, const fs::path& out) {
    if (s < 0) {
      std::printf("%-24s not available (install tar and ncompress to compare)\n", label);
      return;
    }
    std::printf("%-24s %8.2f %9.1f %8.3f\n", label, s, mb / s,
                static_cast<double>(fs::file_size(out)) / static_cast<double>(megabytes << 20));
  };
  tar_row("tar -cf", tar_s, dir / "tree.tar");
  tar_row("tar -cZf", tarz_s, dir / "tree.tar.Z");
  if (tar_s > 0) std::printf("\nPACK NO against tar -cf:   %.2fx the time\n", plain_s / tar_s);
  if (tarz_s > 0) std::printf("PACK YES against tar -cZf: %.2fx the time\n", packed_s / tarz_s);
  fs::remove_all(dir);
  return 0;
}
