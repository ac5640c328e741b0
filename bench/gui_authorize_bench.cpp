// Authorize of 10 change files for 400 targets in qlongui's authorize
// dialog, as a user meets it: the program runs offscreen with its UI test
// port, its blocks carried by the request executor kvxgiexec, against one
// server installation whose catalog and targets this program writes
// straight, its request handler and scheduler running. The catalog
// window's 10 entries are chosen, Selected > Authorize... opens the
// dialog, its 400 targets are chosen. Timed: from
// the action button to the results list showing its 10 rows; beside it the
// same 'SR' blocks (one a change file, naming the 400 targets) written by
// the GUI's own block code and sent straight through rb_api in this
// program's task, after the 'DT' that gives their time. Printed: both
// times and their ratio.
//
//   bench/gui_authorize_bench
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/co/task.h"
#include "mora/db/db_api.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_request.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/corbel/app.h"
#include "platform/process.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/ui_driver.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"
#include "ui/requests/gi_rbsr.h"

// The block code's library belongs to the GUI program, whose application
// entries this program does not run.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using kvxtest::Json;

const gui_bench::Server kServer{"GAUTBNCH", "GAUTUSER", "bench-pw", "GAUTNET"};
constexpr int kFiles = 10, kTargets = 400;
constexpr int kLimitSeconds = 120;
constexpr int kCatalogList = 4000, kAuthorize = 6214, kDialog = 1022, kTargetList = 4381, kAction = 4380;
constexpr int kResults = 1065, kResultsList = 4000, kSummary = 4434;
// The 'DT' block as the dialogs send it, and where its answer holds the time.
constexpr uint16_t kDtLen = 40;
constexpr size_t kDtWhen = 28;

std::string file_name(int i) { return "GAUT.BENCH.F" + std::to_string(i) + ".REF"; }
// Named to sort before the server's own target in the dialog's list.
std::string target_name(int i) {
  char name[8];
  std::snprintf(name, sizeof name, "AT%04d", i);
  return name;
}

// The targets and the catalog's change files: set-up, not measured.
void fill_database(CO_CTX ctx) {
  for (int i = 0; i < kTargets; ++i) {
    auto t = std::make_unique<DB_TARGET_CONFIG>();
    std::snprintf(t->fixed.target_name, sizeof t->fixed.target_name, "%s", target_name(i).c_str());
    t->fixed.type = DB_CLIENT | DB_TARGET_REMOTE;
    t->fixed.mode = DB_TARGET_PUSH;
    t->fixed.os_code = 1;
    const char* key = t->fixed.target_name;
    check(db_put(ctx, DB_TRG, 1, &key, t.get(), sizeof *t) == 0, "a target");
  }
  check(catalog_fill::put_entries(ctx, kFiles, file_name, "bench change file") == 0, "the catalog");
}

// ---- the straight road ------------------------------------------------------

sched_time server_time(CO_CTX ctx, uint32_t session) {
  Bytes dt = gui_bench::block(RB_DATE_TIME, kDtLen, session);
  check(rb_api(ctx, dt.data()) == 0, "'DT'");
  sched_time when{};
  when.year = bytes::load16le(dt.data() + kDtWhen);
  std::memcpy(&when.month, dt.data() + kDtWhen + 2, sizeof when - 2);
  return when;
}

// The dialog's block of change file `file` for every target, as its
// defaults (run now, no window, no procedure) make it.
Bytes authorize_block(int file, const sched_time& now) {
  Bytes b(gi_sr_dialog_len(kTargets));
  gi_sr::begin_dialog_block(b.data(), kTargets);
  for (int i = 0; i < kTargets; ++i) gi_sr::put_name(b.data(), static_cast<size_t>(i), target_name(i).c_str());
  bool notice = false;
  check(gi_sr_put_request(b.data(), GiSrRequest{}, file_name(file).c_str(), now, now, &notice) == 0, "the block");
  bytes::store16le(b.data() + RB_SR_TYPE, Q_AUTHORIZE_REQ);
  return b;
}

