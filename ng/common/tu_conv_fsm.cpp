// The conversation machines: IDLE_DETECTOR (when an idle conversation is
// ended), RCV_BUFFER_MGR (one buffer received and classified),
// DS_xxx_SEND_CONVERSATION_MGR (the buffer sent) and the send-error verb.
//
// The tables are data run by the one engine of tu_fsm.h (a pair not in a
// table, or an action a machine does not know, logs KVXTC050E and stops the
// chain). The receive and send machines loop from state 1 at every call;
// IDLE_DETECTOR steps, its state kept in the task block.
//
//   RCV_BUFFER_MGR:  1 --66--> 3 (take the pending event)
//                    3 --5--> 2 (receive) --140..149, 7, 26..29, 32--> 1
//                    2 --142 incomplete--> 2 (receive again)
//   SEND_CONV_MGR:   1 --111--> 2 (send) --5, 7, 26..29, 112--> 1
//
// A receive outcome that the protocol does not allow (status 0 with data 0
// or 1, status 1 with data 1, a normal deallocation with data 1, an unknown
// status) ends that conversation as a protocol error (sense X'100F0001',
// result 8): one partner's misbehaviour must not stop every connection.
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "mora/co/log.h"
#include "mora/co/msg/tc.h"
#include "mora/co/trace.h"
#include "ng/common/tu.h"
#include "ng/common/tu_fsm.h"
#include "ng/common/tu_int.h"
#include "platform/cpic/cpic.h"

namespace {

constexpr const char* kModule = "ng/mrxtufsm";
constexpr const char* kRcvName = "RCV_BUFFER_MGR";
constexpr const char* kSendName = "DS_xxx_SEND_CONVERSATION_MGR";
constexpr const char* kIdleName = "IDLE_DETECTOR";

constexpr TU_FSM_ROW kIdle[] = {
    {1, 101, 1, 99}, {1, 102, 1, 99}, {1, 225, 2, 1}, {2, 101, 1, 99}, {2, 102, 1, 99}, {2, 225, 1, 2},
};

constexpr TU_FSM_ROW kRcv[] = {
    {1, 66, 3, 10},  {3, 5, 2, 1},     {3, 32, 1, 12},  {3, 225, 1, 11}, {2, 7, 1, 7},    {2, 26, 1, 5},
    {2, 28, 1, 5},   {2, 29, 1, 5},    {2, 27, 1, 4},   {2, 32, 1, 6},   {2, 140, 1, 2},  {2, 141, 1, 2},
    {2, 142, 2, 1},  {2, 143, 1, 3},   {2, 144, 1, 4},  {2, 145, 1, 4},  {2, 146, 1, 4},  {2, 147, 1, 4},
    {2, 148, 1, 8},  {2, 149, 1, 9},
};

constexpr TU_FSM_ROW kSend[] = {
    {1, 111, 2, 1}, {2, 5, 1, 2}, {2, 7, 1, 4}, {2, 26, 1, 3}, {2, 28, 1, 3}, {2, 29, 1, 3}, {2, 27, 1, 5}, {2, 112, 1, 5},
};

constexpr uint16_t kStates = 3;
constexpr TU_FSM kIdleFsm{kIdleName, kIdle, kStates};
constexpr TU_FSM kRcvFsm{kRcvName, kRcv, kStates};
constexpr TU_FSM kSendFsm{kSendName, kSend, kStates};

using Outcome = TU_FSM_OUTCOME;

const char* conn_name(CO_CTX ctx, char out[17]) { return tu_conn_name(ctx, tu_task(ctx)->conn, out); }

// A sense code for the task: the report information is dropped, the log
// says so and an allocation-type failure or abend holds the connection.
void set_sense(CO_CTX ctx, uint32_t sense, uint16_t message) {
  TU_TASK* t = tu_task(ctx);
  char name[17];
  t->sense = sense;
  t->rpt_info_len = 0;
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%s|%04hx|%04hx", conn_name(ctx, name),
          static_cast<uint16_t>(sense >> 16), static_cast<uint16_t>(sense));
  if (sense == TU_SENSE_ALLOC_FAILURE || sense == TU_SENSE_ABEND) tu_set_alloc_hold(ctx);
}

