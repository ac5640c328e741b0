// 'PR': an agent's session hands in the report of its work, or an
// unsolicited report (report_kind 3), for the scheduler's input queue
// KVXSHIPT.
//
// An agent reports on its own target only: a report whose destination is
// another target is refused (0x3002) before anything is changed or queued,
// so that an agent cannot settle or forge the work of targets it does not
// serve. The target's status then says the agent is idle (time-out 120 s,
// in_work 0; a failure there is traced and the report still goes on), the
// report on work handed out clears the target's work pending, and the
// report is queued.
#include <string>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/secq.h"
#include "mora/co/trace.h"
#include "mora/rh/rh_request.h"
#include "mora/rh/rh_sched.h"

namespace {

constexpr uint16_t kIdleTimeout = 120;

}  // namespace

uint16_t rb_put_cm_report(CO_CTX ctx, void* block) {
  CO_TRACE_FUNCTION(ctx);
  rh::Block b(block);
  RBH_CONN& conn = *rbh_conn(ctx);
  if (uint16_t rc = rbh_auth(ctx, block, RB_AUTH_AGENT_SESSION, nullptr, 0, 1); rc != 0) return co_trc_fn_.ret(rc);
  if (uint16_t rc = sched_init(ctx); rc != 0) return co_trc_fn_.ret(rc);
  const std::string destination = b.text(RB_PR_ENTRY + offsetof(QUEUE_ENTRY, destination), 64);
  if (destination != rh::field(conn.target)) {
    co_trc2(ctx, 1, TRC_RB, "rb_put_cm_report", "report for target %s refused: not the session's target",
            destination.c_str());
    return co_trc_fn_.ret(RB_RC_NOT_AUTH);
  }
  if (uint16_t rc = rh::agent_status(ctx, conn, kIdleTimeout, 0); rc != 0)
    co_trc2(ctx, 1, TRC_RB, "rb_put_cm_report", "target status not updated, rc = %hx", rc);
  SW_HANDLE* handle = nullptr;
  SW_TRG_ID* id = nullptr;
  if (b.u16(RB_PR_ENTRY + offsetof(QUEUE_ENTRY, unsolicited)) == 0 && rh::agent_work(ctx, &handle, &id))
    sw_done_daca(ctx, handle, id);
  void* queue = nullptr;
  if (rbh_anchor_get(ctx, conn.sched_input, RBH_ANCHOR_QUEUE, &queue) != 0) return co_trc_fn_.ret(RB_RC_INTERNAL);
  const uint16_t rc = co_put_secq(ctx, static_cast<CO_QUEUE_REC*>(queue), static_cast<std::byte*>(block) + RB_PR_ENTRY,
                                  static_cast<uint16_t>(b.size() - RB_PR_ENTRY), nullptr, nullptr);
  co_trc2(ctx, 2, TRC_RB, "rb_put_cm_report", "add unsolicited report, rc = %hx", rc);
  return co_trc_fn_.ret(rc);
}
