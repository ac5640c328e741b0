// kvxrbas, the request-block connection server: connection tasks that run
// as threads of the scheduler, each serving one session with a client, an
// agent or another server, and handing every request block to the
// request-block API server of the same process (rb_api_stub).
//
// Start letters (argument 1): "S" calls the target named by argument 2
// (started by the scheduler); "T", "N", "I" take a connection of TCP/IP,
// NetBIOS or IPX/SPX from the listening socket that argument 2 names
// (started by the listener tasks of kvxsrbx); "A" answers calls on the
// serial port that argument 2 names (its own transport, rbas_async.h); any
// other letter loads kvxrbcpi and ends.
//
// Listening slots: rbl_cntl (croca part 12) holds 3 slot bytes for each of
// the 4 PROTOCOL entries, the byte of slot s and entry e at s * 4 + e. A
// task moves the first slot of its entry that holds 2 to 3 when it starts
// to listen, and a slot that holds 3 to 1 when it has its connection
// (clear_sem); the listener task sets 2 again and starts the next task. All
// changes run under the named mutex "RBL Cntl"; the events "RBL Synchro#n"
// and "RBL New Task#n" (n the protocol type) hand over between them.
//
// Session states (process_rb_session):
//
//   UNKNOWN --'ON' 28 bytes--> server-to-server agent function, then end
//   UNKNOWN --'ON' answered 0--> API started (kind UI, CLI, STS or DACA)
//   API started --'OF' answered--> stopped (end, rc 0)
//   any --receive end (0x3092), error, stop, 'IA'--> end (0x3092: rc 0)
//   an end with the API started and not stopped issues 'OF' locally
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/start/start.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"
#include "mora/sw/sw.h"
#include "outside/kvxrbtcp/kvxrbtcp.h"

inline constexpr uint32_t RBAS_TWS_MIN = 472;
inline constexpr uint32_t RBAS_TWS_SIZE = 4400;
inline constexpr uint16_t RBAS_BUFFER_LEN = 32767;
inline constexpr uint16_t RBAS_RC_FAILED = 5;
inline constexpr uint16_t RBAS_RC_NO_MEMORY = 6;
inline constexpr uint16_t RBAS_RC_NO_TARGET = 0x3008;
inline constexpr uint16_t RBAS_RC_SW_AREA = 0x3140;
inline constexpr uint16_t RBAS_RC_IN_USE = 0x3141;
inline constexpr uint16_t RBAS_RC_NO_WORK = 0x3007;
inline constexpr uint16_t RBAS_RC_CALLER_DONE = 0x3142;
// The session ended, not by a time-out, right after an 'RR' was answered
// with work: the agent is gone and never took it. The target is not put to
// its retry time for this: it is called again at the scheduler's next scan.
inline constexpr uint16_t RBAS_RC_WORK_UNTAKEN = 0x3143;

// The task work area of a connection task (process memory, never shared).
struct RBAS_TWS {
  SW_HANDLE sw_handle;
  uint8_t rb_header[RB_COMMON_LEN];
  SW_TRG_ID target_id;
  uint16_t target_reserved;
  RXS_CONN connection;          // of the server-to-server agent function
  uint16_t sts_protocol;        // protocol type of that connection
  int32_t chkp_handle;          // -1 when no checkpoint file is open
  uint32_t chkp_timer;
  uint8_t chkp_record[12];      // request identification[8], offset u32
  char chkpfile[256];
  struct RBAS_ASYNC* line;      // the session's serial line (protocol type 7)
};
static_assert(sizeof(RBAS_TWS) <= RBAS_TWS_SIZE);

inline RBAS_TWS* rbas_tws(CO_CTX ctx) { return static_cast<RBAS_TWS*>(ctx); }

extern "C" {
// The task function (the export of kvxrbas): the code of the last library
// call of the start, 0 when each succeeded; never the session's outcome.
uint16_t mrxrs(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
}

// Hands the listening slot back and waits, at most `synchro_wait_ms`, for
// the listener to have started the next task.
inline constexpr int32_t RBAS_SYNCHRO_WAIT_MS = 300000;
void clear_sem(CO_CTX ctx, uint16_t* done, uint16_t protocol, const char* port_name,
               int32_t synchro_wait_ms = RBAS_SYNCHRO_WAIT_MS);
void rbas_exit_proc(CO_CTX ctx, int reason);
// The entry index (0 to 3) of the PROTOCOL entry of `protocol`, or -1.
int rbas_protocol_index(CO_CTX ctx, uint16_t protocol);

void accept_client(CO_CTX ctx, int argc, char** argv);
void call_client(CO_CTX ctx, const char* target, uint16_t protocol, void* target_record);
uint16_t process_rb_session(CO_CTX ctx, RXS_CONN* conn, uint16_t protocol, uint16_t* agent,
                            const char* true_client);
uint16_t reserve_target(CO_CTX ctx, const char* target, uint16_t protocol, uint16_t keep);
void unreserve_target(CO_CTX ctx, uint16_t error, uint16_t protocol, uint16_t open);

// The server-to-server agent function (rbas_sts.cpp), run on a connection
// whose first block was the 28-byte start trigger of another server; the
// connection stays the caller's.
void rx_sts_daca(CO_CTX ctx, RXS_CONN* conn);
// The task's request-block function while it runs: the block (host order)
// over the connection and its answer back; the answer's return code, the
// transport's (0x3005 for a lost link), 0x3142 when the calling server
// answered 'IA', or 5 for a protocol without connection operations.
uint16_t sts_our_rbx(CO_CTX ctx, void* block);
// Progress routine of the put: the checkpoint record, at most every 5 s.
void sts_chkp_put(CO_CTX ctx, uint32_t offset, uint16_t percent);
// Exit routine: gives back the task's server-to-server agent place.
void sts_exit_proc(CO_CTX ctx, int reason);
