// The scheduler's work-queue library as the request-block API server calls
// it, until the scheduler brings its own: this stand-in has no work area, so
// sw_open answers 2 ("the scheduler has not created it") and a caller goes on
// as it does while the scheduler is not running.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

inline constexpr uint16_t SW_RC_NO_SEMA4 = 10;
inline constexpr uint16_t SW_RC_NO_AREA = 2;

// Bit 1 of a target's flags: the target is in a retry period.
inline constexpr uint32_t SW_TARGET_RETRY = 0x2;

struct SW_HANDLE;
// A target's entry in the scheduler's target table.
struct SW_TARGET {
  char name[64];
  uint32_t flags;
};

uint16_t sw_open(CO_CTX ctx, SW_HANDLE** handle);
void sw_close(CO_CTX ctx, SW_HANDLE* handle);
uint16_t sw_lock(CO_CTX ctx, SW_HANDLE* handle);
uint16_t sw_unlock(CO_CTX ctx, SW_HANDLE* handle);
// The target's entry, or none.
SW_TARGET* sw_find_target(CO_CTX ctx, SW_HANDLE* handle, const char* target);
