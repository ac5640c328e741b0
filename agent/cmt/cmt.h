// The activate driver kvxcmt: its work area and functions. At boot the
// activation manager starts its copy kvxcmt1 once for each service
// subdirectory listed in "service.ctl", with the path of "rrstatus"; the
// driver runs the pre-activate script of the subdirectory's "activate.ctl",
// moves the staged objects of its file list into place or deletes objects,
// and empties the subdirectory but for "activate.ctl".
//
// Driver slot: DST_STARTED on entry, then DST_COMPLETE_OK or
// DST_COMPLETE_ERR, always with DRA_NONE, saved once at the end. Killed
// while it works, it is started again in DST_STARTED and goes over the
// list again: a moved copy is gone from the subdirectory and counts as
// done, a deleted object stays deleted.
//
// Driver section of "activate.ctl" (after "CM Driver Section:"):
//   1 pre-activate script (empty: none)  2 action word  3 "File List:"
//   4.. one list entry per object: copy or delete, the object's full name
// The staged copy of an object is its full name under the subdirectory.
#pragma once
#include <cstdint>

#include "agent/cmdp.h"
#include "agent/rrs.h"
#include "mora/co/textread.h"

inline constexpr uint32_t CMT_TWS_SIZE = 65536;
inline constexpr uint16_t CMT_TEXT_BUFFER = 8192;
inline constexpr size_t CMT_EXIT_AT = 8;  // the script's completion code in the activate report

struct CMT_TWS {
  char text[CMT_TEXT_BUFFER];
  RRS rrs;
  S_READ_INFO reader;
  const char* service_subdir;
  const char* work_area;
  char status_path[256];
  char script[CM_DSECT_FIELD];
  char action[CM_DSECT_FIELD];
  char ctl_path[512];
  CM_RESULT* result;
  DRIVER_SLOT* slot;
};
static_assert(sizeof(CMT_TWS) <= CMT_TWS_SIZE);

inline CMT_TWS* cmt(CO_CTX ctx) { return static_cast<CMT_TWS*>(ctx); }

struct CO_TASK_ENTRY;

namespace kvxcmt {

uint16_t mrxct(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
// 0; 4003 (the status file not loaded: nothing is written); the error of
// opening "activate.ctl" at its driver section; 4001 when the section's
// three lines cannot be read.
uint16_t initialize_drv(CO_CTX ctx, int argc, char** argv, S_READ_INFO* reader);
// 0, 4001 (a file error in the CM result), or the error of the script, of
// a list entry, of making parent directories (8464 after a failed
// extension of the file system) or of emptying the subdirectory.
uint16_t activate(CO_CTX ctx, S_READ_INFO* reader);

}  // namespace kvxcmt
