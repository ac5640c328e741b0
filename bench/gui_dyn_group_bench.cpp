// View... of qlongui's dynamic group dialog over a rule that selects 5,000
// of 10,000 targets, as a user meets it: the program runs offscreen with its
// UI test port, its blocks carried by the request executor kvxgiexec,
// against one server installation whose 10,000 targets are written straight
// into the database, every second one with the hardware parameter the rule
// names. The rule is typed into the rule editor through Filter... and
// Define... (not measured). Timed: from View... until the view shows its
// 5,000th line; beside it the same 'LS' list of targets with that rule
// straight through rb_api in this program's own task. Printed: both times
// and their ratio.
//
//   bench/gui_dyn_group_bench
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using kvxtest::Json;

const gui_bench::Server kServer{"GDYNBNCH", "GDYNUSER", "bench-pw", "GDYNNET"};
constexpr uint32_t kTargets = 10000, kSelected = kTargets / 2;
constexpr int kLimitSeconds = 300;
constexpr int kGroup = 308, kView = 309, kFilters = 301, kEditor = 310, kViewList = 4477;
constexpr const char* kRule = " THW.HALF = 1 ";
// The list block and record length the GUI's target list asks with.
constexpr uint16_t kBlockLen = 0x7400, kTargetLen = sizeof(TRG_CNTL),
                   kPerAnswer = (kBlockLen - RB_LS_ENTRIES) / kTargetLen;

// Every second target holds HALF = 1 (set-up, not measured).
void put_targets(CO_CTX ctx) {
  for (uint32_t i = 0; i < kTargets; ++i) {
    auto t = std::make_unique<DB_TARGET_CONFIG>();
    std::snprintf(t->fixed.target_name, sizeof t->fixed.target_name, "T%05u", i);
    t->fixed.type = DB_CLIENT | DB_TARGET_REMOTE;
    t->fixed.mode = DB_TARGET_PUSH;
    bytes::field_put(t->hw[0].name, "HALF");
    bytes::field_put(t->hw[0].value, i % 2 == 0 ? "1" : "0");
    t->num_hw = 1;
    const char* key = t->fixed.target_name;
    check(db_put(ctx, DB_TRG, 1, &key, t.get(), sizeof *t) == 0, "db_put");
  }
}

// The targets the rule selects, by 'LS' with the filter the dialog's View...
// sends: how many came.
uint32_t read_selected(CO_CTX ctx, uint32_t session) {
  Bytes b = gui_bench::block(RB_LIST_ENTRIES, kBlockLen, session);
  b[RB_LS_SELECT] = '*';
  bytes::field_put(reinterpret_cast<char*>(b.data() + RB_LS_RULE), RB_LS_RULE_LEN, kRule);
  bytes::store16le(b.data() + RB_LS_TYPE, DB_TRG);
  bytes::store16le(b.data() + RB_LS_ENTRY_LEN, kTargetLen);
  return gui_bench::list_all(ctx, b, kPerAnswer);
}

size_t lines_of(const Json& dump, int frame, int list) {
  for (const Json& w : dump["windows"].items())
    if (w["id"].asInt() == frame && w["visible"].asBool()) return w["controls"].withId(list)["lines"].size();
  return 0;
}

bool frame_shown(kvxtest::GuiProcess& gui, int frame) {
  return gui_bench::until([&] { return gui.dump(); }, Clock::now(), kLimitSeconds, [&](const Json& d) {
           return kvxtest::shown_frame(d, frame) != nullptr;
         }) >= 0;
}

void act(kvxtest::GuiProcess& gui, const std::string& request) { check(gui.act(request), request.c_str()); }

// Filter..., Use rules, Define..., the rule typed and added, both OK.
void enter_rule(kvxtest::GuiProcess& gui) {
  act(gui, "click 308 4472");
  check(frame_shown(gui, kFilters), "the filter dialog");
  // Use rules, unless the targets window's filter has it on already.
  const Json dump = gui.dump();
  const Json* filters = kvxtest::shown_frame(dump, kFilters);
  check(filters != nullptr, "the filter dialog's dump");
  if (!(*filters)["controls"].withId(4502)["checked"].asBool()) act(gui, "click 301 4502");
  act(gui, "click 301 4473");
  check(frame_shown(gui, kEditor), "the rule editor");
  act(gui, "select 310 4488 1");
  act(gui, "text 310 4489 HALF");
  act(gui, "text 310 4491 1");
  act(gui, "click 310 4104");
  act(gui, "click 310 4001");
  act(gui, "click 301 4001");
}

}  // namespace

int main() {
  const fs::path dir = gui_bench::make_server("gui_dyn_group_bench", kServer);
  std::ofstream(dir / "qlon.cfg", std::ios::app) << "MAX TARGETS: " << kTargets + 100 << "\n";
  CO_CTX ctx = co_init_task("gdynbench", 0, 1);
  check(ctx != nullptr, "task start");
  put_targets(ctx);
  const uint32_t session = gui_bench::open_session(ctx, kServer);
  auto start = Clock::now();
  const uint32_t listed = read_selected(ctx, session);
  if (listed != kSelected) die("the straight list: " + std::to_string(listed) + " targets");
  const double straight = seconds_since(start);

  gui_bench::Gui window(dir, kServer, "TAR");
  kvxtest::GuiProcess& gui = window.process();
  window.logon();
  act(gui, "menu 1000 6234");
  check(frame_shown(gui, kGroup), "the group dialog");
  enter_rule(gui);
  start = Clock::now();
  act(gui, "click 308 4158");
  const double viewed = gui_bench::until([&] { return gui.dump(); }, start, kLimitSeconds,
                                         [](const Json& d) { return lines_of(d, kView, kViewList) == kSelected; });
  window.end();
  if (viewed < 0)
    std::printf("View...: the %u targets were not shown within %d s; 'LS' straight %.3f s\n", kSelected,
                kLimitSeconds, straight);
  else
    std::printf("View... of a rule selecting %u of %u targets: the last line shown %.3f s after it, 'LS' straight "
                "%.3f s, ratio %.2f\n",
                kSelected, kTargets, viewed, straight, viewed / straight);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
