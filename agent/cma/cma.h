// The accept driver kvxcma: its work area and functions. The
// change-management process starts it for one change file of an accept
// request, or within an install that is accepted at once or whose partial
// backups go, with the path of "rrstatus"; everything goes back through
// the request status record.
//
// Driver slot: DST_STARTED on entry, then DST_COMPLETE_OK or
// DST_COMPLETE_ERR, always with DRA_NONE (an accept is never recalled),
// saved once at the end. Killed while it works, it is started again in
// DST_STARTED and deletes what is left: the copies go before the
// post-accept script runs, and a deleted copy stays deleted.
//
// The window form of the program-start skeleton starts it (kvxcma.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/cmdp.h"
#include "agent/rrs.h"
#include "mora/co/textread.h"

inline constexpr uint32_t CMA_TWS_SIZE = 65536;
inline constexpr uint16_t CMA_LINE_BUFFER = 8192;
inline constexpr size_t CMA_COMMAND_BUFFER = 768;
inline constexpr size_t CMA_EXIT_AT = 468;  // script exit code in the accept report

struct CMA_TWS {
  char line_buffer[CMA_LINE_BUFFER];
  RRS rrs;
  char status_path[256];
  const char* backup_subdir;
  const char* service_subdir;  // null: none
  const char* work_area;
  CM_RESULT* result;
  DRIVER_SLOT* slot;
  CM_RESULT saved;  // the install's CM result, put back after an accept within it
  char pre_accept[CM_DSECT_FIELD];
  char post_accept[CM_DSECT_FIELD];
  S_READ_INFO reader;
  char bcf_path[256];
  uint32_t scratch_exit;
};
static_assert(sizeof(CMA_TWS) <= CMA_TWS_SIZE);

inline CMA_TWS* cma(CO_CTX ctx) { return static_cast<CMA_TWS*>(ctx); }

struct CO_TASK_ENTRY;

// The driver's functions share their names with the other drivers' (as
// initialize_drv): each driver keeps them in a namespace of its own.
namespace kvxcma {

uint16_t mrxca(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
// 0; 4003 (the status file not loaded: nothing is written); 4015
// ("backup.ctl" ends early inside an install); 4001 or the error of
// cm_open_at_dsect otherwise. The control file is closed on every path.
uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv, S_READ_INFO* reader);
// 0, or the failing step's result (a script's, or 4001 for the copies).
uint16_t accept_changes(CO_CTX ctx);
// The script's arguments: "ACCEPT" or "INSTALL", the backup subdirectory,
// the service subdirectory or "NUL".
std::vector<std::string> build_script_args(CO_CTX ctx);

}  // namespace kvxcma
