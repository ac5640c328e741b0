// Open of a local queue of 200 distributions in qlongui's local queues
// window, as a user meets it: the program runs offscreen with its UI test
// port, its blocks carried by the request executor kvxgiexec, against one
// server installation whose scheduler holds 200 requests for the server's
// own target (written into its schedule queue before it starts). Timed:
// from Open to the distributions window showing its last row; beside it
// the same 'DQ' blocks (the first and 199 next, one entry each) straight
// through rb_api in this program's own task. Printed: both times and their
// ratio.
//
//   bench/gui_queue_bench
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/qentry.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"
#include "mora/rb/rb_queues.h"
#include "platform/process.h"
#include "tests/support/schedule_queue.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using gui_bench::Bytes;
using kvxtest::Json;

const gui_bench::Server kServer{"GQUEBNCH", "GQUEUSER", "bench-pw", "GQUENET"};
constexpr uint32_t kDistributions = 200;  // what the window reads at most
constexpr int kLimitSeconds = 120;
constexpr int kList = 4000, kOpen = 6201, kOpenDialog = 901, kDistributionList = 4071;
constexpr uint16_t kDqLen = RB_DQ_ENTRIES + DISTN_ENTRY_LEN;

void queue_requests(CO_CTX ctx) {
  std::vector<std::vector<uint8_t>> records;
  std::vector<std::string> names;
  names.reserve(kDistributions);
  for (uint32_t i = 1; i <= kDistributions; ++i) {
    names.push_back("GQUE.BENCH.F" + std::to_string(i));
    // Status 1, in the schedule list: a target has one request at its agent.
    const schedule_queue::Request r{.user = kServer.user, .server = kServer.name, .destination = kServer.name,
                                    .seq = i, .type = Q_INSTALL_REQ, .stored_name = names.back().c_str(),
                                    .vectors = {}, .status = 1, .connection = {}};
    records.push_back(schedule_queue::record(ctx, r));
  }
  check(schedule_queue::put(records) == 0, "the schedule queue's requests");
}

// Every distribution of the own target's local queue, one 'DQ' each as
// the window reads them: how many came.
uint32_t read_queue(CO_CTX ctx, uint32_t session) {
  Bytes b = gui_bench::block(RB_DISPLAY_TCQ, kDqLen, session);
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 1);
  bytes::field_put(reinterpret_cast<char*>(b.data() + RB_DQ_ALIAS), TCQ_ALIAS_LEN, kServer.name);
  bytes::store16le(b.data() + RB_DQ_TYPE, TCQ_LOCAL);
  bytes::store16le(b.data() + RB_DQ_COUNT, 1);
  bytes::store16le(b.data() + RB_DQ_ENTRY_LEN, DISTN_ENTRY_LEN);
  uint16_t rc = rb_api(ctx, b.data());
  if (rc != 0 && rc != RB_NO_MORE) return 0;
  uint32_t read = 1;
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
  while (rc == 0 && read < kDistributions) {
    rc = rb_api(ctx, b.data());
    if (rc == 0 || rc == RB_NO_MORE) ++read;
  }
  return read;
}

size_t rows_of(const Json& dump, int frame, int list) {
  for (const Json& w : dump["windows"].items())
    if (w["id"].asInt() == frame && w["visible"].asBool()) return w["controls"].withId(list)["rows"].size();
  return 0;
}

// Seconds until `pred` holds of the GUI's dump, asked every 10 ms;
// negative when it did not within the limit.
template <typename Pred>
double until(kvxtest::GuiProcess& gui, Clock::time_point start, Pred pred) {
  const auto limit = start + std::chrono::seconds(kLimitSeconds);
  while (Clock::now() < limit) {
    if (pred(gui.dump())) return seconds_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

}  // namespace

int main() {
  const fs::path dir = gui_bench::make_server("gui_queue_bench", kServer);
  CO_CTX ctx = co_init_task("gquebench", 0, 1);
  check(ctx != nullptr, "task start");
  queue_requests(ctx);
  plat::Process sched;
  check(sched.spawn(gui_bench::bin() + "/kvxschd", {}) == 0, "start kvxschd");
  const uint32_t session = gui_bench::open_session(ctx, kServer);
  // The scheduler answers once it has rebuilt its list: set-up, not measured.
  for (const auto limit = Clock::now() + std::chrono::seconds(kLimitSeconds);
       read_queue(ctx, session) != kDistributions;) {
    check(Clock::now() < limit, "the scheduler's queue of 200");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto start = Clock::now();
  check(read_queue(ctx, session) == kDistributions, "the straight reads");
  const double straight = seconds_since(start);

  gui_bench::Gui window(dir, kServer, "LQU");
  kvxtest::GuiProcess& gui = window.process();
  window.logon();
  check(until(gui, Clock::now(), [](const Json& d) { return rows_of(d, kvxtest::kTopFrame, kList) == 1; }) >= 0,
        "the queue's row");
  check(gui.act("click 1000 " + std::to_string(kList) + " 0"), "the queue's selection");
  start = Clock::now();
  check(gui.act("menu 1000 " + std::to_string(kOpen)), "Open");
  const double opened =
      until(gui, start, [](const Json& d) { return rows_of(d, kOpenDialog, kDistributionList) == kDistributions; });
  window.end();
  ::kill(sched.pid(), SIGTERM);
  int code = 0;
  if (sched.wait(30000, code) != 0) sched.terminate();
  if (opened < 0)
    std::printf("Open: the %u distributions were not shown within %d s; 'DQ' straight %.3f s\n", kDistributions,
                kLimitSeconds, straight);
  else
    std::printf("Open of a queue of %u distributions: its last row shown %.3f s after Open, 'DQ' straight %.3f s, "
                "ratio %.2f\n",
                kDistributions, opened, straight, opened / straight);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
