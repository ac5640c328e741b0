// The scheduler's start-up over its schedule queue: the rebuild of the
// schedule list from 1,000, 10,000 and 32,767 records of "KVXSHSCH" (each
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
//   bench/sched_startup_bench [largest count] [directory on the disk to measure]
// (the records are put one by one, each flushed: a directory in memory,
// such as /dev/shm, makes the preparation short; the figures read the
// queue from the page cache either way)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/co/secq.h"
#include "mora/sw/sh.h"

namespace {

using namespace bench;
namespace fs = std::filesystem;

constexpr int kTargets = 100;
constexpr uint16_t kRecordLen = 1000;  // two blocks

QUEUE_ENTRY record(uint32_t n) {
  QUEUE_ENTRY e{};
  co::bytes::field_put(e.req_id.user, "BENCH");
  co::bytes::field_put(e.req_id.server, "ws1");
  e.req_id.seq_no = n;
  co::bytes::field_put(e.destination, "T" + std::to_string(n % kTargets));
  co::bytes::field_put(e.originator, "ws1");
  e.status = n < kTargets && n % 8 == 0 ? 2 : 1;
  e.request_no = n + 1;
  e.exec_time_wnd.notbef = {{2031, 1, static_cast<uint8_t>(1 + (n * 7919) % 28)}, {static_cast<uint8_t>(n % 24), 0, 0, 0}};
  e.exec_time_wnd.notaft = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
  e.category = 2;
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
}

// The scheduler's own task over a server installation with 100 targets.
CO_CTX start(const fs::path& base) {
  const fs::path dir = make_installation(base, "sched", true);
  FILE* f = std::fopen((dir / "qlon.cfg").c_str(), "a");
  std::fputs("MAX REQUESTS: 65534\nMAX LOCAL TARGETS: 200\n", f);
  std::fclose(f);
  CO_CTX ctx = co_init_task("kvxschd", SH_TWS_SIZE, 1);
  SH_TWS* tws = sh_tws(ctx);
  tws->tcf = sw_tcf(ctx);
  tws->daca_cntl = sw_daca_cntl(ctx);
  check(sw_create(ctx, &tws->sw) == 0, "sw_create");
  check(co_open_secq(ctx, "KVXSHIPT", &tws->input_q, 128, 512, "FX") == 0, "open input");
  for (int i = 0; i < kTargets; ++i) {
    TGT_CONFIG* t = sh_tgt(tws->tcf, tws->tcf->max_tgt++);
    std::snprintf(t->targetname, sizeof t->targetname, "T%d", i);
    t->type = SH_CLIENT;
  }
  sw_sched_ctl(ctx)->running = SCHD_STARTING;
  check(sr_init(ctx) == 0, "sr_init");
  return ctx;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t largest = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 32767;
  const fs::path base = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
  std::printf("Scheduler start-up: schedule list rebuilt from KVXSHSCH, against reading the records\n");
  CO_CTX ctx = start(base);
  for (uint32_t count : {1000u, 10000u, 32767u})
    if (count <= largest) run(ctx, count);
  const fs::path dir = std::getenv("kvxcfg");
  coi_term_task(ctx, 0);
  fs::remove_all(dir);
  return 0;
}
