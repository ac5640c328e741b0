// Environment values that tests set for a process they start, to make a
// wait shorter or a limit lower than the program's own. Such a value can
// only lower what the program would use: a program a user runs without it
// behaves as written.
#pragma once
#include <cstdint>

// The value of the environment variable `name` when it is a plain decimal
// number (digits only, no sign or blanks) below `ceiling`; otherwise, and
// when it is unset, empty or too large for 64 bits, `ceiling`.
uint64_t co_env_below(const char* name, uint64_t ceiling);
