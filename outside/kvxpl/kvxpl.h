// The plan library of the installation, as the request-block API server
// calls it: the plan authorization of a session and the scheduling of an
// execute-plan request. This stand-in plans nothing: each call is counted
// where a test reads it, and answers what the test set; until then every
// session may work with plans (the server's PLAN FEATURE decides) and
// every execute-plan request is queued.
#pragma once
#include <stdint.h>

#include "mora/co/task.h"

extern "C" {
// 1 when the session may work with plans.
uint16_t rb_pln_auth(CO_CTX ctx);
// 0 when the execute-plan request of the block may be numbered and queued.
uint16_t rb_pln_sched_req(CO_CTX ctx, void* block, void* server_list, void* target_list, uint16_t* found);

// Test side: the answer of a function from now on, and its calls so far.
void kvxpl_set_answer(const char* function, uint16_t answer);
uint32_t kvxpl_calls(const char* function);
}
