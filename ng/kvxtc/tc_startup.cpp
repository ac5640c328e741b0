// The router's start, its configuration passes and its end: the steps
// before the main loop that the router task runs at its start and after
// every reload (tc_main.cpp), and that the tests run in their own task
// without the gateway tasks, and the exit routine that clears the status
// word at the task's end.
//
// A start that finds the chain of an earlier router still there (its
// senders or receivers attached to MRXTCCQS) does not start while they run:
// they work in segments that this start rebuilds. When that router died
// (its control segment still says it is up, and no router holds the
// router's mark) its tasks are asked to end through that segment, and the
// start waits for them, at most as long as the longest TCP/IP time-out they
// may be waiting in and a minute more. Tasks of a router that ended
// normally are left alone and stop the start, as a router that still runs
// does.
//
// Locks: the start takes MRXNGSSS (the configuration's), MRXNGINX and
// MRXNGOUX (which keep the gateway tasks waiting); routing on gives the
// three back. A pass in between runs with them held, while no sender,
// receiver or gateway runs.
#include "mora/co/exec.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/router.h"
#include "mora/co/msg/tc.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/fs/fs_gs.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtc/tc_router.h"

namespace {

constexpr const char* kModule = "ng/mrxtctop";

void open_sem(CO_CTX ctx, const char* name, CO_SEM_REC** h, uint16_t timed, uint16_t kind) {
  if (co_open_sema4(ctx, name, h, timed, kind) != 0 || *h == nullptr) tu_internal_error(ctx, "mrxto", kModule, 1);
}

constexpr uint32_t kDetachPollMs = 1000;
constexpr uint32_t kEndMarginS = 60;

// Asks the tasks of a router that died to end: the longest they may take
// in ms, 0 when no router died (none was there, it ended normally, or it
// runs).
uint32_t ask_dead_chain_to_end(CO_CTX ctx) {
  auto* old = static_cast<MRXNGCTL*>(co_shmfind(ctx, "MRXNGCTL"));
  if (old == nullptr) return 0;
  uint32_t wait_s = 0;
  if ((old->status & TC_ST_UP) != 0 && !tu_router_alive()) {
    wait_s = old->largest_tcp_timeout + kEndMarginS;
    __atomic_store_n(&old->shutdown, 1, __ATOMIC_RELEASE);
    co_log2(ctx, KVXTC333W, nullptr, CO_MSG_LOG, nullptr, "%lu", static_cast<unsigned long>(wait_s));
  }
  co_free_int(ctx, old, "mrxto");
  return wait_s * 1000;
}

}  // namespace

bool tc_tasks_detached(CO_CTX ctx, uint32_t limit_ms) {
  for (uint32_t waited = 0;; waited += kDetachPollMs) {
    void* seg = co_shmfind(ctx, "MRXTCCQS");
    if (seg == nullptr) return true;
    co_free_int(ctx, seg, "mrxto");
    if (limit_ms != TC_WAIT_FOREVER && waited >= limit_ms) return false;
    co_delay(ctx, kDetachPollMs);
  }
}

void tc_sem_take(CO_CTX ctx, CO_SEM_REC* sem, int position) {
  if (co_req_sema4(ctx, sem, CO_SEM_WAIT_FOREVER) != 0) tu_internal_error(ctx, "mrxto", kModule, position);
}

void tc_sem_give(CO_CTX ctx, CO_SEM_REC* sem, int position) {
  if (co_clear_sema4(ctx, sem) != 0) tu_internal_error(ctx, "mrxto", kModule, position);
}

