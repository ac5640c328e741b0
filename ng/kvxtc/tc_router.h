// The transmission router (task mrxto of the programs kvxtc and kvxtcp):
// its task work area and the functions of its passes.
//
// Work area (287624 bytes in the task table, TC_TWS_NEED of them used):
//   the transmission task block (TU_TASK, ng/common/tu.h) first, as every
//   transmission program has it, then the router's own fields below. The
//   block's entry buffer is the router's first secure-list buffer (the
//   entry being routed); child_buffer is the second (fan-out children and
//   the recovery walks).
//
// A pass (tc_main.cpp, its steps before the gateways in tc_startup.cpp):
// configuration (tca_config_read) -> recovery when the connection set
// changed (tca_recovery) -> the reference queues (tca_rec_queues) -> the
// control-MU queue, the transmission list and the router table
// (tca_data_init) -> routing on -> the gateway tasks -> the main loop ->
// the drain.
//
// Routing (tc_route.cpp): a reference leaves KVXNGRTQ only after its entry
// was routed; fan-out adds every child (naming its parent by element and
// stamp) before the parent is discarded. Recovery (tc_recover.cpp) relies
// on both: a child whose parent still stands belongs to an unfinished
// fan-out and goes, and the parent is routed again.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/db/db_route.h"
#include "ng/common/tu.h"

inline constexpr uint32_t TC_TWS_SIZE = 287624;
inline constexpr uint32_t TC_TWS_NEED = 211636;
inline constexpr uint16_t TC_MAX_DESTS = 4000;
inline constexpr uint16_t TC_MAX_SUBLISTS = 1000;
inline constexpr uint16_t TC_MAX_LIST_DESTS = 1000;
inline constexpr uint16_t TC_SUBLIST_DESTS = 256;
inline constexpr uint16_t TC_MAX_DECONF = 1600;
inline constexpr int16_t TC_NONE = -1;

// Route kinds, also the chain index of their sublists.
enum : uint16_t { TC_LOCAL = 0, TC_REMOTE = 1, TC_EXCEPTION = 2 };

// Sense codes of routing.
inline constexpr uint32_t TC_SENSE_NO_RGN = 0x80190001, TC_SENSE_NO_REN = 0x80190002,
                          TC_SENSE_NO_SERVICE = 0x80190004, TC_SENSE_HOPS = 0x801C0001,
                          TC_SENSE_AGENT = 0x085B0002, TC_SENSE_USER = 0x100A0001,
                          TC_SENSE_FAN_OUT = 0x08A60001;

// Return codes of the configuration, segment and recovery functions.
inline constexpr uint16_t TC_RC_HLD = 0x1006, TC_RC_MUI = 0x1101, TC_RC_SEQ = 0x1102, TC_RC_LIST = 0x1103,
                          TC_RC_SNADS = 0x1104, TC_RC_ROUTES = 0x1105, TC_RC_QUEUES = 0x1106,
                          TC_RC_NO_SERVER = 0x1107, TC_RC_SERVER_READ = 0x1108, TC_RC_SEGMENT = 0x1109;

struct TC_ROUTE_RESULT {
  uint16_t kind;
  uint16_t conn;
  int32_t hops;
  uint32_t sense;
  uint16_t snacr_len;
  uint8_t snacr[26];
};

struct TC_DEST {
  char name[32];  // RGN, REN, DGN, DEN
  int16_t next;   // next destination of its sublist
};

struct TC_SUBLIST {
  int16_t next;  // next sublist of the same kind
  TC_ROUTE_RESULT result;
  int16_t first, last;
  uint16_t elid;  // entry that carries the sublist, 0xFFFF none yet
  togen stamp;
  uint16_t count;
};

// A sender or receiver task that the router started: its process, so that
// the checks find one that ended without its exit routine.
struct TC_STARTED_TASK {
  int32_t pid;  // -1 a task without a process of its own
  uint16_t conn;
  uint16_t dir;
  uint32_t started_at;  // the check that started it
  uint16_t seen;        // 1 once found running
};
inline constexpr uint16_t TC_MAX_TASKS = 80;
inline constexpr uint16_t TC_CMU_BUFFER = 100;

