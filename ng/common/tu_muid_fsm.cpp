// The MU_ID registry state machines: DS_SEND_MU_ID_REGISTRY (ts_mu_id_reg)
// and DS_RCV_MU_ID_REGISTRY (tr_muid_reg). Each is a table from a registry
// event (401..419) to the registry operation it runs on the row named by the
// task block; its result is the caller's next input (17 when there is none).
// An event missing from a table ends the process: it is never ignored.
//
//   sending side                         receiving side
//   401 inspect -> event of the state    401 inspect -> event of the state
//   402 assign                           403 receive, or resume a SUSPENDED row
//   403 restart                          404 instance -> 417 / 418 / 419
//   404 instance -> 405 / 406            413 SUSPENDED
//   409..413 set the state               414 purge
//   414 purge                            416 TERMINATED
#include <iterator>

#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_int.h"

namespace {

constexpr const char* kModule = "ng/mrxtucmn";

using Action = uint16_t (*)(CO_CTX ctx, uint16_t event);
// dispatch takes the first row whose event matches, so an event may appear only once in a table.
struct Step {
  uint16_t event;
  Action action;
};

TU_MUID_ROW inspect(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  TU_MUID_ROW r{};
  tu_muid_inspect(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, &r);
  return r;
}

// The image always carries the task's instance, but of the callers only rcv_in_transit puts
// MU_UPD_INSTANCE in its mask. The image is taken by value, so changes here do not reach the
// caller.
uint16_t set_state(CO_CTX ctx, uint16_t state, uint16_t mask, TU_MUID_ROW image = {}, bool later = false) {
  TU_TASK* t = tu_task(ctx);
  image.state = state;
  image.send_mark = 0;
  image.pending_action = 0;
  image.instance = t->instance;
  (later ? tu_muid_update_later : tu_muid_update)(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, mask,
                                                  &image);
  return TU_EV_DONE;
}

// Unlike the steps that change a row, this returns the event of the state found: a SUSPENDED row
// gives 413.
uint16_t do_inspect(CO_CTX ctx, uint16_t) { return tu_muid_toevent(ctx, inspect(ctx).state); }

// Passes pointers to the task's mu_id and muid_row, the fields that the other steps pass by value
// to name their row.
uint16_t do_assign(CO_CTX ctx, uint16_t) {
  TU_TASK* t = tu_task(ctx);
  tu_muid_assign(ctx, t->conn, t->dir, t->dir_sem, t->tx_index, t->loaded_elid, &t->loaded_togen, &t->mu_id,
                 &t->muid_row);
  return TU_EV_DONE;
}

uint16_t do_restart(CO_CTX ctx, uint16_t) {
  TU_TASK* t = tu_task(ctx);
  tu_muid_restart(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row);
  return TU_EV_DONE;
}

int16_t instance_diff(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  int16_t diff = 0;
  tu_muid_instance(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->muid_row, t->instance, &diff);
  return diff;
}

// Equal instances count as 405 here, while the receiving side keeps them apart as 418. A
// difference of 0 or 3 gives 405, -1 gives 406.
uint16_t send_instance(CO_CTX ctx, uint16_t) { return instance_diff(ctx) >= 0 ? 405 : 406; }

uint16_t rcv_instance(CO_CTX ctx, uint16_t) {
  const int16_t d = instance_diff(ctx);
  return d > 0 ? 417 : d == 0 ? 418 : 419;
}

constexpr uint16_t kSendStateMask = MU_UPD_STATE | MU_UPD_SEND_MARK | MU_UPD_PENDING;

// One function serves 409 to 413 because the event itself selects the state: 409 gives
// MU_TRANSFER_PENDING, 413 gives MU_SUSPENDED.
uint16_t send_set_state(CO_CTX ctx, uint16_t event) { return set_state(ctx, tu_muid_tostate(ctx, event), kSendStateMask); }

uint16_t do_purge(CO_CTX ctx, uint16_t) {
  TU_TASK* t = tu_task(ctx);
  tu_muid_purge(ctx, t->conn, t->dir, t->dir_sem, 0, t->mu_id, t->muid_row);
  return TU_EV_DONE;
}

// The row's present state decides between a new receipt and a resume. Resuming also updates the
// instance, which rcv_suspended leaves out of its mask.
uint16_t rcv_in_transit(CO_CTX ctx, uint16_t) {
  TU_TASK* t = tu_task(ctx);
  switch (inspect(ctx).state) {
    case MU_NOT_ASSIGNED:
      tu_muid_receive(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->instance, &t->muid_row);
      return TU_EV_DONE;
    case MU_SUSPENDED:
      return set_state(ctx, MU_IN_TRANSIT, MU_UPD_STATE | MU_UPD_INSTANCE | MU_UPD_SEND_MARK | MU_UPD_PENDING);
    default:
      // No return follows: this path relies on tu_internal_error not coming back.
      tu_internal_error(ctx, "tr_muid_reg", kModule, 200);
  }
}

uint16_t rcv_suspended(CO_CTX ctx, uint16_t) {
  return set_state(ctx, MU_SUSPENDED, MU_UPD_STATE | MU_UPD_SEND_MARK | MU_UPD_PENDING);
}

// A row in NOT_ASSIGNED goes through tu_muid_term_nr, which gets the instance and a pointer to
// muid_row. Other states except PURGED, TERMINATED included, are set to TERMINATED with sl_elid at
// TU_NONE16.
uint16_t rcv_terminated(CO_CTX ctx, uint16_t) {
  TU_TASK* t = tu_task(ctx);
  switch (inspect(ctx).state) {
    case MU_PURGED:
      tu_internal_error(ctx, "tr_muid_reg", kModule, 201);
    case MU_NOT_ASSIGNED:
      tu_muid_term_nr(ctx, t->conn, t->dir, t->dir_sem, t->mu_id, t->instance, &t->muid_row);
      return TU_EV_DONE;
    default: {
      TU_MUID_ROW image{};
      image.sl_elid = TU_NONE16;
      return set_state(ctx, MU_TERMINATED, MU_UPD_STATE | MU_UPD_SL | MU_UPD_SEND_MARK | MU_UPD_PENDING, image);
    }
  }
}

constexpr Step kSendSteps[] = {
    {401, do_inspect},     {402, do_assign},      {403, do_restart},     {404, send_instance},
    {409, send_set_state}, {410, send_set_state}, {411, send_set_state}, {412, send_set_state},
    {413, send_set_state}, {414, do_purge},
};

// Event 403 receives or resumes here but restarts in kSendSteps, so an event has meaning only
// together with its machine.
constexpr Step kRcvSteps[] = {
    {401, do_inspect}, {403, rcv_in_transit}, {404, rcv_instance},
    {413, rcv_suspended}, {414, do_purge}, {416, rcv_terminated},
};

// Runs before the action, so for 402 it shows the MU_ID and index held before the assignment.
void trace_event(CO_CTX ctx, uint16_t event, const char* machine, const char* function) {
  TU_TASK* t = tu_task(ctx);
  co_trc2(ctx, 3, TRC_TC, function, "%s : event %hu conn %hu MU_ID %ld index %lu", machine, event, t->conn,
          static_cast<long>(t->mu_id), static_cast<unsigned long>(t->muid_row));
}

// N is deduced from the table, so adding a row needs no change here. The position passed in tells
// the two machines apart in the error.
template <size_t N>
uint16_t dispatch(CO_CTX ctx, const Step (&steps)[N], uint16_t event, const char* machine, const char* function,
                  int position) {
  trace_event(ctx, event, machine, function);
  for (const Step& s : steps)
    if (s.event == event) return s.action(ctx, event);
  tu_internal_error(ctx, function, kModule, position);
}

// Searched in both directions, so each state and each event must stay unique.
struct StateEvent {
  uint16_t state, event;
};
// NOT ASSIGNED/RECEIVED has an event per side (407 receiving, 408 sending).
constexpr StateEvent kStateEvents[] = {{MU_IN_TRANSIT, 403},          {MU_SUSPENDED, 413},    {MU_PURGED, 414},
                                       {MU_TRANSFER_PENDING, 409},    {MU_TERMINATION_PENDING, 411},
                                       {MU_RETRY_PENDING, 412},       {MU_CQMU_PENDING, 410}, {MU_COMPLETED, 415},
                                       {MU_TERMINATED, 416}};

}  // namespace

