// The request-exchange loader that the scheduler calls once after its start,
// before its agent-session tasks run.
#pragma once
#include <stdint.h>

#include "mora/co/task.h"

extern "C" {
// 0 when the request-exchange libraries are loaded and initialised; any
// other answer ends the scheduler. The stand-in loads nothing and answers 0,
// or the number a test puts in the environment variable KVXSRBX_ANSWER.
uint16_t rx_load_init_dlls(CO_CTX ctx);
}
