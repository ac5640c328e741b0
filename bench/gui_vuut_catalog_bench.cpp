// The GUI utility library's list box over a large catalog, as a user of a
// secondary GUI program meets it: kvxvuutdemo's base window (--catalog)
// runs offscreen with its UI test port against one server installation
// whose catalog this program fills straight. Timed: from the logon to the
// first rows shown (the list box shows the catalog once every 'LC' block
// is in), and from End to the last entry shown; beside them the same 'LC'
// blocks (179 entries each, the list opened, then read to its end) straight
// through rb_api in this program's own task (the session opened before
// the clock starts). Printed: each time and the ratios.
//
//   bench/gui_vuut_catalog_bench [entries]      (65,000 by default, at most
//                                                65,535: the list's count is
//                                                16 bits)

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
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/gui_logon.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using gui_bench::Shown;

const gui_bench::Server kServer{"GVUBNCH", "GVUUSER", "bench-pw", "GVUNET"};
constexpr int kFrame = 200, kList = 102;
// The library's list block: 179 entries after the head.
constexpr int kPerBlock = 179;
constexpr uint16_t kBlockLen = RB_LIST_CAT_HEAD + kPerBlock * sizeof(short_cat_entry);
constexpr uint16_t kMoreData = 0x2007;
constexpr int kLimitSeconds = 600, kEndLimitSeconds = 60;

std::string entry_name(int i) { return "BENCH.V" + std::to_string(100000 + i) + ".REF"; }

// In transactions of a thousand: set-up, not measured.
void fill_catalog(CO_CTX ctx, int n) {
  for (int i = 0; i < n; i += 1000)
    check(catalog_fill::put_entries(ctx, std::min(1000, n - i), [i](int k) { return entry_name(i + k); }, "bench") == 0,
          "the catalog's entries");
}

// Every entry through rb_api as the library asks for them: seconds, and
// the count the blocks carried.
double straight(CO_CTX ctx, int& listed) {
  const uint32_t session = gui_bench::open_session(ctx, kServer);
  const auto start = Clock::now();
  Bytes b = gui_bench::block(RB_LIST_CAT, kBlockLen, session);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, MODE_FIRST);
  dc_glob all{};
  co_dot_to_glob(ctx, &all, "*");
  std::memcpy(b.data() + RB_LC_GLOB, &all, sizeof all);
  bytes::store16le(b.data() + RB_LC_VIEW, VIEW_ALL);
  bytes::store16le(b.data() + RB_LC_NUM, kPerBlock);
  bytes::store16le(b.data() + RB_LC_ENTRY_LEN, sizeof(short_cat_entry));
  uint16_t rc = rb_api(ctx, b.data());
  check(rc == 0 || rc == kMoreData, "the list's first block");
  const int total = bytes::load16le(b.data() + RB_LC_TOTAL);
  std::vector<short_cat_entry> entries;
  entries.reserve(static_cast<size_t>(total));
  for (;;) {
    const int in_block = bytes::load16le(b.data() + RB_LC_NUM);
    const auto* first = reinterpret_cast<const short_cat_entry*>(b.data() + RB_LIST_CAT_HEAD);
    entries.insert(entries.end(), first, first + in_block);
    if (static_cast<int>(entries.size()) >= total || in_block == 0) break;
    // After the last entry read, as the library asks.
    std::memcpy(b.data() + RB_LC_GLOB, &entries.back().glob, sizeof entries.back().glob);
    bytes::store16le(b.data() + RB_LC_INDEX, 1);
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, MODE_NEXT);
    bytes::store16le(b.data() + RB_LC_NUM, kPerBlock);
    rc = rb_api(ctx, b.data());
    check(rc == 0 || rc == kMoreData, "a next block");
  }
  listed = static_cast<int>(entries.size());
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = std::clamp(static_cast<int>(args.number(0, 65000)), 2 * kPerBlock, 65535);
  const fs::path dir = gui_bench::make_server("gui_vuut_catalog_bench", kServer);
  CO_CTX ctx = co_init_task("gvubench", 0, 1);
  check(ctx != nullptr, "task start");
  fill_catalog(ctx, n);
  const std::string last = entry_name(n - 1);

  kvxtest::gui_environment();
  kvxtest::GuiProcess gui;
  std::string error;
  // The first text column: the icon column comes first.
  const auto show = [&] { return gui_bench::shown(gui, kFrame, kList, 1); };
  if (!kvxtest::gui_secondary_to_logon(gui, gui_bench::bin() + "/kvxvuutdemo", {"--catalog", "multi"}, error,
                                       (dir / "kvxvuutdemo.out").string()))
    die(error);
  // From the logon's OK: the list is read before its window opens.
  const auto logon = Clock::now();
  if (!kvxtest::gui_secondary_logon(gui, kServer.user, kServer.password, "", error)) die(error);
  Shown first;
  const double gui_first =
      gui_bench::until(show, logon, kLimitSeconds, [&](const Shown& s) { return !(first = s).rows.empty(); });
  check(gui_first >= 0, "the first rows shown");
  // The list box holds every row its source read: End shows the last one
  // held at the bottom of the view.
  const auto end = Clock::now();
  check(gui.act("key 200 102 End"), "End");
  const double gui_end = gui_bench::until(show, end, kEndLimitSeconds, [&](const Shown& s) {
    return !s.rows.empty() && s.rows.back() == first.rows.back() && s.top > 0;
  });
  gui.end();
  // What the demo's 'LC' reading gave ("catalog <count> rc <rc>").
  std::ifstream out(dir / "kvxvuutdemo.out");
  std::string listedLine;
  for (std::string line; std::getline(out, line);)
    if (line.rfind("catalog ", 0) == 0) listedLine = line;

  int listed = 0;
  const double direct = straight(ctx, listed);
  std::printf("catalog of %d entries: first rows %.3f s after the logon, 'LC' straight %.3f s (%d entries), ratio %.2f\n",
              n, gui_first, direct, listed, gui_first / direct);
  std::printf("the list box's reading: %s\n", listedLine.c_str());
  if (first.rows.back() != last)
    std::printf("the list ends at %s, not at the last entry %s\n", first.rows.back().c_str(), last.c_str());
  if (gui_end < 0)
    std::printf("End: the list's last row was not shown within %d s\n", kEndLimitSeconds);
  else
    std::printf("End: the last entry shown %.3f s after the key, against the whole list straight %.3f s, ratio %.2f\n",
                gui_end, direct, gui_end / direct);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
