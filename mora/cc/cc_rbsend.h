// The one road by which kvxcc and kvxuc send a request block: to the task's
// request-block hook when the calling program has installed one (the
// administration GUI hands blocks to its executor, the tests to a scripted
// peer), else to rb_api of the client request-block library.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// What the TCB's rbapi_callback holds: takes the task context and the block,
// answers in the block and returns the exchange's return code.
using RB_HOOK = uint16_t (*)(CO_CTX ctx, void* block);

// Installs `hook` (null: none) as the task's request-block hook; returns the
// one it replaces.
RB_HOOK cc_set_rb_hook(CO_CTX ctx, RB_HOOK hook);

// Zeroes `length` bytes of `block` and fills the common header as these
// libraries send it: the function code, the length, the 8-byte session
// handle at offset 8 (none: zeros) and a zero list byte.
void cc_rb_init(void* block, uint16_t code, uint16_t length, const uint8_t* session);

// Sends one block and returns the exchange's return code.
uint16_t cc_send_rb(CO_CTX ctx, void* block);
