// The message log viewer qlongilg over a long log, as its user meets it:
// the program runs offscreen with its UI test port against one server
// installation whose 100 MB message log this program writes through the
// base library's log writer, as bench/log_query_bench.cpp does (one record
// in a hundred an error, the last one marked). Its settings ask for errors
// only. Timed: from the logon's OK until the window lists the last error
// and its query has ended; beside it, in one run, `grep -F` counting the
// same errors in the log file and the same 'QM' blocks (the window's
// 29,696-byte query from offset 0 to the end of the log) straight through
// rb_api in this program's own task. Then the same window saves the
// errors (Save as, from the dialog's OK until its information box shows),
// beside `grep -F` writing the same lines into a file and flushing it.
// Printed: each time and the ratios.
//
//   bench/gui_qlongilg_bench [megabytes]      (100 by default)
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/gui_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/task.h"
#include "mora/rb/rb_log.h"
#include "msglog/swmlsets.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/corbel/iprofile.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/ui_driver.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;

constexpr const char* kServer = "GQLGBNCH";
constexpr const char* kUser = "GQLGUSER";
constexpr const char* kPassword = "bench-pw";
constexpr gui_bench::Server kNames{kServer, kUser, kPassword, "GQLGNET"};
constexpr const char* kLastError = "LAST.ERROR.OF.THE.BENCH";
constexpr int kWindow = 101, kList = 105, kTextColumn = 5;
constexpr int kLimitSeconds = 900;
constexpr uint16_t kEndOfLog = 0x3006, kErrorsOnly = 3;

