// RENTG and DELTG: rename a target, delete a target. Both name one target
// exactly, refuse a target that still has requests pending on the server
// and ask for confirmation unless -F is given; the server makes the change
// ('RT', 'DE'). Nothing is shown when they succeed.
//
//   RENTG current_name new_name [-F]     DELTG target_name [-F]
//
// Every failure comes before the changing request, except a target removed
// by someone else between the check and the change (the not-found rc then
// comes after the confirmation). The session is closed on every way out.
#include <algorithm>
#include <cstring>
#include <string>

#include "cli/qlon_frame.h"
#include "cli/qlon_int.h"
#include "cli/qlon_list.h"
#include "cli/qlon_resolve.h"
#include "mora/co/bytes.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/tgcheck.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_rights.h"
#include "mora/uc/uc_pending.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kUcErrCont = 24837;
constexpr uint16_t kTargetNotFound = 0x2002;
constexpr uint16_t kKeyByName = 1;
constexpr int16_t kMaxName = 63, kRcNameLong = 51;

constexpr uint16_t kRcNewMyself = 564, kRcNoTarget = 212, kRcBadNewName = 284, kRcRenPending = 556;
constexpr uint16_t kRcDelNoTarget = 259, kRcDelPending = 521;
constexpr uint16_t kConfirmRename = 43537;  // KVXCL760I
constexpr uint16_t kConfirmDelete = 34600;  // KVXCL527I

const parm_table kRentgParms[] = {
    {UC_PARM_MANDATORY, kMaxName, kRcNameLong, 0},
    {UC_PARM_MANDATORY, kMaxName, kRcNameLong, 0},
    {UC_PARM_END, 0, 0, 0},
};
const parm_table kDeltgParms[] = {
    {UC_PARM_MANDATORY, kMaxName, kRcNameLong, 0},
    {UC_PARM_END, 0, 0, 0},
};
const option_table kOptions[] = {
    {"F", 0, 0, 0, 0},
    {"U", 8, 53, 0, 0},
    {"P", 8, 378, 0, 0},
    {"", 0, 0, 0, 0},
};

// Sends a block and maps a failure: `not_found_rc` for 0x2002 (with the
// name), any other through the return-code map.
uint16_t send(CO_CTX ctx, uint8_t* block, uint16_t not_found_rc, const char* name) {
  issue_rbapi(ctx, block);
  const uint16_t rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == 0) return 0;
  if (rc == kTargetNotFound) return CLIM_ERROR(ctx, not_found_rc, "%s", name);
  return handle_rbapi_rc(ctx, rc, nullptr, name);
}

// Whether `name` is a target: a query of `wanted` bytes of its record.
uint16_t check_target(CO_CTX ctx, const char* name, uint16_t wanted, uint16_t not_found_rc) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, wanted, name);
  if (rc == 0 || rc == 87) return rc;
  if (rc == kTargetNotFound) return CLIM_ERROR(ctx, not_found_rc, "%s", name);
  return handle_rbapi_rc(ctx, rc, nullptr, name);
}

uint16_t check_pending(CO_CTX ctx, const char* name, uint16_t pending_rc) {
  const uint16_t rc = uc_chk_pend_reqs(ctx, name, reinterpret_cast<const uint8_t*>(&tws_of(ctx)->rbapi_handle));
  if (rc == 0) return 0;
  if (rc == kUcErrCont) return CLIM_ERROR(ctx, pending_rc, "%s", name);
  return handle_rbapi_rc(ctx, rc, nullptr, name);
}

bool confirmed(CO_CTX ctx, uint16_t prompt, const char* name, const char* force) {
  uint16_t answer = 0;
  get_del_confirm(ctx, prompt, name, force, &answer);
  return answer == 1;
}

uint16_t rename_target(CO_CTX ctx, CommandFrame& cmd) {
  const char* current = cmd.parm(0);
  const char* wanted = cmd.parm(1);
  std::string upper(wanted);
  co_upper_string(ctx, upper.data());
  if (upper == "MYSELF") return CLIM_ERROR(ctx, kRcNewMyself, "%s", "MYSELF");
  // The record's first byte is enough to know that the target exists.
  if (uint16_t rc = check_target(ctx, current, 1, kRcNoTarget); rc != 0) return rc;
  if (!co_target_name_ok(wanted)) return CLIM_ERROR(ctx, kRcBadNewName);
  if (uint16_t rc = check_pending(ctx, current, kRcRenPending); rc != 0) return rc;
  if (!confirmed(ctx, kConfirmRename, current, cmd.option("F"))) return 0;
  uint8_t* rt = clim_block(ctx, Rblk::rt);
  if (rt == nullptr) return 87;
  clim_fill_header(ctx, rt, RB_REN_TARGET, clim_block_len(Rblk::rt));
  bytes::field_put(reinterpret_cast<char*>(rt) + 28, kNameLen, current);
  bytes::field_put(reinterpret_cast<char*>(rt) + 92, kNameLen, wanted);
  return send(ctx, rt, kRcNoTarget, current);
}

uint16_t delete_target(CO_CTX ctx, CommandFrame& cmd, const char* word) {
  const char* name = cmd.parm(0);
  if (uint16_t rc = clim_check_rights(ctx, RB_AUTH_TARGET_ADMIN, word); rc != 0) return rc;
  // The short part of the record (144 bytes) answers whether it is a target.
  if (uint16_t rc = check_target(ctx, name, 144, kRcDelNoTarget); rc != 0) return rc;
  if (uint16_t rc = check_pending(ctx, name, kRcDelPending); rc != 0) return rc;
  if (!confirmed(ctx, kConfirmDelete, name, cmd.option("F"))) return 0;
  uint8_t* de = clim_block(ctx, Rblk::de);
  if (de == nullptr) return 87;
  clim_fill_header(ctx, de, RB_DELETE_ENTRY, clim_block_len(Rblk::de));
  bytes::store16le(de + 32, kRecTarget);
  bytes::store16le(de + 34, kKeyByName);
  bytes::field_put(reinterpret_cast<char*>(de) + 36, kNameLen, name);
  return send(ctx, de, kRcDelNoTarget, name);
}

}  // namespace

uint16_t cfp_rentg(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_rentg");
  if (uint16_t rc = cmd.start(argc, argv, kRentgParms, kOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(rename_target(ctx, cmd));
}

uint16_t cfp_deltg(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_deltg");
  if (uint16_t rc = cmd.start(argc, argv, kDeltgParms, kOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(delete_target(ctx, cmd, argv[1]));
}
