// The scheduler administration library, as the request-block API server
// calls it to hold and release the scheduler queues of push targets. This
// stand-in keeps the hold state per target in the process, counts the calls
// where a test reads them, and answers what the test set (0 until then;
// a set code such as 0x4006 is answered and the hold is still recorded).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "mora/co/task.h"

// The request of a hold or release: type 8, then the target's name (empty
// for a target that is not local).
struct SH_HOLD_REQ {
  uint16_t type;
  uint8_t reserved[2];
  char target[64];
};
static_assert(sizeof(SH_HOLD_REQ) == 68 && offsetof(SH_HOLD_REQ, target) == 4);
inline constexpr uint16_t SH_HOLD_TARGET = 8;

extern "C" {
uint16_t sh_hold_q(CO_CTX ctx, void* request, uint16_t type);
uint16_t sh_release_q(CO_CTX ctx, void* request, uint16_t type);

// Test side: the answer of a function from now on, its calls so far, and
// whether the stand-in holds a target.
void kvxsa_set_answer(const char* function, uint16_t answer);
uint32_t kvxsa_calls(const char* function);
uint16_t kvxsa_held(const char* target);
}
