// A catalogued plan of 500 entries opened into qlongui's plan editor, as a
// user does it: Details... of the plan's row in the catalog window, timed
// from the command to the editor showing its entries. Beside it the plan
// read straight with uc_read_pln over a session of the benchmark's own
// (the fetch of the plan file and its reading, which the editor's opening
// does too). Printed: both times and their ratio.
//
//   bench/gui_plan_editor_bench [entries]      (500 by default)

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/uc/uc_plnfile.h"
#include "tests/support/gui_logon.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

const gui_bench::Server kServer{"GPLBNCH", "GPLBUSER", "bench-pw", "GPLBNET"};
constexpr const char* kPlan = "BENCH.PLAN.BIG";
constexpr int kDisplay = 1303, kEntries = 5579, kDetails = 6171, kLimitSeconds = 600;

// `n` inventories, each after the one before.
void write_profile(const fs::path& file, int n) {
  std::ofstream out(file);
  out << "GLOBAL NAME: " << kPlan << "\nDESCRIPTION: " << n << " inventories\n";
  for (int i = 1; i <= n; ++i) {
    out << "ENTRY:\nID: E" << i << "\nFUNCTION: INV\n";
    if (i > 1) out << "CONDITION: ET(E" << i - 1 << ") <= WARNING\n";
  }
}

double straight(int n) {
  CO_CTX ctx = co_init_task("gplnbench", 0, 1);
  check(ctx != nullptr, "task start");
  uint8_t session[8] = {};
  co::bytes::store32le(session, gui_bench::open_session(ctx, kServer));
  dc_glob glob{};
  co_dot_to_glob(ctx, &glob, kPlan);
  pln_summary plan{};
  const auto start = Clock::now();
  const uint16_t rc = uc_read_pln(ctx, &glob, session, &plan, nullptr, nullptr, 0, 100);
  const double took = seconds_since(start);
  check(rc == 0 && plan.entry_count == n, "uc_read_pln of the plan");
  uc_clear_pln(ctx, &plan);
  coi_term_task(ctx, 0);
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = static_cast<int>(args.number(0, 500));
  const fs::path dir = gui_bench::make_server("gui_plan_editor_bench", kServer);
  std::ofstream(dir / "qlon.cfg", std::ios::app) << "PLAN FEATURE: Y\n";
  const fs::path prof = dir / "big.pln";
  write_profile(prof, n);
  ::setenv("KVXUSER", kServer.user, 1);
  ::setenv("KVXPASSWORD", kServer.password, 1);
  check(gui_bench::run(dir, gui_bench::bin() + "/kvxqlonrun " + (dir / "qlon.out").string() + " ADDPLN " +
                                prof.string()) == 0,
        "qlon ADDPLN");

  gui_bench::Gui window(dir, kServer, "CAT");
  kvxtest::GuiProcess& gui = window.process();
  window.logon();
  check(!kvxtest::wait_frame(gui, kvxtest::kTopFrame, "Catalog").isNull(), "the catalog window");
  const auto listed = [&] { return gui_bench::shown(gui, kvxtest::kTopFrame, 4000, 0); };
  check(gui_bench::until(listed, Clock::now(), kLimitSeconds,
                         [](const gui_bench::Shown& s) { return !s.rows.empty() && s.rows[0] == kPlan; }) >= 0,
        "the plan's row");
  check(gui.act("click 1000 4000 0"), "the plan's row chosen");
  const auto start = Clock::now();
  check(gui.act("menu 1000 " + std::to_string(kDetails)), "Details...");
  const double editor = gui_bench::until([&] { return gui_bench::shown(gui, kDisplay, kEntries, 0); }, start,
                                         kLimitSeconds, [](const gui_bench::Shown& s) { return !s.rows.empty(); });
  window.end();
  check(editor >= 0, "the editor with the plan's entries");
  const double direct = straight(n);

  std::printf("plan of %d entries: opened into the editor %.3f s, uc_read_pln %.3f s, ratio %.2f\n", n, editor,
              direct, editor / direct);
  fs::remove_all(dir);
  return 0;
}
