// Holding and releasing work on the server without touching the queued
// distributions:
//
//   HLDC  [SNADS|XFER|CMD]  quiesce transmission ('MC', quiesce mode 2)
//   RELC  [SNADS|XFER|CMD]  activate it again   ('MC', quiesce mode 0)
//   HLDTG [name]            hold a target or group of this server ('HL', 1)
//   RELTG [name]            release it                            ('HL', 0)
//
// 'MC' (32 bytes): 28 action (HLDC: 1 SNA/DS, 4 file transfer, 16 command
//   transfer, 21 all; RELC: 2, 8, 32, 42)   30 quiesce mode.
// 'HL' (106 bytes): 28 name[64]   92 hold flag.
// The name is tested as a static group, then a dynamic group, then a
// target: one of another server is refused (groups 281, targets 131), a
// fully disconnected client too (578); the server resolves the name.
#include <cstring>
#include <string>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_queue.h"
#include "mora/co/bytes.h"
#include "mora/rb/rb_api.h"
#include "mora/rb/rb_queues.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kHlLen = 106, kQuiesce = 2;
constexpr size_t kHlName = 28, kHlFlag = 92;
constexpr uint16_t kGroupAnswer = 148, kTargetAnswer = 192;
constexpr uint8_t kRemoteBit = 0x80, kDisconnectedBit = 0x20;
constexpr uint16_t kHoldNotFound = 0x2002, kNoSuchHold = 0x3019;
constexpr uint16_t kRcBaseName = 8, kRcRemoteGroup = 281, kRcRemoteTarget = 131, kRcDisconnected = 578;
constexpr uint16_t kRcHoldRefused = 283;

const parm_table kKindParms[] = {{UC_PARM_OPTIONAL, UC_ANY_LENGTH, 0, 0}, {UC_PARM_END, 0, 0, 0}};
const parm_table kHoldNameParms[] = {{UC_PARM_OPTIONAL, 63, 54, 0}, {UC_PARM_END, 0, 0, 0}};

// ---- HLDC and RELC -----------------------------------------------------------------------

uint16_t hld_or_rel_c(CO_CTX ctx, CommandFrame& cmd, bool hold) {
  if (uint16_t rc = clim_check_comms(ctx); rc != 0) return rc;
  uint8_t* mc = clim_block(ctx, Rblk::mc);
  if (mc == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, mc, RB_MANAGE_COMMS, RB_MC_LEN);
  uint16_t action = 0;
  if (uint16_t rc = conv2int_commtype(ctx, cmd.parm(0), &action, hold ? 1 : 2); rc != 0) return rc;
  bytes::store16le(mc + RB_MC_ACTION, action);
  if (hold) bytes::store16le(mc + RB_MC_QUIESCE_OPT, kQuiesce);
  return clim_send(ctx, mc);
}

// ---- HLDTG and RELTG ---------------------------------------------------------------------

std::string answered_name(CO_CTX ctx, Rblk kind) {
  return std::string(bytes::field_get(reinterpret_cast<const char*>(clim_block(ctx, kind)) + RB_QE_DATA, kNameLen));
}
uint8_t answered(CO_CTX ctx, Rblk kind, size_t at) { return clim_block(ctx, kind)[RB_QE_DATA + at]; }

// A group of that name: 0 when none stops the hold, else the rc.
uint16_t check_group(CO_CTX ctx, const char* name, uint16_t type) {
  const uint16_t rc = clim_query_entry(ctx, Rblk::qe_tg, type, kGroupAnswer, name);
  if (rc == kHoldNotFound) return kHoldNotFound;
  if (rc == kRcNoMemory) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (answered(ctx, Rblk::qe_tg, kRecType) & kRemoteBit) return CLIM_ERROR(ctx, kRcRemoteGroup);
  if (type == kRecGroup && (answered(ctx, Rblk::qe_tg, kRecMode) & kDisconnectedBit))
    return CLIM_ERROR(ctx, kRcDisconnected, "%s", answered_name(ctx, Rblk::qe_tg).c_str());
  return 0;
}

