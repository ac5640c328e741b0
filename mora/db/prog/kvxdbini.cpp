// kvxdbini: puts the local default target into a new server database, with
// the built-in administrator and the tables and areas the server programs
// read at start; with --first-admin it also makes the installation's first
// administrator (first_admin.h). It starts through the window form of the
// program-start skeleton with its one task "kvxdbini"; the result is the
// task's return code, reported in the end-of-task message; the process
// exits non-zero only when the task logged an error.
#include "mora/db/prog/dbini.h"

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxdbini", ini_das_rec, 4096, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};

extern const char co_program_usage[] =
    "usage: kvxdbini [--first-admin USERID]\n"
    "  Makes what a new installation's server needs: its own target, the built-in\n"
    "  user Administrator, the tables and the file areas; what is there stays.\n"
    "  --first-admin USERID  also makes USERID (3 to 8 letters and digits) the first\n"
    "  administrator, with the profile KVXADMN (every right) and every target; the\n"
    "  password (6 to 8 characters) is asked twice at a terminal, or read as the\n"
    "  first line of standard input. Refused once the installation has one.\n";