uint16_t ts_mu_id_reg(CO_CTX ctx, uint16_t event) {
  return dispatch(ctx, kSendSteps, event, "DS_SEND_MU_ID_REGISTRY", "ts_mu_id_reg", 202);
}

// Bypasses kSendSteps and so needs its own range check. Without it 414 would map to MU_PURGED and
// be written as a plain state, with no call to tu_muid_purge.
uint16_t ts_mu_id_reg_later(CO_CTX ctx, uint16_t event) {
  trace_event(ctx, event, "DS_SEND_MU_ID_REGISTRY", "ts_mu_id_reg");
  if (event < 409 || event > 413) tu_internal_error(ctx, "ts_mu_id_reg", kModule, 206);
  return set_state(ctx, tu_muid_tostate(ctx, event), kSendStateMask, {}, true);
}

uint16_t tr_muid_reg(CO_CTX ctx, uint16_t event) {
  return dispatch(ctx, kRcvSteps, event, "DS_RCV_MU_ID_REGISTRY", "tr_muid_reg", 203);
}

// The result need not be an event a machine accepts: 407, 408 and 415 have no step in either
// table, so passing one back to dispatch ends in the internal error.
uint16_t tu_muid_toevent(CO_CTX ctx, uint16_t state) {
  if (state == MU_NOT_ASSIGNED) return tu_task(ctx)->dir != 0 ? 407 : 408;
  for (const StateEvent& m : kStateEvents)
    if (m.state == state) return m.event;
  tu_internal_error(ctx, "tu_muid_toevent", kModule, 204);
}

// Both 407 and 408 give MU_NOT_ASSIGNED whatever the task's direction. Events that stand for no
// state, such as 401 or 404, end in error 205.
uint16_t tu_muid_tostate(CO_CTX ctx, uint16_t event) {
  if (event == 407 || event == 408) return MU_NOT_ASSIGNED;
  for (const StateEvent& m : kStateEvents)
    if (m.event == event) return m.state;
  tu_internal_error(ctx, "tu_muid_tostate", kModule, 205);
}
