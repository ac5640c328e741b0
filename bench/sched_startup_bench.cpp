// The scheduler's start-up over its schedule queue: the rebuild of the
// schedule list from 1,000 and 10,000 records of "KVXSHSCH" (and 32,767
// when asked for; each
// record becomes an element, placed in the list order), against the floor
// of reading the same records from the queue and nothing else.
//
// 32,767 is the most the queue holds of records that carry a destination: a
// queue file has at most 65,535 blocks, the scheduler opens it with blocks
// of 512 bytes (500 of data), and the destination ends at byte 548, so each
// record takes two blocks. The records here stop after the connection name
// (1,000 bytes); a full queue entry (11 blocks) allows some 5,900. The
// element array itself would hold 65,534.
//
// The records wait for 100 targets in request-number order with start
// times spread over a month (every eighth of the first hundred is its
// target's agent work): the order walk meets elements at every place of the
// list.
//
//   bench/sched_startup_bench [--full] [largest count] [directory on the disk to measure]
// The records are put one by one through the queue services (one flush or
// two each), so the default stops at 10,000; --full adds 32,767. The
// figures read the queue from the page cache either way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/sched_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/sw/sh.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kTargets = 100;
constexpr uint16_t kRecordLen = 1000;  // two blocks

QUEUE_ENTRY record(uint32_t n) {
  QUEUE_ENTRY e = sched_bench_request(n, kTargets);
  e.status = n < kTargets && n % 8 == 0 ? 2 : 1;
  e.request_no = n + 1;
  e.type = 1;
  return e;
}

// Seconds to read every record of the schedule queue once.
double read_floor(CO_CTX ctx, CO_QUEUE_REC* q) {
  std::vector<uint8_t> buf(SH_MAX_ENTRY);
  const auto t0 = Clock::now();
  for (uint16_t recid = SECQ_START;;) {
    uint16_t len = SH_MAX_ENTRY;
    if (co_getnxt_secq(ctx, q, buf.data(), &len, &recid, nullptr) != 0) break;
  }
  return seconds_since(t0);
}

void run(CO_CTX ctx, uint32_t count) {
  SH_TWS* tws = sh_tws(ctx);
  check(co_purge_secq(ctx, tws->sched_q) == 0, "purge");
  for (uint32_t n = 0; n < count; ++n) {
    QUEUE_ENTRY e = record(n);
    uint16_t id = 0;
    check(co_put_secq(ctx, tws->sched_q, &e, kRecordLen, &id, nullptr) == 0, "put");
  }
  for (uint32_t i = 0; i < tws->tcf->max_tgt; ++i) sh_tgt(tws->tcf, i)->curr_req = SW_NONE;
  const double floor = read_floor(ctx, tws->sched_q);
  const auto t0 = Clock::now();
  check(sr_sched_list(ctx) == 0, "rebuild");
  const double rebuild = seconds_since(t0);
  check(tws->sched_ctl->count == count, "every record has its element");
  std::printf("%6u records: rebuild %8.3f s, reading alone %8.3f s, ratio %6.2f\n", count, rebuild, floor,
              rebuild / floor);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const uint32_t largest = static_cast<uint32_t>(args.number(0, args.full ? 32767 : 10000));
  const fs::path base = args.path(1, fs::temp_directory_path());
  std::printf("Scheduler start-up: schedule list rebuilt from KVXSHSCH, against reading the records\n");
  CO_CTX ctx = sched_bench_task(base, "sched", "MAX REQUESTS: 65534\nMAX LOCAL TARGETS: 200\n", kTargets);
  for (uint32_t count : {1000u, 10000u, 32767u})
    if (count <= largest) run(ctx, count);
  const fs::path dir = std::getenv("kvxcfg");
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