// Seconds for the 10 blocks, each sent with the session's handle.
double straight(CO_CTX ctx, uint32_t session) {
  const sched_time now = server_time(ctx, session);
  std::vector<Bytes> blocks;
  for (int f = 0; f < kFiles; ++f) {
    blocks.push_back(authorize_block(f, now));
    bytes::store32le(blocks.back().data() + RB_OFF_HANDLE, session);
  }
  const auto start = Clock::now();
  for (Bytes& b : blocks) {
    check(rb_api(ctx, b.data()) == 0, "an 'SR'");
  }
  return seconds_since(start);
}

// ---- the window ----------------------------------------------------------------

std::vector<std::string> rows(const Json& dump, int frame, int list) {
  std::vector<std::string> out;
  for (const Json& w : dump["windows"].items()) {
    if (w["id"].asInt() != frame || !w["visible"].asBool()) continue;
    for (const Json& r : w["controls"].withId(list)["rows"].items()) out.push_back(r["cells"][0].asString());
  }
  return out;
}

double until_rows(kvxtest::GuiProcess& gui, int frame, int list, size_t n, Clock::time_point start) {
  return gui_bench::until([&] { return rows(gui.dump(), frame, list).size(); }, start, kLimitSeconds,
                          [n](size_t shown) { return shown >= n; });
}

// The dialog open over every change file with every bench target chosen;
// then the seconds from its action button to the results list's rows.
double through_dialog(kvxtest::GuiProcess& gui) {
  check(until_rows(gui, kvxtest::kTopFrame, kCatalogList, kFiles, Clock::now()) >= 0, "the catalog's rows");
  const std::string list = " 1000 " + std::to_string(kCatalogList) + " ";
  check(gui.act("click" + list + "0") && gui.act("click" + list + std::to_string(kFiles - 1) + " shift"),
        "the change files' choice");
  check(gui.act("menu 1000 " + std::to_string(kAuthorize)), "Authorize...");
  check(until_rows(gui, kDialog, kTargetList, kTargets, Clock::now()) >= 0, "the dialog's targets");
  const std::vector<std::string> listed = rows(gui.dump(), kDialog, kTargetList);
  check(listed.front() == target_name(0) && listed[kTargets - 1] == target_name(kTargets - 1), "the targets' order");
  const std::string targets = " " + std::to_string(kDialog) + " " + std::to_string(kTargetList) + " ";
  check(gui.act("click" + targets + "0") && gui.act("click" + targets + std::to_string(kTargets - 1) + " shift"),
        "the targets' choice");
  const auto start = Clock::now();
  check(gui.act("click " + std::to_string(kDialog) + " " + std::to_string(kAction)), "Authorize");
  return until_rows(gui, kResults, kResultsList, kFiles, start);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = gui_bench::make_server("gui_authorize_bench", kServer);
  // The GUI's block code takes the originator from qlongui's resources.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  corbel::Application layer(argc, argv, "qlongui", gui_bench::bin());
  CO_CTX ctx = co_init_task("gautbench", TWS_SIZE, 1);
  check(ctx != nullptr, "task start");
  tws = static_cast<TWS*>(ctx);
  fill_database(ctx);
  const gui_bench::ServerPrograms programs(dir, kLimitSeconds);
  const double direct = straight(ctx, gui_bench::open_session(ctx, kServer));

  gui_bench::Gui window(dir, kServer, "CAT");
  window.logon();
  const double dialog = through_dialog(window.process());
  const Json last = window.process().dump();
  const std::string shown = kvxtest::shown_summary(last);
  const std::string summary = last["windows"].withId(kResults)["controls"].withId(kSummary)["text"].asString();
  window.end();
  if (dialog < 0)
    std::printf("Authorize: the results of %d change files were not shown within %d s (shown: %s); 'SR' straight "
                "%.3f s\n",
                kFiles, kLimitSeconds, shown.c_str(), direct);
  else
    std::printf("Authorize of %d change files for %d targets: the results list's rows %.3f s after the button, "
                "'SR' straight %.3f s, ratio %.2f (results: %s)\n",
                kFiles, kTargets, dialog, direct, dialog / direct, summary.c_str());
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
