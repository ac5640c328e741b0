// SVR and OPEN: choose the server that later commands work with.
//
//   SVR [server] [-U user] [-P password]
//
// The command opens a session with the named server (no name: the first
// SERVER entry of the base configuration), works out the server type from
// the answer by the command line's one rule (clim_server_type), checks the
// logon, and rewrites the command-line configuration record (server name,
// type), which every later command's conn_to_svr reads. "MYSELF" in any
// case names the local server of a disconnected mobile client (type 7).
//
// A server whose own name is none of the base configuration's SERVER
// entries is refused with 65535 and no message; its session is closed and
// the record stays as it was. The record changes only after a session that
// answered, and before the password check (so a later command asks again).
// The password is never traced, logged or shown: it goes only into the PW
// block, which check_pwd clears once it is answered.
#include <cstring>
#include <string>

#include "cli/qlon_cmreq.h"
#include "cli/qlon_frame.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/date.h"
#include "mora/co/log.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_api.h"
#include "outside/kvxrb/kvxrb.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kSvrRcFullyDisc = 579;
constexpr uint16_t kRcNotAServer = 65535;
constexpr uint16_t kSvrConnectedMsg = 34575;  // KVXCL501I
constexpr uint16_t kMyselfMsg = 44166;     // KVXCLE37I
constexpr size_t kSvrNameLen = 64, kSvrMarkerLen = 16;

const parm_table kSvrParms[] = {{UC_PARM_OPTIONAL, 63, 50, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kSvrOptions[] = {{"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

const BN_CFG& svr_base_cfg(CO_CTX ctx) { return *static_cast<const BN_CFG*>(co_croca(ctx, 1)); }

bool svr_is_nopw(const char* marker) { return std::strncmp(marker, RB_NOPW_FLG, kSvrMarkerLen) == 0; }

bool is_configured_server(CO_CTX ctx, const std::string& name) {
  for (const CFG_SERVER& s : svr_base_cfg(ctx).server)
    if (bytes::field_get(s.name, sizeof s.name) == name) return true;
  return false;
}

// The interactive session keeps its server's session open across commands;
// a new choice closes it first, as a command outside the session would.
void close_kept_session(CO_CTX ctx) {
  CL_TCB_WORDS* words = cl_words(ctx);
  if (!words->interactive) return;
  TWS* tws = tws_of(ctx);
  rb_keep_session(ctx, nullptr);
  tws->rbapi_handle.rbh = bytes::load32le(tws->rblks->saved_start + RB_OFF_HANDLE);
  tws->rbapi_handle.rbx = bytes::load32le(tws->rblks->saved_start + RB_OFF_CONN_HANDLE);
  words->interactive = 0;
  mrx_disc_svr(ctx);
  words->interactive = 1;
  rb_keep_session(ctx, tws->rblks->saved_start);
}

uint16_t select_server(CO_CTX ctx, CommandFrame& cmd) {
  const char* fn = "cfp_svr";
  char* typed = cmd.parm(0);
  std::string asked = typed != nullptr ? typed : "";
  co_upper_string(ctx, asked.data());
  if (asked == "MYSELF") {
    co_upper_string(ctx, typed);
  } else {
    asked = typed != nullptr ? typed : "";
  }
  if (uint16_t rc = fetch_userid(ctx, &cmd.args()); rc != 0) return rc;
  close_kept_session(ctx);
  char record_name[kSvrNameLen + 1] = {};
  uint8_t record_type = 0;
  read_config(ctx, record_name, &record_type);
  ClimOnReply reply;
  const bool use_default = asked.empty();
  if (!use_default) {
    if (uint16_t rc = clim_start_api(ctx, asked.c_str(), &reply); rc != 0) return handle_rbapi_rc(ctx, rc, nullptr);
    clim_adopt_session(ctx, reply);
    if (!is_configured_server(ctx, reply.server)) {
      CL_TRC(ctx, 3, fn, "Server %s is not a configured server", reply.server.c_str());
      return kRcNotAServer;
    }
  } else {
    char name[kSvrNameLen + 1] = {}, server[kSvrNameLen + 1] = {}, target[kSvrNameLen + 1] = {};
    if (uint16_t rc = conn_default_svr(ctx, &reply.handle, name, server, target, &reply.flags, 0, 1,
                                       reply.user_marker, reply.target_marker);
        rc != 0)
      return rc;
    asked = name;
    reply.server = server;
    reply.target = target;
    reply.options = tws_of(ctx)->server_opts;
    clim_adopt_session(ctx, reply);
  }
  TWS* tws = tws_of(ctx);
  tws->server_type = clim_server_type(asked.c_str(), reply.flags);
  if (uint16_t rc = write_config(ctx, asked.c_str(), tws->server_type); rc != 0) return rc;
  if (!svr_is_nopw(reply.user_marker) || !svr_is_nopw(reply.target_marker)) {
    if (uint16_t rc = check_pwd(ctx, reply.user_marker, reply.target_marker, use_default ? 1 : 0,
                                reply.server.c_str());
        rc != 0)
      return rc;
  }
  if (asked == "MYSELF") {
    co_log2_notest(ctx, kMyselfMsg, nullptr, CO_MSG_STDOUT, nullptr, nullptr);
  } else {
    co_log2_notest(ctx, kSvrConnectedMsg, nullptr, CO_MSG_STDOUT, nullptr, "%s", reply.server.c_str());
  }
  return 0;
}

}  // namespace

uint16_t cfp_svr(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_svr");
  // A fully disconnected client has no server to choose: refused before
  // its words are even read.
  if (clim_mobile_mode(ctx) == CO_MOBILE_FULLY_DISC) return cmd.finish(CLIM_ERROR(ctx, kSvrRcFullyDisc));
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kSvrParms, kSvrOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(select_server(ctx, cmd));
}
