// The request-block API server kvxrh: its dispatcher rb_api_h, the session
// start and stop, and the routines that the request functions share. The
// blocks it serves are laid out in mora/rb/rb_api.h.
//
// Session state machine of a task (checked at every entry of rb_api_h):
//
//   no session --'ON' ok--> open (handle given; password flags as set)
//        ^  \--'ON' fails--> entry kept, no valid handle --'ON'--> ...
//        |                        open --'OF'--> no session (entry freed)
//        +------------- task end (rbh_exit_proc through co_reg_exit)
//
// An open session is served only once its passwords are proved: the two
// per-task flags (user password verified, target password verified) say so.
// A session of an agent-like client (kinds 2, 4, 5) proves its target by
// 'PW' or by the peer address of its connection; until then it is served
// 'PW', 'OF' and 'LM' only.
//
// Locks: RBH_SEMA4 (a named mutex) serialises the target lookup of session
// starts and the session handle counter; the server-to-server count changes
// under the croca mutex.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"

// ---- RBH_CNTL: part 4 of the shared control area (16 bytes) -------------------
//   0 initialized u16   4 correlator sequence u32   8 correlator date (two
//   bytes, then the year u16 at 10)   12 handle u32 (last handle given out)
struct RBH_CNTL {
  uint16_t initialized;
  uint16_t reserved;
  uint32_t corr_seq;
  uint8_t corr_date[2];
  uint16_t corr_year;
  uint32_t handle;
};
static_assert(sizeof(RBH_CNTL) == 16 && offsetof(RBH_CNTL, corr_seq) == 4 && offsetof(RBH_CNTL, corr_year) == 10 &&
              offsetof(RBH_CNTL, handle) == 12);

// ---- the task's own fields (TCB rbh_fields, 12 bytes) --------------------------
//   0 user password verified u16   2 target verified u16 (1 = proven or not
//   needed)   4 peer IPv4 address of the connection, network order (0 none)
struct RBH_TASK_FLAGS {
  uint16_t user_ok;
  uint16_t target_ok;
  uint32_t peer_ipv4;
};
RBH_TASK_FLAGS rbh_task_flags(CO_CTX ctx);
void rbh_set_task_flags(CO_CTX ctx, const RBH_TASK_FLAGS& flags);
// What serves a remote connection tells the task its peer's IPv4 address
// (network order; 0: none known).
void rbh_set_peer_addr(CO_CTX ctx, uint32_t ipv4_network_order);

// ---- the dispatcher and the session --------------------------------------------
// Processes one block in place; the rc is also stored in the block.
uint16_t rb_api_h(CO_CTX ctx, void* block);
// The entry of blocks from remote clients (the connection server's): the
// buffer holds at least 32767 bytes, since the answer of a back-level client
// may be longer than its request. 0 for an 'IA' block, the rc of the road
// the client's release takes, 0x3005 without a session, 0xFFFF for a
// release this server does not serve (both also stored in the block).
uint16_t rb_api_stub(CO_CTX ctx, void* block);
// Registers this library's build stamp (library index 8).
void rh_ver_reg(CO_CTX ctx);
uint16_t rbh_init(CO_CTX ctx, void* block);
uint16_t rbh_cntl_init(CO_CTX ctx);
uint16_t rbh_exit_proc(CO_CTX ctx, int reason);
uint16_t rbh_free_queue(CO_CTX ctx);
// The CM state byte of a change file on a target: 0 and the state (0 when
// no record), or RB_RC_INTERNAL.
uint16_t rbh_get_status(CO_CTX ctx, const dc_glob* global_name, const char* target, uint8_t* state);

uint16_t rb_start_api(CO_CTX ctx, void* block);
uint16_t rb_stop_api(CO_CTX ctx, void* block);
// The answer fields are the block's password fields, or null.
uint16_t rbh_user_auth(CO_CTX ctx, void* block, char* target_pwd_answer, char* user_pwd_answer);
uint16_t rbh_olduser_auth(CO_CTX ctx, void* block, const char* entered);
struct USER_DEFINITION;
uint16_t rbh_check_login_trg(CO_CTX ctx, const USER_DEFINITION* user, const char* target);
uint16_t rbh_server_has_tg(CO_CTX ctx, const char* server, uint16_t* flag);

// ---- the handlers of this library ----------------------------------------------
uint16_t rb_date_time(CO_CTX ctx, void* block);
uint16_t rb_api_trace_ctl(CO_CTX ctx, void* block);
uint16_t rb_log_message(CO_CTX ctx, void* block);
uint16_t rb_query_log(CO_CTX ctx, void* block);
uint16_t rb_api_hold_ctl(CO_CTX ctx, void* block);
uint16_t rb_check_pwd(CO_CTX ctx, void* block);
uint16_t rb_add_entry(CO_CTX ctx, void* block);
uint16_t rb_delete_entry(CO_CTX ctx, void* block);
uint16_t rb_ren_target(CO_CTX ctx, void* block);
uint16_t rb_act_config(CO_CTX ctx, void* block);

// ---- the configuration functions' shared routines ---------------------------------
// 0 when no target, static group or dynamic group uses the DSU name (network
// name then short name, 16 bytes); 0x3025 when one does; 0x3016 when memory
// is short; another database code as is.
uint16_t check_id(CO_CTX ctx, const char* dsu_name);
// Keeps groups, dynamic groups and users' login targets in step with a
// target that leaves (record null, flags 15) or whose access key (flag 4) or
// mode (flag 8) changes; `record` is its new head. The selection library's code.
uint16_t amend_target_db(CO_CTX ctx, const char* target, const void* record, uint16_t flags);

