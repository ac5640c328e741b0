// Messages of the task start, the shared control area and the base
// configuration reader that arise before a task exists: the start-up message
// box. Internal to kvxco.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"

// Shows a message before (or without) a task: the start-up message box
// (co_init_log; `inserts` is insert 1, "|", insert 2).
void co_startup_msg(uint16_t msg_number, const char* fallback, const std::string& inserts);
