// The CID drivers kvxcidi (install), kvxcidr (remove), kvxcida (accept)
// and kvxcidu (uninstall): their work area and the routines all four
// share. A CID change file carries installation programs instead of
// objects; the drivers run them, each possibly across reboots, and map
// their 16-bit return codes to a driver state, a recall action and a CM
// result.
//
// Return code of a CID program (our convention, README.md): before each
// program the driver removes the file "cidrc" of its work area and names it
// in the environment variable KVX_CID_RC; the program writes its code there
// as four hexadecimal digits. The outside program cidgetrc turns that file
// into "cidres.dat" (retrieval status, code), which KeepCidCode reads.
//
//   high byte 0xFF  stage done, call again after a reboot with the low byte
//                   as REMOTE_INSTALL_STATE
//   high byte 0xFE  done, the machine must be rebooted
//   other           looked up by cid_set_status
//
// Driver slot: dsst, dsact, then the CID words (rrs.h); words 0..4 hold the
// last code of the install, backup, remove, accept and uninstall program,
// 5..12 those of maintenance programs 1..8, 13 how many maintenance
// programs were started. Every state change is saved before the next step,
// so a driver killed between two steps resumes at the saved step with the
// saved words.
//
// Install driver states (kvxcidi, cid_install.cpp):
//
//   DST_STARTED ──pre-install script, control files──▶ DST_CID_MAINTENANCE
//   DST_CID_MAINTENANCE ──programs; one asked for a reboot──▶ itself / DRA_BOOT_NOW_RECALL
//                       ──all done──▶ DST_CID_BACKUP
//   DST_CID_BACKUP ──0xFF──▶ itself / DRA_BOOT_RECALL; 0xFE──▶ DST_CID_PROGRAM / DRA_BOOT_RECALL
//                  ──done──▶ DST_CID_PROGRAM
//   DST_CID_PROGRAM ──0xFF──▶ itself / DRA_BOOT_RECALL
//                   ──0xFE, post-install script──▶ DST_COMPLETE_OK / DRA_BOOT_RECALL
//                   ──0, post-install script──▶ DST_COMPLETE_OK
//   DST_COMPLETE_OK, DST_COMPLETE_ERR ──response files removed──▶ same / DRA_NONE, end
//   any failure ──▶ DST_COMPLETE_ERR; any other state ──▶ DST_COMPLETE_ERR / DRA_NONE
//
// Remove, accept and uninstall (cid_finish.cpp): DST_STARTED ──pre-script──▶
// DST_CID_PROGRAM ──program, post-script──▶ DST_COMPLETE_OK with DRA_NONE or
// DRA_BOOT_ONLY, or DST_CID_PROGRAM / DRA_BOOT_RECALL (not accept).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/cmdp.h"
#include "agent/rrs.h"
#include "mora/cc/cc_cid.h"
#include "mora/cc/cc_handle.h"
#include "mora/co/textread.h"
#include "mora/co/token.h"

inline constexpr uint32_t CID_TWS_SIZE = 65536;

// Driver states of the CID drivers.
inline constexpr uint16_t DST_CID_MAINTENANCE = 1001;
inline constexpr uint16_t DST_CID_BACKUP = 1002;
inline constexpr uint16_t DST_CID_PROGRAM = 1003;

// CID words of the driver slot.
inline constexpr int CID_WORD_INSTALL = 0;
inline constexpr int CID_WORD_BACKUP = 1;
inline constexpr int CID_WORD_REMOVE = 2;
inline constexpr int CID_WORD_ACCEPT = 3;
inline constexpr int CID_WORD_UNINSTALL = 4;
inline constexpr int CID_WORD_MAINT = 5;
inline constexpr int CID_WORD_STARTED = 13;
inline constexpr int CID_WORDS = 14;

// Results of cid_run_pgrm besides the CID return code.
inline constexpr uint16_t CID_RC_DIRECTORY = 296;
// Retrieval statuses of "cidres.dat".
inline constexpr uint16_t CID_GOT_CODE = 0;
inline constexpr uint16_t CID_NO_CODE = 2;
inline constexpr uint16_t CID_BAD_CODE = 13;

