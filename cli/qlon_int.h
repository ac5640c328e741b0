// The command line's own state and the routines its modules share: the task
// work space TWS, the cache of request-block buffers, the per-task words it
// keeps in the TCB, the error step and the server session.
//
// TWS (the task work space behind the TCB; the task context points at it).
// Offsets are those of the command line's 32-bit layout, which the
// argument parser of the change-file library relies on (it reads the
// server type at byte 29):
//     0 show_help i16          4 rbapi_handle {rbh u32, rbx u32}
//    12 fatal_error i16       14 disp_pos u16       16 cfg_open i16
//    18 cfg_named i16         20 req_opt i16        24 clim_rblks u32
//    28 local_config u8       29 server_type u8     32 req_ids u32[20]
//   112 req_opt2 i16         116 server_flags u32  120 LAST_RBAPI_RC i16
//   122 session_target[64]   186 session_server[64]
//   250 disp_area[2048]     2298 help_msg u16     2300 cfg_handle u32
//  2304 cfg_path[256]       2560 server_opts u32  2564 cm_request u32
//  2568 the cache's address (see clim_rblks)
//  2576 cb_args (the parse result for callbacks)  3248 end
// clim_rblks keeps its 4-byte slot so that the fields behind it stay where
// the layout puts them; it is 1 once the cache exists, whose address (an
// 8-byte pointer on this system) lives in the reserved tail.
//
// Invariants:
//  1. rbapi_handle.rbh is non-zero exactly while a server session is open.
//  2. The user password and the target password are in the TCB only (the
//     command line's words, target_pwd); they leave the process only inside
//     the PW block, which is cleared once it is answered.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "mora/co/task.h"
#include "mora/uc/uc_args.h"

struct RBAPI_HANDLE {
  uint32_t rbh;
  uint32_t rbx;
};

struct ClimRblks;

struct TWS {
  int16_t show_help;
  RBAPI_HANDLE rbapi_handle;
  int16_t fatal_error;
  uint16_t disp_pos;
  int16_t cfg_open;
  int16_t cfg_named;
  int16_t req_opt;
  uint32_t clim_rblks;
  uint8_t local_config;
  uint8_t server_type;
  uint32_t req_ids[20];
  int16_t req_opt2;
  uint32_t server_flags;
  int16_t LAST_RBAPI_RC;
  char session_target[64];
  char session_server[64];
  char disp_area[2048];
  uint16_t help_msg;
  uint32_t cfg_handle;
  char cfg_path[256];
  uint32_t server_opts;
  uint32_t cm_request;
  ClimRblks* rblks;
  // The parse result of the running command, for the callbacks that a
  // library calls back into it (null outside such a command).
  const parsed_args* cb_args;
  uint8_t reserved[3248 - 2584];
};
static_assert(offsetof(TWS, rbapi_handle) == 4 && offsetof(TWS, clim_rblks) == 24 &&
              offsetof(TWS, local_config) == 28 && offsetof(TWS, server_type) == 29 &&
              offsetof(TWS, req_ids) == 32 && offsetof(TWS, req_opt2) == 112 && offsetof(TWS, server_flags) == 116 &&
              offsetof(TWS, LAST_RBAPI_RC) == 120 && offsetof(TWS, session_target) == 122 &&
              offsetof(TWS, session_server) == 186 && offsetof(TWS, disp_area) == 250 &&
              offsetof(TWS, help_msg) == 2298 && offsetof(TWS, cfg_handle) == 2300 &&
              offsetof(TWS, cfg_path) == 2304 && offsetof(TWS, server_opts) == 2560 &&
              offsetof(TWS, cm_request) == 2564 && offsetof(TWS, rblks) == 2568 &&
              offsetof(TWS, cb_args) == 2576);
inline constexpr uint32_t kTwsRequired = 3248;
static_assert(sizeof(TWS) == kTwsRequired);

inline TWS* tws_of(CO_CTX ctx) { return static_cast<TWS*>(ctx); }

// The command line's words in the TCB's subsystem area.
struct CL_TCB_WORDS {
  uint16_t interactive;   // 1 while the interactive session runs
  uint16_t input_lock;    // console input lock (the windowed program's)
  uint16_t front16;       // the front end's four words, cleared at start
  uint16_t pad;
  uint32_t front32[3];
  uint32_t dispatch_word; // cleared before each command
  // The user password: beside, not inside, the TCB's user field, which
  // other libraries of the task (the local server among them) rewrite whole.
  char user_pwd[16];
};
static_assert(sizeof(CL_TCB_WORDS) <= sizeof(TCB::subsys_work));
inline CL_TCB_WORDS* cl_words(CO_CTX ctx) { return reinterpret_cast<CL_TCB_WORDS*>(co_tcb(ctx)->subsys_work); }

