// kvxrhpt: the request tree in the request-handler database as the task
// moves it on after the explosion (layouts in mora/rq/rq_rhdb.h).
//
//   rhpt_status.cpp    the pure rules: report errors, new statuses, the
//                      all-members tests, error levels, command signs
//   rhpt_update.cpp    hand-overs and reports applied target -> domain ->
//                      function -> root (rq_update)
//   rhpt_fanout.cpp    the same events at an intermediate node: the fan-out
//                      records shrink and end
//   rhpt_scan.cpp      the scan for the next due target or fan-out
//   rhpt_exec.cpp      execution of a due request and the hand-over of each
//                      entry to the scheduler through KVXRQWRK
//   rhpt_route.cpp     entries for targets behind other servers, merged per
//                      subrequest and connection
//   rhpt_bldqueue.cpp  the scheduler entry of a function for a destination
//   rhpt_addblock.cpp  destinations into an entry's address list
//   rhpt_command.cpp   commands: the command table, the checkpoint in
//                      KVXRQWRK and what follows a command's result
//   rhpt_levels.cpp    a command carried through the tree level by level
//   rhpt_cancel_rhdb.cpp, rhpt_cancel_req.cpp: first versions of the cancel.
//   rhpt_evalcond.cpp  the condition of a plan entry for one target
//   rhpt_compl.cpp     completion at the origin: the plan's uncatalogue,
//                      the termination procedure, the recurrence's end
//   rhpt_fetch.cpp     fetch requests and successful fetch reports
//   rhpt_failrpt.cpp   error reports of functions that cannot go on
//
// Statuses of a tree record on a hand-over (kind 1) and a report (kind 2):
//   target   33 --1--> 66 --2--> 513 / 1025 (by the report's level)
//                                259 / 260  (deleted at the destination)
//   domain, function, root
//            33 --1--> 65 --1, none waiting or held--> 66
//            65 --2--> 66;  33/66/129 --2--> the status of their counters
//                                    once every member completed
// Every update runs in one transaction of the request-handler database and
// one file-id transaction, committed together (rq_trans_commit).
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "mora/co/qentry.h"
#include "mora/co/task.h"
#include "mora/rq/rq_pt.h"

// Update kinds.
inline constexpr uint16_t RQ_UPD_REQUEST = 1;
inline constexpr uint16_t RQ_UPD_REPORT = 2;
inline constexpr uint16_t RQ_UPD_COMMAND = 3;
// Record types of get_new_stat.
inline constexpr uint16_t RQ_REC_ROOT = 17;
inline constexpr uint16_t RQ_REC_FUNCT = 18;
inline constexpr uint16_t RQ_REC_DOMAIN = 20;
inline constexpr uint16_t RQ_REC_TARGET = 21;
inline constexpr uint16_t RQ_STAT_INVALID = 0xFFFF;
inline constexpr uint16_t RQ_STAT_LIST_END = 0xFFFF;

// Results of the tree functions.
inline constexpr uint16_t DC_OK = 0;
inline constexpr uint16_t RQ_RC_INVALID = 5;
inline constexpr uint16_t RQ_RC_BAD_STATUS = 30;
inline constexpr uint16_t RQ_RC_NOTHING = 3;
inline constexpr uint16_t RQ_RC_NEW_INSTANCE = 2;
inline constexpr uint16_t RQ_RC_STOP_RECUR = 37;
inline constexpr uint16_t RQ_RC_COND_FAILED = 47;
inline constexpr uint16_t RQ_RC_LOCAL_FAILED = 58;
inline constexpr uint16_t RQ_RC_NO_MEMORY = 12310;
// Results of the command handlers: the root changed to held, released,
// deleted; the command matched nothing.
inline constexpr uint16_t DC_OK_HLD = 22;
inline constexpr uint16_t DC_OK_RLS = 23;
inline constexpr uint16_t DC_OK_DLT = 24;
inline constexpr uint16_t CMD_NOT_APPL = 35;
// Destination types of the scan.
inline constexpr uint16_t RQ_DEST_LOCAL = 0;
inline constexpr uint16_t RQ_DEST_REMOTE = 1;
inline constexpr uint16_t RQ_DEST_INTERMEDIATE = 2;
// Error codes of failed subrequests.
inline constexpr uint32_t RQ_ERR_WINDOW_CLOSED = 0x08380009;
inline constexpr uint32_t RQ_ERR_AUTH_FAILED = 0x084F0000;
inline constexpr uint16_t RQ_NO_WORK_RECID = 0xFFFF;
inline constexpr size_t RQ_RPT_DATA_LEN = 1060;

