// The change-management process kvxcmps: its task work area, the
// disconnected-request status record DRS, the request table DCRP and the
// functions of its start-up, session loop, request manager and reports.
//
// One task ("kvxcmps"), one thread. The task context points at the task
// work area DACA_TWS, cleared by every initialize_daca. What must outlive a
// re-initialisation (the queue handles and the current table row) is kept
// per task outside it (cmps_keep).
//
// Request block in daca_req as the session receives it (offsets in the
// block; every field of the answer is read through the byte layer and the
// request length is checked against the block before use):
//   0 'RR'  2 length  8 session handle  27 0  28 wait seconds u32
//   32 togen (token u16, 2 reserved, generation u32)  40 request length u16
//   44 the request record (CMPS_RQ_* offsets below)
// The report block that goes back ('PR') holds the record at 28 instead.
//
// Process states: starting -> initialising (initialize_daca) -> in session
// (mobc_session) -> released (shutdown_daca) -> initialising again, until a
// stop condition (see mrxcm in cmps_start.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

#include "agent/cmdp.h"
#include "agent/rrs.h"
#include "mora/co/secq.h"
#include "mora/co/task.h"
#include "mora/co/token.h"
#include "mora/rs/rs.h"

struct CO_TASK_ENTRY;

inline constexpr uint32_t DACA_TWS_SIZE = 17876;
inline constexpr uint16_t DACA_BLOCK_LEN = 29696;
// The request buffers are as long as the longest queue record: the vector
// walkers of the user exits and report services stop at that bound, never
// inside a shorter buffer.
inline constexpr uint32_t DACA_BUFFER_SIZE = 65536;

// Results that cross the functions of the process.
inline constexpr uint16_t CMPS_END = 4;               // end the program normally
inline constexpr uint16_t CMPS_FAILED = 4006;         // request failed; the report says why
inline constexpr uint16_t CMPS_TWS_SMALL = 4018;
inline constexpr uint16_t CMPS_REG_KEY = 8195;        // registry key not available
inline constexpr uint16_t CMPS_XPORT_FAIL = 0x3005;
inline constexpr uint16_t CMPS_NAME_MISMATCH = 0x3072;
inline constexpr uint16_t CMPS_SESSION_END = 0x3092;
inline constexpr uint16_t CMPS_REFUSED = 0x3093;
inline constexpr uint16_t CMPS_RESTART = 0x3142;
inline constexpr uint16_t CMPS_RESTART_DACA = 0x3167;
inline constexpr uint16_t CMPS_RESTART_AGENT = 0x3171;
inline constexpr uint16_t CMPS_BAD_BLOCK = 0x3105;    // a request block that its length cannot hold

// Request record offsets.
inline constexpr size_t CMPS_RQ_REQID = 56;
inline constexpr size_t CMPS_RQ_SUBREQ = 144;
inline constexpr size_t CMPS_RQ_TAIL = 160;
inline constexpr size_t CMPS_RQ_DUE = 176;
inline constexpr size_t CMPS_RQ_EXPIRY = 184;
inline constexpr size_t CMPS_RQ_SEQNO = 388;
inline constexpr size_t CMPS_RQ_DID = 392;
inline constexpr size_t CMPS_RQ_DATE = 396;
inline constexpr size_t CMPS_RQ_TIME = 400;
inline constexpr size_t CMPS_RQ_UNSOL = 408;
inline constexpr size_t CMPS_RQ_CATEGORY = 412;
inline constexpr size_t CMPS_RQ_TYPE = 414;
inline constexpr size_t CMPS_RQ_FLAGS = 416;
inline constexpr size_t CMPS_RQ_ORIGINATOR = 420;
inline constexpr size_t CMPS_RQ_DEST = 548;
inline constexpr size_t CMPS_RQ_DATA = 1920;
inline constexpr size_t CMPS_RQ_DATA_LEN = 3072;
inline constexpr size_t CMPS_RQ_RPT_WORD = 4954;
inline constexpr size_t CMPS_RQ_DISC_MODE = 4958;
// The shortest request record: every field above lies inside it.
inline constexpr size_t CMPS_RQ_MIN = 4960;

// Block offsets.
inline constexpr size_t CMPS_BLK_WAIT = 28;
inline constexpr size_t CMPS_BLK_TOGEN = 32;
inline constexpr size_t CMPS_BLK_REQLEN = 40;
inline constexpr size_t CMPS_BLK_REQ = 44;
inline constexpr size_t CMPS_RPT_REQ = 28;  // the record in a report block

inline constexpr uint32_t CMPS_DISCONNECTED = 0x1000;  // request flag of a running disconnected request
inline constexpr uint16_t CMPS_CLI_GENERATED = 4;      // bit of the disconnected-mode word

