// Refresh now in qlongui's request window over 10,000 requests, as a user
// meets it: the program runs offscreen with its UI test port, its blocks
// carried by the request executor kvxgiexec, against one server
// installation whose request handler database holds 10,000 installs (one
// target each, written straight into the database). Timed: from Refresh
// now until the window shows its last row again; beside it the same 'LS'
// list of the request records straight through rb_api in this program's
// own task. The window also reads each request's function record for its
// object and counts, which the straight list does not. Printed: both
// times and their ratio.
//
//   bench/gui_request_bench
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rq_tree.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using kvxtest::Json;

const gui_bench::Server kServer{"GREQBNCH", "GREQUSER", "bench-pw", "GREQNET"};
constexpr uint32_t kRequests = 10000;
constexpr int kLimitSeconds = 300;
constexpr int kList = 4000, kRefreshNow = 6309;
constexpr uint16_t kBlockLen = 0x7400, kRootLen = 4224, kRoots = 17, kPerAnswer = 25408 / kRootLen;

// The installs, as the processing task leaves them, in transactions of a
// thousand trees (set-up, not measured).
void put_requests(CO_CTX ctx) {
  for (uint32_t seq = 1; seq <= kRequests;) {
    check(db_start_trans(ctx, DB_RQR) == 0, "db_start_trans");
    for (const uint32_t end = std::min(kRequests, seq + 999); seq <= end; ++seq) {
      const rq_tree::Tree t{kServer.user, kServer.name, seq, 1, 33, 1,
                            {{"", 33, {{kServer.name, kServer.name, 33}}, {}}}, {}};
      check(rq_tree::put_tree(ctx, t) == 0, "put_tree");
    }
    check(db_commit(ctx, DB_RQR) == 0, "db_commit");
  }
}

// Every request record by 'LS' with the window's selection of every
// request: how many came.
uint32_t read_list(CO_CTX ctx, uint32_t session) {
  Bytes b = gui_bench::block(RB_LIST_ENTRIES, kBlockLen, session);
  uint8_t* f = b.data() + RB_LS_SELECT;
  for (size_t field : {0, 16, 88, 104, 168, 258, 514}) f[field] = '*';
  bytes::store16le(f + 84, 0xFFFF);
  for (size_t end : {232, 240}) bytes::store32le(f + end + 4, 0xFFFFFFFF);
  bytes::store16le(b.data() + RB_LS_TYPE, kRoots);
  bytes::store16le(b.data() + RB_LS_ENTRY_LEN, kRootLen);
  return gui_bench::list_all(ctx, b, kPerAnswer);
}

size_t rows_of(const Json& dump) {
  for (const Json& w : dump["windows"].items())
    if (w["id"].asInt() == kvxtest::kTopFrame && w["visible"].asBool()) return w["controls"].withId(kList)["rows"].size();
  return 0;
}

}  // namespace

int main() {
  const fs::path dir = gui_bench::make_server("gui_request_bench", kServer);
  CO_CTX ctx = co_init_task("greqbench", 0, 1);
  check(ctx != nullptr, "task start");
  put_requests(ctx);
  const uint32_t session = gui_bench::open_session(ctx, kServer);
  auto start = Clock::now();
  const uint32_t listed = read_list(ctx, session);
  if (listed != kRequests) die("the straight list: " + std::to_string(listed) + " requests");
  const double straight = seconds_since(start);

  gui_bench::Gui window(dir, kServer, "REQ");
  kvxtest::GuiProcess& gui = window.process();
  window.logon();
  const auto shown = [&] { return gui.dump(); };
  const auto all_rows = [](const Json& d) { return rows_of(d) == kRequests; };
  check(gui_bench::until(shown, Clock::now(), kLimitSeconds, all_rows) >= 0, "the first list");
  start = Clock::now();
  check(gui.act("menu 1000 " + std::to_string(kRefreshNow)), "Refresh now");
  const double refreshed = gui_bench::until(shown, start, kLimitSeconds, all_rows);
  window.end();
  if (refreshed < 0)
    std::printf("Refresh now: the %u requests were not shown within %d s; 'LS' straight %.3f s\n", kRequests,
                kLimitSeconds, straight);
  else
    std::printf("Refresh now over %u requests: the last row shown %.3f s after it, 'LS' straight %.3f s, ratio %.2f\n",
                kRequests, refreshed, straight, refreshed / straight);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
