// The update pass `snapupd`: applies a modification file statement by
// statement to the target machine, then imports the registry difference
// file DELTAREG.
//
// Run states: start (log, options) -> statements (one pass over the file,
// each section line saving the previous section and opening the next) ->
// final save -> registry import (only after a run without error) -> exit.
// After an error the current section's unsaved changes are dropped;
// sections saved before it stay applied.
//
// Exit code: 0 for success (a missing modification file and a DELTAREG that
// cannot be opened count as success); a failing run exits with its number
// when it lies from 2 to 50 and with 2 otherwise, so that the agent, which
// takes 0 and 51 to 100 as success, never does so for a failure; the log's
// last line names the number in full (message 6).
#pragma once
#include <string>
#include <vector>

// The whole run over the words of the command line; returns the result
// (the message number of the first error, or 0).
int upd_main(const std::vector<std::string>& words);

// The exit code of a result.
int upd_exit_code(int result);