struct TC_TWS {
  TU_TASK tu;
  int16_t sublist_chains[3];
  uint16_t sublist_count;
  TC_SUBLIST sublists[TC_MAX_SUBLISTS];
  TC_DEST dest_list[TC_MAX_DESTS];
  uint16_t dest_count;
  TC_ROUTE_RESULT route_result;
  DB_ROUTE_TABLE* router_table;
  uint16_t child_element;
  togen child_stamp;
  uint8_t* child_buffer;
  uint16_t child_length;
  CO_QUEUE_REC* nga_out_secq;
  CO_SEM_REC *rba_sem, *admin_resp, *inx_sem, *oux_sem, *ins_sem, *ous_sem;
  uint32_t last_timed_check;
  uint8_t cmu_buffer[TC_CMU_BUFFER];
  uint16_t cmu_length;
  TC_STARTED_TASK started[TC_MAX_TASKS];
  uint16_t n_started;
  uint16_t deconf_registry[TC_MAX_DECONF];
  uint16_t n_deconf;
  uint16_t tx_needed;
  uint16_t tcp_only;  // 1 in kvxtcp: no CPI-C part
  uint16_t gateways_started;  // 1 once this router started its gateways: it watches them
  uint16_t chain_lost;        // 1 when a lost task ended the chain: recovered at the next pass
};
static_assert(sizeof(TC_TWS) <= TC_TWS_NEED);

inline TC_TWS* tc_tws(CO_CTX ctx) { return static_cast<TC_TWS*>(ctx); }

// ---- configuration (tc_config.cpp)
uint16_t tca_config_read(CO_CTX ctx, uint16_t first, uint16_t* recovery_needed);
uint16_t tca_read_svrname(CO_CTX ctx);

// ---- segments (tc_segments.cpp)
// Creates MRXNGCTL (steps of the start): 0, 1 when a router is up already
// (KVXTC142E logged), 2 when there is no memory for it.
uint16_t tc_create_control(CO_CTX ctx);
uint16_t tca_data_init(CO_CTX ctx, uint16_t first);
// The control-MU queue segment MRXTCCQS for the connections of the table.
uint16_t tca_alloc_cmuq(CO_CTX ctx);

// ---- recovery (tc_recover.cpp)
uint16_t tca_recovery(CO_CTX ctx, uint16_t first);
uint16_t tca_rec_seclist(CO_CTX ctx);
uint16_t tca_rec_mu_id(CO_CTX ctx, uint16_t first);
uint16_t tca_rec_queues(CO_CTX ctx, uint16_t first);
// The hold table from KVXTCHLD (only holds of type 2 and 3 are written):
// the holds of configured connections come back, the records of the others
// go; the quiesce record is written when there is none.
uint16_t tca_rec_tcheld(CO_CTX ctx);

// ---- routing (tc_route.cpp)
void tc_route_dist(CO_CTX ctx, uint16_t elid, const togen* stamp, int16_t free_entries);
// False when the entry cannot be routed at all (its destinations cannot be
// read within the router's tables).
bool tc_find_routes(CO_CTX ctx);
void tc_lookup_route(CO_CTX ctx, const char* dest, const uint8_t* agent, int16_t hops, const uint8_t* service,
                     uint16_t originated_here, const char* origin, TC_ROUTE_RESULT* result);
void tc_no_conn(CO_CTX ctx, const char* dest, const uint8_t* service, TC_ROUTE_RESULT* result);
uint16_t tc_fan_out(CO_CTX ctx);
void tc_pass_to_nga(CO_CTX ctx, TC_SUBLIST* sublist);

// ---- timers (tc_timers.cpp)
// The control MUs of the timers, built in cmu_buffer and cmu_length: a
// CQMU (14 bytes) asks the partner for the state of a sent MU_ID; a CRMU
// (17, 21 or 31 bytes) tells it the state of a received one.
void tc_build_cqmu(CO_CTX ctx, int32_t mu_id, int16_t instance);
void tc_build_crmu(CO_CTX ctx, int32_t mu_id, int16_t instance, uint16_t state, uint16_t last_struct,
                   uint32_t last_byte);
