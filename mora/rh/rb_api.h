// The request-block API server kvxrh: the block every client submits, its
// dispatcher rb_api_h, the session start and stop, and the routines that the
// request functions share.
//
// A request block is untrusted bytes: it is read and written only through
// the base library's bounded reader and writer (mora/co/reader.h), never
// through a cast. All integers are little-endian; texts are NUL-terminated
// inside fixed-width fields. The caller of rb_api_h hands a buffer of the
// length that the block's own length field gives.
//
// RB_COMMON, the 28-byte header of every block:
//   0 function code u16 (first letter in the high byte: 'ON' is stored "NO")
//   2 length u16 (never changed by the server)   4 send length u16
//   6 log level u16   8 session handle u32   12 connection handle u32
//   16 list anchor u32   20 list flags u16   22 list status u16
//   24 return code u16   26 LAN-authorisation flag u8   27 translation mark u8
//
// RB_START_API ('ON', 564 bytes) behind the header:
//   28 target[64]   92 server[64]   156 user[16]   172 user password[16]
//   188 LAN address[32]   220 authorization flags u32   224 client kind u16
//   226 target OS u16   228 target type u16   230 max targets u16
//   232 RB-API version u32   236 RB-API level u32   240 target password[20]
//   260 session key u32   264 plan authorization u32   268 protocol u16
//   270 address[256]   526 IP address[18]   544 target mode u8
//   554 short name[8]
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
#include "mora/rh/rbh_conn.h"

// ---- the header --------------------------------------------------------------
inline constexpr size_t RB_COMMON_LEN = 28;
inline constexpr size_t RB_OFF_CODE = 0;
inline constexpr size_t RB_OFF_LENGTH = 2;
inline constexpr size_t RB_OFF_SEND_LENGTH = 4;
inline constexpr size_t RB_OFF_LOG_LEVEL = 6;
inline constexpr size_t RB_OFF_HANDLE = 8;
inline constexpr size_t RB_OFF_CONN_HANDLE = 12;
inline constexpr size_t RB_OFF_ANCHOR = 16;
inline constexpr size_t RB_OFF_LIST_FLAGS = 20;
inline constexpr size_t RB_OFF_LIST_STATUS = 22;
inline constexpr size_t RB_OFF_RC = 24;
inline constexpr size_t RB_OFF_LAN_AUTH = 26;

// A function code from its two letters: 'ON' is rb_code('O', 'N') = 0x4F4E.
constexpr uint16_t rb_code(char first, char second) {
  return static_cast<uint16_t>(static_cast<uint8_t>(first) << 8 | static_cast<uint8_t>(second));
}
inline constexpr uint16_t RB_START_API = rb_code('O', 'N');
inline constexpr uint16_t RB_STOP_API = rb_code('O', 'F');
inline constexpr uint16_t RB_DATE_TIME = rb_code('D', 'T');
inline constexpr uint16_t RB_API_TRACE_CTL = rb_code('T', 'R');
inline constexpr uint16_t RB_LOG_MESSAGE = rb_code('L', 'M');
inline constexpr uint16_t RB_QUERY_LOG = rb_code('Q', 'M');
inline constexpr uint16_t RB_API_HOLD_CTL = rb_code('H', 'L');
inline constexpr uint16_t RB_RCV_REQUEST = rb_code('R', 'R');
inline constexpr uint16_t RB_CHECK_PWD = rb_code('P', 'W');
inline constexpr uint16_t RB_QUERY_ENTRY = rb_code('Q', 'E');
inline constexpr uint16_t RB_CHECK_CAT = rb_code('C', 'C');
inline constexpr uint16_t RB_REN_TARGET = rb_code('R', 'T');
inline constexpr uint16_t RB_ADD_ENTRY = rb_code('A', 'E');
inline constexpr uint16_t RB_DELETE_ENTRY = rb_code('D', 'E');
inline constexpr uint16_t RB_ACT_CONFIG = rb_code('C', 'F');

