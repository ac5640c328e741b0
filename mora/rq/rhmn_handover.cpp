// The hand-over between the main program and the processing task kvxrhpt:
// its start (start_pt) and the hand-over of one ordered-list element
// (rq_processing_task); the watch of the task's process and its restart.
//
// Two named events (auto-reset, set when created; a wait returns time-out
// at once while a shutdown or quiesce is pending):
//   RQ_Check_Proc_Task_Sema   set: the processing task is free
//   RQ_Processing_Task_Sema   set: an element waits for the processing task
// The main program takes the check event before it names an element in the
// list's recptr and sets the processing event; the processing task sets the
// check event when it has finished. So at most one element is with the
// processing task at a time, and req_pend (cleared at the start of every
// scan) keeps a scan to at most one hand-over. While an element is with the
// task, the main's loop waits on the check event (rq_wait_pt_free): it
// takes it and sets it again at once, so that the next scan finds the task
// free and sees the element's result without a fixed wait. Only the main
// takes the check event, so taking and setting it again loses nothing.
//
// The task's process is a child of the main that dies with it
// (co_create_task): no task outlives its main. One that an earlier start
// left running all the same is ended before the main starts
// (rq_end_earlier_pt). The main looks at the process once per pass of its
// loop, and at least once a second while it waits (rq_watch_pt). A process
// that ended without a stop is started again as start_pt starts it, except
// that the check event need not be set: the main took it when it handed
// over the element the task died with. That element keeps its hand-over
// status (18, 65, 67), so the next scan offers it to the new task, as a
// restart of both programs does (rq_recovery_handler).
//
// An end while the task held an element counts against that element (its
// attempts): an element whose handling ends the task RQ_SET_ASIDE_ATTEMPTS
// times in a row is set aside (KVXRQ215E): it stays in KVXRHORD and in the
// list, where LSRQ -Q lists it, and the scan offers it no more, so that the
// elements behind it go on; a release that names it tries it again, a
// cancel deletes it (rhmn_command.cpp). A restart of the main rebuilds the
// list with every count at 0, which tries it again too.
//
// A task that ends on its own, holding no element, at once after its start
// (before it reported, or within kQuickEndMs of that) kQuickEndsLimit times
// in a row stops the main (KVXRQ212E, RQ_PT_FAILED) instead of a loop of
// restarts. A kill from outside (SIGKILL: a person, the kernel's memory
// killer) is not the task's own failure and does not count.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

#include "mora/co/co_rc.h"
#include "mora/co/croca.h"
#include "mora/co/env.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/service.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/rq/rhmn.h"

