// kvxrhmn, the request handler main program: its task table, the start-up
// (rq_task_init), the exit routine (rq_exit), the restart scan
// (rq_recovery_handler) and the loop (mrxrq).
//
// Start-up order matters: a processing task that an earlier start left
// running is ended first; the ordered list is rebuilt from KVXRHORD
// (mr_init) before the processing task starts, and the elements that were
// with the processing task when the last run ended (18, 65, 67) are offered
// to it again in the first transaction, before the list is marked running.
//
// Loop, one pass:
//   0. a processing task whose process ended is started again (rhmn_handover.cpp);
//   1. wait for work, on an event rather than for a fixed time:
//      - none at the start and after a scan that ended at a removal with
//        elements behind it, which are still to be walked;
//      - while an element is with the processing task: its end (the check
//        event), at most 100 ms;
//      - else a put on KVXRHIPT (its get-head event): at most 100 ms when
//        the scan asked to come back soon (req_pend), else 5000 ms, the
//        time in which a due request is seen; in slices of at most a
//        second after each of which the processing task's process is
//        looked at;
//      the bounded waits are the safety net for what signals no event;
//   2. drain the input queue entry by entry (intake), testing the signals
//      after each read;
//   3. scan the ordered list once inside a transaction on database 17 and
//      the file-id transaction, under the admin lock; commit both as one
//      (rq_trans_commit).
// A stop signal seen at any read ends the loop before the next scan.
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db31.h"
#include "mora/co/msg/rq.h"
#include "mora/co/secq.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rhmn.h"
#include "mora/rq/rq_int.h"
#include "mora/rq/rq_pt.h"

namespace {

constexpr uint32_t kShortWaitMs = 100;
constexpr uint32_t kIdleWaitMs = 5000;
constexpr uint32_t kWatchSliceMs = 1000;
// How long the main's end waits for the processing task to end on its own
// (it dies with the main's process after that): a normal end lets it finish
// its element; an end on a signal has the signal end's few seconds.
constexpr int kPtEndWaitMs = 60000;
constexpr int kPtEndOnSignalWaitMs = 3000;

// Task memory of `size` bytes, or none after KVXRQ009E.
void* task_memory(CO_CTX ctx, uint32_t size, const char* tag) {
  void* p = co_malloc(ctx, size, CO_TSKMEM, tag);
  if (!p) co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", tag, static_cast<unsigned long>(size));
  return p;
}

// Reads the head of the input queue into first_entry, waiting up to
// `wait_ms`: true when an entry was read. Bytes behind the record are
// cleared, so that a short record shows no field of an earlier one.
bool read_input_head(CO_CTX ctx, uint32_t wait_ms, uint32_t abort_point) {
  RQ_TWS* tws = rq_tws(ctx);
  RHMN_FIELDS* f = rhmn(ctx);
  uint16_t len = static_cast<uint16_t>(RQ_MAX_RECORD);
  uint16_t recid = 0;
  uint16_t rc = co_geth_secq(ctx, tws->ipt_q, tws->first_entry, &len, &recid, nullptr, wait_ms);
  if (rc == CO_RC_SECQ_EMPTY) return false;
  if (rc != 0) rq_log_and_abort(ctx, abort_point, rc);
  std::memset(tws->first_entry + len, 0, sizeof tws->first_entry - len);
  f->ipt_recid = recid;
  f->ipt_len = len;
  auto* entry = reinterpret_cast<QUEUE_ENTRY*>(tws->first_entry);
  co_reg_correl(ctx, &entry->req_id, entry->subreq_id, entry->final_destination, entry->category, nullptr);
  return true;
}

// The current date and time into the work space, then the signals: true
// when the loop is to stop.
bool stop_asked(CO_CTX ctx) {
  RQ_TWS* tws = rq_tws(ctx);
  co_date_time(ctx, &tws->cur_date, &tws->cur_time);
  if (rq_chk_signals(ctx) != 1) return false;
  co_trc2(ctx, 1, TRC_RHMN, "mrxrq", "shutdown signal detected ... quitting !");
  return true;
}

// One unit of work: the database and the file-id releases it owes commit
// together (rq_trans_commit): the releases are carried out only once the
// database has committed.
void scan_pass(CO_CTX ctx) {
  uint16_t rc = rq_trans_start(ctx);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_START, rc);
  if ((rc = rq_lock(ctx)) != 0) rq_log_and_abort(ctx, RHMN_PT_LOCK, rc);
  rq_ordered_handler(ctx);
  if ((rc = rq_unlock(ctx)) != 0) rq_log_and_abort(ctx, RHMN_PT_UNLOCK, rc);
  if ((rc = rq_trans_commit(ctx)) != 0) rq_log_and_abort(ctx, RHMN_PT_COMMIT, rc);
}