uint16_t check_name(CO_CTX ctx, const char* name) {
  uint16_t rc = check_group(ctx, name, kRecGroup);
  if (rc == kHoldNotFound) rc = check_group(ctx, name, kRecDynGroup);
  if (rc != 0 && rc != kHoldNotFound) return rc;
  rc = clim_query_entry(ctx, Rblk::qe_tc, kRecTarget, kTargetAnswer, name);
  if (rc == kHoldNotFound) return 0;
  if (rc == kRcNoMemory) return rc;
  if (rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
  if (answered(ctx, Rblk::qe_tc, kRecType) & kRemoteBit) return CLIM_ERROR(ctx, kRcRemoteTarget);
  if (answered(ctx, Rblk::qe_tc, kRecMode) & kDisconnectedBit)
    return CLIM_ERROR(ctx, kRcDisconnected, "%s", answered_name(ctx, Rblk::qe_tc).c_str());
  return 0;
}

uint16_t hld_or_rel(CO_CTX ctx, CommandFrame& cmd, uint16_t hold) {
  char workstation[kNameLen] = {}, shown[kNameLen] = {};
  if (uint16_t rc = resolve_wsid(ctx, cmd.parm(0), workstation, 1, shown); rc != 0) return rc;
  // "All targets" is the name "*", which the server resolves.
  const char* name = workstation[0] != '\0' ? workstation : shown;
  if (uint16_t rc = check_name(ctx, name); rc != 0) return rc;
  uint8_t* hl = clim_block(ctx, Rblk::hl);
  if (hl == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, hl, RB_API_HOLD_CTL, kHlLen);
  bytes::field_put(reinterpret_cast<char*>(hl) + kHlName, kNameLen, name);
  bytes::store16le(hl + kHlFlag, hold);
  issue_rbapi(ctx, hl);
  const auto rc = static_cast<uint16_t>(tws_of(ctx)->LAST_RBAPI_RC);
  if (rc == kNoSuchHold) return CLIM_ERROR(ctx, kRcHoldRefused, "%s", name);
  return rc == 0 ? 0 : handle_rbapi_rc(ctx, rc, nullptr);
}

uint16_t run_comms(CO_CTX ctx, int argc, char** argv, const char* fn, bool hold) {
  CommandFrame cmd(ctx, fn);
  if (uint16_t rc = cmd.start(argc, argv, kKindParms, clim_usr_pwd_options); rc != 0) return cmd.finish(rc);
  return cmd.finish(hld_or_rel_c(ctx, cmd, hold));
}

uint16_t run_target(CO_CTX ctx, int argc, char** argv, const char* fn, uint16_t hold) {
  CommandFrame cmd(ctx, fn);
  if (uint16_t rc = cmd.parse(argc, argv, kHoldNameParms, clim_usr_pwd_options); rc != 0) return cmd.finish(rc);
  // A base system holds only itself: a name is refused before connecting.
  const uint8_t type = tws_of(ctx)->server_type;
  if (cmd.parm(0) != nullptr && (type == 1 || type == 5)) return cmd.finish(CLIM_ERROR(ctx, kRcBaseName));
  if (uint16_t rc = cmd.connect(); rc != 0) return cmd.finish(rc);
  return cmd.finish(hld_or_rel(ctx, cmd, hold));
}

}  // namespace

uint16_t cfp_hldc(CO_CTX ctx, int argc, char** argv) { return run_comms(ctx, argc, argv, "cfp_hldc", true); }
uint16_t cfp_relc(CO_CTX ctx, int argc, char** argv) { return run_comms(ctx, argc, argv, "cfp_relc", false); }
uint16_t cfp_hldtg(CO_CTX ctx, int argc, char** argv) { return run_target(ctx, argc, argv, "cfp_hldtg", 1); }
uint16_t cfp_reltg(CO_CTX ctx, int argc, char** argv) { return run_target(ctx, argc, argv, "cfp_reltg", 0); }
