// A GUI run's request blocks through its shared area and the request
// executor kvxgiexec, against the same blocks handed straight to rb_api in
// this program's own task, both on the local road of one server
// installation. Printed: the mean round trip of 'DT' (40 bytes) and of 'LS'
// (a target list in its 29,696-byte block) each way, and the ratios; then
// whole lists through the GUI's wrappers against their blocks straight
// through rb_api: rbapi_get_targets of 15,000 targets (one more would reach
// the GUI's limit and its box) and rbapi_list_cat of 65,000 catalog
// entries, or as many as the third argument says.
//
//   bench/gui_handoff_bench [round trips] [catalog entries]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/co/memory.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_lists.h"
#include "mora/co/glob.h"
#include "mora/db/db_api.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_trgtab.h"
#include "mora/db/kvxdb.h"
#include "mora/rb/rb_catalog.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "tests/support/catalog_fill.h"
#include "tests/support/rb_blocks.h"
#include "ui/framework/gi_area.h"
#include "ui/requests/gi_rbapi.h"
#include "ui/requests/gi_rbcat.h"
#include "ui/requests/gi_rbsess.h"
#include "ui/requests/gi_rbtrg.h"
#include "ui/framework/gi_tws.h"
#include "ui/framework/mrxcvapp.h"

// The wrappers' library belongs to the GUI program, whose application
// entries this program does not run.
void App::Start(const int, const char**) {}
void App::Idle(int) {}

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;

constexpr const char* kServer = "GUIBENCH";
constexpr const char* kUser = "GUIBUSER";
constexpr const char* kPwd = "bench-pw";
constexpr uint16_t kDtLen = 40, kListLen = 29696, kShortTarget = 148;
constexpr int kTargets = 15000;
// The 'LC' block's length as the GUI sends it.
constexpr uint16_t kLcLen = 29552;
constexpr uint16_t kLsRecords = 25408, kListFirst = 1, kListNext = 2;

int run(const fs::path& dir, const std::string& command) {
  return std::system(("cd " + dir.string() + " && export kvxcfg=" + dir.string() + "; " + command + " >>" +
                      (dir / "tool.out").string() + " 2>&1")
                         .c_str());
}

// A client's block on the local road (no connection handle).
Bytes block(uint16_t code, uint16_t length, uint32_t handle) { return rb_blocks::block(code, length, handle, 0); }

Bytes list_block(uint32_t handle) {
  Bytes ls = block(RB_LIST_ENTRIES, kListLen, handle);
  bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, 1);
  bytes::store16le(ls.data() + RB_LS_COUNT, (kListLen - RB_LS_ENTRIES) / kShortTarget);
  bytes::store16le(ls.data() + RB_LS_TYPE, 4);
  bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, kShortTarget);
  return ls;
}

// One road: a block goes out and its answer comes back in it.
using Send = std::function<uint16_t(Bytes&)>;

uint32_t open_session(const Send& send, uint16_t client_kind) {
  Bytes on = block(RB_START_API, RB_START_API_LEN, 0);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, kServer);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_USER), 16, kUser);
  bytes::store16le(on.data() + RB_ON_CLIENT_KIND, client_kind);
  bytes::store32le(on.data() + RB_ON_VERSION, 3);
  bytes::store32le(on.data() + RB_ON_LEVEL, 2);
  check(send(on) == 0, "'ON'");
  const uint32_t handle = bytes::load32le(on.data() + RB_OFF_HANDLE);
  Bytes pw = block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, handle);
  bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_USER_PWD), 16, kPwd);
  bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_TARGET_PWD), 16, RB_NOPW_FLG);
  check(send(pw) == 0, "'PW'");
  return handle;
}

// Mean seconds of a 'DT' and of an 'LS' round trip on one road.
std::pair<double, double> time_road(const Send& send, uint32_t handle, int trips) {
  auto start = Clock::now();
  for (int i = 0; i < trips; ++i) {
    Bytes dt = block(RB_DATE_TIME, kDtLen, handle);
    check(send(dt) == 0, "'DT'");
  }
  const double dt_s = seconds_since(start) / trips;
  const int lists = std::max(1, trips / 10);
  start = Clock::now();
  for (int i = 0; i < lists; ++i) {
    Bytes ls = list_block(handle);
    const uint16_t rc = send(ls);
    check(rc == 0 || rc == RB_NO_MORE, "'LS'");
  }
  return {dt_s, seconds_since(start) / lists};
}

// The server's database filled straight: targets to `kTargets` rows
// beside the server and the 100 of the command line, and the catalog.
void fill_database(CO_CTX ctx, int catalog_entries) {
  for (int i = 0; i < kTargets - 101; ++i) {
    auto t = std::make_unique<DB_TARGET_CONFIG>();
    std::snprintf(t->fixed.target_name, sizeof t->fixed.target_name, "BT%05d", i);
    t->fixed.type = DB_CLIENT | DB_TARGET_REMOTE;
    t->fixed.mode = DB_TARGET_PUSH;
    t->fixed.os_code = 1;
    const char* key = t->fixed.target_name;
    check(db_put(ctx, DB_TRG, 1, &key, t.get(), sizeof *t) == 0, "a target");
  }
  const auto name = [](int i) { return "BENCH.F" + std::to_string(100000 + i) + ".REF"; };
  check(catalog_fill::put_entries(ctx, catalog_entries, name) == 0, "the catalog");
}

