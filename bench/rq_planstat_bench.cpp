// The roll-up of a request's status: rq_chg_plan_stat ending every target
// of a request of one function, 10 domains and 1,000 targets (all waiting)
// with one status, against reading and rewriting the same records directly
// (every target, domain, function and root record listed or read and put
// back unchanged), each inside one transaction on database 17. The tree is
// put back (in a transaction of its own) before every round.
//
//   bench/rq_planstat_bench [rounds] [directory on the disk to measure]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/co/task.h"
#include "mora/db/db_rc.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_tws.h"
#include "platform/process.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;
using co::bytes::store16le;

constexpr int kDomains = 10;
constexpr int kTargetsPerDomain = 100;
constexpr uint32_t kListLen = 332;

std::string server(int d) { return "srv" + std::to_string(d); }
std::string target(int d, int t) { return "t" + std::to_string(d) + "_" + std::to_string(t); }

struct Tree {
  CO_CTX ctx;
  ::req_id id{};

  std::vector<uint8_t> record(int32_t db_id, size_t size, const char* function, const char* srv, const char* trg) {
    RHDB_KEY key;
    rq_set_rhdb_key(ctx, static_cast<uint16_t>(db_id), &id, function, srv, trg, nullptr, &key);
    std::vector<uint8_t> rec(size);
    std::memcpy(rec.data(), &key, std::min(rec.size(), sizeof key));
    return rec;
  }
  void put(int32_t db_id, std::vector<uint8_t>& rec) {
    void* key = rec.data();
    uint16_t rc = db_put(ctx, db_id, 0, &key, rec.data(), static_cast<uint32_t>(rec.size()));
    check(rc == 0 || rc == DBE_REPLACED, "db_put");
  }
  static void counts(std::vector<uint8_t>& rec, size_t at, uint16_t total) {
    store16le(&rec[at], total);
    store16le(&rec[at + 18], total);  // all waiting
  }
  // One function, 10 domains of 100 waiting targets each.
  void build() {
    auto root = record(DB_RQR, sizeof(DB_REQ), nullptr, nullptr, nullptr);
    counts(root, rhdb_root::counts, 1);
    store16le(&root[rhdb_root::status], RQ_SCHEDULING);
    put(DB_RQR, root);
    auto func = record(DB_RQF, sizeof(DB_SUBREQ), "F1", nullptr, nullptr);
    counts(func, rhdb_funct::domain_counts, kDomains);
    counts(func, rhdb_funct::target_counts, kDomains * kTargetsPerDomain);
    store16le(&func[rhdb_funct::target_lead], kDomains * kTargetsPerDomain);
    store16le(&func[rhdb_funct::status], RQ_WAIT_FOR_SCHED);
    std::memset(&func[rhdb_funct::data_ufid], 0xFF, 24);
    put(DB_RQF, func);
    for (int d = 0; d < kDomains; ++d) {
      auto dom = record(DB_RQD, sizeof(DB_SERVER_SUBREQ), "F1", server(d).c_str(), nullptr);
      counts(dom, rhdb_domain::target_counts, kTargetsPerDomain);
      store16le(&dom[rhdb_domain::target_lead], kTargetsPerDomain);
      store16le(&dom[rhdb_domain::status], RQ_WAIT_FOR_SCHED);
      put(DB_RQD, dom);
      for (int t = 0; t < kTargetsPerDomain; ++t) {
        auto x = record(DB_RQT, sizeof(DB_TARGET_SUBREQ), "F1", server(d).c_str(), target(d, t).c_str());
        store16le(&x[rhdb_target::status], RQ_WAIT_FOR_SCHED);
        store16le(&x[offsetof(DB_TARGET_SUBREQ, report)], 0xFFFF);  // no report yet
        put(DB_RQT, x);
      }
    }
  }
  // Lists the children of a filter and puts each back unchanged.
  void rewrite_list(int32_t db_id, size_t size, const char* function, const char* srv, const char* trg) {
    RHDB_KEY filter;
    rq_set_rhdb_key(ctx, static_cast<uint16_t>(db_id), &id, function, srv, trg, nullptr, &filter);
    uint8_t list[kListLen];
    check(db_init_list(ctx, db_id, &filter, list, kListLen) == 0, "db_init_list");
    std::vector<uint8_t> rec(size);
    while (db_get_more(ctx, db_id, list, rec.data(), static_cast<uint32_t>(size)) == 0) put(db_id, rec);
  }
  // The same records as the roll-up reads and writes, without its logic.
  void rewrite_directly() {
    rewrite_list(DB_RQF, sizeof(DB_SUBREQ), "*", nullptr, nullptr);
    rewrite_list(DB_RQD, sizeof(DB_SERVER_SUBREQ), "F1", "*", nullptr);
    for (int d = 0; d < kDomains; ++d)
      rewrite_list(DB_RQT, sizeof(DB_TARGET_SUBREQ), "F1", server(d).c_str(), "*");
    auto root = record(DB_RQR, sizeof(DB_REQ), nullptr, nullptr, nullptr);
    void* key = root.data();
    check(db_get(ctx, DB_RQR, 0, &key, root.data(), static_cast<uint32_t>(root.size())) == 0, "db_get");
    put(DB_RQR, root);
  }
};

