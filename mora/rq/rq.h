// The request-queue library (kvxrq): what the request-handling processes
// (the request-block API server kvxrh, the request handler main program
// kvxrhmn and its processing task kvxrhpt) share.
//
// Admin lock. The named mutex "RQ_Admin_Interface_Semaphore" serialises the
// request-handler database (database ids 17 to 21 and 30) and the ordered
// list between those processes. It is not re-entrant: a second rq_lock of
// the same task answers RQ_ALREADY_LOCKED at once. A task's admin block
// (task memory "RQ_ADMIN") sits in its TCB's first taskrsvd word; its mutex
// handle also in rq_admin_sem. When the lock comes from a holder that ended
// without giving it back, the taker checks the ordered list (rq_check_ord):
// a list that fails the check ends the process (point code 84), so that the
// restart of the request handler rebuilds it from KVXRHORD.
//
// Ordered list (ORD_CTL, croca part 15, 310012 bytes):
//   offset  size         field
//   0       2            head     first used element, RQ_NO_ELEM when none
//   2       2            free     first free element, RQ_NO_ELEM when none
//   4       2            count    elements in use
//   6       2            recptr   the main program's
//   8       2            running  non-zero while the request handler runs
//   10      2            req_pend the main program's
//   12      124 x 2500   elements (ORD_ELEM), chained by index, never by address
// Invariants (checked by rq_check_ord):
//   1. every element is on exactly one chain: the used list from `head` or
//      the free chain from `free`;
//   2. `count` is the length of the used list;
//   3. a free element is all zero but `next`;
//   4. the used list is in taking order: commands first in arrival order,
//      then priority entries before the rest, each by schedule date and time
//      (an unset hour first), equal times in arrival order.
// Every change happens under the admin lock; rq_status reads two words
// without it. Each element mirrors one record of KVXRHORD (its recptr).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"

// Return codes.
inline constexpr uint16_t RQ_NOT_RUNNING = 0x4500;     // rq_status: the request handler does not run
inline constexpr uint16_t RQ_NO_ADMIN = 0x4501;        // no admin block or no mutex
inline constexpr uint16_t RQ_ALREADY_LOCKED = 0x4502;  // rq_lock: this task holds the lock already
inline constexpr uint16_t RQ_NOT_LOCKED = 0x4503;      // rq_unlock: this task does not hold the lock
inline constexpr uint16_t RQ_NAME_ERROR = 6;           // a name cannot be resolved, or no memory
inline constexpr uint16_t RQ_DUE = 18;                 // rq_check_date
inline constexpr uint16_t RQ_NOT_DUE = 19;
inline constexpr uint16_t RQ_LIST_FULL = 21;           // mr_add, mr_add_list
inline constexpr uint16_t RQ_SENSE_FAILED = 43;        // rq_init_sense_tbl
inline constexpr uint16_t RQ_DATA_FAILED = 43;         // rq_data_init, rq_init_trgs
inline constexpr uint16_t RQ_NO_ROUTE = 38;            // rq_get_route

inline constexpr uint16_t RQ_NO_ELEM = 0xFFFF;
inline constexpr uint16_t RQ_ORD_MAX = 2500;
inline constexpr uint16_t RQ_MAX_RECORD = 0xFFFC;      // longest queue record
inline constexpr uint16_t RQ_LIB_NUMBER = 14;          // build stamp slot of the library

// Point codes of rq_log_and_abort that this library uses.
enum : uint32_t {
  RQ_PT_ORD_OPEN = 80,
  RQ_PT_ORD_READ = 81,
  RQ_PT_ORD_XFER = 82,
  RQ_PT_ORD_DELETE = 83,
  RQ_PT_ORD_DAMAGED = 84,
  RQ_PT_SCHED_OPEN = 126,
  RQ_PT_RECORD_SIZE = 148,
  RQ_PT_UFID_RPT_PUT = 121,
  RQ_PT_ROUTES = 149,
  RQ_PT_NO_ERROR_FORM = 163,
  RQ_PT_CMD_XFER = 164,
  RQ_PT_IPT_DELETE = 302,
  RQ_PT_RHDB_ID = 317,
};

