// The completion of a request whose root is final: the completion message
// of a plan, once per element (any other request's is logged with its
// function record), and for a recurring request of this server whether its
// next instance is due (2: the root's pending_cmd says so), the recursion
// stops on the instance's error level (37, KVXRQ070I) or has expired (3,
// KVXRQ007E). The plan's automatic uncatalogue and the termination
// procedure come with later work.
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/rhpt/rhpt_int.h"

namespace {

using rhpt_int::load16le;
using rhpt_int::store16le;

constexpr uint16_t kNewInstancePending = 2;

}  // namespace

uint16_t rq_check_recursion(CO_CTX ctx, uint8_t* root) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t level = load16le(root + rhdb_root::error_level);
  const uint16_t limit = load16le(root + rhdb_root::recgen_max_severity);
  if (limit < level) {
    rq_reg_correl(ctx, reinterpret_cast<::req_id*>(root), "", "", QE_REQUEST, nullptr);
    co_log2(ctx, KVXRQ070I, nullptr, CO_MSG_LOG, nullptr, "%hu|%hu", level, limit);
    return co_trc_fn_.ret(RQ_RC_STOP_RECUR);
  }
  date_time end;
  std::memcpy(&end, root + rhdb_root::rec_expiry, sizeof end);
  if (rq_check_date(ctx, end) == RQ_DUE) {
    char text[64] = {};
    rq_conv_dtime(ctx, &end.date, &end.time.hour, text, sizeof text);
    co_log2(ctx, KVXRQ007E, nullptr, CO_MSG_LOG, nullptr, "%s", text);
    return co_trc_fn_.ret(RQ_RC_NOTHING);
  }
  store16le(root + rhdb_root::pending_cmd, kNewInstancePending);
  if (uint16_t rc = rq_update_entry(ctx, DB_RQR, root); rc != 0) return co_trc_fn_.ret(rc);
  return co_trc_fn_.ret(RQ_RC_NEW_INSTANCE);
}

uint16_t rq_compl_req(CO_CTX ctx, uint8_t* root, uint16_t dest_type) {
  CO_TRACE_FUNCTION(ctx);
  RHPT_FIELDS* f = rhpt(ctx);
  if (!rhpt_int::local_request(ctx, *reinterpret_cast<const ::req_id*>(root))) return co_trc_fn_.ret(RQ_RC_NOTHING);
  const uint16_t type = load16le(root + rhdb_root::type);
  const uint16_t rc = load16le(root + rhdb_root::rec_type) == 0 ? RQ_RC_NOTHING : rq_check_recursion(ctx, root);
  // A request's completion is logged with its function record's; a plan's
  // members are functions of their own, so the plan as a whole is logged
  // here, once, in the pass that ends the element.
  const bool ended = rc == RQ_RC_NOTHING || rc == RQ_RC_NEW_INSTANCE || rc == RQ_RC_STOP_RECUR;
  if (ended && type == Q_EXECPLAN_REQ && dest_type == RQ_DEST_REMOTE && !f->compl_logged) {
    rq_log_req_compl(ctx, type, load16le(root + rhdb_root::status), load16le(root + rhdb_root::error_level));
    f->compl_logged = 1;
  }
  return co_trc_fn_.ret(rc);
}
