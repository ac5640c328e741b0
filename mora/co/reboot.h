// Restart of the machine that the agent's change management asks for after
// an install.
#pragma once
#include <cstdint>

#include "mora/co/task.h"

// Restarts the machine: posts the shutdown to every process of the system,
// stops the system's service, waits, then has the machine restarted and
// ends the process with exit code 0. `action` is only traced; `output_file`
// (or null) receives the output of the Windows 95 boot command "kvxboot2".
// Returns 289 whenever it returns: no restart was started by this call, or
// the boot command has ended.
uint16_t co_reboot(CO_CTX ctx, uint16_t action, const char* output_file);
