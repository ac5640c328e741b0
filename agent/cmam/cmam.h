// The activation manager kvxcmam: its work area and functions. At boot the
// start-up that the boot set-up enabled starts its copy kvxcmam1; it reads
// the activate request that the change-management process left in
// "rrstatus" (minst 4), runs the activate driver once for each line of the
// service area's "service.ctl", records the outcome (minst 100, the report)
// and removes the boot set-up.
//
// Progress across an interruption: a line leaves "service.ctl" (with its
// subdirectory) only after its activation is complete, and the record is
// saved after each, so the next boot's run resumes with the first line
// left. A run whose record already says failed (report status 1 or 2)
// calls no driver and completes the request as failed.
//
// Lines of a subdirectory's "activate.ctl" read here: 1 the change file,
// 2 pre-request command, 3 post-request command, 4 the activate driver,
// 5 the action word, 6 "Extend Filesystem: YES" or "... NO".
#pragma once
#include <cstdint>

#include "agent/cmdp.h"
#include "agent/rrs.h"
#include "mora/co/textread.h"

inline constexpr uint32_t CMAM_TWS_SIZE = 65536;
inline constexpr uint32_t CMAM_WORK_SIZE = 29696;
inline constexpr uint16_t CMAM_NO_REQUEST = 4019;
inline constexpr uint16_t CMAM_TWS_SMALL = 4018;
inline constexpr size_t CMAM_PRE_EXIT_AT = 8;  // the pre-request command's exit code in the report
inline constexpr size_t CMAM_GLOBAL_AT = 12;   // the failing change file's global name in the report

struct CMAM_TWS {
  char* work;  // CMAM_WORK_SIZE bytes: the readers' buffer and that of cm_modify_scf
  char driver_cmd[1024];
  char status_path[256];
  RRS rrs;
  char product_dir[256];
  char service_area[256];
  char work_area[256];
  char uninst_dir[256];
  char drvlog_path[264];
  char request_out[256];
};
// The least work area the manager takes: its fields (12984 bytes where a
// pointer had 4 bytes).
inline constexpr uint32_t CMAM_TWS_NEEDED = sizeof(CMAM_TWS);
static_assert(CMAM_TWS_NEEDED <= CMAM_TWS_SIZE);

inline CMAM_TWS* cmam(CO_CTX ctx) { return static_cast<CMAM_TWS*>(ctx); }

struct CO_TASK_ENTRY;

namespace kvxcmam {

uint16_t mrxcd(CO_CTX ctx, const CO_TASK_ENTRY* entry, int argc, char** argv);
// 0; 4018 when the task's work area is below CMAM_TWS_NEEDED bytes; 4019
// when "rrstatus" holds no activate request waiting for the boot.
uint16_t initialize_dam(CO_CTX ctx, uint32_t tws_size);

}  // namespace kvxcmam