uint16_t tc_router_start(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  t->loaded_elid = w->child_element = TU_NONE16;
  t->muid_row = t->tx_index = TU_NONE;
  t->entry_buf = static_cast<uint8_t*>(co_malloc(ctx, SL_MAX_LEN, CO_TSKMEM, "MRXNGSLB"));
  w->child_buffer = static_cast<uint8_t*>(co_malloc(ctx, SL_MAX_LEN, CO_TSKMEM, "MRXNGCSL"));
  if (t->entry_buf == nullptr || w->child_buffer == nullptr) {
    co_log2(ctx, KVXTC140E, nullptr, CO_MSG_LOG, nullptr, "%s", "");
    return 1;
  }
  if (!tc_tasks_detached(ctx, 0)) {
    const uint32_t wait_ms = ask_dead_chain_to_end(ctx);
    if (wait_ms == 0 || !tc_tasks_detached(ctx, wait_ms)) {
      co_log2(ctx, KVXTC142E, nullptr, CO_MSG_LOG, nullptr, nullptr);
      return 1;
    }
  }
  open_sem(ctx, "MRXNGINX", &w->inx_sem, 0, CO_SEM_EVENT);
  open_sem(ctx, "MRXNGOUX", &w->oux_sem, 0, CO_SEM_EVENT);
  open_sem(ctx, "MRXNGINS", &w->ins_sem, 1, CO_SEM_EVENT);
  open_sem(ctx, "MRXNGOUS", &w->ous_sem, 1, CO_SEM_EVENT);
  open_sem(ctx, "MRXNGSSS", &t->ctl_sem, 0, CO_SEM_MUTEX);
  open_sem(ctx, "MRXNGFRS", &t->frs_sem, 0, CO_SEM_MUTEX);
  open_sem(ctx, "MRXNGRBA", &w->rba_sem, 0, CO_SEM_MUTEX);
  open_sem(ctx, "MRXNGRBR", &w->admin_resp, 1, CO_SEM_EVENT);
  co_trc2(ctx, 1, TRC_TC, "mrxto", "requesting NGA In & NGA exit semaphores");
  tc_sem_take(ctx, w->inx_sem, 2);
  tc_sem_take(ctx, w->oux_sem, 3);
  tc_sem_take(ctx, t->ctl_sem, 4);
  if (tc_create_control(ctx) != 0) return 1;
  if (co_open_token_q(ctx, "KVXTCRTE") != 0) tu_internal_error(ctx, "mrxto", kModule, 5);
  if (gs_initiate_svr(ctx, &t->gs_session) != 0) return 1;
  return 0;
}

uint16_t tc_rebuild_pass(CO_CTX ctx, uint16_t first, uint16_t recovery_needed) {
  if (first != 0 || recovery_needed != 0) {
    co_trc2(ctx, 1, TRC_TC, "mrxto", "recovery needed");
    if (uint16_t rc = tca_recovery(ctx, first)) {
      co_trc2(ctx, 1, TRC_TC, "mrxto", "tca_recovery failed");
      return rc;
    }
  }
  if (uint16_t rc = tca_rec_queues(ctx, first)) {
    co_trc2(ctx, 1, TRC_TC, "mrxto", "tca_rec_queues failed");
    return rc;
  }
  if (uint16_t rc = tca_data_init(ctx, first)) {
    co_trc2(ctx, 1, TRC_TC, "mrxto", "tca_data_init failed");
    return rc;
  }
  return 0;
}

void tc_routing_on(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TC_TWS* w = tc_tws(ctx);
  MRXNGCTL* ctl = t->ctl;
  ctl->status |= TC_ST_CONFIGURED | TC_ST_ROUTING;
  if (ctl->hold.quiesce_flag == 0) {
    co_trc2(ctx, 1, TRC_TC, "mrxto", "reset tc_exit_type");
    ctl->tc_exit_type = 0;
  }
  co_trc2(ctx, 1, TRC_TC, "mrxto", "reset ng_exit_type");
  ctl->ng_exit_type = 0;
  tc_sem_give(ctx, t->ctl_sem, 6);
  tc_sem_give(ctx, w->inx_sem, 7);
  tc_sem_give(ctx, w->oux_sem, 8);
}

void tc_exit(CO_CTX ctx, int reason) {
  MRXNGCTL* ctl = tu_task(ctx)->ctl;
  if (reason == 0) {
    co_log2(ctx, KVXNG003I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  } else if (reason != 2 && reason != 15) {
    co_log2(ctx, KVXNG004E, nullptr, CO_MSG_LOG, nullptr, "%hd", static_cast<int16_t>(reason));
    if (ctl != nullptr) ctl->shutdown = 1;
  }
  if (ctl != nullptr) ctl->status = 0;
}
