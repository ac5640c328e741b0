// A caller transaction of the server database: db_start_trans, 100 target
// records written through db_put, db_commit, on a server installation made
// by kvxdbini. The reference is SQLite (WAL, synchronous=FULL) inserting
// rows of the same size under the same keys in one transaction, measured
// side by side in the same run.
//
// Besides the times, the flushes (fdatasync and directory flushes, counted
// at the platform layer's fault points of every layer) of one transaction
// of 1, 100 and 1,000 records, and of one record written outside any
// transaction: the transaction's end flushes, whatever its size.
//
//   bench/db_trans_bench [--full] [rounds] [directory on the disk to measure]
// By default 20 rounds of 100 records; --full runs 100.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/sqlite_table.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "platform/fault.h"
#include "platform/process.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kPerTransaction = 100;

std::string target_name(int i) { return "t" + std::to_string(i); }

void put_target(CO_CTX ctx, int i) {
  const uint16_t rc = trg_test::put(ctx, *trg_test::target(target_name(i), "T" + std::to_string(i), DB_CLIENT,
                                                           DB_TARGET_PUSH, "NET1", "ws1"));
  if (rc != 0) die("target " + target_name(i) + ": " + std::to_string(rc));
}

// Targets first..first+n-1 in one caller transaction.
void transaction(CO_CTX ctx, int first, int n) {
  check(db_start_trans(ctx, DB_TRG) == 0, "db_start_trans");
  for (int i = first; i < first + n; ++i) put_target(ctx, i);
  check(db_commit(ctx, DB_TRG) == 0, "db_commit");
}

// The flushes of every layer that `body` makes.
long flushes_of(const std::function<void()>& body) {
  plat::fault_arm({.mode = plat::FaultMode::fail,
                   .at = LONG_MAX,
                   .layers = plat::kFaultAllLayers,
                   .ops = plat::kFaultFlush | plat::kFaultDirFlush});
  body();
  const long n = plat::fault_points();
  plat::fault_disarm();
  return n;
}

// The same rows, of the same size and keys, into SQLite.
void reference_transaction(SqliteTable& sqlite, int first, int n) {
  sqlite.begin();
  for (int i = first; i < first + n; ++i) sqlite.put(target_name(i), sizeof(DB_TARGET_CONFIG));
  sqlite.commit();
}

}  // namespace

int main(int argc, char** argv) {
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  if (full) --argc, ++argv;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : full ? 100 : 20;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const fs::path dir = make_installation(base, "db_trans_bench", true);
  // Room for the rounds, the flush counts' 1,101 records and the single one.
  const int capacity = rounds * kPerTransaction + 2000;
  std::ofstream(dir / "qlon.cfg") << server_cfg(dir) << "MAX TARGETS: " << capacity << "\n";
  const std::string build = fs::path(plat::program_dir()).parent_path().string();
  check(std::system((build + "/bin/kvxdbini > /dev/null").c_str()) == 0, "kvxdbini");
  CO_CTX ctx = co_init_task("dbtransbench", 0, 1);
  check(ctx != nullptr, "co_init_task");
  SqliteTable sqlite((dir / "reference.db").string(), "trgcfg");

  // Warm both up: the files exist, the first pages are there.
  transaction(ctx, 0, 10);
  reference_transaction(sqlite, 0, 10);
  double ours = 0, reference = 0;
  for (int r = 0; r < rounds; ++r) {
    const int first = 10 + r * kPerTransaction;
    auto t = Clock::now();
    transaction(ctx, first, kPerTransaction);
    ours += seconds_since(t);
    t = Clock::now();
    reference_transaction(sqlite, first, kPerTransaction);
    reference += seconds_since(t);
  }
  std::printf("%-52s %10s %10s %8s\n", "", "seconds", "reference", "ratio");
  std::printf("%-52s %10.3f %10.3f %8.2f\n",
              ("transaction of " + std::to_string(kPerTransaction) + " target records, " + std::to_string(rounds) +
               " rounds")
                  .c_str(),
              ours, reference, reference / ours);
  std::printf("%-52s %10.1f %10.1f\n", "microseconds per target record", ours / (rounds * kPerTransaction) * 1e6,
              reference / (rounds * kPerTransaction) * 1e6);
  std::printf("(ratio = reference time / our time: above 1, faster than the reference)\n");

  int next = 10 + rounds * kPerTransaction;
  for (int n : {1, kPerTransaction, 1000}) {
    const long f = flushes_of([&] { transaction(ctx, next, n); });
    next += n;
    std::printf("%-52s %10ld\n", ("flushes of one transaction of " + std::to_string(n) + " records").c_str(), f);
  }
  const long single = flushes_of([&] { put_target(ctx, next); });
  std::printf("%-52s %10ld\n", "flushes of one record outside a transaction", single);

  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
