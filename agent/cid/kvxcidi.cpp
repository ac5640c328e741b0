// The CID install driver: one task, "kvxcidi", whose entry is mroei
// (agent/cid/cid.h).
#include "agent/cid/cid.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcidi", kvxcid::mroei, CID_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
