// The CID change-file types (OrlaneCID, DOSCID, WINCID): their driver
// operations in the type table, the CID part of a profile and the CID
// driver part of a change file (cc_cid.h gives its layout).
//
// Profile form (after the common part; the program section runs to the end
// of the profile):
//   PRE-INSTALL: ... POST-UNINSTALL:      eight script commands
//   INSTALL PROGRAM:
//       PROGRAM NAME / PARAMETERS / WORKING DIRECTORY / RESPONSE FILE
//   BACKUP PROGRAM: / REMOVE PROGRAM: / ACCEPT PROGRAM:   (all three or none)
//   UNINSTALL PROGRAM:
//       PROGRAM NAME / PARAMETERS / WORKING DIRECTORY
//   MAINTENANCE SYSTEM:
//       INSTALL PROGRAM:                  up to eight maintenance programs
//           PROGRAM NAME / PARAMETERS / WORKING DIRECTORY / RESPONSE FILE
// Values are at most 255 characters. A RESPONSE FILE names a file of the
// building machine; the build copies it into the change file, and the
// agent writes it out as RSPFILE1, RSPFILE2, ... with a target's tokens.
#pragma once
#include <cstdint>

#include "mora/cc/cc_cid.h"
#include "mora/uc/uc_kwhandlers.h"

inline constexpr uint16_t UC_ERR_CID_EMPTY = 24870;  // 0x6126 a CID record without install program

// The driver part of a CID record.
struct CID_SUMMARY {
  CID_UNPK_HEADER header;
  CID_PROFILE* profile;  // the programs; owned with the summary
};

// The driver keyword table of the CID types.
extern prof_entry cid_prof_tbl[];

void cid_clear_drv(CO_CTX ctx, cf_summary* cf);
void cid_new_drv(CO_CTX ctx, cf_summary* cf);
void cid_open_drv(CO_CTX ctx, cfhandle* h);
void cid_close_drv(CO_CTX ctx, cfhandle* h);
uint16_t cid_prog_drv(CO_CTX ctx, cf_summary* cf);
uint16_t cid_read_drv(CO_CTX ctx, cfhandle* h, cf_summary* cf, uint16_t verbose, uc_progress_fn progress,
                      uint16_t start, uint16_t end);
// Writes the driver part at the handle's driver-part offset and gives the
// length of the part that holds everything but the response files. 0,
// 24870 (no install program), or a write code.
uint16_t cid_write_drv(CO_CTX ctx, cfhandle* h, cf_summary* cf, uint32_t* part1_len, uc_progress_fn progress,
                       uint16_t start, uint16_t end);
uint16_t cid_read_keywords(CO_CTX ctx);
uint16_t write_cid_unpk_hdr(CO_CTX ctx, cfhandle* h, const CID_SUMMARY* summary);
uint16_t write_cid_info(CO_CTX ctx, cfhandle* h, const CID_PROFILE* profile);

uint16_t cid_parse(UC_PARSE_ARGS);
uint16_t cid_unparse(UC_UNPARSE_ARGS);

// Whether none of the record's eight CID scripts is set (false for a record
// of another type or without driver part): a CID change file whose scripts
// are empty runs nothing unconditioned but its dynamic sections' commands.
bool uc_cid_scripts_empty(const cf_summary* cf);
