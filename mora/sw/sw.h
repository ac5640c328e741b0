// kvxsw, the scheduler's work-queue library: the shared work area, its lock,
// the chains that link shared objects by number, the agent-session control
// and the execution windows; and the shared records of the scheduler that
// every user of the library reads under the same lock.
//
// Shared records (all little-endian, offsets fixed by static_assert):
//
//   SW_SEG "sw_shr_mem", (max_sts_routes + max_sts) x 56 + 92 bytes:
//     0 initialised  2 total_slots  4 num_queues  6 num_saved  8 q_list_state
//     10 sts_tasks  12 sts_timer u32  16 max_sts  18 q_list[8] (8 each)
//     82 reserved[2]  84 comp_chain  92 queue[num_queues]  then saved[]
//   SW_QUEUE (56): 0 hdr  4 q_name[16]  20 retry_timer  24 q_state
//     26 q_flags  28 curr_entry  30 reserved  32 pri_chain[3]
//   SCHED_CTL (croca part 5), 12 + 104 x dim: 0 dim 2 head 4 free 6 count
//     8 running  10 reserved  12 list[dim]
//   SR_LISTELT (104): see the static_asserts below
//   SH_TCF (croca part 8): 0 dim u32  4 max_tgt u32  8 tgt_config[dim]
//   TGT_CONFIG (276): 0 targetname[64]  64..79 four window times  80 type
//     82 curr_req  84 status_flags  86 (alignment gap)  88 retry_timer
//     92 held_status  94 req_count  96 open_req  184 close_req
//     272 dial_failures  274 reserved
//   DACA_CNTL (croca part 16, 96 bytes)
//
// Locks: one named mutex, "sw_access_sem", guards SW_SEG, SCHED_CTL, SH_TCF
// and DACA_CNTL for every process; a handle holds it through sw_lock (or,
// for the scheduler's own start-up only, through a direct request). Nothing
// here waits on anything else while it holds it. The mutex is robust: a
// holder that dies leaves it to the next taker, which logs it.
//
// Internal errors (a handle locked twice, used or closed in the wrong state,
// a broken chain) log KVXCO005E and end the process with CO_EXIT_FATAL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "mora/co/date.h"
#include "mora/co/reqid.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"

struct CO_SEM_REC;

// ---- chains ------------------------------------------------------------------
inline constexpr uint16_t SW_NONE = 0xFFFF;  // no object; not chained; empty root
inline constexpr uint16_t SW_END = 0xFFFE;   // end of a chain on that side

inline constexpr uint16_t SW_OBJ_LISTELT = 0;
inline constexpr uint16_t SW_OBJ_QUEUE = 1;

struct SW_HDR {
  uint16_t prev;
  uint16_t next;
};
static_assert(sizeof(SW_HDR) == 4);

struct SW_CHN_ROOT {
  uint16_t head;
  uint16_t tail;
  uint16_t count;
  uint16_t objtype;
};
static_assert(sizeof(SW_CHN_ROOT) == 8);

// ---- the work area -------------------------------------------------------------
inline constexpr uint16_t SW_PR_LOW = 0;
inline constexpr uint16_t SW_PR_HIGH = 1;
inline constexpr uint16_t SW_PR_MAX = 2;

inline constexpr uint16_t SW_QF_ACTIVE = 0x01;
inline constexpr uint16_t SW_QF_HELD = 0x04;
inline constexpr uint16_t SW_QF_RETRY = 0x08;
inline constexpr uint16_t SW_QF_FAILED = 0x10;
inline constexpr uint16_t SW_QF_FREE = 0x20;

inline constexpr int SW_QUEUE_STATES = 8;

struct SW_QUEUE {
  SW_HDR hdr;
  char q_name[16];
  uint32_t retry_timer;
  uint16_t q_state;
  uint16_t q_flags;
  uint16_t curr_entry;
  uint8_t reserved[2];
  SW_CHN_ROOT pri_chain[3];
};
static_assert(sizeof(SW_QUEUE) == 56);
static_assert(offsetof(SW_QUEUE, retry_timer) == 20 && offsetof(SW_QUEUE, curr_entry) == 28 &&
              offsetof(SW_QUEUE, pri_chain) == 32);