// ---- status rules (rhpt_status.cpp) -------------------------------------------------------
// Error code and level of the entry: 0 for commands and requests; 6 after
// KVXRQ021E for a report type that carries no error code.
uint16_t get_errors(CO_CTX ctx, const QUEUE_ENTRY* entry, uint32_t* error, uint16_t* level);
// The report's message data (vector 14), or kind 0xFFFF when it has none.
uint16_t get_rpt_data(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t length, uint8_t* data);
// True when a record in `status` is one the command changes to `new_status`;
// `list` ends with RQ_STAT_LIST_END.
bool chk_status(CO_CTX ctx, uint16_t status, const uint16_t* list, uint16_t new_status);
// Adds a change block into an info block with the signs of the command
// type (offset 414). target_info: 22 bytes; svr_info: the function's
// counter area (svr_info, target_info, fanout_count); subreq_info: 20 bytes.
void comp_trg_info(CO_CTX ctx, const QUEUE_ENTRY* command, uint8_t* target_info, const uint8_t* change);
void comp_svr_info(CO_CTX ctx, const QUEUE_ENTRY* command, uint8_t* svr_info, const uint8_t* change);
void comp_sub_info(CO_CTX ctx, const QUEUE_ENTRY* command, uint8_t* subreq_info, const uint8_t* change);
// Every member of the level in `status` (33, 129 or 257; others false
// after KVXRQ024E). fnc: the function's counter area; root: subreq_info
// followed by subreq_fanout_count.
bool chk_stat_dom(CO_CTX ctx, const uint8_t* target_info, uint16_t status);
bool chk_stat_fnc(CO_CTX ctx, const uint8_t* counters, uint16_t status);
bool chk_stat_root(CO_CTX ctx, const uint8_t* subreq_info, uint16_t status);
uint16_t get_dom_err_lvl(CO_CTX ctx, const uint8_t* target_info);
uint16_t get_sub_err_lvl(CO_CTX ctx, const uint8_t* svr_info);
uint16_t get_root_err_lvl(CO_CTX ctx, const uint8_t* subreq_info);
// The status a record of `record_type` takes on the update, from `old`;
// RQ_STAT_INVALID when it cannot take it. Reads the task's current report
// error code and level.
uint16_t get_new_stat(CO_CTX ctx, const QUEUE_ENTRY* entry, uint16_t old, uint16_t record_type, uint16_t kind,
                      const uint8_t* record);

// ---- record updates (rhpt_update.cpp, rhpt_fanout.cpp) ------------------------------------
uint16_t rq_update(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t kind, uint16_t checkpoint, uint16_t* index);
uint16_t upd_rec(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t kind);
// The same inside the caller's transaction (rq_trans_start), which the
// caller commits or rolls back: 0 or the code upd_rec would answer.
uint16_t upd_rec_in_trans(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t kind);
// 0 when the report belongs to the target's request type, 6 when not.
uint16_t match_rpt_req(CO_CTX ctx, const QUEUE_ENTRY* report, const uint8_t* target_record);
// Kind 1 for request types, 2 for every other type.
uint16_t rq_update_kind(uint16_t type);
uint16_t upd_fanout_rec(CO_CTX ctx, QUEUE_ENTRY* entry, const uint8_t* block, uint16_t kind);
uint16_t del_fanout_rec(CO_CTX ctx, QUEUE_ENTRY* entry, const ::req_id* id, const char* function,
                        const uint8_t* block, uint16_t kind);

// ---- commands (rhpt_command.cpp, rhpt_levels.cpp) -----------------------------------------
// The command of ordered-queue record `recid` in the current entry;
// `work_recid` its checkpoint found in KVXRQWRK, or RQ_NO_WORK_RECID.
void rq_exec_cmnd(CO_CTX ctx, uint16_t recid, uint16_t work_recid);
// Applies the command to the tree in one transaction through the command
// table; with `checkpoint` its result goes into the entry and the entry
// into KVXRQWRK (*checkpoint_recid), unless a checkpoint was found there
// already, whose result then stands. 5 for a type outside the table.
uint16_t upd_cmd(CO_CTX ctx, QUEUE_ENTRY* command, uint16_t checkpoint, uint16_t* checkpoint_recid);
// The key pattern of the request a command names ("*" for the names not
// given): 0, or 6 for a type that names none.
uint16_t get_reqid(CO_CTX ctx, const QUEUE_ENTRY* command, const char* cond_name, RHDB_KEY* key);
// The command on the whole tree: the targets in a status of `from` (ended
// by RQ_STAT_LIST_END) take `to`, the levels above follow. 0, 35 when
// nothing matched, 6 on a failure.
uint16_t upd_levels(CO_CTX ctx, const QUEUE_ENTRY* command, const uint16_t* from, uint16_t to,
                    uint16_t* root_changed);
