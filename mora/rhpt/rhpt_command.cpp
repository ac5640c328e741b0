// A command (category 1) on a request that the request handler main handed
// over: hold, release, reset, reschedule or cancel of the request it names.
//
//   1. a cancel first cancels what of the tree was not handed over
//      (rq_cancel_rhdb_req);
//   2. upd_cmd applies the command to the tree through the command table,
//      in one transaction (rq_trans_commit); the handler's result is
//      written into the command entry (offset 4956), which is added to
//      KVXRQWRK before the commit: the checkpoint;
//   3. the result decides the rest: the flags of the named request's
//      element, a new instance of a recurring request, the cancel requests
//      and the scheduling of what the command made ready;
//   4. the command's element ends in 66 and its checkpoint is deleted.
// A kill after the commit leaves the checkpoint in KVXRQWRK; the main
// hands the command over again, the execution handler finds it there, the
// handler runs again in a new transaction and the checkpointed result, not
// the new one, decides step 3. A kill before the checkpoint was added
// leaves nothing: the command runs again as the first time.
//
// A command the task cannot carry out (a type outside the table) is
// answered by its error report and ends in 66 like any other: ending the
// task would make the main hand it over again for ever.
#include <cstring>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"

namespace {

using namespace rhpt_int;

constexpr size_t kCheckpoint = offsetof(QUEUE_ENTRY, reserved4956);
constexpr size_t kCmdFunction = QE_TYPE_DATA_OFF + sizeof(::req_id);

// Abort points of the command handling.
enum : uint32_t {
  kPtBadUpdate = 179,
  kPtOtherResult = 180,
  kPtCancelLocal = 225,
  kPtCancelRemote = 226,
  kPtFullCancel = 311,
  kPtCheckpointAdd = 323,
  kPtCheckpointDelete = 324,
  kPtCheckpointEnd = 325,
};

uint16_t apply(CO_CTX ctx, const QUEUE_ENTRY* cmd, std::initializer_list<uint16_t> from, uint16_t to,
               uint16_t on_root_changed) {
  std::vector<uint16_t> list(from);
  list.push_back(RQ_STAT_LIST_END);
  uint16_t root_changed = 0;
  const uint16_t rc = upd_levels(ctx, cmd, list.data(), to, &root_changed);
  return rc == 0 && root_changed && on_root_changed != 0 ? on_root_changed : rc;
}

uint16_t rq_hold_cmd(CO_CTX ctx, QUEUE_ENTRY* cmd) {
  co_trc2(ctx, 2, TRC_RHPT, "rq_hold_cmd", "processing HOLD command");
  return apply(ctx, cmd, {RQ_WAIT_FOR_SCHED}, RQ_HELD, DC_OK_HLD);
}

uint16_t rq_release_cmd(CO_CTX ctx, QUEUE_ENTRY* cmd) {
  co_trc2(ctx, 2, TRC_RHPT, "rq_release_cmd", "processing RELEASE command");
  return apply(ctx, cmd, {RQ_HELD}, RQ_WAIT_FOR_SCHED, DC_OK_RLS);
}

uint16_t rq_reset_cmd(CO_CTX ctx, QUEUE_ENTRY* cmd) {
  co_trc2(ctx, 2, TRC_RHPT, "rq_reset_cmd", "processing RESET command");
  return apply(ctx, cmd, {RQ_COMPLETED_NOK, DELETED_BY_SYSTEM, DELETED_BY_COND}, RQ_WAIT_FOR_SCHED, 0);
}

uint16_t rq_resched_cmd(CO_CTX ctx, QUEUE_ENTRY*) {
  co_trc2(ctx, 1, TRC_RHPT, "rq_resched_cmd", "Called RESCHEDULE command ... SHOULD NOT HAPPENED !");
  return CMD_NOT_APPL;
}

uint16_t rq_cancel_cmd(CO_CTX ctx, QUEUE_ENTRY* cmd) {
  co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_cmd", "processing origin/destination CANCEL command");
  V_ADDRESS_HEAD head{};
  std::span<uint8_t> list = rq_addr_list(ctx, cmd, &head);
  bool whole = false;
  const std::vector<AddrBlock> blocks = addr_blocks(list, &whole);
  ::req_id named;
  rq_get_reqid(ctx, cmd, &named);
  if (!blocks.empty() && !same_rr(blocks.front().data, rq_tws(ctx)->local_rr) && !local_request(ctx, named)) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_cancel_cmd", "cancel is for domain %.8s.%.8s, returning OK", blocks.front().data,
            blocks.front().data + 8);
    return DC_OK;
  }
  return apply(ctx, cmd, {RQ_WAIT_FOR_SCHED, RQ_HELD, RQ_SCHEDULED, RQ_SCHEDULING}, RQ_DELETED, DC_OK_DLT);
}

