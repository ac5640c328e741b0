// The message log window of qlongui over a long log, as a user meets it:
// the program runs offscreen with its UI test port, its blocks carried by
// the request executor kvxgiexec, against one server installation whose
// log this program writes through the base library's log writer (the
// lines of tests/support/log_lines.h: every severity, correlated ones, two
// targets). Timed: End (after Home) until the log's last line is shown,
// and a Save as of every matching line until its box says the log is
// saved; beside them the same 'QM' blocks straight through rb_api in this
// program's own task with the window's default filters (the query at the
// end; the forward queries from offset 0 to the end of the log, their
// lines written to a file). Printed: each time and the
// ratios, End also against the floor that the window's idle processing
// sets.
//
//   bench/gui_msglog_bench [lines]      (1,000,000 by default)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_log.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "tests/support/gui_logon.h"
#include "tests/support/log_lines.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;
using kvxtest::Json;

constexpr const char* kServer = "GMLGBNCH";
constexpr const char* kUser = "GMLGUSER";
constexpr gui_bench::Server kNames{kServer, kUser, "bench-pw", "GMLGNET"};
constexpr const char* kLastText = "LAST LINE OF THE BENCH";
constexpr int kList = 4000;
// The window's block (ui/queues_log/mrxgimll.h) and its time limit.
constexpr uint16_t kBlockLen = 29696, kTimeLimit = 2;
constexpr uint16_t kEndOfLog = 0x3006;
constexpr int kLimitSeconds = 600;
// The window reads from its idle processing, one query a step and at most
// a step every 250 ms: End's last row comes with the query at the end, one
// step a tick after the key (the buffers above it follow).
constexpr double kIdleStepSeconds = 0.250;
constexpr int kEndSteps = 1;

// ---- the straight road ------------------------------------------------------

// A 'QM' block with the window's default filters (the session's target,
// the user and server of the logon, warnings and errors, every request
// number), searching `direction` from `offset`.
Bytes query(uint32_t session, uint16_t direction, uint32_t offset) {
  Bytes b = rb_blocks::block(0x514D, kBlockLen, session, 0);
  RB_QM_FILTER f;
  f.target = kServer;
  f.user = kUser;
  f.server = kServer;
  f.seq_first = 1;
  f.level = 2;
  f.stop_date = mrx_date{10000, 12, 31};
  f.stop_time = mrx_time{23, 59, 59, 0};
  f.time_limit_s = kTimeLimit;
  f.direction = direction;
  f.order = RB_QM_OLDEST_FIRST;
  rb_qm_put_filter(b.data(), f);
  bytes::store32le(b.data() + RB_QM_GENERATION, RB_QM_FIRST_CALL);
  bytes::store32le(b.data() + RB_QM_OFFSET, offset);
  return b;
}

struct StraightTimes {
  double end = 0, save = 0;
  long saved_lines = 0;
  std::string last;  // the last line the query at the end gave
};

StraightTimes straight(CO_CTX ctx, const fs::path& file) {
  const uint32_t session = gui_bench::open_session(ctx, kNames);
  StraightTimes t;
  auto start = Clock::now();
  Bytes end = query(session, RB_QM_BACKWARDS, 0xFFFFFFFFu);
  const uint16_t rc = rb_api(ctx, end.data());
  check(rc == 0 || rc == kEndOfLog || rc == RB_QM_MORE, "the query at the end");
  const std::vector<std::string_view> lines = rb_qm_lines(end.data(), end.size());
  if (!lines.empty()) t.last = std::string(lines.back());
  t.end = seconds_since(start);

  start = Clock::now();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  Bytes b = query(session, RB_QM_FORWARDS, 0);
  for (const auto limit = Clock::now() + std::chrono::seconds(kLimitSeconds);;) {
    const uint16_t got = rb_api(ctx, b.data());
    check(got == 0 || got == kEndOfLog || got == RB_QM_MORE, "a forward query");
    for (std::string_view line : rb_qm_lines(b.data(), b.size())) {
      out << line << '\n';
      ++t.saved_lines;
    }
    if (got == kEndOfLog) break;
    check(Clock::now() < limit, "the forward queries' end");
    bytes::store32le(b.data() + RB_QM_OFFSET, bytes::load32le(b.data() + RB_QM_NEXT));
  }
  out.close();
  t.save = seconds_since(start);
  return t;
}