inline constexpr size_t CID_CMD_MAX = 256;   // characters of a command line
inline constexpr size_t CID_VALUE_MAX = 50;  // bytes of a token value
inline constexpr uint16_t CID_LINE_BUFFER = 8192;
inline constexpr uint16_t CID_RSPFILES = 9;
inline constexpr uint16_t CID_ALTER_SERVICE = 48;  // alter_active: into the service area

// Where the install part of the request data and the install report start
// in a send-and-install request, and fields of them.
inline constexpr size_t CID_SND_REQDATA_AT = 2532;
inline constexpr size_t CID_SND_REPORT_AT = 16;
inline constexpr size_t CID_REMOVABILITY_AT = 462;
inline constexpr size_t CID_ALTER_ACTIVE_AT = 468;
inline constexpr size_t CID_INSTALL_EXIT_AT = 492;

struct CID_TWS {
  RRS rrs;
  char status_path[256];
  DRIVER_SLOT* slot;
  CM_RESULT* result;        // the CM result of the request part the driver works for
  uint32_t* script_exit;    // where script exit codes go
  uint32_t scratch_exit;    // for scripts whose exit code is not reported
  // kvxcidi
  uint8_t* request_part;    // the install request data
  CO_TOKEN_LIST* tokens;    // CM_TOKENS_SIZE bytes
  uint16_t added_tokens;
  cfhandle cf;
  CID_UNPK_HEADER unpk;
  CID_PROFILE prof;
  CID_RSP_HEADER rsp;
  // kvxcidr, kvxcida, kvxcidu
  char line_buffer[CID_LINE_BUFFER];
  S_READ_INFO reader;
  char ctl_path[256];
  char pre_script[CM_DSECT_FIELD];
  char post_script[CM_DSECT_FIELD];
  CID_PROG prog;
  CM_RESULT saved;  // the CM result of the request a remove or accept runs inside
};
static_assert(sizeof(CID_TWS) <= CID_TWS_SIZE);

inline CID_TWS* cid(CO_CTX ctx) { return static_cast<CID_TWS*>(ctx); }

struct CO_TASK_ENTRY;

// The drivers' functions share their names with the other drivers' (as
// initialize_drv): the CID drivers keep theirs in a namespace of their own.
namespace kvxcid {

// ---- cid_run.cpp: what all four drivers share -----------------------------
// Runs one program (see the file comment) and records its outcome in the
// slot and the CM result: 0 (done, slot `step`/DRA_CALL_AGAIN), a code of
// high byte 0xFF or 0xFE (recall or reboot, slot `step`/DRA_CALL_AGAIN), or
// a failure: any other non-zero value with the slot DST_COMPLETE_ERR/DRA_NONE.
uint16_t cid_run_pgrm(CO_CTX ctx, RRS* rrs, CM_RESULT* result, DRIVER_SLOT* slot, const CID_PROG& prog,
                      uint16_t previous, uint16_t step);
// Runs the argument vector and fetches the program's code: the retrieval
// status in *exec_result, the CID return code as the result.
uint16_t cid_system(CO_CTX ctx, const std::vector<std::string>& argv, const std::string& shown,
                    uint16_t* exec_result);
// Reads the code of the program that ran last through cidgetrc: the
// retrieval status (2 when cidgetrc or its result file fails), the code in
// *code (0 for what the file lacks).
uint16_t KeepCidCode(CO_CTX ctx, uint16_t* code);
// 0 when `code` means success; 1 with the CM result set otherwise.
uint16_t cid_set_status(CO_CTX ctx, CM_RESULT* result, uint16_t code);
// Sets the value of token `name` (cut to 50 bytes, unterminated when it
// fills them), adding the definition in its sorted place when the list
// lacks it (*added counts those).
void cid_add_def_token(CO_CTX ctx, CO_TOKEN_LIST* tokens, const char* name, const char* value, uint16_t* added);
// The hook through which a driver completes a script command: the CID
// drivers leave it as it is.
void build_script_cmd(CO_CTX ctx, const char* command);
// A program record from one with a response file.
CID_PROG cid_prog_of(const CID_PROG_RSP& p);
void cid_set_state(CO_CTX ctx, uint16_t state, uint16_t action);
void cid_save(CO_CTX ctx);

// ---- cid_install.cpp ------------------------------------------------------
uint16_t mroei(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);

// ---- cid_finish.cpp -------------------------------------------------------
uint16_t mroer(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
uint16_t mroea(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
uint16_t mroeu(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);

}  // namespace kvxcid
