// The scheduler's input step over waiting requests: 10,000 entries taken
// from "KVXSHIPT" onto the schedule (read at the head, guarded, classified,
// their target looked up, a list element placed in order and the record
// moved to "KVXSHSCH"), per entry, against the floor of the same secure-
// queue moves done directly (read the head, move it to the schedule queue).
//
// The records stop after the connection name (1,000 bytes, two blocks of
// the queue), as in the start-up benchmark: 10,000 whole entries (eleven
// blocks each) would not fit in one queue file. The waiting requests go to
// 100 targets with start times spread over a month, so the list placement
// meets elements at every place.
//
//   bench/sched_input_bench [count] [directory on the disk to measure]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "bench/sched_bench.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/secq.h"
#include "mora/sw/sh_input.h"
#include "mora/vl/kvxvl.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kTargets = 100;
constexpr uint16_t kRecordLen = 1000;

QUEUE_ENTRY waiting(uint32_t n) {
  QUEUE_ENTRY e = sched_bench_request(n, kTargets);
  e.status = ST_WAIT;
  e.local_origin = 1;
  e.type = Q_RET_INV_REQ;
  return e;
}

void fill_input(CO_CTX ctx, uint32_t count) {
  SH_TWS* tws = sh_tws(ctx);
  check(co_purge_secq(ctx, tws->sched_q) == 0, "purge schedule");
  for (uint32_t n = 0; n < count; ++n) {
    QUEUE_ENTRY e = waiting(n);
    uint16_t id = 0;
    check(co_put_secq(ctx, tws->input_q, &e, kRecordLen, &id, nullptr) == 0, "put");
  }
}

// Reads the head of the input queue into the entry in hand.
bool head(CO_CTX ctx, uint16_t* recid, uint16_t* len, togen* tg) {
  SH_TWS* tws = sh_tws(ctx);
  *len = SH_MAX_ENTRY;
  const uint16_t rc = co_geth_secq(ctx, tws->input_q, tws->q_entry, len, recid, tg, 0);
  if (rc == CO_RC_SECQ_EMPTY) return false;
  check(rc == 0, "read head");
  return true;
}

// Seconds for the input step of every entry, as the main loop runs it.
double input_steps(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  QUEUE_ENTRY* e = sh_entry(ctx);
  uint16_t recid = 0, len = 0;
  togen tg{};
  const auto t0 = Clock::now();
  while (head(ctx, &recid, &len, &tg)) {
    std::memset(tws->q_entry + len, 0, SH_MAX_ENTRY - len);
    vl_get_req_str(ctx, e->type, tws->req_type_text);
    if (!sh_guard_take(ctx, recid, len, &tg, e)) {
      sh_input(ctx, recid, len, &tg, e);
      sh_guard_done(ctx);
    }
  }
  return seconds_since(t0);
}

// Seconds for the same moves done directly.
double direct_moves(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  uint16_t recid = 0, len = 0;
  togen tg{};
  const auto t0 = Clock::now();
  while (head(ctx, &recid, &len, &tg)) {
    uint16_t id = recid;
    check(co_xfer_secq(ctx, tws->input_q, tws->sched_q, tws->q_entry, len, &id, nullptr) == 0, "move");
  }
  return seconds_since(t0);
}

// The scheduler's task, running, with the request handler's input queue
// for the failure reports and the work area for the guard of the entry in
// hand.
CO_CTX start(const fs::path& base) {
  CO_CTX ctx = sched_bench_task(base, "schedin", "MAX REQUESTS: 20000\nMAX LOCAL TARGETS: 200\n", kTargets);
  SH_TWS* tws = sh_tws(ctx);
  check(co_open_secq(ctx, "KVXRHIPT", &tws->rh_input_q, 128, 512, "F ") == 0, "open rh input");
  fs::create_directories(static_cast<BN_CFG*>(co_croca(ctx, 1))->work_area);
  sw_sched_ctl(ctx)->running = SCHD_RUNNING;
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse_args(argc, argv);
  const uint32_t count = static_cast<uint32_t>(args.number(0, 10000));
  const fs::path base = args.path(1, fs::temp_directory_path());
  std::printf("Scheduler input step: waiting requests from KVXSHIPT onto the schedule, against the moves alone\n");
  CO_CTX ctx = start(base);
  fill_input(ctx, count);
  const double steps = input_steps(ctx);
  check(sh_tws(ctx)->sched_ctl->count == count, "every request has its element");
  fill_input(ctx, count);
  const double floor = direct_moves(ctx);
  std::printf("%6u entries: input step %8.1f us per entry, moves alone %8.1f us per entry, ratio %6.2f\n", count,
              steps * 1e6 / count, floor * 1e6 / count, steps / floor);
  const fs::path dir = std::getenv("kvxcfg");
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