template <class Body>
double timed_in_transaction(CO_CTX ctx, Body body) {
  check(db_start_trans(ctx, DB_RQR) == 0, "db_start_trans");
  auto start = Clock::now();
  body();
  check(db_commit(ctx, DB_RQR) == 0, "db_commit");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const fs::path dir = make_installation(base, "rq_planstat_bench", true);
  // Room for the targets; only the messages logged at every level, so that
  // the log's line per record written does not weigh on either side.
  std::string cfg = server_cfg(dir);
  cfg.replace(cfg.find("MESSAGE LOG LEVEL: N"), 20, "MESSAGE LOG LEVEL: M");
  std::ofstream(dir / "qlon.cfg") << cfg << "MAX TARGETS: 2000\nMAX LOCAL TARGETS: 2000\nMAX SERVER TARGETS: 100\n";
  const std::string build = fs::path(plat::program_dir()).parent_path().string();
  check(std::system((build + "/bin/kvxdbini > /dev/null").c_str()) == 0, "kvxdbini");
  CO_CTX ctx = co_init_task("rqbench", RQ_TWS_SIZE, 1);
  // The key of every record names its server and target: all registered.
  check(trg_test::put(ctx, *trg_test::target("srcsrv", "SRC", DB_SERVER | DB_BASE_SYS)) == 0, "target");
  for (int d = 0; d < kDomains; ++d) {
    check(trg_test::put(ctx, *trg_test::target(server(d), server(d), DB_SERVER | DB_BASE_SYS, DB_TARGET_PUSH,
                                                "NET2")) == 0,
          "server");
    for (int t = 0; t < kTargetsPerDomain; ++t) {
      uint16_t rc = trg_test::put(ctx, *trg_test::target(target(d, t), "T" + std::to_string(d * 1000 + t),
                                                         DB_TARGET_LOCAL, DB_TARGET_PUSH, "NET2"));
      if (rc != 0) die("target " + target(d, t) + ": " + std::to_string(rc));
    }
  }
  Tree tree{ctx};
  std::strcpy(tree.id.user, "alice");
  std::strcpy(tree.id.server, "srcsrv");
  tree.id.seq_no = 7;

  double rollup_s = 0, direct_s = 0;
  for (int r = 0; r < rounds; ++r) {
    timed_in_transaction(ctx, [&] { tree.build(); });
    rollup_s += timed_in_transaction(ctx, [&] {
      check(rq_chg_plan_stat(ctx, &tree.id, RQ_COMPLETED_NOK, 0x08010001, 0, nullptr) == 0, "rq_chg_plan_stat");
    });
    timed_in_transaction(ctx, [&] { tree.build(); });
    direct_s += timed_in_transaction(ctx, [&] { tree.rewrite_directly(); });
  }
  std::printf("%-46s %10s %10s %8s\n", "", "seconds", "reference", "ratio");
  std::printf("%-46s %10.3f %10.3f %8.2f\n",
              ("rq_chg_plan_stat, 1 x 10 x 1000, " + std::to_string(rounds) + " rounds").c_str(), rollup_s, direct_s,
              rollup_s / direct_s);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