struct ORD_ELEM {
  uint16_t next;
  uint16_t category;
  ::req_id req_id;
  uint16_t attempts;        // kvxrhmn: ends of the processing task in a row while it held this element
  uint16_t recgen_continue;
  date_time sched;          // schedule date and time of the entry
  date_time sched2;         // the entry's recursion expiry
  uint16_t priority_request;
  uint16_t recptr;          // record id in KVXRHORD
  uint16_t ret_code;
  uint16_t status;
  uint32_t flags;
};
static_assert(sizeof(ORD_ELEM) == 124);
static_assert(offsetof(ORD_ELEM, req_id) == 4);
static_assert(offsetof(ORD_ELEM, recgen_continue) == 94);
static_assert(offsetof(ORD_ELEM, sched) == 96);
static_assert(offsetof(ORD_ELEM, sched2) == 104);
static_assert(offsetof(ORD_ELEM, priority_request) == 112);
static_assert(offsetof(ORD_ELEM, recptr) == 114);
static_assert(offsetof(ORD_ELEM, status) == 118);
static_assert(offsetof(ORD_ELEM, flags) == 120);

inline constexpr uint32_t ORD_FLAGS_CLEARED = 0x01 | 0x10;  // cleared when initialised or freed
// An element whose handling ended the processing task this many times in a
// row is set aside: it stays in KVXRHORD and the list, and the main offers
// it no more until a release (retry) or a cancel (delete) names it.
inline constexpr uint16_t RQ_SET_ASIDE_ATTEMPTS = 5;
inline bool rq_set_aside(const ORD_ELEM& e) { return e.attempts >= RQ_SET_ASIDE_ATTEMPTS; }

struct ORD_CTL {
  uint16_t head;
  uint16_t free;
  uint16_t count;
  uint16_t recptr;
  int16_t running;
  uint16_t req_pend;
  ORD_ELEM elem[RQ_ORD_MAX];
};
static_assert(sizeof(ORD_CTL) == 310012);
static_assert(offsetof(ORD_CTL, elem) == 12);

// The task's admin block (task memory "RQ_ADMIN").
struct RQ_ADMIN {
  struct CO_SEM_REC* semaphore;
  uint16_t held;
};

// The request-handler database key; each record type's key is its leading part.
struct RHDB_KEY {
  ::req_id req_id;   // 17 .. 21, 30
  char function[16]; // 18 .. 21, 30
  char server[64];   // 20, 21 (19: RGN char[8] and REN char[8])
  char target[64];   // 21
};
static_assert(sizeof(RHDB_KEY) == 232);
static_assert(offsetof(RHDB_KEY, server) == 104);
static_assert(offsetof(RHDB_KEY, target) == 168);

// ---- admin lock and ordered list ----------------------------------------------------------
uint16_t rq_init(CO_CTX ctx);
uint16_t rq_lock(CO_CTX ctx);
uint16_t rq_unlock(CO_CTX ctx);
uint16_t rq_status(CO_CTX ctx, int16_t* full, uint16_t* count);

void mr_init(CO_CTX ctx);
void mr_order_list(CO_CTX ctx);
// Moves the entry of `length` bytes from the source queue into KVXRHORD and
// the list; *recid is its record id in the source queue in, in KVXRHORD out.
uint16_t mr_add(CO_CTX ctx, QUEUE_ENTRY* entry, CO_QUEUE_REC* source, uint16_t length, uint16_t* recid,
                uint16_t* index);
uint16_t mr_add_list(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t* index);
// Element `index` names record `recid`, new in KVXRHORD. Any other element
// that names that id lost its record to a stop (between a record's removal
// and its element's) before the queue gave the id again: it goes, with
// KVXRQ214W. The caller holds the admin lock.
void rq_name_record(CO_CTX ctx, uint16_t index, uint16_t recid);
void mr_delete(CO_CTX ctx, uint16_t index, uint16_t prev, uint16_t recid);
void mr_del_list(CO_CTX ctx, uint16_t index, uint16_t prev);
uint16_t mr_search(CO_CTX ctx, const ::req_id* id, uint16_t* index);
uint16_t rq_rem_from_order(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t recid);
uint16_t rq_search_recid(CO_CTX ctx, uint16_t recid, uint16_t* prev, uint16_t* index);
// The ends counted on the element of KVXRHORD record `recid` when it is set
// aside, else 0. Safe in any process that maps the list, built or not (the
// walk is bounded); the caller holds the admin lock.
uint16_t rq_set_aside_ends(CO_CTX ctx, uint16_t recid);
// Where a queue listing's copy of a KVXRHORD record carries those ends (u16):
// the first bytes of the record's reserved area, 0 in every stored record.
inline constexpr size_t RQ_LISTED_SET_ASIDE_AT = 4962;