namespace {

constexpr uint32_t kStartWaitMs = 6000000;  // 100 minutes
constexpr int64_t kReadySliceMs = 100;
constexpr int64_t kQuickEndMs = 2000;
constexpr uint16_t kQuickEndsLimit = 5;
constexpr const char* kTask = "RHPT";
constexpr const char* kProgram = "kvxrhpt";

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool stop_pending(CO_CTX ctx) {
  uint16_t value = 0;
  return co_get_signal(ctx, EV_SHUT, &value) == 0 && value != 0;
}

enum class Launch { started, ended, failed };

// Start step 4, in slices: a task whose process ends while it starts is
// seen at once, not after the whole wait.
Launch wait_ready(CO_CTX ctx) {
  RHMN_FIELDS* f = rhmn(ctx);
  const int64_t deadline = now_ms() + rq_pt_start_wait_ms();
  for (;;) {
    const int64_t left = std::max<int64_t>(deadline - now_ms(), 0);
    const uint16_t rc = co_req_sema4(ctx, f->check_sem, static_cast<int32_t>(std::min(left, kReadySliceMs)));
    if (rc == 0) return Launch::started;
    if (rc != CO_RC_TIMEOUT) return Launch::failed;
    if (rq_pt_ended(ctx)) return Launch::ended;
    // A timed wait ends at once while a stop is pending: as the one long
    // wait did, the start fails then.
    if (left <= kReadySliceMs || stop_pending(ctx)) return Launch::failed;
  }
}

// Start steps 2 to 4. KVXRQ144E or KVXRQ145E tell a failure; a task that
// ended before it reported is left to the caller.
Launch launch(CO_CTX ctx) {
  RHMN_FIELDS* f = rhmn(ctx);
  f->pt_ready_ms = 0;
  char* argv[] = {nullptr, nullptr};
  if (uint16_t rc = co_create_task(ctx, kTask, 1, argv); rc != 0) {
    co_log2(ctx, KVXRQ144E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, kProgram);
    return Launch::failed;
  }
  const Launch result = wait_ready(ctx);
  if (result == Launch::started) f->pt_ready_ms = now_ms();
  if (result == Launch::failed) co_log2(ctx, KVXRQ145E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return result;
}

// Start step 5.
void set_check(CO_CTX ctx) {
  if (uint16_t rc = co_clear_sema4(ctx, rhmn(ctx)->check_sem); rc != 0) rq_log_and_abort(ctx, RHMN_PT_CHECK_SET, rc);
}

std::string end_text(int exit_code) {
  if (exit_code > 128) return "signal " + std::to_string(exit_code - 128);
  return "exit code " + std::to_string(exit_code);
}

// Counts an end of the task's process that held no element: true when it
// is the last one the main takes (KVXRQ212E logged).
bool too_many_ends(CO_CTX ctx, const CO_SPAWNED_TASK& task) {
  RHMN_FIELDS* f = rhmn(ctx);
  const bool own = task.exit_code != 128 + SIGKILL;
  const bool at_once = own && (f->pt_ready_ms == 0 || now_ms() - f->pt_ready_ms < kQuickEndMs);
  f->pt_quick_ends = at_once ? static_cast<uint16_t>(f->pt_quick_ends + 1) : 0;
  if (f->pt_quick_ends < kQuickEndsLimit) return false;
  co_log2(ctx, KVXRQ212E, nullptr, CO_MSG_LOG, nullptr, "%hu|%s", f->pt_quick_ends,
          end_text(task.exit_code).c_str());
  return true;
}

// An end of the task while it held the element of record `recid`: one more
// attempt of that element, set aside at the last one.
void charge_element(CO_CTX ctx, uint16_t recid, const CO_SPAWNED_TASK& task) {
  if (uint16_t rc = rq_lock(ctx); rc != 0) rq_log_and_abort(ctx, RHMN_PT_LOCK, rc);
  uint16_t prev = RQ_NO_ELEM, index = RQ_NO_ELEM;
  // An element the task took out of the list before it ended is not there.
  if (rq_search_recid(ctx, recid, &prev, &index) == 1) {
    ORD_ELEM& e = rhmn_elem(ctx, index);
    e.attempts = static_cast<uint16_t>(std::min<int>(e.attempts + 1, RQ_SET_ASIDE_ATTEMPTS));
    if (e.attempts == RQ_SET_ASIDE_ATTEMPTS) {
      co_reg_correl(ctx, &e.req_id, nullptr, nullptr, e.category, nullptr);
      co_log2(ctx, KVXRQ215E, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu|%s|%lu", e.attempts, recid,
              end_text(task.exit_code).c_str(), static_cast<unsigned long>(e.req_id.seq_no));
    }
  }
  if (uint16_t rc = rq_unlock(ctx); rc != 0) rq_log_and_abort(ctx, RHMN_PT_UNLOCK, rc);
}

}  // namespace

uint32_t rq_pt_start_wait_ms() {
  // Tests shorten the wait; nothing can lengthen it.
  return static_cast<uint32_t>(co_env_below("KVX_RHPT_START_MS", kStartWaitMs));
}

uint16_t start_pt(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RHMN_FIELDS* f = rhmn(ctx);
  uint16_t rc = co_req_sema4(ctx, f->check_sem, 0);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_CHECK_TAKE, rc);
  const Launch result = launch(ctx);
  if (result == Launch::ended) co_log2(ctx, KVXRQ145E, nullptr, CO_MSG_LOG, nullptr, nullptr);
  set_check(ctx);
  return co_trc_fn_.ret(result == Launch::started ? 0 : RQ_PT_FAILED);
}

