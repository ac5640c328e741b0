// The activate driver: one task, "kvxcmt1" (the name of the copy that the
// boot set-up makes), whose entry is mrxct (agent/cmt/cmt_main.cpp). Under
// any other name the program-start skeleton finds no task (exit code 99).
#include "agent/cmt/cmt.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcmt1", kvxcmt::mrxct, CMT_TWS_SIZE, nullptr},
                                              {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
