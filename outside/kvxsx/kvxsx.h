// The remote-directory exits: export a directory of this server to a target
// so that the target can mount it while a change file is installed, and
// take the export back. Plain C entries, called by the validation library
// and, for the unexport, by the scheduler when the install is reported.
//
// This installation keeps its exports in a settings file of the machine
// (`$kvxcfg/.platform/exports`): one line per directory and target. No
// real export is made and no program is run; the list is what a machine's
// export service would be told.
#pragma once
#include <stdint.h>

#include "mora/cc/cc_format.h"

#ifdef __cplusplus
extern "C" {
#endif

// Codes of both exits.
#define SX_RC_OK 0
#define SX_RC_ALREADY 4   // exported to that target already: counted once more
#define SX_RC_MISSING 8   // the directory does not exist at this server
#define SX_RC_FAILED 12   // the export list could not be changed

// Exports the record's directory to `target` (at most 64 bytes, to its
// first NUL). `work` (4 bytes) and `protocol` (the target's communication
// protocol) are the caller's; the caller does not read `work` afterwards.
uint16_t sx_export_dir(const RDIR* dir, const char* target, void* work, uint16_t protocol);

// Takes back one export of the record's directory to `target` (the
// directory stays exported while other exports of it are not taken back);
// a directory that is not exported to it is left as it is, and answers 0.
uint16_t sx_unexport_dir(RDIR* dir, const char* target, void* work, uint16_t protocol);

#ifdef __cplusplus
}
#endif

// In the test build alone, a test asks for a failure through the
// environment: KVXSX_FAIL set to "export:<directory>" or
// "unexport:<directory>" makes that exit answer SX_RC_FAILED for that
// directory, changing nothing. Other builds never read it.
#define SX_FAIL_ENV "KVXSX_FAIL"
