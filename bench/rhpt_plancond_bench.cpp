// The destination lists and condition checks of a plan of ten conditioned
// entries over the clients of this server (groups of 1,000): the tree is
// written before the clock starts (the conditioning entry's function and a
// completed target record per target); then each entry's destination list
// is built from its names (the groups, resolved target by target) and its
// condition checked for every target of it. The floor, in the same run, is
// the same database reads done directly: per entry and target the
// target's server, the conditioning target's record and function record.
//
//   bench/rhpt_plancond_bench [--full] [directory on the disk to measure]
// --full: ten groups, 10,000 targets; else one group, 1,000 targets.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/rhpt_bench.h"
#include "mora/db/db_trgtab.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_pt.h"
#include "mora/rq/rq_rhdb_io.h"

namespace {

using namespace bench;
using rq_rhdb::Record;

constexpr int kEntries = 10;
constexpr char kConditioning[16] = "$00000";
constexpr const char* kCondition = "CT($00000) AND EE($00000,50) <= WARNING";

::req_id plan_id() {
  ::req_id id{};
  co::bytes::field_put(id.user, "alice");
  co::bytes::field_put(id.server, "ws1");
  id.seq_no = 7;
  return id;
}

// The conditioning entry's function and its completed targets, in one
// transaction.
void write_tree(CO_CTX ctx) {
  const ::req_id id = plan_id();
  check(db_start_trans(ctx, DB_RQR) == 0, "db_start_trans");
  Record fn = rq_rhdb::keyed(ctx, DB_RQF, id, kConditioning);
  co::bytes::store16le(&fn[rhdb_funct::status], RQ_COMPLETED_OK);
  co::bytes::store16le(&fn[rhdb_funct::target_counts + 2 * RHDB_COUNT], static_cast<uint16_t>(kTargets));
  co::bytes::store16le(&fn[rhdb_funct::target_counts + 2 * RHDB_COMPLETED], static_cast<uint16_t>(kTargets));
  co::bytes::store16le(&fn[rhdb_funct::target_counts + 2 * RHDB_COMPL_SUCC], static_cast<uint16_t>(kTargets));
  check(rq_rhdb::put(ctx, DB_RQF, fn) == 0, "function record");
  for (int i = 0; i < kTargets; ++i) {
    Record t = rq_rhdb::keyed(ctx, DB_RQT, id, kConditioning, "ws1", target(i).c_str());
    co::bytes::store16le(&t[rhdb_target::status], RQ_COMPLETED_OK);
    check(rq_rhdb::put(ctx, DB_RQT, t) == 0, "target record");
  }
  check(db_commit(ctx, DB_RQR) == 0, "db_commit");
}

// A plan entry record naming every group.
std::vector<uint8_t> plan_entry() {
  std::vector<uint8_t> record(6348, 0);
  for (int g = 0; g < kGroups; ++g)
    co::bytes::field_put(reinterpret_cast<char*>(&record[4292 + 64 * g]), 64, group(g));
  return record;
}

double ours(CO_CTX ctx) {
  const ::req_id id = plan_id();
  Record examined = rq_rhdb::keyed(ctx, DB_RQF, id, "$00001");
  const std::vector<uint8_t> record = plan_entry();
  std::vector<uint8_t> buf(QE_MAX_LEN, 0);
  auto* entry = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  entry->req_id = id;
  size_t checked = 0;
  const auto start = Clock::now();
  for (int e = 0; e < kEntries; ++e) {
    RQ_DEST_LIST* list = nullptr;
    check(rq_read_subreq_dest(ctx, entry, record.data(), nullptr, &list) == 0 && list, "destination list");
    for (const RQ_DEST_DOMAIN& d : list->domains)
      for (const std::string& t : d.targets) {
        RQ_COND_BLOCK b{examined.data(), kCondition, t.c_str(), 0, 0};
        check(rq_eval_cond(ctx, &b) == 0 && b.verdict == 1, "condition");
        ++checked;
      }
    rq_free_area(ctx, &list);
  }
  const double s = seconds_since(start);
  check(checked == static_cast<size_t>(kEntries) * kTargets, "every target checked");
  return s;
}

// The reads alone: each target's server, then the conditioning target's
// record and function record.
double floor_reads(CO_CTX ctx) {
  const ::req_id id = plan_id();
  const auto start = Clock::now();
  for (int e = 0; e < kEntries; ++e)
    for (int i = 0; i < kTargets; ++i) {
      char server[64] = {};
      check(db_get_srv(ctx, target(i).c_str(), server) == 0, "db_get_srv");
      Record t = rq_rhdb::keyed(ctx, DB_RQT, id, kConditioning, server, target(i).c_str());
      check(rq_rhdb::get(ctx, DB_RQT, t) == 0, "target record");
      Record f = rq_rhdb::keyed(ctx, DB_RQF, id, kConditioning);
      check(rq_rhdb::get(ctx, DB_RQF, f) == 0, "function record");
    }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const Args args = parse_args(argc, argv);
  kGroups = args.full ? 10 : 1;
  kTargets = kGroups * kPerGroup;
  const fs::path base = args.path(0, fs::current_path());
  const fs::path dir = make_installation(base, "rhpt_plancond_bench", true);
  CO_CTX ctx = start_rhpt_bench(dir);
  write_tree(ctx);
  const double mine = ours(ctx);
  const double floor = floor_reads(ctx);
  const double n = static_cast<double>(kEntries) * kTargets;
  std::printf("%-44s %10s %10s %8s\n", "", "ms/target", "floor", "ratio");
  std::printf("%-44s %10.4f %10.4f %8.2f\n",
              ("lists and conditions, " + std::to_string(kEntries) + " x " + std::to_string(kTargets)).c_str(),
              mine / n * 1e3, floor / n * 1e3, mine / floor);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
