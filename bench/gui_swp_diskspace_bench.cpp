// qlongipr's disk-space window over a directory object of a large tree, as
// a packager adds a check: the window made in this process, offscreen,
// over a profile whose one object copies a tree of 20,000 files in 200
// folders (INCLUDE SUBDIRS), the directory and a size typed, then Add
// timed until the line is in the list and the measured figure shown (the
// objects expanded, the walk over every file's attributes, the list
// collapsed again). Beside it `du -sb` over the same tree in the same run.
// Printed: both times, what each found and the ratio.
//
//   bench/gui_swp_diskspace_bench [files] [base directory]   (20,000 files)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "guiutil/swsrvcon.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_profread.h"
#include "mora/uc/uc_record.h"
#include "platform/corbel/app.h"
#include "platform/corbel/window.h"
#include "platform/process.h"
#include "swprep/pages/swdiskspc.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kPerFolder = 100;
constexpr uint16_t kList = 15503, kDirectory = 15505, kSize = 15508;

corbel::Window* window(uint16_t id) {
  for (corbel::Window* w : corbel::Application::current().windows())
    if (w->id() == id) return w;
  return nullptr;
}

// n files of 1 to 4,096 bytes, 100 to a folder; their bytes.
uint64_t make_tree(const fs::path& root, int n) {
  uint64_t bytes = 0;
  for (int i = 0; i < n; ++i) {
    const fs::path dir = root / ("d" + std::to_string(i / kPerFolder));
    if (i % kPerFolder == 0) fs::create_directories(dir);
    const size_t size = 1 + (static_cast<size_t>(i) * 37) % 4096;
    std::ofstream(dir / ("f" + std::to_string(i) + ".dat")) << std::string(size, 'x');
    bytes += size;
  }
  return bytes;
}

// One Add of /opt/app: its time, the line and the figure shown.
double add(DiskSpace& space, std::string& line, std::string& kilobytes) {
  auto* list = static_cast<corbel::ListBox*>(window(kList));
  list->removeAll();
  space.checks().init_array(nullptr, 0, "bench");
  window(kDirectory)->setText("/opt/app");
  window(kSize)->setText("1");
  const Clock::time_point start = Clock::now();
  space.addCheck();
  const double seconds = seconds_since(start);
  check(list->count() == 1, "the line added");
  line = list->itemText(0);
  kilobytes = window(kSize)->text();
  return seconds;
}

double du(const fs::path& root, const fs::path& out, std::string& bytes) {
  const Clock::time_point start = Clock::now();
  plat::Process p;
  plat::SpawnOptions options;
  options.stdout_path = out.string();
  check(p.spawn("du", {"-sb", root.string()}, options) == 0, "start du");
  int code = -1;
  check(p.wait(120000, code) == 0 && code == 0, "du");
  const double seconds = seconds_since(start);
  std::ifstream(out) >> bytes;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = static_cast<int>(args.number(0, 20000));
  const fs::path dir = make_installation(args.path(1, memory_base(0, argv, 0)), "swpdisk", false);
  const uint64_t tree_bytes = make_tree(dir / "tree", n);
  const fs::path profile = dir / "disk.prf";
  std::ofstream(profile) << "CHANGE FILE TYPE: GEN\nGLOBAL NAME: BENCH.DISK.REF.1\nOBJECT:\n  SOURCE NAME: "
                         << (dir / "tree").string()
                         << "/*\n  TARGET NAME: /opt/app/*\n  TYPE: FILE\n  ACTION: COPY\n  INCLUDE SUBDIRS: YES\n";
  flush_file_system(dir);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string resources = fs::path(plat::program_dir()).parent_path().string() + "/bin";
  corbel::Application app(argc, argv, "kvxvunls", resources);
  SwServerConnection connection;
  CO_CTX ctx = connection.taskWS();
  auto record = std::make_unique<cf_summary>();
  std::memset(record.get(), 0, sizeof(cf_summary));
  check(uc_read_prof(ctx, profile.c_str(), record.get(), nullptr, nullptr, 0, 0) == 0, "uc_read_prof");
  auto* general = static_cast<ag_summary*>(record->drv_summary);
  std::string line, kilobytes, du_bytes;
  double window_s = 0, du_s = 0;
  {
    DiskSpace space(general, general->header.numobjects, DiskSpace::kWindowId, nullptr);
    space.initializePart(0);
    // Each once to warm the cache, then timed.
    add(space, line, kilobytes);
    du(dir / "tree", dir / "du.out", du_bytes);
    window_s = add(space, line, kilobytes);
    du_s = du(dir / "tree", dir / "du.out", du_bytes);
  }
  uc_clear_cf(ctx, record.get());
  connection.disconnect();
  check(kilobytes == std::to_string((tree_bytes + 1023) / 1024), "the tree's kilobytes measured");
  std::printf("gui_swp_diskspace files=%d folders=%d add=%.3fs (\"%s\", %s KB) du_sb=%.3fs (%s bytes) ratio=%.2f\n", n,
              (n + kPerFolder - 1) / kPerFolder, window_s, line.c_str(), kilobytes.c_str(), du_s, du_bytes.c_str(),
              window_s / du_s);
  fs::remove_all(dir);
  return 0;
}
