// kvxrhpt: the start-up, the exit routine and the loop.
//
// Hand-over with the request handler main (both events are auto-reset and
// created set; a timed wait also ends with 258 while a shutdown is pending):
//   RQ_Check_Proc_Task_Sema  set by the task when it is free: at the end of
//                            its start-up and after each element
//   RQ_Processing_Task_Sema  set by the main when it names an element in the
//                            list's recptr; the task waits on it in slices
// The signals are tested before and after every wait, so a stop is seen at
// once when a shutdown is pending and within one slice otherwise; an
// element in hand is always finished and the main told before the task ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/croca.h"
#include "mora/co/dir.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/db31.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rhpt/rhpt.h"
#include "mora/rhpt/rhpt_tree.h"
#include "mora/rq/rq_int.h"

namespace {

void* task_memory(CO_CTX ctx, uint32_t size, const char* tag) {
  void* p = co_malloc(ctx, size, CO_TSKMEM, tag);
  if (!p) co_log2(ctx, KVXRQ009E, nullptr, CO_MSG_LOG, nullptr, "%s|%lu", tag, static_cast<unsigned long>(size));
  return p;
}

void open_queue(CO_CTX ctx, const char* name, CO_QUEUE_REC** q, uint16_t create, const char* mode, uint32_t point) {
  if (uint16_t rc = co_open_secq(ctx, name, q, create, 512, mode); rc != 0) rq_log_and_abort(ctx, point, rc);
}

// The name of the first focal point, which a retrieve without a source
// takes as its source.
void take_focal_point(CO_CTX ctx) {
  const auto* list = static_cast<const uint8_t*>(rq_tws(ctx)->focal_list);
  RHPT_FIELDS* f = rhpt(ctx);
  std::memset(f->focal_point, 0, sizeof f->focal_point);
  if (list && co::bytes::load32le(list + 4) != 0) std::memcpy(f->focal_point, list + 8, sizeof f->focal_point - 1);
}

// The test build alone: a crash test names a step of the task's commits at
// which the process kills itself (KVX_RHPT_KILL_STEP): "S" at the first
// pass of step S, "S:N" at its Nth pass, "0:N" at the Nth step passed of
// any kind, so that a kill loop can stop the task at each step in turn. A
// race test holds the task at the first pass of a step (KVX_RHPT_HOLD_STEP
// "S:FILE"): the task makes FILE, empty, and goes on once the test has
// written to it, so that the test can make another program act in that
// gap. A task started again finds FILE there and does not hold; nor does
// one that waited two minutes in vain.
#ifdef KVX_TEST_FLAVOUR
std::string g_hold_file;
unsigned g_hold_step = 0;

void hold_here() {
  const int fd = ::open(g_hold_file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (fd < 0) return;
  ::close(fd);
  for (int i = 0; i < 12000; ++i) {
    struct stat st;
    if (::stat(g_hold_file.c_str(), &st) == 0 && st.st_size > 0) return;
    ::usleep(10000);
  }
}
#endif

void arm_kill_step() {
#ifdef KVX_TEST_FLAVOUR
  static unsigned kill_step = 0;
  static unsigned long kill_pass = 0;
  if (const char* text = std::getenv("KVX_RHPT_KILL_STEP"); text && *text) {
    char* end = nullptr;
    kill_step = static_cast<unsigned>(std::strtoul(text, &end, 10));
    kill_pass = *end == ':' ? std::strtoul(end + 1, nullptr, 10) : 1;
  }
  if (const char* text = std::getenv("KVX_RHPT_HOLD_STEP"); text && *text) {
    char* end = nullptr;
    g_hold_step = static_cast<unsigned>(std::strtoul(text, &end, 10));
    if (*end == ':') g_hold_file = end + 1;
    if (g_hold_file.empty()) g_hold_step = 0;
  }
  if (kill_pass == 0 && g_hold_step == 0) return;
  rq_set_step_hook([](unsigned step) {
    if (g_hold_step != 0 && step == g_hold_step) {
      g_hold_step = 0;
      hold_here();
    }
    if (kill_pass != 0 && (kill_step == 0 || step == kill_step) && --kill_pass == 0) ::raise(SIGKILL);
  });
#endif
}

}  // namespace

// The test build alone: the read of every element of the request whose
// sequence number KVX_RHPT_FAIL_READ names fails (as a damaged record's
// would), so that a test sees an element that ends the task every time.
uint16_t rhpt_read_fault(const QUEUE_ENTRY* entry) {
#ifdef KVX_TEST_FLAVOUR
  static const unsigned long failing = [] {
    const char* text = std::getenv("KVX_RHPT_FAIL_READ");
    return text && *text ? std::strtoul(text, nullptr, 10) : 0ul;
  }();
  if (failing != 0 && entry->req_id.seq_no == failing) return CO_RC_SECQ_TRUNCATED;
#else
  (void)entry;
#endif
  return 0;
}

namespace {

bool stop_asked(CO_CTX ctx) {
  if (rq_chk_signals(ctx) != 1) return false;
  co_log2(ctx, KVXRQ090I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return true;
}

}  // namespace

uint16_t rhpt_start(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_TWS* tws = rq_tws(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  arm_kill_step();
  rq_set_reset_handler(rq_expl_for_rst);
  uint16_t rc = rq_init(ctx);
  if (rc != 0) rq_log_and_abort(ctx, RHPT_PT_CHECK_OPEN, rc);
  if ((rc = co_open_sema4(ctx, "RQ_Check_Proc_Task_Sema", &f->check_sem, 1, CO_SEM_EVENT)) != 0)
    rq_log_and_abort(ctx, RHPT_PT_CHECK_OPEN, rc);
  if ((rc = co_open_sema4(ctx, "RQ_Processing_Task_Sema", &f->proc_sem, 1, CO_SEM_EVENT)) != 0)
    rq_log_and_abort(ctx, RHPT_PT_PROC_OPEN, rc);
  if ((rc = co_open_token_q(ctx, "KVXPTFTQ")) != 0) rq_log_and_abort(ctx, RHPT_PT_TOKEN_Q, rc);
  co_build_objname(ctx, croca->bn_cfg.work_area, "KVXRHVFN", f->vector_file, sizeof f->vector_file);
  rq_open_sched(ctx);
  open_queue(ctx, "KVXRQWRK", &f->work_q, 128, "FX", RHPT_PT_WORK_OPEN);
  open_queue(ctx, "KVXRQFPR", &f->fpr_q, 128, "FX", RHPT_PT_FPR_OPEN);
  co_reg_exit(ctx, rq_proc_exit);
  tws->ord_ctl = static_cast<ORD_CTL*>(co_croca(ctx, 15));
  open_queue(ctx, "KVXRHORD", &tws->ord_q, 128, "DX", RHPT_PT_ORD_OPEN);
  open_queue(ctx, "KVXRHIPT", &tws->ipt_q, 10, "F ", RHPT_PT_IPT_OPEN);
  if (!(f->fanout_rec = task_memory(ctx, RHPT_FANOUT_LEN, "rq_fanout_rec"))) return co_trc_fn_.ret(1);
  const uint32_t focals_len = rq_focal_list_len(co::bytes::load32le(co_croca(ctx, 24)));
  if (!(tws->focal_list = task_memory(ctx, focals_len, "focals_list"))) return co_trc_fn_.ret(1);
  if (rq_data_init(ctx, 1) != 0) return co_trc_fn_.ret(1);
  take_focal_point(ctx);
  if (rq_ufid_init(ctx, "KVXRQPDL", "KVXRQPXF") != 0) return co_trc_fn_.ret(1);
  // File-id releases that a commit owed when the last run ended.
  if ((rc = rq_trans_finish(ctx)) != 0) {
    co_log2(ctx, KVXRQ018E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s|%d", rc, "db_get", 215);
    return co_trc_fn_.ret(1);
  }
  // The processing event is to be set by nobody but the main's next
  // hand-over; a run that ended with it taken leaves it so already.
  rc = co_req_sema4(ctx, f->proc_sem, 0);
  if (rc != 0 && rc != CO_RC_TIMEOUT) rq_log_and_abort(ctx, RHPT_PT_PROC_TAKE, rc);
  if ((rc = co_clear_sema4(ctx, f->check_sem)) != 0) rq_log_and_abort(ctx, RHPT_PT_START_SET, rc);
  co_log2(ctx, KVXRQ095I, nullptr, CO_MSG_LOG, nullptr, nullptr);
  return co_trc_fn_.ret(0);
}

uint16_t mrxpt(CO_CTX ctx) {
  // A start that failed is the program's result: its exit code says so.
  if (uint16_t rc = rhpt_start(ctx); rc != 0) return rc;
  RHPT_FIELDS* f = rhpt(ctx);
  for (;;) {
    uint16_t rc = CO_RC_TIMEOUT;
    while (rc == CO_RC_TIMEOUT) {
      if (stop_asked(ctx)) return 0;
      rc = co_req_sema4(ctx, f->proc_sem, static_cast<int32_t>(RHPT_SLICE_MS));
    }
    if (rc != 0) rq_log_and_abort(ctx, RHPT_PT_PROC_TAKE, rc);
    if (stop_asked(ctx)) return 0;
    rhpt_handle_element(ctx);
    if ((rc = co_clear_sema4(ctx, f->check_sem)) != 0) rq_log_and_abort(ctx, RHPT_PT_CHECK_SET, rc);
  }
}

void rq_proc_exit(CO_CTX ctx, int) {
  RQ_TWS* tws = rq_tws(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  if (f->check_sem) co_trc2(ctx, 2, TRC_RHPT, "rq_proc_exit", "check event: %hu", co_clear_sema4(ctx, f->check_sem));
  if (f->work_q) co_trc2(ctx, 2, TRC_RHPT, "rq_proc_exit", "KVXRQWRK: %hu", co_close_secq(ctx, f->work_q));
  if (tws->ord_q) co_trc2(ctx, 2, TRC_RHPT, "rq_proc_exit", "KVXRHORD: %hu", co_close_secq(ctx, tws->ord_q));
  if (tws->sched_q) co_trc2(ctx, 2, TRC_RHPT, "rq_proc_exit", "KVXSHIPT: %hu", co_close_secq(ctx, tws->sched_q));
  f->work_q = nullptr;
  tws->ord_q = tws->sched_q = nullptr;
  co_set_signal(ctx, EV_RHEND, 4);
}
