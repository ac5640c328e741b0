// The space a general change file's own objects take below a directory of
// the target: the walk over its object headers once uc_ag_expand_moh has
// hung the generated files under each wild card and directory object. The
// disk-space windows of both preparation programs measure with it; each
// keeps its own messages, cap and rounding of the byte total.
//
// A header counts when it is a copied file (class 1 or a generated 3,
// action copy, a type with the file bit) and its target name begins with
// the directory, letters compared without case and no separator needed
// after it (/OPT/APP counts /opt/apps/x.bin). Wild-card and directory
// objects count only through their generated files, and nothing under a
// header whose own target lies elsewhere counts, however deep. Each source
// is measured whole and the total kept in 64 bits, so neither one file of
// 4 GiB or more nor many files together come out small.
#pragma once
#include <cstdint>

#include "mora/co/task.h"
#include "mora/uc/uc_ag.h"
#include "mora/uc/uc_record.h"

// A walk's progress: every header walked adds one to *counter and, when
// `steps` is not 0, steps `step` to counter x 100 / steps.
struct uc_size_progress {
  uc_progress_fn step;
  uint16_t* counter;
  uint16_t steps;
};

// Adds to `total` the bytes of the counted files among the `count` headers
// of `list` and their generated sub-objects below `directory`; with `skip`
// none of this level counts (its parent lies elsewhere). 0, or the first
// code of reading a source's attributes other than 0x2109 (0x2101: a
// source that is not there). `progress` may be null.
uint16_t uc_ag_size_below(CO_CTX ctx, const char* directory, uint64_t& total, const ag_moh_info* list, uint16_t count,
                          bool skip, const uc_size_progress* progress);
