// The install road of the change-management process: the choice of the next
// change file of a request by the recall actions its drivers left, the
// reset of those actions after a reboot, and the control files written
// before a driver runs (create_*, locate_acf_bcf).
#pragma once
#include <cstdint>

#include "agent/cmps.h"
#include "mora/cc/cc_format.h"
#include "mora/co/textread.h"

// The next change-file index after rrs->cfi (walking forwards for
// `direction` 1, else backwards, wrapping) whose recall action ranks
// highest, or -1 when every slot of the `count` says DRA_NONE.
int16_t get_next_cfindex(CO_CTX ctx, const RRS* rrs, uint16_t direction, uint16_t count);
// After a reboot: the boot actions of the first `count` slots become what
// is left to do once the machine is up again.
void init_recall_acts(CO_CTX ctx, RRS* rrs, uint16_t count);

// The envelope of the change file installed last: the task keeps one, and
// the control files take its driver names and commands.
CF_ENVELOPE& cmps_envelope(CO_CTX ctx);

// ---- Control files (cmps_ctlfiles.cpp) ------------------------------------
// Kinds of locate_acf_bcf.
inline constexpr uint16_t CM_LOCATE_ACF = 1;       // service area, "SS", activate.ctl
inline constexpr uint16_t CM_LOCATE_BCF = 2;       // backup area, "BS", backup.ctl
inline constexpr uint16_t CM_LOCATE_BCF_REQ = 3;   // also a request's main change file or corequisite

// Every out path holds 256 bytes. Results: 0, 4001 (file error reported
// into `result`), 4006 (create_acf: the service list cannot be written), or
// the error of the search.
uint16_t create_ucf(CO_CTX ctx, const char* cf_name, char* ucf_out, CM_RESULT* result);
uint16_t create_bcf(CO_CTX ctx, const char* cf_name, char* dir_out, const uint8_t* install_part, CM_RESULT* result);
uint16_t create_acf(CO_CTX ctx, const char* cf_name, char* dir_out, const char* activate_drv, const char* operation,
                    const char* prereq_cmd, const char* postreq_cmd, uint16_t extend, CM_RESULT* result);
uint16_t create_scf(CO_CTX ctx, const char* subdir, CM_RESULT* result);
// 0 found (`dir_out` the subdirectory), 4000 not found, 4001, or the error
// of the name check. With `keep_open` 1 and a `reader`, the found control
// file stays open in it after the matching line.
uint16_t locate_acf_bcf(CO_CTX ctx, uint16_t kind, const char* cf_name, uint16_t keep_open, S_READ_INFO* reader,
                        char* dir_out, CM_RESULT* result);