struct SW_SEG {
  uint16_t initialised;
  uint16_t total_slots;
  uint16_t num_queues;
  uint16_t num_saved;
  uint16_t q_list_state;
  uint16_t sts_tasks;
  uint32_t sts_timer;
  uint16_t max_sts;
  SW_CHN_ROOT q_list[SW_QUEUE_STATES];
  uint8_t reserved[2];
  SW_CHN_ROOT comp_chain;
  SW_QUEUE queue[1];  // num_queues records, then the saved ones
};
inline constexpr size_t SW_SEG_HEADER = 92;
static_assert(offsetof(SW_SEG, sts_timer) == 12 && offsetof(SW_SEG, max_sts) == 16 &&
              offsetof(SW_SEG, q_list) == 18 && offsetof(SW_SEG, comp_chain) == 84 &&
              offsetof(SW_SEG, queue) == SW_SEG_HEADER);

// Bytes of a work area with `slots` queue records (routes plus saved ones).
inline constexpr size_t sw_seg_size(size_t slots) { return slots * sizeof(SW_QUEUE) + SW_SEG_HEADER; }
static_assert(sw_seg_size(30 + 10) == 2332);

// Queue states: the index of the q_list chain that holds a queue; the first
// that matches, in the order ACTIVE, HELD, RETRY, MAX, HIGH, LOW, EMPTY
// (FREE before all).
inline constexpr uint16_t SW_QS_FREE = 0;
inline constexpr uint16_t SW_QS_EMPTY = 1;
inline constexpr uint16_t SW_QS_LOW = 2;
inline constexpr uint16_t SW_QS_HIGH = 3;
inline constexpr uint16_t SW_QS_MAX = 4;
inline constexpr uint16_t SW_QS_RETRY = 5;
inline constexpr uint16_t SW_QS_HELD = 6;
inline constexpr uint16_t SW_QS_ACTIVE = 7;

// The id of a connection queue: its name (at most 15 bytes, NUL-filled)
// and the record number, a hint that a search by name repairs.
struct SW_Q_ID {
  char q_name[16];
  uint16_t q_index;
};

// ---- the schedule control area (croca part 5) ----------------------------------
inline constexpr int16_t SR_FOR_NONE = 0;
inline constexpr int16_t SR_FOR_SCHED = 1;
inline constexpr int16_t SR_FOR_DACA = 2;
inline constexpr int16_t SR_FOR_STS = 3;

inline constexpr uint16_t SR_INUSE = 0x001;
inline constexpr uint16_t SR_DISTRIBUTION = 0x002;
inline constexpr uint16_t SR_CHANGE_MGMT = 0x004;
inline constexpr uint16_t SR_LOCAL = 0x008;
inline constexpr uint16_t SR_REMOTE = 0x010;
inline constexpr uint16_t SR_EXECUTE = 0x020;
inline constexpr uint16_t SR_SEND = 0x040;
inline constexpr uint16_t SR_ACTIVATE = 0x080;
inline constexpr uint16_t SR_STARTED = 0x100;
inline constexpr uint16_t SR_COMPLETED = 0x200;
inline constexpr uint16_t SR_EXPIRED = 0x400;
inline constexpr uint16_t SR_REPORT = 0x800;

// Scheduler states in SCHED_CTL::running.
inline constexpr int16_t SCHD_STOPPED = 0;
inline constexpr int16_t SCHD_STARTING = 1;
inline constexpr int16_t SCHD_LOADED = 2;
inline constexpr int16_t SCHD_RUNNING = 3;

// The compact request id of a list element.
struct SR_REQID {
  uint16_t server_idx;
  uint16_t recursion_no;
  uint32_t seq_no;
  char user[16];
};
static_assert(sizeof(SR_REQID) == 24);

// Execution window of an element: not before, not after, time reference.
struct SW_EXEC_WND {
  date_time not_before;
  date_time not_after;
  uint16_t time_ref;
  uint8_t reserved[2];
};
static_assert(sizeof(SW_EXEC_WND) == 20);

