// RESET: runs the outside program kvxreset on the server machine, handing
// it the configured file directory (FILE PATH) and the work directory
// (WORK AREA, else "work") as two whole arguments, and reports whether it
// ended well.
//
//   RESET [-U user] [-P password]
//
// Who may: the administrator of the operating system and, on the server,
// the logon "root"; not on a client machine. The administrator here is the
// account of uid 0, which the base library calls "Administrator" (so the
// name "Administrator" and the name of uid 0, "root", both stand for it).
// kvxreset itself refuses to run for anyone else.
#include <string>
#include <vector>

#include "cli/qlon_bld.h"
#include "cli/qlon_cmreq.h"
#include "cli/qlon_frame.h"
#include "mora/co/bytes.h"
#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/exec.h"
#include "mora/co/ident.h"
#include "mora/co/log.h"
#include "mora/co/msg/cl.h"

namespace {

constexpr uint16_t kRcResetFailed = 194, kRcNotAllowed = 195, kRcNotAdministrator = 517;
constexpr uint8_t kClientConfig = 0;

const parm_table kResetParms[] = {{UC_PARM_END, 0, 0, 0}};
const option_table kResetOptions[] = {{"U", 8, 53, 0, 0}, {"P", 8, 378, 0, 0}, {"", 0, 0, 0, 0}};

std::vector<std::string> reset_argv(CO_CTX ctx) {
  char file_path[256] = {};
  co_get_qlon_path(ctx, file_path, nullptr);
  const std::string work = static_cast<const BN_CFG*>(co_croca(ctx, 1))->work_area;
  return {"kvxreset", file_path, work.empty() ? std::string("work") : work};
}

uint16_t run_reset(CO_CTX ctx) {
  if (co::bytes::field_get(tcb_user_id(ctx), kIdLen) != "root") return CLIM_ERROR(ctx, kRcNotAllowed);
  const std::vector<std::string> argv = reset_argv(ctx);
  const std::string shown = argv[0] + " " + argv[1] + " " + argv[2];
  co_log2_notest(ctx, KVXCL247I, nullptr, CO_MSG_STDOUT, nullptr, nullptr);
  uint32_t exit_code = 0;
  if (co_exec_argv(ctx, argv, &exit_code, nullptr, shown) != 0 || exit_code != 0) {
    CL_TRC(ctx, 3, "cfp_reset", "kvxreset failed, exit code %u", exit_code);
    return CLIM_ERROR(ctx, kRcResetFailed);
  }
  return 0;
}

}  // namespace

uint16_t cfp_reset(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_reset");
  char os_user[16] = {};
  if (co_get_os_user(ctx, os_user) != 0 || !co_is_os_admin(os_user))
    return cmd.finish(CLIM_ERROR(ctx, kRcNotAdministrator, "%s", os_user));
  if (uint16_t rc = clim_parse(ctx, cmd.args(), argc, argv, kResetParms, kResetOptions); rc != 0) return cmd.finish(rc);
  if (tws_of(ctx)->local_config == kClientConfig) return cmd.finish(CLIM_ERROR(ctx, kRcNotAllowed));
  if (uint16_t rc = conn_to_svr(ctx, &cmd.args(), 0, 0, 1); rc != 0) return cmd.finish(rc);
  return cmd.finish(run_reset(ctx));
}
