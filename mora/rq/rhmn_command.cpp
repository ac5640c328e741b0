// Commands on queued requests (cancel, reschedule, hold, release, reset):
// from the state of the request a command names (its "target"), the
// command is refused (KVXRQ010E, 011E, 012E) and removed, waits, is carried
// out here (a reschedule of a waiting request or of one no longer listed,
// rhmn_resched.cpp), or is handed to the processing task, which carries out
// holds, releases, cancels and resets. A hold, release or cancel handed
// over marks its target's pending-command bits, in the element and in its
// record (the list is rebuilt from the records at restart).
//
// A command acts on a request, never on a report of it: mr_search finds
// requests only. A release or cancel of a request whose element was set
// aside (rhmn_handover.cpp) tries it again or deletes it. A reschedule whose recurrence gives no next instance is
// refused (KVXRQ221E) before anything changes.
#include <cstring>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rq/rhmn.h"
#include "mora/rq/rq_rhdb.h"
#include "mora/rq/rq_rhdb_io.h"
#include "mora/vl/kvxvl.h"

namespace {

using co::bytes::load16le;

constexpr uint16_t kMayApply = 16, kMayNot = 17;
constexpr uint32_t kCancelBit = 0x20, kHoldBit = 0x10, kReleaseBit = 0x08;

const QUEUE_ENTRY* command_entry(CO_CTX ctx) {
  return reinterpret_cast<const QUEUE_ENTRY*>(rhmn(ctx)->second_entry);
}

bool schedule_differs(const date_time& a, const date_time& b) {
  return co_date_diff(nullptr, &a.date, &b.date) != 0 || co_time_diff(nullptr, &a.time, &b.time) != 0;
}

void log_refusal(CO_CTX ctx, uint16_t msg, const char* first, const char* second) {
  co_log2(ctx, msg, nullptr, CO_MSG_LOG, nullptr, "%s|%s", first, second);
}

// What the command handler works on: the command's element, the request
// it names, and that request's element when it is listed.
struct Command {
  CO_CTX ctx;
  uint16_t index, prev;
  uint16_t* removed;
  const char* type_text;
  ::req_id named;
  uint16_t target = RQ_NO_ELEM;

  bool found() const { return target != RQ_NO_ELEM; }
  ORD_ELEM& element() const { return rhmn_elem(ctx, index); }
  ORD_ELEM& target_element() const { return rhmn_elem(ctx, target); }
  void remove() const { rq_delete_handler(ctx, removed, prev, index); }
  void refuse(uint16_t msg) const {
    if (msg == KVXRQ011E)
      log_refusal(ctx, msg, rhmn(ctx)->reqid_text, type_text);
    else
      log_refusal(ctx, msg, type_text, rhmn(ctx)->reqid_text);
    remove();
  }
  void cancel_entry() const {
    co_trc2(ctx, 2, TRC_RHMN, "rq_command_handler", "Command entry canceled");
    remove();
  }
  // Handed to the processing task: the command in 65, and for a hold,
  // release or cancel its target marked.
  void hand_over(bool mark) const {
    if (rq_hand_over(ctx, index, RQ_SCHEDULING) && mark && found()) rq_start_command(ctx, index, target);
  }
  // rq_expl_sched_check on the target, removed with its own predecessor
  // when it failed.
  uint16_t check_target() const { return rq_expl_sched_check(ctx, target, removed, rq_prev_of(ctx, target)); }

