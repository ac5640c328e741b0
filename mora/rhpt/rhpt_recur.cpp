// The scheduling pass that reports and commands run after they changed a
// request tree, and what it does when the request's instance is complete:
// the next instance of a recurring request is exploded at once (its
// element, which the main put in the ordered list, goes to 18 and through
// the explode handler), or the recursion stops (its element goes to 33
// with RQ_FLAG_DEL_STOP_REC for the main to end).
//
// Locks: every look at or change of an ordered-list element is made under
// the admin lock; the lock is given back before KVXRHORD is read or written.
#include <cstring>
#include <vector>

#include "mora/co/log.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/co/vector.h"
#include "mora/db/db_rc.h"
#include "mora/rhpt/rhpt.h"
#include "mora/rhpt/rhpt_int.h"
#include "mora/rhpt/rhpt_report.h"

namespace {

const QUEUE_ENTRY* work_entry(CO_CTX ctx) { return reinterpret_cast<const QUEUE_ENTRY*>(rhpt(ctx)->work_entry); }

constexpr size_t kCmdFunction = QE_TYPE_DATA_OFF + sizeof(::req_id);  // the function a command names

void lock(CO_CTX ctx, uint32_t point) {
  if (uint16_t rc = rq_lock(ctx); rc != 0) rq_log_and_abort(ctx, point, rc);
}
void unlock(CO_CTX ctx, uint32_t point) {
  if (uint16_t rc = rq_unlock(ctx); rc != 0) rq_log_and_abort(ctx, point, rc);
}

// Reads record `recid` of KVXRHORD into the current entry.
void read_ordered(CO_CTX ctx, uint16_t recid, uint16_t element_recid, uint32_t point) {
  RQ_TWS* tws = rq_tws(ctx);
  uint16_t len = static_cast<uint16_t>(QE_MAX_LEN);
  if (uint16_t rc = co_getelt_secq(ctx, tws->ord_q, tws->first_entry, &len, recid, nullptr); rc != 0) {
    co_log2(ctx, KVXRQ032E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    if (element_recid != RQ_NO_WORK_RECID) rq_set_rc(ctx, element_recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, point, rc);
  }
  std::memset(tws->first_entry + len, 0, sizeof tws->first_entry - len);
  rhpt(ctx)->entry_len = len;
}

struct LockPoints {
  uint32_t lock, unlock_not_found, unlock;
};

enum class Instance { next, this_or_next };

// Under the admin lock, the element of an instance of the work entry's
// request takes `status` and `flags`: its record id, or RQ_NO_WORK_RECID
// when there is none.
uint16_t mark_element(CO_CTX ctx, LockPoints points, Instance which, uint16_t status, uint32_t flags) {
  lock(ctx, points.lock);
  ::req_id id;
  rq_get_reqid(ctx, work_entry(ctx), &id);
  uint16_t index = RQ_NO_ELEM;
  bool found = which == Instance::this_or_next && mr_search(ctx, &id, &index) == 1;
  if (!found) {
    ++id.recursion_no;
    found = mr_search(ctx, &id, &index) == 1;
  }
  if (!found) {
    unlock(ctx, points.unlock_not_found);
    return RQ_NO_WORK_RECID;
  }
  ORD_ELEM& el = rq_tws(ctx)->ord_ctl->elem[index];
  el.status = status;
  el.flags = flags;
  const uint16_t recid = el.recptr;
  unlock(ctx, points.unlock);
  return recid;
}

}  // namespace

void rq_schedule_all(CO_CTX ctx, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  uint16_t more = 1;
  while (more == 1) {
    more = 0;
    co_trc2(ctx, 2, TRC_RHPT, "rq_schedule_all", "schedule all ready subrequests for local targets");
    uint16_t rc = rq_start_req(ctx, RQ_DEST_LOCAL);
    if (rc == 0) rc = rq_schedule_request(ctx, recid, &more);
    if (rc == 0 || rc == RQ_RC_NOTHING) {
      rc = rq_start_req(ctx, RQ_DEST_REMOTE);
      if (rc == 0) rc = rq_route_req(ctx, recid, &more);
    }
    switch (rc) {
      case 0:
      case RQ_RC_NOTHING: co_trc2(ctx, 2, TRC_RHPT, "rq_schedule_all", "all ok"); break;
      case RQ_RC_NEW_INSTANCE: rq_explode_recursive(ctx, recid); break;
      case RQ_RC_STOP_RECUR: rq_stop_recursion(ctx, recid); break;
      default:
        co_trc2(ctx, 1, TRC_RHPT, "rq_schedule_all", "unrecoverable error in rq_start_req: %hu", rc);
        rq_set_rc(ctx, recid, rc);
        rq_log_and_abort(ctx, 147, rc);
    }
  }
}

void rq_explode_recursive(CO_CTX ctx, uint16_t) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t instance = mark_element(ctx, {198, 211, 200}, Instance::next, RQ_EXPLODING, RQ_FLAG_RELEASED);
  if (instance == RQ_NO_WORK_RECID) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_explode_recursive", "Failed to explode new instance of recursive request");
    return;
  }
  read_ordered(ctx, instance, RQ_NO_WORK_RECID, 210);
  rhpt_entry(ctx)->req_flags = RQ_FLAG_RELEASED;
  rhpt(ctx)->recovery = 0;
  rq_explode_handler(ctx, instance);
}

