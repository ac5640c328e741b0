// Dynamic sections on the agent: the selection of the sections of a change
// file whose condition holds on this target, and the merge of the procedure
// names they carry into the change file's own. The change-management process
// and the install driver both use them.
//
// The selected list holds dys_summary records (mora/cc/cc_dys.h), each owning
// copies of its parts; the caller frees it with cc_free_dys_list.
#pragma once
#include <cstdint>

#include "agent/rrs.h"
#include "mora/cc/cc_dys.h"
#include "mora/co/elist.h"
#include "mora/co/glob.h"
#include "mora/co/token.h"

// What a condition may refer to besides the target. The selection library
// evaluates a condition from the target's records in the agent's own
// database (the same records the request manager reads for a disconnected
// request); the context travels with the call for the callers that hold it.
struct CM_EVAL_CTX {
  const CO_TOKEN_LIST* tokens;
  uint16_t n_hwp_discovered;
  const uint8_t* hwp_discovered;  // 162-byte entries
  uint16_t n_hwp_user;
  const uint8_t* hwp_user;
  uint8_t target_os;
};

// The request procedures (pre- and post-request command) of a change file.
struct CM_REQ_PROCS {
  char prereq_cmd[256];
  char postreq_cmd[256];
};
// The operation procedures of the install driver, in section order.
inline constexpr int CM_OP_PROCS = 9;
struct CM_OP_PROCS_SET {
  char proc[CM_OP_PROCS][256];  // pre/post install, remove, accept, uninstall, pre-activate
};

// Fills `list` (emptied first) with the sections whose condition holds.
// Returns 0, or the failing step's code with `result` set (status 2); the
// sections selected before a failure stay in the list.
uint16_t cm_build_dys_list(CO_CTX ctx, cfhandle* cf, CM_RESULT* result, DC_LIST* list, const dc_glob* glob,
                           const CM_EVAL_CTX* eval);
// Gives each empty procedure of `ops` and `req` (either may be null) the
// name of the first section in `list` that names one of that kind.
void cm_find_procs(CO_CTX ctx, CM_OP_PROCS_SET* ops, CM_REQ_PROCS* req, const DC_LIST* list);
