// Messages of the task start, the shared control area and the base
// configuration reader that arise before a task exists: the start-up message
// box; and the reason a program stops, shown on standard error. Internal to
// kvxco and the program-start skeleton.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "mora/co/task.h"

// Shows a message before (or without) a task: the start-up message box
// (co_init_log; `inserts` is insert 1, "|", insert 2).
void co_startup_msg(uint16_t msg_number, const char* fallback, const std::string& inserts);

// A program that ends with a failure says why on standard error, not only in
// the message log: the last error message (level E) that this process logged
// is kept, and co_show_stop_reason writes it to standard error once, unless
// it went there already. Called where a program ends with a non-zero code.
// True when the process logged an error at all (shown now or before).
bool co_show_stop_reason();

// The exit code of a program's result: the result itself when it fits, else
// its low 8 bits, or 1 when those are 0: a failure never exits with 0.
int co_exit_code(int rc);