// The command table, in the order it is walked; 255 ends it.
constexpr struct {
  uint32_t type;
  uint16_t (*handler)(CO_CTX, QUEUE_ENTRY*);
} kCommands[] = {{Q_HOLD_CMD, rq_hold_cmd},       {Q_RELEASE_CMD, rq_release_cmd}, {Q_RESET_PLAN_CMD, rq_reset_cmd},
                 {Q_RESCHED_CMD, rq_resched_cmd}, {Q_CANCEL_CMD, rq_cancel_cmd},   {255, nullptr}};

bool kept_result(uint16_t rc) {
  return rc == DC_OK || rc == DC_OK_HLD || rc == DC_OK_RLS || rc == DC_OK_DLT || rc == CMD_NOT_APPL;
}

uint16_t checkpoint_of(const QUEUE_ENTRY* cmd) { return load16le(reinterpret_cast<const uint8_t*>(cmd) + kCheckpoint); }

// ---- rq_exec_cmnd's steps -----------------------------------------------------------------

struct Command {
  CO_CTX ctx;
  uint16_t recid;
  uint16_t work_recid;  // the checkpoint in KVXRQWRK, or RQ_NO_WORK_RECID
  ::req_id named;
  uint16_t new_run = 0;
  QUEUE_ENTRY* entry() const { return rhpt_entry(ctx); }
  uint16_t type() const { return entry()->type; }
  bool recurring() const { return named.recursion_no != 0; }
  bool issued_here() const { return local_request(ctx, named); }
};

void delete_checkpoint(Command& c, uint32_t point) {
  if (c.work_recid == RQ_NO_WORK_RECID) return;
  const uint16_t rc = co_delelt_secq(c.ctx, rhpt(c.ctx)->work_q, c.work_recid);
  if (rc != 0 && !rhpt(c.ctx)->recovery) rq_log_and_abort(c.ctx, point, rc);
  if (rc != 0) co_trc2(c.ctx, 1, TRC_RHPT, "rq_exec_cmnd", "RHWQ delete during recovery (rc=%d), avoid abort_check", rc);
  c.work_recid = RQ_NO_WORK_RECID;
}

// Step 4: what the command made ready is scheduled; a cancel first sends
// the cancel requests of what was handed on.
void carry_out(Command& c, uint16_t rc) {
  CO_CTX ctx = c.ctx;
  RHPT_FIELDS* f = rhpt(ctx);
  delete_checkpoint(c, kPtCheckpointDelete);
  const uint16_t len = f->entry_len;
  const std::vector<uint8_t> command(rq_tws(ctx)->first_entry, rq_tws(ctx)->first_entry + len);
  std::memset(f->work_entry, 0, sizeof f->work_entry);
  std::memcpy(f->work_entry, command.data(), len);
  auto* work = reinterpret_cast<QUEUE_ENTRY*>(f->work_entry);
  rq_reg_correl(ctx, &work->req_id, work->subreq_id, nullptr, QE_COMMAND, nullptr);
  const uint16_t type = c.type();
  if (type == Q_CANCEL_CMD || type == Q_RESET_PLAN_CMD || type == Q_RELEASE_CMD || rc == DC_OK_RLS) {
    if (type == Q_RESET_PLAN_CMD) work->req_id = c.named;
    if (type == Q_CANCEL_CMD) {
      co_trc2(ctx, 2, TRC_RHPT, "rq_exec_cmnd", "Retrieving prompted delete requests");
      using Step = uint16_t (*)(CO_CTX, uint16_t, uint16_t*);
      const std::pair<Step, uint32_t> steps[] = {{rq_schedule_request, kPtCancelLocal}, {rq_route_req, kPtCancelRemote}};
      uint16_t more = c.new_run;
      for (const auto& [step, point] : steps) {
        const uint16_t r = step(ctx, c.recid, &more);
        if (r != 0 && r != RQ_RC_NEW_INSTANCE && r != RQ_RC_STOP_RECUR) {
          rq_set_rc(ctx, c.recid, r);
          rq_log_and_abort(ctx, point, r);
        }
      }
      f->cancel_done = 1;
    }
    rq_schedule_all(ctx, c.recid);
  }
  // The scan builds its entries where the command stands.
  std::memcpy(rq_tws(ctx)->first_entry, command.data(), len);
  f->entry_len = len;
}