// ---- the API trace ---------------------------------------------------------------
inline constexpr uint16_t RBH_TRACE_RESPONSE = 0;
inline constexpr uint16_t RBH_TRACE_REQUEST = 1;
// One line into the trace and, with a dump of the block in which every
// secret field of its code is masked, into the API trace file. The block
// itself is not changed. Always 0.
uint16_t rbh_trace(CO_CTX ctx, const void* block, uint16_t direction);

// A field of a block that carries a secret: never traced or dumped.
struct RBH_SECRET_FIELD {
  uint16_t offset;
  uint16_t length;
};
// The secret fields of the blocks of one function code; a second call for
// the same code adds to its fields. The functions that carry passwords
// register theirs when the library loads.
void rbh_trace_mask(uint16_t code, RBH_SECRET_FIELD field);

// ---- session routines of the request functions ------------------------------------
uint16_t rbh_auth(CO_CTX ctx, const void* block, uint32_t rights, const char* target, uint16_t actions,
                  uint16_t log_flag);
uint16_t rbh_match_name(CO_CTX ctx, const char* filter, const char* name);
struct CM_STATUS;
// A cleared CM status record of the change file on the target, with the
// kind of change its token names (3 for token index 255). Always 0.
// A name (target, static or dynamic group; empty: every target of the type
// and mode) resolved into a member list of `size` bytes (static-group
// layout): the code of the selection library.
uint16_t rbh_read_group(CO_CTX ctx, const char* name, void* list, uint32_t size, uint16_t type_mask, uint8_t mode);
// A dynamic group's members into a member list of `size` bytes: 0, 0x3015
// when no dynamic group has the name, or the builder's code.
uint16_t rbh_read_dyngroup(CO_CTX ctx, const char* name, void* list, uint32_t size);
struct LCB;
// A list control block of header_size + entry_len x count bytes: 0, or 0x3016.
uint16_t rbh_start_list(CO_CTX ctx, LCB** lcb, uint32_t header_size, uint16_t entry_len, uint16_t count,
                        uint16_t kind, const char* tag);
// The lowest CM state of a change file over every target (states 0, 11, 12
// ignored; 15 when none): 0, RB_RC_INSTALL_IP when a target has it
// install-in-progress, the code of building the list, or RB_RC_INTERNAL
// when a target's status cannot be read (the walk stops there).
uint16_t rbh_check_stat(CO_CTX ctx, const dc_glob* global_name, uint8_t* lowest);
uint16_t rbh_build_cms(CO_CTX ctx, CM_STATUS* record, uint8_t token_index, const dc_glob* global_name,
                       const char* target);

// ---- the session's handle table (list anchors) ---------------------------------------
// State that a function keeps between the calls of one session (record
// copies, lists, transfers) is named to the client by a 32-bit anchor, never
// an address. An anchor is refused (RB_RC_BAD_ANCHOR) when it is of another
// kind, of another or earlier session, or already released. The session's
// end releases whatever is left.
inline constexpr uint16_t RBH_ANCHOR_RECORD = 1;
inline constexpr uint16_t RBH_ANCHOR_LIST = 2;
inline constexpr uint16_t RBH_ANCHOR_TRANSFER = 3;
inline constexpr uint16_t RBH_ANCHOR_QUEUE = 4;       // an open queue (CO_QUEUE_REC) of the session
inline constexpr uint16_t RBH_ANCHOR_SCHED_WORK = 5;  // the scheduler's work-queue handle
inline constexpr uint16_t RBH_ANCHOR_ASSEMBLY = 6;    // a record assembled from the pieces of 'AE'
// New task memory of `size` bytes (cleared) under a new anchor: 0 and the
// anchor and memory, RB_RC_NO_SESSION, or RB_RC_NO_MEMORY (table full too).
uint16_t rbh_anchor_new(CO_CTX ctx, uint16_t kind, uint32_t size, uint32_t* anchor, void** memory);
// An object the session opened elsewhere (a queue, a handle of another
// library) under a new anchor; the table does not own it: 0, RB_RC_NO_SESSION
// or RB_RC_NO_MEMORY.
uint16_t rbh_anchor_hold(CO_CTX ctx, uint16_t kind, void* object, uint32_t* anchor);
// The memory of a live anchor of this session and kind: 0, or RB_RC_BAD_ANCHOR.
uint16_t rbh_anchor_get(CO_CTX ctx, uint32_t anchor, uint16_t kind, void** memory);
// What an anchor's object owns besides itself (a list's member list, rule
// tree, nodes) is freed by its release function, which runs whenever the
// anchor is released, the session's end included: 0, or RB_RC_BAD_ANCHOR.
using RBH_RELEASE_FN = void (*)(CO_CTX ctx, void* object);
uint16_t rbh_anchor_on_release(CO_CTX ctx, uint32_t anchor, uint16_t kind, RBH_RELEASE_FN fn);
// Releases the anchor and its memory: 0, or RB_RC_BAD_ANCHOR.
uint16_t rbh_anchor_free(CO_CTX ctx, uint32_t anchor, uint16_t kind);
// Releases every anchor of the task's session.
void rbh_anchor_free_all(CO_CTX ctx);
