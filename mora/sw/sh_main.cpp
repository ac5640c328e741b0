// kvxschd's task: its task table, the start-up (sh_task_init), the main loop
// (mrxsh), the exit routine (sh_exit), the fatal stop and the target lookups
// that every step uses.
//
// One pass of the loop, in this order: read the head of the input queue
// (when nothing is in hand and the last schedule pass handed nothing over,
// 5000 ms or until the agent-session scan's or the STS start's timer fires,
// whichever comes first; else no wait; the entry stays on the queue for its
// handler); mark the scheduler running once the backlog is worked off;
// signal 2 (3 quiesce, 4 shutdown) ends the loop; signal 1 (1 targets, 5
// routes changed) reloads the configuration and rebuilds the list under the
// lock, and the entry just read is read again next pass; the target-status
// timer every 13 s; then dispatch of the entry, or a schedule pass; then the
// agent-session, server-to-server and purge steps.
//
// Exit codes: 0 after a stop on signal 2; CO_EXIT_FATAL after a failed start
// and after every fatal stop (sh_log_and_abort), so that no failure looks
// like a normal end.
#include <unistd.h>

#include <cstring>

#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/exec.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/db/db_trgtab.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_input.h"
#include "mora/sw/sh_sched2.h"
#include "mora/vl/kvxvl.h"
#include "outside/kvxsrbx/kvxsrbx.h"
#ifdef KVX_TEST_FLAVOUR
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/sysinfo.h"
#endif

namespace {

constexpr uint32_t kIdleWaitMs = 5000;
#ifdef KVX_TEST_FLAVOUR
// The test build alone may shorten the idle wait of a pass ([scheduler]
// pass ms of platform.ini): a purge, a hold or a release that an
// administration call leaves in the work area is carried out only at the
// end of that wait.
uint32_t idle_wait_ms() {
  const std::optional<std::string> v = plat::platform_setting("scheduler", "pass ms");
  if (!v) return kIdleWaitMs;
  return static_cast<uint32_t>(std::clamp<long>(std::strtol(v->c_str(), nullptr, 10), 1, kIdleWaitMs));
}
#else
uint32_t idle_wait_ms() { return kIdleWaitMs; }
#endif
constexpr uint16_t kTrgStatSeconds = 13;
constexpr uint16_t kSigQuiesce = 3;
constexpr uint16_t kSigShutdown = 4;
constexpr uint16_t kSigTargets = 1;
constexpr uint16_t kSigRoutes = 5;

void open_queue(CO_CTX ctx, const char* name, CO_QUEUE_REC** q, const char* mode, uint32_t point) {
  uint16_t rc = co_open_secq(ctx, name, q, 128, 512, mode);
  if (rc != 0) sh_log_and_abort(ctx, point, rc);
}

// The start-up's hold of the lock ends: the start failed.
uint16_t failed_start(CO_CTX ctx, const char* text, uint16_t rc) {
  co_trc2(ctx, 1, TRC_SH, "sh_task_init", text, rc);
  sw_unlock(ctx, &sh_tws(ctx)->sw);
  return 1;
}

// One schedule pass under the lock; a request it found ready is processed
// at once. True when it moved one: the next pass then follows without the
// idle wait, as with an entry in hand, so that due work of many targets is
// not handed over one element per 5 seconds; the order stays the same.
bool schedule_pass(CO_CTX ctx) {
  SW_HANDLE* sw = &sh_tws(ctx)->sw;
  if (sw_lock(ctx, sw) != 0) return false;
  const bool moved = sh_schedule(ctx) == 1;
  if (moved) sh_process_req(ctx);
  sw_unlock(ctx, sw);
  return moved;
}

void with_lock(CO_CTX ctx, void (*step)(CO_CTX)) {
  SW_HANDLE* sw = &sh_tws(ctx)->sw;
  if (sw_lock(ctx, sw) != 0) return;
  step(ctx);
  sw_unlock(ctx, sw);
}

// The record of the entry in hand.
struct InHand {
  uint16_t recid = 0;
  uint16_t len = 0;
  togen tg{};
};

// Reads the head of the input queue: true when an entry is in hand. With
// nothing in hand the read waits for an entry, but never past the moment
// the agent-session scan or the STS start is due.
bool read_input(CO_CTX ctx, bool in_hand, InHand* rec) {
  SH_TWS* tws = sh_tws(ctx);
  uint16_t len = SH_MAX_ENTRY, recid = 0;
  togen tg{};
  const uint32_t wait_ms = in_hand ? 0 : sh_scan_wait_ms(ctx, idle_wait_ms());
  uint16_t rc = co_geth_secq(ctx, tws->input_q, tws->q_entry, &len, &recid, &tg, wait_ms);
  if (rc == CO_RC_SECQ_EMPTY) {
    co_trc2(ctx, 4, TRC_SH, "mrxsh", "Failed to get input");
    return false;
  }
  if (rc != 0) sh_log_and_abort(ctx, SH_PT_IPT_READ, rc);
  std::memset(tws->q_entry + len, 0, SH_MAX_ENTRY - len);
  *rec = {recid, len, tg};
  return true;
}

uint16_t signal_value(CO_CTX ctx, uint16_t signal, uint32_t point) {
  uint16_t value = 0;
  uint16_t rc = co_get_signal(ctx, signal, &value);
  if (rc != 0) sh_log_and_abort(ctx, point, rc);
  return value;
}

void reload(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 1, TRC_SH, "mrxsh", "Config signal obtained");
  if (sw_lock(ctx, &tws->sw) != 0) return;
  uint16_t rc = sh_config(ctx, 0);
  if (rc != 0) sh_log_and_abort(ctx, SH_PT_RELOAD, rc);
  if ((rc = sr_sched_list(ctx)) != 0) sh_log_and_abort(ctx, SH_PT_REBUILD, rc);
  sw_unlock(ctx, &tws->sw);
}

