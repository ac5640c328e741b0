// The install driver kvxcmi installing a change file of many small objects
// into an empty tree and again over the same tree, side by side with
// `tar -xf` of the same files and with `tar -xf` followed by one `sync`.
// Each run is timed as a program of its own; its flushes (fsync, fdatasync,
// sync, syncfs) are counted in a second run under `strace -f -c`.
//
//   bench/cmi_install_bench [objects]     (default 10000)
#include <sys/wait.h>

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

// The flushes a command line makes, from strace's summary; -1 without strace.
long flushes(const std::string& command, const fs::path& dir) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) return -1;
  const fs::path out = dir / "strace.out";
  // With a seccomp filter the calls not counted do not stop at the tracer:
  // the count of 10,000 objects takes seconds, not minutes.
  static const bool filtered = std::system("strace -f --seccomp-bpf -e trace=fsync true >/dev/null 2>&1") == 0;
  const std::string traced = std::string("strace -f ") + (filtered ? "--seccomp-bpf " : "") + "-c -o " +
                             out.string() + " -e trace=fsync,fdatasync,sync,syncfs sh -c '" + command +
                             "' >/dev/null 2>&1";
  if (std::system(traced.c_str()) != 0) return -1;
  std::ifstream in(out);
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    long calls = 0;
    char name[32];
    // "% time seconds usecs/call calls [errors] syscall" rows; the total row ends "total".
    if (std::sscanf(line.c_str(), "%*f %*f %*d %ld %31s", &calls, name) == 2 && std::strcmp(name, "total") != 0)
      total += calls;
  }
  return total;
}

struct Row {
  const char* what;
  double seconds;
  long flushes;
};

void print(const Row& r, double reference) {
  std::printf("%-34s %8.2f %8.2fx %8ld\n", r.what, r.seconds, reference > 0 ? r.seconds / reference : 0.0, r.flushes);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t objects = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  fs::path dir;
  CO_CTX ctx = cf_bench_task("cmibench", &dir);
  const fs::path tree = dir / "tree", box = dir / "c", cf = dir / "bench.cf";
  fs::create_directories(dir / ".platform");
  std::ofstream(dir / ".platform" / "platform.ini") << "[drives]\nC = " << box.string() << "\n";
  make_small_tree(tree, objects);
  build_cf(ctx, dir, tree, cf);
  const fs::path driver = bench_driver("kvxcmi");
  const std::string install = driver.string() + " " + (dir / "work" / "rrstatus").string() + " 4";
  const fs::path tar = dir / "tree.tar", untar = dir / "untar";
  check(std::system(("tar -cf " + tar.string() + " -C " + tree.string() + " .").c_str()) == 0, "tar -cf");
  const std::string tar_x = "tar -xf " + tar.string() + " -C " + untar.string();

  auto driver_run = [&](bool empty) {
    if (empty) fs::remove_all(box);
    prepare_install(ctx, dir, cf, 48);
    return run_reference(install);
  };
  auto tar_run = [&](bool empty, bool sync) {
    if (empty) fs::remove_all(untar);
    fs::create_directories(untar);
    return run_reference(tar_x + (sync ? " && sync" : ""));
  };
  auto count_driver = [&](bool empty) {
    if (empty) fs::remove_all(box);
    prepare_install(ctx, dir, cf, 48);
    return flushes(install, dir);
  };
  auto count_tar = [&](bool empty, bool sync) {
    if (empty) fs::remove_all(untar);
    fs::create_directories(untar);
    return flushes(tar_x + (sync ? " && sync" : ""), dir);
  };

  std::printf("%zu objects of 200 to 2000 bytes in 100 directories\n\n%-34s %8s %9s %8s\n", objects, "", "seconds",
              "vs tar", "flushes");
  for (bool empty : {true, false}) {
    std::printf("%s\n", empty ? "into an empty tree" : "over the same tree");
    const Row t{"  tar -xf", tar_run(empty, false), 0};
    const Row ts{"  tar -xf + sync", tar_run(empty, true), 0};
    const Row d{"  kvxcmi (removability NO)", driver_run(empty), 0};
    if (d.seconds < 0) die("kvxcmi failed");
    const long n_tar = count_tar(empty, false), n_sync = count_tar(empty, true), n_driver = count_driver(empty);
    print({t.what, t.seconds, n_tar}, t.seconds);
    print({ts.what, ts.seconds, n_sync}, t.seconds);
    print({d.what, d.seconds, n_driver}, t.seconds);
    std::printf("  kvxcmi / (tar -xf + sync): %.2fx\n", ts.seconds > 0 ? d.seconds / ts.seconds : 0.0);
  }
  fs::remove_all(dir);
  return 0;
}
