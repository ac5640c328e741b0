// Work that its target never took because every call of the target failed:
// a refused TLS session, nothing answering at its address, a session that
// ended before the agent asked for work. Each failed call counts against
// the target's current request (sw_deact_daca); when MAX ATTEMPTS calls in
// a row have failed, the request is failed here with the reason of the last
// call, instead of staying in progress for ever while only the message log
// says why.
//
// The reason goes into the log under the request's correlator before the
// failure report is built: the processing task takes a failed request's
// first correlated error into its record, which LSRQ -L shows. The report
// itself (sense SH_SENSE_UNREACHED) takes the road of every failure of a
// scheduled entry (sh_sch_log_xfer): the element and its record leave the
// schedule, the target's WORK PENDING and curr_req are cleared, and the CM
// status of the change file records the failed request.
//
// Locks: called from the dispatch scan, which holds the work-area lock.
#include <string>

#include "mora/co/cfg.h"
#include "mora/co/croca.h"
#include "mora/co/log.h"
#include "mora/co/msg/sh.h"
#include "mora/co/trace.h"
#include "mora/sw/sh.h"
#include "mora/sw/sh_sched2.h"

namespace {

constexpr uint16_t kSecqTruncated = 259;
constexpr uint16_t kDefaultAttempts = 3;

uint16_t max_attempts(CO_CTX ctx) {
  const auto* cfg = static_cast<const BN_CFG*>(co_croca(ctx, 1));
  return cfg != nullptr && cfg->max_attempts != 0 ? cfg->max_attempts : kDefaultAttempts;
}

}  // namespace

bool sh_fail_undelivered(CO_CTX ctx, TGT_CONFIG& t) {
  if (t.curr_req == SW_NONE || !(t.status_flags & SH_WORK_PENDING) || (t.status_flags & SH_TASK_ACTIVE)) return false;
  if (t.call_failures < max_attempts(ctx)) return false;
  SH_TWS* tws = sh_tws(ctx);
  const uint16_t elem = t.curr_req;
  SR_LISTELT& e = *sr_elem(tws->sched_ctl, elem);
  if ((e.flags & SR_STARTED) || e.recptr == SW_NONE) return false;
  co_trc2(ctx, 2, TRC_SH, "sh_start_daca", "%hu calls of %s failed - fail its current request", t.call_failures,
          t.targetname);
  uint16_t len = SH_MAX_ENTRY;
  togen tg{};
  const uint16_t recptr = e.recptr;
  const uint16_t rc = co_getelt_secq(ctx, tws->sched_q, tws->q_entry, &len, recptr, &tg);
  if (rc != 0 && rc != kSecqTruncated) sh_log_and_abort(ctx, SH_PT_UNDELIVERED_READ, rc);
  QUEUE_ENTRY* entry = sh_entry(ctx);
  sh_reg_entry(ctx, entry);
  std::string reason = sw_take_call_failure(t.targetname);
  if (reason.empty()) reason = "the reason of each is in the message log, under the target's name";
  co_log_corr(ctx, KVXSH341E, "%s|%s|%hu|%s", tws->req_type_text, t.targetname, t.call_failures, reason.c_str());
  t.call_failures = 0;
  sh_sch_log_xfer(ctx, entry, len, &tg, elem, SW_NONE, nullptr, SH_SENSE_UNREACHED, recptr);
  return true;
}
