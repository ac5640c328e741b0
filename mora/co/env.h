// Environment values that tests set for a process they start, to make a
// wait shorter or a limit lower than the program's own. Such a value can
// only lower what the program would use, and only the test build reads it:
// a release program behaves as written whatever its environment holds.
#pragma once
#include <cstdint>

// The value of the environment variable `name` when it is a plain decimal
// number (digits only, no sign or blanks) below `ceiling`; otherwise, and
// when it is unset, empty or too large for 64 bits, `ceiling`. Always
// `ceiling` outside the test build.
uint64_t co_env_below(const char* name, uint64_t ceiling);