bool is_alloc_type(CM_INT32 rc) { return rc == 3 || rc == 5 || rc == 6 || (rc >= 8 && rc <= 11); }
bool is_abend(CM_INT32 rc) { return rc == 17 || rc == 30 || rc == 31; }

// The verb is skipped (the task is ending) or the task began ending during
// it: the conversation is ended and the verb counts as a resource failure.
CM_INT32 exit_during(CO_CTX ctx, uint16_t message, const char* verb) {
  char name[17];
  co_log2(ctx, message, nullptr, CO_MSG_LOG, nullptr, "%s|%s", verb, conn_name(ctx, name));
  tu_dealloc_exit(ctx);
  return CM_RESOURCE_FAILURE_NO_RETRY;
}

void log_after_verb(CO_CTX ctx, const char* verb, CM_INT32 rc, bool program_error_note) {
  char name[17];
  conn_name(ctx, name);
  if (rc == CM_PRODUCT_SPECIFIC_ERROR) {
    tu_log_verb(ctx, verb, rc, name);
  } else if (program_error_note) {
    co_log2(ctx, KVXTC205I, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s", verb, tu_cpic_rc(rc), name);
  } else {
    tu_log_verb(ctx, verb, rc, name);
  }
}

struct Received {
  CM_INT32 rc = 0, data = 0, length = 0, status = 0, rts = 0;
};

void protocol_log(CO_CTX ctx, const Received& r) {
  char name[17];
  co_log2(ctx, KVXTC048E, nullptr, CO_MSG_LOG, nullptr, "%s|%ld|%ld|%ld|%s", tu_cpic_rc(r.rc),
          static_cast<long>(r.data), static_cast<long>(r.status), static_cast<long>(r.rts), conn_name(ctx, name));
}

uint16_t protocol_error(CO_CTX ctx, const Received& r) {
  protocol_log(ctx, r);
  set_sense(ctx, TU_SENSE_PROTOCOL, KVXTC125E);
  return 147;
}

// The next input of RCV_BUFFER_MGR for a return code of 0.
uint16_t classify_ok(CO_CTX ctx, const Received& r) {
  const bool rts = r.rts == CM_REQ_TO_SEND_RECEIVED;
  switch (r.status) {
    case CM_NO_STATUS_RECEIVED:
      if (rts) return protocol_error(ctx, r);
      if (r.data == CM_COMPLETE_DATA_RECEIVED) return 140;
      if (r.data == CM_INCOMPLETE_DATA_RECEIVED) return 142;
      return protocol_error(ctx, r);  // data 0 or 1
    case CM_SEND_RECEIVED:
      if (!rts && r.data == CM_NO_DATA_RECEIVED) return 143;
      if (!rts && r.data == CM_COMPLETE_DATA_RECEIVED) return 148;
      return protocol_error(ctx, r);  // data 1 or 3, or request to send
    case 2:  // confirm, confirm-send, confirm-deallocate: never asked for
    case 3:
    case 4: {
      static constexpr uint16_t kConfirmInput[] = {145, 144, 146};
      protocol_log(ctx, r);
      set_sense(ctx, TU_SENSE_PROTOCOL, KVXTC125E);
      return kConfirmInput[r.status - 2];
    }
    default:
      return protocol_error(ctx, r);
  }
}

// The next input of RCV_BUFFER_MGR for the partner's normal deallocation.
uint16_t classify_dealloc(CO_CTX ctx, const Received& r) {
  char name[17];
  co_log2(ctx, KVXTC160I, nullptr, CO_MSG_LOG, nullptr, "%s", conn_name(ctx, name));
  if (r.data == CM_NO_DATA_RECEIVED) return TU_EV_DEALLOC_NORMAL;
  if (r.data == CM_COMPLETE_DATA_RECEIVED) return 149;
  if (r.data == CM_INCOMPLETE_DATA_RECEIVED) {
    protocol_log(ctx, r);
    return TU_EV_DEALLOC_NORMAL;
  }
  return protocol_error(ctx, r);
}

uint16_t classify(CO_CTX ctx, const Received& r) {
  TU_TASK* t = tu_task(ctx);
  const CM_INT32 rc = r.rc;
  if (rc == CM_OK) return classify_ok(ctx, r);
  if (rc == CM_DEALLOCATED_NORMAL) {
    t->conv_active = 0;
    return classify_dealloc(ctx, r);
  }
  if (is_alloc_type(rc)) {
    t->conv_active = 0;
    set_sense(ctx, TU_SENSE_ALLOC_FAILURE, KVXTC125E);
    return TU_EV_ALLOC_FAILURE;
  }
  if (is_abend(rc)) {
    t->conv_active = 0;
    char name[17];
    co_log2(ctx, KVXTC161E, nullptr, CO_MSG_LOG, nullptr, "%s", conn_name(ctx, name));
    set_sense(ctx, TU_SENSE_ABEND, KVXTC125E);
    return TU_EV_DEALLOC_ABEND;
  }
  if (rc == CM_PRODUCT_SPECIFIC_ERROR) {
    tu_dealloc_exit(ctx);
    set_sense(ctx, TU_SENSE_RESOURCE, KVXTC125E);
    return TU_EV_RESOURCE_FAILURE;
  }
  if (rc >= 21 && rc <= 23) return TU_EV_PROGRAM_ERROR;
  if (rc == 26 || rc == 27) {
    t->conv_active = 0;
    set_sense(ctx, TU_SENSE_RESOURCE, KVXTC125E);
    return TU_EV_RESOURCE_FAILURE;
  }
  if (rc >= 32 && rc <= 34) {
    set_sense(ctx, TU_SENSE_PROTOCOL, KVXTC125E);
    return TU_EV_SERVICE_ERROR;
  }
  tu_shutdown(ctx);
}

// Action 1 of RCV_BUFFER_MGR: one Receive and the input it gives.
uint16_t receive(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  if (t->conv_active == 0) tu_internal_error(ctx, "tu_rcv_buf_mgr", kModule, 1);
  Received r;
  if (t->exit_in_progress != 0) {
    r.rc = exit_during(ctx, KVXTC168E, "CMRCV");
  } else {
    const CM_INT32 max = TU_CONV_BUF;
    cmrcv(t->conv_id, t->conv_buf, &max, &r.data, &r.length, &r.status, &r.rts, &r.rc);
    co_trc2(ctx, 3, TRC_TC, "tu_rcv_buf_mgr", "   status    = %ld", static_cast<long>(r.status));
    co_trc2(ctx, 3, TRC_TC, "tu_rcv_buf_mgr", "   data rcvd = %ld", static_cast<long>(r.data));
    co_trc2(ctx, 3, TRC_TC, "tu_rcv_buf_mgr", "   rts rcvd  = %ld", static_cast<long>(r.rts));
    if (r.rc != CM_OK && r.rc != CM_DEALLOCATED_NORMAL)
      log_after_verb(ctx, "CMRCV", r.rc, r.rc >= 21 && r.rc <= 23);
    if (t->exit_in_progress != 0) r.rc = exit_during(ctx, KVXTC169E, "CMRCV");
  }
  const bool with_data = (r.rc == CM_OK || r.rc == CM_DEALLOCATED_NORMAL) && r.data != CM_NO_DATA_RECEIVED;
  t->conv_len = with_data ? static_cast<uint16_t>(r.length) : 0;
  return classify(ctx, r);
}

// The event and sense code of a failed Send_Data or Send_Error (codes 0,
// 18 and 22 are the callers' own); codes that neither verb can give stop
// the chain.
struct Failure {
  uint16_t event;
  uint32_t sense;
};

Failure send_failure(CO_CTX ctx, CM_INT32 rc) {
  TU_TASK* t = tu_task(ctx);
  if (is_alloc_type(rc)) {
    t->conv_active = 0;
    return {TU_EV_ALLOC_FAILURE, TU_SENSE_ALLOC_FAILURE};
  }
  if (is_abend(rc)) {
    t->conv_active = 0;
    char name[17];
    co_log2(ctx, KVXTC161E, nullptr, CO_MSG_LOG, nullptr, "%s", conn_name(ctx, name));
    return {TU_EV_DEALLOC_ABEND, TU_SENSE_ABEND};
  }
  if (rc == CM_PRODUCT_SPECIFIC_ERROR) {
    tu_dealloc_exit(ctx);
    return {TU_EV_RESOURCE_FAILURE, TU_SENSE_RESOURCE};
  }
  if (rc == 26 || rc == 27) {
    t->conv_active = 0;
    return {TU_EV_RESOURCE_FAILURE, TU_SENSE_RESOURCE};
  }
  if (rc == 33) return {TU_EV_SERVICE_ERROR, TU_SENSE_PROTOCOL};
  tu_shutdown(ctx);  // 24, 25 and codes these verbs cannot give
}

// Action 1 of the send machine: one Send_Data and the input it gives.
uint16_t send(CO_CTX ctx) {
  TU_TASK* t = tu_task(ctx);
  CM_INT32 rc = 0, rts = CM_REQ_TO_SEND_NOT_RECEIVED;
  if (t->exit_in_progress != 0) {
    rc = exit_during(ctx, KVXTC168E, "CMSEND");
  } else {
    if (t->conv_len == 0) tu_internal_error(ctx, "tu_send_conv_mgr", kModule, 2);
    co_trc2(ctx, 3, TRC_TC, "tu_send_conv_mgr", "CPI-C Send_Data... %lu bytes", static_cast<unsigned long>(t->conv_len));
    const CM_INT32 len = t->conv_len;
    cmsend(t->conv_id, t->conv_buf, &len, &rts, &rc);
    if (rc != CM_OK) log_after_verb(ctx, "CMSEND", rc, rc == CM_PROGRAM_ERROR_PURGING);
    if (t->exit_in_progress != 0) rc = exit_during(ctx, KVXTC169E, "CMSEND");
  }
  t->conv_len = 0;
  char name[17];
  if (rc == CM_OK) {
    if (rts != CM_REQ_TO_SEND_RECEIVED) return TU_EV_OK;
    co_log2(ctx, KVXTC159E, nullptr, CO_MSG_LOG, nullptr, "%s|%s", "CMSEND", conn_name(ctx, name));
    return TU_EV_RTS_WHILE_SENDING;
  }
  if (rc == CM_PROGRAM_ERROR_PURGING) return TU_EV_PROGRAM_ERROR;
  const Failure f = send_failure(ctx, rc);
  set_sense(ctx, f.sense, KVXTC126E);
  return f.event;
}

}  // namespace

