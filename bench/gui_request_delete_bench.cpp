// Delete... of 1,000 requests in qlongui's request window, as a user meets
// it: the program runs offscreen with its UI test port, its blocks carried
// by the request executor kvxgiexec, against one server installation whose
// request handler database holds 1,000 waiting installs (written straight
// into the database), its request handler and scheduler running. Every row
// is chosen and Delete... opens the delete dialog on them. Timed: from its
// OK until the dialog has gone (one 'SR' per request, a yield between
// them); then, beside it, the same 'SR' blocks for another 1,000 such
// requests, written as the dialog writes them, sent straight through
// rb_api in this program's task. Printed: both times and their ratio.
//
//   bench/gui_request_delete_bench
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/co/vector.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_request.h"
#include "outside/kvxrb/kvxrb.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/rq_tree.h"
#include "tests/support/ui_driver.h"
#include "ui/requests/gi_rbsr.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using kvxtest::Json;

const gui_bench::Server kServer{"GDELBNCH", "GDELUSER", "bench-pw", "GDELNET"};
constexpr uint32_t kRequests = 1000;
constexpr int kLimitSeconds = 300;
constexpr int kList = 4000, kSelectAll = 6301, kDelete = 6208, kDialog = 1042, kLines = 4000, kOk = 4001;
constexpr uint16_t kWaiting = 33, kDeleteType = 15;
// The request id of a request row: user, server, sequence number.
constexpr size_t kIdServer = 16, kIdSeq = 80;

// Requests `first` to `first` + kRequests - 1, waiting, as the processing
// task leaves them (set-up, not measured).
void put_requests(CO_CTX ctx, uint32_t first) {
  std::vector<rq_tree::Tree> trees;
  for (uint32_t seq = first; seq < first + kRequests; ++seq)
    trees.push_back({kServer.user, kServer.name, seq, 1, kWaiting, 1,
                     {{"", kWaiting, {{kServer.name, kServer.name, kWaiting}}, {}}}, {}});
  check(rq_tree::put_trees(ctx, trees) == 0, "the requests");
}

// The dialog's delete of one whole request (list level 0: no names).
Bytes delete_block(uint32_t session, uint32_t seq) {
  Bytes b = gui_bench::block(RB_SCHED_REQUEST, static_cast<uint16_t>(rb_sr_len(0)), session);
  bytes::store16le(b.data() + RB_SR_TYPE, kDeleteType);
  uint8_t* id = b.data() + GI_SR_TYPE_AREA;
  bytes::field_put(reinterpret_cast<char*>(id), 16, kServer.user);
  bytes::field_put(reinterpret_cast<char*>(id + kIdServer), 64, kServer.name);
  bytes::store32le(id + kIdSeq, seq);
  for (size_t at : GI_SR_UFIDS) bytes::store32le(b.data() + at, 0xFFFFFFFF);
  bytes::store16le(b.data() + RB_SR_LIST, V_LAST_VECTOR);
  return b;
}

// Seconds for the blocks of requests `first` on; how many were taken.
double straight(CO_CTX ctx, uint32_t session, uint32_t first, uint32_t& taken) {
  std::vector<Bytes> blocks;
  for (uint32_t seq = first; seq < first + kRequests; ++seq) blocks.push_back(delete_block(session, seq));
  const auto start = Clock::now();
  taken = 0;
  for (Bytes& b : blocks) taken += rb_api(ctx, b.data()) == 0 ? 1 : 0;
  return seconds_since(start);
}

const Json* frame(const Json& dump, int id) {
  for (const Json& w : dump["windows"].items())
    if (w["id"].asInt() == id && w["visible"].asBool()) return &w;
  return nullptr;
}

size_t rows_of(const Json& dump) {
  const Json* w = frame(dump, kvxtest::kTopFrame);
  return w != nullptr ? (*w)["controls"].withId(kList)["rows"].size() : 0;
}

// Every row chosen, the dialog open on them; the seconds from its OK until
// it has gone.
double through_dialog(kvxtest::GuiProcess& gui) {
  const auto shown = [&] { return gui.dump(); };
  check(gui_bench::until(shown, Clock::now(), kLimitSeconds, [](const Json& d) { return rows_of(d) == kRequests; }) >=
            0,
        "the window's rows");
  check(gui.act("menu 1000 " + std::to_string(kSelectAll)) && gui.act("menu 1000 " + std::to_string(kDelete)),
        "Delete... of every row");
  check(gui_bench::until(shown, Clock::now(), kLimitSeconds,
                         [](const Json& d) {
                           const Json* f = frame(d, kDialog);
                           return f != nullptr && (*f)["controls"].withId(kLines)["lines"].size() == kRequests;
                         }) >= 0,
        "the dialog's lines");
  const auto start = Clock::now();
  check(gui.act("click " + std::to_string(kDialog) + " " + std::to_string(kOk)), "OK");
  return gui_bench::until(shown, start, kLimitSeconds, [](const Json& d) { return frame(d, kDialog) == nullptr; });
}

}  // namespace

int main() {
  const fs::path dir = gui_bench::make_server("gui_request_delete_bench", kServer);
  CO_CTX ctx = co_init_task("gdelbench", 0, 1);
  check(ctx != nullptr, "task start");
  // "&Delete..." is offered to a user without the system-view right.
  const uint16_t profile = rb_blocks::put_profile(ctx, "KVXADMN", {3, 3, 15, 3, 3, 2, 0, 1, 1});
  check(profile == 0 || profile == DBE_REPLACED, "the administrator's profile");
  put_requests(ctx, 1);
  const gui_bench::ServerPrograms programs(dir, kLimitSeconds);
  gui_bench::Gui window(dir, kServer, "REQ");
  window.logon();
  const double dialog = through_dialog(window.process());
  const std::string shown = kvxtest::shown_summary(window.process().dump());
  window.end();

  put_requests(ctx, kRequests + 1);
  uint32_t taken = 0;
  const double direct = straight(ctx, gui_bench::open_session(ctx, kServer), kRequests + 1, taken);
  if (taken != kRequests) die("the straight deletes: " + std::to_string(taken) + " taken");
  if (dialog < 0)
    std::printf("Delete...: the run over %u requests did not end within %d s (shown: %s); 'SR' straight %.3f s\n",
                kRequests, kLimitSeconds, shown.c_str(), direct);
  else
    std::printf("Delete... of %u requests: the dialog gone %.3f s after its OK, 'SR' straight %.3f s, ratio %.2f\n",
                kRequests, dialog, direct, dialog / direct);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