// The invariants of the list (above): true when they hold; else false with
// what is wrong in `why` (at least 128 characters).
bool rq_check_ord(const ORD_CTL* list, char* why, size_t why_len);

// ---- small services -----------------------------------------------------------------------
// Logs KVXRQ004E with the point code and the value and ends the process
// with CO_EXIT_FATAL.
[[noreturn]] void rq_log_and_abort(CO_CTX ctx, uint32_t point, uint32_t value);
void rq_open_sched(CO_CTX ctx);
// `rgn_ren`: 8 + 8 characters, or none.
void rq_set_rhdb_key(CO_CTX ctx, uint16_t db_id, const ::req_id* id, const char* function, const char* server,
                     const char* target, const char* rgn_ren, RHDB_KEY* key);
void rq_get_reqid(CO_CTX ctx, const QUEUE_ENTRY* entry, ::req_id* id);
uint16_t rq_check_date(CO_CTX ctx, date_time when);
// The current date and time, stored in the work space (cur_date, cur_time)
// as local time; returned as local time, or as GMT for zone 1.
date_time rq_now(CO_CTX ctx, uint8_t zone);
// `time`: hour, minute, second.
void rq_conv_dtime(CO_CTX ctx, const mrx_date* date, const uint8_t time[3], char* text, uint16_t size);

// ---- queue entries and server names -------------------------------------------------------
// Every entry argument names the caller's buffer of `buffer_len` bytes; no
// operation reads or writes outside it. A broken vector chain is logged
// (KVXCO360E) and treated as holding no vector.
//
// Size: the offset of the end marker + 4; 0 for a broken chain.
void rq_q_entry_recsize(CO_CTX ctx, const QUEUE_ENTRY* entry, uint32_t buffer_len, uint16_t* size);
void rq_del_v_vector(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t buffer_len, uint16_t vector_no);
// Ends the process (point code 148) when the record would pass RQ_MAX_RECORD.
void rq_add_v_addrlist(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t buffer_len, const void* data, uint16_t length);
// `server`: RGN then REN of the address block; `fallback`: RGN then REN of
// the source server to take when the source is not a known target, or none.
uint16_t rq_add_addrlist(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t buffer_len, const char* target,
                         const char* server, const char* fallback);
void rq_rgn_ren_to_target(CO_CTX ctx, const char* rgn, const char* ren, char* name);
uint16_t rq_target_to_rgn_ren(CO_CTX ctx, char* rgn, char* ren, const char* name);
void rq_ver_reg(CO_CTX ctx);

// ---- sense-code table ---------------------------------------------------------------------
struct RQ_SENSE_ENTRY {
  uint32_t code;
  uint16_t level;
};
// Task memory "ERRCODE_TBL", kept in the work space; entries in file order.
struct RQ_SENSE_TBL {
  uint32_t count;
  RQ_SENSE_ENTRY entry[];  // `count` of them
};

// Loads FILE PATH "db/errtolvl" into the work space: 0, or 43 with the
// table loaded before still in use.
uint16_t rq_init_sense_tbl(CO_CTX ctx);

