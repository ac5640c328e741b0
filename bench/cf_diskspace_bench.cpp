// The disk-space computation of a general change file's objects as
// Calculate runs it (the objects expanded, then the size walk), over one
// wildcard object with its subdirectories standing for a tree of files,
// beside `du -sk` over the same tree. Printed: both times and the ratio,
// and the kilobytes each found (the walk counts file sizes, du the blocks
// they take).
//
//   bench/cf_diskspace_bench [--full] [base directory]   (10,000 files; 20,000 with --full)
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "mora/co/task.h"
#include "mora/uc/uc_ag.h"
#include "platform/process.h"
#include "ui/changefile_prep/mrxgipsp.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// n files of 1 to 4,096 bytes, 100 to a directory.
void make_tree(const fs::path& root, int n) {
  for (int i = 0; i < n; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    std::ofstream(dir / ("f" + std::to_string(i) + ".dat")) << std::string(1 + (i * 37) % 4096, 'x');
  }
}

// The walk's kilobytes under /opt/app and its time.
double calculate(const fs::path& root, uint64_t* kb) {
  ag_moh_info object{};
  uc_ag_new_moh(tws, &object);
  std::snprintf(object.source_name, sizeof object.source_name, "%s/*", root.c_str());
  std::snprintf(object.target_name, sizeof object.target_name, "/opt/app/*");
  object.objclass = UC_OBJ_WILDCARD;
  object.objtype = UC_OT_FILE;
  object.objaction = UC_OA_COPY;
  object.incsubdirs = 1;
  const Clock::time_point start = Clock::now();
  uint16_t found = 0;
  check(uc_ag_expand_moh(tws, 1, &object, &found, nullptr, 0, 0) == 0, "expansion");
  uint64_t total = 0;
  uint16_t counter = 0;
  check(calc_moh_list_size("/opt/app", &total, &object, 1, 0, nullptr, &counter, 0) == 0, "size walk");
  const double seconds = seconds_since(start);
  uc_ag_clear_moh(tws, 1, &object);
  *kb = gi_bytes_to_kb(total);
  return seconds;
}

double du(const fs::path& root, const fs::path& out, std::string* kb) {
  const Clock::time_point start = Clock::now();
  plat::Process p;
  plat::SpawnOptions options;
  options.stdout_path = out.string();
  check(p.spawn("du", {"-sk", root.string()}, options) == 0, "start du");
  int code = -1;
  check(p.wait(120000, code) == 0 && code == 0, "du");
  const double seconds = seconds_since(start);
  std::ifstream(out) >> *kb;
  return seconds;
}

}  // namespace

// The window library asks every program for its App's start and idle: this
// one opens no window.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = args.full ? 20000 : 10000;
  const fs::path dir = make_installation(args.path(0, memory_base(1, argv, 1)), "cfdiskspace", false);
  tws = static_cast<TWS*>(co_init_task("cfspbench", TWS_SIZE, 1));
  check(tws != nullptr, "task");
  make_tree(dir / "tree", n);
  flush_file_system(dir);
  uint64_t walk_kb = 0;
  std::string du_kb;
  // Each once to warm the cache, then timed.
  calculate(dir / "tree", &walk_kb);
  du(dir / "tree", dir / "du.out", &du_kb);
  const double walk_s = calculate(dir / "tree", &walk_kb);
  const double du_s = du(dir / "tree", dir / "du.out", &du_kb);
  std::printf("cf_diskspace files=%d calculate=%.3fs (%llu KB) du_sk=%.3fs (%s KB) ratio=%.2f\n", n, walk_s,
              static_cast<unsigned long long>(walk_kb), du_s, du_kb.c_str(), walk_s / du_s);
  coi_term_task(tws, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