// Waits up to `wait_ms` for the head of the input queue, in slices, so
// that the end of the processing task's process is seen within a slice.
bool wait_input_head(CO_CTX ctx, uint32_t wait_ms) {
  for (;;) {
    const uint32_t slice = std::min(wait_ms, kWatchSliceMs);
    if (read_input_head(ctx, slice, RHMN_PT_IPT_HEAD)) return true;
    wait_ms -= slice;
    if (wait_ms == 0 || rq_pt_ended(ctx)) return false;
  }
}

// Step 1 of the loop: true when the head of the input queue was read.
bool wait_for_work(CO_CTX ctx, bool at_once) {
  RHMN_FIELDS* f = rhmn(ctx);
  if (at_once || f->scan_removed) return read_input_head(ctx, 0, RHMN_PT_IPT_HEAD);
  if (f->pt_has_element) {
    rq_wait_pt_free(ctx, kShortWaitMs);
    return read_input_head(ctx, 0, RHMN_PT_IPT_HEAD);
  }
  return wait_input_head(ctx, rhmn_list(ctx)->req_pend != 0 ? kShortWaitMs : kIdleWaitMs);
}

// The loop's result: 0 after a stop, else the code the main ends with.
uint16_t run_loop(CO_CTX ctx) {
  for (bool first = true;; first = false) {
    if (uint16_t rc = rq_watch_pt(ctx); rc != 0) return rc == RQ_PT_STOPPED ? 0 : rc;
    bool busy = wait_for_work(ctx, first);
    if (stop_asked(ctx)) return 0;
    while (busy) {
      rq_intake(ctx);
      busy = read_input_head(ctx, 0, RHMN_PT_IPT_NEXT);
      if (stop_asked(ctx)) return 0;
    }
    scan_pass(ctx);
  }
}

// The first transaction: the elements that were with the processing task
// are offered again, then the list is marked running.
void first_pass(CO_CTX ctx) {
  uint16_t rc = rq_trans_start(ctx);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_INIT_START, rc);
  if ((rc = rq_lock(ctx)) != 0) rq_log_and_abort(ctx, RHMN_PT_START_LOCK, rc);
  if (rhmn_list(ctx)->count != 0) rq_recovery_handler(ctx);
  rhmn_list(ctx)->running = 1;
  if ((rc = rq_unlock(ctx)) != 0) rq_log_and_abort(ctx, RHMN_PT_START_UNLOCK, rc);
  if ((rc = rq_trans_commit(ctx)) != 0) rq_log_and_abort(ctx, RHMN_PT_INIT_COMMIT, rc);
}

// The test build alone: a crash test names a step of the library at which
// the process kills itself (KVX_RHMN_KILL_STEP), as the processing task's do.
void arm_kill_step() {
#ifdef KVX_TEST_FLAVOUR
  static unsigned kill_step = 0;
  const char* text = std::getenv("KVX_RHMN_KILL_STEP");
  if (!text || !*text) return;
  kill_step = static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  rq_set_step_hook([](unsigned step) {
    if (step == kill_step) ::raise(SIGKILL);
  });
#endif
}

