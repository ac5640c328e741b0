// The check of the transmission chain's shared segments: every invariant of
// the MU_ID registry, the control-MU queues and the transmission lists, and
// the links between them, read without changing anything. The crash tests
// run it after each rebuild; the router may run it after its own.
#pragma once
#include <string>

#include "ng/common/tu.h"

// Empty when the segments of the task block are consistent, else the first
// broken invariant found. The caller keeps the other tasks off the segments.
std::string tu_check_segments(CO_CTX ctx);