// ---- the window ----------------------------------------------------------------

struct Shown {
  std::vector<std::string> texts;  // the message column of the rows held
  int top = -1;
  std::string box;  // the text of a box shown
};

Shown shown(kvxtest::GuiProcess& gui) {
  Shown s;
  const Json dump = gui.dump();
  for (const Json& b : dump["boxes"].items()) s.box = b["text"].asString();
  for (const Json& w : dump["windows"].items()) {
    if (w["id"].asInt() != kvxtest::kTopFrame || !w["visible"].asBool()) continue;
    const Json& list = w["controls"].withId(kList);
    for (const Json& r : list["rows"].items()) s.texts.push_back(r["cells"][4].asString());
    s.top = list["top"].isNull() ? -1 : list["top"].asInt();
  }
  return s;
}

bool last_shown(const Shown& s) { return !s.texts.empty() && s.texts.back().find(kLastText) != std::string::npos; }

long file_lines(const fs::path& file) {
  std::ifstream in(file);
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int n = std::max(1000, static_cast<int>(args.number(0, 1000000)));
  const fs::path dir = gui_bench::make_server("gui_msglog_bench", kNames, 2000000000);
  CO_CTX ctx = co_init_task("gmlgbench", 0, 1);
  check(ctx != nullptr, "task start");
  std::printf("writing %d log lines ...\n", n);
  log_lines::write(ctx, {kServer, kUser, "GMLGTGA", "GMLGTGB"}, n);
  co_log2(ctx, KVXSF015W, nullptr, CO_MSG_LOG, nullptr, "%s", kLastText);

  gui_bench::Gui window_process(dir, kNames, "LOG");
  window_process.logon();
  kvxtest::GuiProcess& gui = window_process.process();
  const std::string key = "key 1000 " + std::to_string(kList) + " ";
  const auto window = [&] { return shown(gui); };
  check(gui_bench::until(window, Clock::now(), kLimitSeconds, last_shown) >= 0, "the last page when the window opened");
  check(gui.act(key + "Home"), "Home");
  check(gui_bench::until(window, Clock::now(), kLimitSeconds, [](const Shown& s) { return !s.texts.empty() && !last_shown(s); }) >= 0,
        "the first page after Home");
  const auto end = Clock::now();
  check(gui.act(key + "End"), "End");
  const double gui_end = gui_bench::until(window, end, kLimitSeconds, last_shown);

  const fs::path gui_file = dir / "window.log";
  check(gui.act("menu 1000 6701"), "Save as");
  check(!kvxtest::wait_frame(gui, 1100).isNull(), "the file dialog");
  check(gui.act("text 1100 1152 " + gui_file.string()), "the file name");
  const auto save = Clock::now();
  check(gui.act("click 1100 1"), "the file dialog's OK");
  const double gui_save =
      gui_bench::until(window, save, kLimitSeconds, [](const Shown& s) { return s.box == "The Message Log has been saved"; });
  const long gui_lines = file_lines(gui_file);
  window_process.end();

  const StraightTimes direct = straight(ctx, dir / "straight.log");
  std::printf("message log of %d lines:\n", n + 1);
  if (direct.last.find(kLastText) == std::string::npos)
    std::printf("End: the query at the end gave %s, not the last line\n", direct.last.c_str());
  if (gui_end < 0)
    std::printf("End: the last line was not shown within %d s; 'QM' straight %.3f s\n", kLimitSeconds, direct.end);
  else
    std::printf("End: the last line shown %.3f s after the key, 'QM' straight %.3f s, ratio %.2f; "
                "floor of %d idle steps %.3f s, ratio %.2f\n",
                gui_end, direct.end, gui_end / direct.end, kEndSteps, kEndSteps * kIdleStepSeconds,
                gui_end / (kEndSteps * kIdleStepSeconds));
  if (gui_save < 0)
    std::printf("Save as: not saved within %d s; 'QM' straight %.3f s\n", kLimitSeconds, direct.save);
  else
    std::printf("Save as: %ld lines saved in %.3f s, 'QM' straight %ld lines in %.3f s, ratio %.2f\n", gui_lines,
                gui_save, direct.saved_lines, direct.save, gui_save / direct.save);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
