// The server on this machine, and two questions to the server:
//
//   START [-U user] [-P password]            start the system (its service)
//   STOP  [-K] [-X] [-U user] [-P password]  stop it, or only its listener
//   RLD   [-U user] [-P password]            reload the server's configuration ('CF')
//   DATE  [-U user] [-P password]            the server's date and time ('DT')
//
// START and STOP act through the shared control area and the machine's
// service control, not through a session, and only for the machine's
// administrator. The service control itself checks no caller: what keeps
// another user from starting or stopping the system without this command
// is the ownership of the installation's service database and control
// area.
//
// START refuses while any program of the system still runs (the groups of
// co_check_stopped, one message each). Otherwise it starts the service
// "Quillon", whose service program starts the command lines of
// `[kvxsagnt] normal` in platform.ini, and waits, at most kStartWaitMs,
// until each of those programs holds its slot in the task array. When the
// start fails after the service was started, START stops the service it
// started; it never stops a system it did not start. A base configuration
// that names an SNA protocol on a machine without an APPC node (no
// `[cpic] lu` in platform.ini) cannot start: 275.
//
// 'DT' (40 bytes, the work area's fixed block): 28 date   32 time
//   36 seconds since 1970 u32.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "cli/qlon_frame.h"
#include "cli/qlon_list.h"
#include "cli/qlon_pieces.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/ident.h"
#include "mora/co/msg/cl.h"
#include "mora/co/service.h"
#include "mora/co/task.h"
#include "mora/rb/rb_api.h"
#include "platform/sysinfo.h"

namespace {

namespace bytes = co::bytes;

constexpr int kStartWaitMs = 20000;
constexpr uint16_t kServerRcNotAdmin = 517, kRcNoSna = 275, kRcNotStarted = 77;
constexpr uint16_t kServerQuiesce = 3;
constexpr size_t kDtSeconds = 36;

const option_table kStopOptions[] = {
    {"K", 0, 0, 0, 0}, {"X", 0, 0, 0, 0}, {"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};
const parm_table kServerNoParms[] = {{UC_PARM_END, 0, 0, 0}};

// The machine's administrator only; the user's name in the refusal.
uint16_t check_admin(CO_CTX ctx) {
  char os_user[16] = {};
  if (co_get_os_user(ctx, os_user) != 0 || !co_is_os_admin(os_user))
    return CLIM_ERROR(ctx, kServerRcNotAdmin, "%s", os_user);
  return 0;
}

// The groups still running, one message each, in the order the operator
// reads them: the rc of the last.
uint16_t report_running(CO_CTX ctx) {
  uint16_t groups = 0;
  if (co_check_stopped(ctx, &groups) == 0) return 0;
  const struct {
    uint16_t bit, rc;
  } kOrder[] = {{CO_GRP_SCHED, 245}, {CO_GRP_STS, 408}, {CO_GRP_COMM, 244}, {CO_GRP_CM, 243}};
  uint16_t rc = 0;
  for (const auto& g : kOrder)
    if (groups & g.bit) rc = CLIM_ERROR(ctx, g.rc);
  return rc;
}

bool sna_missing(CO_CTX ctx) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  const bool wants_sna = std::any_of(std::begin(cfg->protocol), std::end(cfg->protocol),
                                     [](const CFG_PROTOCOL& p) { return p.protocol == CO_PROT_SNA; });
  return wants_sna && !plat::platform_setting("cpic", "lu").has_value();
}

uint16_t start_system(CO_CTX ctx) {
  if (uint16_t rc = report_running(ctx); rc != 0) return rc;
  if (sna_missing(ctx)) return CLIM_ERROR(ctx, kRcNoSna);
  // Only what this command started goes down again when it fails.
  std::string why;
  if (co_start_system(ctx, nullptr, kStartWaitMs, &why) != 0) return CLIM_ERROR(ctx, kRcNotStarted, "%s", why.c_str());
  clim_show(ctx, KVXCL785I, {});
  return 0;
}

// The user id of the logon data: the environment's USERID, else asked for.
uint16_t ensure_user_id(CO_CTX ctx) {
  if (tcb_user_id(ctx)[0] != '\0') return 0;
  if (const char* env = std::getenv("USERID"); env != nullptr && env[0] != '\0') {
    bytes::field_put(tcb_user_id(ctx), kIdLen, env);
    return 0;
  }
  return get_usr_pwd(ctx, tcb_user_id(ctx), nullptr);
}

uint16_t stop_system(CO_CTX ctx, CommandFrame& cmd) {
  if (uint16_t rc = ensure_user_id(ctx); rc != 0) return rc;
  clim_show(ctx, KVXCL786I, {});
  if (cmd.option("K") != nullptr) co_stop_all(ctx);
  else co_stop_tc(ctx);
  if (cmd.option("X") != nullptr) co_stop_rbx(ctx);
  co_set_signal(ctx, EV_SHUT, kServerQuiesce);
  return 0;
}

uint16_t show_date(CO_CTX ctx) {
  uint8_t* dt = tws_of(ctx)->rblks->dt;
  clim_fill_header(ctx, dt, RB_DATE_TIME, kDtLen);
  if (uint16_t rc = clim_send(ctx, dt); rc != 0) return rc;
  const std::time_t seconds = bytes::load32le(dt + kDtSeconds);
  char text[64] = {};
  ctime_r(&seconds, text);
  clim_show(ctx, KVXCLC39I, {bytes::field_get(tws_of(ctx)->session_server, sizeof tws_of(ctx)->session_server), text});
  return 0;
}

uint16_t reload(CO_CTX ctx) {
  uint8_t* cf = clim_block(ctx, Rblk::cf);
  if (cf == nullptr) return kRcNoMemory;
  clim_fill_header(ctx, cf, RB_ACT_CONFIG, kOfLen);
  return clim_send(ctx, cf);
}

}  // namespace

uint16_t cfp_start(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_start");
  if (uint16_t rc = check_admin(ctx); rc != 0) return cmd.finish(rc);
  if (uint16_t rc = cmd.parse(argc, argv, kServerNoParms, clim_usr_pwd_options); rc != 0) return cmd.finish(rc);
  return cmd.finish(start_system(ctx));
}

uint16_t cfp_stop(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_stop");
  if (uint16_t rc = check_admin(ctx); rc != 0) return cmd.finish(rc);
  if (uint16_t rc = cmd.parse(argc, argv, kServerNoParms, kStopOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(stop_system(ctx, cmd));
}

uint16_t cfp_rld(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_rld");
  if (uint16_t rc = cmd.start(argc, argv, kServerNoParms, clim_usr_pwd_options); rc != 0) return cmd.finish(rc);
  return cmd.finish(reload(ctx));
}

uint16_t cfp_date(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_date");
  if (uint16_t rc = cmd.start(argc, argv, kServerNoParms, clim_usr_pwd_options); rc != 0) return cmd.finish(rc);
  return cmd.finish(show_date(ctx));
}