// The TCB's user id and password fields.
inline constexpr size_t kIdLen = 16;
inline char* tcb_user_id(CO_CTX ctx) { return co_tcb(ctx)->user; }
inline char* tcb_user_pwd(CO_CTX ctx) { return cl_words(ctx)->user_pwd; }
inline char* tcb_target_pwd(CO_CTX ctx) { return co_tcb(ctx)->target_pwd; }
// Wipes both passwords (end of task).
void clim_clear_passwords(CO_CTX ctx);
// Clears a secret so that the clearing is not optimised away.
void clim_wipe(void* secret, size_t n);

// Trace component of the library build.
inline constexpr uint16_t kClTrc = 1;
#define CL_TRC(ctx, level, fn, ...) co_trc2((ctx), (level), kClTrc, (fn), __VA_ARGS__)

// ---- request-block buffers --------------------------------------------------
inline constexpr uint16_t kOnLen = 564, kOfLen = 28, kDtLen = 40, kPwLen = 132;

enum class Rblk : int {
  qc, sr, qe_req, qe_subreq, qe_tc, ae_tc, le_tcfp, le_tc, qe_thw, rt, qe_prm, de, qe_tg, le_tg, ae_tg, ac, dc, lc,
  cf, qe_cfg, ae_cfg, tr, ql, dq, mq, mc, le_cms, qe_tgs, hl, gg, le_rhqe, le_reqs, le_sub_reqs, le_srv_reqs,
  le_trg_reqs, ae_udef, qe_udef, qe_aprf, ae_ak, prg, ae_aprf, qe_sht, le_dtg, count
};

struct ClimRblks {
  uint8_t* kind[static_cast<int>(Rblk::count)];
  alignas(8) uint8_t on[kOnLen];
  uint8_t of[kOfLen];
  uint8_t dt[kDtLen];
  uint8_t pw[kPwLen];
  uint8_t saved_start[kOnLen];
};

// Allocates the cache (once per task): 0 or rc 87 (reported).
uint16_t clim_alloc_rblks(CO_CTX ctx);
// The buffer of a kind, allocated on first use; null after rc 87 (reported).
uint8_t* clim_block(CO_CTX ctx, Rblk kind);
// The fixed length of a kind's buffer.
uint16_t clim_block_len(Rblk kind);
// Clears a block to `length` and fills its header: code, length, session.
void clim_fill_header(CO_CTX ctx, uint8_t* block, uint16_t code, uint16_t length);

// ---- return codes ---------------------------------------------------------------
struct ClimErrorEntry {
  uint16_t msg;
  uint16_t show_help;
  uint16_t fatal;
};
inline constexpr int kClimRows = 590;
extern const ClimErrorEntry clim_error_table[kClimRows];
struct RbRcMapEntry {
  uint16_t rb_rc;
  uint16_t cl_rc;
};
inline constexpr int kRbMapRows = 205;
extern const RbRcMapEntry rb_rc_map[kRbMapRows];

// The error step for command-line rc `rc` (1..590): sets show_help and
// fatal_error from its row, writes its message (kind 2) with the inserts of
// `format`, and returns rc.
uint16_t CLIM_ERROR(CO_CTX ctx, uint16_t rc, const char* format = nullptr, ...)
    __attribute__((format(printf, 3, 4)));
// The same row's message to the message log only (through its filter):
// nothing shown, show_help and fatal_error untouched. Returns rc.
uint16_t clim_log_only(CO_CTX ctx, uint16_t rc, const char* format = nullptr, ...)
    __attribute__((format(printf, 3, 4)));
// The command-line rc and message of a request-block return code; `insert`,
// when given, is the name the refused block was about (the target of
// "KVXCL129E: %1$s is not a target ..."), else the message has none.
uint16_t handle_rbapi_rc(CO_CTX ctx, uint16_t rb_rc, int16_t* matched, const char* insert = nullptr);
uint16_t handle_uc_rc(CO_CTX ctx, uint16_t uc_rc, uint16_t fallback_rc, const char* insert);
uint16_t handle_parser_rc(CO_CTX ctx, uint16_t parser_rc, const parsed_args* args, int16_t* matched);

// ---- session --------------------------------------------------------------------------
void issue_rbapi(CO_CTX ctx, void* block);
uint16_t conn_to_svr(CO_CTX ctx, parsed_args* args, uint16_t expected_rc, uint16_t use_default, uint16_t announce);
uint16_t conn_default_svr(CO_CTX ctx, RBAPI_HANDLE* handle, char* asked_name, char* server_name, char* target_name,
                          uint32_t* flags, uint16_t expected_rc, uint16_t announce, char* user_marker,
                          char* target_marker);
