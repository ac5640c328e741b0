// The CID accept driver: one task, "kvxcida", whose entry is mroea
// (agent/cid/cid.h).
#include "agent/cid/cid.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcida", kvxcid::mroea, CID_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
