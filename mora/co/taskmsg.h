// Messages of the task start, the shared control area and the base
// configuration reader that arise before a task exists: the start-up message
// box. Internal to kvxco.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"

// Fills "%1$s" and "%2$s".. of `text` from the "|"-separated `inserts`.
std::string co_fill_inserts(std::string_view text, std::string_view inserts);

// Shows a message before (or without) a task: the start-up message box.
void co_startup_msg(uint16_t msg_number, const char* fallback, const std::string& inserts);

// Drops the task's attachment to the database's shared record memory.
void co_drop_db_memory(CO_CTX ctx);
