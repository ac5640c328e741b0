// The words of the commands that define a target (ADDTG) and change one
// (UPDTG): one positional name and the same option table.
#pragma once
#include <vector>

#include "cli/qlon_frame.h"

extern const parm_table clim_target_parms[];
extern const option_table clim_target_options[];

// The command's words, each option read once (repeated ones in order).
struct TargetWords {
  char* name;
  char *s, *m, *b, *j, *d, *r, *q, *t, *o, *a, *v, *n, *y, *l, *tp, *kt, *x;
  char* c[2];
  char* f[2];
  std::vector<char*> h, i;
};

TargetWords read_target_words(CommandFrame& cmd);