// The command's element in 66, its checkpoint gone; a cancel's full-cancel
// mark.
void end(Command& c) {
  QUEUE_ENTRY* cmd = c.entry();
  rq_set_status(c.ctx, cmd, c.recid, RQ_SCHEDULED, 0, 0, cmd->rpt_status);
  delete_checkpoint(c, kPtCheckpointEnd);
  if (c.type() != Q_CANCEL_CMD) return;
  rhpt(c.ctx)->cancel_done = 0;
  if (uint16_t rc = chk_full_can(c.ctx, cmd); rc != 0) rq_log_and_abort(c.ctx, kPtFullCancel, rc);
}

// Result 35: a cancel of a request that completed may still want its next
// instance; true when the command goes on to step 4.
bool not_applied(Command& c) {
  CO_CTX ctx = c.ctx;
  if (c.type() != Q_CANCEL_CMD) return c.new_run != 0;
  if (!c.new_run)
    co_log2(ctx, KVXRQ071W, nullptr, CO_MSG_LOG, nullptr, "%.64s.%.16s.%lu.%hu|%s", c.named.server, c.named.user,
            static_cast<unsigned long>(c.named.seq_no), c.named.recursion_no, type_text(ctx, c.type()).c_str());
  Record root = rq_rhdb::keyed(ctx, DB_RQR, c.named);
  if (rq_rhdb::get(ctx, DB_RQR, root) != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_exec_cmnd", "request %.64s.%.16s.%lu.%hu not found", c.named.server, c.named.user,
            static_cast<unsigned long>(c.named.seq_no), c.named.recursion_no);
    return false;
  }
  const uint16_t s = load16le(&root[rhdb_root::status]);
  const bool ended = s == RQ_COMPLETED_OK || s == RQ_COMPLETED_NOK || s == RQ_DELETED;
  if (ended && c.recurring() && c.issued_here()) {
    rq_set_request_flags(ctx, c.recid, RQ_FLAG_ADD_REC, CMD_NOT_APPL);
  } else if (ended) {
    rq_set_request_flags(ctx, c.recid, RQ_FLAG_RELEASED, 0);
    co_trc2(ctx, 2, TRC_RHPT, "rq_exec_cmnd", "Quitting for completely cancelled req");
    return false;
  } else if (rq_set_request_flags(ctx, c.recid, RQ_FLAG_RELEASED, CMD_NOT_APPL) == 1) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_exec_cmnd", "Quitting for not completely cancelled req");
    return false;
  }
  if (!c.new_run) co_trc2(ctx, 2, TRC_RHPT, "rq_exec_cmnd", "new_run is FALSE: quit");
  return c.new_run != 0;
}

// Step 3: whether the command goes on to step 4.
bool decide(Command& c, uint16_t rc) {
  CO_CTX ctx = c.ctx;
  const uint16_t type = c.type();
  switch (rc) {
    case DC_OK:
      if (type == Q_CANCEL_CMD || type == Q_HOLD_CMD || type == Q_RELEASE_CMD) {
        const uint16_t waits = rq_set_request_flags(ctx, c.recid, RQ_FLAG_RELEASED, rc);
        if (type == Q_HOLD_CMD) {
          co_trc2(ctx, 2, TRC_RHPT, "rq_exec_cmnd", "Nothing more to do for Hold command");
          return false;
        }
        return waits != 1;
      }
      if (type == Q_RESET_PLAN_CMD && c.recurring()) {
        co_trc2(ctx, 2, TRC_RHPT, "rq_exec_cmnd", "Restart command for recursive plan");
        rq_enqueue_new_instance(ctx, c.recid);
        return false;
      }
      return true;
    case DC_OK_HLD: rq_set_request_flags(ctx, c.recid, RQ_FLAG_HELD, rc); return false;
    case DC_OK_RLS: return rq_set_request_flags(ctx, c.recid, RQ_FLAG_RELEASED, rc) != 1;
    case DC_OK_DLT:
      rq_set_request_flags(ctx, c.recid, RQ_FLAG_RELEASED, rc);
      return c.recurring() && c.issued_here();
    case CMD_NOT_APPL: return not_applied(c);
    default: return false;
  }
}

}  // namespace

