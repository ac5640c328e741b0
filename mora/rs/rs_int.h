// Internals of report services shared by its modules: the CM status lock,
// the failure log and the point codes of the failing steps.
#pragma once
#include <cstdint>

#include "mora/rs/rs.h"

// Library number under which the build date is registered.
inline constexpr unsigned RS_LIB_NUMBER = 17;

// Takes the lock without limit and sets the lock-held flag. When the last
// holder ended without giving it back, the next taker logs it and goes on:
// each CM status change is one record write, so no change is left half made.
// Taking it twice in a task is a program error that ends the process.
void rs_lock(CO_CTX ctx, RS_HANDLE* handle);

// Gives the lock back and clears the flag; giving back a lock that the task
// does not hold ends the process.
void rs_unlock(CO_CTX ctx, RS_HANDLE* handle);

// Logs a failed step: its point code and the failing call's return code.
// The caller sets its result to 1 and returns in order, releasing the lock.
void rs_log_and_abort(CO_CTX ctx, uint32_t point, uint32_t rc);

// Registers the library's build date and time with the base library.
void rs_ver_reg(CO_CTX ctx);

// Holds the lock for a scope: every way out of a locked operation gives it
// back, so the lock is never held across two calls.
class RsLockGuard {
 public:
  RsLockGuard(CO_CTX ctx, RS_HANDLE* handle) : ctx_(ctx), handle_(handle) { rs_lock(ctx_, handle_); }
  ~RsLockGuard() { rs_unlock(ctx_, handle_); }
  RsLockGuard(const RsLockGuard&) = delete;
  RsLockGuard& operator=(const RsLockGuard&) = delete;

 private:
  CO_CTX ctx_;
  RS_HANDLE* handle_;
};
