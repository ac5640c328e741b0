// Find... of qlongui's install dialog over 10,000 catalogued procedures, as
// a user meets it: the program runs offscreen with its UI test port, its
// blocks carried by the request executor kvxgiexec, against one server
// installation whose catalog this program writes straight (a change file
// and the procedures). The catalog window's change file is chosen,
// Selected > Install... opens the dialog. Timed: from Find... to the
// global-name selection's list showing every procedure; beside it the same
// 'LC' pages (179 procedures each, each going on from the last entry of
// the one before) straight through rb_api in this program's task. Printed:
// both times and their ratio.
//
//   bench/gui_find_bench [procedures]      (10,000 by default)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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
#include "tests/support/catalog_fill.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using kvxtest::Json;

const gui_bench::Server kServer{"GFNDBNCH", "GFNDUSER", "bench-pw", "GFNDNET"};
constexpr const char* kChangeFile = "AAA.BENCH.REF.1";  // first in the catalog window
constexpr uint32_t kSoftware = 0x10300000, kProcedure = 0x10500000;
constexpr int kLimitSeconds = 300;
constexpr int kCatalogList = 4000, kInstall = 6209, kDialog = 1023, kFind = 4223, kSelect = 1308, kNames = 5585;
// The selection's pages, as rbapi_list_cat_n sends them.
constexpr uint16_t kListLen = 29552, kPerRead = 179, kView = 192;

std::string procedure_name(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "BENCH.P%05d", i);
  return name;
}

// ---- the straight road ------------------------------------------------------

// Seconds for the pages of `n` procedures; false in `whole` when fewer came.
double straight(CO_CTX ctx, uint32_t session, int n, bool& whole) {
  Bytes b = gui_bench::block(RB_LIST_CAT, kListLen, session);
  const auto start = Clock::now();
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, MODE_FIRST);
  dc_glob all{};
  co_dot_to_glob(ctx, &all, "*");
  std::memcpy(b.data() + RB_LC_GLOB, &all, sizeof all);
  bytes::store16le(b.data() + RB_LC_VIEW, kView);
  bytes::store32le(b.data() + RB_LC_CLASS, kProcedure);
  bytes::store16le(b.data() + RB_LC_ENTRY_LEN, sizeof(short_cat_entry));
  int read = 0;
  for (;;) {
    bytes::store16le(b.data() + RB_LC_NUM, kPerRead);
    const uint16_t rc = rb_api(ctx, b.data());
    check(rc == 0 || rc == 0x2007, "an 'LC' page");
    const uint16_t given = bytes::load16le(b.data() + RB_LC_NUM);
    read += given;
    if (given == 0 || read >= n) break;
    const auto* last = reinterpret_cast<const short_cat_entry*>(b.data() + RB_LIST_CAT_HEAD) + (given - 1);
    std::memmove(b.data() + RB_LC_GLOB, &last->glob, sizeof last->glob);
    bytes::store16le(b.data() + RB_LC_INDEX, 1);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, MODE_NEXT);
  }
  const double seconds = seconds_since(start);
  whole = read == n;
  return seconds;
}

// ---- the window ----------------------------------------------------------------

size_t catalog_rows(kvxtest::GuiProcess& gui) {
  return gui_bench::shown(gui, kvxtest::kTopFrame, kCatalogList, 0).rows.size();
}
std::vector<std::string> offered(kvxtest::GuiProcess& gui) {
  return gui.dump()["windows"].withId(kSelect)["controls"].withId(kNames)["lines"].strings();
}

// The install dialog over the change file; then the seconds from Find...
// to its list's `n` names, the last one checked.
double through_find(kvxtest::GuiProcess& gui, int n) {
  check(gui_bench::until([&] { return catalog_rows(gui); }, Clock::now(), kLimitSeconds,
                         [](size_t rows) { return rows > 0; }) >= 0,
        "the catalog's rows");
  check(gui.act("click 1000 " + std::to_string(kCatalogList) + " 0"), "the change file's choice");
  check(gui.act("menu 1000 " + std::to_string(kInstall)), "Install...");
  check(gui_bench::until([&] { return gui.dump()["windows"].withId(kDialog)["visible"].asBool(); }, Clock::now(),
                         kLimitSeconds, [](bool shown) { return shown; }) >= 0,
        "the install dialog");
  const auto start = Clock::now();
  check(gui.act("click " + std::to_string(kDialog) + " " + std::to_string(kFind)), "Find...");
  std::vector<std::string> names;
  const auto listed = [&] {
    names = offered(gui);
    return names.size();
  };
  const double seconds =
      gui_bench::until(listed, start, kLimitSeconds, [n](size_t shown) { return shown >= static_cast<size_t>(n); });
  if (seconds >= 0) check(names.back() == procedure_name(n - 1), "the last procedure listed");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = std::max(2 * int{kPerRead}, static_cast<int>(args.number(0, 10000)));
  const fs::path dir = gui_bench::make_server("gui_find_bench", kServer);
  // The selection lists MAX TARGETS names at most.
  std::ofstream(dir / "qlon.cfg", std::ios::app) << "MAX TARGETS: " << n + 100 << "\n";
  CO_CTX ctx = co_init_task("gfndbench", 0, 1);
  check(ctx != nullptr, "task start");
  check(catalog_fill::put_entry(ctx, kChangeFile, "bench change file", kSoftware) == 0, "the change file");
  check(catalog_fill::put_entries(ctx, n, procedure_name, "bench procedure", kProcedure) == 0, "the procedures");
  bool whole = false;
  const double direct = straight(ctx, gui_bench::open_session(ctx, kServer), n, whole);
  check(whole, "every procedure read straight");

  gui_bench::Gui window(dir, kServer, "CAT");
  window.logon();
  const double find = through_find(window.process(), n);
  const std::string shown = kvxtest::shown_summary(window.process().dump());
  window.end();
  if (find < 0)
    std::printf("Find...: %d procedures were not listed within %d s (shown: %s); 'LC' straight %.3f s\n", n,
                kLimitSeconds, shown.c_str(), direct);
  else
    std::printf("Find... over %d procedures: the selection's list filled %.3f s after the button, 'LC' straight "
                "%.3f s, ratio %.2f\n",
                n, find, direct, find / direct);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