uint16_t check_pwd(CO_CTX ctx, const char* user_marker, const char* target_marker, uint16_t announce,
                   const char* server_name);
uint16_t mrx_disc_svr(CO_CTX ctx);
void display_correl(CO_CTX ctx, const void* sr_block);
// The end of a request submitted in `sr_block` and answered `rb_rc`: a code
// other than 0 and the two answers that take the request with a warning is
// a refusal (its message, no request id). A taken request shows its id
// (unless `show_id` is false), then its warning: 333 (KVXCLB05W) when the
// request handler does not run, 519 (KVXCLD48W) when the scheduler does
// not; 0 without one.
uint16_t clim_submitted(CO_CTX ctx, const void* sr_block, uint16_t rb_rc, bool show_id = true);
void get_del_confirm(CO_CTX ctx, uint16_t prompt_msg, const char* insert, const char* force, uint16_t* answer);
// The server type that the third byte of an ON reply's flag word gives.
uint8_t server_type_of_flags(uint32_t flags);
// The server type of a session chosen by the name `asked` whose ON answer
// carried `flags`: 7 for "MYSELF" (the local server of a disconnected
// mobile client), else by the flags. The one rule of the command line.
uint8_t clim_server_type(const char* asked, uint32_t flags);
// What the answer to an ON hands back.
struct ClimOnReply {
  RBAPI_HANDLE handle{};
  char user_marker[17] = {};
  char target_marker[17] = {};
  std::string target, server;
  uint32_t flags = 0, options = 0;
};
// Sends an ON for `server` (the logon user): the server's code; on 0
// `reply` holds the answer.
uint16_t clim_start_api(CO_CTX ctx, const char* server, ClimOnReply* reply);
// Makes the answered session the task's own.
void clim_adopt_session(CO_CTX ctx, const ClimOnReply& reply);

// ---- logon and the configuration record -----------------------------------------
inline constexpr uint16_t kCfgMissing = 12, kCfgError = 41, kCfgShort = 286;
inline constexpr size_t kCfgRecordLen = 65;
uint16_t parse_usr_pwd(CO_CTX ctx, parsed_args* args, int argc, char** argv, const option_table* options);
uint16_t fetch_userid(CO_CTX ctx, parsed_args* args);
uint16_t get_usr_pwd(CO_CTX ctx, char* user, char* password);
// Asks for a password (6 to 8 characters, no echo) with the text of message
// `prompt_msg`: at the program's console, else on standard input through
// the reader of the interactive session. Empty when the input has ended.
void clim_prompt_password(CO_CTX ctx, uint16_t prompt_msg, char* password_out);
uint16_t fetch_pwd(CO_CTX ctx);
uint16_t open_config(CO_CTX ctx, uint16_t for_reading);
uint16_t close_config(CO_CTX ctx);
uint16_t read_config(CO_CTX ctx, char* name, uint8_t* type);
uint16_t write_config(CO_CTX ctx, const char* name, uint8_t type);
// The options -U and -P that every command takes.
extern const option_table clim_usr_pwd_options[];

