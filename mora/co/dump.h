// Task and shared-area dumps: the text files written when a task ends
// abnormally, for the people who analyse the failure.
//
// Both files lie in FILE PATH of the configuration in croca: "croca.dmp"
// (the shared-area dump) and the task dump, named after the task ("unknown"
// when the name is longer than 8 characters) with ".dmp" appended. Each is
// replaced on every abnormal end and readable by the installation's owner
// only. Secrets are masked: the task's session scrambling key and the access
// key tables never appear in the clear.
#pragma once
#include <cstdint>
#include <cstdio>

#include "mora/co/task.h"

// Writes "croca.dmp" and then the task dump. The TCB must belong to the
// calling process. A file that cannot be created is skipped silently.
void co_dump_tcb(CO_CTX ctx);

// Lists `length` bytes from `address` to `stream` as rows of 16 bytes:
//   AAAAAAAA OOOOO  GGGGGGGG GGGGGGGG GGGGGGGG GGGGGGGG     <cccccccccccccccc>
// (row address, offset, four groups of 4 bytes, the bytes as characters);
// a run of full rows equal to the row before is shown as one line
// "\t        Duplicate Line".
void co_hex_dump(CO_CTX ctx, const void* address, uint32_t length, FILE* stream);

// Writes "croca.dmp" alone.
void croca_dump(CO_CTX ctx);

// The scheduler's areas in croca (the target control table and the
// scheduler-DACA control area) have layouts this library does not know: the
// library that owns them registers their writer, which croca.dmp calls with
// the open file after the base library's own areas. Null: not printed.
using co_dump_areas_fn = void (*)(FILE* f);
void co_dump_register_sched(co_dump_areas_fn fn);
