// The uninstall driver kvxcmu: its work area and functions. The
// change-management process starts it for one uninstall control file of an
// uninstall request, with the path of "rrstatus"; everything goes back
// through the request status record.
//
// Driver slot: DST_STARTED on entry, then DST_COMPLETE_OK or
// DST_COMPLETE_ERR, always with DRA_NONE, saved once at the end; a slot in
// another state is saved unchanged. Killed while it works, it is started
// again in DST_STARTED and does the whole uninstall again: a deleted
// object is gone already, "activate.ctl" gets its delete entries appended
// again (an activation deletes a gone object harmlessly), the copies go
// before the post-uninstall script runs.
//
// Mode, from `drv_action`:
//   "DELETE_SERVICE"   1  clear the service subdirectory but "activate.ctl"
//   "RESTORE_SERVICE"  2  delete entries into "activate.ctl" for the activation
//   "RESTORE_ACTIVE"   3  delete the objects now
//   any other          4  clear the service subdirectory, then as 3
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "agent/cmdp.h"
#include "agent/rrs.h"
#include "mora/co/textread.h"

inline constexpr uint32_t CMU_TWS_SIZE = 65536;
inline constexpr uint16_t CMU_LINE_BUFFER = 8192;
inline constexpr size_t CMU_COMMAND_BUFFER = 1024;
inline constexpr size_t CMU_EXIT_AT = 12;  // script exit code in the uninstall report

inline constexpr uint16_t CMU_DELETE_SERVICE = 1;
inline constexpr uint16_t CMU_RESTORE_SERVICE = 2;
inline constexpr uint16_t CMU_RESTORE_ACTIVE = 3;
inline constexpr uint16_t CMU_DELSERV_RESTACT = 4;

struct CMU_TWS {
  char line_buffer[CMU_LINE_BUFFER];
  RRS rrs;
  char status_path[256];
  uint16_t mode;
  char pre_uninstall[CM_DSECT_FIELD];
  char post_uninstall[CM_DSECT_FIELD];
  char pre_activate[CM_DSECT_FIELD];
  char ucf_dir[256];  // the directory of the uninstall control file
  S_READ_INFO reader;
  DRIVER_SLOT* slot;
  CM_RESULT* result;
};
static_assert(sizeof(CMU_TWS) <= CMU_TWS_SIZE);

inline CMU_TWS* cmu(CO_CTX ctx) { return static_cast<CMU_TWS*>(ctx); }

struct CO_TASK_ENTRY;

// The driver's functions share their names with the other drivers' (as
// initialize_drv): each driver keeps them in a namespace of its own.
namespace kvxcmu {

uint16_t mrxcu(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
// 0 with the uninstall control file open behind its fourth driver line;
// 4003 (the status file not loaded: nothing is written), or 4001 and the
// error of cm_open_at_dsect.
uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv, S_READ_INFO* reader);
uint16_t uninstall(CO_CTX ctx, S_READ_INFO* reader);
// The arguments every uninstall script gets behind its own: the action
// word, the backup subdirectory and the service subdirectory.
std::vector<std::string> build_script_args(CO_CTX ctx);

}  // namespace kvxcmu