struct SR_LISTELT {
  SW_HDR hdr;
  int16_t comp_for;
  uint16_t queue;
  uint16_t next;
  uint16_t target_idx;
  uint16_t origin_idx;
  uint16_t disconnected_request;
  SR_REQID req_id;
  char subreq_id[16];
  SW_EXEC_WND exec_time_wnd;
  uint16_t togen_token;
  uint8_t reserved[2];
  uint32_t togen_gen;
  uint16_t recptr;
  uint16_t flags;
  int16_t priority;
  uint16_t log_held_stat;
  uint32_t request_no;
  uint32_t ui_correlator;
  uint16_t req_type;
  uint16_t outstanding;
};
static_assert(sizeof(SR_LISTELT) == 104);
static_assert(offsetof(SR_LISTELT, comp_for) == 4 && offsetof(SR_LISTELT, next) == 8 &&
              offsetof(SR_LISTELT, target_idx) == 10 && offsetof(SR_LISTELT, req_id) == 16 &&
              offsetof(SR_LISTELT, subreq_id) == 40 && offsetof(SR_LISTELT, exec_time_wnd) == 56 &&
              offsetof(SR_LISTELT, togen_token) == 76 && offsetof(SR_LISTELT, togen_gen) == 80 &&
              offsetof(SR_LISTELT, recptr) == 84 && offsetof(SR_LISTELT, flags) == 86 &&
              offsetof(SR_LISTELT, priority) == 88 && offsetof(SR_LISTELT, request_no) == 92 &&
              offsetof(SR_LISTELT, ui_correlator) == 96 && offsetof(SR_LISTELT, req_type) == 100 &&
              offsetof(SR_LISTELT, outstanding) == 102);

struct SCHED_CTL {
  uint16_t dim;
  uint16_t head;
  uint16_t free;
  uint16_t count;
  int16_t running;
  uint8_t reserved[2];
  SR_LISTELT list[1];  // dim elements
};
inline constexpr size_t SCHED_CTL_HEADER = 12;
static_assert(offsetof(SCHED_CTL, running) == 8 && offsetof(SCHED_CTL, list) == SCHED_CTL_HEADER);
inline constexpr size_t sched_ctl_size(size_t dim) { return SCHED_CTL_HEADER + dim * sizeof(SR_LISTELT); }

// ---- the target control table (croca part 8) -----------------------------------
inline constexpr uint8_t SH_NO_CM = 0x01;
inline constexpr uint8_t SH_CLIENT = 0x02;
inline constexpr uint8_t SH_BASE_SYS = 0x04;
inline constexpr uint8_t SH_SERVER = 0x08;
inline constexpr uint8_t SH_MOBILE = 0x10;
inline constexpr uint8_t SH_LOCAL = 0x20;
inline constexpr uint8_t SH_GROUP = 0x40;
inline constexpr uint8_t SH_REMOTE = 0x80;

inline constexpr uint16_t SH_WORK_PENDING = 0x0001;
inline constexpr uint16_t SH_RETRYING = 0x0002;
inline constexpr uint16_t SH_TASK_ACTIVE = 0x0004;
inline constexpr uint16_t SH_TASK_COUNTED = 0x0008;
inline constexpr uint16_t SH_STS_TASK_COUNTED = 0x0010;
inline constexpr uint16_t SH_TASK_WAITING = 0x0020;
inline constexpr uint16_t SH_REPORTS_UPLOADED = 0x0040;
inline constexpr uint16_t SH_CONN_WIN_OPEN = 0x0080;
// The task was also counted in async_tasks: whoever releases the target
// gives that place back, whether or not it knows the task's protocol.
inline constexpr uint16_t SH_ASYNC_COUNTED = 0x0100;

inline constexpr uint8_t SH_TARGET_HELD = 0x01;
inline constexpr uint8_t SH_QUEUE_HELD = 0x02;
inline constexpr uint8_t SH_DACA_Q_HELD = 0x10;

