// The option table of ADDTG and UPDTG and the reading of their words.
#include "cli/qlon_target_words.h"

#include <iterator>

const parm_table clim_target_parms[] = {
    {UC_PARM_MANDATORY, 63, 51, 0},
    {UC_PARM_END, 0, 0, 0},
};
// T before TP: the last row whose tag begins the option's wins.
const option_table clim_target_options[] = {
    {"S", 8, 185, 0, 0},    {"M", UC_ANY_LENGTH, 0, 0, 0}, {"B", UC_ANY_LENGTH, 0, 0, 0},
    {"J", 63, 51, 0, 0},    {"D", 59, 45, 0, 0},           {"R", 59, 44, 0, 0},
    {"Q", 59, 43, 0, 0},    {"T", 31, 49, 0, 0},           {"O", 59, 48, 0, 0},
    {"A", UC_ANY_LENGTH, 0, 0, 24914}, {"V", 31, 47, 0, 0}, {"N", 8, 186, 0, 0},
    {"Y", UC_ANY_LENGTH, 0, 0, 0}, {"L", 1, 19, 0, 0},     {"C", UC_ANY_LENGTH, 0, 1, 0},
    {"F", UC_ANY_LENGTH, 0, 1, 0}, {"TP", UC_ANY_LENGTH, 0, 0, 0}, {"H", UC_ANY_LENGTH, 0, 9, 0},
    {"I", UC_ANY_LENGTH, 0, 9, 0}, {"KT", 8, 338, 0, 0},    {"X", UC_ANY_LENGTH, 0, 0, 0},
    {"U", 8, 53, 0, 0},     {"P", 8, 378, 0, 0},           {"", 0, 0, 0, 0},
};

TargetWords read_target_words(CommandFrame& cmd) {
  TargetWords w{};
  w.name = cmd.parm(0);
  char** single[] = {&w.s, &w.m, &w.b, &w.j, &w.d, &w.r, &w.q, &w.t, &w.o, &w.a, &w.v, &w.n, &w.y, &w.l, &w.tp,
                     &w.kt, &w.x};
  const char* tags[] = {"S", "M", "B", "J", "D", "R", "Q", "T", "O", "A", "V", "N", "Y", "L", "TP", "KT", "X"};
  for (size_t k = 0; k < std::size(tags); ++k) *single[k] = cmd.option(tags[k]);
  for (char*& v : w.c) v = cmd.option("C");
  for (char*& v : w.f) v = cmd.option("F");
  for (char* v = cmd.option("H"); v != nullptr; v = cmd.option("H")) w.h.push_back(v);
  for (char* v = cmd.option("I"); v != nullptr; v = cmd.option("I")) w.i.push_back(v);
  return w;
}
