// Target parameters: the installation parameter lists (a target's
// DB_TARGET_PARMS, record type 5, or the server's shared tokens, record type
// 32, both up to 1000 DB_TRG_PARM entries behind a 68-byte head) and the
// hardware parameters inside a target's DB_TARGET_CONFIG (up to 128), and
// the per-target steps of ADDPM and DELPM that UPDTG reuses.
#pragma once
#include <cstdint>

#include "cli/qlon_int.h"
#include "mora/db/db_trgcfg.h"

// Each parameter option may be given 10 times.
inline constexpr uint16_t kMaxParmOptions = 10;

// ADDPM's working record, handed to its per-target step.
struct PARAMETER_SET {
  uint16_t n_ip;
  DB_TRG_PARM ip[kMaxParmOptions];
  uint16_t n_hw;
  DB_HW_PARM hw[kMaxParmOptions];
};
// DELPM's working record: the names as typed.
struct NAME_SET {
  uint16_t n_ip;
  const char* ip[kMaxParmOptions];
  uint16_t n_hw;
  const char* hw[kMaxParmOptions];
};
// What a command passes through the group walk to its step; the rc comes
// first because the walk records it there.
struct WALK_BLOCK {
  uint16_t rc;
  const void* set;   // PARAMETER_SET or NAME_SET
  const char* name;  // the resolved name
};

// List kinds of update_ips: a target's list; any other value is the
// server's shared tokens.
inline constexpr uint16_t kTargetList = 2, kSharedList = 1;

// Adds or replaces (delete_flag 0: `items` are DB_TRG_PARM) or removes
// (otherwise: `items` are pointers to names) installation parameters in the
// list of `target` or in the shared tokens, and writes the list back.
// 0; 57 when a target list was full (the other items written); 570 when
// the shared tokens were full (nothing written); 87; kRcCorrupt; the rc of
// a failed request.
uint16_t update_ips(CO_CTX ctx, const char* target, uint16_t delete_flag, uint16_t count, const void* items,
                    uint16_t list_kind);

// A target's whole record, read ('QE' in rblk_qe_tc) through the bounded
// reader (a hardware count above 128 is a corrupt record), and written
// back ('AE' action 2 in rblk_ae_tc, one piece): 0 or the reported rc.
uint16_t clim_read_target(CO_CTX ctx, const char* target, DB_TARGET_CONFIG& rec);
uint16_t clim_write_target(CO_CTX ctx, const DB_TARGET_CONFIG& rec);

// The per-target steps (a uc_unwrap_fn: `walk` is a WALK_BLOCK) and the
// steps of -A: 0, UC_ERR_CONT or UC_ERR_STOP, the rc in the walk block.
uint16_t unwrap_addpm(CO_CTX ctx, void* walk, const char* target);
uint16_t unwrap_delpm(CO_CTX ctx, void* walk, const char* target);
uint16_t unwrap_addpm_all(CO_CTX ctx, void* walk);
uint16_t unwrap_delpm_all(CO_CTX ctx, void* walk);