// ---- routing data, process signals, route lookup ------------------------------------------
// The local target record and the focal points into the work space: 0, or
// RQ_DATA_FAILED (KVXRQ098E) when the local target record cannot be read.
uint16_t rq_init_trgs(CO_CTX ctx);
// rq_init_trgs, the sense-code table and, for a configuration with
// communications, the routing table and the origin hop count. first_call 1
// at program start (a sense-table failure is returned), 0 on a reload (the
// table in use stays on any failure). 0, RQ_DATA_FAILED or the sense-table
// loader's code. More than 1600 routes end the process (point code 149).
uint16_t rq_data_init(CO_CTX ctx, uint16_t first_call);
// 1 when the loop is to stop (EV_RHEND 4, EV_SHUT 3 or 4), else 0 after
// acting on EV_CFG (1: the local target again, 5: rq_data_init reload).
uint16_t rq_chk_signals(CO_CTX ctx);
// The connection (16 characters) that serves `dest` (RGN char[8], REN
// char[8]) for the entry's priority and `size` bytes. *hops 0 on entry: this
// server originates and gets the route's (or the configured) origin hop
// count; else it is decremented, and 0 or less fails with 0x801C0001. 0, or
// RQ_NO_ROUTE with the sense code (sense may be null).
uint16_t rq_get_route(CO_CTX ctx, const QUEUE_ENTRY* entry, const char* dest, uint32_t size, char* connection,
                      int16_t* hops, uint32_t* sense);

// ---- file-id tracking ---------------------------------------------------------------------
// The uses of stored files that requests hold, released exactly once
// (rq_ufid.cpp tells the whole story). Callers bracket a unit of work:
// db_start_trans(17) and rq_ufid_start_trans; the work; then rq_ufid_commit
// and db_commit, or rq_ufid_rollback and db_rollback. The queue-entry
// arguments lie in buffers of QE_MAX_LEN bytes.
//
// Opens the program's Delete and Xfer queues into the work space and
// finishes what a crash left in them (KVXSHIPT open before): 0, or the code
// of the failed open, delete or move.
uint16_t rq_ufid_init(CO_CTX ctx, const char* delete_queue, const char* xfer_queue);
void rq_ufid_start_trans(CO_CTX ctx);
// Carries out the release list: local uses released, remote ones reported.
void rq_ufid_commit(CO_CTX ctx);
void rq_ufid_rollback(CO_CTX ctx);
// The file ids of a queue entry taken into its function record (the caller
// writes the record); new_record 1 for a record being created.
void rq_upd_subreq_ufid(CO_CTX ctx, void* function_record, const QUEUE_ENTRY* entry, uint16_t new_record);
// Clears, in the entry and in its queue record, the file ids that its
// function record holds now.
void rq_upd_qentry_ufid(CO_CTX ctx, CO_QUEUE_REC* queue, uint16_t recid, QUEUE_ENTRY* entry);
// Puts the file ids of a function record that ended on the release list.
void rq_chk_subreq_ufid(CO_CTX ctx, void* function_record);
// Releases the entry's file ids at once and clears them in the entry.
void rq_rel_qentry_ufid(CO_CTX ctx, QUEUE_ENTRY* entry);
// A file-id use report for a file of this server: its use released.
void rq_exec_ufid_rpt(CO_CTX ctx, QUEUE_ENTRY* report);
// Deletes record `recid` of `queue` (entry: the record when the caller has
// read it, or null), its file ids released: the code of the last queue
// operation.
uint16_t rq_delelt_ufid(CO_CTX ctx, CO_QUEUE_REC* queue, uint16_t recid, const QUEUE_ENTRY* entry);
// Moves the entry (record *recid of `source`, `length` bytes) to KVXSHIPT,
// its file ids released and cleared: the code of the last queue operation,
// with the record id in KVXSHIPT in *recid.
uint16_t rq_xfer_ufid(CO_CTX ctx, CO_QUEUE_REC* source, QUEUE_ENTRY* entry, uint16_t length, uint16_t* recid,
                      togen* tg);

// ---- report entries -----------------------------------------------------------------------
// Turns a request entry (or a fetch report that did not fail) into the
// report that answers it, in place: 1, or 0 with the entry unchanged.
uint16_t rq_report(CO_CTX ctx, QUEUE_ENTRY* entry);
// Tells the server that keeps a file for a request that the request no
// longer uses it: a file of this server is released at once; otherwise a
// file-id use report (type 37) goes to KVXSHIPT. `server` is the name of
// the server that keeps the file; `addresses` the request's V_ADDRESS_LIST
// data or null. Failures are logged (KVXRQ131E, KVXRQ132E).
void rq_gen_ufid_rpt(CO_CTX ctx, const ::req_id* id, const char* subreq, uint16_t original_reqid, uint32_t seq_no,
                     const date_time* submitted, const char* originator, uint32_t flags, const char* server,
                     const ufid_triple* ufid, const DC_FILE* file, const void* addresses);
