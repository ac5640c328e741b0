// Open... of one request addressed to 4,000 targets in qlongui's request
// window, as a user meets it: the program runs offscreen with its UI test
// port, its blocks carried by the request executor kvxgiexec, against one
// server installation whose request handler database holds the install
// with its 4,000 target records (written straight into the database, one
// domain). Timed: from "&Open..." of the request's row until the
// open-target dialog shows its last row; beside it the same 'LS' list of
// that request's target records straight through rb_api in this program's
// own task. The dialog also reads the request's function record for its
// status and correlator, which the straight list does not. Printed: both
// times and their ratio.
//
//   bench/gui_request_targets_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "bench/rh_bench.h"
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

const gui_bench::Server kServer{"GTRGBNCH", "GTRGUSER", "bench-pw", "GTRGNET"};
constexpr uint32_t kTargets = 4000, kSeq = 1;
constexpr int kLimitSeconds = 300;
constexpr int kList = 4000, kOpen = 6886, kTargetsDialog = 1370, kTargetsList = 5579;
constexpr uint16_t kBlockLen = 0x7400, kTargetLen = 2092, kTargetKind = 21, kPerAnswer = 25408 / kTargetLen;

// The targets, and the install to them as the processing task leaves it
// (set-up, not measured).
void put_request(CO_CTX ctx) {
  rq_tree::Tree t{kServer.user, kServer.name, kSeq, 1, 33, 1, {{"", 33, {}, {}}}, {}};
  for (uint32_t i = 0; i < kTargets; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "T%05u", i);
    // Clients of other servers: the local-target maximum does not count them.
    rh_bench::put_target(ctx, name, DB_CLIENT, DB_TARGET_PUSH);
    t.functions[0].targets.push_back({kServer.name, name, 33});
  }
  check(db_start_trans(ctx, DB_RQR) == 0, "db_start_trans");
  check(rq_tree::put_tree(ctx, t) == 0, "put_tree");
  check(db_commit(ctx, DB_RQR) == 0, "db_commit");
}

// The request's target records by 'LS', selected as the dialog selects
// them: how many came.
uint32_t read_targets(CO_CTX ctx, uint32_t session) {
  Bytes b = gui_bench::block(RB_LIST_ENTRIES, kBlockLen, session);
  uint8_t* f = b.data() + RB_LS_SELECT;
  std::snprintf(reinterpret_cast<char*>(f), 16, "%s", kServer.user);
  std::snprintf(reinterpret_cast<char*>(f + 16), 64, "%s", kServer.name);
  bytes::store32le(f + 80, kSeq);
  bytes::store16le(f + 84, 0xFFFF);
  for (size_t field : {88, 104, 168, 258, 514}) f[field] = '*';
  for (size_t end : {232, 240}) bytes::store32le(f + end + 4, 0xFFFFFFFF);
  bytes::store16le(b.data() + RB_LS_TYPE, kTargetKind);
  bytes::store16le(b.data() + RB_LS_ENTRY_LEN, kTargetLen);
  return gui_bench::list_all(ctx, b, kPerAnswer);
}

size_t rows_of(const Json& dump, int frame, int list) {
  for (const Json& w : dump["windows"].items())
    if (w["id"].asInt() == frame && w["visible"].asBool()) return w["controls"].withId(list)["rows"].size();
  return 0;
}

}  // namespace

int main() {
  const fs::path dir = gui_bench::make_server("gui_request_targets_bench", kServer);
  // Room in the shared target table for the request's targets.
  std::ofstream(dir / "qlon.cfg", std::ios::app) << "MAX TARGETS: " << kTargets + 100 << "\n";
  CO_CTX ctx = co_init_task("gtrgbench", 0, 1);
  check(ctx != nullptr, "task start");
  put_request(ctx);
  const uint32_t session = gui_bench::open_session(ctx, kServer);
  auto start = Clock::now();
  const uint32_t listed = read_targets(ctx, session);
  if (listed != kTargets) die("the straight list: " + std::to_string(listed) + " targets");
  const double straight = seconds_since(start);

  gui_bench::Gui window(dir, kServer, "REQ");
  kvxtest::GuiProcess& gui = window.process();
  window.logon();
  const auto shown = [&] { return gui.dump(); };
  check(gui_bench::until(shown, Clock::now(), kLimitSeconds,
                         [](const Json& d) { return rows_of(d, kvxtest::kTopFrame, kList) == 1; }) >= 0,
        "the request's row");
  check(gui.act("click 1000 4000 0"), "the row chosen");
  start = Clock::now();
  check(gui.act("menu 1000 " + std::to_string(kOpen)), "Open...");
  const double opened = gui_bench::until(shown, start, kLimitSeconds, [](const Json& d) {
    return rows_of(d, kTargetsDialog, kTargetsList) == kTargets;
  });
  window.end();
  if (opened < 0)
    std::printf("Open...: the %u targets were not shown within %d s; 'LS' straight %.3f s\n", kTargets, kLimitSeconds,
                straight);
  else
    std::printf("Open... of a request to %u targets: the last row shown %.3f s after it, 'LS' straight %.3f s, "
                "ratio %.2f\n",
                kTargets, opened, straight, opened / straight);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
