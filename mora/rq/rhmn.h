// The request handler main program kvxrhmn: its own fields of the shared
// work space (rq_tws.h) and the functions of its modules.
//
// Modules:
//   rhmn_main.cpp      task table, start-up, exit routine, restart scan, loop
//   rhmn_intake.cpp    intake of input-queue entries, category and type check
//   rhmn_scan.cpp      the scan of the ordered list and its handlers
//   rhmn_handover.cpp  start and watch of the processing task, hand-over of one element
//   rhmn_command.cpp   commands on queued requests: checks, refusals, hand-over
//   rhmn_recur.cpp     recurring requests: the next instance, missed instances, expiry
//   rhmn_resched.cpp   rescheduling: a request's new schedule in its records
//
// One pass of the loop: the input queue is drained (each transfer takes
// the admin lock itself), then, inside one transaction on database 17 and
// the file-id transaction and under the admin lock, the ordered list is
// scanned once. Every scan handler below runs under that lock. A pass that
// ended at a removal with elements behind it is followed by the next at
// once; otherwise the loop waits for what can bring work: the processing
// task's end of an element, or a put on the input queue.
//
// Element states the main program drives (the processing task moves 18 to
// 33 and 65 or 67 to 66):
//   request  17 --handed over--> 18 ... 33 --due, released, handed over--> 65 ... 66 --> removed
//   report   17 --handed over--> 65 ... 66 --> removed;  33 --handed over--> 67 ... 66 --> removed
//   any of 18, 65, 67 with a failed ret_code --> removed
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/sema4.h"
#include "mora/rq/rq.h"
#include "mora/rq/rq_recdate.h"
#include "mora/rq/rq_tws.h"

inline constexpr uint32_t RHMN_TWS_SIZE = RQ_TWS_SIZE;
inline constexpr uint32_t RHMN_FANOUT_LEN = 33404;
inline constexpr size_t RHMN_CORREL_LEN = 168;

// rq_processing_task: the element was not handed over.
inline constexpr uint16_t RQ_NOT_HANDED = 9;
// start_pt: the processing task did not start.
inline constexpr uint16_t RQ_PT_FAILED = 5;
// rq_watch_pt: the processing task ended by a stop; the main ends too.
inline constexpr uint16_t RQ_PT_STOPPED = 0xFFFF;
// rq_expl_sched_check results besides 0.
inline constexpr uint16_t RQ_CHECK_FAILED = 31;
inline constexpr uint16_t RQ_CHECK_DROPPED = 25;
// Point codes of the program's fatal stops.
enum : uint32_t {
  RHMN_PT_IPT_HEAD = 2,
  RHMN_PT_IPT_NEXT = 5,
  RHMN_PT_LOCK = 7,
  RHMN_PT_UNLOCK = 8,
  RHMN_PT_INIT = 9,
  RHMN_PT_TOKEN_Q = 10,
  RHMN_PT_IPT_OPEN = 11,
  RHMN_PT_START_LOCK = 12,
  RHMN_PT_START_UNLOCK = 13,
  RHMN_PT_REQ_STATUS = 15,
  RHMN_PT_REQ_EXEC = 16,
  RHMN_PT_REQ_OTHER = 17,
  RHMN_PT_RPT_EXEC = 18,
  RHMN_PT_RPT_OTHER = 19,
  RHMN_PT_CMD_EXEC = 20,
  RHMN_PT_CMD_OTHER = 21,
  RHMN_PT_IPT_REMOVE = 24,
  RHMN_PT_COMMIT = 32,
  RHMN_PT_START = 33,
  RHMN_PT_UNRECOVERABLE = 34,
  RHMN_PT_ORD_GET = 36,
  RHMN_PT_ORD_PUT = 37,
  RHMN_PT_DB_STATUS = 38,
  RHMN_PT_INIT_START = 39,
  RHMN_PT_RESCHED_FN_PUT = 14,
  RHMN_PT_CHECK_ROOT = 23,
  RHMN_PT_CMD_FN_PUT = 28,
  RHMN_PT_CMD_ROOT_PUT = 31,
  RHMN_PT_RESCHED_ROOT_PUT = 43,
  RHMN_PT_SCHED_UPDATE = 44,
  RHMN_PT_CMD_TYPE = 46,
  RHMN_PT_CMD_SCHED = 47,
  RHMN_PT_CMD_MIN_DATE = 48,
  RHMN_PT_RESCHED_MIN_DATE = 49,
  RHMN_PT_CHECK_TAKE = 137,
  RHMN_PT_CHECK_SET = 138,
  RHMN_PT_RPT_STATUS = 162,
  RHMN_PT_INIT_COMMIT = 306,
  RHMN_PT_CMD_READ = 313,
  RHMN_PT_IPT_REFUSED = 326,
};

