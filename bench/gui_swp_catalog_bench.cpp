// qlongipr's catalog browser over a large catalog, as a packager meets it:
// the program runs offscreen with its UI test port on one server
// installation whose catalog this program fills straight, its settings
// listing every entry. Timed: from Open catalog to the first rows shown,
// and from End to the last entry shown; beside them the same 'LC' blocks
// (168-byte entries) straight through rb_api in this program's own task.
// Printed: each time and the ratios, End also against the floor that the
// browser's 3-second timer sets (the read at the end comes with the
// timer's next step, at most a tick after the key).
//
//   bench/gui_swp_catalog_bench [entries]      (65,000 by default)

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/task.h"
#include "platform/corbel/iprofile.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_logon.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

const gui_bench::Server kServer{"SWPCBNCH", "SWPCUSER", "bench-pw", "SWPCNET"};
constexpr int kCatalog = 101, kList = 102, kNameColumn = 2;
constexpr uint16_t kSlot = 168, kViewAll = 192;
constexpr int kLimitSeconds = 600, kEndLimitSeconds = 60;
constexpr double kTickSeconds = 3.0;
constexpr int kEndSteps = 1;

std::string entry_name(int i) { return "BENCH.F" + std::to_string(100000 + i) + ".REF"; }

// In transactions of a thousand: set-up, not measured.
void fill_catalog(CO_CTX ctx, int n) {
  constexpr int kPerTransaction = 1000;
  for (int first = 0; first < n; first += kPerTransaction) {
    const int count = std::min(kPerTransaction, n - first);
    check(catalog_fill::put_entries(ctx, count, [first](int i) { return entry_name(first + i); }, "bench entry") == 0,
          "the catalog's entries");
  }
}

// Every entry, whatever its CM status: each key (one missing would fail
// the whole read).
void list_every_entry() {
  corbel::IProfile p("CATALOG.INI", "BaseWindow");
  for (const char* key : {"InfoAreaState", "IsMinimized", "IsMaximized"}) p.addOrReplaceElementWithKey(key, 0);
  p.addOrReplaceElementWithKey("LastLeft", 320);
  p.addOrReplaceElementWithKey("LastRight", 1000);
  p.addOrReplaceElementWithKey("LastBottom", 100);
  p.addOrReplaceElementWithKey("LastTop", 700);
  p.addOrReplaceElementWithKey("CmsAll", 1);
  p.addOrReplaceElementWithKey("GfnShowing", 1);
  p.addOrReplaceElementWithKey("CurrentView", kViewAll);
  p.addOrReplaceElementWithKey("GfnFilter", "*");
}

gui_bench::Shown shown(kvxtest::GuiProcess& gui) { return gui_bench::shown(gui, kCatalog, kList, kNameColumn); }

void await(kvxtest::GuiProcess& gui, const std::string& words) {
  kvxtest::GuiWant want;
  std::string error;
  if (!kvxtest::GuiWant::parse(words, want, error) || !gui.await(want, 60, error)) die(words + ": " + error);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = std::max(1000, static_cast<int>(args.number(0, 65000)));
  const fs::path dir = gui_bench::make_server("gui_swp_catalog_bench", kServer);
  CO_CTX ctx = co_init_task("swpcbench", 0, 1);
  check(ctx != nullptr, "task start");
  fill_catalog(ctx, n);
  list_every_entry();
  const std::string last = entry_name(n - 1);

  kvxtest::gui_environment();
  kvxtest::GuiProcess gui;
  std::string error;
  if (!gui.start(gui_bench::bin() + "/qlongipr", {"NOLOGO"}, error, (dir / "qlongipr.out").string())) die(error);
  await(gui, "window 21000");
  if (!kvxtest::gui_secondary_logon(gui, kServer.user, kServer.password, "", error)) die("the logon: " + error);
  await(gui, "window 15000");
  const auto open = Clock::now();
  check(gui.act("menu 15000 15038"), "Open catalog");
  const double gui_first = gui_bench::until([&] { return shown(gui); }, open, kLimitSeconds,
                                            [](const gui_bench::Shown& s) { return !s.rows.empty(); });
  check(gui_first >= 0, "the first rows shown");
  const auto end = Clock::now();
  check(gui.act("key 101 102 End"), "End");
  const double gui_end = gui_bench::until([&] { return shown(gui); }, end, kEndLimitSeconds, [&](const gui_bench::Shown& s) {
    return !s.rows.empty() && s.rows.back() == last && s.top > 0;
  });
  gui.end();

  const gui_bench::StraightTimes direct = gui_bench::straight_catalog(ctx, kServer, n, kSlot, kViewAll, kLimitSeconds);
  gui_bench::print_catalog_figures(n, "Open catalog", gui_first, direct, last, gui_end, kEndLimitSeconds, kEndSteps,
                                   "timer", kTickSeconds);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