// Request types of the session.
inline constexpr uint16_t OPEN_CONN_WIN_REQ = 74;
inline constexpr uint16_t CLOSE_CONN_WIN_REQ = 75;

// The disconnected-request status record: the file "drsstat" is exactly it.
#pragma pack(push, 2)
struct DRS {
  uint16_t token;
  uint8_t reserved[2];
  uint32_t generation;  // 0: no request recorded
};
#pragma pack(pop)
static_assert(sizeof(DRS) == 8 && offsetof(DRS, generation) == 4);

// Task work area. startapi is the RB_START_API block (mora/rb/rb_api.h
// offsets): its target field holds the agent's own name until
// locate_server, then the name the server gives; its handle is the session.
struct DACA_TWS {
  uint8_t* daca_req;
  uint8_t* daca_work;
  RRS rrs;
  uint8_t startapi[564];
  CO_TOKEN_LIST* tokens;
  uint8_t* hwp_list;
  char base_path[256];
  char service_path[256];
  char backup_path[256];
  char work_path[256];
  char ucf_path[256];
  char vector_file[256];
  char drs_path[256];
  CM_PROCESS process;  // rrs_path, drvlog_path, request_out and &rrs for the driver call
  uint8_t target_os;
  RS_HANDLE rs_ws;
  DRS drs;
  uint32_t chkp_deadline;  // the next transfer checkpoint is due after this calendar second
  uint32_t n_checkpoints;  // transfer checkpoints saved since the work area was set up
};
static_assert(sizeof(DACA_TWS) <= DACA_TWS_SIZE);

inline DACA_TWS* daca(CO_CTX ctx) { return static_cast<DACA_TWS*>(ctx); }