// The status part that carries a report's result.
DC_STATUS* rq_res_part(CO_CTX ctx, QUEUE_ENTRY* report);
// 1 for a change-management report type, else 0.
uint16_t rq_rep_is_cm(CO_CTX ctx, uint16_t type);
// Addresses the report to the origin server: 0, or 39 when this server is
// the origin (the report is to be dropped).
uint16_t rq_set_report_to_origin(CO_CTX ctx, QUEUE_ENTRY* report);
// The message-log line of an entry passed on (KVXRQ039I to KVXRQ044I).
void rq_log_xfer(CO_CTX ctx, const QUEUE_ENTRY* entry);
// The line of a request that completed (513, 1025) or was deleted (257).
void rq_log_req_compl(CO_CTX ctx, uint16_t type, uint16_t status, uint16_t level);
// The request type whose text names the request of a function record (of
// DB_RQF): its own, but a transfer request (type 10, whose text is the
// retrieve's) that sends is named a send request (type 9).
uint16_t rq_funct_text_type(const uint8_t* function);
// Turns a request into the error report of its type, in place, with status
// 3 and the sense code; `detail` (a global name, may lie in the entry) or
// null. 1 built; 0 no report for it (KVXRQ123W). A report type without an
// error form ends the process (point code 163).
uint16_t rq_err_report(CO_CTX ctx, QUEUE_ENTRY* entry, const dc_glob* detail, uint32_t sense);

// ---- forwarding ---------------------------------------------------------------------------
// Address flags of rq_get_addr_flag (0 without an address list).
enum : uint16_t {
  RQ_ADDR_ORIGIN = 0x01,
  RQ_ADDR_REPORT_TO = 0x02,
  RQ_ADDR_NO_REPORT_TO = 0x04,
  RQ_ADDR_LOCAL = 0x08,
  RQ_ADDR_REMOTE = 0x10,
};
inline constexpr uint16_t RQ_DROP_REPORT = 39;
inline constexpr uint16_t RQ_FROM_INPUT = 1;    // rq_build_and_route sources
inline constexpr uint16_t RQ_FROM_ORDERED = 2;

// The entry lies in the read area of a queue record (QE_MAX_LEN bytes);
// with entry_len, the walk stays within the entry's first entry_len bytes.
uint16_t rq_get_addr_flag(CO_CTX ctx, QUEUE_ENTRY* entry);
uint16_t rq_get_addr_flag(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t entry_len);
// Sends a cancel command on towards the server that holds the request it
// cancels: 1 sent on (and gone from the source queue), 0 not (not a cancel
// for another server, or no route: KVXRQ122W).
uint16_t rq_route_cmd(CO_CTX ctx, QUEUE_ENTRY* command, CO_QUEUE_REC* source, uint16_t recid, uint16_t length);
// Chooses the report's destination (focal point or origin): 0, or 39 drop.
uint16_t rq_set_report_to(CO_CTX ctx, QUEUE_ENTRY* report);
// The connection toward the report's destination: 0, or 38 (KVXRQ097W).
uint16_t rq_route_rep_conn(CO_CTX ctx, QUEUE_ENTRY* report);
// An entry that cannot be carried out here: a request becomes an error
// report routed on, a cancel is sent on; whatever is not sent on is removed
// from its queue (source 1 the input queue, 2 the ordered queue and list)
// and *removed set. A sent-on command has left its queue: *removed is set
// too. An entry that stays gets vector 14 (the detail data) when asked and
// it fits, and *length grows by 1064.
void rq_build_and_route(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t sense, uint16_t recid, uint16_t* length,
                        uint16_t* removed, uint16_t source, uint16_t add_detail);

