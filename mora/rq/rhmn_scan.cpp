// The scan of the ordered list, once per pass of the main loop, and its
// handlers: for each element, by category and status, nothing yet, a
// hand-over to the processing task, a command, the next recurring instance,
// or the removal of the element and its KVXRHORD record.
//
// Runs inside the pass's transaction on database 17 and under the admin
// lock (rhmn.h). The walk ends at the first removal: the indexes behind a
// removed element may have changed, so the next pass starts again at the
// head, at once when elements were left behind it (scan_removed).
//
// The processing task's results in an element: ret_code 4, 5 or 32 failed,
// 6 failed unrecoverably; flags 1 released, 2 held, 4 a further state, 64
// stop the recursion, 128 add a recursion. Every flags test compares the
// whole word, except the release test of a waiting request (bit 0x01).
#include <cstring>
#include <string>
#include <vector>

#include "mora/co/bytes.h"
#include "mora/co/log.h"
#include "mora/co/memory.h"
#include "mora/co/msg/rq.h"
#include "mora/co/trace.h"
#include "mora/db/db_rc.h"
#include "mora/db/db_request.h"
#include "mora/db/kvxdb.h"
#include "mora/rq/rhmn.h"
#include "mora/rq/rq_int.h"

namespace {

constexpr uint16_t kFailed4 = 4, kFailed5 = 5, kFailedUnrecoverable = 6, kDropped = 32;
// rq_chg_plan_stat: the request has no root record.
constexpr uint16_t kNoRoot = 5;


// rq_expl_sched_check, ending the process at `point` when it failed the
// element (the element is removed by then).
void check_or_abort(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev, uint32_t point) {
  uint16_t ret_code = rhmn_elem(ctx, index).ret_code;
  if (rq_expl_sched_check(ctx, index, removed, prev) == RQ_CHECK_FAILED) rq_log_and_abort(ctx, point, ret_code);
}

// A local recurring request whose recursion expired: ended by the system.
void end_expired(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  co_trc2(ctx, 2, TRC_RHMN, "rq_scheduling_handler", "The rec_expir_date_time is expired: request canceled");
  rq_log_expiry(ctx, index);
  rq_update_db(ctx, index, DELETED_BY_SYSTEM);
  rq_delete_handler(ctx, removed, prev, index);
}

void command_element(CO_CTX ctx, uint16_t index, uint16_t prev, uint16_t* removed) {
  const uint16_t status = rhmn_elem(ctx, index).status;
  switch (status) {
    case RQ_NOT_STARTED:
      rq_command_handler(ctx, index, removed, prev);
      break;
    case RQ_SCHEDULING:
      check_or_abort(ctx, index, removed, prev, RHMN_PT_CMD_EXEC);
      break;
    case RQ_SCHEDULED:
      rq_check_cmd_reset(ctx, index);
      rq_delete_handler(ctx, removed, prev, index);
      break;
    default:
      rq_delete_handler(ctx, removed, prev, index);
      rq_log_and_abort(ctx, RHMN_PT_CMD_OTHER, status);
  }
}

// A request in status 17: explode it, check its recurring instance, or
// leave it.
void not_started_request(CO_CTX ctx, uint16_t index, uint16_t prev, uint16_t* removed) {
  const ORD_ELEM& e = rhmn_elem(ctx, index);
  const bool local_server = std::strncmp(e.req_id.server, rq_tws(ctx)->local_server, sizeof e.req_id.server) == 0;
  if (e.req_id.recursion_no <= 1 || !local_server || e.flags == RQ_FLAG_RELEASED)
    rq_exploding_handler(ctx, removed, prev, index);
  else if (e.flags == RQ_FLAG_HELD)
    chk_recursive(ctx, removed, prev, index);
}

void request_element(CO_CTX ctx, uint16_t index, uint16_t prev, uint16_t* removed) {
  switch (rhmn_elem(ctx, index).status) {
    case RQ_NOT_STARTED: not_started_request(ctx, index, prev, removed); break;
    case RQ_EXPLODING: check_or_abort(ctx, index, removed, prev, RHMN_PT_REQ_STATUS); break;
    case RQ_WAIT_FOR_SCHED: rq_scheduling_handler(ctx, index, removed, prev); break;
    case RQ_SCHEDULING: check_or_abort(ctx, index, removed, prev, RHMN_PT_REQ_EXEC); break;
    case RQ_SCHEDULED: rq_process_req_handler(ctx, index, removed, prev); break;
    default: rq_log_and_abort(ctx, RHMN_PT_REQ_OTHER, 5);
  }
}

void report_element(CO_CTX ctx, uint16_t index, uint16_t prev, uint16_t* removed) {
  switch (rhmn_elem(ctx, index).status) {
    case RQ_NOT_STARTED: rq_hand_over(ctx, index, RQ_SCHEDULING); break;
    case RQ_EXPLODING: check_or_abort(ctx, index, removed, prev, RHMN_PT_RPT_STATUS); break;
    case RQ_WAIT_FOR_SCHED: rq_hand_over(ctx, index, RQ_SCHEDULING_AS_REQ); break;
    case RQ_SCHEDULING:
    case RQ_SCHEDULING_AS_REQ: check_or_abort(ctx, index, removed, prev, RHMN_PT_RPT_EXEC); break;
    case RQ_SCHEDULED: rq_delete_handler(ctx, removed, prev, index); break;
    default:
      rq_delete_handler(ctx, removed, prev, index);
      rq_log_and_abort(ctx, RHMN_PT_RPT_OTHER, 5);
  }
}

void dispatch(CO_CTX ctx, uint16_t index, uint16_t prev, uint16_t* removed) {
  const uint16_t category = rhmn_elem(ctx, index).category;
  switch (category) {
    case QE_COMMAND: command_element(ctx, index, prev, removed); break;
    case QE_REQUEST: request_element(ctx, index, prev, removed); break;
    case QE_REPORT: report_element(ctx, index, prev, removed); break;
    default:
      co_log2(ctx, KVXRQ134E, nullptr, CO_MSG_LOG, nullptr, "%hu", category);
      rq_delete_handler(ctx, removed, prev, index);
  }
}

// A record of KVXRHORD read into a work-space buffer: the buffer, where its
// length goes, and the record's room.
struct OrdBuffer {
  uint8_t* data;
  uint16_t* len;
};

OrdBuffer ord_buffer(CO_CTX ctx, char selector) {
  RHMN_FIELDS* f = rhmn(ctx);
  if (selector == 'F') return {rq_tws(ctx)->first_entry, &f->first_len};
  return {f->second_entry, &f->second_len};
}

}  // namespace