  void reschedule_or_reset() const;
  void hold_release_cancel() const;
  bool on_set_aside(uint16_t type) const;
};

// A release of a request whose element was set aside tries it again; a
// cancel deletes it, with its record, and ends the request in the
// database when it has records there. Either way the command goes. Other
// commands take their usual course (a set-aside element is in status 17,
// 18, 65 or 67, where they wait). False when the command is not one of these.
bool Command::on_set_aside(uint16_t type) const {
  if (!found() || !rq_set_aside(target_element())) return false;
  if (type == Q_RELEASE_CMD) {
    target_element().attempts = 0;
    co_log2(ctx, KVXRQ216I, nullptr, CO_MSG_LOG, nullptr, "%s", rhmn(ctx)->reqid_text);
    remove();
    return true;
  }
  if (type == Q_CANCEL_CMD) {
    co_log2(ctx, KVXRQ217I, nullptr, CO_MSG_LOG, nullptr, "%s", rhmn(ctx)->reqid_text);
    // One set aside before its explosion committed has no records yet.
    rq_rhdb::Record root = rq_rhdb::keyed(ctx, DB_RQR, named);
    if (rq_rhdb::get(ctx, DB_RQR, root) == 0) rq_update_db(ctx, target, DELETED_BY_USER);
    // Commands stand before every request in the list: the command's own
    // predecessor stays as it was.
    rq_delete_handler(ctx, removed, rq_prev_of(ctx, target), target);
    remove();
    return true;
  }
  return false;
}

void Command::reschedule_or_reset() const {
  const bool reset = command_entry(ctx)->type == Q_RESET_PLAN_CMD;
  if (!found()) {
    if (reset) return hand_over(false);
    if (rq_check_command_db(ctx, &named, type_text) == kMayApply) exec_resch_cmd(ctx, rq_cmd_data(command_entry(ctx)));
    return remove();
  }
  const uint16_t status = target_element().status;
  if (reset) return status == RQ_SCHEDULED ? hand_over(false) : refuse(KVXRQ010E);
  switch (status) {
    case RQ_NOT_STARTED:
    case RQ_EXPLODING:
      return refuse(KVXRQ011E);
    case RQ_WAIT_FOR_SCHED:
      element().status = RQ_SCHEDULING;
      rq_exec_command(ctx, target, type_text);
      element().status = RQ_SCHEDULED;
      // Done: the next pass comes soon and removes the command.
      rhmn_list(ctx)->req_pend = 1;
      return;
    case RQ_SCHEDULING: {
      if (rq_check_command(ctx, target, &named, type_text) == kMayNot) return cancel_entry();
      const uint16_t result = check_target();
      if (result == RQ_CHECK_DROPPED) return refuse(KVXRQ011E);
      if (result == RQ_CHECK_FAILED) {
        // The command stays and is looked at again in the next scan.
        log_refusal(ctx, KVXRQ011E, rhmn(ctx)->reqid_text, type_text);
        *removed = 1;
      }
      return;
    }
    case RQ_SCHEDULED:
      if (rq_check_command(ctx, target, &named, type_text) == kMayNot) return cancel_entry();
      return hand_over(false);
    default:
      return;
  }
}

void Command::hold_release_cancel() const {
  if (!found()) return hand_over(false);
  switch (target_element().status) {
    case RQ_WAIT_FOR_SCHED:
      return hand_over(true);
    case RQ_SCHEDULING:
      if (check_target() == RQ_CHECK_DROPPED) refuse(KVXRQ011E);
      return;
    case RQ_SCHEDULED: {
      if (rq_is_local(ctx, target_element())) {
        rq_recursion_handler(ctx, target, removed, rq_prev_of(ctx, target));
        // An ended recursion took the target with it.
        if (*removed) return;
      }
      const ORD_ELEM& t = target_element();
      if (t.req_id.recursion_no == 0 && t.flags == RQ_FLAG_NEW_INSTANCE) return;
      return hand_over(true);
    }
    default:
      return;  // 17 and 18: the command waits until the request has been exploded
  }
}

}  // namespace

void rq_reg_named(CO_CTX ctx, const QUEUE_ENTRY* command, ::req_id* named) {
  rq_get_reqid(ctx, command, named);
  // A command's correlator is not kept in the task: its text goes into
  // reqid_text only.
  co_reg_correl(ctx, named, nullptr, nullptr, QE_COMMAND, rhmn(ctx)->reqid_text);
}

uint16_t rq_prev_of(CO_CTX ctx, uint16_t index) {
  const ORD_CTL* list = rhmn_list(ctx);
  uint16_t prev = RQ_NO_ELEM;
  for (uint16_t i = list->head; i != RQ_NO_ELEM && i != index; i = list->elem[i].next) prev = i;
  return prev;
}

void rq_command_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  const QUEUE_ENTRY* entry = rq_get_ordered(ctx, index, 'S');
  char type_text[VL_REQ_STR_LEN] = "";
  vl_get_req_str(ctx, entry->type, type_text);
  Command cmd{ctx, index, prev, removed, type_text, {}};
  rq_reg_named(ctx, entry, &cmd.named);
  if (mr_search(ctx, &cmd.named, &cmd.target) != 1) cmd.target = RQ_NO_ELEM;
  if (cmd.on_set_aside(entry->type)) return;
  switch (entry->type) {
    case Q_RESCHED_CMD: {
      const RQ_CMD_DATA data = rq_cmd_data(entry);
      if (data.rec_type != RQ_REC_NONE) {
        if (const char* fault = rq_recurrence_fault(rq_cmd_recurrence(data))) {
          co_log2(ctx, KVXRQ221E, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%s|%hu", type_text, rhmn(ctx)->reqid_text,
                  fault, data.rec_type);
          return cmd.remove();
        }
      }
      return cmd.reschedule_or_reset();
    }
    case Q_RESET_PLAN_CMD:
      return cmd.reschedule_or_reset();
    default:
      return cmd.hold_release_cancel();
  }
}

uint16_t rq_chg_rec_parm(CO_CTX ctx, const uint8_t* root) {
  CO_TRACE_FUNCTION(ctx);
  const RQ_CMD_DATA cmd = rq_cmd_data(command_entry(ctx));
  bool differs = false;
  switch (cmd.rec_type) {
    case RQ_REC_DATE_INT: differs = std::memcmp(cmd.date_interval, root + rhdb_root::intervals, 3) != 0; break;
    case RQ_REC_TIME_INT: differs = std::memcmp(cmd.time_interval, root + rhdb_root::intervals + 3, 3) != 0; break;
    case RQ_REC_WEEK: differs = cmd.week_mask != root[rhdb_root::week_mask]; break;
    case RQ_REC_MONTH: differs = std::memcmp(&cmd.month_mask, root + rhdb_root::month_mask, 4) != 0; break;
    default: break;  // 0; any other type was refused before
  }
  return co_trc_fn_.ret(differs ? 1 : 0);
}