void run_loop(CO_CTX ctx) {
  SH_TWS* tws = sh_tws(ctx);
  bool in_hand = false, running_set = false, first_pass = true, moved = false;
  uint32_t trg_stat_timer = 0;
  InHand rec;
  for (;;) {
    in_hand = read_input(ctx, in_hand || moved, &rec);
    moved = false;
    if (!in_hand && !running_set && sw_lock(ctx, &tws->sw) == 0) {
      co_trc2(ctx, 2, TRC_SH, "mrxsh", "Set SCHD_RUNNING");
      tws->sched_ctl->running = SCHD_RUNNING;
      sw_unlock(ctx, &tws->sw);
      running_set = true;
    }
    co_date_time(ctx, &tws->now_date, &tws->now_time);
    const uint16_t stop = signal_value(ctx, EV_SHUT, SH_PT_SIGNAL2);
    if (stop == kSigQuiesce || stop == kSigShutdown) return;
    const uint16_t config = signal_value(ctx, EV_CFG, SH_PT_SIGNAL1);
    if (config == kSigTargets || config == kSigRoutes) {
      in_hand = false;
      reload(ctx);
    }
    if (first_pass || co_test_timer(ctx, trg_stat_timer)) {
      uint16_t rc = db_time_trg_stat(ctx, kTrgStatSeconds);
      if (rc != 0) sh_log_and_abort(ctx, SH_PT_TRG_STAT, rc);
      trg_stat_timer = co_start_timer(ctx, kTrgStatSeconds);
      first_pass = false;
    }
    if (in_hand) {
      QUEUE_ENTRY* e = sh_entry(ctx);
      co_reg_correl(ctx, &e->req_id, e->subreq_id, e->destination, e->category, nullptr);
      vl_get_req_str(ctx, e->type, tws->req_type_text);
      co_trc2(ctx, 2, TRC_SH, "mrxsh", "Dispatch entry obtained to Schedule or NGA In as appropriate");
      if (!sh_guard_take(ctx, rec.recid, rec.len, &rec.tg, e)) {
        sh_input(ctx, rec.recid, rec.len, &rec.tg, e);
        sh_guard_done(ctx);
      }
    } else if (config == 0) {
      moved = schedule_pass(ctx);
    }
    sh_start_daca(ctx);
    sh_do_sts(ctx);
    sh_process_purge(ctx);
  }
}

// How long the end of the scheduler waits for its connection tasks, which
// see the stop within a fraction of a second.
constexpr uint32_t kTaskEndWaitMs = 30000;