// A whole list straight through rb_api: the first block, then its
// continuations (each prepared by `on_next` as its wrapper does) until the
// server says there is no more, an answer brings nothing, or (where the
// answer gives the list's total at `total_at`) every entry has come; the
// records.
unsigned straight_list(CO_CTX ctx, Bytes first, size_t count_at, uint16_t per_request, size_t total_at = 0,
                       const std::function<void(Bytes&)>& on_next = nullptr) {
  unsigned records = 0;
  for (uint16_t rc = 0; rc == 0;) {
    rc = rb_api(ctx, first.data());
    check(rc == 0 || rc == RB_NO_MORE, "a list block");
    const uint16_t given = bytes::load16le(first.data() + count_at);
    records += given;
    if (given == 0 || (total_at != 0 && records >= bytes::load16le(first.data() + total_at))) break;
    if (on_next) on_next(first);
    bytes::store16le(first.data() + RB_OFF_LIST_FLAGS, kListNext);
    bytes::store16le(first.data() + count_at, per_request);
  }
  return records;
}

// A catalog page goes on from the last entry of the one before, as
// rbapi_list_cat reads.
void after_last_entry(Bytes& lc) {
  const uint16_t n = bytes::load16le(lc.data() + RB_LC_NUM);
  std::memmove(lc.data() + RB_LC_GLOB, lc.data() + RB_LIST_CAT_HEAD + size_t{n - 1u} * sizeof(short_cat_entry),
               sizeof(dc_glob));
  bytes::store16le(lc.data() + RB_LC_INDEX, 1);
}

Bytes target_list(uint32_t handle) {
  Bytes ls = block(RB_LIST_ENTRIES, 0x7400, handle);
  constexpr uint16_t per = kLsRecords / sizeof(TRG_CNTL);
  bytes::store16le(ls.data() + RB_OFF_LIST_FLAGS, kListFirst);
  std::strcpy(reinterpret_cast<char*>(ls.data() + RB_LS_SELECT), "*");
  bytes::store16le(ls.data() + RB_LS_SELECT + offsetof(rb_filter_tg, type_mask), 0xA4);
  bytes::store16le(ls.data() + RB_LS_COUNT, per);
  bytes::store16le(ls.data() + RB_LS_TYPE, 4);
  bytes::store16le(ls.data() + RB_LS_ENTRY_LEN, sizeof(TRG_CNTL));
  return ls;
}

Bytes catalog_list(CO_CTX ctx, uint32_t handle) {
  Bytes lc = block(RB_LIST_CAT, kLcLen, handle);
  bytes::store16le(lc.data() + RB_OFF_LIST_FLAGS, kListFirst);
  dc_glob all{};
  co_dot_to_glob(ctx, &all, "*");
  std::memcpy(lc.data() + RB_LC_GLOB, &all, sizeof all);
  bytes::store16le(lc.data() + RB_LC_VIEW, static_cast<uint16_t>(VIEW_ALL));
  bytes::store16le(lc.data() + RB_LC_NUM, GI_CAT_ENTRIES_A_READ);
  bytes::store16le(lc.data() + RB_LC_ENTRY_LEN, sizeof(short_cat_entry));
  return lc;
}

