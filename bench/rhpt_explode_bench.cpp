// The explosion of one request to every target of this server: 2,000, as
// many as the base configuration's MAX LOCAL TARGETS allows (10,000 with
// --full). Its vector 10 names static groups of 1,000 targets, and the
// processing task takes the element as the main hands it over
// (rhpt_handle_element: the groups
// expanded, the destination list built, root, domain, target and
// function records written and committed in one transaction, the element's
// status rewritten). The reference is SQLite (WAL, synchronous=FULL)
// inserting records of the same sizes under the same keys in one
// transaction.
//
//   bench/rhpt_explode_bench [--full] [rounds] [directory on the disk to measure]
// --full: ten groups, 10,000 targets; else two groups, 2,000 targets.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/sqlite_table.h"
#include "bench/rhpt_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rhpt/rhpt.h"
#include "mora/rq/rq_rhdb.h"
#include "platform/process.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

// Puts request `seq` into KVXRHORD with its element and hands it over.
double explode_once(CO_CTX ctx, uint32_t seq) {
  const auto start = Clock::now();
  const uint16_t index = hand_over_request(ctx, seq, true);
  const double s = seconds_since(start);
  check(rq_tws(ctx)->ord_ctl->elem[index].status == RQ_WAIT_FOR_SCHED, "exploded");
  return s;
}

// The same records, of the same sizes and keys, into SQLite.
double reference_explode(SqliteTable& sqlite, uint32_t seq) {
  const auto start = Clock::now();
  sqlite.begin();
  const std::string base = "alice|ws1|" + std::to_string(seq) + "|";
  sqlite.put(base + "17", sizeof(DB_REQ));
  sqlite.put(base + "20|ws1", sizeof(DB_SERVER_SUBREQ));
  for (int i = 0; i < kTargets; ++i) sqlite.put(base + "21|ws1|" + target(i), sizeof(DB_TARGET_SUBREQ));
  sqlite.put(base + "18", sizeof(DB_SUBREQ));
  sqlite.commit();
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  kGroups = 2;
  if (argc > 1 && std::strcmp(argv[1], "--full") == 0) {
    kGroups = 10;
    --argc, ++argv;
  }
  kTargets = kGroups * kPerGroup;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const fs::path dir = make_installation(base, "rhpt_explode_bench", true);
  CO_CTX ctx = start_rhpt_bench(dir);

  SqliteTable sqlite((dir / "reference.db").string(), "userreq");
  double ours = 0, reference = 0;
  for (int r = 0; r < rounds; ++r) {
    ours += explode_once(ctx, 100 + static_cast<uint32_t>(r));
    reference += reference_explode(sqlite, 100 + static_cast<uint32_t>(r));
  }
  const double n = static_cast<double>(rounds) * kTargets;
  std::printf("%-52s %10s %10s %8s\n", "", "seconds", "reference", "ratio");
  std::printf("%-52s %10.3f %10.3f %8.2f\n",
              ("explosion to " + std::to_string(kGroups) + " x 1000 targets, " + std::to_string(rounds) + " rounds").c_str(), ours,
              reference, ours / reference);
  std::printf("%-52s %10.1f %10.1f\n", "microseconds per target", ours / n * 1e6, reference / n * 1e6);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