void rq_stop_recursion(CO_CTX ctx, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t stopped =
      mark_element(ctx, {188, 189, 190}, Instance::this_or_next, RQ_WAIT_FOR_SCHED, RQ_FLAG_DEL_STOP_REC);
  if (stopped == RQ_NO_WORK_RECID) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_stop_recursion", "Failed to stop recursion.");
    return;
  }
  read_ordered(ctx, stopped, recid, 191);
  QUEUE_ENTRY* e = rhpt_entry(ctx);
  e->status = RQ_WAIT_FOR_SCHED;
  e->req_flags = RQ_FLAG_DEL_STOP_REC;
  if (uint16_t rc = co_update_secq(ctx, rq_tws(ctx)->ord_q, e, rhpt(ctx)->entry_len, stopped); rc != 0) {
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, 192, rc);
  }
}

namespace {

// Builds the entry of the request that the command names from its tree and
// puts it into KVXRHORD and the ordered list. The entry builder reads the
// command from the work entry and writes the new entry over the current
// one, so the command is kept aside and given back.
void enqueue_instance(CO_CTX ctx, uint16_t recid) {
  RHPT_FIELDS* f = rhpt(ctx);
  QUEUE_ENTRY* current = rhpt_entry(ctx);
  const std::vector<uint8_t> command(reinterpret_cast<const uint8_t*>(current),
                                     reinterpret_cast<const uint8_t*>(current) + f->entry_len);
  std::memcpy(f->work_entry, command.data(), command.size());
  if (uint16_t rc = rq_build_entry(ctx); rc != 0) {
    constexpr uint16_t kDatabaseError = 5;
    rq_set_rc(ctx, recid, rc == kDatabaseError ? kDatabaseError : RQ_RC_FAILED);
    rq_log_and_abort(ctx, rc == kDatabaseError ? 187 : 208, rc);
  }
  // The builder leaves the category empty; the ordered list finds and
  // hands over requests by their category.
  current->category = QE_REQUEST;
  RQ_TWS* tws = rq_tws(ctx);
  uint16_t size = 0, new_recid = 0, index = RQ_NO_ELEM;
  rq_q_entry_recsize(ctx, current, QE_MAX_LEN, &size);
  if (uint16_t rc = co_add_secq(ctx, tws->ord_q, current, size, &new_recid, nullptr); rc != 0) {
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, 209, rc);
  }
  lock(ctx, 222);
  const uint16_t added = mr_add_list(ctx, current, &index);
  if (added == 0) rq_name_record(ctx, index, new_recid);
  unlock(ctx, 223);
  if (added != 0) {
    co_trc2(ctx, 1, TRC_RHPT, "rq_enqueue_new_instance", "Failed to enqueue the new entry to the RH Ordered List");
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, 207, added);
  }
  std::memcpy(current, command.data(), command.size());
  f->entry_len = static_cast<uint16_t>(command.size());
}

}  // namespace

void rq_enqueue_new_instance(CO_CTX ctx, uint16_t recid) {
  CO_TRACE_FUNCTION(ctx);
  ::req_id named;
  rq_get_reqid(ctx, rhpt_entry(ctx), &named);
  lock(ctx, 205);
  uint16_t index = RQ_NO_ELEM;
  if (mr_search(ctx, &named, &index) == 1) {
    co_trc2(ctx, 2, TRC_RHPT, "rq_enqueue_new_instance",
            "There is already an instance of the recursive plan in the RH Ordered Queue");
    unlock(ctx, 224);
  } else {
    unlock(ctx, 206);
    enqueue_instance(ctx, recid);
  }
  QUEUE_ENTRY* command = rhpt_entry(ctx);
  command->req_id.recursion_no = named.recursion_no;
  rq_set_status(ctx, command, recid, RQ_SCHEDULED, 0, 0, command->rpt_status);
}