// ---- request ids of entries issued elsewhere ----------------------------------------------
struct DB_SNA_CORR;
// Converts the RGN.REN addresses of an entry from another server into this
// server's target names: 0 converted (or a report for this server whose
// address blocks convert), 5 refused (KVXRQ020E, KVXRQ089E).
uint16_t trg_rr_to_names(CO_CTX ctx, QUEUE_ENTRY* entry);
// Gives an entry that came without a request id of this system (its
// original_reqid flag 0) the request id registered against its SNA
// correlator (originator, submit date and time, SNA/DS sequence number),
// registering a new one when there is none: the same correlator always
// gets the same request id and function name. 0, or 5 (logged).
uint16_t build_reqid(CO_CTX ctx, QUEUE_ENTRY* entry);
// Sets the record's seq_no to the first number above it that no registered
// request id of the record's user, server and function uses: 0, or the
// database's code.
uint16_t get_new_seqno(CO_CTX ctx, DB_SNA_CORR* record);

// ---- request status -----------------------------------------------------------------------
// Statuses of requests, their records in the request-handler database and
// ordered-list elements.
enum : uint16_t {
  RQ_NOT_STARTED = 17,
  RQ_EXPLODING = 18,
  RQ_WAIT_FOR_SCHED = 33,
  RQ_SCHEDULING = 65,
  RQ_SCHEDULED = 66,
  RQ_SCHEDULING_AS_REQ = 67,
  RQ_HELD = 129,
  RQ_DELETED = 257,
  DELETED_BY_SYSTEM = 258,  // 257 to 260 all count as deleted
  DELETED_BY_USER = 259,
  DELETED_BY_COND = 260,
  RQ_COMPLETED_OK = 513,
  RQ_COMPLETED_NOK = 1025,
};
// Error levels: larger is worse; a level selects a counter of a count block,
// any value other than 0, 4, 8 and 12 the unrecoverable one.
inline constexpr uint16_t LEVEL_OK = 0;
inline constexpr uint16_t LEVEL_WARNING = 4;
inline constexpr uint16_t LEVEL_ERROR = 8;
inline constexpr uint16_t LEVEL_SEVERE = 12;
inline constexpr uint16_t LEVEL_UNRECOV = 16;
// Error codes of reports with a fixed meaning: deleted at the destination by
// a delete command, or because a condition failed.
inline constexpr uint32_t RQ_ERR_DELETED_BY_USER = 0x081F0000;
inline constexpr uint32_t RQ_ERR_DELETED_BY_COND = 0x081F0002;

// The display text of a status code into `text` (RQ_STAT_STR_LEN bytes,
// always terminated): the catalog text of the status's message without its
// head; empty for a code that has no text (67 and unknown codes).
inline constexpr size_t RQ_STAT_STR_LEN = 128;
void rq_get_stat_str(CO_CTX ctx, uint16_t status, char* text);

// The error level of an error code from the sense-code table: 0 (code 0 is
// level 0 even without a table), or 6 with LEVEL_UNRECOV when the code is
// not in the table or there is no table.
uint16_t rq_get_level(CO_CTX ctx, uint32_t error, uint16_t* level);
// The status a record takes from its count blocks (the caller stores it):
// a domain record (DB_SERVER_SUBREQ) whose targets all ended, a function
// record (DB_SUBREQ), a root record (DB_REQ).
uint16_t rq_comp_srv_stat(CO_CTX ctx, const void* domain);
uint16_t rq_comp_req_stat(CO_CTX ctx, const void* function);
uint16_t rq_comp_root_stat(CO_CTX ctx, const void* root);
// Ends every waiting (33) or held (129) target of the request with `status`
// at the level of `error`, and rolls the counts, statuses and levels up
// through its domain, function and root records. `request`: the request id,
// or with root_full set the caller's root record (filled in place, its
// status left to the caller). root_copy: 4224 bytes that receive the root
// record written, or null. 0; 5 no root record; 6 another database failure
// (KVXRQ018E names the operation and point).
uint16_t rq_chg_plan_stat(CO_CTX ctx, void* request, uint16_t status, uint32_t error, uint16_t root_full,
                          void* root_copy);
// Keeps *min_date_time_bef at the earliest execution-window start: an unset
// minimum (year 0) or a later date takes the whole start; the same date with
// an unset (hour 0xFF) or later time takes its time only.
void rq_upd_min_date(CO_CTX ctx, const date_time* window_start, date_time* min_date_time_bef);
