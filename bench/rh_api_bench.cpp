// The request-block API server's spine side by side with the work it cannot
// avoid, done directly:
//   on+off   an 'ON' block and an 'OF' block through rb_api_h (a command-line
//            session of a user without password) against the same database
//            reads (the target's head and full record, the user, the
//            profile) and two takes of RBH_SEMA4 with the handle counter
//   date     a 'DT' block of an open session through rb_api_h against the
//            date and clock reads alone
// The ratio is how much the dispatcher, session checks, trace calls and
// block reader and writer cost on top.
//
//   bench/rh_api_bench [pairs] [directory]
// The directory (default /dev/shm, else the system's temporary directory)
// holds the installation; it is removed afterwards.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/rh_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/sema4.h"
#include "mora/co/task.h"
#include "mora/db/db_trgcfg.h"
#include "mora/db/db_user.h"
#include "mora/db/kvxdb.h"
#include "mora/rh/rbh_server.h"

namespace {

using namespace bench;

namespace fs = std::filesystem;
namespace bytes = co::bytes;
using Bytes = std::vector<uint8_t>;
using rh_bench::block;
using rh_bench::on_block;

double per_op_us(int n, const std::function<void()>& op) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) op();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

// The database reads and semaphore use of one 'ON' and 'OF', done directly.
void direct_on_off(CO_CTX ctx, CO_SEM_REC* sem, uint32_t* counter) {
  static auto trg = std::make_unique<DB_TARGET_CONFIG>();
  const char* t = "T1";
  co_req_sema4(ctx, sem, CO_SEM_WAIT_FOREVER);
  if (db_get(ctx, DB_TRG, 1, &t, trg.get(), 148) != 0) die("target head");
  co_clear_sema4(ctx, sem);
  if (db_get(ctx, DB_TRG, 1, &t, trg.get(), sizeof *trg) != 0) die("target");
  USER_DEFINITION u{};
  const char* user = "BOB";
  if (db_get(ctx, DB_USR, 1, &user, &u, sizeof u) != 0) die("user");
  AUTH_PROFILE p{};
  const char* prof = "USERP";
  if (db_get(ctx, DB_APR, 1, &prof, &p, sizeof p) != 0) die("profile");
  co_req_sema4(ctx, sem, CO_SEM_WAIT_FOREVER);
  ++*counter;
  co_clear_sema4(ctx, sem);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  fs::path base = memory_base(argc, argv, 2);
  if (n <= 0) die("pairs: a positive number");
  const fs::path dir = make_installation(base, "rh_api_bench", true);
  CO_CTX ctx = co_init_task("rhbench", 0, 1);
  rh_bench::session_records(ctx, "USERP", {1});

  struct Row {
    const char* what;
    int ops;
    double api_us, direct_us;
  };
  std::vector<Row> rows;

  const Bytes on = on_block();
  double api = per_op_us(n, [&] {
    Bytes b = on;
    if (rb_api_h(ctx, b.data()) != 0) die("'ON' failed");
    Bytes off = block(RB_STOP_API, RB_COMMON_LEN, bytes::load32le(b.data() + RB_OFF_HANDLE));
    if (rb_api_h(ctx, off.data()) != 0) die("'OF' failed");
  });
  CO_SEM_REC* sem = nullptr;
  if (co_open_sema4(ctx, "RBH_SEMA4", &sem, 0, CO_SEM_MUTEX) != 0) die("RBH_SEMA4");
  uint32_t counter = 0;
  double direct = per_op_us(n, [&] { direct_on_off(ctx, sem, &counter); });
  rows.push_back({"on+off", n, api, direct});

  Bytes start = on;
  if (rb_api_h(ctx, start.data()) != 0) die("'ON' failed");
  const Bytes dt = block(RB_DATE_TIME, 40, bytes::load32le(start.data() + RB_OFF_HANDLE));
  const int m = n * 10;
  api = per_op_us(m, [&] {
    Bytes b = dt;
    if (rb_api_h(ctx, b.data()) != 0) die("'DT' failed");
  });
  volatile uint32_t sink = 0;
  direct = per_op_us(m, [&] {
    mrx_date d{};
    mrx_time t{};
    co_date_time(ctx, &d, &t);
    sink = sink + d.year + static_cast<uint32_t>(std::time(nullptr));
  });
  rows.push_back({"date", m, api, direct});

  std::printf("%-8s %8s %16s %16s %8s\n", "blocks", "ops", "rb_api_h us/op", "direct us/op", "ratio");
  for (const Row& r : rows)
    std::printf("%-8s %8d %16.2f %16.2f %8.2f\n", r.what, r.ops, r.api_us, r.direct_us, r.api_us / r.direct_us);
  std::printf("%-8s %8.0f blocks/s through rb_api_h (on+off pairs: %.0f/s)\n", "", 1e6 / rows[1].api_us,
              1e6 / rows[0].api_us);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
