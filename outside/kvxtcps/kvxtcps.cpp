// kvxtcps: the distribution sender over TCP/IP, one task (mrxtcps, see
// ng/kvxts/ts.h). Started by the router for a TCP/IP connection ("AZ09"
// and its index), or by the listener kvxtcpl for a partner's conversation
// ("ACCEPT", the listening socket and the accepted socket). A start that
// fails inside the base library leaves nothing to answer: the sockets
// close with the process and the partner reads the end of the stream.
#include "mora/co/start/start.h"
#include "ng/kvxts/ts.h"

extern const CO_TASK_ENTRY co_task_table[] = {{"kvxtcps", mrxtcps, TS_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"", nullptr}};
