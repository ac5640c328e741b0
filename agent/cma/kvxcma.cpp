// The accept driver: one task, "kvxcma", whose entry is mrxca
// (agent/cma/cma_main.cpp), started through the window form of the
// program-start skeleton (kvxwstart).
#include "agent/cma/cma.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcma", kvxcma::mrxca, CMA_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
