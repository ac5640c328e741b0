// The admin lock of the request-handling processes and rq_status (lock
// rules, the admin block and the abandoned-holder story in rq.h).
//
// States of a task's admin block:
//   none  --rq_init-->  open (held 0)  --rq_lock-->  held (held 1)
//   held  --rq_unlock-->  open;   open --rq_unlock--> open, RQ_NOT_LOCKED
//   held  --rq_lock-->  held, RQ_ALREADY_LOCKED (never waits on itself)
// The task end closes the mutex (giving it back when held) and frees the
// block with the rest of the task's memory.
#include <cstring>

#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/rq/rq.h"

namespace {

constexpr const char* kAdminSem = "RQ_Admin_Interface_Semaphore";

RQ_ADMIN* admin_block(CO_CTX ctx) { return static_cast<RQ_ADMIN*>(co_tcb(ctx)->taskrsvd[0]); }

// The task's admin block, made on first use; none when rq_init failed.
RQ_ADMIN* ensure_admin(CO_CTX ctx) {
  if (!admin_block(ctx) && rq_init(ctx) != 0) return nullptr;
  return admin_block(ctx);
}

// A holder died with the lock: whatever it was changing may be half done.
// The list is checked; a damaged list cannot be repaired in place, so the
// process ends and the request handler's restart rebuilds it from KVXRHORD.
void after_abandoned(CO_CTX ctx) {
  co_log2(ctx, KVXRQ184W, nullptr, CO_MSG_LOG, nullptr, nullptr);
  auto* list = static_cast<const ORD_CTL*>(co_croca(ctx, 15));
  char why[160] = {};
  if (list && rq_check_ord(list, why, sizeof why)) return;
  co_log2(ctx, KVXRQ185E, nullptr, CO_MSG_LOG, nullptr, "%s", why);
  rq_log_and_abort(ctx, RQ_PT_ORD_DAMAGED, 0);
}

}  // namespace

uint16_t rq_init(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  rq_ver_reg(ctx);
  TCB* tcb = co_tcb(ctx);
  auto* admin = static_cast<RQ_ADMIN*>(co_malloc(ctx, sizeof(RQ_ADMIN), CO_TSKMEM, "RQ_ADMIN"));
  if (!admin) return co_trc_fn_.ret(RQ_NO_ADMIN);
  CO_SEM_REC* sem = nullptr;
  if (co_open_sema4(ctx, kAdminSem, &sem, 0, CO_SEM_MUTEX) != 0 || !sem) {
    co_trc2(ctx, 5, TRC_RHLIB, "rq_init", "cannot open %s", kAdminSem);
    co_free_int(ctx, admin, "rq_init");
    tcb->taskrsvd[0] = nullptr;
    return co_trc_fn_.ret(RQ_NO_ADMIN);
  }
  admin->semaphore = sem;
  admin->held = 0;
  tcb->taskrsvd[0] = admin;
  tcb->rq_admin_sem = sem;
  return co_trc_fn_.ret(0);
}

uint16_t rq_lock(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_ADMIN* admin = ensure_admin(ctx);
  if (!admin) return co_trc_fn_.ret(RQ_NO_ADMIN);
  if (admin->held) {
    co_trc2(ctx, 4, TRC_RHLIB, "rq_lock", "the task holds the admin lock already");
    return co_trc_fn_.ret(RQ_ALREADY_LOCKED);
  }
  bool abandoned = false;
  uint16_t rc = co_req_sema4_ex(ctx, admin->semaphore, CO_SEM_WAIT_FOREVER, &abandoned);
  if (rc != 0) return co_trc_fn_.ret(rc);
  admin->held = 1;
  if (abandoned) after_abandoned(ctx);
  return co_trc_fn_.ret(rc);
}

uint16_t rq_unlock(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  RQ_ADMIN* admin = ensure_admin(ctx);
  if (!admin) return co_trc_fn_.ret(RQ_NO_ADMIN);
  if (admin->held != 1) {
    co_trc2(ctx, 4, TRC_RHLIB, "rq_unlock", "the task does not hold the admin lock");
    return co_trc_fn_.ret(RQ_NOT_LOCKED);
  }
  uint16_t rc = co_clear_sema4(ctx, admin->semaphore);
  admin->held = 0;
  return co_trc_fn_.ret(rc);
}

uint16_t rq_status(CO_CTX ctx, int16_t* full, uint16_t* count) {
  CO_TRACE_FUNCTION(ctx);
  if (!ensure_admin(ctx)) return co_trc_fn_.ret(RQ_NO_ADMIN);
  auto* list = static_cast<const volatile ORD_CTL*>(co_croca(ctx, 15));
  if (list->running == 0) return co_trc_fn_.ret(RQ_NOT_RUNNING);
  uint16_t n = list->count;
  *count = n;
  *full = n >= RQ_ORD_MAX ? 1 : 0;
  return co_trc_fn_.ret(0);
}
