// What the processing task's benchmarks share: a server installation with
// kTargets clients of this server in static groups of 1,000, the task's
// start-up in the benchmark's own task, and an install request of a
// catalogued change file to all the groups put into KVXRHORD and handed
// over as the main would. (A request whose object is not in the catalog
// fails for every target: its hand-over would measure failure reports.)
#pragma once
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/co/vector.h"
#include "mora/co/glob.h"
#include "mora/db/db_catalog.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_trggrp.h"
#include "mora/db/kvxdb.h"
#include "mora/db/tests/db_trg_testutil.h"
#include "mora/rhpt/rhpt.h"
#include "mora/rq/rq_rhdb.h"
#include "platform/process.h"

namespace bench {

inline constexpr int kPerGroup = 1000;
// One group by default (the hand-over's 1,000 targets); each program may
// set more before its start.
inline int kGroups = 1;
inline int kTargets = kGroups * kPerGroup;

inline constexpr const char* kObject = "SOFT.WARE.ONE";

inline std::string target(int i) { return "t" + std::to_string(i); }
inline std::string group(int g) { return "grp" + std::to_string(g); }

// The targets are clients that this server serves: a server counts at most
// 2000 among its own local targets, so ten thousand are registered as
// clients of this server (its domain, as for local ones). One transaction
// keeps the set-up short.
inline void put_targets_and_groups(CO_CTX ctx) {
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

// The change file every request installs, in the catalog.
inline void catalogue_object(CO_CTX ctx, const std::filesystem::path& dir) {
  cat_entry cat{};
  check(co_dot_to_glob(ctx, &cat.glob, kObject) == 0, "co_dot_to_glob");
  cat.subtree = DC_GLOB_NONE;
  co::bytes::field_put(cat.local_names[0], (dir / "software.one").string());
  void* key = &cat.glob;
  const uint16_t rc = db_put(ctx, DB_CAT, 1, &key, &cat, sizeof cat);
  check(rc == 0 || rc == DBE_REPLACED, "catalog entry");
}

// The installation's database (further configuration lines `cfg_lines`),
// the targets and groups, the catalogued change file, and the task started:
// the benchmark's task context.
inline CO_CTX start_rhpt_bench(const std::filesystem::path& dir, const std::string& cfg_lines = "") {
  std::string cfg = server_cfg(dir);
  cfg.replace(cfg.find("MESSAGE LOG LEVEL: N"), 20, "MESSAGE LOG LEVEL: M");
  std::ofstream(dir / "qlon.cfg") << cfg << "MAX TARGETS: " << kTargets + 100 << "\nMAX SERVER TARGETS: 10\n"
                                  << cfg_lines;
  std::ofstream(dir / "db" / "errtolvl") << "0801:0001 ERROR\n";
  const std::string build = std::filesystem::path(plat::program_dir()).parent_path().string();
  check(std::system((build + "/bin/kvxdbini > /dev/null").c_str()) == 0, "kvxdbini");
  CO_CTX ctx = co_init_task("rhptbench", RHPT_TWS_SIZE, 1);
  put_targets_and_groups(ctx);
  catalogue_object(ctx, dir);
  check(rhpt_start(ctx) == 0, "rhpt_start");
  check(rq_lock(ctx) == 0, "rq_lock");
  mr_order_list(ctx);
  check(rq_unlock(ctx) == 0, "rq_unlock");
  return ctx;
}

// Puts request `seq` of `user` (held or not) to every group into KVXRHORD
// with its element and hands it over: the element's index.
inline uint16_t hand_over_request(CO_CTX ctx, uint32_t seq, bool held, const char* user = "alice") {
  std::vector<uint8_t> buf(QE_MAX_LEN, 0);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  co::bytes::field_put(q->req_id.user, user);
  co::bytes::field_put(q->req_id.server, "ws1");
  q->req_id.seq_no = seq;
  q->category = QE_REQUEST;
  q->type = Q_INSTALL_REQ;
  q->status = RQ_NOT_STARTED;
  q->req_flags = held ? RQ_FLAG_HELD : RQ_FLAG_RELEASED;
  co::bytes::field_put(q->originator, "ws1");
  q->dc_names.data_ufid.file_id = q->dc_names.int_source_ufid.file_id = QE_NO_UFID;
  co_init_glob(ctx, &q->dc_names.stored_name.glob);
  check(co_dot_to_glob(ctx, &q->dc_names.stored_name.glob, kObject) == 0, "co_dot_to_glob");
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
  rhpt_handle_element(ctx);
  return index;
}

// Hands the element at `index` over again, as the main does once it is due.
inline void hand_over_again(CO_CTX ctx, uint16_t index) {
  RQ_TWS* tws = rq_tws(ctx);
  check(rq_lock(ctx) == 0, "rq_lock");
  tws->ord_ctl->recptr = tws->ord_ctl->elem[index].recptr;
  check(rq_unlock(ctx) == 0, "rq_unlock");
  rhpt_handle_element(ctx);
}

// Prints `ours`, the seconds the work on a request of kTargets targets
// took, a target and beside the floor: the queue writes a target's entry
// (its fixed part, its address list and the end) costs, `writes` a target
// (two by default: the add and the move; a caller that counts a database
// commit as one more write adds one for each), done directly in `dir`; and
// their ratio. `header`: the columns' line first.
inline void print_against_queue_floor(const std::filesystem::path& dir, const std::string& what, double ours,
                                      int writes = 2, bool header = true) {
  constexpr size_t kEntryLen = QE_FIXED_LEN + 4 + 84 + 20 + 8 + 4;
  const double floor = plain_append_seconds(dir, static_cast<size_t>(writes) * kTargets, kEntryLen);
  const double n = kTargets;
  if (header) std::printf("%-76s %10s %10s %8s\n", "", "ms/target", "floor", "ratio");
  std::printf("%-76s %10.3f %10.3f %8.2f\n", (what + " " + std::to_string(kTargets) + " targets").c_str(),
              ours / n * 1e3, floor / n * 1e3, ours / floor);
}

}  // namespace bench
