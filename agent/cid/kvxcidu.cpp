// The CID uninstall driver: one task, "kvxcidu", whose entry is mroeu
// (agent/cid/cid.h).
#include "agent/cid/cid.h"
#include "mora/co/start/start.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxcidu", kvxcid::mroeu, CID_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
