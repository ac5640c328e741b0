// kvxtr: the distribution receiver over CPI-C, one task (mrxtr_cpic, see
// ng/kvxtcpr/tr.h). Started by the router for an APPC connection ("AZ09"
// and its index), or by the attach side for the partner's conversation
// (the TP that the partner's side information names for this server's
// receiver; no arguments). A start that fails inside the base library
// leaves nothing to answer: the conversation ends with the process and
// the partner reads an abnormal end.
#include "mora/co/start/start.h"
#include "ng/kvxtcpr/tr.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxtr", mrxtr_cpic, TR_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
