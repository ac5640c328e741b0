// The remove driver kvxcmr: its work area and the functions of its two
// modules. The change-management process starts it for one change file of
// a remove request, or to back out a failed install, with the path of
// "rrstatus"; everything goes back through the request status record.
//
// Driver slot: DST_STARTED on entry (set by the driver call), then
// DST_COMPLETE_OK or DST_COMPLETE_ERR, always with DRA_NONE, saved once at
// the end. The driver has no state in between: a driver killed while it
// works is started again in DST_STARTED and does the whole removal again,
// which gives the same tree (a restored object is restored again from its
// copy, a deleted one is gone already; copies and the backup control file
// stay until every entry is done).
//
// Remove action (`drv_action`):
//   "DELETE_SERVICE"  1  clear the service subdirectory but "activate.ctl"
//   "RESTORE_SERVICE" 2  restore into the service subdirectory, list every
//                        entry in its "activate.ctl"
//   any other         3  restore into the active area, delete what the
//                        install made unless another change file has it
//
// Modules: cmr_main.cpp (mrxcr, initialize_drv), cmr_remove.cpp
// (remove_changes, restore_active, restore_service).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/cmdp.h"
#include "agent/rrs.h"
#include "mora/co/textread.h"

inline constexpr uint32_t CMR_TWS_SIZE = 65536;
inline constexpr uint16_t CMR_LINE_BUFFER = 8192;
inline constexpr size_t CMR_COMMAND_BUFFER = 1024;
inline constexpr size_t CMR_SCRIPT_LEN = CM_DSECT_FIELD;
inline constexpr size_t CMR_EXIT_AT = 472;  // script exit code in the remove report

inline constexpr uint16_t CMR_DELETE_SERVICE = 1;
inline constexpr uint16_t CMR_RESTORE_SERVICE = 2;
inline constexpr uint16_t CMR_RESTORE_ACTIVE = 3;
inline constexpr size_t CMR_GROUP_MAX = 7;    // the main change file and six corequisites
inline constexpr size_t CMR_GROUP_NAME = 64;  // characters of a dotted name

struct CMR_TWS {
  char line_buffer[CMR_LINE_BUFFER];
  RRS rrs;
  char status_path[256];
  uint16_t action;
  char pre_remove[CMR_SCRIPT_LEN];
  char post_remove[CMR_SCRIPT_LEN];
  char pre_activate[CMR_SCRIPT_LEN];
  char bcf_path[256];
  CM_RESULT saved;  // the install's CM result, put back after a back-out
  uint32_t scratch_exit;
  S_READ_INFO reader;
  DRIVER_SLOT* slot;
  CM_RESULT* result;
  uint32_t* exit_code;  // the report's field for a remove request, else scratch_exit
  char ucf_path[256];   // this change file's uninstall control file, once found
  // The change files of the request that installed this one (lines 6 to
  // 12 of its backup control file), once read: they go back together.
  bool group_read;
  uint16_t n_group;
  char group[CMR_GROUP_MAX][CMR_GROUP_NAME + 1];
};
static_assert(sizeof(CMR_TWS) <= CMR_TWS_SIZE);

inline CMR_TWS* cmr(CO_CTX ctx) { return static_cast<CMR_TWS*>(ctx); }
inline const char* cmr_unless_nul(const char* field) { return std::string_view(field) == "NUL" ? nullptr : field; }

struct CO_TASK_ENTRY;

// The driver's functions share their names with the other drivers' (as
// initialize_drv): each driver keeps them in a namespace of its own.
namespace kvxcmr {

// ---- cmr_main.cpp ----------------------------------------------------------
uint16_t mrxcr(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
// 0 with the backup control file open at its first list entry; 4003 (the
// status file not loaded: nothing is written), 4015 (the driver section is
// short inside an install), or 4001 and the error of cm_open_at_dsect.
uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv, S_READ_INFO* reader);

// ---- cmr_remove.cpp --------------------------------------------------------
uint16_t remove_changes(CO_CTX ctx, S_READ_INFO* reader);
// What a killed restore leaves beside an object: the base library's
// temporary file "name.tmp.<pid>.<n>". Each directory is listed once, the
// first time an object is restored into it; such a file of an object is
// deleted when the object is restored.
struct CMR_LEFTOVERS {
  std::map<std::string, std::vector<std::string>> by_dir;  // the temporary files of each listed directory
};
uint16_t restore_active(CO_CTX ctx, uint16_t action, uint16_t type, const char* object, CMR_LEFTOVERS* leftovers);
uint16_t restore_service(CO_CTX ctx, int32_t acf, const char* acf_path, uint16_t action, uint16_t type,
                         const char* object);

}  // namespace kvxcmr
