// What the two snapshot passes share: their start (the log, the command
// line, the options handed to the pass state, the set-up of the work
// area), the desktop variant of the machine, and the end of a run.
//
// A pass's result is 0 or the failing step's number (an error of the
// runtime plus 1000); its exit code is that result, or 255 for one above
// it, whose full number message 6 in the log names.
#pragma once
#include <string>
#include <vector>

#include "snapshot/snp_workarea.h"

// The start of pass `pass_number` (kSnpPrePass, kSnpPostPass) over the
// program's argument words: the lead bytes, the log ("SHTBX.LOG" beside the
// program, else in the current directory), the options with their defaults
// (an error: message 16, its number returned), message 5 and the pass's
// set-up. 0 or the failure's number.
int snp_pass_start(int pass_number, const std::vector<std::string>& words, SnpPass& pass);

// True when the desktop is the shell's folders (Windows major version 4
// or 9), false for Program Manager's groups (any other version, or one that
// cannot be read, which is logged as message 23).
bool snp_shell_desktop();

// The desktop photo in the work directory: "DKTPHOTO.1ST".
std::string snp_photo_path(const SnpPass& pass);

// A failing step: message 6 with its number, which is returned.
int snp_pass_failed(int rc);

// The end of a run: message 10 after a success, the log closed, and the
// exit code of the result.
int snp_pass_exit(int rc);