// The two wrappers' lists through the area, then their blocks straight.
void time_wrappers(CO_CTX ctx, uint32_t straight_handle) {
  logon_info logon{};
  std::strcpy(logon.server, kServer);
  std::strcpy(logon.user, kUser);
  check(rbapi_start_api(&logon) == 0, "the GUI's session");
  rb_check_pwd pwd{};
  std::strcpy(pwd.user_password, kPwd);
  std::strcpy(pwd.target_password, RB_NOPW_FLG);
  check(rbapi_check_pwd(&pwd, nullptr, 0) == 0, "the GUI's password");

  auto start = Clock::now();
  TargetSequence targets(1000, 1000);
  unsigned short count = 0;
  rb_filter_tg filter{};
  std::strcpy(filter.name, "*");
  filter.type_mask = 0xA4;
  check(rbapi_get_targets(&targets, &count, &filter, 4, nullptr, 0) == 0, "rbapi_get_targets");
  const double gui_targets = seconds_since(start);
  start = Clock::now();
  const unsigned direct_targets_n = straight_list(ctx, target_list(straight_handle), RB_LS_COUNT, kLsRecords / sizeof(TRG_CNTL));
  const double direct_targets = seconds_since(start);
  std::printf("rbapi_get_targets, %u targets: %.3f s; its blocks straight through rb_api (%u records): %.3f s, ratio %.2f\n",
              static_cast<unsigned>(count), gui_targets, direct_targets_n, direct_targets, gui_targets / direct_targets);
  std::fflush(stdout);

  start = Clock::now();
  short_cat_entry* entries = nullptr;
  unsigned short entries_n = 0;
  check(rbapi_list_cat(nullptr, const_cast<char*>(kServer), VIEW_ALL, &entries, &entries_n, nullptr, 0) == 0,
        "rbapi_list_cat");
  const double gui_catalog = seconds_since(start);
  co_free_int(ctx, entries, "bench");
  start = Clock::now();
  const unsigned direct_catalog_n = straight_list(ctx, catalog_list(ctx, straight_handle), RB_LC_NUM,
                                                   GI_CAT_ENTRIES_A_READ, RB_LC_TOTAL, after_last_entry);
  const double direct_catalog = seconds_since(start);

  std::printf("rbapi_list_cat, %u entries: %.3f s; its blocks straight through rb_api (%u records): %.3f s, ratio %.2f\n",
              static_cast<unsigned>(entries_n), gui_catalog, direct_catalog_n, direct_catalog,
              gui_catalog / direct_catalog);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const int trips = std::max(1, static_cast<int>(args.number(0, 2000)));
  std::string tmpl = (fs::temp_directory_path() / "gui_handoff_bench.XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  const fs::path dir(tmpl);
  const std::string bin = fs::path(plat::program_dir()).parent_path().string() + "/bin";
  fs::create_directories(dir / "data");
  std::ofstream(dir / "qlon.cfg") << "WORKSTATION NAME: " << kServer
                                  << "\nMESSAGE LOG LEVEL: N\nLOG FILE SIZE: 10000000\nAPI TRACE FILE SIZE: 100000\n"
                                     "TRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\nFILE PATH: "
                                  << (dir / "data").string()
                                  << "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: " << kServer
                                  << " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: GUINET\nMAX TARGETS: 16000\n";
  check(run(dir, "printf 'bench-tp\\n' | " + bin + "/kvxtgtpw") == 0, "kvxtgtpw");
  check(run(dir, "printf '" + std::string(kPwd) + "\\n' | " + bin + "/kvxdbini --first-admin " + kUser) == 0,
        "kvxdbini");
  for (int i = 0; i < 100; ++i)
    run(dir, "KVXUSER=" + std::string(kUser) + " KVXPASSWORD=" + kPwd + " " + bin + "/kvxqlonrun - ADDTG GT" +
                 std::to_string(i) + " -S GT" + std::to_string(i));

  ::setenv("kvxcfg", dir.c_str(), 1);
  // The task is a GUI process's: its work area holds the session the
  // wrappers use.
  CO_CTX ctx = co_init_task("guibench", TWS_SIZE, 1);
  check(ctx != nullptr, "task start");
  tws = static_cast<TWS*>(ctx);
  std::strcpy(tws->window_code, "BEN");
  char name[11];
  gi_area_name(static_cast<uint32_t>(getpid()), name);
  std::strcpy(tws->area_name, name);
  auto* area = static_cast<gi_shared_area*>(co_malloc(ctx, GI_AREA_SIZE, CO_SHRMEM, name));
  check(area != nullptr, "the area");
  area->area_size = GI_AREA_SIZE;
  area->n_processes = 1;
  tws->shared_area = area;
  rbapi_access& access = tws->rbapi_access;
  check(gi_rb_cf_init(ctx, &access, name) == 0, "the hand-off events");
  plat::Process exec;
  check(exec.spawn(bin + "/kvxgiexec", {}) == 0, "start kvxgiexec");
  for (int i = 0; i < 600 && gi_load(area->executor_pid) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  check(gi_load(area->executor_pid) != 0, "the executor serves the area");

  const Send through_area = [&](Bytes& b) {
    uint16_t rc = 0;
    check(gi_handoff(ctx, &access, area, b.data(), "BEN", &rc) == GiHandoff::answered, "hand-off");
    return rc;
  };
  const Send straight = [&](Bytes& b) { return rb_api(ctx, b.data()); };
  const auto [area_dt, area_ls] = time_road(through_area, open_session(through_area, RB_CLIENT_UI), trips);
  const uint32_t straight_handle = open_session(straight, RB_CLIENT_UI);
  const auto [direct_dt, direct_ls] = time_road(straight, straight_handle, trips);

  std::printf("'DT' round trip through the area and kvxgiexec: %.1f us, straight through rb_api: %.1f us, ratio %.2f\n",
              area_dt * 1e6, direct_dt * 1e6, area_dt / direct_dt);
  std::printf("'LS' round trip (29,696 bytes) through the area and kvxgiexec: %.1f us, straight: %.1f us, ratio %.2f\n",
              area_ls * 1e6, direct_ls * 1e6, area_ls / direct_ls);
  // The whole lists over a database filled for them (the round trips above
  // list the 100 targets of the command line).
  std::fflush(stdout);
  const auto filling = Clock::now();
  const int catalog_entries = static_cast<int>(args.number(1, 65000));
  fill_database(ctx, catalog_entries);
  std::printf("database filled (%d targets, %d catalog entries): %.1f s\n", kTargets, catalog_entries,
              seconds_since(filling));
  time_wrappers(ctx, straight_handle);
  kill(exec.pid(), SIGTERM);
  int code = 0;
  exec.wait(30000, code);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
