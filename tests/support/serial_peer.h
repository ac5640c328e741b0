// The far end of a serial line for the tests, on the connection server's
// own packet code: a client that dials a server and sends it request
// blocks, and the answering side of the simulated agent (sim_agent.h).
// Blocks are handed in host order and answered in place, as rb_api does;
// they cross the line in wire form (the layouts of kvxrb translate them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mora/co/task.h"
#include "mora/rbas/rbas_async.h"

namespace serial_peer {

using Bytes = std::vector<uint8_t>;

// Opens `port` and dials `number` (init "ATQ0", dial "ATDT"): 0 with the
// line, or the dialogue's code.
uint16_t dial(CO_CTX ctx, const std::string& port, const std::string& number, ASYNC_DATA** line);
// Opens `port`, brings its modem to answer and waits (at most `seconds`)
// for a call: 0 with the line, else 5 (the line closed).
uint16_t answer(CO_CTX ctx, const std::string& port, int seconds, ASYNC_DATA** line);

// One block over the line and its answer back into it: the answer's return
// code, or 0x3005 for a lost line or an 'IA', which ends the session.
uint16_t exchange(CO_CTX ctx, ASYNC_DATA* line, Bytes& block);

// 'ON' (client kind `kind`, `target` named) and the 'PW' that the answer
// asks for, the passwords scrambled with the session's key: 0 with the
// session's handle, else the code of the refusal.
uint16_t start_session(CO_CTX ctx, ASYNC_DATA* line, uint16_t kind, const std::string& target,
                       const std::string& server, const std::string& user, const std::string& user_pwd,
                       const std::string& target_pwd, uint32_t* handle);

}  // namespace serial_peer
