// HLDRQ and RELRQ: hold a waiting request, release a held one, or only one
// plan entry of a plan request, or only its subrequests for some targets
// or domains.
//
//   HLDRQ number [-W name ... | -DS server ...] [-OU user] [-H entry]
//   RELRQ number [-W name ... | -DS server ...] [-OU user] [-H entry]
//
// The command line checks that the request is in a state that allows the
// command (without destinations: the root's or the plan entry's status;
// with them: every subrequest of each destination) and sends the command
// block; the request handler carries it out. The request's server is
// always the connected server.
#include "cli/qlon_reqid.h"
#include "mora/co/bytes.h"
#include "mora/co/trace.h"

namespace {

constexpr uint16_t kRcStatus = 482;

const parm_table kHldrqParms[] = {{UC_PARM_MANDATORY, UC_ANY_LENGTH, 0, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kHldrqOptions[] = {{"W", 63, 54, 15, 0}, {"DS", 63, 353, 15, 0}, {"OU", 8, 352, 0, 0},
                                      {"H", 15, 355, 0, 0}, {"U", 8, 53, 0, 0},     {"P", 8, 378, 0, 0},
                                      {"", 0, 0, 0, 0}};

uint16_t hld_rel_steps(CO_CTX ctx, CommandFrame& cmd, uint16_t command_type) {
  ReqCommand rq;
  // A release may name a request that waits in the request handler's
  // queues without a record: the handler tries it again if it set it aside.
  if (uint16_t rc = clim_identify_request(ctx, cmd, false,
                                          "Cannot be specified * for req_no in hld or rel request cmd", &rq,
                                          command_type == kCmdRelease);
      rc != 0)
    return rc;
  if (rq.queued) return clim_send_req_command(ctx, command_type, rq.id, nullptr, DestList{});
  const uint16_t wanted = command_type == kCmdHold ? kStatusWaiting : kStatusHeld;
  const bool plan_entry = rq.plan() && rq.entry != nullptr;
  if (rq.first_dest == nullptr && !plan_entry && rq.root_status() != wanted) {
    CL_TRC(ctx, 3, "hld_rel_rq", "Incompatible between status request and exercised command");
    return CLIM_ERROR(ctx, kRcStatus);
  }
  if (plan_entry) {
    std::vector<uint8_t> entry;
    if (uint16_t rc = clim_plan_entry(ctx, rq.id, rq.entry, &entry); rc != 0) return rc;
    if (rq.first_dest == nullptr && co::bytes::load16le(entry.data() + rqrec::kFunctStatus) != wanted) {
      CL_TRC(ctx, 3, "hld_rel_rq", "Incompatible between status request and exercised command");
      return CLIM_ERROR(ctx, kRcStatus);
    }
  }
  DestList dests;
  // A plan without -H leaves the statuses of its entries to the request handler.
  const uint16_t checked = rq.plan() && rq.entry == nullptr ? 0 : command_type;
  if (uint16_t rc = read_tgt_domain(ctx, &cmd.args(), rq.id, rq.entry, rq.first_dest, rq.dest_kind, &dests, checked);
      rc != 0)
    return rc;
  return clim_send_req_command(ctx, command_type, rq.id, rq.entry, dests);
}

uint16_t hld_rel_rq(CO_CTX ctx, int argc, char** argv, uint16_t command_type, const char* name) {
  CommandFrame cmd(ctx, name);
  if (uint16_t rc = cmd.start(argc, argv, kHldrqParms, kHldrqOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(hld_rel_steps(ctx, cmd, command_type));
}

}  // namespace

uint16_t cfp_hldrq(CO_CTX ctx, int argc, char** argv) { return hld_rel_rq(ctx, argc, argv, kCmdHold, "cfp_hldrq"); }
uint16_t cfp_relrq(CO_CTX ctx, int argc, char** argv) {
  return hld_rel_rq(ctx, argc, argv, kCmdRelease, "cfp_relrq");
}
