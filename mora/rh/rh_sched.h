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
#include "mora/rh/rbh_conn.h"

struct QUEUE_ENTRY;
struct DB_TARGET_CONFIG;
struct DB_TARGET_PARMS;
struct DB_TARGET_HW;
struct USER_DEFINITION;
struct TRG_STAT;

inline constexpr uint16_t RB_RC_RH_FULL = 0x3102;       // the request handler's list is full
inline constexpr uint16_t RB_RC_FOCAL_FULL = 0x3170;    // the focal-point list is full

namespace rh {
// The user whose request numbers the session's requests take: an agent has
// none of its own and acts as "Administrator".
std::string request_user(const RBH_CONN* conn);
// The fixed part that every entry this server originates for the session
// shares (the entry is cleared and req_id.server set): request user, no
// execution window, status 17, local origin, type and its category,
// originator = req_id.server, no files (every name kind 4), source = the session's target.
void fill_local_entry(CO_CTX ctx, QUEUE_ENTRY* entry, uint16_t type);
}  // namespace rh

// Opens the request handler's input (KVXRHIPT) and ordered (KVXRHORD) queues
// for the session once: 0, RB_RC_NO_SESSION, RB_RC_NO_MEMORY or the queue's code.
uint16_t rh_init(CO_CTX ctx);
// Ends the entry's vector chain behind its `length` bytes and puts it on
// KVXRHIPT: 0; 0x4500 when the request handler does not run (the entry is
// queued all the same); RB_RC_RH_FULL when its list is full (nothing
// queued); or the queue's code. The caller's buffer is not changed.
uint16_t rh_sched_req(CO_CTX ctx, QUEUE_ENTRY* entry, uint32_t length);
// Submits an inventory request for the target, dated a minute after the
// local time now: 0 or a code (logged KVXRB066E when the request handler does
// not run but the request is queued, KVXRB057E otherwise).
uint16_t sched_inv(CO_CTX ctx, const char* target);
// The category of a queue-entry type (2, a request, for a type the layout
// does not know).
void set_category(CO_CTX ctx, uint16_t type, uint16_t* category);
// The user's next request sequence number into *seq_no: 0 or a code.
uint16_t rbh_get_seqno(CO_CTX ctx, const char* user, uint32_t* seq_no);
// 0 when the focal-point list has room or holds the name already, else
// RB_RC_FOCAL_FULL.
uint16_t check_focal(CO_CTX ctx, const char* target);
// The target's status (TRG_STAT) into `status` (at most `length` bytes): 0
// or the database's code.
uint16_t get_tg_stat(CO_CTX ctx, const char* target, void* status, uint32_t length);

// Change reducers of the registration reports. get_trg_changes clears in
// `change` every field equal to the stored record's; the hardware and
// parameter forms mark in the new record the entries that are new or changed
// and add those the stored record had and the new one lost ("__Deleted__"
// and "__Deleted" as their values).
void get_trg_changes(CO_CTX ctx, DB_TARGET_CONFIG* change, const DB_TARGET_CONFIG* stored);
void get_trg_hw_changes(CO_CTX ctx, DB_TARGET_HW* fresh, const DB_TARGET_HW* stored);
uint16_t get_trg_tk_changes(CO_CTX ctx, DB_TARGET_PARMS* fresh, const DB_TARGET_PARMS* stored);

// The installation's user exits for target and user configurations. No exit
// installed: 0. A failing exit is logged and gives 0.
uint16_t rb_trgcfg_usrx(CO_CTX ctx, uint16_t action, DB_TARGET_CONFIG* fresh, const DB_TARGET_CONFIG* stored);
uint16_t rb_usrcfg_usrx(CO_CTX ctx, uint16_t action, USER_DEFINITION* fresh, const USER_DEFINITION* stored);
