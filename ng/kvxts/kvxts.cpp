// The distribution sender kvxts: one task, mrxts (see ts.h).
#include "mora/co/start/start.h"
#include "ng/kvxts/ts.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxts", mrxts, TS_TWS_SIZE, ts_start_exit}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
