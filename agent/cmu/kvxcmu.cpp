// The uninstall driver: one task, "kvxcmu", whose entry is mrxcu
// (agent/cmu/cmu_main.cpp).
#include "agent/cmu/cmu.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcmu", kvxcmu::mrxcu, CMU_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
