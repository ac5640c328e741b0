// The remove driver: one task, "kvxcmr", whose entry is mrxcr
// (agent/cmr/cmr_main.cpp).
#include "agent/cmr/cmr.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcmr", kvxcmr::mrxcr, CMR_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
