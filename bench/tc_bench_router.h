// The router benchmarks' installation: the router started in the
// benchmark's own task, so that each side times the router's library calls
// and nothing of a process or its gateways.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "mora/co/task.h"
#include "ng/kvxtc/tc_router.h"
#include "platform/process.h"
#include "tests/support/router_fixture.h"

namespace bench {

// Makes the server installation `name` under `base`, its database, and a
// task in which the router starts after `configure` wrote its records.
inline CO_CTX start_bench_router(const std::filesystem::path& base, const char* name, void (*configure)(CO_CTX)) {
  const std::filesystem::path dir = make_installation(base, name, true);
  // Only the messages logged at every level: the log weighs on neither side.
  std::string cfg = server_cfg(dir);
  cfg.replace(cfg.find("MESSAGE LOG LEVEL: N"), 20, "MESSAGE LOG LEVEL: M");
  std::ofstream(dir / "qlon.cfg") << cfg << "SERVER: ws1 TCP 127.0.0.1\nTARGET ADDRESS: NET1\n";
  const std::string build = std::filesystem::path(plat::program_dir()).parent_path().string();
  check(std::system((build + "/bin/kvxdbini > /dev/null 2>&1").c_str()) == 0, "kvxdbini");
  CO_CTX ctx = co_init_task("tcbench", TC_TWS_SIZE, 1);
  configure(ctx);
  check(router_fixture::start(ctx) == 0, "router start");
  return ctx;
}

}  // namespace bench
