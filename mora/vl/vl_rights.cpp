// Rights per request type: which rights mask each type asks of the session's
// user, the owner rule for commands on another user's request, the
// initiate right that a termination procedure needs on its target, and the
// superuser mark that later checks read.
//
// The superuser mark is this server's own statement about the session's
// user: it is written on every call, 1 or 0, so that a mark that arrived
// with the request from outside never survives into the checks.
#include <string>

#include "mora/co/log.h"
#include "mora/co/msg/sf.h"
#include "mora/co/trace.h"
#include "mora/rb/rb_rights.h"
#include "mora/rb/rbh_conn.h"
#include "mora/sf/kvxsf.h"
#include "mora/vl/kvxvl.h"
#include "mora/vl/vl_int.h"

namespace {

constexpr uint32_t kCommandMask = RB_AUTH_REQUESTS;
constexpr uint32_t kOwnerMask = 0x402000;
constexpr uint32_t kInitiateMask = 0x0020;

struct Required {
  uint32_t mask;
  const char* trace;  // null: nothing traced
};

Required required(const QUEUE_ENTRY* request) {
  switch (request->type) {
    case Q_ACTIVATE_REQ: return {0x0080, "ACTIVATE_REQ"};
    case Q_INITIATE_REQ: return {kInitiateMask, "INITIATE_REQ"};
    case Q_DELETE_REQ: return {0x0200, "DELETE_REQ"};
    case QE_TYPE_FETCH:
      if (request->flags & (RR_SEND | RR_UNCAT_SEND)) return {0x0100, "SEND received"};
      if (request->flags & (RR_RETRIEVE | RR_UNCAT_RETRIEVE)) return {0x0200, "RETRIEVE received"};
      return {0, nullptr};
    case Q_SINSTALL_REQ: case Q_SINITIATE_REQ: return {0, "SINSTALL and SINITIATE; not authorised"};
    case Q_RET_INV_REQ: case Q_CHKCM_REQ: return {0x0002, "RET_INV_REQ"};
    case Q_CANCEL_CMD: return {kCommandMask, "CANCEL_REQ"};
    case Q_EXECPLAN_REQ: return {0x03F2, "EXECPLAN_REQ"};
    case Q_AUTHORIZE_REQ: case Q_UNAUTHORIZE_REQ: case Q_UPDCM_REQ:
      return {VL_SUPERUSER_RIGHT, "AUTHORIZE/UNAUTHORIZE/UPDCM_REQ"};
    case Q_RESCHED_CMD: return {kCommandMask, "RESCHEDULE_REQ"};
    case Q_HOLD_CMD: return {kCommandMask, "HOLD_REQ"};
    case Q_RELEASE_CMD: return {kCommandMask, "RELEASE_REQ"};
    case Q_RESET_PLAN_CMD: return {kCommandMask, "RESET_REQ"};
    default: return {0x0010, nullptr};
  }
}

bool is_command(uint16_t type) {
  return type == Q_CANCEL_CMD || (type >= Q_RESCHED_CMD && type <= Q_RESET_PLAN_CMD);
}

// The user of the request that a command names (empty for other types).
std::string named_owner(const QUEUE_ENTRY* request) {
  if (!is_command(request->type)) return {};
  return std::string(co::bytes::field_get(reinterpret_cast<const char*>(request->type_data), 16));
}

uint16_t refused(CO_CTX ctx, uint16_t rc, const std::string& user, uint16_t type) {
  co_log2(ctx, KVXSF010E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", user.c_str(), vl::req_text(ctx, type).c_str());
  return rc;
}

}  // namespace

uint16_t vl_read_sh_auth(CO_CTX ctx, const char* function, QUEUE_ENTRY* request) {
  CO_TRACE_FUNCTION(ctx);
  vl_ver_reg(ctx);
  const RBH_CONN* conn = rbh_conn(ctx);
  const uint32_t rights = conn ? conn->auth : 0;
  const std::string user = conn ? vl::text(conn->user) : std::string();

  request->superuser = (rights & VL_SUPERUSER_RIGHT) ? 1 : 0;
  if (request->superuser) co_trc2(ctx, 1, TRC_VL, "vl_read_sh_auth", "user is superuser");

  const Required req = required(request);
  if (req.trace) co_trc2(ctx, 1, TRC_VL, "vl_read_sh_auth", "%s", req.trace);
  uint16_t rc = sf_auth(ctx, function, req.mask, nullptr, 0, 1);
  const std::string owner = named_owner(request);
  if (rc == 0 && !owner.empty() && owner != user) rc = sf_auth(ctx, function, kOwnerMask, nullptr, 0, 1);
  if (rc != 0) {
    co_trc2(ctx, 2, TRC_VL, "vl_read_sh_auth", "not auth for req type = %d", request->type);
    return co_trc_fn_.ret(refused(ctx, rc, user, request->type));
  }

  if (request->term_procedure.text[0] != '\0') {
    co_trc2(ctx, 1, TRC_VL, "vl_read_sh_auth", "A procedure name has been specified, check inititate auth. too");
    const std::string target = vl::text(request->term_target);
    rc = sf_auth(ctx, function, kInitiateMask, target.c_str(), SF_ACT_TARGET, 1);
    if (rc != 0) return co_trc_fn_.ret(refused(ctx, rc, user, Q_INITIATE_REQ));
  }
  return co_trc_fn_.ret(0);
}
