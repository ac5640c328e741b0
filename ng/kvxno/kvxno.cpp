// The network-to-internal gateway kvxno: one task, en_out_task (see no.h).
#include "mora/co/start/start.h"
#include "ng/kvxno/no.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxno", en_out_task, EN_OUT_TWS_SIZE, nullptr},
                                              {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
