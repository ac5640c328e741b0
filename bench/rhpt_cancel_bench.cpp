// A cancel through the request tree and the scheduler of a request to 2,000
// targets of this server (the most MAX LOCAL TARGETS allows), all handed to
// the scheduler before (not timed).
//
// The tree: the cancel command is handed to the processing task as the main
// would, which marks every target's delete pending in one transaction and
// then builds one cancel entry per target for the scheduler (the target's
// record rewritten, the entry added to KVXRQWRK and moved to KVXSHIPT).
// The scheduler, in processes of its own (this program again, as the
// scheduler's task): before the cancel its first start takes the requests
// off KVXSHIPT onto the schedule (not timed); after it, its next start
// rebuilds the schedule list (not timed), and each cancel entry finds its
// target's request not yet started and cancels it whole (the command's
// status rewritten, the request's failure report moved on, the command
// deleted).
//
// The floor, in the same run, is the same durable writes as plain appends
// with one fdatasync each, a record of the entry's length each: per target
// two queue writes in the tree (the add and the move), two more in the
// scheduler (the command's rewrite and the report's move). The tree also
// commits twice a target in the request-handler database, which its crash
// story needs (the step's commit of 8 before the entry is added, the
// hand-over's of 9 before the move): the second floor counts each of those
// as one more append. Printed: the tree alone, and the tree with the
// scheduler, each against both floors.
//
//   bench/rhpt_cancel_bench [directory on the disk to measure]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_util.h"
#include "bench/rhpt_bench.h"
#include "bench/sched_bench.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/rq/rq_pt.h"
#include "mora/sw/sh_input.h"
#include "mora/vl/kvxvl.h"
#include "platform/process.h"