// With both direction semaphores held: 1 when an MU_ID timer of the
// connection and direction had run out and was handled, else 0.
uint16_t tc_muid_timers(CO_CTX ctx, uint16_t conn, uint16_t dir, uint32_t now);
void tc_xmit_timers(CO_CTX ctx, uint16_t conn, uint32_t now);
// The checks of the main loop, at most once each 31 seconds: holds that
// ran out, timers, and the start of senders and receivers.
void tc_timed_actions(CO_CTX ctx);

// ---- tasks (tc_tasks.cpp)
// With MRXNGSND held: 0 nothing ready, 1 an entry to restart or resend,
// 2 an entry to transmit. When both kinds are found, restart or resend
// wins: it starts a sender wherever a new transmission would, so a
// suspended MU_ID never waits behind the limits on new work;
// entry_count is the number of the connection's entries.
uint16_t tc_xmit_ready(CO_CTX ctx, uint16_t conn, uint16_t* entry_count);
// 1 when the sender (dir 0) or receiver (dir 1) of the connection started.
uint16_t tc_start_snd_rcv(CO_CTX ctx, uint16_t conn, uint16_t dir);
// With both direction semaphores held: true when a task that the router
// started and counted, or one that counted itself, ended without its exit
// routine (killed): it is
// logged and the shutdown flag set, so that the chain restarts through
// recovery.
bool tc_lost_tasks(CO_CTX ctx);

// ---- operator commands (tc_admin.cpp)
inline constexpr uint16_t TC_RC_GONE = 0x1002, TC_RC_NO_CONN = 0x1003, TC_RC_IN_TRANSIT = 0x1007;
// The command waiting in the command area of MRXNGCTL, if any.
void tca_admin_cmd(CO_CTX ctx);
// With MRXNGSND held: purges the distribution of one transmission entry
// (its stamp compared unless null or of generation 0): 0, TC_RC_GONE or
// TC_RC_IN_TRANSIT.
uint16_t tca_purge_common(CO_CTX ctx, uint16_t conn, int32_t index, const togen* stamp);

// ---- the task (tc_main.cpp)
uint16_t mrxto(CO_CTX ctx, const struct CO_TASK_ENTRY* entry, int argc, char** argv);
// A wait for or a release of one of the router's semaphores; a failure is
// an internal-error stop at `position`.
void tc_sem_take(CO_CTX ctx, CO_SEM_REC* sem, int position);
void tc_sem_give(CO_CTX ctx, CO_SEM_REC* sem, int position);
// The start up to the control segment: the task's two entry buffers, the
// chain's semaphores, MRXNGCTL, the token queue and the object server
// session, with MRXNGSSS, MRXNGINX and MRXNGOUX held. 0, or 1 when the
// router does not start (KVXTC142E when a chain is still there).
uint16_t tc_router_start(CO_CTX ctx);
// Waits until no sender or receiver holds MRXTCCQS, polling each second:
// true once none does, false when `limit_ms` passed first (0: one look).
inline constexpr uint32_t TC_WAIT_FOREVER = 0xFFFFFFFF;
bool tc_tasks_detached(CO_CTX ctx, uint32_t limit_ms);
// The rest of a configuration pass once tca_config_read has read it: the
// recovery (on the first pass and when it asked for one), the reference
// queues, the transmission list and the router table. 0 or the failed
// step's code.
uint16_t tc_rebuild_pass(CO_CTX ctx, uint16_t first, uint16_t recovery_needed);
// Routing on: the status bits, the exit types (tc_exit_type stays while the
// router is quiesced), and MRXNGSSS, MRXNGINX and MRXNGOUX given back.
void tc_routing_on(CO_CTX ctx);
uint16_t tca_task_init(CO_CTX ctx);
// A gateway that no longer runs while the router routes (killed: its task
// end never ran, so nothing told the router) is started again, KVXTC334W.
void tc_check_gateways(CO_CTX ctx);
// Once no task of the chain is attached after a lost one: the totals, the
// token slots and the recorded starts that the lost task left are cleared.
void tc_forget_tasks(CO_CTX ctx);
uint32_t tc_get_tot_tasks(CO_CTX ctx);
uint32_t tc_inc_task_count(CO_CTX ctx, uint16_t conn, uint16_t dir);
void tc_exit(CO_CTX ctx, int reason);