// ---- return codes ------------------------------------------------------------
inline constexpr uint16_t RB_RC_HANDLE = 0x3001;       // the block's session handle is not the session's
inline constexpr uint16_t RB_RC_NOT_AUTH = 0x3002;     // the user lacks the right
inline constexpr uint16_t RB_RC_UNKNOWN = 0x3003;      // unknown function code
inline constexpr uint16_t RB_XPORT_FAIL = 0x3005;      // no road to the session's server, or the link is lost
inline constexpr uint16_t RB_NO_MORE = 0x3006;         // a list or record has nothing more to hand out
inline constexpr uint16_t RB_RC_INTERNAL = 0x3004;     // semaphore or database failure
inline constexpr uint16_t RB_RC_NO_TARGET = 0x3008;    // target unknown
inline constexpr uint16_t RB_RC_LOGIN_TRG = 0x3009;    // the user may not log on from this target
inline constexpr uint16_t RB_RC_NO_USER = 0x3010;      // user not in the database
inline constexpr uint16_t RB_RC_NO_BILA = 0x3012;      // the target's LAN address cannot be found
inline constexpr uint16_t RB_RC_BAD_BILA = 0x3013;     // the LAN address differs from the configured one
inline constexpr uint16_t RB_RC_NO_SESSION = 0x3014;   // the task has no session
inline constexpr uint16_t RB_RC_NOT_TRG_GRP = 0x3015;  // neither a target nor a group
inline constexpr uint16_t RB_RC_NO_MEMORY = 0x3016;
inline constexpr uint16_t RB_NOT_LOCAL = 0x3018;
inline constexpr uint16_t RB_NOT_PUSH = 0x3019;
inline constexpr uint16_t RB_RC_INSTALL_IP = 0x3052;   // a target has the change file install-in-progress
inline constexpr uint16_t RB_RC_AGENT_MODE = 0x3072;   // an agent target neither push nor pull
inline constexpr uint16_t RB_RC_REMOTE_TRG = 0x3073;   // the target belongs to another server
inline constexpr uint16_t RB_RC_NOT_BUILT = 0x3081;    // function or type not supported
inline constexpr uint16_t RB_RC_SHORT_BLOCK = 0x3105;  // the block has no room for its function's fields
inline constexpr uint16_t RB_RC_BAD_PWD = 0x3146;      // wrong password
inline constexpr uint16_t RB_RC_REVOKED = 0x3147;      // the user's access is revoked
inline constexpr uint16_t RB_RC_NO_PROFILE = 0x3148;   // the user's profile is not in the database
inline constexpr uint16_t RB_RC_TAK = 0x3150;          // the user lacks target access keys of the group
inline constexpr uint16_t RB_RC_USER_PWD = 0x3163;     // user password not yet verified
inline constexpr uint16_t RB_RC_TARGET_PWD = 0x3164;   // target not yet proven
inline constexpr uint16_t RB_RC_REMUSER = 0x3169;      // user "remuser" may not run commands
inline constexpr uint16_t RB_RC_MAX_STS = 0x316A;      // no more server-to-server sessions
// Codes of the configuration functions ('AE', 'DE', 'RT', 'CF').
inline constexpr uint16_t RB_RC_EXISTS = 0x3020;       // the record already exists
inline constexpr uint16_t RB_RC_NOT_FOUND = 0x3021;    // the record to update does not exist
inline constexpr uint16_t RB_RC_REMOTE_REFUSED = 0x3022;  // a remote target on a server without communications
inline constexpr uint16_t RB_RC_NO_LAN = 0x3023;       // a local target without LAN address under LAN authorization
inline constexpr uint16_t RB_RC_OWN_NO_LAN = 0x3024;   // LAN authorization switched on from a target without one
inline constexpr uint16_t RB_RC_DSU_IN_USE = 0x3025;   // the short name (DSU) is in use
inline constexpr uint16_t RB_RC_TOKEN = 0x3026;        // reserved token, or the parameters' target is missing
inline constexpr uint16_t RB_RC_BASE_NODE = 0x3028;    // a base node defines only remote targets and its own
inline constexpr uint16_t RB_RC_OWN_TARGET = 0x3031;   // the caller's own target may not be deleted
inline constexpr uint16_t RB_RC_THIS_SERVER = 0x3032;  // this workstation may not be deleted
inline constexpr uint16_t RB_RC_NAME_IN_USE = 0x3033;  // another target has the new name
inline constexpr uint16_t RB_RC_DAK = 0x3149;          // the user lacks the data access key
inline constexpr uint16_t RB_RC_TAK_BITS = 0x3152;     // more than one bit in a target access key
inline constexpr uint16_t RB_RC_OWN_USER = 0x3153;     // the session's own user may not be deleted
inline constexpr uint16_t RB_RC_DEFAULT_PROF = 0x3154; // a default profile may not be deleted
inline constexpr uint16_t RB_RC_PROF_IN_USE = 0x3155;  // a user still has the profile
inline constexpr uint16_t RB_RC_USER_REFUSED = 0x3156; // update of a built-in user refused
inline constexpr uint16_t RB_RC_TRG_MISSING = 0x3157;  // the target to update is not stored
inline constexpr uint16_t RB_RC_PROF_REFUSED = 0x3158; // update of a default profile refused
inline constexpr uint16_t RB_RC_HAS_TARGETS = 0x3165;  // the target is the server of other targets
inline constexpr uint16_t RB_RC_BUILTIN_USER = 0x3168; // a built-in user may not be deleted

