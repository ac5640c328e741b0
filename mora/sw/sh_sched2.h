// kvxschd's report building, schedule pass and report processing: the
// entry points that the input step, change control, cancel and the
// update-CM step call.
//
// Modules:
//   sh_report.cpp  sh_report, sh_bad_report: a request entry turned in place
//                  into its report, or into its failure report
//   sh_pass.cpp    sh_schedule (one element moved per pass), sh_is_ready,
//                  sh_in_window, sh_can_process_open; sh_sch_log_xfer
//   sh_dccrep.cpp  sh_dcc_rep and its services sh_res_part, sh_check_sense,
//                  get_next_seqno
//   sh_ccreq.cpp   sh_cc_request: change control (sh_ccreq.h)
//
// Locks: sh_schedule, sh_is_ready, sh_can_process_open, sh_sch_log_xfer and
// sh_cc_request run under the work-area lock that their caller holds;
// sh_report and sh_bad_report work on the caller's buffer and take none;
// sh_dcc_rep takes the lock itself where it reads or changes the target
// table or the schedule list.
#pragma once
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/co/secq.h"
#include "mora/sw/sh.h"
#include "mora/sw/sw.h"

// Sense codes of the failure reports that the scheduler builds.
inline constexpr uint32_t SH_SENSE_DECONFIGURED = 0x08060001;  // target not in the target table
inline constexpr uint32_t SH_SENSE_LIST_FULL = 0x08380010;     // schedule list full
inline constexpr uint32_t SH_SENSE_UNEXPECTED = 0x08380024;    // failed without a sense code of its own
inline constexpr uint32_t SH_SENSE_BAD_REQUEST = 0x08600000;   // the agent answered with a bad request report
inline constexpr uint32_t SH_SENSE_UNREACHED = 0x80190004;     // the target could not be reached

// ---- sh_undelivered.cpp --------------------------------------------------------------
// A target whose calls failed MAX ATTEMPTS times in a row while its current
// request waited to be taken: the request is failed with the reason of the
// last call (logged under its correlator, so that its report carries it)
// and the target's next request gets its own calls. True when it was.
// Runs in the dispatch scan, under the work-area lock.
bool sh_fail_undelivered(CO_CTX ctx, TGT_CONFIG& t);

// ---- shared helpers ------------------------------------------------------------------
// Makes `entry` the entry in hand for the log: its correlator and the text
// of its request type (req_type_text). In sh_list.cpp.
void sh_reg_entry(CO_CTX ctx, const QUEUE_ENTRY* entry);
// Puts an element in front of the schedule list, out of the list's order
// (a request given back to the schedule to be offered first). In sh_list.cpp.
void sr_link_head(CO_CTX ctx, uint16_t elem);
// A broken invariant of the scheduler's own code: logs KVXCO005E with the
// function, the module and the line and ends the process (CO_EXIT_FATAL).
[[noreturn]] void sh_coding_error(CO_CTX ctx, const char* function, const char* module, int line);

// ---- sh_report.cpp ------------------------------------------------------------------
// The send reports (27, 28) carry their install or initiate part behind the
// 16-byte store part.
inline constexpr size_t SH_SEND_PART = 16;
// Resets the scheduling fields of an entry that leaves the schedule: no
// schedule date, the window "from now on, no end" (reference 1), hop count 0.
void sh_reset_schedule(QUEUE_ENTRY* entry);
// Converts a request entry in place into the report of its request type.
// A type without a report ends the scheduler (point 60).
void sh_report(CO_CTX ctx, QUEUE_ENTRY* entry);
// Turns a request entry in place into its failure report: status 3 and
// `sense` in the status part that stands for the report, `insert` (the
// change file that failed, or null) where the report has room for it, and
// the entry's file use given back unless `keep_ufid`. 1 when built; 0 when
// the entry gets none (left unchanged, KVXSH269E logged).
uint16_t sh_bad_report(CO_CTX ctx, QUEUE_ENTRY* entry, const dc_glob* insert, const togen* tg, uint32_t sense,
                       int16_t keep_ufid);

// ---- sh_pass.cpp --------------------------------------------------------------------
// Results of the readiness test.
inline constexpr uint16_t SH_RC_READY = 0;
inline constexpr uint16_t SH_RC_NO = 1;
inline constexpr uint16_t SH_RC_NOT_YET = 2;
inline constexpr uint16_t SH_RC_EXPIRED = 3;

// One schedule pass: 1 when a ready request was moved to the ready queue.
uint16_t sh_schedule(CO_CTX ctx);
uint16_t sh_is_ready(CO_CTX ctx, TGT_CONFIG* target, SR_LISTELT* element, int16_t mobile_checks);
// 1 when now lies strictly inside the target's change-management (cm 1)
// or distribution (cm 0) window.
uint16_t sh_in_window(CO_CTX ctx, const TGT_CONFIG* target, int16_t cm);
uint16_t sh_can_process_open(CO_CTX ctx, const TGT_CONFIG* target, const SR_LISTELT* element);
// Fails an entry read from the schedule queue (element and previous element
// its list position, SW_NONE when it has no element).
void sh_sch_log_xfer(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t length, const togen* tg, uint16_t element,
                     uint16_t prev, const dc_glob* insert, uint32_t sense, uint16_t recid);

// ---- sh_dccrep.cpp ------------------------------------------------------------------
// Processes one report of the input queue; afterwards it has left the queue.
void sh_dcc_rep(CO_CTX ctx, QUEUE_ENTRY* entry, const togen* tg, uint16_t recid, uint16_t length);
DC_STATUS* sh_res_part(CO_CTX ctx, QUEUE_ENTRY* entry);
void sh_check_sense(CO_CTX ctx, QUEUE_ENTRY* entry);
// The user's next request sequence number: 0, or the database's result.
uint16_t get_next_seqno(CO_CTX ctx, const char* user, uint32_t* seq_no);
// A due, validated change-control request handed to the target's agent.
void sh_cc_request(CO_CTX ctx, TGT_CONFIG* target, QUEUE_ENTRY* entry, uint16_t recid, uint16_t length,
                   const togen* tg, CO_QUEUE_REC* queue, const char* text);
