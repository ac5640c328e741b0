// kvxrhpt: reports that leave this server (rhpt_report.cpp) and reports
// that reach it (rhpt_exec_report.cpp).
//
// A report built here or forwarded from its final node goes out the new
// way: one copy per destination (each report-to focal point, then the
// origin) into the task's focal-point report queue KVXRQFPR, then every
// copy moves to KVXSHIPT. The report status of its ordered-queue entry
// (offset 4960) makes this restartable:
//   0 --KVXRQFPR purged and filled, entry rewritten--> 2 --copies moved,
//   entry deleted--> gone
// A restart in 0 builds again (the purge drops a half-built queue); in 2 it
// only empties KVXRQFPR, so each copy reaches KVXSHIPT once. Reports at an
// intermediate node, fetch and file-id reports go the old way: routed to
// their report-to server and moved from KVXRHORD to KVXSHIPT directly.
#pragma once
#include <cstdint>

#include "mora/co/secq.h"
#include "mora/co/qentry.h"
#include "mora/co/task.h"

inline constexpr uint16_t RQ_RPT_KIND_ERROR = 34;       // rq_report_handler's kind at every caller
inline constexpr uint16_t RQ_RPT_NOT_BUILT = 0;         // rpt_status: KVXRQFPR not built
inline constexpr uint16_t RQ_RPT_QUEUE_BUILT = 2;       // rpt_status: only the move to KVXSHIPT is left
inline constexpr uint16_t RQ_RES_ACCEPTED = 4;          // result status of an acceptance report
inline constexpr uint16_t RQ_RC_NOT_FORWARDED = 39;

// Abort points of the report code.
enum : uint32_t {
  RHPT_PT_FWD_READ = 171,
  RHPT_PT_FWD_XFER = 172,
  RHPT_PT_FWD_XFER_UFID = 173,
  RHPT_PT_NO_ACCEPT_FORM = 262,
  RHPT_PT_FPR_PURGE = 328,
  RHPT_PT_FPR_ADD = 329,
  RHPT_PT_RPT_STATUS = 330,
  RHPT_PT_FPR_ADD_ORIGIN = 331,
  RHPT_PT_FPR_XFER = 332,
  RHPT_PT_FPR_READ = 333,
  RHPT_PT_FWD_DELETE = 334,
  RHPT_PT_ORD_STATUS_READ = 336,
  RHPT_PT_FWD_LOCK = 339,
  RHPT_PT_FWD_UNLOCK = 340,
};

// The SNA sense code of a processing return code (0 for codes without one).
uint32_t rq_check_rc(CO_CTX ctx, uint16_t rc);
// Sends the error report of a request that could not be carried out: 0, or
// 12310 without memory.
uint16_t rq_report_handler(CO_CTX ctx, uint16_t kind, uint16_t rc, const QUEUE_ENTRY* request);
// Sends a report built by this task (no ordered-queue record of its own).
void rq_report_enq(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t zero);
// The acceptance report of the current entry, a request just accepted from
// another server, sent for this server's address blocks.
void rq_report_accept(CO_CTX ctx);
// Turns the request into its acceptance report in place: 1, or 0 when its
// type has none (logged; the entry is then not a report to send).
uint16_t rq_acceptance_report(CO_CTX ctx, QUEUE_ENTRY* entry);
// Keeps only this server's address blocks: 1 when some remain, else 0.
uint16_t rq_strip_rem_addr(CO_CTX ctx, QUEUE_ENTRY* entry);
// Fills KVXRQFPR with the report's copies (recid 0xFFFF: a report of no
// ordered-queue record): 0, or the failing routing code or 12310.
uint16_t rq_bld_report_to(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t recid, uint16_t new_status);
// rq_bld_report_to, then every copy from KVXRQFPR to KVXSHIPT: 0 or its code.
uint16_t rq_rpt_build_trans(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t recid, uint16_t new_status);
// Forwards the report of ordered-queue record `recid` (entry: a copy of it,
// or null to read it): 0 forwarded and gone from the ordered queue and
// list; 39 not forwarded; 12310 no memory; else the routing code.
uint16_t rq_forward_report(CO_CTX ctx, uint16_t recid, QUEUE_ENTRY* entry, bool intermediate);

// ---- reports that reach this server (rhpt_exec_report.cpp) --------------------------------
// The report of ordered-queue record `recid` in the current entry.
void rq_exec_report(CO_CTX ctx, uint16_t recid, togen* rec_info);
// Applies a final report; *recid follows the record when the grown report
// (its detail data added) takes a new one.
void rq_final_report(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t* recid, togen* rec_info);
uint16_t rq_autoreg_report(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t recid, togen* rec_info);
// Appends the detail data (vector 14) when the report has none; a report of
// a record (recid not 0xFFFF) moves to a new record of KVXRHORD: 0 or 6.
uint16_t put_det_data(CO_CTX ctx, QUEUE_ENTRY* report, uint16_t* recid);
// The element of old_recid takes new_recid: 0 or 6.
uint16_t set_recid_in_ord(CO_CTX ctx, uint16_t old_recid, uint16_t new_recid);

// ---- received files (rhpt_catalog.cpp) ----------------------------------------------------
// The received-file part of a fetch report (at 1936 of the entry).
inline constexpr size_t RQ_RCV_SRC_COMPRESS = 4, RQ_RCV_TGT_COMPRESS = 6, RQ_RCV_ALGORITHM = 8,
                        RQ_RCV_TEXT_FILE = 58, RQ_RCV_CAT_ENTRY = 60;
// Catalogues a file that a fetch report delivered: 0 or the failing code.
uint16_t rq_catalog(CO_CTX ctx, uint8_t* received);

// ---- recurrence and the scheduling pass (rhpt_recur.cpp) ----------------------------------
void rq_schedule_all(CO_CTX ctx, uint16_t recid);
void rq_explode_recursive(CO_CTX ctx, uint16_t recid);
void rq_stop_recursion(CO_CTX ctx, uint16_t recid);
// The reset of a recurring request: the command in the current entry names
// an instance; when no instance of the request waits in the ordered list, a
// new one is built from its tree and queued. The command then takes the
// named recursion number and ends scheduled (66).
void rq_enqueue_new_instance(CO_CTX ctx, uint16_t recid);
// The element of the request a command acts on takes new flags (replace:
// the value, else added to its own, by the command's type less the flag it
// undoes); 128 makes it RQ_SCHEDULED. 1 when it was found and not 66 yet.
uint16_t rq_set_request_flags(CO_CTX ctx, uint16_t recid, uint32_t value, uint16_t replace);
// After a cancel: a cancel of the whole request marks its root's
// full_cancel. 0, or 6 when the root cannot be rewritten.
uint16_t chk_full_can(CO_CTX ctx, const QUEUE_ENTRY* command);
// A completed instance of a recurring request: 2 the next one is due
// (the root's pending_cmd 2 written), 37 the recursion stops on the error
// level, 3 it has expired; else the failing write's code.
uint16_t rq_check_recursion(CO_CTX ctx, uint8_t* root);