uint16_t rq_set_request_flags(CO_CTX ctx, uint16_t recid, uint32_t value, uint16_t replace) {
  CO_TRACE_FUNCTION(ctx);
  const QUEUE_ENTRY* command = rhpt_entry(ctx);
  lock(ctx, 212);
  ::req_id id;
  rq_get_reqid(ctx, command, &id);
  uint16_t index = RQ_NO_ELEM;
  if (mr_search(ctx, &id, &index) != 1) {
    unlock(ctx, 216);
    return co_trc_fn_.ret(0);
  }
  const uint16_t target = rq_tws(ctx)->ord_ctl->elem[index].recptr;
  unlock(ctx, 215);
  RHPT_FIELDS* f = rhpt(ctx);
  auto* request = reinterpret_cast<QUEUE_ENTRY*>(f->work_entry);
  uint16_t len = static_cast<uint16_t>(QE_MAX_LEN);
  const uint16_t got = co_getelt_secq(ctx, rq_tws(ctx)->ord_q, request, &len, target, nullptr);
  // An element left without its record is as good as none.
  if (rhpt_drop_if_gone(ctx, target, got)) return co_trc_fn_.ret(0);
  if (got != 0) {
    co_log2(ctx, KVXRQ032E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, 214, got);
  }
  rq_reg_correl(ctx, &request->req_id, request->subreq_id, request->final_destination, request->category, nullptr);
  uint32_t flags = value;
  if (!replace) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_set_request_flags", "flags was %hx", static_cast<uint16_t>(request->req_flags));
    flags = request->req_flags | value;
    if (command->type == Q_DELETE_REQ) flags &= ~0x20u;
    if (command->type == Q_HOLD_CMD) flags &= ~0x10u;
    if (command->type == Q_RELEASE_CMD) flags &= ~0x8u;
    co_trc2(ctx, 3, TRC_RHPT, "rq_set_request_flags", "flags are %hx", static_cast<uint16_t>(flags));
  }
  const uint16_t found = request->status != RQ_SCHEDULED ? 1 : 0;
  if (found) co_trc2(ctx, 3, TRC_RHPT, "rq_set_request_flags", "Request found in RHORD");
  request->req_flags = flags;
  if (value == RQ_FLAG_ADD_REC) {
    co_trc2(ctx, 3, TRC_RHPT, "rq_set_request_flags", "Set status to RQ_SCHEDULED");
    request->status = RQ_SCHEDULED;
  }
  if (uint16_t rc = co_update_secq(ctx, rq_tws(ctx)->ord_q, request, len, target); rc != 0) {
    rq_set_rc(ctx, recid, RQ_RC_FAILED);
    rq_log_and_abort(ctx, 213, rc);
  }
  lock(ctx, 217);
  uint16_t prev = RQ_NO_ELEM;
  if (rq_search_recid(ctx, target, &prev, &index) == 1) {
    ORD_ELEM& el = rq_tws(ctx)->ord_ctl->elem[index];
    if (value == RQ_FLAG_ADD_REC) el.status = RQ_SCHEDULED;
    el.flags = flags;
  }
  unlock(ctx, 218);
  return co_trc_fn_.ret(found);
}

uint16_t chk_full_can(CO_CTX ctx, const QUEUE_ENTRY* command) {
  CO_TRACE_FUNCTION(ctx);
  char function[17] = {};
  std::memcpy(function, reinterpret_cast<const uint8_t*>(command) + kCmdFunction, 16);
  auto* entry = const_cast<QUEUE_ENTRY*>(command);
  if ((function[0] != '\0' && std::strcmp(function, "*") != 0) || co_v_struc_ptr(ctx, entry, QE_MAX_LEN, V_TARGET_LIST) ||
      co_v_struc_ptr(ctx, entry, QE_MAX_LEN, V_DOMAIN_LIST)) {
    co_trc2(ctx, 2, TRC_RHPT, "chk_full_can", "entry name is %s, Not a full cancel", function);
    return co_trc_fn_.ret(0);
  }
  co_trc2(ctx, 2, TRC_RHPT, "chk_full_can", "Full cancel");
  ::req_id id;
  rq_get_reqid(ctx, command, &id);
  rq_rhdb::Record root = rq_rhdb::keyed(ctx, DB_RQR, id);
  if (uint16_t rc = rq_rhdb::get(ctx, DB_RQR, root); rc != 0) {
    co_trc2(ctx, 2, TRC_RHPT, "chk_full_can", "rc from db_get %hx, assuming NO_RECORD and returning OK", rc);
    return co_trc_fn_.ret(0);
  }
  rhpt_int::store16le(&root[rhdb_root::full_cancel], 1);
  if (uint16_t rc = rq_rhdb::put(ctx, DB_RQR, root); rc != DBE_REPLACED)
    return co_trc_fn_.ret(rq_rhdb::failed(ctx, rc, "db_put", 207));
  return co_trc_fn_.ret(0);
}
