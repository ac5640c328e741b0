// The distribution receiver kvxtcpr: one task, mrxtr (see tr.h).
#include "mora/co/start/start.h"
#include "ng/kvxtcpr/tr.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxtcpr", mrxtr, TR_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
