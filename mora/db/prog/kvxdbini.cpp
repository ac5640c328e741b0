// kvxdbini: puts the local default target into a new server database. It
// starts through the window form of the program-start skeleton with its one
// task "kvxdbini"; the result is the task's return code, reported in the
// end-of-task message (the process always exits with 0).
#include "mora/db/prog/dbini.h"

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxdbini", ini_das_rec, 4096, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
