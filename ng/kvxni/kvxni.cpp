// The internal-to-network gateway kvxni: one task, en_in_task (see ni.h).
#include "mora/co/start/start.h"
#include "ng/kvxni/ni.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxni", en_in_task, EN_IN_TWS_SIZE, nullptr},
                                              {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