uint16_t tu_idle_detector(CO_CTX ctx, uint16_t input) {
  TU_TASK* t = tu_task(ctx);
  return tu_fsm_once(ctx, kIdleFsm, &t->idle_state, input, [](const TU_FSM_ROW& r) -> std::optional<uint16_t> {
    if (r.action == 1) return TU_EV_CHANGE_DIRECTION;
    if (r.action == 2) return TU_EV_IDLE_END;
    return std::nullopt;
  });
}

uint16_t tu_rcv_buf_mgr(CO_CTX ctx, uint16_t input) {
  if (tu_is_tcp(ctx)) return tu_tcp_rcv_buf_mgr(ctx);
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  const uint16_t result = tu_fsm_run(ctx, kRcvFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    const auto done = [](uint16_t v) { return Outcome{0, v}; };
    switch (r.action) {
      case 1: return Outcome{receive(ctx), std::nullopt};
      case 2: return done(TU_EV_OK);
      case 3: return done(TU_EV_CHANGE_DIRECTION);
      case 4: return done(TU_EV_PROTOCOL_ERROR);
      case 5: return done(TU_EV_CONV_FAILURE);
      case 6: return done(TU_EV_DEALLOC_NORMAL);
      case 7: return done(TU_EV_PROGRAM_ERROR);
      case 8: t->pending_rcv_event = TU_EV_CHANGE_DIRECTION; return done(TU_EV_OK);
      case 9: t->pending_rcv_event = TU_EV_DEALLOC_NORMAL; return done(TU_EV_OK);
      case 10: return Outcome{static_cast<uint16_t>(t->pending_rcv_event), std::nullopt};
      case 11: t->pending_rcv_event = TU_EV_OK, t->conv_len = 0; return done(TU_EV_CHANGE_DIRECTION);
      case 12: t->pending_rcv_event = TU_EV_OK, t->conv_len = 0; return done(TU_EV_DEALLOC_NORMAL);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tu_send_conv_mgr(CO_CTX ctx, uint16_t input) {
  if (tu_is_tcp(ctx)) return tu_tcp_send_conv_mgr(ctx);
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if (t->conv_active == 0) tu_internal_error(ctx, "tu_send_conv_mgr", kModule, 3);
  if (t->pending_rcv_event != TU_EV_OK) tu_internal_error(ctx, "tu_send_conv_mgr", kModule, 4);
  const uint16_t result = tu_fsm_run(ctx, kSendFsm, input, [&](const TU_FSM_ROW& r) -> std::optional<Outcome> {
    const auto done = [](uint16_t v) { return Outcome{0, v}; };
    switch (r.action) {
      case 1: return Outcome{send(ctx), std::nullopt};
      case 2: return done(TU_EV_OK);
      case 3: return done(TU_EV_CONV_FAILURE);
      case 4: return done(TU_EV_PROGRAM_ERROR);
      case 5: return done(TU_EV_PROTOCOL_ERROR);
      default: return std::nullopt;
    }
  });
  return co_trc_fn_.ret(result);
}

uint16_t tu_send_error(CO_CTX ctx) {
  if (tu_is_tcp(ctx)) return tu_tcp_send_error(ctx);
  CO_TRACE_FUNCTION(ctx);
  TU_TASK* t = tu_task(ctx);
  if (t->pending_rcv_event == TU_EV_DEALLOC_NORMAL) {
    co_trc2(ctx, 3, TRC_TC, "tu_send_error", "pending receive event is DEALLOC_NORMAL - send error omitted");
    t->pending_rcv_event = TU_EV_OK;
    t->conv_active = 0;  // the partner ended it: gone, as after its end on the call
    return co_trc_fn_.ret(TU_EV_DEALLOC_NORMAL);
  }
  if (t->pending_rcv_event == TU_EV_CHANGE_DIRECTION) {
    co_trc2(ctx, 3, TRC_TC, "tu_send_error", "pending receive event is CHANGE_DIRN");
    t->pending_rcv_event = TU_EV_OK;
  }
  if (t->conv_active == 0 || t->pending_rcv_event != TU_EV_OK) tu_internal_error(ctx, "tu_send_error", kModule, 5);
  CM_INT32 rc = 0;
  if (t->exit_in_progress != 0) {
    rc = exit_during(ctx, KVXTC168E, "CMSERR");
  } else {
    co_trc2(ctx, 3, TRC_TC, "tu_send_error", "CPI-C Send_Error...");
    CM_INT32 rts = 0;
    cmserr(t->conv_id, &rts, &rc);
    if (rc != CM_OK && rc != CM_DEALLOCATED_NORMAL) log_after_verb(ctx, "CMSERR", rc, rc == CM_PROGRAM_ERROR_PURGING);
    if (t->exit_in_progress != 0) rc = exit_during(ctx, KVXTC169E, "CMSERR");
  }
  if (rc == CM_OK) return co_trc_fn_.ret(TU_EV_OK);
  if (rc == CM_PROGRAM_ERROR_PURGING) return co_trc_fn_.ret(TU_EV_PROGRAM_ERROR);
  char name[17];
  if (rc == CM_DEALLOCATED_NORMAL) {
    t->conv_active = 0;
    co_log2(ctx, KVXTC160I, nullptr, CO_MSG_LOG, nullptr, "%s", conn_name(ctx, name));
    return co_trc_fn_.ret(TU_EV_DEALLOC_NORMAL);
  }
  const Failure f = send_failure(ctx, rc);
  // The sense code is this call's own: the log and the allocation hold.
  co_log2(ctx, KVXTC127E, nullptr, CO_MSG_LOG, nullptr, "%s|%04hx|%04hx", conn_name(ctx, name),
          static_cast<uint16_t>(f.sense >> 16), static_cast<uint16_t>(f.sense));
  if (f.sense == TU_SENSE_ALLOC_FAILURE || f.sense == TU_SENSE_ABEND) tu_set_alloc_hold(ctx);
  return co_trc_fn_.ret(f.event);
}
