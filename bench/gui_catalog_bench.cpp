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
#include "ui/program/requests/gi_rbcat.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using gui_bench::block;

const gui_bench::Server kServer{"GCATBNCH", "GCATUSER", "bench-pw", "GCATNET"};
constexpr const char* kTitle = "Catalog";
constexpr int kList = 4000;
// The window's reads (ui/catalog/mrxgicat.h): the opening block and a buffer.
constexpr uint16_t kOpenLen = 2660, kReadLen = 29696, kView = 192;
constexpr int kPerRead = (kReadLen - RB_LIST_CAT_HEAD) / sizeof(short_cat_entry);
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

// ---- the straight road ------------------------------------------------------

// A read of the open list `list`, `offset` entries from `name` (the
// list's start when empty): its code.
uint16_t read_at(CO_CTX ctx, uint32_t session, uint32_t list, const std::string& name, int offset, Bytes& b) {
  b = block(RB_LIST_CAT, kReadLen, session);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, MODE_NEXT);
  bytes::store32le(b.data() + RB_OFF_ANCHOR, list);
  dc_glob at{};
  if (!name.empty()) co_dot_to_glob(ctx, &at, name.c_str());
  std::memcpy(b.data() + RB_LC_GLOB, &at, sizeof at);
  bytes::store16le(b.data() + RB_LC_INDEX, static_cast<uint16_t>(static_cast<int16_t>(offset)));
  bytes::store16le(b.data() + RB_LC_VIEW, kView);
  bytes::store16le(b.data() + RB_LC_NUM, kPerRead);
  bytes::store16le(b.data() + RB_LC_ENTRY_LEN, sizeof(short_cat_entry));
  return rb_api(ctx, b.data());
}

std::string dotted_at(CO_CTX ctx, const Bytes& b, int i) {
  char text[DC_GLOB_DOT_MAX + 1] = {};
  const auto* e = reinterpret_cast<const short_cat_entry*>(b.data() + RB_LIST_CAT_HEAD + size_t(i) * sizeof(short_cat_entry));
  return co_glob_to_dot(ctx, text, &e->glob);
}

struct StraightTimes {
  double first_rows, end;
  int end_offset;    // of the read at the end, from the first buffer's last row
  std::string last;  // the entry it gave
};

StraightTimes straight(CO_CTX ctx, int n) {
  const uint32_t session = gui_bench::open_session(ctx, kServer);
  auto start = Clock::now();
  Bytes open = block(RB_LIST_CAT, kOpenLen, session);
  bytes::store16le(open.data() + RB_OFF_LIST_FLAGS, MODE_FIRST | MODE_ASYNC);
  dc_glob all{};
  co_dot_to_glob(ctx, &all, "*");
  std::memcpy(open.data() + RB_LC_GLOB, &all, sizeof all);
  bytes::store16le(open.data() + RB_LC_VIEW, kView);
  bytes::store16le(open.data() + RB_LC_NUM, 1);
  bytes::store16le(open.data() + RB_LC_ENTRY_LEN, sizeof(short_cat_entry));
  bytes::store32le(open.data() + RB_LC_WAIT, 5000);
  check(rb_api(ctx, open.data()) == 0, "the list's opening");
  const uint32_t list = bytes::load32le(open.data() + RB_OFF_ANCHOR);
  Bytes b;
  for (const auto limit = Clock::now() + std::chrono::seconds(kLimitSeconds);;) {
    check(read_at(ctx, session, list, "", 0, b) == 0, "the first read");
    if (bytes::load16le(b.data() + RB_OFF_LIST_STATUS) == 1 && bytes::load16le(b.data() + RB_LC_NUM) > 0) break;
    check(Clock::now() < limit, "the list's build");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int known_last = bytes::load16le(b.data() + RB_LC_NUM) - 1;
  StraightTimes t{seconds_since(start), 0, n - 1 - known_last, {}};
  const std::string anchor = dotted_at(ctx, b, known_last);
  start = Clock::now();
  // The read's offset is a signed 16-bit field: farther than that, the
  // window hops from entry to entry, and so does this side.
  std::string from = anchor;
  int offset = t.end_offset;
  for (; offset > INT16_MAX; offset -= INT16_MAX) {
    check(read_at(ctx, session, list, from, INT16_MAX, b) == 0 && bytes::load16le(b.data() + RB_LC_NUM) > 0, "a hop");
    from = dotted_at(ctx, b, 0);
  }
  check(read_at(ctx, session, list, from, offset, b) == 0, "the read at the end");
  if (bytes::load16le(b.data() + RB_LC_NUM) > 0) t.last = dotted_at(ctx, b, 0);
  check(read_at(ctx, session, list, t.last, -kPerRead, b) == 0, "the read before the end");
  t.end = seconds_since(start);
  return t;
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

  const StraightTimes direct = straight(ctx, n);
  std::printf("catalog of %d entries: first rows %.3f s after Logon, 'LC' straight %.3f s, ratio %.2f\n", n, gui_first,
              direct.first_rows, gui_first / direct.first_rows);
  if (direct.last != last)
    std::printf("End: the read at offset %d gave %s, not the last entry %s\n", direct.end_offset,
                direct.last.empty() ? "nothing" : direct.last.c_str(), last.c_str());
  if (gui_end < 0)
    std::printf("End: the last entry %s was not shown within %d s; 'LC' straight %.3f s\n", last.c_str(),
                kEndLimitSeconds, direct.end);
  else
    std::printf("End: the last entry shown %.3f s after the key, 'LC' straight %.3f s, ratio %.2f; "
                "floor of %d idle steps %.3f s, ratio %.2f\n",
                gui_end, direct.end, gui_end / direct.end, kEndSteps, kEndSteps * kIdleStepSeconds,
                gui_end / (kEndSteps * kIdleStepSeconds));
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
