// The hand-over between the main program and the processing task kvxrhpt:
// its start (start_pt) and the hand-over of one ordered-list element
// (rq_processing_task).
//
// Two named events (auto-reset, set when created; a wait returns time-out
// at once while a shutdown or quiesce is pending):
//   RQ_Check_Proc_Task_Sema   set: the processing task is free
//   RQ_Processing_Task_Sema   set: an element waits for the processing task
// The main program takes the check event before it names an element in the
// list's recptr and sets the processing event; the processing task sets the
// check event when it has finished. So at most one element is with the
// processing task at a time, and req_pend (cleared at the start of every
// scan) keeps a scan to at most one hand-over.
#include <cstdlib>

#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/start/start.h"
#include "mora/co/trace.h"
#include "mora/rq/rhmn.h"

namespace {

constexpr uint32_t kStartWaitMs = 6000000;  // 100 minutes

}  // namespace

uint32_t rq_pt_start_wait_ms() {
  // Tests shorten the wait; nothing can lengthen it.
  const char* text = std::getenv("KVX_RHPT_START_MS");
  if (text == nullptr || *text == '\0') return kStartWaitMs;
  char* end = nullptr;
  unsigned long ms = std::strtoul(text, &end, 10);
  return *end == '\0' && ms < kStartWaitMs ? static_cast<uint32_t>(ms) : kStartWaitMs;
}

uint16_t start_pt(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RHMN_FIELDS* f = rhmn(ctx);
  uint16_t rc = co_req_sema4(ctx, f->check_sem, 0);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_CHECK_TAKE, rc);
  uint16_t result = 0;
  char* argv[] = {nullptr, nullptr};
  rc = co_create_task(ctx, "RHPT", 1, argv);
  if (rc != 0) {
    co_log2(ctx, KVXRQ144E, nullptr, CO_MSG_LOG, nullptr, "%hx|%s", rc, "kvxrhpt");
    result = RQ_PT_FAILED;
  } else if (co_req_sema4(ctx, f->check_sem, static_cast<int32_t>(rq_pt_start_wait_ms())) != 0) {
    co_log2(ctx, KVXRQ145E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    result = RQ_PT_FAILED;
  }
  if ((rc = co_clear_sema4(ctx, f->check_sem)) != 0) rq_log_and_abort(ctx, RHMN_PT_CHECK_SET, rc);
  return co_trc_fn_.ret(result);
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
    return co_trc_fn_.ret(RQ_NOT_HANDED);
  }
  list->recptr = list->elem[index].recptr;
  list->req_pend = 1;
  uint16_t rc = co_clear_sema4(ctx, f->proc_sem);
  if (rc != 0) co_trc2(ctx, 4, TRC_RHMN, "rq_processing_task", "Clear Task semaphore failed");
  return co_trc_fn_.ret(rc);
}