// ---- front end and dispatch --------------------------------------------------------
struct CO_TASK_ENTRY;
// The command line's task function (the task tables of kvxqlon and qlon).
uint16_t mrxcl(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
uint16_t ui_clim(CO_CTX ctx, int argc, char** argv);
uint16_t parse_command(CO_CTX ctx, int argc, char** argv);
uint16_t search_table(CO_CTX ctx, char* keyword, const void* table, uint16_t row_length, int16_t* index);
uint16_t mrx_qlon_sess(CO_CTX ctx);
// One command of an interactive form (the session on standard input, the
// console): the per-command words reset, parse_command, what the command
// left for its display and help cleared.
void clim_session_command(CO_CTX ctx, int argc, char** argv);

using CLIM_HANDLER = uint16_t (*)(CO_CTX ctx, int argc, char** argv);
struct CommandTableEntry {
  const char* word;
  uint32_t barred[5];   // server types 1, 2, 5, 4, 7
  uint16_t help[6];     // any other type, then 1, 2, 5, 4, 7
  CLIM_HANDLER handler;
};
inline constexpr int kCommandRows = 90;
extern const CommandTableEntry clim_command_table[kCommandRows + 1];

// Whether the session's server offers a word: 0, 65 (barred) or 565
// (barred on a disconnected mobile client). `mobile`: the mobile-mode byte;
// `for_help`: HELP counts the type-7 flag whatever that byte.
uint16_t clim_gate_rc(const CommandTableEntry& row, uint8_t type, uint8_t mobile, bool for_help);

// The text of an argument for the trace: a password option's value masked.
// `mask_next` carries "the next word is a password option's value".
const char* clim_traced_arg(const char* command, const char* arg, bool& mask_next);

// The handlers of the words whose commands are built.
uint16_t cfp_rentg(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_deltg(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_addtg(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_addgp(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_delgp(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_addpm(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_delpm(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updtg(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updbs(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_lsbs(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_lstg(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_stattg(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_bld(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_unbld(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_lscf(CO_CTX ctx, int argc, char** argv);
// Whether an option tag may carry a password (-P of every command, -X of
// ADDTG and UPDTG, -I of ADDUSR, -N of UPDPWD): such values are never
// traced or shown.
bool clim_is_password_tag(const char* tag);
// The mobile-mode byte of the base configuration (CO_MOBILE_FULLY_DISC
// and CO_MOBILE_DISC on a disconnected mobile client, 0 elsewhere).
uint8_t clim_mobile_mode(CO_CTX ctx);

// Authorization profiles, users, passwords and access keys.
uint16_t cfp_addprf(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updprf(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_delprf(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_lsprf(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_addusr(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updusr(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_delusr(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_lsusr(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updpwd(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_lsak(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updak(CO_CTX ctx, int argc, char** argv);
// The group listing.
uint16_t cfp_lsgp(CO_CTX ctx, int argc, char** argv);

// Import, export and reset.
uint16_t cfp_imp(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_exp(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_reset(CO_CTX ctx, int argc, char** argv);
// The catalog commands and the catalog listing.
uint16_t cfp_cat(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_uncat(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_upd(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_ls(CO_CTX ctx, int argc, char** argv);
// The request listing and the commands on a request.
uint16_t cfp_lsrq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_hldrq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_relrq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_delrq(CO_CTX ctx, int argc, char** argv);
// The purge, restart and update of a request.
uint16_t cfp_eraserq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_rstrq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_updrq(CO_CTX ctx, int argc, char** argv);
// The transmission queues, transmission and target holds, the server on
// this machine, tracing and the server's message log.
uint16_t cfp_lsq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_stat(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_prgq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_hldq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_relq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_prtyq(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_hldc(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_relc(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_hldtg(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_reltg(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_start(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_stop(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_rld(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_date(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_tron(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_troff(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_trace(CO_CTX ctx, int argc, char** argv);
uint16_t cfp_log(CO_CTX ctx, int argc, char** argv);
inline constexpr size_t kClimOutputMax = 4096;  // the output buffer of clim_printf and console_write
// Writes formatted text (at most 4095 bytes) to the command's console
// output: the console of the windowed program, else the output file of the
// command-line library's task, else standard output.
void clim_printf(CO_CTX ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a counted text (at most 4095 bytes), unformatted.
void console_write(CO_CTX ctx, const char* text, size_t length);

// ---- the console of the windowed program ---------------------------------------------
// qlon registers its console before its task runs; the library build has
// none (its output goes into the caller's file, its questions read standard
// input). With a console, ui_clim opens it before the logon, so that the
// questions of the logon are asked there, logs on (clim_console_logon)
// before the first prompt, and runs it instead of one command; every
// message the task shows (kinds 1 and 2), clim_printf and console_write go
// into it, and the questions and the commands are read from it.
struct ClimConsole {
  // Opens the console: 0, or the rc the task ends with.
  uint16_t (*open)(CO_CTX ctx);
  // The logon has taken its options: their secrets leave the argument
  // vectors (the task's and the process's).
  void (*args_taken)(int argc, char** argv);
  // Runs the interactive session at the console until it ends, which ends
  // the task and the process.
  uint16_t (*run)(CO_CTX ctx);
  // Text at the console's cursor.
  void (*write)(const char* text, size_t length);
  // A typed line into `buffer` (`size` bytes, zero-ended), shown as typed
  // or hidden: false when the console has gone.
  bool (*read_line)(char* buffer, size_t size, bool echo);
  // A command line typed behind `prompt`, the session's earlier ones to
  // recall: false at the end of the console's input.
  bool (*read_command)(const char* prompt, std::string& line);
};
void clim_set_console(const ClimConsole* console);
const ClimConsole* clim_console();
// The interactive forms keep the session that saved_start opens across
// commands; the end of the keeping closes it ('OF'): mrx_disc_svr's rc.
void clim_keep_session(CO_CTX ctx);
uint16_t clim_end_kept_session(CO_CTX ctx);
// The console's logon before its first prompt: the session with the server,
// its passwords proven; a wrong user password is asked for again, up to the
// base configuration's MAX ATTEMPTS tries in all. 0 or the refusal's rc
// (its messages shown).
uint16_t clim_console_logon(CO_CTX ctx, parsed_args* args);