// A request handler that could not start ends with the code of its start,
// and one whose processing task could not be kept running with that
// failure's code, so that neither its end message nor its exit code claims
// success.
uint16_t mrxrq(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) {
  uint16_t rc = rq_task_init(ctx);
  if (rc == 0) {
    co_take_stop_requests();
    rc = run_loop(ctx);
  }
  co_log2(ctx, KVXRQ002I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return rc;
}

}  // namespace

uint16_t rq_task_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  RHMN_FIELDS* f = rhmn(ctx);
  arm_kill_step();
  rq_end_earlier_pt(ctx);
  // The end signal that the pair before this one set as it ended (the
  // processing task sets it last, also after its main has gone) is taken
  // here: a stop meant for the old pair does not end this one.
  uint16_t end_signal = 0;
  co_get_signal(ctx, EV_RHEND, &end_signal);
  uint16_t rc = rq_init(ctx);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_INIT, rc);
  co_open_sema4(ctx, "RQ_Check_Proc_Task_Sema", &f->check_sem, 1, CO_SEM_EVENT);
  co_open_sema4(ctx, "RQ_Processing_Task_Sema", &f->proc_sem, 1, CO_SEM_EVENT);
  if ((rc = co_open_token_q(ctx, "KVXRQFTQ")) != 0) rq_log_and_abort(ctx, RHMN_PT_TOKEN_Q, rc);
  if (!(f->fanout_rec = task_memory(ctx, RHMN_FANOUT_LEN, "rq_fanout_rec"))) return co_trc_fn_.ret(1);
  if ((rc = co_open_secq(ctx, "KVXRHIPT", &tws->ipt_q, 128, 512, "FX")) != 0)
    rq_log_and_abort(ctx, RHMN_PT_IPT_OPEN, rc);
  rq_open_sched(ctx);
  const uint32_t focals_len = rq_focal_list_len(co::bytes::load32le(co_croca(ctx, 24)));
  if (!(tws->focal_list = task_memory(ctx, focals_len, "focals_list")))
    return co_trc_fn_.ret(1);
  if (rq_data_init(ctx, 1) != 0) return co_trc_fn_.ret(1);
  if (rq_ufid_init(ctx, "KVXRQMDL", "KVXRQMXF") != 0) return co_trc_fn_.ret(1);
  // File-id releases that a commit owed when the last run ended.
  if ((rc = rq_trans_finish(ctx)) != 0) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "db_get", 215);
    return co_trc_fn_.ret(1);
  }
  mr_init(ctx);
  if (start_pt(ctx) != 0) return co_trc_fn_.ret(1);
  first_pass(ctx);
  co_reg_exit(ctx, rq_exit);
  // Command lines on this machine take the server's local time from here.
  co_record_server_zone(ctx);
  co_log2(ctx, KVXRQ001I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return co_trc_fn_.ret(0);
}

void rq_exit(CO_CTX ctx, int type) {
  co_set_signal(ctx, EV_RHEND, 4);
  rhmn_list(ctx)->running = 0;
  co_clear_sema4(ctx, rhmn(ctx)->proc_sem);
  rq_wait_pt_end(ctx, type == kTermNormal ? kPtEndWaitMs : kPtEndOnSignalWaitMs);
}

void rq_recovery_handler(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  ORD_CTL* list = rhmn_list(ctx);
  for (uint16_t i = list->head; i != RQ_NO_ELEM && list->count != 0; i = list->elem[i].next) {
    ORD_ELEM& e = list->elem[i];
    co_reg_correl(ctx, &e.req_id, nullptr, nullptr, e.category, nullptr);
    if (e.status == RQ_EXPLODING || e.status == RQ_SCHEDULING || e.status == RQ_SCHEDULING_AS_REQ)
      rq_processing_task(ctx, i);
  }
}

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxrhmn", mrxrq, RHMN_TWS_SIZE, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {
    {"RHPT", "kvxrhpt"},
    {"", nullptr},
};