// A reset that a remote explosion brings for this server's block of an
// existing function (the explosion's reset handler): 0, 35 nothing reset, 6.
uint16_t rq_expl_for_rst(CO_CTX ctx, const QUEUE_ENTRY* incoming, uint8_t* root, uint8_t* function,
                         const uint8_t* address_head, const uint8_t* block);
// Reopens the execution window of a reset function (record bytes).
void set_exec_wnd(CO_CTX ctx, uint8_t* function);
// ---- cancel (rhpt_cancel_rhdb.cpp, rhpt_cancel_req.cpp) ----------------------------------
// Fails every function the cancel names with its cancel report (sense
// X'081F0000') toward the targets not yet handed over; *applied 1 when a
// report was sent.
void rq_cancel_rhdb_req(CO_CTX ctx, QUEUE_ENTRY* command, uint16_t recid, uint16_t* applied);
// At most one cancel entry (for the next target whose delete is pending in
// this pass) into `entry`: 0 built, 3 nothing more, 6 a database failure.
uint16_t rq_cancel_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t dest_type);
// The hand-over of a cancel entry recorded, in one transaction: each target
// it addresses whose cancel entry was built (8) is marked handed on (9).
// 0, or 6 on a database failure.
uint16_t rq_cancel_handed_on(CO_CTX ctx, const QUEUE_ENTRY* entry);
uint16_t cancel_dom(CO_CTX ctx, const ::req_id* id, const uint8_t* function, QUEUE_ENTRY* entry, uint16_t dest_type);
uint16_t cancel_trg(CO_CTX ctx, const ::req_id* id, const uint8_t* function, const uint8_t* domain,
                    QUEUE_ENTRY* entry, uint16_t dest_type);
uint16_t cancel_cmd(CO_CTX ctx, const ::req_id* id, uint8_t* target, const uint8_t* function, QUEUE_ENTRY* entry,
                    uint16_t dest_type);

// ---- the failing-request record -----------------------------------------------------------
struct RQ_FAIL_INFO {
  ::req_id req_id;
  char function[16];
  char server[64];
  char target[64];
  uint16_t type;
  uint32_t error;
  uint16_t det_flag;  // 1 detailed data follow, 0xFFFF none
  char det_data[1058];  // SF_DET_DATA
};
inline constexpr uint16_t RQ_FAIL_CANCEL = 15;  // RQ_FAIL_INFO type of a cancel

// ---- scan (rhpt_scan.cpp) -----------------------------------------------------------------
uint16_t rq_start_req(CO_CTX ctx, uint16_t dest_type);
uint16_t rq_get_next_req(CO_CTX ctx, uint16_t dest_type, RQ_FAIL_INFO* fail);
// The same inside the caller's transaction (rq_trans_start), which the
// caller ends as rq_get_next_req would: rolled back after RQ_RC_INVALID or
// RQ_RC_FAILED, else committed.
uint16_t rq_get_next_req_in_trans(CO_CTX ctx, uint16_t dest_type, RQ_FAIL_INFO* fail);
// Adds 23 hours to a date and time.
void rq_add_hour(CO_CTX ctx, date_time* when);
uint16_t rq_update_entry(CO_CTX ctx, int32_t db_id, uint8_t* record);

// ---- execution (rhpt_exec.cpp) ------------------------------------------------------------
uint16_t is_req_rpt(CO_CTX ctx, const QUEUE_ENTRY* entry);
void rq_exec_request(CO_CTX ctx, uint16_t recid);
uint16_t rq_schedule_request(CO_CTX ctx, uint16_t recid, uint16_t* more);
void rq_request_enq(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* entry, uint16_t work_recid);
void un_auth_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t recid);