// A list anchor that names no live state of this session (another kind, an
// earlier session, a released one): one code for every function.
inline constexpr uint16_t RB_RC_BAD_ANCHOR = RB_RC_HANDLE;

// ---- RB_START_API ------------------------------------------------------------
inline constexpr size_t RB_START_API_LEN = 564;
inline constexpr size_t RB_ON_TARGET = 28;
inline constexpr size_t RB_ON_SERVER = 92;
inline constexpr size_t RB_ON_USER = 156;
inline constexpr size_t RB_ON_USER_PWD = 172;
inline constexpr size_t RB_ON_USER_PWD_LEN = 16;
inline constexpr size_t RB_ON_AUTH = 220;
inline constexpr size_t RB_ON_CLIENT_KIND = 224;
inline constexpr size_t RB_ON_TARGET_OS = 226;
inline constexpr size_t RB_ON_TARGET_TYPE = 228;
inline constexpr size_t RB_ON_MAX_TARGETS = 230;
inline constexpr size_t RB_ON_VERSION = 232;
inline constexpr size_t RB_ON_LEVEL = 236;
inline constexpr size_t RB_ON_TARGET_PWD = 240;
inline constexpr size_t RB_ON_TARGET_PWD_LEN = 20;
inline constexpr size_t RB_ON_SESSION_KEY = 260;
inline constexpr size_t RB_ON_PLAN_AUTH = 264;

// RB_CHECK_PWD ('PW', 132 bytes): 28 user password[16]  44 target password[16]
// 60 last failure target[64]  124 last failure date[4]  128 time[4].
inline constexpr size_t RB_CHECK_PWD_LEN = 132;
inline constexpr size_t RB_PW_USER_PWD = 28;
inline constexpr size_t RB_PW_TARGET_PWD = 44;
inline constexpr size_t RB_PW_FIELD_LEN = 16;
inline constexpr size_t RB_PW_FAIL_TARGET = 60;
inline constexpr size_t RB_PW_FAIL_DATE = 124;

// RB_QUERY_ENTRY ('QE') behind the header: 32 record type u16  34 record
// size u16  36 bytes wanted (the answer: bytes given) u16  38 key kind u16
// 40, 42 key offsets u16  44 the key, and the answer's record in its place.
inline constexpr size_t RB_QE_REC_TYPE = 32;
inline constexpr size_t RB_QE_REC_SIZE = 34;
inline constexpr size_t RB_QE_WANTED = 36;
inline constexpr size_t RB_QE_KEY_KIND = 38;
inline constexpr size_t RB_QE_KEY_OFF1 = 40;
inline constexpr size_t RB_QE_KEY_OFF2 = 42;
inline constexpr size_t RB_QE_DATA = 44;

// RB_CHECK_CAT ('CC', 104 bytes): 28 global name (dc_glob).
inline constexpr size_t RB_CHECK_CAT_LEN = 104;
inline constexpr size_t RB_CC_GLOB = 28;
static_assert(RB_CC_GLOB + sizeof(dc_glob) == RB_CHECK_CAT_LEN);

// Markers in the password fields: the client compares them as they are.
inline constexpr const char* RB_PWD_ASK = "pwd_ask";    // prove this password with 'PW'
inline constexpr const char* RB_NOPW_FLG = "nopw_flg";  // no password needed / not checked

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
// Releases the anchor and its memory: 0, or RB_RC_BAD_ANCHOR.
uint16_t rbh_anchor_free(CO_CTX ctx, uint32_t anchor, uint16_t kind);
// Releases every anchor of the task's session.
void rbh_anchor_free_all(CO_CTX ctx);
