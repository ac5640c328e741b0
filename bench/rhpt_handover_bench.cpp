// The hand-over of a request to 1,000 targets of this server to the
// scheduler: the request is exploded first (not timed), then its element is
// handed over again as the main does once it is due and the processing task
// passes every target on (one entry each: the use of its data registered,
// added to KVXRQWRK, the CM status told, the tree updated in a transaction
// of its own, the entry moved to KVXSHIPT). The floor, in the same run, is
// the same queue writes as plain appends: per target two records of the
// entry's length (the add and the move), each made durable with one
// fdatasync (as in secq_bench).
//
//   bench/rhpt_handover_bench [--full] [directory on the disk to measure]
// --full: five groups, 5,000 targets; else one group, 1,000 targets. The
// scheduler's queue takes no more: each entry fills eleven of its 65,535
// blocks of 512 bytes, and no scheduler empties it here.
#include <cstdio>
#include <filesystem>

#include "bench/bench_util.h"
#include "bench/rhpt_bench.h"
#include "mora/rq/rq_pt.h"

int main(int argc, char** argv) {
  using namespace bench;
  namespace fs = std::filesystem;
  const Args args = parse_args(argc, argv);
  kGroups = args.full ? 5 : 1;
  kTargets = kGroups * kPerGroup;
  const fs::path base = args.path(0, fs::current_path());
  const fs::path dir = make_installation(base, "rhpt_handover_bench", true);
  CO_CTX ctx = start_rhpt_bench(dir);
  const uint16_t index = hand_over_request(ctx, 100, false);
  check(rq_tws(ctx)->ord_ctl->elem[index].status == RQ_WAIT_FOR_SCHED, "exploded");
  const auto start = Clock::now();
  hand_over_again(ctx, index);
  const double ours = seconds_since(start);
  check(rq_tws(ctx)->ord_ctl->elem[index].status == RQ_SCHEDULED, "handed over");
  print_against_queue_floor(dir, "hand-over of", ours);
  coi_term_task(ctx, kTermNormal);
  fs::remove_all(dir);
  return 0;
}