void rq_end_earlier_pt(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  for (int32_t pid : co_end_tasks_named(ctx, kProgram))
    co_log2(ctx, KVXRQ210W, nullptr, CO_MSG_LOG, nullptr, "%s|%d", kProgram, static_cast<int>(pid));
}

bool rq_pt_ended(CO_CTX) {
  CO_SPAWNED_TASK task{};
  return co_spawned_task(kTask, 0, &task) && task.ended;
}

uint16_t rq_watch_pt(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RHMN_FIELDS* f = rhmn(ctx);
  CO_SPAWNED_TASK task{};
  if (!co_spawned_task(kTask, 0, &task) || !task.ended) return co_trc_fn_.ret(0);
  if (task.exit_code == 0) {
    co_trc2(ctx, 2, TRC_RHMN, "rq_watch_pt", "The processing task ended by a stop");
    return co_trc_fn_.ret(RQ_PT_STOPPED);
  }
  for (;;) {
    // Taken already when the task died with an element; set when it was
    // free: taken now, so that the wait sees the new task's report.
    uint16_t rc = co_req_sema4(ctx, f->check_sem, 0);
    if (rc != 0 && rc != CO_RC_TIMEOUT) rq_log_and_abort(ctx, RHMN_PT_CHECK_TAKE, rc);
    if (rc == CO_RC_TIMEOUT && f->pt_has_element)
      charge_element(ctx, rhmn_list(ctx)->recptr, task);
    else if (too_many_ends(ctx, task))
      return co_trc_fn_.ret(RQ_PT_FAILED);
    co_log2(ctx, KVXRQ211W, nullptr, CO_MSG_LOG, nullptr, "%d|%s", static_cast<int>(task.pid),
            end_text(task.exit_code).c_str());
    const Launch result = launch(ctx);
    set_check(ctx);
    if (result != Launch::ended) return co_trc_fn_.ret(result == Launch::started ? 0 : RQ_PT_FAILED);
    co_spawned_task(kTask, 0, &task);
  }
}

bool rq_wait_pt_free(CO_CTX ctx, uint32_t wait_ms) {
  RHMN_FIELDS* f = rhmn(ctx);
  const uint16_t rc = co_req_sema4(ctx, f->check_sem, static_cast<int32_t>(wait_ms));
  // 0xFFFF: the wait ended with the task's end, which the loop sees next.
  if (rc == CO_RC_TIMEOUT || rc == 0xFFFF) return false;
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_CHECK_TAKE, rc);
  set_check(ctx);
  f->pt_has_element = 0;
  return true;
}

void rq_wait_pt_end(CO_CTX, int wait_ms) {
  CO_SPAWNED_TASK task{};
  co_spawned_task(kTask, wait_ms, &task);
}

uint16_t rq_processing_task(CO_CTX ctx, uint16_t index) {
  CO_TRACE_FUNCTION(ctx);
  ORD_CTL* list = rhmn_list(ctx);
  RHMN_FIELDS* f = rhmn(ctx);
  if (list->req_pend != 0) {
    co_trc2(ctx, 2, TRC_RHMN, "rq_processing_task", "Task already running");
    return co_trc_fn_.ret(RQ_NOT_HANDED);
  }
  if (co_req_sema4(ctx, f->check_sem, 0) != 0) {
    co_trc2(ctx, 2, TRC_RHMN, "rq_processing_task", "Task busy");
    list->req_pend = 1;
    f->pt_has_element = 1;
    return co_trc_fn_.ret(RQ_NOT_HANDED);
  }
  list->recptr = list->elem[index].recptr;
  list->req_pend = 1;
  f->pt_has_element = 1;
  uint16_t rc = co_clear_sema4(ctx, f->proc_sem);
  if (rc != 0) co_trc2(ctx, 4, TRC_RHMN, "rq_processing_task", "Clear Task semaphore failed");
  return co_trc_fn_.ret(rc);
}
