// The scheduler's benchmarks run the scheduler's own task in the benchmark's
// process: a server installation with the configuration lines given, the
// work area, the input queue, `n_targets` targets "T0".. in the target
// table, and the schedule list initialised (its queue open, the list
// empty, the scheduler starting).
#pragma once
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_util.h"
#include "mora/co/bytes.h"
#include "mora/sw/sh.h"

namespace bench {

// A request of the benchmark's user for target "T<n % n_targets>", its
// start time spread over a month, open at its end.
inline QUEUE_ENTRY sched_bench_request(uint32_t n, int n_targets) {
  QUEUE_ENTRY e{};
  co::bytes::field_put(e.req_id.user, "BENCH");
  co::bytes::field_put(e.req_id.server, "ws1");
  e.req_id.seq_no = n;
  co::bytes::field_put(e.destination, "T" + std::to_string(n % static_cast<uint32_t>(n_targets)));
  co::bytes::field_put(e.originator, "ws1");
  e.exec_time_wnd.notbef = {{2031, 1, static_cast<uint8_t>(1 + (n * 7919) % 28)}, {static_cast<uint8_t>(n % 24), 0, 0, 0}};
  e.exec_time_wnd.notaft = {{0xFFFF, 0xFF, 0xFF}, {0xFF, 0, 0, 0}};
  e.category = QE_REQUEST;
  return e;
}

// The scheduler's task in the installation that kvxcfg names, with the
// targets "<prefix>0".. in its table (loaded anew) and the schedule list
// initialised (rebuilt from the schedule queue).
inline CO_CTX sched_bench_start(const char* prefix, int n_targets) {
  CO_CTX ctx = co_init_task("kvxschd", SH_TWS_SIZE, 1);
  SH_TWS* tws = sh_tws(ctx);
  tws->tcf = sw_tcf(ctx);
  tws->daca_cntl = sw_daca_cntl(ctx);
  check(sw_create(ctx, &tws->sw) == 0, "sw_create");
  check(co_open_secq(ctx, "KVXSHIPT", &tws->input_q, 128, 512, "FX") == 0, "open input");
  check(static_cast<uint32_t>(n_targets) <= tws->tcf->dim, "the target table holds every target");
  tws->tcf->max_tgt = 0;
  for (int i = 0; i < n_targets; ++i) {
    TGT_CONFIG* t = sh_tgt(tws->tcf, tws->tcf->max_tgt++);
    std::snprintf(t->targetname, sizeof t->targetname, "%s%d", prefix, i);
    t->type = SH_CLIENT;
    t->curr_req = SW_NONE;
  }
  sw_sched_ctl(ctx)->running = SCHD_STARTING;
  check(sr_init(ctx) == 0, "sr_init");
  return ctx;
}

inline CO_CTX sched_bench_task(const std::filesystem::path& base, const char* name, const char* cfg_lines,
                               int n_targets) {
  const std::filesystem::path dir = make_installation(base, name, true);
  FILE* f = std::fopen((dir / "qlon.cfg").c_str(), "a");
  std::fputs(cfg_lines, f);
  std::fclose(f);
  return sched_bench_start("T", n_targets);
}

}  // namespace bench
