// The explosion of one request to 10,000 targets of this server: its
// vector 10 names ten static groups of 1,000 targets, and the processing task takes
// the element as the main hands it over (rhpt_handle_element: the groups
// expanded, the destination list built, root, domain, 10,000 target and
// function records written and committed in one transaction, the element's
// status rewritten). The reference is SQLite (WAL, synchronous=FULL)
// inserting records of the same sizes under the same keys in one
// transaction.
//
//   bench/rhpt_explode_bench [--full] [rounds] [directory on the disk to measure]
// --full: ten groups, 10,000 targets (several minutes); else one group.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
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

constexpr int kPerGroup = 1000;
// One group by default, so that the benchmark run stays short (every record
// the server database writes is flushed); ten with --full.
int kGroups = 1;
int kTargets = kGroups * kPerGroup;

std::string target(int i) { return "t" + std::to_string(i); }
std::string group(int g) { return "grp" + std::to_string(g); }

// The targets are clients that this server serves: a server counts at most
// 2000 among its own local targets, so ten thousand are registered as
// clients of this server (its domain, as for local ones). One transaction
// keeps the set-up short.
void put_targets_and_groups(CO_CTX ctx) {
  check(db_start_trans(ctx, DB_TRG) == 0, "db_start_trans targets");
  for (int i = 0; i < kTargets; ++i) {
    const uint16_t rc = trg_test::put(ctx, *trg_test::target(target(i), "T" + std::to_string(i), DB_CLIENT,
                                                             DB_TARGET_PUSH, "NET1", "ws1"));
    if (rc != 0) die("target " + target(i) + ": " + std::to_string(rc));
  }
  check(db_commit(ctx, DB_TRG) == 0, "db_commit targets");
  for (int g = 0; g < kGroups; ++g) {
    auto grp = std::make_unique<DB_TARGET_GROUP>();
    std::memset(grp.get(), 0, sizeof *grp);
    co::bytes::field_put(grp->name, group(g));
    auto* raw = reinterpret_cast<uint8_t*>(grp.get());
    raw[144] = DB_CLIENT;
    co::bytes::store16le(raw + TG_COUNT_OFF, kPerGroup);
    for (int m = 0; m < kPerGroup; ++m) co::bytes::field_put(grp->members[m], target(g * kPerGroup + m));
    const char* key = grp->name;
    const uint16_t rc = db_put(ctx, DB_TG, 1, &key, grp.get(), sizeof *grp);
    check(rc == 0 || rc == DBE_REPLACED, "group");
  }
}

// Puts request `seq` into KVXRHORD with its element and hands it over.
double explode_once(CO_CTX ctx, uint32_t seq) {
  std::vector<uint8_t> buf(QE_MAX_LEN, 0);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  co::bytes::field_put(q->req_id.user, "alice");
  co::bytes::field_put(q->req_id.server, "ws1");
  q->req_id.seq_no = seq;
  q->category = QE_REQUEST;
  q->type = Q_INSTALL_REQ;
  q->status = RQ_NOT_STARTED;
  q->req_flags = RQ_FLAG_HELD;
  co::bytes::field_put(q->originator, "ws1");
  q->dc_names.data_ufid.file_id = q->dc_names.int_source_ufid.file_id = QE_NO_UFID;
  co_init_glob(ctx, &q->dc_names.stored_name.glob);
  co::bytes::store16le(&buf[QE_FIXED_LEN], CO_V_END);
  auto* v = static_cast<uint8_t*>(co_qadd_vect(ctx, q, QE_MAX_LEN, V_TARGET_LIST, 4 + 64 * kGroups));
  check(v != nullptr, "vector 10");
  co::bytes::store16le(v, kGroups);
  for (int g = 0; g < kGroups; ++g) co::bytes::field_put(reinterpret_cast<char*>(v + 4 + 64 * g), 64, group(g));
  uint16_t size = 0;
  rq_q_entry_recsize(ctx, q, QE_MAX_LEN, &size);
  RQ_TWS* tws = rq_tws(ctx);
  uint16_t recid = 0, index = 0;
  check(co_put_secq(ctx, tws->ord_q, buf.data(), size, &recid, nullptr) == 0, "co_put_secq");
  check(rq_lock(ctx) == 0, "rq_lock");
  check(mr_add_list(ctx, q, &index) == 0, "mr_add_list");
  tws->ord_ctl->elem[index].recptr = recid;
  tws->ord_ctl->elem[index].status = RQ_NOT_STARTED;
  tws->ord_ctl->recptr = recid;
  check(rq_unlock(ctx) == 0, "rq_unlock");
  const auto start = Clock::now();
  rhpt_handle_element(ctx);
  const double s = seconds_since(start);
  check(tws->ord_ctl->elem[index].status == RQ_WAIT_FOR_SCHED, "exploded");
  return s;
}

// The same records, of the same sizes and keys, into SQLite.
class Reference {
 public:
  explicit Reference(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) die("sqlite open failed");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("CREATE TABLE userreq (k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID");
    if (sqlite3_prepare_v2(db_, "INSERT INTO userreq VALUES (?, ?)", -1, &insert_, nullptr) != SQLITE_OK)
      die("prepare");
  }
  ~Reference() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  double explode(uint32_t seq) {
    const auto start = Clock::now();
    exec("BEGIN");
    std::string base = "alice|ws1|" + std::to_string(seq) + "|";
    put(base + "17", sizeof(DB_REQ));
    put(base + "20|ws1", sizeof(DB_SERVER_SUBREQ));
    for (int i = 0; i < kTargets; ++i) put(base + "21|ws1|" + target(i), sizeof(DB_TARGET_SUBREQ));
    put(base + "18", sizeof(DB_SUBREQ));
    exec("COMMIT");
    return seconds_since(start);
  }

 private:
  void put(const std::string& key, size_t size) {
    std::vector<uint8_t> rec(size, 0);
    std::memcpy(rec.data(), key.data(), std::min(key.size(), size));
    sqlite3_bind_blob(insert_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 2, rec.data(), static_cast<int>(rec.size()), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) die("sqlite insert");
    sqlite3_reset(insert_);
  }
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) die(std::string(sql) + ": " + (err ? err : "?"));
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--full") == 0) {
    kGroups = 10;
    kTargets = kGroups * kPerGroup;
    --argc, ++argv;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
  const fs::path dir = make_installation(base, "rhpt_explode_bench", true);
  std::string cfg = server_cfg(dir);
  cfg.replace(cfg.find("MESSAGE LOG LEVEL: N"), 20, "MESSAGE LOG LEVEL: M");
  std::ofstream(dir / "qlon.cfg") << cfg << "MAX TARGETS: 10100\nMAX SERVER TARGETS: 10\n";
  std::ofstream(dir / "db" / "errtolvl") << "0801:0001 ERROR\n";
  const std::string build = fs::path(plat::program_dir()).parent_path().string();
  check(std::system((build + "/bin/kvxdbini > /dev/null").c_str()) == 0, "kvxdbini");
  CO_CTX ctx = co_init_task("rhptbench", RHPT_TWS_SIZE, 1);
  put_targets_and_groups(ctx);
  check(rhpt_start(ctx) == 0, "rhpt_start");
  check(rq_lock(ctx) == 0, "rq_lock");
  mr_order_list(ctx);
  check(rq_unlock(ctx) == 0, "rq_unlock");

  Reference sqlite((dir / "reference.db").string());
  double ours = 0, reference = 0;
  for (int r = 0; r < rounds; ++r) {
    ours += explode_once(ctx, 100 + static_cast<uint32_t>(r));
    reference += sqlite.explode(100 + static_cast<uint32_t>(r));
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
