// Marks that processes of one installation hold for as long as they run.
//
// A mark is byte <at> of the run directory's file "marks", write-locked
// (open file description lock) through a description of the holder's own.
// The kernel drops it with the process, whatever ends it, so a count of the
// marks in a range is a count of live holders: a process that another
// cannot otherwise find (one it did not start) makes itself known by its
// mark, and one killed unmarks itself.
//
// The caller chooses the byte; one that puts its own process id in it
// never meets another live holder of the same byte.
//
// After fork() the child holds none of its parent's marks.
#pragma once
#include <sys/types.h>

#include <cstdint>

namespace plat {

// Holds byte `at` for this process until mark_drop or its end. Holding one
// already held by this process does nothing. Returns 0 or errno.
int mark_hold(uint64_t at);

// Gives byte `at` back. Returns 0 or errno.
int mark_drop(uint64_t at);

// Counts in `n` the bytes of [from, from + len) that processes of the
// installation hold, this one's included. Returns 0 or errno; `n` is then 0.
int marks_held(uint64_t from, uint64_t len, uint32_t* n);

}  // namespace plat
