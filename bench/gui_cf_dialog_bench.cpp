// A change file of 200 objects built, catalogued and sent at the server
// through qlongui's refresh dialog, as a user does it: Profile > As is...
// over the profile, then OK with Build, Catalog and Import checked, timed
// from OK to the dialog's close with the entry catalogued. Beside it `qlon
// BLD` of the same profile under a name of its own, timed as a whole
// command (through kvxqlonrun, as scripts run it). Printed: both times and their ratio.
//
//   bench/gui_cf_dialog_bench [objects]      (200 by default)

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "tests/support/gui_logon.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

const gui_bench::Server kServer{"GCFDBNCH", "GCFDUSER", "bench-pw", "GCFDNET"};
constexpr int kFileDialog = 1100, kFileName = 1152, kFileOk = 1, kRefresh = 1004, kOk = 4001;
constexpr int kLimitSeconds = 600;

// A profile of `n` file objects under `src`, named `global` and stored as
// `local` in the repository.
void write_profile(const fs::path& file, const std::string& global, const std::string& local, const fs::path& src,
                   int n) {
  std::ofstream out(file);
  out << "CHANGE FILE TYPE: GEN\nGLOBAL NAME: " << global << "\nDESCRIPTION: A change file of " << n
      << " objects\nLOCAL NAME: $(REPOSITORY)/" << local << "\n";
  for (int i = 0; i < n; ++i)
    out << "OBJECT:\n  SOURCE NAME: " << (src / ("f" + std::to_string(i) + ".txt")).string()
        << "\n  TARGET NAME: /opt/bench/f" << i << ".txt\n  TYPE: FILE\n  ACTION: COPY\n";
}

bool shown(kvxtest::GuiProcess& gui, int frame) { return kvxtest::shown_frame(gui.dump(), frame) != nullptr; }

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = static_cast<int>(args.number(0, 200));
  const fs::path dir = gui_bench::make_server("gui_cf_dialog_bench", kServer);
  const fs::path repos = dir / "data" / "repos", src = dir / "src";
  fs::create_directories(repos);
  fs::create_directories(src);
  std::ofstream(dir / "qlon.cfg", std::ios::app) << "REPOSITORY: " << repos.string() << "\n";
  for (int i = 0; i < n; ++i) std::ofstream(src / ("f" + std::to_string(i) + ".txt")) << std::string(4096, 'a' + i % 26);
  const fs::path gui_prof = dir / "gui.prof", cli_prof = dir / "cli.prof";
  write_profile(gui_prof, "BENCH.GUI.REF.1", "gui.cf", src, n);
  write_profile(cli_prof, "BENCH.CLI.REF.1", "cli.cf", src, n);

  gui_bench::Gui window(dir, kServer, "CAT");
  kvxtest::GuiProcess& gui = window.process();
  window.logon();
  check(!kvxtest::wait_frame(gui, kvxtest::kTopFrame, "Catalog").isNull(), "the catalog window");
  check(gui.act("menu 1000 6158"), "Profile > As is...");
  check(!kvxtest::wait_frame(gui, kFileDialog, "Select Profile").isNull(), "the file dialog");
  check(gui.act("text " + std::to_string(kFileDialog) + " " + std::to_string(kFileName) + " " + gui_prof.string()) &&
            gui.act("click " + std::to_string(kFileDialog) + " " + std::to_string(kFileOk)),
        "the profile chosen");
  check(!kvxtest::wait_frame(gui, kRefresh, "", kLimitSeconds).isNull(), "the refresh dialog");
  const auto ok = Clock::now();
  check(gui.act("click " + std::to_string(kRefresh) + " " + std::to_string(kOk)), "OK");
  const double dialog = gui_bench::until([&] { return shown(gui, kRefresh); }, ok, kLimitSeconds,
                                         [](bool open) { return !open; });
  const bool no_box = gui.dump()["boxes"].size() == 0;
  window.end();
  check(dialog >= 0 && no_box && fs::is_regular_file(repos / "gui.cf"), "the change file built through the dialog");

  const auto bld = Clock::now();
  check(gui_bench::run(dir, gui_bench::bin() + "/kvxqlonrun " + (dir / "qlon.out").string() + " BLD " +
                                 cli_prof.string()) == 0,
        "qlon BLD");
  const double cli = seconds_since(bld);
  check(fs::is_regular_file(repos / "cli.cf"), "the change file built by qlon BLD");

  std::printf("change file of %d objects built, catalogued and sent: dialog's OK %.3f s, qlon BLD %.3f s, ratio %.2f\n",
              n, dialog, cli, dialog / cli);
  fs::remove_all(dir);
  return 0;
}