// The data of a command entry (its type data, offset 1920 of the entry):
// the request it names, then for a reschedule the function to change and
// the new schedule block, laid out as the entry's own (offsets 160 to 387).
struct RQ_CMD_DATA {
  ::req_id req_id;
  char subreq_id[16];        // empty or "*": all functions
  date_time submitted;
  date_time sched;
  uint8_t exec_wnd[20];      // not before, not after, 4 further bytes
  char interface[16];
  uint8_t week_mask;
  uint8_t reserved157;
  uint16_t rec_type;
  uint8_t date_interval[3];
  uint8_t time_interval[3];
  uint8_t reserved166[2];
  uint32_t month_mask;
  date_time expiry;
  uint8_t term_procedure[76];
  char term_target[64];
  uint32_t req_flags;
  uint16_t priority;
  uint16_t superuser;
  uint16_t rec_max_severity;
  uint16_t recgen_continue;
};
static_assert(sizeof(RQ_CMD_DATA) == 332);
static_assert(offsetof(RQ_CMD_DATA, subreq_id) == 2008 - 1920);
static_assert(offsetof(RQ_CMD_DATA, sched) == 2032 - 1920);
static_assert(offsetof(RQ_CMD_DATA, exec_wnd) == 2040 - 1920);
static_assert(offsetof(RQ_CMD_DATA, week_mask) == 2076 - 1920);
static_assert(offsetof(RQ_CMD_DATA, rec_type) == 2078 - 1920);
static_assert(offsetof(RQ_CMD_DATA, date_interval) == 2080 - 1920);
static_assert(offsetof(RQ_CMD_DATA, time_interval) == 2083 - 1920);
static_assert(offsetof(RQ_CMD_DATA, month_mask) == 2088 - 1920);
static_assert(offsetof(RQ_CMD_DATA, expiry) == 2092 - 1920);
static_assert(offsetof(RQ_CMD_DATA, term_procedure) == 2100 - 1920);
static_assert(offsetof(RQ_CMD_DATA, term_target) == 2176 - 1920);
static_assert(offsetof(RQ_CMD_DATA, rec_max_severity) == 2248 - 1920);
static_assert(offsetof(RQ_CMD_DATA, recgen_continue) == 2250 - 1920);

// The command data of the entry in the second buffer.
RQ_CMD_DATA rq_cmd_data(const QUEUE_ENTRY* command);
// The recurrence a reschedule gives.
RQ_RECURRENCE rq_cmd_recurrence(const RQ_CMD_DATA& cmd);

// The program's part of the work space (RQ_TWS::program).
struct RHMN_FIELDS {
  CO_SEM_REC* check_sem;     // RQ_Check_Proc_Task_Sema: the processing task is free
  CO_SEM_REC* proc_sem;      // RQ_Processing_Task_Sema: an element waits for it
  void* fanout_rec;          // task memory "rq_fanout_rec", kept for the library
  uint16_t ipt_recid;        // record id of the entry in first_entry (input queue)
  uint16_t ipt_len;          // its length
  uint16_t first_len;        // length of the KVXRHORD record read into first_entry
  uint16_t second_len;       // length of the KVXRHORD record read into second_entry
  char reqid_text[RHMN_CORREL_LEN];  // correlator text of the request a command names
  int64_t pt_ready_ms;       // steady clock (ms) when the processing task reported; 0 until then
  uint16_t pt_quick_ends;    // ends of the processing task in a row at once after its start
  uint16_t pt_has_element;   // 1 from a hand-over (or a busy task seen) until the task is seen free
  uint16_t scan_removed;     // 1 when the last scan ended at a removal with elements behind it
  alignas(16) uint8_t second_entry[RQ_ENTRY_BUF_LEN];
};
static_assert(sizeof(RHMN_FIELDS) <= sizeof(RQ_TWS::program));

inline RHMN_FIELDS* rhmn(CO_CTX ctx) { return reinterpret_cast<RHMN_FIELDS*>(rq_tws(ctx)->program); }
inline ORD_CTL* rhmn_list(CO_CTX ctx) { return rq_tws(ctx)->ord_ctl; }
inline ORD_ELEM& rhmn_elem(CO_CTX ctx, uint16_t index) { return rq_tws(ctx)->ord_ctl->elem[index]; }

// ---- main (rhmn_main.cpp) -----------------------------------------------------------------
uint16_t rq_task_init(CO_CTX ctx);
void rq_exit(CO_CTX ctx, int reason);
void rq_recovery_handler(CO_CTX ctx);

// ---- intake (rhmn_intake.cpp) -------------------------------------------------------------
// Takes in the entry of first_entry (input-queue record ipt_recid).
void rq_intake(CO_CTX ctx);
// 1 accepted, 0 refused (logged).
uint16_t rq_check_type_cat(CO_CTX ctx, const QUEUE_ENTRY* entry);

