// What the command line's benchmarks share: latency figures of a repeated
// operation, the server installation and the command-line user BOB that
// they run in, a command run through its handler as the dispatcher runs it,
// and BOB's session opened straight through the client library.
#pragma once
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/rh_bench.h"
#include "cli/qlon_int.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"

namespace qlon_bench {

struct Stats {
  double p50_us, p99_us;
};

// Runs `op` n times (with its round number): the median and 99th percentile.
inline Stats measure(int n, const std::function<void(int)>& op) {
  std::vector<double> us;
  us.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto start = bench::Clock::now();
    op(i);
    us.push_back(std::chrono::duration<double, std::micro>(bench::Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// The record of `user` in the installation's uicfg directory: this
// installation's server, without communications.
inline void write_user_record(const std::filesystem::path& dir, const std::string& user) {
  std::filesystem::create_directories(dir / "uicfg");
  std::string rec(65, '\0');
  rec.replace(0, 3, "ws1");
  rec[64] = 2;
  std::ofstream(dir / "uicfg" / (user + ".cli"), std::ios::binary) << rec;
}

// A server installation under `base` named for the program `name`, whose
// qlon.cfg asks no target passwords and holds `cfg_lines` besides; BOB's
// user record there; and the command line's API task, in whose database
// BOB has the profile TGADM (every right of a target administrator) and
// the server has its own target ws1. The task's context; the installation's
// directory in *dir.
inline CO_CTX start_server_task(const std::filesystem::path& base, const std::string& name,
                                const std::string& cfg_lines, std::filesystem::path* dir) {
  *dir = bench::make_installation(base, name, true);
  std::ofstream(*dir / "qlon.cfg", std::ios::app) << "TARGET PASSWORD AUTHENTICATION: NO\n" << cfg_lines;
  write_user_record(*dir, "BOB");
  CO_CTX ctx = co_init_task("qlon_api", 4096, 1);
  rh_bench::session_records(ctx, "TGADM", {2, 1, 1, 1, 1, 1, 0, 1, 1});
  rh_bench::put_target(ctx, "ws1", DB_SERVER | DB_TARGET_LOCAL, 0);
  return ctx;
}

// BOB becomes the task's user on a server, with the request blocks of the
// command line allocated: what the dispatcher has done before a handler
// runs.
inline void become_command_line(CO_CTX ctx) {
  co::bytes::field_put(co_tcb(ctx)->user, "BOB");
  if (clim_alloc_rblks(ctx) != 0) bench::die("clim_rblks");
  tws_of(ctx)->server_type = 2;
}

// BOB's 'ON' to the server ws1 on the command line, straight through the
// client library: the block as answered (the session's handle at
// RB_OFF_HANDLE).
inline rh_bench::Bytes straight_on(CO_CTX ctx) {
  rh_bench::Bytes on = rh_bench::block(RB_START_API, RB_START_API_LEN, 0);
  co::bytes::store32le(on.data() + RB_OFF_CONN_HANDLE, 0);
  co::bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_SERVER), 64, "ws1");
  co::bytes::field_put(reinterpret_cast<char*>(on.data() + RB_ON_USER), 16, "BOB");
  co::bytes::store16le(on.data() + RB_ON_CLIENT_KIND, RB_CLIENT_CLI);
  co::bytes::store32le(on.data() + RB_ON_VERSION, 2);
  co::bytes::store32le(on.data() + RB_ON_LEVEL, 2);
  if (rb_api(ctx, on.data()) != 0) bench::die("ON");
  return on;
}

using Handler = uint16_t (*)(CO_CTX, int, char**);

// Runs a command's handler with its words ("qlon" first).
inline uint16_t run_words(CO_CTX ctx, Handler handler, std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return handler(ctx, static_cast<int>(words.size()), argv.data());
}

}  // namespace qlon_bench
