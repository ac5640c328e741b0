// kvxrhpt's task table: one task, started by the request handler main
// through its spawn-table name "RHPT".
#include "mora/co/start/start.h"
#include "mora/rhpt/rhpt.h"

namespace {
uint16_t task_entry(CO_CTX ctx, const CO_TASK_ENTRY*, int, char**) { return mrxpt(ctx); }
}  // namespace

const CO_TASK_ENTRY co_task_table[] = {
    {"kvxrhpt", task_entry, RHPT_TWS_SIZE, nullptr},
    {"", nullptr, 0, nullptr},
};
const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
