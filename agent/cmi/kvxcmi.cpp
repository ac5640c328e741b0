// The install driver: one task, "kvxcmi", whose entry is mrxci
// (agent/cmi/cmi_main.cpp).
#include "agent/cmi/cmi.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcmi", mrxci, CMI_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