uint16_t get_reqid(CO_CTX ctx, const QUEUE_ENTRY* command, const char* cond_name, RHDB_KEY* key) {
  const uint16_t type = command->type;
  char function[17] = {};
  if (type == Q_CANCEL_CMD || type == Q_HOLD_CMD || type == Q_RELEASE_CMD) {
    std::memcpy(function, reinterpret_cast<const uint8_t*>(command) + kCmdFunction, 16);
  } else if (type == Q_RESET_PLAN_CMD) {
    if (cond_name) co::bytes::field_put(function, sizeof function, cond_name);
  } else {
    co_log2(ctx, KVXRQ017E, nullptr, CO_MSG_LOG, nullptr, "%hu", type);
    return RQ_RC_FAILED;
  }
  ::req_id id;
  rq_get_reqid(ctx, command, &id);
  rq_set_rhdb_key(ctx, DB_RQT, &id, function[0] ? function : nullptr, nullptr, nullptr, nullptr, key);
  return 0;
}

uint16_t upd_cmd(CO_CTX ctx, QUEUE_ENTRY* cmd, uint16_t checkpoint, uint16_t* checkpoint_recid) {
  CO_TRACE_FUNCTION(ctx);
  const auto* row = std::begin(kCommands);
  while (row->type != 255 && row->type != cmd->type) ++row;
  if (row->type == 255) {
    co_log2(ctx, KVXRQ017E, nullptr, CO_MSG_LOG, nullptr, "%hu", cmd->type);
    return co_trc_fn_.ret(RQ_RC_INVALID);
  }
  if (rq_trans_start(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  uint16_t rc = row->handler(ctx, cmd);
  if (!kept_result(rc)) {
    if (rq_trans_rollback(ctx) != 0) rc = RQ_RC_FAILED;
    return co_trc_fn_.ret(rc);
  }
  if (*checkpoint_recid != RQ_NO_WORK_RECID) {
    // The command was applied before a restart: its first result stands.
    const uint16_t old = checkpoint_of(cmd);
    if (old != rc) co_trc2(ctx, 1, TRC_RHPT, "upd_cmd", "recovery in progress. Old rc %d, current cmd_fn_rc %d", old, rc);
    rc = old;
  } else if (checkpoint) {
    store16le(reinterpret_cast<uint8_t*>(cmd) + kCheckpoint, rc);
    uint16_t size = 0;
    rq_q_entry_recsize(ctx, cmd, QE_MAX_LEN, &size);
    if (uint16_t added = co_add_secq(ctx, rhpt(ctx)->work_q, cmd, size, checkpoint_recid, nullptr); added != 0)
      rq_log_and_abort(ctx, kPtCheckpointAdd, added);
    rq_step(RQ_STEP_CMD_CHECKPOINT);
  }
  if (rq_trans_commit(ctx) != 0) return co_trc_fn_.ret(RQ_RC_FAILED);
  rq_step(RQ_STEP_CMD_COMMITTED);
  return co_trc_fn_.ret(rc);
}

void rq_exec_cmnd(CO_CTX ctx, uint16_t recid, uint16_t work_recid) {
  CO_TRACE_FUNCTION(ctx);
  Command c{ctx, recid, work_recid, {}};
  QUEUE_ENTRY* cmd = c.entry();
  rq_get_reqid(ctx, cmd, &c.named);
  co_reg_correl(ctx, &c.named, nullptr, nullptr, QE_COMMAND, nullptr);
  if (cmd->type == Q_CANCEL_CMD) {
    rq_cancel_rhdb_req(ctx, cmd, recid, &c.new_run);
    co_trc2(ctx, 2, TRC_RHPT, "rq_exec_cmnd", "command applied %s", c.new_run ? "TRUE" : "FALSE");
  }
  const uint16_t rc = rq_update(ctx, cmd, RQ_UPD_COMMAND, 1, &c.work_recid);
  if (rc == RQ_RC_INVALID || rc == RQ_RC_BAD_STATUS) {
    // Not a command this task can carry out: answered and done.
    rq_set_rc(ctx, recid, RQ_RC_INVALID);
    rq_report_handler(ctx, RQ_RPT_KIND_ERROR, rc, cmd);
    return end(c);
  }
  if (!kept_result(rc)) {
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, kPtOtherResult, rc);
  }
  if (decide(c, rc)) carry_out(c, rc);
  end(c);
}
