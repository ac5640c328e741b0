// The CM status lock of report services and its failure log.
//
// Handle states (checked at each entry):
//   closed --rs_open--> open (locked 0) --rs_lock--> locked (locked 1)
//   locked --rs_unlock--> open;  open --rs_close--> closed
// rs_lock when locked, rs_unlock when open and rs_close when locked are
// program errors: KVXCO005E names the operation and the process ends with
// CO_EXIT_FATAL, as the base library's own fatal stops do (an exit code of 0
// would report the stop as a normal end). The mutex is robust: a holder that
// dies leaves it to the next taker, which is told and logs it.
#include <cstring>

#include "mora/co/log.h"
#include "mora/co/msg/rs.h"
#include "mora/co/msg/sysquery.h"
#include "mora/co/sema4.h"
#include "mora/co/trace.h"
#include "mora/rs/rs_int.h"

namespace {

constexpr const char* kAccessSem = "rs_access_sem";
// The module name that the misuse message carries.
constexpr const char* kModule = "mrxrscom";

[[noreturn]] void misuse(CO_CTX ctx, const char* operation, int line) {
  co_log2(ctx, KVXCO005E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%d", operation, kModule, line);
  co_exit_immediate(CO_EXIT_FATAL);
}

}  // namespace

uint16_t rs_open(CO_CTX ctx, RS_HANDLE* handle) {
  CO_TRACE_FUNCTION(ctx);
  handle->sem = nullptr;
  handle->locked = 0;
  CO_SEM_REC* sem = nullptr;
  if (co_open_sema4(ctx, kAccessSem, &sem, 0, CO_SEM_MUTEX) != 0 || !sem) return co_trc_fn_.ret(1);
  handle->sem = sem;
  return co_trc_fn_.ret(0);
}

uint16_t rs_close(CO_CTX ctx, RS_HANDLE* handle) {
  CO_TRACE_FUNCTION(ctx);
  if (handle->locked) misuse(ctx, "rs_close", __LINE__);
  uint16_t rc = handle->sem ? co_close_sema4(ctx, handle->sem) : 0;
  handle->sem = nullptr;
  return co_trc_fn_.ret(rc);
}

void rs_lock(CO_CTX ctx, RS_HANDLE* handle) {
  CO_TRACE_FUNCTION(ctx);
  if (handle->locked) misuse(ctx, "rs_lock", __LINE__);
  bool abandoned = false;
  // An untimed wait ends only with the lock, or when the task is ending.
  if (co_req_sema4_ex(ctx, handle->sem, CO_SEM_WAIT_FOREVER, &abandoned) != 0) misuse(ctx, "rs_lock", __LINE__);
  handle->locked = 1;
  if (abandoned) co_log2(ctx, KVXRS020W, nullptr, CO_MSG_LOG, nullptr, nullptr);
}

void rs_unlock(CO_CTX ctx, RS_HANDLE* handle) {
  CO_TRACE_FUNCTION(ctx);
  if (!handle->locked) misuse(ctx, "rs_unlock", __LINE__);
  co_clear_sema4(ctx, handle->sem);
  handle->locked = 0;
}

void rs_log_and_abort(CO_CTX ctx, uint32_t point, uint32_t rc) {
  co_log2(ctx, KVXRS012E, nullptr, CO_MSG_LOG, nullptr, "%ld|%lx", static_cast<long>(point),
          static_cast<unsigned long>(rc));
}

void rs_ver_reg(CO_CTX ctx) { co_reg_version(ctx, RS_LIB_NUMBER, __DATE__, __TIME__); }
