// kvxschd's change control (sh_ccreq.cpp): the handlers of the request
// types that sh_cc_request (sh_sched2.h) calls once a due change-management
// request's change files passed the catalog check, and the failure log of a
// change file.
//
// Locks: all run under the work-area lock that their caller holds.
#pragma once
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/qentry.h"
#include "mora/db/db_cmstat.h"
#include "mora/vl/kvxvl.h"

// Logs `msg` with the sense code's halves, the dotted name and `text`, and
// gives the name back for the failure report.
void sh_log_filename(CO_CTX ctx, uint16_t msg, uint32_t sense, const dc_glob* name, dc_glob* name_out,
                     const char* text);
void sh_inst_req(CO_CTX ctx, QUEUE_ENTRY* entry, const char* text);
void sh_init_req(CO_CTX ctx, QUEUE_ENTRY* entry, const char* text);
// A remove gets its active status from the primary file's CM status record
// (null: none).
void sh_accrem_req(CO_CTX ctx, const CM_STATUS* primary, QUEUE_ENTRY* entry, const char* text);
// The object type of the installed file that an uninstall addresses, found
// among the target's CM status records through the file filter.
void sh_uninst_req(CO_CTX ctx, const CM_STATUS* const* recs, QUEUE_ENTRY* entry, uint8_t* subtrees,
                   VL_FILTER* filter, const char* text);
// Whether a record the filter found is the installed file of an uninstall
// of `primary`: `by_tokens` when the primary name has a subtree token, so
// that only a REF file with the primary's tokens counts.
bool sh_uninst_candidate(const CM_STATUS& rec, const dc_glob& primary, bool by_tokens);
