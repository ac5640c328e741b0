// The catalog window of qlongui over a large catalog, as a user meets it:
// the program runs offscreen with its UI test port, its blocks carried by
// the request executor kvxgiexec, against one server installation whose
// catalog this program fills straight. Timed: from Logon to the first rows
// shown, and from End to the last entry shown; beside them the same 'LC'
// blocks straight through rb_api in this program's own task (the list
// opened, read until its build is complete and rows come; then the read
// anchored on the last row known with the offset to the end, and the
// buffer before it). Printed: each time and the ratios, End also against
// the floor that the window's idle processing sets.
//
//   bench/gui_catalog_bench [entries]      (65,000 by default)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/db/db_api.h"
#include "mora/db/db_catalog.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/ui_driver.h"
#include "ui/requests/gi_rbcat.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using gui_bench::block;

const gui_bench::Server kServer{"GCATBNCH", "GCATUSER", "bench-pw", "GCATNET"};
constexpr const char* kTitle = "Catalog";
constexpr int kList = 4000;
// The window's status view and its entries a buffer (ui/catalog/mrxgicat.h).
constexpr uint16_t kView = 192;
constexpr int kPerRead = (gui_bench::kCatalogReadLen - RB_LIST_CAT_HEAD) / sizeof(short_cat_entry);
constexpr int kLimitSeconds = 600, kEndLimitSeconds = 60;
// The window reads from its idle processing, one request a step and at most
// a step every 250 ms: End takes the read at the last row and then the
// buffer before it, two steps, the first one a tick after the key.
constexpr double kIdleStepSeconds = 0.250;
constexpr int kEndSteps = 2;

std::string entry_name(int i) { return "BENCH.F" + std::to_string(100000 + i) + ".REF"; }

// The catalog's entries, in transactions of a thousand rather than each
// written, and flushed, on its own: set-up, not measured.
void fill_catalog(CO_CTX ctx, int n) {
  constexpr int kPerTransaction = 1000;
  for (int i = 0; i < n;) {
    check(db_start_trans(ctx, DB_CAT) == 0, "a catalog transaction");
    for (const int end = std::min(n, i + kPerTransaction); i < end; ++i) {
      auto e = std::make_unique<cat_entry>();
      check(co_dot_to_glob(ctx, &e->glob, entry_name(i).c_str()) == 0, "a catalog name");
      e->subtree = co_find_subtree(ctx, &e->glob);
      std::strcpy(e->description, "bench entry");
      e->cf_flags = CAT_CF_AUTH_DEFAULT;
      const void* key = &e->glob;
      check(db_put(ctx, DB_CAT, 1, &key, e.get(), sizeof *e) == 0, "a catalog entry");
    }
    check(db_commit(ctx, DB_CAT) == 0, "the catalog transaction's commit");
  }
}

// ---- the window ----------------------------------------------------------------

using gui_bench::Shown;

Shown shown(kvxtest::GuiProcess& gui) { return gui_bench::shown(gui, kvxtest::kTopFrame, kList, 0); }

// Seconds until `pred` holds of what the window shows, asked every 10 ms;
// negative when it did not within the limit.
template <typename Pred>
double until(kvxtest::GuiProcess& gui, Clock::time_point start, int seconds, Pred pred) {
  const auto limit = start + std::chrono::seconds(seconds);
  while (Clock::now() < limit) {
    if (pred(shown(gui))) return seconds_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = std::max(2 * kPerRead, static_cast<int>(args.number(0, 65000)));
  const fs::path dir = gui_bench::make_server("gui_catalog_bench", kServer);
  CO_CTX ctx = co_init_task("gcatbench", 0, 1);
  check(ctx != nullptr, "task start");
  fill_catalog(ctx, n);
  const std::string last = entry_name(n - 1);

  gui_bench::Gui window(dir, kServer, "CAT");
  kvxtest::GuiProcess& gui = window.process();
  const auto logon = Clock::now();
  window.logon();
  const double gui_first = until(gui, logon, kLimitSeconds, [](const Shown& s) { return !s.rows.empty(); });
  check(gui_first >= 0, "the first rows shown");
  const auto end = Clock::now();
  check(gui.act("key 1000 " + std::to_string(kList) + " End"), "End");
  const double gui_end =
      until(gui, end, kEndLimitSeconds, [&](const Shown& s) { return !s.rows.empty() && s.rows.back() == last && s.top > 0; });
  window.end();

  const gui_bench::StraightTimes direct =
      gui_bench::straight_catalog(ctx, kServer, n, sizeof(short_cat_entry), kView, kLimitSeconds);
  gui_bench::print_catalog_figures(n, "Logon", gui_first, direct, last, gui_end, kEndLimitSeconds, kEndSteps, "idle",
                                   kIdleStepSeconds);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