namespace {

using namespace bench;

// The cancel of request `seq` (every function, every target) handed to the
// task as the main hands a command over.
void cancel(CO_CTX ctx, uint32_t seq) {
  std::vector<uint8_t> buf(QE_MAX_LEN, 0);
  auto* q = reinterpret_cast<QUEUE_ENTRY*>(buf.data());
  co::bytes::field_put(q->req_id.user, "alice");
  co::bytes::field_put(q->req_id.server, "ws1");
  q->req_id.seq_no = seq + 1;
  ::req_id named{};
  co::bytes::field_put(named.user, "alice");
  co::bytes::field_put(named.server, "ws1");
  named.seq_no = seq;
  std::memcpy(q->type_data, &named, sizeof named);
  q->category = QE_COMMAND;
  q->type = Q_CANCEL_CMD;
  q->status = RQ_NOT_STARTED;
  co::bytes::store16le(&buf[QE_FIXED_LEN], CO_V_END);
  RQ_TWS* tws = rq_tws(ctx);
  uint16_t recid = 0, index = 0;
  bench::check(co_put_secq(ctx, tws->ord_q, buf.data(), QE_EMPTY_LEN, &recid, nullptr) == 0, "co_put_secq");
  bench::check(rq_lock(ctx) == 0, "rq_lock");
  bench::check(mr_add_list(ctx, q, &index) == 0, "mr_add_list");
  tws->ord_ctl->elem[index].recptr = recid;
  tws->ord_ctl->elem[index].status = RQ_SCHEDULING;
  tws->ord_ctl->recptr = recid;
  bench::check(rq_unlock(ctx) == 0, "rq_unlock");
  rhpt_handle_element(ctx);
  bench::check(tws->ord_ctl->elem[index].status == RQ_SCHEDULED, "cancel carried out");
}

constexpr const char* kSchedulerPart = "--scheduler";
constexpr const char* kTake = "take";
constexpr const char* kSecondsFile = "scheduler.seconds";

// The input step of the scheduler's main loop on the head of KVXSHIPT,
// while `take` says yes to the entry there: the entries stepped.
template <class Take>
int input_steps(CO_CTX ctx, Take take) {
  SH_TWS* tws = sh_tws(ctx);
  QUEUE_ENTRY* e = sh_entry(ctx);
  int n = 0;
  for (uint16_t last = 0;; ++n) {
    uint16_t recid = 0, len = SH_MAX_ENTRY;
    togen tg{};
    const uint16_t rc = co_geth_secq(ctx, tws->input_q, tws->q_entry, &len, &recid, &tg, 0);
    if (rc == CO_RC_SECQ_EMPTY) return n;
    check(rc == 0, "read head");
    check(n == 0 || recid != last, "the input step took the entry off the queue");
    last = recid;
    std::memset(tws->q_entry + len, 0, SH_MAX_ENTRY - len);
    if (!take(*e)) return n;
    vl_get_req_str(ctx, e->type, tws->req_type_text);
    if (!sh_guard_take(ctx, recid, len, &tg, e)) {
      sh_input(ctx, recid, len, &tg, e);
      sh_guard_done(ctx);
    }
  }
}

// The scheduler's process, started as it starts (its schedule list rebuilt
// from KVXSHSCH): `take` the handed-over requests onto the schedule, as it
// takes them when they come; else the timed cancels, their seconds into the
// installation's kSecondsFile.
int scheduler_part(bool take) {
  CO_CTX ctx = sched_bench_start("t", kTargets);
  SH_TWS* tws = sh_tws(ctx);
  check(co_open_secq(ctx, "KVXRHIPT", &tws->rh_input_q, 128, 512, "F ") == 0, "open rh input");
  std::filesystem::create_directories(static_cast<BN_CFG*>(co_croca(ctx, 1))->work_area);
  sw_sched_ctl(ctx)->running = SCHD_RUNNING;
  if (take) {
    const int requests = input_steps(ctx, [](const QUEUE_ENTRY& e) { return e.category == QE_REQUEST; });
    check(requests == kTargets && tws->sched_ctl->count == kTargets, "every request on the schedule");
  } else {
    check(tws->sched_ctl->count == kTargets, "every request on the schedule again");
    const auto start = Clock::now();
    const int cancels = input_steps(ctx, [](const QUEUE_ENTRY& e) { return e.type == Q_CANCEL_CMD; });
    const double seconds = seconds_since(start);
    check(cancels == kTargets && tws->sched_ctl->count == 0, "every request cancelled");
    std::ofstream(std::filesystem::path(std::getenv("kvxcfg")) / kSecondsFile) << seconds << "\n";
  }
  coi_term_task(ctx, kTermNormal);
  return 0;
}

// Runs a scheduler's part in a process of its own.
void run_scheduler_part(const char* self, const char* part) {
  plat::Process p;
  int rc = -1;
  check(p.spawn(std::filesystem::absolute(self).string(), {kSchedulerPart, part}) == 0 && p.wait(600000, rc) == 0 &&
            rc == 0,
        "the scheduler's part");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace bench;
  namespace fs = std::filesystem;
  kGroups = 2;
  kTargets = kGroups * kPerGroup;
  if (argc == 3 && std::strcmp(argv[1], kSchedulerPart) == 0) return scheduler_part(std::strcmp(argv[2], kTake) == 0);
  const Args args = parse_args(argc, argv);
  const fs::path base = args.path(0, fs::current_path());
  const fs::path dir = make_installation(base, "rhpt_cancel_bench", true);
  // The scheduler's table holds every target only with MAX LOCAL TARGETS
  // at its most.
  CO_CTX ctx = start_rhpt_bench(dir, "MAX LOCAL TARGETS: 2000\n");
  const uint16_t index = hand_over_request(ctx, 100, false);
  hand_over_again(ctx, index);
  check(rq_tws(ctx)->ord_ctl->elem[index].status == RQ_SCHEDULED, "handed over");
  run_scheduler_part(argv[0], kTake);
  const auto start = Clock::now();
  cancel(ctx, 100);
  const double tree = seconds_since(start);
  run_scheduler_part(argv[0], "cancel");
  double scheduler = 0;
  std::ifstream(dir / kSecondsFile) >> scheduler;
  check(scheduler > 0, "the scheduler's seconds");
  print_against_queue_floor(dir, "cancel through the tree of", tree);
  print_against_queue_floor(dir, "cancel through the tree (floor: + 2 commits) of", tree, 4, false);
  print_against_queue_floor(dir, "cancel through the tree and the scheduler of", tree + scheduler, 4, false);
  print_against_queue_floor(dir, "cancel through the tree and the scheduler (floor: + 2 commits) of", tree + scheduler,
                            6, false);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