bool rq_hand_over(CO_CTX ctx, uint16_t index, uint16_t status) {
  if (rq_processing_task(ctx, index) != 0) return false;
  rhmn_elem(ctx, index).status = status;
  rq_step(RQ_STEP_HANDED_OVER);
  return true;
}

bool rq_is_local(CO_CTX ctx, const ORD_ELEM& e) {
  return e.req_id.recursion_no >= 1 &&
         std::strncmp(e.req_id.server, rq_tws(ctx)->local_server, sizeof e.req_id.server) == 0;
}

void rq_ordered_handler(CO_CTX ctx) {
  CO_TRACE_FUNCTION(ctx);
  ORD_CTL* list = rhmn_list(ctx);
  list->req_pend = 0;
  rhmn(ctx)->scan_removed = 0;
  uint16_t prev = RQ_NO_ELEM;
  for (uint16_t index = list->head; index != RQ_NO_ELEM;) {
    ORD_ELEM& e = list->elem[index];
    const uint16_t next = e.next;
    // Set aside after it ended the processing task again and again: left
    // for a person, while the elements behind it go on.
    if (rq_set_aside(e)) {
      prev = index;
      index = next;
      continue;
    }
    co_reg_correl(ctx, &e.req_id, nullptr, nullptr, e.category, nullptr);
    uint16_t removed = 0;
    dispatch(ctx, index, prev, &removed);
    if (removed) {
      list->req_pend = 1;
      // Elements behind it are still to be walked; none when it was the last.
      rhmn(ctx)->scan_removed = next != RQ_NO_ELEM;
      return;
    }
    prev = index;
    index = next;
  }
}