// ---- The request table -------------------------------------------------------
using CM_REPORT_INIT = void (*)(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
using CM_PROCESSOR = uint16_t (*)(CO_CTX ctx);

struct DCRP_ROW {
  uint16_t reqtype;
  uint16_t rpttype;
  uint16_t majst;
  uint16_t msg_new;
  uint16_t msg_ok;
  uint16_t msg_fail;
  CM_REPORT_INIT init_report;
  CM_PROCESSOR processor;
  int16_t name_offset;  // of the change file's global name in the record; -1: none
};
inline constexpr int DCRP_ROWS = 13;
extern const DCRP_ROW DCRP[DCRP_ROWS];

// What survives initialize_daca: queue handles and the current row.
struct CMPS_KEEP {
  CO_QUEUE_REC* crq = nullptr;
  CO_QUEUE_REC* cdrq = nullptr;
  const DCRP_ROW* row = nullptr;
  // Set while a queued request's report is queued: its RRS stays in
  // progress until its queue entry is deleted.
  bool defer_clear = false;
  // A session on the local road: the server runs in this installation and
  // its answers carry no connection handle, so the session handle alone
  // says that the session is open.
  bool local_session = false;
};
CMPS_KEEP& cmps_keep(CO_CTX ctx);

// ---- Start-up and shutdown (cmps_start.cpp) ----------------------------------
uint16_t mrxcm(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
uint16_t initialize_daca(CO_CTX ctx, uint16_t start_mode, uint16_t previous, uint16_t* first_time);
uint16_t locate_server(CO_CTX ctx, const char* server, uint16_t start_mode);
uint16_t shutdown_daca(CO_CTX ctx, uint16_t reason);
void cp_exit(CO_CTX ctx, int reason);
// Makes the backup area and its uninstall directory when they are missing:
// an area made or removed while the process runs is there for the next
// request, not only after a restart.
void cmps_make_areas(CO_CTX ctx);
uint16_t cm_load_dis_status(CO_CTX ctx, const char* path, DRS* drs, uint16_t recover);
void cm_save_dis_status(CO_CTX ctx, const char* path, const DRS* drs);
// Ends the process at once after a fatal message: what is needed to resume
// is on disk.
[[noreturn]] void cmps_fatal(CO_CTX ctx);
// The milliseconds between two searches for a server.
uint32_t cmps_retry_ms();

// ---- Session loop (cmps_session.cpp) ----------------------------------------
uint16_t mobc_session(CO_CTX ctx, uint16_t restart);
uint16_t mobc_process_down_req(CO_CTX ctx);
uint16_t mobc_return_crq(CO_CTX ctx);
uint16_t mobc_process_cdrq(CO_CTX ctx);
void mobc_match_dis_req(CO_CTX ctx, uint16_t type, uint16_t* found);
void mobc_init_report(CO_CTX ctx);
// Sends RB_STOP_API for the open session and marks it closed.
void cmps_stop_session(CO_CTX ctx);
// The shutdown signal (signal 2 with value 3 or 4).
bool cmps_shutdown_signalled(CO_CTX ctx);

// ---- Request manager (cmps_request.cpp) --------------------------------------
uint16_t request_manager(CO_CTX ctx);
uint16_t build_tokens(CO_CTX ctx);
uint16_t mobc_build_tokens(CO_CTX ctx);
void add_def_req_toks(CO_CTX ctx);
uint16_t build_target_hwp(CO_CTX ctx);
void cleanup_dirs(CO_CTX ctx);
void del_empty_dirs(CO_CTX ctx, const char* directory, const char* prefix, const char* control_file);
uint16_t del_empty_file(CO_CTX ctx, const char* directory, const char* file);
uint16_t cp_rb_api(CO_CTX ctx, void* block);
// The request record in daca_req and its length (0 when the block's length
// word cannot hold a record: CMPS_RQ_MIN up to the block).
uint8_t* cmps_request(CO_CTX ctx);
uint16_t cmps_request_len(CO_CTX ctx);
const DCRP_ROW* cmps_find_row(uint16_t reqtype);
// The definition of `name` in a list sorted by name, or null.
CO_TOKEN_DEF* cmps_find_token(CO_TOKEN_LIST* list, const char* name);
// Registers the log correlator from the request in daca_req.
void cmps_reg_correl(CO_CTX ctx);
// The session handle's second half: non-zero while a session is open.
bool cmps_session_open(CO_CTX ctx);

// ---- Reports (cmps_report.cpp) -----------------------------------------------
void init_install_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_remove_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_accept_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_uninst_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_activat_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_initiat_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_invntry_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void cf_init_gen_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void cf_init_ftch_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_sndinst_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_sndinit_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
void init_chkcm_rpt(CO_CTX ctx, const uint8_t* reqdata, uint8_t* report);
uint16_t send_report(CO_CTX ctx);
void put_token_defs(CO_CTX ctx);
void remove_token_def(CO_CTX ctx, CO_TOKEN_LIST* list, const char* name);
// FULLY DISCONNECTED of the base configuration.
bool cmps_fully_disconnected(CO_CTX ctx);
// Puts a block on the report queue; a failure ends the process (KVXCM646E).
void cmps_queue_block(CO_CTX ctx, const uint8_t* block, uint16_t length);
// The unsolicited install report ('PR', CMPS_UNSOL_LEN bytes) that records
// a change file on this target, from the request in daca_req: the caller
// puts the change file's global name at record offset 1522. `kind`: the
// inventory's (current or earlier format) or the verification's.
inline constexpr uint16_t CMPS_UNSOL_LEN = 5248;
inline constexpr uint16_t CMPS_UNSOL_INVENTORY = 0;
inline constexpr uint16_t CMPS_UNSOL_EARLIER = 1;
inline constexpr uint16_t CMPS_UNSOL_VERIFY = 2;
inline constexpr uint32_t CMPS_DEFAULT_CF_TYPE = 0x10300000;
void cmps_init_unsol_rpt(CO_CTX ctx, uint8_t* block, uint16_t kind);

// ---- Activation, quiesce and reboot (cmps_activate.cpp) ----------------------
// The ACTIVATE_REQ processor: 0 or 4006; a reboot that happens does not
// return.
uint16_t activate_rp(CO_CTX ctx);
// 1 when the target is quiesced (the script "KVXQUIES.BAT" of the program
// directory ended with 0), else 0. `check_only` runs no script (code 2) and
// fails the report as not quiesced (KVXCM107E, 0838/001A, the code at 8).
uint16_t check_quiesced(CO_CTX ctx, bool check_only, uint8_t* report, uint32_t* code);
// Restarts the machine (co_reboot, at once when quiesced, else delayed).
// Returns 4017 with the report failed only when no restart is under way.
// Callers save the RRS first: the run after the boot resumes from it.
uint16_t chk_and_reboot(CO_CTX ctx, uint8_t* report);
// Queues the reboot-completed report (type 31) unless the agent is fully
// disconnected, and applies it to the local CM status. 0, 4004, or the code
// of rs_open; a failed put ends the process (KVXCM646E).
uint16_t send_reboot_comp_rpt(CO_CTX ctx);

// ---- Resynchronisation of the local records (cmps_resynch.cpp) -----------------
// The target's configuration, parameters and hardware parameters, then its
// CM status records with the catalog entries the local catalog lacks, from
// the server into the agent's own database. 0 or the first error; a record
// larger than the query block or the local record is refused (KVXCM676E,
// 4014).
uint16_t mobc_resynch_dbs(CO_CTX ctx);
// 0, 0x2002 when the server has no configuration record of the target, or
// the error of a query or a local write.
uint16_t mobc_read_config(CO_CTX ctx);
// 0, 4010 when the stop was signalled after a chunk, or the error of a
// query, the local catalog or a local write.
uint16_t mobc_read_cmstat_cat(CO_CTX ctx);