uint16_t mrxsh(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  if (sh_task_init(ctx) != 0) return CO_EXIT_FATAL;
  if (rx_load_init_dlls(ctx) != 0) {
    co_trc2(ctx, 1, TRC_SH, "mrxsh", "Rx Initialisation failed");
    return CO_EXIT_FATAL;
  }
  with_lock(ctx, sh_process_req);
  co_take_stop_requests();
  run_loop(ctx);
  co_wait_task_threads(kTaskEndWaitMs);
  co_log2(ctx, KVXSH002I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return 0;
}

}  // namespace

uint16_t sh_task_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 1, TRC_SH, "sh_task_init", "Initialise the Scheduler");
  SCHED_CTL* sc = sw_sched_ctl(ctx);
  if (sc->running != SCHD_STOPPED && sc->running != SCHD_STARTING) {
    // Only a scheduler that still runs holds the area; the state of one that
    // was killed or stopped on an error is taken over.
    const int32_t holder = sw_scheduler_pid(ctx);
    if (holder != 0 && holder != getpid()) {
      co_log2(ctx, KVXSH262E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return co_trc_fn_.quit(1);
    }
    co_trc2(ctx, 1, TRC_SH, "sh_task_init", "State %d left by a scheduler that no longer runs", sc->running);
  }
  sc->running = SCHD_STARTING;
  uint16_t rc = co_open_token_q(ctx, "KVXSHFTQ");
  if (rc != 0) sh_log_and_abort(ctx, SH_PT_TOKEN_Q, rc);
  if ((rc = sw_create(ctx, &tws->sw)) != 0) sh_log_and_abort(ctx, SH_PT_SW_CREATE, rc);
  if ((rc = rs_open(ctx, &tws->rs)) != 0) sh_log_and_abort(ctx, SH_PT_RS_OPEN, rc);
  auto* cfg = static_cast<BN_CFG*>(co_croca(ctx, 1));
  co_build_objname(ctx, cfg->work_area, "KVXSHVFN", tws->vector_file, sizeof tws->vector_file);
  open_queue(ctx, "KVXSHIPT", &tws->input_q, "FX", SH_PT_IPT_OPEN);
  open_queue(ctx, "KVXNGAIN", &tws->nga_in_q, "F ", SH_PT_NGA_OPEN);
  open_queue(ctx, "KVXRHIPT", &tws->rh_input_q, "F ", SH_PT_RH_OPEN);
  open_queue(ctx, "KVXSHRDY", &tws->ready_q, "FX", SH_PT_RDY_OPEN);
  co_date_time(ctx, &tws->now_date, &tws->now_time);
  tws->tcf = sw_tcf(ctx);
  tws->daca_cntl = sw_daca_cntl(ctx);
  sw_take_startup_lock(ctx, &tws->sw);
  if ((rc = sh_config(ctx, 1)) != 0)
    return co_trc_fn_.quit(failed_start(ctx, "Failed to load configuration (rc = %hx)", rc));
  if ((rc = sr_init(ctx)) != 0)
    return co_trc_fn_.quit(failed_start(ctx, "Failed to initialise the Schedule (rc = %hx)", rc));
  co_reg_exit(ctx, sh_exit);
  sc->running = SCHD_LOADED;
  sw_unlock(ctx, &tws->sw);
  tws->sts_timer_on = tws->daca_timer_on = 0;
  tws->daca_next_idx = 0;
  co_log2(ctx, KVXSH001I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return co_trc_fn_.ret(0);
}

void sh_exit(CO_CTX ctx, int reason) {
  SH_TWS* tws = sh_tws(ctx);
  co_trc2(ctx, 1, TRC_SH, "sh_exit", "entering sh_exit with reason = %lu", static_cast<unsigned long>(reason));
  sw_destroy(ctx, &tws->sw, reason == 0 ? 1 : 0);
  if (reason == 0) rs_close(ctx, &tws->rs);
  tws->sched_ctl->running = SCHD_STOPPED;
}

// The connection server's tasks: kvxrbas's task function, loaded by name
// (the library sits above the scheduler).
static uint16_t rbas_task(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv) {
  void* address = nullptr;
  if (uint16_t rc = co_load_module(ctx, "kvxrbas", "mrxrs", &address); rc != 0) return rc;
  return reinterpret_cast<CO_TASK_FUNC>(address)(ctx, entry, argc, argv);
}

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxschd", mrxsh, SH_TWS_SIZE, nullptr},
    {"kvxrbas", rbas_task, 4400, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {
    {"STS", "kvxsts"},
    {"", nullptr},
};
