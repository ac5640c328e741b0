// DS_RCV_RECEIVING: one receiving phase of the receiver, from the turn to
// receive until the partner hands it back (225), the conversation ends (30),
// a unit was not taken and what is queued goes out before the end (1001),
// or a stop or failure ends the phase (29). A stop check comes before each
// wait for the next unit; each unit's first segment is pre-parsed and the
// unit handled whole: a distribution MU by the receive-DMU machine, which
// takes its further segments itself, a control MU by its handler, an
// unrecognised one answered with an error REMU.
//
//   1 --1--> 10 stop check --42--> 2 receive --5--> 3 pre-parse
//   3 --1011..1015--> 4..9 handled --44 (22)--> 10 stop check ...
//   3 --1016--> 8 error REMU --63--> 1 (1001)
//   2 --7 the partner's ERROR, answered--> 2 receive
//   2 --225--> 1 (225); 2 --6/32--> 1 (30); 10 --43--> 1 (29, KVXTC049I)
//
// Two receivers of one connection never work on one MU_ID at once: a
// distribution MU, a PRMU and an SEMU wait for the MU_ID's lock; a CQMU
// whose MU_ID another task holds is not answered.
#include "mora/co/trace.h"
#include "ng/common/tu_int.h"
#include "ng/kvxtcpr/tr.h"

namespace {

constexpr const char* kName = "DS_RCV_RECEIVING";

constexpr TU_FSM_ROW kRows[] = {
    {1, 1, 10, 14},   {2, 5, 3, 2},     {2, 6, 1, 4},     {2, 7, 2, 1},    {2, 8, 1, 5},     {2, 32, 1, 4},
    {2, 225, 1, 3},   {3, 1011, 4, 6},  {3, 1012, 5, 7},  {3, 1013, 6, 8}, {3, 1014, 7, 9},  {3, 1015, 9, 13},
    {3, 1016, 8, 10}, {3, 1017, 1, 5},  {4, 6, 1, 4},     {4, 8, 1, 5},    {4, 22, 10, 14},  {4, 44, 10, 14},
    {4, 51, 1, 3},    {4, 52, 1, 5},    {4, 53, 1, 11},   {4, 55, 1, 11},  {5, 44, 10, 14},  {5, 45, 1, 5},
    {6, 44, 10, 14},  {7, 44, 10, 14},  {7, 45, 1, 5},    {8, 6, 1, 4},    {8, 52, 1, 5},    {8, 63, 1, 11},
    {9, 44, 10, 14},  {9, 45, 1, 5},    {10, 42, 2, 1},   {10, 43, 1, 5},
};
constexpr TU_FSM kFsm{kName, kRows, 10};

using Outcome = TU_FSM_OUTCOME;

void trace_unit(CO_CTX ctx, const char* kind, bool instance) {
  const TU_TASK* t = tu_task(ctx);
  if (instance)
    co_trc2(ctx, 4, TRC_TC, "tr_receiving", "%s received : conn %hu MU_ID %ld instance %hd", kind, t->conn,
            static_cast<long>(t->mu_id), t->instance);
  else
    co_trc2(ctx, 4, TRC_TC, "tr_receiving", "%s received : conn %hu MU_ID %ld", kind, t->conn,
            static_cast<long>(t->mu_id));
}

// `handle` under the MU_ID's lock, waited for; a unit without MU_ID needs
// none unless `always`.
template <class Handle>
uint16_t locked(CO_CTX ctx, bool always, Handle handle) {
  TU_TASK* t = tu_task(ctx);
  const bool lock = always || t->mu_id != 0;
  if (lock) tu_muid_lock(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, 1);
  const uint16_t next = handle();
  if (lock) tu_muid_unlock(ctx, t->conn, t->dir, t->dir_sem, t->mu_id);
  return next;
}

// Action 7: a query about an MU_ID that another task works on waits for
// no answer.
uint16_t cqmu(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  trace_unit(ctx, "CQMU", true);
  if (tu_muid_lock(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, 0) == 1) {
    co_trc2(ctx, 3, TRC_TC, "tr_receiving", "MU_ID in use - CQMU ignored");
    return TR_IN_MU_DONE;
  }
  const uint16_t next = tr_cqmu_handler(ctx, TR_EX_START);
  tu_muid_unlock(ctx, t->conn, t->dir, t->dir_sem, t->mu_id);
  return next;
}

uint16_t semu(CO_CTX ctx) {
  trace_unit(ctx, "SEMU", true);
  co_trc2(ctx, 4, TRC_TC, "tr_receiving", "SEMU sense code %lx", static_cast<unsigned long>(tu_task(ctx)->sense));
  return locked(ctx, false, [&] { return tr_semu_handler(ctx, TR_EX_START); });
}

uint16_t rrmu(CO_CTX ctx) {
  const TR_TWS* w = tr_tws(ctx);
  const TU_DATE_TIME& d = w->datetime;
  co_trc2(ctx, 4, TRC_TC, "tr_receiving",
          "RRMU received : conn %hu next MU_ID %ld resynch time %2.2hu/%2.2hu/%4.4hu %2.2hu:%2.2hu:%2.2hu.%2.2hu",
          w->tu.conn, static_cast<long>(w->tu.mu_id), d.day, d.month, d.year, d.hour, d.minute, d.second,
          d.hundredths);
  return tr_rrmu_handler(ctx);
}

std::optional<Outcome> perform(CO_CTX ctx, const TU_FSM_ROW& r) {
  switch (r.action) {
    case 1: return tu_fsm_next(tu_rcv_buf_mgr(ctx, TU_EV_RECEIVE));
    case 2: tu_idle_detector(ctx, TU_EV_UNIT_RECEIVED); return tu_fsm_next(tr_preparser(ctx));
    case 3: return tu_fsm_done(TU_EV_CHANGE_DIRECTION);
    case 4: return tu_fsm_done(TR_IN_GONE);
    case 5: tr_log_ended(ctx, kName, r); return tu_fsm_done(TU_EV_DEALLOC_ABEND);
    case 6:
      trace_unit(ctx, "DMU", true);
      return tu_fsm_next(locked(ctx, false, [&] { return tr_receive_dmu(ctx, TR_IN_FIRST_DMU); }));
    case 7: return tu_fsm_next(cqmu(ctx));
    case 8:
      trace_unit(ctx, "PRMU", false);
      return tu_fsm_next(locked(ctx, true, [&] { return tr_prmu_handler(ctx, TR_EX_START); }));
    case 9: return tu_fsm_next(semu(ctx));
    case 10: return tu_fsm_next(tr_send_err_remu(ctx, TR_EX_REMU_UNRECOGNISED));
    case 11: tr_log_ended(ctx, kName, r); return tu_fsm_done(TR_IN_FINAL_SENDING);
    case 13: return tu_fsm_next(rrmu(ctx));
    case 14: return tu_fsm_next(tr_stop_check(ctx));
    default: return std::nullopt;
  }
}

}  // namespace

uint16_t tr_receiving(CO_CTX ctx, uint16_t input) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t result = tu_fsm_run(ctx, kFsm, input, [&](const TU_FSM_ROW& r) { return perform(ctx, r); });
  return co_trc_fn_.ret(result);
}