struct TGT_CONFIG {
  char targetname[64];
  mrx_time cm_window_start;
  mrx_time cm_window_stop;
  mrx_time dstn_window_start;
  mrx_time dstn_window_stop;
  uint8_t type;
  uint8_t reserved1;
  uint16_t curr_req;
  uint16_t status_flags;
  uint32_t retry_timer;  // the compiler's alignment gap before it is part of the record
  uint8_t held_status;
  uint8_t reserved2;
  uint16_t req_count;
  ::req_id open_req;
  ::req_id close_req;
  uint16_t dial_failures;
  // Successive failed calls of the target while its current request waited
  // to be taken (sw_deact_daca counts them); at MAX ATTEMPTS the scheduler
  // fails that request with the reason of the last call.
  uint16_t call_failures;
};
static_assert(sizeof(TGT_CONFIG) == 276);
static_assert(offsetof(TGT_CONFIG, type) == 80 && offsetof(TGT_CONFIG, curr_req) == 82 &&
              offsetof(TGT_CONFIG, status_flags) == 84 && offsetof(TGT_CONFIG, retry_timer) == 88 &&
              offsetof(TGT_CONFIG, held_status) == 92 && offsetof(TGT_CONFIG, req_count) == 94 &&
              offsetof(TGT_CONFIG, open_req) == 96 && offsetof(TGT_CONFIG, close_req) == 184 &&
              offsetof(TGT_CONFIG, dial_failures) == 272 && offsetof(TGT_CONFIG, call_failures) == 274);

struct SH_TCF {
  uint32_t dim;
  uint32_t max_tgt;
  TGT_CONFIG tgt_config[1];  // dim entries
};
static_assert(offsetof(SH_TCF, tgt_config) == 8);

struct DACA_CNTL {
  uint16_t daca_tasks;
  uint16_t max_daca_tasks;
  uint16_t async_tasks;
  uint16_t max_async_tasks;
  uint16_t sdaca_tasks;
  uint16_t max_sdaca_tasks;
  int16_t sts_quiesced;
  int16_t purge_status;
  uint16_t purge_count;
  uint16_t purge_total;
  uint16_t purge_correl;
  uint16_t purge_rc;
  uint32_t purge_id;
  uint16_t purge_q_type;
  uint8_t reserved[2];
  char purge_name[64];  // the target or connection being purged
};
static_assert(sizeof(DACA_CNTL) == 96);
static_assert(offsetof(DACA_CNTL, purge_id) == 24 && offsetof(DACA_CNTL, purge_name) == 32);

// Element i of an area sized at run time (the arrays above are declared
// with one element for their offsets only).
inline SW_QUEUE* sw_queue(SW_SEG* seg, size_t i) {
  return reinterpret_cast<SW_QUEUE*>(reinterpret_cast<char*>(seg) + SW_SEG_HEADER + i * sizeof(SW_QUEUE));
}
inline SR_LISTELT* sr_elem(SCHED_CTL* sc, size_t i) {
  return reinterpret_cast<SR_LISTELT*>(reinterpret_cast<char*>(sc) + SCHED_CTL_HEADER + i * sizeof(SR_LISTELT));
}
inline TGT_CONFIG* sh_tgt(SH_TCF* tcf, size_t i) {
  return reinterpret_cast<TGT_CONFIG*>(reinterpret_cast<char*>(tcf) + offsetof(SH_TCF, tgt_config) +
                                       i * sizeof(TGT_CONFIG));
}

// The three areas in croca; null when croca is not mapped.
SCHED_CTL* sw_sched_ctl(CO_CTX ctx);
SH_TCF* sw_tcf(CO_CTX ctx);
DACA_CNTL* sw_daca_cntl(CO_CTX ctx);

// ---- handle, segment and lock ----------------------------------------------------
struct SW_HANDLE {
  CO_SEM_REC* access_sem;
  CO_SEM_REC* daca_sem;
  SW_SEG* seg;
  int16_t locked;
};

inline constexpr uint16_t SW_RC_NO_SEG = 1;      // sw_create, sw_get_seg: no memory
inline constexpr uint16_t SW_RC_NO_AREA = 2;     // sw_open: no work area
inline constexpr uint16_t SW_RC_NOT_INIT = 3;    // sw_lock: no live, loaded scheduler
inline constexpr uint16_t SW_RC_NO_SEMA4 = 10;   // the semaphore could not be opened

