// Routines of the request-block API server that the configuration, session
// and list functions share with its request functions: the request
// handler's queues of a session, the submission of a queue entry, the
// inventory request of a newly registered target, request sequence
// numbers, the focal-point check, a target's status, the change reducers of
// the registration reports and the installation's user exits.
//
// Every routine runs in the task of the session (RBH_CONN) that calls it;
// the queues it opens are the session's (its handle table) and are closed at
// the session's end.
#pragma once
#include <cstdint>
#include <string>

#include "mora/co/task.h"
#include "mora/rb/rbh_conn.h"
#include "mora/sw/sw.h"

struct QUEUE_ENTRY;
struct DB_TARGET_CONFIG;
struct DB_TARGET_PARMS;
struct DB_TARGET_HW;
struct USER_DEFINITION;
struct TRG_STAT;

inline constexpr uint16_t RB_RC_RH_FULL = 0x3102;       // the request handler's list is full
inline constexpr uint16_t RB_RC_FOCAL_FULL = 0x3170;    // the focal-point list is full
inline constexpr uint16_t RB_RC_CORRELATOR = 0x3082;    // the correlator file failed
inline constexpr uint16_t RB_RC_SCHED_DOWN = 0x4005;    // taken, but the scheduler does not run

namespace rh {
// The user whose request numbers the session's requests take: an agent has
// none of its own and acts as "Administrator".
std::string request_user(const RBH_CONN* conn);
// The fixed part that every entry this server originates for the session
// shares (the entry is cleared and req_id.server set): request user, no
// execution window, status 17, local origin, type and its category,
// originator = req_id.server, no files (every name kind 4), source = the session's target.
void fill_local_entry(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t type);
// The agent work block of the session (open_request_q): true and its
// work-queue handle and target, or false when the session has none.
bool agent_work(CO_CTX ctx, SW_HANDLE** handle, SW_TRG_ID** id);
// Closes the target's work semaphore and the work area of the session's
// agent work block and frees the block.
void close_agent_work(CO_CTX ctx, RBH_CONN& conn);
}  // namespace rh

// Opens the request handler's input queue (KVXRHIPT) and, except for agent
// sessions, its ordered queue (KVXRHORD) for the session once: 0,
// RB_RC_NO_SESSION or RB_RC_INTERNAL (0x3004; every queue of the session is
// closed then).
uint16_t rh_init(CO_CTX ctx);
// Opens the scheduler's input (KVXSHIPT) and schedule (KVXSHSCH) queues for
// the session once, and for a UI session the correlator file into RBH_CNTL:
// 0, RB_RC_INTERNAL or RB_RC_CORRELATOR (every queue of the session closed).
uint16_t sched_init(CO_CTX ctx);
// The agent work block of the session, made on its first call: the work
// area opened and the target's work semaphore (sw_open_daca_q): 0,
// RB_RC_NO_MEMORY or the work-queue library's code (nothing kept then).
uint16_t open_request_q(CO_CTX ctx);
// Puts the entry's `length` bytes and FF FF 00 00 on KVXRHIPT (logged
// KVXRB111I): 0; 0x4500 when the request handler does not run (the entry
// is queued all the same); RB_RC_RH_FULL when its list is full and the
// entry is no cancel (logged KVXRB110E, nothing queued); or the code of
// rq_status or of the queue. The caller's buffer is not changed.
uint16_t rh_sched_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t length);
// Submits an inventory request for the target, scheduled a minute after the
// local time now, through rb_sched_request: its code (logged KVXRB066E when
// the request handler does not run but the request is queued, KVXRB057E for
// another failure), or RB_RC_NO_MEMORY.
uint16_t sched_inv(CO_CTX ctx, const char* target);
// Sets the category of a request, command or report type; other types
// (72, 254, ...) keep the category the entry carries. Always 0.
uint16_t set_category(CO_CTX ctx, uint16_t type, uint16_t* category);
// Counts the correlator sequence up (from 0 on a new day) and writes it
// with its date to the correlator file: 0 or RB_RC_CORRELATOR.
uint16_t build_corr(CO_CTX ctx);
// The user's next request sequence number into *seq_no: 0 or a code.
uint16_t rbh_get_seqno(CO_CTX ctx, const char* user, uint32_t* seq_no);
// Target status and focal points (tg_stat.cpp).
// 0 when the focal-point list is not full or holds the name already, else
// RB_RC_FOCAL_FULL.
uint16_t check_focal(CO_CTX ctx, const char* target);
// The status record of a local target (name 64, status byte at 64: 1
// ACTIVE, 2 ATTACHED or 4 INACTIVE, plus 8 target held and 0x10 queue held)
// into `status`, at most `length` bytes: 0; RB_NOT_LOCAL; 5 for an SNA
// target (no test connection); 0x3004 when the test connection failed for
// another reason than an absent target (KVXRB106E); RB_RC_NO_MEMORY; or a
// database, base-library or protocol-module code.
uint16_t get_tg_stat(CO_CTX ctx, const char* target, void* status, uint32_t length);

// Change records of the registration reports (cfg_changes.cpp).
// get_trg_changes turns `change`, a copy of the new record, into the change
// record against the stored one: unchanged fields carry their "unchanged"
// value, the hardware list only its changes. The list forms replace the new
// list by its change list: new and changed entries, then "__Deleted__"
// (hardware) or "__Deleted" (parameters) entries whose value is a removed
// token. A change list longer than its record is split when `rest` is
// given: the first record carries the deletions, `rest` the new and changed
// entries (its count 0 when everything fit); without `rest` it is cut at
// the record's capacity. get_trg_tk_changes answers 0 or RB_RC_NO_MEMORY.
void get_trg_changes(CO_CTX ctx, DB_TARGET_CONFIG* change, const DB_TARGET_CONFIG* stored,
                     DB_TARGET_CONFIG* rest = nullptr);
uint16_t get_trg_hw_changes(CO_CTX ctx, DB_TARGET_HW* fresh, const DB_TARGET_HW* stored, DB_TARGET_HW* rest = nullptr);
uint16_t get_trg_tk_changes(CO_CTX ctx, DB_TARGET_PARMS* fresh, const DB_TARGET_PARMS* stored,
                            DB_TARGET_PARMS* rest = nullptr);

// The installation's configuration exits (cfg_exits.cpp), called after an
// added or updated target (`stored`: the record before the request, a copy
// of `fresh` for an add) or user has been written: what the exit proposes
// and the request left open is taken and written again. An exit that fails
// is logged and changes nothing: 0. Else 0, RB_RC_NO_MEMORY or the code of
// a failing database read or write. The target exit may append to the
// hardware list of `stored` what it appends to `fresh`.
uint16_t rb_trgcfg_usrx(CO_CTX ctx, uint16_t action, DB_TARGET_CONFIG* fresh, DB_TARGET_CONFIG* stored);
uint16_t rb_usrcfg_usrx(CO_CTX ctx, uint16_t action, USER_DEFINITION* fresh, const USER_DEFINITION* stored);