namespace {

// Steps 2 to 5 of both checks: the schedule against `sched`, then the
// recurrence against the root.
uint16_t check_against(CO_CTX ctx, const date_time& sched, const uint8_t* root, const char* type_text) {
  const RQ_CMD_DATA cmd = rq_cmd_data(command_entry(ctx));
  const bool may_not = schedule_differs(cmd.sched, sched) || cmd.rec_type != load16le(root + rhdb_root::rec_type) ||
                       rq_chg_rec_parm(ctx, root) == 1;
  if (!may_not) return kMayApply;
  log_refusal(ctx, KVXRQ012E, type_text, rhmn(ctx)->reqid_text);
  return kMayNot;
}

}  // namespace

uint16_t rq_check_command(CO_CTX ctx, uint16_t target, const ::req_id* id, const char* type_text) {
  CO_TRACE_FUNCTION(ctx);
  rq_rhdb::Record root = rq_rhdb::keyed(ctx, DB_RQR, *id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) {
    rq_rhdb::failed(ctx, rc, "db_get", 9);
    if (rc == DBE_NOT_FOUND || rc == 0x2003 || rc == 0x2008) return co_trc_fn_.ret(kMayApply);
    rq_log_and_abort(ctx, RHMN_PT_CHECK_ROOT, rc);
  }
  return co_trc_fn_.ret(check_against(ctx, rhmn_elem(ctx, target).sched, root.data(), type_text));
}

uint16_t rq_check_command_db(CO_CTX ctx, const ::req_id* id, const char* type_text) {
  CO_TRACE_FUNCTION(ctx);
  rq_rhdb::Record root = rq_rhdb::keyed(ctx, DB_RQR, *id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) {
    co_trc2(ctx, 2, TRC_RHMN, "rq_check_command_db", "db_get returned %hx", rc);
    log_refusal(ctx, KVXRQ012E, type_text, rhmn(ctx)->reqid_text);
    return co_trc_fn_.ret(kMayNot);
  }
  date_time sched;
  std::memcpy(&sched, &root[rhdb_root::sched], sizeof sched);
  return co_trc_fn_.ret(check_against(ctx, sched, root.data(), type_text));
}

void rq_start_command(CO_CTX ctx, uint16_t, uint16_t target) {
  CO_TRACE_FUNCTION(ctx);
  QUEUE_ENTRY* q = rq_get_ordered(ctx, target, 'F');
  ORD_ELEM& t = rhmn_elem(ctx, target);
  switch (const uint16_t type = command_entry(ctx)->type) {
    case Q_CANCEL_CMD:
      co_trc2(ctx, 2, TRC_RHMN, "rq_start_command", "CANCEL Command is required");
      t.flags |= kCancelBit;
      break;
    case Q_HOLD_CMD:
      co_trc2(ctx, 2, TRC_RHMN, "rq_start_command", "HOLD Command is required");
      t.flags |= kHoldBit;
      break;
    case Q_RELEASE_CMD:
      co_trc2(ctx, 2, TRC_RHMN, "rq_start_command", "RELEASE Command is required");
      t.flags |= kReleaseBit;
      break;
    default:
      rq_log_and_abort(ctx, RHMN_PT_CMD_TYPE, type);
  }
  q->req_flags = t.flags;
  rq_put_ordered(ctx, target, 'F');
}

void rq_check_cmd_reset(CO_CTX ctx, uint16_t index) {
  CO_TRACE_FUNCTION(ctx);
  const QUEUE_ENTRY* command = rq_get_ordered(ctx, index, 'S');
  ::req_id named{};
  rq_reg_named(ctx, command, &named);
  uint16_t target = RQ_NO_ELEM;
  if (command->type != Q_RESET_PLAN_CMD || named.recursion_no == 0 || mr_search(ctx, &named, &target) != 1) return;
  QUEUE_ENTRY* q = rq_get_ordered(ctx, target, 'F');
  // A recurrence without a next instance stays: the request's own scan ends it.
  if ((q->rec_type != RQ_REC_WEEK && q->rec_type != RQ_REC_MONTH) || rq_recurrence_fault(rq_recurrence_of(q))) return;
  co_trc2(ctx, 2, TRC_RHMN, "rq_check_cmd_reset", "Set Schedule Date&Time for first recursion");
  ORD_ELEM& t = rhmn_elem(ctx, target);
  rq_set_next_rec(ctx, target, 0, &t.sched);
  q->sched_date_time.date = t.sched.date;
  rq_put_ordered(ctx, target, 'F');
}
