// The activation manager: one task, "kvxcmam1" (the name of the copy that
// the boot set-up makes), whose entry is mrxcd (agent/cmam/cmam_main.cpp).
// Under any other name the program-start skeleton finds no task (exit code
// 99).
#include "agent/cmam/cmam.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcmam1", kvxcmam::mrxcd, CMAM_TWS_SIZE, nullptr},
                                              {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
