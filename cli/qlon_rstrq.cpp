// RSTRQ: asks the request handler to run again a request that ended with
// errors, for all its destinations or only some targets or domains.
//
//   RSTRQ number [-W name ... | -DS server ...] [-OU user] [-ES severity]
//
// A request qualifies when it has completed, does not recur, and ended with
// an error level at least the severity given (default 8; a deleted request
// qualifies with level 0); each named destination must qualify the same
// way. For a plan request a destination qualifies when one of its
// subrequests does. The root is checked before any destination. The
// command block carries the severity (u16) where others carry a plan entry.
#include <cstring>

#include "cli/qlon_conv.h"
#include "cli/qlon_frame.h"
#include "cli/qlon_pieces.h"
#include "cli/qlon_reqid.h"
#include "mora/co/bytes.h"
#include "mora/co/trace.h"
#include "mora/uc/kvxuc.h"

namespace {

namespace bytes = co::bytes;

constexpr uint16_t kRcSeverityZero = 361, kRcNotCompleted = 362, kRcLevelZero = 363, kRcBelowSeverity = 364,
                   kRcDestLevelZero = 365, kRcDestBelow = 366, kRcRecurring = 585;
constexpr uint16_t kRstrqDefaultSeverity = 8, kDeleted = 257;
constexpr uint16_t kRstrqTargetChunk = 12, kRstrqDomainChunk = 25;
constexpr size_t kRootLevel = 3698, kTargetLevel = 494, kDomainLevel = 454;
constexpr size_t kCmdSeverity = 88;  // within the command area, after the request id

const parm_table kRstrqParms[] = {{UC_PARM_MANDATORY, UC_ANY_LENGTH, 0, 0}, {UC_PARM_END, 0, 0, 0}};
const option_table kRstrqOptions[] = {
    {"W", 63, 54, 15, 0}, {"DS", 63, 353, 15, 0}, {"OU", 8, 352, 0, 0}, {"ES", UC_ANY_LENGTH, 0, 0, 0},
    {"U", 8, 53, 0, 0},   {"P", 8, 378, 0, 0},    {"", 0, 0, 0, 0}};

uint16_t fail(CO_CTX ctx, uint16_t rc, const char* trace, const char* insert = nullptr) {
  CL_TRC(ctx, 4, "cfp_rstrq", "%s", trace);
  return insert != nullptr ? CLIM_ERROR(ctx, rc, "%s", insert) : CLIM_ERROR(ctx, rc);
}

uint16_t severity_of(CO_CTX ctx, char* text, uint16_t* severity) {
  if (text == nullptr) {
    CL_TRC(ctx, 3, "cfp_rstrq", "Error severity defaulted to 8");
    *severity = kRstrqDefaultSeverity;
    return 0;
  }
  if (uint16_t rc = conv2int_recsev(ctx, text, severity); rc != 0) return rc;
  return *severity == 0 ? fail(ctx, kRcSeverityZero, "Invalid Error severity") : 0;
}

// A request or subrequest deleted before it ended with an error level
// qualifies whatever the severity: it never ran to give one.
bool deleted_unrun(uint16_t status, uint16_t level) { return status == kDeleted && level == 0; }

uint16_t check_root(CO_CTX ctx, const ReqCommand& rq, uint16_t severity) {
  const uint16_t status = rq.root_status();
  const uint16_t level = bytes::load16le(rq.root.data() + kRootLevel);
  if (!clim_root_completed(status))
    return fail(ctx, kRcNotCompleted, "An incomplete request cannot be restarted", rq.number);
  if (bytes::load16le(rq.root.data() + rqrec::kRootRecType) != 0)
    return fail(ctx, kRcRecurring, "A recursive request cannot be restarted");
  if (level == 0 && status != kDeleted)
    return fail(ctx, kRcLevelZero, "A request completed with rc = 0 cannot be restarted");
  if (level < severity && !deleted_unrun(status, level))
    return fail(ctx, kRcBelowSeverity, "The request error level is different from the supplied");
  return 0;
}

// Whether one destination's subrequests allow the restart: an ordinary
// request's must all qualify, a plan's at least one. The shared checks
// have found that it has some.
uint16_t check_subrequests(CO_CTX ctx, const ReqCommand& rq, const char* name, uint16_t kind, uint16_t severity) {
  ReqSelection sel;
  sel.id = rq.id;
  (kind == 1 ? sel.target : sel.server) = name;
  uint8_t* le = clim_req_list(ctx, kind == 1 ? Rblk::le_trg_reqs : Rblk::le_srv_reqs, sel);
  if (le == nullptr) return kRcNoMemory;
  const size_t level_at = kind == 1 ? kTargetLevel : kDomainLevel;
  const size_t status_at = kind == 1 ? rqrec::kTargetStatus : rqrec::kDomainStatus;
  const bool plan = rq.plan();
  bool marked = false;
  uint16_t refused = 0;
  const auto step = [&](const uint8_t* r) -> uint16_t {
    const uint16_t level = bytes::load16le(r + level_at);
    const uint16_t status = bytes::load16le(r + status_at);
    if (level == 0 && status != kDeleted) {
      if (!plan) {
        CL_TRC(ctx, 4, "cfp_rstrq", "The request is completed with rc <= 4 for the target or domain");
        refused = kRcDestLevelZero;
        return UC_ERR_STOP;
      }
    } else {
      marked = true;
    }
    if (level < severity && !deleted_unrun(status, level)) {
      if (!plan) {
        refused = kRcDestBelow;
        return UC_ERR_STOP;
      }
    } else {
      marked = true;
    }
    return 0;
  };
  const uint16_t rc = kind == 1 ? clim_list_walk(ctx, le, rqrec::kTarget, kRstrqTargetChunk, rqrec::kTargetLen, step)
                                : clim_list_walk(ctx, le, rqrec::kDomain, kRstrqDomainChunk, rqrec::kDomainLen, step);
  if (rc != 0) return rc;
  if (refused != 0) return CLIM_ERROR(ctx, refused, "%s", name);
  if (plan && !marked) return fail(ctx, kRcDestLevelZero, "No subrequest of the destination qualifies", name);
  return 0;
}

uint16_t restart_steps(CO_CTX ctx, CommandFrame& cmd) {
  ReqCommand rq;
  if (uint16_t rc = clim_identify_request(ctx, cmd, false, "Cannot be specified * for req_no in rstrq cmd", &rq);
      rc != 0)
    return rc;
  uint16_t severity = 0;
  if (uint16_t rc = severity_of(ctx, cmd.option("ES"), &severity); rc != 0) return rc;
  if (uint16_t rc = check_root(ctx, rq, severity); rc != 0) return rc;
  DestList dests;
  if (uint16_t rc = read_tgt_domain(ctx, &cmd.args(), rq.id, nullptr, rq.first_dest, rq.dest_kind, &dests, 0,
                                    [&](const char* name) {
                                      return check_subrequests(ctx, rq, name, rq.dest_kind, severity);
                                    });
      rc != 0)
    return rc;
  uint8_t area[kCmdSeverity + 2] = {};
  std::memcpy(area, &rq.id, sizeof rq.id);
  bytes::store16le(area + kCmdSeverity, severity);
  return clim_send_req_area(ctx, kCmdRestart, area, dests);
}

}  // namespace

uint16_t cfp_rstrq(CO_CTX ctx, int argc, char** argv) {
  CommandFrame cmd(ctx, "cfp_rstrq");
  if (uint16_t rc = cmd.start(argc, argv, kRstrqParms, kRstrqOptions); rc != 0) return cmd.finish(rc);
  return cmd.finish(restart_steps(ctx, cmd));
}