// ---- routing (rhpt_route.cpp) -------------------------------------------------------------
uint16_t rq_route_req(CO_CTX ctx, uint16_t recid, uint16_t* more);
// A connection block: the connection (empty for a cancel), the cancel's
// connection, the highest hop count, a whole V_ADDRESS_LIST.
struct RQ_CONN_BLOCK {
  char name[16];
  char name2[16];
  int16_t hops;
  std::vector<uint8_t> addresses;
};
using RQ_CONN_LIST = std::vector<RQ_CONN_BLOCK>;
// Sends one copy of the entry per block (rq_request_enq), each with the
// block's addresses, connection and hop count and the entry's own file
// uses; *flag 1 when one was sent. The list is empty after.
void rq_schedule_connlist(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* entry, RQ_CONN_LIST& list, uint16_t* flag);

// ---- connection lists of reports and cancels (rhpt_connlist.cpp) --------------------------
// A target record filter: non-zero includes the target.
using RQ_CONN_FILTER = uint16_t (*)(CO_CTX ctx, const uint8_t* target, const void* arg);
// incl_fnc_can's argument: the names of a cancel and what they name.
inline constexpr uint16_t RQ_CAN_TARGETS = 0;
inline constexpr uint16_t RQ_CAN_SERVERS = 1;
inline constexpr uint16_t RQ_CAN_ALL = 2;
inline constexpr uint16_t RQ_CAN_NONE = 3;
struct TRG_LIST;
struct RQ_CAN_FILTER {
  const TRG_LIST* list;
  uint16_t list_type;
};
uint16_t incl_fnc_can(CO_CTX ctx, const uint8_t* target, const void* arg);
// 1 when the fan-out record is used, reduced in place to the RENs it shares
// with the cancel's address block (none given: used whole); 0 when not.
uint16_t filter_fanout_rec(CO_CTX ctx, const uint8_t* addr_block, uint8_t* fanout);
// The waiting and held targets of one domain record into the list: 0, 6, a
// code of rq_fill_dest; *added 1 when one was filled in.
uint16_t bld_conn_lst_domain(CO_CTX ctx, const uint8_t* domain, QUEUE_ENTRY* entry, RQ_CONN_LIST& list,
                             RQ_CONN_FILTER filter, const void* arg, uint16_t* added, const char* source_dsu);
// Every domain of the function (or this server's alone), then its fan-out
// records (reduced to the cancel's first block when a cancel is given).
uint16_t bld_conn_lst_com(CO_CTX ctx, QUEUE_ENTRY* entry, QUEUE_ENTRY* cancel, const uint8_t* function,
                          RQ_CONN_LIST& list, RQ_CONN_FILTER filter, const void* arg, bool this_server_only);
// The targets the cancel's vectors name (target list, server, address list).
uint16_t bld_conn_lst_can(CO_CTX ctx, QUEUE_ENTRY* entry, QUEUE_ENTRY* cancel, const uint8_t* function,
                          RQ_CONN_LIST& list);
// One target whose condition failed: 0 or 6.
uint16_t bld_conn_lst_cond(CO_CTX ctx, QUEUE_ENTRY* entry, const uint8_t* function, RQ_CONN_LIST& list,
                           const char* server, const char* target);

// The entry's first address block joins the block of that connection that
// has room for its address list, or its whole list starts a new block.
void rq_add_connlist(CO_CTX ctx, QUEUE_ENTRY* entry, const char* name, const char* name2, RQ_CONN_LIST& list,
                     int16_t hops);
RQ_CONN_BLOCK* rq_exist_conn(const char* name, size_t list_len, RQ_CONN_LIST& list);

// ---- first versions of task services ------------------------------------------------------
// The scheduler entry of one function for one destination (target record
// for dest type 0 and 1, fan-out record for 2): 0 built; 5 invalid pending
// command; 6 database or destination failure; 47 the function fails for
// this destination (sense code in fail->error); 44, 45 from the address
// list. A local fetch's resolved names are written into the tree.
uint16_t rq_bld_queue(CO_CTX ctx, QUEUE_ENTRY* entry, const uint8_t* root, const uint8_t* function,
                      const uint8_t* target, const uint8_t* fanout, uint16_t dest_type, RQ_FAIL_INFO* fail);