void rq_exploding_handler(CO_CTX ctx, uint16_t* removed, uint16_t prev, uint16_t index) {
  CO_TRACE_FUNCTION(ctx);
  ORD_ELEM& e = rhmn_elem(ctx, index);
  const uint16_t rec_no = e.req_id.recursion_no;
  const bool local_server = std::strncmp(e.req_id.server, rq_tws(ctx)->local_server, sizeof e.req_id.server) == 0;
  const bool expiry_to_come = rq_check_date(ctx, e.sched2) == RQ_NOT_DUE;
  const bool ready = rec_no == 0 || !local_server ||
                     ((rec_no == 1 || (rec_no >= 2 && e.flags == RQ_FLAG_RELEASED)) && expiry_to_come);
  if (ready && rec_no == 1 && local_server) {
    QUEUE_ENTRY* q = rq_get_ordered(ctx, index, 'F');
    if (rq_rec_refused(ctx, index, removed, prev)) return;
    if (q->rec_type == RQ_REC_WEEK || q->rec_type == RQ_REC_MONTH) {
      // The first instance starts on the first day its schedule allows.
      rq_set_next_rec(ctx, index, 0, &e.sched);
      q->sched_date_time.date = e.sched.date;
      rq_put_ordered(ctx, index, 'F');
      if (rq_check_exp_date(e.sched, e.sched2) == RQ_DUE) {
        co_trc2(ctx, 2, TRC_RHMN, "rq_exploding_handler", "Recursion ended: Request canceled");
        rq_log_expiry(ctx, index);
        rq_delete_handler(ctx, removed, prev, index);
        return;
      }
    }
  }
  if (ready) {
    if (e.flags == 4) e.flags = RQ_FLAG_RELEASED;
    rq_hand_over(ctx, index, RQ_EXPLODING);
    return;
  }
  if (chk_recursive(ctx, removed, prev, index) == 1) rq_hand_over(ctx, index, RQ_EXPLODING);
}

void rq_scheduling_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  ORD_ELEM& e = rhmn_elem(ctx, index);
  const bool local = rq_is_local(ctx, e);
  if (e.flags == RQ_FLAG_NEW_INSTANCE) {
    if (!local) return rq_delete_handler(ctx, removed, prev, index);
    e.status = RQ_SCHEDULED;
    rq_get_ordered(ctx, index, 'S')->status = RQ_SCHEDULED;
    rq_put_ordered(ctx, index, 'S');
    rhmn_list(ctx)->req_pend = 1;
  } else if (e.flags == RQ_FLAG_DEL_STOP_REC) {
    return rq_delete_handler(ctx, removed, prev, index);
  }
  const bool expired = rq_check_date(ctx, e.sched2) == RQ_DUE;
  const bool due = rq_check_date(ctx, e.sched) == RQ_DUE && (e.flags & RQ_FLAG_RELEASED) != 0;
  if (!due) {
    if (local && expired) end_expired(ctx, index, removed, prev);
    return;
  }
  QUEUE_ENTRY* q = rq_get_ordered(ctx, index, 'F');
  if (local && rq_rec_refused(ctx, index, removed, prev)) return;
  const uint16_t jump = local ? rq_rec_jump(ctx, index) : RQ_JUMP_NO;
  if (!local || (!expired && jump == RQ_JUMP_NO)) {
    if (rq_hand_over(ctx, index, RQ_SCHEDULING))
      co_trc2(ctx, 2, TRC_RHMN, "rq_scheduling_handler", "Call task to execute the Request");
    return;
  }
  if (expired) return end_expired(ctx, index, removed, prev);
  // An instance was skipped while the recursion goes on.
  if (e.recgen_continue == 0) {
    co_log2(ctx, KVXRQ005E, nullptr, CO_MSG_LOG, nullptr, nullptr);
    rq_update_db(ctx, index, DELETED_BY_SYSTEM);
    return rq_delete_handler(ctx, removed, prev, index);
  }
  co_log2(ctx, KVXRQ006W, nullptr, CO_MSG_LOG, nullptr, nullptr);
  rq_set_curr_rec(ctx, index);
  q->sched_date_time = e.sched;
  rq_put_ordered(ctx, index, 'F');
  if (uint16_t rc = rq_upd_sch_exec_tm(ctx, q)) rq_log_and_abort(ctx, RHMN_PT_SCHED_UPDATE, rc);
  if (rq_check_date(ctx, e.sched) == RQ_DUE) rq_hand_over(ctx, index, RQ_SCHEDULING);
}

void rq_process_req_handler(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  const ORD_ELEM& e = rhmn_elem(ctx, index);
  if (rq_is_local(ctx, e)) return rq_recursion_handler(ctx, index, removed, prev);
  if (e.flags == RQ_FLAG_RELEASED || e.flags == RQ_FLAG_HELD || e.flags == 4) {
    co_trc2(ctx, 2, TRC_RHMN, "rq_process_req_handler", "The request has been scheduled: request canceled");
    rq_delete_handler(ctx, removed, prev, index);
  }
}

