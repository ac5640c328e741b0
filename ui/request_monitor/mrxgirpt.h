// The GUI's own file-system index: its plan and change-file windows pick
// their file-system dependent texts by it, and always take the first.
//
// It has a name of its own: the base library exports co_get_filesys, and in
// one process a GUI function of that name would take over the libraries'
// calls to theirs.
#pragma once
#include <cstdint>

uint16_t gi_get_filesys(void* ctx);