// The log: records until it is `megabytes` long, one in a hundred an
// error, then the marked last error; the errors written.
long write_log(CO_CTX ctx, const fs::path& log, long megabytes) {
  std::strncpy(co_tcb(ctx)->client_target, kServer, 63);
  long errors = 0;
  for (long i = 0; !fs::exists(log) || fs::file_size(log) < static_cast<uintmax_t>(megabytes) << 20;) {
    for (int k = 0; k < 1000; ++k, ++i) {
      const std::string name = "APPL.PACKAGE" + std::to_string(i);
      if (i % 100 == 0) {
        co_log2(ctx, KVXSF013E, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
        ++errors;
      } else {
        co_log2(ctx, KVXSF003I, nullptr, CO_MSG_LOG, nullptr, "%s", name.c_str());
      }
    }
  }
  co_log2(ctx, KVXSF013E, nullptr, CO_MSG_LOG, nullptr, "%s", kLastError);
  return errors + 1;
}

// The window's query straight through rb_api: its filter block as the
// settings make it, in a block of the window's length, from offset 0
// until the end of the log; the lines found.
long straight(CO_CTX ctx, const MLSettings& settings) {
  const uint32_t session = gui_bench::open_session(ctx, kNames);
  uint8_t handle[8] = {};
  bytes::store32le(handle, session);
  uint8_t filter[RB_QM_FILTER_LEN];
  ml_fill_filter(filter, settings, handle, kServer);
  Bytes b(RB_QM_BLOCK_LEN, 0);
  std::memcpy(b.data(), filter, RB_QM_FILTER_LEN);
  bytes::store16le(b.data() + 2, static_cast<uint16_t>(RB_QM_BLOCK_LEN));
  rb_qm_default_stop_time(b.data());
  long lines = 0;
  for (;;) {
    const uint16_t rc = rb_api(ctx, b.data());
    check(rc == 0 || rc == kEndOfLog || rc == RB_QM_MORE, "a 'QM' of the straight road");
    lines += static_cast<long>(rb_qm_lines(b.data(), b.size()).size());
    if (rc == kEndOfLog) return lines;
    bytes::store32le(b.data() + RB_QM_OFFSET, bytes::load32le(b.data() + RB_QM_NEXT));
  }
}

long grep_count(const fs::path& log) {
  FILE* p = ::popen(("grep -a -F -c KVXSF013E " + log.string()).c_str(), "r");
  check(p != nullptr, "popen");
  long n = -1;
  if (std::fscanf(p, "%ld", &n) != 1) n = -1;
  ::pclose(p);
  return n;
}

// The window's rows and whether its query is over (the pointer the arrow).
struct Listed {
  std::vector<std::string> rows;
  bool idle = false;
};

Listed listed(kvxtest::GuiProcess& gui) {
  Listed l;
  const gui_bench::Shown s = gui_bench::shown(gui, kWindow, kList, kTextColumn);
  l.rows = s.rows;
  const kvxtest::Json dump = gui.dump();
  const kvxtest::Json* w = kvxtest::shown_frame(dump, kWindow);
  l.idle = w != nullptr && (*w)["pointer"].asString() != "wait";
  return l;
}

// grep -F of the errors into `out`, then a flush of that file.
void grep_to_file(const fs::path& log, const fs::path& out) {
  check(std::system(("grep -a -F KVXSF013E " + log.string() + " > " + out.string()).c_str()) == 0, "grep -F");
  FILE* f = std::fopen(out.c_str(), "r+");
  check(f != nullptr && ::fsync(::fileno(f)) == 0, "the flush of grep's file");
  std::fclose(f);
}

// Save as to `file` through the window: seconds from the dialog's OK to
// the information box; -1 when it never shows.
double save_through_window(kvxtest::GuiProcess& gui, const fs::path& file) {
  check(gui.act("menu 101 202"), "Save as");
  check(kvxtest::gui_wait([&] { return kvxtest::shown_frame(gui.dump(), 1100) != nullptr; }, 30), "the dialog");
  check(kvxtest::type_over(gui, 1100, 1152, file.string()), "the file name");
  const auto start = Clock::now();
  check(gui.act("click 1100 1"), "OK");
  const bool shown = kvxtest::gui_wait(
      [&] {
        const kvxtest::Json dump = gui.dump();
        return dump["boxes"].size() > 0 && dump["boxes"][0]["text"].asString().find("was saved") != std::string::npos;
      },
      kLimitSeconds);
  const double seconds = shown ? seconds_since(start) : -1;
  kvxtest::answer_box(gui);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const long megabytes = std::max(1L, static_cast<long>(args.number(0, 100)));
  const fs::path dir = gui_bench::make_server("gui_qlongilg_bench", kNames, 2000000000);
  CO_CTX ctx = co_init_task("gqlgbench", 0, 1);
  check(ctx != nullptr, "task start");
  const fs::path log = dir / "data" / "kvxlog";
  std::printf("writing a %ld MB message log ...\n", megabytes);
  const long errors = write_log(ctx, log, megabytes);

  MLSettings settings;
  settings.level = kErrorsOnly;
  settings.target = kServer;
  corbel::IProfile profile(kMsgLogIniFile, kMsgLogIniApp);
  ml_save_settings(profile, settings);
  for (const char* key : {"InfoAreaState", "IsMinimized", "IsMaximized"}) profile.addOrReplaceElementWithKey(key, 0);
  profile.addOrReplaceElementWithKey("LastTop", 700);
  profile.addOrReplaceElementWithKey("LastBottom", 68);
  profile.addOrReplaceElementWithKey("LastLeft", 12);
  profile.addOrReplaceElementWithKey("LastRight", 1012);

  kvxtest::gui_environment();
  kvxtest::GuiProcess gui;
  std::string error;
  if (!kvxtest::gui_secondary_to_logon(gui, gui_bench::bin() + "/qlongilg", {}, error, (dir / "qlongilg.out").string()))
    die(error);
  const auto start = Clock::now();
  check(kvxtest::gui_secondary_logon(gui, kUser, kPassword, "", error), error.c_str());
  const double window = gui_bench::until([&] { return listed(gui); }, start, kLimitSeconds, [](const Listed& l) {
    return l.idle && !l.rows.empty() && l.rows.back().find(kLastError) != std::string::npos;
  });
  const long rows = static_cast<long>(listed(gui).rows.size());
  const fs::path saved = dir / "saved-errors.log", grepped = dir / "grep-errors.log";
  const double save = save_through_window(gui, saved);
  gui.end();

  auto begin = Clock::now();
  const long found = grep_count(log);
  const double grep = seconds_since(begin);
  begin = Clock::now();
  const long lines = straight(ctx, settings);
  const double direct = seconds_since(begin);

  std::printf("message log of %ju bytes, %ld errors:\n", static_cast<uintmax_t>(fs::file_size(log)), errors);
  if (window < 0)
    std::printf("window: the last error was not listed within %d s\n", kLimitSeconds);
  else
    std::printf("window: %ld rows, the last error listed %.3f s after the logon; ratio to 'QM' straight %.2f, "
                "to grep -F %.2f\n",
                rows, window, window / direct, window / grep);
  std::printf("'QM' straight: %ld lines in %.3f s; grep -F: %ld lines in %.3f s; ratio %.2f\n", lines, direct, found,
              grep, direct / grep);
  begin = Clock::now();
  grep_to_file(log, grepped);
  const double grepSave = seconds_since(begin);
  if (save < 0)
    std::printf("save: the information box did not show within %d s\n", kLimitSeconds);
  else
    std::printf("save: %ju bytes through the window in %.3f s; grep -F into a file and its flush: %ju bytes in "
                "%.3f s; ratio %.2f\n",
                static_cast<uintmax_t>(fs::file_size(saved)), save, static_cast<uintmax_t>(fs::file_size(grepped)),
                grepSave, save / grepSave);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