// The error report of a failed function toward all its waiting and held
// destinations (a cancel's: those its command names; a condition's: its
// target alone); *scheduled 1 when a report was sent. this_server_only:
// this server's targets alone.
void rq_fail_req_rpt(CO_CTX ctx, QUEUE_ENTRY* command, uint16_t recid, const RQ_FAIL_INFO* fail, uint16_t* scheduled,
                     uint16_t this_server_only);
// The error report of an entry that cannot be routed, back to its origin,
// without file uses; *scheduled 1.
void rq_fail_qentry(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* entry, uint16_t report_kind, uint32_t sense,
                    uint16_t* scheduled);
// The cancel entry of the function for one target: 0 or a code of rq_fill_dest.
uint16_t rq_bld_can_req(CO_CTX ctx, const uint8_t* root, const uint8_t* function, const uint8_t* target,
                        QUEUE_ENTRY* out, uint16_t remote);
struct RQ_COND_BLOCK {
  const uint8_t* function;
  const char* condition;
  const char* target;
  uint16_t verdict;
  uint16_t scope;
};
uint16_t rq_eval_cond(CO_CTX ctx, RQ_COND_BLOCK* block);
// The completion of a final root at its origin (rhpt_compl.cpp): 0 the
// termination procedure's entries are to be fetched now, 2 a new instance
// is due, 3 nothing more, 37 the recurrence stopped on the error level,
// else a failure's code (5 and 6 roll the caller's transaction back).
uint16_t rq_compl_req(CO_CTX ctx, uint8_t* root, uint16_t dest_type);
// The termination procedure's function "TERMPROC": 0 created and due in
// this pass, 3 nothing (more) to do, 49 handled in the other pass, 5 not
// set up (logged), 6 a database failure.
uint16_t rq_term_proc(CO_CTX ctx, uint8_t* root, uint16_t dest_type);
// The plan file out of the catalog with its CM status records: 0 (also
// when it is no longer catalogued) or a failure's code.
uint16_t uncat_plan(CO_CTX ctx, const uint8_t* root);
// The termination procedure's parameter string into `parms`
// (RQ_TERM_PARMS_LEN characters and a terminator): 0 or 6.
inline constexpr size_t RQ_TERM_PARMS_LEN = 253;
uint16_t build_iparms(CO_CTX ctx, const uint8_t* root, char* parms);
// Places the scan on the first due target (or fan-out record) below one
// function of the request, for the pass: 0 found, 3 none.
uint16_t rq_scan_rhdb(CO_CTX ctx, uint16_t dest_type, const ::req_id* id, const char* function);
// 0 added (or the held entry has no address list), 44 other servers, 45
// too large.
uint16_t rq_add_to_block(CO_CTX ctx, QUEUE_ENTRY* held, uint32_t held_cap, const uint8_t* first_block,
                         uint16_t n_targets, const char* targets);
// The common request part of a scheduler entry from the function and root
// records, its saved vectors behind it (add_qvector: the end marker alone
// when none are saved).
void bld_queue_com(CO_CTX ctx, QUEUE_ENTRY* entry, const uint8_t* function, const uint8_t* root);
void add_qvector(CO_CTX ctx, QUEUE_ENTRY* entry, const uint8_t* function);
// One target into the entry's V_ADDRESS_LIST (created when missing);
// `server_name` none: the target is its own server. 0, 6, 44, 45.
uint16_t rq_fill_dest(CO_CTX ctx, QUEUE_ENTRY* entry, const char* target_name, const char* server_name,
                      const char* origin_name, const char* source_dsu);
// A new dotted global name into every record of the function (and the
// root of a single request): 0 or 6.
uint16_t rq_chg_gname(CO_CTX ctx, const char* new_name, uint8_t* root, uint8_t* function);
// The entry of the next instance of the recurring request that the command
// in hand names, in the current-entry buffer: 0 or 6.
uint16_t rq_build_entry(CO_CTX ctx);
// A fetch request's and a successful fetch report's update
// (rhpt_fetch.cpp): 0, 6, or the code of the single target's update.
uint16_t upd_fetch_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t kind);
uint16_t upd_fetch_rpt(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t kind);
// The fetched file's global name into every record of the function (record
// bytes) and the root of a single request: 0 or 6.
uint16_t upd_gname(CO_CTX ctx, const QUEUE_ENTRY* report, uint8_t* function);
// The update of the entry's one target record and the levels above it.
uint16_t upd_trg_rec_single(CO_CTX ctx, QUEUE_ENTRY* entry, const char* target, uint16_t kind);