uint16_t sw_create(CO_CTX ctx, SW_HANDLE* h);
void sw_destroy(CO_CTX ctx, SW_HANDLE* h, int16_t free_it);
uint16_t sw_open(CO_CTX ctx, SW_HANDLE* h);
void sw_close(CO_CTX ctx, SW_HANDLE* h);
uint16_t sw_lock(CO_CTX ctx, SW_HANDLE* h);
void sw_unlock(CO_CTX ctx, SW_HANDLE* h);
uint16_t sw_get_seg(CO_CTX ctx, SW_HANDLE* h);
void sw_reset_queues(CO_CTX ctx, SW_HANDLE* h);
void* sw_get_ptr(CO_CTX ctx, SW_HANDLE* h, uint16_t objtype, uint16_t objnum);
void sw_ver_reg(CO_CTX ctx);

// The scheduler's start-up lock: the access semaphore requested directly,
// while `running` is 1 and sw_lock would refuse. An abandoned mutex is logged.
void sw_take_startup_lock(CO_CTX ctx, SW_HANDLE* h);

// The process id of the live scheduler that holds the shared areas (the
// process its task slot names, while that process runs), or 0 when none
// does. `running` alone cannot tell: a killed scheduler never resets it.
int32_t sw_scheduler_pid(CO_CTX ctx);

// ---- chains ------------------------------------------------------------------------
void sw_init_chn_root(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t objtype);
void sw_init_hdr(CO_CTX ctx, SW_HANDLE* h, SW_HDR* hdr);
uint16_t sw_is_in_chain(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj);
void sw_add_to_head(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj);
void sw_add_to_tail(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj);
void sw_add_before(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj, uint16_t before);
void sw_add_after(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj, uint16_t after);
void sw_unlink(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj);
uint16_t sw_get_head(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root);
uint16_t sw_get_tail(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root);
uint16_t sw_get_next(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj);
uint16_t sw_get_prev(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root, uint16_t obj);
uint16_t sw_chn_count(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root);
uint16_t sw_is_chn_empty(CO_CTX ctx, SW_HANDLE* h, SW_CHN_ROOT* root);

// ---- connection work queues (sw_queue.cpp) -------------------------------------------
// Every operation runs with the caller's handle holding the work-area lock;
// none takes it. Results: sw_add_q 0, or 1 when no record is free;
// sw_what_q_next 0, or 4 when no queue has work it may serve; element
// numbers SW_NONE for none.
SW_Q_ID* sw_find_q(CO_CTX ctx, SW_HANDLE* h, const char* name, SW_Q_ID* id);
SW_QUEUE* sw_get_q_ptr(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id);
uint16_t sw_add_q(CO_CTX ctx, SW_HANDLE* h, const char* name, SW_Q_ID* id);
void sw_state_change(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id);
void sw_add_to_q(CO_CTX ctx, SW_HANDLE* h, uint16_t elem, SW_Q_ID* id);
void sw_unlnk_q_entry(CO_CTX ctx, SW_HANDLE* h, uint16_t elem);
uint16_t sw_geth_q(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id);
uint16_t sw_q_size(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id);
uint16_t sw_get_purge_qe(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id);
uint16_t sw_what_q_next(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id);
uint16_t sw_ok_start_task(CO_CTX ctx, SW_HANDLE* h);
void sw_retry_q(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id);
void sw_poll(CO_CTX ctx, SW_HANDLE* h);
uint16_t sw_get_comp_work(CO_CTX ctx, SW_HANDLE* h);
void sw_hold_q(CO_CTX ctx, SW_HANDLE* h, SW_Q_ID* id, int16_t hold);
void sw_quiesce(CO_CTX ctx, SW_HANDLE* h, int16_t quiesce);
void sw_deconfig(CO_CTX ctx, SW_HANDLE* h);
void sw_deconfig_end(CO_CTX ctx, SW_HANDLE* h);
uint32_t* sw_get_sts_timer(CO_CTX ctx, SW_HANDLE* h);

// ---- agent session control -----------------------------------------------------------
struct SW_TRG_ID {
  char targetname[64];
  uint16_t tct_index;
};

