// Inside the request-queue library: the test-build hook of mr_add's steps
// and the queue-entry dump that qedump prints.
#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "mora/co/task.h"

// Called by mr_add after each step (1: list linked, 2: record transferred);
// a crash test kills its process there. None by default.
using RQ_STEP_HOOK = void (*)(unsigned step);
void rq_set_step_hook(RQ_STEP_HOOK hook);

// One record as a queue entry, through the bounded reader: the fixed part
// field by field ("name = value" lines), then each vector by number with its
// data in hexadecimal. A record too short for the fixed part, or a vector
// chain that is broken or runs past the record, ends the dump with a line
// "error: <what> at offset <n>". Never reads outside `record`.
std::string rq_dump_entry(std::span<const std::byte> record);

// The working counts of one walk of rq_chg_plan_stat over a level of the
// request tree: children ended, by level (0, 4, 8, 12, other), and of those
// the ones that were held, deleted or waiting.
struct RQ_TALLY {
  uint16_t ended;
  uint16_t level[5];
  uint16_t held;
  uint16_t deleted;
  uint16_t waiting;
};
// Counts one child that goes from old_status to new_status at `level`: true
// when it counted (it was waiting or held).
bool set_info(CO_CTX ctx, RQ_TALLY* tally, uint16_t old_status, uint16_t level, uint16_t new_status);
