// The request blocks of the request-block API: the 28-byte header every
// client sends, the function codes and the return codes that every function
// shares, and the fields of the session start, the password check, the
// record query and the catalogue check. Layouts only: the clients, the API
// server (mora/rh) and the libraries that build or read blocks for it take
// them from here, below all of them.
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
#pragma once
#include <cstddef>
#include <cstdint>

#include "mora/co/glob.h"
#include "mora/co/task.h"
#include "mora/rb/rbh_conn.h"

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
inline constexpr size_t RB_OFF_XLAT_MARK = 27;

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
inline constexpr uint16_t RB_RC_BAD_TG_NAME = 0x3035;  // a target name with *, ?, \ or /
inline constexpr uint16_t RB_RC_BAD_ADDRESS = 0x3036;  // a TCP/IP address that is neither an IP address nor a host name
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
// The release of the request-block API whose 'ON' answers with the
// password markers and leaves the passwords to 'PW' (an 'ON' of version 0
// or 1 carries the user password itself).
inline constexpr uint32_t RB_API_VERSION_MARKERS = 2;
inline constexpr uint32_t RB_API_LEVEL_MARKERS = 2;
inline constexpr size_t RB_ON_TARGET_PWD_LEN = 20;
inline constexpr size_t RB_ON_SESSION_KEY = 260;
inline constexpr size_t RB_ON_PLAN_AUTH = 264;

// RB_CHECK_PWD ('PW', 132 bytes): 28 user password[16]  44 target password[16]
// 60 last failure target[64]  124 last failure date[4]  128 time[4]. The
// answer clears both password fields; a successful one carries the session's
// rights word (the 'ON' answer's authorization flags, which a release-2
// 'ON' gives only once nothing is left to prove) in the first four bytes of
// the user password field.
inline constexpr size_t RB_CHECK_PWD_LEN = 132;
inline constexpr size_t RB_PW_USER_PWD = 28;
inline constexpr size_t RB_PW_TARGET_PWD = 44;
inline constexpr size_t RB_PW_FIELD_LEN = 16;
inline constexpr size_t RB_PW_FAIL_TARGET = 60;
inline constexpr size_t RB_PW_FAIL_DATE = 124;
inline constexpr size_t RB_PW_AUTH = RB_PW_USER_PWD;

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
