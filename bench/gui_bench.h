// What the benchmarks of qlongui's windows share: a server installation of
// their own in a temporary directory (its qlon.cfg, target password and
// database with a first administrator), a tool run there, the session of
// that administrator straight through rb_api, and qlongui started on one
// window and logged on, its blocks carried by the request executor.
#pragma once
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/co/glob.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_catalog.h"
#include "mora/rb/rb_lists.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/ui_driver.h"

namespace gui_bench {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Server {
  const char* name;
  const char* user;
  const char* password;
  const char* network;
};

inline int run(const fs::path& dir, const std::string& command) {
  return std::system(("cd " + dir.string() + " && export kvxcfg=" + dir.string() + "; " + command + " >>" +
                      (dir / "tool.out").string() + " 2>&1")
                         .c_str());
}

// The programs beside this one.
inline std::string bin() { return fs::path(plat::program_dir()).parent_path().string() + "/bin"; }

// The installation, made in a new directory named after `what`, its
// message log `log_bytes` long; kvxcfg names it from then on.
inline fs::path make_server(const char* what, const Server& s, uint64_t log_bytes = 10000000) {
  std::string tmpl = (fs::temp_directory_path() / (std::string(what) + ".XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) bench::die("mkdtemp");
  const fs::path dir(tmpl);
  fs::create_directories(dir / "data" / "bin");
  fs::create_directories(dir / "data" / "uicfg");
  fs::copy_file(bin() + "/qlongui.hlp", dir / "data" / "bin" / "qlongui.hlp");
  std::ofstream(dir / "qlon.cfg") << "WORKSTATION NAME: " << s.name
                                  << "\nMESSAGE LOG LEVEL: N\nLOG FILE SIZE: " << log_bytes
                                  << "\nAPI TRACE FILE SIZE: 100000\nTRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\nFILE PATH: "
                                  << (dir / "data").string()
                                  << "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: " << s.name
                                  << " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: " << s.network << "\n";
  bench::check(run(dir, "printf 'bench-tp\\n' | " + bin() + "/kvxtgtpw") == 0, "kvxtgtpw");
  bench::check(run(dir, "printf '" + std::string(s.password) + "\\n' | " + bin() + "/kvxdbini --first-admin " +
                            s.user) == 0,
               "kvxdbini");
  ::setenv("kvxcfg", dir.c_str(), 1);
  return dir;
}

inline Bytes block(uint16_t code, uint16_t length, uint32_t handle) {
  return rb_blocks::block(code, length, handle, 0);
}

// Every record of an 'LS' block whose selection, kind and entry length are
// set, `per_answer` an answer, first then next: how many came (a failing
// answer is told on standard error and ends the count).
inline uint32_t list_all(CO_CTX ctx, Bytes& b, uint16_t per_answer) {
  namespace bytes = co::bytes;
  bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 1);
  uint32_t read = 0;
  for (;;) {
    bytes::store16le(b.data() + RB_LS_COUNT, per_answer);
    const uint16_t rc = rb_api(ctx, b.data());
    if (rc != 0 && rc != RB_NO_MORE) {
      std::fprintf(stderr, "'LS' answered %04x after %u records\n", rc, read);
      return read;
    }
    read += bytes::load16le(b.data() + RB_LS_COUNT);
    if (rc == RB_NO_MORE) return read;
    bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, 2);
  }
}

// The administrator's session, passwords proved: its handle.
inline uint32_t open_session(CO_CTX ctx, const Server& s) {
  namespace bytes = co::bytes;
  Bytes on = block(RB_START_API, RB_START_API_LEN, 0);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, s.name);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_USER), 16, s.user);
  bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_UI);
  bytes::store32le(on.data() + RB_ON_VERSION, 3);
  bytes::store32le(on.data() + RB_ON_LEVEL, 2);
  bench::check(rb_api(ctx, on.data()) == 0, "'ON'");
  const uint32_t handle = bytes::load32le(on.data() + RB_OFF_HANDLE);
  Bytes pw = block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, handle);
  bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_USER_PWD), 16, s.password);
  bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_TARGET_PWD), 16, RB_NOPW_FLG);
  bench::check(rb_api(ctx, pw.data()) == 0, "'PW'");
  return handle;
}

// qlongui on `window`, offscreen with its test port, through the logo; the
// logon follows with `logon` (which the caller times). The executor ends
// with `end`.
class Gui {
 public:
  Gui(const fs::path& dir, const Server& s, const char* window) {
    kvxtest::gui_environment();
    ::setenv("KVXUSER", s.user, 1);
    ::setenv("KVXPASSWORD", s.password, 1);
    bench::check(exec_.spawn(bin() + "/kvxgiexec", {}) == 0, "start kvxgiexec");
    std::string error;
    if (!gui_.start(bin() + "/qlongui", {window}, error, (dir / "qlongui.out").string())) bench::die(error);
    bench::check(kvxtest::gui_logo_ok(gui_), "the logo");
  }
  void logon() { bench::check(kvxtest::gui_logon(gui_, "", ""), "the logon"); }
  kvxtest::GuiProcess& process() { return gui_; }
  void end() {
    gui_.end();
    ::kill(exec_.pid(), SIGTERM);
    int code = 0;
    exec_.wait(30000, code);
  }

