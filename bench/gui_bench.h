// What the benchmarks of qlongui's windows share: a server installation of
// their own in a fresh temporary directory (its qlon.cfg, target password,
// database with a first administrator, the GUI's help file), the window's
// process started offscreen with its UI test port and the request executor
// kvxgiexec, the session of the straight road through rb_api, and the wait
// for what a window shows.
#pragma once
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"
#include "platform/process.h"
#include "tests/support/gui_logon.h"
#include "tests/support/rb_blocks.h"
#include "tests/support/ui_driver.h"

namespace gui_bench {

struct Names {
  const char* server;
  const char* user;
  const char* password;
  const char* network;  // the server's target address
};

struct Install {
  std::filesystem::path dir;
  std::string bin;  // the build's programs
};

// The installation, `log_bytes` its message log's size; kvxcfg names it.
inline Install make_install(const char* prefix, const Names& names, uint64_t log_bytes) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) bench::die("mkdtemp");
  Install in{tmpl, fs::path(plat::program_dir()).parent_path().string() + "/bin"};
  fs::create_directories(in.dir / "data" / "bin");
  fs::create_directories(in.dir / "data" / "uicfg");
  fs::copy_file(in.bin + "/qlongui.hlp", in.dir / "data" / "bin" / "qlongui.hlp");
  std::ofstream(in.dir / "qlon.cfg") << "WORKSTATION NAME: " << names.server << "\nMESSAGE LOG LEVEL: N\nLOG FILE SIZE: "
                                     << log_bytes
                                     << "\nAPI TRACE FILE SIZE: 100000\nTRACE FILE SIZE: 100000\nTCP/IP PORT: 9000\n"
                                        "FILE PATH: "
                                     << (in.dir / "data").string()
                                     << "\nMACHINE TYPE: WINDOWS_NT\nCONFIGURATION: SERVER_WITH_COMMS\nSERVER: "
                                     << names.server << " TCP 127.0.0.1\nPROTOCOL: TCP 127.0.0.1\nTARGET ADDRESS: "
                                     << names.network << "\n";
  const auto run = [&](const std::string& command) {
    return std::system(("cd " + in.dir.string() + " && export kvxcfg=" + in.dir.string() + "; " + command + " >>" +
                        (in.dir / "tool.out").string() + " 2>&1")
                           .c_str());
  };
  bench::check(run("printf 'bench-tp\\n' | " + in.bin + "/kvxtgtpw") == 0, "kvxtgtpw");
  bench::check(run("printf '" + std::string(names.password) + "\\n' | " + in.bin + "/kvxdbini --first-admin " +
                   names.user) == 0,
               "kvxdbini");
  ::setenv("kvxcfg", in.dir.c_str(), 1);
  return in;
}

// The executor, and qlongui showing `window` past its logo (its logon
// window up, the user and password in the environment it reads).
inline void start_window(const Install& in, const Names& names, const char* window, plat::Process& exec,
                         kvxtest::GuiProcess& gui) {
  kvxtest::gui_environment();
  ::setenv("KVXUSER", names.user, 1);
  ::setenv("KVXPASSWORD", names.password, 1);
  bench::check(exec.spawn(in.bin + "/kvxgiexec", {}) == 0, "start kvxgiexec");
  std::string error;
  if (!gui.start(in.bin + "/qlongui", {window}, error, (in.dir / "qlongui.out").string())) bench::die(error);
  bench::check(kvxtest::gui_logo_ok(gui), "the logo");
}

inline void end_window(plat::Process& exec, kvxtest::GuiProcess& gui) {
  gui.end();
  ::kill(exec.pid(), SIGTERM);
  int code = 0;
  exec.wait(30000, code);
}

// The session of the straight road: 'ON' and 'PW' as the user.
inline uint32_t open_session(CO_CTX ctx, const Names& names) {
  namespace bytes = co::bytes;
  std::vector<uint8_t> on = rb_blocks::block(RB_START_API, RB_START_API_LEN, 0, 0);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, names.server);
  bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_USER), 16, names.user);
  bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_UI);
  bytes::store32le(on.data() + RB_ON_VERSION, 3);
  bytes::store32le(on.data() + RB_ON_LEVEL, 2);
  bench::check(rb_api(ctx, on.data()) == 0, "'ON'");
  const uint32_t handle = bytes::load32le(on.data() + RB_OFF_HANDLE);
  std::vector<uint8_t> pw = rb_blocks::block(RB_CHECK_PWD, RB_CHECK_PWD_LEN, handle, 0);
  bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_USER_PWD), 16, names.password);
  bytes::field_put(reinterpret_cast<char*>(pw.data() + RB_PW_TARGET_PWD), 16, RB_NOPW_FLG);
  bench::check(rb_api(ctx, pw.data()) == 0, "'PW'");
  return handle;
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

}  // namespace gui_bench