uint16_t rq_expl_sched_check(CO_CTX ctx, uint16_t index, uint16_t* removed, uint16_t prev) {
  CO_TRACE_FUNCTION(ctx);
  const uint16_t ret_code = rhmn_elem(ctx, index).ret_code;
  switch (ret_code) {
    case kFailed4:
    case kFailed5:
    case kDropped:
      co_log2(ctx, KVXRQ045E, nullptr, CO_MSG_LOG, nullptr, "%hx", ret_code);
      rq_delete_handler(ctx, removed, prev, index);
      return co_trc_fn_.ret(ret_code == kDropped ? RQ_CHECK_DROPPED : RQ_CHECK_FAILED);
    case kFailedUnrecoverable:
      co_log2(ctx, KVXRQ046E, nullptr, CO_MSG_LOG, nullptr, "%hx", ret_code);
      rq_delete_handler(ctx, removed, prev, index);
      rq_log_and_abort(ctx, RHMN_PT_UNRECOVERABLE, kFailedUnrecoverable);
    default:
      rq_processing_task(ctx, index);
      return co_trc_fn_.ret(0);
  }
}

void rq_delete_handler(CO_CTX ctx, uint16_t* removed, uint16_t prev, uint16_t index) {
  CO_TRACE_FUNCTION(ctx);
  void* buffer = co_malloc(ctx, RQ_MAX_RECORD, CO_TSKMEM, "rq_q_entry");
  if (!buffer) {
    co_trc2(ctx, 4, TRC_RHMN, "rq_delete_handler", "co_malloc for RQ_QENTRY failed");
    return;
  }
  *removed = 1;
  const ORD_ELEM& e = rhmn_elem(ctx, index);
  const uint16_t recptr = e.recptr;
  bool sent_on = false;
  if (e.category == QE_COMMAND) {
    CO_QUEUE_REC* ord_q = rq_tws(ctx)->ord_q;
    uint16_t len = RQ_MAX_RECORD;
    uint16_t rc = co_getelt_secq(ctx, ord_q, buffer, &len, recptr, nullptr);
    if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_CMD_READ, rc);
    sent_on = rq_route_cmd(ctx, static_cast<QUEUE_ENTRY*>(buffer), ord_q, recptr, len) == 1;
  }
  if (sent_on)
    mr_del_list(ctx, index, prev);
  else
    mr_delete(ctx, index, prev, recptr);
  co_free_int(ctx, buffer, "rq_delete_handler");
}

QUEUE_ENTRY* rq_get_ordered(CO_CTX ctx, uint16_t index, char selector) {
  CO_TRACE_FUNCTION(ctx);
  OrdBuffer b = ord_buffer(ctx, selector);
  uint16_t len = RQ_MAX_RECORD;
  uint16_t rc = co_getelt_secq(ctx, rq_tws(ctx)->ord_q, b.data, &len, rhmn_elem(ctx, index).recptr, nullptr);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_ORD_GET, rc);
  // A short record shows no field of the record read before it.
  std::memset(b.data + len, 0, RQ_ENTRY_BUF_LEN - len);
  *b.len = len;
  return reinterpret_cast<QUEUE_ENTRY*>(b.data);
}

void rq_put_ordered(CO_CTX ctx, uint16_t index, char selector) {
  CO_TRACE_FUNCTION(ctx);
  OrdBuffer b = ord_buffer(ctx, selector);
  uint16_t rc = co_update_secq(ctx, rq_tws(ctx)->ord_q, b.data, *b.len, rhmn_elem(ctx, index).recptr);
  if (rc != 0) rq_log_and_abort(ctx, RHMN_PT_ORD_PUT, rc);
}

void rq_update_db(CO_CTX ctx, uint16_t index, uint16_t status) {
  CO_TRACE_FUNCTION(ctx);
  ::req_id& id = rhmn_elem(ctx, index).req_id;
  uint16_t rc = rq_chg_plan_stat(ctx, &id, status, 0, 0, nullptr);
  if (rc == 0) return;
  // A tree that is gone or incomplete would stop the program at every
  // restart: only a failing database ends it. The root is read again to
  // tell the two apart.
  if (rc != kNoRoot) {
    std::vector<uint8_t> root(sizeof(DB_REQ));
    RHDB_KEY key;
    rq_set_rhdb_key(ctx, DB_RQR, &id, nullptr, nullptr, nullptr, nullptr, &key);
    void* kp = &key;
    const uint16_t probe = db_get(ctx, DB_RQR, 0, &kp, root.data(), static_cast<uint32_t>(root.size()));
    if (probe != 0 && probe != DBE_NOT_FOUND) rq_log_and_abort(ctx, RHMN_PT_DB_STATUS, rc);
  }
  co_log2(ctx, KVXRQ187W, nullptr, CO_MSG_LOG, nullptr, "%s|%s|%lu|%hu", std::string(co::bytes::field_get(id.user)).c_str(),
          std::string(co::bytes::field_get(id.server)).c_str(), static_cast<unsigned long>(id.seq_no), status);
}
