// The change-management process of the agent: one task, "kvxcmps", whose
// entry is mrxcm (agent/cmps_start.cpp).
#include "agent/cmps.h"
#include "mora/co/start/start.h"

extern const char co_program_usage[] =
    "usage: kvxcmps [REMOTE]\n"
    "  The agent's change-management process; any word makes it the agent of a remote server.\n";

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcmps", mrxcm, DACA_TWS_SIZE, nullptr},
                                              {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