inline constexpr uint16_t SW_RC_LOCK = 2;        // lock or control area unavailable
inline constexpr uint16_t SW_RC_BUSY = 6;        // another task serves the target
inline constexpr uint16_t SW_RC_NO_TASK = 7;     // no agent-session task serves it
inline constexpr uint16_t SW_RC_NO_TARGET = 8;   // target not in the table
inline constexpr uint16_t SW_RC_LIMIT = 9;       // limit of tasks reached
inline constexpr uint16_t SW_RC_HELD = 11;       // the target's queue is held
inline constexpr uint16_t SW_RC_NO_WORK = 12;    // timed out without work
inline constexpr uint16_t SW_RC_READ = 13;       // the entry could not be read
inline constexpr uint16_t SW_RC_LOADING = 17;    // the scheduler is still initialising

inline constexpr int16_t SW_PROT_ASYNC = 7;      // serial-line (dial) connection

TGT_CONFIG* sw_find_target(CO_CTX ctx, SW_HANDLE* h, const char* name);
TGT_CONFIG* sw_get_trg(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id);
uint16_t sw_activate_daca(CO_CTX ctx, SW_HANDLE* h, const char* name, SW_TRG_ID* id, int16_t protocol,
                          int16_t task);
void sw_deact_daca(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id, int16_t failed, int16_t protocol, int16_t task);
void sw_bad_daca_exit(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id);
uint16_t sw_open_daca_q(CO_CTX ctx, SW_HANDLE* h, const char* name, SW_TRG_ID* id);
uint16_t sw_get_daca(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id, void* buffer, uint16_t* length,
                     CO_QUEUE_REC* queue, uint32_t timeout_ms, togen* generation);
void sw_done_daca(CO_CTX ctx, SW_HANDLE* h, SW_TRG_ID* id);
void sw_close_daca_q(CO_CTX ctx, SW_HANDLE* h);

// Why the last call of a target failed, in words ("KVXRX100W: ..."): the
// connection task that made the call notes it, the scheduler takes it when
// the failed calls reach MAX ATTEMPTS and fails the target's request with
// it. Both run in the scheduler's process (the task is a thread of it), so
// the note is kept in the process; a restart of the scheduler forgets it
// and the request is failed with the count of calls alone.
void sw_note_call_failure(const char* targetname, const std::string& reason);
std::string sw_take_call_failure(const char* targetname);

// The name of a target's work event, the same for the scheduler that posts
// it and the session that waits on it. "DACAIQ" + the target name when that
// fits a semaphore name; a longer one keeps a readable prefix and ends in a
// hash of the whole target name, so that every target name has its own.
std::string sw_daca_sem_name(const char* targetname);

// ---- execution windows ---------------------------------------------------------------
inline constexpr uint16_t SW_IN_WINDOW = 14;
inline constexpr uint16_t SW_NOT_YET_OPEN = 15;
inline constexpr uint16_t SW_WINDOW_SHUT = 16;

void sw_conv_exec_wnd(CO_CTX ctx, SW_EXEC_WND* window, int16_t local);
uint16_t sw_in_exec_wnd(CO_CTX ctx, const SW_EXEC_WND* window);
// 1 when `now` lies strictly inside the target's change-management (cm 1)
// or distribution (cm 0) period, times of day only; a stop before the
// start runs over midnight, a stop equal to the start is never open. A
// mobile client's change-management work needs its connection window too.
uint16_t sw_in_period(CO_CTX ctx, const TGT_CONFIG* target, int16_t cm, const mrx_time& now);
// Whether the target's current work `element` may go to its agent now, by
// the same windows the schedule pass moved it by: its execution window is
// open (a mobile client's disconnected request that is not held needs only
// the window's end not passed); a mobile client's connection window is open (but for the open and
// close requests themselves); and low-priority work other than a close
// request lies inside the target's period. Work may wait between the pass
// and the moment its agent takes it, and a window may close in between.
bool sw_work_may_go(CO_CTX ctx, const TGT_CONFIG& target, const SR_LISTELT& element);

// ---- internal errors ------------------------------------------------------------------
// Logs KVXCO005E (function, module, line) and ends the process with
// CO_EXIT_FATAL; never returns.
[[noreturn]] void sw_fatal(CO_CTX ctx, const char* function, int line);
