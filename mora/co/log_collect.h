// Reasons a task logged: while a task collects, the filled text of every
// error or warning that it writes to the message log alone (not shown on
// standard output or error) is kept as well, whatever the log level.
//
// A program that serves a request in its caller's task (the local road of
// the request-block API) logs the reason of a refusal there; the caller
// that reports the refusal shows those reasons beside its own message, so
// that the user does not have to read the log to learn why.
//
// Collecting is per task context; a task that does not collect pays one
// lookup per logged message. Messages of the command line itself ("KVXCL")
// are not kept: it shows its own failures and logs the rest on purpose.
#pragma once

#include <string>
#include <vector>

#include "mora/co/task.h"

// Starts collecting for the task; what was collected before is dropped.
void co_log_collect_begin(CO_CTX ctx);

// Stops collecting and hands over the texts collected since the begin,
// each "KVXVL024E: ..." without flags and newline, in logging order, each
// text once.
std::vector<std::string> co_log_collect_end(CO_CTX ctx);

// Hands over what was collected so far and goes on collecting.
std::vector<std::string> co_log_collect_take(CO_CTX ctx);
