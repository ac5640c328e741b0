// The CID remove driver: one task, "kvxcidr", whose entry is mroer
// (agent/cid/cid.h).
#include "agent/cid/cid.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcidr", kvxcid::mroer, CID_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