 private:
  plat::Process exec_;
  kvxtest::GuiProcess gui_;
};

// The texts in column `column` of the rows that control `control` of the
// visible frame `frame` holds, and the row at its top (-1: none), as the
// process's dump shows them.
struct Shown {
  std::vector<std::string> rows;
  int top = -1;
};

inline Shown shown(kvxtest::GuiProcess& gui, int frame, int control, int column) {
  Shown s;
  const kvxtest::Json dump = gui.dump();
  for (const kvxtest::Json& w : dump["windows"].items()) {
    if (w["id"].asInt() != frame || !w["visible"].asBool()) continue;
    const kvxtest::Json& list = w["controls"].withId(control);
    for (const kvxtest::Json& r : list["rows"].items()) s.rows.push_back(r["cells"][column].asString());
    s.top = list["top"].isNull() ? -1 : list["top"].asInt();
  }
  return s;
}

// Seconds until `pred` holds of what `shown()` reads of the window, asked
// every 10 ms; negative when it did not within the limit.
template <typename Shown, typename Pred>
double until(Shown shown, bench::Clock::time_point start, int seconds, Pred pred) {
  const auto limit = start + std::chrono::seconds(seconds);
  while (bench::Clock::now() < limit) {
    if (pred(shown())) return bench::seconds_since(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The request handler and the scheduler, which take the requests (a
// request to a handler that does not run gets its answer in a box).
class ServerPrograms {
 public:
  // `limit` the seconds each may take to say it has started.
  ServerPrograms(const fs::path& dir, int limit) : log_(dir / "data" / "kvxlog"), limit_(limit) {
    start(rhmn_, "kvxrhmn", "KVXRQ001I");
    start(sched_, "kvxschd", "KVXSH001I");
  }
  ~ServerPrograms() {
    for (plat::Process* p : {&sched_, &rhmn_}) {
      ::kill(p->pid(), SIGTERM);
      int code = 0;
      if (p->wait(30000, code) != 0) p->terminate();
    }
  }

 private:
  void start(plat::Process& p, const char* program, const char* started) {
    bench::check(p.spawn(bin() + "/" + program, {}) == 0, program);
    const auto logged = [&] {
      std::ifstream in(log_);
      return std::string(std::istreambuf_iterator<char>(in), {}).find(started) != std::string::npos;
    };
    bench::check(until(logged, bench::Clock::now(), limit_, [](bool yes) { return yes; }) >= 0, started);
  }
  fs::path log_;
  int limit_;
  plat::Process rhmn_, sched_;
};


// ---- the catalog list straight through rb_api ----------------------------------

// A catalog window's reads: the opening block and a buffer.
inline constexpr uint16_t kCatalogOpenLen = 2660, kCatalogReadLen = 29696;

// A read of the open list `list`, `offset` entries from `name` (the list's
// start when empty), of entries `entryLen` bytes each: its code.
inline uint16_t catalog_read_at(CO_CTX ctx, uint32_t session, uint32_t list, const std::string& name, int offset,
                                uint16_t entryLen, uint16_t view, Bytes& b) {
  b = block(RB_LIST_CAT, kCatalogReadLen, session);
  co::bytes::store16le(b.data() + RB_OFF_LIST_FLAGS, MODE_NEXT);
  co::bytes::store32le(b.data() + RB_OFF_ANCHOR, list);
  dc_glob at{};
  if (!name.empty()) co_dot_to_glob(ctx, &at, name.c_str());
  std::memcpy(b.data() + RB_LC_GLOB, &at, sizeof at);
  co::bytes::store16le(b.data() + RB_LC_INDEX, static_cast<uint16_t>(static_cast<int16_t>(offset)));
  co::bytes::store16le(b.data() + RB_LC_VIEW, view);
  co::bytes::store16le(b.data() + RB_LC_NUM, static_cast<uint16_t>((kCatalogReadLen - RB_LIST_CAT_HEAD) / entryLen));
  co::bytes::store16le(b.data() + RB_LC_ENTRY_LEN, entryLen);
  return rb_api(ctx, b.data());
}

inline std::string catalog_dotted_at(CO_CTX ctx, const Bytes& b, int i, uint16_t entryLen) {
  char text[DC_GLOB_DOT_MAX + 1] = {};
  const auto* g = reinterpret_cast<const dc_glob*>(b.data() + RB_LIST_CAT_HEAD + size_t(i) * entryLen);
  return co_glob_to_dot(ctx, text, g);
}

struct StraightTimes {
  double first_rows, end;
  int end_offset;    // of the read at the end, from the first buffer's last row
  std::string last;  // the entry it gave
};

// The window's blocks without the window: the list opened and read until
// its build is complete and rows come; then the read anchored on the last
// row known with the offset to the end (in hops of the signed 16-bit
// offset, as the windows read), and the buffer before it.
inline StraightTimes straight_catalog(CO_CTX ctx, const Server& s, int n, uint16_t entryLen, uint16_t view,
                                      int limitSeconds) {
  const uint32_t session = open_session(ctx, s);
  auto start = bench::Clock::now();
  Bytes open = block(RB_LIST_CAT, kCatalogOpenLen, session);
  co::bytes::store16le(open.data() + RB_OFF_LIST_FLAGS, MODE_FIRST | MODE_ASYNC);
  dc_glob all{};
  co_dot_to_glob(ctx, &all, "*");
  std::memcpy(open.data() + RB_LC_GLOB, &all, sizeof all);
  co::bytes::store16le(open.data() + RB_LC_VIEW, view);
  co::bytes::store16le(open.data() + RB_LC_NUM, 1);
  co::bytes::store16le(open.data() + RB_LC_ENTRY_LEN, entryLen);
  co::bytes::store32le(open.data() + RB_LC_WAIT, 5000);
  bench::check(rb_api(ctx, open.data()) == 0, "the list's opening");
  const uint32_t list = co::bytes::load32le(open.data() + RB_OFF_ANCHOR);
  Bytes b;
  for (const auto limit = bench::Clock::now() + std::chrono::seconds(limitSeconds);;) {
    bench::check(catalog_read_at(ctx, session, list, "", 0, entryLen, view, b) == 0, "the first read");
    if (co::bytes::load16le(b.data() + RB_OFF_LIST_STATUS) == 1 && co::bytes::load16le(b.data() + RB_LC_NUM) > 0) break;
    bench::check(bench::Clock::now() < limit, "the list's build");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int known_last = co::bytes::load16le(b.data() + RB_LC_NUM) - 1;
  StraightTimes t{bench::seconds_since(start), 0, n - 1 - known_last, {}};
  start = bench::Clock::now();
  std::string from = catalog_dotted_at(ctx, b, known_last, entryLen);
  int offset = t.end_offset;
  for (; offset > INT16_MAX; offset -= INT16_MAX) {
    bench::check(catalog_read_at(ctx, session, list, from, INT16_MAX, entryLen, view, b) == 0 &&
                     co::bytes::load16le(b.data() + RB_LC_NUM) > 0,
                 "a hop");
    from = catalog_dotted_at(ctx, b, 0, entryLen);
  }
  bench::check(catalog_read_at(ctx, session, list, from, offset, entryLen, view, b) == 0, "the read at the end");
  if (co::bytes::load16le(b.data() + RB_LC_NUM) > 0) t.last = catalog_dotted_at(ctx, b, 0, entryLen);
  const int perRead = (kCatalogReadLen - RB_LIST_CAT_HEAD) / entryLen;
  bench::check(catalog_read_at(ctx, session, list, t.last, -perRead, entryLen, view, b) == 0, "the read before the end");
  t.end = bench::seconds_since(start);
  return t;
}

// A catalog window's figures beside the straight reads: its first rows
// (`opened_by` names the step they are timed from) and its End key, the
// latter also against its floor of `steps` background steps of
// `step_seconds` each (`step_kind` names them); a negative `gui_end`: the
// last entry never came within `end_limit` seconds.
inline void print_catalog_figures(int n, const char* opened_by, double gui_first, const StraightTimes& direct,
                                  const std::string& last, double gui_end, int end_limit, int steps,
                                  const char* step_kind, double step_seconds) {
  std::printf("catalog of %d entries: first rows %.3f s after %s, 'LC' straight %.3f s, ratio %.2f\n", n, gui_first,
              opened_by, direct.first_rows, gui_first / direct.first_rows);
  if (direct.last != last)
    std::printf("End: the read at offset %d gave %s, not the last entry %s\n", direct.end_offset,
                direct.last.empty() ? "nothing" : direct.last.c_str(), last.c_str());
  if (gui_end < 0)
    std::printf("End: the last entry %s was not shown within %d s; 'LC' straight %.3f s\n", last.c_str(), end_limit,
                direct.end);
  else
    std::printf("End: the last entry shown %.3f s after the key, 'LC' straight %.3f s, ratio %.2f; "
                "floor of %d %s steps %.3f s, ratio %.2f\n",
                gui_end, direct.end, gui_end / direct.end, steps, step_kind, steps * step_seconds,
                gui_end / (steps * step_seconds));
}

}  // namespace gui_bench