// ---- scan (rhmn_scan.cpp) -----------------------------------------------------------------
void rq_ordered_handler(CO_CTX ctx);
void rq_exploding_handler(CO_CTX ctx, uint16_t* removed, uint16_t prev, uint16_t index);
void rq_scheduling_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev);
void rq_process_req_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev);
uint16_t rq_expl_sched_check(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev);
void rq_delete_handler(CO_CTX ctx, uint16_t* removed, uint16_t prev, uint16_t index);
// Selector 'F': first_entry; any other: second_entry.
QUEUE_ENTRY* rq_get_ordered(CO_CTX ctx, uint16_t index, char selector);
void rq_put_ordered(CO_CTX ctx, uint16_t index, char selector);
void rq_update_db(CO_CTX ctx, uint16_t index, uint16_t status);
// True for a request issued here that recurs (recursion_no 1 or more).
bool rq_is_local(CO_CTX ctx, const ORD_ELEM& e);

// ---- hand-over (rhmn_handover.cpp) --------------------------------------------------------
uint16_t start_pt(CO_CTX ctx);
uint16_t rq_processing_task(CO_CTX ctx, uint16_t index);
// A processing task left running by an earlier start of the main is ended
// (and logged) before anything else starts.
void rq_end_earlier_pt(CO_CTX ctx);
// True when the processing task's process has ended.
bool rq_pt_ended(CO_CTX ctx);
// Once per pass of the loop: a processing task whose process ended is
// started again. 0 while the main goes on, else the code it ends with:
// RQ_PT_FAILED when the task cannot be started again or ended too often
// in a row at once, RQ_PT_STOPPED when it ended by a stop.
uint16_t rq_watch_pt(CO_CTX ctx);
// Waits up to `wait_ms` for the processing task to finish the element it
// holds (the check event), and leaves the event set for the next hand-over:
// true when the task is free. Clears pt_has_element then.
bool rq_wait_pt_free(CO_CTX ctx, uint32_t wait_ms);
// At the main's end: waits up to `wait_ms` for the processing task to end
// on its own (it dies with the main's process after that).
void rq_wait_pt_end(CO_CTX ctx, int wait_ms);
// How long start_pt waits for the processing task to report (ms): 6000000,
// or, in the test build, less when KVX_RHPT_START_MS asks for less.
uint32_t rq_pt_start_wait_ms();

// ---- commands (rhmn_command.cpp) ----------------------------------------------------------
void rq_command_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev);
// 16 the reschedule may be carried out on the request under way, 17 not (KVXRQ012E).
uint16_t rq_check_command(CO_CTX ctx, uint16_t target, const ::req_id* id, const char* type_text);
uint16_t rq_check_command_db(CO_CTX ctx, const ::req_id* id, const char* type_text);
// 1 the command's recurrence differs from the root record's, 0 not.
uint16_t rq_chg_rec_parm(CO_CTX ctx, const uint8_t* root);
void rq_start_command(CO_CTX ctx, uint16_t index, uint16_t target);
void rq_check_cmd_reset(CO_CTX ctx, uint16_t index);
// Registers the request a command names as the correlator and keeps its
// text in reqid_text.
void rq_reg_named(CO_CTX ctx, const QUEUE_ENTRY* command, ::req_id* named);
// Offers the element to the processing task; on hand-over it takes `status`.
bool rq_hand_over(CO_CTX ctx, uint16_t index, uint16_t status);
// The element before `index` in the list, RQ_NO_ELEM for the head.
uint16_t rq_prev_of(CO_CTX ctx, uint16_t index);

// ---- recurrence (rhmn_recur.cpp) ----------------------------------------------------------
// These read the element's record in the first entry buffer (rq_get_ordered 'F').
void rq_set_next_rec(CO_CTX ctx, uint16_t index, uint16_t reschedule, date_time* out);
uint16_t rq_rec_jump(CO_CTX ctx, uint16_t index);
void rq_set_curr_rec(CO_CTX ctx, uint16_t index);
// A recurrence that gives no next instance: KVXRQ220E, the request ends
// with status 258 and the element is removed; true then.
bool rq_rec_refused(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev);
// KVXRQ007E with the element's recursion expiry.
void rq_log_expiry(CO_CTX ctx, uint16_t index);
void rq_recursion_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev);
uint16_t chk_recursive(CO_CTX ctx, uint16_t* removed, uint16_t prev, uint16_t index);

// ---- rescheduling (rhmn_resched.cpp) ------------------------------------------------------
// 0, or 6 when a database step failed.
uint16_t rq_upd_sch_exec_tm(CO_CTX ctx, QUEUE_ENTRY* entry);
uint16_t rq_set_min_date(CO_CTX ctx, uint8_t* root);
// The reschedule in the second buffer carried out on the request of
// element `index` (status 33), or on a request no longer in the list.
void rq_exec_command(CO_CTX ctx, uint16_t index, const char* type_text);
void exec_resch_cmd(CO_CTX ctx, const RQ_CMD_DATA& cmd);
