// The transmission router's programs: kvxtc (with CPI-C) and, built from
// this same source with TC_TCP_ONLY, kvxtcp (TCP/IP connections only). The
// task entry tells the two apart by the program's task name.
#include "mora/co/start/start.h"
#include "ng/kvxtc/tc_router.h"

#ifdef TC_TCP_ONLY
#define TC_PROGRAM "kvxtcp"
#else
#define TC_PROGRAM "kvxtc"
#endif

extern const CO_TASK_ENTRY co_task_table[] = {{TC_PROGRAM, mrxto, TC_TWS_SIZE, nullptr}, {"", nullptr, 0, nullptr}};
extern const CO_SPAWN_ENTRY co_spawn_table[] = {{"TC_SEND", "kvxts"},   {"TC_RCVE", "kvxtr"}, {"TCP_SEND", "kvxtcps"},
                                                {"TCP_RCVE", "kvxtcpr"}, {"NGA_IN", "kvxni"},  {"NGA_OUT", "kvxno"},
                                                {"", nullptr}};
