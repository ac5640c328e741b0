// A GUI run's request blocks through its shared area and the request
// executor kvxgiexec, against the same blocks handed straight to rb_api in
// this program's own task, both on the local road of one server
// installation. Printed: the mean round trip of 'DT' (40 bytes) and of 'LS'
// (a target list in its 29,696-byte block) each way, and the ratios.
//
//   bench/gui_handoff_bench [round trips]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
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
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "tests/support/rb_blocks.h"
#include "ui/gi_area.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;

constexpr const char* kServer = "GUIBENCH";
constexpr const char* kUser = "GUIBUSER";
constexpr const char* kPwd = "bench-pw";
constexpr uint16_t kDtLen = 40, kListLen = 29696, kShortTarget = 148;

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

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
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
                                  << " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: GUINET\n";
  check(run(dir, "printf 'bench-tp\\n' | " + bin + "/kvxtgtpw") == 0, "kvxtgtpw");
  check(run(dir, bin + "/kvxdbini") == 0, "kvxdbini");
  run(dir, "printf '" + std::string(kPwd) + "\\n' | " + bin + "/kvxtsr submit --make-user " + kUser + " " + kServer);
  for (int i = 0; i < 100; ++i)
    run(dir, "KVXUSER=" + std::string(kUser) + " KVXPASSWORD=" + kPwd + " " + bin + "/kvxqlonrun - ADDTG GT" +
                 std::to_string(i) + " -S GT" + std::to_string(i));

  ::setenv("kvxcfg", dir.c_str(), 1);
  CO_CTX ctx = co_init_task("guibench", 0, 1);
  check(ctx != nullptr, "task start");
  char name[11];
  gi_area_name(static_cast<uint32_t>(getpid()), name);
  auto* area = static_cast<gi_shared_area*>(co_malloc(ctx, GI_AREA_SIZE, CO_SHRMEM, name));
  check(area != nullptr, "the area");
  area->area_size = GI_AREA_SIZE;
  area->n_processes = 1;
  rbapi_access access{};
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
  const auto [direct_dt, direct_ls] = time_road(straight, open_session(straight, RB_CLIENT_UI), trips);

  std::printf("'DT' round trip through the area and kvxgiexec: %.1f us, straight through rb_api: %.1f us, ratio %.2f\n",
              area_dt * 1e6, direct_dt * 1e6, area_dt / direct_dt);
  std::printf("'LS' round trip (29,696 bytes) through the area and kvxgiexec: %.1f us, straight: %.1f us, ratio %.2f\n",
              area_ls * 1e6, direct_ls * 1e6, area_ls / direct_ls);
  kill(exec.pid(), SIGTERM);
  int code = 0;
  exec.wait(30000, code);
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
